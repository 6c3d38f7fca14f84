// The canvas painting on a headless device: the document drawn through the
// cached canvas textures, read back from Mesa; the split of a view into
// regions; the repaint counters of idle frames, of one dab and of a device
// reset; pans and zooms that paint only what comes into view, pixel for
// pixel as a fresh paint, and a dab across the textures' seam in a partly
// drawn frame; the overlays; and the brush-outline cursor pictures.
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/render/win_d3d_local.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "server/sv_display.h"
#include "server/sv_grid.h"
#include "tests/view/paint_fixture.h"
#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_cursor.h"
#include "win/win_input.h"
#include "utilities/mt_system.h"

namespace {

// Every draw as it reaches the device, while it lives.
struct DrawLog {
    std::vector<gx_draw_trace_t> draws;
    static void Record(const gx_draw_trace_t *draw, void *user) { ((DrawLog *)user)->draws.push_back(*draw); }
    DrawLog() { Gx_SetDrawTrace(RB_Device(), Record, this); }
    ~DrawLog() { Gx_SetDrawTrace(RB_Device(), nullptr, nullptr); }
};

// The device textures of the cached canvas textures.
std::vector<const gx_texture_t *> CanvasTextures() {
    std::vector<const gx_texture_t *> out;
    for (subcanvas_t *list : {&vi_small_textures, &vi_large_textures}) {
        for (subcanvas_t *e = list->next; e != nullptr && e != list; e = e->next) {
            rb_image_t *image = RB_FindImage(e->image->id);
            if (image != nullptr && image->atlas != nullptr) {
                out.push_back(image->atlas->texture);
            }
        }
    }
    return out;
}

bool IsCanvasTexture(const gx_texture_t *t) {
    std::vector<const gx_texture_t *> all = CanvasTextures();
    return t != nullptr && std::find(all.begin(), all.end(), t) != all.end();
}

// ---------------------------------------------------------------------------
// The document

TEST_F(PaintTest, PageAtFullSizeShowsBoardPaperShadowAndGrid) {
    Page(400, 300);
    snapshot_t *s = sv_current_snapshot;
    SV_ShowGrid(s, 1);
    ASSERT_EQ(SV_SetGridSize(100.0), 0);
    s->gridSubdiv = 1;
    s->gridStyle = GRID_LINES;
    const float red_hsv[3] = {0.0f, 1.0f, 1.0f};
    memcpy(host_values.grid_color_v2, red_hsv, sizeof(red_hsv));
    host_values.grid_alpha = 1.0f;
    Frame();

    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    ASSERT_EQ(mx[0] - mn[0], 400);
    ASSERT_EQ(mx[1] - mn[1], 300);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, Screen(WG_GetContentX(view_widget) + 20, WG_GetContentY(view_widget) + 20), kBoard)
        << Text(Screen(WG_GetContentX(view_widget) + 20, WG_GetContentY(view_widget) + 20));
    // Paper between the grid lines, red lines every 100 pixels from the
    // page's corner, and the soft shadow just outside the bottom edge.
    for (int32_t k = 1; k < 4; k++) {
        rgb_t line = At((float)(mn[0] + 100 * k), (float)(mn[1] + 50));
        EXPECT_TRUE(line.r > 200 && line.g < 60 && line.b < 60) << "column " << k << ": " << Text(line);
        rgb_t paper = At((float)(mn[0] + 100 * k - 50), (float)(mn[1] + 50));
        EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, paper, kPaper) << Text(paper);
    }
    for (int32_t k = 1; k < 3; k++) {
        rgb_t line = At((float)(mn[0] + 50), (float)(mn[1] + 100 * k));
        EXPECT_TRUE(line.r > 200 && line.g < 60 && line.b < 60) << "row " << k << ": " << Text(line);
    }
    rgb_t shadow = At((float)(mn[0] + 200), (float)(mx[1] + 1));
    EXPECT_LT(Luma(shadow), Luma(kBoard) - 4) << Text(shadow);
    rgb_t far = At((float)(mn[0] + 200), (float)(mx[1] + 60));
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, far, kBoard) << Text(far);
}

TEST_F(PaintTest, SkippedBoardAndTilesLeaveOnlyWhatIsAsked) {
    Page(400, 300);
    FillRect(TopId(), 0, 0, 100, 100, 0.0f, 0.0f, 1.0f);
    Engine();
    Frame();
    const int32_t *mn = com.frame.mins;
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At((float)mn[0] + 50, (float)mn[1] + 50), (rgb_t{0, 0, 255}));
    com.skip_render_tiles.value = 1;
    Camera(com.camera);  // nothing moved: the kept texture is not painted again
    com.skip_render_tiles.value = 0;
    com.skip_render_board.value = 1;
    Frame();
    // The board is not drawn: whatever the target held stays, but the paper
    // and the document still are.
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At((float)mn[0] + 50, (float)mn[1] + 50), (rgb_t{0, 0, 255}));
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At((float)mn[0] + 300, (float)mn[1] + 200), kPaper);
    com.skip_render_board.value = 0;
}

// ---------------------------------------------------------------------------
// Regions

struct split_case_t {
    int32_t width, height;
    float zoom, rotation;
    int32_t regions;
};

TEST_F(PaintTest, SplitTableBySizeZoomAndRotation) {
    static sv_quad_list_t list;
    const split_case_t cases[] = {
        {1920, 1080, 0.0f, 0.0f, 1},    // half extents 960 and 540
        {1920, 1080, 2.5f, 0.0f, 2},    // 960 x 2^0.5 texels: split in x
        {1920, 1080, 1.9f, 0.0f, 2},
        {1920, 1080, -1.5f, 0.0f, 2},   // zoomed in: a texel is a quarter pixel
        {1920, 1080, 0.0f, 45.0f, 2},   // turned: split earlier
        {1500, 1500, 0.0f, 0.0f, 1},
        {1500, 1500, 0.0f, 45.0f, 2},
        {2100, 1000, 0.0f, 0.0f, 2},
        {1000, 2100, 0.0f, 0.0f, 2},    // split in y
        {4000, 4000, 0.0f, 0.0f, 4},
        {8000, 6000, 0.0f, 0.0f, 16},  // more regions than large textures
    };
    for (const split_case_t &c : cases) {
        list = sv_quad_list_t{view->id, 0, 0};
        com.frame.lists = &list;
        com.frame.quads = (sv_quad_t *)&list;  // no quad is read
        com.frame.list_count = 1;
        com.frame.mins[0] = com.frame.mins[1] = -1000000;
        com.frame.maxs[0] = com.frame.maxs[1] = 1000000;
        camera_t cam = com.camera;
        cam.x = cam.y = 0.0f;
        cam.zoom = c.zoom;
        cam.rotation = c.rotation;
        VI_SetCamera(view, &cam);
        win_frame_count++;
        R_BeginFrame();
        int32_t before = vi_paint_stats.regions;
        VI_InitCanvasTextures();
        VI_RenderSplit(view, 0, 0, c.width, c.height);
        R_EndFrame();
        EXPECT_EQ(vi_paint_stats.regions - before, c.regions)
            << c.width << "x" << c.height << " zoom " << c.zoom << " rotation " << c.rotation;
    }
    memset(&com.frame, 0, sizeof(com.frame));
    // However many regions a frame needs, the large textures stay capped.
    EXPECT_LE(VI_CountTextures(&vi_large_textures), VI_LargeTextureCap());
    EXPECT_GT(vi_paint_stats.forced_evictions, 0);
}

TEST_F(PaintTest, SmallViewsUseTheSmallTexturesUntilAllAreDrawn) {
    static sv_quad_list_t list;
    list = sv_quad_list_t{view->id, 0, 0};
    com.frame.lists = &list;
    com.frame.quads = (sv_quad_t *)&list;
    com.frame.list_count = 1;
    com.frame.mins[0] = com.frame.mins[1] = -1000000;
    com.frame.maxs[0] = com.frame.maxs[1] = 1000000;
    win_frame_count++;
    R_BeginFrame();
    VI_InitCanvasTextures();
    // No small texture exists before a small region asks for one.
    ASSERT_EQ(VI_CountTextures(&vi_small_textures), 0);
    ASSERT_EQ(VI_CountTextures(&vi_large_textures), 1);
    // Four thumbnails of 96 x 96 at different places, each with a small
    // texture of its own, then a fifth.
    for (int i = 0; i < 4; i++) {
        RenderSubCanvas(view, i * 100, 0, i * 100 + 96, 96);
        EXPECT_EQ(VI_CountTextures(&vi_small_textures), i + 1);
    }
    EXPECT_EQ(VI_CountTextures(&vi_large_textures), 1);
    // The fifth gets a new large texture: the large one that exists belongs
    // to the bigger views, which may still come in this frame.
    RenderSubCanvas(view, 0, 100, 96, 196);
    EXPECT_EQ(VI_CountTextures(&vi_large_textures), 2);
    // In the next frame the four small ones are free again.
    R_EndFrame();
    win_frame_count++;
    R_BeginFrame();
    RenderSubCanvas(view, 200, 200, 296, 296);
    EXPECT_EQ(VI_CountTextures(&vi_large_textures), 2);
    EXPECT_EQ(VI_CountTextures(&vi_small_textures), 4);
    R_EndFrame();
    memset(&com.frame, 0, sizeof(com.frame));
}

// ---------------------------------------------------------------------------
// Repaints

TEST_F(PaintTest, IdleFramesRepaintNothingAndOneDabRepaintsItsRegion) {
    Page(600, 400);
    Frame();
    int32_t regions = vi_paint_stats.regions;
    Frame();
    int32_t before = Paints(), draws = com.view_draws;
    Frame();
    Frame();
    EXPECT_EQ(Paints(), before) << "idle frames painted a cached texture";
    EXPECT_EQ(com.view_draws, draws);
    EXPECT_GT(vi_paint_stats.regions, regions);

    // One dab: the engine uploads its tiles again; the region is painted
    // once, only where the tiles changed, and shows the dab.
    const int32_t *mn = com.frame.mins;
    float x = (float)mn[0] + 150.0f, y = (float)mn[1] + 150.0f;
    SetColor(1.0f, 0.0f, 0.0f);
    Select(TOOL_PAINT);
    int32_t locks = com.tile_locks;
    Drag({{x, y, 1.0f, 0}, {x + 1.0f, y, 1.0f, 5}});
    Engine();
    ASSERT_GT(com.tile_locks, locks);
    before = Paints();
    Frame();
    EXPECT_EQ(Paints() - before, 1);
    EXPECT_EQ(com.view_draws, draws + 1);
    rgb_t dab = At(x, y);
    EXPECT_TRUE(dab.r > 200 && dab.g < 80 && dab.b < 80) << Text(dab);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At((float)mn[0] + 450, (float)mn[1] + 300), kPaper);
    before = Paints();
    Frame();
    EXPECT_EQ(Paints(), before);

    // Undo: the tile goes back to transparent over the paper, and the kept
    // texture must not keep the dab.
    SV_Undo();
    Engine();
    Frame();
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(x, y), kPaper) << Text(At(x, y));
    SV_Redo();
    Engine();
    Frame();
    dab = At(x, y);
    EXPECT_TRUE(dab.r > 200 && dab.g < 80 && dab.b < 80) << "after redo: " << Text(dab);
}

TEST_F(PaintTest, ATileIsPaintedOnceWhenItArrivesAndAWriteBetweenFramesStillShows) {
    // The program's rhythm: one engine frame, then the window; whether the
    // engine frame wrote a tile.
    auto EngineFrameThenWindow = [&]() {
        int32_t locks = com.tile_locks;
        EXPECT_EQ(Com_UpdateServerFrame(0), 1);
        bool wrote = com.tile_locks != locks;
        Frame();
        return wrote;
    };
    Page(600, 400);
    Frame();
    Frame();
    const int32_t *mn = com.frame.mins;
    float x = (float)mn[0] + 150.0f, y = (float)mn[1] + 150.0f;
    SetColor(1.0f, 0.0f, 0.0f);
    Select(TOOL_PAINT);
    Drag({{x, y, 1.0f, 0}, {x + 1.0f, y, 1.0f, 5}});
    // Every frame after one that wrote no tile paints nothing: the tiles a
    // frame painted as they arrived are not painted again.
    int32_t writes = 0, quiet = 0;
    for (int i = 0; i < 4000; i++) {
        int32_t before = Paints();
        bool wrote = EngineFrameThenWindow();
        writes += wrote;
        if (!wrote) {
            quiet++;
            EXPECT_EQ(Paints(), before) << "frame " << i << " painted tiles it already held";
        }
        if (i > 5 && SV_GetStatus(nullptr) != SV_STATUS_CALCULATING && SV_CountViewRequests() == 0) {
            break;
        }
        usleep(200);
    }
    ASSERT_GT(writes, 0);
    ASSERT_GT(quiet, 0);
    rgb_t dab = At(x, y);
    EXPECT_TRUE(dab.r > 200 && dab.g < 80 && dab.b < 80) << Text(dab);
    EXPECT_TRUE(ViewPixels() == FreshViewPixels()) << "the tiles painted once as they came differ from a fresh paint";

    // A tile written between engine frames takes the stamp of the frame that
    // already ran, the one the window was just painted in: the next window
    // frame shows what was written, as a fresh paint does.
    const sv_quad_t *hit = nullptr;
    for (int32_t l = 0; l < com.frame.list_count; l++) {
        const sv_quad_list_t &list = com.frame.lists[l];
        for (int32_t k = 0; list.view_id == view->id && k < list.count; k++) {
            const sv_quad_t &q = com.frame.quads[list.first + k];
            if (q.quarter == 0 && x >= (float)q.x0 && x < (float)q.x1 && y >= (float)q.y0 && y < (float)q.y1) {
                hit = &q;
            }
        }
    }
    ASSERT_NE(hit, nullptr);
    // Twice, so that the second write comes under the stamp the first one
    // was painted with.
    const uint8_t colors[2][4] = {{0, 255, 0, 255}, {0, 0, 0, 255}};
    for (const uint8_t *color : colors) {
        int32_t pitch = 0;
        void *pixels = nullptr;
        ASSERT_TRUE(Com_LockTileCallback(-hit->tile, 0, 0, 128, 128, &pitch, &pixels));
        for (int32_t row = 0; row < 128; row++) {
            uint8_t *p = (uint8_t *)pixels + (size_t)row * (size_t)pitch;
            for (int32_t col = 0; col < 128; col++) {
                memcpy(p + col * 4, color, 4);
            }
        }
        Com_UnlockTileCallback(-hit->tile);
        Frame();
        rgb_t written = At(x, y);
        EXPECT_TRUE(written.g == color[1] && written.r == color[0] && written.b == color[2]) << Text(written);
    }
    std::vector<uint8_t> shown = ViewPixels();
    EXPECT_TRUE(shown == FreshViewPixels()) << "the frame after the write differs from a fresh one";
}

TEST_F(PaintTest, PanningLessThanAStepPaintsNothingAndAStepPaintsWhatComesIn) {
    Page(6000, 4000);
    camera_t c = com.camera;
    c.zoom = 1.0f;  // a texel is two canvas pixels
    Camera(c);
    Frame();
    Frame();
    int32_t before = Paints();
    int64_t texels = vi_paint_stats.texels;
    c.x += 0.5f;
    com.camera = com.target = c;
    VI_SetCamera(view, &com.camera);
    Frame();
    EXPECT_EQ(Paints(), before) << "a pan below one texel repainted";
    EXPECT_EQ(vi_paint_stats.texels, texels);
    // 64 canvas pixels are 32 texels: the band that comes into view, its
    // fill and its tiles, and nothing of what stays in view.
    c.x += 64.0f;
    Camera(c);
    Frame();
    EXPECT_GT(Paints(), before);
    int64_t painted = vi_paint_stats.texels - texels;
    EXPECT_GT(painted, 0);
    EXPECT_LE(painted, 2 * (32 + 4) * ((int64_t)view->height + 8)) << "more than the band coming into view";
}

struct move_case_t {
    float dx, dy;  // from the page's centre, canvas pixels
    float zoom;
    float rotation;
    bool partial;  // the textures kept: only what comes into view is painted
};

TEST_F(PaintTest, PansAndZoomsPaintWhatComesIntoViewAsAFreshPaintWould) {
    Page(3000, 2000);
    const int32_t *mn = com.frame.mins;
    FillPattern(TopId(), mn[0], mn[1], mn[0] + 2600, mn[1] + 2000, [&](int32_t x, int32_t y) {
        float a = ((x - mn[0]) / 100 + (y - mn[1]) / 100) % 3 == 0 ? 0.5f : 1.0f;
        return pixel_t{(float)((x * 7) % 256) / 255.0f, (float)((y * 5) % 256) / 255.0f,
                       (float)(((x + y) * 3) % 256) / 255.0f, a};
    });
    Engine();
    const camera_t home = com.camera;
    // Small steps, each within what the engine uploads in one frame, so that
    // the quads of what stays in view stay the same; then moves that change
    // the level or turn the view.
    const move_case_t cases[] = {
        {0, 0, 0.0f, 0.0f, false},     {100, 0, 0.0f, 0.0f, true},     {100, 70, 0.0f, 0.0f, true},
        {30, 70, 0.0f, 0.0f, true},    {30, 70, 0.08f, 0.0f, true},    {0, 0, 1.3f, 0.0f, false},
        {90, -60, 1.3f, 0.0f, false},  {0, 0, -0.6f, 0.0f, false},     {40, 30, -0.6f, 0.0f, false},
        {0, 0, 0.0f, 30.0f, false},    {60, 0, 0.0f, 30.0f, false},    {1100, 700, 0.0f, 0.0f, false},
    };
    int64_t last_fresh = 0;
    for (const move_case_t &m : cases) {
        camera_t c = home;
        c.x += m.dx;
        c.y += m.dy;
        c.zoom = m.zoom;
        c.rotation = m.rotation;
        Camera(c);
        int64_t texels = vi_paint_stats.texels;
        Frame();
        int64_t moved = vi_paint_stats.texels - texels;
        std::vector<uint8_t> shown = ViewPixels();
        texels = vi_paint_stats.texels;
        std::vector<uint8_t> fresh = FreshViewPixels();
        int64_t whole = vi_paint_stats.texels - texels;
        size_t differ = 0;
        for (size_t i = 0; i < shown.size(); i++) {
            differ += shown[i] != fresh[i];
        }
        std::string name = std::to_string(m.dx) + "," + std::to_string(m.dy) + " zoom " + std::to_string(m.zoom) +
                           " rotation " + std::to_string(m.rotation);
        EXPECT_EQ(differ, 0u) << name;
        EXPECT_GT(whole, 0) << name;
        if (m.partial) {
            EXPECT_LT(moved, whole * 2 / 3) << name << ": painted as much as a fresh paint";
        }
        last_fresh = whole;
    }
    EXPECT_GT(last_fresh, 0);
}

struct canvas_draw_case_t {
    float zoom, rotation, flip_x;
    bool transparent;  // the background layer hidden: the paper shows through
    bool point, copy;  // how the cached texture must reach the screen
};

// The cached textures reach the screen point-sampled where each screen
// pixel's centre falls on a texel's centre (a whole zoom level of a
// straight view, mirrored or not), where that shows the same pixels as
// linear filtering; and as a copy where they hold opaque paper under the
// tiles. At 100 % every screen pixel is its document pixel over the paper.
TEST_F(PaintTest, CanvasIsPointSampledAndCopiedOnlyWhereThatShowsTheSameTexels) {
    Page(1400, 900);
    const int32_t *mn = com.frame.mins;
    FillPattern(TopId(), mn[0], mn[1], mn[0] + 1400, mn[1] + 900, [&](int32_t x, int32_t y) {
        return pixel_t{(float)((x * 37 + y * 11) % 256) / 255.0f, (float)((x * 5 + y * 91) % 256) / 255.0f,
                       (float)((x ^ y) & 255) / 255.0f, ((x + y) & 1) ? 1.0f : 0.5f};
    });
    Engine();
    const camera_t home = com.camera;
    const canvas_draw_case_t cases[] = {
        {0.0f, 0.0f, 1.0f, false, true, true},    {1.0f, 0.0f, 1.0f, false, true, true},
        {-1.0f, 0.0f, 1.0f, false, true, true},   {0.0f, 0.0f, -1.0f, false, true, true},
        {0.5f, 0.0f, 1.0f, false, false, true},   {0.0f, 30.0f, 1.0f, false, false, true},
        {0.0f, 0.0f, 1.0f, true, true, false},    {0.3f, 0.0f, 1.0f, true, false, false},
    };
    layer_t *background = sv_current_snapshot->layersById[BackgroundId()];
    ASSERT_NE(background, nullptr);
    for (const canvas_draw_case_t &k : cases) {
        std::string name = "zoom " + std::to_string(k.zoom) + " rotation " + std::to_string(k.rotation) + " flip " +
                           std::to_string(k.flip_x) + (k.transparent ? " transparent" : "");
        if (k.transparent) {
            background->flags &= ~LAYER_VISIBLE;
        } else {
            background->flags |= LAYER_VISIBLE;
        }
        camera_t c = home;
        c.zoom = k.zoom;
        c.rotation = k.rotation;
        c.flip_x = k.flip_x;
        Camera(c);
        DrawLog log;
        Frame();
        int canvas = 0;
        for (const gx_draw_trace_t &d : log.draws) {
            if (d.target != nullptr || !IsCanvasTexture(d.texture)) {
                continue;
            }
            canvas++;
            EXPECT_EQ(d.min_filter == GX_TEXF_POINT && d.mag_filter == GX_TEXF_POINT, k.point) << name;
            EXPECT_EQ(d.alpha_blend == 0, k.copy) << name;
        }
        EXPECT_GT(canvas, 0) << name;
    }
    background->flags |= LAYER_VISIBLE;
    Camera(home);
    // After a move that uploads much, the engine shows a coarser level for
    // a few frames.
    for (int i = 0; i < 8; i++) {
        Engine();
        Frame();
    }
    // Each screen pixel shows the texel under its centre, as it is in the
    // cached texture that the frame drew.
    subcanvas_t *drawn = nullptr;
    for (subcanvas_t *e = vi_large_textures.next; e != &vi_large_textures; e = e->next) {
        drawn = e->last_used == win_frame_count ? e : drawn;
    }
    ASSERT_NE(drawn, nullptr);
    int32_t side = drawn->image->width;
    rb_image_t *image = RB_FindImage(drawn->image->id);
    ASSERT_TRUE(image != nullptr && image->atlas != nullptr);
    gx_surface_t *surface = nullptr;
    ASSERT_EQ(Gx_GetSurfaceLevel(image->atlas->texture, &surface), GX_OK);
    std::vector<uint8_t> texels((size_t)side * side * 4);
    const gx_rect_t all = {0, 0, side, side};
    EXPECT_EQ(Gx_ReadSurface(surface, &all, texels.data()), GX_OK);
    Gx_ReleaseSurface(surface);
    float sx0, sy0;
    VI_CanvasToScreen(view, (float)(mn[0] + 500), (float)(mn[1] + 300), &sx0, &sy0);
    for (int32_t y = 0; y < 40; y++) {
        for (int32_t x = 0; x < 40; x++) {
            float px = floorf(sx0) + (float)x + 0.5f, py = floorf(sy0) + (float)y + 0.5f;
            int32_t tx = (int32_t)floorf(VI_ScreenToCanvasX(view, px, py));
            int32_t ty = (int32_t)floorf(VI_ScreenToCanvasY(view, px, py));
            const uint8_t *t = &texels[((size_t)(((ty % side) + side) % side) * side + (((tx % side) + side) % side)) * 4];
            rgb_t shown = Screen((int32_t)px + WG_GetContentX(view_widget), (int32_t)py + WG_GetContentY(view_widget));
            ASSERT_TRUE(Near(shown, rgb_t{t[0], t[1], t[2]}, 0))
                << tx << "," << ty << ": " << Text(shown) << " for " << Text(rgb_t{t[0], t[1], t[2]});
        }
    }
}

// A paint of many tiles into a cached texture reaches the device in a few
// draws, every one point-sampled: the pieces are cut to the texture's seams
// in texel space rather than by a scissor of their own; and it writes each
// texel once.
TEST_F(PaintTest, ThePiecesOfAPaintReachTheDeviceInAFewDraws) {
    Page(3000, 2000);
    const int32_t *mn = com.frame.mins;
    FillPattern(TopId(), mn[0], mn[1], mn[0] + 3000, mn[1] + 2000, [&](int32_t x, int32_t y) {
        return pixel_t{(float)((x / 50) % 2), (float)((y / 70) % 2), 0.5f, 1.0f};
    });
    Engine();
    Frame();
    camera_t c = com.camera;
    c.zoom = 1.0f;  // another level: every texel painted afresh
    Camera(c);
    DrawLog log;
    int64_t texels = vi_paint_stats.texels;
    Frame();
    ASSERT_GT(vi_paint_stats.texels - texels, 0);
    int32_t draws = 0, primitives = 0;
    for (const gx_draw_trace_t &d : log.draws) {
        if (IsCanvasTexture(d.target)) {
            draws++;
            primitives += d.primitive_count;
            EXPECT_EQ(d.min_filter, GX_TEXF_POINT);
            EXPECT_EQ(d.mag_filter, GX_TEXF_POINT);
        }
    }
    EXPECT_GT(primitives, 40) << "fewer tiles than the test needs";
    EXPECT_LE(draws, 4);
    // Each texel is written once: the tiles go over the paper in one pass,
    // and the paper alone only where no tile lies. The page covers the view.
    EXPECT_LT(vi_paint_stats.texels - texels, (int64_t)(1.2 * view->width * view->height));
    std::vector<uint8_t> shown = ViewPixels();
    EXPECT_TRUE(shown == FreshViewPixels());
}

// The board fills the whole view, the parts under the window's chrome
// included; a zoom that moves the page redraws it only inside the chrome,
// not the chrome drawn over it.
TEST_F(PaintTest, AZoomRedrawsTheBoardOnlyInsideTheChrome) {
    Page(400, 300);
    view->inset_top = 60;
    view->inset_left = 40;
    view->inset_right = 30;
    view->inset_bottom = 20;
    Frame();
    Frame(0);
    camera_t c = com.camera;
    c.zoom = 0.4f;
    Camera(c);
    Frame(0);
    const r_rect_t &r = last_stats.redrawn;
    ASSERT_GT(r.x1, r.x0);
    int32_t x0 = WG_GetContentX(view_widget), y0 = WG_GetContentY(view_widget);
    // A primitive's bounds reach a few pixels past its vertices.
    EXPECT_GE(r.x0, x0 + 40 - 4);
    EXPECT_GE(r.y0, y0 + 60 - 4);
    EXPECT_LE(r.x1, x0 + (int32_t)view->width - 30 + 4);
    EXPECT_LE(r.y1, y0 + (int32_t)view->height - 20 + 4);
    // Under the chrome the board still shows.
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, Screen(x0 + 5, y0 + 5), kBoard);
    std::vector<uint8_t> shown = ViewPixels();
    EXPECT_TRUE(shown == FreshViewPixels());
}

TEST_F(PaintTest, ADabWhereTheTextureWrapsShowsInAPartlyDrawnFrame) {
    Page(3000, 1000);
    const int32_t *mn = com.frame.mins;
    // The texels of one texture side from the origin meet the first ones at
    // the texture's seam; the camera puts it in the middle of the view.
    float seam = (float)VI_LargeTextureSize();
    ASSERT_LT((float)mn[0] + 200.0f, seam);
    ASSERT_GT((float)com.frame.maxs[0] - 200.0f, seam);
    camera_t c = com.camera;
    c.x = seam;
    Camera(c);
    Frame(0);
    Frame(0);
    float y = (float)(mn[1] + com.frame.maxs[1]) / 2.0f;
    SetColor(1.0f, 0.0f, 0.0f);
    Select(TOOL_PAINT);
    // A first stroke away from the seam: what the interface shows of the
    // first change of a document is drawn with it.
    Drag({{seam - 300.0f, y, 1.0f, 0}, {seam - 299.0f, y, 1.0f, 5}});
    Engine();
    Frame(0);
    Frame(0);
    Drag({{seam - 8.0f, y, 1.0f, 0}, {seam, y, 1.0f, 5}, {seam + 8.0f, y, 1.0f, 10}});
    Engine();
    Frame(0);
    const r_rect_t &r = last_stats.redrawn;
    int64_t redrawn = (int64_t)(r.x1 - r.x0) * (r.y1 - r.y0);
    EXPECT_GT(redrawn, 0);
    EXPECT_LT(redrawn, (int64_t)view->width * (int64_t)view->height / 4) << "the frame was drawn whole";
    for (float x : {seam - 6.0f, seam - 1.0f, seam, seam + 6.0f}) {
        rgb_t dab = At(x, y);
        EXPECT_TRUE(dab.r > 200 && dab.g < 80 && dab.b < 80) << "at " << x - seam << " from the seam: " << Text(dab);
    }
    std::vector<uint8_t> shown = ViewPixels();
    EXPECT_TRUE(shown == FreshViewPixels()) << "the partly drawn frame differs from a fresh one";
}

TEST_F(PaintTest, DeviceResetRebuildsEveryCachedTexture) {
    Page(400, 300);
    FillRect(TopId(), 0, 0, 80, 80, 0.0f, 0.6f, 0.0f);
    Engine();
    Frame();
    Frame();
    int32_t regions_before = vi_paint_stats.regions;
    int32_t before = Paints();
    Frame();
    int32_t regions = vi_paint_stats.regions - regions_before;
    ASSERT_GT(regions, 0);
    ASSERT_EQ(Paints(), before);
    int32_t resets = rb_reset_count;
    RB_LoseDevice(1);
    // The device comes back inside a replay; the frame recorded before that
    // still used the old keys.
    for (int i = 0; i < 5 && rb_reset_count == resets; i++) {
        Frame();
    }
    ASSERT_GT(rb_reset_count, resets);
    before = Paints();
    Frame();
    EXPECT_EQ(Paints() - before, regions) << "not every cached texture was rebuilt";
    const int32_t *mn = com.frame.mins;
    rgb_t green = At((float)mn[0] + 40, (float)mn[1] + 40);
    EXPECT_TRUE(Near(green, rgb_t{0, 153, 0}, 4)) << Text(green);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At((float)mn[0] + 300, (float)mn[1] + 200), kPaper);
}

// ---------------------------------------------------------------------------
// Overlays

TEST_F(PaintTest, OverlaysShowOverTheDocument) {
    Page(600, 400);
    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    float cx = (float)(mn[0] + mx[0]) / 2, cy = (float)(mn[1] + mx[1]) / 2;
    Frame();
    ASSERT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx + 3, cy + 77), kPaper);

    // Tile debug: red outlines on the edges of the tiles that hold paint.
    FillRect(TopId(), mn[0], mn[1], mn[0] + 100, mn[1] + 100, 0.0f, 0.0f, 1.0f);
    Engine();
    ASSERT_GT(com.frame.list_count, 0);
    ASSERT_GT(com.frame.lists[0].count, 0);
    ASSERT_NE(com.frame.quads, nullptr);
    const sv_quad_t q = com.frame.quads[com.frame.lists[0].first];
    com.debug_tiles.value = 1;
    Frame();
    com.debug_tiles.value = 0;
    int red = 0;
    for (int dy = -1; dy <= 1; dy++) {
        rgb_t edge = At((float)q.x0 + 0.5f * (float)(q.x1 - q.x0), (float)(q.y0 + dy));
        red += edge.r > 200 && edge.g < 60 && edge.b < 60;
    }
    EXPECT_GT(red, 0) << "no red tile outline at y " << q.y0;

    // Symmetry line: an inverting vertical line through the centre.
    ASSERT_EQ(SV_MoveSymmetryLine(cx, cy - 100, cx, cy + 100), 0);
    SV_ShowSymmetryLine(1);
    Frame();
    rgb_t on = At(cx, cy + 77), off = At(cx + 3, cy + 77);
    EXPECT_LT(Luma(on), 200) << Text(on);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, off, kPaper);
    SV_ShowSymmetryLine(0);

    // Export frame: the surround dimmed, the inside untouched.
    Select(TOOL_EXPORT);
    float *r = com.transform.export_rect;
    r[0] = cx - 100;
    r[1] = cy - 50;
    r[2] = cx + 100;
    r[3] = cy + 50;
    Frame();
    rgb_t inside = At(cx, cy), outside = At(cx - 200, cy);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, inside, kPaper);
    EXPECT_NEAR(Luma(outside), 255 * 0.24, 6) << Text(outside);
    Select(TOOL_PAINT);

}

TEST_F(PaintTest, RulerGuideAndLargeBrushOutlineOnTheCanvas) {
    float cx, cy;
    FocusedPaintPage(600, 400, &cx, &cy);

    // A horizontal ruler: the line between its handles 38 pixels off the
    // guide, and the label box at its middle.
    com.line_mode_main = LM_RULER;
    lm_guides.ruler_e1[0] = cx - 150;
    lm_guides.ruler_e1[1] = cy;
    lm_guides.ruler_e2[0] = cx + 150;
    lm_guides.ruler_e2[1] = cy;
    host_values.show_ruler_angle = 1;
    host_values.show_ruler_length = 0;
    Frame();
    int dark = 0;
    for (int dy = -1; dy <= 1; dy++) {
        dark += Luma(At(cx - 60, cy + 38 + (float)dy)) < 200;
    }
    EXPECT_GT(dark, 0) << "no handle line";
    rgb_t label = At(cx + 1, cy + 38 + 6);
    EXPECT_LT(Luma(label), 120) << "no label box: " << Text(label);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx - 60, cy + 100), kPaper);
    com.line_mode_main = LM_STABILIZER;

    // A brush of 100 pixels under the mouse: its outline is drawn on the
    // canvas, 50 pixels around the pointer, with nothing inside it.
    brush->params.size = 100.0f;
    PointAt(cx, cy);
    view_widget->hover_target = 1;
    Frame();
    view_widget->hover_target = 0;
    int ring = 0;
    for (int dx = -2; dx <= 2; dx++) {
        ring += Luma(At(cx + 50 + (float)dx, cy)) < 128;
    }
    EXPECT_GT(ring, 0) << "no outline at the brush's radius";
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, At(cx + 25, cy + 3), kPaper);
}

struct axis_case_t {
    int32_t active, selected, axis;
    float alpha;
};

TEST_F(PaintTest, AxisAlphaRule) {
    const axis_case_t cases[] = {
        {-1, -1, 0, 0.375f}, {0, -1, 0, 0.0f}, {0, -1, 1, 0.375f},
        {-1, 1, 1, 0.425f},  {-1, 1, 0, 0.075f}, {1, 1, 1, 0.0f},
    };
    for (const axis_case_t &c : cases) {
        lm_guides.active_axis = c.active;
        lm_guides.selected_handle = c.selected;
        EXPECT_FLOAT_EQ(VI_AxisAlpha(c.axis), c.alpha) << c.active << " " << c.selected << " " << c.axis;
    }
}

TEST_F(PaintTest, CanvasLimitShowsOnlyWhereTheViewReachesIt) {
    NewDocument();
    Engine();
    camera_t c = com.camera;
    c.x = c.y = 0.0f;
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    Camera(c);
    Frame();
    rgb_t centre = At(0.0f, 0.0f);
    c.x = VI_CANVAS_LIMIT - 100.0f;
    Camera(c);
    Frame();
    rgb_t before = At(VI_CANVAS_LIMIT - 50.0f, 0.0f);
    EXPECT_PRED2((bool (*)(rgb_t, rgb_t))Near, before, centre);
    int darkest = 255;
    for (int dx = -2; dx <= 2; dx++) {
        darkest = std::min(darkest, Luma(At(VI_CANVAS_LIMIT + (float)dx, 0.0f)));
    }
    EXPECT_LT(darkest, Luma(centre) - 10) << "no limit line near x = 100000";
}

// ---------------------------------------------------------------------------
// Cursors

std::vector<uint8_t> CursorPicture(view_t *view, int32_t crosshair) {
    int32_t n = VI_BrushCursorSize();
    std::vector<uint8_t> pixels((size_t)n * n * 4);
    VI_RasterizeBrushCursor(view, crosshair, n, pixels.data());
    return pixels;
}

void ExpectGoldenCursor(const char *name, const std::vector<uint8_t> &pixels, int32_t n) {
    ExpectGolden(name, pixels, n, n);
}

int Opaque(const std::vector<uint8_t> &p, int32_t n, int32_t x, int32_t y) {
    return p[((size_t)y * n + x) * 4 + 3] == 255;
}

TEST_F(PaintTest, BrushCursorPicturesForOneAndTwentyPixels) {
    int32_t n = VI_BrushCursorSize();
    ASSERT_EQ(n, 32);
    camera_t c = com.camera;
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    VI_SetCamera(view, &c);
    Select(TOOL_PAINT);

    brush->params.size = 1.0f;
    std::vector<uint8_t> one = CursorPicture(view, 1);
    // Still visible: a black pixel of the paint tool's line near the
    // centre, and the edge ticks of the setting.
    int near_centre = 0;
    for (int32_t y = n / 2 - 2; y <= n / 2 + 2; y++) {
        for (int32_t x = n / 2 - 2; x <= n / 2 + 2; x++) {
            near_centre += Opaque(one, n, x, y) && one[((size_t)y * n + x) * 4] == 0;
        }
    }
    EXPECT_GT(near_centre, 0);
    EXPECT_TRUE(Opaque(one, n, 0, n / 2));
    EXPECT_TRUE(Opaque(one, n, n / 2, n - 1));
    ExpectGoldenCursor("cursor_1px.png", one, n);

    brush->params.size = 20.0f;
    std::vector<uint8_t> twenty = CursorPicture(view, 0);
    // The outline's black line about 10 pixels from the centre on the four
    // sides, and nothing at the centre itself.
    EXPECT_FALSE(Opaque(twenty, n, n / 2, n / 2));
    int left = 0, right = 0;
    for (int32_t y = 0; y < n; y++) {
        for (int32_t x = 0; x < n; x++) {
            if (Opaque(twenty, n, x, y)) {
                (x < n / 2 ? left : right)++;
            }
        }
    }
    EXPECT_GT(left, 10);
    EXPECT_NEAR(left, right, 6);
    ExpectGoldenCursor("cursor_20px.png", twenty, n);

    // The eraser's outline is white with a black halo.
    Select(TOOL_ERASER);
    std::vector<uint8_t> eraser = CursorPicture(view, 0);
    for (size_t i = 0; i < eraser.size(); i += 4) {
        if (eraser[i + 3] == 255) {
            EXPECT_EQ(eraser[i], 255);
            break;
        }
    }
}

TEST_F(PaintTest, CursorFollowsBrushSizeLineModeAndDevice) {
    int (*saved_focus)(void) = win_focus_hook;
    win_focus_hook = [] { return 1; };
    Select(TOOL_PAINT);
    host_paint_cursor = CURSOR_BRUSH_OUTLINE;
    camera_t c = com.camera;
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    VI_SetCamera(view, &c);
    float point[2] = {100.0f, 100.0f};
    win_cursor_query_t query = {};
    brush->params.size = 20.0f;
    Pointer(200.0f, 200.0f, 0, 2);
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_BRUSH_OUTLINE);
    int32_t builds = vi_brush_cursor_builds;
    // A pan alone never rebuilds the picture.
    c.x += 37.0f;
    VI_SetCamera(view, &c);
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_BRUSH_OUTLINE);
    EXPECT_EQ(vi_brush_cursor_builds, builds);
    brush->params.size = 27.0f;
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_NONE);
    brush->params.size = 20.0f;
    com.line_mode_main = LM_SQUARE;
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_NONE);
    com.line_mode_main = LM_STABILIZER;
    Pointer(200.0f, 200.0f, 0, 1);  // a pen
    host_values.show_cursor_for_pen = 0;
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_NONE);
    host_values.show_cursor_for_pen = 1;
    EXPECT_EQ(VI_GetCursor(view, point, &query), CURSOR_BRUSH_OUTLINE);
    Pointer(200.0f, 200.0f, 0, 2);
    Select(TOOL_BUCKET);
    EXPECT_EQ(VI_GetCursor(view, point, &query), 17);
    win_focus_hook = saved_focus;
}

}  // namespace
