// The device: carving of the interface atlas, where images are placed, the
// image engine's tile slots, and device loss and reset.
#include "tests/render/render_fixture.h"

#include <type_traits>

#include "server/sv_public.h"
#include "corvella/render/win_d3d_local.h"
#include "utilities/mt_system.h"

class DeviceTest : public RenderTest {};

static int32_t FreeBlocks(int32_t size) {
    int32_t count = 0;
    for (rb_image_t *block = *RB_GetBlockList(size); block; block = block->next) {
        count++;
    }
    return count;
}

// The lock callback the image engine is handed has the renderer's own
// signature: no adapter stands between them.
static_assert(std::is_same_v<decltype(&RB_LockImage), decltype(sv_api_t::lock)>, "lock callback");
static_assert(std::is_same_v<decltype(&RB_UnlockImage), decltype(sv_api_t::unlock)>, "unlock callback");

TEST_F(DeviceTest, InterfaceAtlasIsCarvedBySize) {
    struct Plan {
        int32_t level;
        int32_t atlas;
        int32_t blocks[RB_BLOCK_CLASSES];  // 32 .. 1024
    } plans[] = {
        {2, 2048, {768, 384, 16, 8, 4, 0}},
        {3, 4096, {1024, 640, 288, 32, 8, 4}},
    };
    for (const Plan &plan : plans) {
        StartRenderer(kWidth, kHeight, plan.level);
        EXPECT_EQ(rb.ui_atlas->width, plan.atlas);
        for (int c = 0; c < RB_BLOCK_CLASSES; c++) {
            EXPECT_EQ(rb.block_totals[c], plan.blocks[c]) << "level " << plan.level << " class " << (32 << c);
            EXPECT_EQ(FreeBlocks(32 << c), plan.blocks[c]);
        }
    }
    StartRenderer(kWidth, kHeight, 0);
}

TEST_F(DeviceTest, ImagesTakeTheSmallestFreeBlockAndGiveItBack) {
    r_image_t *small = Image("block-33x20", 33, 20, {9, 9, 9, 9});
    rb_image_t *back = RB_FindImage(small->id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->block_size, 64);
    EXPECT_EQ(back->atlas, rb.ui_atlas);
    EXPECT_FLOAT_EQ(back->right - back->left, 33.0f / 2048.0f);

    // With the 64 list empty, a 33 x 20 image takes a 128 block ...
    std::vector<r_image_t *> fillers;
    while (FreeBlocks(64) > 0) {
        fillers.push_back(R_CreateImage("filler", 64, 64, nullptr, ATLAS_UI, IMG_RGBA8));
    }
    int32_t free128 = FreeBlocks(128);
    r_image_t *second = R_CreateImage("block-33x20-again", 33, 20, nullptr, ATLAS_UI, IMG_RGBA8);
    EXPECT_EQ(RB_FindImage(second->id)->block_size, 128);
    EXPECT_EQ(FreeBlocks(128), free128 - 1);
    // ... and gives it back to the list of its own size, the 64 list.
    R_FreeImage(second);
    EXPECT_EQ(FreeBlocks(128), free128 - 1);
    EXPECT_EQ(FreeBlocks(64), 1);
    for (r_image_t *filler : fillers) {
        R_FreeImage(filler);
    }
    EXPECT_EQ(FreeBlocks(64), rb.block_totals[1]);  // less the first image's, plus the 128 block

    // Larger than any block: a texture of its own.
    r_image_t *wide = Image("wide", 1500, 10, {1, 1, 1, 1});
    rb_image_t *own = RB_FindImage(wide->id);
    EXPECT_EQ(own->block_size, 0);
    EXPECT_EQ(own->atlas->kind, ATLAS_UNIQUE);
    EXPECT_EQ(own->atlas->width, 1500);
    EXPECT_FLOAT_EQ(own->right, 1.0f);
}

TEST_F(DeviceTest, TileSlotsRunDownTheColumnsOfTheTileAtlases) {
    win_largest_monitor_width = 3840;
    win_largest_monitor_height = 2160;
    R_Shutdown();
    win_scale_level = 2;
    ASSERT_TRUE(R_Init(kWidth, kHeight, nullptr));
    EXPECT_EQ(rb.tile_atlas_count, 19);
    EXPECT_EQ(rb.tile_count, 4864);
    struct Slot {
        int32_t id, atlas, x, y;
    } slots[] = {{0, 0, 0, 0}, {-1, 0, 0, 128}, {-15, 0, 0, 1920}, {-16, 0, 128, 0}, {-17, 0, 128, 128},
                 {-256, 1, 0, 0}, {-4863, 18, 1920, 1920}};
    for (const Slot &slot : slots) {
        rb_image_t *image = RB_FindImage(slot.id);
        ASSERT_NE(image, nullptr) << slot.id;
        EXPECT_EQ(image->atlas, rb.tile_atlases[slot.atlas]) << slot.id;
        EXPECT_EQ(image->x, slot.x) << slot.id;
        EXPECT_EQ(image->y, slot.y) << slot.id;
    }
    EXPECT_EQ(RB_FindImage(-4864), nullptr);
    int32_t pitch;
    void *pixels;
    TakeConsoleQueue();
    EXPECT_EQ(RB_LockImage(-4864, 0, 0, 8, 8, &pitch, &pixels), 0);
    EXPECT_NE(TakeConsoleQueue().find("RB_LockImage: Unknown image id -4864"), std::string::npos);
    StartRenderer(kWidth, kHeight, 0);
}

// The image engine's upload of one tile, and the tile drawn from its slot.
TEST_F(DeviceTest, TileLocksWriteIntoTheirSlot) {
    int32_t pitch = 0;
    void *pixels = nullptr;
    int32_t locks = rb_lock_count;
    ASSERT_EQ(RB_LockImage(-5, 4, 2, 8, 3, &pitch, &pixels), 1);
    EXPECT_EQ(rb_lock_count, locks + 1);
    for (int y = 0; y < 3; y++) {
        uint8_t *row = (uint8_t *)pixels + y * pitch;
        for (int x = 0; x < 8; x++) {
            row[4 * x] = 200;     // B
            row[4 * x + 1] = 100; // G
            row[4 * x + 2] = 50;  // R
            row[4 * x + 3] = 255;
        }
    }
    RB_UnlockImage(-5);
    // A rectangle reaching past the 128-pixel slot is refused.
    TakeConsoleQueue();
    EXPECT_EQ(RB_LockImage(-5, 124, 0, 8, 8, &pitch, &pixels), 0);
    EXPECT_EQ(RB_LockImage(-5, -1, 0, 8, 8, &pitch, &pixels), 0);
    EXPECT_NE(TakeConsoleQueue().find("lies outside"), std::string::npos);
    EXPECT_EQ(rb_lock_count, locks + 1);
    // Unlocking an id without an image does nothing.
    RB_UnlockImage(123456);

    const r_color_t black = {0, 0, 0};
    R_DrawRect(0, 0, kWidth, kHeight, &black, 1);
    rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, RF_POINT_MIN | RF_POINT_MAG, nullptr, 4, 6);
    record->image = -5;
    r_vertex_t *v = R_PrimitiveVertices(record);
    float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        v[i] = {corners[i][0] * 32, corners[i][1] * 32, corners[i][0] * 0.25f, corners[i][1] * 0.25f, 255, 255, 255, 255};
    }
    uint32_t quad[6] = {0, 1, 3, 1, 2, 3};
    memcpy(R_PrimitiveIndices(record), quad, sizeof(quad));
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(4, 2), (rgba_t{50, 100, 200, 255}));
    EXPECT_EQ(Pixel(11, 4), (rgba_t{50, 100, 200, 255}));
}

// The loss and reset sequence: the frame's device check releases what the
// device loses, resets it and makes the render targets again.
TEST_F(DeviceTest, LossAndResetRemakeTheTargets) {
    r_image_t *target = R_CreateRenderTarget("loss-target", 16, 8);
    images.push_back(target);
    r_image_t *kept = Image("loss-kept", 4, 4, {10, 20, 30, 255});
    const r_color_t red = {1, 0, 0};
    R_SetRenderTarget(target, 1);
    R_SetClip(nullptr);
    R_DrawRect(0, 0, 16, 8, &red, 1);
    R_SetRenderTarget(nullptr, 0);
    ASSERT_TRUE(Draw());
    int32_t live = Gx_LiveDefaultObjects(RB_Device());

    int32_t resets = rb_reset_count;
    TakeConsoleQueue();
    RunLine("loseDevice");
    BeginFrame();
    ASSERT_TRUE(Draw());
    std::string console = TakeConsoleQueue();
    EXPECT_NE(console.find("OpenGL driver lost\n"), std::string::npos);
    EXPECT_NE(console.find("OpenGL driver restored\n"), std::string::npos);
    EXPECT_EQ(rb_reset_count, resets + 1);
    EXPECT_EQ(Gx_LiveDefaultObjects(RB_Device()), live);
    rb_image_t *back = RB_FindImage(target->id);
    ASSERT_NE(back->atlas, nullptr);
    EXPECT_EQ(back->atlas->width, 16);
    EXPECT_EQ(back->atlas->height, 8);
    // The target's pixels are undefined now (loud on this device); the
    // interface atlas kept its pixels.
    std::vector<uint8_t> pixels(16 * 8 * 4);
    ASSERT_TRUE(RB_ReadImage(target, pixels.data()));
    EXPECT_FALSE(pixels[0] == 255 && pixels[1] == 0 && pixels[2] == 0);
    ASSERT_TRUE(RB_ReadImage(kept, pixels.data()));
    EXPECT_EQ(pixels[0], 10);
    EXPECT_EQ(pixels[2], 30);
}

TEST_F(DeviceTest, AResetIsRefusedWhileDefaultObjectsLive) {
    gx_device_t *device = RB_Device();
    gx_present_params_t params = rb.params;
    EXPECT_GT(Gx_LiveDefaultObjects(device), 0);
    EXPECT_EQ(Gx_Reset(device, &params), GXERR_INVALIDCALL);
    EXPECT_EQ(Gx_TestCooperativeLevel(device), GXERR_DEVICENOTRESET);
    // The frame's device check recovers from there.
    int32_t resets = rb_reset_count;
    BeginFrame();
    R_DrawRect(0, 0, 2, 2, nullptr, 1);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(rb_reset_count, resets + 1);
    EXPECT_EQ(Gx_TestCooperativeLevel(device), GX_OK);
}

TEST_F(DeviceTest, AFailedLockResetsTheDeviceAndTriesOnceMore) {
    r_image_t *image = Image("lock-retry", 4, 4, {0, 0, 0, 0});
    int32_t pitch;
    void *pixels;
    int32_t resets = rb_reset_count;
    Gx_FailNext(RB_Device(), GX_CALL_LOCKRECT, GXERR_DEVICELOST, 1);
    ASSERT_EQ(RB_LockImage(image->id, 0, 0, 4, 4, &pitch, &pixels), 1);
    RB_UnlockImage(image->id);
    EXPECT_EQ(rb_reset_count, resets + 1);

    ReportCatcher catcher;
    Gx_FailNext(RB_Device(), GX_CALL_LOCKRECT, GXERR_INVALIDCALL, 2);
    EXPECT_EQ(RB_LockImage(image->id, 0, 0, 4, 4, &pitch, &pixels), 0);
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("RB_LockAtlas: Couldn't lock texture (GXERR_INVALIDCALL"), std::string::npos);
}

TEST_F(DeviceTest, ResizeDrawsTheNextFrameAtTheNewSize) {
    int32_t resets = rb_reset_count;
    R_Resize(80, 30);
    EXPECT_EQ(rb_reset_count, resets + 1);
    EXPECT_EQ(r_window_width, 80);
    BeginFrame();
    EXPECT_EQ(r_clip_top->x1, 80);
    const r_color_t green = {0, 1, 0};
    R_DrawRect(0, 0, 80, 30, &green, 1);
    ASSERT_TRUE(Draw());
    int32_t width = 0, height = 0;
    Gx_SurfaceSize(rb.back_buffer, &width, &height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(Pixel(79, 29), (rgba_t{0, 255, 0, 255}));
    R_Resize(kWidth, kHeight);
}

// What the canvas does with a tile: drawn from its slot into a render
// target, and the target onto the back buffer.
static void DrawTileThroughATarget(r_image_t *target, uint32_t tile_flags) {
    const r_color_t grey = {0.25f, 0.25f, 0.25f};
    R_DrawRect(0, 0, RenderTest::kWidth, RenderTest::kHeight, &grey, 1);
    R_SetRenderTarget(target, 1);
    R_SetClip(nullptr);
    r_image_t tile = {};
    tile.id = 0;
    tile.width = tile.height = 128;
    const r_vertex_t corners[4] = {{0, 0, 0, 0, 255, 255, 255, 255},
                                   {32, 0, 0.25f, 0, 255, 255, 255, 255},
                                   {32, 32, 0.25f, 0.25f, 255, 255, 255, 255},
                                   {0, 32, 0, 0.25f, 255, 255, 255, 255}};
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    R_DrawIndexedTriangles(4, 6, corners, quad, &tile, tile_flags);
    R_SetRenderTarget(nullptr, 0);
    R_DrawImage(4, 4, target, nullptr, 1, RF_PREMULTIPLIED);
}

// Preparing the canvas's tile draws ahead (in a rest, before the first
// stroke) draws into nothing the program keeps or shows: the back buffer,
// the tile slot it samples and a canvas target keep every pixel, no device
// object is left behind, and the frames after it draw what they drew before.
TEST_F(DeviceTest, PreparingTheTileDrawsLeavesEveryPixelAsItWas) {
    int32_t pitch = 0;
    void *pixels = nullptr;
    ASSERT_EQ(RB_LockImage(0, 0, 0, 32, 32, &pitch, &pixels), 1);
    for (int y = 0; y < 32; y++) {
        uint8_t *row = (uint8_t *)pixels + y * pitch;
        for (int x = 0; x < 32; x++) {
            const uint8_t bgra[4] = {(uint8_t)(8 * x), (uint8_t)(4 * y), 90, (uint8_t)(x < 16 ? 255 : 128)};
            memcpy(row + 4 * x, bgra, 4);
        }
    }
    RB_UnlockImage(0);
    r_image_t *target = R_CreateRenderTarget("canvas", 32, 32);
    ASSERT_NE(target, nullptr);
    images.push_back(target);

    struct {
        const char *way;
        uint32_t flags;
    } const ways[] = {
        {"into a cleared texture", RF_PREMULTIPLIED | RF_POINT_MIN | RF_POINT_MAG},
        {"over its old pixels", RF_COPY | RF_POINT_MIN | RF_POINT_MAG},
        {"over the paper in one pass", RF_COPY | RF_UNDER_COLOR | RF_POINT_MIN | RF_POINT_MAG},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        BeginFrame();
        DrawTileThroughATarget(target, way.flags);
        ASSERT_TRUE(Draw());
        std::vector<rgba_t> screen = ReadBack();
        std::vector<uint8_t> canvas = Read(target);
        gx_rect_t corner = {0, 0, 32, 32};
        gx_surface_t *slots = nullptr;
        ASSERT_EQ(Gx_GetSurfaceLevel(rb.tile_images[0].atlas->texture, &slots), GX_OK);
        std::vector<uint8_t> slot(32 * 32 * 4);
        ASSERT_EQ(Gx_ReadSurface(slots, &corner, slot.data()), GX_OK);
        int32_t live = Gx_LiveDefaultObjects(RB_Device());

        ASSERT_EQ(R_PrepareTileDraws(), 1);
        EXPECT_EQ(Gx_LiveDefaultObjects(RB_Device()), live);
        EXPECT_TRUE(ReadBack() == screen);
        EXPECT_TRUE(Read(target) == canvas);
        std::vector<uint8_t> slot_after(32 * 32 * 4);
        EXPECT_EQ(Gx_ReadSurface(slots, &corner, slot_after.data()), GX_OK);
        Gx_ReleaseSurface(slots);
        EXPECT_TRUE(slot_after == slot);

        BeginFrame();
        DrawTileThroughATarget(target, way.flags);
        ASSERT_TRUE(Draw());
        EXPECT_TRUE(ReadBack() == screen);
        EXPECT_TRUE(Read(target) == canvas);
    }
}

// A lost device has nothing to prepare with: the preparation says so and
// succeeds once the frame has reset the device.
TEST_F(DeviceTest, TileDrawsArePreparedOnlyOnAWorkingDevice) {
    int32_t live = Gx_LiveDefaultObjects(RB_Device());
    Gx_SimulateLoss(RB_Device(), 0);
    EXPECT_EQ(R_PrepareTileDraws(), 0);
    Gx_SimulateAllowReset(RB_Device());
    int32_t resets = rb_reset_count;
    R_DrawRect(0, 0, 2, 2, nullptr, 1);
    ASSERT_TRUE(Draw());
    ASSERT_EQ(rb_reset_count, resets + 1);
    EXPECT_EQ(R_PrepareTileDraws(), 1);
    EXPECT_EQ(Gx_LiveDefaultObjects(RB_Device()), live);
}
