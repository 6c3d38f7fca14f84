// Saving into a cloud-synchronised folder. The document file is a database
// that changes in many small writes, which a synchronising client can tear
// apart; a save into the folder named by the client's own description file
// is held back behind a warning, and the path waits here for the user's
// answer.
//
// The description file is outside input: it is read only up to a small
// size, a damaged or strange one names no folder, and paths are compared
// as whole folders after "." and ".." and symbolic links are resolved, so
// "/home/me/Dropbox2" is not inside "/home/me/Dropbox".
#include <cjson/cJSON.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "corvella/app/com_local.h"
#include "corvella/app/com_shell.h"
#include "corvella/texts/text.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"

#define INFO_LIMIT 65536
#define PANEL_INFO_SAVE_CLOUD 44

char16_t com_pending_save_path[COM_PENDING_SAVE_PATH];

// The start warns the same way about a document opened from such a folder.
const char16_t *textOpenCloudWarningTitle = u"Warning";
const char16_t *textOpenCloudWarning =
    u"Opening a file directly from a cloud folder (Dropbox, OneDrive, Google Drive) is risky. This is because "
    u"Corvella uses the file as a database and make many small changes. Please close Corvella and move this file "
    u"to another folder before opening it.";

static int ReadSmallFile(const char *path, char *out, size_t size) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        return 0;
    }
    size_t got = fread(out, 1, size - 1, f);
    int whole = got < size - 1 || fgetc(f) == EOF;
    fclose(f);
    out[got] = 0;
    return whole && got > 0;
}

// An absolute folder, other than the root, as the system resolves it (its
// own letters when it does not exist).
static int Normalise(const char *path, char out[PATH_MAX]) {
    if (path == nullptr || path[0] != '/' || strlen(path) >= PATH_MAX) {
        return 0;
    }
    char16_t wide[MT_PATH_SIZE], full[MT_PATH_SIZE];
    char lexical[PATH_MAX];
    if (Str_Utf8ToWide(wide, path, MT_PATH_SIZE) < 0 || !MT_FullPath(wide, full) ||
        Str_WideToUtf8(lexical, full, PATH_MAX) < 0) {
        return 0;
    }
    if (!realpath(lexical, out)) {
        strcpy(out, lexical);
    }
    size_t n = strlen(out);
    while (n > 1 && out[n - 1] == '/') {
        out[--n] = 0;
    }
    return strcmp(out, "/") != 0;
}

static int FolderOf(cJSON *root, const char *account, char out[PATH_MAX]) {
    cJSON *path = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, account), "path");
    return cJSON_IsString(path) && path->valuestring != nullptr && Normalise(path->valuestring, out);
}

int32_t Com_ReadCloudFolders(const char *info_path, char folders[2][PATH_MAX]) {
    static char text[INFO_LIMIT];
    if (!ReadSmallFile(info_path, text, sizeof(text))) {
        return 0;
    }
    cJSON *root = cJSON_ParseWithLength(text, strlen(text));
    int32_t count = 0;
    if (cJSON_IsObject(root)) {
        for (const char *account : {"personal", "business"}) {
            count += FolderOf(root, account, folders[count]);
        }
    }
    cJSON_Delete(root);
    return count;
}

static int Inside(const char *path, const char *folder) {
    size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == 0);
}

// The file's folder resolved (the file itself may not exist yet) with its
// name after it.
static int NormaliseFile(const char16_t *path, char out[PATH_MAX]) {
    char narrow[PATH_MAX];
    if (Str_WideToUtf8(narrow, path, PATH_MAX) < 0) {
        return 0;
    }
    char *slash = strrchr(narrow, '/');
    if (slash == nullptr || slash == narrow) {
        return Normalise(narrow, out);
    }
    *slash = 0;
    char folder[PATH_MAX];
    size_t folder_length = 0, name_length = strlen(slash + 1);
    if (!Normalise(narrow, folder) || (folder_length = strlen(folder)) + name_length + 2 > PATH_MAX) {
        return 0;
    }
    memcpy(out, folder, folder_length);
    out[folder_length] = '/';
    memcpy(out + folder_length + 1, slash + 1, name_length + 1);
    return 1;
}

int32_t Com_IsInCloudFolder(const char16_t *path) {
    const char *home = getenv("HOME");
    char info[PATH_MAX], folders[2][PATH_MAX], file[PATH_MAX];
    if (path == nullptr || home == nullptr || home[0] != '/' ||
        snprintf(info, sizeof(info), "%s/.dropbox/info.json", home) >= (int)sizeof(info) ||
        !NormaliseFile(path, file)) {
        return 0;
    }
    int32_t count = Com_ReadCloudFolders(info, folders);
    for (int32_t i = 0; i < count; i++) {
        if (Inside(file, folders[i])) {
            return 1;
        }
    }
    return 0;
}

void Com_SaveOrWarn(const char16_t *path, int32_t copy) {
    if (Str_WideLength(path) < COM_PENDING_SAVE_PATH && Com_IsInCloudFolder(path)) {
        Str_WideCopy(com_pending_save_path, path, COM_PENDING_SAVE_PATH);
        Shell_OpenPanel(PANEL_INFO_SAVE_CLOUD);
        return;
    }
    if (copy) {
        Com_SaveCopyAs(path);
    } else {
        Com_SaveAndWait(path);
    }
}

void Com_SavePending(void) {
    if (com_pending_save_path[0] == 0) {
        return;
    }
    char16_t path[COM_PENDING_SAVE_PATH];
    Str_WideCopy(path, com_pending_save_path, COM_PENDING_SAVE_PATH);
    com_pending_save_path[0] = 0;
    if (SV_HasFileName()) {
        Com_SaveCopyAs(path);
    } else {
        Com_SaveAndWait(path);
    }
}
