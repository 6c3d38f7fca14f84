/*
 * Runs one renderer for a whole suite, with a fresh frame and image list for each test.
 * SetUpTestSuite takes the home directory and starts the renderer; SetUp then opens a frame, the
 * test records into it, and Draw ends and submits it before pixels are read back. A further frame
 * needs BeginFrame first. TearDown frees the listed images while the renderer still runs, and
 * TearDownTestSuite shuts it down and removes the directory.
 */
#include "tests/render/render_fixture.h"

#include <stdlib.h>

#include "utilities/print.h"
#include "utilities/mt_system.h"

std::string RenderTest::home;

std::ostream &operator<<(std::ostream &out, const rgba_t &p) {
    // The casts make the channels print as numbers; a uint8_t would go out as a character.
    return out << "(" << (int)p.r << ", " << (int)p.g << ", " << (int)p.b << ", " << (int)p.a << ")";
}

void RenderTest::StartRenderer(int32_t width, int32_t height, int32_t scale_level) {
    R_Shutdown();
    win_scale_level = scale_level;
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    // A failed ASSERT returns from this function only, not from its caller, so SetUp checks
    // r_initialised again before each test.
    ASSERT_TRUE(R_Init(width, height, nullptr)) << "no headless OpenGL device";
}

void RenderTest::SetUpTestSuite() {
    home = TestEnv_Home();
    StartRenderer(kWidth, kHeight, 0);
}

void RenderTest::TearDownTestSuite() {
    R_Shutdown();
    win_scale_level = 0;
    std::string command = "rm -rf '" + home + "'";
    if (system(command.c_str()) != 0) {
        ADD_FAILURE() << "could not remove " << home;
    }
}

void RenderTest::SetUp() {
    ASSERT_TRUE(r_initialised);
    BeginFrame();
}

void RenderTest::TearDown() {
    for (r_image_t *image : images) {
        R_FreeImage(image);
    }
    images.clear();
}

void RenderTest::BeginFrame() { R_BeginFrame(); }

int RenderTest::Draw() {
    R_EndFrame();
    return R_SubmitFrame(&memory, 1, &stats, &reason);
}

std::vector<rgba_t> RenderTest::ReadBack() {
    std::vector<rgba_t> pixels((size_t)r_window_width * r_window_height);
    EXPECT_TRUE(RB_ReadBackBuffer(0, 0, r_window_width, r_window_height, (uint8_t *)pixels.data()));
    return pixels;
}

rgba_t RenderTest::Pixel(int32_t x, int32_t y) {
    rgba_t p = {};
    EXPECT_TRUE(RB_ReadBackBuffer(x, y, 1, 1, &p.r));
    return p;
}

std::vector<uint8_t> RenderTest::Read(const r_image_t *image) {
    std::vector<uint8_t> pixels((size_t)image->width * image->height * 4);
    EXPECT_TRUE(RB_ReadImage(image, pixels.data()));
    return pixels;
}

r_image_t *RenderTest::Image(const char *name, int32_t width, int32_t height, rgba_t fill, int32_t atlas) {
    std::vector<rgba_t> pixels((size_t)width * height, fill);
    r_image_t *image = R_CreateImage(name, width, height, pixels.data(), atlas, IMG_RGBA8);
    EXPECT_NE(image, nullptr);
    images.push_back(image);
    return image;
}
