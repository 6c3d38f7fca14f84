// Whether the translation table writes a text the same in English and in
// another language ("Alpha", "Zoom"): such a text on a translated page is no
// English left behind.
#pragma once

#include <stdint.h>

#include "corvella/texts/text.h"

// `is_it` says whether a text of the table is the one looked for, in the
// caller's own comparison (exact, or with its spaces dropped).
template <typename F> bool TableWritesTheSameIn(int32_t language, F is_it) {
    for (const dictionary_t *row = dictionary_list; row->text; row++) {
        const char16_t *english = nullptr, *other = nullptr;
        for (const dictionary_entry_t &entry : row->entries) {
            english = entry.language == LANGUAGE_ENGLISH ? entry.text : english;
            other = entry.language == language ? entry.text : other;
        }
        if (english && other && is_it(english) && is_it(other)) {
            return true;
        }
    }
    return false;
}
