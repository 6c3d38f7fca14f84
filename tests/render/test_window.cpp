// The renderer on a real window, as the program runs it: an SDL window made
// for OpenGL 3.3 core, frames presented to it right side up.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "corvella/render/r_local.h"
#include "tests/common/test_env.h"
#include "win/win_mt_system.h"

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
    if (window && !R_Init(width, height, window)) {
        ADD_FAILURE() << "the renderer did not start on the window";
        SDL_DestroyWindow(window);
        return nullptr;
    }
    return window;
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
    // The window's own pixels (Mesa's software buffers keep what was shown):
    // its rows run bottom to top, so the present turned the picture over.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(10, 64 - 1 - 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
    glReadPixels(10, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[2], 255);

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

// A window presented a part at a time shows what the back buffer holds:
// each frame moves a square, and the window's pixels (rows bottom to top)
// are the back buffer's after every present.
TEST(RenderWindow, APartlyPresentedWindowShowsTheWholeFrame) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
    std::string home = TestEnv_Home();
    constexpr int32_t w = 96, h = 64;
    SDL_Window *window = OpenWindow(w, h);
    ASSERT_NE(window, nullptr);
    const r_color_t grey = {0.4f, 0.4f, 0.4f}, red = {1, 0, 0};
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    for (int32_t step = 0; step < 8; step++) {
        R_BeginFrame();
        R_DrawRect(0, 0, w, h, &grey, 1);
        R_DrawRect(4 + step * 9, 10 + step * 3, 12, 12, &red, 1);
        R_EndFrame();
        ASSERT_EQ(R_SubmitFrame(&memory, 0, &stats, &reason), 1);
        if (step >= 2) {
            EXPECT_LT((stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0), w * h / 2);
        }
        std::vector<uint8_t> back((size_t)w * h * 4), shown((size_t)w * h * 4);
        ASSERT_TRUE(RB_ReadBackBuffer(0, 0, w, h, back.data()));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
        for (int32_t y = 0; y < h; y++) {
            ASSERT_EQ(memcmp(&back[(size_t)y * w * 4], &shown[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4), 0)
                << "row " << y << " after frame " << step;
        }
    }
    R_Shutdown();
    SDL_DestroyWindow(window);
    std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}
