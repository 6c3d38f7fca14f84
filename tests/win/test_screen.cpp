// The screen jobs against a real X server of the test's own (Xvfb).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/os_job.h"
#include "win/win_screen_async.h"

// Last: Xlib defines short macro names (None, Bool, Status) that clash.
#include <X11/Xlib.h>

extern char **environ;

namespace {

struct xvfb_t {
    pid_t pid = 0;
    std::string display;
};

// Starts Xvfb on a display number it picks itself (-displayfd), so servers
// started side by side by other tests or builds never collide; an empty
// display when that fails.
xvfb_t StartXvfb() {
    xvfb_t server;
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        return server;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return server;
    }
    std::string fd = std::to_string(fds[1]);
    const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x48x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        return server;
    }
    // The server writes its display number once it accepts connections.
    char number[32] = {0};
    size_t got = 0;
    while (got < sizeof(number) - 1) {
        ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
        if (n <= 0 || memchr(number, '\n', got + (size_t)n)) {
            got += n > 0 ? (size_t)n : 0;
            break;
        }
        got += (size_t)n;
    }
    close(fds[0]);
    if (got == 0 || number[0] < '0' || number[0] > '9') {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return server;
    }
    server.pid = pid;
    server.display = ":" + std::to_string(atoi(number));
    return server;
}

void StopXvfb(xvfb_t *server) {
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, nullptr, 0);
        server->pid = 0;
    }
}

void FinishOrFail(job_t *job, void *out) {
    for (int i = 0; i < 5000; i++) {
        if (OS_FinishJob(job, out)) {
            return;
        }
        Sys_SleepMilliseconds(1);
    }
    FAIL() << "screen job never finished";
}

int16_t Q14(int v) { return (int16_t)((16384 * v + 31) / 255); }

TEST(ScreenJobs, PickAndCaptureFromTheRootWindow) {
    TestEnv_Home();
    xvfb_t server = StartXvfb();
    if (server.display.empty()) {
        GTEST_SKIP() << "Xvfb is not available";
    }
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", server.display.c_str(), 1);

    // Paint the root: the left half one colour, the right half another.
    Display *display = XOpenDisplay(server.display.c_str());
    ASSERT_NE(display, nullptr);
    Window root = DefaultRootWindow(display);
    GC gc = XCreateGC(display, root, 0, nullptr);
    XSetSubwindowMode(display, gc, IncludeInferiors);
    XSetForeground(display, gc, 0x3366CC);
    XFillRectangle(display, root, gc, 0, 0, 32, 48);
    XSetForeground(display, gc, 0xFF8001);
    XFillRectangle(display, root, gc, 32, 0, 32, 48);
    XSync(display, False);

    OS_InitJobs();
    struct {
        int origin_x, origin_y, x, y;
        int r, g, b;
    } picks[] = {
        {0, 0, 5, 5, 0x33, 0x66, 0xCC},
        {10, 20, 25, 3, 0xFF, 0x80, 0x01},  // client (25, 3) is screen (35, 23)
        {40, 0, -30, 47, 0x33, 0x66, 0xCC},
    };
    for (auto &p : picks) {
        Win_SetClientOrigin(p.origin_x, p.origin_y);
        win_screen_point_t *point = (win_screen_point_t *)OS_CreateJob(Win_PickScreenColor, sizeof(win_screen_point_t),
                                                                       sizeof(win_screen_color_t));
        *point = {p.x, p.y};
        job_t *job = OS_StartJob(point);
        win_screen_color_t color = {};
        FinishOrFail(job, &color);
        EXPECT_EQ(color.red, Q14(p.r)) << p.x << "," << p.y;
        EXPECT_EQ(color.green, Q14(p.g));
        EXPECT_EQ(color.blue, Q14(p.b));
        EXPECT_EQ(color.alpha, 0x4000);
    }
    Win_SetClientOrigin(0, 0);

    // A square across the top-left corner and the colour border: the part
    // off the screen is black, the rest is read.
    int32_t result_size = 4 * 4 * 4 + 8;
    win_screen_rect_t *rect = (win_screen_rect_t *)OS_CreateJob(ScreenRect, sizeof(win_screen_rect_t), result_size);
    *rect = {-2, -2, 4, 4};
    job_t *job = OS_StartJob(rect);
    std::vector<uint8_t> out(result_size);
    FinishOrFail(job, out.data());
    win_screen_capture_t *capture = (win_screen_capture_t *)out.data();
    ASSERT_EQ(capture->width, 4);
    ASSERT_EQ(capture->height, 4);
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            const uint8_t *px = capture->pixels + (row * 4 + col) * 4;
            bool on_screen = row >= 2 && col >= 2;
            EXPECT_EQ(px[0], on_screen ? 0x33 : 0) << row << "," << col;
            EXPECT_EQ(px[1], on_screen ? 0x66 : 0);
            EXPECT_EQ(px[2], on_screen ? 0xCC : 0);
            EXPECT_EQ(px[3], 255);
        }
    }

    // A result block too small for the rectangle is refused, not overrun.
    rect = (win_screen_rect_t *)OS_CreateJob(ScreenRect, sizeof(win_screen_rect_t), 16);
    *rect = {0, 0, 8, 8};
    job = OS_StartJob(rect);
    uint8_t small[16];
    FinishOrFail(job, small);
    EXPECT_EQ(((win_screen_capture_t *)small)->width, 0);

    OS_ShutdownJobs();
    XFreeGC(display, gc);
    XCloseDisplay(display);
    StopXvfb(&server);
    if (saved.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

}  // namespace
