// Printing a picture at its physical size, and the list of printers.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

#define WIN_MAX_PRINTERS 64
#define WIN_PRINTER_NAME 256

// Bit 0 of Win_PrintImage's flags: the picture may be turned by 90 degrees
// when it does not fit across the paper.
#define WIN_PRINT_ROTATE 1

// The printers (at most 64), each name in a static buffer; `out_default` is
// the index of the default printer, -1 when there is none.
int32_t Win_ListPrinters(const char16_t *const **out_names, int32_t *out_default);
// What became of a print.
enum {
    WIN_PRINT_DONE = 0,         // the spooler has the job
    WIN_PRINT_BAD_PICTURE = 1,  // no pixels, no size or a printer name that cannot be passed on
    WIN_PRINT_NO_MEMORY = 2,
    WIN_PRINT_NO_FILE = 3,      // the file for the spooler could not be written
    WIN_PRINT_REFUSED = 4,      // the spooler refused the job
};

// Prints 8-bit RGBA pixels (rows top-down) at `dpi` on the named printer,
// laid over white; WIN_PRINT_*. Failures are also printed to the console;
// the spooler's own reason for a refusal goes to `reason` (UTF-8, empty
// when it gave none) when one is given.
int32_t Win_PrintImage(const char16_t *printer, int32_t width, int32_t height, int32_t dpi, const im_rgba8_t *pixels,
                       int32_t flags, char *reason = nullptr, int32_t reason_size = 0);
