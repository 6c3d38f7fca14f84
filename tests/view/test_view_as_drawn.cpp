// What the canvas view draws over the document as a person sees it, read
// back from Mesa: the export rectangle's black line, the lasso, the picker
// ring, the guides with their handles and the tile outlines, each against a
// recorded picture and beside it a rule the picture must keep; nothing of
// any of them outside the view; and a press outside the ellipse guide that
// turns it where a press inside paints.
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "brush/lm_main.h"
#include "tests/view/paint_fixture.h"
#include "utilities/color.h"
#include "win/win_cursor_slots.h"

namespace {

class ViewAsDrawn : public PaintTest {
  protected:
    void SetUp() override {
        PaintTest::SetUp();
        R_LoadMedia(0);  // the handles, the lasso's circle
    }
    // The screen pixel of a canvas point, in the view's own pixels.
    void ViewPoint(float cx, float cy, int32_t *x, int32_t *y) {
        float sx, sy;
        VI_CanvasToScreen(view, cx, cy, &sx, &sy);
        *x = (int32_t)floorf(sx);
        *y = (int32_t)floorf(sy);
    }
    // The dark pixels of a square of `half` pixels either side of a canvas
    // point: a handle's ring, where the guide's own lines are light grey.
    int DarkAround(float cx, float cy, int half) {
        int n = 0;
        for (int dy = -half; dy <= half; dy++) {
            for (int dx = -half; dx <= half; dx++) {
                n += Luma(At(cx + (float)dx, cy + (float)dy)) < 110;
            }
        }
        return n;
    }
    // A square of the view's pixels around a canvas point.
    std::vector<uint8_t> Around(float cx, float cy, int32_t half) {
        int32_t x, y;
        ViewPoint(cx, cy, &x, &y);
        std::vector<uint8_t> all = ViewPixels();
        int32_t w = (int32_t)view->width, side = 2 * half;
        std::vector<uint8_t> out((size_t)side * side * 4);
        for (int32_t j = 0; j < side; j++) {
            for (int32_t i = 0; i < side; i++) {
                int32_t px = x - half + i, py = y - half + j;
                EXPECT_TRUE(px >= 0 && py >= 0 && px < w && py < (int32_t)view->height) << px << " " << py;
                for (int c = 0; c < 4; c++) {
                    out[((size_t)j * side + i) * 4 + c] = all[((size_t)py * w + px) * 4 + c];
                }
            }
        }
        return out;
    }
    // The darkest pixel through a canvas point, `reach` pixels either side
    // of it along x, or along y when `down`.
    rgb_t DarkestAcross(float cx, float cy, int reach, bool down = false) {
        rgb_t darkest = {255, 255, 255};
        for (int d = -reach; d <= reach; d++) {
            rgb_t c = down ? At(cx, cy + (float)d) : At(cx + (float)d, cy);
            if (Luma(c) < Luma(darkest)) {
                darkest = c;
            }
        }
        return darkest;
    }
    void Hover(float cx, float cy) {
        PointAt(cx, cy);
        view_widget->hover_target = 1;
    }
};

const rgb_t kPaint = {164, 187, 232};  // #A4BBE8

// ---------------------------------------------------------------------------
// The export rectangle

TEST_F(ViewAsDrawn, TheExportRectanglesOwnLineIsBlackOverPaintAndOverPaper) {
    Page(600, 400);
    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    float cx = (float)(mn[0] + mx[0]) / 2, cy = (float)(mn[1] + mx[1]) / 2;
    // Paint under the rectangle's left half; paper under its right half.
    FillRect(TopId(), (int32_t)cx - 200, (int32_t)cy - 150, (int32_t)cx, (int32_t)cy + 150, kPaint.r / 255.0f,
             kPaint.g / 255.0f, kPaint.b / 255.0f);
    Engine();
    Select(TOOL_EXPORT);
    float *r = com.transform.export_rect;
    r[0] = cx - 100, r[1] = cy - 50, r[2] = cx + 100, r[3] = cy + 50;
    Frame();
    ASSERT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx - 50, cy + 10), kPaint);
    ASSERT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx + 50, cy + 10), kPaper);

    struct edge_t {
        const char *name;
        float x, y;  // a point of the edge, away from the corner brackets
        float out;   // the way out of the rectangle along x
    } edges[] = {{"the left edge over paint", r[0], cy + 10, -1}, {"the right edge over paper", r[2], cy + 10, 1}};
    for (const edge_t &e : edges) {
        rgb_t line = DarkestAcross(e.x, e.y, 2);
        EXPECT_TRUE(line.r < 20 && line.g < 20 && line.b < 20) << e.name << ": the darkest pixel is " << Text(line);
        // One screen pixel outside it, the light frame.
        bool frame = false;
        for (int d = 1; d <= 2; d++) {
            frame |= Near(At(e.x + e.out * (float)d, e.y), rgb_t{0xEE, 0xEE, 0xEE}, 6);
        }
        EXPECT_TRUE(frame) << e.name << ": no #EEEEEE frame outside the line";
        // Farther out, the dimmed surround.
        rgb_t under = e.out < 0 ? kPaint : kPaper;
        rgb_t dim = At(e.x + e.out * 20, e.y);
        EXPECT_NEAR(Luma(dim), Luma(under) * 0.24, 6) << e.name << ": " << Text(dim);
    }
    // The corner over paint as a person sees it: surround, brackets, frame,
    // the black line with its white outline, the paint inside.
    ExpectGolden("export_frame_corner.png", Around(r[0], r[1], 24), 48, 48, 8, 4);
}

// Every flag word the canvas view and the widgets hand to a drawing call
// (the inverting ones aside): half-transparent black over white comes out
// half grey with each of them. A word that held one of the back end's own
// bits would copy the black or put the white texel over it instead.
TEST_F(ViewAsDrawn, NoFlagWordOfTheCanvasOrTheWidgetsChangesHowItsPrimitiveBlends) {
    const uint32_t words[] = {0x0,    0x1,    0x2,    0x5,     0x10,    0x12,     0x61,    0x66,   0x80, 0x200,
                              0x1000, 0x1010, 0x2010, 0x4000,  0xA010,  0x12010,  0x20012, 0xC0010, 0x100010};
    const r_color_t white = {1.0f, 1.0f, 1.0f}, black = {0.0f, 0.0f, 0.0f};
    for (uint32_t word : words) {
        R_BeginFrame();
        R_DrawQuad(0, 0, 16, 16, 0, 0, 1, 1, nullptr, &white, 1.0f, 0);
        R_DrawQuad(0, 0, 16, 16, 0, 0, 1, 1, nullptr, &black, 0.5f, word);
        R_EndFrame();
        rb_frame_stats_t stats = {};
        const char *reason = "";
        R_SubmitFrame(&memory, 1, &stats, &reason);
        rgb_t c = Screen(8, 8);
        EXPECT_TRUE(Near(c, rgb_t{127, 127, 127}, 3)) << std::hex << "0x" << word << ": " << Text(c);
    }
}

// ---------------------------------------------------------------------------
// The lasso

TEST_F(ViewAsDrawn, TheLassoIsABlackPathWithItsCircleAtTheFirstPoint) {
    Page(600, 400);
    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    float cx = (float)(mn[0] + mx[0]) / 2, cy = (float)(mn[1] + mx[1]) / 2;
    Select(TOOL_LASSO);
    com.options.lasso_combine = 0;
    com_lasso_t &lasso = com.lasso;
    const float points[3][2] = {{cx - 60, cy - 40}, {cx + 60, cy - 40}, {cx + 60, cy + 40}};
    lasso.count = 3;
    for (int i = 0; i < 3; i++) {
        lasso.x[i] = points[i][0];
        lasso.y[i] = points[i][1];
    }
    PointAt(cx - 60, cy + 40);  // the pointer: the path's temporary last point
    Frame();
    // Along every side, the path is dark on the paper (black at 0.75).
    const float sides[3][2] = {{cx, cy - 40}, {cx + 60, cy}, {cx, cy + 40}};
    for (const auto &s : sides) {
        EXPECT_LT(Luma(DarkestAcross(s[0], s[1], 2, s[0] == cx)), 100) << "no path at " << s[0] - cx << " " << s[1] - cy;
    }
    // Not closed without Shift, Ctrl or a combine mode.
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx - 60, cy), kPaper);
    // The circle picture on the first point.
    std::vector<uint8_t> circle = Around(points[0][0], points[0][1], 12);
    int marked = 0;
    for (size_t i = 0; i < circle.size(); i += 4) {
        marked += !Near(rgb_t{circle[i], circle[i + 1], circle[i + 2]}, kPaper);
    }
    EXPECT_GT(marked, 20) << "no circle on the first point";
    ExpectGolden("lasso_first_point.png", Around(points[0][0], points[0][1], 24), 48, 48, 8, 4);
}

// ---------------------------------------------------------------------------
// The picker ring

TEST_F(ViewAsDrawn, ThePickerRingShowsTheCurrentColourBelowAndTheSampledOneAbove) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);
    Select(TOOL_PICKER);
    host_values.picker_style_v2 = 1;
    const float saved_color[3] = {color_current[0], color_current[1], color_current[2]};
    color_current[0] = 0.0f, color_current[1] = 1.0f, color_current[2] = 0.5f;  // red
    com.picker.has_color = 1;
    com.picker.sample[0] = 120.0f, com.picker.sample[1] = 1.0f, com.picker.sample[2] = 0.5f;  // green
    Hover(cx, cy);
    Frame();
    view_widget->hover_target = 0;
    rgb_t below = At(cx, cy + 83), above = At(cx, cy - 83), outer = At(cx, cy + 95), inside = At(cx, cy);
    const rgb_t red = {255, 0, 0}, green = {0, 255, 0}, grey = {0x77, 0x77, 0x77};
    EXPECT_TRUE(Near(below, red, 8)) << Text(below);
    EXPECT_TRUE(Near(above, green, 8)) << Text(above);
    EXPECT_TRUE(Near(outer, grey, 8)) << Text(outer);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, inside, kPaper);
    ExpectGolden("picker_ring.png", Around(cx, cy, 104), 208, 208, 8, 16);
    color_current[0] = saved_color[0], color_current[1] = saved_color[1], color_current[2] = saved_color[2];
}

// ---------------------------------------------------------------------------
// Guides and their handles

TEST_F(ViewAsDrawn, TheEllipseGuideShowsItsCurveFrameAndFiveHandles) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);
    com.line_mode_main = LM_ELLIPSE;
    const float corners[4][2] = {{cx - 120, cy - 90}, {cx + 120, cy - 90}, {cx + 120, cy + 90}, {cx - 120, cy + 90}};
    for (int i = 0; i < 4; i++) {
        lm_guides.ellipse[i][0] = corners[i][0];
        lm_guides.ellipse[i][1] = corners[i][1];
    }
    Frame();
    // A handle's dark ring at the four corners and the centre, as many
    // dark pixels at each.
    const int ring = DarkAround(corners[0][0], corners[0][1], 12);
    EXPECT_GT(ring, 12) << "no handle at the first corner";
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(DarkAround(corners[i][0], corners[i][1], 12), ring) << "corner " << i;
    }
    EXPECT_EQ(DarkAround(cx, cy, 12), ring) << "the centre";
    // The curve touches the middle of each side, darker than the paper; the
    // frame leaves a gap at each corner.
    const float touches[4][2] = {{cx, cy - 90}, {cx + 120, cy}, {cx, cy + 90}, {cx - 120, cy}};
    for (const auto &t : touches) {
        EXPECT_LT(Luma(DarkestAcross(t[0], t[1], 2, t[0] == cx)), 245) << t[0] - cx << " " << t[1] - cy;
    }
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx - 60, cy), kPaper);
    ExpectGolden("ellipse_guide.png", Around(cx - 80, cy - 50, 64), 128, 128, 8, 8);
    com.line_mode_main = LM_STABILIZER;
}

TEST_F(ViewAsDrawn, TheRulerGuideShowsItsHandlesAndItsLabel) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);
    com.line_mode_main = LM_RULER;
    host_values.show_ruler_angle = 1;
    host_values.show_ruler_length = 0;
    lm_guides.ruler_e1[0] = cx - 150, lm_guides.ruler_e1[1] = cy;
    lm_guides.ruler_e2[0] = cx + 150, lm_guides.ruler_e2[1] = cy;
    Frame();
    // The handles lie 38 pixels off the ruler beside its ends: the same
    // picture at both.
    float ax = VI_RulerSideX(view, cx - 150), ay = VI_RulerSideY(view, cy);
    float bx = VI_RulerSideX(view, cx + 150), by = VI_RulerSideY(view, cy);
    EXPECT_NEAR(ay - cy, 38, 0.5);
    const int ring = DarkAround(ax, ay, 12);
    EXPECT_GT(ring, 12) << "no handle beside end A";
    EXPECT_EQ(DarkAround(bx, by, 12), ring) << "the handle beside end B";
    // The label box is dark at the middle.
    EXPECT_LT(Luma(At(cx + 1, ay + 6)), 120);
    ExpectGolden("ruler_guide_end.png", Around(cx - 150, cy + 19, 40), 80, 80, 8, 8);
    ExpectGolden("ruler_guide_label.png", Around(cx, ay, 32), 64, 64, 8, 8);
    com.line_mode_main = LM_STABILIZER;
}

// ---------------------------------------------------------------------------
// Tile outlines

TEST_F(ViewAsDrawn, TileOutlinesAreRedAlongTheTilesThatHoldPaint) {
    Page(600, 400);
    const int32_t *mn = com.frame.mins;
    FillRect(TopId(), mn[0], mn[1], mn[0] + 100, mn[1] + 100, 0.0f, 0.0f, 1.0f);
    Engine();
    ASSERT_GT(com.frame.list_count, 0);
    ASSERT_GT(com.frame.lists[0].count, 0);
    const sv_quad_t q = com.frame.quads[com.frame.lists[0].first];
    com.debug_tiles.value = 1;
    Frame();
    com.debug_tiles.value = 0;
    // Opaque red along the top edge, away from the corners.
    int red = 0;
    for (float x = (float)q.x0 + 8; x < (float)q.x1 - 8; x += 8) {
        for (int dy = -1; dy <= 1; dy++) {
            rgb_t e = At(x, (float)q.y0 + (float)dy);
            red += e.r > 200 && e.g < 60 && e.b < 60;
        }
    }
    EXPECT_GT(red, (int)((q.x1 - q.x0 - 16) / 8) - 1) << "the top edge of a tile is not red all along";
    ExpectGolden("tile_outline_corner.png", Around((float)q.x1, (float)q.y1, 24), 48, 48, 8, 4);
}

// ---------------------------------------------------------------------------
// Nothing outside the view

struct outside_case_t {
    const char *name;
    std::function<void()> show;  // puts the overlay near an edge of the view
    std::function<void()> hide;
};

TEST_F(ViewAsDrawn, NoOverlayDrawsOutsideTheView) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);
    // A light window around the view, so that a dark or inverting line on
    // it shows.
    const float light[3] = {0.8f, 0.7f, 0.6f};
    WG_SetBackground(window, light);
    window->flags |= WG_FLAG_BACKGROUND;
    const int32_t vx0 = WG_GetContentX(view_widget), vy0 = WG_GetContentY(view_widget);
    const int32_t vx1 = vx0 + (int32_t)view->width, vy1 = vy0 + (int32_t)view->height;
    ASSERT_GT(vx0, 8);
    ASSERT_GT(vy0, 8);
    // The canvas point under a view pixel.
    auto canvas = [&](float x, float y, float *out) {
        out[0] = VI_ScreenToCanvasX(view, x, y);
        out[1] = VI_ScreenToCanvasY(view, x, y);
    };
    float top[2], left[2], bottom[2], corner[2];
    canvas(view->width / 2, 4, top);
    canvas(4, view->height / 2, left);
    canvas(view->width / 2, view->height - 4, bottom);
    canvas(6, 6, corner);
    const int32_t layer = TopId();
    const outside_case_t cases[] = {
        {"a brush outline of 642 px near the top",
         [&] {
             Select(TOOL_PAINT);
             host_paint_cursor = CURSOR_BRUSH_OUTLINE;
             brush->params.size = 642.0f;
             Hover(top[0], top[1]);
         },
         [&] {
             view_widget->hover_target = 0;
             brush->params.size = 20.0f;
         }},
        {"tile outlines of a turned view",
         [&] {
             FillRect(layer, com.frame.mins[0], com.frame.mins[1], com.frame.maxs[0], com.frame.maxs[1], 0.0f, 0.0f,
                      1.0f);
             camera_t c = com.camera;
             c.rotation = 30.0f;
             c.zoom = -1.0f;
             Camera(c);
             com.debug_tiles.value = 1;
         },
         [&] {
             com.debug_tiles.value = 0;
             camera_t c = com.camera;
             c.rotation = 0.0f;
             c.zoom = 0.0f;
             Camera(c);
         }},
        {"the export surround",
         [&] {
             Select(TOOL_EXPORT);
             float *r = com.transform.export_rect;
             r[0] = cx - 100, r[1] = cy - 50, r[2] = cx + 100, r[3] = cy + 50;
         },
         [&] { Select(TOOL_PAINT); }},
        {"an ellipse guide's handle on the left edge",
         [&] {
             com.line_mode_main = LM_ELLIPSE;
             const float d[4][2] = {{0, -100}, {200, -100}, {200, 100}, {0, 100}};
             for (int i = 0; i < 4; i++) {
                 lm_guides.ellipse[i][0] = left[0] + d[i][0];
                 lm_guides.ellipse[i][1] = left[1] + d[i][1];
             }
         },
         [&] { com.line_mode_main = LM_STABILIZER; }},
        {"the picker ring near the bottom",
         [&] {
             Select(TOOL_PICKER);
             host_values.picker_style_v2 = 1;
             Hover(bottom[0], bottom[1]);
         },
         [&] {
             view_widget->hover_target = 0;
             Select(TOOL_PAINT);
         }},
        {"the lasso's circle in the corner",
         [&] {
             Select(TOOL_LASSO);
             com.lasso.count = 2;
             com.lasso.x[0] = corner[0], com.lasso.y[0] = corner[1];
             com.lasso.x[1] = cx, com.lasso.y[1] = cy;
             PointAt(cx, cy + 50);
         },
         [&] {
             com.lasso.count = 0;
             Select(TOOL_PAINT);
         }},
    };
    for (const outside_case_t &c : cases) {
        c.show();
        Engine();
        Frame();
        std::vector<uint8_t> with(kWindowW * kWindowH * 4);
        ASSERT_TRUE(RB_ReadBackBuffer(0, 0, kWindowW, kWindowH, with.data()));
        c.hide();
        Engine();
        Frame();
        std::vector<uint8_t> without(kWindowW * kWindowH * 4);
        ASSERT_TRUE(RB_ReadBackBuffer(0, 0, kWindowW, kWindowH, without.data()));
        int inside = 0, outside = 0;
        std::string first;
        for (int32_t y = 0; y < kWindowH; y++) {
            for (int32_t x = 0; x < kWindowW; x++) {
                size_t i = ((size_t)y * kWindowW + x) * 4;
                bool changed = with[i] != without[i] || with[i + 1] != without[i + 1] || with[i + 2] != without[i + 2];
                if (!changed) {
                    continue;
                }
                if (x >= vx0 && x < vx1 && y >= vy0 && y < vy1) {
                    inside++;
                } else {
                    if (outside++ == 0) {
                        first = std::to_string(x) + " " + std::to_string(y);
                    }
                }
            }
        }
        // Something of the overlay shows in the view; nothing of it beyond.
        EXPECT_GT(inside, 0) << c.name << ": nothing drawn in the view";
        EXPECT_EQ(outside, 0) << c.name << ": " << outside << " pixels outside the view, the first at " << first;
    }
}

// ---------------------------------------------------------------------------
// The ellipse guide under the pen

struct ellipse_press_t {
    const char *name;
    float x, y;  // view pixels from the middle of the guide's left side
    bool turns;
};

class EllipsePress : public ViewAsDrawn {
  protected:
    void Send(int32_t message, float sx, float sy, int32_t time) {
        wg_pointer_t p = {};
        p.x = sx, p.y = sy, p.pressure = 0.5f, p.tilt_z = 1.0f, p.time = time, p.device = WG_DEVICE_PEN;
        p.flags = WG_POINTER_CONTACT;
        Pointer(sx + (float)WG_GetContentX(view_widget), sy + (float)WG_GetContentY(view_widget), p.flags,
                p.device);
        VI_ViewProc(view_widget, message, 0, 0, &p);
    }
    // Paint anywhere on the layer, looked at every 3 canvas pixels.
    int Painted(int32_t layer) {
        int n = 0;
        for (int32_t y = com.frame.mins[1]; y < com.frame.maxs[1]; y += 3) {
            for (int32_t x = com.frame.mins[0]; x < com.frame.maxs[0]; x += 3) {
                n += Pixel(layer, x, y).a > 0.05f;
            }
        }
        return n;
    }
};

TEST_F(EllipsePress, APressOutsideTheGuideTurnsItAndOneInsidePaints) {
    const ellipse_press_t cases[] = {
        {"inside the ellipse", 60, 0, false},
        {"inside the frame, beside the ellipse", 30, -110, false},
        {"1 px outside, within the margin", -1, 0, false},
        {"12 px outside", -12, 0, true},
        {"60 px outside", -60, 0, true},
        {"beyond a corner", -60, -200, true},
        {"far from the guide", -250, 0, true},
    };
    for (const ellipse_press_t &t : cases) {
        if (SV_IsRunning()) {
            SV_Shutdown();  // each press on a document of its own
        }
        float cx, cy;
        FocusedPaintPage(800, 600, &cx, &cy);
        const int32_t layer = TopId();
        ASSERT_EQ(Painted(layer), 0) << t.name;
        com.line_mode_main = LM_ELLIPSE;
        const float square[4][2] = {{cx - 150, cy - 150}, {cx + 150, cy - 150}, {cx + 150, cy + 150},
                                    {cx - 150, cy + 150}};
        for (int i = 0; i < 4; i++) {
            lm_guides.ellipse[i][0] = square[i][0];
            lm_guides.ellipse[i][1] = square[i][1];
        }
        float left, middle;
        VI_CanvasToScreen(view, cx - 150, cy, &left, &middle);
        float sx = left + t.x, sy = middle + t.y;
        Send(MSG_POINTER_DOWN, sx, sy, 1000);
        int32_t grabbed = vi_drag.grabbed;
        for (int i = 1; i <= 8; i++) {
            Send(MSG_POINTER_DRAG, sx + 2.0f * (float)i, sy + 10.0f * (float)i, 1000 + 16 * i);
        }
        Send(MSG_POINTER_UP, sx + 16, sy + 80, 1200);
        Settle();
        Engine();
        EXPECT_EQ(grabbed, t.turns ? VI_HANDLE_ELLIPSE_ROTATE : VI_HANDLE_NONE) << t.name;
        bool moved = false;
        for (int i = 0; i < 4; i++) {
            moved |= fabsf(lm_guides.ellipse[i][0] - square[i][0]) > 1 || fabsf(lm_guides.ellipse[i][1] - square[i][1]) > 1;
        }
        EXPECT_EQ(moved, t.turns) << t.name << ": the guide " << (moved ? "turned" : "stayed");
        int painted = Painted(layer);
        if (t.turns) {
            EXPECT_EQ(painted, 0) << t.name << ": a press that turns the guide painted";
        } else {
            EXPECT_GT(painted, 0) << t.name << ": a press inside the guide painted nothing";
        }
        com.line_mode_main = LM_STABILIZER;
    }
}

}  // namespace
