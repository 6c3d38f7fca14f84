// The engine's requests to the storage thread: reads, writes, the file check
// and commits. Everything goes into the outgoing packet; a WRITE and a COMMIT
// send it at once. The document file's own state is kept here: what it was
// on the disk, and where the work went when another program wrote into it.
#include "server/sv_database.h"

#include <unistd.h>

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include "server/storage/x9_daemon.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"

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
    // (SV_FILE_*), why (SV_CAUSE_*) and the damaged part first named: the
    // only copy, changed only by SetState. Lost or damaged, nothing more is
    // sent until the person saves it again; changed by another program,
    // everything the engine holds is written again into a file of its own
    // (a move of the document that the storage makes of what it still
    // holds), and the document goes on there, under that file's name.
    sv_file_record_t record;
    // The person heard that the work is in no file (SV_TakeWorkInNoFile),
    // since the file last came to that state.
    int32_t in_no_file_told;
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
    // The save before the one that opened passed the storage's checks: a
    // start that cannot read this one may open that one instead.
    int32_t older_save;
    // The open is over: a change from here on is the person's.
    int32_t open_done;
    char16_t changed_name[MT_PATH_SIZE];
    // The newest news of the person's work not yet taken (SV_TakeNews).
    char16_t news[MT_PATH_SIZE + 512];
};

static sv_storage_t storage;

static int IsDamage(int32_t cause) {
    return cause == SV_CAUSE_OLDER_SAVE || cause == SV_CAUSE_HEADER || cause == SV_CAUSE_MENDED ||
           cause == SV_CAUSE_DAMAGED_PIECE;
}

// The state and its cause change together; a cause that names no part
// forgets the part named before.
static void SetState(int32_t state, int32_t cause) {
    if (storage.record.cause != cause) {
        storage.record = {};
        storage.record.cause = cause;
    }
    if (storage.record.state != state) {
        storage.in_no_file_told = 0;
    }
    storage.record.state = state;
}

// Damage found (`cause`) takes the file to `state`; the first damage found
// stays the cause the person is told of.
static void SetDamaged(int32_t state, int32_t cause) {
    SetState(state, IsDamage(storage.record.cause) ? storage.record.cause : cause);
}

// The document's file (SV_SetDocumentFile): the link's own, so that a move
// the storage answers changes it where the engine reads it.
struct sv_identity_t {
    char16_t path[MT_PATH_SIZE];
    int32_t in_recovery;
};

static sv_identity_t identity;

// The engine's calls, kept across resets and ends: the interface still asks
// the link after the engine ended, or before any start (then there is none).
static const sv_storage_calls_t *engine;

static int EngineRuns(void) { return engine != nullptr && engine->running(); }

// The transport the next start connects through.
static const x9_ops_t *connect_through = &x9_ops;

// The engine clock: the program's millisecond clock as a wrapping signed
// value, compared by its wrapping difference.
static int32_t Now(void) { return (int32_t)Std_Milliseconds(); }
static int32_t Since(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

// The reads out, one bit per blob id of each kind (SV_REQ_*). They last as
// long as the table of contents, not as a connection: the engine sizes them
// with its table and they outlive a reset of the link.
struct sv_requests_t {
    uint8_t *bits[3];
    // The engine clock when the newest read of each id went out.
    int32_t *asked_at;
    int32_t count;
};

static sv_requests_t requests;

static double Seconds(int32_t start) { return (double)Since(Now(), start) / 1000.0; }

// The storage looks for another program's writes at every echo; one asked
// for now is answered after the look, so an end that waits for it never
// leaves a changed file unnoticed.
void SV_AskForOtherWrites(void) {
    storage.asked_echo = storage.asked_echo < 0 && storage.asked_echo > INT32_MIN ? storage.asked_echo - 1 : -1;
    storage.asked_echo_answered = 0;
    storage.asked_echo_clock = engine->frame_clock();
    storage.echoed_at = engine->frame_clock();
    storage.echoed = 1;
    Msg_WriteByte(&storage.packet, X9_MSG_ECHO);
    Msg_WriteLong(&storage.packet, storage.asked_echo);
    SV_FlushPacket();
}

int SV_OtherWritesAnswered(void) { return !EngineRuns() || storage.failed || storage.asked_echo_answered; }

// Sends one request packet and waits for its reply, copied into `reply`.
static int32_t Exchange(const uint8_t *bytes, int32_t length, uint8_t reply[1024]) {
    storage.transport->send(storage.connection, length, bytes);
    for (;;) {
        int32_t n = storage.transport->receive_copy(storage.connection, 1024, reply);
        if (n > 0) {
            return n;
        }
        usleep(2000);
    }
}

static int32_t ReadInt(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Prints the text of an ERROR reply, bounded by the bytes received; 0, the
// failed exchange.
static int PrintErrorReply(const uint8_t *reply, int32_t n) {
    char text[1024];
    int32_t i = 0;
    for (; i + 1 < n && i < 1023 && reply[1 + i] != 0; i++) {
        text[i] = (char)reply[1 + i];
    }
    text[i] = 0;
    Print_Printf("<ERROR>%s\n", text);
    return 0;
}

int SV_BlockUntilWeAreConnected(const char16_t *path) {
    int32_t start = Now();
    storage.transport = connect_through;
    int32_t error = storage.transport->connect(path, &storage.connection);
    if (error != 0) {
        char name[MT_PATH_SIZE];
        Str_WideToNarrow(name, path, sizeof(name));
        const char *text = Std_ErrorText(error);
        Print_Printf("<ERROR>Could not connect to \"%s\" (%s)\n", name, text ? text : "An unknown error occurred");
        storage.connection = nullptr;
        return 0;
    }
    engine->log("PROTOCOL", "", 0, 0);
    uint8_t packet[1024] = {X9_MSG_PROTOCOL, 1, 0, 0, 0, dac_EOF};
    uint8_t reply[1024];
    int32_t n = Exchange(packet, 6, reply);
    if (reply[0] == X9_REPLY_PROTOCOL) {
        int32_t version = n >= 5 ? ReadInt(reply + 1) : -1;
        if (version == X9_PROTOCOL_VERSION) {
            Print_Printf("...connected to database in %.3f seconds\n", Seconds(start));
            return 1;
        }
        Print_Printf("<ERROR>Bad protocol version (%i != %i), please download the latest version of Corvella\n",
                     version, X9_PROTOCOL_VERSION);
        return 0;
    }
    if (reply[0] == X9_REPLY_ERROR) {
        return PrintErrorReply(reply, n);
    }
    Print_Printf("<ERROR>SV_BlockUntilWeAreConnected: Unknown response packet 0x%x\n", reply[0]);
    return 0;
}

static int32_t open_refusal;

int SV_GetOpenRefusal(void) { return open_refusal; }

void SV_NoteOpenRefusal(int32_t error) { open_refusal = error; }

int SV_BlockUntilWeAreOpen(const char16_t *path, int32_t init_flags, int older, int32_t *out_created) {
    int32_t start = Now();
    open_refusal = 0;
    engine->log("OPEN", "", 0, 0);
    msg_t packet;
    Msg_Init(&packet, engine->heap());
    Msg_WriteByte(&packet, X9_MSG_OPEN);
    Msg_WriteWideString(&packet, path);
    Msg_WriteByte(&packet, (init_flags & SV_INIT_CREATE) ? 1 : 0);
    Msg_WriteByte(&packet, (init_flags & SV_INIT_LOG) ? 1 : 0);
    Msg_WriteByte(&packet, older ? 1 : 0);
    Msg_WriteByte(&packet, dac_EOF);
    uint8_t reply[1024];
    int32_t n = Exchange(packet.data, packet.length, reply);
    Spin_Lock(&heap_lock);
    Free(packet.data);
    Spin_Unlock(&heap_lock);
    if (reply[0] == X9_REPLY_OPEN) {
        // A reply cut short is an error: taking it for a new file would
        // write a new document over an existing one.
        if (n < 2) {
            Print_Printf("<ERROR>SV_BlockUntilWeAreOpen: Unknown response packet 0x%x\n", reply[0]);
            return 0;
        }
        *out_created = (reply[1] & X9_OPEN_NEW) != 0;
        SetState((reply[1] & X9_OPEN_DAMAGED) == 0 ? SV_FILE_IN_PLACE : SV_FILE_DAMAGED,
                 (reply[1] & X9_OPEN_DAMAGED) == 0 ? SV_CAUSE_NONE
                 : (reply[1] & X9_OPEN_HEADER) != 0 ? SV_CAUSE_HEADER
                                                     : SV_CAUSE_OLDER_SAVE);
        storage.unlisted_let_go = (reply[1] & X9_OPEN_UNLISTED) != 0;
        storage.older_save = (reply[1] & X9_OPEN_OLDER_SAVE) != 0;
        Print_Printf("...opened file in %.3f seconds\n", Seconds(start));
        return 1;
    }
    // A file refused for what it holds is named by the storage's code,
    // which the start tells the person by; the log has the text the storage
    // worded the refusal with, or, for a file damaged past opening, these
    // words (and lines) of every refusal it words itself.
    if (reply[0] == X9_REPLY_OPEN_REFUSED) {
        int32_t error = n >= 5 ? ReadInt(reply + 1) : ERR_FILE_IS_CORRUPT;
        open_refusal = error != 0 ? error : ERR_FILE_IS_CORRUPT;
        if (n > 5 && reply[5] == X9_REPLY_ERROR) {
            return PrintErrorReply(reply + 5, n - 5);
        }
        Print_Printf("<ERROR>X9: Could not open \"%ls\" (%s)\n\n", Str_WideFileName(path), Std_ErrorText(error));
        return 0;
    }
    if (reply[0] == X9_REPLY_ERROR || reply[0] == X9_REPLY_WORDS) {
        return PrintErrorReply(reply, n);
    }
    engine->show_message(u"SV_BlockUntilWeAreOpen: Unknown response packet 0x%x\n", reply[0]);
    return 0;
}

const x9_ops_t *SV_Transport(void) { return storage.transport; }

x9_conn_t *SV_Connection(void) { return storage.connection; }

void SV_UseTransport(const x9_ops_t *transport, x9_conn_t *connection) {
    if (connection == nullptr) {
        connect_through = transport != nullptr ? transport : &x9_ops;
        return;
    }
    storage.transport = transport;
    storage.connection = connection;
}

void SV_StorageReset(const sv_storage_calls_t *calls) {
    storage = {};
    identity = {};
    engine = calls;
}

void SV_StorageStart(const sv_storage_calls_t *calls) {
    SV_StorageReset(calls);
    Msg_Init(&storage.packet, engine->heap());
    storage.last_commit_time = engine->frame_clock();
}

// The failure outlives the end: the interface that shut the engine down on
// it still asks why. The next start forgets it.
void SV_StorageEnd(void) {
    SV_CloseConnection(X9_CLOSE_KEEP);
    int32_t failed = storage.failed;
    storage = {};
    storage.failed = failed;
}

int SV_HasFailed(void) { return storage.failed; }
// The link's end leaves the file in place: no engine, no file to speak of.
int SV_GetFileState(void) { return storage.record.state; }

int SV_FileTakesNothing(void) { return EngineRuns() && storage.record.state != SV_FILE_IN_PLACE; }

int SV_WorkIsLeaving(void) {
    return storage.record.state == SV_FILE_CHANGED || storage.record.state == SV_FILE_LEAVING;
}

// Damaged and kept as it is, its work staying with the engine: the first
// change moves it to a file of its own (again, when it found none before).
static int KeptDamaged(void) {
    return storage.record.state == SV_FILE_DAMAGED || storage.record.state == SV_FILE_IN_NO_FILE;
}

int SV_WorkWaitsForSave(void) { return SV_FileTakesNothing() && !SV_WorkIsLeaving(); }

void SV_GetFileRecord(sv_file_record_t *out) { *out = storage.record; }

int SV_IsDiskFull(void) { return EngineRuns() && storage.disk_full; }

void SV_NoteDiskFull(int full) {
    if (storage.disk_full == full) {
        return;
    }
    storage.disk_full = full;
    // The console keeps the line, also for whoever reads the log later.
    if (full) {
        Print_Printf("%ls\n", engine->disk_full_text());
    }
}

int32_t SV_GetFileSize(void) { return storage.file_size; }
int64_t SV_CountUnacknowledged(int32_t kind) {
    if (kind < SV_COUNT_BYTES || kind > SV_COUNT_FSCKS) {
        return 0;
    }
    return storage.sent[kind] - storage.acked[kind];
}

int32_t SV_GetFreeSize(void) { return storage.free_size; }

int32_t SV_DatabaseLatency(void) { return storage.db_latency; }

msg_t *SV_Packet(void) { return &storage.packet; }

int64_t SV_Sent(int32_t kind) { return storage.sent[kind]; }

int64_t SV_Acked(int32_t kind) { return storage.acked[kind]; }

void SV_CountSent(int32_t kind, int64_t amount) { storage.sent[kind] += amount; }

void SV_CountAcked(int32_t kind, int64_t amount) { storage.acked[kind] += amount; }

int SV_SentSinceCommit(void) {
    return storage.sent[SV_COUNT_BYTES] > storage.committed[0] || storage.sent[SV_COUNT_DELETES] > storage.committed[1];
}

int32_t SV_LastCommitTime(void) { return storage.last_commit_time; }

static void MoveWorkFromDamagedFile(void);

void SV_NoteUnsaved(void) {
    if (!storage.unsaved) {
        storage.unsaved = 1;
        storage.unsaved_since = engine->frame_clock();
        if (storage.open_done && KeptDamaged()) {
            MoveWorkFromDamagedFile();
        }
    }
}

// Work that found no file of its own tries again with the person's next
// change, once: the marks of one change do not each ask the folder anew.
void SV_NoteChangeBegun(void) {
    if (storage.open_done && storage.record.state == SV_FILE_IN_NO_FILE) {
        MoveWorkFromDamagedFile();
    }
}

int SV_HasUnsaved(int32_t *since) {
    if (since != nullptr) {
        *since = storage.unsaved_since;
    }
    return storage.unsaved;
}

void SV_SetFailed(void) { storage.failed = 1; }

void SV_SetFileState(int32_t state, int32_t cause) { SetState(state, cause); }

void SV_SetFileRecord(const sv_file_record_t *record) {
    SetState(record->state, record->cause);
    storage.record = *record;
}

// An echo this engine asked for at once answers that wait; any other tells
// how long the storage takes to answer.
void SV_NoteEchoAnswer(int32_t sent) {
    if (storage.asked_echo != 0 && sent == storage.asked_echo) {
        storage.asked_echo_answered = 1;
        sent = storage.asked_echo_clock;
    } else {
        storage.db_latency = Since(Now(), sent);
    }
    // Answers come in the order the echoes went out.
    storage.looked_at = sent;
    storage.looked = 1;
}

int SV_FileVouchesFor(int32_t used) {
    if (storage.record.state != SV_FILE_IN_PLACE) {
        return 1;
    }
    return storage.looked && Since(storage.looked_at, used) > 0;
}

void SV_AskFileToVouchFor(int32_t used) {
    if (Since(engine->frame_clock(), used) > 0 && (!storage.echoed || Since(storage.echoed_at, used) <= 0)) {
        SV_SendEcho(engine->frame_clock());
    }
}

void SV_NoteStat(int32_t file_size, int32_t free_size) {
    storage.file_size = file_size;
    storage.free_size = free_size;
}

void SV_NoteComputedLetGo(int32_t count) { storage.computed_let_go = count; }

int32_t SV_ComputedLetGo(void) { return storage.computed_let_go; }

int SV_UnlistedLetGo(void) { return storage.unlisted_let_go; }

int SV_HasOlderSave(void) { return storage.older_save; }

void SV_SendKeep(const int32_t *ids, int32_t count) {
    engine->log("KEEP", "", 0, count);
    Msg_WriteByte(&storage.packet, X9_MSG_KEEP);
    Msg_WriteLong(&storage.packet, count);
    for (int32_t i = 0; i < count; i++) {
        Msg_WriteLong(&storage.packet, ids[i]);
    }
}

// For a file kept as it is, the mends of the open itself are not the
// person's change: they go with the work's first one.
void SV_NoteOpenDone(void) {
    storage.open_done = 1;
    if (storage.record.state == SV_FILE_DAMAGED) {
        storage.unsaved = 0;
    }
}

void SV_SendEcho(int32_t clock) {
    Msg_WriteByte(&storage.packet, X9_MSG_ECHO);
    Msg_WriteLong(&storage.packet, clock);
    storage.echoed_at = clock;
    storage.echoed = 1;
}

int SV_WaitForReply(int32_t milliseconds) {
    if (storage.transport == nullptr || storage.transport->wait_reply == nullptr || storage.connection == nullptr) {
        return 0;
    }
    return storage.transport->wait_reply(storage.connection, milliseconds);
}

int SV_IsConnected(void) { return storage.transport != nullptr && storage.connection != nullptr; }

uint8_t *SV_ReceiveReply(int32_t *length) {
    return (uint8_t *)storage.transport->receive(storage.connection, length);
}

void SV_FreeReply(uint8_t *packet) { storage.transport->free(storage.connection, packet); }

void SV_CloseConnection(int32_t close_type) {
    if (storage.connection != nullptr) {
        storage.transport->close(storage.connection, close_type);
        storage.connection = nullptr;
    }
}

// Hands the packet to the transport when it holds anything.
void SV_FlushPacket(void) {
    if (storage.packet.length == 0) {
        return;
    }
    Msg_WriteByte(&storage.packet, dac_EOF);
    if (storage.transport != nullptr && storage.connection != nullptr) {
        storage.transport->send(storage.connection, storage.packet.length, storage.packet.data);
    }
    storage.packet.length = 0;
    storage.packet.readpos = 0;
}

int SV_InFlightAboveLimit(int64_t unsent) {
    return storage.sent[SV_COUNT_BYTES] + unsent - storage.acked[SV_COUNT_BYTES] > SV_MAX_IN_FLIGHT;
}

void SV_SendWrite(int32_t id, int32_t compression, int32_t length, const void *bytes) {
    engine->log("WRITE", engine->blob_type_name(id), id, length);
    Msg_WriteByte(&storage.packet, X9_MSG_WRITE);
    Msg_WriteLong(&storage.packet, id);
    Msg_WriteLong(&storage.packet, compression);
    Msg_WriteLong(&storage.packet, length);
    if (Msg_Reserve(&storage.packet, length)) {
        Msg_WriteData(&storage.packet, length, bytes);
    } else {
        storage.packet.overflow = 1;
    }
    ASSERT(!storage.packet.overflow);
    SV_FlushPacket();
    storage.sent[SV_COUNT_BYTES] += (int64_t)length + 1;
    engine->note_written(id);
}

int SV_IsRequestedAs(int32_t id, int32_t kind) {
    const uint8_t *bits = requests.bits[kind - 1];
    return bits != nullptr && id >= 0 && id < requests.count && ((bits[id >> 3] >> (id & 7)) & 1);
}

int SV_IsRequested(int32_t id) {
    for (int32_t kind = SV_REQ_MISC; kind <= SV_REQ_CALC; kind++) {
        if (SV_IsRequestedAs(id, kind)) {
            return 1;
        }
    }
    return 0;
}

void SV_NoteRequested(int32_t id, int32_t kind) {
    requests.bits[kind - 1][id >> 3] |= (uint8_t)(1u << (id & 7));
}

void SV_ClearRequested(int32_t id) {
    for (int kind = 0; kind < 3; kind++) {
        if (requests.bits[kind] != nullptr) {
            requests.bits[kind][id >> 3] &= (uint8_t) ~(1u << (id & 7));
        }
    }
}

void SV_ForgetRequests(void) { requests = {}; }

int32_t SV_RequestTime(int32_t id) {
    return requests.asked_at != nullptr && id >= 0 && id < requests.count ? requests.asked_at[id] : 0;
}

// A block of the engine heap `size` bytes long holding the `old_size` bytes
// of `old`, which goes, and zeroes after them.
static void *Regrow(void *old, int64_t old_size, int64_t size) {
    Spin_Lock(&heap_lock);
    uint8_t *block = (uint8_t *)Malloc(engine->heap(), __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    memset(block, 0, (size_t)size);
    if (old != nullptr) {
        memcpy(block, old, (size_t)old_size);
        Spin_Lock(&heap_lock);
        Free(old);
        Spin_Unlock(&heap_lock);
    }
    return block;
}

void SV_GrowRequests(int32_t count) {
    ASSERT(count % 32 == 0);
    for (int i = 0; i < 3; i++) {
        requests.bits[i] = (uint8_t *)Regrow(requests.bits[i], requests.count / 8, count / 8);
    }
    requests.asked_at = (int32_t *)Regrow(requests.asked_at, requests.count * (int64_t)sizeof(int32_t),
                                          count * (int64_t)sizeof(int32_t));
    requests.count = count;
}

int32_t SV_CountRequested(int32_t kind) {
    static uint8_t bit_counts[256];
    if (bit_counts[255] == 0) {
        for (int i = 0; i < 256; i++) {
            bit_counts[i] = (uint8_t)__builtin_popcount((unsigned)i);
        }
    }
    ASSERT(requests.count % 32 == 0);
    const uint8_t *bits = requests.bits[kind - 1];
    if (bits == nullptr) {
        return 0;
    }
    int32_t count = 0;
    for (int32_t i = 0; i + 4 <= requests.count / 8; i += 4) {
        count += bit_counts[bits[i]] + bit_counts[bits[i + 1]] + bit_counts[bits[i + 2]] + bit_counts[bits[i + 3]];
    }
    return count;
}

void SV_SendRequest(int32_t id, int32_t kind) {
    if (!engine->is_valid_id(id) || SV_IsRequested(id)) {
        return;
    }
    if (!engine->may_be_read(id)) {
        engine->report_read_refused(id);
        return;
    }
    if (kind < SV_REQ_MISC || kind > SV_REQ_CALC) {
        BUG();
        return;
    }
    SV_NoteRequested(id, kind);
    int32_t serial = engine->serial(id);
    requests.asked_at[id] = Now();
    engine->log("READ", engine->blob_type_name(id), id, 0);
    Msg_WriteByte(&storage.packet, X9_MSG_READ);
    Msg_WriteLong(&storage.packet, id);
    Msg_WriteLong(&storage.packet, serial);
}

void SV_SendFsck(void) {
    static const uint8_t zero[16] = {0};
    static const uint8_t present[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int32_t blobs = engine->blob_count();
    engine->log("FSCK", "", 0, blobs);
    Msg_WriteByte(&storage.packet, X9_MSG_FSCK);
    Msg_WriteLong(&storage.packet, blobs);
    if (!Msg_Reserve(&storage.packet, 16 * blobs)) {
        BUG();
        return;
    }
    for (int32_t id = 0; id < blobs; id++) {
        const uint8_t *digest = engine->stored_digest(id);
        if (digest == nullptr) {
            digest = zero;
        } else if (memcmp(digest, zero, 16) == 0) {
            digest = present;
        }
        Msg_WriteData(&storage.packet, 16, digest);
    }
    storage.sent[SV_COUNT_FSCKS]++;
}

void SV_SendLetGoComputed(int let_go) {
    int32_t blobs = engine->blob_count();
    int32_t count = 0;
    for (int32_t id = 1; id < blobs; id++) {
        count += engine->is_computed_node(id);
    }
    engine->log("LETGO", "", 0, count);
    Msg_WriteByte(&storage.packet, X9_MSG_LET_GO);
    Msg_WriteByte(&storage.packet, let_go ? 1 : 0);
    Msg_WriteLong(&storage.packet, count);
    for (int32_t id = 1; id < blobs; id++) {
        if (engine->is_computed_node(id)) {
            Msg_WriteLong(&storage.packet, id);
        }
    }
    storage.computed_let_go = -1;
}

void SV_SendNodeCheck(int32_t id) {
    engine->log("CHECK", engine->blob_type_name(id), id, 0);
    Msg_WriteByte(&storage.packet, X9_MSG_READ);
    Msg_WriteLong(&storage.packet, id);
    Msg_WriteLong(&storage.packet, SV_CHECK_TAG);
}

void SV_SendCommit(int32_t vacuum_budget, int force) {
    storage.last_commit_time = Now();
    ASSERT(storage.acked[SV_COUNT_BYTES] <= storage.sent[SV_COUNT_BYTES]);
    ASSERT(storage.acked[SV_COUNT_DELETES] <= storage.sent[SV_COUNT_DELETES]);
    if (storage.sent[SV_COUNT_BYTES] == storage.committed[0] && storage.sent[SV_COUNT_DELETES] == storage.committed[1] && !force) {
        return;
    }
    engine->log("COMMIT", "", 0, vacuum_budget);
    storage.committed[0] = storage.sent[SV_COUNT_BYTES];
    storage.committed[1] = storage.sent[SV_COUNT_DELETES];
    if (engine->dirty_blob_count() == 0) {
        storage.unsaved = 0;
    }
    engine->note_committed();
    Msg_WriteByte(&storage.packet, X9_MSG_COMMIT);
    Msg_WriteLong(&storage.packet, 0);
    Msg_WriteLong(&storage.packet, vacuum_budget);
    SV_FlushPacket();
    storage.sent[SV_COUNT_COMMITS]++;
}

void SV_SendClone(const char16_t *path) {
    engine->log("CLONE", "", 0, 0);
    Msg_WriteByte(&storage.packet, X9_MSG_CLONE);
    Msg_WriteWideString(&storage.packet, path);
    storage.sent[SV_COUNT_CLONES]++;
}

void SV_SendRename(const char16_t *full) {
    engine->log("RENAME", "", 0, 0);
    Msg_WriteByte(&storage.packet, X9_MSG_RENAME);
    Msg_WriteWideString(&storage.packet, full);
    storage.sent[SV_COUNT_RENAMES]++;
}

void SV_SendInfo(void) { Msg_WriteByte(&storage.packet, X9_MSG_INFO); }

void SV_SendFail(void) { Msg_WriteByte(&storage.packet, X9_MSG_FAIL); }

void SV_SendDelete(int32_t id) {
    engine->log("DELETE", engine->blob_type_name(id), id, 0);
    Msg_WriteByte(&storage.packet, X9_MSG_DELETE);
    Msg_WriteLong(&storage.packet, id);
    storage.sent[SV_COUNT_DELETES]++;
}

void SV_SendStatRequest(void) { Msg_WriteByte(&storage.packet, X9_MSG_STAT); }

#define SV_FILE_CHECK_MS 250

const char16_t *textFileReplacedElsewhere = u"Another program put a new file in the place of \"%ls\" while it was "
                                            u"open; that file is left as it is. Your work is still here: Save asks "
                                            u"where to keep it.";
const char16_t *textFileFolderGone = u"The folder of \"%ls\" was deleted or moved away while it was open. Your work "
                                     u"is still here: Save asks where to keep it.";
const char16_t *textFileGone = u"\"%ls\" was deleted or moved away while it was open. Your work is still here: "
                               u"Save puts it back.";

// What happened to the file and where the work is are news to the person,
// not a failure: they wait for the core to show them as they stand.
static void TellNews(const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    MT_VsnPrintfWide(storage.news, (int)(sizeof(storage.news) / sizeof(storage.news[0])), format, args);
    va_end(args);
}

int SV_TakeWorkInNoFile(void) {
    if (storage.record.state != SV_FILE_IN_NO_FILE || storage.in_no_file_told) {
        return 0;
    }
    storage.in_no_file_told = 1;
    return 1;
}

int SV_TakeNews(char16_t *out, int32_t size) {
    if (storage.news[0] == 0 || out == nullptr || size < 1) {
        return 0;
    }
    Str_WideCopy(out, storage.news, size);
    storage.news[0] = 0;
    return 1;
}

static int StatDocument(struct stat *st) {
    char name[4096];
    return MT_PathToSystem(name, sizeof(name), identity.path) && stat(name, st) == 0;
}

int32_t SV_FileChecks(void) { return storage.file_checks; }

static void KeepWorkAwayFromTheFile(int replaced);

void SV_NoteDocumentFile(void) {
    struct stat st;
    SetState(SV_FILE_IN_PLACE, SV_CAUSE_NONE);
    storage.file_known = StatDocument(&st);
    if (storage.file_known) {
        storage.file_device = (uint64_t)st.st_dev;
        storage.file_inode = (uint64_t)st.st_ino;
    }
}

// Whether the folder the document's file was in is still there: only then
// can Save put the file back under its name.
static int DocumentFolderExists(void) {
    char name[4096];
    struct stat st;
    if (!MT_PathToSystem(name, sizeof(name), identity.path)) {
        return 0;
    }
    char *slash = strrchr(name, '/');
    if (slash == nullptr) {
        return 0;
    }
    *slash = 0;
    return stat(slash == name ? "/" : name, &st) == 0 && S_ISDIR(st.st_mode);
}

int SV_CheckDocumentFile(void) {
    // A file that takes nothing is looked at no more: a lost one was told
    // of, a damaged one is kept as it is (the work leaves it with its first
    // change), and one another program wrote into is left behind by the
    // move under way, whatever becomes of it.
    if (SV_FileTakesNothing()) {
        return 1;
    }
    if (!storage.file_known) {
        return 0;
    }
    // The storage thread may be moving the file to the name its answer
    // brings.
    if (storage.acked[SV_COUNT_RENAMES] < storage.sent[SV_COUNT_RENAMES] || storage.acked[SV_COUNT_CLONES] < storage.sent[SV_COUNT_CLONES]) {
        return 0;
    }
    storage.file_checks++;
    struct stat st;
    int replaced = StatDocument(&st);
    if (replaced) {
        if ((uint64_t)st.st_dev == storage.file_device && (uint64_t)st.st_ino == storage.file_inode) {
            return 0;
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A folder that cannot be read for a moment says nothing about the file.
        return 0;
    }
    // A new file in the document's place (an editor's or a sync tool's
    // save: a copy moved over the name) is never written over. The file the
    // storage thread holds has no name left, so a crash would take every
    // change since with it: the work moves at once to a file of its own in
    // the recovery folder, which the next start offers.
    if (replaced) {
        KeepWorkAwayFromTheFile(1);
        return 1;
    }
    // What was sent before is in the file the storage thread still holds,
    // and saving again copies it from there. The person is told what Save
    // will do: put the file back where its name is free.
    SetState(SV_FILE_LOST, SV_CAUSE_GONE);
    const char16_t *name = Str_WideFileName(identity.path);
    if (!DocumentFolderExists()) {
        TellNews(textFileFolderGone, name);
    } else {
        TellNews(textFileGone, name);
    }
    return 1;
}

// Work that is being calculated, blobs not yet sent, or bytes sent and not
// yet committed: this frame or one soon may write to the file.
static int SomethingToWrite(void) {
    return engine->work_queued() || engine->dirty_blob_count() > 0 || storage.sent[SV_COUNT_BYTES] > storage.committed[0] ||
           storage.sent[SV_COUNT_DELETES] > storage.committed[1];
}

// A document with something to write is looked at in every frame before
// anything of it is written, so nothing goes into a file that went away.
// One with nothing to write is looked at every quarter of a second: a file
// deleted or moved away while it sits idle is still noticed at once to a
// person, and an idle frame does not ask the file system each time.
void SV_CheckDocumentFileWhenDue(void) {
    if (storage.file_checks > 0 && storage.file_checked_frame == engine->frame_number()) {
        return;
    }
    int32_t since = (int32_t)((uint32_t)engine->frame_clock() - (uint32_t)storage.file_checked_at);
    if (storage.file_checks > 0 && !SomethingToWrite() && since >= 0 && since < SV_FILE_CHECK_MS) {
        return;
    }
    storage.file_checked_frame = engine->frame_number();
    storage.file_checked_at = engine->frame_clock();
    SV_CheckDocumentFile();
}

// ---------------------------------------------------------------------------
// A file another program wrote into

const char16_t *textChangedWorkNotKept = u"Another program changed \"%ls\" while it was open, so nothing more was "
                                         u"written into it, and your work could not be kept elsewhere";
// Where the work is comes first: a notice shows one line. The work is named
// by its document and found where the person looks for it (Save, the next
// start), not by the hidden folder it went to.
const char16_t *textChangedWorkGoesOn = u"Your work on \"%ls\" goes on in a file of its own: Save asks where to keep "
                                        u"it, and if Corvella ends before that, its next start offers it. Another "
                                        u"program changed the file while it was open, so nothing more was written "
                                        u"into it.";
const char16_t *textReplacedWorkGoesOn = u"Your work on \"%ls\" goes on in a file of its own: Save asks where to keep "
                                         u"it, and if Corvella ends before that, its next start offers it. Another "
                                         u"program put a new file in its place while it was open; that file is left "
                                         u"as it is.";

static int MoveUnanswered(void) {
    return storage.acked[SV_COUNT_CLONES] < storage.sent[SV_COUNT_CLONES] ||
           storage.acked[SV_COUNT_RENAMES] < storage.sent[SV_COUNT_RENAMES];
}

// The file a move leaving a damaged or written-into file makes lacks what
// it could not take; the engine learns which with the answer, and a commit
// sent before it would make that file pass for whole without them.
int SV_LeavingFileUnanswered(void) { return SV_WorkIsLeaving() && MoveUnanswered(); }

// The work goes to a new file in the recovery folder, which the next start
// offers; when that cannot be asked for twice in a row, the engine stops.
// The file a new one replaced is still whole and the work still in it:
// then the work stays in memory as a file gone away leaves it, and Save
// asks where to keep it.
static void MoveWorkToRecovery(void) {
    char16_t name[MT_PATH_SIZE];
    if (storage.changed_moves > 0 || !engine->recovery_name(name, storage.changed_name)) {
        if (storage.replaced) {
            SetState(SV_FILE_LOST, SV_CAUSE_REPLACED);
            storage.changed_moves = 0;
            TellNews(textFileReplacedElsewhere, storage.changed_name);
            return;
        }
        // The damaged file still holds what it held: the work waits in
        // memory for the person's Save, as before its first change, and
        // the person hears at once that it is in no file.
        if (storage.record.state == SV_FILE_LEAVING) {
            SetState(SV_FILE_IN_NO_FILE, storage.record.cause);
            storage.changed_moves = 0;
            Print_Printf("The work on the damaged \"%ls\" cannot go into a file of its own: it is in memory only "
                         "until it is saved\n",
                         storage.changed_name);
            return;
        }
        Print_ErrorWide(textChangedWorkNotKept, storage.changed_name);
        storage.failed = 1;
        return;
    }
    storage.changed_moves++;
    SV_SendClone(name);
    SV_FlushPacket();
}

// Nothing more goes into the document's file from here on, and the work
// moves to the recovery folder. Of a file written into, the storage keeps
// only what is still as it was written, so everything in memory goes to it
// again; a replaced file is still whole, and its copy holds everything.
static void KeepWorkAwayFromTheFile(int replaced) {
    SetState(SV_FILE_CHANGED, replaced ? SV_CAUSE_REPLACED : SV_CAUSE_CHANGED);
    storage.replaced = replaced;
    Str_WideCopy(storage.changed_name, Str_WideFileName(identity.path), MT_PATH_SIZE);
    if (replaced) {
        Print_Printf("Another program put a new file in the place of \"%ls\" while it was open: nothing more is "
                     "written there\n",
                     storage.changed_name);
    } else {
        Print_Printf("Another program changed \"%ls\" while it was open: nothing more is written into it\n",
                     storage.changed_name);
        engine->mark_everything_dirty();
    }
    // A move not answered yet was sent after the write the storage refused,
    // so it takes the work: the person's own Save as, or a Save of a new
    // document under its first name.
    if (!MoveUnanswered()) {
        MoveWorkToRecovery();
    }
}

void SV_NoteChangedElsewhere(void) {
    if (!SV_WorkIsLeaving()) {
        KeepWorkAwayFromTheFile(0);
    }
}

const char16_t *textDamagedWorkGoesOn = u"Your work on \"%ls\" goes on in a file of its own: Save asks where to keep "
                                        u"it, and if Corvella ends before that, its next start offers it. The damaged "
                                        u"file is kept as it is.";

// A damaged file is kept as it is, and the work must still never live in
// memory alone, where a crash would take it: from the first change on it
// goes on in a file of its own in the recovery folder, under the
// document's name, which the next start offers. The storage makes that
// file of what still reads as written, checked piece by piece; the engine
// writes into it what the open mended (the head) and what stands in for
// the damage (the tiles the move names lost). A move the person asked for
// and not answered yet takes the work instead.
static void MoveWorkFromDamagedFile(void) {
    SetState(SV_FILE_LEAVING, storage.record.cause);
    storage.replaced = 0;
    Str_WideCopy(storage.changed_name, Str_WideFileName(identity.path), MT_PATH_SIZE);
    Print_Printf("\"%ls\" is damaged and kept as it is: the work goes on in a file of its own\n",
                 storage.changed_name);
    if (!MoveUnanswered()) {
        MoveWorkToRecovery();
    }
}

void SV_NoteDamagedPiece(int32_t id, const char16_t *layer, const char16_t *step, int background) {
    if (storage.record.state != SV_FILE_IN_PLACE && !KeptDamaged()) {
        return;
    }
    if (!IsDamage(storage.record.cause)) {
        SetState(storage.record.state, SV_CAUSE_DAMAGED_PIECE);
        storage.record.piece = id;
        storage.record.background = background;
        Str_WideCopy(storage.record.layer, layer != nullptr ? layer : u"", 64);
        Str_WideCopy(storage.record.step, step != nullptr ? step : u"", 64);
    }
    SV_NoteDamaged();
}

void SV_NoteMendedAtOpen(void) { SetDamaged(SV_FILE_DAMAGED, SV_CAUSE_MENDED); }

void SV_NoteDamaged(void) {
    if (storage.record.state == SV_FILE_IN_PLACE || KeptDamaged()) {
        // Work that found no file of its own stays there until it moves.
        SetDamaged(storage.record.state == SV_FILE_IN_NO_FILE ? SV_FILE_IN_NO_FILE : SV_FILE_DAMAGED,
                   SV_CAUSE_DAMAGED_PIECE);
        if (storage.unsaved && storage.open_done) {
            MoveWorkFromDamagedFile();
        }
    }
}

// Writes that left before the engine knew of the damage wait in the storage
// for a move: the work goes at once.
void SV_NoteKeptByStorage(void) {
    if (storage.record.state == SV_FILE_IN_PLACE || KeptDamaged()) {
        SetDamaged(storage.record.state, SV_CAUSE_DAMAGED_PIECE);
        MoveWorkFromDamagedFile();
    }
}

// The document goes on in the file the work moved to, and the person paints
// on. In the recovery folder it is untitled, as a new document is there: its
// close asks where to keep it and Save asks where, while the work is
// committed there as it goes; kept under its own name, the window's title
// still names it. The file is its own again, so another program's write
// into it later is met the same way. A copy the work goes on in (kept at
// the end of a session: a full disk, a file gone) is untitled in the
// recovery folder too, as the start that opens it from there finds it.
void SV_NoteMoveAnswered(int ok, int copied) {
    if (ok && copied) {
        SV_NoteFileFolder();
    }
    if (!SV_WorkIsLeaving()) {
        return;
    }
    if (!ok) {
        if (!MoveUnanswered()) {
            MoveWorkToRecovery();
        }
        return;
    }
    int from_damage = storage.record.state == SV_FILE_LEAVING;
    storage.moved_after_change = 1;
    SetState(SV_FILE_IN_PLACE, SV_CAUSE_NONE);
    storage.changed_moves = 0;
    SV_NoteFileFolder();
    TellNews(from_damage ? textDamagedWorkGoesOn
             : storage.replaced  ? textReplacedWorkGoesOn
                                 : textChangedWorkGoesOn,
             storage.changed_name);
}

int SV_WasMovedAfterChange(void) { return EngineRuns() && storage.moved_after_change && identity.in_recovery; }

static void CopyPath(char16_t *out, const char16_t *path) {
    int n = 0;
    for (; n < MT_PATH_SIZE - 1 && path[n] != 0; n++) {
        out[n] = path[n];
    }
    out[n] = 0;
}

void SV_SetDocumentFile(const char16_t *path, int in_recovery) {
    if (path != identity.path) {
        CopyPath(identity.path, path);
    }
    identity.in_recovery = in_recovery;
}

const char16_t *SV_DocumentPath(void) { return identity.path; }

int SV_InRecovery(void) { return identity.in_recovery; }

void SV_NoteFileFolder(void) { identity.in_recovery = engine->inside_recovery(identity.path); }

// ---------------------------------------------------------------------------
// The replies

const char16_t *textStorageFault = u"Corvella's storage met a fault of its own and stopped. The file keeps what was "
                                   u"last saved; console.txt in Corvella's log folder says more."
                                   u" To go on, start Corvella again and open the document.";

// A fault of the storage's own, or of what it sent: its text is the log's,
// and the person reads that the storage failed.
static void ReportStorageFault(const char *text) {
    Print_Printf("SV_ParseIncomingMessage: %s", text);
    char words[1024];
    if (Str_WideToUtf8(words, textStorageFault, (int)sizeof(words)) < 0) {
        words[0] = 0;
    }
    engine->report_error("%s", words);
}

int SV_ParseIncomingMessage(int type, msg_t *reply, int index) {
    (void)index;
    switch (type) {
        case X9_REPLY_CLONE:
        case X9_REPLY_RENAME: {
            int32_t ok = reply->readpos < reply->length ? reply->data[reply->readpos++] : -1;
            const char16_t *path = Msg_ReadWideString(reply);
            int moved = ok > 0 && path[0] != 0;
            if (moved) {
                CopyPath(identity.path, path);
                if (type == X9_REPLY_RENAME) {
                    identity.in_recovery = 0;
                }
            }
            SV_CountAcked(type == X9_REPLY_CLONE ? SV_COUNT_CLONES : SV_COUNT_RENAMES, 1);
            // Told first, while the file's state still says what the move
            // left behind.
            SV_NoteMoveAnswered(moved, type == X9_REPLY_CLONE);
            if (moved) {
                SV_NoteDocumentFile();
            }
            return 1;
        }
        case X9_REPLY_COMMIT:
            SV_NoteDiskFull(0);
            SV_CountAcked(SV_COUNT_COMMITS, 1);
            return 1;
        case X9_REPLY_READ_RAW:
            BUG();
            return 0;
        case X9_REPLY_WRITE_RAW:
        case X9_REPLY_WRITE: {
            SV_NoteDiskFull(0);
            Msg_ReadLong(reply);
            int32_t length = Msg_ReadLong(reply);
            SV_CountAcked(SV_COUNT_BYTES, (int64_t)length + 1);
            return 1;
        }
        case X9_REPLY_READ: {
            int32_t id = Msg_ReadLong(reply);
            int32_t tag = Msg_ReadLong(reply);
            int32_t length = Msg_ReadLong(reply);
            if (length < 0 || (int64_t)reply->readpos + length > reply->length) {
                return 0;  // cut short by the end of the packet
            }
            const uint8_t *bytes = reply->data + reply->readpos;
            reply->readpos += length;
            return engine->parse_blob(id, tag, length, bytes);
        }
        case X9_REPLY_READ_DAMAGED: {
            int32_t id = Msg_ReadLong(reply);
            int32_t tag = Msg_ReadLong(reply);
            return engine->parse_damaged(id, tag);
        }
        case X9_REPLY_LOST:
            return engine->parse_lost(Msg_ReadLong(reply));
        case X9_REPLY_DELETE:
            Msg_ReadLong(reply);
            SV_CountAcked(SV_COUNT_DELETES, 1);
            return 1;
        case X9_REPLY_ECHO:
        {
            SV_NoteEchoAnswer(Msg_ReadLong(reply));
            return 1;
        }
        case X9_REPLY_STAT:
        {
            int32_t file_size = Msg_ReadLong(reply);
            SV_NoteStat(file_size, Msg_ReadLong(reply));
            return 1;
        }
        case X9_REPLY_INFO:
        case X9_REPLY_PRINT:
            Print_Output(Msg_ReadString(reply));
            return 1;
        case X9_REPLY_FSCK:
            SV_CountAcked(SV_COUNT_FSCKS, 1);
            return 1;
        case X9_REPLY_LET_GO: {
            SV_NoteComputedLetGo(Msg_ReadLong(reply));
            const int32_t missing = Msg_ReadLong(reply);
            for (int32_t i = 0; i < missing && reply->readpos + 4 <= reply->length; i++) {
                if (!engine->parse_missing(Msg_ReadLong(reply))) {
                    return 0;
                }
            }
            return 1;
        }
        case X9_REPLY_DISK_FULL:
            SV_NoteDiskFull(1);
            return 1;
        case X9_REPLY_CHANGED:
            SV_NoteChangedElsewhere();
            return 1;
        case X9_REPLY_KEPT:
            SV_NoteKeptByStorage();
            return 1;
        case X9_REPLY_ERROR:
            ReportStorageFault(Msg_ReadString(reply));
            return 1;
        case X9_REPLY_WORDS:
            // Its words for what a person meets are shown as they come, and
            // are the last error text, which the program shows when it stops.
            engine->report_error("%s", Msg_ReadString(reply));
            return 1;
        case X9_REPLY_DISCONNECT:
            return 0;
        default:
            return 1;
    }
}

int SV_ParseLoop(int32_t deadline, int32_t flags) {
    (void)flags;
    if (!SV_IsConnected()) {
        return 0;
    }
    for (;;) {
        if (deadline != 0 && Since(Now(), deadline) >= 0) {
            return 1;
        }
        int32_t length = 0;
        uint8_t *packet = SV_ReceiveReply(&length);
        if (packet == nullptr) {
            return 1;
        }
        msg_t reply;
        memset(&reply, 0, sizeof(reply));
        reply.data = packet;
        reply.length = length;
        reply.capacity = length;
        uint32_t last = 0xFFFFFFFFu;
        int result = -1;
        while (result < 0) {
            if (reply.readpos >= reply.length) {
                char text[64];
                Str_Printf(text, (int)sizeof(text), "Missing svc_EOF message (last type: 0x%X)\n", last);
                ReportStorageFault(text);
                result = 0;
                break;
            }
            int type = reply.data[reply.readpos++];
            if (type == svc_EOF) {
                result = 1;
                break;
            }
            // The OPEN's refusal is the start's alone.
            if (type < X9_REPLY_CLONE || type > X9_REPLY_LAST || type == X9_REPLY_OPEN_REFUSED) {
                char text[64];
                Str_Printf(text, (int)sizeof(text), "Unknown X9 message type 0x%x\n", type);
                ReportStorageFault(text);
                result = 0;
                break;
            }
            last = (uint32_t)type;
            if (!SV_ParseIncomingMessage(type, &reply, type - X9_REPLY_CLONE)) {
                result = 0;
            }
        }
        SV_FreeReply(packet);
        if (result == 0) {
            return 0;
        }
    }
}
