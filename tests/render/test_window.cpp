// The renderer on a real window, as the program runs it: an SDL window made
// for OpenGL 3.3 core, frames presented to it right side up.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "corvella/render/r_local.h"
#include "tests/common/test_env.h"
#include "utilities/mt_system.h"

// An SDL window made for OpenGL 3.3 core with the renderer started on it;
// null after a failure it reports.
static SDL_Window *OpenWindow(int32_t width, int32_t height) {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window *window =
        SDL_CreateWindow("render test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    win_largest_monitor_width = 1920;
    win_largest_monitor_height = 1080;
    // The X server maps the window in its own time, and what is put into a
    // window not yet viewable is lost: on a loaded machine the first frames
    // would otherwise never show.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes = {};
        while (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
               attributes.map_state != IsViewable) {
            SDL_PumpEvents();
            usleep(5000);
        }
    }
    if (window && !R_Init(width, height, window)) {
        ADD_FAILURE() << "the renderer did not start on the window";
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return window;
}

// What the X server shows of the window, rows top-down, 8-bit R, G, B, A:
// the pixels a user sees, not the GL back buffer a present copies from.
static std::vector<uint8_t> ShownPixels(SDL_Window *window, int32_t w, int32_t h) {
    std::vector<uint8_t> shown;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        ADD_FAILURE() << "not an X window";
        return shown;
    }
    XImage *image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes,
                              ZPixmap);
    if (!image) {
        ADD_FAILURE() << "the window's pixels could not be read";
        return shown;
    }
    shown.resize((size_t)w * h * 4);
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            shift++;
        }
        return (uint8_t)(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
    };
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            unsigned long pixel = XGetPixel(image, x, y);
            uint8_t *to = &shown[4 * ((size_t)y * w + x)];
            to[0] = channel(pixel, image->red_mask);
            to[1] = channel(pixel, image->green_mask);
            to[2] = channel(pixel, image->blue_mask);
            to[3] = 255;
        }
    }
    XDestroyImage(image);
    return shown;
}

TEST(RenderWindow, FramesArePresentedToTheWindow) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
    std::string home = TestEnv_Home();
    SDL_Window *window = OpenWindow(96, 64);
    ASSERT_NE(window, nullptr);

    // Red over the top rows, blue over the bottom rows.
    const r_color_t red = {1, 0, 0}, blue = {0, 0, 1};
    R_BeginFrame();
    R_DrawRect(0, 0, 96, 32, &red, 1);
    R_DrawRect(0, 32, 96, 32, &blue, 1);
    R_EndFrame();
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    EXPECT_EQ(R_SubmitFrame(&memory, 0, &stats, &reason), 1);
    EXPECT_EQ(stats.draw_calls, 1);
    uint8_t top[4] = {}, bottom[4] = {};
    EXPECT_TRUE(RB_ReadBackBuffer(10, 5, 1, 1, top));
    EXPECT_EQ(top[0], 255);
    // What the window shows, right side up.
    std::vector<uint8_t> shown = ShownPixels(window, 96, 64);
    ASSERT_EQ(shown.size(), (size_t)96 * 64 * 4);
    const uint8_t *shown_top = &shown[4 * (5 * 96 + 10)], *shown_bottom = &shown[4 * (58 * 96 + 10)];
    EXPECT_EQ(shown_top[0], 255);
    EXPECT_EQ(shown_top[2], 0);
    EXPECT_EQ(shown_bottom[0], 0);
    EXPECT_EQ(shown_bottom[2], 255);
    // A renderer in ordinary memory shows frames by putting their pixels, so
    // the driver keeps no window-sized buffers for the window itself.
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    if (renderer && strstr(renderer, "llvmpipe")) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_UNDEFINED);
    }

    // A resize goes through the device's reset and draws at the new size.
    int32_t resets = rb_reset_count;
    SDL_SetWindowSize(window, 120, 80);
    R_Resize(120, 80);
    EXPECT_EQ(rb_reset_count, resets + 1);
    R_BeginFrame();
    R_DrawRect(0, 0, 120, 80, &blue, 1);
    R_EndFrame();
    EXPECT_EQ(R_SubmitFrame(&memory, 0, &stats, &reason), 1);
    EXPECT_TRUE(RB_ReadBackBuffer(119, 79, 1, 1, bottom));
    EXPECT_EQ(bottom[2], 255);

    R_Shutdown();
    SDL_DestroyWindow(window);
    // SDL stays up: quitting it would unload the GL driver, whose small
    // leftovers could then no longer be told apart from ours.
    std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// A window presented a part at a time shows the whole frame: each frame
// moves a square, now along the window's edges, where the changed rectangle
// ends on the square itself, now through the middle. After every present the
// window's own pixels, as the X server holds them, are the back buffer's,
// which a whole redraw is checked against elsewhere.
TEST(RenderWindow, APartlyPresentedWindowShowsTheWholeFrame) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
    std::string home = TestEnv_Home();
    constexpr int32_t w = 96, h = 64, side = 12;
    SDL_Window *window = OpenWindow(w, h);
    ASSERT_NE(window, nullptr);
    const r_color_t grey = {0.4f, 0.4f, 0.4f}, green = {0.2f, 0.6f, 0.3f}, red = {1, 0, 0};
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    // A forced frame (the window lost its pixels) is presented whole: here
    // it changes the colour of the whole window too.
    struct {
        int32_t x, y;
        int32_t force;
        const r_color_t *paper;
    } squares[] = {{30, 20, 0, &grey},     {40, 24, 0, &grey},         {0, 0, 0, &grey},
                   {w - side, 0, 0, &grey}, {w - side, h - side, 0, &grey}, {0, h - side, 0, &grey},
                   {0, 20, 0, &grey},      {45, 0, 0, &grey},          {w - side, 30, 0, &grey},
                   {50, h - side, 0, &grey}, {13, 17, 1, &green},      {49, 31, 0, &green}};
    int32_t frame = 0;
    for (const auto &square : squares) {
        R_BeginFrame();
        R_DrawRect(0, 0, w, h, square.paper, 1);
        R_DrawRect(square.x, square.y, side, side, &red, 1);
        R_EndFrame();
        ASSERT_EQ(R_SubmitFrame(&memory, square.force, &stats, &reason), 1);
        if (frame++ >= 2 && !square.force) {
            EXPECT_LT((stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0), w * h / 2)
                << "frame " << frame - 1 << " was presented whole";
        }
        std::vector<uint8_t> back((size_t)w * h * 4);
        ASSERT_TRUE(RB_ReadBackBuffer(0, 0, w, h, back.data()));
        std::vector<uint8_t> shown = ShownPixels(window, w, h);
        ASSERT_EQ(shown.size(), back.size());
        for (int32_t i = 0; i < w * h; i++) {
            ASSERT_TRUE(memcmp(&back[4 * (size_t)i], &shown[4 * (size_t)i], 3) == 0)
                << "pixel " << i % w << ", " << i / w << " with the square at " << square.x << ", " << square.y
                << ": shown " << (int)shown[4 * (size_t)i] << " " << (int)shown[4 * (size_t)i + 1] << " "
                << (int)shown[4 * (size_t)i + 2] << ", drawn " << (int)back[4 * (size_t)i] << " "
                << (int)back[4 * (size_t)i + 1] << " " << (int)back[4 * (size_t)i + 2];
        }
    }
    R_Shutdown();
    SDL_DestroyWindow(window);
    std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// The X window behind an SDL window and its display; 0 when it has none.
static Window XWindowOf(SDL_Window *window, Display **display) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return 0;
    }
    *display = info.info.x11.display;
    return info.info.x11.window;
}

// A frame of grey paper with a red square of 12 pixels at (x, y), drawn and
// presented; R_SubmitFrame's answer.
static int SquareFrame(r_frame_memory_t *memory, rb_frame_stats_t *stats, int32_t w, int32_t h, int32_t x,
                       int32_t y) {
    const r_color_t grey = {0.4f, 0.4f, 0.4f}, red = {1, 0, 0};
    const char *reason = "";
    R_BeginFrame();
    R_DrawRect(0, 0, w, h, &grey, 1);
    R_DrawRect(x, y, 12, 12, &red, 1);
    R_EndFrame();
    return R_SubmitFrame(memory, 0, stats, &reason);
}

// A window that grew before the renderer was reset to its size (frames
// drawn before the program heard of the resize) is presented whole: the
// frame at its top-left corner and black where the back buffer does not
// reach, not what the screen held there.
TEST(RenderWindow, AWindowGrownBeforeItsResetIsPresentedWhole) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
    std::string home = TestEnv_Home();
    constexpr int32_t w = 96, h = 64, grown_w = 128, grown_h = 90;
    SDL_Window *window = OpenWindow(w, h);
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    Display *display = info.info.x11.display;
    // A white window beneath: what a grown window shows before it is drawn.
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(display, DefaultScreen(display));
    Window beneath = XCreateWindow(display, DefaultRootWindow(display), 0, 0, grown_w + 20, grown_h + 20, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display, beneath);
    XLowerWindow(display, beneath);
    XSync(display, False);
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    auto frame = [&](int32_t x) { return SquareFrame(&memory, &stats, w, h, x, 20); };
    for (int32_t x : {10, 20, 30}) {
        ASSERT_EQ(frame(x), 1);
    }
    SDL_SetWindowSize(window, grown_w, grown_h);
    int32_t drawable_w = 0, drawable_h = 0;
    XWindowAttributes attributes = {};
    for (int32_t tries = 0; tries < 100000 && (drawable_w != grown_w || attributes.height != grown_h); tries++) {
        SDL_PumpEvents();
        SDL_GL_GetDrawableSize(window, &drawable_w, &drawable_h);
        XGetWindowAttributes(display, info.info.x11.window, &attributes);
    }
    ASSERT_EQ(drawable_w, grown_w);
    ASSERT_EQ(attributes.height, grown_h);
    // The first frame at the new size is swapped whole; the next one may
    // be presented a part at a time again.
    ASSERT_EQ(frame(40), 1);
    ASSERT_EQ(frame(50), 1);
    EXPECT_LT((stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0), w * h / 2)
        << "the frame was drawn whole";
    std::vector<uint8_t> back((size_t)w * h * 4);
    ASSERT_TRUE(RB_ReadBackBuffer(0, 0, w, h, back.data()));
    std::vector<uint8_t> shown = ShownPixels(window, grown_w, grown_h);
    ASSERT_EQ(shown.size(), (size_t)grown_w * grown_h * 4);
    for (int32_t y = 0; y < grown_h; y++) {
        for (int32_t x = 0; x < grown_w; x++) {
            const uint8_t *s = &shown[4 * ((size_t)y * grown_w + x)];
            static const uint8_t black[3] = {0, 0, 0};
            const uint8_t *expected = x < w && y < h ? &back[4 * ((size_t)y * w + x)] : black;
            ASSERT_TRUE(memcmp(s, expected, 3) == 0) << "pixel " << x << ", " << y << ": shown " << (int)s[0] << " "
                                                      << (int)s[1] << " " << (int)s[2] << ", expected "
                                                      << (int)expected[0] << " " << (int)expected[1] << " "
                                                      << (int)expected[2];
        }
    }
    XDestroyWindow(display, beneath);
    R_Shutdown();
    SDL_DestroyWindow(window);
    std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// A frame that changes a small part of the window reaches the X server as
// that part only: what the window showed elsewhere (here a mark drawn
// straight into it, as another client could) stays as it was, and the
// changed part shows the new frame. Presenting the whole window for a small
// change would cost a painter's every stroke a copy of the whole window.
TEST(RenderWindow, APartlyChangedFrameReachesTheServerAsThatPartOnly) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
    std::string home = TestEnv_Home();
    constexpr int32_t w = 96, h = 64;
    SDL_Window *window = OpenWindow(w, h);
    ASSERT_NE(window, nullptr);
    Display *display = nullptr;
    Window shown_window = XWindowOf(window, &display);
    ASSERT_NE(shown_window, 0u);
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    auto frame = [&](int32_t x) { return SquareFrame(&memory, &stats, w, h, x, 40); };
    for (int32_t x : {4, 8, 12}) {
        ASSERT_EQ(frame(x), 1);
    }
    // A green mark over the top rows, which no frame below changes.
    GC gc = XCreateGC(display, shown_window, 0, nullptr);
    XSetForeground(display, gc, 0x00FF00);
    XFillRectangle(display, shown_window, gc, 0, 0, w, 20);
    XFreeGC(display, gc);
    XSync(display, False);
    ASSERT_EQ(frame(60), 1);
    EXPECT_LT((stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0), w * h / 2)
        << "the frame was drawn whole";
    std::vector<uint8_t> back((size_t)w * h * 4);
    ASSERT_TRUE(RB_ReadBackBuffer(0, 0, w, h, back.data()));
    std::vector<uint8_t> shown = ShownPixels(window, w, h);
    ASSERT_EQ(shown.size(), back.size());
    int32_t marked = 0;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const uint8_t *s = &shown[4 * ((size_t)y * w + x)];
            const uint8_t *b = &back[4 * ((size_t)y * w + x)];
            static const uint8_t green[3] = {0, 255, 0};
            int changed = x >= stats.redrawn.x0 && x < stats.redrawn.x1 && y >= stats.redrawn.y0 &&
                          y < stats.redrawn.y1;
            const uint8_t *expected = changed || y >= 20 ? b : green;
            marked += !changed && y < 20;
            ASSERT_TRUE(memcmp(s, expected, 3) == 0)
                << "pixel " << x << ", " << y << ": shown " << (int)s[0] << " " << (int)s[1] << " " << (int)s[2]
                << ", expected " << (int)expected[0] << " " << (int)expected[1] << " " << (int)expected[2];
        }
    }
    EXPECT_GT(marked, 0) << "the changed part covers the mark";
    R_Shutdown();
    SDL_DestroyWindow(window);
    std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}
