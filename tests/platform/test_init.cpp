// Platform initialisation: the checks, language and scale, the device
// identifier's adapter, the version section and the restart settings.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/sys_display.h"
#include "tests/common/test_env.h"
#include "tests/platform/platform_fixture.h"
#include "corvella/frame/win_init.h"
#include "utilities/assertion.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "win_version.h"

namespace {

class Init : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_Reset();
        fake_text_hello = u"Hello";
        fake_text_cancel = u"Cancel";
        MT_DeleteVariable("language_after_restart");
        MT_DeleteVariable("dppx_after_restart");
        saved_dpi_level = win_screen_dpi_level;
    }
    void TearDown() override {
        fake_text_hello = u"Hello";
        fake_text_cancel = u"Cancel";
        win_screen_dpi_level = saved_dpi_level;
        Platform_Reset();
    }
    int32_t saved_dpi_level = -1;
};

TEST_F(Init, MemoryOfExactly1024000000BytesIsEnough) {
    EXPECT_EQ(Win_HasEnoughMemory(1024000000ull), 1);
    EXPECT_EQ(Win_HasEnoughMemory(1023999999ull), 0);
    EXPECT_EQ(Win_HasEnoughMemory(0), 0);
    EXPECT_EQ(Win_HasEnoughMemory(64ull << 30), 1);
}

TEST_F(Init, LocaleNamesGiveTheInterfaceLanguage) {
    struct {
        const char *locale;
        int language;
    } table[] = {
        {"de_DE.UTF-8", LANGUAGE_GERMAN}, {"de", LANGUAGE_GERMAN},      {"fr_CA", LANGUAGE_FRENCH},
        {"zh_CN.GB2312", LANGUAGE_CHINESE}, {"ja_JP", LANGUAGE_JAPANESE}, {"fr:de", LANGUAGE_FRENCH},
        {"ko_KR", LANGUAGE_ENGLISH},      {"en_US", LANGUAGE_ENGLISH},   {"C", LANGUAGE_ENGLISH},
        {"dev", LANGUAGE_ENGLISH},        {"", LANGUAGE_ENGLISH},        {nullptr, LANGUAGE_ENGLISH},
    };
    for (const auto &row : table) {
        EXPECT_EQ(Win_LanguageOfLocale(row.locale), row.language) << (row.locale ? row.locale : "null");
    }
}

TEST_F(Init, TheDictionaryTakesTheFirstRowThatHasTheLanguage) {
    Win_ApplyDictionary(LANGUAGE_FRENCH);
    EXPECT_EQ(std::u16string(fake_text_hello), u"Bonjour");
    EXPECT_EQ(std::u16string(fake_text_cancel), u"Cancel");  // no French text: English stays
    fake_text_hello = u"Hello";
    Win_ApplyDictionary(LANGUAGE_JAPANESE);  // the first row has no Japanese text
    EXPECT_EQ(std::u16string(fake_text_hello), u"Konnichiwa");
    fake_text_hello = u"Hello";
    Win_ApplyDictionary(10);  // no row knows this language
    EXPECT_EQ(std::u16string(fake_text_hello), u"Hello");
}

TEST_F(Init, RestartSettingsChooseLanguageAndScale) {
    setenv("LANG", "de_DE.UTF-8", 1);
    MT_SetVariableString("language_after_restart", "2");
    MT_SetVariableString("dppx_after_restart", "2.0");
    ASSERT_EQ(Win_Init(), 1);
    EXPECT_EQ(win_language, LANGUAGE_FRENCH);
    EXPECT_EQ(std::u16string(fake_text_hello), u"Bonjour");
    EXPECT_EQ(win_scale_level, 3);
    EXPECT_EQ(win_scale_level_to_save, 3);

    // Without the settings the scale is one step above the screen's.
    Platform_Reset();
    MT_DeleteVariable("language_after_restart");
    MT_DeleteVariable("dppx_after_restart");
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    struct {
        int screen;
        int level;
    } steps[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 4}};
    for (const auto &s : steps) {
        win_screen_dpi_level = s.screen;
        ASSERT_EQ(Win_Init(), 1);
        EXPECT_EQ(win_scale_level, s.level) << s.screen;
        EXPECT_EQ(win_language, LANGUAGE_GERMAN);
        EXPECT_EQ(metric_ribbon_label, 68);  // set again, scaled only once
    }
}

TEST_F(Init, ScaleNames) {
    struct {
        const char *name;
        int level;
    } names[] = {{"1.0", 0}, {"1.25", 1}, {"1.5", 2}, {"2.0", 3}, {"2.5", 4}, {"2", -1}, {"", -1}, {"1.50", -1}};
    for (const auto &n : names) {
        EXPECT_EQ(Win_ScaleLevelOfName(n.name), n.level) << n.name;
    }
    EXPECT_EQ(Win_ScaleLevelOfName(nullptr), -1);
}

TEST_F(Init, TheMetricTableIsScaledForTheLevelInForce) {
    Metric_Shutdown();  // the table as a process starts with it
    MT_SetVariableString("dppx_after_restart", "2.5");
    ASSERT_EQ(Win_Init(), 1);
    EXPECT_EQ(metric_edge_swipe, 25);
    int32_t ribbon = (win_language == LANGUAGE_GERMAN || win_language == LANGUAGE_JAPANESE) ? 68 : 64;
    EXPECT_EQ(metric_ribbon_label, ribbon * 240 / 96);
    // A table scaled already stays as it is.
    Platform_Reset();
    MT_SetVariableString("dppx_after_restart", "2.0");
    ASSERT_EQ(Win_Init(), 1);
    EXPECT_EQ(metric_edge_swipe, 25);
    Metric_Shutdown();
}

// Every library loaded so far stays loaded. Stopping and starting the video
// within one process makes SDL unload the X libraries it loaded itself, and
// what they had allocated for the earlier window would then count as leaked.
int KeepLoaded(struct dl_phdr_info *info, size_t, void *) {
    if (info->dlpi_name && info->dlpi_name[0]) {
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return 0;
}

// SDL would fall through to a driver no one sees and the program would run
// on with no window: a display that does not answer ends the start.
TEST_F(Init, ADisplayThatDoesNotAnswerEndsTheStart) {
    dl_iterate_phdr(KeepLoaded, nullptr);
    std::string log = std::string(getenv("HOME")) + "/no-display.log";
    const char *display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    Sys_StopVideo();
    setenv("DISPLAY", ":59999", 1);
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    EXPECT_EQ(Sys_GetDisplayCount(), 0);
    EXPECT_EQ(Win_Init(), 0);
    EXPECT_NE(TestEnv_ReadFile(log).find("cannot open the display"), std::string::npos);
    TestEnv_RestoreMessageLog();
    unlink(log.c_str());
    Sys_StopVideo();
    if (saved.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

TEST_F(Init, TheAdapterOfTheDeviceIdentifier) {
    std::vector<win_adapter_t> list = {
        {{0, 0, 0, 0, 0, 9}, 6},
        {{0, 0, 0, 0, 1, 0}, 6},     // byte 4 is greater: replaces the first
        {{0, 0, 0, 0, 0, 0x0A}, 6},  // byte 5 is greater than the chosen one's: replaces it
    };
    EXPECT_EQ(Win_ChooseAdapter(list.data(), 1), 0);
    EXPECT_EQ(Win_ChooseAdapter(list.data(), 2), 1);
    EXPECT_EQ(Win_ChooseAdapter(list.data(), 3), 2);
    std::vector<win_adapter_t> kinds = {
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1},  // some other kind
        {{0x10, 0, 0, 0, 0, 0}, 71},                // wireless ranks above it
        {{0x01, 0, 0, 0, 0, 0}, 6},                 // ethernet ranks above both
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 71},
    };
    EXPECT_EQ(Win_ChooseAdapter(kinds.data(), 4), 2);

    uint8_t a[32], b[32], c[32];
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    Win_MakeDeviceId(address, 0x11223344u, a);
    Win_MakeDeviceId(address, 0x11223344u, b);
    Win_MakeDeviceId(address, 0x11223345u, c);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    EXPECT_NE(memcmp(a, c, 32), 0);
}

std::vector<uint8_t> OwnExecutable(void) {
    std::vector<uint8_t> bytes;
    int fd = open("/proc/self/exe", O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        bytes.resize((size_t)st.st_size);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += (size_t)n;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

int ReplaceAll(std::vector<uint8_t> *bytes, const std::string &text, const std::string &with) {
    int count = 0;
    auto it = bytes->begin();
    while ((it = std::search(it, bytes->end(), text.begin(), text.end())) != bytes->end()) {
        std::copy(with.begin(), with.end(), it);
        it += (long)text.size();
        count++;
    }
    return count;
}

TEST_F(Init, TheVersionSectionIsReadBackFromTheProgramFile) {
    EXPECT_STREQ(GetFileVersionInfoVariable("BrovModule"), "corvella");
    EXPECT_STREQ(GetFileVersionInfoVariable("BrovPlatform"), CORVELLA_PLATFORM);
    EXPECT_STREQ(GetFileVersionInfoVariable("BrovConfig"), "desktop");

    std::vector<uint8_t> exe = OwnExecutable();
    ASSERT_FALSE(exe.empty());
    char value[256];
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), exe.size(), "BrovDebug", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "release");
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), exe.size(), "BrovNothing", value, sizeof(value)), 2);
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), exe.size(), "BrovDebu", value, sizeof(value)), 2);

    // A program file from another build says another module name... (the
    // text may stand in the file more than once: every copy is changed)
    ASSERT_GT(ReplaceAll(&exe, "BrovModule=corvella", std::string("BrovModule=corvellx")), 0);
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), exe.size(), "BrovModule", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "corvellx");
    // ...an empty value, or no section at all.
    ASSERT_GT(ReplaceAll(&exe, "BrovDebug=release", std::string("BrovDebug=\0\0\0\0\0\0\0", 17)), 0);
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), exe.size(), "BrovDebug", value, sizeof(value)), 3);
    EXPECT_EQ(Win_ReadVersionValue(exe.data(), 100, "BrovModule", value, sizeof(value)), 1);
    const uint8_t text[] = "not a program at all, just some bytes of text to read past";
    EXPECT_EQ(Win_ReadVersionValue(text, sizeof(text), "BrovModule", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "");
}

// The start's version check asks seven keys; the program file is read for
// the first of them only.
TEST_F(Init, TheProgramFileIsReadOnceForEveryVersionKey) {
    static const char *const keys[] = {"BrovModule",   "BrovVersionMajor", "BrovVersionMinor", "BrovVersionMaintenance",
                                       "BrovPlatform", "BrovConfig",       "BrovDebug"};
    for (const char *key : keys) {
        EXPECT_STRNE(GetFileVersionInfoVariable(key), "") << key;
    }
    EXPECT_STREQ(GetFileVersionInfoVariable("BrovDebug"), "release");
    EXPECT_EQ(win_version_file_reads, 1);
}

// Under an address-space limit too tight to map the program file beside
// what is mapped already, the version check says memory is short (the
// panic's restart then adds how much the process may have), not that the
// program file is missing. A process of its own: the file is read once per
// process, and the limit must not reach the other tests.
TEST_F(Init, AProgramFileThatDoesNotFitUnderTheMemoryLimitIsReportedAsAShortage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    struct stat st;
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    // Half the program file's size is left: room for everything but it.
    const unsigned long long slack = (unsigned long long)st.st_size / 2;
    ASSERT_GT(slack, 1ull << 20) << "the program file is too small to be left without room";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            win_assert_hook = nullptr;
            struct rlimit limit;
            if (getrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(2);
            }
            limit.rlim_cur = TestEnv_AddressSpace() + slack;
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(2);
            }
            GetFileVersionInfoVariable("BrovModule");
            char text[256];
            Win_GetLastAssertText(text, sizeof(text));
            fprintf(stderr, "%s\n", text);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "GetFileVersionInfoVariable: GetFileVersionInfo returned false \\(Out of memory\\)");
#endif
}

TEST_F(Init, RestartSettingsAreWrittenOnceAndOnlyAfterASuccessfulStart) {
    Win_SaveRestartSettings();
    EXPECT_EQ(MT_VariableExists("dppx_after_restart"), 0);
    EXPECT_EQ(MT_VariableExists("language_after_restart"), 0);

    MT_SetVariableString("dppx_after_restart", "1.5");
    ASSERT_EQ(Win_Init(), 1);
    win_scale_level_to_save = 4;  // the settings page chose another scale
    win_language_to_save = LANGUAGE_JAPANESE;
    Win_SaveRestartSettings();
    EXPECT_STREQ(MT_GetVariableString("dppx_after_restart", ""), "2.5");
    EXPECT_EQ(MT_GetVariableInt("language_after_restart"), LANGUAGE_JAPANESE);
    EXPECT_EQ(win_scale_level, 2);  // the scale in force does not change
    MT_SetVariableString("dppx_after_restart", "1.0");
    Win_SaveRestartSettings();
    EXPECT_STREQ(MT_GetVariableString("dppx_after_restart", ""), "1.0");
}

}  // namespace
