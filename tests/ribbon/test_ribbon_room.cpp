// The ribbon at 200 % in the windows of small screens (1280 x 720, a
// 1024 x 576 screen's 984-pixel window and narrower): the painting tool's
// label and the quick label, read back from the device, never draw into
// each other; where the strip cannot hold what every segment draws, whole
// segments give way instead.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/metric.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

namespace {

const int32_t kScreenWidth = 1200, kScreenHeight = 800;

class RibbonRoom : public RibbonTest {
  protected:
    void SetUp() override {
        scale_level = 3;
        RibbonTest::SetUp();
        // The bench's own strip is not the program's ribbon.
        WG_Destroy(ribbon);
        ribbon = nullptr;
        label = nullptr;
        saved_tool = com.selected_tool;
        com.selected_tool = TOOL_PAINT;
    }
    void TearDown() override {
        com.selected_tool = saved_tool;
        SetLanguage(LANGUAGE_ENGLISH);
        RibbonTest::TearDown();
    }

    // One frame as it stands, without the think pass that would show both
    // labels again.
    std::vector<screen_pixel_t> Paint() {
        WG_UpdateLayout(window);
        R_BeginFrame();
        WG_Paint(window);
        R_EndFrame();
        r_frame_memory_t memory = {};
        rb_frame_stats_t stats = {};
        const char *reason = "";
        EXPECT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
        std::vector<screen_pixel_t> out((size_t)kScreenWidth * kScreenHeight);
        EXPECT_TRUE(RB_ReadBackBuffer(0, 0, kScreenWidth, kScreenHeight, (uint8_t *)out.data()));
        return out;
    }

    int32_t saved_tool = 0;
};

// The columns of the strip where a frame differs from the bare strip.
struct ink_t {
    int32_t x0 = kScreenWidth, x1 = -1;
    bool Found() const { return x1 >= x0; }
};

ink_t InkOf(const std::vector<screen_pixel_t> &frame, const std::vector<screen_pixel_t> &bare, int32_t width,
            int32_t y0, int32_t y1) {
    ink_t ink;
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = 0; x < width; x++) {
            const screen_pixel_t &a = frame[(size_t)y * kScreenWidth + x], &b = bare[(size_t)y * kScreenWidth + x];
            if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24) {
                ink.x0 = x < ink.x0 ? x : ink.x0;
                ink.x1 = x > ink.x1 ? x : ink.x1;
            }
        }
    }
    return ink;
}

TEST_F(RibbonRoom, TheTwoLabelsNeverDrawIntoEachOther) {
    struct room_case_t {
        int32_t language;
        int32_t width;  // the ribbon's, in pixels at 200 %
        int32_t tool;
    };
    std::vector<room_case_t> cases = {
        {LANGUAGE_ENGLISH, 1200, TOOL_PAINT}, {LANGUAGE_ENGLISH, 984, TOOL_PAINT},
        {LANGUAGE_ENGLISH, 860, TOOL_PAINT},  {LANGUAGE_ENGLISH, 700, TOOL_PAINT},
        {LANGUAGE_GERMAN, 984, TOOL_PAINT},   {LANGUAGE_JAPANESE, 984, TOOL_PAINT},
        {LANGUAGE_FRENCH, 860, TOOL_PAINT},
    };
    // Every tool's label in the 984-pixel window.
    for (int32_t tool = TOOL_PIXEL; tool <= TOOL_CROP; tool++) {
        cases.push_back({LANGUAGE_GERMAN, 984, tool});
    }
    // An export area whose numbers are long.
    float saved_rect[4];
    memcpy(saved_rect, com.transform.export_rect, sizeof(saved_rect));
    const float rect[4] = {-20000.0f, -20000.0f, 20000.0f, 20000.0f};
    memcpy(com.transform.export_rect, rect, sizeof(rect));
    const int32_t height = UI_GetRibbonLabelHeight() + 2;
    PlaceWidget(top_bar, 0, 0, kScreenWidth, height);
    for (const room_case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << "language " << c.language << ", " << c.width << " pixels, tool "
                                          << c.tool);
        SetLanguage(c.language);
        com.selected_tool = c.tool;
        widget_t *strip = UI_CreateRibbon(top_bar);
        PlaceWidget(strip, 0, 0, c.width, height);
        ribbon_t *r = UI_GetRibbon();
        ASSERT_NE(r, nullptr);
        Think(16, 20);
        ribbon_label_t *context = r->label[r->slot], *quick = r->quick;
        ASSERT_NE(context, nullptr);

        std::vector<screen_pixel_t> both = Paint();
        quick->widget->visible = 0;
        std::vector<screen_pixel_t> context_only = Paint();
        context->widget->visible = 0;
        std::vector<screen_pixel_t> bare = Paint();
        quick->widget->visible = 1;
        std::vector<screen_pixel_t> quick_only = Paint();
        context->widget->visible = 1;

        // Inside the frame bands of the strip.
        ink_t left = InkOf(context_only, bare, c.width, 1, height - 1);
        ink_t right = InkOf(quick_only, bare, c.width, 1, height - 1);
        ASSERT_TRUE(left.Found()) << "the tool's label shows";
        ASSERT_TRUE(right.Found()) << "the quick label shows";
        EXPECT_LT(left.x1, right.x0) << "the tool's label reaches into the quick label";
        EXPECT_LE(left.x0 + 8, right.x0);
        // What the two draw apart is what they draw together.
        ink_t whole = InkOf(both, bare, c.width, 1, height - 1);
        EXPECT_EQ(whole.x0, left.x0);
        EXPECT_EQ(whole.x1, right.x1);

        int32_t dropped = 0, fixed_dropped = 0;
        for (ribbon_label_t *l : {context, quick}) {
            for (label_segment_t *s = l->first; s != (label_segment_t *)(void *)&l->first; s = s->next) {
                dropped += s->dropped;
                fixed_dropped += s->dropped && (s->flags & SEGF_FIXED_WIDTH);
                // A field that shows holds its whole number ("-20000").
                if (s->field && s->visible && !s->dropped) {
                    const i_field_t *f = s->field;
                    int32_t text = R_TextWidth(f->text, I_FieldTextFlags(f), Str_WideLength(f->text));
                    EXPECT_GE(WG_GetInnerWidth(f->widget), text + 2 * metric_field_inset)
                        << "a field too narrow for its text";
                }
            }
        }
        EXPECT_EQ(fixed_dropped, 0) << "the tool's icon and the layers button always show";
        if (c.width == 1200) {
            EXPECT_EQ(dropped, 0) << "a strip that holds every segment keeps them all";
        }
        WG_Destroy(strip);
        EXPECT_EQ(UI_GetRibbon(), nullptr);
    }
    memcpy(com.transform.export_rect, saved_rect, sizeof(saved_rect));
}

}  // namespace
