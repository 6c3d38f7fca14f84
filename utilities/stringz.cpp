// Strings: UTF-8 and UTF-16 conversion, copying, comparison and splitting.
#include "utilities/stringz.h"

#include <locale.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <type_traits>

#include "utilities/mt_sprintf.h"

// Converts, compares, copies and splits zero-terminated text held in bytes or in 16-bit units.
// Results go into the caller's buffers or point into the caller's text; nothing here allocates a
// string. The case-blind functions go through Lower and Upper, which share one locale object made
// on first use, so case mapping does not hang on the process locale while that object exists. Both
// argument splitters run one template that cuts the text in place. The UTF-8 and UTF-16 converters
// are built on the decoder and encoder of a single character.
static locale_t CaseLocale(void) {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return loc;
}

static char16_t Lower(char16_t c) {
    locale_t loc = CaseLocale();
    wint_t r = loc ? towlower_l(c, loc) : towlower(c);
    // A mapping that lands past 0xFFFF would lose its high bits in one unit, so the character is
    // then kept unchanged.
    return r <= 0xFFFF ? (char16_t)r : c;
}

static char16_t Upper(char16_t c) {
    locale_t loc = CaseLocale();
    wint_t r = loc ? towupper_l(c, loc) : towupper(c);
    return r <= 0xFFFF ? (char16_t)r : c;
}

char16_t Str_WideCharLower(char16_t c) { return Lower(c); }

char16_t Str_WideCharUpper(char16_t c) { return Upper(c); }

static int IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

int Str_WideLength(const char16_t *text) {
    int n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

int Str_WideCompare(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    // The loop stops at the end of a or at the first difference, so a proper prefix orders first:
    // its 0 is subtracted against a real unit.
    return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

int Str_WideCompareNoCase(const char16_t *a, const char16_t *b) {
    for (;; a++, b++) {
        char16_t ca = Lower(*a), cb = Lower(*b);
        if (ca != cb) {
            return (int)(uint16_t)ca - (int)(uint16_t)cb;
        }
        if (!ca) {
            return 0;
        }
    }
}

// Returns 0 for a match, so an empty prefix matches. A text shorter than the prefix puts its
// terminator against a prefix unit and returns there, before anything past its end is read.
int Str_WideStartsWithNoCase(const char16_t *text, const char16_t *prefix) {
    for (; *prefix; text++, prefix++) {
        char16_t ct = Upper(*text), cp = Upper(*prefix);
        if (ct != cp) {
            return (int)(uint16_t)cp - (int)(uint16_t)ct;
        }
    }
    return 0;
}

// As in the comparisons, 0 means yes. The match is exact in case, and the length test keeps t from
// pointing before the text.
int Str_WideEndsWith(const char16_t *text, const char16_t *suffix) {
    int lt = Str_WideLength(text), ls = Str_WideLength(suffix);
    if (lt < ls) {
        return -1;
    }
    const char16_t *t = text + lt - ls;
    for (int i = 0; i < ls; i++) {
        if (t[i] != suffix[i]) {
            return (int)(uint16_t)t[i] - (int)(uint16_t)suffix[i];
        }
    }
    return 0;
}

// No size is passed: the buffer must already have room for both texts and one terminator.
char16_t *Str_WideCat(char16_t *text, const char16_t *tail) {
    char16_t *end = text + Str_WideLength(text);
    while ((*end++ = *tail++)) {
    }
    return text;
}

// Takes at most n - 1 units and cuts the rest without telling; with n of 4, "abcdef" becomes
// "abc". With n below 1 the buffer is not touched, not even terminated.
char16_t *Str_WideCopy(char16_t *buffer, const char16_t *text, int n) {
    if (n < 1) {
        return buffer;
    }
    int i = 0;
    for (; i < n - 1 && text[i]; i++) {
        buffer[i] = text[i];
    }
    buffer[i] = 0;
    return buffer;
}

char *Str_WideToNarrow(char *buffer, const char16_t *text, int n) {
    if (n < 1) {
        return buffer;
    }
    int i = 0;
    for (; i < n - 1 && text[i]; i++) {
        // Units 128 to 255 become one byte of the same value, which is not UTF-8; use
        // Str_WideToUtf8 where that is needed.
        buffer[i] = text[i] > 255 ? '?' : (char)text[i];
    }
    buffer[i] = 0;
    return buffer;
}

const char16_t *Str_WideFileName(const char16_t *path) {
    const char16_t *name = path;
    for (const char16_t *p = path; *p; p++) {
        if (IsSeparator(*p)) {
            name = p + 1;
        }
    }
    return name;
}

// Searches backwards so that the last dot wins: "a.tar.gz" gives "gz". A separator met first ends
// the search, so "dir.d/file" gives null. A trailing dot gives an empty string rather than null.
const char16_t *Str_WideExtension(const char16_t *path) {
    for (const char16_t *p = path + Str_WideLength(path); p > path; p--) {
        if (p[-1] == u'.') {
            return p;
        }
        if (IsSeparator(p[-1])) {
            return nullptr;
        }
    }
    return nullptr;
}

char16_t *Str_WideStripFileName(char16_t *path) {
    char16_t *cut = nullptr;
    for (char16_t *p = path; *p; p++) {
        if (IsSeparator(*p)) {
            cut = p + 1;
        }
    }
    // The last separator stays, so "a/b.txt" becomes "a/"; a path without one is left whole.
    if (cut) {
        *cut = 0;
    }
    return path;
}

char16_t *Str_WideZero(char16_t *buffer, int n) {
    for (int i = 0; i < n; i++) {
        buffer[i] = 0;
    }
    return buffer;
}

static int StartsParticle(const char16_t *p, const char16_t *particle) {
    for (int i = 0; i < 4; i++) {
        // The zero test stops at the end of a short text. The particle must be four lower-case
        // units, as only p is lowered.
        if (!p[i] || Lower(p[i]) != particle[i]) {
            return 0;
        }
    }
    return 1;
}

// Capitalises the first letter after a blank and lowers the others, but keeps the two particles
// small. "VAN DER BERG" becomes "van der Berg": each particle is skipped with its blank, so B then
// follows a blank and is raised.
char16_t *Str_WideCapitalizeName(char16_t *text) {
    char16_t *p = text;
    while (*p) {
        if (StartsParticle(p, u"van ") || StartsParticle(p, u"der ")) {
            for (int i = 0; i < 4; i++) {
                p[i] = Lower(p[i]);
            }
            p += 4;
            continue;
        }
        if (p == text || p[-1] == u' ') {
            *p = Upper(*p);
        } else {
            *p = Lower(*p);
        }
        p++;
    }
    return text;
}

// The splitting rules are shared by console lines (bytes) and the process
// command line (16-bit units); characters are classified as unsigned values.
template <typename C> static int SplitArgs(C **argv, int n, C *text) {
    // Unused entries point to this shared empty string, so a caller may read any of the n entries
    // without a null test, but must not write through them.
    static C empty[1] = {0};
    for (int i = 0; i < n; i++) {
        argv[i] = empty;
    }
    if (n < 1 || !text) {
        return 0;
    }
    typedef typename std::make_unsigned<C>::type U;
    // As a signed char the byte 0xC3 is -61 and would count as a blank, splitting words inside
    // UTF-8 characters.
    auto u = [](C c) { return (unsigned)(U)c; };
    int count = 0, quote = 0, triple = 0;
    C *p = text;
    while (count < n) {
        while (u(*p) >= 1 && u(*p) <= 32) {
            p++;
        }
        if (*p == '"') {
            // Triple quotes enclose text that may itself hold single quotes: """a "b" c""" is the
            // one argument a "b" c.
            if (p[1] == '"' && p[2] == '"') {
                triple = !triple;
                p += 3;
            } else {
                quote = !quote;
                p++;
            }
        }
        // Reaching the terminator here means only blanks were left, so "a " yields one argument,
        // not a second empty one.
        if (u(*p) < 32) {
            break;
        }
        C *start = p;
        int at_end = 0;
        for (;;) {
            if (!*p) {
                at_end = 1;
                break;
            }
            if (triple) {
                if (p[0] == '"' && p[1] == '"' && p[2] == '"') {
                    p[0] = p[1] = p[2] = 0;
                    p += 3;
                    triple = 0;
                    break;
                }
            } else if (quote) {
                if (*p == '"') {
                    *p++ = 0;
                    quote = 0;
                    break;
                }
            } else if (u(*p) <= 32) {
                *p++ = 0;
                break;
            } else if (*p == '"') {
                *p++ = 0;
                // A quote touching a bare word ends it and opens the next argument: ab"c d" gives
                // ab and c d.
                quote = 1;
                break;
            }
            p++;
        }
        argv[count++] = start;
        if (at_end) {
            break;
        }
    }
    if (count == n) {
        *p = 0;
    }
    return count;
}

// The caller's argv needs room for 127 entries, since the splitter fills them even when few
// arguments are found.
int Str_WideSplitArgs(char16_t **argv, char16_t *text) { return SplitArgs(argv, 127, text); }

int Str_SplitArgs(char **argv, int n, char *text) { return SplitArgs(argv, n, text); }

const char *Str_FileName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

// Counts line breaks plus one: null gives 0, an empty text 1, and "a\n" 2.
int Str_CountLines(const char *text) {
    if (!text) {
        return 0;
    }
    int lines = 1;
    for (; *text; text++) {
        lines += *text == '\n';
    }
    return lines;
}

int Str_Printf(char *buffer, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = MT_VsnPrintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// Works on a copy, since a comma is turned into a point: "1,5" gives 1.5. Only the first 60
// characters count, and text that starts with no number gives 0.
float Str_ToFloat(const char *text) {
    char copy[61];
    int i = 0;
    for (; i < 60 && text[i]; i++) {
        copy[i] = text[i] == ',' ? '.' : text[i];
    }
    copy[i] = 0;
    // Decimal conversion independent of the process locale.
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return (float)strtod_l(copy, nullptr, loc);
}

int Str_DecodeUtf8(const char *text, uint32_t *out) {
    const unsigned char *s = (const unsigned char *)text;
    unsigned c = s[0];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < len; i++) {
        // A terminator is no continuation byte, so a character cut off by the end of the text
        // fails here without reading further. For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (len == 0 || (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return 0;
    }
    *out = cp;
    return len;
}

// Writes no terminator; the caller uses the returned length.
int Str_EncodeUtf8(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

int Str_Utf8ToWide(char16_t *buffer, const char *text, int n) {
    int out = 0;
    // Counts units even when they no longer fit, so the length test at the end can tell an
    // overflow from an exact fit.
    auto put = [&](char16_t c) {
        if (out < n - 1) {
            buffer[out] = c;
        }
        out++;
    };
    for (const char *s = text; *s;) {
        uint32_t cp = 0;
        int len = Str_DecodeUtf8(s, &cp);
        if (len == 0) {
            // ASCII bytes decode, so a failing byte is at least 0x80 and lands in the escape
            // range. Only one byte is consumed, so decoding picks up again at the next.
            put((char16_t)(0xDC00 + (unsigned char)*s));
            s++;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, giving the pair D83D DE00.
            cp -= 0x10000;
            put((char16_t)(0xD800 + (cp >> 10)));
            put((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            put((char16_t)cp);
        }
        s += len;
    }
    if (n < 1) {
        return -1;
    }
    if (out > n - 1) {
        buffer[0] = 0;
        return -1;
    }
    buffer[out] = 0;
    return out;
}

int Str_WideToUtf8(char *buffer, const char16_t *text, int n) {
    int out = 0;
    auto put = [&](unsigned char c) {
        if (out < n - 1) {
            buffer[out] = (char)c;
        }
        out++;
    };
    for (const char16_t *p = text; *p; p++) {
        uint32_t c = *p;
        // The low half of a proper pair is not mistaken for an escape, because the pair branch
        // below steps over it.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            put((unsigned char)(c - 0xDC00));  // an escaped raw byte
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            p++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone half has no UTF-8 form and becomes the replacement character. One unit yields
            // at most 3 bytes, so 3 per unit plus a terminator suffice.
            c = 0xFFFD;
        }
        char bytes[4];
        for (int i = 0, k = Str_EncodeUtf8(c, bytes); i < k; i++) {
            put((unsigned char)bytes[i]);
        }
    }
    if (n < 1) {
        return -1;
    }
    if (out > n - 1) {
        buffer[0] = 0;
        return -1;
    }
    buffer[out] = 0;
    return out;
}
