// Widgets drawn by the renderer on a headless Mesa device: a frame of a tree
// recorded and drawn, the pixels read back, the records of the command
// buffer, and golden pictures beside invariant checks.
// Set CORVELLA_WIDGET_GOLDEN=1 to write the golden pictures again.
#pragma once

#include <string>
#include <vector>

#include "corvella/widgets/wg_extern.h"
#include "tests/widgets/widget_fixture.h"

struct rgba_t {
    uint8_t r, g, b, a;
};

class RenderedWidgets : public WidgetTest {
  public:
    static constexpr int32_t kWidth = 320;
    static constexpr int32_t kHeight = 200;
    static void SetUpTestSuite();
    static void TearDownTestSuite();

  protected:
    void SetUp() override;
    // Records one frame of the tree and draws it.
    void DrawFrame(widget_t *root);
    std::vector<rgba_t> ReadBack();
    static rgba_t At(const std::vector<rgba_t> &p, int32_t x, int32_t y) { return p[(size_t)y * kWidth + x]; }

  public:
    static ScopedHome *home;

  protected:
    r_clip_t *clip_base = nullptr;
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
};

// One record of the command buffer.
struct record_t {
    int32_t kind;
    uint32_t target;  // scenes
    const rc_primitive_t *primitive;
    const r_vertex_t *vertices;
};
std::vector<record_t> Records();

void ExpectColor(rgba_t got, uint32_t hex, int tolerance, const char *what);
// Compares the frame with tests/widgets/golden/<name> (a few pixels may
// differ a little), or writes it there when CORVELLA_WIDGET_GOLDEN is set.
void ExpectGolden(const char *name, const std::vector<rgba_t> &pixels);
