// Printing a picture at its own physical size: a picture of 600 x 600 pixels
// at 300 dpi prints as a two-inch square whatever the paper. The picture is
// never scaled to fit; it is only turned when that lets a wide picture fit
// across the paper and the user allows it. What reaches the spooler is an
// opaque PNG carrying the picture's resolution, written to a private
// temporary file that is removed again once the spooler has its copy.
#include "win/win_printer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sys/sys_print.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

// Paper assumed for a printer that does not say which it holds: A4.
#define DEFAULT_PAPER_WIDTH_MM 210.0
#define DEFAULT_PAPER_HEIGHT_MM 297.0

static char16_t printer_names[WIN_MAX_PRINTERS][WIN_PRINTER_NAME];
static const char16_t *printer_list[WIN_MAX_PRINTERS + 1];

int32_t Win_ListPrinters(const char16_t *const **out_names, int32_t *out_default) {
    sys_printer_t printers[WIN_MAX_PRINTERS];
    int count = sys_print.list(printers, WIN_MAX_PRINTERS);
    int32_t n = 0;
    *out_default = -1;
    for (int i = 0; i < count; i++) {
        if (Str_Utf8ToWide(printer_names[n], printers[i].name, WIN_PRINTER_NAME) < 0) {
            continue;
        }
        if (printers[i].is_default) {
            *out_default = n;
        }
        printer_list[n] = printer_names[n];
        n++;
    }
    printer_list[n] = nullptr;
    *out_names = printer_list;
    return n;
}

// A quarter turn counter-clockwise: the new pixel in row j, column i is the
// old one in row i, column width - 1 - j.
static im_rgba8_t *TurnLeft(const im_rgba8_t *pixels, int32_t width, int32_t height) {
    im_rgba8_t *out = (im_rgba8_t *)Mem_Alloc((int64_t)width * height * (int64_t)sizeof(im_rgba8_t));
    if (out == nullptr) {
        return nullptr;
    }
    for (int32_t j = 0; j < width; j++) {
        for (int32_t i = 0; i < height; i++) {
            out[(int64_t)j * height + i] = pixels[(int64_t)i * width + (width - 1 - j)];
        }
    }
    return out;
}

int32_t Win_PrintImage(const char16_t *printer, int32_t width, int32_t height, int32_t dpi, const im_rgba8_t *pixels,
                       int32_t flags, char *reason, int32_t reason_size) {
    if (reason && reason_size > 0) {
        reason[0] = 0;
    }
    char name[4 * WIN_PRINTER_NAME];
    if (pixels == nullptr || width <= 0 || height <= 0 || dpi <= 0 ||
        Str_WideToUtf8(name, printer, (int)sizeof(name)) < 0) {
        Print_Printf("Error: Couldn't get CreateDC() for the printer %ls\n", printer ? printer : u"");
        return WIN_PRINT_BAD_PICTURE;
    }
    double paper_width = DEFAULT_PAPER_WIDTH_MM, paper_height = DEFAULT_PAPER_HEIGHT_MM;
    sys_print.paper(name, &paper_width, &paper_height);
    double dots_per_mm = dpi * 39.3701 / 1000.0;

    im_rgba8_t *turned = nullptr;
    const im_rgba8_t *source = pixels;
    if (width / dots_per_mm > paper_width && height < width && (flags & WIN_PRINT_ROTATE)) {
        turned = TurnLeft(pixels, width, height);
        if (turned == nullptr) {
            Print_Printf("Error: CreateDIBSection() returned NULL\n");
            return WIN_PRINT_NO_MEMORY;
        }
        source = turned;
        int32_t swap = width;
        width = height;
        height = swap;
    }

    int64_t count = (int64_t)width * height;
    im_rgba8_t *opaque = (im_rgba8_t *)Mem_Alloc(count * (int64_t)sizeof(im_rgba8_t));
    if (opaque == nullptr) {
        Print_Printf("Error: CreateDIBSection() returned NULL\n");
        Mem_Free(turned);
        return WIN_PRINT_NO_MEMORY;
    }
    for (int64_t i = 0; i < count; i++) {
        const im_rgba8_t p = source[i];
        int32_t white = 255 - p.a;
        opaque[i] = {(uint8_t)(p.r * p.a / 255 + white), (uint8_t)(p.g * p.a / 255 + white),
                     (uint8_t)(p.b * p.a / 255 + white), 255};
    }

    char16_t folder[MT_PATH_SIZE];
    char16_t file[MT_PATH_SIZE];
    char file_utf8[4 * MT_PATH_SIZE];
    char pattern[4 * MT_PATH_SIZE];
    int written = 0;
    if (MT_GetPathEx(PATH_TEMP, nullptr, folder) != nullptr && Str_WideToUtf8(pattern, folder, (int)sizeof(pattern)) >= 0 &&
        Str_Printf(pattern + strlen(pattern), (int)(sizeof(pattern) - strlen(pattern)), "%sprint-XXXXXX.png",
                   pattern[0] && pattern[strlen(pattern) - 1] == '/' ? "" : "/") > 0) {
        // The name is made and taken at once, so nobody can place a link there.
        int fd = mkstemps(pattern, 4);
        if (fd >= 0) {
            close(fd);
            snprintf(file_utf8, sizeof(file_utf8), "%s", pattern);
            written = Str_Utf8ToWide(file, file_utf8, MT_PATH_SIZE) >= 0 &&
                      Im_WriteFile(file, width, height, 100, dpi, opaque);
            if (!written) {
                unlink(file_utf8);
            }
        }
    }
    int32_t result = WIN_PRINT_DONE;
    if (!written) {
        Print_Printf("Error: StartDoc() returned NULL\n");
        result = WIN_PRINT_NO_FILE;
    } else {
        char refusal[256] = {};
        if (!sys_print.submit(name, file_utf8, "Corvella", dpi, refusal, (int)sizeof(refusal))) {
            Print_Printf("Error: StartDoc() returned NULL (%s)\n", refusal);
            result = WIN_PRINT_REFUSED;
            if (reason && reason_size > 0) {
                snprintf(reason, (size_t)reason_size, "%s", refusal);
            }
        }
        unlink(file_utf8);
    }
    Mem_Free(opaque);
    Mem_Free(turned);
    return result;
}
