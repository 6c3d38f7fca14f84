// A display whose server is there but does not answer at once (busy, or
// starting over as its last client left, which is what a window that hands
// its work to a new process leaves behind it) is waited for: the start
// opens its window on it, where it used to end with "the display does not
// answer". The test's display turns its first connection away unanswered
// and passes every later one on to a private Xvfb.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "sys/sys_display.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

namespace {

int ConnectTo(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (fd >= 0 && connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until either side closes.
void Pass(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        int from = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ? 0 : 1;
        ssize_t n = read(fds[from].fd, buffer, sizeof(buffer));
        if (n <= 0 || write(fds[1 - from].fd, buffer, (size_t)n) != n) {
            break;
        }
    }
    close(a);
    close(b);
}

struct late_display_t {
    int listener = -1;
    std::string name, path, server;
    std::atomic<int> turned_away{0};
    std::thread thread;

    bool Start(const std::string &real_display) {
        server = "/tmp/.X11-unix/X" + std::to_string(atoi(real_display.c_str() + 1));
        for (int number = 700; number < 900 && listener < 0; number++) {
            path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (access(path.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(),
                                                          F_OK) == 0) {
                continue;
            }
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            if (bind(fd, (sockaddr *)&address, sizeof(address)) == 0 && listen(fd, 16) == 0) {
                listener = fd;
                name = ":" + std::to_string(number);
            } else {
                close(fd);
            }
        }
        if (listener < 0) {
            return false;
        }
        thread = std::thread([this] {
            for (;;) {
                int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    return;  // the listener was shut down
                }
                if (turned_away.load() == 0) {
                    turned_away++;
                    close(client);  // unanswered
                    continue;
                }
                int upstream = ConnectTo(server);
                if (upstream < 0) {
                    close(client);
                    continue;
                }
                std::thread(Pass, client, upstream).detach();
            }
        });
        return true;
    }
    ~late_display_t() {
        if (listener >= 0) {
            shutdown(listener, SHUT_RDWR);
            if (thread.joinable()) {
                thread.join();
            }
            close(listener);
            unlink(path.c_str());
        }
    }
};

TEST(LateDisplay, AStartWaitsForADisplayThatAnswersLate) {
    TestEnv_Home();
    if (!TestX11_StartXvfb()) {
        GTEST_SKIP() << "no Xvfb";
    }
    const std::string real = getenv("DISPLAY");
    {
        late_display_t late;
        ASSERT_TRUE(late.Start(real)) << "no free display number";
        Sys_StopVideo();
        setenv("DISPLAY", late.name.c_str(), 1);
        EXPECT_GE(Sys_GetDisplayCount(), 1) << Sys_VideoError();
        EXPECT_EQ(late.turned_away.load(), 1) << "the display answered the first time: nothing was waited for";
        Sys_StopVideo();
        setenv("DISPLAY", real.c_str(), 1);
    }
    TestX11_StopXvfb();
}

}  // namespace
