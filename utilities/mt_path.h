// Where the program's folders are: the one source of every folder path.
#pragma once

enum {
    PATH_APP = 0,
    PATH_RECOVERY = 1,
    PATH_FONTS = 2,
    PATH_TEMP = 3,
    PATH_LOG = 4,
    PATH_BRUSH = 5,
    PATH_COLOR = 6,
    PATH_CONFIG = 7,
    PATH_EXPORT = 8,
    PATH_DOCUMENTS = 9,
    PATH_PICTURES = 10,
    PATH_DESKTOP = 11,
    PATH_DROPBOX = 12,
    PATH_ONEDRIVE = 13,
    PATH_CACHE = 14,  // the program's private cache folder
};

#define MT_PATH_SIZE 261

// The folder of `kind` followed by `name` (may be null) in a buffer of 261
// units; null when the folder is unknown or the result would not fit.
char16_t *MT_GetPathEx(int kind, const char16_t *name, char16_t *buffer);
// Local application data folder + "/Corvella"; 0 on failure.
int GetAppDataPath(char16_t *buffer);
// Documents folder + "/Corvella"; 0 on failure.
int GetDocumentsPath(char16_t *buffer);
// Why a folder of the program's takes no file.
struct mt_folder_refusal_t {
    int error;              // the system's errno; ENOTDIR when a file stands in the way
    char folder[4096];      // the folder
    char in_the_way[4096];  // the file that stands where the folder or one of its parents belongs, or ""
};
// Whether a file can be made in the folder: 0, or the errno with the
// refusal filled in.
int MT_FolderRefusal(const char *folder, mt_folder_refusal_t *refusal);
// Makes the program's folders where they are missing and makes sure each
// one the start needs takes a file. 1 when they do; else 0, with the first
// refusal (when `refusal` is not null) and every folder this call made
// taken away again. The recovery folder, and the local data folder that
// holds it, are made where they can be: a start on a document of its own
// needs neither, and the start and the work that need them tell the person.
int MT_CreateFolders(mt_folder_refusal_t *refusal = nullptr);
// The absolute form of a path (relative ones start in the working folder),
// without "." and ".." names or doubled separators; 0 when the path is
// empty or the result does not fit.
int MT_FullPath(const char16_t *path, char16_t out[MT_PATH_SIZE]);
// One limit for a file's path wherever a file is named (a document opened
// or saved, a picture exported, and the words that refuse one): at most
// MT_PATH_SIZE - 1 units, and no name in it longer than its folder takes
// (bytes of UTF-8, asked of the nearest folder that exists). A path that
// passes it is refused whole, never cut.
enum { MT_PATH_FITS = 0, MT_PATH_TOO_LONG = 1, MT_PATH_NAME_TOO_LONG = 2 };
int MT_PathLimit(const char16_t *path);
// "info.json" of the Dropbox client, or null when the client is absent.
const char16_t *Win_FindDropboxInfo(void);
// 1 with the Dropbox folder in the buffer, or 0.
int Win_GetDropboxPath(char16_t *buffer);
