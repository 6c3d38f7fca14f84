// The application core as a person meets it: the layer opacity typed as two
// keys, and Shift on a fresh start.
#include <math.h>

#include <vector>

#include "brush/lm_main.h"
#include "tests/app/tools_fixture.h"

namespace {

constexpr int32_t kShift = 1;

class CoreAsWritten : public ToolsTest {};

// Two keys of the layer's opacity row within 250 ms make one figure, the
// row's 100 % key included: "0" twice is 10 %. Later than that the second
// key stands alone.
TEST_F(CoreAsWritten, TwoOpacityKeysInARowSetTheLayerOpacityInHundredths) {
    NewDocument();
    layer_t *layer = SV_GetLayerById(sv_current_snapshot, TopId());
    ASSERT_NE(layer, nullptr);
    struct keys_t {
        int32_t first, second;
        uint32_t gap;  // ms between the keys
        float opacity;
    } rows[] = {
        {ACTION_LAYER_OPACITY_100, ACTION_LAYER_OPACITY_100, 100, 0.10f},
        {ACTION_LAYER_OPACITY_100, ACTION_LAYER_OPACITY_50, 100, 0.05f},
        {ACTION_LAYER_OPACITY_100, ACTION_LAYER_OPACITY_00, 100, 0.0f},
        {ACTION_LAYER_OPACITY_100, ACTION_LAYER_OPACITY_100, 300, 1.0f},
        {ACTION_LAYER_OPACITY_100, ACTION_LAYER_OPACITY_50, 300, 0.5f},
        {ACTION_LAYER_OPACITY_50, ACTION_LAYER_OPACITY_100, 100, 1.0f},
    };
    ScopedClock clock;
    for (const keys_t &row : rows) {
        ASSERT_NE(Com_RunAction(row.first), 0) << row.first;
        clock.Advance(row.gap);
        ASSERT_NE(Com_RunAction(row.second), 0) << row.second;
        layer = SV_GetLayerById(sv_current_snapshot, TopId());
        EXPECT_NEAR(layer->opacity, row.opacity, 1e-5f)
            << row.first - ACTION_LAYER_OPACITY_00 << " then " << row.second - ACTION_LAYER_OPACITY_00 << " tenths, "
            << row.gap << " ms apart";
        clock.Advance(1000);
    }
}

// Before the person ever chose Line, Isometric or Perspective, holding
// Shift still draws a straight line.
TEST_F(CoreAsWritten, ShiftDrawsAStraightLineOnAFreshStart) {
    NewDocument();
    SetColor(0, 0, 0);
    Select(TOOL_PAINT);
    ASSERT_TRUE(*com.line_mode == LM_STABILIZER || *com.line_mode == LM_SMOOTHING);
    fake.keys[kShift] = true;
    Com_UpdateActiveTool();
    int32_t layer = TopId();
    std::vector<sample_t> samples;
    // Along the line first, then waving off it.
    for (int i = 0; i <= 40; i++) {
        float wave = i < 8 ? 0.0f : 30.0f * sinf(6.2831853f * (float)(i - 8) / 32.0f);
        samples.push_back({-80.0f + 4.0f * (float)i, wave, 1.0f, 1000 + 10 * i});
    }
    ASSERT_EQ(Drag(samples), 1);
    fake.keys[kShift] = false;
    Com_UpdateActiveTool();
    Settle();
    // Freehand the stroke would wave 30 pixels either side; straight it
    // keeps to the line from the press, and nothing lies far off it.
    int32_t near = 0, far = 0;
    for (int32_t y = -40; y <= 40; y++) {
        for (int32_t x = -70; x <= 70; x += 5) {
            float a = Pixel(layer, x, y).a;
            if (a > 0.0f) {
                (fabsf((float)y) <= 14.0f ? near : far)++;
            }
        }
    }
    EXPECT_GT(near, 0) << "no paint on the line from the press";
    EXPECT_EQ(far, 0) << "paint off the straight line";
}

}  // namespace
