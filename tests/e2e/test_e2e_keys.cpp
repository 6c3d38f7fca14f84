// The keyboard as a person without a mouse uses it: Ctrl+S's first note
// goes on to the save with Return; the arrow keys walk the menu bar and
// its menus; a page answers Return and Escape. Labels, menus and pages are
// found on the screenshot, since the interface scale follows the screen;
// every step waits on a frame that stands still.
#include <stdlib.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"

namespace {

bool Bluish(e2e_rgb_t p) { return p.b > p.r + 40 && p.b > p.g + 30; }

// A label whose menu is open stands on blue: the middle of the blue along
// the menu bar, -1 when no label is lit.
int LitLabelX(const e2e_screen_t &s, const e2e_window_box_t &box, int bar_y) {
    int from = -1, to = -1;
    for (int x = box.x + 2; x < box.x + box.width * 8 / 10; x++) {
        if (E2E_Count(s, x, bar_y - 4, x + 1, bar_y + 5, Bluish) >= 3) {
            from = from < 0 ? x : from;
            to = x;
        }
    }
    return from < 0 ? -1 : (from + to) / 2;
}

// The open menu below the bar near a label, and the blue inside it.
struct menu_look_t {
    e2e_rect_t box;
    int blue = 0;
};

menu_look_t MenuNear(const e2e_screen_t &s, int label_x, int bar_y) {
    menu_look_t look;
    look.box = E2E_FindMenu(s, label_x, bar_y + 150, 300);
    if (look.box.Found()) {
        look.blue = E2E_Count(s, look.box.x0, look.box.y0, look.box.x1 + 1, look.box.y1 + 1, Bluish);
    }
    return look;
}

class Keys : public EndToEnd {
  protected:
    void Start() {
        // An earlier case's program was ended without asking: its working
        // file would be offered by the recovery page first.
        const char *data = getenv("XDG_DATA_HOME");
        TestEnv_RemoveTree(std::string(data ? data : "") + "/Corvella/Recovery");
        ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
        box = program.Geometry();
        ASSERT_GT(box.width, 600);
        ASSERT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t s = E2E_Screenshot();
            return !s.Empty() && (bar_y = E2E_MenuBarY(s, box)) > 0 && (file_x = E2E_FileLabelX(s, box, bar_y)) > 0;
        })) << "the menu bar";
    }
    // The pointer rests on the canvas, away from every menu: only the keys
    // lead.
    void PointerAway() { E2E_Move(box.x + box.width / 2, box.y + box.height * 3 / 4); }
    // Presses a key and waits until the window stands still with a label lit
    // that `lit` accepts; the lit label's middle.
    int KeyUntilLit(const std::string &key, const std::function<bool(int)> &lit) {
        E2E_Key(key);
        int x = -1;
        EXPECT_TRUE(E2E_WaitFor([&] {
            e2e_screen_t s = E2E_Still();
            return !s.Empty() && lit(x = LitLabelX(s, box, bar_y));
        })) << key << ": the lit label is at " << x;
        return x;
    }
    e2e_program_t program;
    e2e_window_box_t box;
    int bar_y = -1, file_x = -1;
};

TEST_F(Keys, CtrlSShowsTheNoteAndReturnGoesOnToTheSave) {
    std::string log = E2E_Home() + "/dialogs.log";
    unlink(log.c_str());
    setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
    Start();
    unsetenv("CORVELLA_STAND_IN_LOG");
    E2E_Move(box.x + box.width / 2, box.y + box.height * 3 / 4);
    E2E_Key("ctrl+s");
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the note on saving and exporting";
    EXPECT_EQ(TestEnv_ReadFile(log), "") << "the note comes first";
    E2E_Key("Return");
    EXPECT_TRUE(E2E_WaitFor([&] { return TestEnv_ReadFile(log).find("--title=Save") != std::string::npos; }))
        << "Got it went on to the save dialog: " << TestEnv_ReadFile(log);
    EXPECT_TRUE(E2E_WaitForPage(box, false));
}

TEST_F(Keys, TheArrowKeysWalkTheMenuBarAndAPageAnswersReturnAndEscape) {
    Start();
    E2E_Click(file_x + 8, bar_y);
    PointerAway();
    e2e_screen_t s;
    int file_lit = -1;
    ASSERT_TRUE(E2E_WaitFor([&] {
        s = E2E_Still();
        return !s.Empty() && (file_lit = LitLabelX(s, box, bar_y)) > 0 && MenuNear(s, file_lit, bar_y).box.Found();
    })) << "File opened";
    // Blue inside the menu before a key: only the check boxes that are on.
    const int resting_blue = MenuNear(s, file_lit, bar_y).blue;
    E2E_Key("Down");
    ASSERT_TRUE(E2E_WaitFor([&] {
        s = E2E_Still();
        return !s.Empty() && MenuNear(s, file_lit, bar_y).blue > resting_blue + 1000;
    })) << "Down went to the first entry";

    // Left goes round to Help, the last label; again to Settings; Right
    // back to Help; Left to Settings.
    const int help = KeyUntilLit("Left", [&](int x) { return x > file_lit + box.width / 3; });
    const int settings = KeyUntilLit("Left", [&](int x) { return x > file_lit && x < help; });
    EXPECT_EQ(KeyUntilLit("Right", [&](int x) { return x > settings; }), help);
    EXPECT_EQ(KeyUntilLit("Left", [&](int x) { return x < help && x > file_lit; }), settings);
    s = E2E_Still();
    menu_look_t under = MenuNear(s, settings, bar_y);
    ASSERT_TRUE(under.box.Found()) << "Settings' menu opened under its label";
    EXPECT_GT(under.blue, 1000) << "a menu the keys opened starts on its first entry";

    // User interface..., its first entry: Return opens the page, Escape
    // closes it.
    E2E_Key("Return");
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "Return chose User interface...";
    EXPECT_EQ(LitLabelX(E2E_Still(), box, bar_y), -1) << "and the menus closed";
    E2E_Key("Escape");
    ASSERT_TRUE(E2E_WaitForPage(box, false)) << "Escape closed the page";
    E2E_Still();  // until its closing has ended and the bar takes presses again

    // Again, and Return takes the page's OK.
    E2E_Click(settings, bar_y);
    PointerAway();
    ASSERT_TRUE(E2E_WaitFor([&] {
        s = E2E_Still();
        return !s.Empty() && LitLabelX(s, box, bar_y) == settings;
    }));
    E2E_Key("Down");
    E2E_Key("Return");
    ASSERT_TRUE(E2E_WaitForPage(box, true));
    E2E_Key("Return");
    EXPECT_TRUE(E2E_WaitForPage(box, false)) << "Return took OK";
    EXPECT_TRUE(program.Running());
}

}  // namespace
