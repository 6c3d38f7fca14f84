// The renderer under a limit on the process's memory: a texture or a lock
// the device has no memory for is refused and the program goes on (a tile
// is drawn again later, an image is not made), never a failed check that
// ends it; and the tile atlases are as many as the room allows.
#include "tests/render/render_fixture.h"

#include "corvella/render/win_d3d_local.h"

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
