// Holds the job worker on a job of its own, so that jobs queued behind it
// stay unfinished until the test lets go: the state a brush is in right
// after the program starts, while its first tips are still being built.
#pragma once

#include "utilities/standard.h"
#include "utilities/os_job.h"

struct held_worker_t {
    std_event_t *running = nullptr;  // set once the worker has taken the hold
    std_event_t *open = nullptr;     // the worker waits on it
    job_t *job = nullptr;
};

// Returns once the worker runs the holding job; false when it never took it.
bool HeldWorker_Hold(held_worker_t *held);
// Lets the worker go on and collects the holding job. Safe to call twice.
void HeldWorker_Release(held_worker_t *held);
