// Threads: starting them detached, naming them, sleeping, and the working
// set of the process.
#include "sys/sys.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int Sys_StartThread(void *(*entry)(void *), void *argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The default stack is the stack limit, 8 MiB, all of it reserved in the
    // address space as the thread starts: under a limit on that space twenty
    // threads took a third of it, and a thread started later found no room.
    pthread_attr_setstacksize(&attr, SYS_THREAD_STACK);
    // Nobody ever joins a thread: whoever needs to know that one finished
    // watches a flag of its own.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    return error;
}

void Sys_SetThreadName(const char *name) {
    char cut[16];
    snprintf(cut, sizeof(cut), "%s", name);
    pthread_setname_np(pthread_self(), cut);
}

void Sys_SleepMilliseconds(int milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int64_t Sys_GetWorkingSetSize(void) {
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) {
        return 0;
    }
    long long pages = 0, resident = 0;
    int got = fscanf(f, "%lld %lld", &pages, &resident);
    fclose(f);
    if (got != 2) {
        return 0;
    }
    return (int64_t)resident * (int64_t)sysconf(_SC_PAGESIZE);
}

// ---- scheduling ----------------------------------------------------------------

// On Linux a nice value belongs to one thread: PRIO_PROCESS with a thread's
// id reaches that thread alone.
int Sys_GetThreadNice(int thread_id) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, (id_t)thread_id);
    return errno == 0 ? nice : 0;
}

int Sys_SetThreadNice(int thread_id, int nice) {
    return setpriority(PRIO_PROCESS, (id_t)thread_id, nice) == 0 ? 0 : errno;
}

int Sys_LowestAllowedNice(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NICE, &limit) != 0) {
        return 19;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) {
        return -20;
    }
    int lowest = 20 - (int)limit.rlim_cur;
    return lowest > 19 ? 19 : lowest;
}
