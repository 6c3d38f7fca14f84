// A small home disk of the test's own: the program's home on a tmpfs
// mounted in the test process's private mount namespace (E2E_PrivateMounts),
// filled up while the program runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_lib.h"

// The program's home on a file system of `mib` MiB; HOME and the XDG folders
// point into it while this lives.
struct e2e_small_home_t {
    std::string root;
    std::vector<std::pair<std::string, std::string>> saved;
    bool mounted = false;

    bool Mount(const std::string &where, int mib, std::string *why);
    // The folder where the program keeps untitled documents and recovery copies.
    std::string RecoveryFolder(void) const { return root + "/.local/share/Corvella/Recovery"; }
    ~e2e_small_home_t();
};

// Writes a file until the disk has not one more byte of room.
void E2E_FillDisk(const std::string &path);

// The notices over the canvas (the full disk's among them): yellow boxes in
// the upper half of the window.
int E2E_NoticePixels(const e2e_screen_t &screen, const e2e_window_box_t &box);
