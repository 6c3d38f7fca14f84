// The ruler guide at rest as a person sees it: a short piece beyond each of
// its two ends, along the ruler, at end B as at end A.
#include <math.h>

#include <string>

#include "brush/lm_main.h"
#include "tests/view/paint_fixture.h"

namespace {

class ViewAsWritten : public PaintTest {};

TEST_F(ViewAsWritten, TheRulerAtRestShowsAPieceBeyondEachEnd) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);
    com.line_mode_main = LM_RULER;
    host_values.show_ruler_angle = host_values.show_ruler_length = 0;
    struct ruler_t {
        const char *name;
        float dx, dy;  // the direction from A to B
    } rulers[] = {{"left to right", 1, 0}, {"right to left", -1, 0}, {"top to bottom", 0, 1}};
    for (const ruler_t &r : rulers) {
        lm_guides.ruler_e1[0] = cx - 120 * r.dx, lm_guides.ruler_e1[1] = cy - 120 * r.dy;
        lm_guides.ruler_e2[0] = cx + 120 * r.dx, lm_guides.ruler_e2[1] = cy + 120 * r.dy;
        Frame();
        struct end_t {
            const char *name;
            float x, y, out;  // the end and the way out of the ruler
        } ends[] = {{"A", lm_guides.ruler_e1[0], lm_guides.ruler_e1[1], -1},
                    {"B", lm_guides.ruler_e2[0], lm_guides.ruler_e2[1], 1}};
        for (const end_t &e : ends) {
            // The piece runs from 3 to 18 pixels beyond the end; past it
            // lies the paper.
            std::string marked;
            for (float t : {6.0f, 10.0f, 14.0f}) {
                rgb_t c = At(e.x + e.out * t * r.dx, e.y + e.out * t * r.dy);
                if (Luma(c) > 200) {
                    marked += " " + std::to_string((int)t) + " px: " + Text(c);
                }
            }
            EXPECT_TRUE(marked.empty()) << r.name << ": no piece beyond end " << e.name << " at" << marked;
            rgb_t past = At(e.x + e.out * 26 * r.dx, e.y + e.out * 26 * r.dy);
            EXPECT_GT(Luma(past), 200) << r.name << ": the paper 26 px beyond end " << e.name << " is " << Text(past);
        }
    }
}

}  // namespace
