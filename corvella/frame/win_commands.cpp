// The platform's console commands: moving and sizing the main window,
// looking at the tablet, the threads, the drivers and the program's folders,
// and giving the program pen and touch input where no tablet or touch screen
// exists (the end-to-end tests paint with pressure through them).
#include "corvella/frame/win_commands.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys_window.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"
#include "utilities/mt_thread.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"

// "NAME", the description line, "SYNOPSIS", the synopsis line; each %s is
// the command's name.
static void PrintManual(const char *name, const char *description, const char *synopsis) {
    // All four lines go through the same printf-style call, so description and synopsis are format
    // strings with name as their only argument. A caller's text may hold at most one %s, and a
    // literal percent sign in it has to be written as %%.
    Print_Printfln("NAME");
    Print_Printfln(description, name);
    Print_Printfln("SYNOPSIS");
    Print_Printfln(synopsis, name);
}

// Both window commands call this before they change the geometry, so the new position or size is
// applied to a window in the normal state. The test skips the state call when the window is
// already there.
static void NormalState(void) {
    if (Win_GetWindowState() != WIN_STATE_NORMAL) {
        Win_SetWindowState(WIN_STATE_NORMAL);
    }
}

static void Cmd_WindowMove(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Move Corvella window", "    %s <delta-x> <delta-y>");
        return;
    }
    int x, y, width, height;
    // argc counts the command name too, so a call with no argument or with just one is a query: it
    // prints the position and moves nothing.
    if (argc < 3) {
        Sys_GetWindowRect(&x, &y, &width, &height);
        Print_Printfln("%i %i", x, y);
        return;
    }
    NormalState();
    // The rectangle is read after NormalState, because the deltas have to be added to the position
    // the window has in that state. From 100, 50 the arguments 20 -10 give 120, 40. Text that
    // isn't a number counts as 0 through atoi and leaves that axis where it is.
    Sys_GetWindowRect(&x, &y, &width, &height);
    Sys_SetWindowPosition(x + atoi(argv[1]), y + atoi(argv[2]));
}

// These rows feed the help text of the size command and nothing else, which is why the sizes are
// strings printed with %s. A name is not accepted as an argument: "window_size XGA" has a single
// argument and so prints the current size.
static const struct {
    const char *name;
    const char *width;
    const char *height;
} resolutions[] = {
    {"HD720", "1280", "720"}, {"HD1080", "1920", "1080"}, {"720p", "1280", "720"}, {"810p", "1440", "810"},
    {"900p", "1600", "900"},  {"990p", "1760", "990"},    {"1080p", "1920", "1080"}, {"XGA", "1024", "768"},
};

static void Cmd_WindowSize(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Set the size of the Corvella window's client area", "    %s <width> <height>");
        Print_Printfln("RESOLUTIONS");
        for (const auto &r : resolutions) {
            Print_Printfln("    %6s : %sx%s", r.name, r.width, r.height);
        }
        return;
    }
    int x, y, width, height;
    if (argc < 3) {
        Sys_GetWindowRect(&x, &y, &width, &height);
        Print_Printfln("%i %i", width, height);
        return;
    }
    NormalState();
    width = atoi(argv[1]);
    height = atoi(argv[2]);
    // The minimum is applied first and the work area second, so the work area wins if it is the
    // smaller of the two. With a minimum of 640 and a work area of 1920, a request for 300 becomes
    // 640 and one for 5000 becomes 1920.
    int min_width = Win_GetMinTrackWidth(), min_height = Win_GetMinTrackHeight();
    width = width < min_width ? min_width : width;
    height = height < min_height ? min_height : height;
    int work_width = Win_GetWorkAreaWidth(), work_height = Win_GetWorkAreaHeight();
    // A work area of zero or less sets no upper limit; without this test the width would be cut
    // down to that value.
    if (work_width > 0 && width > work_width) {
        width = work_width;
    }
    if (work_height > 0 && height > work_height) {
        height = work_height;
    }
    int border = Win_GetFrameBorder();
    // The limits above were applied to the client size; the border is added afterwards, once for
    // each side. With a border of 4, a request for 1280 by 720 asks for a window of 1288 by 728.
    Sys_SetWindowSize(width + 2 * border, height + 2 * border);
}

static void Cmd_WintabContext(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Print current wintab context", "    %s");
        return;
    }
    Win_PrintWintabContext();
}

static void Cmd_WintabDevices(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Print current wintab devices", "    %s");
        return;
    }
    Win_PrintWintabInfo();
}

static void Cmd_WintabStatus(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Print current wintab status", "    %s");
        return;
    }
    const char *status = win_tablet.status == WIN_TABLET_NO_LIBRARY   ? "Couldn't load XInput 2.2"
                         : win_tablet.status == WIN_TABLET_NO_SERVICE ? "No pen device found"
                         : win_tablet.status == WIN_TABLET_LOADED     ? "Loaded successfully"
                                                                      : "UNKNOWN";
    Print_Printfln("Status:      %s", status);
    Print_Printfln("Proximity:   %s", win_tablet.in_proximity ? "Yes" : "No");
    // The pressure is a fraction, so 0.25 prints as 25%; the doubled percent sign prints a single
    // one.
    Print_Printfln("Pressure:    %.0f%%", (double)win_tablet.sample.pressure * 100.0);
}

static void Cmd_WintabReload(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Reload the current wintab context", "    %s");
        return;
    }
    // The order matters: the context is closed before the reload, and the two reports come last so
    // that they show the state after it.
    Win_CloseWintabContext();
    Win_ReloadWintab();
    Win_PrintWintabInfo();
    Win_PrintWintabContext();
}

static void Cmd_ThreadList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- List all the threads", "    %s");
        return;
    }
    MT_ListThreads();
}

static void Cmd_DriverList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- List all the drivers", "    %s");
        return;
    }
    // The kernel's loaded modules are this system's drivers.
    FILE *f = fopen("/proc/modules", "r");
    // When the module list can't be opened the command ends without printing anything, not even a
    // count of zero.
    if (!f) {
        return;
    }
    char line[512];
    int count = 0;
    while (fgets(line, sizeof(line), f)) {
        // Both buffers are cleared for each line because sscanf leaves a field it doesn't reach
        // untouched, and the previous module's state would show up again.
        char name[128] = "", state[32] = "";
        // The %*s fields are skipped and not counted, so a full line returns 2 and a line with
        // only a name returns 1. From "ext4 737280 1 - Live 0x0" this takes "ext4" and "Live". The
        // widths 127 and 31 leave room for the terminator in each buffer.
        if (sscanf(line, "%127s %*s %*s %*s %31s", name, state) >= 1 && name[0]) {
            Print_Printfln("    %-18s \"%s\"", name, state[0] ? state : name);
            count++;
        }
    }
    fclose(f);
    Print_Printfln("Found %i drivers", count);
}

static void Cmd_PathList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- List all pathes and there content", "    %s");
        return;
    }
    static const struct {
        int kind;
        const char *label;
    } kinds[] = {{PATH_APP, "APP"},     {PATH_RECOVERY, "RECOVERY"}, {PATH_LOG, "LOG"},       {PATH_BRUSH, "BRUSH"},
                 {PATH_COLOR, "COLOR"}, {PATH_CONFIG, "CONFIG"},     {PATH_EXPORT, "EXPORT"}};
    for (const auto &k : kinds) {
        // There is one row for each entry of kinds, picked by the entry's position in that table.
        // A kind added there needs the first dimension raised as well.
        static char16_t paths[7][MT_PATH_SIZE];
        char16_t *folder = paths[&k - kinds];
        if (!MT_GetPathEx(k.kind, nullptr, folder)) {
            // An empty string marks a folder that could not be found: its label is still printed,
            // but the test on folder[0] below skips the listing and the loop has nothing to walk.
            folder[0] = 0;
        }
        Print_Printfln("%s: %ls", k.label, folder);
        char16_t pattern[MT_PATH_SIZE + 2];
        Str_WideCopy(pattern, folder, MT_PATH_SIZE);
        Str_WideCat(pattern, u"*");
        int count = 0;
        char16_t **list = folder[0] ? MT_ListFolder(pattern, &count, MT_LIST_FOLDERS) : nullptr;
        int length = Str_WideLength(folder);
        // The list is walked up to its null entry; count is filled by the call but not used here.
        for (int i = 0; list && list[i]; i++) {
            const char16_t *entry = list[i];
            if (Str_WideStartsWithNoCase(entry, folder) == 0 && Str_WideLength(entry) >= length) {
                entry += length;
            }
            // Once the folder's prefix is dropped a separator may remain: "/a/b/c" under "/a/b"
            // leaves "/c", which prints as "c".
            if (*entry == u'/') {
                entry++;
            }
            Print_Printfln("...%ls", entry);
        }
        Mem_Free(list);
    }
}

// ---- pen and touch input without the devices --------------------------------

static float Number(const char *text) { return (float)atof(text); }

static int HasOption(int argc, char **argv, const char *option) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], option) == 0) {
            return 1;
        }
    }
    return 0;
}

// The arguments that are not options, in order.
static int Positional(int argc, char **argv, const char **out, int max) {
    int n = 0;
    for (int i = 1; i < argc && n < max; i++) {
        // Two dashes mark an option, so a negative number such as -5 still counts as a value.
        // Values beyond max are dropped, which keeps the writes inside the caller's array.
        if (strncmp(argv[i], "--", 2) != 0) {
            out[n++] = argv[i];
        }
    }
    return n;
}

static int32_t PenButtons(int argc, char **argv, float pressure) {
    // The tip follows from the pressure alone: a packet with pressure 0 hovers, though it can
    // still carry the barrel buttons.
    int32_t buttons = pressure > 0.0f ? SYS_PEN_TIP : 0;
    if (HasOption(argc, argv, "--barrel")) {
        buttons |= SYS_PEN_BARREL;
    }
    if (HasOption(argc, argv, "--barrel2")) {
        buttons |= SYS_PEN_BARREL2;
    }
    return buttons;
}

static void Cmd_PenInject(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Queue one pen packet as a tablet would send it",
                    "    %s <x> <y> <pressure> [<tilt-x> <tilt-y> [<rotation>]] [--eraser] [--barrel] [--barrel2]");
        Print_Printfln("DESCRIPTION");
        Print_Printfln("    x and y are client pixels, pressure 0 to 1 (0 hovers), tilt in degrees");
        Print_Printfln("    from upright toward +x and +y, rotation in degrees.");
        return;
    }
    const char *a[6];
    int n = Positional(argc, argv, a, 6);
    if (n < 3) {
        Print_Printfln("Error: You must specify <x> <y> <pressure>");
        return;
    }
    // Tilt is taken only as a pair: with four values the fourth is ignored and both tilts stay 0.
    // Rotation needs all six.
    pen_sample_t sample = {Number(a[0]), Number(a[1]), Number(a[2]), n >= 5 ? Number(a[3]) : 0.0f,
                           n >= 5 ? Number(a[4]) : 0.0f, n >= 6 ? Number(a[5]) : 0.0f, 0, 0};
    sample.flags = HasOption(argc, argv, "--eraser") ? WG_POINTER_ERASER : 0;
    Win_InjectPenPacket(&sample, PenButtons(argc, argv, sample.pressure));
}

static void Cmd_PenInjectStroke(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Queue a pen stroke: hover, press, move and lift",
                    "    %s <x0> <y0> <x1> <y1> [<steps> [<pressure0> <pressure1> [<tilt-x> <tilt-y>]]] [--eraser]");
        Print_Printfln("DESCRIPTION");
        Print_Printfln("    The pressure runs from pressure0 to pressure1 over the steps (20 and 0.5 when");
        Print_Printfln("    not given); a packet without pressure before and after makes the pen land and lift.");
        return;
    }
    const char *a[9];
    int n = Positional(argc, argv, a, 9);
    if (n < 4) {
        Print_Printfln("Error: You must specify <x0> <y0> <x1> <y1>");
        return;
    }
    float x0 = Number(a[0]), y0 = Number(a[1]), x1 = Number(a[2]), y1 = Number(a[3]);
    int steps = n >= 5 ? atoi(a[4]) : 20;
    // At least one step is needed because the loop divides by steps; the upper bound limits how
    // many packets a single command can queue.
    steps = steps < 1 ? 1 : steps > 10000 ? 10000 : steps;
    // The two pressures count only when both are given, and likewise the two tilts after them. A
    // lone sixth value is ignored and the stroke keeps 0.5.
    float p0 = n >= 7 ? Number(a[5]) : 0.5f, p1 = n >= 7 ? Number(a[6]) : 0.5f;
    float tx = n >= 9 ? Number(a[7]) : 0.0f, ty = n >= 9 ? Number(a[8]) : 0.0f;
    int eraser = HasOption(argc, argv, "--eraser");
    const int32_t end = eraser ? WG_POINTER_ERASER : 0;
    const pen_sample_t land = {x0, y0, 0.0f, tx, ty, 0.0f, 0, end};
    Win_InjectPenPacket(&land, 0);
    // Both ends are included, so 20 steps queue 21 packets between the landing and the lifting
    // one. At i = 10 of 20, t is 0.5: a stroke from x 100 to 200 is at 150, and pressure from 0.2
    // to 0.8 is at 0.5.
    for (int i = 0; i <= steps; i++) {
        float t = (float)i / (float)steps;
        float p = p0 + (p1 - p0) * t;
        const pen_sample_t on = {x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, p, tx, ty, 0.0f, 0, end};
        // The tip is tested for each packet, so a stroke whose pressure starts at 0 begins with a
        // hovering packet and presses from the next one on.
        Win_InjectPenPacket(&on, p > 0.0f ? SYS_PEN_TIP : 0);
    }
    const pen_sample_t lift = {x1, y1, 0.0f, tx, ty, 0.0f, 0, end};
    Win_InjectPenPacket(&lift, 0);
    // The leave comes last, after the lift, and names the same end of the pen as the packets
    // before it.
    Win_InjectPenLeave(x1, y1, eraser);
}

static void Cmd_TouchInject(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintManual(argv[0], "    %s -- Queue touch contacts as a touch screen would send them",
                    "    %s <begin|move|end> <fingers> <x> <y> [<spacing>]");
        Print_Printfln("DESCRIPTION");
        Print_Printfln("    The fingers (1 to 10, ids 1 to fingers) lie from x, y to the right,");
        Print_Printfln("    spacing pixels apart (40 when not given).");
        return;
    }
    if (argc < 5) {
        Print_Printfln("Error: You must specify <begin|move|end> <fingers> <x> <y>");
        return;
    }
    // The words must match exactly, in lower case; anything else becomes -1 and is refused before
    // any contact is queued.
    int phase = strcmp(argv[1], "begin") == 0 ? 0 : strcmp(argv[1], "move") == 0 ? 1 : strcmp(argv[1], "end") == 0 ? 2 : -1;
    if (phase < 0) {
        Print_Printfln("Error: Unknown phase '%s'", argv[1]);
        return;
    }
    // Positions and spacing go through atoi, so they are whole pixels: 10.7 becomes 10.
    Win_InjectTouch(phase, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argc >= 6 ? atoi(argv[5]) : 40);
}

// The null pair closes the table, which carries no count, so a new command belongs above it.
const cmd_def_t win_commands[] = {
    {"window_move", Cmd_WindowMove},
    {"window_size", Cmd_WindowSize},
    {"wintab_context", Cmd_WintabContext},
    {"wintab_devices", Cmd_WintabDevices},
    {"wintab_status", Cmd_WintabStatus},
    {"wintab_reload", Cmd_WintabReload},
    {"thread_list", Cmd_ThreadList},
    {"driver_list", Cmd_DriverList},
    {"path_list", Cmd_PathList},
    {nullptr, nullptr},
};

// The input commands have a table of their own, so registering win_commands alone does not bring
// them in. It ends with a null pair as well.
const cmd_def_t win_input_commands[] = {
    {"pen_inject", Cmd_PenInject},
    {"pen_inject_stroke", Cmd_PenInjectStroke},
    {"touch_inject", Cmd_TouchInject},
    {nullptr, nullptr},
};
