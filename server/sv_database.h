// The engine's link to the storage thread, a layer under the engine: the
// connection and its handshake, every request and the reading of every
// reply, the reads out, what was sent, acknowledged and committed, the
// document's file (its path, whether it lies in the recovery folder, its
// state on the disk) and the moves after another program's write or damage.
// The engine reaches the link through the functions below, and the link the
// engine only through the table of calls it is given; tests that need only
// the storage include this header.
#pragma once

#include <stdint.h>

#include "server/sv_public.h"
#include "server/storage/x9_conn_loop.h"
#include "utilities/msg.h"
#include "utilities/mt_path.h"

struct mem_heap_t;

// What the link asks of the engine, given by the engine when it resets or
// starts the link: the link reaches the engine through nothing else. The
// table's functions answer by blob id, or of the engine as a whole.
struct sv_storage_calls_t {
    // The engine runs: a start made it so and no end undid it yet.
    int (*running)(void);
    // The running frame's clock and number.
    int32_t (*frame_clock)(void);
    int32_t (*frame_number)(void);
    // The engine heap, where the packets and the read bits live.
    mem_heap_t *(*heap)(void);
    // A line of the session log, and a message for the person.
    void (*log)(const char *name, const char *detail, int32_t id, int32_t size);
    void (*show_message)(const char16_t *format, ...);
    // The table of contents: the ids there are, a blob's kind, whether it is
    // a computed tile (never stored), the digest of what the file holds of
    // it (null when it holds nothing).
    int32_t (*blob_count)(void);
    int (*is_valid_id)(int32_t id);
    const char *(*blob_type_name)(int32_t id);
    int (*is_computed_node)(int32_t id);
    const uint8_t *(*stored_digest)(int32_t id);
    // Whether the blob may be read from the file; a read asked of one that
    // may not is the engine's fault, which it reports.
    int (*may_be_read)(int32_t id);
    void (*report_read_refused)(int32_t id);
    // The serial a read of the blob carries: its answer is for this life of
    // the id only.
    int32_t (*serial)(int32_t id);
    // The blob's bytes went to the storage.
    void (*note_written)(int32_t id);
    // A commit went out: the current step counts as used now.
    void (*note_committed)(void);
    // Blobs changed and not yet sent, work counted and not yet done, and
    // everything loaded (computed tiles aside) to go to the storage again.
    int32_t (*dirty_blob_count)(void);
    int (*work_queued)(void);
    void (*mark_everything_dirty)(void);
    // Whether a full path lies in the recovery folder, where a document is
    // untitled.
    int (*inside_recovery)(const char16_t *full);
    // The last error, which the program shows when it stops.
    void (*report_error)(const char *format, ...) __attribute__((format(printf, 1, 2)));
    // What the replies bring: a blob read as written, one the storage found
    // damaged, one a move of the work left out. 0 ends the document.
    int (*parse_blob)(int32_t id, int32_t tag, int32_t length, const void *bytes);
    int (*parse_damaged)(int32_t id, int32_t tag);
    int (*parse_lost)(int32_t id);
    // A tile the head lists as stored and the file lacks, found when the
    // open let go of what nothing shows.
    int (*parse_missing)(int32_t id);
    // A name for the work in the recovery folder, and the text of a full disk.
    int (*recovery_name)(char16_t *out, const char16_t *name);
    const char16_t *(*disk_full_text)(void);
};

// The transport and connection the link talks over now (null while there
// is no connection); SV_UseTransport (sv_public.h) puts others in their
// place.
const x9_ops_t *SV_Transport(void);
x9_conn_t *SV_Connection(void);

// A start resets the record and makes the packet in the engine heap. An end
// closes a connection still open, keeping the file, and resets the record.
void SV_StorageStart(const sv_storage_calls_t *calls);
// The record as a fresh engine finds it, the failure forgotten too: the
// first thing a start does.
void SV_StorageReset(const sv_storage_calls_t *calls);
void SV_StorageEnd(void);
// Closes the connection to the storage thread, when one is open (X9_CLOSE_*).
void SV_CloseConnection(int32_t close_type);
int SV_BlockUntilWeAreConnected(const char16_t *path);
// `older`: the save before the newest one (SV_HasOlderSave).
int SV_BlockUntilWeAreOpen(const char16_t *path, int32_t init_flags, int older, int32_t *out_created);
// The engine refused the opened file for damage it read (no save of it
// could be read): told as the storage's own refusals are (SV_GetOpenRefusal).
void SV_NoteOpenRefusal(int32_t error);
// The storage said at the open that the save before the one it opened
// passed its checks.
int SV_HasOlderSave(void);

// Bytes written and not yet acknowledged beyond which nothing more is saved.
#define SV_MAX_IN_FLIGHT 3072000
// The kinds of reads: a blob asked for its own sake, for a view, for a
// calculation.
#define SV_REQ_MISC 1
#define SV_REQ_VIEW 2
#define SV_REQ_CALC 3

// The outgoing packet: requests go into it and leave with the next flush.
msg_t *SV_Packet(void);
void SV_FlushPacket(void);
// Requests sent and acknowledged, by SV_COUNT_* kind.
int64_t SV_Sent(int32_t kind);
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
// A change of the person's begins: work in no file tries its move again.
void SV_NoteChangeBegun(void);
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
// Tells the storage which ids are computed tiles, never stored: with
// `let_go`, those the file holds go with the next commit, and its answer
// counts them into SV_ComputedLetGo. Its answer names each stored tile the
// head lists that the file lacks (parse_missing), of a file kept as it is
// too.
void SV_SendLetGoComputed(int let_go);
// Reads a stored tile only to run it through the tile reader, keeping
// nothing: the file check's way to find tiles a later load would refuse.
// Such reads carry SV_CHECK_TAG, which no blob's serial ever is.
#define SV_CHECK_TAG 0
void SV_SendNodeCheck(int32_t id);
void SV_SendCommit(int32_t vacuum_budget, int force);
// The document file moves to `full`, or the storage reports what it knows,
// or fails on purpose (a debug command's test of the failure); a blob the
// file holds is deleted from it; the file's size and the disk's room are
// asked for.
void SV_SendRename(const char16_t *full);
void SV_SendInfo(void);
void SV_SendFail(void);
void SV_SendDelete(int32_t id);
void SV_SendStatRequest(void);

// The reads out, one bit per blob id of each kind (SV_REQ_*).
// Asks the storage for a blob, unless a read of it is out already.
void SV_SendRequest(int32_t id, int32_t kind);
// 1 while a read of the blob is out, of any kind; 0 also before the table
// of contents has its request rows.
int SV_IsRequested(int32_t id);
// Forgets the reads out for the blob: it arrived, went, or is asked again.
void SV_ClearRequested(int32_t id);
// 1 while a read of the blob of the kind is out.
int SV_IsRequestedAs(int32_t id, int32_t kind);
// Notes a read of the kind out for the blob, without sending one.
void SV_NoteRequested(int32_t id, int32_t kind);
// The reads out of the kind.
int32_t SV_CountRequested(int32_t kind);
// The engine clock when the newest read of the blob went out.
int32_t SV_RequestTime(int32_t id);
// The reads out follow the table of contents: none for a new table, and room
// for `count` ids (a multiple of 32) as it grows, those out kept.
void SV_ForgetRequests(void);
void SV_GrowRequests(int32_t count);
// The engine found the file damaged: the storage keeps it as it is, and a
// move of the document leaves out the `count` ids (tiles that stand in).
void SV_SendKeep(const int32_t *ids, int32_t count);
// The open is over. A damaged document's open made changes of its own
// (what it mended): the work moves to a file of its own only with the
// person's first change, at once.
void SV_NoteOpenDone(void);

// The document's file as the engine and the storage know it: its full path
// and whether it lies in the recovery folder (untitled there). The start
// gives them, a move the storage answers changes them; they outlive the
// end, until the next start.
void SV_SetDocumentFile(const char16_t *path, int in_recovery);
const char16_t *SV_DocumentPath(void);
int SV_InRecovery(void);
// Takes note of whether the document's file now lies in the recovery folder.
void SV_NoteFileFolder(void);

// Takes the storage's reply packets until none waits or `deadline` (engine
// clock, 0 for none) is reached; 0 when the storage is gone or a reply
// makes no sense. One reply of a packet, its type byte read.
int SV_ParseLoop(int32_t deadline, int32_t flags);
int SV_ParseIncomingMessage(int type, msg_t *reply, int index);

// The document file's state (SV_FILE_*) with its cause (SV_CAUSE_*), which
// the link keeps from then on; SV_SetFileRecord gives the damaged part too.
void SV_SetFileState(int32_t state, int32_t cause);
void SV_SetFileRecord(const sv_file_record_t *record);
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
// The storage holds a write: the file is damaged and kept as it is.
void SV_NoteKeptByStorage(void);
// A move away from a file that takes nothing (damaged, or written into by
// another program) is not answered yet: the work waits to be committed.
int SV_LeavingFileUnanswered(void);
// The engine found damage in the file the document is in: it is kept as it
// is, and a change waiting for it goes to a file of its own at once.
// SV_NoteDamagedPiece names the part (its blob id, layer and step names,
// either may be null) as the cause, unless an earlier one is known.
void SV_NoteDamaged(void);
void SV_NoteDamagedPiece(int32_t id, const char16_t *layer, const char16_t *step, int background);
// The open mended damage in what it read: the cause, unless one is known.
void SV_NoteMendedAtOpen(void);
void SV_NoteMoveAnswered(int ok, int copied);
