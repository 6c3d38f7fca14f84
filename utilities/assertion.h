// Assertion reports and the ASSERT and BUG checks every library uses.
#pragma once

#include <stdint.h>

typedef int (*win_assert_hook_t)(const char *text);

extern win_assert_hook_t win_assert_hook;
extern volatile int32_t win_assert_count;

// Formats the report, counts it, keeps its text and hands it to the hook.
// Returns the hook's result (1 when there is none); 0 asks the caller to stop.
int Win_ReportAssert(const char *format, ...);
// The same for a failure for want of memory, which is no fault of the
// program: the hook learns it from `win_assert_shortage` and shows the
// person what ran short and what to do instead of the report's text, which
// goes to the log.
int Win_ReportShortage(const char *format, ...);
extern volatile int32_t win_assert_shortage;
// Copies the last report's text (always terminated) into the buffer.
void Win_GetLastAssertText(char *buffer, int size);

#define WIN_STOP() __builtin_trap()

// A broken invariant.
#define ASSERT(condition)                                                                 \
    do {                                                                                  \
        if (!(condition) && Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__) == 0) { \
            WIN_STOP();                                                                   \
        }                                                                                 \
    } while (0)

// A case that must not happen.
#define BUG()                                                                         \
    do {                                                                              \
        if (Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__) == 0) { \
            WIN_STOP();                                                               \
        }                                                                             \
    } while (0)
