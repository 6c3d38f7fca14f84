// Named threads and their list.
#include "utilities/mt_thread.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sys/sys.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/assertion.h"

volatile int32_t thread_list_lock;

static thread_t thread_list = {&thread_list, &thread_list, 0, 0, 0, {0}, nullptr, nullptr};
static volatile int32_t thread_serial;
static int32_t thread_refused_told;

const char16_t *textThreadCannotStart =
    u"Corvella is short of memory: work it does in the background waits for now. What you paint is kept. Close "
    u"other documents or give Corvella more memory, then start it again.";

static void *ThreadEntry(void *record) {
    MT_ThreadStart((thread_t *)record);
    return nullptr;
}

int32_t MT_CreateThread(const char *name, thread_function_t function, void *argument) {
    int32_t serial = __atomic_fetch_add(&thread_serial, 1, __ATOMIC_SEQ_CST);

    thread_t *record = (thread_t *)Mem_Alloc(sizeof(thread_t));
    memset(record, 0, sizeof(thread_t));
    record->serial = serial;
    record->start_time = (int64_t)time(nullptr);
    record->function = function;
    record->argument = argument;
    if (name) {
        strncpy(record->name, name, sizeof(record->name) - 1);
    }

    int error = Sys_StartThread(ThreadEntry, record);
    if (error != 0) {
        // The thread never ran, so nobody else will free its record.
        Mem_Free(record);
        // A thread's stack is mapped as it starts: under a memory limit the
        // start fails for want of room (or of threads), which is no fault
        // of the program. The caller leaves the work undone; the person
        // hears it once, not at every try.
        if (error == EAGAIN || error == ENOMEM) {
            Print_Printfln("MT_CreateThread: thread \"%s\" could not start (%s)", name ? name : "", strerror(error));
            if (__atomic_exchange_n(&thread_refused_told, 1, __ATOMIC_ACQ_REL) == 0) {
                Print_ErrorWide(textThreadCannotStart);
            }
        } else {
            BUG();
        }
        return -1;
    }
    return serial;
}

void MT_ThreadStart(thread_t *record) {
    Sys_SetThreadName(record->name);

    Spin_Lock(&thread_list_lock);
    record->thread_id = Sys_ThreadId();
    record->prev = thread_list.prev;
    record->next = &thread_list;
    thread_list.prev->next = record;
    thread_list.prev = record;
    Spin_Unlock(&thread_list_lock);

    record->function(record->argument);

    Spin_Lock(&thread_list_lock);
    record->prev->next = record->next;
    record->next->prev = record->prev;
    Spin_Unlock(&thread_list_lock);

    Mem_Free(record);
}

static int CompareStartTime(const void *a, const void *b) {
    const thread_t *x = (const thread_t *)a;
    const thread_t *y = (const thread_t *)b;
    if (x->start_time != y->start_time) {
        return x->start_time < y->start_time ? -1 : 1;
    }
    // Threads started within the same second keep their creation order.
    return x->serial < y->serial ? -1 : (x->serial > y->serial);
}

void MT_ListThreads(void) {
    // The copies are taken under the list lock, so the heap lock (always the
    // last one taken) is taken inside it, never the other way round.
    Spin_Lock(&thread_list_lock);
    int count = 0;
    for (thread_t *t = thread_list.next; t != &thread_list; t = t->next) {
        count++;
    }
    thread_t *copies = (thread_t *)Mem_Alloc((int64_t)(count ? count : 1) * (int64_t)sizeof(thread_t));
    int n = 0;
    for (thread_t *t = thread_list.next; t != &thread_list; t = t->next) {
        copies[n] = *t;
        copies[n].next = nullptr;
        copies[n].prev = nullptr;
        n++;
    }
    Spin_Unlock(&thread_list_lock);

    qsort(copies, (size_t)n, sizeof(thread_t), CompareStartTime);
    int64_t now = (int64_t)time(nullptr);
    Print_Printf("---tid-- ---age--  -name---------\n");
    for (int i = 0; i < n; i++) {
        Print_Printf(" %7i   %6lld  %s\n", copies[i].thread_id, (long long)(now - copies[i].start_time), copies[i].name);
    }
    Print_Printf("%i threads, besides main-thread\n", n);
    Mem_Free(copies);
}

int64_t MT_GetWorkingSetSize(void) { return Sys_GetWorkingSetSize(); }
