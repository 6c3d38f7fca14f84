/*
 * Puts a program's home on a small tmpfs and fills it to the last byte, so a test can count the
 * yellow pixels of the notice that follows. Mount must come before the program starts, as a
 * process takes its environment at launch.
 */
#include "tests/e2e/e2e_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

bool e2e_small_home_t::Mount(const std::string &where, int mib, std::string *why) {
    root = where;
    mkdir(root.c_str(), 0700);
    std::string options = "size=" + std::to_string(mib) + "m,mode=0700";
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = std::string("tmpfs: ") + strerror(errno);
        return false;
    }
    // Set only once the mount holds: after a failure the destructor has no variables to restore
    // and just removes the folder.
    mounted = true;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char *value = getenv(name);
        saved.push_back({name, value ? value : ""});
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    return true;
}

e2e_small_home_t::~e2e_small_home_t() {
    for (const auto &s : saved) {
        setenv(s.first.c_str(), s.second.c_str(), 1);
    }
    if (mounted) {
        // A lazy detach works even while a process still has files open there, and frees the
        // folder for rmdir.
        umount2(root.c_str(), MNT_DETACH);
    }
    rmdir(root.c_str());
}

void E2E_FillDisk(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(1 << 20, 'x');
    // A write that fails or falls short halves the size, from 1 MiB down to single bytes, so the
    // last failure means no byte fits.
    for (size_t size = chunk.size(); size > 0; size /= 2) {
        while (write(fd, chunk.data(), size) == (ssize_t)size) {
        }
    }
    // Taken before close, which may change errno.
    int error = errno;
    close(fd);
    ASSERT_EQ(error, ENOSPC);
}

int E2E_NoticePixels(const e2e_screen_t &screen, const e2e_window_box_t &box) {
    // The blue limit keeps white (255, 255, 255) out.
    return E2E_Count(screen, box.x, box.y, box.x + box.width, box.y + box.height / 2,
                     [](e2e_rgb_t c) { return c.r > 230 && c.g > 180 && c.b < 140; });
}
