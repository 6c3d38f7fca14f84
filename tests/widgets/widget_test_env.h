// What the toolkit's tests share: a private home folder that is removed
// again, the hunk the widget records come from, and a clock the tests move.
#pragma once

#include <stdint.h>

#include <string>

// Points HOME and XDG_* at a fresh folder for the life of the record and
// removes the folder with everything in it afterwards.
struct ScopedHome {
    ScopedHome();
    ~ScopedHome();
    std::string path;
};

// Creates the hunk once per process.
void WidgetTest_InitHunk(void);

// While alive, Std_Milliseconds reads `now`, which the test moves.
struct ScopedClock {
    explicit ScopedClock(uint32_t start = 100000);
    ~ScopedClock();
    void Advance(uint32_t ms) { now += ms; }
    static uint32_t now;
};
