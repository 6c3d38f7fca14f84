// The crop and resize tools change the document's size, and one undo gives
// the old size back; the zoom and rotate tools move the camera by their
// steps.
#include <math.h>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "tests/app/tools_fixture.h"

namespace {

class FrameToolTest : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        com.options = {};
        host_values.snap_zoom = 1;
        host_values.snap_angle = 1;
        host_values.latch_to_100 = 1;
        host_values.zoom_in_limit = -6.0f;
        host_values.zoom_out_limit = 9.0f;
    }
    // A drag through points of the view widget, as the pen moves on the
    // screen while the camera changes under it.
    int32_t ScreenDrag(const std::vector<std::pair<float, float>> &points) {
        int32_t answer = 0;
        for (size_t i = 0; i < points.size(); i++) {
            auto [vx, vy] = points[i];
            Pointer(vx + (float)WG_GetContentX(view_widget), vy + (float)WG_GetContentY(view_widget));
            float x = VI_ScreenToCanvasX(view, vx, vy), y = VI_ScreenToCanvasY(view, vx, vy);
            int32_t time = 1000 + 20 * (int32_t)i;
            if (i == 0) {
                answer = Send(TM_PEN_DOWN, x, y, 1.0f, time);
                wg.pointer_capture = view_widget;
                if (!answer) {
                    break;
                }
            } else {
                Send(TM_PEN_MOVE, x, y, 1.0f, time);
                Send(TM_PEN_MOVE_SLOW, x, y, 1.0f, time);
            }
        }
        if (answer) {
            Send(TM_PEN_UP, 0, 0, 0, 0);
        }
        wg.pointer_capture = nullptr;
        return answer;
    }
    // The document's frame, or all zero on an unbounded canvas.
    std::vector<int32_t> Bounds() {
        int32_t min[2], max[2];
        if (!Com_GetCanvasBounds(min, max)) {
            return {0, 0, 0, 0};
        }
        return {min[0], min[1], max[0], max[1]};
    }
};

TEST_F(FrameToolTest, CropGivesAnUnboundedCanvasTheDraggedFrame) {
    NewDocument();
    FillRect(TopId(), 0, 0, 300, 300, 1, 0, 0);
    Select(TOOL_CROP);
    ASSERT_EQ(Drag({{120, 110, 1, 1000}, {60, 80, 1, 1020}, {20, 30, 1, 1040}}), 1);
    Settle();
    EXPECT_EQ(com.selected_tool, TOOL_RESIZE);
    Select(TOOL_PAINT);
    Settle();
    EXPECT_EQ(Bounds(), (std::vector<int32_t>{20, 30, 120, 110}));
    // One undo: unbounded again.
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_EQ(Bounds(), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(FrameToolTest, DraggingAFrameEdgeResizesTheDocument) {
    NewDocument(200, 100);
    std::vector<int32_t> before = Bounds();
    ASSERT_EQ(before[2] - before[0], 200);
    // The frame handles sit where the engine's last frame put the frame.
    ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    Select(TOOL_RESIZE);
    float y = (float)(before[1] + before[3]) / 2;
    float right = (float)before[2];
    ASSERT_EQ(Drag({{right, y, 1, 1000}, {right + 25, y, 1, 1020}, {right + 50, y, 1, 1040}}), 1);
    Select(TOOL_PAINT);
    Settle();
    std::vector<int32_t> after = Bounds();
    EXPECT_EQ(after, (std::vector<int32_t>{before[0], before[1], before[2] + 50, before[3]}));
    ASSERT_NE(Com_RunAction(ACTION_HISTORY_UNDO), 0);
    Settle();
    EXPECT_EQ(Bounds(), before);
}

// Leaving the resize tool with the roll-back (Escape) keeps the old size.
TEST_F(FrameToolTest, ARolledBackResizeLeavesTheDocumentAsItWas) {
    NewDocument(200, 100);
    std::vector<int32_t> before = Bounds();
    ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    Select(TOOL_RESIZE);
    float y = (float)(before[1] + before[3]) / 2;
    float right = (float)before[2];
    ASSERT_EQ(Drag({{right, y, 1, 1000}, {right + 50, y, 1, 1040}}), 1);
    int32_t id = sv.current_snapshot_id;
    Com_FallBackTool(1);
    Settle();
    EXPECT_EQ(Bounds(), before);
    EXPECT_LE(sv.current_snapshot_id, id);
}

// A vertical drag changes the zoom by 0.06 levels per interface pixel
// (down zooms out) about the pressed point; at release a zoom within an
// eighth of a whole level snaps to it.
TEST_F(FrameToolTest, TheZoomToolZoomsByTheDragAboutThePressedPoint) {
    struct {
        float start, dy, expect;
    } cases[] = {
        {0.0f, 100.0f, 0.6f},
        {0.0f, 155.0f, 1.0f},
        {1.0f, -50.0f, 0.7f},
        {0.5f, -150.0f, 0.0f},  // stops at 100 % instead of crossing it
    };
    NewDocument();
    Select(TOOL_ZOOM);
    float step = 0.06f / Com_Metric(10);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dy);
        com.camera = com.target = {};
        com.camera.flip_x = com.camera.flip_y = com.target.flip_x = com.target.flip_y = 1.0f;
        com.camera.zoom = com.target.zoom = c.start;
        VI_SetCamera(view, &com.camera);
        float px = 300, py = 200;
        float anchor[2] = {VI_ScreenToCanvasX(view, px, py), VI_ScreenToCanvasY(view, px, py)};
        std::vector<std::pair<float, float>> points;
        for (int i = 0; i <= 10; i++) {
            points.push_back({px, py + c.dy * (float)i / 10.0f});
        }
        ASSERT_EQ(ScreenDrag(points), 1);
        float raw = c.start + c.dy * step;
        EXPECT_NEAR(com.target.zoom, c.expect, 1e-4f) << raw;
        // Without a snap the pressed canvas point stays under the press, up
        // to the view keeping its pan on whole screen pixels.
        if (fabsf(com.target.zoom - raw) < 1e-4f) {
            VI_SetCamera(view, &com.target);
            float pan_step = 0.5f * exp2f(floorf(com.target.zoom)) + 0.01f;
            EXPECT_NEAR(VI_ScreenToCanvasX(view, px, py), anchor[0], pan_step);
            EXPECT_NEAR(VI_ScreenToCanvasY(view, px, py), anchor[1], pan_step);
        }
    }
}

// Dragging round the view's centre turns the canvas the other way by the
// swept angle; within 8 degrees of a quarter turn it snaps to it; a press
// near the centre turns nothing.
TEST_F(FrameToolTest, TheRotateToolTurnsTheCanvasByTheSweptAngle) {
    struct {
        float radius, sweep, expect;
    } cases[] = {{200, 30, 330}, {200, 85, 270}, {200, -120, 120}, {5, 30, 0}};
    NewDocument();
    Select(TOOL_ROTATE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sweep);
        com.camera = com.target = {};
        com.camera.flip_x = com.camera.flip_y = com.target.flip_x = com.target.flip_y = 1.0f;
        VI_SetCamera(view, &com.camera);
        float cx = view->width * 0.5f, cy = view->height * 0.5f;
        std::vector<std::pair<float, float>> points;
        for (int i = 0; i <= 12; i++) {
            float a = c.sweep * (float)i / 12.0f * 0.017453292f;
            points.push_back({cx + c.radius * cosf(a), cy + c.radius * sinf(a)});
        }
        ASSERT_EQ(ScreenDrag(points), 1);
        EXPECT_NEAR(fmodf(com.target.rotation + 360.0f, 360.0f), c.expect, 0.05f);
    }
}

TEST_F(FrameToolTest, ALockedViewRefusesTheRotateTool) {
    NewDocument();
    Select(TOOL_ROTATE);
    com.view_locked = 1;
    EXPECT_EQ(ScreenDrag({{100, 100}, {300, 300}}), 0);
    EXPECT_EQ(com.target.rotation, 0.0f);
    com.view_locked = 0;
}

// An edge of the export area takes the pointer up to 12 screen pixels either
// side of it and not 14, at any zoom.
TEST_F(FrameToolTest, FrameEdgesTakeThePointerWithin13ScreenPixels) {
    NewDocument();
    Select(TOOL_EXPORT);
    const float right = 400.0f, middle = 200.0f;
    struct {
        float zoom;
        float screen_off;  // screen pixels right of the right edge
        int32_t cursor;    // 34 the edge, 1 outside, 20 inside
    } cases[] = {
        {0, 12, 34}, {0, 14, 1}, {0, -12, 34}, {0, -14, 20},
        {1, 12, 34}, {1, 14, 1}, {1, -12, 34}, {1, -14, 20},
        {-1, 12, 34}, {-1, 14, 1}, {-1, -12, 34}, {-1, -14, 20},
    };
    for (const auto &c : cases) {
        camera_t camera = com.camera;
        camera.zoom = c.zoom;
        com.camera = camera;
        VI_SetCamera(view, &camera);
        com.transform.export_rect[0] = 0;
        com.transform.export_rect[1] = 0;
        com.transform.export_rect[2] = right;
        com.transform.export_rect[3] = 2 * middle;
        float angle = -1.0f;
        float x = right + c.screen_off * exp2f(c.zoom);
        EXPECT_EQ(Send(TM_CURSOR, x, middle, 1.0f, 0, 0, &angle), c.cursor) << c.zoom << " " << c.screen_off;
        if (c.cursor == 34) {
            EXPECT_NEAR(angle, 270.0f, 1e-3f);  // a left-right arrow
        }
    }
}

}  // namespace
