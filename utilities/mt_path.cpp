// Paths of the program's known folders (documents, pictures, Dropbox...) and
// full paths.
#include "utilities/mt_path.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cJSON.h>

#include "sys/sys.h"
#include "utilities/stringz.h"
#include "utilities/mem_heap.h"
#include "utilities/assertion.h"
#include "utilities/mt_file.h"
#include "utilities/mt_sprintf.h"

// A folder of the system as UTF-16; 0 when it is unknown or too long.
static int SystemFolder(int kind, char16_t *buffer) {
    char folder[4096];
    if (Sys_GetFolder(kind, folder, sizeof(folder)) != 0) {
        return 0;
    }
    return Str_Utf8ToWide(buffer, folder, MT_PATH_SIZE) >= 0;
}

static int Join(char16_t *buffer, const char16_t *a, const char16_t *b, const char16_t *c) {
    char16_t work[MT_PATH_SIZE];
    int n = MT_SnPrintfWide(work, MT_PATH_SIZE, u"%ls%ls%ls", a, b ? b : u"", c ? c : u"");
    if (n < 0) {
        return 0;
    }
    Str_WideCopy(buffer, work, MT_PATH_SIZE);
    return 1;
}

int GetAppDataPath(char16_t *buffer) {
    char16_t folder[MT_PATH_SIZE];
    buffer[0] = 0;
    if (!SystemFolder(SYS_FOLDER_LOCAL_DATA, folder)) {
        Win_ReportAssert("GetAppDataPath: Could not find Local App Data folder (%i)", 2);
        return 0;
    }
    return Join(buffer, folder, u"/", u"Corvella");
}

int GetDocumentsPath(char16_t *buffer) {
    char16_t folder[MT_PATH_SIZE];
    buffer[0] = 0;
    if (!SystemFolder(SYS_FOLDER_DOCUMENTS, folder)) {
        Win_ReportAssert("GetDocumentsPath: Could not find (my) Documents folder (%i)", 2);
        return 0;
    }
    return Join(buffer, folder, u"/", u"Corvella");
}

// Files computed once and read back on later starts: kept where only this
// user can plant or replace them.
static int CacheFolder(char16_t *buffer) {
    char folder[4096];
    if (Sys_GetFolder(SYS_FOLDER_CACHE, folder, sizeof(folder)) != 0 || strlen(folder) + 10 >= sizeof(folder)) {
        return 0;
    }
    strcat(folder, "/Corvella");
    if (Sys_MakePrivateFolder(folder) != 0) {
        return 0;
    }
    return Str_Utf8ToWide(buffer, folder, MT_PATH_SIZE) >= 0 && Join(buffer, buffer, u"/", nullptr);
}

static const char16_t *const document_subfolders[] = {u"Log", u"Brush", u"Color", u"Config", u"Export"};

static int FolderOf(int kind, char16_t *buffer) {
    char16_t base[MT_PATH_SIZE];
    switch (kind) {
    case PATH_APP: {
        char exe[4096];
        if (!Sys_GetExecutablePath(exe, sizeof(exe)) || Str_Utf8ToWide(buffer, exe, MT_PATH_SIZE) < 0) {
            Win_ReportAssert("MT_GetPathEx: Could not find executable folder");
            return 0;
        }
        Str_WideStripFileName(buffer);
        return 1;
    }
    case PATH_RECOVERY:
        return GetAppDataPath(base) && Join(buffer, base, u"/Recovery", u"/");
    case PATH_FONTS:
    case PATH_TEMP:
        if (!SystemFolder(kind == PATH_FONTS ? SYS_FOLDER_FONTS : SYS_FOLDER_TEMP, base)) {
            if (kind == PATH_FONTS) {
                Win_ReportAssert("MT_GetPathEx: Could not find Windows font folder (%i)", 2);
            } else {
                Win_ReportAssert("MT_GetPathEx: Could not find Windows temp folder (%i)", 2);
            }
            return 0;
        }
        return Join(buffer, base, Str_WideEndsWith(base, u"/") == 0 ? u"" : u"/", nullptr);
    case PATH_LOG:
    case PATH_BRUSH:
    case PATH_COLOR:
    case PATH_CONFIG:
    case PATH_EXPORT:
        return GetDocumentsPath(base) && Join(buffer, base, u"/", document_subfolders[kind - PATH_LOG]) &&
               Join(buffer, buffer, u"/", nullptr);
    case PATH_DOCUMENTS:
        return GetDocumentsPath(buffer);
    case PATH_PICTURES:
        return SystemFolder(SYS_FOLDER_PICTURES, buffer);
    case PATH_DESKTOP:
        return SystemFolder(SYS_FOLDER_DESKTOP, buffer);
    case PATH_DROPBOX:
        return Win_GetDropboxPath(buffer);
    case PATH_ONEDRIVE:
        // No OneDrive client keeps a known folder on this system.
        return 0;
    case PATH_CACHE:
        return CacheFolder(buffer);
    }
    return 1;  // any other kind leaves the buffer as the caller gave it
}

char16_t *MT_GetPathEx(int kind, const char16_t *name, char16_t *buffer) {
    char16_t folder[MT_PATH_SIZE];
    // Only an unknown kind keeps what the caller's buffer holds.
    if (kind < PATH_APP || kind > PATH_CACHE) {
        Str_WideCopy(folder, buffer, MT_PATH_SIZE);
    } else {
        folder[0] = 0;
    }
    if (!FolderOf(kind, folder)) {
        return nullptr;
    }
    // A path that does not fit is refused, never cut short.
    if (!Join(buffer, folder, name, nullptr)) {
        return nullptr;
    }
    return buffer;
}

int MT_FolderRefusal(const char *folder, mt_folder_refusal_t *refusal) {
    refusal->in_the_way[0] = 0;
    snprintf(refusal->folder, sizeof(refusal->folder), "%s", folder);
    // The system's ENOTDIR names no file.
    if (Sys_FileInTheWay(folder, refusal->in_the_way, sizeof(refusal->in_the_way))) {
        return refusal->error = ENOTDIR;
    }
    return refusal->error = Sys_FolderWriteError(folder);
}

int MT_CreateFolders(mt_folder_refusal_t *refusal) {
    struct folder_t {
        int kind;      // -1: the program's local data folder, -2: its documents folder
        int needed;    // 0: made where it can be; its users tell the person why it takes no file
    };
    static const folder_t folders[] = {
        {-1, 0},         {-2, 1},        {PATH_RECOVERY, 0}, {PATH_BRUSH, 1},
        {PATH_COLOR, 1}, {PATH_CONFIG, 1}, {PATH_EXPORT, 1},  {PATH_LOG, 1},
    };
    static sys_made_folders_t made;
    made.count = made.overflowed = 0;
    mt_folder_refusal_t own;
    mt_folder_refusal_t *why = refusal ? refusal : &own;
    for (const folder_t &f : folders) {
        char16_t path[MT_PATH_SIZE];
        char utf8[4096];
        int ok = f.kind == -1 ? GetAppDataPath(path) : f.kind == -2 ? GetDocumentsPath(path)
                                                                     : MT_GetPathEx(f.kind, nullptr, path) != nullptr;
        if (!ok || Str_WideToUtf8(utf8, path, sizeof(utf8)) < 0) {
            if (f.needed) {
                why->error = ENAMETOOLONG;
                why->folder[0] = why->in_the_way[0] = 0;
                Sys_RemoveMadeFolders(&made);
                return 0;
            }
            continue;
        }
        size_t length = strlen(utf8);
        while (length > 1 && utf8[length - 1] == '/') {
            utf8[--length] = 0;
        }
        // Parents are created too: a fresh account may have no documents
        // folder at all.
        int error = Sys_CreateFolderTreeNoting(utf8, &made);
        if (!f.needed) {
            continue;
        }
        if (error == 0 && MT_FolderRefusal(utf8, why) == 0) {
            continue;
        }
        if (error != 0 && MT_FolderRefusal(utf8, why) != ENOTDIR) {
            why->error = error;  // the folder is not there to be asked: why it could not be made
        }
        // A start that cannot go on leaves the folders as it found them.
        Sys_RemoveMadeFolders(&made);
        return 0;
    }
    return 1;
}

// A real description is a few hundred bytes; a huge file there is not one,
// and reading it whole would only cost memory.
enum { DROPBOX_INFO_MAX = 1 << 16 };

const char16_t *Win_FindDropboxInfo(void) {
    static char16_t info[MT_PATH_SIZE];
    char home[4096];
    const char *h = getenv("HOME");
    struct stat st;
    if (!h || h[0] != '/' || snprintf(home, sizeof(home), "%s/.dropbox/info.json", h) >= (int)sizeof(home) ||
        stat(home, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > DROPBOX_INFO_MAX ||
        Str_Utf8ToWide(info, home, MT_PATH_SIZE) < 0) {
        return nullptr;
    }
    return info;
}

int Win_GetDropboxPath(char16_t *buffer) {
    const char16_t *info = Win_FindDropboxInfo();
    if (!info) {
        return 0;
    }
    char *text = MT_ReadTextFile(info);
    if (!text) {
        return 0;
    }
    int found = 0;
    cJSON *root = cJSON_Parse(text);
    cJSON *personal = cJSON_GetObjectItem(root, "personal");
    cJSON *path = cJSON_GetObjectItem(personal, "path");  // the key compares without case
    if (cJSON_IsString(path) && path->valuestring) {
        found = Str_Utf8ToWide(buffer, path->valuestring, MT_PATH_SIZE) >= 0;
    }
    cJSON_Delete(root);
    Mem_Free(text);
    return found;
}

// The longest name the folder of the first `length` bytes of `path` takes;
// the nearest folder that exists answers for the ones still to be made.
static long LongestNameIn(const char *path, size_t length) {
    char folder[4 * MT_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%.*s", (int)length, path);
    for (;;) {
        const char *asked = folder[0] ? folder : path[0] == '/' ? "/" : ".";
        long longest = pathconf(asked, _PC_NAME_MAX);
        if (longest > 0) {
            return longest;
        }
        char *slash = strrchr(folder, '/');
        if (!folder[0] || (slash == folder && !folder[1])) {
            return 255;  // the common longest name
        }
        if (!slash) {
            folder[0] = 0;
        } else {
            slash[slash == folder ? 1 : 0] = 0;
        }
    }
}

int MT_PathLimit(const char16_t *path) {
    if (Str_WideLength(path) >= MT_PATH_SIZE) {
        return MT_PATH_TOO_LONG;
    }
    char system[4 * MT_PATH_SIZE];
    if (Str_WideToUtf8(system, path, (int)sizeof(system)) < 0) {
        return MT_PATH_TOO_LONG;
    }
    for (char *name = system; *name;) {
        while (*name == '/') {
            name++;
        }
        size_t length = strcspn(name, "/");
        if (length > 0 && (long)length > LongestNameIn(system, (size_t)(name - system))) {
            return MT_PATH_NAME_TOO_LONG;
        }
        name += length;
    }
    return MT_PATH_FITS;
}

int MT_FullPath(const char16_t *path, char16_t out[MT_PATH_SIZE]) {
    char16_t joined[2 * MT_PATH_SIZE + 8];
    int length = Str_WideLength(path);
    if (length == 0 || length >= MT_PATH_SIZE) {
        return 0;
    }
    if (path[0] == u'/') {
        Str_WideCopy(joined, path, (int)(sizeof(joined) / sizeof(joined[0])));
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof(cwd)) || Str_Utf8ToWide(joined, cwd, MT_PATH_SIZE) < 0) {
            return 0;
        }
        int n = Str_WideLength(joined);
        joined[n] = u'/';
        Str_WideCopy(joined + n + 1, path, MT_PATH_SIZE);
    }
    // Rebuild component by component; ".." above the root stays at the root.
    char16_t result[sizeof(joined) / sizeof(joined[0])];
    int used = 0;
    const char16_t *p = joined;
    while (*p) {
        while (*p == u'/') {
            p++;
        }
        const char16_t *start = p;
        while (*p && *p != u'/') {
            p++;
        }
        int n = (int)(p - start);
        if (n == 0 || (n == 1 && start[0] == u'.')) {
            continue;
        }
        if (n == 2 && start[0] == u'.' && start[1] == u'.') {
            while (used > 0 && result[used - 1] != u'/') {
                used--;
            }
            if (used > 0) {
                used--;  // the separator before the dropped name
            }
            continue;
        }
        result[used++] = u'/';
        memcpy(result + used, start, (size_t)n * sizeof(char16_t));
        used += n;
    }
    if (used == 0) {
        result[used++] = u'/';
    }
    if (used >= MT_PATH_SIZE) {
        return 0;
    }
    result[used] = 0;
    Str_WideCopy(out, result, MT_PATH_SIZE);
    return 1;
}
