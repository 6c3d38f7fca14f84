// The engine's requests to the storage thread: reads, writes, the file check
// and commits. Everything goes into the outgoing packet; a WRITE and a COMMIT
// send it at once. The document file's own state is kept here: what it was
// on the disk, and where the work went when another program wrote into it.
#include "server/sv_local.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"

static struct {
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
    int32_t kept_elsewhere;
    char16_t changed_name[MT_PATH_SIZE];
} storage;

int SV_StorageStart(void) {
    storage = {};
    return 1;
}

void SV_StorageEnd(void) {
    SV_CloseConnection(X9_CLOSE_KEEP);
    storage = {};
}

void SV_CloseConnection(int32_t close_type) {
    if (sv.connection != nullptr) {
        sv.transport->close(sv.connection, close_type);
        sv.connection = nullptr;
    }
}

// Hands the packet to the transport when it holds anything.
void SV_FlushPacket(void) {
    if (sv.packet.length == 0) {
        return;
    }
    Msg_WriteByte(&sv.packet, dac_EOF);
    if (sv.transport != nullptr && sv.connection != nullptr) {
        sv.transport->send(sv.connection, sv.packet.length, sv.packet.data);
    }
    sv.packet.length = 0;
    sv.packet.readpos = 0;
}

int SV_InFlightAboveLimit(int64_t unsent) {
    return sv.sent[SV_COUNT_BYTES] + unsent - sv.acked[SV_COUNT_BYTES] > SV_MAX_IN_FLIGHT;
}

void SV_SendWrite(int32_t id, int32_t compression, int32_t length, const void *bytes) {
    SV_LogSession("WRITE", SV_BlobTypeName(id), id, length);
    Msg_WriteByte(&sv.packet, X9_MSG_WRITE);
    Msg_WriteLong(&sv.packet, id);
    Msg_WriteLong(&sv.packet, compression);
    Msg_WriteLong(&sv.packet, length);
    if (Msg_Reserve(&sv.packet, length)) {
        Msg_WriteData(&sv.packet, length, bytes);
    } else {
        sv.packet.overflow = 1;
    }
    ASSERT(!sv.packet.overflow);
    SV_FlushPacket();
    sv.sent[SV_COUNT_BYTES] += (int64_t)length + 1;
    if (SV_IsValidId(id)) {
        sv.toc[id].flags |= TOC_WRITTEN;
    }
}

int SV_IsRequested(int32_t id) {
    for (int kind = 0; kind < 3; kind++) {
        if (sv.toc_requests[kind] != nullptr && (sv.toc_requests[kind][id >> 3] & (1u << (id & 7)))) {
            return 1;
        }
    }
    return 0;
}

void SV_ClearRequested(int32_t id) {
    for (int kind = 0; kind < 3; kind++) {
        if (sv.toc_requests[kind] != nullptr) {
            sv.toc_requests[kind][id >> 3] &= (uint8_t) ~(1u << (id & 7));
        }
    }
}

void SV_SendRequest(int32_t id, int32_t kind) {
    if (!SV_IsValidId(id) || SV_IsRequested(id)) {
        return;
    }
    toc_entry_t *entry = &sv.toc[id];
    if (entry->type == BLOB_NODE && entry->n_state != N_STATE_STORED) {
        Win_ReportAssert("SV_SendRequest: Requesting node with n_state %i not allowed\n", entry->n_state);
        return;
    }
    if (kind < SV_REQ_MISC || kind > SV_REQ_CALC) {
        BUG();
        return;
    }
    sv.toc_requests[kind - 1][id >> 3] |= (uint8_t)(1u << (id & 7));
    entry->request_time = SV_Now();
    SV_LogSession("READ", SV_BlobTypeName(id), id, 0);
    Msg_WriteByte(&sv.packet, X9_MSG_READ);
    Msg_WriteLong(&sv.packet, id);
    Msg_WriteLong(&sv.packet, entry->serial);
}

void SV_SendFsck(void) {
    static const uint8_t zero[16] = {0};
    static const uint8_t present[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SV_LogSession("FSCK", "", 0, sv.toc_count);
    Msg_WriteByte(&sv.packet, X9_MSG_FSCK);
    Msg_WriteLong(&sv.packet, sv.toc_count);
    if (!Msg_Reserve(&sv.packet, 16 * sv.toc_count)) {
        BUG();
        return;
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        int written = (entry->flags & TOC_WRITTEN) != 0;
        const uint8_t *digest;
        if (entry->type == BLOB_NULL || (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED)) {
            ASSERT(!written);
            digest = zero;
        } else {
            ASSERT(written);
            digest = memcmp(entry->digest, zero, 16) != 0 ? entry->digest : present;
        }
        Msg_WriteData(&sv.packet, 16, digest);
    }
    sv.sent[SV_COUNT_FSCKS]++;
}

void SV_SendLetGoComputed(void) {
    int32_t count = 0;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        count += sv.toc[id].type == BLOB_NODE && sv.toc[id].n_state == N_STATE_COMPUTED;
    }
    SV_LogSession("LETGO", "", 0, count);
    Msg_WriteByte(&sv.packet, X9_MSG_LET_GO);
    Msg_WriteLong(&sv.packet, count);
    for (int32_t id = 1; id < sv.toc_count; id++) {
        if (sv.toc[id].type == BLOB_NODE && sv.toc[id].n_state == N_STATE_COMPUTED) {
            Msg_WriteLong(&sv.packet, id);
        }
    }
    sv.computed_let_go = -1;
}

void SV_SendNodeCheck(int32_t id) {
    SV_LogSession("CHECK", SV_BlobTypeName(id), id, 0);
    Msg_WriteByte(&sv.packet, X9_MSG_READ);
    Msg_WriteLong(&sv.packet, id);
    Msg_WriteLong(&sv.packet, SV_CHECK_TAG);
}

void SV_SendCommit(int32_t vacuum_budget, int force) {
    sv.last_commit_time = SV_Now();
    ASSERT(sv.acked[SV_COUNT_BYTES] <= sv.sent[SV_COUNT_BYTES]);
    ASSERT(sv.acked[SV_COUNT_DELETES] <= sv.sent[SV_COUNT_DELETES]);
    if (sv.sent[SV_COUNT_BYTES] == sv.committed[0] && sv.sent[SV_COUNT_DELETES] == sv.committed[1] && !force) {
        return;
    }
    SV_LogSession("COMMIT", "", 0, vacuum_budget);
    sv.committed[0] = sv.sent[SV_COUNT_BYTES];
    sv.committed[1] = sv.sent[SV_COUNT_DELETES];
    if (sv.dirty_blobs == 0) {
        sv.unsaved = 0;
    }
    if (sv_current_snapshot != nullptr) {
        sv_current_snapshot->header.access_time = sv.frame_clock;
    }
    Msg_WriteByte(&sv.packet, X9_MSG_COMMIT);
    Msg_WriteLong(&sv.packet, 0);
    Msg_WriteLong(&sv.packet, vacuum_budget);
    SV_FlushPacket();
    sv.sent[SV_COUNT_COMMITS]++;
}

void SV_SendClone(const char16_t *path) {
    SV_LogSession("CLONE", "", 0, 0);
    Msg_WriteByte(&sv.packet, X9_MSG_CLONE);
    Msg_WriteWideString(&sv.packet, path);
    sv.sent[SV_COUNT_CLONES]++;
}

#define SV_FILE_CHECK_MS 250

const char16_t *textFileReplacedElsewhere = u"Another program put a new file in the place of \"%ls\" while it was "
                                            u"open; that file is left as it is. Your work is still here: Save asks "
                                            u"where to keep it.";
const char16_t *textFileFolderGone = u"The folder of \"%ls\" was deleted or moved away while it was open. Your work "
                                     u"is still here: Save asks where to keep it.";
const char16_t *textFileGone = u"\"%ls\" was deleted or moved away while it was open. Your work is still here: "
                               u"Save puts it back.";

static int StatDocument(struct stat *st) {
    char name[4096];
    return MT_PathToSystem(name, sizeof(name), sv.document_path) && stat(name, st) == 0;
}

int32_t SV_FileChecks(void) { return storage.file_checks; }

static void KeepWorkAwayFromTheFile(int replaced);

void SV_NoteDocumentFile(void) {
    struct stat st;
    sv.file_state = SV_FILE_IN_PLACE;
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
    if (!MT_PathToSystem(name, sizeof(name), sv.document_path)) {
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
    // of, a damaged one is kept as it is, and one another program wrote
    // into is left behind by the move under way, whatever becomes of it.
    if (SV_FileTakesNothing()) {
        return 1;
    }
    if (!storage.file_known) {
        return 0;
    }
    // The storage thread may be moving the file to the name its answer
    // brings.
    if (sv.acked[SV_COUNT_RENAMES] < sv.sent[SV_COUNT_RENAMES] || sv.acked[SV_COUNT_CLONES] < sv.sent[SV_COUNT_CLONES]) {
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
    sv.file_state = SV_FILE_LOST;
    const char16_t *name = Str_WideFileName(sv.document_path);
    if (!DocumentFolderExists()) {
        Print_ErrorWide(textFileFolderGone, name);
    } else {
        Print_ErrorWide(textFileGone, name);
    }
    return 1;
}

// Work that is being calculated, blobs not yet sent, or bytes sent and not
// yet committed: this frame or one soon may write to the file.
static int SomethingToWrite(void) {
    return sv.work_total != sv.work_done || sv.dirty_blobs > 0 || sv.sent[SV_COUNT_BYTES] > sv.committed[0] ||
           sv.sent[SV_COUNT_DELETES] > sv.committed[1];
}

// A document with something to write is looked at in every frame before
// anything of it is written, so nothing goes into a file that went away.
// One with nothing to write is looked at every quarter of a second: a file
// deleted or moved away while it sits idle is still noticed at once to a
// person, and an idle frame does not ask the file system each time.
void SV_CheckDocumentFileWhenDue(void) {
    if (storage.file_checks > 0 && storage.file_checked_frame == sv.frame_counter) {
        return;
    }
    int32_t since = (int32_t)((uint32_t)sv.frame_clock - (uint32_t)storage.file_checked_at);
    if (storage.file_checks > 0 && !SomethingToWrite() && since >= 0 && since < SV_FILE_CHECK_MS) {
        return;
    }
    storage.file_checked_frame = sv.frame_counter;
    storage.file_checked_at = sv.frame_clock;
    SV_CheckDocumentFile();
}

// ---------------------------------------------------------------------------
// A file another program wrote into

const char16_t *textChangedWorkNotKept = u"Another program changed \"%ls\" while it was open, so nothing more was "
                                         u"written into it, and your work could not be kept elsewhere";
// Where the work is comes first: a notice shows one line.
const char16_t *textChangedWorkGoesOn = u"Your work goes on in \"%ls\". Another program changed \"%ls\" while it was "
                                        u"open, so nothing more was written into it.";
const char16_t *textReplacedWorkGoesOn = u"Your work goes on in \"%ls\". Another program put a new file in the "
                                         u"place of \"%ls\" while it was open; that file is left as it is.";

// Everything the engine holds goes to the storage again: of the changed file
// the storage keeps only what is still as it was written, and bytes it
// already holds cost it no write.
static void MarkEverythingDirty(void) {
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        blob_t *blob = entry->loaded;
        if (blob != nullptr && !blob->on_dirty_list &&
            !(entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED)) {
            SV_MarkDirty(blob);
        }
    }
}

static int MoveUnanswered(void) {
    return sv.acked[SV_COUNT_CLONES] < sv.sent[SV_COUNT_CLONES] ||
           sv.acked[SV_COUNT_RENAMES] < sv.sent[SV_COUNT_RENAMES];
}

// The work goes to a new file in the recovery folder, which the next start
// offers; when that cannot be asked for twice in a row, the engine stops.
// The file a new one replaced is still whole and the work still in it:
// then the work stays in memory as a file gone away leaves it, and Save
// asks where to keep it.
static void MoveWorkToRecovery(void) {
    char16_t name[MT_PATH_SIZE];
    if (storage.changed_moves > 0 || !SV_KeptName(name, storage.changed_name)) {
        if (storage.replaced) {
            sv.file_state = SV_FILE_LOST;
            storage.changed_moves = 0;
            Print_ErrorWide(textFileReplacedElsewhere, storage.changed_name);
            return;
        }
        Print_ErrorWide(textChangedWorkNotKept, storage.changed_name);
        sv.failed = 1;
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
    sv.file_state = SV_FILE_CHANGED;
    storage.replaced = replaced;
    Str_WideCopy(storage.changed_name, Str_WideFileName(sv.document_path), MT_PATH_SIZE);
    if (replaced) {
        Print_Printf("Another program put a new file in the place of \"%ls\" while it was open: nothing more is "
                     "written there\n",
                     storage.changed_name);
    } else {
        Print_Printf("Another program changed \"%ls\" while it was open: nothing more is written into it\n",
                     storage.changed_name);
        MarkEverythingDirty();
    }
    // A move not answered yet was sent after the write the storage refused,
    // so it takes the work: the person's own Save as, or a Save of a new
    // document under its first name.
    if (!MoveUnanswered()) {
        MoveWorkToRecovery();
    }
}

void SV_NoteChangedElsewhere(void) {
    if (sv.file_state != SV_FILE_CHANGED) {
        KeepWorkAwayFromTheFile(0);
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
        sv.untitled = SV_InsideRecovery(sv.document_path);
    }
    if (sv.file_state != SV_FILE_CHANGED) {
        return;
    }
    if (!ok) {
        if (!MoveUnanswered()) {
            MoveWorkToRecovery();
        }
        return;
    }
    storage.kept_elsewhere = 1;
    sv.file_state = SV_FILE_IN_PLACE;
    storage.changed_moves = 0;
    sv.untitled = SV_InsideRecovery(sv.document_path);
    Print_ErrorWide(storage.replaced ? textReplacedWorkGoesOn : textChangedWorkGoesOn, sv.document_path,
                    storage.changed_name);
}

int SV_WasKeptElsewhere(void) { return sv.running && storage.kept_elsewhere && sv.untitled; }
