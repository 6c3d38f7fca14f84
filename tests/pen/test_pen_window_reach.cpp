// Faults users met with real devices, on the X server with real input
// devices and no window manager: a pen that left range beside the window
// kept the mouse silent, and after another Corvella window closed the
// remaining window dropped every press.
#include <gtest/gtest.h>

#include "tests/pen/pen_fixture.h"

namespace {

using PenWindowReach = PenFixture;

TEST_F(PenWindowReach, APenLeavingRangeBesideTheWindowGivesTheMouseBack) {
    pen_program_t program;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&program));
    // The pen hovers over the canvas, goes off the window and leaves range
    // there, where the window does not hear it; the mouse strokes at once.
    PenEnter(PEN_STYLUS, X(0.5), Y(0.3));
    PenLeave(PEN_STYLUS, Y(0.3));
    double y = Y(0.55), x0 = X(0.3), x1 = X(0.7);
    MouseStroke(x0, x1, y);
    int painted = 0;
    EXPECT_TRUE(WaitForStroke(x0, x1, y, &painted)) << "columns painted by the mouse: " << painted;
}

TEST_F(PenWindowReach, AfterAnotherWindowClosesTheRemainingWindowStillPaints) {
    pen_program_t remaining, other;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&remaining));
    // The other window opens on top of it and takes the focus; a click on
    // its close button closes it, and the focus goes with it.
    ASSERT_NO_FATAL_FAILURE(StartProgram(&other));
    double close_x = box.x + box.width - 20, close_y = box.y + 18;
    PenServer_Move(PEN_MOUSE, close_x, close_y);
    PenServer_Button(PEN_MOUSE, 1, 1, close_x, close_y);
    PenServer_Button(PEN_MOUSE, 1, 0, close_x, close_y);
    ASSERT_TRUE(PenWait([&] { return !other.Running() && other.WindowGone(); })) << other.Title();
    // The window left is where the other was: a stroke of the mouse paints.
    box = remaining.Geometry();
    double y = Y(0.5), x0 = X(0.3), x1 = X(0.7);
    MouseStroke(x0, x1, y);
    int painted = 0;
    EXPECT_TRUE(WaitForStroke(x0, x1, y, &painted)) << "columns painted: " << painted;
}

}  // namespace
