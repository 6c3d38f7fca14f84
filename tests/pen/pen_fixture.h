// The world of the pen tests: one X server with real input devices for the
// whole test program, and programs started on it, each with a home of its
// own. Input is sent as a person makes it (a pen comes into range and hovers
// before it lands); every wait is on what the screen or a title shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/pen/pen_program.h"
#include "tests/pen/pen_server.h"

class PenFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Skips where the server's packages are missing.
    void SetUp() override;

    // Starts `program` on a new document in a home of its own and waits for
    // its first frames; `box` becomes its window.
    void StartProgram(pen_program_t *program);

    // Points of the canvas of `box`: a fraction across and down the window.
    double X(double f) const { return box.x + box.width * f; }
    double Y(double f) const { return box.y + box.height * f; }
    // A point off the window, on the bare screen.
    double OffX(void) const { return box.x > 4 ? box.x / 2.0 : box.x + box.width + 4.0; }

    // One end of the pen comes into range a little left of (x, y) and hovers
    // to it; it lands there and moves to (x1, y) with the pressure going from
    // p0 to p1, and lifts; it goes off the window at the height y and leaves
    // range there.
    void PenEnter(pen_device_t end, double x, double y);
    void PenDraw(pen_device_t end, double x0, double x1, double y, double p0, double p1);
    void PenLeave(pen_device_t end, double y);
    void PenStroke(pen_device_t end, double x0, double x1, double y, double p0, double p1);
    // The mouse presses at (x0, y), drags to (x1, y) and releases.
    void MouseStroke(double x0, double x1, double y);

    pen_screen_t Screen(void) { return PenScreenshot(folder); }
    // Waits until the row y between x0 and x1 is painted (a dark pixel in
    // almost every tenth column), at most the wait's time; the columns found.
    bool WaitForStroke(double x0, double x1, double y, int *painted);

    std::string folder;  // the home of the program started last
    pen_window_t box;    // its window
};
