// The engine's start and end: one table of its modules, each with its start
// and its end, serves the start, a start that fails and the shut-down.
#pragma once

#include <stdint.h>

// A module of the engine. A start that cannot fail is `start`; one that can
// is `try_start`, 0 when it failed. `end` returns the module to the state a
// fresh engine finds it in; it runs also after a failed `try_start`.
struct sv_module_t {
    const char *name;
    void (*start)(void);
    int (*try_start)(void);
    void (*end)(void);
};

// The modules in the order they start; the ends run in the reverse order.
const sv_module_t *SV_Modules(int32_t *count);

// The start's seam: `refuse`, when set, is asked before each module starts
// and fails the start there when it answers 1, as a start of that module
// that failed at once would; `ended` hears each module's end after it ran.
struct sv_start_hooks_t {
    int (*refuse)(int32_t module);
    void (*ended)(int32_t module);
};
extern sv_start_hooks_t sv_start_hooks;
