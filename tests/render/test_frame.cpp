// The command buffer, the clip stack and the frame test: which frames are
// drawn, which are skipped, and that a frame lost on the way is drawn again.
#include "tests/render/render_fixture.h"

#include "corvella/render/win_d3d_local.h"

class FrameTest : public RenderTest {
  protected:
    int Submit(int32_t force = 0) { return R_SubmitFrame(&memory, force, &stats, &reason); }
    // The same picture each time; `changed` adds a pixel to it.
    void RecordSameFrame(bool changed = false) {
        R_BeginFrame();
        const r_color_t grey = {0.5f, 0.5f, 0.5f};
        R_DrawRect(2, 2, 10, 10, &grey, 1);
        if (changed) {
            R_DrawRect(0, 0, 1, 1, nullptr, 1);
        }
        R_EndFrame();
    }
};

TEST_F(FrameTest, AnEmptyFrameIsTwoRecordsAndIsDrawnOnce) {
    R_EndFrame();
    ASSERT_EQ(R_GetCommandBufferSize(), 16);
    const int32_t *words = (const int32_t *)R_GetCommandBuffer();
    EXPECT_EQ(words[0], RC_BEGIN_SCENE);
    EXPECT_EQ(words[1], 0);  // the back buffer
    EXPECT_EQ(words[2], 0);  // no clear
    EXPECT_EQ(words[3], RC_END_SCENE);
    uint64_t a1, a2, b1, b2;
    R_GetCommandBufferHash(&a1, &a2);
    EXPECT_EQ(Submit(), 1);
    EXPECT_STREQ(reason, "Hash");
    R_BeginFrame();
    R_EndFrame();
    R_GetCommandBufferHash(&b1, &b2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    int32_t presented = rb_frames_presented;
    EXPECT_EQ(Submit(), 0);
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(rb_frames_presented, presented);
    // A forced paint draws it anyway.
    R_BeginFrame();
    R_EndFrame();
    EXPECT_EQ(Submit(1), 1);
}

TEST_F(FrameTest, UploadsAndResetsMakeAnEqualFrameDrawAgain) {
    RecordSameFrame();
    ASSERT_EQ(Submit(), 1);
    RecordSameFrame();
    ASSERT_EQ(Submit(), 0);
    r_image_t *image = Image("upload-reason", 2, 2, {1, 2, 3, 4});
    RecordSameFrame();
    EXPECT_EQ(Submit(), 1);
    EXPECT_STREQ(reason, "Upload");
    R_Resize(kWidth + 2, kHeight);
    R_Resize(kWidth, kHeight);
    RecordSameFrame();
    EXPECT_EQ(Submit(), 1);
    EXPECT_STREQ(reason, "Device");
    RecordSameFrame();
    EXPECT_EQ(Submit(), 0);
    (void)image;
}

// Equal changes 256 bytes apart cancelled out in a hash that XORs words and
// rotates by 4 bits; any change must be seen.
TEST_F(FrameTest, TheHashSeesEqualChangesFarApart) {
    r_cbuffer.used = 0;
    uint8_t *bytes = R_AllocCommand(1024);
    memset(bytes, 0, 1024);
    uint64_t plain1, plain2;
    R_GetCommandBufferHash(&plain1, &plain2);
    for (int distance : {256, 512, 768}) {
        bytes[16] ^= 0x5A;
        bytes[16 + distance] ^= 0x5A;
        uint64_t h1, h2;
        R_GetCommandBufferHash(&h1, &h2);
        EXPECT_TRUE(h1 != plain1 || h2 != plain2) << distance;
        bytes[16] ^= 0x5A;
        bytes[16 + distance] ^= 0x5A;
    }
    // The last bytes count as well.
    bytes[1023] ^= 1;
    uint64_t h1, h2;
    R_GetCommandBufferHash(&h1, &h2);
    EXPECT_TRUE(h1 != plain1 || h2 != plain2);
}

TEST_F(FrameTest, TheBufferGrowsByDoublingFrom16384) {
    r_cbuffer_t saved = r_cbuffer;
    r_cbuffer = r_cbuffer_t();
    ASSERT_NE(R_AllocCommand(40000), nullptr);
    EXPECT_EQ(r_cbuffer.capacity, 65536);
    EXPECT_EQ(r_cbuffer.used, 40000);
    ASSERT_NE(R_AllocCommand(30000), nullptr);
    EXPECT_EQ(r_cbuffer.capacity, 131072);
    Mem_Free(r_cbuffer.data);
    r_cbuffer = r_cbuffer_t();
    ASSERT_NE(R_AllocCommand(1), nullptr);
    EXPECT_EQ(r_cbuffer.capacity, 16384);
    Mem_Free(r_cbuffer.data);
    r_cbuffer = saved;
    ReportCatcher catcher;
    EXPECT_EQ(R_AllocCommand(-4), nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(FrameTest, SetClipAndSetOffset) {
    r_clip_top->origin_x = 100;
    r_clip_top->origin_y = 50;
    r_rect_t rect = {1, 2, 11, 7};
    EXPECT_EQ(R_SetClip(&rect), 1);
    EXPECT_EQ(r_clip_top->x0, 101);
    EXPECT_EQ(r_clip_top->y0, 52);
    EXPECT_EQ(r_clip_top->x1, 111);
    EXPECT_EQ(r_clip_top->y1, 57);
    r_rect_t backwards = {20, 5, 10, 9};
    EXPECT_EQ(R_SetClip(&backwards), 0);
    EXPECT_EQ(r_clip_top->x1, r_clip_top->x0);  // a width of 0
    EXPECT_EQ(r_clip_top->y1 - r_clip_top->y0, 4);
    EXPECT_EQ(R_SetClip(nullptr), 1);
    EXPECT_EQ(r_clip_top->x1, kWidth);
    EXPECT_EQ(r_clip_top->y1, kHeight);

    r_image_t *target = R_CreateRenderTarget("clip-target", 30, 20);
    images.push_back(target);
    R_SetRenderTarget(target, 1);
    EXPECT_EQ(R_SetClip(nullptr), 1);
    EXPECT_EQ(r_clip_top->x0, 0);
    EXPECT_EQ(r_clip_top->x1, 30);
    EXPECT_EQ(r_clip_top->y1, 20);
    R_SetRenderTarget(nullptr, 0);

    r_point_t point = {3, 4};
    R_SetOffset(&point);
    EXPECT_EQ(r_clip_top->offset_x, 103);
    EXPECT_EQ(r_clip_top->offset_y, 54);
    R_SetOffset(nullptr);
    EXPECT_EQ(r_clip_top->offset_x, 0);  // not the origin
    EXPECT_EQ(r_clip_top->offset_y, 0);
}

TEST_F(FrameTest, ClipStackGuardsItsTagsAndBounds) {
    ReportCatcher catcher;
    ASSERT_EQ(R_PushClip(7), 1);
    r_clip_top->x0 = 99;
    ASSERT_EQ(R_PushClip(R_CLIP_TAG_CHILDREN), 1);
    EXPECT_EQ(r_clip_top->x0, 99);  // a copy of the entry below
    R_PopClip(8);                   // wrong tag: reported, popped anyway
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(r_clip_top, &r_clip_stack[1]);
    R_PopClip(7);
    EXPECT_EQ(r_clip_top, &r_clip_stack[0]);

    // Below the base entry nothing is popped, with a line instead of damage.
    TakeConsoleQueue();
    R_PopClip(0);
    EXPECT_EQ(r_clip_top, &r_clip_stack[0]);
    EXPECT_NE(TakeConsoleQueue().find("R_PopClip"), std::string::npos);

    // The stack holds 1024 entries with the base; a push beyond is refused,
    // and its pop is taken without touching the entries below.
    for (int i = 1; i < R_CLIP_ENTRIES; i++) {
        ASSERT_EQ(R_PushClip((uint32_t)i), 1);
    }
    EXPECT_EQ(R_PushClip(5000), 0);
    EXPECT_NE(TakeConsoleQueue().find("full"), std::string::npos);
    R_PopClip(5000);
    EXPECT_EQ(r_clip_top, &r_clip_stack[R_CLIP_ENTRIES - 1]);
    for (int i = R_CLIP_ENTRIES - 1; i >= 1; i--) {
        R_PopClip((uint32_t)i);
    }
    EXPECT_EQ(r_clip_top, &r_clip_stack[0]);
    EXPECT_TRUE(catcher.Take().empty());

    // Whatever a painter left, the next frame starts at the base entry.
    R_PushClip(1);
    R_BeginFrame();
    EXPECT_EQ(r_clip_top, &r_clip_stack[0]);
    EXPECT_EQ(r_clip_top->x1, kWidth);
}

// While the device is lost and cannot be reset, nothing is drawn and nothing
// is remembered as drawn: once it is back, the same frame is drawn.
TEST_F(FrameTest, AFrameLostOnTheWayIsDrawnAgain) {
    RecordSameFrame();
    ASSERT_EQ(Submit(), 1);
    Gx_SimulateLoss(RB_Device(), 0);  // lost until it may be reset
    int32_t resets = rb_reset_count;
    for (int attempt = 0; attempt < 2; attempt++) {
        RecordSameFrame(true);
        EXPECT_EQ(Submit(), 0);
        EXPECT_STRNE(reason, "");  // tried, not skipped
    }
    Gx_SimulateAllowReset(RB_Device());
    RecordSameFrame(true);
    EXPECT_EQ(Submit(), 1);
    EXPECT_EQ(rb_reset_count, resets + 1);
    RecordSameFrame(true);
    EXPECT_EQ(Submit(), 0);
}

// A frame lost inside the present is not remembered either.
TEST_F(FrameTest, ALossWhilePresentingDrawsTheNextFrame) {
    RecordSameFrame();
    ASSERT_EQ(Submit(), 1);
    const r_color_t red = {1, 0, 0};
    R_BeginFrame();
    R_DrawRect(0, 0, kWidth, kHeight, &red, 1);
    R_EndFrame();
    Gx_FailNext(RB_Device(), GX_CALL_PRESENT, GXERR_DEVICELOST, 1);
    TakeConsoleQueue();
    EXPECT_EQ(Submit(), 0);
    EXPECT_NE(TakeConsoleQueue().find("OpenGL driver lost inside Present()"), std::string::npos);
    EXPECT_EQ(rb.lost, 1);
    R_BeginFrame();
    R_DrawRect(0, 0, kWidth, kHeight, &red, 1);
    R_EndFrame();
    EXPECT_EQ(Submit(), 1);
    EXPECT_EQ(Pixel(5, 5), (rgba_t{255, 0, 0, 255}));
}
