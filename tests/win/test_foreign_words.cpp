// What a start refuses is told in the language the person chose, never in
// English: the real program, started under a private X server as a desktop
// of that language starts it (its locale not installed here), on a folder,
// a pipe or a device given as the document, a document in a read-only
// place, a read-only recovery folder, a path too long, a document another
// program holds, a name longer than its folder takes, and without HOME.
// Every box passes through the program's message log: what it says there
// is checked for the words of that language and for any English word of
// the program's texts or of the system's error texts.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_translations.h"
#include "tests/common/test_x11.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"

// Last: Xlib defines short macro names (None, Bool, Status) that clash.
#include <X11/Xlib.h>

extern char **environ;

namespace {

// The locale a desktop of each language sets, none of them installed on a
// test machine; the program speaks the language all the same.
const char *const kLocales[TEST_LANGUAGES] = {"en_US.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8",
                                              "ja_JP.UTF-8"};

std::string home;

// Whether a window stands on the screen: a start that did not refuse.
bool AnyWindow(Display *display) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    bool mapped = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !mapped; i++) {
            XWindowAttributes attributes;
            mapped = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
        }
    }
    if (children) {
        XFree(children);
    }
    return mapped;
}

// Starts the program on `document` ("" for none) in the language's locale;
// what it said in its message boxes once it ended by itself, or why not.
std::string Refusal(Display *display, const std::string &document, int language, bool without_home,
                    int *status) {
    const std::string log = home + "/messages.log";
    unlink(log.c_str());
    std::vector<std::string> environment;
    for (char **e = environ; *e; e++) {
        static const char *const dropped[] = {"LANG=", "LANGUAGE=", "LC_", "CORVELLA_MESSAGE_LOG=", "HOME=",
                                              "XDG_CONFIG_HOME="};
        bool keep = true;
        for (const char *d : dropped) {
            keep = keep && (strncmp(*e, d, strlen(d)) != 0 || (strcmp(d, "HOME=") == 0 && !without_home));
        }
        if (keep) {
            environment.push_back(*e);
        }
    }
    environment.push_back(std::string("LANG=") + kLocales[language]);
    environment.push_back("CORVELLA_MESSAGE_LOG=" + log);
    // Settings of its own: a language the person chose in Settings before
    // would speak instead of the desktop's.
    static int run;
    const std::string settings = home + "/config-" + std::to_string(++run);
    mkdir(settings.c_str(), 0700);
    environment.push_back("XDG_CONFIG_HOME=" + settings);
    std::vector<char *> envp;
    for (std::string &e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = CV_CORVELLA, argument = document;
    std::vector<char *> argv = {program.data()};
    if (!argument.empty()) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return "(not started)";
    }
    for (;;) {
        int raw;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return TestEnv_ReadFile(log);
        }
        if (AnyWindow(display)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            *status = -1;
            return "(it showed a window instead of refusing)";
        }
        usleep(20 * 1000);  // the program decides on its own
    }
}

class ForeignWords : public ::testing::Test {
  protected:
    void SetUp() override {
        home = TestEnv_Home();
        if (!TestX11_StartXvfbSized(1280, 800)) {
            GTEST_SKIP() << "no Xvfb";
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) {
            XCloseDisplay(display);
        }
        TestX11_StopXvfb();
    }
    Display *display = nullptr;
};

TEST_F(ForeignWords, AStartsRefusalIsInThePersonsLanguageWithNoEnglishWord) {
    mkdir((home + "/drawings").c_str(), 0700);
    const std::string folder_doc = home + "/drawings/folder.cvl", pipe_doc = home + "/drawings/pipe.cvl",
                      zero_doc = home + "/drawings/zero.cvl";
    ASSERT_EQ(mkdir(folder_doc.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(pipe_doc.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero_doc.c_str()), 0);
    // Read-only places: a mount that refuses root too, in a mount namespace
    // of the test's own.
    std::string why_no_mounts;
    const bool mounts = TestEnv_PrivateMounts(&why_no_mounts);
    const std::string shared = home + "/shared", shared_doc = shared + "/picture.cvl";
    const std::string recovery = TestEnv_ProgramFolder(PATH_RECOVERY);
    ASSERT_NE(recovery, "");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    TestEnv_WriteFile(shared_doc, "");
    // A document whose mark the storage takes and then refuses: at a path
    // longer than a document's may be, and one another program holds.
    const std::string mark = std::string("Cvl zone format 1") + std::string(200, '\0');
    std::string deep = home + "/drawings";
    while (deep.size() < 280) {
        deep += "/a-folder-of-many-folders";
        mkdir(deep.c_str(), 0700);
    }
    const std::string long_doc = deep + "/long.cvl", held_doc = home + "/drawings/held.cvl";
    // A name of 300 bytes in 104 characters: a path that fits, a name that
    // no folder here takes.
    std::string wide_doc = home + "/drawings/";
    for (int i = 0; i < 100; i++) {
        wide_doc += "\xe7\xb5\xb5";  // 絵
    }
    wide_doc += ".cvl";
    // Pictures given at the start: one not there, text named as a picture,
    // a picture cut short after its first bytes.
    const std::string missing_png = home + "/drawings/missing.png", text_png = home + "/drawings/text.png",
                      cut_png = home + "/drawings/cut.png";
    TestEnv_WriteFile(text_png, "a note, not a picture\n");
    TestEnv_WriteFile(cut_png, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x40", 20));
    // A sound header of a picture a million pixels on each side.
    const std::string huge_png = home + "/drawings/huge.png";
    TestEnv_WriteFile(huge_png, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x0f\x42\x40\0\x0f\x42\x40"
                                            "\x08\x06\0\0\0\x5c\x6d\x38\x7d\0\0\0\0IEND\xae\x42\x60\x82",
                                            45));
    TestEnv_WriteFile(long_doc, mark);
    TestEnv_WriteFile(held_doc, mark);
    const int holder = open(held_doc.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct shape_t {
        const char *what;
        std::string document;
        const char *fault;         // the identifier of its words
        std::string name;          // what the words name
        const char *reason;        // the identifier of the reason put in them, if any
        std::string read_only;     // a folder mounted read-only meanwhile
        bool without_home;
        std::vector<int> languages;
        const char *also = nullptr;  // the identifier of more words it says
        const char *way_on = nullptr;  // and of the way on, where those are the reason
    } shapes[] = {
        {"a path too long", long_doc, "textPathOverLimit", long_doc, nullptr, "", false,
         {TEST_GERMAN, TEST_CHINESE}, "textPathLimitOpenHelp"},
        {"a name longer than its folder takes", wide_doc, "textPathNameOverLimit", wide_doc, nullptr, "", false,
         {TEST_JAPANESE, TEST_FRENCH}, "textPathLimitOpenHelp"},
        {"a document another program holds", held_doc, "textCouldntOpenFile", held_doc, nullptr, "", false,
         {TEST_JAPANESE}, "textFileHeldElsewhere"},
        {"a folder", folder_doc, "textDocumentIsFolder", folder_doc, nullptr, "", false, {TEST_FRENCH, TEST_JAPANESE}},
        {"a FIFO", pipe_doc, "textDocumentIsNotAFile", pipe_doc, nullptr, "", false, {TEST_GERMAN, TEST_CHINESE}},
        {"a link to /dev/zero", zero_doc, "textDocumentIsNotAFile", zero_doc, nullptr, "", false,
         {TEST_FRENCH, TEST_JAPANESE}},
        {"a document in a read-only place", shared_doc, "textDocumentCannotBeWritten", shared_doc,
         "textReasonReadOnlyDisk", shared, false, {TEST_FRENCH, TEST_GERMAN}},
        {"a read-only recovery folder", "", "textRecoveryFolderRefuses", recovery, "textReasonReadOnlyDisk",
         recovery, false, {TEST_JAPANESE, TEST_FRENCH}},
        {"a picture that is not there", missing_png, "textPictureIsMissing", missing_png, nullptr, "", false,
         {TEST_FRENCH, TEST_CHINESE}, "textPictureMissingHelp"},
        {"text named as a picture", text_png, "textDocumentIsNotCorvella", text_png, nullptr, "", false,
         {TEST_GERMAN, TEST_JAPANESE}, "textPictureRefusedHelp"},
        {"a picture cut short", cut_png, "textPictureIsDamaged", cut_png, nullptr, "", false,
         {TEST_ENGLISH, TEST_CHINESE}, "textPictureRefusedHelp"},
        {"a picture too big", huge_png, "textCouldntOpenFile", huge_png, nullptr, "", false,
         {TEST_FRENCH, TEST_JAPANESE}, "textReasonImageTooBig", "textDocumentRefusedHelp"},
        {"HOME unset", "", "textFoldersNotFound", "", "textHomeNotSet", "", true, {TEST_CHINESE, TEST_FRENCH}},
    };
    for (const shape_t &shape : shapes) {
        if (!shape.read_only.empty() && !mounts) {
            printf("skipped %s: %s\n", shape.what, why_no_mounts.c_str());
            continue;
        }
        if (!shape.read_only.empty()) {
            ASSERT_EQ(mount(shape.read_only.c_str(), shape.read_only.c_str(), nullptr, MS_BIND, nullptr), 0)
                << strerror(errno);
            ASSERT_EQ(mount(nullptr, shape.read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                      0)
                << strerror(errno);
        }
        for (int language : shape.languages) {
            SCOPED_TRACE(std::string(shape.what) + " in " + kLocales[language]);
            int status = 0;
            const std::string said = Refusal(display, shape.document, language, shape.without_home, &status);
            EXPECT_EQ(status, 1) << said;
            // The fault in the language's words, with the reason in them.
            std::string words = TestTranslations_Text(shape.fault, language);
            ASSERT_NE(words, "");
            std::vector<std::string> filled;
            if (!shape.name.empty()) {
                filled.push_back(shape.name);
            }
            if (shape.reason) {
                filled.push_back(TestTranslations_Text(shape.reason, language));
            }
            for (const std::string &value : filled) {
                size_t at = std::min(words.find("%hs"), words.find("%ls"));
                ASSERT_NE(at, std::string::npos) << words;
                words.replace(at, 3, value);
            }
            // The one limit of a path, where the words name it.
            if (words.find("%i") != std::string::npos) {
                words.replace(words.find("%i"), 2, std::to_string(MT_PATH_SIZE - 1));
            }
            EXPECT_NE(said.find(words), std::string::npos) << "\"" << words << "\" not in: " << said;
            if (shape.also) {
                EXPECT_NE(said.find(TestTranslations_Text(shape.also, language)), std::string::npos) << said;
            }
            if (shape.way_on) {
                EXPECT_NE(said.find(TestTranslations_Text(shape.way_on, language)), std::string::npos) << said;
            }
            std::vector<std::string> english =
                TestTranslations_EnglishWords(said, language, {shape.name, "Corvella Error"});
            std::string listed;
            for (const std::string &w : english) {
                listed += w + " ";
            }
            EXPECT_EQ(listed, "") << "English words in: " << said;
        }
        if (!shape.read_only.empty()) {
            umount2(shape.read_only.c_str(), MNT_DETACH);
        }
    }
    close(holder);
}

// The storage's reason, put after the start's own words, stands in the
// brackets of the language: full-width beside Chinese and Japanese, with
// no space before them.
TEST_F(ForeignWords, AReasonStandsInTheBracketsOfTheLanguage) {
    mkdir((home + "/drawings").c_str(), 0700);
    const std::string newer_doc = home + "/drawings/newer.cvl";
    TestEnv_WriteFile(newer_doc, std::string("Cvl zone format 2\0", 18) + std::string(200, '\0'));
    for (int language : {TEST_CHINESE, TEST_JAPANESE, TEST_FRENCH}) {
        SCOPED_TRACE(kLocales[language]);
        int status = 0;
        const std::string said = Refusal(display, newer_doc, language, false, &status);
        EXPECT_EQ(status, 1) << said;
        const bool wide = language == TEST_CHINESE || language == TEST_JAPANESE;
        const std::string reason = TestTranslations_Text("textReasonTooNew", language);
        ASSERT_NE(reason, "");
        const std::string words =
            TestTranslations_Replaced(TestTranslations_Text("textCouldntOpenFile", language), "%ls", newer_doc) +
            (wide ? "\xEF\xBC\x88" + reason + "\xEF\xBC\x89" : " (" + reason + ")");
        EXPECT_NE(said.find(words), std::string::npos) << "\"" << words << "\" not in: " << said;
    }
}

// Chinese and Japanese words inside brackets (a reason, a list) stand in
// the language's full-width brackets, never in ASCII ones.
TEST(ForeignBrackets, WideWordsStandInFullWidthBrackets) {
    for (const std::string &identifier : TestTranslations_Identifiers()) {
        for (int language : {TEST_CHINESE, TEST_JAPANESE}) {
            const std::string text = TestTranslations_Text(identifier.c_str(), language);
            for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
                const size_t close = text.find(')', open);
                const std::string inside = text.substr(open + 1, close == std::string::npos ? close : close - open - 1);
                // A lead byte of three or more bytes: U+0800 up, where the
                // scripts' characters and punctuation lie.
                bool wide = false;
                for (unsigned char c : inside) {
                    wide = wide || c >= 0xE2;
                }
                EXPECT_FALSE(wide) << identifier << " in " << kLocales[language] << ": " << text;
            }
        }
    }
}

// Every path below a folder, as a sorted list, leaving out what the test
// itself keeps there (the message log, the settings folders of each run).
std::vector<std::string> Tree(const std::string &folder) {
    std::vector<std::string> paths;
    FILE *list = popen(("find '" + folder + "' -mindepth 1 -not -name messages.log -not -path '*/config-*' | sort")
                           .c_str(),
                       "r");
    char line[4096];
    while (list && fgets(line, sizeof(line), list)) {
        paths.push_back(line);
    }
    if (list) {
        pclose(list);
    }
    return paths;
}

// A file where a folder the program makes belongs (the Documents folder,
// the program's folder in it, or one of its Log, Brush, Color, Config and
// Export folders), or a read-only Documents folder: the start ends before
// its window with the folder, why and the way on in the person's language,
// and leaves every folder as it found it.
TEST_F(ForeignWords, AFolderThatTakesNoFileIsToldAndTheStartLeavesNothingBehind) {
    const std::string documents = home + "/Documents", own = documents + "/Corvella";
    std::string why_no_mounts;
    const bool mounts = TestEnv_PrivateMounts(&why_no_mounts);
    struct place_t {
        const char *what;
        std::string folder;      // the folder the start names
        std::string in_the_way;  // the file put where a folder belongs; "" for a read-only Documents
    } places[] = {
        {"Documents", own, documents},
        {"Corvella", own, own},
        {"Log", own + "/Log", own + "/Log"},
        {"Brush", own + "/Brush", own + "/Brush"},
        {"Color", own + "/Color", own + "/Color"},
        {"Config", own + "/Config", own + "/Config"},
        {"Export", own + "/Export", own + "/Export"},
        {"a read-only Documents", own, ""},
    };
    for (const place_t &place : places) {
        if (place.in_the_way.empty() && !mounts) {
            printf("skipped %s: %s\n", place.what, why_no_mounts.c_str());
            continue;
        }
        TestEnv_RemoveTree(documents);
        if (place.in_the_way.empty()) {
            ASSERT_EQ(mkdir(documents.c_str(), 0700), 0);
            ASSERT_EQ(mount(documents.c_str(), documents.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
            ASSERT_EQ(mount(nullptr, documents.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << strerror(errno);
        } else {
            const std::string parent = place.in_the_way.substr(0, place.in_the_way.rfind('/'));
            ASSERT_EQ(system(("mkdir -p '" + parent + "'").c_str()), 0);
            TestEnv_WriteFile(place.in_the_way, "not a folder");
        }
        const std::vector<std::string> before = Tree(home);
        for (int language = 0; language < TEST_LANGUAGES; language++) {
            SCOPED_TRACE(std::string(place.what) + " in " + kLocales[language]);
            int status = 0;
            const std::string said = Refusal(display, "", language, false, &status);
            EXPECT_EQ(status, 1) << said;
            std::string why = place.in_the_way.empty()
                                  ? TestTranslations_Text("textReasonReadOnlyDisk", language)
                                  : TestTranslations_Replaced(TestTranslations_Text("textFolderInTheWay", language),
                                                              "%hs", place.in_the_way);
            std::string words = TestTranslations_Replaced(
                TestTranslations_Replaced(TestTranslations_Text("textFolderRefuses", language), "%hs", place.folder),
                "%ls", why);
            EXPECT_NE(said.find(words), std::string::npos) << "\"" << words << "\" not in: " << said;
            const char *help = place.in_the_way.empty() ? "textFolderHelp" : "textFolderInTheWayHelp";
            EXPECT_NE(said.find(TestTranslations_Text(help, language)), std::string::npos) << said;
            std::vector<std::string> english =
                TestTranslations_EnglishWords(said, language, {place.folder, place.in_the_way, "Corvella Error"});
            std::string listed;
            for (const std::string &w : english) {
                listed += w + " ";
            }
            EXPECT_EQ(listed, "") << "English words in: " << said;
            EXPECT_EQ(Tree(home), before) << "the start left folders behind";
        }
        if (place.in_the_way.empty()) {
            umount2(documents.c_str(), MNT_DETACH);
        }
    }
    TestEnv_RemoveTree(documents);
}

}  // namespace
