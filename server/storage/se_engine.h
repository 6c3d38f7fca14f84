// The storage engine operation table: the container file and the in-memory
// store offer the same operations, and the storage daemon calls only these.
#pragma once

#include <stdint.h>

// Open flags.
#define SE_OPEN_LOG 1     // the OPEN request's log byte; kept, not used
#define SE_OPEN_CREATE 2  // create the file when it does not exist
// Open the save before the newest one: the engine could not read the
// newest. What opens is then damaged (kept as it is).
#define SE_OPEN_OLDER 4

// Error codes are 0 or a negative ERR_* code; these are the engines' own.
#define SE_ERR_UNSUPPORTED -2  // the engine does not offer the operation
#define SE_ERR_LOST_FILE -5    // the engine has lost its file
#define SE_ERR_FILE_CHANGED -6  // another program changed the file: nothing more goes into it
#define SE_ERR_DAMAGED -7       // the file failed its checks at open: nothing goes into it

struct se_open_result_t {
    int32_t is_new;    // 1 when the file was created now or holds no blob
    int32_t reserved;  // the first word of the table of contents
    // 1 when the file failed a check and what opened is the state before
    // the newest save; such a file takes no writes.
    int32_t damaged;
    // 1 when the save before the one that opened passed its checks, so that
    // an open of it (SE_OPEN_OLDER) may be tried.
    int32_t older_save;
    // With `damaged`: neither header slot could be read, and what opened is
    // the newest table of contents that reads whole.
    int32_t header_lost;
    // Entries of the newest table were lost to damage: the pieces they
    // named were not read, and the file is kept as it is.
    int32_t in_part;
};

// The storage engine knows digests, not what lies inside a piece: whoever
// knows the document checks each piece against its place. `shape` reads
// what a piece's stored bytes say of themselves (their kind, the box and
// size they declare) from the head of those bytes alone, into one number;
// `fits` says whether a piece of that shape may stand where `id` stands.
struct se_checker_t {
    void (*shape)(void *context, const void *bytes, int32_t size, uint64_t *out_shape);
    int (*fits)(void *context, int32_t id, uint64_t shape);
    void *context;
};

struct se_engine_t {
    const char *name;
    int (*open)(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result);
    int (*copy)(void *handle, const char16_t *path);
    int (*rename)(void *handle, const char16_t *path);
    int (*commit)(void *handle, int vacuum_budget, int unused);
    void (*close)(void *handle, int delete_file);
    int (*write)(void *handle, int32_t id, int32_t size, const void *bytes);
    // The bytes stay the engine's until they are given back through free.
    int (*read)(void *handle, int32_t id, int32_t *out_size, void **out_bytes);
    void (*free)(void *handle, void *bytes);
    int (*remove)(void *handle, int32_t id);  // the "delete" operation
    int (*in_use)(void *handle, int32_t id);
    // Sizes in units of 1024 bytes.
    int (*stat)(void *handle, int32_t *out_size, int32_t *out_free);
    int (*info)(void *handle, int capacity, char *text);
    // 1 when another program wrote into the file since the engine last
    // changed it.
    int (*changed)(void *handle);
    // The at-th id the last copy or rename left out, its stored bytes no
    // longer as written, or -1 past the last; null when the engine never
    // leaves one out.
    int32_t (*lost)(void *handle, int32_t at);
    // The file is damaged: it is kept as it is (nothing written into it,
    // cut from it or moved), and a copy of it takes only what still reads;
    // `id`, when not negative, is left out of that copy too. Null when the
    // engine keeps no file.
    void (*keep)(void *handle, int32_t id);
    // 1 while the file is kept as it is (damaged at the open, or since).
    int (*kept)(void *handle);
    // Checks the stored blobs of a file the engine did not make, piece by
    // piece (its digest, and with a checker its shape against each place
    // that names it), about `budget` bytes at a time; any that fails keeps
    // the file as it is. 1 once every piece was checked (at once for a file
    // the engine made); null when there is no file.
    int (*verify)(void *handle, int64_t budget, const se_checker_t *checker);
    // The piece `id` names was read whole and its digest found right, and
    // it is of `shape`: the check takes that instead of reading it again.
    // Null when there is no file.
    void (*checked)(void *handle, int32_t id, uint64_t shape);
};

extern const se_engine_t Zone;
extern const se_engine_t Memory;
