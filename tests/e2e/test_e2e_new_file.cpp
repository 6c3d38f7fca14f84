// A new file as a person makes one: File > New > Custom size..., the size
// typed into the page's width and height fields, "Create file"; the
// untouched window closes and a new window shows a canvas of those
// proportions. Everything is found on the screenshot.
#include <signal.h>
#include <sys/wait.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"

namespace {

bool Bluish(const e2e_screen_t &s, int x, int y) {
    e2e_rgb_t c = s.At(x, y);
    return c.r >= 0 && c.b > c.r + 40 && c.b > c.g + 30;
}

// The largest run of near-white pixels along a row or a column through a
// point: the canvas of a new white document.
int WhiteRun(const e2e_screen_t &s, int x, int y, int dx, int dy) {
    int best = 0, run = 0;
    for (int i = 0; i < 1400; i++) {
        int px = x + dx * i, py = y + dy * i;
        if (px >= E2E_SCREEN_W || py >= E2E_SCREEN_H) {
            break;
        }
        run = s.Luma(px, py) >= 250 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST_F(EndToEnd, FileNewCustomSizeOpensANewWindowWithThatCanvas) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);
    e2e_screen_t first;
    int bar_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        first = E2E_Screenshot();
        return (bar_y = E2E_MenuBarY(first, box)) > 0;
    })) << "no menu bar";
    int file_x = E2E_FileLabelX(first, box, bar_y);
    ASSERT_GT(file_x, 0) << "no File label";
    E2E_Click(file_x + 6, bar_y);

    // File's first line is New; its submenu opens at the File menu's right.
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        rows = s.Empty() ? std::vector<int>() : E2E_TextRows(s, file_x, file_x + 60, bar_y + 14, bar_y + 300);
        return !rows.empty();
    })) << "File did not open";
    int new_y = rows[0];
    E2E_Click(file_x + 20, new_y);
    // The submenu opens right of the File menu, level with New (whose row
    // is lit blue): its first two lines are "Infinite canvas" and "Custom
    // size...".
    std::vector<int> sub;
    int sub_x = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        if (s.Empty()) {
            return false;
        }
        int x = file_x + 60;
        while (x < box.x + box.width / 2 && Bluish(s, x, new_y - 8)) {
            x++;
        }
        while (x < box.x + box.width / 2 && s.Luma(x, new_y) <= 150) {
            x++;
        }
        if (x >= box.x + box.width / 2) {
            return false;
        }
        sub_x = x;
        sub = E2E_TextRows(s, sub_x, sub_x + 60, new_y - 14, new_y + 100);
        return sub.size() >= 2;
    })) << "New did not open";
    E2E_Click(sub_x + 20, sub[1]);

    // The page: its footer's wide "Create file" button is the first light
    // band below the window's middle; the fields stand at the panel's right
    // edge, which the button's right end shows (8 pixels inside it).
    // The panel slides into place: everything is read from one screenshot
    // taken once the window stands still, or the rows found lie one field
    // off.
    int cx = box.x + box.width / 2 - 60, button_y = -1, button_top = -1, right = -1;
    auto find_button = [&](const e2e_screen_t &s, int *middle, int *top) {
        *middle = -1;
        for (int y = box.y + box.height / 2 - 150; y < box.y + box.height - 60 && *middle < 0; y++) {
            int run = 0;
            while (run < 60 && s.Luma(cx, y + run) > 0xB0) {
                run++;
            }
            if (run >= 15 && run < 60) {
                *middle = y + run / 2, *top = y;
            }
            y += run;
        }
        return *middle > 0;
    };
    e2e_screen_t page;
    ASSERT_TRUE(E2E_WaitFor([&] { return find_button(page = E2E_Still(), &button_y, &button_top); }))
        << "no Create file button";
    // Along the button's top rows, clear of its label.
    for (right = cx; right < box.x + box.width && page.Luma(right + 1, button_top + 3) > 0xB0; right++) {
    }
    // Up the fields' column from the footer: the swatch, then the
    // resolution, height and width fields (their digits), then the combos.
    std::vector<int> column = E2E_TextRows(page, right - 60, right - 10, button_top - 400, button_top - 4);
    if (column.size() < 6) {
        E2E_Keep(page, "new-file-fields");
    }
    ASSERT_GE(column.size(), 6u) << "fields not found; right " << right << " button " << button_top;
    int field_x = right - 35;
    int width_y = column[column.size() - 4], height_y = column[column.size() - 3];
    // What the width and height fields show before typing: typing must
    // change both, or the keys went into other fields.
    auto field_row = [&](const e2e_screen_t &s, int y) {
        std::string row;
        for (int dy = -3; dy <= 3; dy += 3) {
            for (int x = right - 80; x < right - 10; x++) {
                row += (char)(s.Luma(x, y + dy) > 150);
            }
        }
        return row;
    };
    std::string width_before = field_row(page, width_y), height_before = field_row(page, height_y);
    // A click puts the caret into the width field (emptied by keys); Tab
    // moves on to the height field with its text selected, which typing
    // replaces.
    E2E_Click(field_x, width_y);
    E2E_Key("End");
    for (int i = 0; i < 8; i++) {
        E2E_Key("BackSpace");
    }
    E2E_Type("800");
    E2E_Key("Tab");
    E2E_Type("400");
    E2E_Key("Tab");
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t typed = E2E_Screenshot();
        return !typed.Empty() && field_row(typed, width_y) != width_before &&
               field_row(typed, height_y) != height_before;
    })) << "the typed size did not show in the width and height fields";
    E2E_Keep(E2E_Still(), "new-file-page");
    E2E_Click(cx, button_y);

    // The untouched window closes behind the new process, whose window
    // shows a white canvas twice as wide as high on the grey board.
    EXPECT_EQ(program.WaitForExit(), 0) << "the untouched window closes";
    unsigned long created = 0;
    ASSERT_TRUE(E2E_WaitFor([&] {
        std::vector<unsigned long> ids = E2E_ProgramWindows();
        created = ids.empty() ? 0 : ids[0];
        return created != 0;
    })) << "no new window";
    pid_t child = E2E_WindowPid(created);
    std::string command = TestEnv_ReadFile("/proc/" + std::to_string(child) + "/cmdline");
    for (char &c : command) {
        c = c == 0 ? ' ' : c;
    }
    EXPECT_NE(command.find("--force-new --width 800 --height 400 --unit px --resolution 300 --background #FFFFFF"),
              std::string::npos)
        << command;
    e2e_window_box_t next_box = E2E_WindowGeometry(created);
    int canvas_w = 0, canvas_h = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        if (s.Empty()) {
            return false;
        }
        int mx = next_box.x + next_box.width / 2, my = next_box.y + next_box.height / 2;
        canvas_w = WhiteRun(s, next_box.x, my, 1, 0);
        canvas_h = WhiteRun(s, mx, next_box.y, 0, 1);
        return canvas_w > 100 && canvas_h > 50 && abs(canvas_w - 2 * canvas_h) <= 4;
    })) << canvas_w << " x " << canvas_h;
    E2E_Keep(E2E_Screenshot(), "new-file-window");
    if (child > 0) {
        kill(child, SIGTERM);
        EXPECT_TRUE(E2E_WaitFor([&] { return kill(child, 0) != 0 || E2E_ProgramWindows().empty(); }));
        kill(child, SIGKILL);
    }
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
