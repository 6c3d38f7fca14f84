// The main window as a person meets it: the cockpit opened from the
// console's menu with its running lagometer, the brush-size preview hung
// under the ribbon's size gauge while it is dragged, the tool bar that F2
// brings back in the program's own full screen, a save page above the open
// console, and a second start on a document that a window already shows,
// which brings that window forward and ends.
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/e2e_find.h"

namespace {

bool ConsoleGrey(e2e_rgb_t p) { return p.r == 0x23 && p.g == 0x23 && p.b == 0x23; }
bool LagometerGround(e2e_rgb_t p) { return p.r == 0x10 && p.g == 0x10 && p.b == 0x10; }
// The phases of a frame stacked in a lagometer column.
bool LagometerBar(e2e_rgb_t p) {
    return (p.r == 0x00 && p.g == 0x90 && p.b == 0xFF) || (p.r == 0x77 && p.g == 0x00 && p.b == 0xFF) ||
           (p.r == 0x00 && p.g == 0xFF && p.b == 0x00);
}
bool CockpitGrey(e2e_rgb_t p) { return p.r == 0x41 && p.g == 0x41 && p.b == 0x41; }

// Opens the console with its key and waits until it covers the window's
// upper half; the console's bottom row.
int OpenConsole(const e2e_window_box_t &box) {
    int half = box.y + box.height / 2;
    E2E_Key("ctrl+grave");
    bool open = E2E_WaitFor([&] {
        return E2E_Count(E2E_Screenshot(), box.x, box.y + 40, box.x + box.width, half - 20, ConsoleGrey) >
               box.width * (box.height / 2 - 60) / 2;
    });
    EXPECT_TRUE(open) << "no console";
    int bottom = half;
    e2e_screen_t s = E2E_Screenshot();
    while (bottom < box.y + box.height && ConsoleGrey(s.At(box.x + box.width / 3, bottom + 1))) {
        bottom++;
    }
    return bottom;
}

// Opens the console's menu with a right click at (x, y) and clicks its
// entry "Show cockpit", the fifth line of text: "Print frame profile",
// "Print line feed", "Show messages", "Show refresh", "Show cockpit",
// "Copy console", "Hide Console".
void ClickShowCockpit(int x, int y) {
    E2E_Click(x, y, 3);
    e2e_rect_t menu;
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        menu = E2E_FindMenu(s, x, y, 400);
        rows = menu.Found() ? E2E_TextRows(s, menu.x0, menu.x1 + 1, menu.y0, menu.y1 + 1) : std::vector<int>{};
        return rows.size() == 7;
    })) << "no menu of seven entries: " << rows.size() << " rows";
    E2E_Click((menu.x0 + menu.x1) / 2, rows[4]);
}

TEST_F(EndToEnd, TheConsoleMenuShowsAndHidesTheCockpitWithItsRunningLagometer) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/cockpit.cvl"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 600);
    // The cockpit slides in along the right edge, at least 230 pixels wide.
    const int x0 = box.x + box.width - 220, x1 = box.x + box.width, y0 = box.y, y1 = box.y + box.height;
    auto cockpit_pixels = [&](const e2e_screen_t &s, bool (*match)(e2e_rgb_t)) {
        return E2E_Count(s, x0, y0, x1, y1, match);
    };

    int console_bottom = OpenConsole(box);
    const int menu_x = box.x + box.width / 3, menu_y = (box.y + console_bottom) / 2;
    EXPECT_EQ(cockpit_pixels(E2E_Still(), LagometerGround), 0);

    // "Show cockpit": the column shows its lagometer at the top (its dark
    // ground with the frames' bars) and the read-outs' grey below.
    ClickShowCockpit(menu_x, menu_y);
    e2e_screen_t shown;
    EXPECT_TRUE(E2E_WaitFor([&] {
        shown = E2E_Screenshot();
        return cockpit_pixels(shown, LagometerGround) > 220 * 20 && cockpit_pixels(shown, LagometerBar) > 0 &&
               cockpit_pixels(shown, CockpitGrey) > 220 * 200;
    })) << "no cockpit: ground " << cockpit_pixels(shown, LagometerGround) << ", bars "
        << cockpit_pixels(shown, LagometerBar) << ", grey " << cockpit_pixels(shown, CockpitGrey);
    E2E_Keep(shown, "cockpit-shown");
    // The lagometer sits at the top of the column, above the read-outs.
    e2e_rect_t ground;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            if (LagometerGround(shown.At(x, y))) {
                ground.Add(x, y);
            }
        }
    }
    ASSERT_TRUE(ground.Found());
    EXPECT_LT(ground.y0, box.y + box.height / 4);
    EXPECT_GE(ground.y1 - ground.y0 + 1, 40);
    // It runs: every frame moves the graph one column on.
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Differing(E2E_Screenshot(), shown, ground.x0, ground.y0, ground.x1 + 1, ground.y1 + 1) > 0;
    })) << "the lagometer stands still";

    // "Show cockpit" again closes it: the column slides out.
    ClickShowCockpit(menu_x, menu_y);
    int left = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        left = cockpit_pixels(s, LagometerGround) + cockpit_pixels(s, LagometerBar);
        return left == 0;
    })) << left << " lagometer pixels stay";

    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// Pixels along a circle of radius r around (cx, cy), at every tenth of a
// turn's 36 steps, that differ from `before` within two pixels across the
// line.
int ChangedOnCircle(const e2e_screen_t &now, const e2e_screen_t &before, double cx, double cy, double r) {
    int hits = 0;
    for (int step = 0; step < 36; step++) {
        double a = step * M_PI / 18.0;
        bool changed = false;
        for (double d = -2.0; d <= 2.0 && !changed; d += 1.0) {
            int x = (int)lround(cx + (r + d) * cos(a)), y = (int)lround(cy + (r + d) * sin(a));
            changed = E2E_Differing(now, before, x, y, x + 1, y + 1) > 0;
        }
        hits += changed;
    }
    return hits;
}

TEST_F(EndToEnd, DraggingTheSizeGaugeShowsTheBrushOutlineUntilReleased) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/brush-size.cvl"));
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);

    // The size gauge is the paint label's segment left of the full opacity
    // gauge, as wide as it.
    e2e_rect_t opacity;
    e2e_screen_t before;
    ASSERT_TRUE(E2E_WaitFor([&] { return (opacity = E2E_FindFullOpacityGauge(before = E2E_Still())).Found(); }))
        << "no full opacity gauge in the ribbon";
    const int width = opacity.x1 - opacity.x0 + 1;
    const int gauge_x = opacity.x0 - width / 2 - 6, gauge_y = opacity.y0;
    // Below the ribbon, from the first row of paper down: the canvas, where
    // the preview hangs.
    int canvas_top = gauge_y;
    while (canvas_top < box.y + box.height && before.Luma(gauge_x, canvas_top) < 250) {
        canvas_top++;
    }
    ASSERT_LT(canvas_top, box.y + box.height / 2) << "no paper under the gauge";

    // The canvas with the pointer on the gauge: no brush outline follows it.
    E2E_Move(gauge_x, gauge_y);
    before = E2E_Still();

    // Pressed and dragged right, the gauge makes the brush bigger, and its
    // round outline hangs on the canvas under the gauge.
    E2E_ButtonDown(1);
    for (int dx = 5; dx <= 60; dx += 5) {
        E2E_Move(gauge_x + dx, gauge_y);
    }
    e2e_screen_t during;
    e2e_rect_t outline;
    EXPECT_TRUE(E2E_WaitFor([&] {
        during = E2E_Screenshot();
        outline = E2E_ChangedBox(before, during, box.x, canvas_top, box.x + box.width, box.y + box.height);
        return outline.Found() && outline.x1 - outline.x0 > 40;
    })) << "no outline under the gauge";
    E2E_Keep(during, "brush-size-preview");
    // Measured only when it shows; the button is released in any case.
    if (outline.Found()) {
        const double cx = (outline.x0 + outline.x1) / 2.0, cy = (outline.y0 + outline.y1) / 2.0;
        const double r = (outline.x1 - outline.x0) / 2.0;
        // Round, under the gauge, just below the ribbon.
        EXPECT_NEAR(outline.y1 - outline.y0, outline.x1 - outline.x0, 4);
        EXPECT_NEAR(cx, gauge_x, width / 2);
        EXPECT_LT(outline.y0, canvas_top + 40);
        // An outline: its circle is drawn, the ring halfway inside it is not.
        EXPECT_GE(ChangedOnCircle(during, before, cx, cy, r - 1), 32);
        EXPECT_LE(ChangedOnCircle(during, before, cx, cy, r / 2), 8);
    }

    // Released, the preview is gone.
    E2E_ButtonUp(1);
    int left = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        left = E2E_Differing(E2E_Screenshot(), before, outline.x0 - 2, outline.y0 - 2, outline.x1 + 3, outline.y1 + 3);
        return left == 0;
    })) << left << " pixels of the outline stay";

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// Dark chrome pixels in a strip along the screen's left edge, where tool
// bar 0 lies; the canvas there is the light paper.
int DarkOnLeftEdge(const e2e_screen_t &s) {
    return E2E_Count(s, 2, E2E_SCREEN_H / 4, 40, E2E_SCREEN_H * 3 / 4, [](e2e_rgb_t p) {
        return p.r >= 0 && (p.r + p.g + p.b) / 3 < 120;
    });
}

TEST_F(EndToEnd, F2InOwnFullScreenBringsTheToolBarBackUntilTheCanvasIsPressed) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/full-screen.cvl"));
    const e2e_window_box_t windowed = program.Geometry();
    const int strip = 38 * (E2E_SCREEN_H / 2);

    // F11: the window takes the whole screen, and with the pointer resting
    // on the canvas the chrome fades out, the tool bar with it.
    E2E_Move(windowed.x + windowed.width / 2, windowed.y + windowed.height / 2);
    E2E_Key("F11");
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_window_box_t b = program.Geometry();
        return b.x == 0 && b.y == 0 && b.width == E2E_SCREEN_W && b.height == E2E_SCREEN_H;
    })) << "not full screen";
    const int cx = E2E_SCREEN_W / 2, cy = E2E_SCREEN_H / 2;
    E2E_Move(cx, cy);
    int dark = 0;
    ASSERT_TRUE(E2E_WaitFor([&] { return (dark = DarkOnLeftEdge(E2E_Screenshot())) == 0; }))
        << "the tool bar stays: " << dark << " dark pixels";

    // F2 brings the tool bar back, and it stays once nothing moves any more.
    E2E_Key("F2");
    EXPECT_TRUE(E2E_WaitFor([&] { return (dark = DarkOnLeftEdge(E2E_Screenshot())) > strip * 9 / 10; }))
        << "no tool bar: " << dark << " dark pixels";
    e2e_screen_t pinned = E2E_Still();
    E2E_Keep(pinned, "full-screen-f2");
    EXPECT_GT(DarkOnLeftEdge(pinned), strip * 9 / 10);

    // A press on the canvas hides it again.
    E2E_Click(cx, cy);
    EXPECT_TRUE(E2E_WaitFor([&] { return (dark = DarkOnLeftEdge(E2E_Screenshot())) == 0; }))
        << "the tool bar stays after a press: " << dark << " dark pixels";

    // F11 gives the window its place back.
    E2E_Key("F11");
    EXPECT_TRUE(E2E_WaitFor([&] { return program.Geometry().width == windowed.width; }));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

TEST_F(EndToEnd, QuitWithTheConsoleOpenShowsTheSavePageAboveItAndCancelGivesTheKeyboardBack) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program) && program.HasFocus(); })) << program.Title();
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 500);

    // A new layer: the untitled document has a change to lose. (Not a
    // stroke: the first stroke after start may still come before its brush
    // is ready, which is no matter of this case.)
    E2E_Move(box.x + box.width / 2, box.y + box.height * 4 / 5);
    E2E_Key("ctrl+shift+n");
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find("[Layer 1]") == std::string::npos; }))
        << program.Title();

    // With the console open, "quit" asks whether to save: the page lies
    // above the console, its top over the console's grey, its buttons shown.
    const int console_bottom = OpenConsole(box);
    E2E_TypeLine("quit");
    e2e_page_t page;
    e2e_screen_t asked;
    ASSERT_TRUE(E2E_WaitFor([&] {
        asked = E2E_Screenshot();
        page = E2E_FindPage(asked, box);
        return page.found && page.body_top < console_bottom;
    })) << "no save page above the console (console down to " << console_bottom << ")";
    asked = E2E_Still();
    E2E_Keep(asked, "save-page-over-console");
    page = E2E_FindPage(asked, box);
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(asked, page, &button_y);
    ASSERT_EQ(buttons.size(), 3u) << "Save, Don't save, Cancel";
    EXPECT_TRUE(program.Running());

    // Cancel closes the page, and the program goes on with the keyboard
    // back: the console's key closes the console.
    E2E_Move(buttons[0], button_y - 60);
    E2E_Click(buttons[0], button_y);
    EXPECT_TRUE(E2E_WaitFor([&] { return !E2E_FindPage(E2E_Screenshot(), box).found; })) << "the page stays";
    EXPECT_TRUE(program.Running());
    // The page keeps the keyboard until its closing has run its course.
    E2E_Still();
    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor([&] {
        return E2E_Count(E2E_Screenshot(), box.x, box.y + 40, box.x + box.width, console_bottom - 20, ConsoleGrey) <
               100;
    })) << "the console stays";

    // Closing the window asks again; "Don't save" ends the program.
    E2E_ClickClose(box);
    ASSERT_TRUE(E2E_WaitForPage(box, true)) << "the save page did not show";
    e2e_screen_t shown = E2E_Still();
    buttons = E2E_FooterButtons(shown, E2E_FindPage(shown, box), &button_y);
    ASSERT_EQ(buttons.size(), 3u) << "Save, Don't save, Cancel";
    E2E_Move(buttons[1], button_y - 60);
    E2E_Click(buttons[1], button_y);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// Restores the working folder a case changed.
struct working_folder_t {
    char saved[4096];
    bool kept;
    working_folder_t() : kept(getcwd(saved, sizeof(saved)) != nullptr) {}
    ~working_folder_t() {
        if (kept && chdir(saved) != 0) {
            ADD_FAILURE() << "could not go back to " << saved;
        }
    }
};

TEST_F(EndToEnd, ASecondStartOnAnOpenDocumentBringsItsWindowForwardAndEnds) {
    const std::string document = home + "/one.cvl";
    e2e_program_t first;
    ASSERT_TRUE(E2E_StartOnDocument(first, document));
    const e2e_window_box_t box = first.Geometry();
    unlink((home + "/link.cvl").c_str());
    ASSERT_EQ(symlink(document.c_str(), (home + "/link.cvl").c_str()), 0);

    working_folder_t folder;
    ASSERT_EQ(chdir(home.c_str()), 0);
    const struct {
        const char *how;
        std::string argument;
    } starts[] = {
        {"its full path", document},
        {"a symbolic link to it", home + "/link.cvl"},
        {"a path relative to the working folder", "one.cvl"},
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.how);
        // Another application's window covers the first one and has the
        // keyboard.
        unsigned long other = E2E_OpenOtherWindow(box);
        ASSERT_NE(other, 0u);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_FocusWindow() == other; }));
        EXPECT_FALSE(first.HasFocus());

        e2e_program_t second;
        ASSERT_TRUE(second.Start(start.argument));
        EXPECT_EQ(second.WaitForExit(), 0);
        EXPECT_EQ(E2E_Messages(), "");
        // The first window comes forward: above the other window, with the
        // keyboard.
        EXPECT_TRUE(E2E_WaitFor([&] { return first.HasFocus() && E2E_IsAbove(first.window, other); }))
            << "the first window stayed behind";
        EXPECT_EQ(E2E_ProgramWindows().size(), 1u);
        EXPECT_TRUE(first.Running());
        E2E_CloseOtherWindow(other);
    }

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_ClickClose(first.Geometry());
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
