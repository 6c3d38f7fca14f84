// The menu bar as a person meets it: File opens by a click on its label,
// New opens its list of paper presets, and with nothing on the clipboard
// the Clipboard entry is greyed while the papers can be chosen. Everything
// is found on the screenshot, since the interface scale follows the screen.
#include "tests/e2e/e2e_lib.h"

namespace {

bool Bar(const e2e_screen_t &s, int x, int y) {
    int luma = s.Luma(x, y);
    return luma >= 0x52 - 3 && luma <= 0x52 + 3;
}

// The strip of the menu bar: the second stretch of bar grey down a column
// right of the labels (the first is the title bar).
bool FindMenuBar(const e2e_screen_t &s, const e2e_window_box_t &box, int *top, int *bottom) {
    int x = box.x + box.width * 3 / 4, runs = 0;
    for (int y = box.y; y < box.y + 200; y++) {
        int run = 0;
        while (run < 100 && Bar(s, x, y + run)) {
            run++;
        }
        if (run >= 15 && ++runs == 2) {
            *top = y, *bottom = y + run;
            return true;
        }
        y += run;
    }
    return false;
}

// Lines of text in a band of columns between two rows: each with its
// middle row and its brightest pixel.
struct text_line_t {
    int top, bottom, brightest;
};

std::vector<text_line_t> TextLines(const e2e_screen_t &s, int x0, int x1, int y0, int y1) {
    std::vector<text_line_t> lines;
    bool inside = false;
    for (int y = y0; y < y1; y++) {
        int brightest = 0;
        for (int x = x0; x < x1; x++) {
            brightest = std::max(brightest, s.Luma(x, y));
        }
        bool text = brightest > 110;
        if (text && !inside) {
            lines.push_back({y, y, brightest});
        } else if (text) {
            lines.back().bottom = y;
            lines.back().brightest = std::max(lines.back().brightest, brightest);
        }
        inside = text;
    }
    return lines;
}

bool MenuGrey(const e2e_screen_t &s, int x, int y) {
    int luma = s.Luma(x, y);
    return luma >= 0x40 - 4 && luma <= 0x4A + 4;
}

bool Bluish(e2e_rgb_t p) { return p.b > p.r + 40 && p.b > p.g + 30; }

TEST_F(EndToEnd, FileNewShowsThePaperPresetsWithTheClipboardGreyed) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);

    int bar_top = 0, bar_bottom = 0;
    e2e_screen_t first;
    ASSERT_TRUE(E2E_WaitFor([&] {
        first = E2E_Screenshot();
        return !first.Empty() && FindMenuBar(first, box, &bar_top, &bar_bottom);
    }));
    int bar_y = (bar_top + bar_bottom) / 2;
    // The first bright pixels from the left edge are the letters of "File".
    int file_x = -1;
    for (int x = box.x + 1; x < box.x + 200 && file_x < 0; x++) {
        for (int y = bar_y - 5; y <= bar_y + 5; y++) {
            file_x = first.Luma(x, y) > 180 ? x : file_x;
        }
    }
    ASSERT_GT(file_x, 0) << "no label text on the menu bar";
    E2E_Click(file_x + 6, bar_y);

    // The open menu's label turns blue and its first line, "New", stands
    // below the bar.
    std::vector<text_line_t> file_lines;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        if (s.Empty() || !Bluish(s.At(box.x + 3, bar_y))) {
            return false;
        }
        file_lines = TextLines(s, file_x, file_x + 60, bar_bottom + 1, bar_bottom + 300);
        return !file_lines.empty();
    })) << "File did not open";
    int new_y = (file_lines[0].top + file_lines[0].bottom) / 2;
    E2E_Click(file_x + 20, new_y);

    // The submenu opens right of the File menu, whose New row is lit while
    // it is open.
    std::vector<text_line_t> lines;
    int sub_left = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        if (s.Empty()) {
            return false;
        }
        int x = file_x + 60;
        while (x < box.x + box.width / 2 && Bluish(s.At(x, new_y - 8))) {
            x++;
        }
        if (x == file_x + 60 || x >= box.x + box.width / 2) {
            return false;
        }
        // Past the File menu's frame and shadow: the submenu's grey.
        while (x < box.x + box.width / 2 && !MenuGrey(s, x, new_y - 8)) {
            x++;
        }
        sub_left = x;
        int bottom = new_y;
        while (bottom < box.y + box.height && MenuGrey(s, sub_left + 4, bottom)) {
            bottom++;
        }
        lines = TextLines(s, sub_left + 8, sub_left + 150, bar_bottom + 1, bottom);
        return lines.size() >= 15;
    })) << "New did not open; lines " << lines.size();

    // Infinite canvas, Custom size, Clipboard, PORTRAIT, five papers,
    // LANDSCAPE, five papers: the clipboard holds no picture, so its entry
    // is greyed like the two headings.
    ASSERT_EQ(lines.size(), 15u);
    const bool bright[15] = {true, true, false, false, true, true, true, true, true, false,
                             true, true, true, true,  true};
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(lines[i].brightest > 200, bright[i]) << "line " << i << " brightest " << lines[i].brightest;
    }
    E2E_Key("Escape");
}

}  // namespace
