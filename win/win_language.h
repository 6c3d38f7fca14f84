// The interface language of the run and of the next start, the translation
// table every text variable takes its language from, and the interface
// scale chosen for the next start: facts the program's start fixes and the
// interface's pages read and change.
#pragma once

#include <stdint.h>

#include "utilities/mt_system.h"

// The interface language in force for this run and the one the next start
// takes (the settings page changes only the latter); LANGUAGE_* ids.
extern int32_t win_language;
extern int32_t win_language_to_save;
// The interface scale level to save for the next start (0 to 4); the level
// in force is win_scale_level.
extern int32_t win_scale_level_to_save;

struct dictionary_entry_t {
    int32_t language;
    const char16_t *text;
};
struct dictionary_t {
    const char16_t **text;  // the text variable; null ends the table
    dictionary_entry_t entries[5];
};
// The translation table that the language of the run is taken from; null
// while the program has none, and every text stays as its module wrote it.
extern const dictionary_t *win_dictionary;

// Sets every text variable of the dictionary to its text in the language,
// where the dictionary has one.
void Win_ApplyDictionary(int language);
