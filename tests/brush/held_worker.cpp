/*
 * Blocks the worker inside a job that signals `running` and then waits on `open` until the release
 * sets it.
 */
#include "tests/brush/held_worker.h"

#include <string.h>
#include <unistd.h>

namespace {

void Hold(void *argument, void *) {
    held_worker_t *held;
    memcpy(&held, argument, sizeof(held));
    Std_SetEvent(held->running);
    Std_WaitEvent(held->open, -1);
}

}  // namespace

bool HeldWorker_Hold(held_worker_t *held) {
    held->running = Std_CreateEvent();
    held->open = Std_CreateEvent();
    void *argument = OS_CreateJob(Hold, (int32_t)sizeof(held), 0);
    // The job's argument is the pointer itself, so it must be in place before the job starts.
    memcpy(argument, &held, sizeof(held));
    held->job = OS_StartJob(argument);
    return held->job != nullptr && Std_WaitEvent(held->running, 20000) != 0;
}

void HeldWorker_Release(held_worker_t *held) {
    if (held->open == nullptr) {
        return;
    }
    Std_SetEvent(held->open);
    // Polls about once a millisecond, for at least 20 seconds at most.
    for (int i = 0; held->job && i < 20000 && !OS_FinishJob(held->job, nullptr); i++) {
        usleep(1000);
    }
    held->job = nullptr;
    Std_DestroyEvent(held->running);
    Std_DestroyEvent(held->open);
    held->running = held->open = nullptr;
}
