// Guide handles: only the tools that show a guide grab its handles, ruler
// ends keep their distance, ellipse corners never cross, and locked
// handles are grabbed but never move.
#include <math.h>

#include <vector>

#include "brush/lm_main.h"
#include "corvella/view/vi_public.h"
#include "server/sv_public.h"
#include "tests/app/app_fixture.h"

namespace {

class ViewHandleTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // The view's part ends at the tool message: the tools only record.
        Fake_RecordTools();
        UseTool(TOOL_PAINT);
        camera_t c = com.camera;
        c.x = c.y = 0, c.zoom = 0, c.rotation = 0, c.flip_x = c.flip_y = 1;
        com.camera = com.target = c;
        VI_SetCamera(view, &com.camera);
    }
    void UseTool(int32_t id) {
        Com_SetTool(id, 0);
        com.active_tool = id;
        fake.tool_calls.clear();
    }
    void SetLineMode(int32_t mode) { *(com.line_mode ? com.line_mode : &com.line_mode_main) = mode; }
    void Screen(float x, float y, float *sx, float *sy) { VI_CanvasToScreen(view, x, y, sx, sy); }
    void Send(int32_t message, float sx, float sy) {
        wg_pointer_t p = {};
        p.x = sx, p.y = sy, p.pressure = 0.5f, p.device = 1, p.flags = WG_POINTER_CONTACT;
        VI_ViewProc(view->widget, message, 0, 0, &p);
    }
    // Presses at canvas point `from`, drags to canvas point `to` and lifts.
    int32_t Drag(const float *from, const float *to) {
        float sx, sy, tx, ty;
        Screen(from[0], from[1], &sx, &sy);
        Screen(to[0], to[1], &tx, &ty);
        Send(MSG_POINTER_DOWN, sx, sy);
        int32_t grabbed = vi_drag.grabbed;
        for (int i = 1; i <= 4; i++) {
            Send(MSG_POINTER_DRAG, sx + (tx - sx) * i / 4, sy + (ty - sy) * i / 4);
        }
        Send(MSG_POINTER_UP, tx, ty);
        return grabbed;
    }
};

TEST_F(ViewHandleTest, OnlyToolsThatShowAGuideGrabItsHandles) {
    SetLineMode(LM_RULER);
    lm_guides.ruler_e1[0] = 0, lm_guides.ruler_e1[1] = 0;
    lm_guides.ruler_e2[0] = 400, lm_guides.ruler_e2[1] = 0;
    const float handle[2] = {VI_RulerSideX(view, 0), VI_RulerSideY(view, 0)};
    const float to[2] = {handle[0] - 100, handle[1]};
    UseTool(TOOL_MOVE);  // the move tool does not show the ruler
    EXPECT_EQ(Drag(handle, to), VI_HANDLE_NONE);
    EXPECT_EQ(lm_guides.ruler_e1[0], 0.0f);
    EXPECT_FALSE(fake.tool_calls.empty());
    UseTool(TOOL_PAINT);
    EXPECT_EQ(Drag(handle, to), VI_HANDLE_RULER_A);
    EXPECT_NEAR(lm_guides.ruler_e1[0], -100, 1);
    EXPECT_TRUE(fake.tool_calls.empty());  // the tool never hears a handle drag
}

struct ruler_case_t {
    int32_t end;           // 0 A, 1 B
    float to_x, to_y;      // where the handle is dragged, canvas
};

TEST_F(ViewHandleTest, RulerEndsKeepTheirMinimumDistance) {
    SetLineMode(LM_RULER);
    const ruler_case_t cases[] = {
        {0, 400, 38},   // A onto B's handle
        {0, 700, 38},   // A past B
        {0, 400, 0},    // A onto B itself
        {1, 0, 38},     // B onto A's handle
        {1, 30, 60},
        {0, 150, 38},   // far enough: where the pointer says
    };
    // The dragged handle keeps 2.38 handle offsets from the other end; the
    // end lies one handle offset beside its handle. Less the pixel-centre
    // rounding. Unclamped, the first four drags would leave almost nothing.
    const float minimum = (2.38f - 1.0f) * 38.0f * view->scale - 1.5f;
    for (const ruler_case_t &t : cases) {
        lm_guides.ruler_e1[0] = 0, lm_guides.ruler_e1[1] = 0;
        lm_guides.ruler_e2[0] = 400, lm_guides.ruler_e2[1] = 0;
        float x = t.end ? 400.0f : 0.0f;
        const float handle[2] = {VI_RulerSideX(view, x), VI_RulerSideY(view, 0)};
        const float to[2] = {t.to_x, t.to_y};
        ASSERT_EQ(Drag(handle, to), t.end ? VI_HANDLE_RULER_B : VI_HANDLE_RULER_A);
        float length = hypotf(lm_guides.ruler_e2[0] - lm_guides.ruler_e1[0],
                              lm_guides.ruler_e2[1] - lm_guides.ruler_e1[1]);
        EXPECT_GE(length, minimum) << t.end << " " << t.to_x << " " << t.to_y;
        const float *fixed = t.end ? lm_guides.ruler_e1 : lm_guides.ruler_e2;
        EXPECT_EQ(fixed[0], t.end ? 0.0f : 400.0f);  // the other end stays
    }
    // The last case was far enough: the end went where the pointer took it.
    EXPECT_NEAR(lm_guides.ruler_e1[0], 150, 1);
    EXPECT_NEAR(lm_guides.ruler_e1[1], 0, 1);
}

struct corner_case_t {
    int32_t kind;
    int32_t corner;
    float to_x, to_y;
};

// Twice the signed area and whether every turn has its sign: a convex
// quadrilateral that kept its orientation.
static bool ConvexClockwise(const float (*c)[2]) {
    for (int i = 0; i < 4; i++) {
        const float *a = c[i], *b = c[(i + 1) & 3], *d = c[(i + 2) & 3];
        float cross = (b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0]);
        if (!(cross > 0.0f)) {
            return false;
        }
    }
    return true;
}

TEST_F(ViewHandleTest, EllipseCornersCannotCross) {
    SetLineMode(LM_ELLIPSE);
    const corner_case_t cases[] = {
        {VI_ELLIPSE_PLAIN, 0, 300, 300},   // past the opposite corner
        {VI_ELLIPSE_PLAIN, 1, -300, 20},   // across the whole guide
        {VI_ELLIPSE_3D, 0, 300, 300},
        {VI_ELLIPSE_3D, 2, -150, -40},
        {VI_ELLIPSE_CIRCLE, 3, 100, -300},
        {VI_ELLIPSE_PLAIN, 0, -150, -120},  // outward: just a bigger guide
    };
    for (const corner_case_t &t : cases) {
        vi_ellipse.kind = t.kind;
        const float square[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
        for (int i = 0; i < 4; i++) {
            lm_guides.ellipse[i][0] = square[i][0];
            lm_guides.ellipse[i][1] = square[i][1];
        }
        const float to[2] = {t.to_x, t.to_y};
        ASSERT_EQ(Drag(square[t.corner], to), VI_HANDLE_ELLIPSE_0 + t.corner);
        EXPECT_TRUE(ConvexClockwise(lm_guides.ellipse)) << t.kind << " " << t.corner << " " << t.to_x;
    }
    EXPECT_NEAR(lm_guides.ellipse[0][0], -150, 1);  // the outward drag went through
    EXPECT_EQ(lm_guides.ellipse[2][0], 100.0f);      // about a fixed opposite corner
    EXPECT_EQ(lm_guides.ellipse[2][1], 100.0f);
}

struct ellipse_press_t {
    float x, y;        // screen pixels from the guide's left edge at its middle
    int32_t grabbed;   // what the press takes
};

TEST_F(ViewHandleTest, APressOutsideTheEllipseGuideTurnsItAndInsideItPaints) {
    SetLineMode(LM_ELLIPSE);
    vi_ellipse.kind = VI_ELLIPSE_PLAIN;
    const float square[4][2] = {{-150, -150}, {150, -150}, {150, 150}, {-150, 150}};
    float left, middle, sx, sy;
    Screen(-150, 0, &left, &middle);
    const ellipse_press_t cases[] = {
        {60, 0, VI_HANDLE_NONE},              // inside the ellipse: a stroke
        {-1, 0, VI_HANDLE_NONE},              // within the margin outside the frame
        {-12, 0, VI_HANDLE_ELLIPSE_ROTATE},   // just outside the frame: turns it
        {-60, 0, VI_HANDLE_ELLIPSE_ROTATE},   // beside the guide
        {-60, -200, VI_HANDLE_ELLIPSE_ROTATE},  // beyond a corner
        {-200, 0, VI_HANDLE_ELLIPSE_ROTATE},  // far from it
    };
    for (const ellipse_press_t &t : cases) {
        for (int i = 0; i < 4; i++) {
            lm_guides.ellipse[i][0] = square[i][0];
            lm_guides.ellipse[i][1] = square[i][1];
        }
        fake.tool_calls.clear();
        sx = left + t.x, sy = middle + t.y;
        const float from[2] = {VI_ScreenToCanvasX(view, sx, sy), VI_ScreenToCanvasY(view, sx, sy)};
        const float to[2] = {from[0] + 10, from[1] + 80};
        EXPECT_EQ(Drag(from, to), t.grabbed) << t.x << " " << t.y;
        bool painted = false;
        for (const tool_call_t &c : fake.tool_calls) {
            painted |= c.message == TM_PEN_DOWN;
        }
        EXPECT_EQ(painted, t.grabbed == VI_HANDLE_NONE) << t.x << " " << t.y;
        if (t.grabbed == VI_HANDLE_NONE) {
            for (int i = 0; i < 4; i++) {  // the guide stays where it was
                EXPECT_EQ(lm_guides.ellipse[i][0], square[i][0]) << t.x << " " << t.y;
                EXPECT_EQ(lm_guides.ellipse[i][1], square[i][1]) << t.x << " " << t.y;
            }
        }
    }
}

TEST_F(ViewHandleTest, LockedHandlesAreGrabbedButNeverMove) {
    OpenDocument("*", true);
    snapshot_t *s = sv_current_snapshot;
    s->symmetryShown = 1;
    s->symmetryLock = 1;
    s->symmetryPoint1[0] = 0, s->symmetryPoint1[1] = -200;
    s->symmetryPoint2[0] = 0, s->symmetryPoint2[1] = 200;
    SetLineMode(LM_PERSPECTIVE);
    s->perspectiveCount = 2;
    s->perspectiveLock = 1;
    s->perspectivePoint1[0] = -300, s->perspectivePoint1[1] = 0;
    s->perspectivePoint2[0] = 300, s->perspectivePoint2[1] = 0;
    struct {
        const float *point;
        float to[2];
    } cases[] = {
        {s->symmetryPoint1, {50, -250}},
        {s->symmetryPoint2, {-80, 100}},
        {s->perspectivePoint1, {-200, 40}},
        {s->perspectivePoint2, {350, -60}},
    };
    for (const auto &t : cases) {
        const float from[2] = {t.point[0], t.point[1]};
        EXPECT_EQ(Drag(from, t.to), VI_HANDLE_LOCKED);
        snapshot_t *now = sv_current_snapshot;
        EXPECT_EQ(now->symmetryPoint1[1], -200.0f);
        EXPECT_EQ(now->symmetryPoint2[1], 200.0f);
        EXPECT_EQ(now->symmetryPoint1[0], 0.0f);
        EXPECT_EQ(now->perspectivePoint1[0], -300.0f);
        EXPECT_EQ(now->perspectivePoint2[0], 300.0f);
        EXPECT_EQ(now->perspectivePoint2[1], 0.0f);
    }
    EXPECT_TRUE(fake.tool_calls.empty());  // the press went to the lock, not the brush

    // Unlocked, the same drag moves the line's end.
    sv_current_snapshot->symmetryLock = 0;
    const float from[2] = {0, -200};
    const float to[2] = {50, -250};
    EXPECT_EQ(Drag(from, to), VI_HANDLE_SYMMETRY_A);
    EXPECT_NEAR(sv_current_snapshot->symmetryPoint1[0], 50, 0.5f);
    EXPECT_NEAR(sv_current_snapshot->symmetryPoint1[1], -250, 0.5f);
}

}  // namespace
