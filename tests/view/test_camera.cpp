// The camera of a view: the pan snapped to whole screen pixels on straight
// views only, rotation and flips, the centre of odd sizes, the round trip
// screen -> canvas -> screen, screen angles, and the view list.
#include <math.h>

#include <random>

#include "corvella/view/vi_public.h"
#include "tests/app/app_fixture.h"
#include "win/win_keys.h"

namespace {

class ViewCameraTest : public AppTest {
  protected:
    camera_t Camera(float x, float y, float zoom, float rotation, float fx = 1, float fy = 1) {
        camera_t c = com.camera;
        c.x = x, c.y = y, c.zoom = zoom, c.rotation = rotation, c.flip_x = fx, c.flip_y = fy;
        return c;
    }
};

struct snap_case_t {
    float x, y, zoom, rotation;
    float want_x, want_y;
};

TEST_F(ViewCameraTest, ThePanSnapsToScreenPixelsOnStraightViewsOnly) {
    const snap_case_t cases[] = {
        {10.3f, 20.6f, 0, 0, 10, 21},
        {10.3f, 20.6f, 0, 45, 10.3f, 20.6f},   // turned: as given
        {10.3f, 20.6f, -1, 90, 10.5f, 20.5f},  // 200 %: half canvas pixels
        {10.3f, 20.6f, 2.5f, 0, 12, 20},       // zoomed out: steps of 4
        {10.3f, 20.6f, -1, 270, 10.5f, 20.5f},
        {-10.5f, 0.25f, 0, 180, -10, 0},        // a half goes up
        {10.3f, 20.6f, -0.5f, 30, 10.3f, 20.6f},
    };
    for (const snap_case_t &t : cases) {
        camera_t c = Camera(t.x, t.y, t.zoom, t.rotation);
        VI_SetCamera(view, &c);
        EXPECT_FLOAT_EQ(view->camera.x, t.want_x) << t.zoom << " " << t.rotation;
        EXPECT_FLOAT_EQ(view->camera.y, t.want_y) << t.zoom << " " << t.rotation;
        EXPECT_EQ(c.x, t.x);  // only the view's copy snaps
    }
}

struct map_case_t {
    float zoom, rotation, fx, fy;
    float sx, sy;          // screen offset from the centre
    float want_x, want_y;  // canvas offset from the pan
};

TEST_F(ViewCameraTest, ScreenPointsMapThroughZoomRotationAndFlips) {
    const map_case_t cases[] = {
        {0, 0, 1, 1, 10, 5, 10, 5},
        {1, 0, 1, 1, 10, 5, 20, 10},      // 50 %: two canvas pixels a screen pixel
        {0, 0, -1, 1, 10, 5, -10, 5},     // mirrored: right of the centre is left of the pan
        {0, 0, 1, -1, 10, 5, 10, -5},
        {0, 90, 1, 1, 10, 0, 0, 10},      // turned a quarter
        {0, 180, 1, 1, 10, 5, -10, -5},
        {-1, 90, -1, 1, 10, 0, 0, -5},
    };
    for (const map_case_t &t : cases) {
        camera_t c = Camera(0, 0, t.zoom, t.rotation, t.fx, t.fy);
        VI_SetCamera(view, &c);
        float cx = 540 + t.sx, cy = 340 + t.sy;  // the 1080 x 680 view's centre
        EXPECT_NEAR(VI_ScreenToCanvasX(view, cx, cy), t.want_x, 1e-4f) << t.zoom << " " << t.rotation;
        EXPECT_NEAR(VI_ScreenToCanvasY(view, cx, cy), t.want_y, 1e-4f) << t.zoom << " " << t.rotation;
        EXPECT_NEAR(VI_ScreenToCanvasXD(view, cx, cy), t.want_x, 1e-4) << t.zoom << " " << t.rotation;
        EXPECT_NEAR(VI_ScreenToCanvasYD(view, cx, cy), t.want_y, 1e-4) << t.zoom << " " << t.rotation;
    }
}

TEST_F(ViewCameraTest, AnOddWidthPutsTheCentreHalfAPixelRight) {
    view_t *small = VI_Create(area, -1, nullptr, 0);
    PlaceWidget(small->widget, 0, 0, 101, 61);
    camera_t c = Camera(7, 9, 0, 0);
    VI_SetCamera(small, &c);
    EXPECT_EQ(small->width, 101.0f);
    EXPECT_EQ(VI_ScreenToCanvasX(small, 51, 31), 7.0f);
    EXPECT_EQ(VI_ScreenToCanvasY(small, 51, 31), 9.0f);
    float x, y;
    VI_CanvasToScreen(small, 7, 9, &x, &y);
    EXPECT_EQ(x, 51.0f);
    EXPECT_EQ(y, 31.0f);
}

TEST_F(ViewCameraTest, ScreenCanvasScreenComesBackOverRandomCameras) {
    std::mt19937 random(31);
    std::uniform_real_distribution<float> pan(-50000, 50000), zoom(-5, 6), turn(0, 360), screen(0, 1080);
    for (int i = 0; i < 500; i++) {
        camera_t c = Camera(pan(random), pan(random), zoom(random), (i % 4) ? turn(random) : 90.0f * (i % 16 / 4),
                            random() % 2 ? 1.0f : -1.0f, random() % 2 ? 1.0f : -1.0f);
        view->offset_x = (float)(i % 7) - 3;
        VI_SetCamera(view, &c);
        float sx = screen(random), sy = screen(random) * 0.6f;
        float x = VI_ScreenToCanvasX(view, sx, sy), y = VI_ScreenToCanvasY(view, sx, sy);
        float bx, by;
        VI_CanvasToScreen(view, x, y, &bx, &by);
        // float canvas coordinates far out carry a few ulps of a big pan
        float slack = 0.02f + 4e-7f * (fabsf(x) + fabsf(y)) / view->scale;
        ASSERT_NEAR(bx, sx, slack) << i;
        ASSERT_NEAR(by, sy, slack) << i;
    }
    view->offset_x = 0;
}

TEST_F(ViewCameraTest, CanvasDirectionsTurnAndMirrorOnScreen) {
    const struct {
        float rotation, fx, degrees, want;
    } cases[] = {{30, 1, 0, 330}, {30, -1, 0, 210}, {0, 1, 90, 90}, {0, 1, 0, 0}, {90, 1, 45, 315}};
    for (const auto &t : cases) {
        camera_t c = Camera(0, 0, 0.7f, t.rotation, t.fx);
        VI_SetCamera(view, &c);
        float a = VI_CanvasToScreenAngle(view, t.degrees);
        EXPECT_GE(a, 0.0f);
        EXPECT_LT(a, 360.0f);
        EXPECT_NEAR(a, t.want, 0.01f) << t.rotation << " " << t.fx << " " << t.degrees;
    }
}

TEST_F(ViewCameraTest, ViewsTakeIdsInTurnAndLeaveTheListWithTheirWidgets) {
    view_t *second = VI_Create(area, 2, nullptr, 1);
    EXPECT_EQ(second->id, view->id + 1);
    EXPECT_EQ(vi_views.next, second);  // the newest first
    EXPECT_EQ(second->next, view);
    WG_Destroy(view->widget);
    EXPECT_EQ(vi_views.next, second);
    EXPECT_EQ(second->next, &vi_views);
    EXPECT_EQ(vi_views.prev, second);
    com_shell.view = view = nullptr;
}

TEST_F(ViewCameraTest, KeysCountOnlyWhileTheWindowHasTheKeyboard) {
    fake.keys[KEY_SHIFT] = true;
    WG_SetFocus(window, 0);
    EXPECT_EQ(VI_IsKeyDown(KEY_SHIFT), 1);
    EXPECT_EQ(VI_GetModifierKeys(), 1);
    widget_t *field = WG_Create(window, "field");
    WG_SetFocus(field, 0);  // typing into a panel's field
    EXPECT_EQ(VI_IsKeyDown(KEY_SHIFT), 0);
    WG_SetFocus(window, 0);
    fake.window_focused = false;  // another program has the system's focus
    EXPECT_EQ(VI_IsKeyDown(KEY_SHIFT), 0);
    fake.window_focused = true;
    fake.keys[KEY_SHIFT] = false;
    key_latch[KEY_SHIFT] = 1;  // the side bar's latched key
    EXPECT_EQ(VI_GetModifierKeys(), 1);
}

}  // namespace
