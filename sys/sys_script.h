// The East Asian script of a character, the one test behind every choice
// that depends on it: the face a text is drawn in and the columns a
// character takes in the system's message box. It lives on the lowest floor
// because the message box, below the renderer, needs it too.
#pragma once

#include <stdint.h>

enum {
    SYS_SCRIPT_NONE = 0,
    SYS_SCRIPT_KANA,    // hiragana and katakana: Japanese only
    SYS_SCRIPT_HANGUL,  // syllables and jamo: Korean only
    SYS_SCRIPT_HAN,     // ideographs, shared by Chinese, Japanese and Korean
};

// The script of a code point (a whole one, not half of a surrogate pair).
int Sys_EastAsianScript(uint32_t c);
