// The in-process connection between the engine and the storage thread: two
// message queues and their events.
#include "server/storage/x9_conn_loop.h"

#include <string.h>
#include <unistd.h>

#include "server/storage/x9_daemon.h"
#include "sys/sys_ending.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_thread.h"

// The queue struct is a sentinel in a circular list, so an empty queue points at itself and
// linking or unlinking a block needs no null checks.
static void QueueInit(x9_queue_t *queue) {
    queue->next = queue;
    queue->prev = queue;
    queue->length = 0;
}

static int QueueEmpty(x9_queue_t *queue) { return queue->next == queue; }

// Copies the bytes into a new block and appends it at the tail, while X9_PopMessage takes from the
// head, so messages leave in the order they came. A negative length is sent as an empty message.
void X9_PushMessage(x9_conn_t *connection, x9_queue_t *queue, int32_t length, const void *bytes) {
    if (length < 0) {
        length = 0;
    }
    // Header and payload share one allocation: the payload starts at block + 1, and X9_FreeMessage
    // steps back by one header to find what to free. The copy is made before the lock is taken, so
    // the other thread waits only for the relinking.
    x9_block_t *block =
        (x9_block_t *)Heap_LockedMalloc(nullptr, "x9_conn_loop", 76, (int64_t)sizeof(x9_block_t) + length);
    block->length = length;
    block->reserved = 0;
    if (length) {
        memcpy(block + 1, bytes, (size_t)length);
    }
    Std_EnterCriticalSection(connection->lock);
    block->next = queue;
    block->prev = queue->prev;
    queue->prev->next = block;
    queue->prev = block;
    Std_LeaveCriticalSection(connection->lock);
}

// Hands the payload to the caller, who must release it with X9_FreeMessage. An empty message still
// gives a non-null pointer; null means an empty queue and leaves out_length unset.
void *X9_PopMessage(x9_conn_t *connection, x9_queue_t *queue, int32_t *out_length) {
    Std_EnterCriticalSection(connection->lock);
    if (QueueEmpty(queue)) {
        Std_LeaveCriticalSection(connection->lock);
        return nullptr;
    }
    x9_block_t *block = queue->next;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    Std_LeaveCriticalSection(connection->lock);
    *out_length = block->length;
    return block + 1;
}

// Takes no lock, so it may run only once the storage thread is done with the connection.
static void FreeQueue(x9_queue_t *queue) {
    x9_block_t *block = queue->next;
    while (block != queue) {
        x9_block_t *next = block->next;
        Heap_LockedFree(block);
        block = next;
    }
    QueueInit(queue);
}

int32_t X9_Connect(const char16_t *name, x9_conn_t **out_connection) {
    x9_conn_t *connection = (x9_conn_t *)Heap_LockedMalloc(nullptr, "x9_conn_loop", 179, sizeof(x9_conn_t));
    memset(connection, 0, sizeof(*connection));
    connection->event = Std_CreateEvent();
    connection->reply_event = Std_CreateEvent();
    connection->lock = Std_CreateCriticalSection();
    QueueInit(&connection->replies);
    QueueInit(&connection->requests);
    *out_connection = connection;
    // Events, lock and both queues must exist by now, because the new thread may use them at once.
    if (MT_CreateThread("DATABASE", X9_ThreadMain, connection) < 0) {
        // Nothing could store the document: the session ends as at a
        // logout, keeping what the file holds, and says why.
        Sys_EndForShortage("the storage thread \"DATABASE\" could not start");
    }
    return 0;
}

// Returns 1 when the message is queued, not when it is handled, and 0 once the storage thread has
// finished.
int32_t X9_Send(x9_conn_t *connection, int32_t length, const void *bytes) {
    if (__atomic_load_n(&connection->finished, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    X9_PushMessage(connection, &connection->requests, length, bytes);
    // Set after the push, so a thread woken by it finds the message in the queue.
    Std_SetEvent(connection->event);
    return 1;
}

// Consumes the whole reply even when it does not fit: 10 bytes with a capacity of 4 copy 4 and
// drop the other 6. A result of 0 means either no reply or an empty one.
int32_t X9_ReceiveCopy(x9_conn_t *connection, int32_t capacity, void *buffer) {
    int32_t length;
    void *bytes = X9_PopMessage(connection, &connection->replies, &length);
    if (!bytes) {
        return 0;
    }
    int32_t n = length < capacity ? length : capacity;
    if (n < 0) {
        n = 0;
    }
    memcpy(buffer, bytes, (size_t)n);
    X9_FreeMessage(connection, bytes);
    return n;
}

void *X9_Receive(x9_conn_t *connection, int32_t *out_length) {
    return X9_PopMessage(connection, &connection->replies, out_length);
}

static int QueueHolds(x9_conn_t *connection, x9_queue_t *queue) {
    Std_EnterCriticalSection(connection->lock);
    int holds = !QueueEmpty(queue);
    Std_LeaveCriticalSection(connection->lock);
    return holds;
}

// The event may still be set by a reply already taken: the queue, not the
// event, says whether one waits, and a stale wake waits on.
int32_t X9_WaitReply(x9_conn_t *connection, int32_t milliseconds) {
    uint32_t start = Std_Milliseconds();
    for (;;) {
        if (QueueHolds(connection, &connection->replies)) {
            return 1;
        }
        // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32 ms,
        // so a 100 ms wait has 68 left.
        int32_t left = milliseconds - (int32_t)(Std_Milliseconds() - start);
        if (left <= 0 || !Std_WaitEvent(connection->reply_event, left)) {
            // One last look, since a reply may have arrived as the time ran out.
            return QueueHolds(connection, &connection->replies);
        }
    }
}

void X9_FreeMessage(x9_conn_t *connection, void *bytes) {
    if (bytes) {
        Heap_LockedFree((x9_block_t *)bytes - 1);
    }
}

void X9_Close(x9_conn_t *connection, int32_t close_type) {
    if (close_type == X9_CLOSE_DELETE) {
        __atomic_exchange_n(&connection->delete_flag, 1, __ATOMIC_SEQ_CST);
    }
    if (close_type == X9_CLOSE_KEEP || close_type == X9_CLOSE_DELETE) {
        __atomic_exchange_n(&connection->quit, 1, __ATOMIC_SEQ_CST);
        // Wakes the thread if it is sleeping in X9_DaemonWait, so that it need not sit out its
        // timeout.
        Std_SetEvent(connection->event);
    }
    // The thread uses the queues, events and lock until it sets finished, so nothing may be freed
    // earlier.
    while (!__atomic_load_n(&connection->finished, __ATOMIC_ACQUIRE)) {
        usleep(1000);
    }
    FreeQueue(&connection->replies);
    FreeQueue(&connection->requests);
    Std_DestroyEvent(connection->event);
    Std_DestroyEvent(connection->reply_event);
    Std_DestroyCriticalSection(connection->lock);
    Heap_LockedFree(connection);
}

int32_t X9_DaemonCheckQuit(x9_conn_t *connection, int32_t *out_delete) {
    *out_delete = __atomic_load_n(&connection->delete_flag, __ATOMIC_ACQUIRE);
    return __atomic_load_n(&connection->quit, __ATOMIC_ACQUIRE) ? 1 : 0;
}

void X9_DaemonWait(x9_conn_t *connection, int32_t milliseconds) { Std_WaitEvent(connection->event, milliseconds); }

void *X9_DaemonPopRequest(x9_conn_t *connection, int32_t *out_length) {
    return X9_PopMessage(connection, &connection->requests, out_length);
}

void X9_DaemonPushReply(x9_conn_t *connection, int32_t length, const void *bytes) {
    X9_PushMessage(connection, &connection->replies, length, bytes);
    Std_SetEvent(connection->reply_event);
}

static int32_t MayOpen(x9_conn_t *connection, const char16_t *path) { return 1; }

void X9_ThreadMain(void *argument) {
    x9_conn_t *connection = (x9_conn_t *)argument;
    x9_daemon_api_t api = {X9_DaemonCheckQuit, X9_DaemonWait, X9_DaemonPopRequest,
                           X9_FreeMessage,     X9_DaemonPushReply, MayOpen};
    X9_DaemonLoop(&api, connection);
    // Must stay the thread's last use of the connection, because X9_Close may free it right after.
    __atomic_exchange_n(&connection->finished, 1, __ATOMIC_SEQ_CST);
}

const x9_ops_t x9_ops = {X9_Connect, X9_Send, X9_ReceiveCopy, X9_Receive, X9_FreeMessage, X9_Close, X9_WaitReply};
