// The canvas painting on a headless device, on the tools' test bench (a
// real document and a round brush): frames of the whole widget tree are
// recorded, replayed through Mesa and read back pixel by pixel.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/view/vi_local.h"
#include "corvella/view/vi_paint.h"
#include "tests/app/tools_fixture.h"

struct rgb_t {
    int r, g, b;
};

constexpr int32_t kWindowW = 1200, kWindowH = 800;

class PaintTest : public ToolsTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A page of that size with the camera on its centre at 100 %.
    void Page(int32_t width, int32_t height);
    // The same with the window focused until the test ends (the guides
    // show only then) and the paint tool selected; the page's centre.
    void FocusedPaintPage(int32_t width, int32_t height, float *cx, float *cy);
    // The camera of the main view, then engine frames until its tiles are in.
    void Camera(const camera_t &c);
    // Engine frames until the view's tiles are uploaded and nothing is left
    // to calculate.
    void Engine();
    // One frame of the program's paint step: the whole widget tree recorded
    // and replayed; unforced, only what changed since the last frame drawn.
    void Frame(int32_t force = 1);
    // A pixel of the back buffer.
    rgb_t Screen(int32_t x, int32_t y);
    // The main view's pixels, row by row.
    std::vector<uint8_t> ViewPixels();
    // What a frame with every cached texture painted afresh shows of the
    // main view (the cache is dropped first).
    std::vector<uint8_t> FreshViewPixels();
    // The screen pixel of a canvas point.
    rgb_t At(float cx, float cy);
    // Renders of tiles into a cached texture since start.
    int32_t Paints() const { return vi_paint_stats.subcanvas_paints; }

    host_values_t saved_values;
    int (*saved_focus)(void) = nullptr;
    bool focus_held = false;
    r_frame_memory_t memory = {};
    rb_frame_stats_t last_stats = {};  // of the last Frame()
};

// RGBA pixels of `w` x `h` against the recorded picture `name` in
// tests/view/golden (CORVELLA_VIEW_GOLDEN=1 records it instead): at most
// `allowed` pixels may differ by more than `tolerance` in a channel. A
// picture that differs is written beside the test as name + ".actual.png".
void ExpectGolden(const char *name, const std::vector<uint8_t> &pixels, int32_t w, int32_t h, int tolerance = 0,
                  int allowed = 0);

bool Near(rgb_t a, rgb_t b, int tolerance);
bool Near(rgb_t a, rgb_t b);
std::string Text(rgb_t c);
int Luma(rgb_t c);

const rgb_t kBoard = {128, 128, 128};
const rgb_t kPaper = {255, 255, 255};
