// Tasks: one piece of work on a thread of its own, polled for completion.
#include "win/os_task.h"

#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/mt_thread.h"

// Runs work on its own thread through a zeroed heap record that the thread fills and the owner
// polls; the poll that finds it done frees it, so the pointer must not be used again.
task_t *OS_StartTask(task_work_t work, task_completion_t completion, void *argument) {
    task_t *task = (task_t *)Mem_Alloc(sizeof(task_t));
    memset(task, 0, sizeof(task_t));
    task->work = work;
    task->completion = completion;
    task->argument = argument;
    if (MT_CreateThread("TASK", OS_TaskMain, task) < 0) {
        Mem_Free(task);
        return nullptr;
    }
    return task;
}

void OS_TaskMain(void *record) {
    task_t *task = (task_t *)record;
    intptr_t result = task->work(task->argument);
    task->result = result;
    // Must stay the thread's last touch of the task: a poll seeing 1 reads the result and may free
    // the record at once.
    __atomic_exchange_n(&task->done, 1, __ATOMIC_SEQ_CST);
}

int OS_PollTask(task_t *task) {
    if (!task || !__atomic_load_n(&task->done, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    if (task->completion) {
        task->completion(task->result);
    }
    Mem_Free(task);
    return 1;
}
