// Room for the end of a session. What must never happen: the session ends
// (a logout, SIGTERM) while the disk that holds the document, the settings
// and the recovery folder is full, and the work the program held in memory
// since the disk filled is lost because not one more block can be written.
//
// So while the disk has room the program keeps some of it: a file of
// preallocated blocks in the recovery folder, which nobody else can take.
// The end of the session gives it back first; the held writes, the commit
// and the settings then have that much room. The file bears its name only
// while its run holds its lock, so a later run tells a reserve left by a
// crash (or a kill) from one in use and removes only the first.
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
static char reserve_folder[1100];

// Where the reserve may lie, in order: the recovery folder, and the
// program's cache folder for when the recovery folder takes no file (a
// read-only one), so that the home disk keeps room for the end all the same.
#define RESERVE_PLACES 2

static int PlaceFolder(int place, char *out, int size) {
    char16_t folder[MT_PATH_SIZE];
    if (MT_GetPathEx(place == 0 ? PATH_RECOVERY : PATH_CACHE, u"", folder) == nullptr ||
        !MT_PathToSystem(out, size, folder)) {
        return 0;
    }
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/') {
        out[--n] = 0;
    }
    return 1;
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
        if ((size_t)snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name) >= sizeof(path)) {
            continue;
        }
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // A run gives its reserve's name back before its lock: once the lock
        // is had, a name that still leads to this file is one a run that
        // ended left; a new file under it is that run's (or its id's) next
        // reserve, which stays.
        struct stat st, named;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            unlink(path);
        }
        close(fd);
    }
    closedir(dir);
}

// What the reserve may hold on the disk of `folder`: a share of what is free
// there, counting this run's reserve in (it is this run's to give); -1 when
// the disk cannot be asked.
static int64_t Wanted(const char *folder) {
    struct statvfs disk;
    if (statvfs(folder, &disk) != 0) {
        return -1;
    }
    int64_t free_bytes = (int64_t)disk.f_bavail * (int64_t)disk.f_frsize + reserve_size;
    int64_t wanted = free_bytes / MT_RESERVE_SHARE_OF_FREE;
    return (wanted < MT_RESERVE_MAX_BYTES ? wanted : MT_RESERVE_MAX_BYTES) & ~(int64_t)(RESERVE_MIN_BYTES - 1);
}

// Gives this run's reserve file its name in `folder` only once it is locked:
// a run starting at the same moment removes every reserve nobody holds, and
// a file named before its lock was taken could lose its name to that clean-up
// (or this run its place to the cache folder). -1 when the file system makes
// no unnamed files, or the name is taken.
static int MakeLockedReserve(const char *folder) {
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    char self[64];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        linkat(AT_FDCWD, self, AT_FDCWD, reserve_path, AT_SYMLINK_FOLLOW) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens this run's reserve file in the first place that takes one. The
// left reserves go from every place, not only from those tried: a run whose
// recovery folder took no file left its reserve in the cache folder.
static int OpenReserve(void) {
    for (int place = 0; place < RESERVE_PLACES; place++) {
        char folder[sizeof(reserve_folder)];
        if (PlaceFolder(place, folder, sizeof(folder))) {
            RemoveLeftReserves(folder);
        }
    }
    for (int place = 0; place < RESERVE_PLACES && reserve_fd < 0; place++) {
        char folder[sizeof(reserve_folder)];
        if (!PlaceFolder(place, folder, sizeof(folder))) {
            continue;
        }
        snprintf(reserve_path, sizeof(reserve_path), "%s/" RESERVE_PREFIX "%d", folder, (int)getpid());
        if (Wanted(folder) < RESERVE_MIN_BYTES) {
            continue;
        }
        int fd = MakeLockedReserve(folder);
        if (fd < 0) {
            fd = open(reserve_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                continue;
            }
            // Held: a clean-up that removes it anyway, or the reserve of a
            // running process of the same id in another process namespace
            // (two sandboxed copies), whose name stays.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                continue;
            }
        }
        reserve_fd = fd;
        snprintf(reserve_folder, sizeof(reserve_folder), "%s", folder);
    }
    if (reserve_fd < 0) {
        reserve_path[0] = 0;
        return 0;
    }
    return 1;
}

int64_t MT_KeepDiskReserve(void) {
    if (reserve_fd < 0 && !OpenReserve()) {
        return reserve_size;
    }
    int64_t wanted = Wanted(reserve_folder);
    if (wanted < RESERVE_MIN_BYTES || wanted <= reserve_size) {
        return reserve_size;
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

// Whether `path` (a document, or a document not yet written: its folder)
// lies on the file system `device`.
static int OnDisk(const char16_t *path, dev_t device) {
    char target[1100];
    if (!path || !MT_PathToSystem(target, sizeof(target), path)) {
        return 0;
    }
    struct stat place;
    while (stat(target, &place) != 0) {
        char *slash = strrchr(target, '/');
        if (!slash || slash == target) {
            return 0;
        }
        *slash = 0;
    }
    return place.st_dev == device;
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
    return known && had && OnDisk(path, held.st_dev);
}

int MT_DiskReserveLiesWith(const char16_t *path) {
    struct stat held;
    return reserve_fd >= 0 && reserve_size > 0 && fstat(reserve_fd, &held) == 0 && OnDisk(path, held.st_dev);
}

int64_t MT_RoomAtTheEnd(const char16_t *document, int64_t document_bytes) {
    if (MT_DiskReserveLiesWith(document)) {
        return reserve_size;
    }
    // The end copies the document into the recovery folder: what is free
    // there, and the reserve when it lies there too.
    char folder[sizeof(reserve_folder)];
    struct statvfs disk;
    struct stat there, held;
    if (!PlaceFolder(0, folder, sizeof(folder)) || statvfs(folder, &disk) != 0 || stat(folder, &there) != 0) {
        return 0;
    }
    int64_t room = (int64_t)disk.f_bavail * (int64_t)disk.f_frsize - document_bytes;
    if (reserve_fd >= 0 && fstat(reserve_fd, &held) == 0 && held.st_dev == there.st_dev) {
        room += reserve_size;
    }
    return room;
}

int64_t MT_DiskReserveSize(void) { return reserve_size; }
