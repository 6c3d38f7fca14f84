// Facts about screens, scale and memory that the rest of the program asks.
#include "utilities/mt_system.h"

#include <math.h>
#include <string.h>

#include "sys/sys.h"
#include "sys/sys_display.h"
#include "sys/sys_osk.h"
#include "utilities/assertion.h"

int32_t win_scale_level;
int32_t win_frame_count;
int32_t win_largest_monitor_width;
int32_t win_largest_monitor_height;

// Computed at the first call, on the main thread during start-up; other
// threads only read them afterwards.
static int os_version = -1;
int32_t win_screen_dpi_level = -1;

// The system generation this platform stands in for: the newest one whose
// code paths are built (borderless frame with the program's own title bar).
#define OS_MAJOR 10
#define OS_MINOR 0
#define OS_BUILD 19045

int Win_OSVersionIndex(int major, int minor, int build) {
    if (major < 6 || (major == 6 && minor == 0)) {
        return 0;
    }
    if (major == 6 && minor == 1) {
        return 1;
    }
    if (major == 6 && (minor == 2 || minor == 3)) {
        return 2;
    }
    if (major == 10 && build < 22000) {
        return 3;
    }
    return 4;
}

int Win_GetOSVersion(void) {
    if (os_version < 0) {
        os_version = Win_OSVersionIndex(OS_MAJOR, OS_MINOR, OS_BUILD);
    }
    return os_version;
}

int Win_IsCursorInClient(void) {
    sys_rect_t client;
    int x, y;
    if (!Sys_GetMainWindowClientRect(&client) || !Sys_GetCursorPosition(&x, &y)) {
        return 0;
    }
    return x >= client.x && x <= client.x + client.width && y >= client.y && y <= client.y + client.height;
}

int Win_TileCacheFactor(int32_t largest_width, int32_t largest_height, int scale_level) {
    ASSERT(largest_width >= 1 && largest_height >= 1);
    int64_t tile = scale_level < 3 ? 2048 : 4096;
    int64_t factor = (int64_t)largest_width * largest_height * 10 / (tile * tile);
    if (factor > 20) {
        factor = 20;
    }
    if (factor < 5) {
        factor = 4;
    }
    return (int)factor;
}

int Win_GetTileCacheFactor(void) {
    return Win_TileCacheFactor(win_largest_monitor_width, win_largest_monitor_height, win_scale_level);
}

static int MonitorRect(int usable, sys_rect_t *rect) {
    int index = Sys_GetMainWindowDisplay();
    return usable ? Sys_GetDisplayUsableBounds(index, rect) : Sys_GetDisplayBounds(index, rect);
}

int Win_GetMonitorWidth(void) {
    sys_rect_t r;
    return MonitorRect(0, &r) ? r.width : 0;
}

int Win_GetMonitorHeight(void) {
    sys_rect_t r;
    return MonitorRect(0, &r) ? r.height : 0;
}

int Win_GetWorkAreaWidth(void) {
    sys_rect_t r;
    return MonitorRect(1, &r) ? r.width : 0;
}

int Win_GetWorkAreaHeight(void) {
    sys_rect_t r;
    return MonitorRect(1, &r) ? r.height : 0;
}

int Win_GetMonitorFlags(void) {
    int index = Sys_GetMainWindowDisplay();
    sys_rect_t r;
    if (!Sys_GetDisplayBounds(index, &r)) {
        return 0;
    }
    // The system names its first display the primary one.
    return index == 0 ? MONITOR_FLAG_PRIMARY : 0;
}

int Win_DrawScreenStripText(const char *text) {
    if (!text) {
        return Sys_DrawScreenText(0, 0, 0, 0, nullptr);
    }
    sys_rect_t monitor, work;
    if (!MonitorRect(0, &monitor) || !MonitorRect(1, &work)) {
        return 0;
    }
    int top = work.y + work.height, bottom = monitor.y + monitor.height;
    if (bottom <= top) {
        return 0;
    }
    return Sys_DrawScreenText(monitor.x, top, monitor.width, bottom - top, text);
}

int Win_DpiLevel(int horizontal_dpi, int vertical_dpi) {
    int dpi = horizontal_dpi < vertical_dpi ? horizontal_dpi : vertical_dpi;
    if (dpi < 120) {
        return 0;
    }
    if (dpi < 144) {
        return 1;
    }
    if (dpi < 192) {
        return 2;
    }
    if (dpi < 240) {
        return 3;
    }
    return 4;
}

int Win_GetScreenDpiLevel(void) {
    if (win_screen_dpi_level < 0) {
        float h = 0.0f, v = 0.0f;
        // Logical DPI is a whole number; a reported 143.9 means 144.
        win_screen_dpi_level = Sys_GetDisplayDpi(Sys_GetMainWindowDisplay(), &h, &v)
                               ? Win_DpiLevel((int)lroundf(h), (int)lroundf(v))
                               : 0;
    }
    return win_screen_dpi_level;
}

int Win_LanguageOfLangId(int language_id) {
    switch (language_id & 0x3FF) {
    case 4:
        return LANGUAGE_CHINESE;
    case 7:
        return LANGUAGE_GERMAN;
    case 12:
        return LANGUAGE_FRENCH;
    case 17:
        return LANGUAGE_JAPANESE;
    case 18:
        return LANGUAGE_KOREAN;
    }
    return LANGUAGE_ENGLISH;
}

int Win_LangIdOfLayout(const char *layout) {
    // Layout names of the X keyboard configuration whose main language is
    // one the program tells apart; Swiss and Austrian layouts are German
    // based, the Belgian one French based.
    static const struct {
        const char *layout;
        int language_id;
    } layouts[] = {
        {"cn", 4}, {"tw", 4}, {"de", 7}, {"at", 7}, {"ch", 7}, {"fr", 12}, {"be", 12}, {"jp", 17}, {"kr", 18},
    };
    for (const auto &l : layouts) {
        if (strcmp(layout, l.layout) == 0) {
            return l.language_id;
        }
    }
    return 0;
}

int Win_GetKeyboardLanguage(void) {
    char layout[64];
    if (!Sys_GetKeyboardLayout(layout, sizeof(layout))) {
        return LANGUAGE_ENGLISH;
    }
    return Win_LanguageOfLangId(Win_LangIdOfLayout(layout));
}

// The desktop's on-screen keyboard stands for the system's input pane: the
// pane is what its window covers while it shows. Without the session bus
// (the pane's objects) nothing is shown and nothing can be.
static int InputPaneRect(sys_rect_t *rect) {
    *rect = {};
    return Sys_OskConnected() && Sys_OskGetRect(rect) && (rect->width != 0 || rect->height != 0);
}

int Win_IsInputPaneShown(void) {
    sys_rect_t r;
    return InputPaneRect(&r);
}

int Win_GetInputPaneHeight(void) {
    sys_rect_t r;
    return InputPaneRect(&r) ? r.height : 0;
}

int Win_GetRoomAboveInputPane(int32_t *room) {
    sys_rect_t client, work;
    if (!Sys_GetMainWindowClientRect(&client) || !MonitorRect(1, &work)) {
        return 0;
    }
    *room = work.y + work.height - client.y - Win_GetInputPaneHeight();
    return 1;
}

void Win_ShowTouchKeyboard(int show) {
    if (!Sys_OskConnected()) {
        return;
    }
    // The window's system caption, which the keyboard's showing takes away
    // and its hiding gives back, does not exist here: the window is
    // borderless and its title bar is the program's own, which stays.
    if (Win_IsInputPaneShown() != (show ? 1 : 0)) {
        Sys_OskRequest(show ? 1 : 0);
    }
}

int64_t Win_GetAvailableMemory(void) {
    uint64_t avail = 0, total = 0, swap_avail = 0, swap_total = 0;
    Sys_GetMemory(&avail, &total, &swap_avail, &swap_total);
    uint64_t limit, room;
    if (Sys_GetMemoryLimit(&limit, &room) && room < avail) {
        avail = room;
    }
    return avail > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)avail;
}

uint64_t Win_GetTotalPhysicalMemory(void) {
    uint64_t avail_phys = 0, total_phys = 0, avail_swap = 0, total_swap = 0;
    Sys_GetMemory(&avail_phys, &total_phys, &avail_swap, &total_swap);
    return total_phys;
}

uint64_t Win_GetUsableMemory(int64_t *room) {
    uint64_t total = Win_GetTotalPhysicalMemory(), limit, left;
    int bounded = Sys_GetMemoryLimit(&limit, &left);
    if (room) {
        *room = bounded && left < (uint64_t)INT64_MAX ? (int64_t)left : INT64_MAX;
    }
    return bounded && limit < total ? limit : total;
}
