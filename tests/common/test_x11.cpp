#include "tests/common/test_x11.h"

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sys/sys.h"
#include "tests/common/test_env.h"

extern char **environ;

// Two calls of Xlib, declared here: its header's macros clash with the test
// framework's names.
struct _XDisplay;
extern "C" _XDisplay *XOpenDisplay(const char *name);
extern "C" int XCloseDisplay(_XDisplay *display);

static pid_t xvfb_pid;


// The server picks a free display number itself and writes it once it
// answers: a number chosen here could be one another test's server holds,
// and the connection made to check it would then reach that server.
static bool StartWithScreen(const char *screen) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        return false;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    std::string fd = std::to_string(ends[1]);
    // Without -noreset the server starts over each time its last client
    // leaves, and a program connecting in that moment is refused: the check
    // below, or a program that ended, would make the next one fail.
    // Without -r a key held across a slow moment repeats: a loaded machine
    // would type letters the test never sent.
    const char *argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset", "-r", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    int error = posix_spawn(&xvfb_pid, argv[0], &actions, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (error != 0) {
        xvfb_pid = 0;
        close(ends[0]);
        return false;
    }
    // The number comes as one line; a server that fails closes the pipe.
    std::string number = TestX11_ReadDisplayNumber(ends[0]);
    if (number.empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        TestX11_StopXvfb();
        return false;
    }
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    _XDisplay *connection = XOpenDisplay(nullptr);
    if (!connection) {
        fprintf(stderr, "Xvfb on %s does not answer\n", display.c_str());
        TestX11_StopXvfb();
        return false;
    }
    XCloseDisplay(connection);
    return true;
}

bool TestX11_StartXvfb(void) { return StartWithScreen("64x48x24"); }

std::string TestX11_ReadDisplayNumber(int fd) {
    std::string number;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fd);
    return number;
}

bool TestX11_StartXvfbSized(int width, int height) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    return StartWithScreen(screen.c_str());
}

// Xvfb forgets a SIGTERM that lands while it is still setting up (its
// main loop clears the request as it starts), so a test done before the
// server settled waited on it for ever. It gets ten seconds to go, then is
// killed.
void TestX11_StopXvfb(void) {
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (waitpid(xvfb_pid, nullptr, WNOHANG) != 0) {
                break;
            }
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= 10) {
                kill(xvfb_pid, SIGKILL);
                waitpid(xvfb_pid, nullptr, 0);
                break;
            }
            usleep(5000);
        }
        xvfb_pid = 0;
    }
}

int TestX11_Run(const std::vector<std::string> &args, const std::string &in, const std::string &out,
                int limit_seconds) {
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    if (limit_seconds > 0) {
        const uint64_t until = Sys_MonotonicMilliseconds() + 1000 * (uint64_t)limit_seconds;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Sys_MonotonicMilliseconds() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return TESTX11_NEVER_ENDED;
            }
            Sys_SleepMilliseconds(5);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestX11_XclipOut(const std::string &folder, const char *target) {
    std::string file = folder + "/xclip.out";
    int status = TestX11_Run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target}, "", file);
    return status == 0 ? TestEnv_ReadFile(file) : std::string();
}

bool TestX11_XclipIn(const std::string &folder, const char *target, const std::string &bytes) {
    std::string file = folder + "/xclip.in";
    TestEnv_WriteFile(file, bytes);
    if (TestX11_Run({"/usr/bin/xclip", "-i", "-selection", "clipboard", "-t", target}, file) != 0) {
        return false;
    }
    for (int i = 0; i < 200; i++) {
        // Until xclip owns the selection, an earlier offer of ours may still
        // answer for the same type.
        if (TestX11_XclipOut(folder, target) == bytes) {
            return true;
        }
        Sys_SleepMilliseconds(10);
    }
    return false;
}

std::string TestX11_MagickRgba(const std::string &folder, const std::string &path) {
    std::string file = folder + "/magick.rgba";
    if (TestX11_Run({"/usr/bin/convert", path, "-depth", "8", "rgba:" + file}) != 0) {
        return "";
    }
    return TestEnv_ReadFile(file);
}
