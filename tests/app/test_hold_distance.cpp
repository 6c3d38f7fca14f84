// Hold for line counts the pen's way from the start in canvas pixels: at a
// high zoom a short trip across the screen already holds, while far zoomed
// in the same rest after a few canvas pixels leaves the stroke as drawn.
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "tests/app/tools_fixture.h"

namespace {

class HoldDistance : public ToolsTest {};

TEST_F(HoldDistance, TheWayFromTheStartIsCountedInCanvasPixels) {
    host_values.hold_for_line_normal = 1;
    host_values.hold_for_line_normal_time = 0.5f;
    // The hold distance is 10 canvas pixels; the screen distance of each
    // trip is on the other side of it.
    struct {
        float zoom;
        float distance;  // canvas pixels from the start to the rest
        bool straight;
    } cases[] = {
        {2.0f, 12.0f, true},    // 3 screen pixels
        {-2.0f, 8.0f, false},   // 32 screen pixels
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zoom);
        // Out and up over a hump, down to the rest point, then a long rest.
        float d = c.distance;
        int32_t layer = StrokeThatRests(c.zoom, d, 12);
        // The freehand stroke runs over the hump; the straight line keeps
        // below it (the brush reaches 10 pixels from its path).
        EXPECT_EQ(Pixel(layer, (int32_t)(d / 2), -15).a > 0.0f, !c.straight);
        EXPECT_GT(Pixel(layer, (int32_t)d, 0).a, 0.5f);
        SV_Shutdown();
    }
}

}  // namespace
