// Tests of the renderer on a headless device (EGL on Mesa): one renderer per
// test suite, frames recorded with the real command buffer and replayed on
// the device, pixels read back from the back buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/render/r_local.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"

struct rgba_t {
    uint8_t r, g, b, a;
    bool operator==(const rgba_t &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream &operator<<(std::ostream &out, const rgba_t &p);

class RenderTest : public ::testing::Test {
  public:
    static constexpr int32_t kWidth = 64;
    static constexpr int32_t kHeight = 48;
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Starts a renderer of that window size at that interface scale level
    // (its atlases are 2048 pixels below level 3, 4096 from it).
    static void StartRenderer(int32_t width, int32_t height, int32_t scale_level);
    static std::string home;

  protected:
    void SetUp() override;
    void TearDown() override;
    // Ends the frame begun in SetUp (or by BeginFrame) and draws it: 1 when it
    // reached the back buffer.
    int Draw();
    void BeginFrame();
    // The whole back buffer, rows top-down.
    std::vector<rgba_t> ReadBack();
    rgba_t Pixel(int32_t x, int32_t y);
    // An image's pixels as the device holds them, 8-bit R, G, B, A.
    std::vector<uint8_t> Read(const r_image_t *image);
    r_image_t *Image(const char *name, int32_t width, int32_t height, rgba_t fill, int32_t atlas = ATLAS_UI);
    // Images made by the test, freed at its end.
    std::vector<r_image_t *> images;
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
};
