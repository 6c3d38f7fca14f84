/*
 * Draws widget trees without a window and lets a test check the outcome as command buffer records
 * or as pixels. The renderer is started once per suite; SetUp then begins a frame and notes the
 * top of the clip stack, which DrawFrame compares after painting. ReadBack and Records look at
 * what the renderer holds at that moment, so a test calls them after DrawFrame.
 */
#include "tests/widgets/render_fixture.h"

#include <stdlib.h>

#include <algorithm>

#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

ScopedHome *RenderedWidgets::home;

// The graphics driver keeps the cache folder of the first start for the
// whole process: one home for all suites, removed at exit.
static struct home_keeper_t {
    ~home_keeper_t() { delete RenderedWidgets::home; }
} home_keeper;

void RenderedWidgets::SetUpTestSuite() {
    if (!home) {
        home = new ScopedHome();
    }
    win_scale_level = 0;
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    ASSERT_TRUE(R_Init(kWidth, kHeight, nullptr)) << "no headless OpenGL device";
}

void RenderedWidgets::TearDownTestSuite() { R_Shutdown(); }

void RenderedWidgets::SetUp() {
    WidgetTest::SetUp();
    R_BeginFrame();
    clip_base = r_clip_top;
}

void RenderedWidgets::DrawFrame(widget_t *root) {
    win_frame_count++;
    R_BeginFrame();
    WG_Paint(root);
    R_EndFrame();
    // Painting has to pop as many clips as it pushes; the top noted in SetUp is the reference.
    ASSERT_EQ(r_clip_top, clip_base);
    ASSERT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
}

std::vector<rgba_t> RenderedWidgets::ReadBack() {
    std::vector<rgba_t> pixels((size_t)kWidth * kHeight);
    EXPECT_TRUE(RB_ReadBackBuffer(0, 0, kWidth, kHeight, (uint8_t *)pixels.data()));
    return pixels;
}

std::vector<record_t> Records() {
    std::vector<record_t> out;
    const uint8_t *p = R_GetCommandBuffer();
    const uint8_t *end = p + R_GetCommandBufferSize();
    while (p < end) {
        int32_t kind = *(const int32_t *)p;
        record_t r = {kind, 0, nullptr, nullptr};
        if (kind == RC_BEGIN_SCENE) {
            r.target = ((const rc_begin_scene_t *)p)->target;
            p += sizeof(rc_begin_scene_t);
        } else if (kind == RC_TRIANGLES || kind == RC_LINES || kind == RC_LINE_STRIP) {
            // These pointers lead into the command buffer itself, so a record is of use only until
            // the buffer is written again.
            r.primitive = (const rc_primitive_t *)p;
            r.vertices = (const r_vertex_t *)(p + sizeof(rc_primitive_t));
            // The header is followed by 20 bytes per vertex and 4 per index: 4 vertices and 6
            // indices add 80 + 24 = 104 bytes.
            p += sizeof(rc_primitive_t) + 20 * r.primitive->vertex_count + 4 * r.primitive->index_count;
        } else {
            // Other kinds are taken to be a bare 4-byte kind. One that carries data needs its own
            // branch, or the walk would read that data as kinds.
            p += 4;
        }
        out.push_back(r);
    }
    return out;
}

void ExpectColor(rgba_t got, uint32_t hex, int tolerance, const char *what) {
    // The colour is 0xRRGGBB, so 0x3E6699 wants 62, 102, 153; alpha is not compared.
    int r = (int)((hex >> 16) & 255), g = (int)((hex >> 8) & 255), b = (int)(hex & 255);
    EXPECT_TRUE(abs(got.r - r) <= tolerance && abs(got.g - g) <= tolerance && abs(got.b - b) <= tolerance)
        << what << ": got " << (int)got.r << " " << (int)got.g << " " << (int)got.b << ", wanted " << r << " " << g
        << " " << b;
}

void ExpectGolden(const char *name, const std::vector<rgba_t> &pixels) {
    std::string file = std::string(CORVELLA_WIDGET_GOLDEN_DIR) + "/" + name;
    const char *record = getenv("CORVELLA_WIDGET_GOLDEN");
    char16_t path[1024];
    Str_Utf8ToWide(path, file.c_str(), 1024);
    int32_t width = RenderedWidgets::kWidth, height = RenderedWidgets::kHeight;
    // An empty variable counts as unset, while any other text, even "0", records the picture and
    // compares nothing.
    if (record && *record) {
        ASSERT_EQ(Im_WriteFile(path, width, height, 100, 72, (const im_rgba8_t *)pixels.data()), 1);
        return;
    }
    rgba_t *golden = (rgba_t *)Im_LoadFile(path, &width, &height, nullptr, 0);
    ASSERT_NE(golden, nullptr) << file;
    // The loop below indexes golden by the size of the frame, so a picture of another size has to
    // stop here.
    ASSERT_EQ(width, RenderedWidgets::kWidth);
    ASSERT_EQ(height, RenderedWidgets::kHeight);
    int worst = 0, misses = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        int d = std::max({abs(pixels[i].r - golden[i].r), abs(pixels[i].g - golden[i].g), abs(pixels[i].b - golden[i].b)});
        worst = std::max(worst, d);
        misses += d > 8;
    }
    Heap_LockedFree(golden);
    // The frame has 320 x 200 = 64000 pixels, so up to 320 may differ by more than 8 in their
    // worst channel.
    EXPECT_LE(misses, (int)pixels.size() / 200) << name << ": worst difference " << worst;
}
