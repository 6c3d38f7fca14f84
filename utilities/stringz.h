// 8-bit and UTF-16 string and path functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

// UTF-16 strings and paths. Both '/' and '\' count as separators.
int Str_WideLength(const char16_t *text);
// Orders by UTF-16 units, as strcmp does bytes: 0 for the same text.
int Str_WideCompare(const char16_t *a, const char16_t *b);
int Str_WideCompareNoCase(const char16_t *a, const char16_t *b);
int Str_WideStartsWithNoCase(const char16_t *text, const char16_t *prefix);
int Str_WideEndsWith(const char16_t *text, const char16_t *suffix);
char16_t *Str_WideCat(char16_t *text, const char16_t *tail);
char16_t *Str_WideCopy(char16_t *buffer, const char16_t *text, int n);
char *Str_WideToNarrow(char *buffer, const char16_t *text, int n);
const char16_t *Str_WideFileName(const char16_t *path);
const char16_t *Str_WideExtension(const char16_t *path);
char16_t *Str_WideStripFileName(char16_t *path);
// Sets n units to zero; returns the buffer.
char16_t *Str_WideZero(char16_t *buffer, int n);
char16_t *Str_WideCapitalizeName(char16_t *text);
// One UTF-16 unit in lower or upper case (the C library's wide case maps).
char16_t Str_WideCharLower(char16_t c);
char16_t Str_WideCharUpper(char16_t c);
int Str_WideSplitArgs(char16_t **argv, char16_t *text);

// 8-bit strings.
const char *Str_FileName(const char *path);
int Str_CountLines(const char *text);
int Str_Printf(char *buffer, int size, const char *format, ...);
float Str_ToFloat(const char *text);
int Str_SplitArgs(char **argv, int n, char *text);

// UTF-8 <-> UTF-16 for paths and texts that cross to the system. Bytes that
// are not valid UTF-8 map to U+DC80..U+DCFF and back, so every file name
// survives the round trip. Both return the length written (terminator not
// counted), or -1 when the result does not fit in n units (buffer left empty).
int Str_Utf8ToWide(char16_t *buffer, const char *text, int n);
int Str_WideToUtf8(char *buffer, const char16_t *text, int n);
// One character of UTF-8 at `text`: its length in bytes with the code point
// in `out`, or 0 when the bytes there are not UTF-8.
int Str_DecodeUtf8(const char *text, uint32_t *out);
// A code point (at most U+10FFFF, no surrogate) as UTF-8 into 4 bytes;
// returns how many it took.
int Str_EncodeUtf8(uint32_t c, char *out);
