// The language of the run and the translation table: the start fills them,
// every library that shows a text reads them.
#include "win/win_language.h"

int32_t win_language = LANGUAGE_ENGLISH;
int32_t win_language_to_save = LANGUAGE_ENGLISH;
int32_t win_scale_level_to_save;
const dictionary_t *win_dictionary;

void Win_ApplyDictionary(int language) {
    for (const dictionary_t *row = win_dictionary; row && row->text; row++) {
        // The first row naming this variable that has the language decides.
        // An empty text is a translation not made yet (an exported row
        // imported back untranslated): the text stays as it is.
        for (const dictionary_t *other = win_dictionary; other->text; other++) {
            if (other->text != row->text) {
                continue;
            }
            const char16_t *text = nullptr;
            for (const dictionary_entry_t &entry : other->entries) {
                if (entry.language == language && entry.text && entry.text[0]) {
                    text = entry.text;
                    break;
                }
            }
            if (text) {
                *row->text = text;
                break;
            }
        }
    }
}
