// Room for the end of a session. What must never happen: the session ends
// (a logout, SIGTERM) while the disk that holds the document, the settings
// and the recovery folder is full, and the work the program held in memory
// since the disk filled is lost because not one more block can be written.
//
// So while the disk has room the program keeps some of it: a file of
// preallocated blocks in the recovery folder, which nobody else can take.
// The end of the session gives it back first; the held writes, the commit
// and the settings then have that much room. The file is locked while its
// run holds it, so a later run tells a reserve left by a crash from one in
// use and removes only the first.
#include "utilities/mt_reserve.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "utilities/mt_file.h"
#include "utilities/mt_path.h"

#define RESERVE_PREFIX ".reserve-"
// Smaller than this, a reserve is not worth a file.
#define RESERVE_MIN_BYTES (64 * 1024)

static int reserve_fd = -1;
static int64_t reserve_size;
static char reserve_path[1200];

static int RecoveryFolder(char *out, int size) {
    char16_t folder[MT_PATH_SIZE];
    return MT_GetPathEx(PATH_RECOVERY, u"", folder) != nullptr && MT_PathToSystem(out, size, folder);
}

// Reserves of runs that ended without giving theirs back: nobody holds
// their lock.
static void RemoveLeftReserves(const char *folder) {
    DIR *dir = opendir(folder);
    if (!dir) {
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (strncmp(entry->d_name, RESERVE_PREFIX, sizeof(RESERVE_PREFIX) - 1) != 0) {
            continue;
        }
        char path[1500];
        if ((size_t)snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name) >= sizeof(path) ||
            strcmp(path, reserve_path) == 0) {
            continue;
        }
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path);
        }
        close(fd);
    }
    closedir(dir);
}

int64_t MT_KeepDiskReserve(void) {
    char folder[1100];
    if (!RecoveryFolder(folder, sizeof(folder))) {
        return reserve_size;
    }
    if (reserve_fd < 0) {
        size_t n = strlen(folder);
        while (n > 1 && folder[n - 1] == '/') {
            folder[--n] = 0;
        }
        snprintf(reserve_path, sizeof(reserve_path), "%s/" RESERVE_PREFIX "%d", folder, (int)getpid());
        RemoveLeftReserves(folder);
    }
    struct statvfs disk;
    if (statvfs(folder, &disk) != 0) {
        return reserve_size;
    }
    // What is free now counts the reserve in: it is this run's to give.
    int64_t free_bytes = (int64_t)disk.f_bavail * (int64_t)disk.f_frsize + reserve_size;
    int64_t wanted = free_bytes / MT_RESERVE_SHARE_OF_FREE;
    wanted = (wanted < MT_RESERVE_MAX_BYTES ? wanted : MT_RESERVE_MAX_BYTES) & ~(int64_t)(RESERVE_MIN_BYTES - 1);
    if (wanted < RESERVE_MIN_BYTES || wanted <= reserve_size) {
        return reserve_size;
    }
    if (reserve_fd < 0) {
        reserve_fd = open(reserve_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (reserve_fd < 0) {
            return 0;
        }
        if (flock(reserve_fd, LOCK_EX | LOCK_NB) != 0) {
            close(reserve_fd);
            reserve_fd = -1;
            return 0;
        }
    }
    // Real blocks, not a hole: a file system that cannot preallocate gets
    // them written.
    if (posix_fallocate(reserve_fd, 0, (off_t)wanted) != 0) {
        if (ftruncate(reserve_fd, (off_t)reserve_size) != 0) {
            // What was kept before stays kept; the file may hold more.
        }
        return reserve_size;
    }
    reserve_size = wanted;
    return reserve_size;
}

int MT_ReleaseDiskReserve(const char16_t *path) {
    if (reserve_fd < 0) {
        return 0;
    }
    struct stat held;
    int known = fstat(reserve_fd, &held) == 0;
    // The blocks go back with the truncation, before the name goes.
    if (ftruncate(reserve_fd, 0) != 0) {
        known = 0;
    }
    unlink(reserve_path);
    close(reserve_fd);
    reserve_fd = -1;
    int had = reserve_size > 0;
    reserve_size = 0;
    char target[1100];
    if (!known || !had || !path || !MT_PathToSystem(target, sizeof(target), path)) {
        return 0;
    }
    // A document not yet written lies on its folder's file system.
    struct stat place;
    while (stat(target, &place) != 0) {
        char *slash = strrchr(target, '/');
        if (!slash || slash == target) {
            return 0;
        }
        *slash = 0;
    }
    return place.st_dev == held.st_dev;
}

int64_t MT_DiskReserveSize(void) { return reserve_size; }
