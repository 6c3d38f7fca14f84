// Quoted names in a text ("…", “…”, „…“, «…», 「…」, 『…』): where a line
// should not end while it has room for the whole name. One rule for every
// place that breaks text into lines: the program's own drawing and the
// system's message box, which lies below the renderer.
#pragma once

#include <stdint.h>

// Ideographs, kana, their punctuation and full-width forms: before and
// after them a word may begin or end with no space.
int Sys_IsCjk(uint32_t c);
// Where the name that opens at `at` of the UTF-16 `text` ends: the index
// of its closing mark on the same line; -1 when no name opens there, or
// the mark that would open one finds no end.
int32_t Sys_QuotedNameEnd(const char16_t *text, int32_t at);
