/*
 * Checks the MT_ settings calls against the key beneath them, a text file that Sys_RegistryRead
 * and Sys_RegistryWrite work on. A value set through MT_ goes to a cache in this process and on to
 * the key, so the tests look at both: MT_ getters and MT_FindCachedVariable show the cache,
 * KeyValue shows the key, and TestEnv_ReadFile shows the bytes. Reload forces a fresh parse where
 * a test must prove what is on disk. Later tests fork writers that share the file but not the
 * cache, and group changes into batches.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_variable.h"

namespace {

// Widens byte by byte, with no UTF-8 decoding: "\xC3\xB6" becomes the two units 0x00C3 and 0x00B6.
// The loop variable must be unsigned, since a signed char would turn 0xC3 into 0xFFC3.
std::u16string W(const std::string &s) {
    std::u16string w;
    for (unsigned char c : s) {
        w.push_back(c);
    }
    return w;
}

std::string SettingsFile() {
    char path[4096];
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so do
    // not compile in a function that returns one.
    EXPECT_EQ(Sys_RegistryPath(path, sizeof(path)), 0);
    return path;
}

// Reads a value straight from the key, past the cache.
bool KeyValue(const std::u16string &name, std::u16string *value) {
    // The size passed below counts char16_t units, not bytes. The longest value these tests read
    // this way must fit along with its terminator.
    char16_t buffer[4096];
    if (Sys_RegistryRead(name.c_str(), buffer, 4096) != 0) {
        return false;
    }
    *value = buffer;
    return true;
}

// An absent value and an unreadable one both give the fallback, so callers pass a text that the
// setting could not rightly hold.
std::u16string KeyValueOr(const std::u16string &name, const std::u16string &fallback) {
    std::u16string v;
    return KeyValue(name, &v) ? v : fallback;
}

// Puts the file back with the same bytes but a new inode, so that the next
// read parses it again instead of using what this process last saw.
void Reload() {
    // The text must be in memory before the unlink, as the file is the one copy of it. The MT_
    // cache is left as it was, so after this call only reads past the cache prove what the file
    // holds. Nothing here locks out other writers, so child processes must have ended first.
    std::string path = SettingsFile();
    std::string text = TestEnv_ReadFile(path);
    unlink(path.c_str());
    TestEnv_WriteFile(path, text);
}

class Settings : public ::testing::Test {
  protected:
    // gtest runs this before each test on a new fixture object.
    void SetUp() override { home = TestEnv_Home(); }
    std::string home;
};

TEST_F(Settings, AbsentSettingGivesDefaultsAndCachesNothing) {
    // Filled beforehand, so that the check for a leading zero proves the failed lookup emptied the
    // buffer.
    char16_t buffer[256] = u"junk";
    EXPECT_EQ(MT_GetVariable("absent_a", buffer, 256), nullptr);
    EXPECT_EQ(buffer[0], 0);
    static const char fallback[] = "fallback";
    // Compares addresses, not text: the caller's own fallback pointer comes back, so it has to
    // live as long as the result is used.
    EXPECT_EQ(MT_GetVariableString("absent_a", fallback), fallback);
    static const char16_t wide_fallback[] = u"wide";
    EXPECT_EQ(MT_GetVariableWide("absent_a", wide_fallback), wide_fallback);
    EXPECT_EQ(MT_GetVariableInt("absent_a"), 0);
    EXPECT_EQ(MT_GetVariableFloat("absent_a"), 0.0f);
    EXPECT_EQ(MT_VariableExists("absent_a"), 0);
    EXPECT_EQ(MT_FindCachedVariable("absent_a"), nullptr);
    // Nothing was cached: a value that appears in the key later is found.
    ASSERT_EQ(Sys_RegistryWrite(u"absent_a", u"now"), 0);
    EXPECT_STREQ(MT_GetVariableString("absent_a", fallback), "now");
    EXPECT_NE(MT_FindCachedVariable("absent_a"), nullptr);
}

TEST_F(Settings, TypedValuesRoundTripThroughTheKey) {
    MT_SetVariableString("rt_text", "hello w\xC3\xB6rld");
    MT_SetVariableInt64("rt_int", -1234567890123LL);
    MT_SetVariableFloat("rt_float", 0.5f);
    // Floats are stored as text with six decimals. 0.5 is exact in binary, so the later comparison
    // needs no tolerance.
    EXPECT_EQ(KeyValueOr(u"rt_float", u"?"), u"0.500000");
    EXPECT_EQ(KeyValueOr(u"rt_int", u"?"), u"-1234567890123");
    // The narrow setter stores one unit for each byte, so the two bytes of the UTF-8 letter are
    // two units in the key. The narrow getter turns them back into the same bytes.
    EXPECT_EQ(KeyValueOr(u"rt_text", u"?"), W("hello w\xC3\xB6rld"));
    EXPECT_STREQ(MT_GetVariableString("rt_text", ""), "hello w\xC3\xB6rld");
    EXPECT_EQ(MT_GetVariableFloat("rt_float"), 0.5f);
    MT_SetVariableInt64("rt_small", 42);
    EXPECT_EQ(MT_GetVariableInt("rt_small"), 42);
}

TEST_F(Settings, TextToNumberConversions) {
    // The integer reading stops at the first character that is no digit, while the float reading
    // takes a comma as a decimal point: "1,5" gives 1 and 1.5. Integers out of range are clamped,
    // so 5000000000 gives INT32_MAX, and text with no leading number gives 0.
    struct {
        const char16_t *stored;
        int32_t as_int;
        float as_float;
    } cases[] = {
        {u"1,5", 1, 1.5f},         {u"  42x", 42, 42.0f},   {u"-7", -7, -7.0f},
        {u"abc", 0, 0.0f},         {u"", 0, 0.0f},          {u"+3.25", 3, 3.25f},
        {u"5000000000", INT32_MAX, 5e9f}, {u"-5000000000", INT32_MIN, -5e9f}, {u"\u0101 9", 0, 0.0f},
    };
    int i = 0;
    for (const auto &c : cases) {
        // A name of its own for each case, so no result can come from the value stored by the case
        // before.
        std::string name = "conv_" + std::to_string(i++);
        // MT_SetVariable is called with settings_lock held by the caller, whereas the typed
        // setters and the getters are called without it.
        Spin_Lock(&settings_lock);
        MT_SetVariable(name.c_str(), c.stored);
        Spin_Unlock(&settings_lock);
        EXPECT_EQ(MT_GetVariableInt(name.c_str()), c.as_int) << name;
        EXPECT_FLOAT_EQ(MT_GetVariableFloat(name.c_str()), c.as_float) << name;
    }
    // Characters above 255 narrow to '?'.
    Spin_Lock(&settings_lock);
    MT_SetVariable("conv_wide", u"a\u0101b");
    Spin_Unlock(&settings_lock);
    EXPECT_STREQ(MT_GetVariableString("conv_wide", ""), "a?b");
}

TEST_F(Settings, UnchangedValueIsNeverWrittenAgain) {
    // The counter runs on across writes, so only differences from a starting value are compared.
    int64_t before = Sys_RegistryWriteCount();
    MT_SetVariableString("same_twice", "v");
    MT_SetVariableString("same_twice", "v");
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 1);
    MT_SetVariableString("same_twice", "w");
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 2);
    // Not cached yet, but the key already holds the value: no write either.
    ASSERT_EQ(Sys_RegistryWrite(u"held_by_key", u"x"), 0);
    // Taken again after the direct write above, which must not count towards the setter's result.
    before = Sys_RegistryWriteCount();
    MT_SetVariableString("held_by_key", "x");
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 0);
    EXPECT_STREQ(MT_GetVariableString("held_by_key", ""), "x");
}

TEST_F(Settings, LengthLimitsOfNamesAndValues) {
    // One length on each side of both limits: names are kept up to 127 characters and values up to
    // 255.
    std::string name127(127, 'n'), name128(128, 'n');
    std::string value255(255, 'v'), value256(256, 'v');
    MT_SetVariableString(name127.c_str(), "kept");
    MT_SetVariableString(name128.c_str(), "dropped");
    // Also shows that the longer name was not cut to 127 characters: it would then have hit this
    // same setting and left "dropped" in it.
    EXPECT_STREQ(MT_GetVariableString(name127.c_str(), "-"), "kept");
    EXPECT_STREQ(MT_GetVariableString(name128.c_str(), "-"), "-");
    EXPECT_EQ(MT_VariableExists(name128.c_str()), 0);
    EXPECT_EQ(KeyValueOr(W(name127), u"-"), u"kept");

    MT_SetVariableString("long_value", value255.c_str());
    EXPECT_EQ(MT_GetVariableString("long_value", "-"), value255);
    MT_SetVariableString("long_value", value256.c_str());
    // The 256-character text is refused whole: the old value stays, in the
    // cache and in the key, and nothing is stored cut short.
    EXPECT_EQ(MT_GetVariableString("long_value", "-"), value255);
    EXPECT_EQ(KeyValueOr(u"long_value", u"-"), W(value255));
    Spin_Lock(&settings_lock);
    // The wide setter refuses the same length, so the limit does not depend on the narrow text
    // conversion.
    MT_SetVariable("long_value", W(value256).c_str());
    Spin_Unlock(&settings_lock);
    EXPECT_EQ(KeyValueOr(u"long_value", u"-"), W(value255));

    // A longer value put into the key by hand is passed on but not cached.
    ASSERT_EQ(Sys_RegistryWrite(u"hand_long", W(std::string(300, 'h')).c_str()), 0);
    EXPECT_STREQ(MT_GetVariableString("hand_long", "-"), "-");  // does not fit 256
    // The wide getter can hand on 300 units where the narrow one gives its fallback, so the two
    // may disagree about the same setting.
    const char16_t *wide = MT_GetVariableWide("hand_long", u"-");
    EXPECT_EQ(std::u16string(wide), W(std::string(300, 'h')));
    EXPECT_EQ(MT_FindCachedVariable("hand_long"), nullptr);
    // Past the ring buffer's 1024 units the value counts as absent.
    ASSERT_EQ(Sys_RegistryWrite(u"hand_longer", W(std::string(1100, 'h')).c_str()), 0);
    static const char16_t dash[] = u"-";
    // The array has a name so that its address can be compared: getting this very pointer back
    // proves that the fallback was used, not a cut value.
    EXPECT_EQ(MT_GetVariableWide("hand_longer", dash), dash);
}

TEST_F(Settings, NamesDifferingInCaseShareOneKeyValue) {
    // The cache tells "abc" from "ABC", but the key does not. The first read of "ABC" therefore
    // misses the cache, finds "lower" in the key and caches it under the second spelling, which
    // leaves two entries for one stored value.
    MT_SetVariableString("abc", "lower");
    EXPECT_EQ(MT_FindCachedVariable("ABC"), nullptr);
    EXPECT_STREQ(MT_GetVariableString("ABC", "-"), "lower");
    setting_t *upper = MT_FindCachedVariable("ABC");
    setting_t *lower = MT_FindCachedVariable("abc");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(upper, lower);
    MT_SetVariableString("ABC", "upper");
    EXPECT_EQ(KeyValueOr(u"aBc", u"-"), u"upper");
    std::string text = TestEnv_ReadFile(SettingsFile());
    EXPECT_EQ(text.find("ABC="), std::string::npos);  // the first spelling stays
    EXPECT_NE(text.find("abc=upper\n"), std::string::npos);
}

TEST_F(Settings, DeleteRemovesCachedAndUncachedValues) {
    ASSERT_EQ(Sys_RegistryWrite(u"never_cached", u"1"), 0);
    // The value went straight into the key and was not read through MT_ first, so the delete has
    // to reach the key without a cache entry to lead it there.
    MT_DeleteVariable("never_cached");
    EXPECT_EQ(MT_VariableExists("never_cached"), 0);
    std::u16string v;
    EXPECT_FALSE(KeyValue(u"never_cached", &v));

    MT_SetVariableString("cached_del", "1");
    EXPECT_EQ(MT_VariableExists("cached_del"), 1);
    MT_DeleteVariable("cached_del");
    EXPECT_EQ(MT_FindCachedVariable("cached_del"), nullptr);
    EXPECT_FALSE(KeyValue(u"cached_del", &v));
    MT_DeleteVariable("cached_del");  // a missing value is no error
    MT_SetVariableString("cached_del", "1");  // and it can come back
    EXPECT_EQ(KeyValueOr(u"cached_del", u"-"), u"1");
}

TEST_F(Settings, ManyCachedSettingsStayApartThroughDeletes) {
    const int n = 600;
    for (int i = 0; i < n; i++) {
        MT_SetVariableInt64(("cache_many_" + std::to_string(i)).c_str(), i * 3);
    }
    // Removes 200 of the 600 entries, spread evenly, so that the other 400 must still be found
    // among the gaps.
    for (int i = 0; i < n; i += 3) {
        MT_DeleteVariable(("cache_many_" + std::to_string(i)).c_str());
    }
    int wrong = 0;
    for (int i = 0; i < n; i++) {
        std::string name = "cache_many_" + std::to_string(i);
        bool deleted = i % 3 == 0;
        // Compares an int with a bool, so MT_VariableExists must return exactly 0 or 1; any other
        // nonzero value counts as wrong.
        wrong += MT_VariableExists(name.c_str()) != !deleted;
        wrong += (MT_FindCachedVariable(name.c_str()) == nullptr) != deleted;
        // A deleted setting reads as 0, which is also what setting 0 held before its removal. The
        // two checks above are what tell those apart.
        wrong += MT_GetVariableInt(name.c_str()) != (deleted ? 0 : i * 3);
    }
    EXPECT_EQ(wrong, 0);
    MT_SetVariableInt64("cache_many_0", 7);
    EXPECT_EQ(MT_GetVariableInt("cache_many_0"), 7);
}

TEST_F(Settings, VariableExistsReadsTheKeyWithoutCaching) {
    ASSERT_EQ(Sys_RegistryWrite(u"exists_only", u"y"), 0);
    EXPECT_EQ(MT_VariableExists("exists_only"), 1);
    EXPECT_EQ(MT_FindCachedVariable("exists_only"), nullptr);
}

TEST_F(Settings, RingBuffersLastEightCalls) {
    MT_SetVariableString("ring", "r");
    // There are eight narrow result buffers used in turn. This call and the seven in the loop give
    // eight different addresses, and the ninth call gets the first one again. A caller that needs
    // a text for longer than seven further calls must copy it.
    const char *first = MT_GetVariableString("ring", "");
    const char *seen[8] = {first};
    for (int i = 1; i < 8; i++) {
        seen[i] = MT_GetVariableString("ring", "");
        for (int j = 0; j < i; j++) {
            EXPECT_NE(seen[i], seen[j]);
        }
    }
    EXPECT_EQ(MT_GetVariableString("ring", ""), first);

    // The wide ring turns on its own, and keeps what the narrow one cannot.
    MT_SetVariableString("ring", "r");
    const char16_t value[] = u"\u00e9t\u00e9 \u6625";
    Spin_Lock(&settings_lock);
    MT_SetVariable("ring_wide", value);
    Spin_Unlock(&settings_lock);
    const char16_t *w1 = MT_GetVariableWide("ring_wide", u"");
    EXPECT_EQ(std::u16string(w1), value);
    // Seven more wide calls use up the other buffers while narrow calls run in between. If both
    // kinds shared one ring, the ninth wide call would not land on w1 again.
    for (int i = 1; i < 8; i++) {
        EXPECT_NE(MT_GetVariableWide("ring_wide", u""), w1);
        MT_GetVariableString("ring", "");
    }
    EXPECT_EQ(MT_GetVariableWide("ring_wide", u""), w1);
    // U+00E9 fits in one byte and stays 0xE9, not UTF-8, while U+6625 does not fit and becomes
    // '?'.
    EXPECT_STREQ(MT_GetVariableString("ring_wide", ""), "\xe9t\xe9 ?");
}

TEST_F(Settings, FileIsPrivateAndReplacedWhole) {
    MT_SetVariableString("proxy", "user:secret@host:8080");
    struct stat st;
    ASSERT_EQ(stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file may be left beside the finished one.
    EXPECT_NE(access((SettingsFile() + ".tmp").c_str(), F_OK), 0);
    // Even a file that was readable by others before becomes private.
    chmod(SettingsFile().c_str(), 0644);
    // The text must differ from the one before, since an unchanged value causes no write and the
    // mode would stay 0644.
    MT_SetVariableString("proxy", "other");
    ASSERT_EQ(stat(SettingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Settings, AnyNameAndValueRoundTripsThroughTheFile) {
    // Names and values that clash with the file's own syntax: the separator, the comment sign, the
    // escape sign, line ends and outer spaces. The unpaired surrogates have no valid UTF-8 form,
    // and the last case has an empty name.
    const std::u16string cases[][2] = {
        {u"a=b", u"c=d=e"},
        {u"back\\slash", u"C:\\path\\x"},
        {u"#hash", u"#not a comment"},
        {u" spaced ", u"  leading and trailing  "},
        {u"lines", u"one\ntwo\r\nthree\tfour"},
        {u"control", u"\x01\x1f\x7f"},
        {u"empty", u""},
        {u"latin", u"\u00e9\u00ff\u0100"},
        {u"cjk", u"\u65e5\u672c\u8a9e"},
        {u"emoji", u"\U0001F3A8 paint"},
        {u"lone", u"\xD800x\xDC80"},
        {u"escape-looking", u"\\x41\\u0041\\n"},
        {u"", u"the unnamed value"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Sys_RegistryWrite(c[0].c_str(), c[1].c_str()), 0);
    }
    // Without this the reads could be served from what was parsed or written earlier, and the
    // escaping would go untested.
    Reload();
    for (const auto &c : cases) {
        std::u16string v;
        EXPECT_TRUE(KeyValue(c[0], &v));
        EXPECT_EQ(v, c[1]);
    }
    // Every line of the file is one value, whatever the text held.
    std::string text = TestEnv_ReadFile(SettingsFile());
    size_t lines = 0;
    for (char ch : text) {
        lines += ch == '\n';
    }
    // 13 cases and the comment make 14 lines. This holds only while nothing else is stored in this
    // test's file.
    EXPECT_EQ(lines, std::size(cases) + 1);  // and the comment at the top
}

TEST_F(Settings, DamagedFileIsReadAsFarAsValidAndHealedByTheNextWrite) {
    // Spelled out here because the damaged text is written before any settings call; it must name
    // the same file that the settings code reads.
    std::string folder = home + "/.config/Corvella";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string damaged;
    damaged += "good1=one\n";
    damaged += "no separator here\n";
    damaged += "bad_escape=\\q\n";
    damaged += "bad_utf8=\xff\xfe\n";
    // 0xC0 0xAF would decode to '/', a character that UTF-8 must write as one byte.
    damaged += "overlong=\xc0\xaf\n";
    // These bytes would decode to U+D800. A lone surrogate can be stored, as the round trip test
    // shows, but not in this form.
    damaged += "encoded_surrogate=\xed\xa0\x80\n";
    damaged += "cut_utf8=\xe6\x97\n";
    damaged += "zero_unit=\\x00\n";
    // The length is given because a plain C string would end at the zero byte after 10 characters;
    // all 13 are 9 for "with_nul=", then 'a', the zero, 'b' and the line end.
    damaged += std::string("with_nul=a\0b\n", 13);
    damaged += "good2=two\r\n";
    damaged += "dup=first\n";
    // The same name in another case, so the later line wins over "first".
    damaged += "DUP=second\n";
    damaged += "\n# a comment\n";
    // The escape takes two hex digits, so this reads as "th=ree" and puts a separator sign into
    // the value.
    damaged += "good3=th\\x3Dree";  // the last line has no line end
    TestEnv_WriteFile(folder + "/v1.settings", damaged);

    struct {
        const char16_t *name;
        const char16_t *value;  // null: unreadable
    } expect[] = {
        {u"good1", u"one"},   {u"good2", u"two"}, {u"good3", u"th=ree"}, {u"dup", u"second"},
        {u"bad_escape", nullptr}, {u"bad_utf8", nullptr}, {u"overlong", nullptr},
        {u"encoded_surrogate", nullptr}, {u"cut_utf8", nullptr}, {u"zero_unit", nullptr},
        {u"with_nul", nullptr},
    };
    // Round 0 reads the damaged file and round 1 the one rewritten by a single set, so the rewrite
    // must neither lose a good value nor bring a bad one back.
    for (int round = 0; round < 2; round++) {
        for (const auto &e : expect) {
            std::u16string v;
            bool found = KeyValue(e.name, &v);
            EXPECT_EQ(found, e.value != nullptr) << round << " " << std::string(e.name, e.name + std::char_traits<char16_t>::length(e.name));
            if (found && e.value) {
                EXPECT_EQ(v, e.value);
            }
        }
        if (round == 0) {
            MT_SetVariableString("after_damage", "new");
            Reload();
        }
    }
    EXPECT_EQ(KeyValueOr(u"after_damage", u"-"), u"new");
    std::string healed = TestEnv_ReadFile(folder + "/v1.settings");
    EXPECT_EQ(healed.find("no separator"), std::string::npos);
    // The overridden duplicate is gone too: the rewrite stores the values as parsed, not the old
    // lines.
    EXPECT_EQ(healed.find("first"), std::string::npos);
}

TEST_F(Settings, KeyThatCannotBeReadIsNeverOverwritten) {
    // The settings file is a folder here: the key cannot be read.
    std::string file = SettingsFile();
    // Creates the parent folders as well, and takes the very path where the file would go.
    ASSERT_EQ(system(("mkdir -p '" + file + "'").c_str()), 0);
    EXPECT_NE(Sys_RegistryWrite(u"x", u"1"), 0);
    char16_t buffer[16];
    EXPECT_NE(Sys_RegistryRead(u"x", buffer, 16), 0);
    // The cache keeps the new value for this process.
    MT_SetVariableString("unwritable", "mine");
    EXPECT_STREQ(MT_GetVariableString("unwritable", "-"), "mine");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The failed write must not have replaced the folder with a file.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Writes `count` values named prefix0.. and ends the process.
[[noreturn]] void WriteInChild(const char *prefix, int count) {
    for (int i = 0; i < count; i++) {
        std::string name = prefix + std::to_string(i);
        MT_SetVariableInt64(name.c_str(), i);
    }
    // Skips the exit handlers and leaves gtest at once; returning would let the child run the
    // remaining tests as a second copy of the parent.
    _exit(0);
}

TEST_F(Settings, ProcessesWritingSideBySideKeepEachOthersValues) {
    const int count = 120;
    const char *prefixes[] = {"proc_a", "proc_b", "proc_c"};
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        // The parent is the third writer. Each process has its own prefix, so a missing value can
        // only mean that one process wrote the file back without another's changes.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            WriteInChild(prefixes[c], count);
        }
    }
    for (int i = 0; i < count; i++) {
        std::string name = prefixes[2] + std::to_string(i);
        MT_SetVariableInt64(name.c_str(), i);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Runs after both children have ended, as it would otherwise replace the file under them.
    Reload();
    int missing = 0;
    for (const char *prefix : prefixes) {
        for (int i = 0; i < count; i++) {
            std::string name = prefix + std::to_string(i);
            // Each of the 3 * 120 values must be there, whichever process stored it.
            missing += KeyValueOr(W(name), u"-") != W(std::to_string(i));
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(Settings, SavingManyUnchangedValuesWritesNothing) {
    for (int i = 0; i < 300; i++) {
        MT_SetVariableInt64(("many_" + std::to_string(i)).c_str(), i);
    }
    // The second pass repeats all 300 values and must cost no write; changing one of them
    // afterwards costs exactly one.
    int64_t before = Sys_RegistryWriteCount();
    for (int i = 0; i < 300; i++) {
        MT_SetVariableInt64(("many_" + std::to_string(i)).c_str(), i);
    }
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 0);
    MT_SetVariableInt64("many_7", 8);
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 1);
    Reload();
    EXPECT_EQ(KeyValueOr(u"many_7", u"-"), u"8");
    EXPECT_EQ(KeyValueOr(u"many_299", u"-"), u"299");
}

}  // namespace

namespace {

// Each round stores every value of the child's own prefix anew in one batch
// and removes the value named <prefix>gone that the parent stored first.
[[noreturn]] void SaveBatchesInChild(const std::string &prefix, int count, int rounds) {
    for (int round = 1; round <= rounds; round++) {
        MT_BeginVariableBatch();
        for (int i = 0; i < count; i++) {
            // The round is part of the value, so each name changes every time, such as 1005 and
            // then 2005 for i = 5. Repeated values would be skipped as unchanged and the batches
            // would have nothing to store.
            MT_SetVariableInt64((prefix + std::to_string(i)).c_str(), round * 1000 + i);
        }
        MT_DeleteVariable((prefix + "gone").c_str());
        if (MT_EndVariableBatch() != 0) {
            // A nonzero code is the child's way to report failure, since a gtest failure recorded
            // here would be lost with the process.
            _exit(2);
        }
    }
    _exit(0);
}

TEST_F(Settings, ProcessesSavingBatchesSideBySideLoseNothing) {
    const int count = 200, rounds = 15;
    const char *prefixes[] = {"batch_a", "batch_b", "batch_c"};
    for (const char *prefix : prefixes) {
        // Stored before the fork, so each child starts with its own "gone" value both in the file
        // and in its inherited cache.
        MT_SetVariableInt64((std::string(prefix) + "gone").c_str(), 1);
    }
    // A value this process cached before the others change it: its batch
    // must not put the stale value back.
    MT_SetVariableInt64("batch_shared", 1);
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            if (c == 0) {
                // Written outside any batch and only in the first child. The parent's cache goes
                // on holding 1 while the file comes to hold 2.
                MT_SetVariableInt64("batch_shared", 2);
            }
            SaveBatchesInChild(prefixes[c], count, rounds);
        }
    }
    int64_t before = Sys_RegistryWriteCount();
    for (int round = 1; round <= rounds; round++) {
        MT_BeginVariableBatch();
        for (int i = 0; i < count; i++) {
            MT_SetVariableInt64((std::string(prefixes[2]) + std::to_string(i)).c_str(), round * 1000 + i);
        }
        MT_DeleteVariable("batch_cgone");
        MT_SetVariableInt64("batch_shared", 1);  // unchanged here: not this batch's to write
        EXPECT_EQ(MT_EndVariableBatch(), 0);
    }
    // One write for each batch of 200 sets and two further calls: 15 in all. The children's writes
    // do not show in this process's count.
    EXPECT_EQ(Sys_RegistryWriteCount() - before, rounds);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Reload();
    int wrong = 0;
    for (const char *prefix : prefixes) {
        for (int i = 0; i < count; i++) {
            // The last round decides: with 15 rounds, item 7 of each prefix must read 15007.
            wrong += KeyValueOr(W(prefix + std::to_string(i)), u"-") != W(std::to_string(rounds * 1000 + i));
        }
        EXPECT_EQ(KeyValueOr(W(std::string(prefix) + "gone"), u"-"), u"-") << prefix;
    }
    EXPECT_EQ(wrong, 0);
    // The parent set 1 in all 15 batches, but that equalled its cached value, so the child's 2
    // survives.
    EXPECT_EQ(KeyValueOr(u"batch_shared", u"-"), u"2");
}

TEST_F(Settings, BatchKeepsItsOrderAndWritesOnceAtTheOutermostEnd) {
    MT_SetVariableInt64("order_kept", 1);
    MT_SetVariableInt64("order_removed", 1);
    int64_t before = Sys_RegistryWriteCount();
    MT_BeginVariableBatch();
    MT_SetVariableInt64("order_new", 5);
    MT_DeleteVariable("order_new");  // stored, then removed: stays removed
    MT_DeleteVariable("order_kept");
    MT_SetVariableInt64("order_kept", 7);  // removed, then stored again
    // Batches nest: ending this inner one succeeds but writes nothing, and its removal waits for
    // the outer end.
    MT_BeginVariableBatch();
    MT_DeleteVariable("order_removed");
    EXPECT_EQ(MT_EndVariableBatch(), 0);
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 0);
    // KeyValueOr looks past the cache and still finds the old value, while the getter below
    // already sees the new one. Until the outermost end, the two differ.
    EXPECT_EQ(KeyValueOr(u"order_removed", u"-"), u"1");  // not in the file yet
    EXPECT_EQ(MT_GetVariableInt("order_kept"), 7);         // but in the cache
    EXPECT_EQ(MT_EndVariableBatch(), 0);
    EXPECT_EQ(Sys_RegistryWriteCount() - before, 1);
    Reload();
    EXPECT_EQ(KeyValueOr(u"order_new", u"-"), u"-");
    EXPECT_EQ(KeyValueOr(u"order_kept", u"-"), u"7");
    EXPECT_EQ(KeyValueOr(u"order_removed", u"-"), u"-");
}

}  // namespace
