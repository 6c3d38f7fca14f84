// Drop-down menu entries that name a command: each shows the shortcut of
// its command, so the user learns the key from the menu, and is greyed
// while the command cannot run.
#include "corvella/shell/ui_local.h"

void UI_AddActionMenuItem(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled) {
    if (!menu) {
        return;
    }
    int disabled = force_disabled || !Com_IsActionAvailable(id);
    I_MenuAdd(menu, text, IN_GetActionShortcutText(id), 0, nullptr, id, 0, 0, disabled ? ENTRY_DISABLED : 0);
}
