// The file dialogs speak the session's language: the real zenity, started
// as the program starts its dialogs, under a private X server, for a
// desktop whose locale is not installed here (French, German, Chinese,
// Japanese), named by LANG, by LC_MESSAGES or by LC_ALL. The words the
// dialog and the toolkit it draws with look up as it is built are read as
// they are looked up, and compared with what the system's catalogs hold for
// that language (the system's gettext reads them). Escape closes the
// dialog, as a person closes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sys/sys_dialog.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

// Last: Xlib defines short macro names (None, Bool, Status) that clash.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The word a catalog holds for `word` in `language`, as the system reads it.
std::string CatalogWord(const std::string &folder, const std::string &language, const char *domain,
                        const char *word) {
    const std::string out = folder + "/catalog.txt";
    TestX11_Run({"/usr/bin/env", "-u", "LD_PRELOAD", "LANGUAGE=" + language, "LC_ALL=C.UTF-8", "gettext", "-d",
                 domain, word},
                "", out);
    return TestEnv_ReadFile(out);
}

class DialogLanguage : public ::testing::Test {
  protected:
    void SetUp() override {
        home = TestEnv_Home();
        // The system's own zenity, not the stand-in every test starts with.
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", "/usr/bin:/bin", 1);
        if (!Sys_FindProgram("zenity") || access(CV_WORDS_SEEN, R_OK) != 0) {
            GTEST_SKIP() << "no zenity";
        }
        if (!TestX11_StartXvfbSized(1280, 1024)) {
            GTEST_SKIP() << "no Xvfb";
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"}) {
            unsetenv(name);
        }
        // The toolkit keeps its settings in memory: no settings service runs.
        setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    void TearDown() override {
        if (display) {
            XCloseDisplay(display);
        }
        TestX11_StopXvfb();
        for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LD_PRELOAD"}) {
            unsetenv(name);
        }
        setenv("PATH", old_path.c_str(), 1);
    }

    // Whether a window of another program holds the keyboard: the program
    // gives it to its dialog once the dialog is on the screen.
    bool DialogHasTheKeyboard(void) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus != None && focus != PointerRoot && focus != DefaultRootWindow(display);
    }

    // Shows the save dialog as the program shows its dialogs and closes it
    // with Escape once it holds the keyboard; its exit status, and the
    // words it showed by the words it looked up.
    int Shown(std::map<std::string, std::string> *words) {
        const std::string log = home + "/words.log";
        unlink(log.c_str());
        setenv("CORVELLA_TEST_WORDS_LOG", log.c_str(), 1);
        setenv("LD_PRELOAD", CV_WORDS_SEEN, 1);
        std::atomic<int> status(-100);
        std::thread dialog([&] {
            char out[4096];
            const char *argv[] = {"zenity", "--file-selection", "--save", nullptr};
            status = Sys_RunForOutput("zenity", argv, out, sizeof(out));
        });
        while (status == -100 && !DialogHasTheKeyboard()) {
            usleep(20 * 1000);  // the dialog is another program
        }
        if (status == -100) {
            KeyCode escape = XKeysymToKeycode(display, XK_Escape);
            XTestFakeKeyEvent(display, escape, True, CurrentTime);
            XTestFakeKeyEvent(display, escape, False, CurrentTime);
            XSync(display, False);
        }
        dialog.join();
        unsetenv("LD_PRELOAD");
        std::string seen = TestEnv_ReadFile(log);
        for (size_t at = 0; at < seen.size();) {
            size_t end = seen.find('\n', at);
            end = end == std::string::npos ? seen.size() : end;
            const std::string line = seen.substr(at, end - at);
            size_t first = line.find('\t'), second = line.find('\t', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                (*words)[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
            }
            at = end + 1;
        }
        return status;
    }

    std::string home, old_path;
    Display *display = nullptr;
};

TEST_F(DialogLanguage, TheFileDialogSpeaksTheSessionsLanguage) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> session;
        const char *language;  // what the catalogs call it; "" for English
    } sessions[] = {
        {"a French desktop", {{"LANG", "fr_FR.UTF-8"}}, "fr"},
        // LC_ALL of a locale that is not installed: kept as it is, it would
        // leave the dialog in the C locale, in English.
        {"a German desktop that sets LC_ALL", {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, "de"},
        {"a Chinese desktop", {{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {"a Japanese desktop that sets LC_MESSAGES", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja"},
        {"an English desktop", {{"LANG", "en_US.UTF-8"}}, ""},
    };
    // The toolkit's words of the save dialog: the label of the name field
    // and the folder list's home.
    const char *const toolkit_words[] = {"_Name:", "Home"};
    for (const auto &session : sessions) {
        SCOPED_TRACE(session.what);
        for (const auto &[name, value] : session.session) {
            setenv(name, value, 1);
        }
        std::map<std::string, std::string> words;
        EXPECT_EQ(Shown(&words), 1) << "Escape is the dialog's Cancel";
        int translated = 0;
        for (const char *word : toolkit_words) {
            // The toolkit looks up no word where the session speaks English:
            // it shows the word as it is.
            const bool english = !session.language[0];
            ASSERT_TRUE(english || words.count(word)) << "the dialog never looked up \"" << word << "\"";
            const std::string shown = words.count(word) ? words[word] : std::string(word);
            const std::string expected =
                english ? std::string(word) : CatalogWord(home, session.language, "gtk30", word);
            translated += expected != word;
            EXPECT_EQ(shown, expected) << "\"" << word << "\"";
        }
        if (session.language[0]) {
            ASSERT_GT(translated, 0) << "the system has no " << session.language << " words for the toolkit";
        }
        for (const auto &[name, value] : session.session) {
            unsetenv(name);
        }
    }
}

}  // namespace
