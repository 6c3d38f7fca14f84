#include "tests/e2e/e2e_dialog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"

// After the test framework: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

static double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void E2E_ClickIntoDialog(int x, int y) {
    E2E_Move(x + 20, y);
    E2E_Move(x, y);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

bool E2E_WaitHeld(const std::function<bool()> &condition) {
    for (double end = Now() + E2E_DEADLINE_S; Now() < end; usleep(20 * 1000)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

e2e_held_dialog_t::e2e_held_dialog_t(const std::string &home)
    : log(home + "/held.log"), answer(home + "/held.answer") {
    unlink(log.c_str());
    unlink(answer.c_str());
    mkfifo(answer.c_str(), 0600);
    path = getenv("PATH");
    setenv("PATH", (std::string(TestEnv_StandInPrograms()) + "/held:" + path).c_str(), 1);
    setenv("CORVELLA_STAND_IN_LOG", log.c_str(), 1);
    setenv("CORVELLA_STAND_IN_ANSWER", answer.c_str(), 1);
}

e2e_held_dialog_t::~e2e_held_dialog_t() {
    setenv("PATH", path.c_str(), 1);
    unsetenv("CORVELLA_STAND_IN_LOG");
    unsetenv("CORVELLA_STAND_IN_ANSWER");
    unlink(answer.c_str());
}

pid_t e2e_held_dialog_t::Pid(void) const {
    std::string text = TestEnv_ReadFile(log);
    return text.rfind("zenity ", 0) == 0 ? (pid_t)atoi(text.c_str() + 7) : 0;
}

bool e2e_held_dialog_t::WaitOpen(void) const {
    return E2E_WaitHeld([&] { return Pid() != 0; });
}

void e2e_held_dialog_t::Answer(const std::string &chosen) {
    int fd = open(answer.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string line = chosen + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), (ssize_t)line.size());
    close(fd);
}
