// The interface's console commands: quitting, help and manual pages, timing,
// the crash-handling drills, the version, memory and picture reports, the
// widget tree and the developer commands for pictures and translations.
//
// What must never happen: a drill that hangs, crashes or ends the program
// without the user typing its confirmation word, or a path that is cut short
// and so names another file. Every command that reads or writes a file takes
// the user's UTF-8 path whole and refuses one longer than a path may be.
#include "corvella/app/com_console.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "corvella/app/com_media.h"
#include "corvella/app/com_public.h"
#include "corvella/translate/com_translate.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/command.h"
#include "utilities/framelog.h"
#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "win_version.h"

// Both the limit given to Str_Utf8ToWide and the size of each wide buffer in the handlers, so the
// two must stay equal.
#define CONSOLE_PATH_UNITS 261

// Description and synopsis are themselves format strings that receive the command's name, so each
// may hold at most one %s and a literal percent sign must be doubled. Text without a %s, as
// Panic_f passes, simply ignores the name.
void Com_PrintManual(const char *name, const char *description, const char *synopsis) {
    Print_Printfln("NAME");
    Print_Printfln(description, name);
    Print_Printfln("SYNOPSIS");
    Print_Printfln(synopsis, name);
}

// The command's argument or "" when the interpreter gave fewer.
static const char *Arg(int argc, char **argv, int i) { return i < argc && argv[i] ? argv[i] : ""; }

// The UTF-8 path as UTF-16; 0 when it does not fit a path.
static int WidePath(char16_t *out, const char *path) {
    // A negative result is the failure sign. The caller's buffer must hold CONSOLE_PATH_UNITS
    // units.
    return Str_Utf8ToWide(out, path, CONSOLE_PATH_UNITS) >= 0;
}

/*
==============================================================================
Quitting, help and the command list
==============================================================================
*/

static void Quit_f(int argc, char **argv) {
    // Handlers make this test before doing any work. Man_f depends on it, since it shows a manual
    // by running the handler with "?" as its argument.
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Run the File > Close message", "    %s");
        return;
    }
    const int32_t file_close = ACTION_FILE_CLOSE;
    action_t *action = Com_FindAction(file_close);
    // Without a registered action the message is still sent, with 0 as its value.
    Com_ExecuteAction(file_close, action ? action->value : 0, nullptr, nullptr, 0, 0);
}

// Registered as both "?" and "help", so the manual prints whichever name was typed. There is no
// help test because help is all it prints.
static void Help_f(int, char **argv) {
    Com_PrintManual(argv[0], "    %s -- Help for the console", "    %s");
    Print_Printfln("DESCRIPTION");
    Print_Printfln("    * Press tab to auto complete a command.");
    Print_Printfln("    * Write ? after a command to get help.");
}

static void Man_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Show the man-ual for a particular command.", "    %s <command>");
        Print_Printfln("EXAMPLES");
        Print_Printfln("    %s quit, show information about the quit command", argv[0]);
        return;
    }
    const char *name = Arg(argc, argv, 1);
    if (!name[0]) {
        Print_Printfln("Error: You must specify a <command>");
        return;
    }
    cmd_t *command = Cmd_Find(name);
    if (!command) {
        Print_Printfln("Error: Unknown command \"%s\"", name);
        return;
    }
    // Padded like the interpreter's vectors, so a handler reading further
    // arguments reads empty text.
    static char question[] = "?";
    static char empty[] = "";
    char *args[8] = {(char *)command->name, question, empty, empty, empty, empty, empty, empty};
    // A count of 2 makes the handler see its name followed by "?", so it prints its manual and
    // returns. A handler that did not test for help first would carry out its command here.
    command->handler(2, args);
}

static void List_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- List all commands", "    %s");
        return;
    }
    // The order the interpreter searches in: a command found moves to the
    // list's end, so the one used last comes first.
    Print_Printfln("Commands:");
    // cmd_list is only the head of a ring, so the walk stops on returning to it. Going by prev
    // starts from the end of the list.
    for (cmd_t *c = cmd_list.prev; c && c != &cmd_list; c = c->prev) {
        Print_Printfln("    %s", c->name);
    }
    Print_Printfln("Variables:");
    // The lock is held over the whole walk so that no variable can be linked in or out between two
    // steps.
    Spin_Lock(&cvar_lock);
    for (cvar_t *v = cvar_list.next; v && v != &cvar_list; v = v->next) {
        Print_Printfln("    %s", v->name);
    }
    Spin_Unlock(&cvar_lock);
}

static void Time_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Time command execution", "    %s <command> [...]");
        return;
    }
    const char *name = Arg(argc, argv, 1);
    if (!name[0]) {
        Print_Printfln("Error: You must specify a <command> to run");
        return;
    }
    cmd_t *command = Cmd_Find(name);
    if (!command) {
        Print_Printfln("Error: Unknown command '%s'", name);
        return;
    }
    uint32_t start = Std_Milliseconds();
    // Shifting by one gives the timed command its own name as argv[0]: "time list x" arrives with
    // argc 3 and runs List_f with argc 2. Only the time until the handler returns is measured, not
    // work it leaves for later.
    command->handler(argc - 1, argv + 1);
    uint32_t end = Std_Milliseconds();
    // The subtraction is unsigned, so a millisecond counter that wraps during the run still gives
    // the right span: from 0xFFFFFFF0 to 0x10 is 32 ms, printed as 0.032.
    Print_Printfln("time: %.3f seconds", (double)(end - start) / 1000.0);
}

/*
==============================================================================
Drills for the crash handling
==============================================================================
*/

// The drills stay in every build: they are how the crash and panic
// handling is checked on a user's machine, and none acts without its word.
static int Confirmed(const char *word) { return strcasecmp(word, "y") == 0; }

static void Hang_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Make Corvella hang", "    %s <milliseconds> <yes, y>");
        return;
    }
    // The confirmation is the second argument here, after the time. A missing one reads as empty
    // text and so refuses.
    if (!Confirmed(Arg(argc, argv, 2))) {
        Print_Printfln("Error: You must write y after command to confirm");
        return;
    }
    // Text that is not a number gives 0 and ends the wait at once. Negative values are raised to
    // 0, since -1 cast to unsigned would wait about 49 days, and large ones are capped at
    // 0x7FFFFFFF, about 24 days.
    long ms = strtol(Arg(argc, argv, 1), nullptr, 10);
    uint32_t wait = ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32_t)ms;
    uint32_t start = Std_Milliseconds();
    // The loop keeps the calling thread busy on purpose and returns only when the time is up.
    // Comparing the unsigned difference, not an end time, keeps it correct when the counter wraps.
    while (Std_Milliseconds() - start < wait) {
        __builtin_ia32_pause();
    }
}

static void Crash_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Make Corvella crash", "    %s <y>");
        return;
    }
    if (!Confirmed(Arg(argc, argv, 1))) {
        Print_Printfln("Error: You must write Y after command to confirm");
        return;
    }
    // The same end as a stray pointer: the fault handling sees a real fault.
    raise(SIGSEGV);
    // Reached only if the signal is ignored or its handler returns; the program then ends here all
    // the same.
    abort();
}

static void Panic_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    panic -- Make Corvella panic", "    panic <y> [message]");
        return;
    }
    int confirmed = 0;
    const char *message = "User generated panic";
    for (int i = 1; i < argc; i++) {
        // Only the first argument can confirm. In "panic y y" the second y is taken as the
        // message.
        if (i == 1 && Confirmed(argv[i])) {
            confirmed = 1;
        } else if (argv[i][0]) {
            message = argv[i];
        }
    }
    if (!confirmed) {
        Print_Printfln("Error: You must type Y after panic command");
        return;
    }
    // The message goes in as an argument and not as the format, so percent signs typed by the user
    // are printed as they are.
    Win_ReportAssert("%s", message);
}

/*
==============================================================================
Version, console dump and profiler
==============================================================================
*/

static void Version_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Print current version number", "    %s");
        return;
    }
    Print_Printfln("%i.%i.%i", CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
}

static void Condump_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Print entire console to file", "    %s <path>");
        return;
    }
    const char *path = Arg(argc, argv, 1);
    if (!path[0]) {
        Print_Printfln("Error: You must specify a <path>");
        return;
    }
    char16_t wide[CONSOLE_PATH_UNITS];
    // The length is checked before fopen, because opening with "w" already creates or empties the
    // file. The file is opened by the UTF-8 path; the wide copy is what Com_SetWrittenFile
    // receives at the end.
    FILE *f = WidePath(wide, path) ? fopen(path, "w") : nullptr;
    if (!f) {
        Print_Printfln("Error: Couldn't write to file \"%s\"", Str_FileName(path));
        return;
    }
    // Copied under the lock and written after it: printing from another
    // thread must not wait for the disk.
    Spin_Lock(&print_lock);
    int64_t length = print_console_history.data ? print_console_history.length : 0;
    // The extra byte holds the terminator that Str_CountLines needs. With no history this is an
    // empty string, and the command writes an empty file and reports 0 lines.
    char *text = (char *)Mem_Alloc(length + 1);
    if (length) {
        memcpy(text, print_console_history.data, (size_t)length);
    }
    text[length] = 0;
    int lines = print_console_history.data ? Str_CountLines(text) : 0;
    Spin_Unlock(&print_lock);
    int ok = fwrite(text, 1, (size_t)length, f) == (size_t)length;
    // Buffered text may reach the disk only when the file is closed, so a full disk can show up
    // first in fclose. Using &= closes the file even when the write has already failed.
    ok &= fclose(f) == 0;
    Mem_Free(text);
    if (!ok) {
        Print_Printfln("Error: Couldn't write to file \"%s\"", Str_FileName(path));
        return;
    }
    Print_Printfln("Wrote %i lines to \"%s\"", lines, Str_FileName(path));
    Com_SetWrittenFile(wide);
}

static void Profile_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Print timings of last frame", "    %s");
        return;
    }
    FrameLog_RequestDump();
}

/*
==============================================================================
Memory reports
==============================================================================
*/

static void MemoryList_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- List all dynamic memory allocations", "    %s [filter]");
        return;
    }
    // Arg gives empty text for a missing argument, so argv[1] is used only when it exists and is
    // not empty. Otherwise "*" is the filter.
    const char *filter = Arg(argc, argv, 1)[0] ? argv[1] : "*";
    int64_t bytes = 0;
    int64_t blocks = 0;
    Spin_Lock(&heap_lock);
    char *report = Heap_Report(filter, &bytes, &blocks);
    // The lock covers only the building of the report. Printing and freeing it come afterwards, so
    // neither happens while this command holds heap_lock.
    Spin_Unlock(&heap_lock);
    if (report) {
        Print_Output(report);
        Mem_Free(report);
    }
    // A megabyte is counted here as 1000 * 1024 bytes, so 2048000 bytes print as 2.0 MB.
    // MemoryInfo_f divides by the same number, which keeps the two reports comparable.
    Print_Printfln("%lld blocks, %lld bytes (%.1f MB)", (long long)blocks, (long long)bytes,
                   (double)bytes / 1024000.0);
}

static void MemoryInfo_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Print memory info", "    %s");
        return;
    }
    int64_t heaps = 0;
    int64_t blocks = 0;
    int64_t bytes = 0;
    Heap_Totals(&heaps, &blocks, &bytes);
    Print_Printfln("   heaps: %i\n  blocks: %lld\n   bytes: %lld (%.1f MB)", (int)heaps, (long long)blocks,
                   (long long)bytes, (double)((float)bytes / 1024000.0f));
}

static void MemoryHunk_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Print hunk memory info", "    %s");
        return;
    }
    // Without a hunk the same line is printed with zeros, so the output keeps one form.
    if (!hunk) {
        Print_Printfln("%i bytes in %i blocks (prealloc: %i)", 0, 0, 0);
        return;
    }
    Print_Printfln("%i bytes in %i blocks (prealloc: %i)", hunk->used, hunk->count, hunk->capacity);
}

static void MemoryCheck_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Do a memory integrity check", "    %s");
        return;
    }
    Sanity(Heap_Default());
    // There is no result to test: getting to this line means that Sanity returned.
    Print_Printfln("Integrity check OK");
}

/*
==============================================================================
Pictures
==============================================================================
*/

static void ImageInfo_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Show information about an image file", "    %s <image-file>");
        return;
    }
    const char *path = Arg(argc, argv, 1);
    if (!path[0]) {
        Print_Printfln("Error: You must specify an <image-file>");
        return;
    }
    char16_t wide[CONSOLE_PATH_UNITS];
    im_info_t info = {};
    // A path that does not fit becomes an error code, so it shares the message below with the
    // failures of Im_GetInfo. The code must be negative for that test to catch it.
    int result = WidePath(wide, path) ? Im_GetInfo(wide, &info) : ERR_INVALID_FILE_NAME;
    if (result < 0) {
        const char *text = Std_ErrorText(result);
        Print_Printfln("\"%s\": %s", Str_FileName(path), text ? text : "An unknown error occurred");
        return;
    }
    Print_Printfln("     bytes : %i", info.file_size);
    Print_Printfln("     width : %i", info.width);
    Print_Printfln("    height : %i", info.height);
    Print_Printfln("    format : %s", info.format);
    Print_Printfln("       BPP : %i", info.bits_per_pixel);
    // Resolution is held in dots per metre, and a metre has 39.370079 inches: 2835 dots per metre
    // print as 72 DPI.
    Print_Printfln("     x-DPI : %.0f", info.dots_per_meter_x / 39.370079);
    Print_Printfln("     y-DPI : %.0f", info.dots_per_meter_y / 39.370079);
}

// Compares two pictures of the same size pixel by pixel, filling out with the differences and
// result with the counts and the largest one. The caller must have checked that the sizes match
// and must provide width * height pixels in all three buffers, as ImageDiff_f does. It returns 1
// in every case.
int Com_ImageDiff(const im_rgba8_t *a, const im_rgba8_t *b, int32_t width, int32_t height, im_rgba8_t *out,
                  com_image_diff_t *result) {
    *result = {};
    // Widened before multiplying, since 50000 by 50000 is 2500000000 and does not fit in 32 bits.
    int64_t pixels = (int64_t)width * height;
    for (int64_t i = 0; i < pixels; i++) {
        // The four channels are read as consecutive bytes starting at r, so this depends on
        // im_rgba8_t keeping the order r, g, b, a without padding.
        const uint8_t *pa = &a[i].r;
        const uint8_t *pb = &b[i].r;
        int d[4];
        int miss = 0;
        for (int c = 0; c < 4; c++) {
            d[c] = abs((int)pa[c] - (int)pb[c]);
            miss |= d[c] != 0;
        }
        uint8_t *po = &out[i].r;
        for (int c = 0; c < 3; c++) {
            // Differences are drawn ten times stronger so that small ones can be seen: 3 becomes
            // 30, and from 26 upwards the result is capped at 255.
            po[c] = (uint8_t)(10 * d[c] > 255 ? 255 : 10 * d[c]);
        }
        // The output is opaque everywhere. A pixel that differs only in alpha therefore counts as
        // a miss but is drawn black.
        po[3] = 255;
        if (!miss) {
            result->hits++;
            continue;
        }
        result->misses++;
        for (int c = 0; c < 4; c++) {
            // Strictly greater, so among equal differences the first pixel, and in it the first
            // channel, is reported. For identical pictures worst stays 0 at (0, 0).
            if (d[c] > result->worst) {
                result->worst = d[c];
                result->channel = c;
                // The running index is turned back into a position: with a width of 1920, index
                // 1930 is x 10, y 1.
                result->x = (int32_t)(i % width);
                result->y = (int32_t)(i / width);
            }
        }
    }
    return 1;
}

static void ImageDiff_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Create a diff image out of two images",
                        "    %s <image-file-1> <image-file-2> [image-output]");
        return;
    }
    const char *paths[3] = {Arg(argc, argv, 1), Arg(argc, argv, 2), Arg(argc, argv, 3)};
    if (!paths[0][0] || !paths[1][0]) {
        Print_Printfln("HELP: %s <image-file-1> <image-file-2> [image-output]", argv[0]);
        return;
    }
    char16_t wide[3][CONSOLE_PATH_UNITS] = {};
    im_rgba8_t *images[2] = {};
    int32_t widths[2] = {};
    int32_t heights[2] = {};
    // All three paths are converted before a picture is loaded, so an output path that is too long
    // fails early with nothing to free. An omitted output is skipped and its buffer stays empty.
    for (int k = 0; k < 3; k++) {
        if (paths[k][0] && !WidePath(wide[k], paths[k])) {
            Print_Printfln("Error: Couldn't read \"%s\"", Str_FileName(paths[k]));
            return;
        }
    }
    for (int k = 0; k < 2; k++) {
        int32_t dpi = 0;
        images[k] = (im_rgba8_t *)Im_LoadFile(wide[k], &widths[k], &heights[k], &dpi, 0);
        if (!images[k]) {
            Print_Printfln("Error: Couldn't read \"%ls\"", Str_WideFileName(wide[k]));
            // When the second picture fails the first is already loaded and must be freed; when
            // the first fails there is nothing to free.
            if (k == 1) {
                Mem_Free(images[0]);
            }
            return;
        }
    }
    if (widths[0] != widths[1]) {
        Print_Printfln("Error: Image width don't match (%i != %i)", widths[0], widths[1]);
    } else if (heights[0] != heights[1]) {
        Print_Printfln("Error: Image height don't match (%i != %i)", heights[0], heights[1]);
    } else {
        int64_t pixels = (int64_t)widths[0] * heights[0];
        // At least four bytes are requested, so a picture without pixels still gets a real buffer.
        im_rgba8_t *diff = (im_rgba8_t *)Mem_Alloc(pixels * 4 > 0 ? pixels * 4 : 4);
        memset(diff, 0, (size_t)(pixels > 0 ? pixels * 4 : 4));
        com_image_diff_t r;
        Com_ImageDiff(images[0], images[1], widths[0], heights[0], diff, &r);
        // Stands in as the divisor when there are no pixels, so the percentages come out as 0 and
        // not as a division by zero.
        double all = pixels > 0 ? (double)pixels : 1.0;
        Print_Printfln("     Hits : %i (%.1f%%)", (int)r.hits, 100.0 * (double)r.hits / all);
        Print_Printfln("     Miss : %i (%.1f%%)", (int)r.misses, 100.0 * (double)r.misses / all);
        // The channel number, 0 to 3, indexes the string to give its letter, so 2 prints B.
        Print_Printfln("    Worst : %i %c (%i, %i)", r.worst, "RGBA"[r.channel], r.x, r.y);
        if (paths[2][0]) {
            // Only a result above 0 counts as written, and only then is the file passed to
            // Com_SetWrittenFile.
            if (Im_WriteFile(wide[2], widths[0], heights[0], 100, 72, diff) > 0) {
                Com_SetWrittenFile(wide[2]);
            } else {
                Print_Printfln("Error: Couldn't write to file \"%s\"", Str_FileName(paths[2]));
            }
        }
        Mem_Free(diff);
    }
    // Every path after both loads ends here, the size mismatches included, so an early return
    // added above would have to free both pictures.
    Mem_Free(images[0]);
    Mem_Free(images[1]);
}

/*
==============================================================================
Widgets
==============================================================================
*/

static void WidgetList_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- List all UI widgets", "    %s");
        return;
    }
    // The tree printer returns the number of widgets it listed; without a root nothing is printed
    // but the count of 0.
    int32_t count = wg.root ? WG_PrintTree(0, wg.root) : 0;
    Print_Printfln("%i widgets", count);
}

// Each name is paired with its handler, and the null pair at the end marks where the table stops,
// so new commands go before it. One handler may stand under several names, as Help_f does, because
// handlers take the name to print from argv[0].
const cmd_def_t com_console_commands[] = {
    {"quit", Quit_f},
    {"?", Help_f},
    {"man", Man_f},
    {"help", Help_f},
    {"list", List_f},
    {"time", Time_f},
    {"hang", Hang_f},
    {"crash", Crash_f},
    {"panic", Panic_f},
    {"version", Version_f},
    {"condump", Condump_f},
    {"profile", Profile_f},
    {"memoryList", MemoryList_f},
    {"memoryInfo", MemoryInfo_f},
    {"memoryHunk", MemoryHunk_f},
    {"memoryCheck", MemoryCheck_f},
    {"imageInfo", ImageInfo_f},
    {"imageDiff", ImageDiff_f},
    {"widgetList", WidgetList_f},
    {"mediaPath", MediaPath_f},
    {"mediaCompile", MediaCompile_f},
    {"textExportCSV", TextExportCSV_f},
    {"textImportCSV", TextImportCSV_f},
    {nullptr, nullptr},
};
