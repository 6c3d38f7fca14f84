// The interface text variables, declared for the translation table and
// the generated source of its dictionary.
#pragma once

#include "corvella/translate/com_translate.h"

#define TEXT(variable, note) extern const char16_t *variable;
#include "corvella/texts/com_text_list.h"
#undef TEXT

// The generated translation table (translations.csv through the import).
extern dictionary_t dictionary_list[];
// Every text of com_text_list.h, in its order.
extern const text_identifier_t text_identifiers[];
