// The storage daemon's inside: its record, the dispatch of one request and
// the replies it writes. Only the storage's own files include it; the engine
// speaks to the daemon through the messages of x9_daemon.h alone.
#pragma once

#include <stdint.h>

#include "server/storage/x9_assert.h"
#include "server/storage/x9_daemon.h"
#include "utilities/msg.h"

struct x9_press_t;

// Request packets taken from the connection ahead of their turn, so that the
// blobs of their WRITEs can be compressed while earlier ones are written.
#define X9_AHEAD_PACKETS 64
struct x9_ahead_t {
    uint8_t *packet;
    int32_t length;
    int32_t scan;  // where the look for WRITEs goes on; -1 when done
};

// Moves to another file that may run ahead of a write the full disk holds.
#define X9_MOVED_AHEAD 8

struct x9_daemon_t {
    int32_t state;  // 0 before PROTOCOL, 1 after PROTOCOL, 2 after OPEN
    int32_t scratch_capacity;
    uint8_t *scratch;
    const x9_daemon_api_t *callbacks;
    x9_conn_t *connection;
    const se_engine_t *engine;
    void *handle;
    // What the head blob (id 0) names, read from the text of its last WRITE:
    // the commit checks that instead of reading and decoding the blob again.
    // Not known after anything else changed blob 0.
    int32_t head_known;
    x9_head_ids_t head_ids;
    // The place the stored head gives each piece of the file as it was
    // opened, held until every piece was checked against it.
    x9_places_t places;
    // The engine named the tiles it computes (LET_GO): until then a piece
    // in such a place may be one it lets go, and is not judged by its place
    // while the storage is idle.
    int32_t let_go_heard;
    // Null: every blob is compressed by this thread.
    x9_press_t *press;
    x9_ahead_t current;  // the packet being executed
    x9_ahead_t ahead[X9_AHEAD_PACKETS];
    int32_t ahead_count;
    // A WRITE or COMMIT found the disk full: the person has been told, and
    // the message is done again until there is room.
    int32_t disk_full;
    // The engine was told that another program wrote into the open file,
    // or that the file is kept as it is; until the document moves to
    // another file, the WRITE or COMMIT that found it waits.
    int32_t changed_told;
    int32_t kept_told;
    // Packets taken from the connection while a write was held, behind
    // those of `ahead`, to look for moves among them.
    x9_ahead_t *held;
    int32_t held_count;
    int32_t held_capacity;
    // RENAMEs and CLONEs done ahead of their turn while a write was held,
    // by packet and place of their type byte: skipped when their turn comes.
    int32_t moved_count;
    struct {
        const uint8_t *packet;
        int32_t at;
    } moved[X9_MOVED_AHEAD];
};

// What X9_DaemonDispatch returns besides 1 (done) and 0 (the daemon stops):
// the disk is full, nothing was changed, the same message is to be done
// again later.
#define X9_DISPATCH_DISK_FULL 2
// Another program wrote into the file: nothing was changed, the message is
// done again once the document has moved to another file.
#define X9_DISPATCH_CHANGED 3
// The file is damaged and kept as it is: the same, for that reason.
#define X9_DISPATCH_KEPT 4

int X9_DaemonDispatch(x9_daemon_t *daemon, int type, msg_t *request, msg_t *reply, int index);
// An error the engine stops or reports on. The developer's text (one the
// program's own fault or a console command met) goes as it is.
void X9_ReplyError(msg_t *reply, const char *format, ...);
// An error a person meets in a session (a folder that takes no file, a disk
// that fails): an interface text with its arguments, in the person's
// language; a WORDS reply carries it as UTF-8.
void X9_ReplyWords(msg_t *reply, const char16_t *format, ...);
void X9_ReplyClone(msg_t *reply, int ok, const char16_t *path);
void X9_ReplyRename(msg_t *reply, int ok, const char16_t *path);
void X9_FlushReplies(x9_daemon_t *daemon, msg_t *reply);
