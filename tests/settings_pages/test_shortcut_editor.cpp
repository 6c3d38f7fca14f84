// The shortcut editor: the key list's texts per modifier set, the binding
// page (looking binds nothing, choosing binds, "Reset default"), resetting
// every shortcut, and the shortcuts file that keeps the bindings across a
// restart and is left alone when it is damaged.
#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "tests/common/test_env.h"
#include "tests/settings_pages/shortcut_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "win/win_keys.h"

namespace {

using namespace shortcut_test;

// This counts on the letter codes running in alphabetical order from KEY_A, which puts C two past
// it.
enum { KEY_C = KEY_A + 2 };

// Returns the bound action's text for a chord as an owned string, so two results can be compared
// in one expectation. A chord with nothing bound gives an empty string, and the cases below rely
// on that.
std::u16string Value(int32_t modifiers, int32_t key) {
    char16_t text[COM_ACTION_PATH_SIZE];
    UI_ShortcutValueText(modifiers, key, text, COM_ACTION_PATH_SIZE);
    return text;
}

TEST_F(ShortcutEditor, KeyRowsShowTheModifiersKeyAndBoundAction) {
    EXPECT_TRUE(UI_IsBindableKey(KEY_Z));
    EXPECT_TRUE(UI_IsBindableKey(108));
    EXPECT_TRUE(UI_IsBindableKey(116));
    // 107 and 117 sit right beside the bindable 108 and 116 tested above, so a range check that is
    // off by one at either end fails here.
    struct {
        int32_t key;
        bool bindable;
    } keys[] = {{1, false}, {2, false}, {3, false}, {77, false}, {81, false}, {91, false}, {107, false}, {117, false}};
    for (const auto &k : keys) {
        EXPECT_EQ(UI_IsBindableKey(k.key) != 0, k.bindable) << k.key;
    }

    panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    shortcuts_page_t *page = KeyList();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::u16string(Row(page->list, KEY_Z)->label->text), u"Z");
    // Setting the global is only half of the change: the refresh sent next has the rows take up
    // their new texts. The rows are looked up again after it, so no row pointer from before the
    // refresh is used.
    in_edited_modifiers = IN_CTRL;
    WG_Send(page->page->widget, SHORTCUTS_CMD_REFRESH, 0, 0, nullptr);
    i_row_t *z = Row(page->list, KEY_Z);
    EXPECT_EQ(std::u16string(z->label->text), u"Ctrl+Z");
    EXPECT_EQ(std::u16string(z->value_text->text), std::u16string(Com_FindAction(ACTION_HISTORY_UNDO)->path));
    EXPECT_EQ(std::u16string(Row(page->list, 108)->label->text), u"Ctrl+RMB (right mouse button)");
    // One key carries a separate binding for each modifier set: C with Ctrl copies by default,
    // while C alone has nothing.
    EXPECT_EQ(Value(IN_CTRL, KEY_C), std::u16string(Com_FindAction(ACTION_EDIT_COPY)->path));
    EXPECT_EQ(Value(0, KEY_C), u"");
}

TEST_F(ShortcutEditor, LookingAtAnUnboundKeyBindsNothing) {
    // Both preconditions stop the case when they fail. If C alone were bound already, finding it
    // unchanged at the end would prove nothing.
    ASSERT_EQ(IN_FindShortcut(0, KEY_C), nullptr);
    ASSERT_TRUE(UI_ShortcutsAreDefault());
    shortcut_page_t *page = OpenBinding(0, KEY_C);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(in_edited_key, KEY_C);
    WG_Send(page->page->widget, SHORTCUT_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_EQ(IN_FindShortcut(0, KEY_C), nullptr);
    EXPECT_TRUE(UI_ShortcutsAreDefault());
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // nothing changed, nothing written
}

TEST_F(ShortcutEditor, ChoosingBindsAndResetDefaultRestoresOrRemoves) {
    shortcut_page_t *page = OpenBinding(0, KEY_C);
    ASSERT_NE(page, nullptr);
    i_row_t *open_row = Row(page->list, ACTION_FILE_OPEN);
    ASSERT_NE(open_row, nullptr);
    // The choice travels as the action's id in the first argument, with the chosen row as the data
    // pointer. The binding is in the table as soon as the send returns, so the checks below need
    // no Settle first.
    WG_Send(page->page->widget, SHORTCUT_CMD_ACTION, ACTION_FILE_OPEN, 0, open_row);
    shortcut_t *s = IN_FindShortcut(0, KEY_C);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->action, ACTION_FILE_OPEN);
    EXPECT_FALSE(UI_ShortcutsAreDefault());
    EXPECT_EQ(Value(0, KEY_C), std::u16string(Com_FindAction(ACTION_FILE_OPEN)->path));
    Settle();

    // Trigger on key up, then "Reset default": C alone has no default row.
    page = OpenBinding(0, KEY_C);
    WG_Send(page->page->widget, SHORTCUT_CMD_REPEAT, 2, 0, nullptr);
    EXPECT_EQ(IN_FindShortcut(0, KEY_C)->repeat, 2);
    // With no default to go back to, the reset has to remove the binding altogether. Putting its
    // repeat back to 0 would still leave File open on C.
    WG_Send(page->page->widget, SHORTCUT_CMD_RESET, 0, 0, nullptr);
    EXPECT_EQ(IN_FindShortcut(0, KEY_C), nullptr);
    Settle();

    // Ctrl+Z rebound, then "Reset default" gives undo back with its repeat.
    page = OpenBinding(IN_CTRL, KEY_Z);
    WG_Send(page->page->widget, SHORTCUT_CMD_ACTION, ACTION_FILE_OPEN, 0, Row(page->list, ACTION_FILE_OPEN));
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, KEY_Z)->action, ACTION_FILE_OPEN);
    Settle();
    page = OpenBinding(IN_CTRL, KEY_Z);
    WG_Send(page->page->widget, SHORTCUT_CMD_RESET, 0, 0, nullptr);
    ASSERT_NE(IN_FindShortcut(IN_CTRL, KEY_Z), nullptr);
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, KEY_Z)->action, ACTION_HISTORY_UNDO);
    // Undo's default trigger is 1, the value that "down and repeat" sends in a later case. The
    // reset must therefore bring back the whole default binding, not the action alone.
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, KEY_Z)->repeat, 1);
}

TEST_F(ShortcutEditor, WheelAndTapBindingsHaveNoTriggerBar) {
    struct {
        int32_t key;
        int32_t children;  // the trigger bar and the list, or the list alone
    } rows[] = {{KEY_C, 2}, {108, 2}, {KEY_WHEELUP, 1}, {114, 1}};
    for (const auto &row : rows) {
        shortcut_page_t *page = OpenBinding(0, row.key);
        ASSERT_NE(page, nullptr);
        // This counts the page's direct children, so an element added beside the bar and the list
        // changes every number in the table.
        EXPECT_EQ(page->page->widget->child_count, row.children) << row.key;
        UI_ClosePanel(panel, PANEL_CLOSE_FADE);
        Settle();
    }
}

TEST_F(ShortcutEditor, ResettingEveryShortcutRestoresTheDefaultsAndClosesTheEditor) {
    shortcut_page_t *page = OpenBinding(0, KEY_C);
    WG_Send(page->page->widget, SHORTCUT_CMD_ACTION, ACTION_FILE_OPEN, 0, Row(page->list, ACTION_FILE_OPEN));
    Settle();
    // Without a real change in place first, the reset below would pass even if it did nothing.
    ASSERT_FALSE(UI_ShortcutsAreDefault());
    Com_ExecuteAction(ACTION_RESET_SHORTCUTS, 0, nullptr, nullptr, 0, 0);
    // The table is back at its defaults as soon as the action returns. The panel is looked for
    // only after Settle, which gives it time to close.
    EXPECT_TRUE(UI_ShortcutsAreDefault());
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_SETTINGS_SHORTCUTS), nullptr);
    Restart();  // the file holds the defaults now too
    EXPECT_TRUE(UI_ShortcutsAreDefault());
}

TEST_F(ShortcutEditor, BindingsLastAcrossARestart) {
    // Two modifiers at once show that the file keeps the whole set and not just one of them.
    shortcut_page_t *page = OpenBinding(IN_SHIFT | IN_ALT, KEY_C);
    WG_Send(page->page->widget, SHORTCUT_CMD_ACTION, ACTION_FILE_OPEN, 0, Row(page->list, ACTION_FILE_OPEN));
    Settle();
    page = OpenBinding(IN_SHIFT | IN_ALT, KEY_C);
    WG_Send(page->page->widget, SHORTCUT_CMD_REPEAT, 1, 0, nullptr);  // down and repeat
    Settle();
    // Nothing here asks for a save, so by the end of Settle the edits must have written the file
    // themselves.
    ASSERT_EQ(access(file.c_str(), F_OK), 0);

    Restart();
    shortcut_t *s = IN_FindShortcut(IN_SHIFT | IN_ALT, KEY_C);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->action, ACTION_FILE_OPEN);
    EXPECT_EQ(s->repeat, 1);
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, KEY_Z)->action, ACTION_HISTORY_UNDO);  // the rest as it was
    // A file that the program wrote itself must read back as sound. One marked as damaged would be
    // left alone from then on, and later edits would be lost at the next restart.
    EXPECT_EQ(in_shortcut_file_damaged, 0);
}

TEST_F(ShortcutEditor, ADamagedFileKeepsTheDefaultsAndIsNeverWrittenOver) {
    // The first three break the file's shape: bad JSON, an array at the top, and a number in place
    // of the list. Each of the other five holds a single row with one bad field: an unknown
    // action, key 500, modifiers 9, the brush "xyz" or the fractional key 6.5. One such field is
    // enough to refuse the whole file.
    const char *damaged[] = {
        "{ not json",
        "[]",
        "{\"shortcuts\": 3}",
        "{\"shortcuts\": [{\"modifiers\": 0, \"key\": 6, \"action\": \"no_such_action\", \"repeat\": 0}]}",
        "{\"shortcuts\": [{\"modifiers\": 0, \"key\": 500, \"action\": \"file_open\", \"repeat\": 0}]}",
        "{\"shortcuts\": [{\"modifiers\": 9, \"key\": 6, \"action\": \"file_open\", \"repeat\": 0}]}",
        "{\"shortcuts\": [{\"modifiers\": 0, \"key\": 6, \"action\": \"file_open\", \"repeat\": 0, \"brush\": \"xyz\"}]}",
        "{\"shortcuts\": [{\"modifiers\": 0, \"key\": 6.5, \"action\": \"file_open\", \"repeat\": 0}]}",
    };
    for (const char *text : damaged) {
        TestEnv_WriteFile(file, text);
        Restart();
        EXPECT_EQ(in_shortcut_file_damaged, 1) << text;
        // From the second round on, this also shows that the binding made in the round before did
        // not outlive the restart.
        EXPECT_TRUE(UI_ShortcutsAreDefault()) << text;

        // An edit made afterwards works at once but leaves the file alone.
        shortcut_page_t *page = OpenBinding(0, KEY_C);
        WG_Send(page->page->widget, SHORTCUT_CMD_ACTION, ACTION_FILE_OPEN, 0, Row(page->list, ACTION_FILE_OPEN));
        Settle();
        EXPECT_EQ(IN_FindShortcut(0, KEY_C)->action, ACTION_FILE_OPEN);
        EXPECT_EQ(TestEnv_ReadFile(file), text);
        UI_ClosePanel(panel, PANEL_CLOSE_FADE);
        Settle();
    }
    // The output is searched once for all the rounds together, so the message has to appear at
    // least once, not once per text.
    EXPECT_NE(TakeErrors().find("Shortcuts file is damaged"), std::string::npos);
}

// The key list reopens where it was left, also at its very end.
TEST_F(ShortcutEditor, TheKeyListReopensWhereItWasLeft) {
    panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
    Settle();
    i_list_t *list = KeyList()->list;
    Think(16, 30);
    WG_UpdateLayout(window);
    // The furthest the list can scroll is the height of its rows less the part that shows: 1500 of
    // rows in a view of 600 would stop at 900.
    const int32_t most = I_ListGetHeight(list) - list->widget->size[WG_BOX_CONTENT].height;
    // More than 400 also keeps the stop at 300 a true middle position, well apart from the end.
    ASSERT_GT(most, 400) << "the list is longer than its page";
    for (int32_t left_at : {300, most}) {
        list->scroll = left_at;  // as a drag of the scroll bar leaves it
        I_ListSetScroll(list, 0);
        Think(16, 30);
        ASSERT_EQ(list->scroll, left_at);
        CloseAll();
        panel = UI_OpenPanel(PANEL_SETTINGS_SHORTCUTS);
        Settle();
        // The old list went with its panel, so the pointer has to be fetched again after each
        // reopening.
        list = KeyList()->list;
        EXPECT_EQ(list->scroll, left_at);
        // The rows move up as the list scrolls down, so a scroll of 300 is an offset of -300. It
        // is checked before the extra thinking below, and again after it, to catch a late drift.
        EXPECT_EQ(list->widget->children_offset_y, -left_at) << "shown from there at once";
        Think(16, 30);
        EXPECT_EQ(list->scroll, left_at);
        EXPECT_EQ(list->widget->children_offset_y, -left_at);
        // And back from a binding's page.
        WG_Send(UI_CurrentPage(panel)->widget, SHORTCUTS_CMD_KEY, KEY_Z, 0, nullptr);
        Settle();
        UI_PageBack(UI_CurrentPage(panel));
        Settle();
        list = KeyList()->list;
        EXPECT_EQ(list->scroll, left_at) << "back from a binding";
        Think(16, 30);
        EXPECT_EQ(list->scroll, left_at) << "back from a binding";
        EXPECT_EQ(list->widget->children_offset_y, -left_at) << "back from a binding";
    }
    // The remembered place outlives the panel, so the case ends with the list at its top and does
    // not hand its scroll on.
    list->scroll = 0;
    I_ListSetScroll(list, 0);
    Think(16, 2);
}

}  // namespace
