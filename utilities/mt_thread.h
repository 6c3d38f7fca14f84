// Named threads of the program and the list that `thread_list` prints.
#pragma once

#include <stdint.h>

typedef void (*thread_function_t)(void *argument);

// One per running thread; owned by the thread, freed when its function returns.
struct thread_t {
    thread_t *next;
    thread_t *prev;
    int32_t thread_id;  // the system's id, filled in by the thread itself
    int32_t serial;     // 0 for the first thread created
    int64_t start_time; // seconds since 1970
    char name[64];
    thread_function_t function;
    void *argument;
};

// Guards the thread list (the main thread is not in it).
extern volatile int32_t thread_list_lock;

// Starts `function(argument)` on a new thread called `name` (cut to 63
// characters; the system sees at most 15). Returns the thread's serial, or
// -1 when the system had no room for another thread: the person is told
// (once a run) and the caller leaves the thread's work undone.
int32_t MT_CreateThread(const char *name, thread_function_t function, void *argument);
// The entry of every thread made by MT_CreateThread.
void MT_ThreadStart(thread_t *record);
// Prints the running threads, oldest first.
void MT_ListThreads(void);
// Resident memory of the process in bytes.
int64_t MT_GetWorkingSetSize(void);
