// The export save dialog: the system's file dialog titled "Export", opened on
// the type of the format being exported. The answer is a path the user
// picked; it is taken whole or not at all, since a path cut short would
// write somewhere the user never chose.
#include "win/win_export.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "sys/sys.h"
#include "sys/sys_dragout.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

const char16_t *textExportDialogTitle = u"Export";

// Descriptions and patterns, each ended by a zero; the list by a second one.
static const char16_t export_filter[] =
    u"All Image Files\0*.png;*.psd;*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.tiff;*.tif;*.tga;*.tpic;*.bmp;*.dib\0"
    u"JPEG\0*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi\0"
    u"TARGA\0*.tga;*.tpic\0"
    u"BMP\0*.bmp;*.dib\0"
    u"PNG\0*.png\0"
    u"PSD\0*.psd\0"
    u"TIFF\0*.tiff;*.tif\0"
    u"All Files (*.*)\0*.*\0";

// Indexed by type (entry 0 stands before the first type); the last type has
// no extension of its own.
static const char16_t *const export_extensions[WIN_EXPORT_TYPES + 1] = {u"",    u"",    u"jpg", u"tga", u"bmp",
                                                                        u"png", u"psd", u"tif", nullptr};

#define TYPE_PNG 5

int32_t Win_ExportTypeIndex(const char16_t *extension) {
    for (int32_t i = 0; i <= WIN_EXPORT_TYPES && extension != nullptr; i++) {
        const char16_t *e = export_extensions[i];
        if (e == nullptr) {
            continue;
        }
        int32_t k = 0;
        while (e[k] && e[k] == extension[k]) {
            k++;
        }
        if (e[k] == 0 && extension[k] == 0) {
            return i;
        }
    }
    return TYPE_PNG;
}

const char16_t *Win_ExportTypeExtension(int32_t index) {
    return index >= 0 && index <= WIN_EXPORT_TYPES ? export_extensions[index] : nullptr;
}

// The folder of the last export chosen in the dialog, this session.
static char16_t last_folder[261];

static int IsFolder(const char *path) {
    struct stat st;
    return path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the dialog opens: the folder of the last export while it is there,
// else the person's pictures folder, else their home. A folder path ends in
// '/' so that the dialog opens in it rather than offering its name.
static void DialogStart(char16_t start[261]) {
    start[0] = 0;
    char folder[4096];
    if (last_folder[0] && Str_WideToUtf8(folder, last_folder, sizeof(folder)) >= 0 && IsFolder(folder)) {
        Str_WideCopy(start, last_folder, 261);
        return;
    }
    if (Sys_GetFolder(SYS_FOLDER_PICTURES, folder, sizeof(folder)) != 0 || !IsFolder(folder)) {
        const char *home = getenv("HOME");
        Str_Printf(folder, sizeof(folder), "%s", home && home[0] == '/' ? home : "");
    }
    if (!IsFolder(folder) || Str_Utf8ToWide(start, folder, 259) < 0) {
        start[0] = 0;
        return;
    }
    if (Str_WideEndsWith(start, u"/") != 0) {
        Str_WideCat(start, u"/");
    }
}

int Win_ExportDialog(char16_t out[WIN_EXPORT_PATH], const char16_t *extension) {
    int32_t type = Win_ExportTypeIndex(extension);
    char16_t chosen[261];
    DialogStart(chosen);
    if (!Win_SaveFileDialogEx(chosen, textExportDialogTitle, textExportDialogTitle, export_filter, type,
                              Win_ExportTypeExtension(type))) {
        return 0;
    }
    Str_WideCopy(out, chosen, WIN_EXPORT_PATH);
    Str_WideCopy(last_folder, chosen, 261);
    char16_t *name = (char16_t *)Str_WideFileName(last_folder);
    *name = 0;  // the folder with its '/'
    return 1;
}

int Win_DragOutFile(const char16_t *path) {
    char name[4 * 261];
    if (path == nullptr || Str_WideToUtf8(name, path, (int)sizeof(name)) < 0) {
        return -1;
    }
    return Sys_DragOutFile(name);
}
