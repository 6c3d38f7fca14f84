// Known folders, folder trees and file URIs on the file system.
#include "sys/sys.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Finds the user's standard folders, makes and removes folder trees, tests whether a place can be
// written and turns paths into file URIs. The folder lookups read the XDG variables or
// user-dirs.dirs and end in CopyOut, which joins two parts, refuses a result that does not fit
// with its terminating zero, and strips trailing slashes but keeps a lone "/". Making a tree and
// looking for a file in the way share EachLeadingPart, which hands every prefix of a path to a
// callback. Lookups and checks answer 0 or an errno value, while Sys_FileInTheWay and Sys_FileUri
// answer 1 for a hit or a success.
static int CopyOut(char *buffer, size_t size, const char *a, const char *b) {
    size_t la = strlen(a), lb = b ? strlen(b) : 0;
    if (la + lb + 1 > size) {
        return ENAMETOOLONG;
    }
    memcpy(buffer, a, la);
    if (lb) {
        memcpy(buffer + la, b, lb);
    }
    buffer[la + lb] = 0;
    // Folders are given without a trailing separator.
    size_t n = la + lb;
    while (n > 1 && buffer[n - 1] == '/') {
        buffer[--n] = 0;
    }
    return 0;
}

// A relative HOME counts as none. The string belongs to the environment and is not to be freed.
static const char *Home(void) {
    const char *home = getenv("HOME");
    return (home && home[0] == '/') ? home : nullptr;
}

// $XDG_x_HOME when it is an absolute path, else $HOME + fallback.
static int XdgBase(const char *variable, const char *fallback, char *buffer, size_t size) {
    const char *value = getenv(variable);
    if (value && value[0] == '/') {
        return CopyOut(buffer, size, value, nullptr);
    }
    const char *home = Home();
    if (!home) {
        return ENOENT;
    }
    return CopyOut(buffer, size, home, fallback);
}

// Reads one entry of user-dirs.dirs: NAME="$HOME/Folder" or NAME="/abs".
static int UserDir(const char *name, const char *fallback, char *buffer, size_t size) {
    char config[4096];
    if (XdgBase("XDG_CONFIG_HOME", "/.config", config, sizeof(config)) == 0 &&
        strlen(config) + 16 < sizeof(config)) {
        // The name has 15 characters and a terminating zero, which is the 16 tested above.
        strcat(config, "/user-dirs.dirs");
        FILE *f = fopen(config, "r");
        if (f) {
            char line[4096];
            size_t name_len = strlen(name);
            while (fgets(line, sizeof(line), f)) {
                // The test for '=' keeps a name from matching a longer one that starts with it.
                if (strncmp(line, name, name_len) != 0 || line[name_len] != '=') {
                    continue;
                }
                char *value = line + name_len + 1;
                if (*value == '"') {
                    value++;
                }
                char *end = strchr(value, '"');
                if (!end) {
                    end = value + strcspn(value, "\r\n");
                }
                *end = 0;
                fclose(f);
                if (strncmp(value, "$HOME", 5) == 0) {
                    const char *home = Home();
                    if (!home) {
                        return ENOENT;
                    }
                    // The 5 skips "$HOME": with a home of /home/me, "$HOME/Bilder" gives
                    // /home/me/Bilder, and "$HOME/" gives /home/me once CopyOut has stripped the
                    // slash.
                    return CopyOut(buffer, size, home, value + 5);
                }
                if (value[0] == '/') {
                    return CopyOut(buffer, size, value, nullptr);
                }
                break;
            }
            fclose(f);
        }
    }
    const char *home = Home();
    if (!home) {
        return ENOENT;
    }
    return CopyOut(buffer, size, home, fallback);
}

int Sys_GetFolder(int kind, char *buffer, size_t size) {
    // Emptied first, so that a failed lookup leaves an empty string. The folder is only named
    // here, neither made nor checked.
    if (size) {
        buffer[0] = 0;
    }
    switch (kind) {
    case SYS_FOLDER_DOCUMENTS:
        return UserDir("XDG_DOCUMENTS_DIR", "/Documents", buffer, size);
    case SYS_FOLDER_PICTURES:
        return UserDir("XDG_PICTURES_DIR", "/Pictures", buffer, size);
    case SYS_FOLDER_DESKTOP:
        return UserDir("XDG_DESKTOP_DIR", "/Desktop", buffer, size);
    case SYS_FOLDER_LOCAL_DATA:
        return XdgBase("XDG_DATA_HOME", "/.local/share", buffer, size);
    case SYS_FOLDER_ROAMING_DATA:
        return XdgBase("XDG_CONFIG_HOME", "/.config", buffer, size);
    case SYS_FOLDER_TEMP: {
        const char *tmp = getenv("TMPDIR");
        return CopyOut(buffer, size, (tmp && tmp[0] == '/') ? tmp : "/tmp", nullptr);
    }
    case SYS_FOLDER_FONTS:
        return CopyOut(buffer, size, "/usr/share/fonts", nullptr);
    case SYS_FOLDER_CACHE:
        return XdgBase("XDG_CACHE_HOME", "/.cache", buffer, size);
    }
    return EINVAL;
}

int Sys_CreateFolderTree(const char *path) { return Sys_CreateFolderTreeNoting(path, nullptr); }

// Calls `step` with each leading part of the path, the shortest first,
// until one gives non-zero: that value, or 0.
template <typename F> static int EachLeadingPart(const char *path, F step) {
    char work[4096];
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof(work)) {
        return n ? ENAMETOOLONG : ENOENT;
    }
    memcpy(work, path, n + 1);
    // Starts at 1 so that the root slash gives no empty part, and runs to n so that the whole path
    // comes last: "/a/b" gives "/a", then "/a/b".
    for (size_t i = 1; i <= n; i++) {
        if (work[i] != '/' && work[i] != 0) {
            continue;
        }
        char saved = work[i];
        // The copy is cut at this place for the callback and mended afterwards.
        work[i] = 0;
        int rc = step(work, i);
        if (rc != 0) {
            return rc;
        }
        work[i] = saved;
    }
    return 0;
}

int Sys_CreateFolderTreeNoting(const char *path, sys_made_folders_t *made) {
    return EachLeadingPart(path, [made](const char *part, size_t length) {
        struct stat st;
        if (stat(part, &st) != 0) {
            if (mkdir(part, 0700) == 0) {
                // Only folders this call made are noted, so that undoing leaves older ones alone.
                // When the list is full the folder is still made, and the overflow is marked.
                if (made && made->count < SYS_MADE_FOLDERS) {
                    memcpy(made->path[made->count++], part, length + 1);
                } else if (made) {
                    made->overflowed = 1;
                }
            } else if (errno != EEXIST) {
                // EEXIST is let pass: someone else made the folder between the stat and the mkdir.
                return errno;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return ENOTDIR;
        }
        return 0;
    });
}

int Sys_FileInTheWay(const char *folder, char *in_the_way, size_t size) {
    return EachLeadingPart(folder, [in_the_way, size](const char *part, size_t length) {
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder. Parts that do not exist
        // are in nobody's way.
        if (stat(part, &st) != 0 || S_ISDIR(st.st_mode)) {
            return 0;
        }
        snprintf(in_the_way, size, "%s", part);
        return 1;
    }) == 1;
}

void Sys_RemoveMadeFolders(sys_made_folders_t *made) {
    while (made->count > 0) {
        // Parents were noted before their children, so going backwards empties each before its
        // turn. rmdir refuses a folder that has gained other content, which therefore stays.
        rmdir(made->path[--made->count]);
    }
}

int Sys_FolderWriteError(const char *folder) {
    char probe[4200];
    if (snprintf(probe, sizeof(probe), "%s/.corvella-probe-XXXXXX", folder) >= (int)sizeof(probe)) {
        return ENAMETOOLONG;
    }
    // Making a real file finds out what the permission bits do not show, such as a read-only file
    // system.
    int fd = mkstemp(probe);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    unlink(probe);
    return 0;
}

int Sys_FileWriteError(const char *path) {
    // Neither creates nor truncates, so the content is untouched and a missing file is an error.
    // O_NONBLOCK keeps a pipe without a reader from holding the call.
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return 0;
}

int Sys_MakePrivateFolder(const char *path) {
    int rc = Sys_CreateFolderTree(path);
    if (rc != 0) {
        return rc;
    }
    struct stat st;
    // lstat does not follow a link in the last place, so a link there is refused as no folder.
    if (lstat(path, &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return EPERM;
    }
    // A folder that already existed may be open to others and is narrowed to its owner.
    if ((st.st_mode & 0777) != 0700 && chmod(path, 0700) != 0) {
        return errno;
    }
    return 0;
}

int Sys_FileUri(char *out, size_t size, const char *path) {
    static const char hex[] = "0123456789ABCDEF";
    static const char prefix[] = "file://";
    if (size < sizeof(prefix)) {
        return 0;
    }
    memcpy(out, prefix, sizeof(prefix) - 1);
    size_t n = sizeof(prefix) - 1;
    for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
        // Works byte by byte: a space becomes %20, and a two-byte UTF-8 letter such as C3 A9
        // becomes %C3%A9. The slash stays, since it parts the path.
        int plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                    *p == '_' || *p == '.' || *p == '~' || *p == '/';
        // ">=" keeps one byte free for the terminating zero.
        if (n + (plain ? 1 : 3) >= size) {
            return 0;
        }
        if (plain) {
            out[n++] = (char)*p;
        } else {
            out[n++] = '%';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 15];
        }
    }
    out[n] = 0;
    return 1;
}
