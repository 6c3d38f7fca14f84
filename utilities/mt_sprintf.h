// printf-style formatting that understands the program's text widths:
// "%ls" is a UTF-16 string, "%hs" an 8-bit string and "%s" a string of the
// function's own width ("%lc", "%hc", "%c" likewise). 8-bit text is UTF-8:
// UTF-16 characters go into it whole (an unpaired surrogate as '?'), and
// 8-bit strings come into UTF-16 read as UTF-8, a byte that is not UTF-8
// standing for itself.
#pragma once

#include <stdarg.h>

// Returns the length, or -1 when the text had to be cut; the buffer always
// receives a terminated text (at most min(size, 1024) - 1 characters when cut).
int MT_VsnPrintf(char *buffer, int size, const char *format, va_list args);
// A new block of the default heap; never null.
char *MT_VaPrintf(const char *format, va_list args);
char16_t *MT_VaPrintfWide(const char16_t *format, va_list args);
// The UTF-16 twin of MT_VsnPrintf.
int MT_VsnPrintfWide(char16_t *buffer, int size, const char16_t *format, va_list args);
int MT_SnPrintfWide(char16_t *buffer, int size, const char16_t *format, ...);
