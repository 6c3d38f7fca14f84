// The shell interface's record and its calls. Until the shell fills an
// entry, the call does nothing and a query answers "nothing open", so the
// core runs the same way with or without the furniture around it.
#include "corvella/app/com_shell.h"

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
    if (com_shell.UI_CloseTransientPanels) {
        com_shell.UI_CloseTransientPanels();
    }
}

int32_t Shell_CountPanels(int32_t mask) { return com_shell.UI_CountPanels ? com_shell.UI_CountPanels(mask) : 0; }

int32_t Shell_IsPanelOpen(int32_t id) { return com_shell.UI_IsPanelOpen ? com_shell.UI_IsPanelOpen(id) : 0; }

int32_t Shell_GetPanelFlags(widget_t *panel) {
    return com_shell.UI_GetPanelFlags ? com_shell.UI_GetPanelFlags(panel) : 0;
}

void Shell_OpenPanel(int32_t id) {
    if (com_shell.UI_OpenPanel) {
        com_shell.UI_OpenPanel(id);
    }
}

int32_t Shell_ExportBarShown(void) { return com_shell.export_bar_shown ? *com_shell.export_bar_shown : 0; }

float Shell_ConsoleSize(void) { return com_shell.console_size ? *com_shell.console_size : 0.0f; }

float Shell_ConsoleFraction(void) { return com_shell.console_fraction ? *com_shell.console_fraction : 0.0f; }
