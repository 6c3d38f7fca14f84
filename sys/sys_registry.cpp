// The settings store: one file per key, merged value by value under a lock
// and replaced atomically.
#include "sys/sys_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "sys/sys.h"

#define REGISTRY_FOLDER "/Corvella"
#define REGISTRY_FILE "/v1.settings"
// A settings file is a few hundred kilobytes at most; anything far larger is
// not ours to load into memory.
#define REGISTRY_MAX_FILE (64 * 1024 * 1024)

struct reg_entry_t {
    char16_t *name;  // both zero-terminated, one heap block each
    char16_t *value;
    int32_t name_len;
    int32_t value_len;
    uint32_t hash;  // of the case-folded name
};

// The last version of the file that this process has read or written. A read
// that finds the file unchanged (same inode, size and time) uses it as is.
struct reg_snapshot_t {
    int valid;
    int exists;
    char path[4096];
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    reg_entry_t *entries;
    int32_t count;
    int32_t capacity;
    int32_t *index;  // open addressing over entries, -1 for empty
    int32_t index_size;
    char *text;  // the file's bytes that the entries came from
    size_t text_size;
};

static pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
static reg_snapshot_t snapshot;
static int64_t registry_writes;

// ---- names ------------------------------------------------------------------

static char16_t Fold(char16_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? (char16_t)(c + 32) : c;
    }
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (c >= 0xD800 && c <= 0xDFFF) {
        return c;
    }
    wint_t r = loc ? towlower_l(c, loc) : towlower(c);
    return r <= 0xFFFF ? (char16_t)r : c;
}

static uint32_t NameHash(const char16_t *name) {
    uint32_t h = 2166136261u;
    for (; *name; name++) {
        h = (h ^ Fold(*name)) * 16777619u;
    }
    return h;
}

static int SameName(const char16_t *a, const char16_t *b) {
    for (; *a && *b; a++, b++) {
        if (Fold(*a) != Fold(*b)) {
            return 0;
        }
    }
    return *a == *b;
}

static int WideLen(const char16_t *text) {
    int n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

static char16_t *WideDup(const char16_t *text, int len) {
    char16_t *copy = (char16_t *)malloc(((size_t)len + 1) * sizeof(char16_t));
    if (copy) {
        memcpy(copy, text, (size_t)len * sizeof(char16_t));
        copy[len] = 0;
    }
    return copy;
}

// ---- the snapshot -------------------------------------------------------------

static void ClearSnapshot(void) {
    for (int32_t i = 0; i < snapshot.count; i++) {
        free(snapshot.entries[i].name);
        free(snapshot.entries[i].value);
    }
    free(snapshot.entries);
    free(snapshot.index);
    free(snapshot.text);
    snapshot.entries = nullptr;
    snapshot.index = nullptr;
    snapshot.text = nullptr;
    snapshot.text_size = 0;
    snapshot.count = snapshot.capacity = snapshot.index_size = 0;
    snapshot.valid = 0;
    snapshot.exists = 0;
}

// Indexes the entries by name. Where a hand-edited file repeats a name, the
// later line wins, as a later assignment would, and the earlier one goes.
static int BuildIndex(void) {
    int32_t size = 16;
    while (size < snapshot.count * 2 + 2) {
        size *= 2;
    }
    int32_t *index = (int32_t *)malloc((size_t)size * sizeof(int32_t));
    if (!index) {
        return ENOMEM;
    }
    int dropped = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t i = 0; i < size; i++) {
            index[i] = -1;
        }
        for (int32_t e = 0; e < snapshot.count; e++) {
            reg_entry_t *entry = &snapshot.entries[e];
            uint32_t slot = entry->hash & (uint32_t)(size - 1);
            while (index[slot] >= 0) {
                reg_entry_t *other = &snapshot.entries[index[slot]];
                if (other->hash == entry->hash && SameName(other->name, entry->name)) {
                    free(other->name);
                    free(other->value);
                    other->name = nullptr;
                    dropped = 1;
                    break;
                }
                slot = (slot + 1) & (uint32_t)(size - 1);
            }
            index[slot] = e;
        }
        if (!dropped) {
            break;
        }
        // Close the gaps, then index again without duplicates.
        int32_t kept = 0;
        for (int32_t e = 0; e < snapshot.count; e++) {
            if (snapshot.entries[e].name) {
                snapshot.entries[kept++] = snapshot.entries[e];
            }
        }
        snapshot.count = kept;
        dropped = 0;
    }
    free(snapshot.index);
    snapshot.index = index;
    snapshot.index_size = size;
    return 0;
}

static int32_t FindEntry(const char16_t *name) {
    if (!snapshot.index_size) {
        return -1;
    }
    uint32_t hash = NameHash(name);
    uint32_t slot = hash & (uint32_t)(snapshot.index_size - 1);
    for (;;) {
        int32_t e = snapshot.index[slot];
        if (e < 0) {
            return -1;
        }
        if (snapshot.entries[e].hash == hash && SameName(snapshot.entries[e].name, name)) {
            return e;
        }
        slot = (slot + 1) & (uint32_t)(snapshot.index_size - 1);
    }
}

// Adds an entry that takes ownership of the two blocks; the index is rebuilt
// by the caller.
static int AppendEntry(char16_t *name, int name_len, char16_t *value, int value_len) {
    if (snapshot.count == snapshot.capacity) {
        int32_t capacity = snapshot.capacity ? snapshot.capacity * 2 : 64;
        reg_entry_t *grown = (reg_entry_t *)realloc(snapshot.entries, (size_t)capacity * sizeof(reg_entry_t));
        if (!grown) {
            return ENOMEM;
        }
        snapshot.entries = grown;
        snapshot.capacity = capacity;
    }
    reg_entry_t *entry = &snapshot.entries[snapshot.count++];
    entry->name = name;
    entry->value = value;
    entry->name_len = name_len;
    entry->value_len = value_len;
    entry->hash = NameHash(name);
    return 0;
}

// ---- parsing ------------------------------------------------------------------

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

static int ParseHex(const char *p, const char *end, int digits) {
    if (end - p < digits) {
        return -1;
    }
    int v = 0;
    for (int i = 0; i < digits; i++) {
        int d = HexDigit(p[i]);
        if (d < 0) {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

// Decodes one escaped UTF-8 field into a new UTF-16 block; null when the
// field is not valid (or memory runs out).
static char16_t *DecodeField(const char *p, const char *end, int *out_len) {
    char16_t *out = (char16_t *)malloc(((size_t)(end - p) + 1) * sizeof(char16_t));
    if (!out) {
        return nullptr;
    }
    int n = 0;
    int bad = 0;
    while (p < end && !bad) {
        unsigned char c = (unsigned char)*p;
        if (c == '\\') {
            if (end - p < 2) {
                break;
            }
            char k = p[1];
            int v = -1;
            if (k == '\\') {
                v = '\\', p += 2;
            } else if (k == 'n') {
                v = '\n', p += 2;
            } else if (k == 'r') {
                v = '\r', p += 2;
            } else if (k == 't') {
                v = '\t', p += 2;
            } else if (k == 'x') {
                v = ParseHex(p + 2, end, 2), p += 4;
            } else if (k == 'u') {
                v = ParseHex(p + 2, end, 4), p += 6;
            }
            if (v <= 0) {
                bad = 1;  // an unknown escape, bad digits or a zero unit
                break;
            }
            out[n++] = (char16_t)v;
            continue;
        }
        if (c < 0x20 || c == 0x7F || c == '=') {
            break;  // the writer never leaves these raw
        }
        if (c < 0x80) {
            out[n++] = c;
            p++;
            continue;
        }
        // Strict UTF-8: no overlong forms, no encoded surrogates, at most U+10FFFF.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0 || c > 0xF4 || end - p <= extra) {
            break;
        }
        uint32_t cp = c & (0x3F >> extra);
        int ok = 1;
        for (int i = 1; i <= extra; i++) {
            unsigned char t = (unsigned char)p[i];
            if ((t & 0xC0) != 0x80) {
                ok = 0;
                break;
            }
            cp = (cp << 6) | (t & 0x3F);
        }
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            break;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = (char16_t)(0xD800 + (cp >> 10));
            out[n++] = (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = (char16_t)cp;
        }
        p += extra + 1;
    }
    if (bad || p < end) {
        free(out);
        return nullptr;
    }
    out[n] = 0;
    *out_len = n;
    return out;
}

static void ParseLine(const char *line, const char *end) {
    if (end > line && end[-1] == '\r') {
        end--;  // a line end from an editor that writes CR LF
    }
    if (line == end || line[0] == '#') {
        return;
    }
    const char *eq = (const char *)memchr(line, '=', (size_t)(end - line));
    if (!eq) {
        return;
    }
    int name_len = 0, value_len = 0;
    char16_t *name = DecodeField(line, eq, &name_len);
    char16_t *value = name ? DecodeField(eq + 1, end, &value_len) : nullptr;
    if (!value) {
        free(name);
        return;
    }
    if (AppendEntry(name, name_len, value, value_len) != 0) {
        free(name);
        free(value);
    }
}

// Reads every line that is valid; a line holding a zero byte is damage too.
static void ParseText(const char *text, size_t size) {
    const char *p = text, *end = text + size;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *line_end = nl ? nl : end;
        if (!memchr(p, 0, (size_t)(line_end - p))) {
            ParseLine(p, line_end);
        }
        p = nl ? nl + 1 : end;
    }
}

// Brings the snapshot up to date with the file. 0, or the errno of a file
// that exists but cannot be read. Without `force`, a file with the same
// inode, size and time is taken as unchanged; with it (before a change) the
// bytes are read and compared, since a freed inode can come back with the
// same size within one tick of the file system's clock.
static int Refresh(int force) {
    char path[4096];
    int rc = Sys_RegistryPath(path, sizeof(path));
    if (rc != 0) {
        return rc;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return errno;
        }
        if (!snapshot.valid || snapshot.exists || strcmp(snapshot.path, path) != 0) {
            ClearSnapshot();
            snprintf(snapshot.path, sizeof(snapshot.path), "%s", path);
            snapshot.valid = 1;
        }
        return 0;
    }
    if (!force && snapshot.valid && snapshot.exists && strcmp(snapshot.path, path) == 0 && snapshot.dev == st.st_dev &&
        snapshot.ino == st.st_ino && snapshot.size == st.st_size && snapshot.mtime.tv_sec == st.st_mtim.tv_sec &&
        snapshot.mtime.tv_nsec == st.st_mtim.tv_nsec) {
        return 0;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO put there
    if (fd < 0) {
        return errno == ENOENT ? Refresh(force) : errno;
    }
    int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_size > REGISTRY_MAX_FILE ? EFBIG : 0;
    if (err != 0) {
        close(fd);
        return err;
    }
    size_t size = (size_t)st.st_size;
    char *text = (char *)malloc(size + 1);
    if (!text) {
        close(fd);
        return ENOMEM;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, text + got, size - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        got += (size_t)r;
    }
    close(fd);
    if (got != size) {
        free(text);
        return EIO;
    }
    int same = snapshot.valid && snapshot.exists && strcmp(snapshot.path, path) == 0 && snapshot.text &&
               snapshot.text_size == size && memcmp(snapshot.text, text, size) == 0;
    if (same) {
        free(text);
    } else {
        ClearSnapshot();
        ParseText(text, size);
        snapshot.text = text;
        snapshot.text_size = size;
    }
    snprintf(snapshot.path, sizeof(snapshot.path), "%s", path);
    snapshot.dev = st.st_dev;
    snapshot.ino = st.st_ino;
    snapshot.size = st.st_size;
    snapshot.mtime = st.st_mtim;
    snapshot.exists = 1;
    rc = same ? 0 : BuildIndex();
    snapshot.valid = rc == 0;
    return rc;
}

// ---- writing ------------------------------------------------------------------

struct reg_text_t {
    char *data;
    size_t length;
    size_t capacity;
    int failed;
};

// Makes room for n more bytes; 0 when memory runs out.
static int Reserve(reg_text_t *t, size_t n) {
    if (t->failed) {
        return 0;
    }
    if (t->length + n > t->capacity) {
        size_t capacity = t->capacity ? t->capacity : 4096;
        while (capacity < t->length + n) {
            capacity *= 2;
        }
        char *grown = (char *)realloc(t->data, capacity);
        if (!grown) {
            t->failed = 1;
            return 0;
        }
        t->data = grown;
        t->capacity = capacity;
    }
    return 1;
}

static void Put(reg_text_t *t, const char *bytes, size_t n) {
    if (Reserve(t, n)) {
        memcpy(t->data + t->length, bytes, n);
        t->length += n;
    }
}

static const char hex_digits[] = "0123456789ABCDEF";

static void PutField(reg_text_t *t, const char16_t *text, int length, int is_name) {
    // No unit takes more than six bytes (\uHHHH).
    if (!Reserve(t, (size_t)length * 6)) {
        return;
    }
    char *out = t->data + t->length;
    for (int i = 0; i < length; i++) {
        uint32_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '=' && !(c == '#' && i == 0 && is_name)) {
            *out++ = (char)c;
        } else if (c == '\\' || c == '\n' || c == '\r' || c == '\t') {
            *out++ = '\\';
            *out++ = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (c < 0x80) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex_digits[c >> 4];
            *out++ = hex_digits[c & 15];
        } else if (c < 0x800) {
            *out++ = (char)(0xC0 | (c >> 6));
            *out++ = (char)(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(text[i + 1] - 0xDC00);
            i++;
            *out++ = (char)(0xF0 | (cp >> 18));
            *out++ = (char)(0x80 | ((cp >> 12) & 0x3F));
            *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
            *out++ = (char)(0x80 | (cp & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            *out++ = '\\';
            *out++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) {
                *out++ = hex_digits[(c >> shift) & 15];
            }
        } else {
            *out++ = (char)(0xE0 | (c >> 12));
            *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
            *out++ = (char)(0x80 | (c & 0x3F));
        }
    }
    t->length = (size_t)(out - t->data);
}

static int WriteAll(int fd, const char *data, size_t size) {
    while (size) {
        ssize_t w = write(fd, data, size);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return w < 0 ? errno : EIO;
        }
        data += w;
        size -= (size_t)w;
    }
    return 0;
}

static const char registry_header[] =
    "# Corvella settings. One value per line: name=value (UTF-8; \\\\ \\n \\r \\t \\xHH \\uHHHH are escapes).\n";

// Where the file is written: its name, or the file at the end of the
// symbolic links that stand there (a link into a folder of dotfiles), made
// there when it does not exist yet; a link stays a link. 0 or an errno.
static int WriteTarget(const char *path, char *out, size_t size) {
    if ((size_t)snprintf(out, size, "%s", path) >= size) {
        return ENAMETOOLONG;
    }
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(out, &st) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            return 0;
        }
        char link[4096];
        ssize_t n = readlink(out, link, sizeof(link) - 1);
        if (n <= 0) {
            return n < 0 ? errno : EINVAL;
        }
        link[n] = 0;
        // A relative link counts from the folder that holds it.
        char *slash = strrchr(out, '/');
        size_t keep = link[0] == '/' || !slash ? 0 : (size_t)(slash - out) + 1;
        if (keep + (size_t)n >= size) {
            return ENAMETOOLONG;
        }
        memcpy(out + keep, link, (size_t)n + 1);
    }
    return ELOOP;
}

// Writes the snapshot as the new file: a temporary file beside it, flushed to
// disk, then renamed over the old one, so a reader sees the old or the new
// file whole and a crash never leaves half a file.
static int SaveSnapshot(const char *name) {
    char path[4096];
    int target = WriteTarget(name, path, sizeof(path));
    if (target != 0) {
        return target;
    }
    reg_text_t text = {};
    Put(&text, registry_header, sizeof(registry_header) - 1);
    for (int32_t i = 0; i < snapshot.count; i++) {
        PutField(&text, snapshot.entries[i].name, snapshot.entries[i].name_len, 1);
        Put(&text, "=", 1);
        PutField(&text, snapshot.entries[i].value, snapshot.entries[i].value_len, 0);
        Put(&text, "\n", 1);
    }
    if (text.failed) {
        free(text.data);
        return ENOMEM;
    }
    char temp[4096 + 8];
    snprintf(temp, sizeof(temp), "%s.tmp", path);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        free(text.data);
        return err;
    }
    int rc = fchmod(fd, 0600) != 0 ? errno : 0;
    if (rc == 0) {
        rc = WriteAll(fd, text.data, text.length);
    }
    if (rc == 0 && fsync(fd) != 0) {
        rc = errno;
    }
    struct stat st;
    if (rc == 0 && fstat(fd, &st) != 0) {
        rc = errno;
    }
    if (close(fd) != 0 && rc == 0) {
        rc = errno;
    }
    if (rc == 0 && rename(temp, path) != 0) {
        rc = errno;
    }
    if (rc != 0) {
        free(text.data);
        unlink(temp);
        return rc;
    }
    free(snapshot.text);
    snapshot.text = text.data;
    snapshot.text_size = text.length;
    // The rename itself must reach the disk too.
    char folder[4096];
    snprintf(folder, sizeof(folder), "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash) {
        *slash = 0;
        int dfd = open(folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    registry_writes++;
    snapshot.exists = 1;
    snapshot.dev = st.st_dev;
    snapshot.ino = st.st_ino;
    snapshot.size = st.st_size;
    snapshot.mtime = st.st_mtim;
    return 0;
}

// Takes the key's lock (shared with other processes), creating the folder
// and the lock file when needed. Returns the descriptor or -errno.
static int LockKey(const char *path) {
    char folder[4096];
    snprintf(folder, sizeof(folder), "%s", path);
    char *slash = strrchr(folder, '/');
    if (!slash) {
        return -EINVAL;
    }
    *slash = 0;
    int rc = Sys_CreateFolderTree(folder);
    if (rc != 0) {
        return -rc;
    }
    char lock[4096 + 8];
    snprintf(lock, sizeof(lock), "%s.lock", path);
    int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -errno;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            close(fd);
            return -err;
        }
    }
    return fd;
}

// Sets (value) or removes (null) one value of the snapshot; *changed becomes
// 1 when the snapshot differs afterwards, *reindex when a name came or went
// (the index must be rebuilt before the next look-up). 0 or an errno.
static int ChangeEntry(const char16_t *name, const char16_t *value, int *changed, int *reindex) {
    int rc = 0;
    int32_t e = FindEntry(name);
    int write = 0;
    if (!value) {
        if (e >= 0) {
            free(snapshot.entries[e].name);
            free(snapshot.entries[e].value);
            memmove(&snapshot.entries[e], &snapshot.entries[e + 1],
                    (size_t)(snapshot.count - e - 1) * sizeof(reg_entry_t));
            snapshot.count--;
            write = *reindex = 1;
        }
    } else if (e >= 0) {
        reg_entry_t *entry = &snapshot.entries[e];
        int len = WideLen(value);
        if (entry->value_len != len || memcmp(entry->value, value, (size_t)len * sizeof(char16_t)) != 0) {
            char16_t *copy = WideDup(value, len);
            if (!copy) {
                rc = ENOMEM;
            } else {
                free(entry->value);
                entry->value = copy;
                entry->value_len = len;
                write = 1;
            }
        }
    } else {
        int name_len = WideLen(name), value_len = WideLen(value);
        char16_t *n = WideDup(name, name_len);
        char16_t *v = WideDup(value, value_len);
        rc = (n && v) ? AppendEntry(n, name_len, v, value_len) : ENOMEM;
        if (rc != 0) {
            free(n);
            free(v);
        }
        write = *reindex = rc == 0;
    }
    if (write) {
        *changed = 1;
    }
    return rc;
}

// Applies `count` changes (a null value removes) under one lock of the key
// and writes the file once, only when something really changed. Either all
// changes reach the file or none does.
static int ChangeKey(const char16_t *const *names, const char16_t *const *values, int count) {
    char path[4096];
    int rc = Sys_RegistryPath(path, sizeof(path));
    if (rc != 0) {
        return rc;
    }
    int fd = LockKey(path);
    if (fd < 0) {
        return -fd;
    }
    // Another process may have changed the file since we last read it; a file
    // that cannot be read is never replaced, or its values would be lost.
    rc = Refresh(1);
    int changed = 0;
    for (int i = 0; rc == 0 && i < count; i++) {
        int reindex = 0;
        rc = ChangeEntry(names[i], values[i], &changed, &reindex);
        if (rc == 0 && reindex) {
            rc = BuildIndex();
        }
    }
    if (rc == 0 && changed) {
        rc = SaveSnapshot(path);
    }
    if (rc != 0 && changed) {
        ClearSnapshot();  // it no longer matches the file
    }
    close(fd);  // releases the lock
    return rc;
}

// ---- interface ------------------------------------------------------------------

int Sys_RegistryPath(char *buffer, size_t size) {
    char config[4096];
    int rc = Sys_GetFolder(SYS_FOLDER_ROAMING_DATA, config, sizeof(config));
    if (rc != 0) {
        return rc;
    }
    int n = snprintf(buffer, size, "%s" REGISTRY_FOLDER REGISTRY_FILE, config);
    if (n < 0 || (size_t)n >= size) {
        if (size) {
            buffer[0] = 0;
        }
        return ENAMETOOLONG;
    }
    return 0;
}

int Sys_RegistryRead(const char16_t *name, char16_t *value, int count) {
    if (count > 0) {
        value[0] = 0;
    }
    pthread_mutex_lock(&registry_mutex);
    int rc = Refresh(0);
    if (rc == 0) {
        int32_t e = FindEntry(name);
        if (e < 0) {
            rc = ENOENT;
        } else if (snapshot.entries[e].value_len >= count) {
            rc = ERANGE;
        } else {
            memcpy(value, snapshot.entries[e].value, ((size_t)snapshot.entries[e].value_len + 1) * sizeof(char16_t));
        }
    }
    pthread_mutex_unlock(&registry_mutex);
    return rc;
}

int Sys_RegistryWrite(const char16_t *name, const char16_t *value) {
    pthread_mutex_lock(&registry_mutex);
    int rc = ChangeKey(&name, &value, 1);
    pthread_mutex_unlock(&registry_mutex);
    return rc;
}

int Sys_RegistryWriteBatch(const char16_t *const *names, const char16_t *const *values, int count) {
    if (count <= 0) {
        return 0;
    }
    pthread_mutex_lock(&registry_mutex);
    int rc = ChangeKey(names, values, count);
    pthread_mutex_unlock(&registry_mutex);
    return rc;
}

int Sys_RegistryDelete(const char16_t *name) {
    pthread_mutex_lock(&registry_mutex);
    const char16_t *none = nullptr;
    int rc = ChangeKey(&name, &none, 1);
    pthread_mutex_unlock(&registry_mutex);
    return rc;
}

void Sys_RegistryDescribeWriteError(int error, sys_registry_refusal_t *refusal) {
    refusal->error = error;
    refusal->path[0] = refusal->target[0] = 0;
    if (Sys_RegistryPath(refusal->path, sizeof(refusal->path)) != 0) {
        refusal->kind = SYS_REGISTRY_UNNAMED;
        return;
    }
    int rc = WriteTarget(refusal->path, refusal->target, sizeof(refusal->target));
    if (rc == ELOOP) {
        refusal->kind = SYS_REGISTRY_LINK_CIRCLE;
        return;
    }
    if (rc != 0 || strcmp(refusal->target, refusal->path) == 0) {
        refusal->kind = SYS_REGISTRY_UNWRITABLE;
        refusal->error = rc ? rc : error;
        return;
    }
    char *slash = strrchr(refusal->target, '/');
    struct stat st;
    if (slash && slash != refusal->target) {
        *slash = 0;
        if (stat(refusal->target, &st) != 0) {
            refusal->kind = SYS_REGISTRY_FOLDER_MISSING;
            return;
        }
        *slash = '/';
    }
    refusal->kind = SYS_REGISTRY_TARGET_UNWRITABLE;
}

int Sys_RegistryFolderInTheWay(char *folder, size_t size) {
    char path[4096];
    struct stat st;
    return Sys_RegistryPath(path, sizeof(path)) == 0 && WriteTarget(path, folder, size) == 0 &&
           stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t Sys_RegistryWriteCount(void) {
    pthread_mutex_lock(&registry_mutex);
    int64_t n = registry_writes;
    pthread_mutex_unlock(&registry_mutex);
    return n;
}
