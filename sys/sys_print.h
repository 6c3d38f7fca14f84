// Printers through CUPS: the printer list with the default marked, the paper
// a printer is set to, and handing a file to the spooler. Every call to CUPS
// goes through one table, which tests replace to see what would be printed.
#pragma once

#define SYS_PRINTER_NAME 256

struct sys_printer_t {
    char name[SYS_PRINTER_NAME];
    int is_default;
};

struct sys_print_calls_t {
    // Fills at most `capacity` printers; answers how many.
    int (*list)(sys_printer_t *out, int capacity);
    // The paper of a printer in millimetres; 0 when it is not known.
    int (*paper)(const char *printer, double *width_mm, double *height_mm);
    // Sends a PNG file to a printer, to be printed at `dpi`; 1 when the job
    // was queued, else 0 with the spooler's reason in `error` (UTF-8, cut to
    // `error_size`; empty when it gave none).
    int (*submit)(const char *printer, const char *file, const char *title, int dpi, char *error, int error_size);
};

// The table in use (CUPS itself until a test puts its own in place).
extern sys_print_calls_t sys_print;
// The CUPS calls, to put back after a test.
extern const sys_print_calls_t sys_print_cups;
