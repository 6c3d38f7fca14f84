// The export save dialog: the system's file dialog titled "Export", opened on
// the type of the format being exported. The answer is a path the user
// picked; it is taken whole or not at all, since a path cut short would
// write somewhere the user never chose.
#include "win/win_export.h"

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

int Win_ExportDialog(char16_t out[WIN_EXPORT_PATH], const char16_t *extension) {
    int32_t type = Win_ExportTypeIndex(extension);
    char16_t chosen[261];
    if (!Win_SaveFileDialogEx(chosen, textExportDialogTitle, textExportDialogTitle, export_filter, type,
                              Win_ExportTypeExtension(type))) {
        return 0;
    }
    if (Str_WideLength(chosen) > WIN_EXPORT_PATH - 1) {
        return 0;
    }
    Str_WideCopy(out, chosen, WIN_EXPORT_PATH);
    return 1;
}

int Win_DragOutFile(const char16_t *path) {
    char name[4 * 261];
    if (path == nullptr || Str_WideToUtf8(name, path, (int)sizeof(name)) < 0) {
        return -1;
    }
    return Sys_DragOutFile(name);
}
