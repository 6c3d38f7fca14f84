/*
 * Brings a document, its camera and the engine to rest, paints frames and hands their pixels to
 * the tests. Setting the camera runs server updates until the view has settled; a frame then
 * records and submits the widget tree, and the pixel readers look at the back buffer it left. Host
 * settings and the focus hook are globals, so they are saved before a change and put back at the
 * end. The picture comparison and the colour helpers stand apart from the fixture and work on
 * plain pixel values.
 */
#include "tests/view/paint_fixture.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "server/sv_display.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"

void PaintTest::SetUp() {
    ToolsTest::SetUp();
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    ASSERT_TRUE(R_Init(kWindowW, kWindowH, nullptr)) << "no headless OpenGL device";
    saved_values = host_values;
    // Board colour, shadow and rulers all change the picture, so every test starts from the same
    // values whatever the host had.
    host_values.canvas_board_color[0] = 0.0f;
    host_values.canvas_board_color[1] = 0.0f;
    host_values.canvas_board_color[2] = 0.5f;
    host_values.canvas_shadow = 1;
    host_values.show_rulers = 0;
    VI_ResetBrushCursor();
}

void PaintTest::TearDown() {
    // The flag decides, not the saved pointer, since the hook may have been null before.
    if (focus_held) {
        win_focus_hook = saved_focus;
    }
    // The cached textures are dropped while the renderer that holds them is still up.
    VI_ShutdownCanvasTextures();
    R_Shutdown();
    memset(&com.frame, 0, sizeof(com.frame));
    host_values = saved_values;
    ToolsTest::TearDown();
}

void PaintTest::Page(int32_t width, int32_t height) {
    NewDocument(width, height);
    // The page's bounds are read only after these updates; the camera then goes to their middle,
    // so bounds of -200 and 200 give 0.
    Engine();
    camera_t c = com.camera;
    c.x = (float)(com.frame.mins[0] + com.frame.maxs[0]) / 2.0f;
    c.y = (float)(com.frame.mins[1] + com.frame.maxs[1]) / 2.0f;
    // Zoom counts in powers of two: 0 is 100 %, 1 is 50 % and -1 is 200 %.
    c.zoom = 0.0f;
    c.rotation = 0.0f;
    Camera(c);
}

void PaintTest::FocusedPaintPage(int32_t width, int32_t height, float *cx, float *cy) {
    if (!focus_held) {
        saved_focus = win_focus_hook;
        focus_held = true;
    }
    win_focus_hook = [] { return 1; };
    Page(width, height);
    const int32_t *mn = com.frame.mins, *mx = com.frame.maxs;
    *cx = (float)(mn[0] + mx[0]) / 2;
    *cy = (float)(mn[1] + mx[1]) / 2;
    Select(TOOL_PAINT);
}

void PaintTest::Camera(const camera_t &c) {
    com.camera = com.target = c;
    VI_SetCamera(view, &com.camera);
    Engine();
}

// The view counts as settled when nothing is calculating and no view request is open. That is
// asked from the seventh update on, as an idle state before then may only mean that work has not
// begun. The pauses give other threads time, and three more updates follow.
void PaintTest::Engine() {
    for (int i = 0; i < 4000; i++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
        if (i > 5 && SV_GetStatus(nullptr) != SV_STATUS_CALCULATING && SV_CountViewRequests() == 0) {
            break;
        }
        usleep(200);
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Com_UpdateServerFrame(0), 1);
    }
}

// The frame memory lives on between calls, which lets an unforced frame tell what changed. The
// statistics are cleared first, so they describe this frame alone.
void PaintTest::Frame(int32_t force) {
    win_frame_count++;
    R_BeginFrame();
    WG_Paint(window);
    R_EndFrame();
    last_stats = rb_frame_stats_t{};
    const char *reason = "";
    R_SubmitFrame(&memory, force, &last_stats, &reason);
}

std::vector<uint8_t> PaintTest::ViewPixels() {
    int32_t w = (int32_t)view->width, h = (int32_t)view->height;
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    EXPECT_TRUE(RB_ReadBackBuffer(WG_GetContentX(view_widget), WG_GetContentY(view_widget), w, h, pixels.data()));
    return pixels;
}

// This paints over the back buffer, so a test that compares cached with fresh pixels must read the
// cached ones first.
std::vector<uint8_t> PaintTest::FreshViewPixels() {
    VI_ShutdownCanvasTextures();
    Frame();
    return ViewPixels();
}

rgb_t PaintTest::Screen(int32_t x, int32_t y) {
    // A failed read is reported and leaves black, not random values.
    uint8_t p[4] = {};
    EXPECT_TRUE(RB_ReadBackBuffer(x, y, 1, 1, p));
    return rgb_t{p[0], p[1], p[2]};
}

rgb_t PaintTest::At(float cx, float cy) {
    float sx, sy;
    VI_CanvasToScreen(view, cx, cy, &sx, &sy);
    // The mapped point is relative to the view, so the content offset makes it a window position.
    // floorf rounds down where a cast would go towards zero: -0.5 belongs to pixel -1, not 0.
    return Screen((int32_t)floorf(sx) + WG_GetContentX(view_widget), (int32_t)floorf(sy) + WG_GetContentY(view_widget));
}

void ExpectGolden(const char *name, const std::vector<uint8_t> &pixels, int32_t w, int32_t h, int tolerance,
                  int allowed) {
    ASSERT_EQ(pixels.size(), (size_t)w * (size_t)h * 4) << name;
    std::string file = std::string(CORVELLA_VIEW_GOLDEN_DIR) + "/" + name;
    char16_t path[1024];
    Str_Utf8ToWide(path, file.c_str(), 1024);
    const char *record = getenv("CORVELLA_VIEW_GOLDEN");
    // Any value that is not empty records, even 0, and a recording run compares nothing.
    if (record && *record) {
        ASSERT_EQ(Im_WriteFile(path, w, h, 100, 72, (const im_rgba8_t *)pixels.data()), 1);
        return;
    }
    int32_t width = 0, height = 0;
    uint8_t *golden = (uint8_t *)Im_LoadFile(path, &width, &height, nullptr, 0);
    ASSERT_NE(golden, nullptr) << file;
    // FAIL returns at once, so the loaded picture is freed before it.
    if (width != w || height != h) {
        Heap_LockedFree(golden);
        FAIL() << name << " is " << width << " x " << height << ", the picture " << w << " x " << h;
    }
    int differing = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        bool differs = false;
        for (size_t c = 0; c < 4; c++) {
            // A pixel counts once however many channels are off. With a tolerance of 3, 100
            // against 103 passes and 104 differs.
            differs |= abs((int)pixels[i + c] - (int)golden[i + c]) > tolerance;
        }
        differing += differs;
    }
    Heap_LockedFree(golden);
    if (differing > allowed) {
        std::string actual = std::string(name) + ".actual.png";
        Str_Utf8ToWide(path, actual.c_str(), 1024);
        Im_WriteFile(path, w, h, 100, 72, (const im_rgba8_t *)pixels.data());
    }
    EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ; what was drawn is in " << name
                                  << ".actual.png of the test's folder";
}

bool Near(rgb_t a, rgb_t b, int tolerance) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}

bool Near(rgb_t a, rgb_t b) { return Near(a, b, 3); }

std::string Text(rgb_t c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); }

// The weights add up to 10, so a grey keeps its value: 128 gives 1280 / 10 = 128. Pure green gives
// 153.
int Luma(rgb_t c) { return (c.r * 3 + c.g * 6 + c.b) / 10; }
