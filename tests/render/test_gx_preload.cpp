// The graphics driver loaded ahead of the window: once the loading thread
// is finished, the window's own connection finds everything loaded, and no
// thread of it is left. A program of its own, so that nothing else in the
// process has loaded the driver before the first case looks.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <link.h>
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

// Threads of this process that carry `name`.
int ThreadsNamed(const std::string &name) {
    int found = 0;
    DIR *dir = opendir("/proc/self/task");
    for (dirent *d = dir ? readdir(dir) : nullptr; d; d = readdir(dir)) {
        if (d->d_name[0] == '.') {
            continue;
        }
        std::string comm = TestEnv_ReadFile(std::string("/proc/self/task/") + d->d_name + "/comm");
        found += comm == name + "\n";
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
