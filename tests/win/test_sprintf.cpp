/*
 * Checks the MT_ formatting calls in their narrow, wide and bounded forms. Small variadic wrappers
 * pass the arguments on; Fmt and FmtWide copy the allocated result and free it, while Bounded
 * writes into the caller's buffer. The tests cover C number formats, conversion between UTF-8 and
 * UTF-16, and where a long text is cut.
 */
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string.h>

#include <string>

#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

namespace {

std::string Fmt(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = MT_VaPrintf(format, args);
    va_end(args);
    std::string s = text;
    // The result is a heap block owned by the caller, so it is copied first and then freed with
    // the matching call.
    Heap_LockedFree(text);
    return s;
}

std::u16string FmtWide(const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    char16_t *text = MT_VaPrintfWide(format, args);
    va_end(args);
    std::u16string s = text;
    Heap_LockedFree(text);
    return s;
}

int Bounded(char *buffer, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = MT_VsnPrintf(buffer, size, format, args);
    va_end(args);
    return n;
}

TEST(Format, NumbersFollowTheCLibrary) {
    EXPECT_EQ(Fmt("%d|%5i|%-5d|%05d|%+d|%x|%X|%#o|%u", 42, 7, 7, -7, 3, 255, 255, 8, 4000000000u),
              "42|    7|7    |-0007|+3|ff|FF|010|4000000000");
    // The short forms keep the low bits: 70000 - 65536 = 4464 and 300 - 256 = 44.
    EXPECT_EQ(Fmt("%lld|%I64d|%zu|%hd|%hhd", -5000000000LL, 5000000000LL, (size_t)17, 70000, 300),
              "-5000000000|5000000000|17|4464|44");
    EXPECT_EQ(Fmt("%.3f|%8.2f|%e|%g|%*d|%-*d|%.*f", 3.14159, -2.5, 1000.0, 0.0001, 4, 1, 3, 2, 1, 1.26),
              "3.142|   -2.50|1.000000e+03|0.0001|   1|2  |1.3");
    // An unknown conversion is copied as it stands and takes no argument.
    EXPECT_EQ(Fmt("100%% %q"), "100% %q");
}

TEST(Format, StringWidths) {
    // 8-bit text is UTF-8: a UTF-16 text goes into it whole.
    EXPECT_EQ(Fmt("[%s][%hs][%ls]", "narrow", "h", u"wide \u00e9\u4e2d\U0001F58C"),
              "[narrow][h][wide \xc3\xa9\xe4\xb8\xad\xf0\x9f\x96\x8c]");
    EXPECT_EQ(Fmt("[%6s][%-6s][%.2s][%c%lc]", "ab", "ab", "abcdef", 'x', (int)u'\u4e2d'),
              "[    ab][ab    ][ab][x\xe4\xb8\xad]");
    EXPECT_EQ(Fmt("[%ls]", u"\xd800 alone"), "[? alone]") << "an unpaired surrogate is no character";
    // Here %s means wide text, as it means narrow text in Fmt; %hs and %ls mean the same in both.
    // The lone byte 0xE9 is not valid UTF-8 and becomes the character of that number.
    EXPECT_EQ(FmtWide(u"%s/%hs/%ls/%c", u"\u4e2d", "\xe9", u"w", (int)u'\u00e9'), u"\u4e2d/\u00e9/w/\u00e9");
    // And UTF-8 comes back as the characters it holds.
    EXPECT_EQ(FmtWide(u"%hs|%.3hs", "\xe5\x9b\xbe\xe5\xb1\x82 \xf0\x9f\x96\x8c", "\xe5\x9b\xbe\xe5"),
              u"\u56fe\u5c42 \U0001F58C|\u56fe");
    EXPECT_EQ(FmtWide(u"%d-%.4i.cvl", 3, 12), u"3-0012.cvl");
    EXPECT_EQ(Fmt("%s", (const char *)nullptr), "(null)");
}

TEST(Format, BoundedCutsAndSaysSo) {
    char buffer[8];
    EXPECT_EQ(Bounded(buffer, 8, "%s", "01234567890123456789"), -1);
    EXPECT_STREQ(buffer, "0123456");
    // Seven digits and the terminator fill the buffer exactly, which is not a cut.
    EXPECT_EQ(Bounded(buffer, 8, "%d", 1234567), 7);
    EXPECT_STREQ(buffer, "1234567");
    char big[4096];
    std::string text(5000, 'r');
    EXPECT_EQ(Bounded(big, sizeof(big), "%s", text.c_str()), -1);
    // The cut comes at 1023 bytes although the buffer holds 4096.
    EXPECT_EQ(std::string(big), std::string(1023, 'r'));
    // A cut never halves a character.
    EXPECT_EQ(Bounded(buffer, 8, "%ls", u"ab\u56fe\u5c42"), -1);
    // Two letters and one 3-byte character take 5 bytes; the next would need 8, and only 7 are
    // free.
    EXPECT_STREQ(buffer, "ab\xe5\x9b\xbe");
    std::u16string wide = u"r" + std::u16string(1500, u'\u56fe');
    EXPECT_EQ(Bounded(big, sizeof(big), "%ls", wide.c_str()), -1);
    EXPECT_EQ(strlen(big), 1 + 3 * 340u) << "1023 bytes end inside a character";
}

TEST(Format, LongResultsAreWhole) {
    std::string text(100000, 'z');
    // The 1023-byte limit does not apply to the allocating form.
    EXPECT_EQ(Fmt("<%s>", text.c_str()), "<" + text + ">");
}

}  // namespace
