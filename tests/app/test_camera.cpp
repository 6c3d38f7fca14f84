// The camera: zoom limits and fitting, snaps of zoom and rotation, the
// animation toward the target, zooming and rotating about a fixed point,
// and snapping canvas points to the grid and the guides.
#include <math.h>

#include "corvella/settings/host.h"
#include "server/sv_grid.h"
#include "tests/app/app_fixture.h"
#include "brush/sh_main.h"

namespace {

class CameraTest : public AppTest {
  protected:
    // The canvas point under a point of the view widget, as the view maps it.
    void CanvasAt(float x, float y, float out[2]) {
        VI_SetCamera(view, &com.camera);
        out[0] = VI_ScreenToCanvasX(view, x, y);
        out[1] = VI_ScreenToCanvasY(view, x, y);
    }
    void Animate(int frames, int ms = 16) {
        for (int i = 0; i < frames; i++) {
            Com_AnimateCamera(ms);
        }
    }
};

TEST_F(CameraTest, TheZoomOutLimitTightensForFramesSelectionsAndSomeTools) {
    EXPECT_EQ(Com_GetMaxZoom(), host_values.zoom_out_limit);
    OpenDocument("*", true);
    EXPECT_EQ(Com_GetMaxZoom(), host_values.zoom_out_limit);
    sv_current_snapshot->selection = SH_RectShape(0, 0, 10, 10);
    EXPECT_EQ(Com_GetMaxZoom(), 9.0f);
    SH_ReleaseShape(sv_current_snapshot->selection);
    sv_current_snapshot->selection = nullptr;
    com.selected_tool = TOOL_MOVE;  // TOOLF_ZOOM_LIMIT
    EXPECT_EQ(Com_GetMaxZoom(), 9.0f);
    com.selected_tool = TOOL_PAINT;
    sv_current_snapshot->frameSet = 1;
    EXPECT_EQ(Com_GetMaxZoom(), 9.0f);
}

TEST_F(CameraTest, ZoomToRectFitsTheAreaLessItsMargins) {
    OpenDocument("*", true);
    sv_current_snapshot->frameSet = 1;  // the zoom-out limit is 9
    const struct {
        int32_t w, h, flags;
        float zoom;
    } cases[] = {
        {kFitWidth, kFitHeight, 0, 0.0f},
        {kFitWidth * 19 / 10, kFitHeight * 19 / 10, 0, 1.0f},  // 0.93 snaps up to the next level
        {kFitWidth * 19 / 10, kFitHeight * 19 / 10, COM_FIT_EXACT, log2f(1.9f)},
        {kFitWidth * 12 / 10, kFitHeight, 0, log2f(1.2f)},  // 0.26 is kept
        {kFitWidth * 21 / 20, kFitHeight, 0, 0.0f},         // 0.07 snaps down
        {10, 10, 0, -6.0f},                                 // magnified up to the zoom-in limit
        {10, 10, COM_FIT_NO_MAGNIFY, 0.0f},                 // shown at 100 %
        {kFitWidth + 80, kFitHeight + 80, COM_FIT_NO_MARGIN, 0.0f},
    };
    for (const auto &c : cases) {
        camera_t camera = com.target;
        camera.rotation = 33;
        Com_ZoomToRect(&camera, 100, 200, 100 + c.w, 200 + c.h, c.flags);
        EXPECT_NEAR(camera.zoom, c.zoom, 1e-5) << c.w << "x" << c.h << " flags " << c.flags;
        EXPECT_EQ(camera.rotation, 0.0f);
        EXPECT_FLOAT_EQ(camera.x, 100 + c.w / 2.0f);
        EXPECT_FLOAT_EQ(camera.y, 200 + c.h / 2.0f);
    }
    camera_t camera = com.target;
    camera.zoom = 0.5f;
    Com_ZoomToRect(&camera, 0, 0, 10, 10, COM_FIT_GROW);
    EXPECT_EQ(camera.zoom, 0.5f);
    Com_ZoomToRect(&camera, 0, 0, kFitWidth * 4, kFitHeight * 4, COM_FIT_SHRINK);
    EXPECT_EQ(camera.zoom, 0.5f);
    camera_t before = camera;
    Com_ZoomToRect(&camera, 10, 0, 0, 10, 0);  // an inside-out rectangle changes nothing
    EXPECT_EQ(memcmp(&before, &camera, sizeof(camera)), 0);
}

TEST_F(CameraTest, FittingCentresTheRectangleInTheAreaNotTheView) {
    // The view reaches 100 pixels further right than the area it fills.
    PlaceWidget(view_widget, 0, 0, 1180, 680);
    camera_t camera = com.target;
    Com_ZoomToRect(&camera, 0, 0, kFitWidth * 2, kFitHeight * 2, 0);
    ASSERT_EQ(camera.zoom, 1.0f);
    VI_SetCamera(view, &camera);
    // The rectangle's centre appears at the area's centre.
    float x = VI_ScreenToCanvasX(view, 540, 340), y = VI_ScreenToCanvasY(view, 540, 340);
    EXPECT_NEAR(x, kFitWidth, 2.0f);
    EXPECT_NEAR(y, kFitHeight, 2.0f);
}

TEST_F(CameraTest, ZoomOutToShowRectOnlyZoomsOut) {
    OpenDocument("*", true);
    sv_current_snapshot->frameSet = 1;
    com.target.zoom = 2;
    const int32_t p0[2] = {0, 0}, p1[2] = {kFitWidth, kFitHeight};
    Com_ZoomOutToShowRect(p0, p1);
    EXPECT_EQ(com.target.zoom, 2.0f);
    com.target.zoom = 0;
    const int32_t q1[2] = {kFitWidth * 35 / 10, kFitHeight * 35 / 10};  // log2 3.5 = 1.81
    Com_ZoomOutToShowRect(p0, q1);
    EXPECT_EQ(com.target.zoom, 2.0f);
    EXPECT_FLOAT_EQ(com.target.x, q1[0] / 2.0f);
}

TEST_F(CameraTest, RectInViewUsesTheShownCameraAndTheMargin) {
    const int32_t inside0[2] = {-400, -200}, inside1[2] = {400, 200};
    EXPECT_EQ(Com_IsRectInView(inside0, inside1), 1);
    const int32_t wide0[2] = {-520, 0}, wide1[2] = {0, 10};  // crosses the left margin
    EXPECT_EQ(Com_IsRectInView(wide0, wide1), 0);
    com.camera.zoom = 1;  // twice as much canvas fits
    EXPECT_EQ(Com_IsRectInView(wide0, wide1), 1);
    com.camera.rotation = 90;  // the view's long side now runs along canvas y
    const int32_t tall0[2] = {-10, -900}, tall1[2] = {10, 900};
    EXPECT_EQ(Com_IsRectInView(tall0, tall1), 1);
    EXPECT_EQ(Com_IsRectInView(wide0, wide1), 1);
}

TEST_F(CameraTest, SnapRotationTo90StraightensThenResets) {
    const float cases[][2] = {{44, 0}, {46, 90}, {90, 0}, {135, 180}, {359, 0}, {-30, 0}, {200, 180}, {180.05f, 0}};
    for (const auto &c : cases) {
        com.target.rotation = c[0];
        EXPECT_EQ(Com_SnapRotationTo90(), c[1]) << c[0];
        EXPECT_EQ(com.target.rotation, c[1]);
    }
}

TEST_F(CameraTest, SnapsFollowTheirSettings) {
    host_values.snap_zoom = 1;
    com.target.zoom = 2.05f;
    EXPECT_EQ(Com_SnapZoom(0.1f), 2.0f);
    EXPECT_EQ(com.target.zoom, 2.0f);
    com.target.zoom = 1.93f;
    EXPECT_EQ(Com_SnapZoom(0.1f), 2.0f);
    com.target.zoom = 1.5f;
    EXPECT_EQ(Com_SnapZoom(0.1f), 1.0f);
    EXPECT_EQ(com.target.zoom, 1.5f);
    host_values.snap_zoom = 0;
    com.target.zoom = 2.05f;
    EXPECT_EQ(Com_SnapZoom(0.1f), 0.1f);
    EXPECT_EQ(com.target.zoom, 2.05f);

    host_values.snap_angle = 1;
    com.target.rotation = 274;
    Com_SnapRotation(8);
    EXPECT_EQ(com.target.rotation, 270.0f);
    com.target.rotation = 356;
    Com_SnapRotation(8);
    EXPECT_EQ(com.target.rotation, 0.0f);
    com.target.rotation = 45;
    Com_SnapRotation(8);
    EXPECT_EQ(com.target.rotation, 45.0f);
    host_values.snap_angle = 0;
    com.target.rotation = 274;
    EXPECT_EQ(Com_SnapRotation(8), 8.0f);
    EXPECT_EQ(com.target.rotation, 274.0f);
}

TEST_F(CameraTest, AnimationTurnsTheShortWayAndEndsOnTheTarget) {
    com.camera.rotation = 350;
    com.target = com.camera;
    com.start = com.target;
    com.target.rotation = 359.95f;
    Com_AnimateCamera(16);
    EXPECT_EQ(com.target.rotation, 0.0f);  // within 0.1 degree of a quarter turn
    for (int i = 0; i < 200 && com.progress < 1.0f; i++) {
        float r = fmodf(com.camera.rotation + 360.0f, 360.0f);
        EXPECT_TRUE(r >= 349.9f || r <= 0.01f) << r;
        Com_AnimateCamera(16);
    }
    Com_AnimateCamera(16);
    EXPECT_EQ(fmodf(com.camera.rotation + 360.0f, 360.0f), 0.0f);
    EXPECT_EQ(com.speed, 2.0f);
}

TEST_F(CameraTest, AnimationMovesTheZoomEvenlyInScale) {
    com.speed = 2.0f;
    com.target.zoom = 2;  // from 1x to 4x the canvas per pixel
    com.target.x = 100;
    float previous = 0;
    for (int i = 0; i < 20; i++) {
        Com_AnimateCamera(10);
        EXPECT_GE(com.camera.zoom, previous);
        EXPECT_LE(com.camera.zoom, 2.0f);
        previous = com.camera.zoom;
    }
    Animate(100);
    EXPECT_EQ(com.camera.zoom, 2.0f);
    EXPECT_EQ(com.camera.x, 100.0f);
    EXPECT_EQ(memcmp(&com.camera, &com.target, sizeof(camera_t)), 0);
}

TEST_F(CameraTest, AnAnchoredZoomKeepsTheAnchorPointInPlace) {
    com.anchor_set = 1;
    com.anchor[0] = 900;
    com.anchor[1] = 100;
    float before[2];
    CanvasAt(900, 100, before);
    com.target.zoom = -2;
    for (int i = 0; i < 80; i++) {  // at the start speed of 1, a little over a second
        Com_AnimateCamera(16);
        float now[2];
        CanvasAt(900, 100, now);
        // The straight view keeps its pan on whole screen pixels: the anchor
        // stays within half a screen pixel.
        float slack = 0.5f * exp2f(floorf(com.camera.zoom)) + 0.01f;
        ASSERT_NEAR(now[0], before[0], slack) << i;
        ASSERT_NEAR(now[1], before[1], slack) << i;
    }
    EXPECT_EQ(com.camera.zoom, -2.0f);
    EXPECT_EQ(com.anchor_set, 0);  // the anchor lasts one animation
}

TEST_F(CameraTest, ZoomAtThePointerKeepsItsCanvasPointAtOnce) {
    com.camera.x = 37;
    com.camera.rotation = 30;
    com.camera.flip_x = -1;
    com.target = com.start = com.camera;
    float point[2] = {200, 500};
    float before[2];
    CanvasAt(point[0], point[1], before);
    Com_ZoomCameraAt(view, -1.5f, point, 0);
    EXPECT_EQ(com.camera.zoom, -1.5f);  // a point forces the current camera too
    float after[2];
    CanvasAt(point[0], point[1], after);
    EXPECT_NEAR(after[0], before[0], 0.01f);
    EXPECT_NEAR(after[1], before[1], 0.01f);
    // At the centre only the target moves; the view animates toward it.
    Com_ZoomCameraAt(view, 3.0f, nullptr, 0);
    EXPECT_EQ(com.target.zoom, host_values.zoom_out_limit);  // clamped
    EXPECT_EQ(com.camera.zoom, -1.5f);
    Com_ZoomCameraAt(view, -100.0f, nullptr, 1);
    EXPECT_EQ(com.camera.zoom, host_values.zoom_in_limit);
}

TEST_F(CameraTest, RotationKeepsTheAreaCentreAndRespectsTheLock) {
    PlaceWidget(view_widget, -200, 0, 1380, 680);  // the view's centre lies 50 pixels left of the area's
    com.camera.x = 50;
    com.camera.y = -20;
    com.target = com.start = com.camera;
    float before[2];
    CanvasAt(740, 340, before);  // the area's centre in view pixels
    Com_RotateCameraBy(view, 30);
    EXPECT_NEAR(com.target.rotation, 30, 1e-3);
    EXPECT_EQ(com.camera.rotation, com.target.rotation);
    float after[2];
    CanvasAt(740, 340, after);
    EXPECT_NEAR(after[0], before[0], 0.05f);
    EXPECT_NEAR(after[1], before[1], 0.05f);
    com.target.flip_x = com.camera.flip_x = -1;
    Com_RotateCameraBy(view, 30);  // mirrored, the same gesture turns the other way
    EXPECT_NEAR(com.target.rotation, 0, 1e-3);
    com.view_locked = 1;
    camera_t locked = com.camera;
    Com_RotateCameraBy(view, 30);
    Com_PanCameraBy(view, 10, 10);
    EXPECT_EQ(memcmp(&locked, &com.camera, sizeof(camera_t)), 0);
}

TEST_F(CameraTest, PanningMovesTheCanvasWithThePointer) {
    com.camera.zoom = 1;
    com.camera.rotation = 90;
    com.target = com.start = com.camera;
    VI_SetCamera(view, &com.camera);
    float before[2];
    CanvasAt(300, 300, before);
    Com_PanCameraBy(view, 40, -10);
    float after[2];
    CanvasAt(340, 290, after);  // the point moved with the pointer
    EXPECT_NEAR(after[0], before[0], 1e-3);
    EXPECT_NEAR(after[1], before[1], 1e-3);
    EXPECT_EQ(com.target.x, com.camera.x);
    EXPECT_EQ(com.target.y, com.camera.y);
}

TEST_F(CameraTest, CanvasPointsSnapToTheGridAndToGuidesNearby) {
    OpenDocument("*", true);
    snapshot_t *s = sv_current_snapshot;
    s->gridSize = 100;
    s->gridSubdiv = 4;
    host_values.show_rulers = 0;
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(37.4), 25);
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(37.5), 50);
    EXPECT_DOUBLE_EQ(Com_SnapCanvasY(-37.5), -25);
    ASSERT_NE(SV_AddGuide(s, GUIDE_VERTICAL, 40), nullptr);
    ASSERT_NE(SV_AddGuide(s, GUIDE_HORIZONTAL, 30), nullptr);
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(37.4), 25);  // guides count only with the rulers shown
    host_values.show_rulers = 1;
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(37.4), 40);
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(46), 50);  // the grid line is nearer than the guide
    EXPECT_DOUBLE_EQ(Com_SnapCanvasY(37.4), 30);
    // Without a usable grid the step is 10.
    s->gridSubdiv = 0;
    host_values.show_rulers = 0;
    EXPECT_DOUBLE_EQ(Com_SnapCanvasX(14), 10);
    EXPECT_EQ(Com_FindNearestGuide(GUIDE_VERTICAL, 100, 45, 4), nullptr);
    EXPECT_NE(Com_FindNearestGuide(GUIDE_VERTICAL, 100, 45, 5), nullptr);
}

TEST_F(CameraTest, ContentBeyondTheAreaCountsGuidesToo) {
    OpenDocument("*", true);
    int32_t min[2], max[2];
    EXPECT_EQ(Com_ContentExceedsView(min, max), 0);
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, -600);
    EXPECT_EQ(Com_ContentExceedsView(min, max), 0);
    SV_AddGuide(sv_current_snapshot, GUIDE_VERTICAL, 600);
    EXPECT_EQ(Com_ContentExceedsView(min, max), 1);  // 1200 canvas pixels in a 1080-pixel area
    EXPECT_EQ(min[0], -600);
    EXPECT_EQ(max[0], 600);
}

// The pointer's coordinates count from the view widget's content corner,
// wherever the widget sits; asking for either one fills the shared pair.
TEST_F(CameraTest, ThePointerIsReadFromTheViewsOwnCorner) {
    WG_SetLeft(view->widget, WG_EDGE_LEFT, 40);
    WG_SetTop(view->widget, WG_EDGE_TOP, 25);
    WG_UpdateLayout(view->widget);
    float left = (float)WG_GetContentX(view->widget), top = (float)WG_GetContentY(view->widget);
    ASSERT_NE(left, 0.0f);
    wg.last_pointer.x = left + 123.5f;
    wg.last_pointer.y = top + 45.25f;
    float *pair = VI_GetPointerXY(view);
    pair[0] = pair[1] = -1;
    EXPECT_EQ(VI_GetPointerX(view), 123.5f);
    EXPECT_EQ(pair[0], 123.5f);
    EXPECT_EQ(pair[1], 45.25f);
    pair[0] = pair[1] = -1;
    EXPECT_EQ(VI_GetPointerY(view), 45.25f);
    EXPECT_EQ(pair[0], 123.5f);
    EXPECT_EQ(pair[1], 45.25f);
}

}  // namespace
