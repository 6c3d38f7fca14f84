// The pen as users have it: the program on an X server with real input
// devices (a pen with pressure and proximity, its eraser end, a touch
// screen and a mouse), fed through the server's test input driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/pen/pen_fixture.h"

namespace {

class PenDevices : public PenFixture {
  protected:
    void SetUp() override {
        PenFixture::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            StartProgram(&program);
        }
    }
    // Light pixels (the tool pictures) in the tool bar at the window's left
    // edge, below its first tool.
    int ToolBarInk(const pen_screen_t &s) const {
        int n = 0;
        for (int y = (int)Y(0.3); y < box.y + box.height - 20; y += 2) {
            for (int x = box.x + 4; x < box.x + 60; x += 2) {
                n += s.Luma(x, y) > 150;
            }
        }
        return n;
    }

    pen_program_t program;
};

TEST_F(PenDevices, APressureRampDrawsAStrokeThatWidens) {
    double y = Y(0.45), x0 = X(0.25), x1 = X(0.75);
    PenStroke(PEN_STYLUS, x0, x1, y, 0.05, 1.0);
    int thin = 0, wide = 0;
    int xa = (int)(x0 + (x1 - x0) / 8), xb = (int)(x1 - (x1 - x0) / 8);
    EXPECT_TRUE(PenWait([&] {
        pen_screen_t s = Screen();
        thin = s.DarkInColumn(xa, (int)y - 40, (int)y + 40);
        wide = s.DarkInColumn(xb, (int)y - 40, (int)y + 40);
        return thin > 0 && wide > thin * 2;
    })) << "thin " << thin << " wide " << wide;
}

TEST_F(PenDevices, AStrokeRunsFromWhereThePenLandsToWhereItLifts) {
    // Few samples far apart: a stroke drawn one sample behind would end a
    // whole step short of the lift and start with a step of its own.
    double y = Y(0.6), x0 = X(0.3), x1 = X(0.7);
    PenEnter(PEN_STYLUS, x0, y);
    PenServer_Button(PEN_STYLUS, 1, 1, x0, y, 1.0);
    const int steps = 4;
    for (int i = 1; i <= steps; i++) {
        PenServer_Move(PEN_STYLUS, x0 + (x1 - x0) * i / steps, y, 1.0);
    }
    PenServer_Button(PEN_STYLUS, 1, 0, x1, y, 0.0);
    PenLeave(PEN_STYLUS, y);
    int left = 0, right = 0;
    EXPECT_TRUE(PenWait([&] {
        pen_screen_t s = Screen();
        // The ends of the painted row.
        left = right = -1;
        for (int x = box.x + 70; x < box.x + box.width - 30; x++) {
            if (s.DarkInColumn(x, (int)y - 2, (int)y + 2) > 0) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        return left >= 0 && right >= x1 - 1;
    })) << "painted from " << left << " to " << right << ", the pen ran from " << x0 << " to " << x1;
    EXPECT_LE(left, x0 + 1);
    EXPECT_GE(left, x0 - 12) << "a round tip's edge, not more";
}

TEST_F(PenDevices, TheEraserEndErases) {
    double y = Y(0.5), x0 = X(0.2), x1 = X(0.8);
    PenStroke(PEN_STYLUS, x0, x1, y, 1.0, 1.0);
    int xm = (int)X(0.5), xs = (int)X(0.3);
    ASSERT_TRUE(PenWait([&] { return Screen().DarkInColumn(xm, (int)y - 30, (int)y + 30) > 2; }));
    // The pen is turned round: its eraser end comes into range and hovers
    // over the middle of the line until the program takes up the eraser,
    // whose tool bar holds its tool alone.
    int paint_tools = ToolBarInk(Screen());
    ASSERT_GT(paint_tools, 0);
    PenEnter(PEN_ERASER, X(0.4), y);
    int tools = 0;
    ASSERT_TRUE(PenWait([&] { return (tools = ToolBarInk(Screen())) < paint_tools / 4; }))
        << "tool bar ink " << tools << " of " << paint_tools;
    PenDraw(PEN_ERASER, X(0.4), X(0.6), y, 1.0, 1.0);
    PenLeave(PEN_ERASER, y);
    EXPECT_TRUE(PenWait([&] { return Screen().DarkInColumn(xm, (int)y - 30, (int)y + 30) == 0; }));
    EXPECT_GT(Screen().DarkInColumn(xs, (int)y - 30, (int)y + 30), 2) << "the line beside the eraser's stays";
}

TEST_F(PenDevices, ATwoFingerPinchZooms) {
    std::string before = program.Title();
    ASSERT_NE(before.find(" - 100%"), std::string::npos) << before;
    double cx = X(0.5), cy = Y(0.5);
    PenServer_Touch(1, 0, cx - 40, cy);
    PenServer_Touch(2, 0, cx + 40, cy);
    for (int i = 1; i <= 20; i++) {
        PenServer_Touch(1, 1, cx - 40 - i * 10, cy);
        PenServer_Touch(2, 1, cx + 40 + i * 10, cy);
    }
    PenServer_Touch(1, 2, cx - 240, cy);
    PenServer_Touch(2, 2, cx + 240, cy);
    // Fingers spread sixfold: the view zooms in well past 100 %.
    std::string title;
    EXPECT_TRUE(PenWait([&] {
        title = program.Title();
        size_t dash = title.rfind(" - ");
        return dash != std::string::npos && atoi(title.c_str() + dash + 3) >= 200;
    })) << title;
}

}  // namespace
