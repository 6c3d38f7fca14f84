/*
 * Runs the engine's display code against the real renderer on a headless device and keeps a CPU
 * copy of each uploaded tile for the tests to compare. The engine gets its lock and unlock
 * callbacks through Api: the lock logs the request and may refuse it, and the unlock passes the
 * upload on and then reads the tile back into cpu_atlas. LoadNode, LoadPathAbove and
 * LiveStrokeTile supply the content to be drawn. The engine comes up before the renderer and the
 * display state last; teardown runs the other way, and RestartEngine renews all but the renderer.
 */
#include "tests/server/display_fixture.h"

#include <string.h>

#include "brush/br_brush.h"
#include "brush/br_scan.h"
#include "utilities/blend.h"
#include "utilities/mt_system.h"

// Global because the lock and unlock callbacks are plain functions with no context argument.
CpuAtlas cpu_atlas;

std::vector<int32_t> Requested(int32_t kind) {
    std::vector<int32_t> ids;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (SV_IsRequestedAs(id, kind)) {
            ids.push_back(id);
        }
    }
    return ids;
}

// The copy of a tile as the device holds it, for the tests to read.
static void CopyTile(int32_t tile) {
    int32_t pitch = 0;
    void *pixels = nullptr;
    // The renderer names tile n as image -n. The lock goes straight to the renderer, so that
    // reading back is not counted among the engine's locks.
    ASSERT_EQ(RB_LockImage(-tile, 0, 0, 128, 128, &pitch, &pixels), 1);
    for (int32_t y = 0; y < 128; y++) {
        // Rows are 512 bytes apart in the copy (128 pixels of 4 bytes), whatever the device's
        // pitch. Row 5 of tile 2 lands at (256 + 5) * 512 = 133632.
        memcpy(cpu_atlas.pixels.data() + ((size_t)tile * 128 + y) * 512, (const uint8_t *)pixels + y * pitch, 512);
    }
    RB_UnlockImage(-tile);
}

// The renderer's own lock, with what the engine asked recorded on the way.
static int32_t RecordingLock(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *pitch,
                             void **pixels) {
    // Counted and logged before the checks, so a refused request shows up in the record too.
    cpu_atlas.locks++;
    cpu_atlas.lock_calls.push_back({image, x, y, width, height});
    EXPECT_FALSE(cpu_atlas.locked) << "a lock while another is held";
    int32_t tile = -image;
    EXPECT_GE(tile, 0);
    EXPECT_LT(tile, cpu_atlas.tiles);
    // A tile out of range fails the test above and is also turned away here, so the renderer never
    // sees it.
    if (cpu_atlas.refuse || tile < 0 || tile >= cpu_atlas.tiles) {
        *pixels = nullptr;
        return 0;
    }
    EXPECT_TRUE(x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= 128 && y + height <= 128);
    if (!RB_LockImage(image, x, y, width, height, pitch, pixels)) {
        return 0;
    }
    cpu_atlas.locked = 1;
    return 1;
}

static void RecordingUnlock(int32_t image) {
    cpu_atlas.unlocks++;
    cpu_atlas.locked = 0;
    // The renderer's lock has to be released first, since CopyTile locks the same tile again.
    RB_UnlockImage(image);
    CopyTile(-image);
}

void DisplayTest::SetUp() {
    EngineTest::SetUp();
    // The renderer on a headless device.
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    ASSERT_TRUE(R_Init(64, 64, nullptr)) << "no headless OpenGL device";
    // Needs the renderer up, because it locks and fills the device's tiles.
    StartDisplay();
}

void DisplayTest::TearDown() {
    // Goes before the engine's teardown, which destroys the heap and clears the current snapshot
    // that EndDisplay reads.
    EndDisplay();
    R_Shutdown();
    EngineTest::TearDown();
}

void DisplayTest::RestartEngine() {
    EndDisplay();
    EngineTest::TearDown();
    EngineTest::SetUp();
    StartDisplay();
}

// The device's tiles filled with a mark that shows which texels an upload
// left alone, and the engine's display state new.
void DisplayTest::StartDisplay() {
    SH_InitSpanCache();
    // Also clears the counters, the log and the refuse switch, so a restarted engine is measured
    // from zero.
    cpu_atlas = CpuAtlas();
    cpu_atlas.tiles = 64;
    // The copy starts with the same mark as the device, so the two agree for tiles that were never
    // uploaded.
    cpu_atlas.pixels.assign((size_t)cpu_atlas.tiles * 128 * 128 * 4, 0xCD);
    for (int32_t tile = 0; tile < cpu_atlas.tiles; tile++) {
        int32_t pitch = 0;
        void *pixels = nullptr;
        ASSERT_EQ(RB_LockImage(-tile, 0, 0, 128, 128, &pitch, &pixels), 1);
        for (int32_t y = 0; y < 128; y++) {
            memset((uint8_t *)pixels + y * pitch, 0xCD, 512);
        }
        RB_UnlockImage(-tile);
    }
}

void DisplayTest::EndDisplay() {
    if (sv_current_snapshot != nullptr && sv_current_snapshot->selection != nullptr) {
        SH_ReleaseShape(sv_current_snapshot->selection);
        sv_current_snapshot->selection = nullptr;
    }
    // EngineTest::TearDown makes these three calls again, so they have to bear being run twice.
    SV_FreeUnionTrees();
    SV_CompositeShutdown();
    SV_FreeFrameQuads();
    for (stroke_t *stroke : strokes) {
        BR_FreeStroke(stroke);
    }
    strokes.clear();
}

// The pitch counts 16-bit values, not bytes, and a pixel takes four of them. The node must be
// loaded.
int16_t *DisplayTest::Pixel(int32_t id, int32_t x, int32_t y) {
    sv_node_t *node = (sv_node_t *)sv.toc[id].loaded;
    return node->surface.pixels + y * node->surface.pitch + 4 * x;
}

// The box is half-open, in pixels of the tile. A node that is already loaded is reused with new
// bounds and pixels; `clear` then has no effect, as it goes in only when the object is created.
void DisplayTest::LoadNode(int32_t id, const int32_t box[4],
                           const std::function<void(int32_t, int32_t, int16_t *)> &fill, const int16_t clear[4]) {
    toc_entry_t *entry = &sv.toc[id];
    if (entry->loaded == nullptr) {
        sv_link_t link;
        memset(&link, 0, sizeof(link));
        if (clear != nullptr) {
            memcpy(link.clear, clear, sizeof(link.clear));
        }
        SV_CreateNodeObject(id, &link);
    }
    sv_node_t *node = (sv_node_t *)sv.toc[id].loaded;
    node->surface.x0 = box[0], node->surface.y0 = box[1], node->surface.x1 = box[2], node->surface.y1 = box[3];
    for (int i = 0; i < 4; i++) {
        sv.toc[id].box[i] = (uint8_t)box[i];
    }
    // Garbage outside the box: nothing there may ever be read.
    for (int32_t y = 0; y < SV_TILE_SIZE; y++) {
        for (int32_t x = 0; x < SV_TILE_SIZE; x++) {
            int16_t *p = Pixel(id, x, y);
            if (x >= box[0] && x < box[2] && y >= box[1] && y < box[3]) {
                fill(x, y, p);
            } else {
                p[0] = p[1] = p[2] = 0x3ABC;
                p[3] = 0x1234;
            }
        }
    }
}

// Follows the leaf's key from the root, two bits a level with the lowest pair first. For a leaf at
// depth 15 it fills the unloaded nodes at depths 9 to 14 with transparent pixels; loaded ones keep
// theirs, and the leaf is left to the caller.
void DisplayTest::LoadPathAbove(layer_t *layer, int32_t leaf) {
    int32_t key = sv.toc[leaf].key;
    int32_t id = layer->root;
    for (int32_t depth = 0; depth < sv.toc[leaf].depth; depth++) {
        if (depth >= 9 && sv.toc[id].loaded == nullptr) {
            int32_t full[4] = {0, 0, 128, 128};
            LoadNode(id, full, [](int32_t, int32_t, int16_t *p) { p[0] = p[1] = p[2] = p[3] = 0; });
        }
        id = sv.toc[id].children[(key >> (2 * depth)) & 3];
    }
}

stroke_tile_t *DisplayTest::LiveStrokeTile(int32_t x0, int32_t y0, const int16_t *pixels) {
    // One brush for the process: the brush engine keeps its tips cached.
    static brush_t *brush = nullptr;
    if (brush == nullptr) {
        BR_InitTables();
        brush = BR_CreateBrush(~0u);
    }
    // A copy, so that clearing the flag does not alter the brush that later tests share.
    brush_params_t params = brush->params;
    params.flags &= ~BRF_LINEAR_HACK_V2;
    stroke_t *stroke = BR_BeginStroke(brush, &params, BR_KIND_SMUDGE, 20.0f, 1.0f, 0, "display");
    // Kept until EndDisplay frees it; the returned tile should not be used after that.
    strokes.push_back(stroke);
    return BR_CreateStrokeTile(stroke, 0, x0, y0, (const im_q14_t *)pixels);
}

// The result points into `views`, so the vector must outlive it and must not grow meanwhile.
sv_api_t DisplayTest::Api(std::vector<sv_view_t> &views) {
    sv_api_t api;
    memset(&api, 0, sizeof(api));
    api.view_count = (int32_t)views.size();
    api.views = views.data();
    api.lock = RecordingLock;
    api.unlock = RecordingUnlock;
    return api;
}

sv_view_t MakeView(int32_t id, float x, float y, int32_t width, int32_t height, float zoom, int32_t mode) {
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.id = id;
    view.mode = mode;
    view.width = width;
    view.height = height;
    view.position[0] = x;
    view.position[1] = y;
    view.zoom = zoom;
    view.flip[0] = view.flip[1] = 1.0f;
    return view;
}
