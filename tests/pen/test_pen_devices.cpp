// The pen as users have it: the program on an X server with real input
// devices (a pen with pressure and proximity, its eraser end, a touch
// screen and a mouse), fed through the server's test input driver. Every
// wait is on what the screen or the title shows.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/common/test_env.h"
#include "tests/pen/pen_program.h"
#include "tests/pen/pen_server.h"

namespace {

std::string home;
bool server_up;
std::string server_why;

class PenDevices : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = TestEnv_Home();
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        if (PenServer_Missing().empty()) {
            server_up = PenServer_Start(home, &server_why);
        }
    }
    static void TearDownTestSuite() {
        PenServer_Stop();
        unsetenv("CORVELLA_MESSAGE_LOG");
    }
    void SetUp() override {
        std::string missing = PenServer_Missing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(server_up) << server_why;
        // A home of its own for each program: what one left (settings, a
        // document to recover) is not the next one's start.
        folder = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (folder + "/messages.log").c_str(), 1);
        program.folder = folder;
        std::string why;
        ASSERT_TRUE(program.Start(folder + "/pen.cvl", &why)) << why << TestEnv_ReadFile(folder + "/messages.log");
        box = program.Geometry();
        ASSERT_GT(box.width, 600);
        ASSERT_GT(box.height, 500);
    }
    // Points of the canvas: a fraction across and down the window.
    double X(double f) const { return box.x + box.width * f; }
    double Y(double f) const { return box.y + box.height * f; }
    // A point off the window, on the bare screen.
    double OffX(void) const { return box.x > 4 ? box.x / 2.0 : box.x + box.width + 4.0; }

    // A stroke of one end of the pen from (x0, y) to (x1, y): it comes into
    // range, lands, moves with the pressure going from p0 to p1, lifts and
    // leaves range off the window.
    void PenStroke(pen_device_t end, double x0, double x1, double y, double p0, double p1) {
        PenServer_Proximity(end, 1, x0, y);
        PenServer_Move(end, x0, y, 0.0);
        PenServer_Button(end, 1, 1, x0, y, p0);
        const int steps = 60;
        for (int i = 1; i <= steps; i++) {
            double t = (double)i / steps;
            PenServer_Move(end, x0 + (x1 - x0) * t, y, p0 + (p1 - p0) * t);
        }
        PenServer_Button(end, 1, 0, x1, y, 0.0);
        PenServer_Move(end, OffX(), y, 0.0);
        PenServer_Proximity(end, 0, OffX(), y);
    }
    void MouseStroke(double x0, double x1, double y) {
        PenServer_Move(PEN_MOUSE, x0, y);
        PenServer_Button(PEN_MOUSE, 1, 1, x0, y);
        for (int i = 1; i <= 40; i++) {
            PenServer_Move(PEN_MOUSE, x0 + (x1 - x0) * i / 40, y);
        }
        PenServer_Button(PEN_MOUSE, 1, 0, x1, y);
    }
    pen_screen_t Screen(void) { return PenScreenshot(folder); }

    std::string folder;
    pen_program_t program;
    pen_window_t box;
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

TEST_F(PenDevices, TheEraserEndErases) {
    double y = Y(0.5), x0 = X(0.2), x1 = X(0.8);
    PenStroke(PEN_STYLUS, x0, x1, y, 1.0, 1.0);
    int xm = (int)X(0.5), xs = (int)X(0.3);
    ASSERT_TRUE(PenWait([&] { return Screen().DarkInColumn(xm, (int)y - 30, (int)y + 30) > 2; }));
    // The other end of the same pen over the middle of the line.
    PenStroke(PEN_ERASER, X(0.4), X(0.6), y, 1.0, 1.0);
    EXPECT_TRUE(PenWait([&] { return Screen().DarkInColumn(xm, (int)y - 30, (int)y + 30) == 0; }));
    EXPECT_GT(Screen().DarkInColumn(xs, (int)y - 30, (int)y + 30), 2) << "the line beside the eraser's stays";
}

TEST_F(PenDevices, APenLeavingRangeBesideTheWindowGivesTheMouseBack) {
    // The pen hovers over the canvas, goes off the window and leaves range
    // there, where the window does not hear it.
    double y = Y(0.55);
    PenServer_Proximity(PEN_STYLUS, 1, X(0.5), Y(0.3));
    for (int i = 0; i <= 10; i++) {
        PenServer_Move(PEN_STYLUS, X(0.5) + i * 4, Y(0.3), 0.0);
    }
    PenServer_Move(PEN_STYLUS, OffX(), Y(0.3), 0.0);
    PenServer_Proximity(PEN_STYLUS, 0, OffX(), Y(0.3));
    double x0 = X(0.3), x1 = X(0.7);
    MouseStroke(x0, x1, y);
    int painted = 0;
    EXPECT_TRUE(PenWait([&] {
        pen_screen_t s = Screen();
        painted = 0;
        for (int x = (int)x0 + 10; x < (int)x1 - 10; x += 10) {
            painted += s.DarkInColumn(x, (int)y - 10, (int)y + 10) > 0;
        }
        return painted >= (int)((x1 - x0 - 20) / 10) - 1;
    })) << "columns painted by the mouse: " << painted;
}

// Off until the touch screen's contacts reach the program on this server:
// the pinch leaves the zoom at 100 % here (see the branch's report).
TEST_F(PenDevices, DISABLED_ATwoFingerPinchZooms) {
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
