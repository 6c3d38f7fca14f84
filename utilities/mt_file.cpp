// Files: paths turned into system paths, reading, writing, mapping, replacing,
// listing and deleting.
#include "utilities/mt_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"
#include "utilities/hash.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "sys/sys.h"

enum { SYSTEM_PATH = 1100 };  // 260 units of UTF-16 take at most 780 bytes of UTF-8

size_t MT_ReadFull(int fd, void *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, (char *)buffer + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    return got;
}

int MT_PathToSystem(char *buffer, int size, const char16_t *path) {
    if (!path || Str_WideLength(path) > MT_MAX_PATH) {
        return 0;
    }
    return Str_WideToUtf8(buffer, path, size) >= 0;
}

int MT_IsDirectory(const char16_t *path) {
    char p[SYSTEM_PATH];
    struct stat st;
    return MT_PathToSystem(p, sizeof(p), path) && stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t MT_GetFileTime(const char16_t *path) {
    char p[SYSTEM_PATH];
    struct stat st;
    if (!MT_PathToSystem(p, sizeof(p), path) || stat(p, &st) != 0) {
        return 0;
    }
    return (int64_t)st.st_mtim.tv_sec;
}

static int IsFolderEntry(const char *folder, struct dirent *entry) {
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
        return entry->d_type == DT_DIR;
    }
    char full[4096];
    struct stat st;
    snprintf(full, sizeof(full), "%s/%s", folder, entry->d_name);
    return stat(full, &st) == 0 && S_ISDIR(st.st_mode);
}

char16_t **MT_ListFolder(const char16_t *pattern, int *out_count, int flags) {
    char text[SYSTEM_PATH];
    *out_count = 0;
    if (!MT_PathToSystem(text, sizeof(text), pattern)) {
        return nullptr;
    }
    char *slash = strrchr(text, '/');
    if (!slash) {
        return nullptr;  // the folder part is required
    }
    *slash = 0;
    const char *name_pattern = slash + 1;
    size_t folder_len = strlen(text);
    while (folder_len > 1 && text[folder_len - 1] == '/') {
        text[--folder_len] = 0;
    }
    const char *folder = folder_len ? text : "/";
    char16_t folder16[SYSTEM_PATH];
    int folder_units = Str_Utf8ToWide(folder16, folder, SYSTEM_PATH);
    if (folder_units < 0) {
        return nullptr;
    }
    auto accepted = [&](DIR *dir, struct dirent **out) {
        struct dirent *entry;
        while ((entry = readdir(dir)) != nullptr) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            if (fnmatch(name_pattern, entry->d_name, 0) != 0) {
                continue;
            }
            int is_folder = IsFolderEntry(folder, entry);
            if ((is_folder && !(flags & MT_LIST_FOLDERS)) || (!is_folder && (flags & MT_LIST_NO_FILES))) {
                continue;
            }
            *out = entry;
            return 1;
        }
        return 0;
    };
    // Two passes: count, then fill one block.
    DIR *dir = opendir(folder);
    if (!dir) {
        char16_t **empty = (char16_t **)Mem_Alloc(sizeof(char16_t *));
        empty[0] = nullptr;
        return empty;
    }
    int64_t count = 0, units = 0;
    struct dirent *entry;
    char16_t name16[1024];
    while (accepted(dir, &entry)) {
        int n = Str_Utf8ToWide(name16, entry->d_name, 1024);
        if (n < 0) {
            continue;
        }
        count++;
        units += folder_units + 1 + n + 1;
    }
    int64_t bytes = (count + 1) * (int64_t)sizeof(char16_t *) + units * 2;
    char16_t **list = (char16_t **)Mem_Alloc(bytes);
    char16_t *text_out = (char16_t *)(list + count + 1);
    int64_t written = 0, used = 0;
    rewinddir(dir);
    while (accepted(dir, &entry)) {
        int n = Str_Utf8ToWide(name16, entry->d_name, 1024);
        if (n < 0) {
            continue;
        }
        int64_t need = folder_units + 1 + n + 1;
        if (written == count || used + need > units) {
            break;  // entries that appeared between the passes are dropped
        }
        char16_t *path = text_out + used;
        MT_SnPrintfWide(path, (int)need, u"%ls/%ls", folder16, name16);
        list[written++] = path;
        used += need;
    }
    closedir(dir);
    list[written] = nullptr;
    *out_count = (int)written;
    return list;
}

int MT_DeleteFolder(const char16_t *path) {
    char p[SYSTEM_PATH];
    if (!MT_PathToSystem(p, sizeof(p), path)) {
        return 0;
    }
    size_t n = strlen(p);
    while (n > 1 && p[n - 1] == '/') {
        p[--n] = 0;
    }
    // Only a folder itself is emptied. A link to one is refused before
    // anything goes: its files would be deleted through it while the link
    // itself could never be removed as a folder.
    struct stat st;
    if (lstat(p, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return 0;
    }
    char16_t folder[MT_MAX_PATH + 1], pattern[MT_MAX_PATH + 1];
    if (Str_Utf8ToWide(folder, p, MT_MAX_PATH + 1) < 0 ||
        MT_SnPrintfWide(pattern, MT_MAX_PATH + 1, u"%ls/*", folder) < 0) {
        return 0;
    }
    // Files only: a subfolder (or a link to one) is not entered, and the
    // folder that holds it stays. Removing a link inside never touches
    // what it points to.
    int count;
    char16_t **files = MT_ListFolder(pattern, &count, 0);
    for (int i = 0; files && files[i]; i++) {
        char f[SYSTEM_PATH];
        if (MT_PathToSystem(f, sizeof(f), files[i])) {
            unlink(f);
        }
    }
    Mem_Free(files);
    return rmdir(p) == 0;
}

// Takes folder/name when nothing of that name is there: 1 when taken, 0
// when it is, -1 when the path is too long (refused, not cut).
static int TakeIfFree(char16_t *out, const char16_t *folder, const char16_t *name) {
    char16_t path[MT_MAX_PATH + 1];
    char p[SYSTEM_PATH];
    struct stat st;
    if (MT_SnPrintfWide(path, MT_MAX_PATH + 1, u"%ls/%ls", folder, name) < 0 ||
        !MT_PathToSystem(p, sizeof(p), path)) {
        return -1;
    }
    if (lstat(p, &st) != 0 && errno == ENOENT) {
        Str_WideCopy(out, path, MT_MAX_PATH + 1);
        return 1;
    }
    return 0;
}

static void TrimSeparators(char16_t *folder) {
    int n = Str_WideLength(folder);
    while (n > 0 && folder[n - 1] == u'/') {
        folder[--n] = 0;
    }
}

char16_t *MT_UniqueFileName(char16_t *out, char16_t *folder, const char16_t *pattern) {
    TrimSeparators(folder);
    for (int i = 1; i <= 9999; i++) {
        char16_t name[MT_MAX_PATH + 1];
        int taken = MT_SnPrintfWide(name, MT_MAX_PATH + 1, pattern, i) < 0 ? -1 : TakeIfFree(out, folder, name);
        if (taken != 0) {
            return taken > 0 ? out : nullptr;
        }
    }
    return nullptr;
}

// A name a person gave is only ever an argument, never the format: a "%" in
// it stays a "%".
char16_t *MT_FreeFileName(char16_t *out, char16_t *folder, const char16_t *stem, const char16_t *extension) {
    TrimSeparators(folder);
    for (int i = 1; i <= 9999; i++) {
        char16_t name[MT_MAX_PATH + 1];
        int length = i == 1 ? MT_SnPrintfWide(name, MT_MAX_PATH + 1, u"%ls%ls", stem, extension)
                            : MT_SnPrintfWide(name, MT_MAX_PATH + 1, u"%ls (%i)%ls", stem, i, extension);
        int taken = length < 0 ? -1 : TakeIfFree(out, folder, name);
        if (taken != 0) {
            return taken > 0 ? out : nullptr;
        }
    }
    return nullptr;
}

// Writes all the bytes; 1 when every one was taken.
static int WriteAll(int fd, int64_t size, const void *data) {
    const char *bytes = (const char *)data;
    int64_t done = 0;
    while (done < size) {
        ssize_t w = write(fd, bytes + done, (size_t)(size - done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        done += w;
    }
    return done == size;
}

// Writes all the bytes and closes the file; 1 when everything reached it (a
// failed close can be the first report of a failed write).
static int WriteAllAndClose(int fd, int64_t size, const void *data) {
    int written = WriteAll(fd, size, data);
    return close(fd) == 0 && written;
}

int64_t MT_WriteFile(const char16_t *path, int64_t size, const void *data) {
    char p[SYSTEM_PATH];
    if (size < 0 || !MT_PathToSystem(p, sizeof(p), path)) {
        return -1;
    }
    int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    return WriteAllAndClose(fd, size, data) ? size : -1;
}

// The process number of a temporary file a whole-file write of a file with
// `extension` (".png", or "" for none) names: "<name><extension>.<pid>.tmp",
// or "<name><extension>.<pid>-<n>.tmp" for a document's copy, with a name of
// its own; 0 for any other name.
static long WholeFileTempPid(const char *entry, const char *extension) {
    size_t length = strlen(entry), ext = strlen(extension);
    if (length < 5 || strcmp(entry + length - 4, ".tmp") != 0) {
        return 0;
    }
    size_t end = length - 4, digits = end;
    while (digits > 0 && entry[digits - 1] >= '0' && entry[digits - 1] <= '9') {
        digits--;
    }
    // A copy's attempt number after the process number.
    if (digits > 1 && digits < end && end - digits <= 3 && entry[digits - 1] == '-') {
        end = --digits;
        while (digits > 0 && entry[digits - 1] >= '0' && entry[digits - 1] <= '9') {
            digits--;
        }
    }
    // A name, its extension, the dot before the number and the number.
    if (digits == end || end - digits > 9 || digits < ext + 2 || entry[digits - 1] != '.' ||
        strncasecmp(entry + digits - 1 - ext, extension, ext) != 0) {
        return 0;
    }
    return strtol(entry + digits, nullptr, 10);
}

void MT_SweepDeadWritersTemps(const char *final_name) {
    const char *slash = strrchr(final_name, '/');
    char folder[SYSTEM_PATH + 64];
    if (!slash) {
        Str_Printf(folder, (int)sizeof(folder), ".");
    } else if ((size_t)(slash - final_name) >= sizeof(folder)) {
        return;
    } else {
        Str_Printf(folder, (int)sizeof(folder), "%.*s", slash == final_name ? 1 : (int)(slash - final_name), final_name);
    }
    const char *base = slash ? slash + 1 : final_name;
    const char *dot = strrchr(base, '.');
    const char *extension = dot && dot != base ? dot : "";
    DIR *dir = opendir(folder);
    if (!dir) {
        return;
    }
    int fd = dirfd(dir);
    for (struct dirent *entry = readdir(dir); entry; entry = readdir(dir)) {
        long pid = WholeFileTempPid(entry->d_name, extension);
        if (pid <= 0 || pid == (long)getpid() || pid > INT_MAX || kill((pid_t)pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid()) {
            unlinkat(fd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

// ---- notes of the temporary files at work -------------------------------------------
//
// A write ended by force leaves its temporary file in a folder that only
// the next write there would sweep, and a person may never write there
// again (a Save as into a folder chosen once). So each process notes every
// temporary file it makes in a note of its own in the program's cache
// folder, which it holds locked for its whole life; the next start takes
// away what the notes of ended processes name.

#define TEMP_NOTE_PREFIX "writing-"

static pthread_mutex_t note_mutex = PTHREAD_MUTEX_INITIALIZER;
static int note_fd = -1;
static pid_t note_pid;  // a forked child notes in a note of its own

static int NoteFolder(char *out, size_t size) {
    char16_t folder[MT_PATH_SIZE];
    return MT_GetPathEx(PATH_CACHE, u"", folder) != nullptr && MT_PathToSystem(out, (int)size, folder);
}

void MT_NoteTempFile(const char *temp) {
    pthread_mutex_lock(&note_mutex);
    if (note_fd >= 0 && note_pid != getpid()) {
        close(note_fd);  // the parent's lock stays the parent's
        note_fd = -1;
    }
    if (note_fd < 0) {
        note_pid = getpid();
        char folder[SYSTEM_PATH], path[SYSTEM_PATH + 64];
        if (NoteFolder(folder, sizeof(folder)) &&
            (size_t)snprintf(path, sizeof(path), "%s" TEMP_NOTE_PREFIX "%d", folder, (int)getpid()) < sizeof(path)) {
            // A note of an ended process of the same number is that
            // process's: it is read by the next start, never written on.
            unlink(path);
            int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                fd = -1;
            }
            note_fd = fd;
        }
    }
    if (note_fd >= 0) {
        char line[SYSTEM_PATH + 64];
        int n = snprintf(line, sizeof(line), "%s\n", temp);
        // One write of a whole line: a reader never takes half a name.
        if (n > 0 && (size_t)n < sizeof(line) && !strchr(temp, '\n') && write(note_fd, line, (size_t)n) != n) {
            // The note is a help for the next start; the write goes on.
        }
    }
    pthread_mutex_unlock(&note_mutex);
}

// A file that nobody holds locked, of this user, whose name still leads to
// it: a temporary file a writer ended by force left. A writer at work holds
// its lock (a document's copy) or still runs (an export, named by its
// process).
static void RemoveLeftTemp(const char *path) {
    const char *slash = strrchr(path, '/');
    long pid = WholeFileTempPid(slash ? slash + 1 : path, "");
    if (pid <= 0 || pid > INT_MAX || (pid != (long)getpid() && (kill((pid_t)pid, 0) == 0 || errno != ESRCH))) {
        return;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat st, named;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        unlink(path);
    }
    close(fd);
}

void MT_SweepNotedTemps(void) {
    char folder[SYSTEM_PATH];
    if (!NoteFolder(folder, sizeof(folder))) {
        return;
    }
    DIR *dir = opendir(folder);
    if (!dir) {
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        char path[SYSTEM_PATH + 300];
        if (strncmp(entry->d_name, TEMP_NOTE_PREFIX, sizeof(TEMP_NOTE_PREFIX) - 1) != 0 ||
            (size_t)snprintf(path, sizeof(path), "%s%s", folder, entry->d_name) >= sizeof(path)) {
            continue;
        }
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        // A living process holds its note.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        FILE *note = fdopen(fd, "r");
        if (!note) {
            close(fd);
            continue;
        }
        char line[SYSTEM_PATH + 64];
        while (fgets(line, sizeof(line), note)) {
            size_t n = strlen(line);
            if (n > 1 && line[n - 1] == '\n' && line[0] == '/') {
                line[n - 1] = 0;
                RemoveLeftTemp(line);
            }
        }
        unlink(path);
        fclose(note);  // releases the lock once the name is gone
    }
    closedir(dir);
}

int MT_NameBeside(char *temp, size_t size, const char *final_name, const char *tag) {
    const char *slash = strrchr(final_name, '/');
    const char *base = slash ? slash + 1 : final_name;
    const size_t folder = (size_t)(base - final_name), length = strlen(base);
    char suffix[64];
    const size_t suffix_length = (size_t)snprintf(suffix, sizeof(suffix), ".%s.tmp", tag);
    // The longest name the folder takes; where it cannot be asked (no folder
    // yet), the common one.
    char where[4096] = ".";
    long asked = -1;
    if (folder < sizeof(where)) {
        memcpy(where, final_name, folder);
        where[folder ? folder : 1] = 0;
        asked = pathconf(where, _PC_NAME_MAX);
    }
    const long name_max = asked > 0 ? asked : 255;
    const size_t mark_length = 9;  // '~' and eight hex digits
    if (suffix_length >= sizeof(suffix) || suffix_length + mark_length >= (size_t)name_max) {
        return 0;
    }
    if (length + suffix_length <= (size_t)name_max) {
        return (size_t)snprintf(temp, size, "%s%s", final_name, suffix) < size;
    }
    // A name near the longest the folder takes: its front is cut, never the
    // person's name itself. The cut keeps whole characters, so the name stays
    // valid UTF-8 wherever it is shown; the extension stays, so the sweep of
    // what a dead writer left still knows it; a digest of the whole name
    // keeps apart names that differ only after the cut.
    const char *dot = strrchr(base, '.');
    size_t extension = dot && dot != base ? length - (size_t)(dot - base) : 0;
    if (extension + mark_length + suffix_length >= (size_t)name_max) {
        extension = 0;
    }
    size_t keep = (size_t)name_max - suffix_length - mark_length - extension;
    while (keep > 0 && ((unsigned char)base[keep] & 0xC0) == 0x80) {
        keep--;
    }
    return (size_t)snprintf(temp, size, "%.*s~%08x%s%s", (int)(folder + keep), final_name,
                            CRC32_Hash(base, length), base + length - extension, suffix) < size;
}

int MT_WholeFileNames(const char *path, char *final_name, char *temp, size_t size) {
    temp[0] = 0;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        // A link that leads nowhere yet is written through, where it points.
        if (realpath(path, resolved)) {
            if ((size_t)snprintf(final_name, size, "%s", resolved) >= size) {
                return 0;
            }
        } else {
            char link[PATH_MAX];
            ssize_t n = readlink(path, link, sizeof(link) - 1);
            if (n <= 0) {
                return 0;
            }
            link[n] = 0;
            const char *slash = strrchr(path, '/');
            int keep = link[0] == '/' || !slash ? 0 : (int)(slash - path) + 1;
            if ((size_t)snprintf(final_name, size, "%.*s%s", keep, path, link) >= size) {
                return 0;
            }
        }
    } else if ((size_t)snprintf(final_name, size, "%s", path) >= size) {
        return 0;
    }
    if (stat(final_name, &st) == 0 && !S_ISREG(st.st_mode)) {
        return 1;
    }
    char pid[16];
    snprintf(pid, sizeof(pid), "%d", (int)getpid());
    if (!MT_NameBeside(temp, size, final_name, pid)) {
        temp[0] = 0;
        return 0;
    }
    MT_SweepDeadWritersTemps(final_name);
    MT_NoteTempFile(temp);
    return 1;
}

int MT_FinishWholeFile(const char *final_name, const char *temp, int written) {
    if (!temp[0]) {
        return written;
    }
    if (written && rename(temp, final_name) == 0) {
        return 1;
    }
    unlink(temp);
    return 0;
}

int64_t MT_WriteWholeFile(const char16_t *path, int64_t size, const void *data) {
    return MT_WriteWholeFileUnless(path, size, data, nullptr);
}

// The piece of a whole file written between two looks at its stop.
#define WHOLE_FILE_PIECE (8 << 20)

int64_t MT_WriteWholeFileUnless(const char16_t *path, int64_t size, const void *data, int (*stopped)(void)) {
    char p[SYSTEM_PATH], final_name[SYSTEM_PATH], temp[SYSTEM_PATH];
    if (size < 0 || !MT_PathToSystem(p, sizeof(p), path) || !MT_WholeFileNames(p, final_name, temp, sizeof(temp))) {
        return -1;
    }
    if (!temp[0]) {
        return stopped && stopped() ? -1 : MT_WriteFile(path, size, data);
    }
    unlink(temp);  // left by an earlier process of the same number
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    int written = 1;
    for (int64_t done = 0; written && done < size; done += WHOLE_FILE_PIECE) {
        int64_t piece = size - done < WHOLE_FILE_PIECE ? size - done : WHOLE_FILE_PIECE;
        written = !(stopped && stopped()) && WriteAll(fd, piece, (const char *)data + done);
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written && !(stopped && stopped());
    return MT_FinishWholeFile(final_name, temp, written) ? size : -1;
}

int MT_ReplaceFile(const char16_t *path, int64_t size, const void *data) {
    char p[SYSTEM_PATH];
    char temp[SYSTEM_PATH + 32], pid[16];
    snprintf(pid, sizeof(pid), "%d", (int)getpid());
    if (size < 0 || !MT_PathToSystem(p, sizeof(p), path) || !MT_NameBeside(temp, sizeof(temp), p, pid)) {
        return 0;
    }
    unlink(temp);  // left by an earlier process of the same number
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    if (!WriteAllAndClose(fd, size, data) || rename(temp, p) != 0) {
        unlink(temp);
        return 0;
    }
    return 1;
}

// munmap needs the length that Windows keeps with the view.
enum { MAX_VIEWS = 1024 };
static struct {
    void *view;
    size_t length;
} views[MAX_VIEWS];
static volatile int32_t views_lock;

static void *MapView(const char *p, int64_t *out_size, int64_t limit) {
    if (out_size) {
        *out_size = 0;
    }
    // Only a regular file has bytes to map; a FIFO must not hold the
    // caller in open().
    int fd = open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return nullptr;
    }
    int64_t length = (limit < 1 || limit > st.st_size) ? st.st_size : limit;
    void *view = mmap(nullptr, (size_t)length, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        return nullptr;
    }
    Spin_Lock(&views_lock);
    int slot = 0;
    while (slot < MAX_VIEWS && views[slot].view) {
        slot++;
    }
    if (slot == MAX_VIEWS) {
        Spin_Unlock(&views_lock);
        munmap(view, (size_t)length);
        return nullptr;
    }
    views[slot].view = view;
    views[slot].length = (size_t)length;
    Spin_Unlock(&views_lock);
    if (out_size) {
        *out_size = st.st_size;
    }
    return view;
}

void *MT_MapFile(const char16_t *path, int32_t *out_size) {
    char p[SYSTEM_PATH];
    if (out_size) {
        *out_size = 0;
    }
    if (!MT_PathToSystem(p, sizeof(p), path)) {
        return nullptr;
    }
    int64_t size;
    void *view = MapView(p, &size, 0);
    if (view && size > INT32_MAX) {
        // The size would not fit the caller's 32 bits: refuse the file
        // rather than report a wrong size.
        MT_UnmapFile(view);
        return nullptr;
    }
    if (out_size) {
        *out_size = (int32_t)size;
    }
    return view;
}

void *MT_MapFilePart(const char16_t *path, int64_t *out_size, int64_t limit) {
    char p[SYSTEM_PATH];
    if (out_size) {
        *out_size = 0;
    }
    if (!MT_PathToSystem(p, sizeof(p), path)) {
        return nullptr;
    }
    return MapView(p, out_size, limit);
}

void MT_UnmapFile(void *view) {
    Spin_Lock(&views_lock);
    int slot = 0;
    while (slot < MAX_VIEWS && views[slot].view != view) {
        slot++;
    }
    size_t length = 0;
    if (slot < MAX_VIEWS && view) {
        length = views[slot].length;
        views[slot].view = nullptr;
    }
    Spin_Unlock(&views_lock);
    if (!length || munmap(view, length) != 0) {
        Win_ReportAssert("Found a bug at %s @ %i", __FILE_NAME__, __LINE__);
    }
}

char *MT_ReadTextFile(const char16_t *path) {
    char p[SYSTEM_PATH];
    if (!MT_PathToSystem(p, sizeof(p), path)) {
        return nullptr;
    }
    // Whatever sits under the name is outside input: a FIFO must not hold
    // the reader in open(), and a folder or a device has no size to trust.
    int fd = open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MT_TEXT_FILE_LIMIT) {
        close(fd);
        return nullptr;
    }
    size_t size = (size_t)st.st_size;
    char *text = (char *)Mem_TryAlloc((int64_t)size + 1);
    if (!text) {
        close(fd);
        return nullptr;
    }
    size_t got = MT_ReadFull(fd, text, size);
    close(fd);
    // Text mode: CR LF reads as LF, as on the system the files may come from.
    size_t out = 0;
    for (size_t i = 0; i < got; i++) {
        if (text[i] == '\r' && i + 1 < got && text[i + 1] == '\n') {
            continue;
        }
        text[out++] = text[i];
    }
    text[out] = 0;
    return text;
}

// Why a file could not be written at `path`, in the person's words: what
// its folder says when a file is tried in it, or that the folder takes no
// name that long (the writer's code says only that no file could be made,
// or that the name seemed taken where the folder is a file), else what the
// writer said.
const char16_t *MT_WriteRefusedWhy(const char16_t *path, int err) {
    char name[4096];
    if (MT_PathToSystem(name, sizeof(name), path)) {
        char *slash = strrchr(name, '/');
        if (slash != nullptr) {
            const size_t length = strlen(slash + 1);
            *slash = 0;
            const char *folder = name[0] ? name : "/";
            int why = Sys_FolderWriteError(folder);
            // A folder the kernel makes up (/proc) says no such file to a
            // new one: the folder is there, it only takes no file.
            struct stat st;
            if (why == ENOENT && stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) {
                return Std_ErrorWords(ERR_COULD_NOT_CREATE_FILE);
            }
            if (why != 0) {
                return Std_SystemErrorWords(why);
            }
            long name_max = pathconf(folder, _PC_NAME_MAX);
            if (name_max > 0 && length > (size_t)name_max) {
                return Std_SystemErrorWords(ENAMETOOLONG);
            }
        }
    }
    return Std_ErrorWords(err);
}

void MT_FolderOf(char16_t *out, int32_t size, const char16_t *path) {
    Str_WideCopy(out, path, size);
    int cut = -1;
    for (int i = 0; out[i]; i++) {
        if (out[i] == u'/') {
            cut = i;
        }
    }
    out[cut > 0 ? cut : cut + 1] = 0;
}
