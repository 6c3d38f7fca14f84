// A settings page as a person uses it: Settings > Window opacity... from
// the menu bar, the slider pulled to its low end, and the window itself
// turning translucent, as the X server's opacity property on the real
// window says. Labels, entries and the slider are found on the screenshot,
// since the interface scale follows the screen.
#include "tests/e2e/e2e_find.h"

namespace {

// The menu bar's labels: the row near the window's top that crosses the
// most words (the title bar crosses one, the title).
std::vector<e2e_span_t> MenuLabels(const e2e_screen_t &s, const e2e_window_box_t &box, int *label_y) {
    std::vector<e2e_span_t> best;
    for (int y = box.y + 2; y < box.y + 160; y++) {
        std::vector<e2e_span_t> words = E2E_WordsOnRow(s, box.x + 2, box.x + box.width * 7 / 10, y, 12);
        if (words.size() > best.size()) {
            best = words;
            *label_y = y;
        }
    }
    return best;
}

// Middle rows of the lines of text in a column, top to bottom.
std::vector<int> LineMiddles(const e2e_screen_t &s, int x0, int x1, int y0, int y1) {
    return E2E_RunMiddles(y0, y1, [&](int y) { return !E2E_WordsOnRow(s, x0, x1, y, 12).empty(); });
}

// The dark grey of an open menu (its text and check boxes aside).
bool MenuBox(const e2e_screen_t &s, int x, int y) {
    int luma = s.Luma(x, y);
    return luma >= 0x38 && luma <= 0x50;
}

bool TrackBlue(const e2e_screen_t &s, int x, int y) {
    e2e_rgb_t c = s.At(x, y);
    return c.b > 180 && c.b > c.r + 60 && c.g > c.r;
}

// The X server's opacity of a window as a fraction, 1 when it has none.
double WindowOpacity(unsigned long window) {
    uint32_t opacity = 0;
    return E2E_WindowCardinal(window, "_NET_WM_WINDOW_OPACITY", &opacity) ? opacity / 4294967295.0 : 1.0;
}

TEST_F(EndToEnd, WindowOpacityPageMakesTheWindowTranslucent) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);
    EXPECT_GT(WindowOpacity(program.window), 0.99);

    // ... History, Panel, Settings, Help: Settings is the last label but one.
    std::vector<e2e_span_t> labels;
    int label_y = 0;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        labels = s.Empty() ? std::vector<e2e_span_t>{} : MenuLabels(s, box, &label_y);
        return labels.size() >= 10;
    })) << "menu bar labels: " << labels.size();
    const e2e_span_t settings = labels[labels.size() - 2];
    E2E_Click((settings.from + settings.to) / 2, label_y);

    // User interface..., Window opacity..., ...: the lines of text inside
    // the menu's grey box, which opens under the label.
    std::vector<int> entries;
    int menu_left = 0;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        int y0 = label_y + 30;
        if (s.Empty() || !MenuBox(s, settings.from, y0)) {
            return false;
        }
        menu_left = settings.from;
        while (menu_left > box.x && MenuBox(s, menu_left - 1, y0)) {
            menu_left--;
        }
        int bottom = y0;
        while (bottom < box.y + box.height && MenuBox(s, menu_left + 2, bottom)) {
            bottom++;
        }
        entries = LineMiddles(s, menu_left + 4, settings.to, y0 - 8, bottom);
        return entries.size() >= 5;
    })) << "the Settings menu did not open";
    E2E_Click(menu_left + 60, entries[1]);

    // The page's slider: its blue track runs from the left end to the
    // handle at full opacity.
    int track_x = -1, track_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        if (s.Empty()) {
            return false;
        }
        for (int y = box.y + 100; y < box.y + box.height - 40 && track_x < 0; y++) {
            for (int x = box.x + 40; x < box.x + box.width - 40; x++) {
                if (TrackBlue(s, x, y) && TrackBlue(s, x + 30, y) && TrackBlue(s, x + 60, y)) {
                    track_x = x, track_y = y;
                    break;
                }
            }
        }
        return track_x >= 0;
    })) << "no opacity slider on the screen";
    EXPECT_GT(WindowOpacity(program.window), 0.99);  // opening the page changes nothing

    E2E_Click(track_x + 1, track_y + 1);
    double opacity = 1;
    EXPECT_TRUE(E2E_WaitFor([&] {
        opacity = WindowOpacity(program.window);
        return opacity < 0.3;
    })) << "opacity " << opacity;
    EXPECT_GE(opacity, 25 / 255.0 - 1e-6);  // never below the page's 10 %, in whole steps of 255
    E2E_Key("Escape");
}

}  // namespace
