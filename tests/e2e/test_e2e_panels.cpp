// The panels a person meets on a document's way in and out: closing a
// changed untitled document asks whether to save it, "Don't save" ends the
// program and leaves no unsaved file behind, and an unsaved file of an
// earlier run is offered by the recovery page at the next start.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_strokes.h"

namespace {

std::string RecoveryFolder(void) {
    const char *data = getenv("XDG_DATA_HOME");
    return std::string(data ? data : "") + "/Corvella/Recovery";
}

std::vector<std::string> RecoveryFiles(void) {
    std::vector<std::string> names;
    DIR *dir = opendir(RecoveryFolder().c_str());
    for (dirent *e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
        std::string name = e->d_name;
        if (E2E_EndsWith(name, ".cvl")) {
            names.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return names;
}

TEST_F(EndToEnd, ClosingAChangedUntitledDocumentAsksAndDontSaveLeavesNothing) {
    e2e_program_t first;
    ASSERT_TRUE(first.Start("--force-new"));
    ASSERT_TRUE(first.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return first.HasFocus(); }));
    e2e_window_box_t box = first.Geometry();
    ASSERT_GT(box.width, 0);
    EXPECT_TRUE(E2E_WaitForPage(box, false));
    ASSERT_EQ(RecoveryFiles().size(), 1u);  // the untitled document's working file

    // A new layer changes the document. The program takes keys once it has
    // shown its document.
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("ctrl+shift+n");
    ASSERT_TRUE(E2E_WaitFor([&] { return first.Title().find("[Layer 1]") == std::string::npos; })) << first.Title();
    E2E_ClickClose(box);
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the save page did not show";
    EXPECT_TRUE(first.Running());

    // "Don't save", the second footer button from the right.
    e2e_screen_t shown = E2E_Still();
    e2e_page_t page = E2E_FindPage(shown, box);
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(shown, page, &button_y);
    ASSERT_EQ(buttons.size(), 3u) << "Save, Don't save, Cancel";
    int button_x = buttons[1];
    E2E_Move(button_x, button_y - 60);
    E2E_Click(button_x, button_y);
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
    EXPECT_TRUE(RecoveryFiles().empty()) << RecoveryFiles()[0];

    // The next start has nothing to recover: once its document shows and
    // the window stands still, no page covers it.
    e2e_program_t second;
    ASSERT_TRUE(second.Start("--force-new"));
    ASSERT_TRUE(second.WaitForWindow());
    e2e_window_box_t again = second.Geometry();
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(second); })) << second.Title();
    EXPECT_FALSE(E2E_FindPage(E2E_Still(), again).found) << "a recovery page showed";
    E2E_ClickClose(again);
    EXPECT_EQ(second.WaitForExit(), 0);
}

TEST_F(EndToEnd, AnUnsavedFileOfAnEarlierRunIsOfferedAtStart) {
    std::string folder = RecoveryFolder();
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
    std::string left_behind = RecoveryFolder() + "/untitled-0001.cvl";
    TestEnv_WriteFile(left_behind, "an unsaved document of a run that crashed");

    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = program.Geometry();
    EXPECT_TRUE(E2E_WaitForPage(box, true)) << "the recovery page did not show";
    // The page only offers: the file stays until the user decides.
    EXPECT_EQ(access(left_behind.c_str(), F_OK), 0);
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
    unlink(left_behind.c_str());
}

// Escape on the save page and a stroke at once, in the frame the page starts
// to go: the page stays the modal root until its closing ends, and the
// stroke begun beside it is painted and kept all the same.
TEST_F(EndToEnd, AStrokeBegunAsAPageIsCancelledIsPaintedAndKept) {
    for (const std::string &name : RecoveryFiles()) {
        unlink((RecoveryFolder() + "/" + name).c_str());
    }
    int first_y = 0, x0 = 0, x1 = 0, y = 0, first_x0 = 0, first_x1 = 0;
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
        e2e_window_box_t box = program.Geometry();
        first_x0 = box.x + box.width / 4, first_x1 = box.x + box.width * 3 / 4, first_y = box.y + box.height / 5;
        E2E_Stroke(first_x0, first_x1, first_y);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_StrokeShown(E2E_Screenshot(), first_x0, first_x1, first_y); }));
        E2E_ClickClose(box);
        ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the save page did not show";
        e2e_screen_t shown = E2E_Still();
        E2E_Keep(shown, "save-page");
        e2e_page_t page = E2E_FindPage(shown, box);
        ASSERT_TRUE(page.found);
        x0 = box.x + box.width / 10, x1 = page.left - 40, y = (page.body_top + page.body_bottom) / 2;
        ASSERT_GT(x1 - x0, 150) << "no room for a stroke beside the page";
        E2E_KeyThenStroke("Escape", x0, x1, y);
        // The page dims the canvas while it shows: the paper is looked at
        // once it has gone and the window stands still.
        EXPECT_TRUE(E2E_WaitForPage(box, false));
        E2E_Keep(E2E_Still(), "after-cancel");
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_StrokeShown(E2E_Screenshot(), x0, x1, y); }))
            << "the stroke begun as the page went was not painted";
        EXPECT_TRUE(program.Running()) << "Escape is the page's Cancel";
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    std::vector<std::string> kept = RecoveryFiles();
    ASSERT_EQ(kept.size(), 1u);
    e2e_program_t again;
    ASSERT_TRUE(again.Start(RecoveryFolder() + "/" + kept[0]));
    ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return E2E_StrokeShown(s, first_x0, first_x1, first_y) && E2E_StrokeShown(s, x0, x1, y);
    })) << "the strokes were not kept";
    ASSERT_EQ(kill(again.pid, SIGTERM), 0);
    EXPECT_EQ(again.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
    for (const std::string &name : RecoveryFiles()) {
        unlink((RecoveryFolder() + "/" + name).c_str());
    }
}

}  // namespace
