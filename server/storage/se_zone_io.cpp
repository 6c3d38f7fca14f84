// The container file's system calls, one table of them. What must never
// happen: a transfer cut short taken for a whole one; reads and writes loop
// until the whole size is done and say how much was. Every call of the
// zone goes through the table, which is also how a test fails or stops any
// single write or sync, or takes the watch of the file away.
#include "server/storage/se_zone_local.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Reads or writes all of `size` unless the file ends or fails first: what
// was moved, errno telling a failure.
static int64_t MoveAll(int fd, char *buffer, int64_t size, int64_t offset, int writing) {
    int64_t done = 0;
    errno = 0;
    while (done < size) {
        size_t left = (size_t)(size - done);
        off_t at = (off_t)(offset + done);
        ssize_t n = writing ? pwrite(fd, buffer + done, left, at) : pread(fd, buffer + done, left, at);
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

static int64_t SysPread(int fd, void *buffer, int64_t size, int64_t offset) {
    return MoveAll(fd, (char *)buffer, size, offset, 0);
}

static int64_t SysPwrite(int fd, const void *buffer, int64_t size, int64_t offset) {
    // Never written into: the same loop serves both ways.
    return MoveAll(fd, (char *)buffer, size, offset, 1);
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
    char folder[SE_ZONE_PATH_BYTES];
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

const se_zone_io_t *se_zone_io = &se_zone_system_io;

void SE_ZoneSetIo(const se_zone_io_t *io) {
    se_zone_io = io ? io : &se_zone_system_io;
}

const se_zone_io_t *SE_ZoneGetIo(void) {
    return se_zone_io;
}
