// Printers through CUPS. A printer named by the user is looked up among the
// destinations CUPS lists; nothing here ever builds a command line, so a
// printer or file name reaches the spooler only as the value it is.
#include "sys/sys_print.h"

#include <cups/cups.h>
#include <stdio.h>
#include <string.h>

static int ListPrinters(sys_printer_t *out, int capacity) {
    cups_dest_t *dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    int n = 0;
    for (int i = 0; i < count && n < capacity; i++) {
        if (dests[i].instance != nullptr || strlen(dests[i].name) >= SYS_PRINTER_NAME) {
            continue;
        }
        snprintf(out[n].name, SYS_PRINTER_NAME, "%s", dests[i].name);
        out[n].is_default = dests[i].is_default;
        n++;
    }
    cupsFreeDests(count, dests);
    return n;
}

static int PrinterPaper(const char *printer, double *width_mm, double *height_mm) {
    cups_dest_t *dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t *dest = cupsGetDest(printer, nullptr, count, dests);
    int found = 0;
    const char *media = dest ? cupsGetOption("media", dest->num_options, dest->options) : nullptr;
    if (media != nullptr) {
        pwg_media_t *size = pwgMediaForPWG(media);
        if (size == nullptr) {
            size = pwgMediaForLegacy(media);
        }
        if (size != nullptr && size->width > 0 && size->length > 0) {
            *width_mm = size->width / 100.0;
            *height_mm = size->length / 100.0;
            found = 1;
        }
    }
    cupsFreeDests(count, dests);
    return found;
}

static int SubmitFile(const char *printer, const char *file, const char *title, int dpi, char *error, int error_size) {
    char ppi[16];
    snprintf(ppi, sizeof(ppi), "%d", dpi);
    cups_option_t *options = nullptr;
    int n = 0;
    // The picture's own resolution sets its printed size; turning is ours.
    n = cupsAddOption("ppi", ppi, n, &options);
    n = cupsAddOption("orientation-requested", "3", n, &options);
    int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer, file, title, n, options);
    cupsFreeOptions(n, options);
    if (job <= 0 && error && error_size > 0) {
        const char *reason = cupsLastErrorString();
        snprintf(error, (size_t)error_size, "%s", reason ? reason : "");
    }
    return job > 0;
}

const sys_print_calls_t sys_print_cups = {ListPrinters, PrinterPaper, SubmitFile};
sys_print_calls_t sys_print = sys_print_cups;
