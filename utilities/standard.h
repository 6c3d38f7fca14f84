// The program's clock and the makers of its synchronisation objects.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Milliseconds since an anchor that makes the first reading 30000; wraps at
// 2^32. Compare times only by their difference.
uint32_t Std_Milliseconds(void);
// Tests replace the time source here (null restores the monotonic clock).
void Std_SetClockHook(uint32_t (*source)(void));

char *Std_FormatTime(char *buffer, int size, int64_t time);

typedef struct sys_event_s std_event_t;
typedef struct sys_mutex_s std_critical_section_t;

// An auto-reset event, initially not signalled.
std_event_t *Std_CreateEvent(void);
void Std_DestroyEvent(std_event_t *event);
void Std_SetEvent(std_event_t *event);
int Std_WaitEvent(std_event_t *event, int milliseconds);

std_critical_section_t *Std_CreateCriticalSection(void);
void Std_DestroyCriticalSection(std_critical_section_t *section);
void Std_EnterCriticalSection(std_critical_section_t *section);
void Std_LeaveCriticalSection(std_critical_section_t *section);
