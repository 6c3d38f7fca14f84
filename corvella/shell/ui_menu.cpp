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

void UI_AddActionMenuToggle(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled,
                            int32_t checked) {
    if (!menu) {
        return;
    }
    const char16_t *shortcut = IN_GetActionShortcutText(id);
    int disabled = force_disabled || !Com_IsActionAvailable(id);
    I_MenuAdd(menu, text, shortcut ? shortcut : u"", 0, nullptr, id, 0, checked ? 1 : 0,
              ENTRY_CHECKBOX | (disabled ? ENTRY_DISABLED : 0));
}

void UI_AddMenuItemWithAction(i_menu_t *menu, const char16_t *text, const char16_t *right_text, r_image_t *image,
                              int32_t id, int32_t value, int32_t checked, int32_t flags) {
    if (!menu) {
        return;
    }
    if (id && !Com_IsActionAvailable(id)) {
        flags |= ENTRY_DISABLED;
    }
    I_MenuAdd(menu, text, right_text, 0, image, id, value, checked, flags);
}
