// What the person keeps when nobody can be asked, and what a new document
// inherits: the end of the session (a signal, the session manager) keeps
// the work as the store allows and asks nothing; the background colour a
// new document starts with never comes from a change that was taken back.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "corvella/frame/win_start.h"
#include "corvella/settings/host.h"
#include "corvella/texts/text.h"
#include "win/win_language.h"
#include "win_version.h"
#include "server/sv_database.h"
#include "server/sv_grid.h"
#include "tests/app/app_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_reserve.h"
#include "utilities/mt_variable.h"
#include "server/sv_database.h"
#include "server/sv_query.h"
#include "tests/common/test_env.h"
#include "tests/server/zone_fixture.h"
#include "utilities/standard.h"

namespace {

class DocumentReach : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        saved_auto_save = host_values.auto_save;
    }
    void TearDown() override {
        host_values.auto_save = saved_auto_save;
        MT_SetVariableInt64("auto_save", saved_auto_save);
        AppTest::TearDown();
    }
    // Opens a file that is already there (named or a recovery file).
    void Reopen(const std::string &path) {
        const float white[3] = {0.0f, 0.0f, 1.0f};
        ASSERT_EQ(SV_Init(Wide(path).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0), 1) << TakeErrors();
    }
    // The session ends: nothing may be asked, the program ends.
    void EndSession() {
        Com_EndSession();
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_EQ(win_quit.text[0], 0);
        EXPECT_TRUE(fake.opened_panels.empty()) << "a page opened: " << fake.opened_panels[0];
        win_quit.quit = 0;
        ASSERT_EQ(SV_IsRunning(), 0);
    }
    // Makes a document of two saves, "Before" and "Newest", and tears the
    // newest save's slot; the file's bytes as torn.
    std::string DamagedDocument(const char *name) {
        const std::string own = Path(name);
        unlink(own.c_str());
        OpenDocument(name, true);
        AddLayer(u"Before");
        Sync();
        AddLayer(u"Newest");
        Sync();
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(own);
        int64_t generation[2];
        memcpy(&generation[0], file.data() + SE_ZONE_SLOT_OFFSET, 8);
        memcpy(&generation[1], file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 8);
        file[SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (generation[1] > generation[0] ? 1 : 0) + 30] ^= 0x04;
        TestEnv_WriteFile(own, file);
        return file;
    }
    int32_t saved_auto_save = 1;
};

TEST_F(DocumentReach, TheEndOfTheSessionKeepsTheWorkAndAsksNothing) {
    // A named document without automatic saving: its change was written
    // but never committed; the end of the session commits it.
    host_values.auto_save = 0;
    MT_SetVariableInt64("auto_save", 0);
    OpenDocument("named.cvl", true);
    Sync();
    AddLayer(u"Unsaved");
    ASSERT_NE(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    ASSERT_NO_FATAL_FAILURE(EndSession());
    Reopen(Path("named.cvl"));
    EXPECT_TRUE(HasLayer(u"Unsaved"));
    SV_Shutdown();

    // An untitled document stays in the recovery folder with its change.
    OpenDocument("*", true);
    std::string recovery = Narrow(SV_GetDocumentPath());
    AddLayer(u"Untitled work");
    ASSERT_NO_FATAL_FAILURE(EndSession());
    ASSERT_TRUE(Exists(recovery));
    Reopen(recovery);
    EXPECT_TRUE(HasLayer(u"Untitled work"));
    SV_Shutdown();

    // A new document nobody touched leaves nothing to offer at the next start.
    OpenDocument("*", true);
    recovery = Narrow(SV_GetDocumentPath());
    ASSERT_EQ(Com_IsUnchangedNewDocument(), 1);
    ASSERT_NO_FATAL_FAILURE(EndSession());
    EXPECT_FALSE(Exists(recovery));
}

// A full disk (the storage's file table makes every write fail): the person
// is told at once and for as long as it lasts, the console keeps the line,
// whoever waits to close is told why, and once there is room the held work
// is written and the notice goes.
TEST_F(DocumentReach, AFullDiskIsSaidAtOnceAndForAsLongAsItLasts) {
    const std::u16string told = u"Disk is full: your work is kept and will be saved as soon as there is room";
    host_values.auto_save = 1;
    MT_SetVariableInt64("auto_save", 1);
    ZoneTest_InstallFaults();
    OpenDocument("full.cvl", true);
    Sync();
    auto shown = [&] {
        for (const notice_t &notice : fake.notices) {
            if (notice.title == told) {
                return true;
            }
        }
        return false;
    };
    // The disk fills a second time (a large paste): that is said as well.
    for (const char16_t *layer : {u"Held", u"Held again"}) {
        SCOPED_TRACE(Narrow(layer));
        fake.notices.clear();
        fake.hidden_notices.clear();
        fake.console.clear();
        ZoneTest_SetDiskFull(1);
        AddLayer(layer);
        std::string console;
        for (int i = 0; i < 20000 && !shown(); i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << "the engine stopped";
            Com_Frame(16);
            console += TakeErrors();
            usleep(500);
        }
        ASSERT_TRUE(shown()) << "nobody was told";
        EXPECT_EQ(fake.notices.back().duration, 0) << "the notice goes while the disk is still full";
        console += TakeErrors() + fake.console;
        EXPECT_NE(console.find("Disk is full: your work is kept"), std::string::npos) << console;
        // The page that waits to close says why it waits.
        Com_CloseWindow();
        ASSERT_FALSE(fake.opened_panels.empty());
        EXPECT_EQ(fake.opened_panels.back(), PANEL_WAIT_SAVING_AND_QUIT);
        EXPECT_EQ(std::u16string(Com_GetServerStatusText()), told);
        EXPECT_TRUE(fake.hidden_notices.empty());

        ZoneTest_SetDiskFull(0);
        Sync();
        Com_Frame(16);
        ASSERT_FALSE(fake.hidden_notices.empty()) << "the notice stays after the work was written";
        EXPECT_EQ(fake.hidden_notices.back(), told);
        EXPECT_NE(std::u16string(Com_GetServerStatusText()), told);
    }
    SV_Shutdown();
    ZoneTest_RemoveFaults();
    Reopen(Path("full.cvl"));
    EXPECT_TRUE(HasLayer(u"Held"));
    EXPECT_TRUE(HasLayer(u"Held again"));
}

// The engine's clock while a test holds it still.
std::atomic<uint32_t> held_clock;
uint32_t HeldClock(void) { return held_clock.load(); }

// The clock while the session ends on a full disk: it stands still, except
// that each look the end takes at it moves it on until the end turns to a
// copy in the recovery folder. The held writes wait for room that never
// comes for as long as the end gives them; the copy is then waited for
// however slow the machine is, as its own time would be on an idle one.
std::thread::id engine_thread;
int64_t clones_before_the_end;
uint32_t ClockUntilTheCopy(void) {
    if (std::this_thread::get_id() == engine_thread && SV_Sent(SV_COUNT_CLONES) == clones_before_the_end) {
        held_clock += 1;
    }
    return held_clock.load();
}

// The session ends while the disk is full: the work held in memory goes on
// in a copy in the recovery folder, which has room, and nothing is asked.
// The room kept for the end lies on the document's own disk, and the held
// writes still find none there once it is given back (more was held than
// kept): the copy is made all the same.
TEST_F(DocumentReach, TheEndOfTheSessionOnAFullDiskKeepsTheWorkInTheRecoveryFolder) {
    ASSERT_EQ(mkdir(Path("full").c_str(), 0777), 0);
    ZoneTest_InstallFaults();
    zone_fault.full_folder = Path("full") + "/";
    OpenDocument("full/named.cvl", true);
    Sync();
    ASSERT_GT(MT_KeepDiskReserve(), 0) << "no room kept for the end";
    ZoneTest_SetDiskFull(1);
    AddLayer(u"Held");
    for (int i = 0; i < 20000 && !SV_IsDiskFull(); i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << "the engine stopped";
        usleep(500);
    }
    ASSERT_TRUE(SV_IsDiskFull());
    engine_thread = std::this_thread::get_id();
    clones_before_the_end = SV_Sent(SV_COUNT_CLONES);
    held_clock = Std_Milliseconds();
    Std_SetClockHook(ClockUntilTheCopy);
    EndSession();
    Std_SetClockHook(nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ZoneTest_RemoveFaults();
    char16_t pattern[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"*.cvl", pattern), nullptr);
    int32_t count = 0;
    char16_t **kept = MT_ListFolder(pattern, &count, 0);
    ASSERT_EQ(count, 1) << "nothing kept in the recovery folder";
    std::string recovery = Narrow(kept[0]);
    Heap_LockedFree(kept);
    Reopen(recovery);
    EXPECT_TRUE(HasLayer(u"Held"));
    SV_Shutdown();
}

// A document whose file went away while it was open (deleted, moved away,
// another file put under its name afterwards, its folder renamed) and the
// session ends before the person saves it: the work goes back under its own
// name when that is free, else into the recovery folder; a stranger's file is left alone, and
// the setting names where the work is for the next start to say so.
TEST_F(DocumentReach, TheEndOfTheSessionKeepsADocumentWhoseFileWentAway) {
    enum { DELETED, MOVED, REPLACED, FOLDER_RENAMED };
    struct Case {
        const char *name;
        int how;
        bool own_name;  // kept where it was, else in the recovery folder
    } cases[] = {
        {"deleted", DELETED, true},
        {"moved away", MOVED, true},
        {"replaced", REPLACED, false},
        {"folder renamed", FOLDER_RENAMED, false},
    };
    char16_t recovery[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"", recovery), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkdir(Path("art").c_str(), 0700), 0);
        const std::string own = Path("art/lost.cvl");
        OpenDocument("art/lost.cvl", true);
        Sync();
        if (c.how == DELETED) {
            ASSERT_EQ(unlink(own.c_str()), 0);
        } else if (c.how == MOVED || c.how == REPLACED) {
            ASSERT_EQ(rename(own.c_str(), Path("away.cvl").c_str()), 0);
        } else {
            ASSERT_EQ(rename(Path("art").c_str(), Path("art2").c_str()), 0);
        }
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        ASSERT_EQ(SV_GetFileState(), SV_FILE_LOST);
        // A stranger's file under its name once it was found gone.
        if (c.how == REPLACED) {
            FILE *f = fopen(own.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs("a stranger's file", f);
            fclose(f);
        }
        AddLayer(u"After the fault");
        ASSERT_NO_FATAL_FAILURE(EndSession());

        std::string kept = MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, "");
        if (c.own_name) {
            EXPECT_EQ(kept, own);
        } else {
            EXPECT_EQ(kept.rfind(Narrow(recovery), 0), 0u) << kept;
        }
        if (c.how == REPLACED) {
            FILE *f = fopen(own.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            char text[64] = {0};
            EXPECT_GT(fread(text, 1, sizeof(text) - 1, f), 0u);
            fclose(f);
            EXPECT_STREQ(text, "a stranger's file");
        }
        if (Exists(kept)) {
            Reopen(kept);
            EXPECT_TRUE(HasLayer(u"After the fault"));
            SV_Shutdown();
        } else {
            ADD_FAILURE() << "nothing kept at \"" << kept << "\"";
        }
        unlink(kept.c_str());
        unlink(own.c_str());
        unlink(Path("away.cvl").c_str());
        rmdir(Path("art").c_str());
        rmdir(Path("art2").c_str());
        MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
    }
}

// Another program writes into the open file of a saved document just
// before the session ends, too soon for the storage's own look (here it
// never comes: the clock stands still) and with nothing left to write that
// would meet it: the end asks for that look first, so the work goes to the
// recovery folder and the setting names it for the next start; the
// stranger's file is left alone.
TEST_F(DocumentReach, TheEndOfTheSessionRightAfterAnotherProgramsWriteKeepsTheWork) {
    OpenDocument("named.cvl", true);
    AddLayer(u"Saved");
    Sync();
    held_clock = Std_Milliseconds();
    Std_SetClockHook(HeldClock);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1);
    }
    const std::string theirs = "another program's picture";
    FILE *f = fopen(Path("named.cvl").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
    fclose(f);
    // Every wait of the end is measured by the held clock: it ends on what
    // it waits for, however slow the machine. Should that never come, the
    // test's own timeout ends it.
    ASSERT_NO_FATAL_FAILURE(EndSession());
    Std_SetClockHook(nullptr);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(TestEnv_ReadFile(Path("named.cvl")), theirs);
    char16_t recovery[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"", recovery), nullptr);
    std::string kept = MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, "");
    ASSERT_EQ(kept.rfind(Narrow(recovery), 0), 0u) << kept;
    Reopen(kept);
    EXPECT_TRUE(HasLayer(u"Saved"));
    SV_Shutdown();
    MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
}

// A document whose newest save was damaged opened at the one before it, and
// the session ends: the damaged file is never written; untouched, it still
// holds everything and nothing more is kept; changed, the work goes to the
// recovery folder, which the setting names for the next start.
TEST_F(DocumentReach, TheEndOfTheSessionNeverWritesADamagedDocument) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "untouched");
        const std::string own = Path("damaged.cvl");
        const std::string file = DamagedDocument("damaged.cvl");
        ASSERT_FALSE(HasFatalFailure());
        OpenDocument("damaged.cvl", false);
        ASSERT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
        if (changed) {
            AddLayer(u"Changed");
        }
        EndSession();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(TestEnv_ReadFile(own) == file) << "the damaged file was written";
        std::string kept = MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, "");
        EXPECT_EQ(kept.empty(), !changed) << kept;
        if (changed && Exists(kept)) {
            Reopen(kept);
            EXPECT_TRUE(HasLayer(u"Before"));
            EXPECT_TRUE(HasLayer(u"Changed"));
            SV_Shutdown();
            unlink(kept.c_str());
        }
        MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
    }
}

// A changed damaged document whose work can go into no file of its own (the
// recovery folder takes none): the person is told at once and asked for a
// place with Save as; should the session end all the same, the end says the
// work was in no file and does not pass for a success, the next start is
// to name it, and the damaged file is never written.
TEST_F(DocumentReach, ADamagedDocumentsWorkInNoFileIsToldAtOnceAndNeverEndsAsASuccess) {
    const std::string own = Path("damaged.cvl");
    const std::string file = DamagedDocument("damaged.cvl");
    ASSERT_FALSE(HasFatalFailure());
    MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    OpenDocument("damaged.cvl", false);
    ASSERT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
    ASSERT_TRUE(TestEnv_WithoutRecoveryFolder([&] {
        fake.confirms.clear();
        AddLayer(u"Changed");
        for (int i = 0; i < 20000 && fake.confirms.empty(); i++) {
            Com_Frame(16);
            usleep(500);
        }
        ASSERT_EQ(fake.confirms, std::vector<int32_t>{ACTION_FILE_SAVE_AS})
            << "the person was not asked for a place for work in no file";
        // A state of its own, with the damage it opened with still its cause.
        sv_file_record_t record;
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.state, SV_FILE_IN_NO_FILE);
        EXPECT_EQ(record.cause, SV_CAUSE_OLDER_SAVE);
        Com_EndSession();
        EXPECT_EQ(win_quit.quit, 1);
        EXPECT_NE(std::string(win_quit.text).find("was in no file"), std::string::npos)
            << "the end passes for a success: " << win_quit.text;
        win_quit = win_quit_t{};
        ASSERT_FALSE(SV_IsRunning());
    }));
    EXPECT_EQ(MT_GetVariableString(COM_UNSAVED_WORK_SETTING, ""), "n:" + own);
    EXPECT_TRUE(TestEnv_ReadFile(own) == file) << "the damaged file was written";
    MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
}

// A full disk at the end that takes none of the last changes, nor a copy:
// the end says so and fails, and the next start names the document that
// lacks them and why, in the person's language, once.
TEST_F(DocumentReach, AFullDiskAtTheEndIsNamedByTheNextStartInThePersonsLanguage) {
    MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    const std::string own = Path("full-at-end.cvl");
    unlink(own.c_str());
    ZoneTest_InstallFaults();
    OpenDocument("full-at-end.cvl", true);
    AddLayer(u"Before");
    Sync();
    ZoneTest_SetDiskFull(1);
    AddLayer(u"Held");
    for (int i = 0; i < 20000 && !SV_IsDiskFull(); i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_TRUE(SV_IsDiskFull()) << "the disk was never full";
    Com_EndSession();
    ZoneTest_RemoveFaults();
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_NE(win_quit.text[0], 0) << "the end passes for a success";
    win_quit = win_quit_t{};
    ASSERT_FALSE(SV_IsRunning());
    const std::string noted = MT_GetVariableString(COM_UNSAVED_WORK_SETTING, "");
    ASSERT_EQ(noted, "f:" + own);
    TakeErrors();

    const struct {
        int32_t language;
        const char *title, *words;
    } languages[] = {
        {LANGUAGE_ENGLISH, "Your last changes were not saved", "The disk was full when Corvella was last ended"},
        {LANGUAGE_FRENCH, "Vos dernières modifications n'ont pas été enregistrées",
         "Le disque était plein lors de la dernière fermeture de Corvella"},
        {LANGUAGE_GERMAN, "Deine letzten Änderungen wurden nicht gespeichert",
         "Der Datenträger war voll, als Corvella zuletzt beendet wurde"},
        {LANGUAGE_CHINESE, "您最后的更改未能保存", "上次关闭 Corvella 时磁盘已满"},
        {LANGUAGE_JAPANESE, "最後の変更は保存されませんでした", "前回 Corvella が終了したとき、ディスクがいっぱいでした"},
    };
    const dictionary_t *saved_dictionary = win_dictionary;
    const int32_t saved_language = win_language;
    win_dictionary = dictionary_list;
    const int32_t own_version =
        Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    win_document_t d = {};
    Str_WideCopy(d.path, u"*", MT_PATH_SIZE);
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language);
        MT_SetVariableString(COM_UNSAVED_WORK_SETTING, noted.c_str());
        win_language = l.language;
        Win_ApplyDictionary(l.language);
        fake.messages.clear();
        fake.message_texts.clear();
        Win_OpenStartPages(own_version, &d);
        ASSERT_EQ(fake.messages.size(), 1u) << "the next start names nothing";
        EXPECT_EQ(Narrow(fake.messages[0].c_str()), l.title);
        const std::string text = Narrow(fake.message_texts[0].c_str());
        EXPECT_NE(text.find(l.words), std::string::npos) << text;
        EXPECT_NE(text.find(own), std::string::npos) << text;
        EXPECT_FALSE(MT_VariableExists(COM_UNSAVED_WORK_SETTING));
        fake.messages.clear();
        Win_OpenStartPages(own_version, &d);
        EXPECT_TRUE(fake.messages.empty()) << "told again";
    }
    win_language = saved_language;
    Win_ApplyDictionary(LANGUAGE_ENGLISH);
    win_dictionary = saved_dictionary;
}

// A document opened at the save before a damaged newest one and saved under
// a new name is that file's own from then on: should the new file go away
// and the session end, the work is kept as any other's whose file went
// away, however long ago the damage was found.
TEST_F(DocumentReach, WorkSavedAwayFromADamagedFileIsKeptWhenItsNewFileGoesAway) {
    const std::string file = DamagedDocument("damaged.cvl");
    ASSERT_FALSE(HasFatalFailure());
    OpenDocument("damaged.cvl", false);
    ASSERT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
    AddLayer(u"Changed");
    const std::string again = Path("again.cvl");
    SV_Rename(Wide(again).c_str());
    Sync();
    ASSERT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_EQ(unlink(again.c_str()), 0);
    // Idle, the file is looked at every quarter of a second.
    for (int i = 0; i < 20000 && SV_GetFileState() != SV_FILE_LOST; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_EQ(SV_GetFileState(), SV_FILE_LOST);
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    ASSERT_NO_FATAL_FAILURE(EndSession());
    EXPECT_TRUE(TestEnv_ReadFile(Path("damaged.cvl")) == file) << "the damaged file was written";
    EXPECT_EQ(MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, ""), again);
    if (Exists(again)) {
        Reopen(again);
        EXPECT_TRUE(HasLayer(u"Before"));
        EXPECT_TRUE(HasLayer(u"Changed"));
        SV_Shutdown();
    } else {
        ADD_FAILURE() << "the work was not kept";
    }
    MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
}

// Saving a document whose folder was renamed under it: there is no own name
// to put it back under, so the person is told that Save asks for a place,
// and it does (0), with no copy tried into a folder that is gone and no
// saving page left waiting.
TEST_F(DocumentReach, SavingADocumentWhoseFolderWentAwayAsksForAPlace) {
    ASSERT_EQ(mkdir(Path("art").c_str(), 0700), 0);
    OpenDocument("art/lost.cvl", true);
    Sync();
    TakeErrors();
    ASSERT_EQ(rename(Path("art").c_str(), Path("art2").c_str()), 0);
    ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    ASSERT_EQ(SV_GetFileState(), SV_FILE_LOST);
    const std::string said = TakeNews();
    EXPECT_NE(said.find("The folder of \"lost.cvl\" was deleted or moved away while it was open. Your work is still "
                        "here: Save asks where to keep it."),
              std::string::npos)
        << said;
    EXPECT_EQ(Com_SaveAgain(), 0);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_EQ(TakeErrors().find("Could not copy"), std::string::npos);
    EXPECT_TRUE(fake.opened_panels.empty()) << "a page opened: " << fake.opened_panels[0];
    EXPECT_EQ(SV_GetFileState(), SV_FILE_LOST);
}

// The colour "last_background_v2" holds, as a new document reads it.
std::string NewDocumentBackground() { return MT_GetVariableString("last_background_v2", ""); }

TEST_F(DocumentReach, ANewDocumentNeverTakesABackgroundThatWasTakenBack) {
    OpenDocument("*", true);
    MT_SetVariableString("last_background_v2", "0 0 1");
    auto set_background = [](float h, float s, float v) {
        snapshot_t *changed = SV_BeginChange(u"Set background color", "background", 0);
        ASSERT_EQ(SV_SetBackgroundColor(changed, h, s, v), 0);
    };
    set_background(0, 1, 1);
    EXPECT_EQ(NewDocumentBackground(), "0 1 1");
    SV_Undo();
    EXPECT_EQ(NewDocumentBackground(), "0 0 1");
    SV_Redo();
    EXPECT_EQ(NewDocumentBackground(), "0 1 1");
    // A jump back through the history.
    AddLayer(u"Later");
    ASSERT_EQ(SV_GoToSnapshot(SV_RootStepId()), 1);
    EXPECT_EQ(NewDocumentBackground(), "0 0 1");
    // A previewed colour that is cancelled.
    SV_BeginTransaction();
    snapshot_t *preview = SV_BeginChange(u"Set background color", "background", SV_CHANGE_TRANSACTION);
    ASSERT_EQ(SV_SetBackgroundColor(preview, 120, 1, 1), 0);
    EXPECT_EQ(NewDocumentBackground(), "120 1 1");
    SV_RollbackTransaction();
    EXPECT_EQ(NewDocumentBackground(), "0 0 1");
    // The colour loaded at the next start is the one in force.
    Host_LoadSettings();
    EXPECT_FLOAT_EQ(host_values.last_background_v2[1], 0.0f);
    EXPECT_FLOAT_EQ(host_values.last_background_v2[2], 1.0f);

    // Undoing a change that left the background alone keeps what the person chose.
    MT_SetVariableString("last_background_v2", "200 0.5 0.5");
    AddLayer(u"Stroke");
    SV_Undo();
    EXPECT_EQ(NewDocumentBackground(), "200 0.5 0.5");
}

}  // namespace
