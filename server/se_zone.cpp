// The container file engine. The only rule that keeps a document readable:
// nothing the last committed table of contents names is ever overwritten,
// and a header slot is written only after everything it points at is on
// the disk.
#include "server/se_zone.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "utilities/hash.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

#define PATH_BYTES 1024  // a UTF-8 path of up to 260 units fits

// An empty blob may come without bytes; the hash is never given a null.
static void Sha1(uint8_t *digest, const void *data, int64_t length) {
    static const uint8_t nothing = 0;
    SHA1_Hash(digest, length > 0 ? data : &nothing, (size_t)length);
}

// ---------------------------------------------------------------------------
// System file operations

static int SysOpen(const char *path, int create) {
    if (create) {
        return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    return open(path, O_RDWR | O_CLOEXEC);
}

static int SysLock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

static int64_t SysPread(int fd, void *buffer, int64_t size, int64_t offset) {
    int64_t done = 0;
    errno = 0;
    while (done < size) {
        ssize_t n = pread(fd, (char *)buffer + done, (size_t)(size - done), (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

static int64_t SysPwrite(int fd, const void *buffer, int64_t size, int64_t offset) {
    int64_t done = 0;
    errno = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, (const char *)buffer + done, (size_t)(size - done), (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

static int SysSync(int fd) {
    return fdatasync(fd);
}

static void SysStartWriteback(int fd) { sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

static int SysTruncate(int fd, int64_t size) {
    return ftruncate(fd, (off_t)size);
}

static int64_t SysSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    return (int64_t)st.st_size;
}

static int SysClose(int fd) {
    return close(fd);
}

static int SysRename(const char *from, const char *to) {
    return rename(from, to);
}

static int SysUnlink(const char *path) {
    return unlink(path);
}

static int SysSyncFolder(const char *path) {
    char folder[PATH_BYTES];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(folder, ".");
    } else if (slash == path) {
        strcpy(folder, "/");
    } else {
        size_t n = (size_t)(slash - path);
        if (n >= sizeof(folder)) {
            return -1;
        }
        memcpy(folder, path, n);
        folder[n] = 0;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = fsync(fd);
    close(fd);
    return result;
}

static int SysSameFile(int fd, const char *path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || stat(path, &b) != 0) {
        return 0;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The watch follows the open file itself, not its name, which another
// program may give to another file.
static int SysWatch(int fd) {
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) {
        return -1;
    }
    char self[64];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    if (inotify_add_watch(watch, self, IN_MODIFY) < 0) {
        close(watch);
        return -1;
    }
    return watch;
}

const se_zone_io_t se_zone_system_io = {
    SysOpen, SysLock, SysPread, SysPwrite, SysSync, SysTruncate, SysSize, SysClose,
    SysRename, SysUnlink, SysSyncFolder, SysSameFile, SysStartWriteback, SysWatch,
};

static const se_zone_io_t *zone_io = &se_zone_system_io;

void SE_ZoneSetIo(const se_zone_io_t *io) {
    zone_io = io ? io : &se_zone_system_io;
}

const se_zone_io_t *SE_ZoneGetIo(void) {
    return zone_io;
}

// ---------------------------------------------------------------------------
// Little-endian fields

static void PutI32(uint8_t *p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}

static void PutI64(uint8_t *p, int64_t v) {
    PutI32(p, (int32_t)(uint32_t)((uint64_t)v));
    PutI32(p + 4, (int32_t)(uint32_t)((uint64_t)v >> 32));
}

static int32_t GetI32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static int64_t GetI64(const uint8_t *p) {
    return (int64_t)((uint64_t)(uint32_t)GetI32(p) | ((uint64_t)(uint32_t)GetI32(p + 4) << 32));
}

static int IsZeroDigest(const uint8_t *digest) {
    for (int i = 0; i < 20; i++) {
        if (digest[i]) {
            return 0;
        }
    }
    return 1;
}

static int BucketOf(const uint8_t *digest) {
    uint64_t low = 0;
    for (int i = 7; i >= 0; i--) {
        low = (low << 8) | digest[i];
    }
    return (int)(low & (SE_ZONE_BUCKETS - 1));
}

static int64_t EndOf(const se_extent_t *e) {
    return e->offset + e->size;
}

// ---------------------------------------------------------------------------
// Errors

int SE_ZoneErrnoToError(int error_number) {
    switch (error_number) {
    case ENOSPC: return ERR_DISK_IS_FULL;
    // A full quota leaves the person exactly where a full disk does.
    case EDQUOT: return ERR_DISK_IS_FULL;
    case ENOENT: return ERR_COULD_NOT_WRITE_TO_FILE_ENOENT;
    case E2BIG: return ERR_COULD_NOT_WRITE_TO_FILE_E2BIG;
    case ENOEXEC: return ERR_COULD_NOT_WRITE_TO_FILE_ENOEXEC;
    case EBADF: return ERR_COULD_NOT_WRITE_TO_FILE_EBADF;
    case ECHILD: return ERR_COULD_NOT_WRITE_TO_FILE_ECHILD;
    case EAGAIN: return ERR_COULD_NOT_WRITE_TO_FILE_EAGAIN;
    case ENOMEM: return ERR_COULD_NOT_WRITE_TO_FILE_ENOMEM;
    case EACCES: return ERR_COULD_NOT_WRITE_TO_FILE_EACCES;
    case EEXIST: return ERR_COULD_NOT_WRITE_TO_FILE_EEXIST;
    case EXDEV: return ERR_COULD_NOT_WRITE_TO_FILE_EXDEV;
    case EINVAL: return ERR_COULD_NOT_WRITE_TO_FILE_EINVAL;
    case EMFILE: return ERR_COULD_NOT_WRITE_TO_FILE_EMFILE;
    case EDOM: return ERR_COULD_NOT_WRITE_TO_FILE_EDOM;
    case ERANGE: return ERR_COULD_NOT_WRITE_TO_FILE_ERANGE;
    case EDEADLOCK: return ERR_COULD_NOT_WRITE_TO_FILE_EDEADLOCK;
    case EILSEQ: return ERR_COULD_NOT_WRITE_TO_FILE_EILSEQ;
    // STRUNCATE has no counterpart here: no call of ours reports it.
    default: return ERR_COULD_NOT_WRITE_TO_FILE;
    }
}

// A write that came back short with no error number set still failed.
static int WriteError(void) {
    return SE_ZoneErrnoToError(errno);
}

// ---------------------------------------------------------------------------
// Extent records and the extent list

static se_extent_t *TakeExtent(se_zone_t *zone) {
    if (!zone->free_records) {
        se_extent_t *block = (se_extent_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__,
                                                              (int64_t)sizeof(se_extent_t) * SE_ZONE_EXTENT_REFILL);
        for (int i = 0; i < SE_ZONE_EXTENT_REFILL; i++) {
            block[i].next = zone->free_records;
            zone->free_records = &block[i];
        }
    }
    se_extent_t *e = zone->free_records;
    zone->free_records = e->next;
    memset(e, 0, sizeof(*e));
    return e;
}

static void InsertAfter(se_extent_t *pred, se_extent_t *e) {
    e->prev = pred;
    e->next = pred->next;
    pred->next->prev = e;
    pred->next = e;
}

static void AddToBucket(se_zone_t *zone, se_extent_t *e) {
    int b = BucketOf(e->digest);
    e->chain = zone->buckets[b];
    zone->buckets[b] = e;
}

static se_extent_t *FindInBucket(se_zone_t *zone, const uint8_t *digest) {
    for (se_extent_t *e = zone->buckets[BucketOf(digest)]; e; e = e->chain) {
        if (memcmp(e->digest, digest, 20) == 0) {
            return e;
        }
    }
    return nullptr;
}

static void RemoveFromBucket(se_zone_t *zone, se_extent_t *e) {
    se_extent_t **link = &zone->buckets[BucketOf(e->digest)];
    while (*link) {
        if (*link == e) {
            *link = e->chain;
            return;
        }
        link = &(*link)->chain;
    }
}

// ---------------------------------------------------------------------------
// The free-space index: a treap of the extents that are followed by free
// space, ordered by where that space starts, each node holding the largest
// gap of its subtree. First fit, placing and freeing cost O(log n) instead
// of a walk along the extent list.

static int GapBefore(const se_extent_t *a, const se_extent_t *b) {
    int64_t ka = EndOf(a), kb = EndOf(b);
    // Two gaps never start at one place; the addresses only keep the order
    // total, so that a damaged list cannot lose a node.
    return ka != kb ? ka < kb : (uintptr_t)a < (uintptr_t)b;
}

static void GapPull(se_extent_t *n) {
    int64_t m = n->gap;
    if (n->gap_left && n->gap_left->gap_max > m) {
        m = n->gap_left->gap_max;
    }
    if (n->gap_right && n->gap_right->gap_max > m) {
        m = n->gap_right->gap_max;
    }
    n->gap_max = m;
}

// Every node of a goes before every node of b.
static se_extent_t *GapMerge(se_extent_t *a, se_extent_t *b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    if (a->gap_rank >= b->gap_rank) {
        a->gap_right = GapMerge(a->gap_right, b);
        GapPull(a);
        return a;
    }
    b->gap_left = GapMerge(a, b->gap_left);
    GapPull(b);
    return b;
}

// Splits t into the nodes before x and the others.
static void GapSplit(se_extent_t *t, const se_extent_t *x, se_extent_t **before, se_extent_t **after) {
    if (!t) {
        *before = *after = nullptr;
    } else if (GapBefore(t, x)) {
        GapSplit(t->gap_right, x, &t->gap_right, after);
        GapPull(t);
        *before = t;
    } else {
        GapSplit(t->gap_left, x, before, &t->gap_left);
        GapPull(t);
        *after = t;
    }
}

static se_extent_t *GapInsert(se_extent_t *t, se_extent_t *x) {
    if (!t) {
        return x;
    }
    if (x->gap_rank > t->gap_rank) {
        GapSplit(t, x, &x->gap_left, &x->gap_right);
        GapPull(x);
        return x;
    }
    if (GapBefore(x, t)) {
        t->gap_left = GapInsert(t->gap_left, x);
    } else {
        t->gap_right = GapInsert(t->gap_right, x);
    }
    GapPull(t);
    return t;
}

static se_extent_t *GapErase(se_extent_t *t, se_extent_t *x) {
    if (!t) {
        return nullptr;
    }
    if (t == x) {
        return GapMerge(t->gap_left, t->gap_right);
    }
    if (GapBefore(x, t)) {
        t->gap_left = GapErase(t->gap_left, x);
    } else {
        t->gap_right = GapErase(t->gap_right, x);
    }
    GapPull(t);
    return t;
}

static void GapRemove(se_zone_t *zone, se_extent_t *e) {
    if (e->gap > 0) {
        zone->gaps = GapErase(zone->gaps, e);
        e->gap = 0;
        e->gap_max = 0;
        e->gap_left = e->gap_right = nullptr;
    }
}

// Sets the extent's node from the space up to its successor; the space
// after the last extent is no node.
static void GapUpdate(se_zone_t *zone, se_extent_t *e) {
    int64_t gap = e->next == &zone->extents ? 0 : e->next->offset - EndOf(e);
    if (gap == e->gap || (gap <= 0 && e->gap == 0)) {
        return;
    }
    GapRemove(zone, e);
    if (gap > 0) {
        zone->gap_seed = zone->gap_seed * 6364136223846793005ull + 1442695040888963407ull;
        e->gap_rank = (uint32_t)(zone->gap_seed >> 32);
        e->gap = gap;
        e->gap_max = gap;
        zone->gaps = GapInsert(zone->gaps, e);
    }
}

// The lowest gap of at least size bytes, or null.
static se_extent_t *GapFirstFit(se_zone_t *zone, int64_t size) {
    se_extent_t *n = zone->gaps;
    if (!n || n->gap_max < size) {
        return nullptr;
    }
    for (;;) {
        if (n->gap_left && n->gap_left->gap_max >= size) {
            n = n->gap_left;
        } else if (n->gap >= size) {
            return n;
        } else {
            n = n->gap_right;
        }
    }
}

// Links an extent into the list after pred and notes the gaps that changed.
static void PlaceAfter(se_zone_t *zone, se_extent_t *pred, se_extent_t *e) {
    InsertAfter(pred, e);
    GapUpdate(zone, pred);
    GapUpdate(zone, e);
}

// Takes an extent out of the list and recycles its record; its space
// joins the gap before it.
static void Unlink(se_zone_t *zone, se_extent_t *e) {
    se_extent_t *pred = e->prev;
    GapRemove(zone, e);
    pred->next = e->next;
    e->next->prev = pred;
    GapUpdate(zone, pred);
    e->next = zone->free_records;
    zone->free_records = e;
}

// An extent with no blob id left (or a table) goes at the next commit.
static void Doom(se_zone_t *zone, se_extent_t *e) {
    if (!e->doomed) {
        e->doomed = 1;
        e->doomed_next = zone->doomed;
        zone->doomed = e;
    }
}

static void ResetExtents(se_zone_t *zone) {
    se_extent_t *head = &zone->extents;
    se_extent_t *e = head->next;
    while (e && e != head) {
        se_extent_t *next = e->next;
        e->next = zone->free_records;
        zone->free_records = e;
        e = next;
    }
    memset(head, 0, sizeof(*head));
    head->next = head;
    head->prev = head;
    head->offset = SE_ZONE_DATA_OFFSET;
    head->size = 0;
    memset(zone->buckets, 0, sizeof(zone->buckets));
    zone->gaps = nullptr;
    zone->doomed = nullptr;
}

// First fit in offset order: returns the extent after which a new extent of
// the size goes, or null when only the space after the last extent would
// hold it and that space does not count.
static se_extent_t *FindGap(se_zone_t *zone, int64_t size, int allow_tail) {
    se_extent_t *head = &zone->extents;
    if (size <= 0) {
        return head;  // the head ends at 100 and nothing starts before it
    }
    se_extent_t *fit = GapFirstFit(zone, size);
    if (fit) {
        return fit;
    }
    return allow_tail ? head->prev : nullptr;
}

se_extent_t *SE_ZoneAllocExtent(se_zone_t *zone, const uint8_t *key, int32_t size) {
    se_extent_t *pred = FindGap(zone, size, 1);
    se_extent_t *e = TakeExtent(zone);
    memcpy(e->digest, key, 20);
    e->size = size;
    e->offset = pred == &zone->extents ? SE_ZONE_DATA_OFFSET : EndOf(pred);
    PlaceAfter(zone, pred, e);
    if (!IsZeroDigest(key)) {
        AddToBucket(zone, e);
    }
    return e;
}

// ---------------------------------------------------------------------------
// Paths

// A path that does not fit is refused, never cut.
static int PathToSystem(char *out, const char16_t *path) {
    if (!path || Str_WideLength(path) > SE_ZONE_MAX_PATH || Str_WideLength(path) == 0) {
        return 0;
    }
    return Str_WideToUtf8(out, path, PATH_BYTES) >= 0;
}

// ---------------------------------------------------------------------------
// Reading the state

static int ReadSlot(se_zone_t *zone, int slot, int64_t *generation, int64_t *offset, int32_t *size) {
    uint8_t bytes[SE_ZONE_SLOT_SIZE];
    if (zone_io->pread(zone->file, bytes, SE_ZONE_SLOT_SIZE, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot) !=
        SE_ZONE_SLOT_SIZE) {
        return 0;
    }
    uint8_t digest[20];
    Sha1(digest, bytes, 20);
    if (memcmp(digest, bytes + 20, 20) != 0) {
        return 0;
    }
    *generation = GetI64(bytes);
    *offset = GetI64(bytes + 8);
    *size = GetI32(bytes + 16);
    return 1;
}

int SE_ZoneReadHeader(se_zone_t *zone, int64_t *toc_offset, int32_t *toc_size) {
    int64_t gen[2], off[2];
    int32_t size[2];
    int valid0 = ReadSlot(zone, 0, &gen[0], &off[0], &size[0]);
    int valid1 = ReadSlot(zone, 1, &gen[1], &off[1], &size[1]);
    int slot;
    if (!valid0 && !valid1) {
        return 0;
    } else if (valid0 && !valid1) {
        slot = 0;
    } else if (!valid0) {
        slot = 1;
    } else if (gen[0] == gen[1]) {
        return 0;
    } else {
        slot = gen[1] > gen[0] ? 1 : 0;
    }
    // Past the bound the next commit's generation could wrap and lose to
    // the older slot at the next open: the file is taken as damaged.
    if (gen[slot] >= SE_ZONE_MAX_GENERATION) {
        return 0;
    }
    // Every commit leaves both slots sound: one that is not was torn or
    // damaged, and the newest state may have been in it.
    zone->damaged = valid0 != valid1;
    zone->current_slot = slot;
    zone->generation = gen[slot];
    *toc_offset = off[slot];
    *toc_size = size[slot];
    return 1;
}

struct toc_entry_t {
    int32_t id;
    int32_t size;
    int64_t offset;
    uint8_t digest[20];
};

struct toc_key_t {
    int64_t offset;
    int32_t id;
    int32_t index;
    int32_t empty;
};

// A grow-only buffer of the zone's heap for the table of contents.
static uint8_t *Scratch(se_zone_t *zone, int64_t size) {
    if (size > zone->scratch_size) {
        zone->scratch = (uint8_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->scratch, size);
        zone->scratch_size = size;
    }
    return zone->scratch;
}

// The tables indexed by blob id grow together; new ids are unused.
static void GrowIdTables(se_zone_t *zone, int32_t size) {
    int32_t old = zone->blob_table_size;
    zone->blob_table = (se_extent_t **)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->blob_table,
                                                          (int64_t)sizeof(se_extent_t *) * size);
    zone->toc_position = (int32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->toc_position,
                                                       (int64_t)sizeof(int32_t) * size);
    zone->toc_dirty = (int32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->toc_dirty,
                                                    (int64_t)sizeof(int32_t) * (size / 4 + 16));
    memset(zone->blob_table + old, 0, sizeof(se_extent_t *) * (size_t)(size - old));
    for (int32_t i = old; i < size; i++) {
        zone->toc_position[i] = -1;
    }
    zone->blob_table_size = size;
}

// Every count, id and size is checked in 64 bits against the file before
// anything is allocated, so a damaged table gives an error, not a crash.
int SE_ZoneReadToc(se_zone_t *zone, int64_t offset, int32_t size, int32_t *out_reserved) {
    if (size < SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    int64_t file_size = zone_io->size(zone->file);
    if (offset < SE_ZONE_DATA_OFFSET || file_size < 0 || offset > file_size - SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    uint8_t head[SE_ZONE_TOC_HEAD_SIZE];
    if (zone_io->pread(zone->file, head, SE_ZONE_TOC_HEAD_SIZE, offset) != SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    if (out_reserved) {
        *out_reserved = GetI32(head);
    }
    int64_t count = GetI32(head + 36);
    // The table is written exactly this size. A zeroed table (count 0) keeps
    // the old size in its slot: read as an empty document, it would be
    // committed over, cutting the file away.
    if (count < 0 || (int64_t)size != SE_ZONE_TOC_HEAD_SIZE + 40 * count) {
        return 0;
    }
    int64_t entry_bytes = SE_ZONE_ENTRY_SIZE * count;
    if (entry_bytes > file_size - offset - SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    // One buffer holds the entries, the sort keys and the raw bytes.
    int64_t sorted_bytes = (int64_t)sizeof(toc_entry_t) * count;
    uint8_t *buffer = Scratch(zone, sorted_bytes + entry_bytes + (int64_t)sizeof(toc_key_t) * count + 1);
    toc_entry_t *entries = (toc_entry_t *)buffer;
    toc_key_t *keys = (toc_key_t *)(buffer + sorted_bytes);
    uint8_t *raw = buffer + sorted_bytes + (int64_t)sizeof(toc_key_t) * count;
    int ok = 0;
    int64_t max_id = -1;
    if (count > 0) {
        if (zone_io->pread(zone->file, raw, entry_bytes, offset + SE_ZONE_TOC_HEAD_SIZE) != entry_bytes) {
            goto done;
        }
        for (int64_t i = 0; i < count; i++) {
            const uint8_t *p = raw + SE_ZONE_ENTRY_SIZE * i;
            toc_entry_t *t = &entries[i];
            t->id = GetI32(p);
            t->size = GetI32(p + 4);
            t->offset = GetI64(p + 8);
            memcpy(t->digest, p + 16, 20);
            if (t->id < 0 || t->id > SE_ZONE_MAX_BLOB_ID) {
                goto done;
            }
            if (t->id > max_id) {
                max_id = t->id;
            }
        }
        // Sorting small keys and visiting the entries through them moves far
        // fewer bytes than sorting the entries themselves.
        for (int64_t i = 0; i < count; i++) {
            keys[i] = {entries[i].offset, entries[i].id, (int32_t)i, entries[i].size == 0};
        }
        // An empty blob sits at the start of the data, before whatever else
        // starts there, just as a write placed it.
        std::sort(keys, keys + count, [](const toc_key_t &a, const toc_key_t &b) {
            if (a.offset != b.offset) {
                return a.offset < b.offset;
            }
            return a.empty != b.empty ? a.empty > b.empty : a.id < b.id;
        });
    }
    if (zone->extents.next != &zone->extents) {
        goto done;
    }
    if (max_id + 1 > zone->blob_table_size) {
        GrowIdTables(zone, (int32_t)(max_id + 1));
    }
    for (int64_t i = 0; i < count; i++) {
        toc_entry_t *t = &entries[keys[i].index];
        se_extent_t *e = FindInBucket(zone, t->digest);
        if (!e) {
            e = TakeExtent(zone);
            e->offset = t->offset;
            e->size = t->size;
            memcpy(e->digest, t->digest, 20);
            InsertAfter(zone->extents.prev, e);
            AddToBucket(zone, e);
        } else if (e->offset != t->offset || e->size != t->size) {
            goto done;
        }
        // The table is written in increasing id; an id named twice is damage.
        if (zone->blob_table[t->id]) {
            goto done;
        }
        zone->blob_table[t->id] = e;
        e->refs++;
        e->named_by = t->id + 1;
    }
    zone->live_count = (int32_t)count;
    zone->toc_stale = 1;
    {
        se_extent_t *toc = TakeExtent(zone);
        toc->offset = offset;
        toc->size = size;
        se_extent_t *pred = zone->extents.prev;
        while (pred != &zone->extents && pred->offset > offset) {
            pred = pred->prev;
        }
        InsertAfter(pred, toc);
        Doom(zone, toc);
    }
    ok = 1;
done:
    return ok;
}

int SE_ZoneValidate(se_zone_t *zone) {
    int64_t file_size = zone_io->size(zone->file);
    if (file_size < 0) {
        return 0;
    }
    se_extent_t *head = &zone->extents;
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        e->mark = 0;
    }
    for (int b = 0; b < SE_ZONE_BUCKETS; b++) {
        for (se_extent_t *e = zone->buckets[b]; e; e = e->chain) {
            e->mark = 1;
        }
    }
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        if (e->offset < SE_ZONE_DATA_OFFSET || e->size < 0 || e->offset > file_size - e->size) {
            return 0;
        }
        if (!e->mark && !IsZeroDigest(e->digest)) {
            return 0;
        }
        if (e->next != head && e->next->offset < EndOf(e)) {
            return 0;
        }
    }
    // A sound list gives the free-space index.
    GapUpdate(zone, head);
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        GapUpdate(zone, e);
    }
    return 1;
}

static void StopWatching(se_zone_t *zone);

static void DestroyZone(se_zone_t *zone) {
    StopWatching(zone);
    mem_heap_t *heap = zone->heap;
    Heap_Destroy(heap);
}

// ---------------------------------------------------------------------------
// Open

static void BuildSlot(uint8_t *slot, int64_t generation, int64_t offset, int32_t size) {
    memset(slot, 0, SE_ZONE_SLOT_SIZE);
    PutI64(slot, generation);
    PutI64(slot + 8, offset);
    PutI32(slot + 16, size);
    Sha1(slot + 20, slot, 20);
}

int SE_ZoneInitFile(int fd) {
    uint8_t bytes[SE_ZONE_NEW_FILE_SIZE];
    memset(bytes, 0, sizeof(bytes));
    memcpy(bytes, SE_ZONE_MAGIC, SE_ZONE_MAGIC_SIZE);
    BuildSlot(bytes + SE_ZONE_SLOT_OFFSET, 0, 0, 0);
    BuildSlot(bytes + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 1, SE_ZONE_DATA_OFFSET, SE_ZONE_TOC_HEAD_SIZE);
    if (zone_io->pwrite(fd, bytes, sizeof(bytes), 0) != (int64_t)sizeof(bytes)) {
        return 0;
    }
    return zone_io->sync(fd) == 0;
}

// Opens an existing file, or creates one when asked and nothing is there.
// An existing file is never created over: when it cannot be opened or is
// held by another process, the open fails.
int SE_ZoneOpenFile(const char *path, int create, int *out_created) {
    *out_created = 0;
    int fd = zone_io->open(path, 0);
    if (fd < 0) {
        if (!create || errno != ENOENT) {
            return -1;
        }
        fd = zone_io->open(path, 1);
        if (fd < 0) {
            return -1;
        }
        if (zone_io->lock(fd) != 0) {
            zone_io->close(fd);
            return -1;
        }
        if (!SE_ZoneInitFile(fd)) {
            int error_number = errno;
            zone_io->unlink(path);
            zone_io->close(fd);
            errno = error_number;
            return -1;
        }
        zone_io->sync_folder(path);
        *out_created = 1;
        return fd;
    }
    if (zone_io->lock(fd) != 0) {
        zone_io->close(fd);
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------------------
// Changes made by others
//
// Two witnesses, both cheap enough for every write. The kernel's watch
// reports each write into the file by anyone, at once and without a clock:
// emptied right after each write of this zone's own, whatever it reports
// later was written by someone else. The file's size, time of last change
// and first bytes catch what the watch cannot see (a file system of another
// machine); the time alone would miss a write that lands within the same
// tick of the file system's clock as ours. Where the system gives no watch
// at all (its watches used up), a write that keeps the size and the first
// bytes and puts the time back is caught by a third: a sum of every block
// of the file as this zone left it, read back before anything is made
// lasting. The watch is made through the file-operation table, so a test
// can take it away; what the witnesses read is not: they guard the work and
// are not steps of it, so the failures a test plans for the work's own
// reads and writes stay where they were.

static void ReadHead(se_zone_t *zone, uint8_t head[SE_ZONE_DATA_OFFSET]) {
    memset(head, 0, SE_ZONE_DATA_OFFSET);
    for (int done = 0; done < SE_ZONE_DATA_OFFSET;) {
        ssize_t n = pread(zone->file, head + done, (size_t)(SE_ZONE_DATA_OFFSET - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += (int)n;
    }
}

// 1 when the watch reported a write since it was last emptied.
static int EmptyWatch(se_zone_t *zone) {
    if (zone->watch < 0) {
        return 0;
    }
    int written = 0;
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        ssize_t n = read(zone->watch, events, sizeof(events));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return written;
        }
        written = 1;
    }
}

static void WatchFile(se_zone_t *zone) {
    if (zone->watch >= 0) {
        close(zone->watch);
    }
    zone->watch = zone_io->watch ? zone_io->watch(zone->file) : SysWatch(zone->file);
}

static void StopWatching(se_zone_t *zone) {
    if (zone->watch >= 0) {
        close(zone->watch);
        zone->watch = -1;
    }
}

static int64_t ModifiedNs(const struct stat *st) {
    return (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
}

// The sums of the blocks of a file without a watch. A block's sum covers
// the bytes of it that lie within the file.
#define SUM_BLOCK ((int64_t)1 << 16)

static int64_t BlocksOf(int64_t size) { return size / SUM_BLOCK + (size % SUM_BLOCK != 0); }

// The sum of one block as the file now holds it; 0 with `*ok` cleared when
// it cannot be read whole.
static uint32_t SumBlock(se_zone_t *zone, int64_t block, int64_t size, uint8_t *buffer, int *ok) {
    int64_t from = block * SUM_BLOCK;
    int64_t length = std::min(SUM_BLOCK, size - from);
    for (int64_t done = 0; done < length;) {
        ssize_t n = pread(zone->file, buffer + done, (size_t)(length - done), (off_t)(from + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *ok = 0;
            return 0;
        }
        done += n;
    }
    return CRC32_Hash(buffer, (size_t)length);
}

// Sums the blocks that hold [from, to) of a file of `size` bytes, as it now
// is; the sums then cover the file while they covered it before.
static void SumOwnBlocks(se_zone_t *zone, int64_t from, int64_t to, int64_t size) {
    int64_t count = BlocksOf(size);
    if (count > zone->own_sum_capacity) {
        int64_t capacity = std::max<int64_t>(count, zone->own_sum_capacity * 2);
        zone->own_sums = (uint32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->own_sums,
                                                        capacity * (int64_t)sizeof(uint32_t));
        zone->own_sum_capacity = capacity;
    }
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SUM_BLOCK);
    int ok = 1;
    for (int64_t block = from / SUM_BLOCK; block < std::min(BlocksOf(to), count) && ok; block++) {
        zone->own_sums[block] = SumBlock(zone, block, size, buffer, &ok);
    }
    Heap_LockedFree(buffer);
    zone->own_summed = zone->own_summed && ok;
}

// 1 unless a block of [from, to) within the file as this zone left it
// holds other bytes than it summed.
static int OwnBlocksIntact(se_zone_t *zone, int64_t from, int64_t to) {
    if (zone->watch >= 0 || !zone->own_summed) {
        return 1;
    }
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SUM_BLOCK);
    int ok = 1;
    int64_t last = std::min(BlocksOf(to), BlocksOf(zone->own_size));
    for (int64_t block = std::max<int64_t>(from, 0) / SUM_BLOCK; block < last && ok; block++) {
        ok = SumBlock(zone, block, zone->own_size, buffer, &ok) == zone->own_sums[block] && ok;
    }
    Heap_LockedFree(buffer);
    return ok;
}

// After each write of this zone's own into its file, of the bytes
// [from, to): what it left. Where a watch is missing, the blocks written
// are summed again, and so is the block where the file ended before.
static void NoteOwnWrite(se_zone_t *zone, int64_t from, int64_t to) {
    EmptyWatch(zone);
    struct stat st;
    if (fstat(zone->file, &st) == 0) {
        int64_t before = zone->own_size;
        zone->own_size = (int64_t)st.st_size;
        zone->own_mtime_ns = ModifiedNs(&st);
        if (zone->watch < 0 && zone->own_summed) {
            SumOwnBlocks(zone, from, to, zone->own_size);
            int64_t end = std::min(before, zone->own_size);
            SumOwnBlocks(zone, end > 0 ? end - 1 : 0, std::max(before, zone->own_size), zone->own_size);
        }
    }
}

// After each change this zone made to its file's first bytes too (and its
// table, its slots, its end): everything it left.
static void NoteOwnState(se_zone_t *zone) {
    zone->own_summed = zone->watch < 0;
    NoteOwnWrite(zone, 0, INT64_MAX);
    ReadHead(zone, zone->own_head);
}

// Before each change: the file is as this zone left it, or someone else
// wrote into it (a copy over it, a program that saves in place, a sync).
// Without a watch, `thorough` reads every block back (before a commit, a
// move or a close: what they make lasting must be this zone's own).
static int ChangedByOthers(se_zone_t *zone, int thorough) {
    if (!zone->changed_by_others) {
        struct stat st;
        uint8_t head[SE_ZONE_DATA_OFFSET];
        ReadHead(zone, head);
        zone->changed_by_others = EmptyWatch(zone) || fstat(zone->file, &st) != 0 ||
                                  (int64_t)st.st_size != zone->own_size || ModifiedNs(&st) != zone->own_mtime_ns ||
                                  memcmp(head, zone->own_head, SE_ZONE_DATA_OFFSET) != 0 ||
                                  (thorough && !OwnBlocksIntact(zone, 0, INT64_MAX));
    }
    return zone->changed_by_others;
}

static int LoadState(se_zone_t *zone, int32_t *out_reserved, int header_error, int toc_error) {
    int64_t toc_offset;
    int32_t toc_size;
    if (!SE_ZoneReadHeader(zone, &toc_offset, &toc_size)) {
        return header_error;
    }
    if (!SE_ZoneReadToc(zone, toc_offset, toc_size, out_reserved)) {
        return toc_error;
    }
    return 0;
}

int SE_ZoneOpen(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result) {
    se_open_result_t result = {0, 0, 0};
    *out_handle = nullptr;
    if (out_result) {
        *out_result = result;
    }
    char system_path[PATH_BYTES];
    if (!PathToSystem(system_path, path)) {
        return ERR_COULD_NOT_OPEN_FILE;
    }
    int created;
    int fd = SE_ZoneOpenFile(system_path, flags & SE_OPEN_CREATE, &created);
    if (fd < 0) {
        // A new file that found no room says so: the person can make room.
        return errno == ENOSPC || errno == EDQUOT ? ERR_DISK_IS_FULL : ERR_COULD_NOT_OPEN_FILE;
    }
    result.is_new = created;
    mem_heap_t *heap = Heap_New();
    se_zone_t *zone = (se_zone_t *)Heap_LockedMalloc(heap, __FILE__, __LINE__, sizeof(se_zone_t));
    memset(zone, 0, sizeof(*zone));
    zone->heap = heap;
    zone->file = fd;
    zone->watch = -1;
    zone->flags = flags;
    Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
    ResetExtents(zone);
    int error = LoadState(zone, &result.reserved, ERR_FILE_IS_CORRUPT_1, ERR_FILE_IS_CORRUPT_2);
    if (!error && !SE_ZoneValidate(zone)) {
        error = ERR_FILE_IS_CORRUPT_3;
    }
    if (error) {
        zone_io->close(fd);
        DestroyZone(zone);
        return error;
    }
    // Only opening reads a table; commits format their own.
    if (zone->scratch) {
        Heap_LockedFree(zone->scratch);
        zone->scratch = nullptr;
        zone->scratch_size = 0;
    }
    // A damaged file is never taken for a new one: its state before the
    // damage may be the empty table it began with, and a new document
    // written over it would cut everything else away.
    if (zone->damaged && zone->live_count == 0) {
        zone_io->close(fd);
        DestroyZone(zone);
        return ERR_FILE_IS_CORRUPT_1;
    }
    if (zone->live_count == 0) {
        result.is_new = 1;
    }
    result.damaged = zone->damaged;
    WatchFile(zone);
    NoteOwnState(zone);
    if (out_result) {
        *out_result = result;
    }
    *out_handle = zone;
    return 0;
}

// ---------------------------------------------------------------------------
// Blobs

static void ReleaseId(se_zone_t *zone, se_extent_t *e) {
    if (--e->refs <= 0) {
        Doom(zone, e);
    }
}

// The id's entry of the kept table must be formatted again (or added or
// dropped); past a quarter of the ids, formatting the whole table is
// cheaper.
static void NoteChanged(se_zone_t *zone, int32_t id) {
    if (zone->toc_stale) {
        return;
    }
    if (zone->toc_dirty_count >= zone->blob_table_size / 4 + 16) {
        zone->toc_stale = 1;
        return;
    }
    zone->toc_dirty[zone->toc_dirty_count++] = id;
}

// A big save wrote hundreds of megabytes into the page cache and the
// commit's flush then waited for all of them: the disk starts on them while
// the next blobs are written. Only a hint to the system, so the flushes and
// their order stay as they are.
static void StartWriteback(se_zone_t *zone, int64_t size) {
    zone->unstarted_bytes += size;
    if (zone->unstarted_bytes >= ((int64_t)8 << 20)) {
        zone_io->start_writeback(zone->file);
        zone->unstarted_bytes = 0;
    }
}

int SE_ZoneWrite(void *handle, int32_t id, int32_t size, const void *bytes) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (id < 0 || id > SE_ZONE_MAX_BLOB_ID) {
        return ERR_INVALID_BLOB_ID;
    }
    if (size < 0 || (size > 0 && !bytes)) {
        return ERR_COULD_NOT_WRITE_TO_FILE_EINVAL;
    }
    if (zone->damaged) {
        return SE_ERR_DAMAGED;
    }
    uint8_t digest[20];
    Sha1(digest, bytes, size);
    if (ChangedByOthers(zone, 0)) {
        return SE_ERR_FILE_CHANGED;
    }
    se_extent_t *e = FindInBucket(zone, digest);
    if (!e) {
        e = SE_ZoneAllocExtent(zone, digest, size);
        // Without a watch, what is written over must be as this zone left it.
        zone->changed_by_others = !OwnBlocksIntact(zone, e->offset, e->offset + size);
        if (zone->changed_by_others || zone_io->pwrite(zone->file, bytes, size, e->offset) != size) {
            // The extent must not stay findable: its bytes never arrived.
            int error = zone->changed_by_others ? SE_ERR_FILE_CHANGED : WriteError();
            RemoveFromBucket(zone, e);
            Unlink(zone, e);
            if (!zone->changed_by_others) {
                NoteOwnState(zone);
            }
            return error;
        }
        StartWriteback(zone, size);
        NoteOwnWrite(zone, e->offset, e->offset + size);
    }
    if (id >= zone->blob_table_size) {
        int64_t grown = 64;
        while (grown < (int64_t)id + 1) {
            grown *= 2;
        }
        GrowIdTables(zone, (int32_t)grown);
    }
    se_extent_t *old = zone->blob_table[id];
    if (old) {
        ReleaseId(zone, old);
    } else {
        zone->live_count++;
        zone->toc_reshaped = 1;
    }
    NoteChanged(zone, id);
    zone->blob_table[id] = e;
    e->refs++;
    e->named_by = id + 1;
    return 0;
}

int SE_ZoneRead(void *handle, int32_t id, int32_t *out_size, void **out_bytes) {
    se_zone_t *zone = (se_zone_t *)handle;
    *out_size = 0;
    *out_bytes = nullptr;
    if (id < 0) {
        return ERR_INVALID_BLOB_ID;
    }
    if (id >= zone->blob_table_size || !zone->blob_table[id]) {
        return ERR_COULD_NOT_FIND_BLOB;
    }
    se_extent_t *e = zone->blob_table[id];
    void *buffer = Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, e->size > 0 ? e->size : 1);
    if (e->size > 0 && zone_io->pread(zone->file, buffer, e->size, e->offset) != e->size) {
        Heap_LockedFree(buffer);
        return ERR_COULD_NOT_READ_FILE;
    }
    // The table of contents keeps each extent's digest: bytes changed on the
    // disk since they were written would otherwise decode into a picture
    // that is silently wrong.
    uint8_t digest[20];
    Sha1(digest, buffer, e->size);
    if (memcmp(digest, e->digest, sizeof(digest)) != 0) {
        Heap_LockedFree(buffer);
        return ERR_FILE_IS_CORRUPT;
    }
    *out_size = e->size;
    *out_bytes = buffer;
    return 0;
}

void SE_ZoneFree(void *handle, void *bytes) {
    if (bytes) {
        Heap_LockedFree(bytes);
    }
}

int SE_ZoneDelete(void *handle, int32_t id) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (id >= 0 && id < zone->blob_table_size && zone->blob_table[id]) {
        ReleaseId(zone, zone->blob_table[id]);
        zone->blob_table[id] = nullptr;
        zone->live_count--;
        zone->toc_reshaped = 1;
        NoteChanged(zone, id);
    }
    return 0;
}

int SE_ZoneInUse(void *handle, int32_t id) {
    se_zone_t *zone = (se_zone_t *)handle;
    return id >= 0 && id < zone->blob_table_size && zone->blob_table[id] != nullptr;
}

// ---------------------------------------------------------------------------
// Commit

// Moves the extents at the end of the file into earlier gaps. A move whose
// bytes cannot be read or written fails the whole commit before anything
// points at the copy, so garbage is never published.
//
// The record moves with its content, so the blob ids that name it need no
// update; a new record holds the old place until the commit point.
int SE_ZoneVacuum(se_zone_t *zone, int budget) {
    se_extent_t *head = &zone->extents;
    se_extent_t *scan = head->prev;
    int error = 0;
    for (int step = 0; step < budget; step++) {
        while (scan != head && scan->refs <= 0) {
            scan = scan->prev;
        }
        if (scan == head) {
            break;
        }
        se_extent_t *pred = FindGap(zone, scan->size, 0);
        if (!pred) {
            break;
        }
        int64_t target = pred == head ? SE_ZONE_DATA_OFFSET : EndOf(pred);
        if (target >= scan->offset) {
            break;
        }
        void *buffer = Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, scan->size > 0 ? scan->size : 1);
        if (scan->size > 0 && zone_io->pread(zone->file, buffer, scan->size, scan->offset) != scan->size) {
            error = ERR_COULD_NOT_READ_FILE;
        } else if (scan->size > 0 && zone_io->pwrite(zone->file, buffer, scan->size, target) != scan->size) {
            error = WriteError();
        }
        Heap_LockedFree(buffer);
        if (error) {
            break;
        }
        // The old place: same bytes, no ids, gone at the commit point. It
        // is no longer in its bucket: the copy answers for that content.
        se_extent_t *old = TakeExtent(zone);
        memcpy(old->digest, scan->digest, 20);
        old->size = scan->size;
        old->offset = scan->offset;
        old->moved = scan;
        GapRemove(zone, scan);
        old->prev = scan->prev;
        old->next = scan->next;
        old->prev->next = old;
        old->next->prev = old;
        GapUpdate(zone, old);
        Doom(zone, old);
        scan->offset = target;
        PlaceAfter(zone, pred, scan);
        // The entries of the ids that name it change. An extent of one id
        // knows it; one shared by several ids does not.
        int32_t id = scan->named_by - 1;
        if (scan->refs == 1 && id >= 0 && zone->blob_table[id] == scan) {
            NoteChanged(zone, id);
        } else {
            zone->toc_stale = 1;
        }
        scan = old;
    }
    return error;
}

static void PutEntry(uint8_t *p, int32_t id, const se_extent_t *e) {
    PutI32(p, id);
    PutI32(p + 4, e->size);
    PutI64(p + 8, e->offset);
    memcpy(p + 16, e->digest, 20);
}

static uint8_t *Grown(se_zone_t *zone, uint8_t *buffer, int64_t *capacity, int64_t size) {
    if (size > *capacity) {
        buffer = (uint8_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, buffer, size);
        *capacity = size;
    }
    return buffer;
}

// The first of count entries (in id order) whose id is at least id.
static int32_t LowerEntry(const uint8_t *entries, int32_t from, int32_t count, int32_t id) {
    while (from < count) {
        int32_t mid = from + (count - from) / 2;
        if (GetI32(entries + SE_ZONE_ENTRY_SIZE * (int64_t)mid) < id) {
            from = mid + 1;
        } else {
            count = mid;
        }
    }
    return from;
}

// Merges the changed ids into the kept entries: unchanged runs are copied
// whole, and only the entries from the first change on get new positions.
// Returns 0 when the result does not hold the live count (then the whole
// table is formatted).
static int MergeToc(se_zone_t *zone, int64_t toc_size) {
    int32_t *dirty = zone->toc_dirty;
    std::sort(dirty, dirty + zone->toc_dirty_count);
    int32_t k = (int32_t)(std::unique(dirty, dirty + zone->toc_dirty_count) - dirty);
    int32_t m = zone->toc_count, from = 0, written = 0, first_moved = -1;
    // Room for every old and changed entry, whatever the counts say.
    int64_t room = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * ((int64_t)m + k);
    zone->toc_spare = Grown(zone, zone->toc_spare, &zone->toc_spare_capacity, std::max(toc_size, room));
    const uint8_t *old = zone->toc_bytes + SE_ZONE_TOC_HEAD_SIZE;
    uint8_t *out = zone->toc_spare + SE_ZONE_TOC_HEAD_SIZE;
    for (int32_t i = 0; i < k; i++) {
        int32_t id = dirty[i];
        int32_t upto = LowerEntry(old, from, m, id);
        int64_t run = SE_ZONE_ENTRY_SIZE * (int64_t)(upto - from);
        memcpy(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, old + SE_ZONE_ENTRY_SIZE * (int64_t)from, (size_t)run);
        written += upto - from;
        from = upto;
        if (from < m && GetI32(old + SE_ZONE_ENTRY_SIZE * (int64_t)from) == id) {
            from++;
        }
        if (first_moved < 0) {
            first_moved = written;
        }
        zone->toc_position[id] = -1;
        if (zone->blob_table[id]) {
            PutEntry(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, id, zone->blob_table[id]);
            written++;
        }
    }
    if (written + (m - from) != zone->live_count) {
        return 0;
    }
    memcpy(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, old + SE_ZONE_ENTRY_SIZE * (int64_t)from,
           (size_t)(SE_ZONE_ENTRY_SIZE * (int64_t)(m - from)));
    int32_t n = zone->live_count;
    for (int32_t i = first_moved < 0 ? n : first_moved; i < n; i++) {
        zone->toc_position[GetI32(out + SE_ZONE_ENTRY_SIZE * (int64_t)i)] = i;
    }
    uint8_t *bytes = zone->toc_spare;
    memset(bytes, 0, SE_ZONE_TOC_HEAD_SIZE);
    PutI32(bytes + 36, n);
    int64_t entries_end = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)n;
    memset(bytes + entries_end, 0, (size_t)(toc_size - entries_end));
    zone->toc_spare = zone->toc_bytes;
    zone->toc_bytes = bytes;
    int64_t capacity = zone->toc_spare_capacity;
    zone->toc_spare_capacity = zone->toc_capacity;
    zone->toc_capacity = capacity;
    zone->toc_count = n;
    return 1;
}

// Brings the kept table up to the state in memory: the changed entries
// alone, else the whole table.
static uint8_t *FormatToc(se_zone_t *zone, int64_t toc_size) {
    int32_t n = zone->live_count;
    if (!zone->toc_stale && !zone->toc_reshaped && zone->toc_count == n && zone->toc_bytes) {
        for (int32_t i = 0; i < zone->toc_dirty_count; i++) {
            int32_t id = zone->toc_dirty[i];
            PutEntry(zone->toc_bytes + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)zone->toc_position[id], id,
                     zone->blob_table[id]);
        }
        zone->toc_dirty_count = 0;
        return zone->toc_bytes;
    }
    if (!zone->toc_stale && zone->toc_bytes && MergeToc(zone, toc_size)) {
        zone->toc_reshaped = 0;
        zone->toc_dirty_count = 0;
        return zone->toc_bytes;
    }
    zone->toc_bytes = Grown(zone, zone->toc_bytes, &zone->toc_capacity, toc_size);
    uint8_t *bytes = zone->toc_bytes;
    int64_t entries_end = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)n;
    // Only the head and the tail are zeros; every entry byte is written.
    memset(bytes, 0, SE_ZONE_TOC_HEAD_SIZE);
    memset(bytes + entries_end, 0, (size_t)(toc_size - entries_end));
    PutI32(bytes + 36, n);
    uint8_t *p = bytes + SE_ZONE_TOC_HEAD_SIZE;
    int32_t k = 0;
    for (int32_t i = 0; i < zone->blob_table_size; i++) {
        se_extent_t *e = zone->blob_table[i];
        if (e) {
            PutEntry(p, i, e);
            p += SE_ZONE_ENTRY_SIZE;
            zone->toc_position[i] = k++;
        } else {
            zone->toc_position[i] = -1;
        }
    }
    zone->toc_count = n;
    zone->toc_stale = 0;
    zone->toc_reshaped = 0;
    zone->toc_dirty_count = 0;
    return bytes;
}

static int WriteToc(se_zone_t *zone, se_extent_t **out_toc) {
    int32_t n = zone->live_count;
    int64_t toc_size = SE_ZONE_TOC_HEAD_SIZE + 40 * (int64_t)n;
    if (toc_size > INT32_MAX) {
        return ERR_COULD_NOT_WRITE_TO_FILE;
    }
    static const uint8_t zero_key[20] = {0};
    se_extent_t *toc = SE_ZoneAllocExtent(zone, zero_key, (int32_t)toc_size);
    Doom(zone, toc);  // from the commit after the one that names it
    uint8_t *bytes = FormatToc(zone, toc_size);
    int error = 0;
    if (zone_io->pwrite(zone->file, bytes, toc_size, toc->offset) != toc_size) {
        error = WriteError();
    }
    *out_toc = toc;
    return error;
}

// Once the new slot is on the disk, the list keeps exactly what its table
// names plus the table itself, as a fresh open would read it: every extent
// that lost its last id since the last commit (or holds an older table or
// an old place of a moved extent) goes and its space becomes free.
static void Prune(se_zone_t *zone, se_extent_t *toc) {
    se_extent_t *e = zone->doomed;
    zone->doomed = nullptr;
    while (e) {
        se_extent_t *next = e->doomed_next;
        e->doomed = 0;
        e->doomed_next = nullptr;
        if (e == toc) {
            Doom(zone, e);
        } else if (e->refs <= 0) {
            if (!IsZeroDigest(e->digest) && !e->moved) {
                RemoveFromBucket(zone, e);
            }
            Unlink(zone, e);
        }
        e = next;
    }
}

// Only free space goes: a failed cut leaves a longer but sound file.
static void CutFreeTail(se_zone_t *zone, int64_t keep) {
    se_extent_t *last = zone->extents.prev;
    int64_t end = last == &zone->extents ? SE_ZONE_DATA_OFFSET : EndOf(last);
    int64_t size = zone_io->size(zone->file);
    zone->tail_kept = size > end && size <= end + keep;
    if (size > end + keep) {
        zone_io->truncate(zone->file, end);
    }
}

// The table and the slot are written straight from the state in memory,
// which the commit then prunes in place: reading back what was just written
// would only find the same state again, at the cost of the whole table.
static int Committed(se_zone_t *zone, int vacuum_budget);

int SE_ZoneCommit(void *handle, int vacuum_budget, int unused) {
    se_zone_t *zone = (se_zone_t *)handle;
    // A commit whose slot would not be the newer one is refused, never
    // acknowledged.
    if (zone->generation >= SE_ZONE_MAX_GENERATION) {
        return ERR_FILE_IS_CORRUPT_1;
    }
    if (zone->damaged) {
        return SE_ERR_DAMAGED;
    }
    if (ChangedByOthers(zone, 1)) {
        return SE_ERR_FILE_CHANGED;
    }
    int error = Committed(zone, vacuum_budget);
    NoteOwnState(zone);
    return error;
}

static int Committed(se_zone_t *zone, int vacuum_budget) {
    int error = SE_ZoneVacuum(zone, vacuum_budget);
    if (error) {
        return error;
    }
    se_extent_t *toc;
    error = WriteToc(zone, &toc);
    if (error) {
        return error;
    }
    // Everything the new slot will name reaches the disk before the slot.
    if (zone_io->sync(zone->file) != 0) {
        return WriteError();
    }
    int slot = 1 - zone->current_slot;
    uint8_t bytes[SE_ZONE_SLOT_SIZE];
    BuildSlot(bytes, zone->generation + 1, toc->offset, toc->size);
    if (zone_io->pwrite(zone->file, bytes, SE_ZONE_SLOT_SIZE, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot) !=
        SE_ZONE_SLOT_SIZE) {
        return WriteError();
    }
    // The commit is reported only once the slot is on the disk.
    if (zone_io->sync(zone->file) != 0) {
        return WriteError();
    }
    zone->generation++;
    zone->current_slot = slot;
    Prune(zone, toc);
    // The table before this one often leaves free space at the end, where
    // the next table fits: kept, the next commit writes over blocks the
    // file already holds, and its flushes need not also record a new file
    // size. A longer free tail is cut.
    CutFreeTail(zone, 2 * (int64_t)toc->size);
    return 0;
}

// ---------------------------------------------------------------------------
// Copy and rename

// Another process holds the file open when its lock cannot be taken.
// Returns the open, locked target (so nobody takes it meanwhile), -1 when
// there is no file, -2 when it is held or cannot be opened.
static int HoldTarget(const char *path) {
    int fd = zone_io->open(path, 0);
    if (fd < 0) {
        return errno == ENOENT ? -1 : -2;
    }
    if (zone_io->lock(fd) != 0) {
        zone_io->close(fd);
        return -2;
    }
    return fd;
}

// A new file beside the target, locked, that takes the target's name once
// it is complete (PutInPlace): the target is only ever replaced whole.
// Returns the file or an error code.
static int OpenBeside(const char *target, char temp[PATH_BYTES + 32]) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        snprintf(temp, PATH_BYTES + 32, "%s.%d-%d.tmp", target, (int)getpid(), attempt);
        fd = zone_io->open(temp, 1);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return errno == EACCES || errno == EEXIST ? ERR_COULD_REPLACE_EXISTING_FILE : ERR_UNKNOWN;
    }
    zone_io->lock(fd);
    return fd;
}

static int PutInPlace(const char *temp, const char *target, int fd, int error, int *out_fd) {
    if (!error && zone_io->sync(fd) != 0) {
        error = WriteError();
    }
    if (!error && zone_io->rename(temp, target) != 0) {
        error = errno == EACCES || errno == EEXIST ? ERR_COULD_REPLACE_EXISTING_FILE : ERR_UNKNOWN;
    }
    if (error) {
        zone_io->unlink(temp);
        zone_io->close(fd);
        return error;
    }
    zone_io->sync_folder(target);
    *out_fd = fd;
    return 0;
}

// Copies the whole open file into a new file beside the target and puts it
// in place with one rename, so the target is replaced only by a complete,
// synced copy. Returns the new file (locked) or an error code.
static int CopyInto(se_zone_t *zone, const char *target, int *out_fd) {
    char temp[PATH_BYTES + 32];
    int fd = OpenBeside(target, temp);
    if (fd < 0) {
        return fd;
    }
    int64_t size = zone_io->size(zone->file);
    int error = size < 0 ? ERR_COULD_NOT_READ_FILE : 0;
    uint8_t *chunk = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SE_ZONE_COPY_CHUNK);
    for (int64_t at = 0; !error && at < size; at += SE_ZONE_COPY_CHUNK) {
        int64_t n = size - at < SE_ZONE_COPY_CHUNK ? size - at : SE_ZONE_COPY_CHUNK;
        // A failed read is not the end of the file: the copy would be cut.
        if (zone_io->pread(zone->file, chunk, n, at) != n) {
            error = ERR_COULD_NOT_READ_FILE;
        } else if (zone_io->pwrite(fd, chunk, n, at) != n) {
            error = WriteError();
        }
    }
    Heap_LockedFree(chunk);
    return PutInPlace(temp, target, fd, error, out_fd);
}

// Whether the bytes the extent names are still in the file as written.
static int StillIntact(se_zone_t *zone, const se_extent_t *e, uint8_t *buffer) {
    if (e->size > 0 && zone_io->pread(zone->file, buffer, e->size, e->offset) != e->size) {
        return 0;
    }
    uint8_t digest[20];
    Sha1(digest, buffer, e->size);
    return memcmp(digest, e->digest, sizeof(digest)) == 0;
}

// The file another program wrote into holds none of this document for sure:
// a new file takes what the zone still holds of it, every blob whose bytes
// in the changed file still match their digest, each at the place the table
// knows it by. The ids of the others are dropped (their content lives on
// only where the engine keeps it, which writes it again). The new file is
// committed before it takes the target's name, so that name only ever
// holds a document. Returns the new file (locked) or an error code; the
// changed file is neither written nor cut.
static int SalvageInto(se_zone_t *zone, const char *target, int *out_fd) {
    char temp[PATH_BYTES + 32];
    int fd = OpenBeside(target, temp);
    if (fd < 0) {
        return fd;
    }
    // The mark and an old, empty slot, as in a new file: the commit below
    // writes the other slot.
    uint8_t head[SE_ZONE_DATA_OFFSET];
    memset(head, 0, sizeof(head));
    memcpy(head, SE_ZONE_MAGIC, SE_ZONE_MAGIC_SIZE);
    BuildSlot(head + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * zone->current_slot, 0, 0, 0);
    int error = zone_io->pwrite(fd, head, sizeof(head), 0) == (int64_t)sizeof(head) ? 0 : WriteError();
    int32_t kept = 0, lost = 0;
    uint8_t *buffer = nullptr;
    int64_t capacity = 0;
    for (se_extent_t *e = zone->extents.next; !error && e != &zone->extents; e = e->next) {
        e->mark = 0;
        if (e->refs <= 0) {
            continue;  // not in the table being made: goes at the commit
        }
        buffer = Grown(zone, buffer, &capacity, e->size > 0 ? e->size : 1);
        if (!StillIntact(zone, e, buffer)) {
            e->mark = 1;
            lost++;
        } else if (e->size > 0 && zone_io->pwrite(fd, buffer, e->size, e->offset) != e->size) {
            error = WriteError();
        } else {
            kept++;
        }
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
    if (error) {
        return PutInPlace(temp, target, fd, error, out_fd);
    }
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        se_extent_t *e = zone->blob_table[id];
        if (e && e->mark) {
            zone->blob_table[id] = nullptr;
            zone->live_count--;
            zone->toc_reshaped = 1;
            NoteChanged(zone, id);
            ReleaseId(zone, e);
        }
    }
    // A lost content must not be found again by a write of the same bytes.
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        if (e->mark) {
            e->mark = 0;
            RemoveFromBucket(zone, e);
            memset(e->digest, 0, sizeof(e->digest));
        }
    }
    int old = zone->file;
    zone->file = fd;
    error = Committed(zone, 0);
    zone->file = old;
    if (lost > 0) {
        Print_Printf("The document file was changed by another program: %i of its %i stored pieces were kept\n", kept,
                     kept + lost);
    }
    return PutInPlace(temp, target, fd, error, out_fd);
}

// The zone goes on in the new file it was moved or copied to.
static void MoveTo(se_zone_t *zone, int fd, const char16_t *path) {
    if (fd != zone->file) {
        zone_io->close(zone->file);
        zone->file = fd;
    }
    zone->changed_by_others = 0;
    zone->damaged = 0;
    WatchFile(zone);
    NoteOwnState(zone);
    Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
}

int SE_ZoneCopy(void *handle, const char16_t *path) {
    se_zone_t *zone = (se_zone_t *)handle;
    char target[PATH_BYTES];
    if (!PathToSystem(target, path)) {
        return ERR_INVALID_FILE_NAME;
    }
    // A target that another process (or this zone) has open is never
    // replaced under it.
    int held = HoldTarget(target);
    if (held == -2) {
        return ERR_COULD_REPLACE_EXISTING_FILE;
    }
    // Another program's content is never copied as this document.
    int fd;
    int error = ChangedByOthers(zone, 1) ? SalvageInto(zone, target, &fd) : CopyInto(zone, target, &fd);
    if (held >= 0) {
        zone_io->close(held);
    }
    if (error) {
        return error;
    }
    MoveTo(zone, fd, path);
    return 0;
}

static int RenameError(int error_number) {
    switch (error_number) {
    case ENOENT: return ERR_COULD_NOT_FIND_FILE_OR_DIRECTORY;
    case EACCES: return ERR_COULD_NOT_CREATE_FILE;
    case EEXIST: return ERR_FILE_ALREADY_EXIST;
    case EINVAL: return ERR_INVALID_FILE_NAME;
    default: return ERR_UNKNOWN;
    }
}

// The file stays open (and locked) throughout: a rename does not need it
// closed here, and closing would let another process take it.
int SE_ZoneRename(void *handle, const char16_t *path) {
    se_zone_t *zone = (se_zone_t *)handle;
    char source[PATH_BYTES], target[PATH_BYTES];
    if (!PathToSystem(target, path) || !PathToSystem(source, zone->path)) {
        return ERR_INVALID_FILE_NAME;
    }
    // Another program's content is neither moved nor copied as this
    // document, and a damaged file stays where it is as it is.
    int changed = ChangedByOthers(zone, 1);
    if (!changed && !zone->damaged && zone_io->same_file(zone->file, target)) {
        Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
        return 0;
    }
    int held = HoldTarget(target);
    if (held == -2) {
        return ERR_FILE_ALREADY_EXIST;
    }
    int error = 0;
    int fd = zone->file;
    if (changed) {
        error = SalvageInto(zone, target, &fd);
    } else if (zone->damaged || !zone_io->same_file(zone->file, source)) {
        // The file was deleted or moved away, or its name now names another
        // file: that name is not ours to move. The open file still holds
        // everything, and a copy of it takes the new name.
        error = CopyInto(zone, target, &fd);
    } else if (zone_io->rename(source, target) == 0) {
        zone_io->sync_folder(target);
        zone_io->sync_folder(source);
    } else if (errno == EXDEV) {
        // Another file system: a complete synced copy takes the new name
        // first, and only then does the old name go.
        error = CopyInto(zone, target, &fd);
        if (!error) {
            zone_io->unlink(source);
            zone_io->sync_folder(source);
        }
    } else {
        error = RenameError(errno);
    }
    if (held >= 0) {
        zone_io->close(held);
    }
    if (!error) {
        MoveTo(zone, fd, path);
    }
    return error;
}

void SE_ZoneClose(void *handle, int delete_file) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (!zone) {
        return;
    }
    if (delete_file) {
        // Deleted while still locked, so nobody opens it in between; never
        // when another program wrote into it or its name now names another
        // file: then it is not this document's to delete.
        char system_path[PATH_BYTES];
        if (PathToSystem(system_path, zone->path) && !ChangedByOthers(zone, 1) &&
            zone_io->same_file(zone->file, system_path)) {
            zone_io->unlink(system_path);
        }
    } else if (zone->tail_kept && !ChangedByOthers(zone, 1)) {
        CutFreeTail(zone, 0);  // the room kept for the next table
    }
    zone_io->close(zone->file);
    DestroyZone(zone);
}

// ---------------------------------------------------------------------------
// Statistics

int SE_ZoneStat(void *handle, int32_t *out_size, int32_t *out_free) {
    se_zone_t *zone = (se_zone_t *)handle;
    int64_t file_size = zone_io->size(zone->file);
    if (file_size < 0) {
        file_size = 0;
    }
    int64_t used = 0;
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        used += e->size;
    }
    *out_size = (int32_t)(file_size / 1024);
    *out_free = (int32_t)((file_size - used) / 1024);
    return 0;
}

void SE_ZoneStats(se_zone_t *zone, se_zone_stats_t *out) {
    memset(out, 0, sizeof(*out));
    int64_t file_size = zone_io->size(zone->file);
    out->file_size = (double)(file_size < 0 ? 0 : file_size);
    se_extent_t *head = &zone->extents;
    int have_gap = 0;
    int64_t prev_end = -1;
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        out->used_blocks += 1;
        out->used_size += e->size;
        int64_t gap = prev_end < 0 ? e->offset - SE_ZONE_DATA_OFFSET : e->offset - prev_end;
        if (gap > 0) {
            out->free_blocks += 1;
            if (!have_gap || gap > out->max_free) {
                out->max_free = (double)gap;
            }
            if (!have_gap || gap < out->min_free) {
                out->min_free = (double)gap;
            }
            have_gap = 1;
        }
        prev_end = EndOf(e);
    }
    if (prev_end >= 0) {
        double slack = out->file_size - (double)prev_end;
        if (slack > 0) {
            out->free_blocks += 1;
            if (!have_gap || slack > out->max_free) {
                out->max_free = slack;
            }
            if (!have_gap || slack < out->min_free) {
                out->min_free = slack;
            }
            out->slack = slack;
        }
    }
    if (out->free_blocks > 0) {
        out->avg_free = (out->file_size - out->used_size) / out->free_blocks;
    }
}

static void Append(char *text, int capacity, const char *format, ...) {
    int used = (int)strlen(text);
    if (used >= capacity - 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    MT_VsnPrintf(text + used, capacity - used, format, args);
    va_end(args);
}

int SE_ZoneInfo(void *handle, int capacity, char *text) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (capacity <= 0 || !text) {
        return 0;
    }
    text[0] = 0;
    se_zone_stats_t s;
    SE_ZoneStats(zone, &s);
    int32_t size, free_size;
    SE_ZoneStat(zone, &size, &free_size);
    double percent = size < 1 ? 0.0 : (double)free_size / size * 100.0;
    Append(text, capacity, "             Type: Zone\n");
    Append(text, capacity, "             Size: %.2f MB\n", (double)(int64_t)(s.file_size / 1024) / 1000.0);
    Append(text, capacity, "           Vacuum: %.2f MB (%.1f%%)\n", free_size / 1000.0, percent);
    Append(text, capacity, "      Slack Space: %.2f MB\n", s.slack / 1024000.0);
    Append(text, capacity, "    # Used Blocks: %.0f\n", s.used_blocks);
    Append(text, capacity, "    # Free Blocks: %.0f\n", s.free_blocks);
    Append(text, capacity, "   Max Free Block: %.0f bytes\n", s.max_free);
    Append(text, capacity, "   Avg Free Block: %.0f bytes\n", s.avg_free);
    Append(text, capacity, "   Min Free Block: %.0f bytes\n", s.min_free);
    return 0;
}

int SE_ZoneChanged(void *handle) { return ChangedByOthers((se_zone_t *)handle, 0); }

const se_engine_t Zone = {
    "Zone",      SE_ZoneOpen,   SE_ZoneCopy,  SE_ZoneRename, SE_ZoneCommit, SE_ZoneClose,  SE_ZoneWrite,
    SE_ZoneRead, SE_ZoneFree, SE_ZoneDelete, SE_ZoneInUse,  SE_ZoneStat,   SE_ZoneInfo, SE_ZoneChanged,
};
