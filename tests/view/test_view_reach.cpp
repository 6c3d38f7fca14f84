// Faults of the canvas seen in the running window, tested on the product's
// own painting through Mesa: a turned or zoomed view must show every part
// of the document that a straight view shows; guide rays drawn inverting
// have no holes; the channel display reaches the canvas; a layer thumbnail
// shows all of its layer, hidden or not.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "corvella/panels/p_layer.h"
#include "server/sv_display.h"
#include "tests/view/paint_fixture.h"
#include "utilities/im_pixel.h"

namespace {

// The document of the turning tests: squares of 56 pixels, one per cell of
// 96, each in a colour of its own, with clear paper between them.
constexpr int32_t kCell = 96, kSquare = 56, kReach = 1280;
constexpr int32_t kCells = kReach / kCell;

rgb_t CellColor(int32_t i, int32_t j) {
    return rgb_t{40 + (i * 37 & 127), 40 + (j * 53 & 127), 200 - ((i + j) * 11 & 63)};
}

pixel_t CellPixel(int32_t x, int32_t y) {
    int32_t i = x >= 0 ? x / kCell : -((-x + kCell - 1) / kCell), j = y >= 0 ? y / kCell : -((-y + kCell - 1) / kCell);
    int32_t u = x - i * kCell, v = y - j * kCell, margin = (kCell - kSquare) / 2;
    if (u < margin || u >= kCell - margin || v < margin || v >= kCell - margin) {
        return pixel_t{0, 0, 0, 0};
    }
    rgb_t c = CellColor(i, j);
    return pixel_t{(float)c.r / 255.0f, (float)c.g / 255.0f, (float)c.b / 255.0f, 1.0f};
}

// A canvas point of the pattern: the centre of a square, or the paper
// between two squares.
struct sample_t {
    float x, y;
};

std::vector<sample_t> Samples() {
    std::vector<sample_t> samples;
    for (int32_t j = -kCells; j < kCells; j++) {
        for (int32_t i = -kCells; i < kCells; i++) {
            samples.push_back({(float)(i * kCell + kCell / 2), (float)(j * kCell + kCell / 2)});
            samples.push_back({(float)(i * kCell), (float)(j * kCell + kCell / 2)});
        }
    }
    return samples;
}

class ReachTest : public PaintTest {
  protected:
    // Whether a canvas point lies on the view's screen, `margin` pixels
    // inside its edges.
    bool OnScreen(const sample_t &s, float margin) {
        float sx, sy;
        VI_CanvasToScreen(view, s.x, s.y, &sx, &sy);
        return sx >= margin && sy >= margin && sx < view->width - margin && sy < view->height - margin;
    }

    // One frame of the widget tree with more drawing on top of the main
    // view, in its coordinates, as its overlays draw.
    void FrameWith(const std::function<void()> &draw) {
        win_frame_count++;
        R_BeginFrame();
        WG_Paint(window);
        r_clip_top->offset_x = WG_GetContentX(view_widget);
        r_clip_top->offset_y = WG_GetContentY(view_widget);
        draw();
        R_EndFrame();
        rb_frame_stats_t stats = {};
        const char *reason = "";
        R_SubmitFrame(&memory, 1, &stats, &reason);
    }

    // The view's pixels, rows from the top, RGBA.
    std::vector<uint8_t> ViewPixels() {
        int32_t w = (int32_t)view->width, h = (int32_t)view->height;
        std::vector<uint8_t> pixels((size_t)w * (size_t)h * 4);
        EXPECT_TRUE(RB_ReadBackBuffer(WG_GetContentX(view_widget), WG_GetContentY(view_widget), w, h, pixels.data()));
        return pixels;
    }

    camera_t Turned(float zoom, float rotation, float flip_x) {
        camera_t c = com.camera;
        c.x = 10.0f;
        c.y = 46.0f;
        c.zoom = zoom;
        c.rotation = rotation;
        c.flip_x = flip_x;
        c.flip_y = 1.0f;
        return c;
    }
};

struct turn_t {
    float rotation, flip_x;
};

// The view's regions, their cached textures and the tiles the engine lists
// for a view turned by any angle, at whole and fractional zooms, on both
// sides of a whole level (where a turned view is split into several
// regions), mirrored too: every square and every gap shows what a straight
// view at the same zoom shows.
TEST_F(ReachTest, TurnedViewsShowWhatAStraightViewShows) {
    NewDocument();
    FillPattern(TopId(), -kReach, -kReach, kReach, kReach, CellPixel);
    const std::vector<sample_t> samples = Samples();
    const float zooms[] = {0.0f, 1.0f, -1.0f, -0.1f, 0.5f, 1.9f};
    const turn_t turns[] = {{30, 1}, {45, 1}, {90, 1}, {135, 1}, {200, 1}, {315, 1}, {45, -1}};
    for (float zoom : zooms) {
        // The points any of the turned views shows.
        std::vector<size_t> wanted;
        for (size_t k = 0; k < samples.size(); k++) {
            for (const turn_t &t : turns) {
                camera_t c = Turned(zoom, t.rotation, t.flip_x);
                VI_SetCamera(view, &c);
                if (OnScreen(samples[k], 6)) {
                    wanted.push_back(k);
                    break;
                }
            }
        }
        // The straight rendering: unturned views panned across the points
        // until every one was seen well inside a view.
        std::map<size_t, rgb_t> reference;
        float scale = exp2f(zoom);
        float step_x = 0.6f * view->width * scale, step_y = 0.6f * view->height * scale;
        for (float y = -(float)kReach; y <= (float)kReach + step_y && reference.size() < wanted.size(); y += step_y) {
            for (float x = -(float)kReach; x <= (float)kReach + step_x && reference.size() < wanted.size(); x += step_x) {
                camera_t c = Turned(zoom, 0.0f, 1.0f);
                c.x = x;
                c.y = y;
                VI_SetCamera(view, &c);
                bool any = false;
                for (size_t k : wanted) {
                    any = any || (!reference.count(k) && OnScreen(samples[k], 12));
                }
                if (!any) {
                    continue;
                }
                Camera(c);
                Frame();
                for (size_t k : wanted) {
                    if (!reference.count(k) && OnScreen(samples[k], 12)) {
                        reference[k] = At(samples[k].x, samples[k].y);
                    }
                }
            }
        }
        ASSERT_EQ(reference.size(), wanted.size()) << "zoom " << zoom;

        for (const turn_t &t : turns) {
            Camera(Turned(zoom, t.rotation, t.flip_x));
            Frame();
            int wrong = 0, shown = 0;
            std::string first;
            for (size_t k : wanted) {
                const sample_t &s = samples[k];
                if (!OnScreen(s, 6)) {
                    continue;
                }
                shown++;
                rgb_t got = At(s.x, s.y);
                if (!Near(got, reference[k], 6)) {
                    if (wrong++ == 0) {
                        first = "(" + std::to_string((int)s.x) + ", " + std::to_string((int)s.y) + ") shows " +
                                Text(got) + " for " + Text(reference[k]);
                    }
                }
            }
            EXPECT_GT(shown, 20);
            EXPECT_EQ(wrong, 0) << "zoom " << zoom << ", rotation " << t.rotation << ", flip " << t.flip_x << ": "
                                << wrong << " of " << shown << " points differ from the straight view, first "
                                << first;
        }
    }
}

// A turned view of a blank page shows the paper on every screen pixel of
// the page up to its edges, where linear filtering reads the cached texture
// one texel beyond what the page shows. The reference is the page itself
// (white paper), not another rendering: a fresh paint of the cache repeats a
// fault of the cache's edges. Within a pixel of an edge the rasteriser
// decides whether the page covers a pixel at all; a pixel it leaves shows
// the board or its shadow, far darker than any mix of paper with a texel of
// nothing, so only a pixel that the page covers must be the paper there.
TEST_F(ReachTest, ATurnedPageShowsItsPaperUpToItsEdges) {
    Page(300, 200);
    const double x0 = com.frame.mins[0], y0 = com.frame.mins[1], x1 = com.frame.maxs[0], y1 = com.frame.maxs[1];
    const float cx = (float)((x0 + x1) / 2), cy = (float)((y0 + y1) / 2);
    struct turned_t {
        float zoom, rotation, flip_x, dx, dy;
    };
    const turned_t cases[] = {
        {0.0f, 30.0f, 1.0f, 0.0f, 0.0f},   {0.0f, 200.0f, 1.0f, 0.3f, 0.6f}, {0.5f, 45.0f, 1.0f, 0.0f, 0.0f},
        {-0.5f, 120.0f, 1.0f, 0.0f, 0.0f}, {0.25f, 10.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 30.0f, -1.0f, 0.0f, 0.0f},
        {-1.0f, 315.0f, 1.0f, 0.0f, 0.0f}, {-1.5f, 15.0f, 1.0f, 0.2f, 0.0f}, {-2.0f, 160.0f, -1.0f, 0.0f, 0.0f},
        {1.0f, 75.0f, 1.0f, 0.0f, 0.0f},
    };
    const int32_t w = (int32_t)view->width, h = (int32_t)view->height;
    for (const turned_t &t : cases) {
        camera_t c = com.camera;
        c.x = cx + t.dx;
        c.y = cy + t.dy;
        c.zoom = t.zoom;
        c.rotation = t.rotation;
        c.flip_x = t.flip_x;
        c.flip_y = 1.0f;
        Camera(c);
        // A cache painted afresh: a texel it never painted holds nothing of
        // an earlier view that could pass for the paper.
        VI_ShutdownCanvasTextures();
        Frame();
        std::vector<uint8_t> pixels = ViewPixels();
        // Screen pixels per canvas pixel (a higher zoom level shows the page
        // smaller), and per texel of the cache, never much below one.
        const double per_canvas = exp2(-(double)t.zoom), per_texel = per_canvas > 1.0 ? per_canvas : 2.0;
        // Each edge of the page: the pixels within two texels inside it,
        // checked apart so that every edge is seen.
        int32_t near[4] = {}, wrong[4] = {};
        std::string first[4];
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                double px = VI_ScreenToCanvasXD(view, x + 0.5, y + 0.5), py = VI_ScreenToCanvasYD(view, x + 0.5, y + 0.5);
                // How far inside each edge, in screen pixels.
                const double in[4] = {(px - x0) * per_canvas, (x1 - px) * per_canvas, (py - y0) * per_canvas,
                                      (y1 - py) * per_canvas};
                const double least = fmin(fmin(in[0], in[1]), fmin(in[2], in[3]));
                const uint8_t *p = &pixels[4 * ((size_t)y * (size_t)w + (size_t)x)];
                rgb_t got = {p[0], p[1], p[2]};
                if (least <= 0.0 || (least < 1.0 && Luma(got) <= kBoard.r + 12)) {
                    continue;  // off the page, or a pixel at its edge that the page does not cover
                }
                for (int e = 0; e < 4; e++) {
                    if (in[e] >= 2 * per_texel) {
                        continue;
                    }
                    near[e]++;
                    if (!Near(got, kPaper, 6) && wrong[e]++ == 0) {
                        first[e] = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " + Text(got);
                    }
                }
            }
        }
        static const char *const edges[4] = {"left", "right", "top", "bottom"};
        for (int e = 0; e < 4; e++) {
            EXPECT_GT(near[e], 20) << edges[e] << " edge not in view";
            EXPECT_EQ(wrong[e], 0) << "zoom " << t.zoom << ", rotation " << t.rotation << ", flip " << t.flip_x
                                   << ": " << wrong[e] << " of " << near[e] << " pixels along the " << edges[e]
                                   << " edge are not the paper, first " << first[e];
        }
    }
}

// ---------------------------------------------------------------------------
// Guide rays

struct ray_case_t {
    float dx, dy;  // the direction on the screen
    float fraction;  // of the origin's screen position past a whole pixel
    bool inverting;
};

// A guide ray is drawn in 16-pixel pieces so that its fades can vary along
// it. Wherever two pieces meet, the ray still covers its pixel: in every
// direction, from an origin on a pixel centre or between centres, inverted
// or in a colour.
TEST_F(ReachTest, GuideRaysHaveNoHolesWherePiecesMeet) {
    Page(600, 400);
    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    const ray_case_t cases[] = {
        {0, -1, 0.0f, true},  {0, 1, 0.0f, true},   {1, 0, 0.0f, true},   {-1, 0, 0.0f, true},
        {1, -1, 0.0f, true},  {-1, -1, 0.0f, true}, {1, 2, 0.0f, true},   {-1, -3, 0.0f, true},
        {3, -1, 0.0f, true},  {0, -1, 0.5f, true},  {0, -1, 0.3f, true},  {-1, 0, 0.5f, true},
        {0, -1, 0.0f, false}, {1, -1, 0.0f, false}, {0, 1, 0.5f, false},
    };
    const r_color_t black = {0.0f, 0.0f, 0.0f};
    int32_t w = (int32_t)view->width, h = (int32_t)view->height;
    for (const ray_case_t &c : cases) {
        // An origin at a whole canvas pixel lies on a whole screen pixel at
        // 100 %, which the device takes as a pixel centre.
        float ox = (float)((mn[0] + mx[0]) / 2) + c.fraction, oy = (float)((mn[1] + mx[1]) / 2) + c.fraction;
        Frame();
        std::vector<uint8_t> before = ViewPixels();
        FrameWith([&] {
            const float p[2] = {ox, oy}, q[2] = {ox + c.dx * 10.0f, oy + c.dy * 10.0f};
            VI_DrawGuideRay(view, p, q, c.inverting ? nullptr : &black, 1.0f, RF_STRIP | RF_NO_HALF_PIXEL);
        });
        std::vector<uint8_t> after = ViewPixels();
        float sx, sy;
        VI_CanvasToScreen(view, ox, oy, &sx, &sy);
        // Along the ray's major axis, every pixel row (or column) it crosses
        // holds a pixel that changed, next to where the ray passes.
        bool y_major = fabsf(c.dy) > fabsf(c.dx);
        std::string holes;
        for (int32_t k = 3; k < 190; k++) {
            int32_t major = y_major ? (int32_t)floorf(sy) + (c.dy > 0 ? k : -k) : (int32_t)floorf(sx) + (c.dx > 0 ? k : -k);
            float t = y_major ? ((float)major + 0.5f - sy) / c.dy : ((float)major + 0.5f - sx) / c.dx;
            float minor = y_major ? sx + c.dx * t : sy + c.dy * t;
            bool changed = false;
            for (int32_t e = -2; e <= 2; e++) {
                int32_t x = y_major ? (int32_t)floorf(minor) + e : major, y = y_major ? major : (int32_t)floorf(minor) + e;
                if (x >= 0 && y >= 0 && x < w && y < h) {
                    size_t i = 4 * ((size_t)y * (size_t)w + (size_t)x);
                    changed = changed || abs((int)before[i] - (int)after[i]) > 100;
                }
            }
            if (!changed) {
                holes += " " + std::to_string(k);
            }
        }
        EXPECT_EQ(holes, "") << "ray (" << c.dx << ", " << c.dy << ") from " << c.fraction << " past a pixel, "
                             << (c.inverting ? "inverted" : "black") << ": holes at" << holes;
    }
}

// ---------------------------------------------------------------------------
// Channel display

struct channel_case_t {
    int32_t channel;
    int red, green, blue, paper;  // the grey each shows
};

// Each channel choice shows on the canvas at once, as grey: the squares of
// pure red, green and blue, and the paper around them; turning the display
// off brings the colours back.
TEST_F(ReachTest, EveryChannelChoiceShowsOnTheCanvas) {
    NewDocument();
    FillPattern(TopId(), 0, 0, 300, 100, [](int32_t x, int32_t) {
        return x < 100 ? pixel_t{1, 0, 0, 1} : x < 200 ? pixel_t{0, 1, 0, 1} : pixel_t{0, 0, 1, 1};
    });
    camera_t c = com.camera;
    c.x = 150.0f;
    c.y = 50.0f;
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    Camera(c);
    Frame();
    ASSERT_TRUE(Near(At(50, 50), rgb_t{255, 0, 0}, 3)) << Text(At(50, 50));
    auto luma = [](int32_t r, int32_t g, int32_t b) {
        return (int)Q14_TO_8[((r * 4898) >> 14) + ((g * 9617) >> 14) + ((b * 1867) >> 14)];
    };
    const channel_case_t cases[] = {
        {0, 255, 0, 0, 255},
        {1, 0, 255, 0, 255},
        {2, 0, 0, 255, 255},
        {3, 255, 255, 255, 255},
        {4, 0, 0, 0, 0},
        {5, luma(Q14_ONE, 0, 0), luma(0, Q14_ONE, 0), luma(0, 0, Q14_ONE), 255},
    };
    for (const channel_case_t &k : cases) {
        com.show_channel = 1;
        com.channel = k.channel;
        Engine();
        Frame();
        const std::pair<float, int> points[] = {{50.0f, k.red}, {150.0f, k.green}, {250.0f, k.blue}};
        for (const auto &point : points) {
            rgb_t got = At(point.first, 50.0f);
            EXPECT_TRUE(Near(got, rgb_t{point.second, point.second, point.second}, 3))
                << "channel " << k.channel << " at x " << point.first << ": " << Text(got) << " for grey "
                << point.second;
        }
        rgb_t paper = At(150.0f, 200.0f);
        EXPECT_TRUE(Near(paper, rgb_t{k.paper, k.paper, k.paper}, 3))
            << "channel " << k.channel << ", paper: " << Text(paper);
    }
    com.show_channel = 0;
    com.channel = 5;
    Engine();
    Frame();
    EXPECT_TRUE(Near(At(150, 50), rgb_t{0, 255, 0}, 3)) << Text(At(150, 50));
    EXPECT_TRUE(Near(At(150, 200), kPaper, 3)) << Text(At(150, 200));
}

// ---------------------------------------------------------------------------
// Layer thumbnails

// The bluish pixels of each of 4 x 4 blocks of a thumbnail.
std::vector<int> BlueBlocks(const std::function<rgb_t(int32_t, int32_t)> &pixel, int32_t size) {
    std::vector<int> blocks(16);
    for (int32_t y = 0; y < size; y++) {
        for (int32_t x = 0; x < size; x++) {
            rgb_t c = pixel(x, y);
            blocks[(size_t)(y * 4 / size * 4 + x * 4 / size)] += c.b > c.r + 20 && c.b > c.g + 20;
        }
    }
    return blocks;
}

// The hover preview of a hidden layer that is not selected shows all of the
// layer, framed as it is when the layer is shown, though the visible
// document is only a small square in the middle.
TEST_F(ReachTest, AHiddenLayersThumbnailShowsAllOfItsContent) {
    NewDocument();
    int32_t painted = TopId();
    FillPattern(painted, -1500, -900, 1500, 900, CellPixel);
    snapshot_t *s = SV_BeginChange(u"Fixture", nullptr, 0);
    layer_t *other = SV_CreateLayerAbove(s, s->layersById[painted], LAYER_VISIBLE);
    ASSERT_NE(other, nullptr);
    int32_t other_id = other->id;
    SV_DeselectAllLayers(s);
    other->flags |= LAYER_SELECTED;
    Settle();
    FillRect(other_id, -20, -20, 20, 20, 1.0f, 0.0f, 0.0f);
    Engine();
    constexpr int32_t kThumb = 100;
    widget_t *strip = UI_CreateLayerStrip(window, painted, painted);
    PlaceWidget(strip, 1090, 10, kThumb, kThumb);
    auto thumbnail = [&] {
        WG_Send(strip, MSG_THINK, 0, 0, nullptr);
        Engine();
        Frame();
        int32_t x0 = WG_GetContentX(strip), y0 = WG_GetContentY(strip);
        return BlueBlocks([&](int32_t x, int32_t y) { return Screen(x0 + x, y0 + y); }, kThumb);
    };
    std::vector<int> shown = thumbnail();
    for (size_t b = 0; b < shown.size(); b++) {
        ASSERT_GT(shown[b], 10) << "block " << b << " of the shown layer";
    }
    s = SV_BeginChange(u"Hide", nullptr, 0);
    SV_SetLayerVisible(s->layersById[painted], 0);
    Settle();
    ASSERT_EQ(sv_current_snapshot->layersById[painted]->flags & (LAYER_VISIBLE | LAYER_SELECTED), 0);
    std::vector<int> hidden = thumbnail();
    for (size_t b = 0; b < hidden.size(); b++) {
        EXPECT_NEAR(hidden[b], shown[b], shown[b] / 4 + 2) << "block " << b << " of the hidden layer";
    }
    WG_Destroy(strip);
}


// ---------------------------------------------------------------------------
// Ruler guide

// The rows of a column of the view whose pixels are darker than the paper.
std::vector<int32_t> DarkRows(const std::vector<uint8_t> &pixels, int32_t width, int32_t x, int32_t y0, int32_t y1) {
    std::vector<int32_t> rows;
    for (int32_t y = y0; y <= y1; y++) {
        const uint8_t *p = &pixels[4 * ((size_t)y * (size_t)width + (size_t)x)];
        if (p[0] + p[1] + p[2] < 3 * 230) {
            rows.push_back(y);
        }
    }
    return rows;
}

struct ruler_case_t {
    float start_off;  // the press, canvas pixels below the ruler's handle line
};

// A stroke in ruler mode lands on a line the ruler's guide shows at rest,
// in the middle of the ruler as well as at its ends: begun on the line
// between the handles, or well below it.
TEST_F(ReachTest, ARulerStrokeLandsOnTheLineTheGuideShows) {
    int (*saved_focus)(void) = win_focus_hook;
    win_focus_hook = [] { return 1; };
    const ruler_case_t cases[] = {{0.0f}, {170.0f}};
    Page(600, 400);
    for (const ruler_case_t &t : cases) {
        const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
        float cx = (float)(mn[0] + mx[0]) / 2, cy = (float)(mn[1] + mx[1]) / 2 - 60;
        Select(TOOL_PAINT);
        SetColor(0.0f, 0.0f, 0.0f);
        com.line_mode_main = LM_RULER;
        lm_guides.ruler_e1[0] = cx - 150, lm_guides.ruler_e1[1] = cy;
        lm_guides.ruler_e2[0] = cx + 150, lm_guides.ruler_e2[1] = cy;
        host_values.show_ruler_angle = host_values.show_ruler_length = 0;
        Frame();
        float sx, sy;
        VI_CanvasToScreen(view, cx - 60, cy, &sx, &sy);
        int32_t w = (int32_t)view->width, x = (int32_t)floorf(sx);
        int32_t y0 = (int32_t)floorf(sy) - 40, y1 = (int32_t)floorf(sy) + 230;
        std::vector<int32_t> guide = DarkRows(ViewPixels(), w, x, y0, y1);
        ASSERT_FALSE(guide.empty()) << "no guide line across the ruler's middle";

        // Begun on the line between the handles (38 interface pixels beside
        // the ruler), or below it.
        float start = cy + VI_Metric(VI_RULER_HANDLE_OFFSET) * view->scale + t.start_off;
        std::vector<::sample_t> samples;
        for (int32_t i = 0; i <= 24; i++) {
            samples.push_back({cx - 120 + 10.0f * (float)i, start + (i % 2 ? 6.0f : -6.0f), 1.0f, 10 * i});
        }
        Drag(samples);
        Settle();
        com.line_mode_main = LM_STABILIZER;  // the stroke alone
        Engine();
        Frame();
        std::vector<int32_t> paint = DarkRows(ViewPixels(), w, x, y0, y1);
        ASSERT_FALSE(paint.empty()) << "no stroke across the ruler's middle";
        float centre = (float)(paint.front() + paint.back()) / 2.0f;
        bool on_guide = false;
        std::string rows;
        for (int32_t y : guide) {
            on_guide = on_guide || fabsf((float)y - centre) <= 1.5f;
            rows += " " + std::to_string(y);
        }
        EXPECT_TRUE(on_guide) << "begun " << t.start_off << " below the handle line: the stroke's middle at row "
                              << centre << ", the guide at rest on rows" << rows;
        SV_Undo();
        Settle();
        Engine();
    }
    win_focus_hook = saved_focus;
}

}  // namespace
