/*
 * Gives the toolkit's tests process-wide state that each test can set up and undo: a home folder,
 * the hunk, and a clock hook that answers with a static number.
 */
#include "tests/widgets/widget_test_env.h"

#include <ftw.h>
#include <stdio.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "utilities/mem_hunk.h"
#include "utilities/standard.h"

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

ScopedHome::ScopedHome() : path(TestEnv_Home()) {}

// Depth first, since remove() deletes a folder only once it is empty; FTW_PHYS makes the walk
// remove a symbolic link itself instead of following it.
ScopedHome::~ScopedHome() { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void WidgetTest_InitHunk(void) {
    if (!hunk) {
        Hunk_Init(HUNK_SIZE);
    }
}

uint32_t ScopedClock::now;

static uint32_t ReadTestClock(void) { return ScopedClock::now; }

ScopedClock::ScopedClock(uint32_t start) {
    now = start;
    Std_SetClockHook(ReadTestClock);
}

ScopedClock::~ScopedClock() { Std_SetClockHook(nullptr); }
