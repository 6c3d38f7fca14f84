// The renderer under a limit on the process's memory: a texture or a lock
// the device has no memory for is refused and the program goes on (a tile
// is drawn again later, an image is not made), never a failed check that
// ends it; and the tile atlases are as many as the room allows.
#include "tests/render/render_fixture.h"

#include <sys/resource.h>

#include "corvella/render/win_d3d_local.h"
#include "utilities/mt_system.h"

class KeptRender : public RenderTest {};

TEST_F(KeptRender, ATextureOrALockWithoutMemoryIsRefusedAndTheProgramGoesOn) {
    r_image_t *image = Image("kept-lock", 4, 4, {0, 0, 0, 0});
    int32_t pitch = 0;
    void *pixels = nullptr;
    ReportCatcher catcher;
    // Both tries of the lock (the second follows a reset) find no memory.
    Gx_FailNext(RB_Device(), GX_CALL_LOCKRECT, GXERR_OUTOFVIDEOMEMORY, 2);
    EXPECT_EQ(RB_LockImage(image->id, 0, 0, 4, 4, &pitch, &pixels), 0);
    EXPECT_EQ(pixels, nullptr);
    Gx_FailNext(RB_Device(), GX_CALL_CREATETEXTURE, GXERR_OUTOFVIDEOMEMORY, 1);
    EXPECT_EQ(RB_CreateAtlas(ATLAS_UNIQUE, 256, 256), nullptr);
    std::vector<std::string> reports = catcher.Take();
    EXPECT_TRUE(reports.empty()) << reports[0];
    // With memory again, the same image locks.
    ASSERT_EQ(RB_LockImage(image->id, 0, 0, 4, 4, &pitch, &pixels), 1);
    RB_UnlockImage(image->id);
}

TEST_F(KeptRender, TileAtlasesAreAsManyAsAQuarterOfTheRoomHolds) {
    const int64_t MB = 1 << 20, atlas = 16 * MB;  // 2048 x 2048 x 4
    struct Case {
        int32_t wanted;
        int64_t room;
        int32_t made;
    } cases[] = {
        {20, INT64_MAX, 20},  // no limit: the screen decides
        {20, 4096 * MB, 20},
        {20, 1024 * MB, 16},
        {4, 300 * MB, 4},
        {4, 200 * MB, 3},
        {4, 60 * MB, 1},  // never none
        {4, 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RB_TileAtlasesForRoom(c.wanted, atlas, c.room), c.made) << c.wanted << " in " << c.room / MB << " MB";
    }
}

// The renderer started for a large screen makes a tile atlas for each part of
// the screen's factor; under a limit on the address space (a container's,
// prlimit's) it makes only what a quarter of the room holds, and the engine
// is handed only the slots that exist.
TEST_F(KeptRender, UnderAMemoryLimitTheRendererMakesFewerTileAtlases) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is larger than any limit";
#else
    const int32_t wanted = Win_TileCacheFactor(3840, 2160, 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "under a limit" : "without a limit");
        R_Shutdown();
        win_largest_monitor_width = 3840;
        win_largest_monitor_height = 2160;
        // 640 MiB more than the process holds now: room for a few atlases
        // of 64 MiB, fewer than the screen asks for.
        struct rlimit limit = {(rlim_t)TestEnv_AddressSpace() + (640ull << 20), saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, limited ? &limit : &saved), 0);
        int started = R_Init(kWidth, kHeight, nullptr);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        ASSERT_TRUE(started);
        int32_t per_atlas = (rb.atlas_size / RB_TILE_SIZE) * (rb.atlas_size / RB_TILE_SIZE);
        if (limited) {
            EXPECT_GE(rb.tile_atlas_count, 1);
            EXPECT_LT(rb.tile_atlas_count, wanted) << "the atlases took no account of the limit";
        } else {
            EXPECT_EQ(rb.tile_atlas_count, wanted);
        }
        EXPECT_EQ(R_GetTileSlotCount(), rb.tile_atlas_count * per_atlas);
    }
    StartRenderer(kWidth, kHeight, 0);
#endif
}
