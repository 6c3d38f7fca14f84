// The shortcut editor on the panels' bench: the shortcuts file's path, the
// edited pair put back after each test, and the binding page reached from
// the key list as a click does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace shortcut_test {

class ShortcutEditor : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        MT_CreateFolders();
        char16_t path[MT_PATH_SIZE];
        ASSERT_TRUE(IN_ShortcutFilePath(path));
        char narrow[4 * MT_PATH_SIZE];
        Str_WideToUtf8(narrow, path, (int)sizeof(narrow));
        file = narrow;
        in_edited_modifiers = 0;
        in_edited_key = 0;
    }
    void TearDown() override {
        in_shortcut_file_damaged = 0;
        in_edited_modifiers = 0;
        PanelTest::TearDown();
    }
    // The binding page of a pair, reached from the key list as a click does.
    shortcut_page_t *OpenBinding(int32_t modifiers, int32_t key) {
        in_edited_modifiers = modifiers;
        panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
        Settle();
        WG_Send(UI_CurrentPage(panel)->widget, SHORTCUTS_CMD_KEY, key, 0, nullptr);
        Settle();
        return (shortcut_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    }
    shortcuts_page_t *KeyList(void) { return (shortcuts_page_t *)WG_GetData(UI_CurrentPage(panel)->widget); }
    // What the start of the program does with the shortcuts.
    void Restart(void) {
        IN_FreeShortcuts();
        IN_LoadDefaultShortcuts();
        IN_LoadShortcutFile();
    }
    i_row_t *Row(i_list_t *list, int32_t id) { return I_ListFindRow(list, id); }
    std::string file;
    panel_t *panel = nullptr;
};

}  // namespace shortcut_test
