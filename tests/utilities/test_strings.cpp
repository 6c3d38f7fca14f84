/*
 * Pins down what the string, number, clock, event and time helpers return, above all at their
 * edges: full buffers, missing parts, malformed bytes and a wrapped timer. Wide text results
 * mostly pass through one small helper, so that a null result can be compared like any other text.
 * The tests share no buffers, but two touch state of the whole process: the clock test installs a
 * hook and takes it out again, and the time test leaves the time zone at UTC.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "utilities/standard.h"
#include "utilities/stringz.h"

namespace {

// A std::u16string must not be built from a null pointer, so null turns into a marker text that
// differs from an empty result.
std::u16string U(const char16_t *s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

TEST(WideStrings, PathParts) {
    EXPECT_EQ(U(Str_WideFileName(u"/a/b/c.cvl")), u"c.cvl");
    EXPECT_EQ(U(Str_WideFileName(u"plain")), u"plain");
    EXPECT_EQ(U(Str_WideExtension(u"/a/b.c/file.png")), u"png");
    EXPECT_EQ(U(Str_WideExtension(u"/a/b.c/file")), u"<null>");  // the dot is in a folder name
    EXPECT_EQ(U(Str_WideExtension(u"noext")), u"<null>");
    // Without a folder the text comes back whole, not empty, and a path that already ends in a
    // slash stays as it is.
    char16_t p1[] = u"/a/b/name.cvl", p2[] = u"bare", p3[] = u"/a/b/";
    EXPECT_EQ(U(Str_WideStripFileName(p1)), u"/a/b/");
    EXPECT_EQ(U(Str_WideStripFileName(p2)), u"bare");
    EXPECT_EQ(U(Str_WideStripFileName(p3)), u"/a/b/");
}

TEST(WideStrings, CopyAndNarrowAlwaysTerminate) {
    char16_t buffer[8] = u"xxxxxxx";
    // The size counts the terminator: 1 leaves room for nothing else, and 4 keeps three units of
    // the ten.
    EXPECT_EQ(U(Str_WideCopy(buffer, u"abc", 1)), u"");
    EXPECT_EQ(U(Str_WideCopy(buffer, u"abcdefghij", 4)), u"abc");
    char narrow[8];
    // U+00E9 fits into one byte and becomes 0xE9, while U+4E2D does not and becomes a question
    // mark.
    EXPECT_STREQ(Str_WideToNarrow(narrow, u"a\u00e9\u4e2dz", 8), "a\xe9?z");
    EXPECT_STREQ(Str_WideToNarrow(narrow, u"abcdefghij", 3), "ab");
}

TEST(WideStrings, ZeroClearsExactlyTheUnitsAsked) {
    char16_t buffer[6] = u"abcde";
    EXPECT_EQ(Str_WideZero(buffer, 0), buffer);
    EXPECT_EQ(U(buffer), u"abcde");
    EXPECT_EQ(Str_WideZero(buffer + 1, 3), buffer + 1);
    // Clearing three units from index 1 takes b, c and d and must spare the e. The lengths are
    // explicit because the zeros would otherwise end both strings after the a.
    EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"a\0\0\0e\0", 6));
}

TEST(WideStrings, Comparisons) {
    EXPECT_EQ(Str_WideCompareNoCase(u"Hello.CVL", u"hello.cvl"), 0);
    EXPECT_LT(Str_WideCompareNoCase(u"a", u"b"), 0);
    EXPECT_EQ(Str_WideCompareNoCase(u"\u00c9T\u00c9", u"\u00e9t\u00e9"), 0);
    EXPECT_EQ(Str_WideStartsWithNoCase(u"/Home/Dropbox/x", u"/home/dropbox"), 0);
    // Same low byte, different characters.
    EXPECT_NE(Str_WideStartsWithNoCase(u"\u0141x", u"\u0041"), 0);
    EXPECT_EQ(Str_WideEndsWith(u"a.cvl", u".cvl"), 0);
    // A text shorter than the ending gives -1, so nothing before its start is compared.
    EXPECT_EQ(Str_WideEndsWith(u"cvl", u".cvl"), -1);
    EXPECT_NE(Str_WideEndsWith(u"a.CVL", u".cvl"), 0);
}

TEST(WideStrings, CapitalizeName) {
    char16_t name[] = u"jan van der berg";
    EXPECT_EQ(U(Str_WideCapitalizeName(name)), u"Jan van der Berg");
    char16_t shout[] = u"ANNA VAN DAM";
    EXPECT_EQ(U(Str_WideCapitalizeName(shout)), u"Anna van Dam");
}

// Triple quotes keep single quotes inside them as text, and a quote in the middle of a word starts
// a new argument. U+0120 has the low byte 0x20, so a splitter that looked at low bytes alone would
// break that word as if at a blank.
TEST(SplitArgs, QuotesTripleQuotesAndWideUnits) {
    struct Case {
        const char16_t *line;
        std::vector<std::u16string> want;
    } cases[] = {
        {u"a b  c", {u"a", u"b", u"c"}},
        {u"\"C:/My Files/x.cvl\" --force-new", {u"C:/My Files/x.cvl", u"--force-new"}},
        {u"--panic \"\"\"text with \"quotes\" and blanks\"\"\"", {u"--panic", u"text with \"quotes\" and blanks"}},
        {u"\u4e2d\u6587\u0120x y", {u"\u4e2d\u6587\u0120x", u"y"}},
        {u"ab\"cd ef\"", {u"ab", u"cd ef"}},
        {u"   ", {}},
    };
    for (const Case &c : cases) {
        std::u16string copy = c.line;
        char16_t *argv[127];
        int n = Str_WideSplitArgs(argv, copy.data());
        std::vector<std::u16string> got(argv, argv + n);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(argv[126][0], 0);  // unused slots are empty strings
    }
}

// With two slots for four words the rest is dropped and the count stays 2. The bytes of the
// accented letter are negative where char is signed and must not pass for blanks.
TEST(SplitArgs, NarrowLimitAndHighBytes) {
    char line[] = "one two three four";
    char *argv[2];
    EXPECT_EQ(Str_SplitArgs(argv, 2, line), 2);
    EXPECT_STREQ(argv[0], "one");
    EXPECT_STREQ(argv[1], "two");
    char utf8[] = "caf\xc3\xa9 ok";
    char *v[4];
    ASSERT_EQ(Str_SplitArgs(v, 4, utf8), 2);
    EXPECT_STREQ(v[0], "caf\xc3\xa9");
}

// Bytes that are not valid UTF-8 must survive the way to wide text and back, or a file with such a
// name could not be found again.
TEST(Utf8, RoundTripsEveryFileName) {
    const char *names[] = {"plain", "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "emoji \xf0\x9f\x8e\xa8",
                           "bad \xff\xfe byte", "\xc0\x80 overlong", "lone \xed\xa0\x80 surrogate"};
    for (const char *name : names) {
        char16_t wide[64];
        char back[64];
        ASSERT_GE(Str_Utf8ToWide(wide, name, 64), 0) << name;
        ASSERT_GE(Str_WideToUtf8(back, wide, 64), 0) << name;
        EXPECT_STREQ(back, name);
    }
    char16_t small[4];
    EXPECT_EQ(Str_Utf8ToWide(small, "toolong", 4), -1);
    // Text that does not fit leaves an empty string, not a cut name that might mean another file.
    EXPECT_EQ(small[0], 0);
    char tiny[3];
    // Two letters of two bytes each need five bytes with the terminator, and there are three.
    EXPECT_EQ(Str_WideToUtf8(tiny, u"\u00e9\u00e9", 3), -1);
}

TEST(Numbers, ToFloatAcceptsDecimalCommaAndReadsSixtyCharacters) {
    EXPECT_FLOAT_EQ(Str_ToFloat("1,5"), 1.5f);
    EXPECT_FLOAT_EQ(Str_ToFloat("-0.25"), -0.25f);
    std::string digits = std::string(60, '0') + "12345";  // only the first 60 count
    EXPECT_EQ(Str_ToFloat(digits.c_str()), 0.0f);
    // 55 zeros and five digits make exactly 60 characters, so the last digit still counts.
    EXPECT_EQ(Str_ToFloat((std::string(55, '0') + "12345").c_str()), 12345.0f);
    EXPECT_EQ(Str_CountLines(nullptr), 0);
    // The empty line after the last newline counts too, which makes three.
    EXPECT_EQ(Str_CountLines("a\nb\n"), 3);
}

uint32_t fake_now;
uint32_t FakeClock() { return fake_now; }

TEST(Clock, StartsAt30000AndWrapsWithTheTimer) {
    // This start lies 256 ms before the 32-bit wrap. After 100 and 0x200 more the timer reads
    // 0x164, and only an unsigned difference from the start still gives 612 ms, hence 30612.
    fake_now = 0xFFFFFF00u;
    Std_SetClockHook(FakeClock);
    EXPECT_EQ(Std_Milliseconds(), 30000u);
    fake_now += 100;
    EXPECT_EQ(Std_Milliseconds(), 30100u);
    fake_now += 0x200;  // the system timer wrapped
    EXPECT_EQ(Std_Milliseconds(), 30100u + 0x200);
    // Without a hook the count begins again near 30000 on the real timer; the upper bound leaves
    // ten seconds for a slow machine.
    Std_SetClockHook(nullptr);
    uint32_t a = Std_Milliseconds();
    EXPECT_GE(a, 30000u);
    EXPECT_LT(a, 40000u);
}

// A wait gives 1 for a signal and 0 for a time-out. The third wait times out because the second
// used the signal up.
TEST(Events, AutoResetConsumesTheSignal) {
    std_event_t *e = Std_CreateEvent();
    EXPECT_EQ(Std_WaitEvent(e, 0), 0);
    Std_SetEvent(e);
    EXPECT_EQ(Std_WaitEvent(e, 0), 1);
    EXPECT_EQ(Std_WaitEvent(e, 1), 0);
    Std_DestroyEvent(e);
    std_critical_section_t *cs = Std_CreateCriticalSection();
    Std_EnterCriticalSection(cs);
    Std_EnterCriticalSection(cs);  // re-entrant like the sections it stands for
    Std_LeaveCriticalSection(cs);
    Std_LeaveCriticalSection(cs);
    Std_DestroyCriticalSection(cs);
}

TEST(FormatTime, YearMonthDayTime) {
    // The expected text holds for UTC only, and tzset makes the C library take up the changed
    // variable. 100 seconds are one minute and 40 seconds.
    setenv("TZ", "UTC", 1);
    tzset();
    char buffer[64];
    EXPECT_STREQ(Std_FormatTime(buffer, sizeof(buffer), 100), "1970 Jan 1 00:01:40");
}

}  // namespace
