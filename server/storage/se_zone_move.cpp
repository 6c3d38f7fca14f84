// Copy and rename. What must never happen: a target replaced by less than
// a complete, committed document, or a file another process holds replaced
// under it; the new file is written beside the target, locked, and takes
// its name with one rename.
#include "server/storage/se_zone_local.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "utilities/mt_file.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

// Another process holds the file open when its lock cannot be taken.
// Returns the open, locked target (so nobody takes it meanwhile), -1 when
// there is no file, -2 when it is held or cannot be opened.
static int HoldTarget(const char *path) {
    int fd = se_zone_io->open(path, 0);
    if (fd < 0) {
        return errno == ENOENT ? -1 : -2;
    }
    if (se_zone_io->lock(fd) != 0) {
        se_zone_io->close(fd);
        return -2;
    }
    return fd;
}

// A new file beside the target, locked, that takes the target's name once
// it is complete (SE_ZonePutInPlace): the target is only ever replaced whole.
// Returns the file or an error code.
// What a copy ended by force left beside the target goes first; the file
// this one makes is noted, so the next start takes it away if this process
// ends before it takes its name.
int SE_ZoneOpenBeside(const char *target, char temp[SE_ZONE_PATH_BYTES + 32]) {
    int fd = -1;
    MT_SweepDeadWritersTemps(target);
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char tag[32];
        snprintf(tag, sizeof(tag), "%d-%d", (int)getpid(), attempt);
        if (!MT_NameBeside(temp, SE_ZONE_PATH_BYTES + 32, target, tag)) {
            return ERR_INVALID_FILE_NAME;
        }
        MT_NoteTempFile(temp);
        fd = se_zone_io->open(temp, 1);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return errno == EACCES || errno == EEXIST ? ERR_COULD_REPLACE_EXISTING_FILE : ERR_UNKNOWN;
    }
    se_zone_io->lock(fd);
    return fd;
}

int SE_ZonePutInPlace(const char *temp, const char *target, int fd, int error, int *out_fd) {
    if (!error && se_zone_io->sync(fd) != 0) {
        error = SE_ZoneWriteError();
    }
    if (!error && se_zone_io->rename(temp, target) != 0) {
        error = errno == EACCES || errno == EEXIST ? ERR_COULD_REPLACE_EXISTING_FILE : ERR_UNKNOWN;
    }
    if (error) {
        se_zone_io->unlink(temp);
        se_zone_io->close(fd);
        return error;
    }
    se_zone_io->sync_folder(target);
    *out_fd = fd;
    return 0;
}

// Copies the whole open file into a new file beside the target and puts it
// in place with one rename, so the target is replaced only by a complete,
// synced copy. Returns the new file (locked) or an error code.
static int CopyInto(se_zone_t *zone, const char *target, int *out_fd) {
    char temp[SE_ZONE_PATH_BYTES + 32];
    int fd = SE_ZoneOpenBeside(target, temp);
    if (fd < 0) {
        return fd;
    }
    int64_t size = se_zone_io->size(zone->file);
    int error = size < 0 ? ERR_COULD_NOT_READ_FILE : 0;
    uint8_t *chunk = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SE_ZONE_COPY_CHUNK);
    for (int64_t at = 0; !error && at < size; at += SE_ZONE_COPY_CHUNK) {
        int64_t n = size - at < SE_ZONE_COPY_CHUNK ? size - at : SE_ZONE_COPY_CHUNK;
        // A failed read is not the end of the file: the copy would be cut.
        if (se_zone_io->pread(zone->file, chunk, n, at) != n) {
            error = ERR_COULD_NOT_READ_FILE;
        } else if (se_zone_io->pwrite(fd, chunk, n, at) != n) {
            error = SE_ZoneWriteError();
        }
    }
    Heap_LockedFree(chunk);
    return SE_ZonePutInPlace(temp, target, fd, error, out_fd);
}

// The zone goes on in the new file it was moved or copied to.
static void MoveTo(se_zone_t *zone, int fd, const char16_t *path) {
    if (fd != zone->file) {
        se_zone_io->close(zone->file);
        zone->file = fd;
    }
    zone->changed_by_others = 0;
    zone->damaged = 0;
    zone->damage_found = 0;
    zone->kept_count = 0;
    zone->bad_count = 0;
    zone->verified = 1;  // a copy of checked pieces, or a salvage that checked them
    zone->lost_told = zone->lost_count;
    SE_ZoneWatchFile(zone);
    SE_ZoneNoteOwnState(zone);
    Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
}

int SE_ZoneCopy(void *handle, const char16_t *path) {
    se_zone_t *zone = (se_zone_t *)handle;
    zone->lost_from = zone->lost_told;
    char target[SE_ZONE_PATH_BYTES];
    if (!SE_ZonePathToSystem(target, path)) {
        return ERR_INVALID_FILE_NAME;
    }
    // A target that another process (or this zone) has open is never
    // replaced under it.
    int held = HoldTarget(target);
    if (held == -2) {
        return ERR_COULD_REPLACE_EXISTING_FILE;
    }
    // Another program's content, and damage, are never copied as this
    // document: every piece is checked before the first copy.
    SE_ZoneVerify(zone, INT64_MAX, nullptr);
    int fd;
    int changed = SE_ZoneChangedByOthers(zone, 1);
    int error = changed || SE_ZoneKeptAsItIs(zone) ? SE_ZoneSalvageInto(zone, target, &fd) : CopyInto(zone, target, &fd);
    if (held >= 0) {
        se_zone_io->close(held);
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
    zone->lost_from = zone->lost_told;
    char source[SE_ZONE_PATH_BYTES], target[SE_ZONE_PATH_BYTES];
    if (!SE_ZonePathToSystem(target, path) || !SE_ZonePathToSystem(source, zone->path)) {
        return ERR_INVALID_FILE_NAME;
    }
    // Another program's content is neither moved nor copied as this
    // document, and a damaged file stays where it is as it is.
    SE_ZoneVerify(zone, INT64_MAX, nullptr);
    int changed = SE_ZoneChangedByOthers(zone, 1);
    int kept = SE_ZoneKeptAsItIs(zone);
    if (!changed && !kept && se_zone_io->same_file(zone->file, target)) {
        Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
        return 0;
    }
    int held = HoldTarget(target);
    if (held == -2) {
        return ERR_FILE_ALREADY_EXIST;
    }
    int error = 0;
    int fd = zone->file;
    if (changed || kept) {
        error = SE_ZoneSalvageInto(zone, target, &fd);
    } else if (!se_zone_io->same_file(zone->file, source)) {
        // The file was deleted or moved away, or its name now names another
        // file: that name is not ours to move. The open file still holds
        // everything, and a copy of it takes the new name.
        error = CopyInto(zone, target, &fd);
    } else if (se_zone_io->rename(source, target) == 0) {
        se_zone_io->sync_folder(target);
        se_zone_io->sync_folder(source);
    } else if (errno == EXDEV) {
        // Another file system: a complete synced copy takes the new name
        // first, and only then does the old name go.
        error = CopyInto(zone, target, &fd);
        if (!error) {
            se_zone_io->unlink(source);
            se_zone_io->sync_folder(source);
        }
    } else {
        error = RenameError(errno);
    }
    if (held >= 0) {
        se_zone_io->close(held);
    }
    if (!error) {
        MoveTo(zone, fd, path);
    }
    return error;
}
