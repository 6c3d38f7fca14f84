// The end of a kept document, as a person meets it: another program writes
// over the open document, the work goes on in a file of its own in the
// recovery folder, and a stroke is painted there. Ctrl+S then asks where to
// save it, the window's close asks where to keep it, and once it is kept
// where the person chose, the next start offers nothing as a crash; the
// chosen file shows every stroke. When the session ends instead (nobody to
// ask), the next start says where the work was kept and that the run was
// asked to close; the document it opens from the recovery folder still goes
// by its name, shows every stroke and its close asks again. A document the
// disk damaged, saved from its close page under a new name, or with a
// damaged tile of its background saved as a new name, leaves the damaged
// file where it was as it was, and the new file passes the check.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_disk.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/e2e/e2e_strokes.h"
#include "tests/e2e/e2e_zone.h"
#include "tests/server/zone_fixture.h"
#include "server/storage/x9_assert.h"
#include "server/storage/x9_compress.h"
#include "utilities/mem_heap.h"

namespace {

std::string RecoveryFolder(void) { return std::string(getenv("XDG_DATA_HOME")) + "/Corvella/Recovery"; }

// A session on `document`: a stroke saved, another program's copy written
// over the file (4 KB of it zeroed, as a sync tool's older copy), a second
// stroke, which finds the write and moves the work to the recovery folder
// under the document's name, and a third stroke there. The kept file.
std::string PaintThroughAnotherProgramsWrite(e2e_program_t &program, const std::string &document,
                                             std::string *theirs) {
    const std::string kept = RecoveryFolder() + "/overwritten.cvl";
    for (const std::string &old : E2E_ListDocuments(RecoveryFolder())) {
        unlink(old.c_str());
    }
    unlink(document.c_str());
    EXPECT_TRUE(E2E_StartOnDocument(program, document));
    strokes_t strokes(program.Geometry());
    EXPECT_TRUE(strokes.Paint(0));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    *theirs = TestEnv_ReadFile(document);
    EXPECT_GT(theirs->size(), 8192u);
    theirs->replace(theirs->size() / 2 - 2048, 4096, std::string(4096, '\0'));
    TestEnv_WriteFile(document, *theirs);
    EXPECT_TRUE(strokes.Paint(1));
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_ListDocuments(RecoveryFolder()) == std::vector<std::string>{kept} && E2E_FileGeneration(kept) > 0;
    })) << "the work never moved: " << program.Title();
    EXPECT_TRUE(strokes.Paint(2));
    // The window still names the document.
    EXPECT_EQ(program.Title().rfind("overwritten.cvl - ", 0), 0u) << program.Title();
    return kept;
}

// The file dialog's calls (the stand-in notes them) and its answer.
struct dialog_t {
    std::string log, answer;
    explicit dialog_t(const std::string &home) : log(home + "/dialogs.log"), answer(home + "/dialog.answer") {
        unlink(log.c_str());
        TestEnv_WriteFile(answer, "");
        setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
        setenv("CORVELLA_STAND_IN_ANSWER_FILE", answer.c_str(), 1);
    }
    ~dialog_t() {
        unsetenv("CORVELLA_STAND_IN_LOG");
        unsetenv("CORVELLA_STAND_IN_ANSWER_FILE");
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::string text = TestEnv_ReadFile(log);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            calls.push_back(text.substr(at, end - at));
        }
        return calls;
    }
};

// The window's close asks; Save is pressed with `chosen` as the place the
// dialog gives, and the program ends. The page as asked is kept by name.
void SaveFromTheClosePage(e2e_program_t &program, const e2e_window_box_t &box, const dialog_t &dialog,
                          const std::string &chosen, const char *page_name) {
    E2E_ClickClose(box);
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the close asked nothing";
    e2e_screen_t asked = E2E_Still();
    E2E_Keep(asked, page_name);
    EXPECT_TRUE(program.Running());
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(asked, E2E_FindPage(asked, box), &button_y);
    ASSERT_EQ(buttons.size(), 3u) << "Save, Don't save, Cancel";
    TestEnv_WriteFile(dialog.answer, chosen);
    E2E_Move(buttons[2], button_y - 60);
    E2E_Click(buttons[2], button_y);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// "Open unsaved file" on the start's recovery page (its footer buttons from
// the right): the kept document opens in a window of its own, and the
// untouched one closes.
void OpenTheOffered(e2e_program_t &next, const std::vector<int> &buttons, int button_y) {
    ASSERT_EQ(buttons.size(), 2u) << "Open unsaved file, Delete it";
    E2E_Move(buttons[1], button_y - 60);
    E2E_Click(buttons[1], button_y);
    EXPECT_EQ(next.WaitForExit(), 0) << "the untouched window stayed";
}

// After a kill -9: the document's file is as it was, the copy in the
// recovery folder is sound, and the next start offers the work ("Corvella
// didn't shut down correctly" with the document's name) and opens it in a
// window of its own.
void KeptAndOfferedAfterTheKill(e2e_program_t &next, const std::string &document, const std::string &file,
                                const std::string &kept, const char *shot) {
    EXPECT_TRUE(TestEnv_ReadFile(document) == file) << "the file was moved or changed";
    std::string checked = E2E_Output({CVLENGINE_PATH, "open", kept, "--fsck"});
    EXPECT_NE(checked.find("FSCK ok"), std::string::npos) << checked;
    EXPECT_EQ(checked.find("DAMAGED"), std::string::npos) << checked;
    ASSERT_TRUE(next.Start("--force-new"));
    ASSERT_TRUE(next.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = next.Geometry();
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "nothing was offered";
    e2e_screen_t offered = E2E_Still();
    E2E_Keep(offered, shot);
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(offered, E2E_FindPage(offered, box), &button_y);
    ASSERT_NO_FATAL_FAILURE(OpenTheOffered(next, buttons, button_y));
}

TEST_F(EndToEnd, AKeptDocumentsCloseAsksWhereToKeepItAndTheNextStartOffersNothing) {
    // The one-time note about saving and exporting would take the first save.
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    const std::string document = home + "/overwritten.cvl", chosen = home + "/chosen.cvl";
    dialog_t dialog(home);
    std::string theirs, kept;
    {
        e2e_program_t program;
        kept = PaintThroughAnotherProgramsWrite(program, document, &theirs);
        ASSERT_FALSE(HasFatalFailure());
        e2e_window_box_t box = program.Geometry();

        // Ctrl+S asks where (the stand-in cancels), and the work stays kept.
        E2E_Key("ctrl+s");
        ASSERT_TRUE(E2E_WaitFor([&] { return !dialog.Calls().empty(); })) << "Ctrl+S asked nothing";
        EXPECT_EQ(dialog.Calls()[0].rfind("zenity\t--file-selection\t--save\t--confirm-overwrite\t--title=Save\t", 0),
                  0u)
            << dialog.Calls()[0];
        EXPECT_FALSE(E2E_FindPage(E2E_Still(), box).found);
        EXPECT_EQ(E2E_ListDocuments(RecoveryFolder()), std::vector<std::string>{kept});

        // The close asks, and Save with a place chosen keeps the work there.
        ASSERT_NO_FATAL_FAILURE(SaveFromTheClosePage(program, box, dialog, chosen, "kept-close-page"));
    }
    ASSERT_EQ(dialog.Calls().size(), 2u);
    EXPECT_NE(dialog.Calls()[1].find("\t--filename=" + home + "/Documents/Corvella/overwritten.cvl\t"),
              std::string::npos)
        << dialog.Calls()[1];
    EXPECT_EQ(E2E_Messages(), "");
    EXPECT_TRUE(E2E_ListDocuments(RecoveryFolder()).empty()) << E2E_ListDocuments(RecoveryFolder())[0];
    EXPECT_TRUE(TestEnv_ReadFile(document) == theirs) << "their file was written";

    // The next start has nothing to recover: no page covers its document.
    {
        e2e_program_t next;
        ASSERT_TRUE(E2E_StartReady(next, "--force-new"));
        e2e_window_box_t box = next.Geometry();
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(next); })) << next.Title();
        e2e_screen_t shown = E2E_Still();
        E2E_Keep(shown, "kept-next-start");
        EXPECT_FALSE(E2E_FindPage(shown, box).found) << "a recovery page showed";
        E2E_ClickClose(box);
        EXPECT_EQ(next.WaitForExit(), 0);
    }
    // The chosen file holds every stroke, from before the write and after.
    {
        e2e_program_t again;
        ASSERT_TRUE(E2E_StartReady(again, chosen));
        strokes_t strokes(again.Geometry());
        e2e_screen_t shown = E2E_Still();
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(strokes.Shown(shown, k)) << "stroke " << k;
        }
    }
    Sys_RegistryDelete(u"shown_save_export_panel");
}

TEST_F(EndToEnd, AKeptDocumentLeftByTheEndOfTheSessionOpensAgainUnderItsName) {
    const std::string document = home + "/overwritten.cvl";
    std::string theirs, kept;
    {
        e2e_program_t program;
        kept = PaintThroughAnotherProgramsWrite(program, document, &theirs);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    ASSERT_EQ(E2E_ListDocuments(RecoveryFolder()), std::vector<std::string>{kept});

    // The next start says where the work was kept ("Your work was kept"),
    // and once that is read (Return on its "Got it") offers it: "Corvella
    // was asked to close and kept your unsaved file. Open it?". "Open
    // unsaved file" opens it in a window of its own, and the first,
    // untouched, closes.
    e2e_program_t next;
    ASSERT_TRUE(next.Start("--force-new"));
    ASSERT_TRUE(next.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = next.Geometry();
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "nothing was said";
    E2E_Keep(E2E_Still(), "kept-told-where");
    E2E_Key("Return");
    e2e_screen_t offered;
    int button_y = 0;
    std::vector<int> buttons;
    EXPECT_TRUE(E2E_WaitFor([&] {
        offered = E2E_Still();
        e2e_page_t page = E2E_FindPage(offered, box);
        buttons = page.found ? E2E_FooterButtons(offered, page, &button_y) : std::vector<int>{};
        return buttons.size() == 2;
    })) << "nothing was offered";
    E2E_Keep(offered, "kept-recovery-page");
    ASSERT_NO_FATAL_FAILURE(OpenTheOffered(next, buttons, button_y));

    e2e_program_t opened;
    EXPECT_TRUE(E2E_OpenedWithStrokes(opened, 3));
    ASSERT_NE(opened.window, 0ul) << "no window on the kept document";
    pid_t child = E2E_WindowPid(opened.window);
    EXPECT_EQ(opened.Title().rfind("overwritten.cvl - ", 0), 0u) << opened.Title();
    E2E_Keep(E2E_Screenshot(), "kept-reopened");
    ASSERT_GT(child, 0);

    // Its close asks again, by its name; "Don't save" lets the work go, and
    // nothing is left for a start to offer.
    e2e_window_box_t reopened = E2E_WindowGeometry(opened.window);
    E2E_ClickClose(reopened);
    ASSERT_TRUE(E2E_WaitForPage(reopened, true)) << "the close asked nothing";
    e2e_screen_t asked = E2E_Screenshot();
    E2E_Keep(asked, "kept-reopened-close-page");
    buttons = E2E_FooterButtons(asked, E2E_FindPage(asked, reopened), &button_y);
    ASSERT_EQ(buttons.size(), 3u) << "Save, Don't save, Cancel";
    E2E_Move(buttons[1], button_y - 60);
    E2E_Click(buttons[1], button_y);
    EXPECT_TRUE(E2E_WaitFor([&] { return kill(child, 0) != 0; })) << "the kept document's window never ended";
    EXPECT_TRUE(E2E_ListDocuments(RecoveryFolder()).empty());
    EXPECT_TRUE(TestEnv_ReadFile(document) == theirs) << "their file was written";
    Sys_RegistryDelete(u"kept_document");
}

// A new document with `count` strokes saved, and its window closed.
void PaintSavedAndClose(const std::string &document, int count) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    strokes_t strokes(program.Geometry());
    for (int k = 0; k < count; k++) {
        ASSERT_TRUE(strokes.Paint(k)) << "stroke " << k;
    }
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    ASSERT_EQ(program.WaitForExit(), 0);
}

// Three strokes saved; then the disk zeroes 4096 bytes of the file's
// largest stored piece but the head, one of the strokes' pixels. Opened, the
// piece is read and told of; a fourth stroke, and the window's close asks:
// Save with a new name chosen. The damaged file keeps its name and its bytes,
// the new one passes the file check and shows every stroke that could still
// be read, and the fourth.
TEST_F(EndToEnd, ADamagedDocumentSavedFromTheClosePageStaysAsItWasAndTheNewFileIsSound) {
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    const std::string document = home + "/damaged.cvl", chosen = home + "/chosen.cvl";
    unlink(document.c_str());
    unlink(chosen.c_str());
    ASSERT_NO_FATAL_FAILURE(PaintSavedAndClose(document, 3));
    std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(document);
    extents.erase(0);  // the head, without which nothing opens
    auto largest = std::max_element(extents.begin(), extents.end(),
                                    [](const auto &a, const auto &b) { return a.second.second < b.second.second; });
    ASSERT_NE(largest, extents.end());
    std::string file = TestEnv_ReadFile(document);
    const int64_t from = largest->second.first;
    std::fill(file.begin() + from, file.begin() + from + std::min<int64_t>(largest->second.second, 4096), '\0');
    TestEnv_WriteFile(document, file);

    dialog_t dialog(home);
    std::vector<int> readable = {3};  // the stroke painted after the notice
    {
        // A document kept as it is never shows as saved.
        e2e_program_t program;
        ASSERT_TRUE(program.Start(document));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
        e2e_window_box_t box = program.Geometry();
        ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the damaged tile was not told of";
        E2E_Key("Return");
        ASSERT_TRUE(E2E_WaitForPage(box, false));
        // Once its closing has ended, the canvas takes presses again. What the
        // zeroed piece held shows as clear: a tile's part of the strokes, or a
        // whole stroke where the storage kept that stroke's pixels in one piece.
        e2e_screen_t opened = E2E_Still();
        strokes_t strokes(box);
        for (int k = 0; k < 3; k++) {
            if (strokes.Shown(opened, k)) {
                readable.push_back(k);
            }
        }
        EXPECT_GE(readable.size(), 3u) << "more than the zeroed piece was lost";
        ASSERT_TRUE(strokes.Paint(3));
        ASSERT_NO_FATAL_FAILURE(SaveFromTheClosePage(program, box, dialog, chosen, "damaged-close-page"));
    }
    EXPECT_TRUE(TestEnv_ReadFile(document) == file) << "the damaged file was moved or changed";
    std::string checked = E2E_Output({CVLENGINE_PATH, "open", chosen, "--fsck"});
    EXPECT_NE(checked.find("FSCK ok"), std::string::npos) << checked;
    {
        e2e_program_t again;
        ASSERT_TRUE(E2E_StartReady(again, chosen));
        strokes_t strokes(again.Geometry());
        EXPECT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t shown = E2E_Screenshot();
            return std::all_of(readable.begin(), readable.end(), [&](int k) { return strokes.Shown(shown, k); });
        })) << "not every readable stroke shows";
    }
    Sys_RegistryDelete(u"shown_save_export_panel");
}

// The disk zeroes up to 4096 bytes of the largest stored tile of the
// document (a tile's stored form begins with its mark); the file's bytes
// then.
void ZeroLargestTile(const std::string &document, std::string *file) {
    std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(document);
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(document, 0, &zone), 0);
    int32_t tile = -1;
    for (const auto &[id, extent] : extents) {
        uint8_t *bytes = nullptr;
        if (X9_ReadDecoded(&Zone, zone, id, &bytes, __LINE__) > 0 && bytes[0] == 0x4E &&
            (tile < 0 || extent.second > extents[tile].second)) {
            tile = id;
        }
        Heap_LockedFree(bytes);
    }
    Zone.close(zone, 0);
    ASSERT_GT(tile, 0) << "no tile stored";
    *file = TestEnv_ReadFile(document);
    const int64_t from = extents[tile].first;
    std::fill(file->begin() + from, file->begin() + from + std::min<int64_t>(extents[tile].second, 4096), '\0');
    TestEnv_WriteFile(document, *file);
}

// Strokes below where notices show over the canvas.
strokes_t Below(const e2e_window_box_t &box) {
    strokes_t strokes(box);
    strokes.top += box.height / 4;
    return strokes;
}

// Three strokes painted on the background layer, which the document has
// selected; then the disk zeroes part of the file's largest stored tile, of
// the strokes on the background. Opened, the damaged part
// stands in the background colour and is told of; the strokes painted
// again, over it, and Save as a new name: the program goes on and saves.
// The damaged file keeps its name and its bytes; the new one passes the
// file check and opens again without a word of damage, every stroke whole.
TEST_F(EndToEnd, ADamagedBackgroundSavedAsANewNameIsSound) {
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    const std::string document = home + "/background.cvl", chosen = home + "/chosen.cvl";
    unlink(document.c_str());
    unlink(chosen.c_str());
    // The engine driver makes the document with its background alone
    // selected, as a click on its row leaves it.
    std::string made = E2E_Output(
        {"/bin/sh", "-c", std::string("echo 'select Background' | '") + CVLENGINE_PATH + "' run '" + document + "' --create"});
    ASSERT_NE(made.find("READY"), std::string::npos) << made;
    {
        e2e_program_t program;
        ASSERT_TRUE(program.Start(document));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus() && E2E_Saved(program); })) << program.Title();
        strokes_t strokes = Below(program.Geometry());
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(strokes.Paint(k)) << "stroke " << k;
        }
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
        E2E_ClickClose(program.Geometry());
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    std::string file;
    ASSERT_NO_FATAL_FAILURE(ZeroLargestTile(document, &file));

    dialog_t dialog(home);
    {
        e2e_program_t program;
        ASSERT_TRUE(program.Start(document));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
        e2e_window_box_t box = program.Geometry();
        // The notice over the canvas names the layer and step; below it, what
        // the damaged tile held shows in the background colour.
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_NoticePixels(E2E_Screenshot(), box) > 1000; }))
            << "the damaged tile was not told of";
        E2E_Keep(E2E_Screenshot(), "damaged-background-told");
        // The strokes painted again, over the damaged part.
        strokes_t strokes = Below(box);
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(strokes.Paint(k)) << "stroke " << k;
        }
        // Save as with a new name chosen: the program goes on, in that file.
        TestEnv_WriteFile(dialog.answer, chosen);
        E2E_Key("ctrl+shift+s");
        ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().rfind("chosen.cvl", 0) == 0 && E2E_Saved(program); }))
            << program.Title();
        E2E_Keep(E2E_Screenshot(), "damaged-background-saved-as");
        EXPECT_TRUE(program.Running());
        E2E_ClickClose(box);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_TRUE(TestEnv_ReadFile(document) == file) << "the damaged file was moved or changed";
    std::string checked = E2E_Output({CVLENGINE_PATH, "open", chosen, "--fsck"});
    EXPECT_NE(checked.find("FSCK ok"), std::string::npos) << checked;
    EXPECT_EQ(checked.find("DAMAGED"), std::string::npos) << checked;
    {
        e2e_program_t again;
        ASSERT_TRUE(E2E_StartReady(again, chosen));
        strokes_t strokes = Below(again.Geometry());
        EXPECT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t shown = E2E_Screenshot();
            for (int k = 0; k < 3; k++) {
                if (E2E_PaintedOnRow(shown, strokes.x0 + 10, strokes.x1 - 10, strokes.Y(k)) < strokes.x1 - strokes.x0 - 24) {
                    return false;
                }
            }
            return true;
        })) << "a stroke is not whole";
        EXPECT_FALSE(E2E_FindPage(E2E_Still(), again.Geometry()).found) << "the new file was told of as damaged";
    }
    Sys_RegistryDelete(u"shown_save_export_panel");
}

// Two strokes saved on a new document's layer; then the disk zeroes part of
// its largest stored tile. Opened, the damage is told of, and a
// third stroke sends the work to the recovery folder under the document's
// name, where it is saved. Killed there (kill -9), the next start offers it
// by that name; opened, it shows every stroke, and the damaged file keeps
// its name and its bytes.
TEST_F(EndToEnd, ADamagedDocumentsWorkSurvivesAKillAndIsOfferedByName) {
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    const std::string document = home + "/broken.cvl", kept = RecoveryFolder() + "/broken.cvl";
    for (const std::string &old : E2E_ListDocuments(RecoveryFolder())) {
        unlink(old.c_str());
    }
    unlink(document.c_str());
    ASSERT_NO_FATAL_FAILURE(PaintSavedAndClose(document, 2));
    std::string file;
    ASSERT_NO_FATAL_FAILURE(ZeroLargestTile(document, &file));
    // The move makes the file in the recovery folder one commit past the
    // damaged one's; the work is there with the engine's first commit.
    const int64_t moved = E2E_FileGeneration(document) + 1;
    {
        e2e_program_t program;
        ASSERT_TRUE(program.Start(document));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        e2e_window_box_t box = program.Geometry();
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_NoticePixels(E2E_Screenshot(), box) > 1000; }))
            << "the damaged tile was not told of";
        strokes_t strokes(box);
        ASSERT_TRUE(strokes.Paint(2));
        ASSERT_TRUE(E2E_WaitFor([&] {
            return E2E_ListDocuments(RecoveryFolder()) == std::vector<std::string>{kept} &&
                   E2E_FileGeneration(kept) > moved;
        })) << "the work never went to the recovery folder: " << program.Title();
        EXPECT_EQ(program.Title().rfind("broken.cvl - ", 0), 0u) << program.Title();
        ASSERT_EQ(kill(program.pid, SIGKILL), 0);
        program.WaitForExit();
    }
    e2e_program_t next;
    ASSERT_NO_FATAL_FAILURE(KeptAndOfferedAfterTheKill(next, document, file, kept, "damaged-kill-offered"));
    e2e_program_t opened;
    EXPECT_TRUE(E2E_OpenedWithStrokes(opened, 3));
    EXPECT_EQ(opened.Title().rfind("broken.cvl - ", 0), 0u) << opened.Title();
    E2E_Keep(E2E_Screenshot(), "damaged-kill-reopened");
    opened.pid = E2E_WindowPid(opened.window);
    Sys_RegistryDelete(u"shown_save_export_panel");
}


// A stroke painted far away and undone: only the undone step shows its
// tiles, and nothing a window on the document draws reads them. The one
// that holds the stroke's pixels (the largest; the engine reads the nodes
// above it when the first stroke painted drops the undone step, and would
// find damage there itself) is then stored anew 4096 pixels wide, as
// another writer would leave it,
// its digest right for its bytes. Opened in the window, nothing is said; the
// first stroke painted finds the piece in the storage's check before the
// first write: the work goes to the recovery folder under the document's
// name, the person is told, and the file keeps every byte. Killed there
// (kill -9), the next start offers the work by name and it shows its stroke.
TEST_F(EndToEnd, APieceThatDoesNotFitItsPlaceKeepsTheFileAndTheWorkIsOfferedByName) {
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    const std::string document = home + "/unfit.cvl", kept = RecoveryFolder() + "/unfit.cvl";
    for (const std::string &old : E2E_ListDocuments(RecoveryFolder())) {
        unlink(old.c_str());
    }
    unlink(document.c_str());
    std::string made = E2E_Output({"/bin/sh", "-c",
                                   std::string("printf 'select Background\\nstroke 0 3000 3000 1 3090 3000 1\\nundo\\nsync\\nmark\\n' | '") +
                                       CVLENGINE_PATH + "' run '" + document + "' --create"});
    ASSERT_NE(made.find("MARK"), std::string::npos) << made;
    const std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(document);
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(document, 0, &zone), 0);
    int32_t tile = -1;
    std::string raw;
    for (const auto &[id, extent] : extents) {
        uint8_t *bytes = nullptr;
        int64_t n = X9_ReadDecoded(&Zone, zone, id, &bytes, __LINE__);
        if (n > 57 && n > (int64_t)raw.size() && bytes[0] == 0x4E) {
            tile = id;
            raw.assign((const char *)bytes, (size_t)n);
        }
        Heap_LockedFree(bytes);
    }
    ASSERT_GT(tile, 0) << "no tile stored";
    const uint32_t width = 4096;
    memcpy(&raw[13], &width, 4);
    std::string stored((size_t)X9_CompressBound((int32_t)raw.size(), 6), '\0');
    stored.resize((size_t)X9_Compress(&stored[0], raw.data(), (int32_t)raw.size(), 6));
    ASSERT_EQ(Zone.write(zone, tile, (int32_t)stored.size(), stored.data()), 0);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    const std::string file = TestEnv_ReadFile(document);
    const int64_t moved = E2E_FileGeneration(document) + 1;
    {
        e2e_program_t program;
        ASSERT_TRUE(program.Start(document));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.HasFocus(); }));
        e2e_window_box_t box = program.Geometry();
        EXPECT_FALSE(E2E_FindPage(E2E_Still(), box).found) << "something was said at the open";
        // Below the notice, which may come before the stroke shows.
        strokes_t strokes = Below(box);
        ASSERT_TRUE(strokes.Paint(0));
        // The notice over the canvas says where the work goes on.
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_NoticePixels(E2E_Screenshot(), box) > 1000; }))
            << "the piece was not told of";
        E2E_Keep(E2E_Screenshot(), "unfit-piece-told");
        ASSERT_TRUE(E2E_WaitFor([&] {
            return E2E_ListDocuments(RecoveryFolder()) == std::vector<std::string>{kept} &&
                   E2E_FileGeneration(kept) > moved;
        })) << "the work never went to the recovery folder: " << program.Title();
        EXPECT_EQ(program.Title().rfind("unfit.cvl - ", 0), 0u) << program.Title();
        ASSERT_EQ(kill(program.pid, SIGKILL), 0);
        program.WaitForExit();
    }
    e2e_program_t next;
    ASSERT_NO_FATAL_FAILURE(KeptAndOfferedAfterTheKill(next, document, file, kept, "unfit-piece-offered"));
    e2e_program_t opened;
    ASSERT_TRUE(E2E_WaitFor([&] {
        std::vector<unsigned long> ids = E2E_ProgramWindows();
        opened.window = ids.empty() ? 0 : ids[0];
        return opened.window != 0 && opened.Title().rfind("unfit.cvl - ", 0) == 0;
    })) << "the offered work did not open under its name";
    opened.pid = E2E_WindowPid(opened.window);
    strokes_t strokes = Below(E2E_WindowGeometry(opened.window));
    EXPECT_TRUE(E2E_WaitFor([&] { return strokes.Shown(E2E_Screenshot(), 0); }))
        << "the stroke is not in the offered work";
    E2E_Keep(E2E_Screenshot(), "unfit-piece-reopened");
    Sys_RegistryDelete(u"shown_save_export_panel");
}

}  // namespace
