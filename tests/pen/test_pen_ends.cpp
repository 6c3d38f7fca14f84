// The end of the pen that touches decides what a stroke does, from its
// first packet: a person turns the pen round and strokes at once, without
// hovering until the tool bar has followed.
#include <gtest/gtest.h>

#include "tests/pen/pen_fixture.h"

namespace {

class PenEnds : public PenFixture {
  protected:
    void SetUp() override {
        PenFixture::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) {
            StartProgram(&program);
        }
    }
    // Dark pixels about the row y in column x.
    int Ink(const pen_screen_t &s, double x, double y) const {
        return s.DarkInColumn((int)x, (int)y - 30, (int)y + 30);
    }

    pen_program_t program;
};

TEST_F(PenEnds, EachEndDoesItsOwnWorkFromItsFirstStroke) {
    double y = Y(0.45), y2 = Y(0.65);
    // Tip strokes first, as a painting goes.
    PenStroke(PEN_STYLUS, X(0.2), X(0.8), y, 1.0, 1.0);
    ASSERT_TRUE(PenWait([&] { return Ink(Screen(), X(0.5), y) > 2; }));
    PenStroke(PEN_STYLUS, X(0.2), X(0.3), y2, 1.0, 1.0);
    ASSERT_TRUE(PenWait([&] { return Ink(Screen(), X(0.25), y2) > 2; }));

    // The eraser end's first stroke erases the middle of the line.
    PenStroke(PEN_ERASER, X(0.4), X(0.6), y, 1.0, 1.0);
    EXPECT_TRUE(PenWait([&] { return Ink(Screen(), X(0.5), y) == 0; }, 30.0))
        << "the eraser end's first stroke left " << Ink(Screen(), X(0.5), y) << " dark pixels";
    // The tip's next stroke paints again, where there was nothing to erase.
    PenStroke(PEN_STYLUS, X(0.5), X(0.7), y2, 1.0, 1.0);
    EXPECT_TRUE(PenWait([&] { return Ink(Screen(), X(0.6), y2) > 2; }, 30.0)) << "the tip's next stroke painted nothing";
    pen_screen_t s = Screen();
    EXPECT_GT(Ink(s, X(0.3), y), 2) << "the line beside the eraser's stroke stays";
    EXPECT_GT(Ink(s, X(0.25), y2), 2) << "the tip's earlier stroke stays";
}

}  // namespace
