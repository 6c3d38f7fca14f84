// The end of a kept document: the work of a named document whose file
// another program wrote into, which goes on in a file of its own in the
// recovery folder. It has no place of the person's choosing there, so it
// ends as an untitled document does: its close asks where to keep it, Save
// asks where, and a normal close leaves nothing for the next start to offer
// as a crash. It keeps its name all the while, also when a later start opens
// it from the recovery folder.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "corvella/frame/win_start.h"
#include "corvella/panels/p_local.h"
#include "corvella/settings/host.h"
#include "tests/common/test_env.h"
#include "tests/panels/panel_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

namespace {

const std::string theirs = "another program's picture";

std::string RecoveryFolder() {
    char16_t folder[MT_PATH_SIZE];
    EXPECT_NE(MT_GetPathEx(PATH_RECOVERY, u"", folder), nullptr);
    std::string narrow = Narrow(folder);
    while (!narrow.empty() && narrow.back() == '/') {
        narrow.pop_back();
    }
    return narrow;
}

// What the next start finds in the recovery folder; "" when nothing.
std::string OfferedAtTheNextStart() {
    char16_t found[MT_PATH_SIZE];
    return Win_FindRecoveryFile(found) ? Narrow(found) : "";
}

// The documents the recovery folder holds.
std::vector<std::string> RecoveryFiles() {
    std::vector<std::string> files;
    char16_t pattern[MT_PATH_SIZE];
    int32_t count = 0;
    char16_t **list = MT_GetPathEx(PATH_RECOVERY, u"*.cvl", pattern) ? MT_ListFolder(pattern, &count, 0) : nullptr;
    for (int32_t i = 0; i < count; i++) {
        files.push_back(Narrow(list[i]));
    }
    if (list) {
        Heap_LockedFree(list);
    }
    std::sort(files.begin(), files.end());
    return files;
}

class KeptEnd : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        saved_shown = host_values.shown_save_export_panel;
        host_values.shown_save_export_panel = 1;
    }
    void TearDown() override {
        host_values.shown_save_export_panel = saved_shown;
        unsetenv("CORVELLA_STAND_IN_LOG");
        win_quit = win_quit_t{};
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        ZoneTest_RemoveFaults();
        PanelTest::TearDown();
    }
    // Another program writes over the named document (as a copy over it
    // does) and the engine goes on in a file of its own in the recovery
    // folder; that file's path. `changed`: a layer was added and saved
    // before the write, else the document is as it was made.
    std::string KeptAfterAnotherProgramsWrite(const std::string &name, bool changed = true) {
        unlink(Path(name).c_str());
        OpenDocument(name, true);
        if (changed) {
            AddLayer(u"Before");
        }
        Sync();
        TestEnv_WriteFile(Path(name), theirs);
        SV_AskForOtherWrites();
        const std::string recovery = RecoveryFolder() + "/";
        EXPECT_TRUE(Until([&] {
            return Narrow(SV_GetDocumentPath()).rfind(recovery, 0) == 0 && SV_GetFileState() == SV_FILE_IN_PLACE &&
                   SV_IsSynchronized();
        })) << TakeErrors();
        TakeErrors();
        return Narrow(SV_GetDocumentPath());
    }
    // The dialog's calls while `act` runs, the stand-in answering "cancelled".
    template <typename F> std::string DialogCalls(F act) {
        const std::string log = Path("dialogs.log");
        unlink(log.c_str());
        setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
        act();
        unsetenv("CORVELLA_STAND_IN_LOG");
        return TestEnv_ReadFile(log);
    }
    std::u16string Caption() {
        Com_UpdateWindowTitle();
        return com.caption;
    }
    int32_t saved_shown = 0;
};

// The kept file takes the document's own name, as it stands (a "%" is no
// format), a number added when another file has it.
TEST_F(KeptEnd, TheKeptFileTakesTheDocumentsName) {
    TestEnv_WriteFile(RecoveryFolder() + "/taken.cvl", "a file kept before");
    const struct {
        const char *document, *kept;
    } cases[] = {
        {"named.cvl", "named.cvl"},
        {"100%s done.cvl", "100%s done.cvl"},
        {"taken.cvl", "taken (2).cvl"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        std::string kept = KeptAfterAnotherProgramsWrite(c.document);
        EXPECT_EQ(kept, RecoveryFolder() + "/" + c.kept);
        EXPECT_TRUE(SV_IsSheltered());
        EXPECT_EQ(TestEnv_ReadFile(Path(c.document)), theirs);
        SV_Shutdown();
        EXPECT_EQ(access(kept.c_str(), F_OK), 0) << "a kept document's file went with the engine";
        unlink(kept.c_str());
    }
}

// The window's close asks, by the document's name, as an untitled
// document's does, also when nothing was changed before the write (such a
// document is no new one to close without a word). Save asks where and
// moves the work there; "Don't save" lets it go. Either way the next start
// finds nothing to offer as a crash, and the stranger's file is left alone.
TEST_F(KeptEnd, TheCloseAsksWhereToKeepItAndLeavesNothingBehind) {
    enum { SAVED, NOT_SAVED };
    const struct {
        const char *what;
        bool changed;
        int answer;
    } cases[] = {
        {"changed, saved", true, SAVED},
        {"changed, not saved", true, NOT_SAVED},
        {"as made, saved", false, SAVED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string kept = KeptAfterAnotherProgramsWrite("named.cvl", c.changed);
        EXPECT_EQ(Caption().rfind(u"named.cvl - ", 0), 0u) << Narrow(Caption().c_str());
        Com_CloseWindow();
        EXPECT_EQ(win_quit.quit, 0) << "closed without asking";
        ASSERT_TRUE(SV_IsRunning());
        panel_t *page = UI_FindPanel(PANEL_SAVE);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(PageRowText(page), u"Do you want to save changes to named.cvl?");
        const std::string chosen = Path("chosen.cvl");
        if (c.answer == SAVED) {
            // The dialog starts at the document's name in the documents
            // folder, never in the hidden one.
            std::string asked = DialogCalls([&] { WG_Send(page->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr); });
            std::string start = std::string(getenv("HOME")) + "/Documents/Corvella/named.cvl";
            EXPECT_NE(asked.find("\t--title=Save\t"), std::string::npos) << asked;
            EXPECT_NE(asked.find("\t--filename=" + start + "\t"), std::string::npos) << asked;
            ASSERT_EQ(win_quit.quit, 0);
            {
                ScopedDialog dialog(chosen);
                WG_Send(page->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
            }
        } else {
            WG_Send(page->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
        }
        ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        EXPECT_EQ(OfferedAtTheNextStart(), "");
        EXPECT_EQ(TestEnv_ReadFile(Path("named.cvl")), theirs);
        if (c.answer == SAVED) {
            OpenDocument("chosen.cvl", false);
            EXPECT_EQ(HasLayer(u"Before"), c.changed);
            SV_Shutdown();
        }
        unlink(chosen.c_str());
        win_quit = win_quit_t{};
        CloseAll();
    }
}

// Ctrl+S asks where, as Save as does, instead of writing into the hidden
// file; the document moves to the place chosen and is the person's own
// from then on: the end of the session has nothing to tell the next start.
TEST_F(KeptEnd, SaveAsksWhereInsteadOfWritingIntoTheRecoveryFolder) {
    std::string kept = KeptAfterAnotherProgramsWrite("named.cvl");
    std::string asked = DialogCalls([] { Com_RunAction(ACTION_FILE_SAVE); });
    EXPECT_NE(asked.find("zenity\t--file-selection\t--save\t"), std::string::npos) << asked;
    EXPECT_TRUE(SV_IsSheltered()) << "cancelled, it stays where it was";
    EXPECT_EQ(Narrow(SV_GetDocumentPath()), kept);

    const std::string chosen = Path("chosen.cvl");
    {
        ScopedDialog dialog(chosen);
        Com_RunAction(ACTION_FILE_SAVE_AS);
    }
    ASSERT_TRUE(Until([] { return SV_HasFileName() && SV_IsSynchronized(); }));
    EXPECT_EQ(Narrow(SV_GetDocumentPath()), chosen);
    EXPECT_FALSE(SV_IsSheltered());
    EXPECT_EQ(OfferedAtTheNextStart(), "");
    EXPECT_EQ(Caption().rfind(u"chosen.cvl - ", 0), 0u);
    // Where it is needs no word to the next start when the session ends.
    Com_EndSession();
    EXPECT_EQ(MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, ""), "");
    EXPECT_EQ(OfferedAtTheNextStart(), "");
}

// Closed right after the write, before the work has moved: the close waits
// for the work as for a saved document's, and once the work has moved it
// asks where to keep it, once: Cancel leaves the window open.
TEST_F(KeptEnd, AClosePendingWhileTheWorkMovesAsksOnce) {
    OpenDocument("named.cvl", true);
    AddLayer(u"Before");
    Sync();
    TestEnv_WriteFile(Path("named.cvl"), theirs);
    UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);  // as the close of a saved document opens it
    SV_AskForOtherWrites();
    ASSERT_TRUE(Until([] { return UI_FindPanel(PANEL_SAVE) != nullptr; })) << TakeErrors();
    EXPECT_TRUE(SV_IsSheltered());
    WG_Send(UI_FindPanel(PANEL_SAVE)->widget, PANEL_CMD_CANCEL, 0, 0, nullptr);
    for (int i = 0; i < 50; i++) {
        SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
        Think(16);
    }
    EXPECT_EQ(UI_FindPanel(PANEL_SAVE), nullptr) << "asked again";
    EXPECT_EQ(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr);
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_TRUE(SV_IsRunning());
}

// The session ends under the person (nobody can be asked): the work stays in
// the recovery folder, and the next start says the run was asked to close,
// not that it crashed. Opened from there, the document has its name again
// (the caption, the question) and is still kept: its close asks, and only
// the person's word lets it go.
TEST_F(KeptEnd, AfterTheSessionEndsItIsNoCrashAndKeepsItsName) {
    std::string kept = KeptAfterAnotherProgramsWrite("named.cvl");
    Com_EndSession();
    ASSERT_FALSE(SV_IsRunning());
    win_quit = win_quit_t{};
    ASSERT_EQ(OfferedAtTheNextStart(), kept);
    Str_WideCopy(com_recovery_path, Wide(kept).c_str(), COM_RECOVERY_PATH_SIZE);
    panel_t *offer = UI_OpenPanel(PANEL_RECOVERY);
    EXPECT_EQ(PageRowText(offer),
              u"Corvella was asked to close and kept your work on \"named.cvl\" in a file of its own. Open it?");
    CloseAll();
    com_recovery_path[0] = 0;
    MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);

    const float white[3] = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(SV_Init(Wide(kept).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0), 1) << TakeErrors();
    EXPECT_TRUE(HasLayer(u"Before"));
    EXPECT_TRUE(SV_IsSheltered());
    EXPECT_EQ(Caption().rfind(u"named.cvl - ", 0), 0u) << Narrow(Caption().c_str());
    Com_CloseWindow();
    EXPECT_EQ(win_quit.quit, 0) << "closed without asking";
    panel_t *page = UI_FindPanel(PANEL_SAVE);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PageRowText(page), u"Do you want to save changes to named.cvl?");
    // An end that nobody chose (a storage failure, a start whose window
    // never came) leaves the only copy where it is.
    SV_Shutdown();
    EXPECT_EQ(OfferedAtTheNextStart(), kept);
}

// The session ends under the person while the work cannot stay in the
// document's file: the disk under it is full (the recovery folder, on
// another disk, has room), or the file went away and another program's file
// took its name. The work goes to the recovery folder, a named document's
// under its name, so that the next start offers it as work kept at an end
// the person did not choose, and opened from there it goes by its name and
// its close asks where to keep it. An untitled document's goes under a new
// untitled name and stays "Untitled".
TEST_F(KeptEnd, WorkKeptAtTheEndOfTheSessionKeepsTheDocumentsName) {
    enum { FULL_DISK, NAME_TAKEN };
    const struct {
        const char *what, *document;
        int road;
    } cases[] = {
        {"named, on a full disk", "named.cvl", FULL_DISK},
        {"named, its name taken", "named.cvl", NAME_TAKEN},
        {"untitled, on a full disk", "*", FULL_DISK},
        {"untitled, its name taken", "*", NAME_TAKEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool named = c.document != std::string("*");
        ZoneTest_InstallFaults();
        if (named) {
            unlink(Path(c.document).c_str());
        }
        OpenDocument(c.document, true);
        AddLayer(u"Before");
        Sync();
        const std::string own = Narrow(SV_GetDocumentPath());
        const std::vector<std::string> before = RecoveryFiles();
        if (c.road == FULL_DISK) {
            zone_fault.full_folder = own;
            ZoneTest_SetDiskFull(1);
            AddLayer(u"Held");
            ASSERT_TRUE(Until([] { return SV_IsDiskFull(); }));
        } else {
            // Its file moved away, and another program's file under its name
            // once that was noticed.
            ASSERT_EQ(rename(own.c_str(), Path("away.cvl").c_str()), 0);
            ASSERT_TRUE(Until([] { return SV_GetFileState() == SV_FILE_LOST; }));
            TestEnv_WriteFile(own, theirs);
            AddLayer(u"Held");
        }
        Com_EndSession();
        ASSERT_FALSE(SV_IsRunning());
        ZoneTest_RemoveFaults();
        win_quit = win_quit_t{};
        std::vector<std::string> added;
        for (const std::string &file : RecoveryFiles()) {
            if (std::find(before.begin(), before.end(), file) == before.end()) {
                added.push_back(file);
            }
        }
        ASSERT_EQ(added.size(), 1u) << "nothing kept in the recovery folder";
        const std::string kept = added[0], name = kept.substr(kept.rfind('/') + 1);
        if (named) {
            EXPECT_EQ(name, "named.cvl");
        } else {
            EXPECT_EQ(name.rfind("untitled-", 0), 0u) << name;
        }
        // Offered by the next start as kept at an end the person did not choose.
        Str_WideCopy(com_recovery_path, Wide(kept).c_str(), COM_RECOVERY_PATH_SIZE);
        panel_t *offer = UI_OpenPanel(PANEL_RECOVERY);
        EXPECT_EQ(PageRowText(offer),
                  named ? u"Corvella was asked to close and kept your work on \"named.cvl\" in a file of its own. Open it?"
                        : u"Corvella was asked to close and kept your unsaved file. Open it?");
        CloseAll();
        com_recovery_path[0] = 0;
        if (c.road == NAME_TAKEN) {
            EXPECT_EQ(MT_GetVariableString(COM_KEPT_DOCUMENT_SETTING, ""), kept) << "the next start is not told where";
        }
        MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);

        const float white[3] = {0.0f, 0.0f, 1.0f};
        ASSERT_EQ(SV_Init(Wide(kept).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0), 1) << TakeErrors();
        EXPECT_TRUE(HasLayer(u"Held"));
        EXPECT_EQ(SV_IsSheltered() != 0, named);
        const std::string title = named ? "named.cvl" : "Untitled";
        EXPECT_EQ(Caption().rfind(Wide(title + " - "), 0), 0u) << Narrow(Caption().c_str());
        Com_CloseWindow();
        EXPECT_EQ(win_quit.quit, 0) << "closed without asking";
        panel_t *page = UI_FindPanel(PANEL_SAVE);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(PageRowText(page), Wide("Do you want to save changes to " + title + "?"));
        SV_Shutdown();
        CloseAll();
        for (const std::string &file : RecoveryFiles()) {
            unlink(file.c_str());
            Com_ForgetEndedRun(Wide(file).c_str());
        }
        unlink(own.c_str());
        unlink(Path("away.cvl").c_str());
    }
}

}  // namespace
