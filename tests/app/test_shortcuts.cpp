// Shortcuts and key caps: the 113 defaults, binding and replacing, the
// three lists, running on press and auto-repeat, and the caps that come
// from the keyboard layout.
#include <string.h>

#include "tests/app/app_fixture.h"
#include "server/sv_query.h"

namespace {

using ShortcutTest = AppTest;

std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> List() {
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
    for (shortcut_t *s = in_shortcuts.next; s != &in_shortcuts; s = s->next) {
        out.emplace_back(s->modifiers, s->key, s->action, s->repeat);
    }
    return out;
}

std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> Defaults() {
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
    for (const default_shortcut_t &d : in_default_shortcuts) {
        out.emplace_back(d.modifiers, d.key, d.action, d.repeat);
    }
    return out;
}

std::u16string Text(int32_t modifiers, int32_t key) {
    char16_t buffer[IN_SHORTCUT_TEXT];
    return IN_FormatShortcutText(modifiers, key, buffer, IN_SHORTCUT_TEXT);
}

TEST_F(ShortcutTest, StartUpBindsThe113DefaultsInOrder) {
    EXPECT_EQ(List(), Defaults());
    EXPECT_EQ(List().size(), 113u);
    // Every default names an action of the table.
    for (const default_shortcut_t &d : in_default_shortcuts) {
        EXPECT_NE(Com_FindAction(d.action), nullptr) << d.action;
    }
    // Ctrl+Y stays undo, as the defaults give it.
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, 28)->action, ACTION_HISTORY_UNDO);
    EXPECT_EQ(IN_FindShortcut(IN_SHIFT | IN_CTRL, 28)->action, ACTION_HISTORY_REDO);
    IN_FreeShortcuts();
    EXPECT_TRUE(List().empty());
    TakeErrors();
    IN_LoadDefaultShortcuts();
    EXPECT_EQ(TakeErrors(), "Loaded 113 default shortcuts\n");
}

TEST_F(ShortcutTest, TextsNameModifiersThenTheKeyCap) {
    EXPECT_EQ(Text(3, 22), u"Shift+Ctrl+S");
    EXPECT_EQ(Text(6, 4), u"Ctrl+Alt+A");
    EXPECT_EQ(Text(0, 114), u"Tap3Fingers");
    EXPECT_EQ(Text(7, 88), u"Shift+Ctrl+Alt+Space");
    EXPECT_EQ(Text(2, 0), u"Ctrl+");  // no cap for key 0
    EXPECT_EQ(Text(0, 89), u"Back");
    EXPECT_EQ(Text(0, 106), u"Num*");
    char16_t small[6];
    EXPECT_EQ(std::u16string(IN_FormatShortcutText(3, 22, small, 6)), u"Shift");  // cut to the buffer
    EXPECT_EQ(std::u16string(IN_FindShortcut(IN_SHIFT | IN_CTRL, 22)->text), u"Shift+Ctrl+S");
}

TEST_F(ShortcutTest, BindingAPairAgainReplacesIt) {
    shortcut_t *s = IN_AddShortcut(IN_CTRL, 22);
    IN_BindShortcut(s, ACTION_FILE_SAVE_AS, 0);
    EXPECT_EQ(IN_FindShortcut(IN_CTRL, 22), s);
    EXPECT_EQ(List().size(), 113u);
    EXPECT_EQ(List().back(), std::make_tuple(IN_CTRL, 22, ACTION_FILE_SAVE_AS, 0));
    EXPECT_EQ(IN_GetActionShortcutText(ACTION_FILE_SAVE), nullptr);  // save lost its only key
    // A menu shows the first binding of an action: save-as had one before.
    EXPECT_EQ(std::u16string(IN_GetActionShortcutText(ACTION_FILE_SAVE_AS)), u"Shift+Ctrl+S");
    IN_RemoveShortcut(IN_FindShortcut(IN_SHIFT | IN_CTRL, 22));
    EXPECT_EQ(std::u16string(IN_GetActionShortcutText(ACTION_FILE_SAVE_AS)), u"Ctrl+S");
    // An entry not yet bound does nothing and sits in the bucket of action 0.
    shortcut_t *unbound = IN_AddShortcut(IN_ALT, 55);
    EXPECT_EQ(unbound->action, 0);
    EXPECT_EQ(IN_RunShortcut(IN_ALT, 55, 0), 0);
    IN_RemoveShortcut(unbound);
    EXPECT_EQ(IN_FindShortcut(IN_ALT, 55), nullptr);
}

TEST_F(ShortcutTest, PairsInOneBucketAreToldApart) {
    // (Shift ^ A) and (0 ^ B) both land in bucket 5.
    ASSERT_EQ((IN_SHIFT ^ 4) & 0xFF, (0 ^ 5) & 0xFF);
    IN_BindShortcut(IN_AddShortcut(IN_SHIFT, 4), ACTION_SELECT_DESELECT, 0);
    EXPECT_EQ(IN_FindShortcut(IN_SHIFT, 4)->action, ACTION_SELECT_DESELECT);
    EXPECT_EQ(IN_FindShortcut(0, 5)->action, ACTION_TOOL_PAINT);  // B: the paint tool
    // Actions in one bucket likewise: ACTION_FILE_SAVE and 1000272 share & 0xFF.
    EXPECT_EQ(std::u16string(IN_GetActionShortcutText(ACTION_FILE_SAVE)), u"Ctrl+S");
    EXPECT_EQ(IN_GetActionShortcutText(ACTION_FILE_SAVE + 256), nullptr);
}

TEST_F(ShortcutTest, OnlyRepeatingShortcutsRunOnAutoRepeat) {
    OpenDocument("*", true);
    int32_t first = SV_CurrentStepId();
    SV_BeginChange(u"Step", nullptr, 0);
    SV_BeginChange(u"Step 2", nullptr, 0);
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 0), 1);  // Ctrl+Z pressed
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 1), 1);  // and held
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 2), 0);  // a release runs only a key-up binding
    EXPECT_EQ(SV_CurrentStepId(), first);          // two steps back
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 22, 0), 1);  // Ctrl+S pressed
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 22, 1), 0);  // held: saves once
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 99, 0), 0);
    // Bound to key up, the same key runs on the release alone.
    shortcut_t *undo = IN_FindShortcut(IN_CTRL, 29);
    IN_BindShortcut(undo, undo->action, 2);
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 0), 0);
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 1), 0);
    EXPECT_EQ(IN_RunShortcut(IN_CTRL, 29, 2), 1);
    // The first save explains saving and exporting instead.
    EXPECT_EQ(fake.messages.size(), 1u);
}

TEST_F(ShortcutTest, ResettingRestoresTheDefaultsAfterEdits) {
    IN_RemoveShortcut(IN_FindShortcut(IN_CTRL, 17));
    IN_BindShortcut(IN_AddShortcut(IN_ALT, 60), ACTION_PANEL_EXPORT, 1);
    EXPECT_NE(List(), Defaults());
    IN_FreeShortcuts();
    IN_LoadDefaultShortcuts();
    EXPECT_EQ(List(), Defaults());
    EXPECT_EQ(std::u16string(IN_GetActionShortcutText(ACTION_FILE_NEW_INFINITE)), u"Ctrl+N");
}

TEST_F(ShortcutTest, TheEditedPairFindsItsDefault) {
    in_edited_modifiers = IN_CTRL;
    in_edited_key = 29;
    const default_shortcut_t *d = IN_FindDefaultShortcut();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->action, ACTION_HISTORY_UNDO);
    EXPECT_EQ(d->repeat, 1);
    in_edited_modifiers = IN_ALT;
    in_edited_key = 53;
    EXPECT_EQ(IN_FindDefaultShortcut(), nullptr);
    in_edited_modifiers = in_edited_key = 0;
}

TEST_F(ShortcutTest, LayoutCapsAreTheUpperCaseOfTheKeysCharacters) {
    fake.key_characters = {{30, '`'}, {31, 0xFF}, {32, 0xF7}, {33, 'q'}, {34, 0x3C9}, {35, 0x1F600}};
    IN_InitKeyNames();
    EXPECT_EQ(Text(IN_CTRL, 30), u"Ctrl+`");
    EXPECT_EQ(Text(0, 31), u"\u0178");  // y with diaeresis has a real upper case
    EXPECT_EQ(Text(0, 32), u"\u00f7");  // the division sign has none
    EXPECT_EQ(Text(0, 33), u"Q");
    EXPECT_EQ(Text(0, 34), u"\u03a9");
    EXPECT_EQ(Text(0, 35), u"");  // no single unit of text for it
    EXPECT_EQ(Text(0, 36), u"");  // the layout gives no character
    // A layout key that shows a letter loses its identifier.
    EXPECT_EQ(in_key_cap_index[33]->identifier, nullptr);
    EXPECT_STREQ(in_key_cap_index[30]->identifier, "lr0c0");
    EXPECT_STREQ(in_key_cap_index[88]->identifier, "space");
    EXPECT_EQ(in_key_cap_index[0], nullptr);
    EXPECT_EQ(in_key_cap_index[88]->key, 88);
    // Another layout gives the key its identifier back.
    fake.key_characters[33] = '=';
    IN_InitKeyNames();
    EXPECT_STREQ(in_key_cap_index[33]->identifier, "rr0c1");
}

TEST_F(ShortcutTest, HeldKeysClear) {
    memset(key_latch, 1, sizeof(key_latch));
    IN_ClearHeldKeys();
    for (uint8_t b : key_latch) {
        EXPECT_EQ(b, 0);
    }
}

}  // namespace
