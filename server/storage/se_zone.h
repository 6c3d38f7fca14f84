// The document container file: content-addressed extents, a table of
// contents and two alternating header slots, so that a crash at any moment
// leaves either the old or the new committed state on disk.
#pragma once

#include <stdint.h>

#include "server/format/sv_format.h"
#include "server/storage/se_engine.h"
#include "utilities/mem_heap.h"

#define SE_ZONE_MAGIC "Cvl zone format 1"
#define SE_ZONE_MAGIC_SIZE 17
#define SE_ZONE_SLOT_OFFSET 20
#define SE_ZONE_SLOT_SIZE 40
// No file reaches this many commits; a slot that claims more is damage, and
// refusing it keeps every later generation from wrapping.
#define SE_ZONE_MAX_GENERATION ((int64_t)1 << 62)
#define SE_ZONE_DATA_OFFSET 100
#define SE_ZONE_TOC_HEAD_SIZE 40
// Where the table's head holds its entry count.
#define SE_ZONE_TOC_COUNT_AT 36
#define SE_ZONE_ENTRY_SIZE 36
// What each entry adds to a table's size: the entry and four zero bytes.
#define SE_ZONE_TOC_ROOM 40
#define SE_ZONE_NEW_FILE_SIZE 140
#define SE_ZONE_BUCKETS 16384
#define SE_ZONE_EXTENT_REFILL 1024
#define SE_ZONE_COPY_CHUNK 262144
#define SE_ZONE_MAX_PATH 260

struct se_extent_t {
    se_extent_t *next;
    se_extent_t *prev;
    se_extent_t *chain;  // next extent of the same bucket
    int32_t mark;        // used by validation
    uint8_t digest[20];
    int64_t offset;
    int32_t size;
    int32_t refs;        // blob ids that point here
    se_extent_t *moved;  // where the vacuum copied this extent to
    // The free-space index: an extent followed by free space is a node of a
    // tree ordered by offset that knows the largest gap below each node.
    se_extent_t *gap_left;
    se_extent_t *gap_right;
    int64_t gap;         // free bytes up to the next extent; 0: not a node
    int64_t gap_max;
    uint32_t gap_rank;   // heap order of the tree, drawn at random
    int32_t doomed;      // queued for the next commit's pruning
    se_extent_t *doomed_next;
    int32_t named_by;    // the last blob id given this extent, plus one
    // Its bytes are not as written (their digest or their decoding failed,
    // or the file ends before them): never read, never copied.
    int32_t bad;
    // Its digest was found right by the check or by a read, and what its
    // bytes say of themselves (their shape) is known when shaped is set.
    int32_t checked;
    int32_t shaped;
    uint64_t shape;
};

struct se_zone_t {
    int file;
    mem_heap_t *heap;
    int32_t flags;
    char16_t path[SE_ZONE_MAX_PATH + 1];
    int32_t current_slot;
    int64_t generation;
    int32_t blob_table_size;
    se_extent_t *buckets[SE_ZONE_BUCKETS];
    se_extent_t *free_records;
    se_extent_t extents;  // list head: counts as an extent at offset 100 of size 0
    se_extent_t **blob_table;
    // The root of the free-space index (gaps between extents; the space
    // after the last extent is not in it) and the state of its rank draws.
    se_extent_t *gaps;
    uint64_t gap_seed;
    // Every extent that may have lost its last blob id (and every table)
    // since the last commit: the commit prunes these, not the whole list.
    se_extent_t *doomed;
    // A commit left free space at the end of the file for the next table;
    // closing cuts it.
    int tail_kept;
    // Reading a table of contents at open.
    uint8_t *scratch;
    int64_t scratch_size;
    // Blob bytes written since writeback of the file was last started.
    int64_t unstarted_bytes;
    // The table of contents as the last commit formatted it (head, entries
    // in id order, zero tail), kept so that a commit only formats the
    // entries of the ids that changed: in place while no id comes or goes,
    // else merged into the spare buffer. toc_position gives each id's entry
    // (-1: none); too many changes reformat the whole table.
    int32_t live_count;
    uint8_t *toc_bytes;
    int64_t toc_capacity;
    uint8_t *toc_spare;
    int64_t toc_spare_capacity;
    int32_t toc_count;
    int toc_stale;
    int toc_reshaped;  // an id came or went since the last format
    int32_t *toc_position;
    int32_t *toc_dirty;
    int32_t toc_dirty_count;
    // The file as this zone last left it: its size, its time of last
    // change (nanoseconds) and its first bytes (the mark and both header
    // slots); and a watch on the file that reports every write into it,
    // emptied after each write of this zone's own (-1: none). A write
    // reported, or a file found otherwise, before a change of this zone's
    // was another program's; from then on nothing is written into it, cut
    // from it or copied out of it as this document.
    int64_t own_size;
    int64_t own_mtime_ns;
    uint8_t own_head[SE_ZONE_DATA_OFFSET];
    int watch;
    int changed_by_others;
    // Without a watch (the system refused one, its watches used up), a
    // write that keeps the size and the first bytes and puts the file's
    // time back would pass unseen: a sum of each block of the file as this
    // zone last left it is kept instead (own_summed: the sums cover
    // own_size), and read back before each commit.
    uint32_t *own_sums;
    int64_t own_sum_capacity;
    int own_summed;
    // One header slot failed its check at open: the newest state may be
    // lost, and the file is kept as it is (nothing written, cut or moved)
    // until the zone goes on in a copy of it.
    int damaged;
    // Neither slot could be read at open, and the newest table that reads
    // whole was taken instead.
    int header_lost;
    // The file was found damaged after the open: a blob read back did not
    // match its digest, or did not decode, or the file ends before it, or
    // the engine found damage of its own in what it read. The file is left
    // where it is as it is, and a copy of it takes only what still reads as
    // written (the rest is named as lost), never the damage.
    int damage_found;
    // Ids the engine found damaged although their bytes read as written
    // (a tile that does not fit its box, pixels it refuses): a copy leaves
    // them out as it leaves out bytes that are no longer as written.
    int32_t *kept_ids;
    int64_t kept_capacity;
    int32_t kept_count;
    // Every stored piece of the file was checked (a file this zone made is
    // known); before that nothing is written into it, cut from it or moved,
    // so that damage found later never finds the file changed. The check
    // goes on from verify_next.
    int verified;
    // Every piece was also asked whether it fits its place (once the check
    // has the places it may judge by; the daemon says when).
    int placed;
    se_extent_t *verify_next;
    // Extents the check or the open found bad. Only one an id still names
    // keeps the file: blobs nothing lists (copies of computed tiles, a
    // writer's leftovers) go at the next commit whatever they hold.
    int32_t bad_count;
    // The ids moves dropped (their bytes in a changed file no longer as
    // written), in the order dropped: a read of one answers damage, not a
    // missing blob, as a read already on its way when it was dropped must.
    // lost_told: how many a move that succeeded named; lost_from: where
    // the last move's begin (a failed move's are named by the next one).
    int32_t *lost_ids;
    int64_t lost_capacity;
    int32_t lost_count;
    int32_t lost_told;
    int32_t lost_from;
};

// Every file operation of the zone goes through this table, so tests can
// fail or stop any single write or sync, or take the watch away. Reads and writes loop until the
// whole size is done and return the bytes done; errno tells why when short.
struct se_zone_io_t {
    int (*open)(const char *path, int create);  // create: the file must not exist yet
    int (*lock)(int fd);                        // exclusive, without waiting
    int64_t (*pread)(int fd, void *buffer, int64_t size, int64_t offset);
    int64_t (*pwrite)(int fd, const void *buffer, int64_t size, int64_t offset);
    int (*sync)(int fd);
    int (*truncate)(int fd, int64_t size);
    int64_t (*size)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    int (*sync_folder)(const char *path);    // syncs the folder that holds path
    int (*same_file)(int fd, const char *path);  // 1 when path names fd's file
    void (*start_writeback)(int fd);  // a hint: the disk may start on what was written
    // A descriptor that becomes readable with each write into fd's file by
    // anyone, or -1 when the system gives none.
    int (*watch)(int fd);
};

extern const se_zone_io_t se_zone_system_io;
// Null restores the system table.
void SE_ZoneSetIo(const se_zone_io_t *io);
const se_zone_io_t *SE_ZoneGetIo(void);

struct se_zone_stats_t {
    double file_size;
    double used_blocks;
    double used_size;
    double free_blocks;
    double max_free;
    double min_free;
    double avg_free;
    double slack;
};

int SE_ZoneOpen(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result);
int SE_ZoneCopy(void *handle, const char16_t *path);
int SE_ZoneRename(void *handle, const char16_t *path);
int SE_ZoneCommit(void *handle, int vacuum_budget, int unused);
void SE_ZoneClose(void *handle, int delete_file);
int SE_ZoneWrite(void *handle, int32_t id, int32_t size, const void *bytes);
int SE_ZoneRead(void *handle, int32_t id, int32_t *out_size, void **out_bytes);
void SE_ZoneFree(void *handle, void *bytes);
int SE_ZoneDelete(void *handle, int32_t id);
int SE_ZoneInUse(void *handle, int32_t id);
int SE_ZoneStat(void *handle, int32_t *out_size, int32_t *out_free);
int SE_ZoneInfo(void *handle, int capacity, char *text);
// 1 when another program wrote into the file since the zone last changed it.
int SE_ZoneChanged(void *handle);
void SE_ZoneKeep(void *handle, int32_t id);
int SE_ZoneKept(void *handle);
int SE_ZoneVerify(void *handle, int64_t budget, const se_checker_t *checker);
void SE_ZoneChecked(void *handle, int32_t id, uint64_t shape);
// The at-th id the last copy or rename dropped, or -1 past the last.
int32_t SE_ZoneLost(void *handle, int32_t at);

// The steps of open and commit.
int SE_ZoneOpenFile(const char *path, int create, int *out_created);
int SE_ZoneInitFile(int fd);
int SE_ZoneReadHeader(se_zone_t *zone, int64_t *out_toc_offset, int32_t *out_toc_size);
int SE_ZoneReadToc(se_zone_t *zone, int64_t offset, int32_t size, int32_t *out_reserved);
int SE_ZoneValidate(se_zone_t *zone);
se_extent_t *SE_ZoneAllocExtent(se_zone_t *zone, const uint8_t *key, int32_t size);
int SE_ZoneVacuum(se_zone_t *zone, int budget);
void SE_ZoneStats(se_zone_t *zone, se_zone_stats_t *out);
int SE_ZoneErrnoToError(int error_number);
