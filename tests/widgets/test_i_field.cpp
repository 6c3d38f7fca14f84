// The text field: typing, selection, word moves, the clipboard, filters,
// the revert text, spinning, the commands to its owner, scrolling, the
// password's bullets, whole surrogate pairs and the input method's
// composition, shown and committed.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "tests/widgets/render_fixture.h"
#include "tests/widgets/test_keys.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_input.h"
#include "win/win_keys.h"
#include "utilities/mt_system.h"

namespace {

enum { SHIFT = TEST_SHIFT, CTRL = TEST_CTRL };
// Commands() picks out messages above 2000 and below 2100, so a new command id has to lie in that
// range to be seen by the tests.
enum { ENTER_COMMAND = 2001, LOST_COMMAND = 2002, OUT_COMMAND = 2003, IN_COMMAND = 2004, CLEAR_COMMAND = 2005,
       SPIN_UP_COMMAND = 2006, SPIN_DOWN_COMMAND = 2007 };
// The letter keys are taken to be consecutive, so a key is KEY_A plus the letter's place counted
// from 0: C is 2, V is 21 and X is 23.
const int32_t KEY_C = KEY_A + 2, KEY_V = KEY_A + 21, KEY_X = KEY_A + 23;

// Gives each test a root widget and an owner that receives the field's commands. NewField points f
// at the field it makes, and Focus and Text work on f, so a test with several fields keeps the
// returned pointers and sets f back itself.
class Field : public RenderedWidgets {
  protected:
    void SetUp() override {
        RenderedWidgets::SetUp();
        win_key_state_hook = TestHeldKey;  // no key of the machine's keyboard counts
        root = MakeRoot(kWidth, kHeight);
        WG_SetBackgroundHex(root, "#000000");
        wg.window = root;
        owner = Make(root, "owner", 0, 150, 10, 10);
    }
    void TearDown() override {
        // The hook is a global, so it is cleared here or it would go on answering for key state
        // after this test.
        win_key_state_hook = nullptr;
        RenderedWidgets::TearDown();
    }
    // This hides the static function of the base class, so it has to call that one itself;
    // otherwise the renderer would not be shut down after the suite.
    static void TearDownTestSuite() {
        Win_ClipboardShutdown();
        RenderedWidgets::TearDownTestSuite();
    }
    // Makes a field with a distinct id in each command slot, so the message log shows which
    // command was sent. The text goes in while the field has no focus, because I_FieldSetText is
    // ignored once it has.
    i_field_t *NewField(int32_t flags, const char16_t *text = u"") {
        f = I_CreateField(root, owner, flags);
        Place(f->widget, 10, 10, 200, 24);
        I_FieldSetText(f, text);
        f->enter_command = ENTER_COMMAND;
        f->focus_lost_command = LOST_COMMAND;
        f->focus_out_command = OUT_COMMAND;
        f->focus_in_command = IN_COMMAND;
        f->clear_command = CLEAR_COMMAND;
        f->spin_up_command = SPIN_UP_COMMAND;
        f->spin_down_command = SPIN_DOWN_COMMAND;
        return f;
    }
    // A failed assertion leaves only this helper, not the test that called it.
    void Focus(int32_t cause = WG_DEVICE_MOUSE) { ASSERT_EQ(WG_SetFocus(f->widget, cause), 1); }
    // A state of 0 is a fresh press and 1 a repeat of a held key.
    void Key(int32_t key, int32_t modifiers = 0, int32_t state = 0) { TestKey(key, modifiers, state); }
    void Type(const char16_t *text) { TestType(text); }
    std::u16string Text() { return f->text; }
    // The commands the owner received, in order.
    std::vector<int32_t> Commands() {
        std::vector<int32_t> out;
        for (const logged_message_t &m : message_log) {
            if (m.widget == owner && m.message > 2000 && m.message < 2100) {
                out.push_back(m.message);
            }
        }
        return out;
    }
    // The clipboard tests need an X display, and a set DISPLAY is taken as a sign of one.
    static bool HaveClipboard() { return getenv("DISPLAY") != nullptr; }
    widget_t *root = nullptr;
    widget_t *owner = nullptr;
    i_field_t *f = nullptr;
};

// ---- editing -----------------------------------------------------------------------------

struct edit_t {
    // One row of the editing table: a text with a selection, one action, and the text and
    // selection expected afterwards. The anchor is the end that stays and the caret the end that
    // moves; equal values mean nothing is selected. Both count UTF-16 units, so a surrogate pair
    // takes two. A row with typed set ignores its key.
    const char *what;
    const char16_t *text;
    int32_t anchor, caret;
    int32_t key, modifiers;  // a key press, or
    const char16_t *typed;   // characters typed
    const char16_t *after;
    int32_t anchor_after, caret_after;
};

// Runs one edit per row on a new field. In "typing replaces the selection", 1 to 4 of "hello" is
// "ell"; typing "a" gives "hao" with the caret at 2. In "a move drops the selection", Left steps
// from the caret at 3 to 2 and takes the anchor along, rather than jumping to the start of the
// selection.
TEST_F(Field, EditingTable) {
    const edit_t table[] = {
        {"insert in the middle", u"helo", 3, 3, 0, 0, u"l", u"hello", 4, 4},
        {"typing replaces the selection", u"hello", 1, 4, 0, 0, u"a", u"hao", 2, 2},
        {"control characters are not typed", u"ab", 1, 1, 0, 0, u"\x08\x7f\x1b", u"ab", 1, 1},
        {"backspace", u"hello", 5, 5, KEY_BACKSPACE, 0, nullptr, u"hell", 4, 4},
        {"backspace at the start", u"hello", 0, 0, KEY_BACKSPACE, 0, nullptr, u"hello", 0, 0},
        {"backspace a word", u"one two", 7, 7, KEY_BACKSPACE, CTRL, nullptr, u"one ", 4, 4},
        {"delete", u"hello", 0, 0, KEY_DELETE, 0, nullptr, u"ello", 0, 0},
        {"delete at the end", u"hello", 5, 5, KEY_DELETE, 0, nullptr, u"hello", 5, 5},
        {"delete a word and its space", u"one two", 0, 0, KEY_DELETE, CTRL, nullptr, u"two", 0, 0},
        {"delete the selection", u"one two", 1, 5, KEY_DELETE, 0, nullptr, u"owo", 1, 1},
        {"left", u"abc", 2, 2, KEY_LEFT, 0, nullptr, u"abc", 1, 1},
        {"left at the start", u"abc", 0, 0, KEY_LEFT, 0, nullptr, u"abc", 0, 0},
        {"right", u"abc", 2, 2, KEY_RIGHT, 0, nullptr, u"abc", 3, 3},
        {"right at the end", u"abc", 3, 3, KEY_RIGHT, 0, nullptr, u"abc", 3, 3},
        {"shift left selects", u"abc", 2, 2, KEY_LEFT, SHIFT, nullptr, u"abc", 2, 1},
        {"a move drops the selection", u"abc", 0, 3, KEY_LEFT, 0, nullptr, u"abc", 2, 2},
        {"home", u"abc", 2, 2, KEY_HOME, 0, nullptr, u"abc", 0, 0},
        {"shift end", u"abc", 1, 1, KEY_END, SHIFT, nullptr, u"abc", 1, 3},
        {"word left stops after the at sign", u"mail me@example.com", 19, 19, KEY_LEFT, CTRL, nullptr,
         u"mail me@example.com", 8, 8},
        {"word left skips the at sign", u"mail me@example.com", 8, 8, KEY_LEFT, CTRL, nullptr,
         u"mail me@example.com", 5, 5},
        {"word right stops after the at sign", u"a@b c", 0, 0, KEY_RIGHT, CTRL, nullptr, u"a@b c", 2, 2},
        {"word right over a run of spaces", u"ab   cd", 0, 0, KEY_RIGHT, CTRL, nullptr, u"ab   cd", 5, 5},
        {"a pair is one step left", u"a\U0001F600b", 3, 3, KEY_LEFT, 0, nullptr, u"a\U0001F600b", 1, 1},
        {"a pair is one step right", u"a\U0001F600b", 1, 1, KEY_RIGHT, 0, nullptr, u"a\U0001F600b", 3, 3},
        {"backspace takes a pair whole", u"a\U0001F600b", 3, 3, KEY_BACKSPACE, 0, nullptr, u"ab", 1, 1},
        {"delete takes a pair whole", u"a\U0001F600b", 1, 1, KEY_DELETE, 0, nullptr, u"ab", 1, 1},
        {"a typed pair goes in whole", u"ab", 1, 1, 0, 0, u"\U0001F600", u"a\U0001F600b", 3, 3},
        {"a lone low half is dropped", u"ab", 1, 1, 0, 0, u"\xDE00", u"ab", 1, 1},
        {"a high half without its partner is dropped", u"ab", 1, 1, 0, 0, u"\xD83Dx", u"axb", 2, 2},
    };
    for (const edit_t &row : table) {
        SCOPED_TRACE(row.what);
        NewField(0, row.text);
        Focus();
        // Taking the focus selects the whole text, so the row's own selection has to be set after
        // Focus.
        I_FieldSetAnchor(f, row.anchor);
        I_FieldSetCaret(f, row.caret);
        if (row.typed) {
            Type(row.typed);
        } else {
            Key(row.key, row.modifiers);
        }
        EXPECT_EQ(Text(), std::u16string(row.after));
        EXPECT_EQ(f->anchor, row.anchor_after);
        EXPECT_EQ(f->caret, row.caret_after);
        WG_Destroy(f->widget);
    }
}

// With an empty slot the call makes a field and stores it there; with a filled slot it asks for
// that field's destruction, empties the slot and returns null.
TEST_F(Field, AToggledFieldComesAndGoesByRequest) {
    i_field_t *slot = nullptr;
    i_field_t *made = I_ToggleField(&slot, root, nullptr, FIELD_HEX);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(slot, made);
    EXPECT_EQ(made->notify, root) << "without a notify widget the parent hears";
    EXPECT_EQ(made->flags, FIELD_HEX);
    EXPECT_EQ(I_ToggleField(&slot, root, nullptr, 0), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(made->widget->destroy_requested, 1) << "destroyed by the think pass, not at once";
    // Counted after the second toggle, when the four widgets still exist. The think pass removes
    // them, so made must not be used after it.
    int32_t before = wg.widget_count;
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(wg.widget_count, before - 4) << "the field and its three buttons";
}

// The text has four units: a, the two halves of the pair, and b. Index 2 falls between the halves
// and moves back to 1, while 99 is brought down to 4 and -3 up to 0.
TEST_F(Field, IndexesNeverSplitASurrogatePair) {
    NewField(0, u"a\U0001F600b");
    I_FieldSetCaret(f, 2);
    I_FieldSetAnchor(f, 2);
    EXPECT_EQ(f->caret, 1);
    EXPECT_EQ(f->anchor, 1);
    I_FieldSetCaret(f, 99);
    EXPECT_EQ(f->caret, 4);
    I_FieldSetCaret(f, -3);
    EXPECT_EQ(f->caret, 0);
}

TEST_F(Field, TypingGrowsTheBufferByPowersOfTwo) {
    NewField(0);
    Focus();
    EXPECT_EQ(f->capacity, 64);
    std::u16string typed;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 300; i++) {
        char16_t c = (char16_t)(u'a' + i % 26);
        typed += c;
        // Characters are sent one at a time here so that the capacity can be read after each of
        // them.
        WG_SendChar(c);
        if (capacities.empty() || capacities.back() != f->capacity) {
            capacities.push_back(f->capacity);
        }
    }
    // A capacity is listed when it first differs from the last one. 300 characters outgrow 64, 128
    // and 256 and fit into 512.
    EXPECT_EQ(capacities, (std::vector<int32_t>{64, 128, 256, 512}));
    EXPECT_EQ(Text(), typed);
    EXPECT_EQ(f->caret, 300);
}

// ---- filters and the clipboard ----------------------------------------------------------------

TEST_F(Field, FiltersTakeOnlyTheirCharacters) {
    // Refused characters are dropped one by one while the rest of the typing goes in. Combined
    // flags keep what both filters accept: of "1a#." the number filter takes "1" and ".", the hex
    // filter "1", "a" and "#", so "1" is left. The 8-bit filter keeps U+00E9, which fits in one
    // byte, and drops U+4E16.
    struct {
        int32_t flags;
        const char16_t *typed;
        const char16_t *kept;
    } table[] = {
        {FIELD_NUMBER, u"-1a,5.b2", u"-1,5.2"},
        {FIELD_HEX, u"#fF09gZ", u"#fF09"},
        {FIELD_8BIT, u"caf\u00e9\u4e16!", u"caf\u00e9!"},
        {FIELD_NAME_CHARS, u"a b_c\u00e9@x.y~\"", u"ab_c@x.y~"},
        {FIELD_NUMBER | FIELD_HEX, u"1a#.", u"1"},
        {0, u"\u4e16 \U0001F600", u"\u4e16 \U0001F600"},
    };
    for (const auto &row : table) {
        NewField(row.flags);
        Focus();
        Type(row.typed);
        EXPECT_EQ(Text(), std::u16string(row.kept)) << row.flags;
        WG_Destroy(f->widget);
    }
}

TEST_F(Field, AFilteredPasteIsRefusedWholeAndALongOneGrowsTheBuffer) {
    if (!HaveClipboard()) {
        GTEST_SKIP() << "no X display for the clipboard";
    }
    NewField(FIELD_NUMBER, u"7");
    Focus();
    // The focus has selected the "7"; collapsing the selection behind it makes the paste insert
    // instead of replace.
    f->caret = f->anchor = 1;
    Win_ClipboardSetText(u"12a", 3);
    Key(KEY_V, CTRL);
    // Unlike typing, a paste is not thinned out: the "a" makes the filter refuse the text as a
    // whole, so "12" does not go in either.
    EXPECT_EQ(Text(), u"7");
    Win_ClipboardSetText(u"-1,5", 4);
    Key(KEY_V, CTRL);
    EXPECT_EQ(Text(), u"7-1,5");
    EXPECT_EQ(f->caret, 5);
    WG_Destroy(f->widget);

    NewField(0, u"ab");
    Focus();
    f->anchor = f->caret = 1;
    std::u16string long_text(300, u'z');
    Win_ClipboardSetText(long_text.c_str(), 300);
    Key(KEY_V, CTRL);
    EXPECT_EQ(Text(), u"a" + long_text + u"b");
    // The text is now 1 + 300 + 1 = 302 units, too many for 256. The caret stands behind the
    // pasted part, at 1 + 300 = 301.
    EXPECT_EQ(f->capacity, 512);
    EXPECT_EQ(f->caret, 301);
    // Copy and cut put the selection on the clipboard.
    f->anchor = 0;
    f->caret = 3;
    Key(KEY_C, CTRL);
    EXPECT_EQ(std::u16string(Win_ClipboardGetText()), u"azz");
    // Units 300 and 301 are the last z and the b. Cutting them leaves the a and 299 z, 300 units
    // in all.
    f->anchor = 300;
    f->caret = 302;
    Key(KEY_X, CTRL);
    EXPECT_EQ(std::u16string(Win_ClipboardGetText()), u"zb");
    EXPECT_EQ(Text().size(), 300u);
    // An empty clipboard only deletes the selection.
    Win_ClipboardSetText(u"", 0);
    f->anchor = 0;
    // Of the 300 units left, 0 to 299 are selected, so the last z is what remains.
    f->caret = 299;
    Key(KEY_V, CTRL);
    EXPECT_EQ(Text(), u"z");
}

// ---- the revert text and the commands ------------------------------------------------------------

TEST_F(Field, ControlZAndEscapeGoBackToTheTextOfTheFocusIn) {
    NewField(0, u"before");
    Focus();
    EXPECT_EQ(f->anchor, 0);
    EXPECT_EQ(f->caret, 6) << "the focus selects everything";
    // Everything is selected after the focus, so this typing replaces "before" rather than adding
    // to it.
    Type(u"after");
    Key(KEY_Z, CTRL);
    EXPECT_EQ(Text(), u"before");
    EXPECT_EQ(f->anchor, 0);
    EXPECT_EQ(f->caret, 6);
    Type(u"changed");
    // The log still holds the focus-in command, so it is cleared to leave just what Escape sends.
    // Ctrl+Z above restored the text and kept the focus; Escape restores it and gives the focus
    // up.
    message_log.clear();
    Key(KEY_ESCAPE);
    EXPECT_EQ(Text(), u"before");
    EXPECT_EQ(Commands(), std::vector<int32_t>{OUT_COMMAND}) << "Escape loses nothing: no focus-lost command";
    EXPECT_NE(WG_GetFocus(), f->widget);
}

TEST_F(Field, EnterSendsItsCommandThenTheFocusCommands) {
    NewField(0, u"name");
    message_log.clear();
    Focus(WG_DEVICE_TOUCH);
    EXPECT_EQ(Commands(), std::vector<int32_t>{IN_COMMAND});
    // The focus selected "name", so the text becomes "d", which is what the Enter command is
    // expected to carry.
    Type(u"d");
    message_log.clear();
    Key(KEY_ENTER, 0, 1);  // a repeat of Enter does nothing
    EXPECT_TRUE(Commands().empty());
    Key(KEY_ENTER);
    EXPECT_EQ(Commands(), (std::vector<int32_t>{ENTER_COMMAND, LOST_COMMAND, OUT_COMMAND}));
    for (const logged_message_t &m : message_log) {
        if (m.widget == owner && m.message == ENTER_COMMAND) {
            EXPECT_EQ(std::u16string((const char16_t *)m.p), u"d") << "the command carries the text";
            EXPECT_EQ(m.b, f->capacity);
        }
    }
    // Set from outside only while it has not the focus.
    I_FieldSetText(f, u"outside");
    EXPECT_EQ(Text(), u"outside");
    Focus();
    I_FieldSetText(f, u"ignored");
    EXPECT_EQ(Text(), u"outside");
    f->caret = f->anchor = 3;
    // The focus has to go first, or the next I_FieldSetText would be ignored like the one above.
    WG_ClearFocus(f->widget, 0);
    I_FieldSetText(f, u"ab");
    EXPECT_EQ(f->caret, 2) << "a caret past the new end goes to it";
    // The field's own formatting takes UTF-16 text for %ls.
    I_FieldPrintf(f, u"%i-%ls", 42, u"x");
    EXPECT_EQ(Text(), u"42-x");
}

// Spins fields of three kinds: an integer, a float, and one without a spin flag, whose text stays
// as it is while the owner gets the spin command. Up and Down change a spinning field's value by
// 1.
TEST_F(Field, SpinningAnIntegerSelectsTheNewValueAndCommitsIt) {
    NewField(FIELD_NUMBER | FIELD_SPIN_INT, u"7");
    Focus();
    message_log.clear();
    Key(KEY_UP);
    EXPECT_EQ(Text(), u"8");
    EXPECT_EQ(f->anchor, 0);
    EXPECT_EQ(f->caret, 1);
    // A spin sends the focus-lost command to hand over the new value although the field keeps the
    // focus, as the Down presses that follow show. An owner must not take this command as proof
    // that the focus is gone.
    EXPECT_EQ(Commands(), std::vector<int32_t>{LOST_COMMAND});
    Key(KEY_DOWN);
    Key(KEY_DOWN);
    EXPECT_EQ(Text(), u"6");
    Key(KEY_Z, CTRL);
    EXPECT_EQ(Text(), u"6") << "a spin is the new revert text";
    WG_Destroy(f->widget);

    NewField(FIELD_SPIN_FLOAT, u"2.5");
    // This field was not focused by the test. The command goes straight to its widget, and 2.5 + 1
    // is written back with six decimals.
    WG_Send(f->widget, FIELD_CMD_SPIN_UP, 0, 0, nullptr);  // the plus button
    EXPECT_EQ(WG_GetFocus(), f->widget) << "a spin focuses the field";
    EXPECT_EQ(Text(), u"3.500000");
    WG_Destroy(f->widget);

    // Without a spin kind the owner spins.
    NewField(0, u"x");
    Focus();
    message_log.clear();
    Key(KEY_DOWN);
    EXPECT_EQ(Commands(), std::vector<int32_t>{SPIN_DOWN_COMMAND});
    EXPECT_EQ(Text(), u"x");
    WG_Send(f->widget, FIELD_CMD_CLEAR, 0, 0, nullptr);
    EXPECT_EQ(Text(), u"");
    // The log was not cleared in between, so the earlier spin command is still in front of the
    // clear command.
    EXPECT_EQ(Commands(), (std::vector<int32_t>{SPIN_DOWN_COMMAND, CLEAR_COMMAND}));
}

// Three stops have the indexes 0 to 2. Tab from 2 would give 3, which wraps to 0, and Shift+Tab
// from 0 wraps back to 2. The fields are made without NewField, so f stays null and the helpers
// that use it cannot be called here.
TEST_F(Field, TabMovesTheFocusAlongItsCycle) {
    widget_t *form = Make(root, "form", 0, 40, 300, 100);
    i_field_t *fields[3];
    for (int i = 0; i < 3; i++) {
        fields[i] = I_CreateField(form, owner, 0);
        // The place in the cycle is held both by the widget and by the field, and the two are
        // given the same value.
        fields[i]->widget->tab_index = i;
        fields[i]->widget->tab_count = 3;  // every stop knows the cycle's length
        fields[i]->tab_root = form;
        fields[i]->tab_index = i;
    }
    ASSERT_EQ(WG_SetFocus(fields[2]->widget, 0), 1);
    Key(KEY_TAB);
    EXPECT_EQ(WG_GetFocus(), fields[0]->widget) << "round the cycle";
    Key(KEY_TAB, SHIFT);
    EXPECT_EQ(WG_GetFocus(), fields[2]->widget);
}

// ---- the pointer -----------------------------------------------------------------------------

TEST_F(Field, TheFirstPressFocusesAndPlacesTheCaretThenDragsSelect) {
    NewField(0, u"abcdef");
    // The content position is read next, so the layout has to be brought up to date after Place.
    WG_UpdateLayout(f->widget);
    int32_t x0 = WG_GetContentX(f->widget), y = WG_GetContentY(f->widget) + 5;
    uint32_t flags = I_FieldTextFlags(f);
    // Gives the window x where the character at index begins: the content's left edge, the inset,
    // and the width of the text in front of it.
    auto x_of = [&](int32_t index) { return x0 + metric_field_inset + R_TextWidth(f->text, flags, index); };
    // Sends a bare pointer-down event. Unlike Test_MousePress it does not write the pointer record
    // or queue a mouse button.
    auto press = [&](int32_t x) {
        wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_DOWN);
        e->mouse.x = x;
        e->mouse.y = y;
        WG_PumpInput();
    };
    // Just right of the third character's middle: after it.
    int32_t mid3 = (x_of(2) + x_of(3)) / 2;
    // The third character lies between x_of(2) and x_of(3). One pixel right of its middle puts the
    // caret behind it, at 3; the later press one pixel left of the middle gives 2.
    press(mid3 + 1);
    EXPECT_EQ(WG_GetFocus(), f->widget);
    EXPECT_EQ(f->caret, 3);
    EXPECT_EQ(f->anchor, 3) << "the press replaces the select-all of the focus";
    EXPECT_EQ(f->focus_cause, WG_DEVICE_MOUSE);
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = x_of(5);
    e->mouse.y = y;
    WG_PumpInput();
    EXPECT_EQ(f->caret, 3) << "the drag of the focusing press selects nothing";
    // This release is not pumped here; the pump inside the next press delivers it together with
    // that press. The field then already has the focus, so the next drag does select.
    WG_NewInputEvent(WG_EV_POINTER_UP);
    press(mid3 - 1);
    EXPECT_EQ(f->caret, 2);
    e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = x_of(5);
    e->mouse.y = y;
    WG_PumpInput();
    // The anchor stays where the press put it while the caret follows the pointer to 5.
    EXPECT_EQ(f->anchor, 2);
    EXPECT_EQ(f->caret, 5);
    // Far right is the end; far left the start.
    e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = x0 + 190;
    e->mouse.y = y;
    WG_PumpInput();
    EXPECT_EQ(f->caret, 6);
    e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = 0;
    e->mouse.y = y;
    WG_PumpInput();
    EXPECT_EQ(f->caret, 0);
    WG_NewInputEvent(WG_EV_POINTER_UP);
    // Delivers the release, so the drag is over before the test ends.
    WG_PumpInput();
}

// Types a text wider than the field, checks that the caret stays in view, then walks from Home to
// the end and watches the scroll offset grow. A second field without the flag shows the offset
// staying at 0.
TEST_F(Field, ACaretPastTheRightEdgeScrollsInSmallSteps) {
    NewField(FIELD_SCROLL, u"");
    Focus();
    std::u16string text(60, u'W');
    Type(text.c_str());
    int32_t w = WG_GetInnerWidth(f->widget);
    uint32_t flags = I_FieldTextFlags(f);
    ASSERT_GT(R_TextWidth(f->text, flags, 60), w) << "the text must be wider than the field";
    int32_t caret_x = R_TextWidth(f->text, flags, 60);
    EXPECT_GT(f->scroll, 0);
    // The caret's place on screen is its place in the text less the scroll offset, and w - 1 is
    // the last column inside the field.
    EXPECT_LE(caret_x - f->scroll, w - 1) << "the caret is inside the field";
    Key(KEY_HOME);
    EXPECT_EQ(f->scroll, 0);
    int32_t last = 0;
    for (int i = 0; i < 60; i++) {
        Key(KEY_RIGHT);
        // The offset may stand still while the caret is in view, but one key press must not move
        // it by more than the step or backwards.
        EXPECT_LE(f->scroll - last, metric_field_scroll_step) << "step " << i;
        EXPECT_GE(f->scroll, last);
        last = f->scroll;
    }
    // Without this check the loop would also pass for a field that had not scrolled at all.
    EXPECT_GT(last, 0);
    WG_Destroy(f->widget);
    NewField(0, text.c_str());
    Focus();
    Key(KEY_END);
    EXPECT_EQ(f->scroll, 0) << "without FIELD_SCROLL it never scrolls";
}

// ---- passwords -----------------------------------------------------------------------------------

TEST_F(Field, APasswordShowsABulletPerCharacterHoweverLong) {
    NewField(FIELD_PASSWORD);
    Focus();
    std::u16string secret;
    for (int i = 0; i < 70; i++) {
        secret += (char16_t)(u'a' + i % 26);
    }
    // 70 letters, four more characters and one pair make 76 UTF-16 units but 75 characters, so the
    // caret ends at 76 while 75 bullets are expected. In a plain field the space and the at sign
    // would stop a word move, which makes the jumps to the two ends below telling.
    secret += u" x@y\U0001F600";
    Type(secret.c_str());
    EXPECT_EQ(Text(), secret);
    EXPECT_EQ(f->caret, (int32_t)secret.size());
    DrawFrame(root);
    // One bullet per character: 75 of them, the pair being one.
    ASSERT_NE(f->masked, nullptr);
    EXPECT_EQ(std::u16string(f->masked), std::u16string(75, u'\u2022'));
    // No words in bullets: a word move goes to the start.
    Key(KEY_LEFT, CTRL);
    EXPECT_EQ(f->caret, 0);
    Key(KEY_RIGHT, CTRL);
    EXPECT_EQ(f->caret, (int32_t)secret.size());
    Key(KEY_BACKSPACE);
    EXPECT_EQ(Text(), secret.substr(0, secret.size() - 2)) << "the pair goes whole";
    if (HaveClipboard()) {
        // A known text is put on the clipboard first, so a copy or cut that went through would
        // replace it and be noticed.
        Win_ClipboardSetText(u"unchanged", 9);
        // Copy and cut need a selection to act on, so the whole text is selected, from its end
        // back to its start.
        Key(KEY_HOME, SHIFT);
        Key(KEY_C, CTRL);
        Key(KEY_X, CTRL);
        EXPECT_EQ(std::u16string(Win_ClipboardGetText()), u"unchanged") << "a password never leaves the field";
        EXPECT_EQ(Text().size(), secret.size() - 2);
    }
}

// ---- focus, keyboard requests, look --------------------------------------------------------------

TEST_F(Field, FocusAsksForTheRightKeyboardAndSetsTheInputMethod) {
    // The keyboard kind depends on the flags and on the device that gave the focus: the touch flag
    // asks for kind 1 after a touch and for none after a mouse click. With the pen flag a number
    // field asks for 2, and hex together with number gives 3. The fields with a filter in this
    // table switch the input method off.
    struct {
        int32_t flags, cause, kind;
        int ime;
    } table[] = {
        {FIELD_KEYBOARD_TOUCH, WG_DEVICE_TOUCH, 1, 1},
        {FIELD_KEYBOARD_TOUCH, WG_DEVICE_MOUSE, 0, 1},
        {FIELD_KEYBOARD_PEN | FIELD_NUMBER, WG_DEVICE_PEN, 2, 0},
        {FIELD_KEYBOARD_PEN | FIELD_HEX | FIELD_NUMBER, WG_DEVICE_PEN, 3, 0},
        {FIELD_8BIT, 0, 0, 0},
    };
    for (const auto &row : table) {
        NewField(row.flags, u"x");
        // The input method is first put into the opposite state, so the check after Focus proves
        // that the focus changed it.
        Win_AssociateIme(1 - row.ime);
        Focus(row.cause);
        EXPECT_EQ(f->widget->keyboard_kind, row.kind) << row.flags;
        EXPECT_EQ(Win_IsImeAssociated(), row.ime) << row.flags;
        EXPECT_EQ(f->focus_cause, row.cause);
        // The request ends every twentieth frame while no input pane shows.
        win_frame_count = 21;
        WG_ThinkRecursive(root, 16);
        EXPECT_EQ(f->widget->keyboard_kind, row.kind);
        // 40 is a multiple of twenty and 21 is not, so the request survives the pass before and
        // ends in this one.
        win_frame_count = 40;
        WG_ThinkRecursive(root, 16);
        EXPECT_EQ(f->widget->keyboard_kind, 0);
        WG_ClearFocus(f->widget, 0);
        EXPECT_EQ(Win_IsImeAssociated(), 0) << "the input method leaves with the focus";
        EXPECT_EQ(f->focus_cause, 0);
        WG_Destroy(f->widget);
    }
    // The association outlasts the fields, so it is switched on again for the tests that follow.
    Win_AssociateIme(1);
}

TEST_F(Field, ButtonsShowByFlagsAndFocusAndFramesTurnRedWhenInvalid) {
    NewField(FIELD_SPIN_BUTTONS | FIELD_CLEAR_BUTTON | FIELD_SPIN_INT, u"");
    WG_ThinkRecursive(root, 16);
    // The spin buttons wait for the focus, while the clear button shows without it and tells by
    // its tint whether there is text to clear.
    EXPECT_EQ(f->plus->widget->visible, 0);
    EXPECT_EQ(f->clear->widget->visible, 1);
    EXPECT_NEAR(f->clear->tint[0], 0x66 / 255.0f, 1e-6) << "grey while empty";
    Focus();
    Type(u"5");
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(f->plus->widget->visible, 1);
    EXPECT_EQ(f->minus->widget->visible, 1);
    EXPECT_NEAR(f->clear->tint[0], 0xEE / 255.0f, 1e-6);
    // Plus above minus, splitting the height; at the right end.
    int32_t h = WG_GetInnerHeight(f->widget);
    // Half the height is rounded up to an even number: a height of 22 gives 11 + 1 = 12 for the
    // plus button and leaves 10 for the minus, while 24 splits into 12 and 12.
    EXPECT_EQ(WG_CalcBottom(f->plus->widget), (h / 2) + (h / 2) % 2);
    EXPECT_EQ(WG_CalcTop(f->minus->widget), WG_CalcBottom(f->plus->widget));
    EXPECT_EQ(WG_GetWidth(f->plus->widget), metric_field_spin_width);
    EXPECT_NEAR(f->widget->frame_color[WG_SIDE_TOP][0], 0x60 / 255.0f, 1e-6);
    // Only the flag is set here; the frames of the field and of its buttons take the red in the
    // think pass. Index 0 is the red part of the colour, which rises from 0x60 to 0xEE.
    f->valid = 0;
    WG_ThinkRecursive(root, 16);
    EXPECT_NEAR(f->widget->frame_color[WG_SIDE_TOP][0], 0xEE / 255.0f, 1e-6);
    EXPECT_NEAR(f->minus->widget->frame_color[WG_SIDE_LEFT][0], 0xEE / 255.0f, 1e-6);
    // The plus button spins.
    WG_Send(f->widget, f->plus->widget->command_id, -1, 0, f->plus->widget);
    EXPECT_EQ(Text(), u"6");
}

// Trimming takes the spaces at both ends and can be combined with one change of case. Word case
// also lowers the rest of a word, so "wORLD" becomes "World", and it makes no exception for small
// words such as "van" and "der".
TEST_F(Field, GetTextTransformsACopy) {
    NewField(0, u"  hello wORLD van der berg  ");
    struct {
        int32_t options;
        const char16_t *result;
    } table[] = {
        {0, u"  hello wORLD van der berg  "},
        {FIELD_TEXT_TRIM, u"hello wORLD van der berg"},
        {FIELD_TEXT_TRIM | FIELD_TEXT_UPPER, u"HELLO WORLD VAN DER BERG"},
        {FIELD_TEXT_TRIM | FIELD_TEXT_LOWER, u"hello world van der berg"},
        {FIELD_TEXT_TRIM | FIELD_TEXT_WORDS, u"Hello World Van Der Berg"},
    };
    for (const auto &row : table) {
        EXPECT_EQ(std::u16string(I_FieldGetText(f, row.options)), std::u16string(row.result)) << row.options;
    }
    // The options worked on a copy, so the field still has its outer spaces and its mixed case.
    EXPECT_EQ(Text(), u"  hello wORLD van der berg  ");
    I_FieldSetText(f, u"abc");
    // The digest is that of the three bytes 61 62 63, so this text is hashed with one byte per
    // character and not as UTF-16, and is given as 64 lowercase hex digits.
    EXPECT_EQ(std::u16string(I_FieldGetText(f, FIELD_TEXT_SHA256)),
              u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    I_FieldSetText(f, std::u16string(300, u'q').c_str());
    // The copy ends after 255 characters, so of these 300 the last 45 are missing; a caller that
    // needs a longer text cannot get it this way.
    EXPECT_EQ(Str_WideLength(I_FieldGetText(f, 0)), 255);
}

// ---- the input method ------------------------------------------------------------------------------

TEST_F(Field, ACompositionIsShownUnderlinedAndCommittedWhole) {
    NewField(0, u"ab");
    Focus();
    // Puts the caret between a and b without a selection, so the composition goes in there and
    // replaces nothing.
    f->anchor = f->caret = 1;
    WG_Send(WG_GetFocus(), MSG_IME_START, 0, 0, nullptr);
    WG_UpdateLayout(f->widget);
    uint32_t flags = I_FieldTextFlags(f);
    EXPECT_EQ(win_ime_anchor.x, WG_GetContentX(f->widget) + R_TextWidth(u"a", flags, 1));
    EXPECT_EQ(win_ime_anchor.y, WG_GetContentY(f->widget));
    EXPECT_EQ(win_ime_anchor.height, WG_GetInnerHeight(f->widget));
    WG_Send(WG_GetFocus(), MSG_IME_COMPOSE, 0, 1, (void *)u"\u304b");
    // A compose message carries the whole composition so far, with its length as the second
    // number, so this one takes the place of the first instead of adding to it. The two characters
    // then fill 1 to 1 + 2 = 3.
    WG_Send(WG_GetFocus(), MSG_IME_COMPOSE, 0, 2, (void *)u"\u304b\u3042");
    EXPECT_EQ(Text(), u"a\u304b\u3042b");
    EXPECT_EQ(f->composition_start, 1);
    EXPECT_EQ(f->composition_end, 3);
    EXPECT_EQ(f->caret, 3);

    // Shown: a white underline at the bottom of the text box, under the
    // composition only.
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    int32_t x0 = WG_GetContentX(f->widget) + metric_field_inset;
    // This is the lowest pixel row inside the inset of the text box.
    int32_t under_y = WG_GetContentY(f->widget) + WG_GetInnerHeight(f->widget) - metric_field_inset - 1;
    int32_t from = x0 + R_TextWidth(f->text, flags, 1), to = x0 + R_TextWidth(f->text, flags, 3);
    ExpectColor(At(pixels, (from + to) / 2, under_y), 0xFFFFFF, 2, "the underline");
    ExpectColor(At(pixels, from + 1, under_y), 0xFFFFFF, 2, "its start");
    // The probes on both sides stand two pixels outside the composition, so a line that runs under
    // a neighbouring letter would be caught.
    EXPECT_LT(At(pixels, from - 2, under_y).r, 0x80) << "nothing under the text before it";
    EXPECT_LT(At(pixels, to + 2, under_y).r, 0x80) << "nor after it";

    // A first changed character keeps what comes before it.
    WG_Send(WG_GetFocus(), MSG_IME_COMPOSE, 1, 2, (void *)u"\u304b\u3044");
    EXPECT_EQ(Text(), u"a\u304b\u3044b");
    // The result replaces both composed characters with one, so the caret goes to 1 + 1 = 2. Equal
    // start and end mean that no composition is open.
    WG_Send(WG_GetFocus(), MSG_IME_RESULT, 0, 0, (void *)u"\u5bb6");
    EXPECT_EQ(Text(), u"a\u5bb6b");
    EXPECT_EQ(f->caret, 2);
    EXPECT_EQ(f->anchor, 2);
    EXPECT_EQ(f->composition_start, f->composition_end);
    DrawFrame(root);
    pixels = ReadBack();
    EXPECT_LT(At(pixels, (from + to) / 2, under_y).r, 0x80) << "the underline went with the composition";

    // A filtered field takes no result its filter refuses.
    WG_Destroy(f->widget);
    NewField(FIELD_NUMBER, u"1");
    Focus();
    f->anchor = f->caret = 1;
    WG_Send(WG_GetFocus(), MSG_IME_START, 0, 0, nullptr);
    // U+FF12 is the full-width digit two, which the number filter does not count as a digit.
    WG_Send(WG_GetFocus(), MSG_IME_RESULT, 0, 0, (void *)u"\uff12");
    EXPECT_EQ(Text(), u"1");
}

// Draws four fields in one frame: an empty one with a placeholder, a focused one with a selection,
// a password and a disabled one. The first two are also checked by single pixels; the last two are
// covered by the golden picture alone.
TEST_F(Field, TheLookOfAFieldWithASelectionAndAPlaceholder) {
    i_field_t *empty = NewField(0);
    Str_WideCopy(empty->placeholder, u"Search", I_FIELD_PLACEHOLDER);
    Place(empty->widget, 10, 50, 140, 24);
    i_field_t *selected = NewField(0, u"Selected words");
    Place(f->widget, 10, 10, 200, 24);
    // Focus works on f, so it has to come before the next NewField moves f on. No later field
    // takes the focus, so the selection stays with this one.
    Focus();
    f->anchor = 0;
    // The first word, "Selected", has eight characters.
    f->caret = 8;
    i_field_t *plain = NewField(FIELD_PASSWORD, u"secret");
    Place(plain->widget, 10, 90, 140, 24);
    i_field_t *off = NewField(0, u"disabled");
    Place(off->widget, 160, 90, 140, 24);
    off->widget->enabled = 0;
    WG_ThinkRecursive(root, 16);
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    // f points at the last field made, so it is set back before the positions below are worked out
    // from it.
    f = selected;
    uint32_t flags = I_FieldTextFlags(f);
    int32_t x0 = WG_GetContentX(f->widget) + metric_field_inset;
    int32_t mid = WG_GetContentY(f->widget) + WG_GetInnerHeight(f->widget) / 2;
    // The selection's blue behind the first word, the field's own grey
    // beyond it; the frame around.
    ExpectColor(At(pixels, x0 + 1, mid - 6), 0x3E6699, 3, "selection");
    int32_t after = x0 + R_TextWidth(f->text, flags, 8) + 2;
    // The selection colour has a blue part of 0x99, so a value under 0x50 rules it out here.
    EXPECT_LT(At(pixels, after, mid - 6).b, 0x50) << "no selection beyond the caret";
    ExpectColor(At(pixels, 10, 20), 0x606060, 20, "frame");
    // The placeholder is grey, never white.
    int grey = 0, white = 0;
    // The scanned rectangle lies inside the frame of the field placed at 10, 50, so the frame's
    // own grey is not counted. Blended glyph edges may fall between the two ranges and count as
    // neither.
    for (int32_t y = 52; y < 72; y++) {
        for (int32_t x = 14; x < 80; x++) {
            rgba_t p = At(pixels, x, y);
            grey += p.r > 0x50 && p.r < 0x80;
            white += p.r > 0xC0;
        }
    }
    EXPECT_GT(grey, 5);
    EXPECT_EQ(white, 0);
    ExpectGolden("field.png", pixels);
}

}  // namespace
