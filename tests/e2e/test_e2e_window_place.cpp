// Where the main window opens on a small screen (1280x720) and what it keeps
// for the next start, read from the X server: the window opens wholly
// inside the work area at every interface scale, with a minimum size it
// meets there, whether its placement was never saved, saved bigger than the
// screen or saved off it; a window sized but never moved, and a maximised
// window, come back as they were left.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_variable.h"

namespace {

const int SCREEN_W = 1280, SCREEN_H = 720;

// A desktop whose panel takes the rows below `height`.
void SetWorkArea(int height) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    long area[4] = {0, 0, SCREEN_W, height};
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, (unsigned char *)area, 4);
    XSync(d, False);
    XCloseDisplay(d);
}

class SmallScreen : public EndToEnd {
  protected:
    static void SetUpTestSuite() { SetUpTestSuiteSized(SCREEN_W, SCREEN_H); }
    void SetUp() override {
        EndToEnd::SetUp();
        SetWorkArea(SCREEN_H);
        for (const char *name : {"corvella_window_x", "corvella_window_y", "corvella_window_w", "corvella_window_h",
                                 "corvella_window_maximized"}) {
            MT_DeleteVariable(name);
        }
    }
};

::testing::AssertionResult Inside(const e2e_window_box_t &b, int work_height) {
    if (b.width > 0 && b.height > 0 && b.x >= 0 && b.y >= 0 && b.x + b.width <= SCREEN_W &&
        b.y + b.height <= work_height) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << E2E_BoxText(b) << " is not inside 1280x" << work_height;
}

// Opens the console, runs a command line and closes the console again.
void ConsoleLine(const std::string &line) {
    E2E_Key("ctrl+grave");
    E2E_Still();
    E2E_TypeLine(line);
    E2E_Key("ctrl+grave");
    E2E_Still();
}

TEST_F(SmallScreen, AWindowOpensInsideTheWorkAreaAtEveryScaleWithAMinimumItMeets) {
    const struct {
        const char *what;
        const char *scale;
        int work_height;             // the panel takes the rest
        int x, y, width, height;     // the saved placement; width 0: never saved
        bool second;                 // another window of the program opens beside it
    } rows[] = {
        {"never saved at 1.25", "1.25", SCREEN_H, 0, 0, 0, 0, false},
        {"never saved at 2.0", "2.0", SCREEN_H, 0, 0, 0, 0, false},
        {"never saved at 1.0 above a panel", "1.0", 660, 0, 0, 0, 0, true},
        {"saved bigger than the screen", "1.25", SCREEN_H, 100, 100, 3000, 2000, false},
        {"saved right of and below the screen", "1.0", SCREEN_H, 5000, 3000, 800, 600, false},
        {"saved above and left of the screen", "2.0", SCREEN_H, -3000, -900, 1240, 680, false},
        {"saved over the panel", "1.25", 650, 200, 100, 1000, 600, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SetWorkArea(row.work_height);
        MT_SetVariableString("dppx_after_restart", row.scale);
        if (row.width > 0) {
            MT_SetVariableInt64("corvella_window_x", row.x);
            MT_SetVariableInt64("corvella_window_y", row.y);
            MT_SetVariableInt64("corvella_window_w", row.width);
            MT_SetVariableInt64("corvella_window_h", row.height);
        }
        e2e_program_t program;
        ASSERT_TRUE(program.Start("--force-new"));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        e2e_window_box_t box = program.Geometry();
        EXPECT_TRUE(Inside(box, row.work_height));
        e2e_window_box_t min = E2E_WindowMinimumSize(program.window);
        EXPECT_GT(min.width, 0);
        EXPECT_LE(min.width, box.width) << "minimum " << E2E_BoxText(min);
        EXPECT_LE(min.height, box.height) << "minimum " << E2E_BoxText(min);

        if (row.second) {
            // Another window of the program opens inside the work area too.
            e2e_program_t second;
            ASSERT_TRUE(second.Start("--force-new"));
            ASSERT_TRUE(second.WaitForWindow()) << E2E_Messages();
            EXPECT_TRUE(Inside(second.Geometry(), row.work_height)) << "the second window";
            E2E_ClickClose(second.Geometry());
            EXPECT_EQ(second.WaitForExit(), 0);
        }
        E2E_ClickClose(box);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
}

TEST_F(SmallScreen, AWindowSizedButNeverMovedReopensAtItsSizeAndPlace) {
    MT_SetVariableString("dppx_after_restart", "1.25");
    e2e_program_t first;
    ASSERT_TRUE(first.Start("--force-new"));
    ASSERT_TRUE(first.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t opened = first.Geometry();
    ASSERT_TRUE(Inside(opened, SCREEN_H));
    // As small as it goes: 1000 pixels wide at 1.25, the work area's height
    // less the margins.
    ConsoleLine("window_size 100 100");
    ASSERT_TRUE(E2E_WaitFor([&] { return first.Geometry().width < opened.width; })) << E2E_BoxText(first.Geometry());
    e2e_window_box_t sized = first.Geometry();
    EXPECT_EQ(sized.x, opened.x);
    EXPECT_EQ(sized.y, opened.y);
    E2E_ClickClose(sized);
    ASSERT_EQ(first.WaitForExit(), 0);

    e2e_program_t again;
    ASSERT_TRUE(again.Start("--force-new"));
    ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
    EXPECT_TRUE(E2E_SameBox(again.Geometry(), sized))
        << E2E_BoxText(again.Geometry()) << ", left as " << E2E_BoxText(sized);
    E2E_ClickClose(again.Geometry());
    EXPECT_EQ(again.WaitForExit(), 0);
}

TEST_F(SmallScreen, AMaximisedWindowReopensMaximisedAndRestoresToItsSize) {
    MT_SetVariableString("dppx_after_restart", "1.25");
    // A placement smaller than the minimum: the window grows to it before
    // it is shown.
    MT_SetVariableInt64("corvella_window_x", 100);
    MT_SetVariableInt64("corvella_window_y", 60);
    MT_SetVariableInt64("corvella_window_w", 500);
    MT_SetVariableInt64("corvella_window_h", 400);
    e2e_program_t first;
    ASSERT_TRUE(first.Start("--force-new"));
    ASSERT_TRUE(first.WaitForWindow()) << E2E_Messages();
    e2e_window_box_t normal = first.Geometry();
    ASSERT_TRUE(Inside(normal, SCREEN_H));
    // A double click on the caption maximises.
    E2E_DoubleClick(normal.x + normal.width / 2, normal.y + 8);
    ASSERT_TRUE(E2E_WaitFor([&] { return first.Geometry().width == SCREEN_W; })) << E2E_BoxText(first.Geometry());
    e2e_window_box_t maximised = first.Geometry();
    EXPECT_EQ(maximised.height, SCREEN_H);
    E2E_ClickClose(maximised);
    ASSERT_EQ(first.WaitForExit(), 0);

    e2e_program_t again;
    ASSERT_TRUE(again.Start("--force-new"));
    ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_SameBox(again.Geometry(), maximised); })) << E2E_BoxText(again.Geometry());
    // Restored, it has the size it had before it was maximised.
    E2E_DoubleClick(SCREEN_W / 2, 8);
    ASSERT_TRUE(E2E_WaitFor([&] { return again.Geometry().width < SCREEN_W; })) << E2E_BoxText(again.Geometry());
    EXPECT_TRUE(E2E_SameBox(again.Geometry(), normal))
        << E2E_BoxText(again.Geometry()) << ", before " << E2E_BoxText(normal);
    E2E_ClickClose(again.Geometry());
    EXPECT_EQ(again.WaitForExit(), 0);
}

}  // namespace
