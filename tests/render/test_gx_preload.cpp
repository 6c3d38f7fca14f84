// The graphics driver loaded ahead of the window: once the loading thread
// is finished, the window's own connection finds everything loaded, and no
// thread of it is left. A program of its own, so that nothing else in the
// process has loaded the driver before the first case looks.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "sys/sys_gx.h"
#include "tests/common/test_env.h"

namespace {

int CountLoaded(struct dl_phdr_info *, size_t, void *count) {
    (*(int *)count)++;
    return 0;
}

int LoadedObjects(void) {
    int count = 0;
    dl_iterate_phdr(CountLoaded, &count);
    return count;
}

// Threads of this process that carry `name` and still hold its memory. A
// joined thread's task stays listed for a moment while the kernel finishes
// its exit (the join returns once the thread let go of its stack), longer on
// a busy machine; by then it has left the process's memory, and its stat
// gives no virtual size.
int ThreadsNamed(const std::string &name) {
    int found = 0;
    DIR *dir = opendir("/proc/self/task");
    for (dirent *d = dir ? readdir(dir) : nullptr; d; d = readdir(dir)) {
        if (d->d_name[0] == '.') {
            continue;
        }
        const std::string task = std::string("/proc/self/task/") + d->d_name;
        if (TestEnv_ReadFile(task + "/comm") != name + "\n") {
            continue;
        }
        // The fields after the name's closing parenthesis; the virtual size
        // is the 23rd field of the line, the 21st of these.
        const std::string stat = TestEnv_ReadFile(task + "/stat");
        const size_t close = stat.rfind(')');
        unsigned long long vsize = 0;
        const char *fields = " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %*u %llu";
        if (close == std::string::npos || sscanf(stat.c_str() + close + 1, fields, &vsize) != 1) {
            vsize = 0;
        }
        found += vsize != 0;
    }
    if (dir) {
        closedir(dir);
    }
    return found;
}

// The loading connection is closed when the thread ends; the driver it
// loaded would go with it, and the window's connection would load it all
// again. After the finish, asking GLX on a new connection loads nothing.
TEST(DriverLoad, TheWindowsConnectionFindsTheDriverLoaded) {
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        GTEST_SKIP() << "no X display";
    }
    int before = LoadedObjects();
    Gx_StartDriverLoad();
    Gx_FinishDriverLoad();
    int loaded = LoadedObjects();
    EXPECT_GT(loaded, before) << "the driver was loaded";
    EXPECT_EQ(ThreadsNamed("GL-LOAD"), 0);

    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_NE(glXQueryExtensionsString(display, DefaultScreen(display)), nullptr);
    EXPECT_EQ(LoadedObjects(), loaded) << "the window's connection loaded libraries again";
    XCloseDisplay(display);
}

// Without a display nothing starts; a finish without a start, or a second
// finish, returns at once.
TEST(DriverLoad, WithoutADisplayNothingStarts) {
    const char *name = getenv("DISPLAY");
    std::string saved = name ? name : "";
    unsetenv("DISPLAY");
    Gx_StartDriverLoad();
    EXPECT_EQ(ThreadsNamed("GL-LOAD"), 0);
    Gx_FinishDriverLoad();
    Gx_FinishDriverLoad();
    if (!saved.empty()) {
        setenv("DISPLAY", saved.c_str(), 1);
    }
}

}  // namespace
