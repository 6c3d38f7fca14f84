// The storage daemon: the body of the thread "DATABASE". It executes request
// packets against one storage engine and answers with reply packets.
#pragma once

#include <stdint.h>

#include "server/se_engine.h"
#include "server/x9_assert.h"
#include "server/x9_conn_loop.h"
#include "utilities/msg.h"

#define X9_PROTOCOL_VERSION 1

#define dac_EOF 0xFF
#define svc_EOF 0xFF

enum {
    X9_MSG_NOP = 1,
    X9_MSG_PROTOCOL = 2,
    X9_MSG_OPEN = 3,
    X9_MSG_CLOSE = 4,
    X9_MSG_CLONE = 5,
    X9_MSG_RENAME = 6,
    X9_MSG_COMMIT = 7,
    X9_MSG_READ_RAW = 8,
    X9_MSG_WRITE_RAW = 9,
    X9_MSG_READ = 10,
    X9_MSG_WRITE = 11,
    X9_MSG_DELETE = 12,
    X9_MSG_ECHO = 13,
    X9_MSG_STAT = 14,
    X9_MSG_INFO = 15,
    X9_MSG_FSCK = 16,
    X9_MSG_FAIL = 17,
    // Ids the engine computes and never stores: with the first byte 1, any
    // the file holds goes with the next commit; with 0 (a file kept as it
    // is) none goes. The byte, the count, then the ids. Every open asks it:
    // its answer names the stored tiles the file lacks.
    X9_MSG_LET_GO = 18,
    // The engine found the file damaged (what it read makes no sense, or
    // what the open mended): the file is kept as it is, and a move of the
    // document leaves the ids named out. The count, then the ids. No reply.
    X9_MSG_KEEP = 19,
};

enum {
    X9_REPLY_PROTOCOL = 113,
    X9_REPLY_OPEN = 114,
    X9_REPLY_CLONE = 115,
    X9_REPLY_RENAME = 116,
    X9_REPLY_COMMIT = 117,
    X9_REPLY_READ_RAW = 118,
    X9_REPLY_WRITE_RAW = 119,
    X9_REPLY_READ = 120,
    X9_REPLY_WRITE = 121,
    X9_REPLY_DELETE = 122,
    X9_REPLY_ECHO = 123,
    X9_REPLY_STAT = 124,
    X9_REPLY_INFO = 125,
    X9_REPLY_FSCK = 126,
    X9_REPLY_PRINT = 127,
    X9_REPLY_ERROR = 128,
    X9_REPLY_DISCONNECT = 129,
    // A READ whose stored bytes no longer match the digest they were written
    // with: the id and tag, no bytes. The storage goes on.
    X9_REPLY_READ_DAMAGED = 130,
    // How many of a LET_GO's ids went from the file; then the count and the
    // ids of the tiles the stored head lists that the file lacks (damage lost
    // their table entries, or moved them) and the LET_GO did not name.
    X9_REPLY_LET_GO = 131,
    // An id the move answered next left out of the file it moved to: its
    // stored bytes were no longer as written. The id.
    X9_REPLY_LOST = 132,
    // A WRITE or COMMIT found the disk full: nothing was changed, and the
    // message is done again when there is room. No payload; sent once until
    // something is written.
    X9_REPLY_DISK_FULL = 133,
    // Another program wrote into the open file: nothing more goes into it,
    // and the WRITE or COMMIT that found it waits for a move of the document
    // to a file of its own. No payload; sent once per file.
    X9_REPLY_CHANGED = 134,
    // The file is damaged and kept as it is: the WRITE or COMMIT that found
    // it waits for a move of the document to a file of its own. No payload;
    // sent once per file.
    X9_REPLY_KEPT = 135,
    // The OPEN's answer when the file is refused for what it holds: the
    // error (X9_RefusedForContent), before the ERROR text of a refusal
    // worded so. The start tells the person by it; nothing was opened.
    X9_REPLY_OPEN_REFUSED = 136,
    // What failed, in the person's words and language (UTF-8): the engine
    // shows it as it comes and goes on, where an ERROR's text is the
    // developer's, for the log.
    X9_REPLY_WORDS = 137,
    X9_REPLY_LAST = X9_REPLY_WORDS,
};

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

// The bits of the OPEN reply's first byte.
#define X9_OPEN_NEW 1      // the file was created now or holds no blob
#define X9_OPEN_DAMAGED 2  // a check failed: what opened is the state before the newest save
#define X9_OPEN_UNLISTED 4  // blobs the stored head lists nowhere were let go
#define X9_OPEN_OLDER_SAVE 8  // the save before this one passed its checks: an OPEN may ask for it
// With X9_OPEN_DAMAGED: neither header slot could be read, and what opened is
// the newest table of contents that reads whole.
#define X9_OPEN_HEADER 16

void X9_DaemonLoop(const x9_daemon_api_t *callbacks, x9_conn_t *connection);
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
int X9_OpenEngine(const char16_t *path, const se_engine_t **out_engine);
// Whether an error of X9_OpenEngine or of an engine's open refuses the file
// for what it holds (empty, another kind of file, a newer format, damaged
// past what an open can take) rather than for how it was reached.
int X9_RefusedForContent(int err);
