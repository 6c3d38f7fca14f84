// Another program saves over the open document the way editors and sync
// tools do: a copy written beside it and moved over its name. From then on
// the file the program holds has no name, and a crash would take every
// stroke since with it; the work goes on in a file of its own in the
// recovery folder instead, so that a kill -9 afterwards loses nothing: the
// next start offers that file by the document's name, asks once more before
// "Delete it" throws it away, and opens it with every stroke.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/e2e/e2e_strokes.h"
#include "tests/e2e/e2e_zone.h"

namespace {

std::string RecoveryFolder(void) { return std::string(getenv("XDG_DATA_HOME")) + "/Corvella/Recovery"; }

// (The next start's own new document is in the recovery folder as well.)
bool Holds(const std::vector<std::string> &files, const std::string &file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// The footer buttons of the page shown over `box` once there are `count`.
std::vector<int> PageButtons(const e2e_window_box_t &box, size_t count, int *row, const char *keep) {
    std::vector<int> buttons;
    e2e_screen_t shown;
    E2E_WaitFor([&] {
        shown = E2E_Still();
        e2e_page_t page = E2E_FindPage(shown, box);
        buttons = page.found ? E2E_FooterButtons(shown, page, row) : std::vector<int>{};
        return buttons.size() == count;
    });
    E2E_Keep(shown, keep);
    return buttons;
}

TEST_F(EndToEnd, AFileReplacedByAMoveThenACrashKeepsEveryStroke) {
    const std::string document = home + "/pic.cvl", theirs = home + "/pic.cvl.partial";
    const std::string kept = RecoveryFolder() + "/pic.cvl";
    for (const std::string &old : E2E_ListDocuments(RecoveryFolder())) {
        unlink(old.c_str());
    }
    unlink(document.c_str());
    std::string copy;
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartOnDocument(program, document));
        strokes_t strokes(program.Geometry());
        ASSERT_TRUE(strokes.Paint(0));
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();

        // Another program's save: its copy, then a move over the name.
        copy = TestEnv_ReadFile(document);
        TestEnv_WriteFile(theirs, copy);
        ASSERT_EQ(rename(theirs.c_str(), document.c_str()), 0);
        ASSERT_TRUE(strokes.Paint(1));
        ASSERT_TRUE(E2E_WaitFor([&] {
            return E2E_ListDocuments(RecoveryFolder()) == std::vector<std::string>{kept} && E2E_FileGeneration(kept) > 0;
        })) << "the work never moved to a file of its own: " << program.Title();
        // The window still names the document; it has no place of the
        // person's choosing now, so it never shows saved.
        EXPECT_EQ(program.Title().rfind("pic.cvl - ", 0), 0u) << program.Title();
        // The file of its own is committed as the work goes: a commit since
        // the third stroke began, and another since a fourth began (the
        // first may have gone out before the third was in), and the kill
        // comes. Only the last stroke may go with it, as anywhere else. Each
        // stroke brings a commit of its own, so the generation is read
        // before it is painted: on a busy machine the commit may land before
        // the test sees the stroke on the screen, and none follows it then.
        const int64_t before_third = E2E_FileGeneration(kept);
        ASSERT_GT(before_third, 0);
        ASSERT_TRUE(strokes.Paint(2));
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_FileGeneration(kept) > before_third; })) << "nothing more was stored";
        const int64_t before_fourth = E2E_FileGeneration(kept);
        ASSERT_TRUE(strokes.Paint(3));
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_FileGeneration(kept) > before_fourth; }))
            << "nothing more was stored";
        ASSERT_EQ(kill(program.pid, SIGKILL), 0);
        program.WaitForExit();
    }
    EXPECT_TRUE(TestEnv_ReadFile(document) == copy) << "their file was written";
    ASSERT_EQ(E2E_ListDocuments(RecoveryFolder()), std::vector<std::string>{kept});

    // The next start offers the kept file; "Delete it" asks once more, and
    // Cancel there keeps both the file and the offer.
    e2e_program_t next;
    ASSERT_TRUE(next.Start("--force-new"));
    ASSERT_TRUE(next.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = next.Geometry();
    int row = 0;
    std::vector<int> offer = PageButtons(box, 2, &row, "replaced-offered");
    ASSERT_EQ(offer.size(), 2u) << "nothing was offered";
    E2E_Move(offer[0], row - 60);
    E2E_Click(offer[0], row);  // "Delete it"
    std::vector<int> asked = PageButtons(box, 2, &row, "replaced-delete-asked");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(Holds(E2E_ListDocuments(RecoveryFolder()), kept)) << "deleted without asking";
    E2E_Move(asked[0], row - 60);
    E2E_Click(asked[0], row);  // Cancel
    offer = PageButtons(box, 2, &row, "replaced-offered-again");
    ASSERT_EQ(offer.size(), 2u) << "the offer went with the question";
    EXPECT_TRUE(Holds(E2E_ListDocuments(RecoveryFolder()), kept)) << "Cancel deleted it";

    // "Open unsaved file": a window of its own shows every stroke before
    // the last, before the other program's save and after it.
    E2E_Move(offer[1], row - 60);
    E2E_Click(offer[1], row);
    EXPECT_EQ(next.WaitForExit(), 0) << "the untouched window stayed";
    e2e_program_t opened;
    EXPECT_TRUE(E2E_OpenedWithStrokes(opened, 3));
    ASSERT_NE(opened.window, 0ul) << "no window on the kept document";
    pid_t child = E2E_WindowPid(opened.window);
    EXPECT_EQ(opened.Title().rfind("pic.cvl - ", 0), 0u) << opened.Title();
    E2E_Keep(E2E_Screenshot(), "replaced-reopened");
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    EXPECT_TRUE(E2E_WaitFor([&] { return kill(child, 0) != 0; }));
}

}  // namespace
