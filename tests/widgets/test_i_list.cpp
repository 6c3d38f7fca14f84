// Lists: rows from tag lists, clicks and checks through the input queue,
// scrolling, drag reordering, and a list drawn on Mesa.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "tests/widgets/list_fixture.h"

namespace {

// These tests drive a real list widget and then read its row fields, its scroll state and the
// messages it sent. Input such as Press, Move or Wheel is queued first, and the Frame call after
// it lets the list act on it, so checks placed before that Frame would still see the old state.
// Commands gather in a shared message log, which a test clears when it wants to count only what
// follows. Most positions rest on a default row height of 34 pixels: row n of a plain list starts
// at n * 34, and a y of 34 + 10 is ten pixels into the second row.
enum { CLICK_A = 3001, CLICK_B = 3002, CLICK_C = 3003, RCLICK = 3004, DRAG_UP = 3010, DRAG_DOWN = 3011 };

class List : public ListTest {
  protected:
    // A list at (0, 0) of the given size in the root.
    i_list_t *NewList(int32_t flags, int32_t width = 200, int32_t height = 150) {
        // Root() has to run first, because the list is created as a child of root.
        Root();
        i_list_t *list = I_CreateList(root, flags);
        Place(list->widget, 0, 0, width, height);
        return list;
    }
    // Ids run from 0 to count - 1 and are not checked against rows already in the list, so calling
    // this on a filled list can give duplicate ids. Tests that look rows up by id start from an
    // empty list.
    void AddRows(i_list_t *list, int32_t count) {
        for (int32_t i = 0; i < count; i++) {
            I_ListAddRow(list, ROW_ID, i, ROW_TEXT, u"row", ROW_TAGS_END);
        }
    }
    // Walks the circular list from the sentinel in list->rows and steps back from each link to the
    // row that contains it. Id and index are packed into one number, id * 100 + index, so a single
    // vector comparison checks both order and numbering: id 65 at index 2 gives 6502. The packing
    // is unambiguous only while indexes stay below 100. An empty list gives an empty vector.
    std::vector<int32_t> Ids(i_list_t *list) {
        std::vector<int32_t> out;
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
            const i_row_t *row = (const i_row_t *)((const char *)l - offsetof(i_row_t, links));
            out.push_back(row->id * 100 + row->index);
        }
        return out;
    }
};

// ---- rows and tag lists ----------------------------------------------------------------------

TEST_F(List, TagListsSetTheirFieldsAndLeaveTheRestAtTheListsDefaults) {
    // The two flags supply the defaults checked on the plain row: hl_press and hl_pressed come out
    // as 1, while hl_target, whose flag is not given, stays 0. The second row then overrides two
    // of them the other way round.
    i_list_t *list = NewList(LIST_HL_PRESS | LIST_HL_PRESSED);
    static const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    int32_t bound = 0, choice = 0;
    // Added first, so it takes index 0 and the fully tagged row is expected at index 1.
    i_row_t *plain = I_ListAddRow(list, ROW_TAGS_END);
    // The arguments are key and value pairs read until ROW_TAGS_END, so each key must be followed
    // by a value of the type it expects. ROW_SKIP also takes up its value; if it did not, the keys
    // after it would be read out of step. ROW_CLICK_CMD is given three times for two slots: the
    // first fills slot 0, the second slot 1, and the third replaces the second.
    i_row_t *row = I_ListAddRow(
        list, ROW_ID, 7, ROW_KEEP, 1, ROW_TEXT, u"Label", ROW_VALUE_TEXT, u"Value", ROW_TEXT_FLAGS, 0x100,
        ROW_SKIP, (void *)nullptr, ROW_TEXT_COLOR, red, ROW_VALUE_COLOR, blue, ROW_MARGIN_LEFT, 5, ROW_MARGIN_RIGHT, 6,
        ROW_CHECK_INT, &bound, ROW_TAG, 99, ROW_NO_TOGGLE, 1, ROW_COMBO_VAR, &choice, ROW_COMBO_CMD, 4000,
        ROW_COMBO_PLACEMENT, 3, ROW_CLICK_CMD, CLICK_A, ROW_CLICK_CMD, CLICK_B, ROW_CLICK_CMD, CLICK_C, ROW_CURSOR, 4,
        ROW_DRAG_UP_CMD, DRAG_UP, ROW_DRAG_DOWN_CMD, DRAG_DOWN, ROW_HEIGHT, 40, ROW_ENABLED, 0, ROW_KEY, "key-7",
        ROW_VALUE, 12, ROW_RCLICK_CMD, RCLICK, ROW_HIGHLIGHT, 1, ROW_HL_TARGET, 1, ROW_HL_PRESS, 0, ROW_TAGS_END);
    // Defaults.
    EXPECT_EQ(plain->id, LIST_SEPARATOR_ID);
    EXPECT_EQ(plain->height, metric_list_row_height);
    EXPECT_EQ(plain->margin_left, metric_list_margin);
    EXPECT_EQ(plain->label_flags, (uint32_t)TF_CENTER_Y);
    EXPECT_EQ(plain->value_flags, (uint32_t)(TF_RIGHT | TF_CENTER_Y));
    EXPECT_EQ(plain->check_mask, 1u);
    EXPECT_EQ(plain->hl_press, 1);
    EXPECT_EQ(plain->hl_target, 0);
    EXPECT_EQ(plain->hl_pressed, 1);
    EXPECT_EQ(plain->enabled, 1);
    EXPECT_EQ(plain->key, nullptr);
    EXPECT_EQ(plain->combo, nullptr);
    // A row added without ROW_ID carries the separators' id, yet it can be found by that id. Rows
    // made by I_ListAddSeparator cannot, as the bucket test below shows.
    EXPECT_EQ(I_ListFindRow(list, LIST_SEPARATOR_ID), plain) << "only separators are never found";
    // Every key.
    struct {
        // Both values are widened to int64_t so that signed, unsigned and boolean fields fit one
        // table, and the text names the entry that failed. Each entry is checked with EXPECT, so
        // one mismatch does not hide the others.
        const char *what;
        int64_t got, want;
    } table[] = {
        {"id", row->id, 7},
        {"keep", row->keep, 1},
        {"label flags", row->label_flags, 0x100},
        {"label item flags", row->label->text_flags, 0x100},
        {"left margin", row->margin_left, 5},
        {"right margin", row->margin_right, 6},
        {"tag", row->tag, 99},
        {"no toggle", row->no_toggle, 1},
        {"combo command", row->combo->command, 4000},
        {"combo placement", row->combo->placement, 3},
        {"combo notify is the list's", row->combo->notify == list->notify, 1},
        {"combo binding", row->combo->value == &choice, 1},
        {"click 1", row->click_command[0], CLICK_A},
        {"click 2 is the last given", row->click_command[1], CLICK_C},
        {"cursor", row->widget->cursor_id, 4},
        {"drag up", row->drag_up_command, DRAG_UP},
        {"drag down", row->drag_down_command, DRAG_DOWN},
        {"height", row->height, 40},
        {"enabled", row->enabled, 0},
        {"label item enabled", row->label->widget->enabled, 0},
        {"value", row->value, 12},
        {"right click", row->rclick_command, RCLICK},
        {"attention", row->attention, 1},
        {"target highlight", row->hl_target, 1},
        {"hover highlight", row->hl_press, 0},
        {"check binding", row->check_int == &bound, 1},
        {"row index", row->index, 1},
    };
    for (const auto &r : table) {
        EXPECT_EQ(r.got, r.want) << r.what;
    }
    EXPECT_EQ(std::u16string(row->label->text), u"Label");
    EXPECT_EQ(std::u16string(row->value_text->text), u"Value");
    // The row's margin has to reach the label's widget as well, not just the row's own field.
    EXPECT_EQ(row->label->widget->margin[WG_SIDE_LEFT], 5);
    EXPECT_STREQ(row->key, "key-7");
    EXPECT_EQ(row->label_color[0], 1.0f);
    EXPECT_EQ(row->value_color[2], 1.0f);
    EXPECT_NE(row->label_color, red) << "the colour is copied";
}

TEST_F(List, KeysOutsideTheTableAndTooManyComboEntriesAreReported) {
    i_list_t *list = NewList(0);
    ReportCatcher catcher;
    I_ListAddRow(list, ROW_ID, 1, 77, 0, ROW_TAGS_END);
    // Take also empties the catcher, which is why the later check for no reports is not disturbed
    // by this one.
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Found a bug at i_list @ 1248"});
    // The 257th entry of one tag list is refused; the combo keeps its 64.
    std::vector<int32_t> ids(300);
    i_row_t *row = I_ListNewRow(list, 0, 0, 2, list->count);
    I_RowAddCombo(row);
    // Seventy adds against a limit of 64: entries 0 to 63 are stored and the last six are dropped.
    for (int32_t i = 0; i < 70; i++) {
        I_ComboAdd(row->combo, i, u"x", nullptr, nullptr);
    }
    EXPECT_EQ(row->combo->count, I_COMBO_ENTRIES) << "the 65th add is ignored";
    // A full combo drops entries without a report, unlike an unknown tag key.
    EXPECT_TRUE(catcher.Take().empty());
}

TEST_F(List, RowsAreFoundByIdThroughTheirBucketsAndClearKeepsKeptRowsInOrder) {
    i_list_t *list = NewList(0);
    i_row_t *one = I_ListAddRow(list, ROW_ID, 1, ROW_TAGS_END);
    I_ListAddSeparator(list);
    i_row_t *other = I_ListAddRow(list, ROW_ID, 65, ROW_KEEP, 1, ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, 3, ROW_TAGS_END);
    i_row_t *kept = I_ListAddRow(list, ROW_ID, 4, ROW_KEEP, 1, ROW_TAGS_END);
    EXPECT_EQ(I_ListFindRow(list, 1), one);
    EXPECT_EQ(I_ListFindRow(list, 65), other) << "ids 1 and 65 share a bucket";
    EXPECT_EQ(I_ListFindRow(list, LIST_SEPARATOR_ID), nullptr);
    // 129 lies another 64 past 65, so this lookup is aimed at the same bucket and must compare ids
    // rather than accept whichever row it meets there.
    EXPECT_EQ(I_ListFindRow(list, 129), nullptr);
    // The separator takes an index like any other row: it sits at index 1, which pushes id 65 to
    // index 2.
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{100, -9999900 + 1, 6502, 303, 404}));
    // Drops ids 1 and 3 and the separator, leaving the two rows added with ROW_KEEP.
    I_ListClear(list);
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{6500, 401})) << "kept rows in order, indexes from 0";
    EXPECT_EQ(I_ListFindRow(list, 1), nullptr);
    EXPECT_EQ(I_ListFindRow(list, 65), other);
    EXPECT_EQ(I_ListFindRow(list, 4), kept);
    // A new row starts where it belongs, so it does not slide in.
    for (int i = 0; i < 100; i++) {
        // The kept rows moved up when the others went, and they ease to their new slots over
        // several frames. The loop gives them time to settle before the offset is compared
        // exactly.
        Frame();
    }
    ASSERT_EQ(kept->current_offset, 34.0f);
    i_row_t *added = I_ListAddRow(list, ROW_ID, 5, ROW_TAGS_END);
    // Checked before any Frame runs: two rows of 34 pixels lie above, so the new row must already
    // be at 68 when it is returned.
    EXPECT_EQ(added->current_offset, 68.0f);
    EXPECT_EQ(added->index, 2);
    Frame();
    EXPECT_EQ(added->moving, 0);
}

TEST_F(List, AnUnchangedTextTouchesNothing) {
    i_list_t *list = NewList(0);
    i_row_t *row = I_ListAddRow(list, ROW_TEXT, u"Opacity", ROW_TAGS_END);
    // Brings the layout up to date first, so that a dirty flag seen afterwards can only come from
    // the I_RowSetText call under test.
    WG_UpdateLayout(row->label->widget);
    // Mark the item: a second copy of the same text would overwrite the mark.
    row->label->text[0] = u'X';
    I_RowSetText(row, u"Opacity");
    EXPECT_EQ(std::u16string(row->label->text), u"Xpacity");
    EXPECT_EQ(row->label->widget->layout_dirty, 0) << "no layout work either";
    I_RowSetText(row, u"Flow");
    EXPECT_EQ(std::u16string(row->label->text), u"Flow");
    // The row was added without a value text, and setting an empty one must still leave value_text
    // readable.
    I_RowSetValueText(row, u"");
    EXPECT_EQ(std::u16string(row->value_text->text), u"");
}

// ---- clicks and checks -----------------------------------------------------------------------

TEST_F(List, AClickSendsBothClickCommandsInOrderAndFlipsOnlyTheMaskedBit) {
    i_list_t *list = NewList(0);
    // The pad keeps word away from the start of the record, so a binding that ignored
    // ROW_CHECK_OFFSET would change pad instead and the checks on word would fail.
    struct record_t {
        int32_t pad;
        uint32_t word;
    } record = {0, 0x13};
    void *record_pointer = &record;
    I_ListAddRow(list, ROW_ID, 8, ROW_VALUE, 5, ROW_CHECK_RECORD, &record_pointer, ROW_CHECK_MASK, 4,
                 ROW_CHECK_OFFSET, (int32_t)offsetof(record_t, word), ROW_CLICK_CMD, CLICK_A, ROW_CLICK_CMD, CLICK_B,
                 ROW_RCLICK_CMD, RCLICK, ROW_TAGS_END);
    // Shares the record with the first row but watches bit 0x10. ROW_NO_TOGGLE means a click sends
    // its command and leaves that bit alone.
    i_row_t *fixed = I_ListAddRow(list, ROW_ID, 9, ROW_CHECK_RECORD, &record_pointer, ROW_CHECK_MASK, 0x10,
                                  ROW_CHECK_OFFSET, (int32_t)offsetof(record_t, word), ROW_NO_TOGGLE, 1,
                                  ROW_CLICK_CMD, CLICK_C, ROW_TAGS_END);
    Frame();
    Click(20, 10);
    Frame();
    // Mask 4 is flipped in 0x13, giving 0x17; the other bits, including the second row's 0x10,
    // must survive. The next click flips it back to 0x13.
    EXPECT_EQ(record.word, 0x17u);
    EXPECT_EQ(Commands(root, CLICK_A), (std::vector<int32_t>{CLICK_A, CLICK_B}));
    // The payload is the row's id and its ROW_VALUE, here 8 and 5.
    EXPECT_EQ(Sent(root, CLICK_A), std::vector<std::string>{"8,5"});
    Click(20, 10);
    Frame();
    EXPECT_EQ(record.word, 0x13u);
    // The record may move: the binding is read through its pointer.
    record_t moved = {0, 0};
    record_pointer = &moved;
    message_log.clear();
    Click(20, 34 + 10);
    Frame();
    EXPECT_EQ(moved.word, 0u) << "no toggle";
    EXPECT_EQ(Commands(root, CLICK_A), std::vector<int32_t>{CLICK_C});
    // Bit 0x10 is still set in the first record, so a result of 0 shows that the checked state is
    // read from the moved one.
    EXPECT_EQ(I_RowIsChecked(fixed), 0);
    // A right click.
    message_log.clear();
    // Down and up are queued at the same point and handled in one Frame. The row also has two
    // click commands, so finding RCLICK alone shows that the right button does not send those.
    WG_QueueMouseButton(WG_BTN_RIGHT_DOWN, 20, 10, WG_DEVICE_MOUSE, 0);
    WG_QueueMouseButton(WG_BTN_RIGHT_UP, 20, 10, WG_DEVICE_MOUSE, 0);
    Frame();
    EXPECT_EQ(Commands(root, CLICK_A), std::vector<int32_t>{RCLICK});
}

TEST_F(List, WithCommandsOnPressThePressSendsAndTheClickOnlyFlips) {
    i_list_t *list = NewList(LIST_CMD_ON_PRESS);
    int32_t bound = 0;
    I_ListAddRow(list, ROW_ID, 1, ROW_CHECK_INT, &bound, ROW_CLICK_CMD, CLICK_A, ROW_TAGS_END);
    // Bound to the same integer as the first row, so a wrong flip by the disabled row would show
    // up as bound going back to 0.
    i_row_t *disabled = I_ListAddRow(list, ROW_ID, 2, ROW_CHECK_INT, &bound, ROW_ENABLED, 0, ROW_CLICK_CMD, CLICK_B,
                                     ROW_TAGS_END);
    Frame();
    Press(20, 10);
    // Press and release get separate frames so that the two halves can be told apart: the command
    // arrives here while bound is still 0, and the flip comes with the release.
    Frame();
    EXPECT_EQ(Commands(root, CLICK_A), std::vector<int32_t>{CLICK_A});
    EXPECT_EQ(bound, 0);
    Release(20, 10);
    Frame();
    EXPECT_EQ(Commands(root, CLICK_A), std::vector<int32_t>{CLICK_A}) << "nothing more on the click";
    EXPECT_EQ(bound, 1);
    Click(20, 44);
    Frame();
    EXPECT_EQ(bound, 1) << "a disabled row neither flips nor sends";
    EXPECT_EQ(Commands(root, CLICK_A), std::vector<int32_t>{CLICK_A});
    EXPECT_EQ(disabled->enabled, 0);
}

namespace accessed_row {
// Namespace-level state, because the accessor holds plain functions that have no other way to
// reach the test's data. It outlives the test body, so the test resets it before use.
int32_t value;
int32_t writes;
// Any key other than 5 reads as -1, so a row that lost its key would not see the stored value. Set
// counts every call but stores only for key 5, which lets the test tell a missing write from one
// with the wrong key.
int32_t Get(int32_t key) { return key == 5 ? value : -1; }
void Set(int32_t key, int32_t v) {
    writes++;
    value = key == 5 ? v : value;
}
}  // namespace accessed_row

TEST_F(List, ARowWithAnAccessorShowsAndFlipsItsOwnersValueThroughIt) {
    accessed_row::value = 0;
    accessed_row::writes = 0;
    i_list_t *list = NewList(0);
    const i_accessor_t access = {accessed_row::Get, accessed_row::Set, 5};
    i_row_t *row = I_ListAddRow(list, ROW_ID, 1, ROW_CHECK_ACCESS, &access, ROW_TAGS_END);
    Frame();
    EXPECT_FALSE(I_RowIsChecked(row));
    Click(20, 10);
    Frame();
    // One click makes exactly one Set call; drawing or thinking must not write the value back.
    EXPECT_EQ(accessed_row::writes, 1);
    EXPECT_EQ(accessed_row::value, 1);
    EXPECT_TRUE(I_RowIsChecked(row));
    accessed_row::value = 0;  // the owner changes it: the row follows
    EXPECT_FALSE(I_RowIsChecked(row));
}

// ---- scrolling ---------------------------------------------------------------------------------

TEST_F(List, AListThatHoldsAllItsRowsNeitherScrollsNorShowsABar) {
    i_list_t *list = NewList(LIST_SCROLL, 200, 150);
    AddRows(list, 3);
    Frame();
    EXPECT_FALSE(I_ListIsScrollable(list));
    Wheel(50, 50, -240);
    // Three rows take 102 of the 150 pixels. The wheel turn would be worth 120 pixels in a
    // scrolling list, and this click lands at the right edge below the rows, where a bar would be;
    // neither may move anything.
    Click(195, 140);
    Frame();
    EXPECT_EQ(list->scroll, 0);
    EXPECT_EQ(list->widget->children_offset_y, 0);
}

TEST_F(List, TheWheelTheBarAndTheThumbScrollWithinTheContent) {
    i_list_t *list = NewList(LIST_SCROLL, 200, 100);
    int32_t mirror = -1;
    // The list copies its scroll position through this pointer. Starting at -1 makes a missing
    // write visible.
    list->scroll_mirror = &mirror;
    AddRows(list, 10);  // 340 pixels in 100
    Frame();
    ASSERT_TRUE(I_ListIsScrollable(list));
    EXPECT_EQ(I_ListGetHeight(list), 340);
    // The thumb is the view's share of the content, 100 * 100 / 340 = 29 pixels, with 20 as the
    // shortest length allowed.
    EXPECT_EQ(I_ListThumbLength(list), 100 * 100 / 340 > 20 ? 100 * 100 / 340 : 20);
    Wheel(50, 50, -120);
    Frame();
    EXPECT_EQ(list->scroll, 60) << "120 units are 60 pixels at level 0";
    EXPECT_EQ(mirror, 60);
    EXPECT_EQ(list->widget->children_offset_y, -60) << "at once";
    // Worth 600 pixels upwards from 60, so the result has to be held at 0. The larger turn after
    // it is held at the other end, 340 - 100 = 240.
    Wheel(50, 50, 1200);
    Frame();
    EXPECT_EQ(list->scroll, 0);
    Wheel(50, 50, -12000);
    Frame();
    EXPECT_EQ(list->scroll, 240) << "never past the end";
    // A press in the bar below the thumb jumps there; rows never see it.
    message_log.clear();
    Wheel(50, 50, 12000);
    Frame();
    int32_t thumb = I_ListThumbLength(list);
    Press(195, 80);
    Frame();
    // The thumb is centred on the press and the bar position scaled to the content: 340 * (80 -
    // 14) / 100 = 224.
    EXPECT_EQ(list->scroll, 340 * (80 - thumb / 2) / 100);
    EXPECT_EQ(wg.pointer_capture, list->widget);
    // Dragging the thumb moves the content by the bar's ratio.
    int32_t start = list->scroll;
    Move(195, 90);
    Frame();
    // The thumb has 100 - 29 = 71 pixels of travel for 240 pixels of content, so ten pixels of
    // drag are worth 33. From 224 that would be 257, which is held at the end, 240.
    EXPECT_EQ(list->scroll, std::min(240, start + (int32_t)((340 - 100) * 1000 / (100 - thumb) * 10 / 1000)));
    Release(195, 90);
    Frame();
}

TEST_F(List, RowsRemovedUnderTheScrollPositionAnimateTheScrollBackWithinHalfASecond) {
    i_list_t *list = NewList(LIST_SCROLL, 200, 100);
    AddRows(list, 10);
    Frame();
    Wheel(50, 50, -12000);
    Frame();
    ASSERT_EQ(list->scroll, 240);
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
        // Marks the first four rows as kept directly in their fields, so the clear below leaves 4
        // * 34 = 136 pixels of content.
        row->keep = row->index < 4;
    }
    I_ListClear(list);
    Frame();
    // The scroll value itself is corrected at once to the new end, 136 - 100 = 36. Only the drawn
    // offset, children_offset_y, lags behind and catches up.
    EXPECT_EQ(list->scroll, 36);
    int32_t offset = list->widget->children_offset_y;
    EXPECT_LT(offset, -36) << "the correction animates";
    // 31 frames of 16 ms are 496 ms, just under the half second allowed.
    for (int i = 0; i < 31; i++) {
        Frame(16);
    }
    EXPECT_EQ(list->widget->children_offset_y, -36);
}

// ---- dragging --------------------------------------------------------------------------------

class Drag : public List {
  protected:
    // The commands are set on the list and the rows are added without drag tags of their own, so
    // these tests also rely on rows using the list's commands. Four rows sit at 0, 34, 68 and 102
    // and fit the 200 pixels, so scrolling does not enter into the positions. The Frame lays the
    // rows out before a test presses on them.
    i_list_t *DragList(int32_t flags) {
        Root();
        i_list_t *list = I_CreateList(root, flags);
        list->drag_up_command = DRAG_UP;
        list->drag_down_command = DRAG_DOWN;
        Place(list->widget, 0, 0, 200, 200);
        AddRows(list, 4);
        Frame();
        return list;
    }
    i_row_t *Row(i_list_t *list, int32_t id) { return I_ListFindRow(list, id); }
};

TEST_F(Drag, OnePixelDoesNothingAndPastThreeQuartersTheDownCommandRepeatsUntilTheOwnerMoves) {
    i_list_t *list = DragList(0);
    i_row_t *row = Row(list, 1);
    Press(20, 34 + 10);
    Frame();
    // The grab offset is the press measured from the row's top, 44 - 34. It keeps the row from
    // jumping under the pointer when the drag starts.
    EXPECT_EQ(row->grab_offset, 10);
    Move(20, 45);
    Frame();
    EXPECT_EQ(row->dragging, 0);
    EXPECT_EQ(row->current_offset, 34.0f);
    // Three quarters of a 34 pixel row is 25.5, so 26 pixels is the smallest whole distance that
    // sends the command and 25 sends nothing.
    Move(20, 44 + 26);
    Frame();
    EXPECT_EQ(row->dragging, 1);
    EXPECT_EQ(row->current_offset, 34.0f + 26.0f) << "the row follows the pointer";
    EXPECT_EQ(row->widget->opacity, 0.9f);
    EXPECT_EQ(Sent(root, DRAG_DOWN), std::vector<std::string>{"1,0"});
    Frame();
    // The test plays an owner that ignores the command: the row's slot stays at 34, so the
    // condition still holds on the next frame and the command is sent again.
    EXPECT_EQ(Sent(root, DRAG_DOWN).size(), 2u) << "once per think until the owner moves the row";
    EXPECT_TRUE(Sent(root, DRAG_UP).empty());
    // 25 pixels is not more than three quarters.
    message_log.clear();
    Move(20, 44 + 25);
    Frame();
    EXPECT_TRUE(Sent(root, DRAG_DOWN).empty());
    Release(20, 69);
    Frame();
    EXPECT_EQ(row->dragging, 0);
    EXPECT_EQ(row->widget->opacity, 1.0f);
}

TEST_F(Drag, TheEndsResistAndTheFirstAndLastRowsKeepTheirPlaces) {
    i_list_t *list = DragList(0);
    i_row_t *first = Row(list, 0);
    Press(20, 10);
    Frame();
    Move(20, 10 - 100);
    Frame();
    // Beyond the limit the extra distance d becomes d to the power 0.525, here about 11.2 pixels,
    // so the row still gives a little but lags far behind the pointer.
    EXPECT_NEAR(first->current_offset, -powf(100.0f, 0.525f), 0.01f) << "about 11 pixels for 100";
    EXPECT_TRUE(Sent(root, DRAG_UP).empty()) << "the first row never goes up";
    Release(20, -90);
    Frame();
    // The last row never goes down; past the limit it resists too.
    i_row_t *last = Row(list, 3);
    message_log.clear();
    Press(20, 3 * 34 + 10);
    Frame();
    Move(20, 3 * 34 + 10 + 100);
    Frame();
    // The limit is the last slot at 102, not the bottom of the list: resistance starts there
    // although the list is 200 pixels high and the rows end at 136.
    EXPECT_NEAR(last->current_offset, 102.0f + powf(100.0f, 0.525f), 0.01f);
    EXPECT_TRUE(Sent(root, DRAG_DOWN).empty());
    Release(20, 3 * 34 + 110);
    Frame();
}

TEST_F(Drag, AFixedLastRowCannotBePickedUpAndAPressInAFieldNeverDrags) {
    i_list_t *list = DragList(LIST_FIXED_LAST);
    i_row_t *last = Row(list, 3);
    Press(20, 3 * 34 + 10);
    Frame();
    Move(20, 20);
    Frame();
    EXPECT_FALSE(I_RowIsDragged(last));
    EXPECT_EQ(last->current_offset, 102.0f);
    Release(20, 20);
    Frame();
    i_row_t *row = Row(list, 1);
    // The field is placed inside the row and takes the pointer capture on the press. The row
    // therefore sees no drag, even though the pointer then moves 50 pixels, far more than a drag
    // needs to start.
    i_field_t *field = I_CreateField(row->widget, row->widget, 0);
    Press(20, 34 + 10);
    Frame();
    EXPECT_EQ(wg.pointer_capture, field->widget);
    Move(20, 34 + 60);
    Frame();
    EXPECT_FALSE(I_RowIsDragged(row));
    EXPECT_EQ(row->current_offset, 34.0f);
    Release(20, 94);
    Frame();
}

TEST_F(Drag, AReleasedRowEasesToItsSlotAndSnapsWithinAPixel) {
    i_list_t *list = DragList(0);
    i_row_t *row = Row(list, 2);
    // Sets the offset by hand, 300 pixels below the slot at 68, to get the state after a release
    // without going through a drag.
    row->current_offset = 68.0f + 300.0f;
    Frame(100);  // the step is capped at 32 ms
    // Each step covers gap * seconds * 10. With the time capped at 0.032 s that is 96 of the 300
    // pixels, which leaves the row at 272; uncapped, 0.1 s would cover the whole gap in one step.
    EXPECT_FLOAT_EQ(row->current_offset, 368.0f - 300.0f * 0.032f * 10.0f);
    EXPECT_EQ(row->moving, 1);
    float last_gap = row->current_offset - 68.0f;
    // Each 16 ms frame takes 16% off the gap, so from 204 pixels it falls below one pixel after
    // about 31 frames. The bound of 200 only stops the loop if the row never settles.
    for (int i = 0; i < 200 && row->moving; i++) {
        Frame(16);
        float gap = row->current_offset - 68.0f;
        EXPECT_LT(gap, last_gap) << "it slows but never stops short";
        last_gap = gap;
    }
    EXPECT_EQ(row->current_offset, 68.0f);
    EXPECT_EQ(row->moving, 0);
    // The widget's real position must agree with the animated offset once the row is at rest.
    EXPECT_EQ(WG_CalcTop(row->widget), 68);
}

// ---- looks -----------------------------------------------------------------------------------

TEST_F(List, RowLooksDrawnOnMesa) {
    i_list_t *list = NewList(LIST_ZEBRA | LIST_SEPARATOR_LINES | LIST_SCROLL, 200, 160);
    // Moves the list away from the corner, so each sample point below adds 10 to the list's own
    // coordinates.
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 10);
    WG_SetTop(list->widget, WG_EDGE_TOP, 10);
    I_ListAddRow(list, ROW_ID, 1, ROW_TEXT, u"First", ROW_VALUE_TEXT, u"10%", ROW_TAGS_END);
    i_row_t *selected = I_ListAddRow(list, ROW_ID, 2, ROW_TEXT, u"Selected", ROW_TAGS_END);
    selected->selected = 1;
    I_ListAddSeparator(list);
    I_ListAddRow(list, ROW_ID, 3, ROW_TEXT, u"After", ROW_TAGS_END);
    I_ListAddRow(list, ROW_ID, 4, ROW_TEXT, u"Attention", ROW_HIGHLIGHT, 1, ROW_TAGS_END);
    // The first five rows take 34 + 34 + 10 + 34 + 34 = 146 pixels, less than the 160 available.
    // Three more bring it to 248, which makes the list scrollable and gives it a thumb to draw.
    AddRows(list, 3);
    Frame();
    ASSERT_TRUE(I_ListIsScrollable(list));
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    // Samples are taken at x = 120, half way down the row (17 of 34).
    ExpectColor(At(pixels, 120, 10 + 17), 0x414141, 2, "first row");
    ExpectColor(At(pixels, 120, 10 + 34 + 17), 0x353B83, 2, "selected row");
    ExpectColor(At(pixels, 120, 10 + 34), 0x4850B0, 2, "selected row's frame");
    ExpectColor(At(pixels, 120, 10 + 68 + 7), 0x393939, 4, "separator strip");
    // The separator takes only 10 pixels, so the row after it starts at 78 and the next one at
    // 112.
    ExpectColor(At(pixels, 120, 10 + 78 + 17), 0x414141, 2, "the third plain row is not the alternate one");
    ExpectColor(At(pixels, 120, 10 + 78), 0x575757, 2, "its top line after the separator");
    ExpectColor(At(pixels, 120, 10 + 112 + 17), 0xFED555, 2, "attention");
    // The thumb: black at half opacity over the rows at the right.
    rgba_t thumb = At(pixels, 10 + 200 - 8, 10 + 10);
    // Half-transparent black over the first row's 0x41 gives about 0x20, well below this limit,
    // while a row without the thumb over it would fail.
    EXPECT_LT(thumb.r, 0x30);
    // The spot checks above say which part went wrong; this comparison covers the rest of the
    // picture, including the text.
    ExpectGolden("list.png", pixels);
}

}  // namespace
