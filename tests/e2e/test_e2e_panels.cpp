// The panels a person meets on a document's way in and out: closing a
// changed untitled document asks whether to save it, "Don't save" ends the
// program and leaves no unsaved file behind, and an unsaved file of an
// earlier run is offered by the recovery page at the next start.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"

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

// A document page is a modal panel centred in the window; its body, #424242,
// is the only part of the screen of that grey. The interface scale depends
// on the screen, so the page is found on the screen, not computed.
bool IsBody(const e2e_screen_t &s, int x, int y) {
    int luma = s.Luma(x, y);
    return luma >= 0x42 - 4 && luma <= 0x42 + 4;
}

struct page_box_t {
    bool found = false;
    int body_top = 0, body_bottom = 0;  // rows of the body at the centre column
    int left = 0, right = 0;            // the body's columns just below the title bar
};

// The longest run of body grey down a few columns near the centre: the
// question's text crosses some of them, never all.
page_box_t FindPage(const e2e_screen_t &s, const e2e_window_box_t &box) {
    page_box_t page;
    int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    int best = 0, best_x = cx;
    for (int x = cx - 200; x <= cx + 200; x += 40) {
        for (int y = cy - 250; y < cy + 250; y++) {
            int run = 0;
            while (run < 400 && IsBody(s, x, y + run)) {
                run++;
            }
            if (run > best) {
                best = run, best_x = x, page.body_top = y;
            }
            y += run;
        }
    }
    if (best < 20) {
        return page;
    }
    page.found = true;
    page.body_bottom = page.body_top + best;
    int row = page.body_bottom - 3;
    page.left = page.right = best_x;
    while (IsBody(s, page.left - 1, row)) {
        page.left--;
    }
    while (IsBody(s, page.right + 1, row)) {
        page.right++;
    }
    return page;
}

bool WaitForPanel(const e2e_window_box_t &box, bool shown) {
    return E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return !s.Empty() && FindPage(s, box).found == shown;
    });
}

// The centres of the footer's buttons from the right (Cancel first): the
// bright stretches of a row a little below the buttons' top edge, above
// their labels; a short dark gap inside a button does not part it.
std::vector<int> FooterButtons(const e2e_screen_t &s, const page_box_t &page, int *row) {
    *row = page.body_bottom + 15;
    std::vector<std::pair<int, int>> spans;  // [from, to] from the right
    for (int x = page.right; x >= page.left; x--) {
        if (s.Luma(x, *row) <= 150) {
            continue;
        }
        if (!spans.empty() && spans.back().first - x <= 6) {
            spans.back().first = x;
        } else {
            spans.push_back({x, x});
        }
    }
    std::vector<int> centres;
    for (const auto &span : spans) {
        if (span.second - span.first >= 20) {
            centres.push_back((span.first + span.second) / 2);
        }
    }
    return centres;
}

TEST_F(EndToEnd, ClosingAChangedUntitledDocumentAsksAndDontSaveLeavesNothing) {
    e2e_program_t first;
    ASSERT_TRUE(first.Start("--force-new"));
    ASSERT_TRUE(first.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return first.HasFocus(); }));
    e2e_window_box_t box = first.Geometry();
    ASSERT_GT(box.width, 0);
    EXPECT_TRUE(WaitForPanel(box, false));
    ASSERT_EQ(RecoveryFiles().size(), 1u);  // the untitled document's working file

    // A new layer changes the document. The program takes keys once it has
    // shown its document.
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("ctrl+shift+n");
    ASSERT_TRUE(E2E_WaitFor([&] { return first.Title().find("[Layer 1]") == std::string::npos; })) << first.Title();
    E2E_ClickClose(box);
    ASSERT_TRUE(WaitForPanel(box, true)) << "the save page did not show";
    EXPECT_TRUE(first.Running());

    // "Don't save", the second footer button from the right.
    e2e_screen_t shown = E2E_Still();
    page_box_t page = FindPage(shown, box);
    int button_y = 0;
    std::vector<int> buttons = FooterButtons(shown, page, &button_y);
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
    EXPECT_FALSE(FindPage(E2E_Still(), again).found) << "a recovery page showed";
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
    EXPECT_TRUE(WaitForPanel(box, true)) << "the recovery page did not show";
    // The page only offers: the file stays until the user decides.
    EXPECT_EQ(access(left_behind.c_str(), F_OK), 0);
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
    unlink(left_behind.c_str());
}

}  // namespace
