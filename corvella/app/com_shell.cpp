// The shell interface's record and its calls. Until the shell fills an
// entry, the call does nothing and a query answers "nothing open", so the
// core runs the same way with or without the furniture around it. Once the
// window is built every entry must be filled: an empty one would make a
// menu entry or a key that does nothing, which no test of the core can see
// (they fill the record themselves), so the window checks it here.
#include <stddef.h>
#include "corvella/app/com_shell.h"

#include "corvella/app/com_public.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "utilities/command.h"

// Keeps the one record through which the core calls the shell, wraps its entries in functions that
// tolerate an empty one, and can name the first entry still empty. The record has static storage,
// so every pointer in it is null before any code runs and the wrappers can be called from the
// start. Each wrapper tests its entry anew on every call, so filling the record takes effect at
// once, with no registration step. Shell_FirstEmptyEntry reads the same record, then the window
// table and the separate hooks, and makes sense only after they have all been set.
com_shell_t com_shell;

void Shell_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags) {
    if (com_shell.UI_ShowNotice) {
        com_shell.UI_ShowNotice(title, second_line, duration, flags);
    }
}

void Shell_HideNotice(const char16_t *title) {
    if (com_shell.UI_HideNotice) {
        com_shell.UI_HideNotice(title);
    }
}

void Shell_ConsolePrint(const char *text) {
    if (com_shell.UI_ConsolePrint) {
        com_shell.UI_ConsolePrint(text);
    }
}

void Shell_AddExportBarItem(const char16_t *path, int32_t just_written) {
    if (com_shell.UI_AddExportBarItem) {
        com_shell.UI_AddExportBarItem(path, just_written);
    }
}

void Shell_ToggleChrome(void) {
    if (com_shell.UI_ToggleChrome) {
        com_shell.UI_ToggleChrome();
    }
}

void Shell_HideChrome(void) {
    if (com_shell.UI_HideChrome) {
        com_shell.UI_HideChrome();
    }
}

void Shell_SetTitleBarText(const char16_t *caption) {
    if (com_shell.UI_SetTitleBarText) {
        com_shell.UI_SetTitleBarText(caption);
    }
}

void Shell_UpdateBalloon(int32_t kind, int32_t shown, float x, float y, const char16_t *text) {
    if (com_shell.UI_UpdateBalloon) {
        com_shell.UI_UpdateBalloon(kind, shown, x, y, text);
    }
}

void Shell_CloseTransientPanels(void) {
    if (com_shell.panels.UI_CloseTransientPanels) {
        com_shell.panels.UI_CloseTransientPanels();
    }
}

// The 0 for an empty entry is the same 0 that a shell with no matching panel would give, so a
// caller can't tell the two apart from the answer.
int32_t Shell_CountPanels(int32_t mask) {
    return com_shell.panels.UI_CountPanels ? com_shell.panels.UI_CountPanels(mask) : 0;
}

int32_t Shell_IsPanelOpen(int32_t id) {
    return com_shell.panels.UI_IsPanelOpen ? com_shell.panels.UI_IsPanelOpen(id) : 0;
}

// An empty entry answers 0, a panel with no flag set; `panel` is handed on unchecked.
int32_t Shell_GetPanelFlags(widget_t *panel) {
    return com_shell.panels.UI_GetPanelFlags ? com_shell.panels.UI_GetPanelFlags(panel) : 0;
}

void Shell_OpenPanel(int32_t id) {
    if (com_shell.panels.UI_OpenPanel) {
        com_shell.panels.UI_OpenPanel(id);
    }
}

// The record holds the address of the shell's own variable, not a copy, so each call reads the
// current value. That variable must live as long as its address stands in the record. The console
// queries below and Shell_ShowRefresh work the same way.
int32_t Shell_ExportBarShown(void) { return com_shell.export_bar_shown ? *com_shell.export_bar_shown : 0; }

float Shell_ConsoleSize(void) { return com_shell.console_size ? *com_shell.console_size : 0.0f; }

float Shell_ConsoleFraction(void) { return com_shell.console_fraction ? *com_shell.console_fraction : 0.0f; }

void Shell_CloseMenus(void) {
    if (com_shell.I_CloseMenus) {
        com_shell.I_CloseMenus();
    }
}

// With the entry empty neither array is written, so a caller must go by the answer of 0 before it
// reads any element.
int32_t Shell_GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity) {
    return com_shell.I_GetOpenMenus ? com_shell.I_GetOpenMenus(menus, owners, capacity) : 0;
}

// 0 tells the caller that no menu took the key, so without a shell the key is left to the caller.
int32_t Shell_MenuKey(int32_t key, int32_t state) { return com_shell.I_MenuKey ? com_shell.I_MenuKey(key, state) : 0; }
// The entries below only act; an empty one does nothing.
#define SHELL_CALL(entry, ...)              \
    do {                                    \
        if (com_shell.entry) {              \
            com_shell.entry(__VA_ARGS__);   \
        }                                   \
    } while (0)

// SHELL_CALL pastes its first argument after `com_shell.`, which is why a nested path such as
// panels.UI_TogglePanel works below. The remaining arguments are evaluated only when the entry is
// filled. The do/while makes the whole a single statement that needs its semicolon.
void Shell_ShowOverlayText(widget_t *anchor, int32_t mode, float x, float y, float fade_rate, const char16_t *text) {
    SHELL_CALL(UI_ShowOverlayText, anchor, mode, x, y, fade_rate, text);
}
void Shell_FadeOverlayText(float fade_rate) { SHELL_CALL(UI_FadeOverlayText, fade_rate); }
void Shell_TogglePanel(int32_t id) { SHELL_CALL(panels.UI_TogglePanel, id); }
void Shell_OpenPanelPage(int32_t id, const char *path) { SHELL_CALL(panels.UI_OpenPanelPage, id, path); }
void Shell_ClosePanelById(int32_t id) { SHELL_CALL(panels.UI_ClosePanelById, id); }
void Shell_CloseAllPanels(void) { SHELL_CALL(panels.UI_CloseAllPanels); }
void Shell_ToggleAllPanelsHidden(void) { SHELL_CALL(panels.UI_ToggleAllPanelsHidden); }
void Shell_ShowMessage(const char16_t *title, const char16_t *text) { SHELL_CALL(panels.UI_ShowMessage, title, text); }
void Shell_ShowMessageThen(const char16_t *title, const char16_t *text, int32_t action) {
    SHELL_CALL(panels.UI_ShowMessageThen, title, text, action);
}
void Shell_ShowConfirm(const char16_t *title, const char16_t *text, const char16_t *button, int32_t action) {
    SHELL_CALL(panels.UI_ShowConfirm, title, text, button, action);
}
void Shell_SetConsoleSize(float fraction) { SHELL_CALL(UI_SetConsoleSize, fraction); }
void Shell_RevealToolBar(int32_t side) { SHELL_CALL(UI_RevealToolBar, side); }
void Shell_ToggleExportBar(void) { SHELL_CALL(UI_ToggleExportBar); }
void Shell_ToggleCockpit(void) { SHELL_CALL(UI_ToggleCockpit); }
void Shell_RebuildRibbon(void) { SHELL_CALL(UI_RebuildRibbon); }

balloon_t *Shell_CreateBalloon(int32_t id, int32_t side, int32_t tail, int32_t width, int32_t height,
                               int32_t distance) {
    // The null given for an empty entry may be kept and passed to the three balloon calls below,
    // which accept it.
    return com_shell.UI_CreateBalloon ? com_shell.UI_CreateBalloon(id, side, tail, width, height, distance) : nullptr;
}
// A balloon that was never made (no shell) takes no text, place or hide.
void Shell_SetBalloonText(balloon_t *balloon, const char16_t *text) {
    // This test is needed besides the one in SHELL_CALL: a balloon asked for before the record was
    // filled is null, yet the entry may be filled by the time its text is set.
    if (balloon) {
        SHELL_CALL(UI_SetBalloonText, balloon, text);
    }
}
void Shell_MoveBalloon(balloon_t *balloon, int32_t x, int32_t y) {
    if (balloon) {
        SHELL_CALL(UI_MoveBalloon, balloon, x, y);
    }
}
void Shell_HideBalloon(balloon_t *balloon) {
    // The pointer comes by value, so the caller's copy stays non-null after the hide and this test
    // can't catch a later use. The owner has to drop its copy itself.
    if (balloon) {
        SHELL_CALL(UI_HideBalloon, balloon);
    }
}
// Unlike the balloon calls, this one tests only the entry; `menu` goes on as it is given.
void Shell_AddActionMenuItem(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled) {
    SHELL_CALL(UI_AddActionMenuItem, menu, text, id, force_disabled);
}

int32_t Shell_ShowRefresh(void) { return com_shell.show_refresh ? *com_shell.show_refresh : 0; }

// ---- the filled check -------------------------------------------------------------------------

struct interface_entry_t {
    // Points to a string literal, so the name stays valid after the table that held the row is
    // gone.
    const char *name;
    // Taken when the row is built; a pointer set later doesn't change it.
    bool filled;
};

// Row order decides which name is reported when several are empty; null means that all `count`
// rows are filled.
static const char *FirstEmpty(const interface_entry_t *rows, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (!rows[i].filled) {
            return rows[i].name;
        }
    }
    return nullptr;
}

// ENTRY(com_shell, view) becomes {"com_shell.view", com_shell.view != nullptr}, so the reported
// name can't drift from the field tested.
#define ENTRY(record, field) {#record "." #field, record.field != nullptr}
// The comma belongs to the macro because COM_PANEL_CALL_NAMES puts nothing between its items.
#define PANEL_ENTRY(name) ENTRY(com_shell, panels.UI_##name),
// Drops the name and leaves +1, so the 14 names in the list turn into 0 +1 +1 ... = 14.
#define COUNT_ONE(name) +1
// Works because every member is one pointer wide: 14 names at 8 bytes make 112. It compares only
// the number, so a name listed twice in place of another would pass.
static_assert(sizeof(com_panel_calls_t) == (0 COM_PANEL_CALL_NAMES(COUNT_ONE)) * sizeof(void *),
              "every panel call is named in COM_PANEL_CALL_NAMES");

// Each table names every entry of its record: a record that grows without
// its row here fails to compile.
const char *Shell_FirstEmptyEntry(void) {
    // Built anew on each call, since the rows must show the pointers as they are now; a static
    // table would keep the first answer.
    const interface_entry_t shell[] = {
        ENTRY(com_shell, view),
        ENTRY(com_shell, window),
        ENTRY(com_shell, canvas_area),
        ENTRY(com_shell, export_bar),
        ENTRY(com_shell, export_bar_shown),
        ENTRY(com_shell, console_size),
        ENTRY(com_shell, console_fraction),
        ENTRY(com_shell, show_refresh),
        ENTRY(com_shell, UI_ShowNotice),
        ENTRY(com_shell, UI_HideNotice),
        ENTRY(com_shell, UI_ConsolePrint),
        ENTRY(com_shell, UI_AddExportBarItem),
        ENTRY(com_shell, UI_ToggleChrome),
        ENTRY(com_shell, UI_HideChrome),
        ENTRY(com_shell, UI_SetTitleBarText),
        ENTRY(com_shell, UI_UpdateBalloon),
        COM_PANEL_CALL_NAMES(PANEL_ENTRY)
        ENTRY(com_shell, I_CloseMenus),
        ENTRY(com_shell, I_GetOpenMenus),
        ENTRY(com_shell, I_MenuKey),
        ENTRY(com_shell, UI_ShowOverlayText),
        ENTRY(com_shell, UI_FadeOverlayText),
        ENTRY(com_shell, UI_SetConsoleSize),
        ENTRY(com_shell, UI_RevealToolBar),
        ENTRY(com_shell, UI_ToggleExportBar),
        ENTRY(com_shell, UI_ToggleCockpit),
        ENTRY(com_shell, UI_RebuildRibbon),
        ENTRY(com_shell, UI_CreateBalloon),
        ENTRY(com_shell, UI_SetBalloonText),
        ENTRY(com_shell, UI_MoveBalloon),
        ENTRY(com_shell, UI_HideBalloon),
        ENTRY(com_shell, UI_AddActionMenuItem),
    };
    // Eight data pointers, 14 panel calls and 23 other calls make 45 rows, or 360 bytes with
    // 8-byte pointers. A member that isn't pointer-sized would upset this count.
    static_assert(sizeof(com_shell_t) == sizeof(shell) / sizeof(shell[0]) * sizeof(void *),
                  "every entry of the shell interface has its row");
    const interface_entry_t window[] = {
        ENTRY(com_window, get_state),
        ENTRY(com_window, set_state),
        ENTRY(com_window, set_opacity),
    };
    static_assert(sizeof(com_window_calls_t) == sizeof(window) / sizeof(window[0]) * sizeof(void *),
                  "every entry of the window table has its row");
    // These are separate variables rather than members of one record, so no size check can guard
    // the list: a new hook needs its row added by hand.
    const interface_entry_t hooks[] = {
        {"sv_show_message", sv_show_message != nullptr},
        {"sv_dismiss_message", sv_dismiss_message != nullptr},
        {"cmd_written_file_hook", cmd_written_file_hook != nullptr},
        // The toolkit starts with hooks of its own that accept everything:
        // only the core's run the commands of buttons, menus and labels.
        {"wg.pre_hook", wg.pre_hook == Com_PreMessageHook},
        {"wg.post_hook", wg.post_hook == Com_PostMessageHook},
    };
    // One name is reported per call, and a later table is searched only when the earlier ones are
    // full. After filling the named entry, call again to find the next.
    const char *empty = FirstEmpty(shell, sizeof(shell) / sizeof(shell[0]));
    empty = empty ? empty : FirstEmpty(window, sizeof(window) / sizeof(window[0]));
    return empty ? empty : FirstEmpty(hooks, sizeof(hooks) / sizeof(hooks[0]));
}
