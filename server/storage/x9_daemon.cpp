// The storage thread: answers the engine's requests (open, read, write,
// commit, clone, rename) on the document's zone.
#include "server/storage/x9_daemon.h"
#include "server/storage/x9_daemon_local.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/storage/x9_assert.h"
#include "server/storage/x9_compress.h"
#include "server/storage/x9_press.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "sys/sys.h"
#include "utilities/mt_file.h"
#include "utilities/mt_sprintf.h"

enum { MAX_WIDE_PATH = 4096 };

static int ReadByte(msg_t *m) {
    if (m->readpos >= m->length) {
        return -1;
    }
    return m->data[m->readpos++];
}

// Wide strings in a packet lie at any byte offset: copied out unit by unit.
// A string that runs past the packet, or past the buffer, reads as empty.
static void ReadWide(msg_t *m, char16_t *out, int capacity) {
    int n = 0;
    int64_t pos = m->readpos;
    out[0] = 0;
    for (;;) {
        if (pos + 2 > m->length || n >= capacity) {
            out[0] = 0;
            return;
        }
        char16_t unit;
        memcpy(&unit, m->data + pos, 2);
        pos += 2;
        out[n] = unit;
        if (!unit) {
            break;
        }
        n++;
    }
    m->readpos = (int32_t)pos;
}

static int Remaining(msg_t *m) { return m->length - m->readpos; }

static void WriteBytes(msg_t *reply, int32_t size, const void *bytes) {
    if (Msg_Reserve(reply, size)) {
        Msg_WriteData(reply, size, bytes);
    } else {
        reply->overflow = 1;
    }
}

void X9_ReplyError(msg_t *reply, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    MT_VsnPrintf(text, sizeof(text), format, args);
    va_end(args);
    Msg_WriteByte(reply, X9_REPLY_ERROR);
    WriteBytes(reply, (int32_t)strlen(text) + 1, text);
}

void X9_ReplyWords(msg_t *reply, const char16_t *format, ...) {
    char16_t words[1024];
    va_list args;
    va_start(args, format);
    MT_VsnPrintfWide(words, (int)(sizeof(words) / sizeof(words[0])), format, args);
    va_end(args);
    char text[3 * 1024 + 1];
    if (Str_WideToUtf8(text, words, (int)sizeof(text)) < 0) {
        text[0] = 0;
    }
    Msg_WriteByte(reply, X9_REPLY_WORDS);
    WriteBytes(reply, (int32_t)strlen(text) + 1, text);
}

static void ReplyPath(msg_t *reply, int type, int ok, const char16_t *path) {
    Msg_WriteByte(reply, type);
    Msg_WriteByte(reply, ok);
    Msg_WriteWideString(reply, path);
}

void X9_ReplyClone(msg_t *reply, int ok, const char16_t *path) { ReplyPath(reply, X9_REPLY_CLONE, ok, path); }

void X9_ReplyRename(msg_t *reply, int ok, const char16_t *path) { ReplyPath(reply, X9_REPLY_RENAME, ok, path); }

void X9_FlushReplies(x9_daemon_t *daemon, msg_t *reply) {
    Msg_WriteByte(reply, svc_EOF);
    daemon->callbacks->push_reply(daemon->connection, reply->length, reply->data);
    reply->length = 0;
}

static int GrowScratch(x9_daemon_t *daemon, int64_t size) {
    if (size <= daemon->scratch_capacity) {
        return 1;
    }
    if (size > X9_MAX_RAW_SIZE + 1024) {
        return 0;
    }
    int64_t capacity = 1;
    while (capacity < size) {
        capacity <<= 1;
    }
    daemon->scratch = (uint8_t *)Heap_LockedRealloc(nullptr, "x9_daemon", 298, daemon->scratch, capacity);
    daemon->scratch_capacity = (int32_t)capacity;
    return 1;
}

int X9_RefusedForContent(int err) {
    return err == ERR_FILE_IS_EMPTY || (err <= ERR_FILE_IS_CORRUPT && err >= ERR_FILE_IS_CORRUPT_8) ||
           err == ERR_UNKNOWN_FILE_FORMAT || err == ERR_DOWNLOAD_LATEST_VERSION;
}

int X9_OpenEngine(const char16_t *path, const se_engine_t **out_engine) {
    *out_engine = nullptr;
    if (Str_WideCompareNoCase(path, u":memory:") == 0) {
        *out_engine = &Memory;
        return 0;
    }
    char name[1100];
    if (!MT_PathToSystem(name, sizeof(name), path)) {
        return ERR_INVALID_FILE_NAME;
    }
    struct stat st;
    if (stat(name, &st) == 0) {
        // Only a regular file is a document. A FIFO of that name would hold
        // the storage thread in open() for good, with the main thread
        // waiting on it, so the name is opened without waiting and what it
        // turned out to be is checked on the open file itself.
        int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        char head[1024];
        ssize_t want = st.st_size < (off_t)sizeof(head) ? (ssize_t)st.st_size : (ssize_t)sizeof(head);
        ssize_t got = want > 0 ? pread(fd, head, (size_t)want, 0) : 0;
        close(fd);
        if (got != want) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        static const char magic[18] = "Cvl zone format 1";
        // Nothing at all, or the start of the mark and no more (a copy cut
        // short), is told apart from another kind of file: the start names
        // each to the person by this code.
        if (got == 0) {
            return ERR_FILE_IS_EMPTY;
        }
        if (got < 18 && memcmp(head, magic, (size_t)got) == 0) {
            return ERR_FILE_IS_CORRUPT;
        }
        if (got < 15 || memcmp(head, magic, 15) != 0) {
            return ERR_UNKNOWN_FILE_FORMAT;
        }
        if (got < 18 || memcmp(head, magic, 18) != 0) {
            return ERR_DOWNLOAD_LATEST_VERSION;
        }
        *out_engine = &Zone;
        return 0;
    }
    int n = Str_WideLength(path);
    if (n < 4 || Str_WideCompareNoCase(path + n - 4, u".cvl") != 0) {
        return ERR_UNKNOWN_FILE_FORMAT;
    }
    *out_engine = &Zone;
    return 0;
}

// The places the stored head gives the pieces the open found, read whole
// here (the check of every piece against its own does not read it again);
// none when the head does not read. With `let_go`, blobs it lists nowhere
// (a writer ended between its writes and its commit, or damage) go: nothing
// can show them, and the check of the first commit would refuse the file
// for them; they go with that commit, and what the head lists is never
// touched. 1 when any went.
static int LookAtStoredHead(x9_daemon_t *daemon, int let_go, x9_places_t *out_places) {
    const se_engine_t *engine = daemon->engine;
    void *handle = daemon->handle;
    uint8_t *text = nullptr;
    int64_t n = X9_ReadDecoded(engine, handle, 0, &text, __LINE__);
    memset(out_places, 0, sizeof(*out_places));
    if (n >= 5) {
        X9_ReadHeadPlaces(text, n, out_places);
    }
    int count = 0;
    for (int64_t id = 1; let_go && id < out_places->count; id++) {
        if (out_places->kind[id] == X9_PLACE_NONE && engine->in_use(handle, (int32_t)id) &&
            engine->remove(handle, (int32_t)id) == 0) {
            count++;
        }
    }
    if (let_go && out_places->count > 0 && engine->checked != nullptr) {
        engine->checked(handle, 0, X9_RawShape(text, (int32_t)n, (int32_t)n));
    }
    Heap_LockedFree(text);
    return count > 0;
}

static int Open(x9_daemon_t *daemon, msg_t *request, msg_t *reply) {
    char16_t path[MAX_WIDE_PATH];
    ReadWide(request, path, MAX_WIDE_PATH);
    int create = ReadByte(request);
    int log = ReadByte(request);
    // 1: the save before the newest one, which the engine could not read.
    int older = ReadByte(request);
    int flags = (create ? SE_OPEN_CREATE : 0) | (log ? SE_OPEN_LOG : 0) | (older > 0 ? SE_OPEN_OLDER : 0);
    const char16_t *file = Str_WideFileName(path);
    const se_engine_t *engine;
    int err = X9_OpenEngine(path, &engine);
    if (err != 0) {
        // A file refused for what it holds is named by its code first (a
        // name that holds no file yet holds nothing).
        char name[1100];
        struct stat st;
        if (X9_RefusedForContent(err) && MT_PathToSystem(name, sizeof(name), path) && stat(name, &st) == 0) {
            Msg_WriteByte(reply, X9_REPLY_OPEN_REFUSED);
            Msg_WriteLong(reply, err);
        }
        X9_ReplyError(reply, "Couldn't open file \"%ls\" (%s)\n", file, Std_ErrorText(err));
        return 0;
    }
    if (!daemon->callbacks->may_open(daemon->connection, path)) {
        X9_ReplyError(reply, "X9: Not allowed to open \"%ls\"\n", file);
        return 0;
    }
    // A second OPEN replaces the file: the first one is closed rather than
    // left open and locked for the rest of the process.
    if (daemon->engine) {
        daemon->engine->close(daemon->handle, 0);
        daemon->engine = nullptr;
        daemon->handle = nullptr;
    }
    se_open_result_t result = {};
    void *handle = nullptr;
    err = engine->open(&handle, path, flags, &result);
    if (err <= ERR_FILE_IS_CORRUPT && err >= ERR_FILE_IS_CORRUPT_8) {
        Msg_WriteByte(reply, X9_REPLY_OPEN_REFUSED);
        Msg_WriteLong(reply, err);
        return 0;
    }
    if (err != 0) {
        X9_ReplyError(reply, "X9: Could not open \"%ls\" (%s)\n", file, Std_ErrorText(err));
        return 0;
    }
    daemon->engine = engine;
    daemon->handle = handle;
    daemon->changed_told = 0;
    daemon->kept_told = 0;
    daemon->let_go_heard = 0;
    X9_FreeHeadPlaces(&daemon->places);
    x9_places_t places;
    memset(&places, 0, sizeof(places));
    int unlisted = result.is_new ? 0 : LookAtStoredHead(daemon, !result.damaged, &places);
    Msg_WriteByte(reply, X9_REPLY_OPEN);
    Msg_WriteByte(reply, (result.is_new ? X9_OPEN_NEW : 0) | (result.damaged ? X9_OPEN_DAMAGED : 0) |
                             (unlisted ? X9_OPEN_UNLISTED : 0) | (result.older_save ? X9_OPEN_OLDER_SAVE : 0) |
                             (result.header_lost ? X9_OPEN_HEADER : 0));
    Msg_WriteLong(reply, result.reserved);
    daemon->state = 2;
    // The places stay for the check of each piece against its own, and for
    // the LET_GO's answer, which names the stored tiles the file lacks: of
    // any open, whole or with its table read in part.
    daemon->places = places;
    return 1;
}

// The engine is told once that another program wrote into the file; it
// answers with a move of the document to a file of its own, which the
// storage then makes of what it still holds (see MoveAhead).
static void TellChanged(x9_daemon_t *daemon, msg_t *reply) {
    if (!daemon->changed_told) {
        daemon->changed_told = 1;
        Msg_WriteByte(reply, X9_REPLY_CHANGED);
    }
}

// The same for a file kept as it is, damaged: the engine moves the work to
// a file of its own, which the storage makes of what still reads.
static void TellKept(x9_daemon_t *daemon, msg_t *reply) {
    if (!daemon->kept_told) {
        daemon->kept_told = 1;
        Msg_WriteByte(reply, X9_REPLY_KEPT);
    }
}

// What a write or commit refused by the file's state waits for.
static int Held(int err) {
    return err == ERR_DISK_IS_FULL      ? X9_DISPATCH_DISK_FULL
           : err == SE_ERR_FILE_CHANGED ? X9_DISPATCH_CHANGED
           : err == SE_ERR_DAMAGED      ? X9_DISPATCH_KEPT
                                        : 0;
}

// Whether a stored blob decodes whole; its bytes, `*out_size` of them, are
// then in the scratch buffer.
static int Decode(x9_daemon_t *daemon, const void *stored, int32_t size, int32_t *out_size) {
    const uint8_t *bytes = (const uint8_t *)stored;
    int32_t raw_size = -1;
    if (size >= 5) {
        memcpy(&raw_size, bytes + 1, 4);
    }
    // Bytes of a failed decoding never travel: the reader would take
    // whatever the scratch buffer held before as the blob.
    if (size < 5 || bytes[0] >= 8 || raw_size < 0 || raw_size > X9_MAX_RAW_SIZE || !GrowScratch(daemon, raw_size) ||
        X9_Decompress(daemon->scratch, bytes, size) != raw_size) {
        return 0;
    }
    *out_size = raw_size;
    return 1;
}

static void ShapeOfPiece(void *, const void *bytes, int32_t size, uint64_t *out_shape) {
    *out_shape = X9_PieceShape(bytes, size);
}

static int PieceFitsPlace(void *context, int32_t id, uint64_t shape) {
    return X9_PieceFits(&((x9_daemon_t *)context)->places, id, shape);
}

// A file this thread did not make is checked piece by piece before anything
// is written into it or it is moved: damage found later would find it
// changed, or moved away from its name. Each piece is checked as the file
// was opened: its digest, and what its own head says of it against the
// place the stored head gives it; its pixels are left to whoever draws
// them. A file found damaged so is kept as it is. `budget` bounds the bytes
// read now; 1 once all were checked.
static int Verified(x9_daemon_t *daemon, int64_t budget) {
    if (daemon->engine == nullptr || daemon->engine->verify == nullptr) {
        return 1;
    }
    // Idle, before the engine let go of the tiles it computes, the pieces
    // are read and hashed but not yet judged by their places.
    const int judge = daemon->let_go_heard || budget == INT64_MAX;
    const se_checker_t checker = {ShapeOfPiece, judge ? PieceFitsPlace : nullptr, daemon};
    if (!daemon->engine->verify(daemon->handle, budget, &checker)) {
        return 0;
    }
    if (judge) {
        X9_FreeHeadPlaces(&daemon->places);
    }
    return 1;
}

// What a person reads when the document cannot go where they chose: where,
// why, and what to do; their work stays where it was.
const char16_t *textSaveRefused = u"Corvella could not save the document as \"%ls\" in \"%ls\": %ls. Your work is "
                                  u"kept as it was. Choose another folder with File > Save as.";
const char16_t *textCopyRefused = u"Corvella could not save a copy as \"%ls\" in \"%ls\": %ls. Your work is kept as "
                                  u"it was. Choose another folder.";
const char16_t *textStorageLostFile = u"Corvella lost the connection to the document's file. Your work is kept as far "
                                      u"as it was saved: keep it somewhere else with File > Save as.";

const char16_t *textStorageCommitFailed =
    u"Corvella could not save your latest changes into the document's file: %ls. The file keeps what was "
    u"saved before them. To keep your latest changes, save the document in another folder with File > "
    u"Save as.";
const char16_t *textStorageWriteFailed =
    u"Corvella could not write your work into the document's file: %ls. The file keeps what was saved "
    u"before. To keep your work, save the document in another folder with File > Save as.";
const char16_t *textStorageReadFailed =
    u"Corvella could not read part of the document from its file: %ls. To keep your work, save it under a "
    u"new name with File > Save as.";

// A failure of the document's file in the middle of a session: the log
// gets the developer's text, the person the words.
static void ReplyFileFailed(msg_t *reply, const char16_t *words, int err, const char *what, int32_t id) {
    if (id >= 0) {
        Print_Printf("X9: Could not %s %i (%s)\n", what, id, Std_ErrorText(err));
    } else {
        Print_Printf("X9: Could not %s (%s)\n", what, Std_ErrorText(err));
    }
    X9_ReplyWords(reply, words, Std_ErrorWords(err));
}

static void ReplyMoveRefused(msg_t *reply, const char16_t *path, int err, int rename) {
    Print_Printf("X9: Could not %s file (%s)\n", rename ? "rename" : "copy", Std_ErrorText(err));
    char16_t folder[MAX_WIDE_PATH];
    MT_FolderOf(folder, MAX_WIDE_PATH, path);
    X9_ReplyWords(reply, rename ? textSaveRefused : textCopyRefused, Str_WideFileName(path), folder,
                  MT_WriteRefusedWhy(path, err));
}

static int MoveFile(x9_daemon_t *daemon, msg_t *request, msg_t *reply, int rename) {
    char16_t path[MAX_WIDE_PATH];
    ReadWide(request, path, MAX_WIDE_PATH);
    // A move from a file another program wrote into takes only what is
    // still the document's own: the engine, told first, writes the rest
    // again.
    if (daemon->engine->changed(daemon->handle)) {
        TellChanged(daemon, reply);
    }
    int err = rename ? daemon->engine->rename(daemon->handle, path) : daemon->engine->copy(daemon->handle, path);
    void (*answer)(msg_t *, int, const char16_t *) = rename ? X9_ReplyRename : X9_ReplyClone;
    if (err == 0) {
        daemon->changed_told = 0;  // the file is this document's own again
        daemon->kept_told = 0;
        // Named before the answer, while the engine still holds the work
        // away from any file: it writes again what it holds of them and
        // stands in for the rest.
        for (int32_t at = 0; daemon->engine->lost != nullptr; at++) {
            int32_t id = daemon->engine->lost(daemon->handle, at);
            if (id < 0) {
                break;
            }
            Msg_WriteByte(reply, X9_REPLY_LOST);
            Msg_WriteLong(reply, id);
            if (at % 4096 == 4095) {
                X9_FlushReplies(daemon, reply);
            }
        }
        answer(reply, 1, path);
        return 1;
    }
    if (err == SE_ERR_LOST_FILE) {
        Print_Printf("X9: Lost connection to file\n");
        X9_ReplyWords(reply, textStorageLostFile);
        return 0;
    }
    ReplyMoveRefused(reply, path, err, rename);
    answer(reply, 0, u"");
    return 1;
}

static void ForgetHead(x9_daemon_t *daemon) {
    X9_FreeHeadIds(&daemon->head_ids);
    daemon->head_known = 0;
}

// The text the engine sent as blob 0 is what the store decodes it to, so the
// ids it names are read from it once, here, instead of at every commit.
static void LearnHead(x9_daemon_t *daemon, const uint8_t *text, int32_t length) {
    ForgetHead(daemon);
    msg_t head;
    memset(&head, 0, sizeof(head));
    head.data = (uint8_t *)text;
    head.length = length;
    head.capacity = length;
    // A blob of fewer than 5 bytes is refused as the stored one would be.
    if (length >= 5) {
        X9_ReadHeadIds(&head, &daemon->head_ids);
    }
    daemon->head_known = 1;
}

static int Commit(x9_daemon_t *daemon, msg_t *request, msg_t *reply) {
    Msg_ReadLong(request);
    int32_t budget = Msg_ReadLong(request);
    // A file another program wrote into, or one kept as it is, takes no
    // commit, and its stored head may be the damage itself: the commit waits
    // for the move of the work, untried.
    if (daemon->engine->changed(daemon->handle)) {
        return X9_DISPATCH_CHANGED;
    }
    if (daemon->engine->kept != nullptr && daemon->engine->kept(daemon->handle)) {
        return X9_DISPATCH_KEPT;
    }
    int ok;
    if (daemon->head_known) {
        ok = X9_CheckHeadIds(daemon->engine, daemon->handle, &daemon->head_ids);
    } else {
        uint8_t *head = nullptr;
        int64_t n = X9_ReadDecoded(daemon->engine, daemon->handle, 0, &head, 161);
        ok = n >= 5;
        if (ok) {
            msg_t text;
            memset(&text, 0, sizeof(text));
            text.data = head;
            text.length = (int32_t)n;
            text.capacity = (int32_t)n;
            ok = X9_AssertFile(daemon->engine, daemon->handle, &text);
        }
        Heap_LockedFree(head);
    }
    if (!ok) {
        X9_ReplyError(reply, "X9: Assert Corvella File failed\n");
        return 0;
    }
    int err = daemon->engine->commit(daemon->handle, budget, 0);
    if (Held(err)) {
        return Held(err);
    }
    if (err != 0) {
        ReplyFileFailed(reply, textStorageCommitFailed, err, "commit", -1);
        return 0;
    }
    Msg_WriteByte(reply, X9_REPLY_COMMIT);
    return 1;
}

static int Read(x9_daemon_t *daemon, msg_t *request, msg_t *reply, int raw) {
    int32_t id = Msg_ReadLong(request);
    int32_t tag = Msg_ReadLong(request);
    int32_t size = 0;
    void *stored = nullptr;
    int err = daemon->engine->read(daemon->handle, id, &size, &stored);
    const uint8_t *bytes = (const uint8_t *)stored;
    int32_t length = size;
    // A blob whose bytes changed on the disk, which does not decode, or
    // which the table lists and the file lacks is damage to that blob, not
    // to the storage: the engine is told which, the file is kept as it is
    // and everything else still reads. Of a file another program wrote
    // into, it hears that first, so that it takes the damage for the other
    // program's and not for the file's own.
    int damaged = !raw && (err == ERR_FILE_IS_CORRUPT || err == ERR_COULD_NOT_FIND_BLOB);
    if (!raw && err == 0 && !Decode(daemon, stored, size, &length)) {
        daemon->engine->free(daemon->handle, stored);
        damaged = 1;
    }
    // The engine asks only for what the stored head lists; of a changed
    // digest the file's engine knows already, of the rest only this thread.
    if (damaged && err != ERR_FILE_IS_CORRUPT && daemon->engine->keep != nullptr) {
        daemon->engine->keep(daemon->handle, id);
    }
    if (damaged) {
        if (daemon->engine->changed(daemon->handle)) {
            TellChanged(daemon, reply);
        }
        Msg_WriteByte(reply, X9_REPLY_READ_DAMAGED);
        Msg_WriteLong(reply, id);
        Msg_WriteLong(reply, tag);
        X9_FlushReplies(daemon, reply);
        return 1;
    }
    if (err != 0) {
        ReplyFileFailed(reply, textStorageReadFailed, err, "read blob", id);
        return 0;
    }
    if (!raw) {
        bytes = daemon->scratch;
        // Read whole and its digest right: the check of the file's pieces
        // takes what it says of itself from here instead of reading it again.
        if (daemon->places.count > 0 && daemon->engine->checked != nullptr) {
            daemon->engine->checked(daemon->handle, id, X9_RawShape(bytes, length, length));
        }
    }
    Msg_WriteByte(reply, raw ? X9_REPLY_READ_RAW : X9_REPLY_READ);
    Msg_WriteLong(reply, id);
    Msg_WriteLong(reply, tag);
    Msg_WriteLong(reply, length);
    WriteBytes(reply, length, bytes);
    daemon->engine->free(daemon->handle, stored);
    if (reply->overflow) {
        reply->length = 0;
        reply->overflow = 0;
        ReplyFileFailed(reply, textStorageReadFailed, ERR_OVERFLOW, "read blob", id);
        return 0;
    }
    X9_FlushReplies(daemon, reply);
    return 1;
}

// The size of the message at `at` after its type byte, for the messages a
// look ahead steps over; -1 for any other (the look stops at it) or one that
// runs past the packet.
static int64_t MessageSize(const uint8_t *p, int32_t length, int32_t at, int type) {
    int64_t left = (int64_t)length - at;
    int64_t size;
    switch (type) {
    case X9_MSG_NOP:
    case X9_MSG_STAT:
    case X9_MSG_INFO:
        size = 0;
        break;
    case X9_MSG_DELETE:
    case X9_MSG_ECHO:
        size = 4;
        break;
    case X9_MSG_COMMIT:
    case X9_MSG_READ_RAW:
    case X9_MSG_READ:
        size = 8;
        break;
    case X9_MSG_KEEP: {
        if (left < 4) {
            return -1;
        }
        int32_t n;
        memcpy(&n, p + at, 4);
        size = n < 0 || n > (INT32_MAX - 4) / 4 ? -1 : 4 + 4 * (int64_t)n;
        break;
    }
    case X9_MSG_WRITE_RAW:
    case X9_MSG_WRITE: {
        int64_t head = type == X9_MSG_WRITE ? 12 : 8;
        if (left < head) {
            return -1;
        }
        int32_t n;
        memcpy(&n, p + at + head - 4, 4);
        size = n < 0 ? -1 : head + n;
        break;
    }
    default:
        return -1;
    }
    return size <= left ? size : -1;
}

// Queues the compression of the WRITEs of one packet from where its look
// stopped. Returns 0 when the press is full (the look goes on there later).
static int ScanAhead(x9_daemon_t *daemon, x9_ahead_t *entry) {
    const uint8_t *p = entry->packet;
    while (entry->scan >= 0 && entry->scan < entry->length) {
        int type = p[entry->scan];
        if (type == dac_EOF) {
            break;
        }
        int32_t at = entry->scan + 1;
        int64_t size = MessageSize(p, entry->length, at, type);
        if (size < 0) {
            break;
        }
        if (type == X9_MSG_WRITE) {
            int32_t compression, n;
            memcpy(&compression, p + at + 4, 4);
            memcpy(&n, p + at + 8, 4);
            if (compression >= 1 && compression <= 6 && n <= X9_PRESS_MAX_BYTES &&
                !X9_PressQueue(daemon->press, p + at + 12, n, compression)) {
                return 0;
            }
        }
        entry->scan = at + (int32_t)size;
    }
    entry->scan = -1;
    return 1;
}

// The next packet from the connection, or from those taken while a write
// was held, which came first.
static uint8_t *PopRequest(x9_daemon_t *daemon, int32_t *out_length) {
    if (daemon->held_count == 0) {
        return (uint8_t *)daemon->callbacks->pop_request(daemon->connection, out_length);
    }
    uint8_t *packet = daemon->held[0].packet;
    *out_length = daemon->held[0].length;
    daemon->held_count--;
    memmove(daemon->held, daemon->held + 1, sizeof(x9_ahead_t) * (size_t)daemon->held_count);
    return packet;
}

// Looks at the packet being executed and the ones queued behind it, taking
// those from the connection as long as there is room, in their order.
static void LookAhead(x9_daemon_t *daemon) {
    if (!daemon->press || !daemon->current.packet || !ScanAhead(daemon, &daemon->current)) {
        return;
    }
    for (int32_t i = 0; i < daemon->ahead_count; i++) {
        if (!ScanAhead(daemon, &daemon->ahead[i])) {
            return;
        }
    }
    while (daemon->ahead_count < X9_AHEAD_PACKETS) {
        int32_t length = 0;
        uint8_t *packet = PopRequest(daemon, &length);
        if (!packet) {
            return;
        }
        x9_ahead_t *entry = &daemon->ahead[daemon->ahead_count++];
        entry->packet = packet;
        entry->length = length;
        entry->scan = 0;
        if (!ScanAhead(daemon, entry)) {
            return;
        }
    }
}

// The next packet to execute: one taken ahead, else one from the connection.
static uint8_t *NextPacket(x9_daemon_t *daemon, int32_t *out_length) {
    if (daemon->ahead_count > 0) {
        daemon->current = daemon->ahead[0];
        memmove(daemon->ahead, daemon->ahead + 1, sizeof(x9_ahead_t) * (size_t)(daemon->ahead_count - 1));
        daemon->ahead_count--;
    } else {
        daemon->current.packet = PopRequest(daemon, out_length);
        daemon->current.length = *out_length;
        daemon->current.scan = 0;
    }
    *out_length = daemon->current.length;
    return daemon->current.packet;
}

// Before a packet's bytes go: no job may still read them.
static void ReleasePacket(x9_daemon_t *daemon, uint8_t *packet, int32_t length) {
    if (daemon->press) {
        const uint8_t *oldest = X9_PressOldest(daemon->press);
        if (oldest && oldest >= packet && oldest < packet + length) {
            X9_PressDrain(daemon->press);
        }
    }
    if (daemon->current.packet == packet) {
        memset(&daemon->current, 0, sizeof(daemon->current));
    }
    daemon->callbacks->free(daemon->connection, packet);
}

static int Write(x9_daemon_t *daemon, msg_t *request, msg_t *reply, int raw) {
    int32_t id = Msg_ReadLong(request);
    int32_t type = raw ? 0 : Msg_ReadLong(request);
    int32_t length = Msg_ReadLong(request);
    if (length < 0 || length > Remaining(request) || (!raw && (type < 1 || type > 6))) {
        return 0;
    }
    const uint8_t *data = request->data + request->readpos;
    request->readpos += length;
    const void *stored = data;
    int64_t stored_size = length;
    int pressed = 0;
    if (!raw) {
        if (daemon->press) {
            LookAhead(daemon);
            int32_t size;
            stored = X9_PressTake(daemon->press, data, &size);
            pressed = size != 0;
            if (size < 0) {
                X9_PressRelease(daemon->press);
                return 0;
            }
            stored_size = size;
        }
        if (!pressed) {
            if (!GrowScratch(daemon, X9_CompressBound(length, type))) {
                return 0;
            }
            stored_size = X9_Compress(daemon->scratch, data, length, type);
            if (stored_size < 0) {
                return 0;
            }
            stored = daemon->scratch;
        }
    }
    int err = daemon->engine->write(daemon->handle, id, (int32_t)stored_size, stored);
    if (pressed) {
        X9_PressRelease(daemon->press);
    }
    if (Held(err)) {
        return Held(err);
    }
    if (err != 0) {
        ReplyFileFailed(reply, textStorageWriteFailed, err, "write blob", id);
        return 0;
    }
    if (id == 0) {
        if (raw) {
            ForgetHead(daemon);
        } else {
            LearnHead(daemon, data, length);
        }
    }
    Msg_WriteByte(reply, raw ? X9_REPLY_WRITE_RAW : X9_REPLY_WRITE);
    Msg_WriteLong(reply, id);
    Msg_WriteLong(reply, length);
    return 1;
}

// ---------------------------------------------------------------------------
// Moves ahead of a write the full disk holds

// The size after its type byte of a message the look for moves steps over:
// those MessageSize knows and the moves themselves; -1 for any other.
static int64_t MoveWalkSize(const uint8_t *p, int32_t length, int32_t at, int type) {
    if (type != X9_MSG_RENAME && type != X9_MSG_CLONE) {
        return MessageSize(p, length, at, type);
    }
    for (int64_t i = at; i + 2 <= length; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0) {
            return i + 2 - at;
        }
    }
    return -1;
}

// Whether the move at `at` of the packet was done ahead; `take` forgets it.
static int MovedAhead(x9_daemon_t *daemon, const uint8_t *packet, int32_t at, int take) {
    for (int32_t i = 0; i < daemon->moved_count; i++) {
        if (daemon->moved[i].packet == packet && daemon->moved[i].at == at) {
            if (take) {
                daemon->moved[i] = daemon->moved[--daemon->moved_count];
            }
            return 1;
        }
    }
    return 0;
}

static int Keep(x9_daemon_t *daemon, msg_t *request);

// A request of a packet taken ahead of its turn, read from after its type
// byte at `at`.
static msg_t MessageAt(uint8_t *packet, int32_t length, int32_t at) {
    msg_t m;
    memset(&m, 0, sizeof(m));
    m.data = packet;
    m.length = length;
    m.capacity = length;
    m.readpos = at + 1;
    return m;
}

// The place of the first move from `at` on that was not done yet, else -1;
// `blocked` is set where the look cannot go on past a message. The engine's
// word that the file is damaged, sent before the move, is of the file the
// move leaves: it is taken on the way, and its turn does nothing.
static int32_t FindMove(x9_daemon_t *daemon, uint8_t *p, int32_t length, int32_t at, int *blocked) {
    while (at < length) {
        int type = p[at];
        if (type == dac_EOF) {
            return -1;
        }
        int64_t size = MoveWalkSize(p, length, at + 1, type);
        if (size < 0) {
            break;
        }
        if ((type == X9_MSG_RENAME || type == X9_MSG_CLONE) && !MovedAhead(daemon, p, at, 0)) {
            return at;
        }
        if (type == X9_MSG_KEEP) {
            msg_t keep = MessageAt(p, length, at);
            Keep(daemon, &keep);
            memset(p + at, X9_MSG_NOP, (size_t)size + 1);
        }
        at += 1 + (int32_t)size;
    }
    *blocked = 1;
    return -1;
}

// While the disk holds the message at `held`, a move of the document to
// another file queued behind it is done at once: the file goes over byte
// for byte with everything written to it so far, and the held message and
// those after it then go to the new file in their order, so saving
// elsewhere never waits for room on the full disk. Returns 1 when a move
// was done, 0 when none waits, -1 when the daemon stops.
// Everything queued is looked at: while the disk is full the engine goes
// on sending, and a move or a read may come long after the held write.
static void TakeQueued(x9_daemon_t *daemon) {
    for (;;) {
        int32_t length = 0;
        uint8_t *packet = (uint8_t *)daemon->callbacks->pop_request(daemon->connection, &length);
        if (!packet) {
            break;
        }
        if (daemon->held_count == daemon->held_capacity) {
            daemon->held_capacity = daemon->held_capacity ? daemon->held_capacity * 2 : 64;
            daemon->held = (x9_ahead_t *)Heap_LockedRealloc(nullptr, "x9_daemon", __LINE__, daemon->held,
                                                            (int64_t)sizeof(x9_ahead_t) * daemon->held_capacity);
        }
        x9_ahead_t *entry = &daemon->held[daemon->held_count++];
        entry->packet = packet;
        entry->length = length;
        entry->scan = 0;
    }
}

static int MoveAhead(x9_daemon_t *daemon, msg_t *request, int32_t held, msg_t *reply) {
    if (daemon->moved_count >= X9_MOVED_AHEAD) {
        return 0;
    }
    TakeQueued(daemon);
    uint8_t *packet = request->data;
    int32_t length = request->length;
    int blocked = 0;
    int64_t size = MessageSize(packet, length, held + 1, packet[held]);
    int32_t at = -1;
    if (size < 0) {
        blocked = 1;
    } else {
        at = FindMove(daemon, packet, length, held + 1 + (int32_t)size, &blocked);
    }
    for (int32_t i = 0; at < 0 && !blocked && i < daemon->ahead_count + daemon->held_count; i++) {
        const x9_ahead_t *entry = i < daemon->ahead_count ? &daemon->ahead[i] : &daemon->held[i - daemon->ahead_count];
        packet = entry->packet;
        length = entry->length;
        at = FindMove(daemon, packet, length, 0, &blocked);
    }
    if (at < 0) {
        return 0;
    }
    daemon->moved[daemon->moved_count].packet = packet;
    daemon->moved[daemon->moved_count].at = at;
    daemon->moved_count++;
    msg_t move = MessageAt(packet, length, at);
    return MoveFile(daemon, &move, reply, packet[at] == X9_MSG_RENAME) ? 1 : -1;
}

// What the messages from the held one on do to one blob before a read of
// it: the latest WRITE's bytes (`packet`, `at`), or `unknown` when a raw
// write or a delete makes the answer one that only its turn can give.
struct x9_touched_t {
    int32_t id;
    int32_t unknown;
    const uint8_t *packet;
    int32_t at;
};

static x9_touched_t *FindTouched(x9_touched_t *touched, int32_t count, int32_t id) {
    for (int32_t i = count - 1; i >= 0; i--) {
        if (touched[i].id == id) {
            return &touched[i];
        }
    }
    return nullptr;
}

// While the disk holds the message at `held`, the reads queued behind it
// are answered at once: the engine waits for them to go on calculating,
// and would otherwise stand still with the view half drawn until there is
// room. A read's answer is what its turn would give: the stored blob when
// nothing before it changes the blob, else the bytes of the latest WRITE
// before it (what that write would store). A read that only its turn can
// answer, and everything behind a message the look cannot step over, waits.
// An answered read becomes NOPs in its packet, so its turn does nothing.
// Returns 0 when a read failed and the daemon stops (its error is in the
// reply, as at its turn).
static int ReadAhead(x9_daemon_t *daemon, msg_t *request, int32_t held, msg_t *reply) {
    TakeQueued(daemon);
    x9_touched_t *touched = nullptr;
    int32_t count = 0, capacity = 0;
    int ok = 1;
    for (int32_t i = -1; ok && i < daemon->ahead_count + daemon->held_count; i++) {
        uint8_t *p = request->data;
        int32_t length = request->length, at = held;
        if (i >= 0) {
            const x9_ahead_t *entry = i < daemon->ahead_count ? &daemon->ahead[i] : &daemon->held[i - daemon->ahead_count];
            p = entry->packet;
            length = entry->length;
            at = 0;
        }
        int blocked = 0;
        while (ok && at < length && p[at] != dac_EOF) {
            int type = p[at];
            int64_t size = MessageSize(p, length, at + 1, type);
            if (size < 0) {
                blocked = 1;
                break;
            }
            int32_t id = 0;
            if (size >= 4) {
                memcpy(&id, p + at + 1, 4);
            }
            if (type == X9_MSG_WRITE || type == X9_MSG_WRITE_RAW || type == X9_MSG_DELETE) {
                x9_touched_t *t = FindTouched(touched, count, id);
                if (!t) {
                    if (count == capacity) {
                        capacity = capacity ? capacity * 2 : 64;
                        touched = (x9_touched_t *)Heap_LockedRealloc(nullptr, "x9_daemon", __LINE__, touched,
                                                                     (int64_t)sizeof(x9_touched_t) * capacity);
                    }
                    t = &touched[count++];
                    t->id = id;
                }
                t->unknown = type != X9_MSG_WRITE;
                t->packet = p;
                t->at = at;
            } else if ((type == X9_MSG_READ || type == X9_MSG_READ_RAW) && (i >= 0 || at != held)) {
                const x9_touched_t *t = FindTouched(touched, count, id);
                int answered = 0;
                if (!t) {
                    msg_t read = MessageAt(p, length, at);
                    ok = Read(daemon, &read, reply, type == X9_MSG_READ_RAW);
                    answered = ok;
                } else if (!t->unknown && type == X9_MSG_READ) {
                    int32_t tag, n;
                    memcpy(&tag, p + at + 5, 4);
                    memcpy(&n, t->packet + t->at + 9, 4);
                    Msg_WriteByte(reply, X9_REPLY_READ);
                    Msg_WriteLong(reply, id);
                    Msg_WriteLong(reply, tag);
                    Msg_WriteLong(reply, n);
                    WriteBytes(reply, n, t->packet + t->at + 13);
                    if (reply->overflow) {
                        reply->length = 0;
                        reply->overflow = 0;
                        ReplyFileFailed(reply, textStorageReadFailed, ERR_OVERFLOW, "read blob", id);
                        ok = 0;
                    } else {
                        X9_FlushReplies(daemon, reply);
                        answered = 1;
                    }
                }
                if (answered) {
                    memset(p + at, X9_MSG_NOP, (size_t)size + 1);
                }
            }
            at += 1 + (int32_t)size;
        }
        if (blocked) {
            break;
        }
    }
    Heap_LockedFree(touched);
    return ok;
}

static int IsAll(const uint8_t *digest, uint8_t value) {
    for (int i = 0; i < 16; i++) {
        if (digest[i] != value) {
            return 0;
        }
    }
    return 1;
}

static int Fsck(x9_daemon_t *daemon, msg_t *request, msg_t *reply) {
    int32_t count = Msg_ReadLong(request);
    // A missing first digest means "stored, contents unchecked".
    uint8_t digest[16];
    memset(digest, 0xFF, sizeof(digest));
    for (int32_t id = 0; id < count; id++) {
        if (Remaining(request) >= 16) {
            memcpy(digest, request->data + request->readpos, 16);
            request->readpos += 16;
        }
        int in_use = daemon->engine->in_use(daemon->handle, id);
        if (IsAll(digest, 0)) {
            if (in_use) {
                X9_ReplyError(reply, "FSCK: Blob %i should be empty but it's not\n", id);
                return 0;
            }
            continue;
        }
        if (!in_use) {
            X9_ReplyError(reply, "FSCK: Blob %i should be in use but it's not\n", id);
            return 0;
        }
        // A blob whose digest the client does not know is still read and
        // decoded: a check that passes over it would call a file sound that
        // cannot be opened again.
        int unchecked = IsAll(digest, 0xFF);
        uint8_t *bytes;
        int64_t n = X9_ReadDecoded(daemon->engine, daemon->handle, id, &bytes, 130);
        uint8_t actual[16];
        if (n >= 0) {
            uint64_t low, high;
            MD5_Hash(&low, &high, bytes, n);
            memcpy(actual, &low, 8);
            memcpy(actual + 8, &high, 8);
            Heap_LockedFree(bytes);
        }
        if (n < 0 || (!unchecked && memcmp(actual, digest, 16) != 0)) {
            X9_ReplyError(reply, "FSCK: Blob %i SHA1 don't match\n", id);
            return 0;
        }
    }
    Msg_WriteByte(reply, X9_REPLY_FSCK);
    return 1;
}

// The engine's word that the file is damaged, with the ids a move leaves out.
static int Keep(x9_daemon_t *daemon, msg_t *request) {
    int32_t count = Msg_ReadLong(request);
    if (daemon->engine->keep == nullptr) {
        request->readpos += 4 * (count > 0 && count <= Remaining(request) / 4 ? count : 0);
        return 1;
    }
    daemon->engine->keep(daemon->handle, -1);
    for (int32_t i = 0; i < count && Remaining(request) >= 4; i++) {
        daemon->engine->keep(daemon->handle, Msg_ReadLong(request));
    }
    return 1;
}

// A tile the stored head lists, which the engine does not compute, and
// which the file does not hold.
static int StoredTileMissing(const x9_daemon_t *daemon, const uint8_t *computed, int64_t id) {
    return daemon->places.kind[id] == X9_PLACE_NODE && !computed[id] &&
           !daemon->engine->in_use(daemon->handle, (int32_t)id);
}

// Tiles the engine computes from others (a layer's upper levels) are never
// stored; one the file holds anyway (damage, or a writer of old) would be
// listed by nothing once its layer goes, and the check of that commit would
// refuse the file. Such go with the next commit the work makes: their
// removal is no change of its own, and ids the file does not hold cost
// nothing.
//
// The let-go is no loss only while every stored tile the head lists is in
// the file: a table entry whose id damage moved keeps its order and its
// digest, and leaves its own tile missing while its piece stands under an
// id the engine computes, or under none. The answer names each tile the
// head lists as stored and the file lacks, so that the engine names it
// lost (and keeps the file as it is) rather than calling the document whole.
// Every open asks it: a table read in part lost the entries of the tiles it
// names as well. A file kept as it is lets nothing go, and only hears which
// tiles are computed.
static int LetGo(x9_daemon_t *daemon, msg_t *request, msg_t *reply) {
    daemon->let_go_heard = 1;
    const x9_places_t *places = &daemon->places;
    uint8_t *computed = places->count > 0 ? (uint8_t *)Heap_LockedTryMalloc(nullptr, __FILE__, __LINE__, places->count)
                                          : nullptr;
    if (computed != nullptr) {
        memset(computed, 0, (size_t)places->count);
    }
    const int let_go = ReadByte(request) != 0;
    int32_t count = Msg_ReadLong(request);
    int32_t gone = 0;
    for (int32_t i = 0; i < count && Remaining(request) >= 4; i++) {
        int32_t id = Msg_ReadLong(request);
        if (computed != nullptr && id > 0 && id < places->count) {
            computed[id] = 1;
        }
        if (let_go && id > 0 && daemon->engine->in_use(daemon->handle, id) &&
            daemon->engine->remove(daemon->handle, id) == 0) {
            gone++;
        }
    }
    Msg_WriteByte(reply, X9_REPLY_LET_GO);
    Msg_WriteLong(reply, gone);
    int32_t missing = 0;
    for (int64_t id = 1; computed != nullptr && id < places->count; id++) {
        missing += StoredTileMissing(daemon, computed, id);
    }
    Msg_WriteLong(reply, missing);
    for (int64_t id = 1; missing > 0 && id < places->count; id++) {
        if (StoredTileMissing(daemon, computed, id)) {
            Msg_WriteLong(reply, (int32_t)id);
        }
    }
    if (computed != nullptr) {
        Heap_LockedFree(computed);
    }
    return 1;
}

int X9_DaemonDispatch(x9_daemon_t *daemon, int type, msg_t *request, msg_t *reply, int index) {
    if (type == X9_MSG_WRITE || type == X9_MSG_WRITE_RAW || type == X9_MSG_COMMIT || type == X9_MSG_RENAME ||
        type == X9_MSG_CLONE) {
        Verified(daemon, INT64_MAX);
    }
    switch (type) {
    case X9_MSG_NOP:
        return 1;
    case X9_MSG_PROTOCOL:
        Msg_ReadLong(request);
        Msg_WriteByte(reply, X9_REPLY_PROTOCOL);
        Msg_WriteLong(reply, X9_PROTOCOL_VERSION);
        daemon->state = 1;
        return 1;
    case X9_MSG_OPEN:
        return Open(daemon, request, reply);
    case X9_MSG_CLONE:
        return MoveFile(daemon, request, reply, 0);
    case X9_MSG_RENAME:
        return MoveFile(daemon, request, reply, 1);
    case X9_MSG_COMMIT:
        return Commit(daemon, request, reply);
    case X9_MSG_READ_RAW:
        return Read(daemon, request, reply, 1);
    case X9_MSG_WRITE_RAW:
        return Write(daemon, request, reply, 1);
    case X9_MSG_READ:
        return Read(daemon, request, reply, 0);
    case X9_MSG_WRITE:
        return Write(daemon, request, reply, 0);
    case X9_MSG_DELETE: {
        int32_t id = Msg_ReadLong(request);
        int err = daemon->engine->remove(daemon->handle, id);
        if (id == 0) {
            ForgetHead(daemon);
        }
        if (err != 0) {
            ReplyFileFailed(reply, textStorageWriteFailed, err, "delete blob", id);
            return 0;
        }
        Msg_WriteByte(reply, X9_REPLY_DELETE);
        Msg_WriteLong(reply, id);
        return 1;
    }
    case X9_MSG_ECHO:
        // The engine echoes every second or so, also while nothing is
        // written: another program's write is then noticed without waiting
        // for the next save, which a person may never make before quitting.
        if (daemon->engine->changed(daemon->handle)) {
            TellChanged(daemon, reply);
        }
        Msg_WriteByte(reply, X9_REPLY_ECHO);
        Msg_WriteLong(reply, Msg_ReadLong(request));
        return 1;
    case X9_MSG_STAT: {
        int32_t size = 0, free_size = 0;
        int err = daemon->engine->stat(daemon->handle, &size, &free_size);
        if (err != 0) {
            ReplyFileFailed(reply, textStorageReadFailed, err, "get stat", -1);
            return 0;
        }
        Msg_WriteByte(reply, X9_REPLY_STAT);
        Msg_WriteLong(reply, size);
        Msg_WriteLong(reply, free_size);
        return 1;
    }
    case X9_MSG_INFO: {
        char text[512];
        text[0] = 0;
        int err = daemon->engine->info(daemon->handle, sizeof(text), text);
        if (err != 0) {
            ReplyFileFailed(reply, textStorageReadFailed, err, "get info", -1);
            return 0;
        }
        text[sizeof(text) - 1] = 0;
        Msg_WriteByte(reply, X9_REPLY_INFO);
        WriteBytes(reply, (int32_t)strlen(text) + 1, text);
        return 1;
    }
    case X9_MSG_FSCK:
        return Fsck(daemon, request, reply);
    case X9_MSG_FAIL:
        X9_ReplyError(reply, "X9: User generated SE failure\n");
        return 0;
    case X9_MSG_LET_GO:
        return LetGo(daemon, request, reply);
    case X9_MSG_KEEP:
        return Keep(daemon, request);
    }
    X9_ReplyError(reply, "X9: Unknown message type 0x%x\n", type);
    return 0;
}

#define VERIFY_WHILE_IDLE ((int64_t)4 << 20)

void X9_DaemonLoop(const x9_daemon_api_t *callbacks, x9_conn_t *connection) {
    x9_daemon_t daemon;
    memset(&daemon, 0, sizeof(daemon));
    daemon.scratch_capacity = 1024;
    daemon.scratch = (uint8_t *)Heap_LockedMalloc(nullptr, "x9_daemon", 492, 1024);
    daemon.callbacks = callbacks;
    daemon.connection = connection;
    daemon.press = X9_PressStart(X9_PressWorkers());
    msg_t reply;
    Msg_Init(&reply, Heap_Default());
    int32_t delete_file = 0;
    uint8_t *packet = nullptr;
    int32_t length = 0;
    if (callbacks->check_quit(connection, &delete_file)) {
        goto stop;
    }
    for (;;) {
        packet = NextPacket(&daemon, &length);
        if (!packet) {
            // Nothing asked of the storage: the check of the file goes on,
            // a piece at a time, so that the first save finds it done; only
            // once it is done does the thread wait for the next request.
            if (Verified(&daemon, VERIFY_WHILE_IDLE)) {
                callbacks->wait(connection, 2000);
            }
        } else {
            msg_t request;
            memset(&request, 0, sizeof(request));
            request.data = packet;
            request.length = length;
            request.capacity = length;
            uint32_t last = 0xFFFFFFFFu;
            for (;;) {
                int32_t start = request.readpos;
                int type = ReadByte(&request);
                if (type < 0) {
                    X9_ReplyError(&reply, "X9: missing dac_EOF message (last: 0x%X)\n", last);
                    goto stop;
                }
                if (type == dac_EOF) {
                    ReleasePacket(&daemon, packet, length);
                    packet = nullptr;
                    if (reply.length) {
                        X9_FlushReplies(&daemon, &reply);
                    }
                    break;
                }
                last = (uint32_t)type;
                if (daemon.state == 0 && type != X9_MSG_PROTOCOL) {
                    X9_ReplyError(&reply, "X9: Expected token %i but got %i\n", X9_MSG_PROTOCOL, type);
                    goto stop;
                }
                if (daemon.state == 1 && type != X9_MSG_OPEN) {
                    X9_ReplyError(&reply, "X9: Expected token %i but got %i\n", X9_MSG_OPEN, type);
                    goto stop;
                }
                if (daemon.state == 2 && type == X9_MSG_CLOSE) {
                    goto stop;
                }
                if (type < X9_MSG_NOP || type > X9_MSG_KEEP) {
                    X9_ReplyError(&reply, "X9: Unknown message type 0x%x\n", type);
                    goto stop;
                }
                if ((type == X9_MSG_RENAME || type == X9_MSG_CLONE) && MovedAhead(&daemon, packet, start, 1)) {
                    // Done and answered while a write was held.
                    request.readpos = start + 1 + (int32_t)MoveWalkSize(packet, length, start + 1, type);
                    continue;
                }
                int done = X9_DaemonDispatch(&daemon, type, &request, &reply, type - 1);
                if (done == X9_DISPATCH_DISK_FULL || done == X9_DISPATCH_CHANGED || done == X9_DISPATCH_KEPT) {
                    // The work stays with the engine, which keeps it while
                    // its writes go unanswered; the file keeps its last
                    // commit. Each packet the engine sends (an echo at least
                    // every second) wakes another try. A file another
                    // program wrote into takes nothing more: the engine's
                    // move of the document elsewhere lets the work go on.
                    request.readpos = start;
                    if (done == X9_DISPATCH_CHANGED) {
                        TellChanged(&daemon, &reply);
                    } else if (done == X9_DISPATCH_KEPT) {
                        TellKept(&daemon, &reply);
                    } else if (!daemon.disk_full) {
                        daemon.disk_full = 1;
                        Msg_WriteByte(&reply, X9_REPLY_DISK_FULL);
                    }
                    int moved = MoveAhead(&daemon, &request, start, &reply);
                    if (moved == 0 && !ReadAhead(&daemon, &request, start, &reply)) {
                        moved = -1;
                    }
                    if (reply.length) {
                        X9_FlushReplies(&daemon, &reply);
                    }
                    if (moved < 0) {
                        goto stop;
                    }
                    if (moved) {
                        continue;  // the held message tries the new file at once
                    }
                    callbacks->wait(connection, 2000);
                    if (callbacks->check_quit(connection, &delete_file)) {
                        goto stop;
                    }
                    continue;
                }
                if (!done) {
                    goto stop;
                }
                daemon.disk_full = 0;
            }
        }
        if (callbacks->check_quit(connection, &delete_file)) {
            goto stop;
        }
    }
stop:
    // The helpers end first: none may read a packet freed below, and the
    // last reply should find this thread about to finish.
    X9_PressStop(daemon.press);
    Msg_WriteByte(&reply, X9_REPLY_DISCONNECT);
    X9_FlushReplies(&daemon, &reply);
    if (packet) {
        callbacks->free(connection, packet);
    }
    for (int32_t i = 0; i < daemon.ahead_count; i++) {
        callbacks->free(connection, daemon.ahead[i].packet);
    }
    for (int32_t i = 0; i < daemon.held_count; i++) {
        callbacks->free(connection, daemon.held[i].packet);
    }
    Heap_LockedFree(daemon.held);
    if (daemon.engine) {
        daemon.engine->close(daemon.handle, delete_file);
    }
    ForgetHead(&daemon);
    X9_FreeHeadPlaces(&daemon.places);
    Heap_LockedFree(reply.data);
    Heap_LockedFree(daemon.scratch);
}
