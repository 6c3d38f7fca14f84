// Helpers of the container file tests: paths, whole-state snapshots, and a
// file-operation table that records, fails or stops any single operation.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "server/storage/se_zone.h"

typedef std::map<int32_t, std::string> zone_state_t;

std::u16string ZoneTest_Wide(const std::string &path);
// A fresh folder for one test.
std::string ZoneTest_Folder(const char *name);
std::string ZoneTest_ReadFile(const std::string &path);
void ZoneTest_WriteFile(const std::string &path, const std::string &bytes);
// Opens through the Zone table; returns the error code.
int ZoneTest_Open(const std::string &path, int flags, se_zone_t **out, se_open_result_t *result = nullptr);
// Every blob the zone holds, by id.
zone_state_t ZoneTest_State(se_zone_t *zone);
// Writes the state's blobs and deletes every other id below the table size.
void ZoneTest_Apply(se_zone_t *zone, const zone_state_t &state);
// Opens, takes the state and closes; the error code when it does not open.
int ZoneTest_OpenState(const std::string &path, zone_state_t *out);
std::string ZoneTest_Blob(uint64_t seed, int size);
// Where the stored bytes of each blob the file's table lists lie: offset
// and size by id; empty when the file does not open.
std::map<int32_t, std::pair<int64_t, int32_t>> ZoneTest_Extents(const std::string &path);
// Stores a blob under `id` beside everything the file holds and commits, as
// a writer of old or damage would leave it; the error code.
int ZoneTest_AddBlob(const std::string &path, int32_t id, const std::string &bytes);

// The recording and failing file-operation table.
enum { ZOP_WRITE, ZOP_SYNC, ZOP_TRUNCATE, ZOP_READ, ZOP_RENAME };
struct zone_op_t {
    int kind;
    int64_t offset;   // write: where; truncate: new size
    std::string bytes;
};
struct zone_fault_t {
    int record_fd;           // the file whose writes are recorded (-1: none)
    std::vector<zone_op_t> log;
    int count_from_now;      // mutating operations (write, sync, truncate) seen
    int fail_at;             // fail this mutating operation (0: none)
    int fail_errno;
    int stop_after_fail;     // from the failure on, everything fails (a crash)
    int stopped;
    int read_count;
    int fail_read_at;        // fail this read (0: none)
    int rename_errno;        // make every rename fail with this (0: none)
    int folders_apart;       // every folder is on a disk of its own
    // While set, every mutating operation fails with ENOSPC, as on a full
    // disk. Set and read with atomics: the storage thread looks at it.
    int disk_full;
    // Set before the storage thread starts: the error the full disk gives
    // (0: ENOSPC), and the folder it holds (empty: every file is on it),
    // known by the path each file was opened with.
    int full_errno;
    std::string full_folder;
    std::map<int, std::string> opened;
    // The system gives no watch of a file (its watches are used up).
    int no_watch;
};
void ZoneTest_SetDiskFull(int full);
extern zone_fault_t zone_fault;
// Installs the table with a clean plan.
void ZoneTest_InstallFaults(void);
void ZoneTest_RemoveFaults(void);
