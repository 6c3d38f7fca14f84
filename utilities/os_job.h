// The job worker "JOBS": one thread that runs submitted callbacks, highest
// priority first and the oldest first among equals. A job carries a private
// copy of its input; the requester polls for the result.
#pragma once

#include <stdint.h>

#include "utilities/standard.h"

#define JOB_MAGIC 0x51CACB

typedef void (*job_callback_t)(void *argument, void *result);

// One heap block: this header, the argument block, the result block.
struct alignas(16) job_t {
    job_t *next;
    job_t *prev;
    volatile int32_t done;     // set to 1 by the worker after the callback
    volatile int32_t priority; // higher runs first
    job_callback_t callback;
    void *result;
    void *argument;
    int32_t result_size;
    int32_t argument_size;
    int32_t magic;
};

// The shared state of the job system. It belongs to the main thread and the
// worker together and is freed by whichever lets go of it last.
struct job_queue_t {
    job_t submitted;  // circular submission queue; this is its head
    std_critical_section_t *lock;
    std_event_t *wake;
    std_event_t *finished;  // set once the worker has ended
    std_event_t *ran;       // set after each job is marked done
    volatile int32_t quit;
    volatile int32_t worker_done;
    volatile int32_t owners;
};

extern job_queue_t *job_queue;
extern volatile int32_t job_initialised;

void OS_InitJobs(void);
// Returns the argument block for the requester to fill; the result block is zeroed.
void *OS_CreateJob(job_callback_t callback, int32_t argument_size, int32_t result_size);
// Submits the job whose argument block this is; returns the job.
job_t *OS_StartJob(void *argument);
void OS_SetJobPriority(job_t *job, int32_t priority);
// 0 while the job is queued or running; otherwise copies the result block to
// `destination` (when given), frees the job and returns 1.
int OS_FinishJob(job_t *job, void *destination);
// Sleeps until `job` is done or `milliseconds` have passed; 1 when done.
int OS_WaitJob(job_t *job, int32_t milliseconds);
// Stops the worker, waiting at most 1000 ms for it.
void OS_ShutdownJobs(void);
// The body of the "JOBS" thread.
void OS_JobWorker(void *queue);
