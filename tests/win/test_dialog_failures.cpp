// A file dialog or an opener that fails is told in the person's language,
// never taken for a Cancel: a refused option, a dialog killed by a signal,
// an answer too long for the program, a dialog that cannot start, a chosen
// path longer than the program takes, and xdg-open finding no browser or
// file manager. The person's own Cancel stays silent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/texts/text.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_export.h"
#include "win/win_language.h"
#include "win/win_misc.h"

namespace {

const int kLanguages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE};

std::string Narrow(const char16_t *text) {
    char out[4096];
    return Str_WideToUtf8(out, text, sizeof(out)) < 0 ? std::string() : std::string(out);
}

// The programs of a row, first on PATH while it lives.
struct programs_t {
    std::string dir, old_path;
    // `alone`: nothing else on PATH, so no other program of the name is
    // found behind the row's own.
    explicit programs_t(const std::string &name, bool alone = false) : dir(TestEnv_Home() + "/" + name) {
        mkdir(dir.c_str(), 0700);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", alone ? dir.c_str() : (dir + ":" + old_path).c_str(), 1);
    }
    void Add(const std::string &program, const std::string &script) {
        TestEnv_WriteFile(dir + "/" + program, script);
        chmod((dir + "/" + program).c_str(), 0755);
    }
    ~programs_t() { setenv("PATH", old_path.c_str(), 1); }
};

class DialogFailures : public ::testing::Test {
protected:
    void SetUp() override {
        saved_dictionary = win_dictionary;
        win_dictionary = dictionary_list;
        old_flags = print_flags;
        Print_SetFlags(old_flags | PRINT_ERRORS);
        Heap_LockedFree(Print_TakeLastError());
    }
    void TearDown() override {
        Win_ApplyDictionary(LANGUAGE_ENGLISH);
        win_dictionary = saved_dictionary;
        Print_SetFlags(old_flags);
    }
    static std::string TakeError(void) {
        char *error = Print_TakeLastError();
        std::string text = error ? error : "";
        Heap_LockedFree(error);
        return text;
    }
    const dictionary_t *saved_dictionary = nullptr;
    int32_t old_flags = 0;
};

// What a dialog that fails in each way tells, for each of the dialogs;
// the English words in full, and in every other language words of its own
// that still name the program.
TEST_F(DialogFailures, AFailedDialogIsToldInThePersonsLanguage) {
    const std::string long_path = "/tmp/" + std::string(300, 'l') + ".cvl";
    struct row_t {
        const char *what;
        std::string script;  // the stand-in zenity; empty: none that can start
        std::string cause;   // the English cause; empty: silent
    } rows[] = {
        {"Cancel", "#!/bin/sh\nexit 1\n", ""},
        {"a refused option", "#!/bin/sh\necho '--ok-label is not supported for this dialog' >&2\nexit 255\n",
         "The file dialog (zenity) failed with status 255"},
        {"killed", "#!/bin/sh\nkill -9 $$\n", "The file dialog (zenity) stopped unexpectedly"},
        {"too much output", "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' a\n",
         "The file dialog (zenity) gave a longer answer than Corvella takes"},
        {"cannot start", "#!/nonexistent/interpreter\n", "The file dialog (zenity) could not be started"},
        // One limit for every dialog: why, naming the path, then the way on
        // for what was asked (the dialog's own words below).
        {"over-long path", "#!/bin/sh\necho '" + long_path + "'\n",
         "\"" + long_path + "\" is longer than the 260 characters a path may have in Corvella.\n\n"},
    };
    struct dialog_t {
        const char *what;
        const char *english_end;
        int (*show)(char16_t *);
        const char *english_way_on;  // after a path over the limit
    } dialogs[] = {
        {"save", ", so nothing was saved. Try again.",
         [](char16_t *b) { return Win_SaveFileDialog(b, u"/tmp/a.cvl", u"Save", u"Corvella\0*.cvl\0", u"cvl"); },
         "Nothing was saved, and your work is kept as it was. Choose a shorter name, or a folder with a shorter "
         "path, and save again."},
        {"open", ", so nothing was opened. Try again.",
         [](char16_t *b) { return Win_OpenFileDialog(b, u"Open", u"Corvella\0*.cvl\0", u"cvl"); },
         "Corvella cannot open it. Move the file to a folder with a shorter path, or give it a shorter name, then "
         "open it again."},
        {"export", ", so nothing was exported. Try again.", [](char16_t *b) { return Win_ExportDialog(b, u"png"); },
         "Nothing was exported, and your work is kept as it was. Choose a shorter name, or a folder with a shorter "
         "path, and export again."},
    };
    for (const row_t &row : rows) {
        programs_t programs(row.what, row.cause.find("started") != std::string::npos);
        programs.Add("zenity", row.script);
        for (const dialog_t &dialog : dialogs) {
            std::string english;
            for (int language : kLanguages) {
                SCOPED_TRACE(std::string(row.what) + ", " + dialog.what + ", language " + std::to_string(language));
                Win_ApplyDictionary(language);
                char16_t buffer[261] = u"";
                EXPECT_EQ(dialog.show(buffer), 0);
                std::string told = TakeError();
                if (row.cause.empty()) {
                    EXPECT_EQ(told, "");
                    continue;
                }
                const bool over_limit = row.script.find(long_path) != std::string::npos;
                const std::string end = over_limit ? dialog.english_way_on : dialog.english_end;
                if (language == LANGUAGE_ENGLISH) {
                    english = told;
                    EXPECT_EQ(told, "Error: " + row.cause + end + "\n");
                } else {
                    EXPECT_NE(told, english);
                    EXPECT_EQ(told.rfind("Error: ", 0), 0u) << told;
                    EXPECT_EQ(told.find(end), std::string::npos) << told;
                    if (over_limit) {
                        EXPECT_NE(told.find(long_path), std::string::npos) << told;
                        EXPECT_NE(told.find("260"), std::string::npos) << told;
                    }
                    if (row.cause.find("zenity") != std::string::npos) {
                        EXPECT_NE(told.find("zenity"), std::string::npos) << told;
                    }
                }
            }
        }
    }
}

// The dialogs' file types in the person's language: the words, not the
// names of formats.
TEST_F(DialogFailures, TheFileTypesAreInThePersonsLanguage) {
    programs_t programs("types");
    std::string args = TestEnv_Home() + "/types-args.txt";
    programs.Add("zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args + "'\nexit 1\n");
    const char16_t filter[] = u"All Image Files\0*.png;*.jpg\0PNG\0*.png\0All Files\0*.*\0";
    std::vector<std::string> seen;
    for (int language : kLanguages) {
        Win_ApplyDictionary(language);
        char16_t buffer[261];
        EXPECT_EQ(Win_OpenFileDialog(buffer, u"Import", filter, u"png"), 0);
        std::string asked = TestEnv_ReadFile(args);
        EXPECT_NE(asked.find("--file-filter=" + Narrow(textFileFilterAllImageFiles) + " | *.png *.jpg\n"),
                  std::string::npos)
            << asked;
        EXPECT_NE(asked.find("--file-filter=" + Narrow(textFileFilterAllFiles) + " | *.*\n"), std::string::npos)
            << asked;
        EXPECT_NE(asked.find("--file-filter=PNG | *.png\n"), std::string::npos) << asked;
        seen.push_back(Narrow(textFileFilterAllImageFiles) + "|" + Narrow(textFileFilterAllFiles));
    }
    EXPECT_EQ(seen[0], "All Image Files|All Files");
    for (size_t i = 1; i < seen.size(); i++) {
        EXPECT_NE(seen[i], seen[0]) << "language " << kLanguages[i];
    }
}

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// An opener that ended badly is told once a frame looks at it; the frame
// never waits for one still running.
TEST_F(DialogFailures, AFailedOpenerIsToldInThePersonsLanguage) {
    struct row_t {
        const char *what;
        std::string script;
        std::string english;
    } rows[] = {
        {"no browser or file manager", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n",
         "No program was found to open \"/tmp/x y\": install a web browser or a file manager"},
        {"failed", "#!/bin/sh\nexit 4\n", "\"/tmp/x y\" could not be opened (xdg-open failed with status 4). Open it yourself in your file "
         "manager or web browser."},
        {"killed", "#!/bin/sh\nkill -9 $$\n", "\"/tmp/x y\" could not be opened (xdg-open stopped unexpectedly). Open it yourself in your file "
         "manager or web browser."},
    };
    for (const row_t &row : rows) {
        programs_t programs("opener");
        programs.Add("xdg-open", row.script);
        std::string english;
        for (int language : kLanguages) {
            SCOPED_TRACE(std::string(row.what) + ", language " + std::to_string(language));
            Win_ApplyDictionary(language);
            ASSERT_EQ(Win_OpenAddress("/tmp/x y"), 1);
            std::string told;
            for (double end = Now() + 60; told.empty() && Now() < end;) {
                Win_FollowOpeners();
                told = TakeError();
            }
            if (language == LANGUAGE_ENGLISH) {
                english = told;
                EXPECT_EQ(told, "Error: " + row.english + "\n");
            } else {
                EXPECT_NE(told, english);
                EXPECT_NE(told.find("/tmp/x y"), std::string::npos) << told;
            }
        }
    }
}

}  // namespace
