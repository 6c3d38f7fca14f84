// Assertion reports, the panic restart, and showing a file in its folder.
#pragma once

#include <stdint.h>
#include <stdio.h>

typedef int (*win_assert_hook_t)(const char *text);

extern win_assert_hook_t win_assert_hook;
extern volatile int32_t win_assert_count;

// Formats the report, counts it, keeps its text and hands it to the hook.
// Returns the hook's result (1 when there is none); 0 asks the caller to stop.
int Win_ReportAssert(const char *format, ...);
// Copies the last report's text (always terminated) into the buffer.
void Win_GetLastAssertText(char *buffer, int size);
// The status of a process that ended on a failed assertion.
#define WIN_EXIT_ASSERT 1
// The default hook: writes "panic.txt", starts the program again with
// --panic and the text, and ends the process with WIN_EXIT_ASSERT. Never
// returns.
int Win_PanicHandler(const char *text);
// Marks this process as one that only shows a failure text: its own panic
// never starts another process.
void Win_SetPanicProcess(int on);
// Log files that the panic handler closes first, so that what they hold
// reaches the disk: the handler closes each open one and clears the pointer.
// Returns 0 when the table is full.
#define WIN_PANIC_FILES 4
int Win_RegisterPanicFile(FILE **file);
void Win_ShowInExplorer(const char16_t *path);
// The file manager's properties window of a file (else its folder).
void Win_ShowFileProperties(const char16_t *path);
// Opens a file in the program the desktop chose for it.
void Win_OpenWithSystem(const char16_t *path);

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
