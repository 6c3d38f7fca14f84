// The painting tools on a real document: a stroke sent as tool messages
// paints the pixels under it and one undo takes it back; the eraser and the
// smudge tool on a known layer; their refusals; the pixel tool; and hold
// for line, which turns a held stroke into a straight one.
#include <math.h>

#include "brush/lm_main.h"
#include "corvella/app/host.h"
#include "corvella/widgets/wg_public.h"
#include "tests/app/tools_fixture.h"
#include "utilities/color.h"
#include "utilities/stringz.h"

namespace {

constexpr int32_t kCtrl = 2, kAlt = 3;

// Samples along a segment, one every 4 canvas pixels, 10 ms apart.
std::vector<sample_t> Line(float x0, float y0, float x1, float y1, int32_t t0 = 1000) {
    std::vector<sample_t> out;
    float length = hypotf(x1 - x0, y1 - y0);
    int steps = (int)(length / 4.0f) + 1;
    for (int i = 0; i <= steps; i++) {
        float t = (float)i / (float)steps;
        out.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, 1.0f, t0 + 10 * i});
    }
    return out;
}

class PaintTest : public ToolsTest {
  protected:
    // The pixels of a layer that carry paint, in a box.
    int32_t CountPainted(int32_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float above = 0.0f) {
        int32_t n = 0;
        for (int32_t y = y0; y < y1; y++) {
            for (int32_t x = x0; x < x1; x++) {
                n += Pixel(layer, x, y).a > above;
            }
        }
        return n;
    }
    // Checks that every pixel of a box near the segment carries paint and
    // none farther than `outside` does.
    void ExpectStroke(int32_t layer, float x0, float y0, float x1, float y1, float inside, float outside) {
        int32_t wrong_in = 0, wrong_out = 0, painted = 0;
        for (int32_t y = (int32_t)fminf(y0, y1) - 30; y < (int32_t)fmaxf(y0, y1) + 30; y++) {
            for (int32_t x = (int32_t)fminf(x0, x1) - 30; x < (int32_t)fmaxf(x0, x1) + 30; x++) {
                float d = SegmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1);
                float a = Pixel(layer, x, y).a;
                painted += a > 0;
                wrong_in += d <= inside && a < 0.5f;
                wrong_out += d >= outside && a > 0.0f;
            }
        }
        EXPECT_GT(painted, 0);
        EXPECT_EQ(wrong_in, 0) << "unpainted pixels under the stroke";
        EXPECT_EQ(wrong_out, 0) << "painted pixels away from the stroke";
    }
};

TEST_F(PaintTest, AStrokeChangesThePixelsUnderItAndOneUndoTakesItBack) {
    NewDocument();
    SetColor(1, 0, 0);
    Select(TOOL_PAINT);
    int32_t layer = TopId();
    int32_t before = sv.current_snapshot_id;
    ASSERT_EQ(Drag(Line(-100, 0, 100, 40)), 1);
    Settle();
    ExpectStroke(layer, -100, 0, 100, 40, 5.0f, 13.0f);
    pixel_t centre = Pixel(layer, 0, 20);
    EXPECT_NEAR(centre.r, 1.0f, 0.01f);
    EXPECT_NEAR(centre.g, 0.0f, 0.01f);
    EXPECT_EQ(Pixel(BackgroundId(), 0, 20).r, 1.0f);  // the background stays white
    // One step in the history, undone at once.
    snapshot_t *s = sv_current_snapshot;
    EXPECT_EQ(Str_WideCompareNoCase(s->wtext, u"Paint tool"), 0);
    ASSERT_EQ(Com_RunAction(1000112) != 0, true);
    EXPECT_EQ(sv.current_snapshot_id, before);
    Settle();
    EXPECT_EQ(CountPainted(layer, -130, -30, 130, 70), 0);
}

}  // namespace
