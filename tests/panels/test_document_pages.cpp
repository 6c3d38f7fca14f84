// The recovery and save pages and the waiting pages, on documents of the
// real image engine with its storage thread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "corvella/settings/host.h"
#include "corvella/panels/p_local.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"
#include "win/win_input.h"

namespace {

class DocumentPages : public PanelTest {
  protected:
    void TearDown() override {
        win_quit = win_quit_t{};
        PanelTest::TearDown();
    }
};

TEST_F(DocumentPages, RecoveryOpensOrDeletesTheFileAndCloses) {
    std::string file = Path("recovered.cvl");
    TestEnv_WriteFile(file, "x");
    Str_WideCopy(com_recovery_path, Wide(file).c_str(), COM_RECOVERY_PATH_SIZE);
    panel_t *panel = UI_OpenPanel(PANEL_RECOVERY);
    EXPECT_EQ(PageRowText(panel), u"Corvella didn't shut down correctly. Open last unsaved file?");
    WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);  // "Delete it"
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);

    // A file already gone still closes the page.
    panel_t *again = UI_OpenPanel(PANEL_RECOVERY);
    WG_Send(again->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
    EXPECT_EQ(again->state, PANEL_STATE_CLOSING);
    com_recovery_path[0] = 0;
}

// The page tells a run that crashed from one that was asked to close and
// kept the file on purpose; deleting the file drops the note with it.
TEST_F(DocumentPages, RecoverySaysWhetherTheRunBeforeWasEndedOrCrashed) {
    std::string file = Path("kept.cvl");
    TestEnv_WriteFile(file, "x");
    Str_WideCopy(com_recovery_path, Wide(file).c_str(), COM_RECOVERY_PATH_SIZE);
    panel_t *crashed = UI_OpenPanel(PANEL_RECOVERY);
    EXPECT_EQ(PageRowText(crashed), u"Corvella didn't shut down correctly. Open last unsaved file?");
    UI_ClosePanel(crashed, -1);

    // The end of a session on a changed untitled document leaves the note.
    OpenDocument("*", true);
    std::u16string working = SV_GetDocumentPath();
    ASSERT_NE(SV_CreateLayer(SV_BeginChange(u"Change", nullptr, 0), 0, u"Work", 0), nullptr);
    Com_EndSession();
    EXPECT_TRUE(Com_WasEndedRun(working.c_str()));
    Str_WideCopy(com_recovery_path, working.c_str(), COM_RECOVERY_PATH_SIZE);
    panel_t *ended = UI_OpenPanel(PANEL_RECOVERY);
    EXPECT_EQ(PageRowText(ended), u"Corvella was asked to close and kept your unsaved file. Open it?");
    WG_Send(ended->widget, 1005, 0, 0, nullptr);  // "Delete it"
    EXPECT_FALSE(Com_WasEndedRun(working.c_str()));
    com_recovery_path[0] = 0;
}

// The recovery file of a named document's work, kept in the recovery
// folder under its name, may be the only whole copy of that work: the page
// names it, and "Delete it" asks once more (Cancel keeps the file and the
// page; the answer deletes it and closes both). An untitled document's
// recovery file goes with the one click, as the page always did.
TEST_F(DocumentPages, RecoveryNamesAKeptCopyAndAsksBeforeDeletingIt) {
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"", folder), nullptr);
    std::string recovery = Narrow(folder);
    while (!recovery.empty() && recovery.back() == '/') {
        recovery.pop_back();
    }
    const struct {
        const char *name;
        const char16_t *said;  // null: the untitled page's words
    } cases[] = {
        {"untitled-0007.cvl", nullptr},
        {"pic.cvl", u"Corvella didn't shut down correctly. Your work on \"pic.cvl\" was kept in a file of its own. "
                    u"Open it?"},
        {"pic (2).cvl", u"Corvella didn't shut down correctly. Your work on \"pic (2).cvl\" was kept in a file of "
                        u"its own. Open it?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = recovery + "/" + c.name;
        TestEnv_WriteFile(file, "x");
        Str_WideCopy(com_recovery_path, Wide(file).c_str(), COM_RECOVERY_PATH_SIZE);
        panel_t *panel = UI_OpenPanel(PANEL_RECOVERY);
        EXPECT_EQ(PageRowText(panel),
                  c.said ? c.said : u"Corvella didn't shut down correctly. Open last unsaved file?");
        WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);  // "Delete it"
        if (c.said == nullptr) {
            EXPECT_NE(access(file.c_str(), F_OK), 0) << "one click, and the file is gone";
            EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
            EXPECT_EQ(UI_FindPanel(PANEL_CONFIRM), nullptr);
            continue;
        }
        EXPECT_EQ(access(file.c_str(), F_OK), 0) << "deleted without asking again";
        EXPECT_NE(panel->state, PANEL_STATE_CLOSING);
        panel_t *asked = UI_FindPanel(PANEL_CONFIRM);
        ASSERT_NE(asked, nullptr) << "nothing asked";
        WG_Send(asked->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);  // Cancel
        EXPECT_EQ(access(file.c_str(), F_OK), 0) << "Cancel deleted it";
        EXPECT_NE(panel->state, PANEL_STATE_CLOSING) << "Cancel closed the recovery page";

        WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
        asked = UI_FindPanel(PANEL_CONFIRM);
        ASSERT_NE(asked, nullptr);
        WG_Send(asked->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);  // "Delete it"
        EXPECT_NE(access(file.c_str(), F_OK), 0);
        EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
        CloseAll();
    }
    com_recovery_path[0] = 0;
}

TEST_F(DocumentPages, SaveOnATitledDocumentWaitsAtOnce) {
    OpenDocument("drawing.cvl", true);
    panel_t *panel = UI_OpenPanel(PANEL_SAVE);
    EXPECT_EQ(PageRowText(panel), u"Do you want to save changes to drawing.cvl?");
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    EXPECT_NE(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_OPENING);  // stays underneath
    // Once the storage holds everything the window closes by itself.
    Sync();
    ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
}

TEST_F(DocumentPages, SaveOnAnUntitledDocumentNamesItWithoutBlocking) {
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_SAVE);
    EXPECT_EQ(PageRowText(panel), u"Do you want to save changes to Untitled?");
    {
        ScopedDialog cancelled("");
        WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    }
    EXPECT_EQ(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr);
    EXPECT_FALSE(SV_HasFileName());
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING);

    std::string chosen = Path("named.cvl");
    {
        ScopedDialog dialog(chosen);
        WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    }
    // The page returned at once; the wait page follows the storage's answer.
    EXPECT_EQ(UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT), nullptr);
    ASSERT_TRUE(Until([] { return UI_FindPanel(PANEL_WAIT_SAVING_AND_QUIT) != nullptr; }));
    // Named, it is saved under that name, and the window then closes.
    ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
    EXPECT_EQ(access(chosen.c_str(), F_OK), 0);
}

// Closing a document whose file went away: Save puts it back under its own
// name when that is free, else asks for a place, and the window closes once
// it is saved there; a stranger's file under its name is left alone.
class LostDocumentPages : public DocumentPages {
  protected:
    void SaveOnClose(bool replaced) {
        std::string own = Path("went.cvl"), chosen = Path("chosen.cvl");
        OpenDocument("went.cvl", true);
        Sync();
        ASSERT_EQ(unlink(own.c_str()), 0);
        ASSERT_TRUE(Until([] { return SV_GetFileState() == SV_FILE_LOST; }));
        // A stranger's file under its name once it was found gone.
        if (replaced) {
            TestEnv_WriteFile(own, "a stranger's file");
        }
        panel_t *panel = UI_OpenPanel(PANEL_SAVE);
        {
            ScopedDialog dialog(replaced ? chosen : "");
            WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
        }
        ASSERT_TRUE(Until([] { return win_quit.quit != 0; })) << "never saved";
        std::string kept = replaced ? chosen : own;
        EXPECT_TRUE(std::u16string(SV_DocumentPath()) == Wide(kept));
        EXPECT_EQ(access(kept.c_str(), F_OK), 0);
        if (replaced) {
            EXPECT_EQ(TestEnv_ReadFile(own), "a stranger's file");
        }
    }
};

TEST_F(LostDocumentPages, SaveOnADeletedDocumentPutsItBackUnderItsName) { SaveOnClose(false); }

TEST_F(LostDocumentPages, SaveOnAReplacedDocumentAsksForAPlace) { SaveOnClose(true); }

// Naming an untitled document starts the dialog where a person looks for it
// again: the program's documents folder, under the name the question shows.
TEST_F(DocumentPages, TheDialogOfAnUntitledDocumentStartsAtItsNameInTheDocumentsFolder) {
    OpenDocument("*", true);
    std::string calls = Path("dialogs.log");
    setenv("CORVELLA_STAND_IN_LOG", calls.c_str(), 1);
    panel_t *panel = UI_OpenPanel(PANEL_SAVE);
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);  // Save; the stand-in cancels
    unsetenv("CORVELLA_STAND_IN_LOG");
    std::string text = TestEnv_ReadFile(calls);
    std::string start = std::string(getenv("HOME")) + "/Documents/Corvella/Untitled.cvl";
    EXPECT_NE(text.find("\t--filename=" + start + "\t"), std::string::npos) << text;
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(DocumentPages, DontSaveEndsTheProgramAndCancelKeepsTheWindow) {
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_SAVE);
    WG_Send(panel->widget, PANEL_CMD_CANCEL, 0, 0, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
    EXPECT_EQ(win_quit.quit, 0);
    panel = UI_OpenPanel(PANEL_SAVE);
    WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);  // Don't save
    EXPECT_EQ(win_quit.quit, 1);
    EXPECT_FALSE(sv.running);
}

TEST_F(DocumentPages, WaitSavingClosesOnceSynchronizedAndNamesItsWayOut) {
    host_values.auto_save = 0;
    panel_t *skip = UI_OpenPanel(PANEL_WAIT_SAVING);
    EXPECT_EQ(std::u16string(skip->button2->label), u"Skip save and keep using Cvl");
    WG_Send(skip->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
    EXPECT_EQ(skip->state, PANEL_STATE_CLOSING);
    host_values.auto_save = 1;

    OpenDocument("kept.cvl", true);
    Sync();
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_SAVING);
    EXPECT_EQ(std::u16string(panel->button2->label), u"Keep using Cvl while saving");
    Think(0);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(DocumentPages, WaitSavingAndQuitCancelClosesOnlyThePanel) {
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    EXPECT_NE(panel->footer_text, nullptr);  // the engine's status
    WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
    Think(16, 3);  // a closing page no longer closes the window
    EXPECT_EQ(win_quit.quit, 0);
    EXPECT_TRUE(sv.running);

    // Left open, it closes the window once the engine is synchronised.
    UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    ASSERT_TRUE(Until([] { return win_quit.quit != 0; }));
}

// The modal panels that show, newest first.
std::vector<int32_t> ShownModals() {
    std::vector<int32_t> ids;
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if ((p->flags & PANEL_FLAG_MODAL) && p->widget->visible && p->state != PANEL_STATE_CLOSING) {
            ids.push_back(p->id);
        }
    }
    return ids;
}

// One page at a time, the newer first: the window closed while the note on
// saving and exporting is up shows the close page alone, and the note comes
// back when the close page is cancelled.
TEST_F(DocumentPages, APageOpenedOverAnotherShowsAloneUntilItGoes) {
    OpenDocument("*", true);
    ASSERT_NE(SV_BeginChange(u"Work", nullptr, 0), nullptr);  // work the close must ask about
    host_values.shown_save_export_panel = 0;
    Com_RunAction(ACTION_FILE_SAVE);
    Settle();
    ASSERT_EQ(ShownModals(), std::vector<int32_t>{PANEL_MESSAGE}) << "the note on saving and exporting";
    panel_t *note = ui_panels.next;
    Com_CloseWindow();  // the window's close button
    Settle();
    ASSERT_NE(ui_panels.next, note) << "the window's close opens its page";
    panel_t *close = ui_panels.next;
    EXPECT_EQ(ShownModals(), std::vector<int32_t>{close->id}) << "the close page shows alone";
    EXPECT_EQ(note->state, PANEL_STATE_HIDDEN) << "the note waits under it";
    UI_ClosePanel(close, -1);
    Settle();
    EXPECT_EQ(ShownModals(), std::vector<int32_t>{PANEL_MESSAGE}) << "the note comes back";
    EXPECT_EQ(note->state, PANEL_STATE_OPEN);
    EXPECT_EQ(win_quit.quit, 0);
}

}  // namespace
