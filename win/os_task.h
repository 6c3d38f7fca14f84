// Background tasks: a work function on its own "TASK" thread, whose
// completion function the main thread runs once the work is done.
#pragma once

#include <stdint.h>

typedef intptr_t (*task_work_t)(void *argument);
typedef void (*task_completion_t)(intptr_t result);

struct task_t {
    task_work_t work;
    task_completion_t completion;
    void *argument;
    intptr_t result;        // written by the task thread before `done`
    volatile int32_t done;  // set to 1 by an atomic exchange
};

// Starts the work on a "TASK" thread; returns the task for the owner to
// poll, or null when no thread could start (the work was not begun and its
// argument stays the caller's).
task_t *OS_StartTask(task_work_t work, task_completion_t completion, void *argument);
// The body of a "TASK" thread.
void OS_TaskMain(void *task);
// The owner's per-frame poll: once the work is done, runs the completion
// function on the calling thread, frees the task and returns 1; else 0.
int OS_PollTask(task_t *task);
