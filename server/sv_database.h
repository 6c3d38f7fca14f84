// The engine's link to the storage thread: the connection and its handshake,
// the outgoing packet, what was sent, acknowledged and committed, the
// document file's state and the moves after another program's write. The
// rest of the engine reaches the link through the functions below; tests
// and the engine driver that need only the storage include this header.
#pragma once

#include <stdint.h>

#include "server/sv_public.h"
#include "server/x9_conn_loop.h"
#include "utilities/msg.h"
#include "utilities/mt_path.h"

// The link's one record. A start leaves it as a fresh engine finds it, with
// an empty packet in the engine heap; an end closes a connection still open
// (keeping the file) and leaves it so again, all but `failed`, which the
// interface still reads after the shut-down that the failure brought.
struct sv_storage_t {
    const x9_ops_t *transport;
    x9_conn_t *connection;
    msg_t packet;  // requests collected during a frame
    int64_t sent[6];
    int64_t acked[6];
    int64_t committed[2];  // bytes and DELETEs sent when the last COMMIT went out
    int32_t last_commit_time;
    // Whether a change waits for its commit, and since when: painting that
    // never pauses must not keep its work out of the file for good.
    int32_t unsaved;
    int32_t unsaved_since;
    int32_t db_latency;
    int32_t file_size;  // units of 1024 bytes, from the last STAT reply
    int32_t free_size;
    int32_t failed;  // the storage is gone: nothing runs any more
    // What became of the document file the storage thread opened
    // (SV_FILE_*): lost or damaged, nothing more is sent until the person
    // saves it again; changed by another program, everything the engine
    // holds is written again into a file of its own (a move of the document
    // that the storage makes of what it still holds), and the document goes
    // on there, under that file's name.
    int32_t file_state;
    // The storage said the disk is full, and nothing was written since.
    int32_t disk_full;
    // An echo asked for at once, to hear of another program's write before
    // an end (a negative value, which no clock reading is), and whether its
    // answer came.
    int32_t asked_echo;
    int32_t asked_echo_answered;
    int32_t asked_echo_clock;
    // The engine's clock when the newest echo answered was sent (`looked`
    // once one was): the storage found the file as this engine left it,
    // or said otherwise first, after that moment.
    int32_t looked_at;
    int32_t looked;
    // The engine's clock when the newest echo went out (`echoed` once one did).
    int32_t echoed_at;
    int32_t echoed;
    // Stored copies of computed tiles the storage let go of at the open
    // (-1 while its answer is awaited), and whether it let go of blobs the
    // stored head lists nowhere.
    int32_t computed_let_go;
    int32_t unlisted_let_go;
    // The document file as the storage thread opened it (known: it has a
    // name on disk, this device and inode).
    int32_t file_known;
    uint64_t file_device;
    uint64_t file_inode;
    // The last look at the document file (frame and clock), and how many
    // looks there were.
    int32_t file_checked_frame;
    int32_t file_checked_at;
    int32_t file_checks;
    // The moves asked for since another program's write, and whether one
    // was acknowledged in this session; `replaced` when that program put a
    // new file in the document's place instead of writing into its file.
    int32_t changed_moves;
    int32_t replaced;
    int32_t moved_after_change;
    char16_t changed_name[MT_PATH_SIZE];
};

// The record, for tests and the engine driver that read or stage the link.
sv_storage_t *SV_Storage(void);

// The transport the engine connects through; the storage thread's own by
// default.
extern const x9_ops_t *sv_transport;

// A start resets the record and makes the packet in the engine heap. An end
// closes a connection still open, keeping the file, and resets the record.
void SV_StorageStart(void);
// The record as a fresh engine finds it, the failure forgotten too: the
// first thing a start does.
void SV_StorageReset(void);
void SV_StorageEnd(void);
// Closes the connection to the storage thread, when one is open (X9_CLOSE_*).
void SV_CloseConnection(int32_t close_type);
int SV_BlockUntilWeAreConnected(const char16_t *path);
int SV_BlockUntilWeAreOpen(const char16_t *path, int32_t init_flags, int32_t *out_created);

// The outgoing packet: requests go into it and leave with the next flush.
msg_t *SV_Packet(void);
void SV_FlushPacket(void);
// Requests sent and acknowledged, by SV_COUNT_* kind.
int64_t SV_Sent(int32_t kind);
int64_t SV_Acked(int32_t kind);
void SV_CountSent(int32_t kind, int64_t amount);
void SV_CountAcked(int32_t kind, int64_t amount);
// More than SV_MAX_IN_FLIGHT bytes written and not acknowledged, counting
// `unsent` bytes about to be written.
int SV_InFlightAboveLimit(int64_t unsent);
// Bytes or DELETEs sent since the last COMMIT.
int SV_SentSinceCommit(void);
int32_t SV_LastCommitTime(void);
// A change now waits for its commit (from the first one on).
void SV_NoteUnsaved(void);
// 1, with the time of the first change, while changes wait for a commit.
int SV_HasUnsaved(int32_t *since);
void SV_SetFailed(void);

// Replies of the storage thread taken note of by the parse stage.
void SV_NoteEchoAnswer(int32_t sent);
// 1 when a clean node last used at `used` may leave memory. Its only copy
// is then the file's, which another program may have written over while
// the node was still here to be kept: the storage must have looked for such
// a write since that use, or the work must already be going elsewhere (a
// write found marks everything in memory to be written again).
int SV_FileVouchesFor(int32_t used);
// Asks the storage to look, unless an echo already on its way will.
void SV_AskFileToVouchFor(int32_t used);
void SV_NoteStat(int32_t file_size, int32_t free_size);
void SV_NoteComputedLetGo(int32_t count);
int32_t SV_ComputedLetGo(void);
int SV_UnlistedLetGo(void);
int32_t SV_GetFreeSize(void);
int32_t SV_DatabaseLatency(void);
void SV_SendEcho(int32_t clock);
// Waits up to `milliseconds` for a reply packet when the transport can;
// 0 when it cannot or none came.
int SV_WaitForReply(int32_t milliseconds);
// A reply packet from the storage thread, or null; each is given back with
// SV_FreeReply. 0 from SV_IsConnected when there is no connection to read.
int SV_IsConnected(void);
uint8_t *SV_ReceiveReply(int32_t *length);
void SV_FreeReply(uint8_t *packet);

void SV_SendWrite(int32_t id, int32_t compression, int32_t length, const void *bytes);
void SV_SendFsck(void);
// Tells the storage which ids are computed tiles, never stored: those the
// file holds go with the next commit, and its answer counts them into
// SV_ComputedLetGo.
void SV_SendLetGoComputed(void);
// Reads a stored tile only to run it through the tile reader, keeping
// nothing: the file check's way to find tiles a later load would refuse.
// Such reads carry SV_CHECK_TAG, which no blob's serial ever is.
#define SV_CHECK_TAG 0
void SV_SendNodeCheck(int32_t id);
void SV_SendCommit(int32_t vacuum_budget, int force);

// The document file's state (SV_FILE_*), as the link last knew it.
void SV_SetFileState(int32_t state);
// Takes note of the file the document path names now, as the storage thread
// holds it.
void SV_NoteDocumentFile(void);
// How many looks at the document file there were since the start.
int32_t SV_FileChecks(void);
// 1 while the document's file takes nothing: once it was deleted or moved
// away (or its name now names another file; the person is told the first
// time), and while it is damaged or changed by another program.
int SV_CheckDocumentFile(void);
// The frame's look at the document file, when one is due.
void SV_CheckDocumentFileWhenDue(void);
// The storage said the disk is full (1), or wrote something since (0).
void SV_NoteDiskFull(int full);
void SV_NoteChangedElsewhere(void);
void SV_NoteMoveAnswered(int ok, int copied);
