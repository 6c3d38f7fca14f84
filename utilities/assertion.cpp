// Assertion reports: every broken invariant of every library is formatted,
// counted and kept here, then handed to the hook that decides what follows.
// The program's start installs the platform's panic handler as the hook;
// until a hook is installed a report is counted and the caller goes on.
#include "utilities/assertion.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "utilities/mt_sprintf.h"
#include "utilities/spin.h"

win_assert_hook_t win_assert_hook;
volatile int32_t win_assert_count;

static char last_assert_text[4096];
static volatile int32_t assert_text_lock;

volatile int32_t win_assert_shortage;

static int Report(const char *format, va_list args) {
    char text[4096];
    MT_VsnPrintf(text, sizeof(text), format, args);
    __atomic_add_fetch(&win_assert_count, 1, __ATOMIC_SEQ_CST);
    Spin_Lock(&assert_text_lock);
    memcpy(last_assert_text, text, sizeof(text));
    last_assert_text[sizeof(last_assert_text) - 1] = 0;
    Spin_Unlock(&assert_text_lock);
    win_assert_hook_t hook = win_assert_hook;
    return hook ? hook(text) : 1;
}

int Win_ReportAssert(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = Report(format, args);
    va_end(args);
    return result;
}

int Win_ReportShortage(const char *format, ...) {
    __atomic_store_n(&win_assert_shortage, 1, __ATOMIC_SEQ_CST);
    va_list args;
    va_start(args, format);
    int result = Report(format, args);
    va_end(args);
    return result;
}

void Win_GetLastAssertText(char *buffer, int size) {
    if (size < 1) {
        return;
    }
    Spin_Lock(&assert_text_lock);
    snprintf(buffer, (size_t)size, "%s", last_assert_text);
    Spin_Unlock(&assert_text_lock);
}

