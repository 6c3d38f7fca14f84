// Events and mutexes over pthreads, and the monotonic clock.
#include "sys/sys.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct sys_event_s {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signalled;
};

struct sys_mutex_s {
    pthread_mutex_t mutex;
};

sys_event_t *Sys_CreateEvent(void) {
    sys_event_t *event = (sys_event_t *)calloc(1, sizeof(sys_event_t));
    if (!event) {
        return nullptr;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->cond, &attr);
    pthread_condattr_destroy(&attr);
    return event;
}

void Sys_DestroyEvent(sys_event_t *event) {
    if (!event) {
        return;
    }
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    free(event);
}

// The signal goes after the unlock: a waiter woken while the setter still
// held the mutex went straight back to sleep on it, two wake-ups of the
// storage thread for each packet. A waiter cannot miss it: it checks the
// flag under the mutex and is counted in the condition before it lets go.
// Every event outlives its setters (their threads end or report through a
// flag set after this returns before anyone frees it).
void Sys_SetEvent(sys_event_t *event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = 1;
    pthread_mutex_unlock(&event->mutex);
    pthread_cond_signal(&event->cond);
}

int Sys_WaitEvent(sys_event_t *event, int milliseconds) {
    pthread_mutex_lock(&event->mutex);
    if (milliseconds < 0) {
        while (!event->signalled) {
            pthread_cond_wait(&event->cond, &event->mutex);
        }
    } else {
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        while (!event->signalled) {
            if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) {
                break;
            }
        }
    }
    int got = event->signalled;
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex);
    return got;
}

sys_mutex_t *Sys_CreateMutex(void) {
    sys_mutex_t *mutex = (sys_mutex_t *)calloc(1, sizeof(sys_mutex_t));
    if (!mutex) {
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex;
}

void Sys_DestroyMutex(sys_mutex_t *mutex) {
    if (mutex) {
        pthread_mutex_destroy(&mutex->mutex);
        free(mutex);
    }
}

void Sys_LockMutex(sys_mutex_t *mutex) { pthread_mutex_lock(&mutex->mutex); }

void Sys_UnlockMutex(sys_mutex_t *mutex) { pthread_mutex_unlock(&mutex->mutex); }

uint64_t Sys_MonotonicMilliseconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

int Sys_TryLockMutex(sys_mutex_t *mutex) { return pthread_mutex_trylock(&mutex->mutex) == 0; }
