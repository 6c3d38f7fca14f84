// Room kept on the disk for the end of a session: a file of preallocated
// blocks in the recovery folder (in the program's cache folder when the
// recovery folder takes no file), made while the disk has room and given back
// when the program ends, so that work a full disk held in memory can still
// be written then.
#pragma once

#include <stdint.h>

// The most the reserve takes, and the share of the free space it may take.
#define MT_RESERVE_MAX_BYTES (64ll * 1024 * 1024)
#define MT_RESERVE_SHARE_OF_FREE 16

// Makes the reserve (again) when it is missing or smaller than it may be
// now; also removes the reserves of runs that ended without giving theirs
// back. The size reserved (0 when nothing could be), in bytes.
int64_t MT_KeepDiskReserve(void);
// Gives the reserve back to the file system. 1 when a reserve was given back
// on the file system that holds `path` (a document or its folder): what is
// written there next has that much room; 0 otherwise.
int MT_ReleaseDiskReserve(const char16_t *path);
// 1 when a reserve is held on the file system of `path` (a document or its
// folder): giving it back makes room for what is written there.
int MT_DiskReserveLiesWith(const char16_t *path);
// The room the end of the session has for work a full disk holds back for
// `document` (of `document_bytes` bytes): the reserve where it lies on the
// document's disk; else what a copy into the recovery folder can take.
// Negative when not even the document fits there.
int64_t MT_RoomAtTheEnd(const char16_t *document, int64_t document_bytes);
// The bytes the reserve holds now, 0 without one.
int64_t MT_DiskReserveSize(void);
