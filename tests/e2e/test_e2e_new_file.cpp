// A new file as a person makes one: File > New > Custom size..., the size
// typed into the page's width and height fields, "Create file"; the
// untouched window closes and a new window shows a canvas of those
// proportions. Everything is found on the screenshot.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

#include <signal.h>

namespace {

bool Bluish(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    if (i + 3 >= s.rgba.size()) {
        return false;
    }
    int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
    return b > r + 40 && b > g + 30;
}

// The largest run of near-white pixels along a row or a column through a
// point: the canvas of a new white document.
int WhiteRun(const screen_t &s, int x, int y, int dx, int dy) {
    int best = 0, run = 0;
    for (int i = 0; i < 1400; i++) {
        int px = x + dx * i, py = y + dy * i;
        if (px >= SCREEN_W || py >= SCREEN_H) {
            break;
        }
        run = s.Luma(px, py) >= 250 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// A PNG of the screen in the test's home, to look at when a step fails.
void KeepPicture(const std::string &name) { TestX11_Run({"/usr/bin/import", "-window", "root", home + "/" + name}); }

std::vector<std::string> Windows(void) {
    std::string text = Output({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "CorvellaWindow"});
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        if (end > start) {
            ids.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return ids;
}

TEST_F(EndToEnd, FileNewCustomSizeOpensANewWindowWithThatCanvas) {
    program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << TestEnv_ReadFile(home + "/messages.log");
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 600);
    screen_t first;
    int bar_y = -1;
    ASSERT_TRUE(WaitFor([&] {
        first = Screenshot();
        return !first.rgba.empty() && (bar_y = MenuBarY(first, box)) > 0;
    })) << "no menu bar";
    int file_x = FileLabelX(first, box, bar_y);
    ASSERT_GT(file_x, 0) << "no File label";
    ClickArriving(file_x + 6, bar_y);

    // File's first line is New; its submenu opens at the File menu's right.
    std::vector<int> rows;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        rows = s.rgba.empty() ? std::vector<int>() : TextRows(s, file_x, file_x + 60, bar_y + 14, bar_y + 300);
        return !rows.empty();
    })) << "File did not open";
    int new_y = rows[0];
    ClickArriving(file_x + 20, new_y);
    // The submenu opens right of the File menu, level with New (whose row
    // is lit blue): its first two lines are "Infinite canvas" and "Custom
    // size...".
    std::vector<int> sub;
    int sub_x = -1;
    ASSERT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        if (s.rgba.empty()) {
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
        sub = TextRows(s, sub_x, sub_x + 60, new_y - 14, new_y + 100);
        return sub.size() >= 2;
    })) << "New did not open";
    ClickArriving(sub_x + 20, sub[1]);

    // The page: its footer's wide "Create file" button is the first light
    // band below the window's middle; the fields stand at the panel's right
    // edge, which the button's right end shows (8 pixels inside it).
    // The panel slides into place: everything is read from one screenshot
    // taken once the button stands at the same place in two screenshots in
    // a row, or a loaded machine shows it mid-slide and the rows found lie
    // one field off.
    int cx = box.x + box.width / 2 - 60, button_y = -1, button_top = -1, right = -1;
    auto find_button = [&](const screen_t &s, int *middle, int *top) {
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
    screen_t page;
    int last_top = -2;
    ASSERT_TRUE(WaitFor([&] {
        page = Screenshot();
        if (page.rgba.empty() || !find_button(page, &button_y, &button_top)) {
            return false;
        }
        bool still = button_top == last_top;
        last_top = button_top;
        Pause(200);
        return still;
    })) << "no Create file button standing still";
    // Along the button's top rows, clear of its label.
    for (right = cx; right < box.x + box.width && page.Luma(right + 1, button_top + 3) > 0xB0; right++) {
    }
    // Up the fields' column from the footer: the swatch, then the
    // resolution, height and width fields (their digits), then the combos.
    std::vector<int> column = TextRows(page, right - 60, right - 10, button_top - 400, button_top - 4);
    if (column.size() < 6) {
        KeepPicture("new-file-fields.png");
    }
    ASSERT_GE(column.size(), 6u) << "fields not found; right " << right << " button " << button_top;
    int field_x = right - 35;
    int width_y = column[column.size() - 4], height_y = column[column.size() - 3];
    // What the width and height fields show before typing: typing must
    // change both, or the keys went into other fields.
    auto field_row = [&](const screen_t &s, int y) {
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
    ClickArriving(field_x, width_y);
    Pause(200);
    Xdotool({"key", "End"});
    for (int i = 0; i < 8; i++) {
        Xdotool({"key", "BackSpace"});
    }
    Xdotool({"type", "800"});
    Xdotool({"key", "Tab"});
    Pause(200);
    Xdotool({"type", "400"});
    Xdotool({"key", "Tab"});
    EXPECT_TRUE(WaitFor([&] {
        screen_t typed = Screenshot();
        return !typed.rgba.empty() && field_row(typed, width_y) != width_before &&
               field_row(typed, height_y) != height_before;
    })) << "the typed size did not show in the width and height fields";
    Pause(300);
    Xdotool({"mousemove", std::to_string(cx), std::to_string(button_y)});
    Pause(300);
    KeepPicture("new-file-page.png");
    ClickArriving(cx, button_y);

    // The untouched window closes behind the new process, whose window
    // shows a white canvas twice as wide as high on the grey board.
    EXPECT_EQ(program.WaitForExit(), 0) << "the untouched window closes";
    std::string created;
    ASSERT_TRUE(WaitFor([&] {
        std::vector<std::string> ids = Windows();
        created = ids.empty() ? "" : ids[0];
        return !created.empty();
    })) << "no new window";
    pid_t child = (pid_t)atoi(Output({"/usr/bin/xdotool", "getwindowpid", created}).c_str());
    std::string command = TestEnv_ReadFile("/proc/" + std::to_string(child) + "/cmdline");
    for (char &c : command) {
        c = c == 0 ? ' ' : c;
    }
    EXPECT_NE(command.find("--force-new --width 800 --height 400 --unit px --resolution 300 --background #FFFFFF"),
              std::string::npos)
        << command;
    window_box_t next = Geometry(created);
    int canvas_w = 0, canvas_h = 0;
    EXPECT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        if (s.rgba.empty()) {
            return false;
        }
        int mx = next.x + next.width / 2, my = next.y + next.height / 2;
        canvas_w = WhiteRun(s, next.x, my, 1, 0);
        canvas_h = WhiteRun(s, mx, next.y, 0, 1);
        return canvas_w > 100 && canvas_h > 50 && abs(canvas_w - 2 * canvas_h) <= 4;
    })) << canvas_w << " x " << canvas_h;
    KeepPicture("new-file-window.png");
    if (child > 0) {
        kill(child, SIGTERM);
        for (int i = 0; i < 50 && kill(child, 0) == 0; i++) {
            Pause(100);
        }
        kill(child, SIGKILL);
    }
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
