// What the engine and the storage tell a person is in the person's
// language, with why and what to do: a Save into a folder that takes no
// file, a picture on the clipboard that does not read, the reasons of the
// table of error codes; and no English literal of the engine, the storage
// or the application reaches a person past the translations.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvella/texts/text.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "tests/common/test_png.h"
#include "tests/common/test_x11.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "tests/common/test_translations.h"
#include "sys/sys_registry.h"
#include "utilities/mt_variable.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_language.h"
#include "win/win_misc.h"
#include "utilities/mt_path.h"

#ifndef CORVELLA_SOURCE_DIR
#error "the test reads the product's sources"
#endif

namespace {

const int kLanguages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE};

std::string Utf8(const char16_t *text) {
    char out[8192];
    return Str_WideToUtf8(out, text, sizeof(out)) < 0 ? std::string() : std::string(out);
}

std::string Formatted(const char16_t *format, const std::u16string &a, const std::u16string &b,
                      const char16_t *c) {
    char16_t out[4096];
    MT_SnPrintfWide(out, 4096, format, a.c_str(), b.c_str(), c);
    return Utf8(out);
}

std::string Utf8Path(const char16_t *log_file) {
    char16_t path[MT_PATH_SIZE];
    return MT_GetPathEx(PATH_LOG, log_file, path) ? Utf8(path) : std::string();
}

class PersonWords : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        saved_dictionary = win_dictionary;
        win_dictionary = dictionary_list;
    }
    void TearDown() override {
        Win_ApplyDictionary(LANGUAGE_ENGLISH);
        win_dictionary = saved_dictionary;
        AppTest::TearDown();
    }
    // The error a person is shown next, once the engine has heard the
    // storage's answer; "" when none came within the frames a reply takes.
    std::string NextError() {
        for (int i = 0; i < 20000; i++) {
            char *error = Print_TakeLastError();
            if (error != nullptr) {
                std::string text = error;
                Heap_LockedFree(error);
                return text;
            }
            if (SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY) != 1) {
                return "(the engine stopped)";
            }
            usleep(500);
        }
        return "";
    }
    void Change() {
        snapshot_t *s = SV_BeginChange(u"Change", nullptr, 0);
        ASSERT_NE(SV_CreateLayer(s, 0, u"Added", 0), nullptr);
    }
    const dictionary_t *saved_dictionary = nullptr;
};

// A Save into a place that takes no file, in each language: the chosen
// name, its folder, why in the person's words, that the work is kept and
// the way out (Save as, by its menu name in that language). The work stays
// where it was and the engine goes on. Tests run as root, for whom a mode
// of 0555 refuses nothing: the places are ones the system refuses to
// anyone, a folder that is a regular file and the kernel's /sys and /proc.
TEST_F(PersonWords, ASaveIntoAFolderThatTakesNoFileIsToldWithWhyAndAWayOut) {
    TestEnv_WriteFile(Path("a-file"), "not a folder");
    struct shape_t {
        const char *what;
        std::string folder;
        const char16_t **reason;
    } shapes[] = {
        {"a folder that is a file", Path("a-file"), &textReasonNotAFolder},
        {"the kernel's /sys", "/sys", &textReasonNoPermission},
        // A new file there is "not found": the folder is there all the same.
        {"the kernel's /proc", "/proc", &textReasonCannotCreateFile},
    };
    for (const shape_t &shape : shapes) {
        if (Sys_FolderWriteError(shape.folder.c_str()) == 0) {
            continue;  // a system that lets the kernel's folders be written has no such place
        }
        std::set<std::string> told_in;
        for (int language : kLanguages) {
            SCOPED_TRACE(std::string(shape.what) + ", language " + std::to_string(language));
            Win_ApplyDictionary(language);
            OpenDocument("*", true);
            Change();
            std::u16string recovery = SV_GetDocumentPath();
            std::u16string chosen = Wide(shape.folder + "/drawing.cvl");
            Com_SaveAndWait(chosen.c_str());
            std::string told = NextError();
            const std::string words = Formatted(textSaveRefused, u"drawing.cvl", Wide(shape.folder), *shape.reason);
            EXPECT_EQ(told, "Error: " + words + "\n");
            // The way out, as the File menu names it.
            EXPECT_NE(told.find(Utf8(textSaveAsTitle)), std::string::npos) << told;
            EXPECT_EQ(told.find("X9"), std::string::npos) << told;
            told_in.insert(told);
            // The work is where it was, and the engine goes on.
            EXPECT_EQ(SV_IsRunning(), 1);
            EXPECT_EQ(SV_InRecovery(), 1);
            EXPECT_EQ(std::u16string(SV_GetDocumentPath()), recovery);
            SV_Shutdown();
        }
        EXPECT_EQ(told_in.size(), std::size(kLanguages)) << "a language was told another's words";
    }
}

// The French (and every other) session pastes a PNG cut to 200 bytes: the
// paste's refusal and its reason are the person's, in each language.
TEST_F(PersonWords, APictureOnTheClipboardThatDoesNotReadIsToldInThePersonsWords) {
    if (!TestX11_StartXvfb() || access("/usr/bin/xclip", X_OK) != 0) {
        GTEST_SKIP() << "no Xvfb or xclip";
    }
    OpenDocument("*", true);
    // Noise, so that the picture is far longer than what is kept of it.
    std::string raw;
    uint32_t seed = 12345;
    for (int y = 0; y < 64; y++) {
        raw += '\0';
        for (int x = 0; x < 64 * 4; x++) {
            seed = seed * 1103515245u + 12345u;
            raw += (char)(seed >> 24);
        }
    }
    std::string png = TestPng_Rgba(64, 64, raw);
    ASSERT_GT(png.size(), 1000u);
    ASSERT_TRUE(TestX11_XclipIn(home.path, "image/png", png.substr(0, 200)));
    std::set<std::string> told_in;
    for (int language : kLanguages) {
        SCOPED_TRACE(language);
        Win_ApplyDictionary(language);
        char16_t words[512];
        MT_SnPrintfWide(words, 512, textPasteFailed, Std_ErrorWords(ERR_COULD_NOT_READ_FROM_FILE));
        Heap_LockedFree(Print_TakeLastError());
        SV_BeginChange(u"Paste image", nullptr, 0);
        EXPECT_EQ(SV_PasteFromClipboard(nullptr), 0);
        char *error = Print_TakeLastError();
        std::string told = error ? error : "";
        Heap_LockedFree(error);
        EXPECT_EQ(told, "Error: " + Utf8(words) + "\n");
        told_in.insert(told);
    }
    EXPECT_EQ(told_in.size(), std::size(kLanguages));
    Win_ClipboardShutdown();
    TestX11_StopXvfb();
}

// Every reason of the table of error codes and of the system's errors that
// a person can read has words of its own in each language, never the
// English ones.
TEST_F(PersonWords, EveryReasonIsInEachLanguage) {
    std::vector<int> codes = {-1, -3};
    for (int code = -1001; code >= -1054; code--) {
        codes.push_back(code);
    }
    for (int code : {-2001, -2002, -3001, -3002, -4001, -4011, -5001, -5002, -5003, -5004, -5005, -5006, -5007}) {
        codes.push_back(code);
    }
    const int errors[] = {EACCES, EPERM, EROFS, ENOTDIR, ENOENT, ENAMETOOLONG, ENOSPC, EEXIST, ENOMEM, EIO};
    Win_ApplyDictionary(LANGUAGE_ENGLISH);
    std::vector<std::string> english;
    for (int code : codes) {
        english.push_back(Utf8(Std_ErrorWords(code)));
    }
    for (int error : errors) {
        english.push_back(Utf8(Std_SystemErrorWords(error)));
    }
    for (int language : kLanguages) {
        if (language == LANGUAGE_ENGLISH) {
            continue;
        }
        Win_ApplyDictionary(language);
        size_t at = 0;
        for (int code : codes) {
            std::string words = Utf8(Std_ErrorWords(code));
            EXPECT_NE(words, english[at++]) << "code " << code << ", language " << language;
            EXPECT_NE(words, "") << code;
        }
        for (int error : errors) {
            EXPECT_NE(Utf8(Std_SystemErrorWords(error)), english[at++])
                << "errno " << error << ", language " << language;
        }
    }
}

// A file chosen in the Open dialog that cannot be found (gone meanwhile,
// or a name that did not come through whole) or that is a folder is told
// in each language, never passed over in silence. Debian's zenity chooses
// only what exists: a stand-in answers with what a dialog in a broken
// locale printed.
TEST_F(PersonWords, AChosenFileThatCannotBeOpenedIsTold) {
    const std::string programs = Path("programs");
    mkdir(programs.c_str(), 0700);
    const char *old = getenv("PATH");
    const std::string old_path = old ? old : "";
    setenv("PATH", (programs + ":" + old_path).c_str(), 1);
    mkdir(Path("a-folder.cvl").c_str(), 0700);
    struct row_t {
        std::string answer;
        const char16_t **format;
        std::u16string name;
    } rows[] = {
        {"/nowhere/???.cvl", &textFileDialogChosenNotFound, u"???.cvl"},
        {Path("a-folder.cvl"), &textFileDialogChosenNotAFile, u"a-folder.cvl"},
    };
    for (const row_t &row : rows) {
        TestEnv_WriteFile(programs + "/zenity", "#!/bin/sh\nprintf '%s\\n' '" + row.answer + "'\n");
        chmod((programs + "/zenity").c_str(), 0755);
        std::set<std::string> told_in;
        for (int language : kLanguages) {
            SCOPED_TRACE(row.answer + ", language " + std::to_string(language));
            Win_ApplyDictionary(language);
            char16_t cause[512], words[1024];
            MT_SnPrintfWide(cause, 512, *row.format, row.name.c_str());
            MT_SnPrintfWide(words, 1024, textFileDialogNothingOpened, cause);
            char16_t buffer[261] = u"";
            EXPECT_EQ(Win_OpenFileDialog(buffer, u"Open", u"Corvella\0*.cvl\0", u"cvl"), 0);
            char *error = Print_TakeLastError();
            std::string told = error ? error : "";
            Heap_LockedFree(error);
            EXPECT_EQ(told, "Error: " + Utf8(words) + "\n");
            told_in.insert(told);
        }
        EXPECT_EQ(told_in.size(), std::size(kLanguages));
    }
    setenv("PATH", old_path.c_str(), 1);
}

// Settings that cannot be saved are told in the person's words, with what
// stands in the way and what to do: a settings link that leads round in a
// circle, one into a folder that is not there, one to a place the system
// refuses to anyone (the kernel's /sys) and the file itself where the
// system refuses it. Only the paths stay as they are; the notice puts the
// person's own prefix where "Error: " stands.
TEST_F(PersonWords, SettingsThatCannotBeSavedAreToldInThePersonsWordsWithNoEnglish) {
    char path[4096];
    ASSERT_EQ(Sys_RegistryPath(path, sizeof(path)), 0);
    const std::string settings = path;
    const std::string folder = settings.substr(0, settings.rfind('/'));
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    struct shape_t {
        const char *what;
        std::string link_to;     // where the settings link leads; "" for the file itself
        const char *identifier;  // the words of what stands in the way
        std::vector<std::string> names;
        const char *reason;      // the reason in them, if any
        int language;
    } shapes[] = {
        {"a link that leads round in a circle", settings, "textSettingsLinkCircle", {settings}, nullptr,
         LANGUAGE_FRENCH},
        {"a link into a folder that is not there", Path("gone/corvella.settings"), "textSettingsLinkFolderMissing",
         {Path("gone"), settings}, nullptr, LANGUAGE_JAPANESE},
        {"a link into the kernel's /sys", "/sys/corvella.settings", "textSettingsLinkTargetUnwritable",
         {"/sys/corvella.settings"}, "textReasonNoPermission", LANGUAGE_GERMAN},
        {"a link through a file", Path("a-file/corvella.settings"), "textSettingsFileUnwritable", {settings},
         "textReasonNotAFolder", LANGUAGE_CHINESE},
    };
    TestEnv_WriteFile(Path("a-file"), "not a folder");
    const struct {
        int language, column;
    } columns[] = {{LANGUAGE_FRENCH, TEST_FRENCH},
                   {LANGUAGE_GERMAN, TEST_GERMAN},
                   {LANGUAGE_CHINESE, TEST_CHINESE},
                   {LANGUAGE_JAPANESE, TEST_JAPANESE}};
    int32_t flags = print_flags;
    Print_SetFlags(flags | PRINT_ERRORS);
    int n = 0;
    for (const shape_t &shape : shapes) {
        SCOPED_TRACE(shape.what);
        int column = TEST_ENGLISH;
        for (const auto &c : columns) {
            column = c.language == shape.language ? c.column : column;
        }
        Win_ApplyDictionary(shape.language);
        remove(settings.c_str());
        ASSERT_EQ(symlink(shape.link_to.c_str(), settings.c_str()), 0);
        Heap_LockedFree(Print_TakeLastError());
        char16_t value[32];
        MT_SnPrintfWide(value, 32, u"refused-%i", n++);
        MT_SetVariable("person_words_probe", value);
        char *error = Print_TakeLastError();
        std::string told = error ? error : "";
        Heap_LockedFree(error);
        ASSERT_EQ(told.rfind("Error: ", 0), 0u) << told;
        told = told.substr(7);
        std::string words = TestTranslations_Text(shape.identifier, column);
        std::vector<std::string> filled = shape.names;
        if (shape.reason) {
            filled.push_back(TestTranslations_Text(shape.reason, column));
        }
        for (const std::string &v : filled) {
            size_t at = std::min(words.find("%hs"), words.find("%ls"));
            ASSERT_NE(at, std::string::npos) << words;
            words.replace(at, 3, v);
        }
        const std::string sentence = TestTranslations_Text("textSettingsNotSaved", column);
        EXPECT_EQ(told, TestTranslations_Replaced(sentence, "%ls", words) + "\n");
        std::string listed;
        for (const std::string &w : TestTranslations_EnglishWords(told, column, shape.names)) {
            listed += w + " ";
        }
        EXPECT_EQ(listed, "") << "English words in: " << told;
        // The way cleared, the settings are written again.
        remove(settings.c_str());
        MT_SetVariable("person_words_probe", u"written");
        char *more = Print_TakeLastError();
        EXPECT_EQ(more, nullptr) << more;
        Heap_LockedFree(more);
    }
    Print_SetFlags(flags);
}

// A count of one is said in the singular where the language inflects: the
// mends of a damaged document, each kind alone, read otherwise for 1 than
// for 2 beyond the digit in English, French and German, and as the
// language words it; the memory a copy or an export lacks reads right for
// 1 MB.
TEST_F(PersonWords, ACountOfOneAgreesWithItsWords) {
    auto mends = [](int kind, int32_t count) {
        memset(sv.repair_counts, 0, sizeof(sv.repair_counts));
        sv.repair_counts[kind] = count;
        char16_t words[1024];
        SV_DescribeRepairs(words, 1024);
        memset(sv.repair_counts, 0, sizeof(sv.repair_counts));
        return Utf8(words);
    };
    for (int language : {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN}) {
        Win_ApplyDictionary(language);
        for (int kind = 0; kind < SV_REPAIR_KINDS; kind++) {
            std::string one = mends(kind, 1), two = mends(kind, 2);
            ASSERT_EQ(one.rfind("1 ", 0), 0u) << one;
            EXPECT_NE("2" + one.substr(1), two) << "language " << language << ", kind " << kind;
        }
    }
    const struct {
        int language;
        int kind;
        int32_t count;
        const char *begins;
    } said[] = {
        {LANGUAGE_ENGLISH, SV_REPAIR_UNREAD, 1, "1 history step could not be read and was left out"},
        {LANGUAGE_ENGLISH, SV_REPAIR_UNREAD, 3, "3 history steps could not be read and were left out"},
        {LANGUAGE_ENGLISH, SV_REPAIR_LAYERS, 1, "1 reference of a history step to its layer"},
        {LANGUAGE_FRENCH, SV_REPAIR_LAYERS, 1, "1 référence d'une étape de l'historique à son calque"},
        {LANGUAGE_FRENCH, SV_REPAIR_LAYERS, 2, "2 références d'étapes de l'historique"},
        {LANGUAGE_GERMAN, SV_REPAIR_UNREAD, 1, "1 Verlaufsschritt konnte nicht gelesen werden und wurde"},
        {LANGUAGE_GERMAN, SV_REPAIR_LAYERS, 1, "1 Verweis eines Verlaufsschritts auf seine Ebene"},
        {LANGUAGE_CHINESE, SV_REPAIR_UNREAD, 1, "有 1 个历史步骤无法读取"},
        {LANGUAGE_JAPANESE, SV_REPAIR_UNREAD, 1, "読み取れなかった履歴の 1 ステップ"},
    };
    for (const auto &c : said) {
        Win_ApplyDictionary(c.language);
        std::string words = mends(c.kind, c.count);
        EXPECT_EQ(words.rfind(c.begins, 0), 0u) << words;
    }
    const struct {
        int language;
        const char *free;
    } memory[] = {{LANGUAGE_ENGLISH, "with 1 MB free"},
                  {LANGUAGE_FRENCH, "avec 1 Mo de libre"},
                  {LANGUAGE_GERMAN, "bei 1 MB freiem Arbeitsspeicher"}};
    for (const auto &m : memory) {
        Win_ApplyDictionary(m.language);
        for (const char16_t *format : {textFileNoMemory, textClipboardNoMemory}) {
            char16_t words[1024];
            MT_SnPrintfWide(words, 1024, format, 1, 1);
            EXPECT_NE(Utf8(words).find(m.free), std::string::npos) << Utf8(words);
        }
    }
}

// A refusal says why and the way on, in every language: a paste the
// clipboard's picture refused and a document's file that fails mid-session
// name the menu entry that goes on, as the File menu names it; what keeps
// settings from being saved ends with what to do about it, not with the
// system's reason.
TEST_F(PersonWords, EveryRefusalNamesItsWayOn) {
    const struct {
        const char16_t **format;
        const char16_t **entry;  // of the File menu
    } menus[] = {{&textPasteFailed, &textImportTitle},
                 {&textStorageCommitFailed, &textSaveAsTitle},
                 {&textStorageWriteFailed, &textSaveAsTitle},
                 {&textStorageReadFailed, &textSaveAsTitle},
                 {&textSaveRefused, &textSaveAsTitle}};
    for (int language : kLanguages) {
        Win_ApplyDictionary(language);
        for (const auto &m : menus) {
            const std::string path = Utf8(textMenuFile) + " > " + Utf8(*m.entry);
            EXPECT_NE(Utf8(*m.format).find(path), std::string::npos)
                << "language " << language << ": " << Utf8(*m.format);
        }
    }
    // The why, then in a sentence of its own the way on: a refusal of one
    // sentence says only why; the way on comes last, after where more is
    // said.
    const char16_t **refusals[] = {&textPasteFailed,
                                   &textImportFailed,
                                   &textClipboardPictureTooLarge,
                                   &textClipboardNoMemory,
                                   &textFileNoMemory,
                                   &textStorageCommitFailed,
                                   &textStorageWriteFailed,
                                   &textStorageReadFailed,
                                   &textStorageFault,
                                   &textEngineStoppedUnknown,
                                   &textFileDialogNothingSaved,
                                   &textFileDialogNothingOpened,
                                   &textFileDialogNothingExported,
                                   &textOpenFailedStatus,
                                   &textOpenStopped,
                                   &textExportBarPrinterGone,
                                   &textExportBarPrintCantRead,
                                   &textExportBarPrintNoMemory,
                                   &textExportBarPrintCantWrite,
                                   &textExportBarPrintRefused,
                                   &textExportBarPrintRefusedWhy};
    for (int language : kLanguages) {
        Win_ApplyDictionary(language);
        for (const char16_t **refusal : refusals) {
            const std::string words = Utf8(*refusal);
            size_t end = std::string::npos;
            for (const std::string stop : {". ", "。"}) {
                for (size_t at = words.find(stop); at != std::string::npos && at + stop.size() < words.size();
                     at = words.find(stop, at + 1)) {
                    end = end == std::string::npos || at > end ? at : end;
                }
            }
            ASSERT_NE(end, std::string::npos) << "language " << language << ": one sentence, no way on: " << words;
            EXPECT_EQ(words.find("console.txt", end), std::string::npos)
                << "language " << language << ": the way on is not last: " << words;
        }
    }
    for (const char *clause : {"textSettingsNotNamed", "textSettingsFileUnwritable", "textSettingsLinkTargetUnwritable"}) {
        for (int column = TEST_ENGLISH; column < TEST_LANGUAGES; column++) {
            const std::string words = TestTranslations_Text(clause, column);
            size_t reason = words.find("%ls");
            ASSERT_NE(reason, std::string::npos) << clause;
            // What follows the reason and its bracket.
            std::string after = words.substr(reason + 3);
            EXPECT_GT(after.size(), 12u) << clause << " in column " << column << " ends with the reason: " << words;
        }
    }
}

// Chinese and Japanese write their colons and brackets full-width inside
// full-width text: an ASCII ": " after a full-width word and before more of
// them or a name, or ASCII brackets with full-width text on both sides, stand
// out as a foreign hand. A short label ("幅 (px)") or a value after a colon
// ("不透明度: 50%") is no sentence and keeps them.
TEST(PersonWordsTable, ChineseAndJapaneseTakeFullWidthMarksInFullWidthText) {
    auto wide = [](uint32_t c) {
        return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
               c == 0x201C || c == 0x201D;
    };
    std::string listed;
    int texts = 0;
    for (const text_identifier_t *id = text_identifiers; id->text; id++) {
        const std::string identifier = Utf8(id->identifier);
        for (int column : {TEST_CHINESE, TEST_JAPANESE}) {
            char16_t text[4096];
            if (Str_Utf8ToWide(text, TestTranslations_Text(identifier.c_str(), column).c_str(), 4096) < 0) {
                continue;
            }
            texts++;
            const std::u16string t = text;
            for (size_t i = 1; i < t.size(); i++) {
                // Past one space, what the mark stands before.
                size_t next = i + 1 < t.size() && t[i + 1] == ' ' ? i + 2 : i + 1;
                size_t last = t[i - 1] == ' ' && i >= 2 ? i - 2 : i - 1;
                bool before_wide = next < t.size() && (wide(t[next]) || t.compare(next, 3, u"%ls") == 0 ||
                                                       t.compare(next, 3, u"%hs") == 0);
                bool colon = t[i] == ':' && wide(t[i - 1]) && before_wide;
                bool bracket = false;
                if (t[i] == '(' && wide(t[last])) {
                    size_t close = t.find(u')', i);
                    size_t after = close == std::u16string::npos ? close : close + 1;
                    after = after != std::u16string::npos && after < t.size() && t[after] == ' ' ? after + 1 : after;
                    bracket = after != std::u16string::npos && after < t.size() && wide(t[after]);
                }
                if (colon || bracket) {
                    listed += identifier + " (" + std::to_string(column) + "): " + Utf8(text) + "\n";
                    break;
                }
            }
        }
    }
    EXPECT_GT(texts, 1000);
    EXPECT_EQ(listed, "") << "ASCII marks inside full-width text";
}

// An end for want of memory keeps what ran short first, even when more
// runs short on the way out, and writes it to both logs: panic.txt alone,
// added to console.txt behind what the console logged.
TEST(ShortageReason, TheFirstReasonReachesBothLogs) {
    MT_CreateFolders();
    const std::string panic = Utf8Path(u"panic.txt"), console = Utf8Path(u"console.txt");
    ASSERT_NE(panic, "");
    TestEnv_WriteFile(console, "a line the console logged\n");
    TestEnv_WriteFile(panic, "an older run's text\n");
    Sys_EndForShortage("Malloc(sv_tile.cpp:12) of 4096 bytes found no memory");
    Sys_EndForShortage("the renderer has no room for a canvas texture");
    EXPECT_STREQ(Sys_ShortageReason(), "Malloc(sv_tile.cpp:12) of 4096 bytes found no memory");
    Win_LogEndReason((std::string("Corvella ended for want of memory: ") + Sys_ShortageReason()).c_str());
    const std::string line =
        "Corvella ended for want of memory: Malloc(sv_tile.cpp:12) of 4096 bytes found no memory\n";
    EXPECT_EQ(TestEnv_ReadFile(panic), line);
    EXPECT_EQ(TestEnv_ReadFile(console), "a line the console logged\n" + line);
}

// ---- the sources ----------------------------------------------------------------

struct finding_t {
    std::string file;
    int line;
    std::string text;
};

void ListSources(const std::string &folder, std::vector<std::string> *out) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ListSources(path, out);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) {
            out->push_back(path);
        }
    }
    closedir(dir);
}

// Texts a person reads that are written in the code as English literals
// rather than taken from the translations: an error printed for the notice
// ("<ERROR>...", also through the engine's report_error), a notice or
// message of the engine, the text the program ends with, a message box's
// own text. A literal that only passes words on ("%s", "%ls") is no text of
// its own. The storage's replies reach the person only as WORDS
// (X9_ReplyWords: its errors, X9_ReplyError, are the log's, and the person
// reads that the storage failed); what a WORDS reply sends is read whole,
// over as many lines as the call takes: neither its format nor anything it
// passes on may be a literal or an English reason (Std_ErrorText,
// strerror).
std::vector<finding_t> EnglishForThePerson(const std::string &file, const std::string &root) {
    // The literal's text as the source writes it, escapes and all.
    static const std::regex patterns[] = {
        std::regex(R"(Print_Printf(ln)?\(\s*"<ERROR>((?:[^"\\]|\\.)*))"),
        std::regex(R"((report_error|SV_ReportError)\(\s*"((?:[^"\\]|\\.)*))"),
        std::regex(
            R"((Print_ErrorWide|SV_ShowMessage|show_message|Shell_ShowNotice|UI_ShowNotice|DropNotice|PrintFailed)\(\s*(?:Com_FormatW\(\s*)?u"((?:[^"\\]|\\.)*))"),
        // The text the program ends with, shown in a message box.
        std::regex(R"(win_quit\.text, \(int\)sizeof\(win_quit\.text\), "((?:[^"\\]|\\.)*))"),
        // A message box's own text, given as it stands.
        std::regex(R"re((Sys_MessageBox\(\s*"Corvella Error",\s*|ShowError\(\s*)"((?:[^"\\]|\\.)*))re"),
    };
    std::vector<finding_t> found;
    const std::string name = file.substr(root.size() + 1);
    std::ifstream in(file);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string source = whole.str();
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        for (const std::regex &pattern : patterns) {
            std::smatch m;
            if (!std::regex_search(line, m, pattern)) {
                continue;
            }
            std::string text = m[m.size() - 1].str();
            if (text == "%s\\n" || text == "%ls\\n" || text == "%ls" || text == "%s") {
                continue;
            }
            found.push_back({name, number, text});
        }
    }
    // What each WORDS reply sends: its arguments, up to the parenthesis
    // that closes the call.
    static const std::regex english(R"(u?"|\bStd_ErrorText\b|\bstrerror\b)");
    const std::string call = "X9_ReplyWords(";
    for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
        size_t line_start = source.rfind('\n', at);
        std::string before = source.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                           at - (line_start == std::string::npos ? 0 : line_start + 1));
        if (before.find("void ") != std::string::npos || before.find("//") != std::string::npos) {
            continue;  // its definition or declaration, or a comment
        }
        size_t end = at + call.size();
        for (int depth = 1; end < source.size() && depth > 0; end++) {
            depth += source[end] == '(' ? 1 : source[end] == ')' ? -1 : 0;
        }
        std::string arguments = source.substr(at + call.size(), end - 1 - (at + call.size()));
        int number = 1 + (int)std::count(source.begin(), source.begin() + (long)at, '\n');
        if (std::regex_search(arguments, english)) {
            found.push_back({name, number, "X9_ReplyWords(" + arguments + ")"});
        }
    }
    return found;
}

// The check sees what reaches the person and only that: a WORDS reply whose
// format or whose arguments, on any of the call's lines, are English, and
// an error the engine reports in English; not the storage's own errors,
// which the log gets, nor a WORDS reply of translated texts.
TEST(PersonWordsSources, TheCheckReadsWhatAWordsReplySends) {
    char made[] = "/tmp/person-words-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string root = made;
    const std::string file = root + "/x9_sample.cpp";
    TestEnv_WriteFile(file,
                      "void X9_ReplyWords(msg_t *reply, const char16_t *format, ...) {\n"
                      "    X9_ReplyWords(reply, u\"Plain English %ls\",\n"
                      "                  name);\n"
                      "    X9_ReplyWords(reply, rename ? textSaveRefused : textCopyRefused, name, folder,\n"
                      "                  Std_ErrorText(err));\n"
                      "    X9_ReplyWords(reply, textStorageLostFile);\n"
                      "    X9_ReplyWords(reply, words, Std_ErrorWords(err));\n"
                      "    X9_ReplyError(reply, \"X9: only the log's\\n\");\n"
                      "    engine->report_error(\"Missing svc_EOF message\\n\");\n"
                      "    engine->report_error(\"%s\", words);\n"
                      "    DropNotice(Com_FormatW(u\"Unknown file format: \\\"%s\\\"\", name));\n"
                      "}\n");
    std::string listed;
    for (const finding_t &f : EnglishForThePerson(file, root)) {
        listed += std::to_string(f.line) + ": " + f.text + "\n";
    }
    TestEnv_RemoveTree(root);
    EXPECT_EQ(listed,
              "9: Missing svc_EOF message\\n\n"
              "11: Unknown file format: \\\"%s\\\"\n"
              "2: X9_ReplyWords(reply, u\"Plain English %ls\",\n                  name)\n"
              "4: X9_ReplyWords(reply, rename ? textSaveRefused : textCopyRefused, name, folder,\n"
              "                  Std_ErrorText(err))\n");
}

// Every such text in the product's sources, listed; none may remain but
// those a start shows before any document is open (its refusal is worded
// by the start itself), the storage's own developer checks and the
// console's answer to a variable made twice.
TEST(PersonWordsSources, NoEnglishLiteralReachesThePerson) {
    // Where a text stays English, and why.
    struct allowed_t {
        const char *file;
        const char *text;
    } allowed[] = {
        // The start's connection to its storage and its open refusal: the
        // start words what the person reads.
        {"server/sv_database.cpp", "Could not connect to \\\"%s\\\" (%s)\\n"},
        {"server/sv_database.cpp",
         "Bad protocol version (%i != %i), please download the latest version of Corvella\\n"},
        {"server/sv_database.cpp", "SV_BlockUntilWeAreConnected: Unknown response packet 0x%x\\n"},
        {"server/sv_database.cpp", "SV_BlockUntilWeAreOpen: Unknown response packet 0x%x\\n"},
        {"server/sv_database.cpp", "X9: Could not open \\\"%ls\\\" (%s)\\n\\n"},
        {"server/sv_init.cpp", "Couldn't open file %ls\\n"},
        // Damage found while a document opens, named by the damage's own page.
        {"server/sv_warning.cpp", "File is corrupt (id:%i, %s): %s\\n"},
        {"server/sv_warning.cpp", "File is corrupt (id:%i, %s, line:%i): %s\\n"},
        {"server/sv_init.cpp", "\\\"%ls\\\" held %hs, which nothing showed; they were let go."},
        {"server/sv_init.cpp", "File is corrupt: %s"},
        {"server/sv_parse.cpp", "File is corrupt: Could not read blob %i\\n"},
        {"server/sv_unserialize.cpp", "File is corrupt: %s"},
        // The boxes whose words the program's description gives as they
        // stand: a system too old, too little memory, a window the system
        // would not show, a window destroyed from outside.
        {"corvella/frame/win_init.cpp", "Corvella require Windows 7 or above"},
        {"corvella/frame/win_init.cpp", "Corvella require a computer with at least 1024 MB of RAM"},
        {"corvella/frame/win_program.cpp", "Failed executing ShowWindowAsync() on init"},
        {"corvella/frame/win_window.cpp", "Corvella received a WM_DESTROY unexpectedly"},
        // A console variable registered twice: the program's own fault.
        {"utilities/command.cpp", "Variable '%s' already exist\\n"},
    };
    std::vector<std::string> files;
    for (const char *folder : {"server", "corvella", "win", "utilities", "brush", "sys"}) {
        ListSources(std::string(CORVELLA_SOURCE_DIR) + "/" + folder, &files);
    }
    ASSERT_GT(files.size(), 100u) << "the sources were not found under " << CORVELLA_SOURCE_DIR;
    std::string listed;
    for (const std::string &file : files) {
        for (const finding_t &f : EnglishForThePerson(file, CORVELLA_SOURCE_DIR)) {
            bool ok = false;
            for (const allowed_t &a : allowed) {
                ok = ok || (f.file == a.file && f.text == a.text);
            }
            if (!ok) {
                listed += f.file + ":" + std::to_string(f.line) + ": " + f.text + "\n";
            }
        }
    }
    EXPECT_EQ(listed, "") << "English literals that reach a person past the translations";
}

// A message box taller than the screen leaves lines out: the words in their
// place are the person's, and the whole text is where they say.
TEST_F(PersonWords, TheLinesABoxLeavesOutAreKeptWhereItsWordsSay) {
    const std::string console = Utf8Path(u"console.txt");
    ASSERT_NE(console, "");
    std::set<std::string> told_in;
    // The table's languages stand in the order of kLanguages.
    for (size_t at = 0; at < std::size(kLanguages); at++) {
        const int language = kLanguages[at];
        SCOPED_TRACE(language);
        Win_ApplyDictionary(language);
        const std::string whole = "the whole text, language " + std::to_string(language) + "\nits last line";
        const std::string words = Win_BoxCutWords(whole.c_str());
        EXPECT_EQ(words, TestTranslations_Text("textBoxCut", (int)at));
        EXPECT_NE(words.find("console.txt"), std::string::npos) << words;
        told_in.insert(words);
        const std::string kept = TestEnv_ReadFile(console);
        EXPECT_NE(kept.find(whole + "\n"), std::string::npos) << kept;
    }
    EXPECT_EQ(told_in.size(), std::size(kLanguages));
}

}  // namespace
