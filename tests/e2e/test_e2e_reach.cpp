// Nothing out of reach at 200 % on a 1280 x 720 screen, as a person with a
// mouse finds it: every tool of the tool bar (only six of its fourteen
// buttons fit the column), the Settings menu's first entry (the menu is
// taller than the room under the menu bar), the line panel's last row (the panel is taller
// than the room under the ribbon) and the blend list's last mode (the list
// is taller than the screen). Positions are found on the screenshot.
#define CORVELLA_E2E_SCREEN_HEIGHT 720

#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"
#include "tests/e2e/e2e_lib.h"

namespace {

// The blend combo's light face: the first row of the band with a run of
// light pixels as wide as a combo; -1 when none shows.
struct combo_t {
    int x0 = -1, x1 = -1, y = -1;
};

combo_t FindCombo(const e2e_screen_t &s, int x0, int x1, int y0, int y1, int least) {
    for (int y = y0; y < y1; y++) {
        int run = 0;
        for (int x = x0; x < x1; x++) {
            run = s.Luma(x, y) >= 190 ? run + 1 : 0;
            if (run >= least) {
                int end = x;
                while (end + 1 < x1 && s.Luma(end + 1, y) >= 190) {
                    end++;
                }
                return {end - run + 1, end, y};
            }
        }
    }
    return {};
}

// A selected row is 68 pixels high at 200 %.
e2e_rect_t SelectedRow(const e2e_screen_t &s) { return E2E_FindSelectedRow(s, 100); }

class Reach : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The interface at 200 % from the first start, and no document of an
        // earlier case offered back.
        const char *config = getenv("XDG_CONFIG_HOME");
        const char *data = getenv("XDG_DATA_HOME");
        ASSERT_TRUE(config && data);
        mkdir(config, 0700);
        mkdir((std::string(config) + "/Corvella").c_str(), 0700);
        TestEnv_WriteFile(std::string(config) + "/Corvella/v1.settings", "dppx_after_restart=2.0\n");
        TestEnv_RemoveTree(std::string(data) + "/Corvella/Recovery");
    }

    // Starts the program and finds its parts: the window on the screen, the
    // lit paint button and the interface's scale, the menu bar's row.
    ::testing::AssertionResult Begin(e2e_program_t &program) {
        ::testing::AssertionResult started = E2E_StartReady(program, "--force-new");
        if (!started) {
            return started;
        }
        box = program.Geometry();
        // Where the window reaches past the screen (its own placement is no
        // part of this test), it is put at the screen's corner as a window
        // manager would.
        if (box.x < 0 || box.y < 0 || box.x + box.width > E2E_SCREEN_W || box.y + box.height > E2E_SCREEN_H) {
            Display *display = XOpenDisplay(nullptr);
            if (!display) {
                return ::testing::AssertionFailure() << "no display to move the window on";
            }
            XMoveWindow(display, program.window, 0, 0);
            XSync(display, False);
            XCloseDisplay(display);
            if (!E2E_WaitFor([&] { return (box = program.Geometry()).x == 0 && box.y == 0; })) {
                return ::testing::AssertionFailure() << "the window did not move onto the screen";
            }
        }
        if (box.width > E2E_SCREEN_W || box.height > E2E_SCREEN_H) {
            return ::testing::AssertionFailure() << "a window of " << box.width << " x " << box.height;
        }
        probe_x = box.x + 25;
        if (!E2E_WaitFor([&] {
                e2e_screen_t s = E2E_Screenshot();
                lit = s.Empty() ? e2e_lit_t{} : E2E_FindLitButton(s, probe_x, box.y, box.y + box.height);
                return lit.top >= 0;
            })) {
            return ::testing::AssertionFailure() << "no lit tool button";
        }
        // The lit square is 40 interface pixels high; its darkest part, which
        // the search finds, is over 30 of them at any scale.
        scale = 2.0;
        if (lit.Height() < Px(30) || lit.Height() > Px(42)) {
            return ::testing::AssertionFailure() << "a lit square of " << lit.Height() << " pixels: not at 200 %";
        }
        bar_y = E2E_MenuBarY(E2E_Still(), box);
        if (bar_y < 0) {
            return ::testing::AssertionFailure() << "no menu bar";
        }
        // The ribbon lies under the menu bar, 72 interface pixels high with it.
        ribbon_bottom = bar_y + Px(72);
        return ::testing::AssertionSuccess();
    }
    int Px(double interface_pixels) const { return (int)(interface_pixels * scale); }
    int Bottom() const { return box.y + box.height; }

    e2e_window_box_t box;
    e2e_lit_t lit;
    double scale = 0;
    int probe_x = 0, bar_y = -1, ribbon_bottom = -1;
};

TEST_F(Reach, EveryToolOfTheToolBarIsReachedByTheMouse) {
    e2e_program_t program;
    ASSERT_TRUE(Begin(program));
    const int column_x = box.x + Px(25);
    // The down arrow's strip at the column's foot, 20 interface pixels high.
    const int arrow_top = Bottom() - Px(20);
    const int chrome_bottom = lit.top - Px(30);  // above the up arrow: title bar, menu bar, ribbon
    int reached = 1;                              // the paint tool is lit at start
    for (int button = 1; button < 14; button++) {
        SCOPED_TRACE(button);
        // Until the next button (a step of 36 below the lit one) shows whole
        // above the arrow, a click on the arrow moves the buttons up a step.
        for (int press = 0; press < 20 && lit.Center() + Px(54) > arrow_top; press++) {
            const int before = lit.Center();
            E2E_Click(column_x, arrow_top + Px(10));
            E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
            ASSERT_TRUE(E2E_WaitFor([&] {
                e2e_screen_t s = E2E_Screenshot();
                lit = s.Empty() ? e2e_lit_t{} : E2E_FindLitButton(s, probe_x, chrome_bottom, arrow_top);
                return lit.top >= 0 && lit.Center() < before;
            })) << "the down arrow moved no button";
        }
        // 43 below the lit button's middle lies inside the next button.
        const int y = lit.Center() + Px(43);
        ASSERT_LT(y, arrow_top);
        E2E_Move(column_x, y);
        e2e_screen_t before = E2E_Still();
        E2E_ButtonDown(1);
        E2E_ButtonUp(1);
        ASSERT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t s = E2E_Screenshot();
            lit = s.Empty() ? e2e_lit_t{} : E2E_FindLitButton(s, probe_x, chrome_bottom, arrow_top);
            return lit.top >= 0 && lit.top <= y && y <= lit.bottom;
        })) << "the button under the pointer did not light up";
        EXPECT_TRUE(E2E_WaitFor([&] {
            return E2E_Differing(E2E_Screenshot(), before, box.x + 1, box.y + 1, box.x + box.width - 1, chrome_bottom) >
                   20;
        })) << "the ribbon did not show another tool";
        reached++;
    }
    EXPECT_EQ(reached, 14);
}

TEST_F(Reach, TheSettingsMenusFirstEntryAndTheBlendListsLastModeAreReached) {
    e2e_program_t program;
    ASSERT_TRUE(Begin(program));

    // Settings, the tenth label of the menu bar, opens a menu taller than
    // the room under the bar: it hangs under the bar cut to that room, its
    // first entry ("User interface...") shows, and the bar stays in sight.
    std::vector<e2e_span_t> words = E2E_WordsOnRow(E2E_Still(), box.x, box.x + box.width, bar_y, Px(10));
    ASSERT_GE(words.size(), 11u) << "the menu bar's labels";
    const int settings_x = (words[9].from + words[9].to) / 2;
    E2E_Click(settings_x, bar_y);
    // The pointer goes where no entry lies.
    E2E_Move(box.x + Px(150), box.y + box.height / 2);
    e2e_rect_t menu;
    ASSERT_TRUE(E2E_WaitFor([&] { return (menu = E2E_FindMenu(E2E_Still(), settings_x, Bottom() / 2, 700)).Found(); }))
        << "no Settings menu";
    e2e_screen_t shown = E2E_Still();
    EXPECT_GT(menu.y0, bar_y + Px(8)) << "the Settings menu rose over the menu bar";
    EXPECT_LE(menu.y1, Bottom());
    EXPECT_GE(E2E_WordsOnRow(shown, box.x, box.x + box.width, bar_y, Px(10)).size(), 11u)
        << "the menu bar's labels are not all in sight";
    std::vector<int> rows = E2E_TextRows(shown, menu.x0 + Px(10), menu.x1 - Px(30), menu.y0, menu.y1 + 1);
    ASSERT_FALSE(rows.empty());
    // Under the up arrow's strip (16 interface pixels), in the first row (32).
    EXPECT_LT(rows.front(), menu.y0 + Px(16 + 32)) << "the first entry at the top of the list";
    E2E_Click(menu.x0 + Px(80), rows.front());
    EXPECT_TRUE(E2E_WaitForPage(box, true)) << "\"User interface...\" opened no page";
    E2E_Key("Escape");
    ASSERT_TRUE(E2E_WaitForPage(box, false));

    // The layer panel's blend list is taller than the screen too: resting on
    // its down arrow scrolls it to its end, and the last mode is chosen.
    E2E_Click(box.x + box.width - Px(31), bar_y + Px(50));
    combo_t combo;
    ASSERT_TRUE(E2E_WaitFor([&] {
        // Below the panel's title bar, where the panel covers the canvas.
        combo = FindCombo(E2E_Still(), box.x + box.width - Px(220), box.x + box.width - Px(20),
                          ribbon_bottom + Px(40), ribbon_bottom + Px(110), Px(80));
        return combo.y >= 0;
    })) << "no blend combo in the layer panel";
    const int combo_x = combo.x0 + Px(20), combo_y = combo.y + Px(10);
    e2e_screen_t closed = E2E_Still();
    E2E_Click(combo_x, combo_y);
    // The layer panel's rows are of a menu's grey too: the list is the one
    // that reaches down the whole window.
    ASSERT_TRUE(E2E_WaitFor([&] {
        menu = E2E_FindMenu(E2E_Still(), combo_x, Bottom() / 2, 700);
        return menu.Found() && menu.y1 - menu.y0 > box.height / 2;
    })) << "no blend list";
    EXPECT_GE(menu.y0, box.y);
    EXPECT_LE(menu.y1, Bottom());
    // The down arrow's strip lies under the list, 16 interface pixels high.
    E2E_Move((menu.x0 + menu.x1) / 2, menu.y1 + Px(8));
    e2e_screen_t end = E2E_Still();
    // The list's bottom edge (its dark frame line) shows at the window's
    // bottom: the last mode lies above it, not below the screen.
    bool bottom_edge = false;
    for (int y = Bottom() - 4; y < Bottom(); y++) {
        bottom_edge = bottom_edge || end.Luma((menu.x0 + menu.x1) / 2, y) <= 0x30;
    }
    EXPECT_TRUE(bottom_edge) << "the blend list's bottom is not on the screen";
    rows = E2E_TextRows(end, menu.x0 + Px(10), menu.x1 - Px(30), menu.y0, menu.y1 + 1);
    ASSERT_FALSE(rows.empty());
    E2E_Click(menu.x0 + Px(60), rows.back());
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_rect_t open = E2E_FindMenu(E2E_Screenshot(), combo_x, Bottom() / 2, 700);
        return !open.Found() || open.y1 - open.y0 < box.height / 2;
    })) << "choosing the last mode left the list open";
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Still(), closed, combo.x0, combo.y, combo.x1, combo.y + Px(22)) > 20;
    })) << "the combo does not show another mode";

    // And back: the list opens on the current mode, the last, and resting on
    // its up arrow brings the first mode into view; chosen, the combo shows
    // "Normal" again as at first.
    E2E_Click(combo_x, combo_y);
    ASSERT_TRUE(E2E_WaitFor([&] {
        menu = E2E_FindMenu(E2E_Still(), combo_x, Bottom() / 2, 700);
        return menu.Found() && menu.y1 - menu.y0 > box.height / 2;
    })) << "no blend list the second time";
    // The up arrow's strip lies over the list.
    E2E_Move((menu.x0 + menu.x1) / 2, menu.y0 - Px(8));
    rows = E2E_TextRows(E2E_Still(), menu.x0 + Px(10), menu.x1 - Px(30), menu.y0, menu.y1 + 1);
    ASSERT_FALSE(rows.empty());
    E2E_Click(menu.x0 + Px(60), rows.front());
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Still(), closed, combo.x0, combo.y, combo.x1, combo.y + Px(22)) == 0;
    })) << "the first mode was not reached";
}

// Settings > User interface...: another scale brings the restart note in,
// and the page grows by it with its footer and OK still in the window.
TEST_F(Reach, TheUserInterfacePageKeepsOkInTheWindowWithTheRestartNote) {
    e2e_program_t program;
    ASSERT_TRUE(Begin(program));
    // Settings is the label before Help, the menu bar's last.
    std::vector<e2e_span_t> words = E2E_WordsOnRow(E2E_Still(), box.x, box.x + box.width * 15 / 16, bar_y, Px(10));
    ASSERT_GE(words.size(), 11u) << "the menu bar's labels";
    const int settings_x = (words[words.size() - 2].from + words[words.size() - 2].to) / 2;
    E2E_Click(settings_x, bar_y);
    E2E_Move(box.x + Px(150), box.y + box.height / 2);
    e2e_rect_t menu;
    ASSERT_TRUE(E2E_WaitFor([&] { return (menu = E2E_FindMenu(E2E_Still(), settings_x, Bottom() / 2, 700)).Found(); }))
        << "no Settings menu";
    std::vector<int> rows = E2E_TextRows(E2E_Still(), menu.x0 + Px(10), menu.x1 - Px(30), menu.y0, menu.y1 + 1);
    ASSERT_FALSE(rows.empty());
    E2E_Click(menu.x0 + Px(80), rows.front());
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "\"User interface...\" opened no page";
    // The current scale, 200 %, is the lit row across the page; 100 % lies
    // three rows of 34 above it.
    e2e_rect_t lit;
    ASSERT_TRUE(E2E_WaitFor([&] { return (lit = SelectedRow(E2E_Still())).Found(); })) << "no lit 200 % row";
    E2E_Click(lit.x0 + Px(60), (lit.y0 + lit.y1) / 2 - Px(3 * 34));
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_rect_t now = SelectedRow(E2E_Still());
        return now.Found() && now.y1 < lit.y0;
    })) << "100 % was not chosen";
    // The note eases in. OK's light face stands at the footer's right end,
    // down a column clear of its label: once the page is still, the face
    // ends above the window's bottom.
    const int ok_x = lit.x1 - Px(20);
    int face_top = -1, face_bottom = -1;
    auto find_face = [&](const e2e_screen_t &s) {
        face_top = face_bottom = -1;
        for (int y = lit.y1; y < Bottom() && face_bottom < 0; y++) {
            bool light = s.Luma(ok_x, y) > 150;
            if (light && face_top < 0) {
                face_top = y;
            } else if (!light && face_top >= 0) {
                face_bottom = y - 1;
                if (face_bottom - face_top < Px(15)) {
                    face_top = face_bottom = -1;  // a rim or a check mark, not the face
                }
            }
        }
    };
    e2e_screen_t grown;
    ASSERT_TRUE(E2E_WaitFor([&] {
        find_face(grown = E2E_Still());
        return face_top >= 0;
    })) << "no OK face";
    E2E_Keep(grown, "user-interface-note");
    EXPECT_GE(face_bottom, 0) << "OK's face runs off the window's bottom from " << face_top;
    EXPECT_LT(face_bottom, Bottom() - Px(8)) << "OK is not whole in the window";
    E2E_Click(ok_x - Px(20), face_top + Px(8));
    EXPECT_TRUE(E2E_WaitFor([&] { return !SelectedRow(E2E_Screenshot()).Found(); })) << "OK did not close the page";
}

TEST_F(Reach, TheLinePanelsLastRowIsReachedByTheWheel) {
    e2e_program_t program;
    ASSERT_TRUE(Begin(program));
    e2e_screen_t plain = E2E_Still();
    // Line, the second segment of the paint tool's label.
    E2E_Click(box.x + Px(72), bar_y + Px(50));
    e2e_rect_t selected;
    ASSERT_TRUE(E2E_WaitFor([&] { return (selected = SelectedRow(E2E_Still())).Found(); }))
        << "no line panel with its mode chosen";
    // Wheel notches over the panel bring its end into view.
    for (int notch = 0; notch < 8; notch++) {
        E2E_Click(selected.x0 + Px(100), selected.y1 + Px(60), 5);
    }
    e2e_screen_t scrolled = E2E_Still();
    // Over the rows' words only: the ruler's long tick shows under the
    // panel's foot further right.
    std::vector<int> rows =
        E2E_TextRows(scrolled, selected.x0 + Px(30), selected.x0 + Px(80), ribbon_bottom + Px(40), Bottom());
    ASSERT_FALSE(rows.empty());
    const int symmetry = rows.back();
    EXPECT_GT(symmetry, Bottom() - Px(60)) << "the last row at the panel's foot";
    EXPECT_LT(symmetry, Bottom() - Px(17)) << "the last row shows whole";
    // Symmetry (and no other row) shows the symmetry line: a dark line down
    // the canvas. The panel closes.
    E2E_Click(selected.x0 + Px(60), symmetry);
    ASSERT_TRUE(E2E_WaitFor([&] { return !SelectedRow(E2E_Screenshot()).Found(); }))
        << "the line panel stayed open";
    e2e_screen_t after = E2E_Still();
    const int y0 = ribbon_bottom + Px(10), y1 = Bottom() - Px(30);
    int longest = 0;
    for (int x = box.x + Px(60); x < box.x + box.width - Px(30); x++) {
        int dark = 0;
        for (int y = y0; y < y1; y++) {
            dark += after.Luma(x, y) < 160 && plain.Luma(x, y) > 230;
        }
        longest = std::max(longest, dark);
    }
    EXPECT_GT(longest, (y1 - y0) / 2) << "no symmetry line down the canvas";
}

}  // namespace
