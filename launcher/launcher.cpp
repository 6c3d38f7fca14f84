// What must never happen: the launcher starts a file that someone other than
// the user could have put or changed there. Only regular files owned by the
// user, writable by nobody else and executable by the user are candidates,
// the file is started by its full path with the arguments as the vector they
// came in (no shell, no command line joined and split again), and version
// numbers are 64-bit so no file name can overflow them.
#include "launcher/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char **environ;

#define FIELD_SIZE 256

// Like atoi, without its overflow: leading blanks, a sign, digits.
static int64_t ReadNumber(const char *s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) {
        s++;
    }
    int negative = *s == '-';
    if (*s == '-' || *s == '+') {
        s++;
    }
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > 1000000000000LL) {
            v = 1000000000000LL;
        }
    }
    return negative ? -v : v;
}

int Launcher_ParseBuildName(const char *name, const char *arch, int64_t *key) {
    const char *dot[5];
    const char *s = name;
    for (int i = 0; i < 5; i++) {
        dot[i] = strchr(s, '.');
        if (!dot[i]) {
            return 0;
        }
        s = dot[i] + 1;
    }
    const char *rest = dot[4] + 1;
    size_t rest_length = strlen(rest);
    size_t arch_length = (size_t)(dot[4] - dot[3] - 1);
    if ((size_t)(dot[0] - name) != 8 || strncmp(name, "corvella", 8) != 0 || arch_length != strlen(arch) ||
        strncmp(dot[3] + 1, arch, arch_length) != 0 || rest_length < 3 ||
        strcasecmp(rest + rest_length - 3, "exe") != 0) {
        return 0;
    }
    char field[FIELD_SIZE];
    int64_t number[3];
    for (int i = 0; i < 3; i++) {
        size_t n = (size_t)(dot[i + 1] - dot[i] - 1);
        if (n >= FIELD_SIZE) {
            n = FIELD_SIZE - 1;
        }
        memcpy(field, dot[i] + 1, n);
        field[n] = 0;
        number[i] = ReadNumber(field);
    }
    if (number[0] >= 2) {
        return 0;
    }
    *key = number[0] * 100000000 + number[1] * 10000 + number[2];
    return 1;
}

int Launcher_IsTrustedFile(const char *path) {
    struct stat st;
    // A build that cannot be executed (its mode, or a folder mounted
    // without execution) is no candidate: an older one that can is started.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0 &&
           access(path, X_OK) == 0;
}

const char *Launcher_GetArch(void) {
    struct utsname u;
    if (uname(&u) != 0) {
        return nullptr;
    }
    if (strcmp(u.machine, "x86_64") == 0) {
        return "linux64";
    }
    if (strcmp(u.machine, "aarch64") == 0) {
        return "linux64arm";
    }
    return nullptr;
}

int Launcher_GetDirectory(char *out, size_t size) {
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0 || (size_t)n >= size - 1) {
        return 0;
    }
    out[n] = 0;
    char *slash = strrchr(out, '/');
    if (!slash) {
        return 0;
    }
    *slash = 0;
    return 1;
}

int Launcher_IsSkippedEntry(const struct dirent *entry) {
    return entry->d_type == DT_DIR || strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
}

char **Launcher_ListFiles(int *out_count, const char *pattern) {
    *out_count = 0;
    const char *slash = strrchr(pattern, '/');
    const char *wildcard = slash ? slash + 1 : pattern;
    size_t directory_length = slash ? (size_t)(slash - pattern) : 0;
    // "/name" lists the root folder; a pattern without a folder, the current one.
    char *directory = !slash ? strdup(".") : directory_length == 0 ? strdup("/") : strndup(pattern, directory_length);
    if (!directory) {
        return nullptr;
    }
    DIR *dir = opendir(directory);
    free(directory);
    if (!dir) {
        return nullptr;
    }
    // Each path: the folder part and '/' (none when the pattern has no
    // folder), the name and its terminator.
    size_t prefix = slash ? directory_length + 1 : 0;
    size_t count = 0, bytes = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (!Launcher_IsSkippedEntry(entry) && fnmatch(wildcard, entry->d_name, FNM_CASEFOLD) == 0) {
            count++;
            bytes += prefix + strlen(entry->d_name) + 1;
        }
    }
    size_t table = (count + 1) * sizeof(char *);
    char **list = (char **)malloc(table + bytes);
    if (!list) {
        closedir(dir);
        return nullptr;
    }
    // The folder may change between the passes: the second one fills only
    // what the first one measured.
    rewinddir(dir);
    char *next = (char *)list + table;
    size_t filled = 0, left = bytes;
    while (struct dirent *entry = readdir(dir)) {
        if (filled == count) {
            break;
        }
        if (Launcher_IsSkippedEntry(entry) || fnmatch(wildcard, entry->d_name, FNM_CASEFOLD) != 0) {
            continue;
        }
        size_t length = prefix + strlen(entry->d_name) + 1;
        if (length > left) {
            break;
        }
        memcpy(next, pattern, prefix);
        memcpy(next + prefix, entry->d_name, length - prefix);
        list[filled++] = next;
        next += length;
        left -= length;
    }
    closedir(dir);
    list[filled] = nullptr;
    *out_count = (int)filled;
    return list;
}

int Launcher_FindNewestExecutable(const char *directory, const char *arch, char *out_path, size_t size,
                                  int64_t *out_key) {
    *out_key = 0;
    char pattern[LAUNCHER_PATH_SIZE];
    int n = snprintf(pattern, sizeof(pattern), "%s/corvella.*.exe", directory);
    if (n <= 0 || (size_t)n >= sizeof(pattern)) {
        return 0;
    }
    int count = 0;
    char **files = Launcher_ListFiles(&count, pattern);
    if (!files) {
        return 0;
    }
    int found = 0;
    int64_t best_key = 0;
    for (int i = 0; i < count; i++) {
        const char *path = files[i];
        const char *name = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
        int64_t key = 0;
        // The pattern ignores case as the name rule does for REST: "EXE" counts as "exe".
        if (!Launcher_ParseBuildName(name, arch, &key) || key <= best_key) {
            continue;
        }
        size_t length = strlen(path);
        if (length >= size || !Launcher_IsTrustedFile(path)) {
            continue;
        }
        memcpy(out_path, path, length + 1);
        best_key = key;
        found++;
    }
    free(files);
    *out_key = best_key;
    return found;
}

int Launcher_StartExecutable(const char *path, char *const *arguments, int count) {
    if (count < 0 || count > 100000) {
        return 0;
    }
    char **argv = (char **)calloc((size_t)count + 2, sizeof(char *));
    if (!argv) {
        return 0;
    }
    const char *slash = strrchr(path, '/');
    argv[0] = (char *)(slash ? slash + 1 : path);
    for (int i = 0; i < count; i++) {
        argv[i + 1] = arguments[i];
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The build outlives the launcher, like a program started from a menu.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int err = posix_spawn(&pid, path, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    free(argv);
    return err == 0;
}

static int Fail(const char *text) {
    static const char *title = "Corvella Error";
    fprintf(stderr, "%s\n%s\n", title, text);
    const char *log = getenv("CORVELLA_MESSAGE_LOG");
    if (log && log[0]) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dprintf(fd, "%s\n%s\n", title, text);
            close(fd);
        }
    }
    return 1;
}

int Launcher_Main(int argc, char **argv) {
    const char *arch = Launcher_GetArch();
    if (!arch) {
        return Fail("Corvella requires an x64 or ARM64 computer");
    }
    char directory[LAUNCHER_PATH_SIZE];
    char path[LAUNCHER_PATH_SIZE];
    int64_t key = 0;
    if (!Launcher_GetDirectory(directory, sizeof(directory)) ||
        Launcher_FindNewestExecutable(directory, arch, path, sizeof(path), &key) == 0) {
        return Fail("Couldn't find any Corvella executable\n\nPlease reinstall Corvella to fix the problem");
    }
    if (!Launcher_StartExecutable(path, argv + 1, argc > 0 ? argc - 1 : 0)) {
        return Fail("Couldn't start Corvella executable\n\nPlease reinstall Corvella to fix the problem");
    }
    return 0;
}
