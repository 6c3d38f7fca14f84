/*
 * Plays pen input into the application's tools and reads back what the image engine made of it. A
 * test opens a document, selects a tool and passes samples to Drag, which moves the pointer and
 * dispatches a press, moves and a release to the active tool. The engine works in frames, so
 * Settle has to run before Selected or Pixel is asked for the result. The state lives in the
 * globals com, wg, sv and br, which is why set-up and tear-down save, reset and restore parts of
 * it.
 */
#include "tests/app/tools_fixture.h"

#include "tests/app/round_brush.h"

#include <math.h>
#include <string.h>

#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/lm_main.h"
#include "corvella/app/com_local.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_composite_point.h"
#include "server/sv_display.h"
#include "server/sv_file.h"
#include "server/sv_select_all.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"

#include <unistd.h>

void ToolsTest::SetUp() {
    AppTest::SetUp();
    // The copy is taken before the round brush is put in place, and TearDown writes it back as its
    // last step.
    saved_brushes = br;
    brush = Test_UseRoundBrush();
    ASSERT_NE(brush, nullptr) << "the round brush's tip never came";
    brush->params.opacity = 1.0f;
    brush->params.flow = 1.0f;
    brush->params.blend = 0;
    // With these flags cleared, the pressure in a sample drives neither size, flow nor opacity,
    // and the stabilizer leaves the path alone.
    brush->params.flags &= ~(BRF_STABILIZER | BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW | BRF_PRESSURE_OPACITY);
    memset(&lm_guides, 0, sizeof(lm_guides));
    lm_guides.selected_handle = -1;
}

void ToolsTest::TearDown() {
    wg.pointer_capture = nullptr;
    // ExpectRefusedClick shuts the engine down itself, so it may already have stopped by now.
    if (sv.running) {
        if (Cmd_Find(".resizeInit") != nullptr) {
            SV_RemoveServerCommands();
        }
        SV_Shutdown();
    }
    AppTest::TearDown();
    br = saved_brushes;
}

void ToolsTest::NewDocument(int32_t width, int32_t height) {
    OpenDocument("*", true, width, height);
    // The program's start-up registers the engine's commands with the engine.
    if (Cmd_Find(".resizeInit") == nullptr) {
        // One command stands for the whole set, so a second NewDocument in the same test doesn't
        // register them twice.
        SV_AddServerCommands();
    }
    VI_SetCamera(view, &com.camera);
}

int32_t ToolsTest::StrokeThatRests(float zoom, float distance, float hump) {
    NewDocument();
    com.camera.zoom = zoom;
    VI_SetCamera(view, &com.camera);
    Select(TOOL_PAINT);
    int32_t layer = TopId();
    std::vector<sample_t> samples = {{0, 0, 1, 1000}, {distance / 2, -hump, 1, 1010}, {distance, 0, 1, 1020}};
    for (int i = 1; i <= 8; i++) {
        // The resting samples run from 1120 to 1820, all at the end point, so only time passes.
        samples.push_back({distance, 0, 1.0f, 1020 + 100 * i});
    }
    EXPECT_EQ(Drag(samples), 1);
    Settle();
    return layer;
}

void ToolsTest::Select(int32_t tool, int32_t flags) {
    Com_SetTool(tool, flags);
    // Send looks up com.active_tool, so the choice has to be made active before any message is
    // sent.
    Com_UpdateActiveTool();
}

int32_t ToolsTest::Send(int32_t message, float x, float y, float pressure, int32_t time, int32_t arg, void *p) {
    tool_t *tool = Com_GetTool(com.active_tool);
    const pen_sample_t sample = {x, y, pressure, 0, 0, 0, (double)time, sample_flags, sample_device};
    return Com_DispatchToolMessage(view, message, &sample, 0, arg, p, tool);
}

void ToolsTest::PointAt(float x, float y) {
    float at[2];
    Com_CanvasToView(view, x, y, at);
    // Com_CanvasToView gives a position within the view; the widget's content offset turns it into
    // the coordinates the pointer record uses.
    Pointer(at[0] + (float)WG_GetContentX(view_widget), at[1] + (float)WG_GetContentY(view_widget), pointer_flags,
            pointer_device);
}

// The list must not be empty. A press answered with 0 ends the gesture there, with no moves and no
// release. A single sample gives just a press and a release, which is how Click works.
int32_t ToolsTest::Drag(const std::vector<sample_t> &samples) {
    const sample_t &first = samples.front();
    PointAt(first.x, first.y);
    int32_t answer = Send(TM_PEN_DOWN, first.x, first.y, first.pressure, first.time);
    wg.pointer_capture = view_widget;
    for (size_t i = 1; answer && i < samples.size(); i++) {
        const sample_t &s = samples[i];
        PointAt(s.x, s.y);
        Send(TM_PEN_MOVE, s.x, s.y, s.pressure, s.time);
        // Each sample goes out as both kinds of move, and a tool may act on either; the lasso
        // path, for one, grows on the slow one.
        Send(TM_PEN_MOVE_SLOW, s.x, s.y, s.pressure, s.time);
    }
    if (answer) {
        const sample_t &last = samples.back();
        Send(TM_PEN_UP, last.x, last.y, 0, 0);
    }
    wg.pointer_capture = nullptr;
    return answer;
}

int32_t ToolsTest::Click(float x, float y) { return Drag({{x, y, 1.0f, 1000}}); }

// Asks at the pixel's centre, so a selection edge on a whole coordinate never falls on the point
// tested.
bool ToolsTest::Selected(int32_t x, int32_t y) { return SV_IsPointSelected((float)x + 0.5f, (float)y + 0.5f) != 0;
}

void ToolsTest::Settle() {
    // The limit turns an engine that never becomes idle into a test failure instead of a hang.
    for (int i = 0; i < 20000; i++) {
        int busy = SV_GetStatus(nullptr) == SV_STATUS_CALCULATING || SV_GetFloodKind() != 0 ||
                   SV_GetSelectWorkMode() != 0;
        if (!busy) {
            return;
        }
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1);
    }
    FAIL() << "the engine never finished";
}

pixel_t ToolsTest::Pixel(int32_t layer_id, int32_t x, int32_t y) {
    int32_t mode = layer_id == 0 ? SV_COMPOSITE : SV_COMPOSITE_LAYER + layer_id;
    uint64_t c = SV_SamplePoint(mode, (float)x + 0.5f, (float)y + 0.5f);
    // Four signed 16-bit channels are packed with red lowest, and 16384 stands for 1.0. The cast
    // through uint16_t keeps the low 16 bits and the one to int16_t restores the sign, so 0xFFFF
    // reads as -1 / 16384.
    auto channel = [&](int i) { return (float)(int16_t)(uint16_t)(c >> (16 * i)) / 16384.0f; };
    return {channel(0), channel(1), channel(2), channel(3)};
}

void ToolsTest::FillRect(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float r, float g, float b,
                         float a) {
    FillPattern(layer_id, x0, y0, x1, y1, [&](int32_t, int32_t) { return pixel_t{r, g, b, a}; });
}

void ToolsTest::FillPattern(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            const std::function<pixel_t(int32_t, int32_t)> &color) {
    snapshot_t *s = SV_BeginChange(u"Fixture", nullptr, 0);
    ASSERT_NE(s, nullptr);
    int32_t w = x1 - x0, h = y1 - y0;
    im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            // The callback gets canvas coordinates, while the buffer is indexed from the
            // rectangle's corner.
            pixel_t c = color(x0 + x, y0 + y);
            // Colour is multiplied by alpha here: red 1 at alpha 0.5 is stored as 8192 in both
            // channels.
            pixels[y * w + x] = {(int16_t)(c.r * c.a * 16384), (int16_t)(c.g * c.a * 16384),
                                 (int16_t)(c.b * c.a * 16384), (int16_t)(c.a * 16384)};
        }
    }
    SV_PastePixels(s->layersById[layer_id], x0, y0, w, h, pixels);
    Settle();
}

void ToolsTest::ExpectRefusedClick(int32_t tool, bool content, const char16_t *notice) {
    NewDocument();
    if (content) {
        FillRect(TopId(), 0, 0, 10, 10, 1, 0, 0);
    }
    fake.notices.clear();
    // Taken after the optional fill, which is a history step of its own, so only the click can
    // change the id.
    int32_t before = sv.current_snapshot_id;
    Select(tool);
    Click(5, 5);
    Settle();
    EXPECT_EQ(sv.current_snapshot_id, before);
    // Calling back() on an empty list is undefined, and ADD_FAILURE doesn't return, so the
    // shutdown below still runs.
    if (fake.notices.empty()) {
        ADD_FAILURE() << "no notice";
    } else {
        EXPECT_EQ(fake.notices.back().title, notice);
    }
    SV_Shutdown();
}

std::vector<int32_t> ToolsTest::Stack() {
    std::vector<int32_t> ids;
    snapshot_t *s = sv_current_snapshot;
    for (int32_t i = 0; i < s->layerCount; i++) {
        ids.push_back(s->layerOrder[i]);
    }
    return ids;
}

void ToolsTest::SetColor(float r, float g, float b) {
    float rgb[3] = {r, g, b};
    Color_RgbToHsl(color_current, rgb);
}

float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
    float dx = x1 - x0, dy = y1 - y0;
    float t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy);
    // Clamping keeps the nearest point on the segment. From (13, 4) to the segment (0, 0)-(10, 0),
    // t = 1.3 becomes 1 and the distance is 5. The two ends must differ, because the squared
    // length is the divisor above.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    float ex = x0 + t * dx - px, ey = y0 + t * dy - py;
    return sqrtf(ex * ex + ey * ey);
}
