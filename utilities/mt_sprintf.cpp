// The formatter: printf formats with 8-bit and UTF-16 strings (%hs, %ls).
#include "utilities/mt_sprintf.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

// The 8-bit text of this system is UTF-8, which holds every character: a
// UTF-16 text formatted into 8 bits arrives whole, and an 8-bit text
// formatted into UTF-16 is read as UTF-8 (a byte that is not UTF-8 stands
// for itself, as the 8-bit conversion always had it).
template <typename C> struct sink_t {
    // May be null when size is 0: nothing is stored then, and only the length is counted.
    C *buffer;
    // Counted in units of C, not bytes, with the terminator's place included.
    int64_t size;
    int64_t length;   // of the whole result
    int64_t written;  // of what the buffer holds: whole characters only
    // Once set it stays set, so a short character never lands behind one that was dropped. With
    // size 4 and "ab" stored, a two-byte character does not fit (2 + 2 > 3), and a "c" after it is
    // left out too, though it would fit alone.
    bool full;

    // Units as they stand, all or none of them.
    void Units(const uint32_t *units, int64_t k) {
        // One unit is held back for the terminator FormatCore writes at buffer[written]. With size
        // 0 the limit is -1, so even the first unit is refused and the buffer is not touched.
        if (!full && written + k <= size - 1) {
            for (int64_t i = 0; i < k; i++) {
                buffer[written + i] = (C)units[i];
            }
            written += k;
        } else {
            full = true;
        }
        // Grows whether or not the units were stored, which is what lets a call with size 0
        // measure a text.
        length += k;
    }
    void Put(uint32_t unit) { Units(&unit, 1); }
    // One character: UTF-8 bytes in 8-bit text, a unit or a surrogate pair
    // in UTF-16.
    void Character(uint32_t c) {
        uint32_t units[4];
        int64_t k = 0;
        // Half a surrogate pair has no UTF-8 form, so it becomes "?" in 8-bit text; UTF-16 text
        // keeps it as it came.
        if (c >= 0xD800 && c <= 0xDFFF) {
            units[k++] = sizeof(C) == 1 ? '?' : c;
        } else if (sizeof(C) == 1) {
            char bytes[4];
            for (int i = 0, n = Str_EncodeUtf8(c, bytes); i < n; i++) {
                units[k++] = (unsigned char)bytes[i];
            }
        } else if (c >= 0x10000) {
            // For U+1F600 the rest after 0x10000 is 0xF600: its upper bits 0x3D give 0xD83D, its
            // lower ten bits 0x200 give 0xDE00.
            units[k++] = 0xD800 + ((c - 0x10000) >> 10);
            units[k++] = 0xDC00 + ((c - 0x10000) & 0x3FF);
        } else {
            units[k++] = c;
        }
        Units(units, k);
    }
    // A count of zero or less writes nothing.
    void Pad(int64_t n, uint32_t c) {
        for (int64_t i = 0; i < n; i++) {
            Put(c);
        }
    }
};

enum { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_BIG_L, LEN_Z, LEN_J, LEN_T, LEN_I64, LEN_I32 };

// The limit is tested before s[n] is read, so a string without a terminator may be passed as long
// as the precision covers no more than its real size. A negative limit means the terminator alone
// ends it.
template <typename S> static int64_t StringLength(const S *s, int64_t limit) {
    int64_t n = 0;
    while ((limit < 0 || n < limit) && s[n]) {
        n++;
    }
    return n;
}

// Width and precision count units of the source string, not characters or units written. A
// two-byte UTF-8 character printed with width 5 into UTF-16 gets three spaces, although it arrives
// as one unit.
template <typename C, typename S>
static void PutString(sink_t<C> &out, const S *s, int64_t width, int64_t precision, int left) {
    if (!s) {
        static const S null_text[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        s = null_text;
    }
    int64_t n = StringLength(s, precision);
    if (!left && width > n) {
        out.Pad(width - n, ' ');
    }
    for (int64_t i = 0; i < n; i++) {
        // Without the step through unsigned char a byte such as 0xE9 would be sign-extended to
        // 0xFFFFFFE9 where char is signed, and would then fail the comparisons below.
        uint32_t c = sizeof(S) == 1 ? (uint32_t)(unsigned char)s[i] : (uint32_t)s[i];
        if (sizeof(S) == sizeof(C) || c < 0x80) {
            out.Put(c);
        } else if (sizeof(S) == 2) {
            // Joins a pair into one character: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The low half must lie within n, so a precision that ends between the halves
            // leaves the first one alone, and Character turns it into "?".
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + ((uint32_t)s[++i] - 0xDC00);
            }
            out.Character(c);
        } else {
            uint32_t code = 0;
            int k = Str_DecodeUtf8((const char *)(s + i), &code);
            // A sequence that runs past n was cut by the precision; its bytes then go out one by
            // one like bytes that are not UTF-8. After a decoded one, i moves k - 1 further
            // because the loop adds the last step itself.
            if (k > 0 && i + k <= n) {
                out.Character(code);
                i += k - 1;
            } else {
                out.Put(c);
            }
        }
    }
    if (left && width > n) {
        out.Pad(width - n, ' ');
    }
}

// Numbers go through the C library one conversion at a time, with the
// flags, width and precision already resolved.
template <typename C>
static void PutNumber(sink_t<C> &out, const char *flags, int64_t width, int64_t precision, const char *length,
                      char conversion, va_list &args, int kind) {
    // Long enough for the longest format built here: the percent sign, seven flags, the star,
    // ".*", two length letters, the conversion and the terminator make 15. A longer flag list or
    // length text from a caller must keep within this.
    char format[32];
    char text[1200];
    if (width > 1000) {
        width = 1000;
    }
    if (precision > 1000) {
        precision = 1000;
    }
    int p = 0;
    format[p++] = '%';
    for (const char *f = flags; *f; f++) {
        format[p++] = *f;
    }
    // Width and precision are passed as arguments rather than written as digits. A width of 0 pads
    // nothing, and the C library takes a negative precision as none given, so -1 needs no format
    // of its own.
    format[p++] = '*';
    // Pointers get no precision, since the C standard defines none for "p"; the call for kind 5
    // therefore passes one argument fewer.
    if (kind != 5) {
        format[p++] = '.';
        format[p++] = '*';
    }
    for (const char *l = length; *l; l++) {
        format[p++] = *l;
    }
    format[p++] = conversion;
    format[p] = 0;
    int w = (int)width, pr = (int)precision;
    int n = 0;
    // The kind must name the type the caller really passed, or this argument and those after it
    // are misread. Types shorter than int arrive promoted to int, so "h" and "hh" use kind 0 and
    // the C library narrows the value. As args is a reference, FormatCore goes on at the next
    // argument.
    switch (kind) {
    case 0:
        n = snprintf(text, sizeof(text), format, w, pr, va_arg(args, int));
        break;
    case 1:
        n = snprintf(text, sizeof(text), format, w, pr, va_arg(args, long));
        break;
    case 2:
        n = snprintf(text, sizeof(text), format, w, pr, va_arg(args, long long));
        break;
    case 3:
        n = snprintf(text, sizeof(text), format, w, pr, va_arg(args, double));
        break;
    case 4:
        n = snprintf(text, sizeof(text), format, w, pr, va_arg(args, long double));
        break;
    case 5:
        n = snprintf(text, sizeof(text), format, w, va_arg(args, void *));
        break;
    }
    if (n < 0) {
        return;
    }
    // snprintf returns the length it wanted, not what it stored. The caps on width and precision
    // do not bound the digits before the point: 1e308 with 1000 decimals wants over 1300
    // characters, and the loop below must not read past the array.
    if (n >= (int)sizeof(text)) {
        n = (int)sizeof(text) - 1;
    }
    for (int i = 0; i < n; i++) {
        out.Put((unsigned char)text[i]);
    }
}

// Works on its own copy of the argument list, so a caller can pass the same list again for a
// second pass. Returns the length of the whole result without the terminator, even when the buffer
// took less; a result of size or more therefore means the text was cut.
template <typename C> static int64_t FormatCore(C *buffer, int64_t size, const C *format, va_list arguments) {
    sink_t<C> out = {buffer, size, 0, 0, false};
    va_list args;
    va_copy(args, arguments);
    const C *f = format;
    while (*f) {
        if (*f != '%') {
            out.Put(sizeof(C) == 1 ? (uint32_t)(unsigned char)*f : (uint32_t)*f);
            f++;
            continue;
        }
        // Kept so that an unknown conversion can be copied out from its percent sign on.
        const C *start = f++;
        char flags[8];
        int nflags = 0;
        while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') {
            // Flags beyond the seventh are skipped but still read past, so that the width after
            // them is found.
            if (nflags < 7) {
                flags[nflags++] = (char)*f;
            }
            f++;
        }
        flags[nflags] = 0;
        int left = strchr(flags, '-') != nullptr;
        // -1 stands for "not given". A missing width later becomes 0, but a missing precision has
        // to stay apart from 0: "%s" prints the whole string, "%.0s" none of it.
        int64_t width = -1, precision = -1;
        if (*f == '*') {
            int w = va_arg(args, int);
            // A negative width argument asks for left alignment in its absolute width. PutString
            // looks at left, while numbers need the "-" among the flags.
            if (w < 0) {
                left = 1;
                if (nflags < 7) {
                    flags[nflags++] = '-';
                    flags[nflags] = 0;
                }
                w = -w;
            }
            width = w;
            f++;
        } else {
            while (*f >= '0' && *f <= '9') {
                // The first digit starts from 0 instead of -1: "12" goes 1, then 12. The cap is
                // applied at each digit, so a long run of digits cannot overflow.
                width = (width < 0 ? 0 : width) * 10 + (*f - '0');
                if (width > 100000) {
                    width = 100000;
                }
                f++;
            }
        }
        if (*f == '.') {
            f++;
            // A point without digits means precision 0.
            precision = 0;
            if (*f == '*') {
                int pr = va_arg(args, int);
                precision = pr < 0 ? -1 : pr;
                f++;
            } else {
                while (*f >= '0' && *f <= '9') {
                    precision = precision * 10 + (*f - '0');
                    if (precision > 100000) {
                        precision = 100000;
                    }
                    f++;
                }
            }
        }
        int len = LEN_NONE;
        // Longer prefixes are tested before the shorter ones they begin with: "hh" before "h",
        // "ll" before "l", "I64" and "I32" before a lone "I", which is read like "z".
        if (f[0] == 'h' && f[1] == 'h') {
            len = LEN_HH, f += 2;
        } else if (*f == 'h') {
            len = LEN_H, f++;
        } else if (f[0] == 'l' && f[1] == 'l') {
            len = LEN_LL, f += 2;
        } else if (*f == 'l' || *f == 'w') {
            len = LEN_L, f++;
        } else if (*f == 'L') {
            len = LEN_BIG_L, f++;
        } else if (*f == 'z') {
            len = LEN_Z, f++;
        } else if (*f == 'j') {
            len = LEN_J, f++;
        } else if (*f == 't') {
            len = LEN_T, f++;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            len = LEN_I64, f += 3;
        } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
            len = LEN_I32, f += 3;
        } else if (*f == 'I') {
            len = LEN_Z, f++;
        }
        C conversion = *f;
        // The format ended inside a conversion: what was read of it is dropped, so "100%" gives
        // "100". Stepping on would pass the terminator.
        if (!conversion) {
            break;
        }
        f++;
        int64_t w = width < 0 ? 0 : width;
        switch (conversion) {
        case '%':
            out.Put('%');
            break;
        case 's':
        case 'S': {
            // "%s" takes the function's own width; "%S" the other one.
            int wide = len == LEN_L || (len != LEN_H && ((conversion == 's') == (sizeof(C) == 2)));
            // A length of l or w forces UTF-16 and h forces 8 bits, whichever letter follows. The
            // pointer type chosen here decides the step in which PutString walks the string.
            if (wide) {
                PutString(out, va_arg(args, const char16_t *), w, precision, left);
            } else {
                PutString(out, va_arg(args, const char *), w, precision, left);
            }
            break;
        }
        case 'c':
        case 'C': {
            uint32_t c = (uint32_t)va_arg(args, int);
            int wide = len == LEN_L || (len != LEN_H && ((conversion == 'c') == (sizeof(C) == 2)));
            // The argument arrives as an int, so a negative char carries set upper bits that must
            // go: 0xFFFFFFE9 becomes 0xE9.
            c = wide ? (c & 0xFFFF) : (c & 0xFF);
            if (!left && w > 1) {
                out.Pad(w - 1, ' ');
            }
            // A UTF-16 unit may need several bytes in 8-bit text, yet the padding counts it as
            // one.
            if (wide && sizeof(C) == 1) {
                out.Character(c);
            } else {
                out.Put(c);
            }
            if (left && w > 1) {
                out.Pad(w - 1, ' ');
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            char conv = (char)conversion;
            int kind = 0;
            const char *lm = "";
            // An "I32", like no length at all, stays with kind 0 and is read as an int.
            if (len == LEN_LL || len == LEN_I64 || len == LEN_J) {
                kind = 2, lm = "ll";
            } else if (len == LEN_L || len == LEN_Z || len == LEN_T) {
                kind = 1, lm = "l";
            } else if (len == LEN_H) {
                lm = "h";
            } else if (len == LEN_HH) {
                lm = "hh";
            }
            PutNumber(out, flags, w, precision, lm, conv, args, kind);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Only "L" changes the type read; a float arrives promoted to double, and "l" makes no
            // difference.
            if (len == LEN_BIG_L) {
                PutNumber(out, flags, w, precision, "L", (char)conversion, args, 4);
            } else {
                PutNumber(out, flags, w, precision, "", (char)conversion, args, 3);
            }
            break;
        case 'p':
            PutNumber(out, flags[0] == '-' ? "-" : "", w, -1, "", 'p', args, 5);
            break;
        // The pointer is still taken from the list, so that later conversions get their own
        // arguments.
        case 'n':
            // Writing through an argument pointer is never honoured.
            (void)va_arg(args, void *);
            break;
        default:
            // Unknown conversions are shown as written.
            for (const C *c = start; c < f; c++) {
                out.Put(sizeof(C) == 1 ? (uint32_t)(unsigned char)*c : (uint32_t)*c);
            }
            break;
        }
    }
    va_end(args);
    // The measuring pass has size 0 and a null buffer, so it must not write even the terminator.
    if (size > 0) {
        buffer[out.written] = 0;
    }
    return out.length;
}

// Returns the length when the text fits with its terminator, else -1; a size of zero or less
// leaves the buffer untouched.
template <typename C> static int Bounded(C *buffer, int size, const C *format, va_list args) {
    if (size <= 0) {
        return -1;
    }
    int64_t n = FormatCore(buffer, size, format, args);
    if (n < size) {
        return (int)n;
    }
    // A text that does not fit arrives cut to min(size, 1024) - 1 units,
    // less the start of a character that the cut would halve.
    int cut = size < 1024 ? size - 1 : 1023, held = 0;
    // Finds whether the stored text reaches the cut at all. For a size of 5000 the cut is 1023,
    // however much more the formatter stored.
    while (held < cut && buffer[held]) {
        held++;
    }
    if (held < cut || buffer[cut] == 0) {
        return -1;  // the formatter ended the text on a whole character
    }
    if (sizeof(C) == 1) {
        // Reached only when the stored text runs on past the cut, which takes a size above 1024.
        // Steps back over UTF-8 continuation bytes until buffer[lead - 1] is the byte that begins
        // the last character. If a three-byte character begins at 1021 and the cut is 1023, only
        // two of its bytes lie before the cut, so the cut moves to 1021; begun at 1020 it is
        // complete and stays.
        int lead = cut;
        while (lead > 0 && ((uint32_t)(unsigned char)buffer[lead - 1] & 0xC0) == 0x80) {
            lead--;
        }
        uint32_t first = lead > 0 ? (uint32_t)(unsigned char)buffer[lead - 1] : 0;
        int need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        cut = need > 1 && cut - (lead - 1) < need ? lead - 1 : cut;
    } else if (cut > 0 && (uint32_t)buffer[cut - 1] >= 0xD800 && (uint32_t)buffer[cut - 1] <= 0xDBFF) {
        // The low half of this pair would lie behind the cut, so the high half goes too.
        cut--;
    }
    buffer[cut] = 0;
    return -1;
}

}  // namespace

int MT_VsnPrintf(char *buffer, int size, const char *format, va_list args) {
    return Bounded(buffer, size, format, args);
}

// The size counts 16-bit units, not bytes.
int MT_VsnPrintfWide(char16_t *buffer, int size, const char16_t *format, va_list args) {
    return Bounded(buffer, size, format, args);
}

int MT_SnPrintfWide(char16_t *buffer, int size, const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    int n = Bounded(buffer, size, format, args);
    va_end(args);
    return n;
}

// Formats twice: once without a buffer to learn the length, then into a block of exactly that
// length and its terminator. The block is handed to the caller, and nothing here keeps hold of it.
char *MT_VaPrintf(const char *format, va_list args) {
    int64_t n = FormatCore<char>(nullptr, 0, format, args);
    char *text = (char *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, n + 1);
    FormatCore(text, n + 1, format, args);
    return text;
}

char16_t *MT_VaPrintfWide(const char16_t *format, va_list args) {
    int64_t n = FormatCore<char16_t>(nullptr, 0, format, args);
    // The heap counts bytes and FormatCore units, hence the doubling here and the plain n + 1
    // below.
    char16_t *text = (char16_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (n + 1) * 2);
    FormatCore(text, n + 1, format, args);
    return text;
}
