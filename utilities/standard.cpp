// The clock, critical sections and events, and time formatting.
#include "utilities/standard.h"

#include <string.h>
#include <time.h>

#include "sys/sys.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"

// Supplies a millisecond clock that starts near 30000, a local-time formatter, and thin wrappers
// that pass events and critical sections to the system layer. The clock subtracts an anchor fixed
// at first use, and changing its source makes the next reading fix a new one.
static uint32_t (*clock_hook)(void);
static int32_t clock_anchored;
static uint32_t clock_anchor;

// 32 bits wrap after about 49.7 days; unsigned differences stay right across one wrap.
static uint32_t SystemTimer(void) {
    return clock_hook ? clock_hook() : (uint32_t)Sys_MonotonicMilliseconds();
}

uint32_t Std_Milliseconds(void) {
    uint32_t now = SystemTimer();
    if (!__atomic_load_n(&clock_anchored, __ATOMIC_ACQUIRE)) {
        // The first reading is thus 30000: a timer at 100000 gives the anchor 70000. A timer at
        // 10000 wraps the anchor, and the subtraction below wraps back to 30000.
        uint32_t anchor = now - 30000u;
        // 0 is unset, 2 is being set, 1 is ready. Threads that lose the exchange spin until 1, so
        // none reads the anchor before it is written.
        int32_t expected = 0;
        // The first caller of any thread fixes the anchor once.
        if (__atomic_compare_exchange_n(&clock_anchored, &expected, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            clock_anchor = anchor;
            __atomic_store_n(&clock_anchored, 1, __ATOMIC_RELEASE);
        }
        while (__atomic_load_n(&clock_anchored, __ATOMIC_ACQUIRE) != 1) {
        }
    }
    return now - clock_anchor;
}

// Null restores the system timer. Readings from before and after the change are not comparable.
void Std_SetClockHook(uint32_t (*source)(void)) {
    clock_hook = source;
    __atomic_store_n(&clock_anchored, 0, __ATOMIC_RELEASE);
}

char *Std_FormatTime(char *buffer, int size, int64_t time) {
    char text[64] = {0};
    time_t t = (time_t)time;
    struct tm tm;
    if (localtime_r(&t, &tm)) {
        asctime_r(&tm, text);
    }
    char *parts[128];
    int n = Str_SplitArgs(parts, 128, text);
    (void)n;
    // asctime orders weekday, month, day, time, year; the output is year, month, day, time.
    Str_Printf(buffer, size, "%s %s %s %s", parts[4], parts[1], parts[2], parts[3]);
    return buffer;
}

std_event_t *Std_CreateEvent(void) {
    std_event_t *event = Sys_CreateEvent();
    if (!event) {
        Win_ReportAssert("Assert fail in %s @ %i", "standard", 290);
    }
    return event;
}

void Std_DestroyEvent(std_event_t *event) { Sys_DestroyEvent(event); }

void Std_SetEvent(std_event_t *event) { Sys_SetEvent(event); }

int Std_WaitEvent(std_event_t *event, int milliseconds) { return Sys_WaitEvent(event, milliseconds); }

std_critical_section_t *Std_CreateCriticalSection(void) {
    std_critical_section_t *section = Sys_CreateMutex();
    if (!section) {
        Win_ReportAssert("Assert fail in %s @ %i", "standard", 331);
    }
    return section;
}

void Std_DestroyCriticalSection(std_critical_section_t *section) { Sys_DestroyMutex(section); }

void Std_EnterCriticalSection(std_critical_section_t *section) { Sys_LockMutex(section); }

void Std_LeaveCriticalSection(std_critical_section_t *section) { Sys_UnlockMutex(section); }
