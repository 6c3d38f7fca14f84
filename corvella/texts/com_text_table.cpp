// The table of every interface text for the export, built from the one
// list of text variables.
#include "corvella/texts/text.h"

const text_identifier_t text_identifiers[] = {
#define TEXT(variable, note) {&variable, u"" #variable, note},
#include "corvella/texts/com_text_list.h"
#undef TEXT
    {nullptr, nullptr, nullptr},
};
