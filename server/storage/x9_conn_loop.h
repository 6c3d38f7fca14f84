// The storage connection: two packet queues between the image engine (main
// thread) and the storage daemon (thread "DATABASE").
#pragma once

#include <stdint.h>

#include "utilities/standard.h"

struct x9_block_t {
    x9_block_t *next;
    x9_block_t *prev;
    int32_t length;
    int32_t reserved;
    // the packet bytes follow
};

// A queue is a circular list whose head is a block without bytes: head.next
// is the first packet and head.prev the last.
typedef x9_block_t x9_queue_t;

struct x9_conn_t {
    std_event_t *event;
    // Set with every reply pushed, so the engine can sleep until one comes.
    std_event_t *reply_event;
    std_critical_section_t *lock;
    volatile int32_t delete_flag;
    volatile int32_t quit;
    volatile int32_t finished;
    x9_queue_t replies;
    x9_queue_t requests;
};

// Close types.
#define X9_CLOSE_KEEP 1
#define X9_CLOSE_DELETE 2

struct x9_ops_t {
    int32_t (*connect)(const char16_t *name, x9_conn_t **out_connection);
    int32_t (*send)(x9_conn_t *connection, int32_t length, const void *bytes);
    int32_t (*receive_copy)(x9_conn_t *connection, int32_t capacity, void *buffer);
    void *(*receive)(x9_conn_t *connection, int32_t *out_length);
    void (*free)(x9_conn_t *connection, void *bytes);
    void (*close)(x9_conn_t *connection, int32_t close_type);
    // 1 once a reply is queued, waiting up to `milliseconds` for one; a
    // transport without it cannot be waited on.
    int32_t (*wait_reply)(x9_conn_t *connection, int32_t milliseconds);
};

struct x9_daemon_api_t {
    int32_t (*check_quit)(x9_conn_t *connection, int32_t *out_delete);
    void (*wait)(x9_conn_t *connection, int32_t milliseconds);
    void *(*pop_request)(x9_conn_t *connection, int32_t *out_length);
    void (*free)(x9_conn_t *connection, void *bytes);
    void (*push_reply)(x9_conn_t *connection, int32_t length, const void *bytes);
    int32_t (*may_open)(x9_conn_t *connection, const char16_t *path);
};

extern const x9_ops_t x9_ops;

// Appends a heap copy of the packet at the tail of the queue; the caller
// keeps its bytes.
void X9_PushMessage(x9_conn_t *connection, x9_queue_t *queue, int32_t length, const void *bytes);
// Takes the packet at the head of the queue, or null when it is empty; the
// packet is the caller's until X9_FreeMessage.
void *X9_PopMessage(x9_conn_t *connection, x9_queue_t *queue, int32_t *out_length);

int32_t X9_Connect(const char16_t *name, x9_conn_t **out_connection);
int32_t X9_Send(x9_conn_t *connection, int32_t length, const void *bytes);
int32_t X9_ReceiveCopy(x9_conn_t *connection, int32_t capacity, void *buffer);
void *X9_Receive(x9_conn_t *connection, int32_t *out_length);
void X9_FreeMessage(x9_conn_t *connection, void *bytes);
void X9_Close(x9_conn_t *connection, int32_t close_type);
int32_t X9_WaitReply(x9_conn_t *connection, int32_t milliseconds);

int32_t X9_DaemonCheckQuit(x9_conn_t *connection, int32_t *out_delete);
void X9_DaemonWait(x9_conn_t *connection, int32_t milliseconds);
void *X9_DaemonPopRequest(x9_conn_t *connection, int32_t *out_length);
void X9_DaemonPushReply(x9_conn_t *connection, int32_t length, const void *bytes);
void X9_ThreadMain(void *connection);
