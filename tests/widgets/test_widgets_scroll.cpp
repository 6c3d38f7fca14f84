// Nothing out of reach: a menu taller than the root is cut to it and
// scrolls by its end arrows (resting on them, pressing them), the wheel and
// the keys that walk it; a list keeps the row it is asked for in view; a
// combo's menu opens on the current choice. Driven through the input
// queue, one frame at a time, on a 320 x 200 root.
#include <stdlib.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/widgets/list_fixture.h"
#include "win/win_keys.h"

namespace {

enum { CHOSEN = 5101 };
// A point of the root that no menu of these tests covers.
const int32_t kAwayX = 315, kAwayY = 195;

class TallMenu : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
        target = Make(root, "target", 0, 0, 1, 1);
        owner = Make(root, "owner", 100, 150, 40, 20);
    }
    // A menu of `count` entries under the owner, entry i sending CHOSEN
    // with value i.
    i_menu_t *Open(int32_t count) {
        i_menu_t *menu = I_OpenMenu(owner, target, MENU_PLACE_BELOW, 0);
        entries.clear();
        for (int32_t i = 0; i < count; i++) {
            std::u16string text = u"Entry " + std::u16string(1, (char16_t)(u'A' + i));
            entries.push_back(I_MenuAdd(menu, text.c_str(), nullptr, 0, nullptr, CHOSEN, i, 0, 0));
        }
        I_MenuLayout(menu);
        Frame();
        return menu;
    }
    wg_rect_t Rect(widget_t *w) {
        WG_UpdateLayout(root);
        return *WG_GetFrameRect(w);
    }
    // An entry shows whole between the menu's arrows: inside the list.
    bool Shows(i_menu_t *menu, i_menu_entry_t *entry) {
        wg_rect_t row = Rect(entry->row_widget), list = Rect(menu->list->widget);
        return row.y0 >= list.y0 && row.y1 <= list.y1;
    }
    void ClickEntry(i_menu_entry_t *entry) {
        wg_rect_t r = Rect(entry->row_widget);
        Hover((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        Frame();
        Click((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        Frame();
    }
    widget_t *target = nullptr, *owner = nullptr;
    std::vector<i_menu_entry_t *> entries;
};

TEST_F(TallMenu, AMenuThatFitsHasNoArrowsAndAMenuTallerThanTheRootIsCutToIt) {
    struct {
        int32_t count;
        bool scrolls;
    } table[] = {{3, false}, {12, true}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.count);
        i_menu_t *menu = Open(row.count);
        wg_rect_t r = Rect(menu->widget);
        EXPECT_GE(r.y0, 0) << "never above the root's top";
        EXPECT_LE(r.y1, kHeight) << "never below its bottom";
        EXPECT_EQ(menu->scrolls != 0, row.scrolls);
        if (row.scrolls) {
            EXPECT_EQ(r.y1 - r.y0, kHeight) << "as tall as the root";
            ASSERT_NE(menu->scroll_arrow[0], nullptr);
            EXPECT_TRUE(menu->scroll_arrow[0]->visible && menu->scroll_arrow[1]->visible);
            const wg_rect_t inside = *WG_GetContentRect(menu->widget);
            EXPECT_EQ(Rect(menu->scroll_arrow[0]).y0, inside.y0) << "the up arrow at the menu's top";
            EXPECT_EQ(Rect(menu->scroll_arrow[1]).y1, inside.y1) << "the down arrow at its bottom";
            EXPECT_TRUE(Shows(menu, entries.front()));
            EXPECT_FALSE(Shows(menu, entries.back()));
            EXPECT_FALSE(menu->scroll_arrow[0]->enabled) << "nothing above the first entry";
            EXPECT_TRUE(menu->scroll_arrow[1]->enabled);
        } else {
            EXPECT_EQ(r.y1 - r.y0, menu->height + 3);
            EXPECT_TRUE(menu->scroll_arrow[0] == nullptr || !menu->scroll_arrow[0]->visible);
        }
        I_CloseMenus();
        Frame();
    }
}

// The pointer resting on the down arrow scrolls the entries up until the
// last one shows, and a click then chooses it; resting on the up arrow
// brings the first one back.
TEST_F(TallMenu, RestingOnAnArrowScrollsToTheEndAndTheLastEntryIsChosen) {
    i_menu_t *menu = Open(12);
    ASSERT_TRUE(menu->scrolls);
    wg_rect_t down = Rect(menu->scroll_arrow[1]);
    Hover((down.x0 + down.x1) / 2, (down.y0 + down.y1) / 2);
    Frame();
    int32_t before = menu->list->scroll;
    Frame(100);
    int32_t rate = MENU_SCROLL_ROWS_PER_SECOND * metric_menu_row_height;
    EXPECT_NEAR(menu->list->scroll - before, rate / 10, 1) << "rows per second while the pointer rests there";
    for (int i = 0; i < 200 && menu->scroll_arrow[1]->enabled; i++) {
        Frame();
    }
    EXPECT_FALSE(menu->scroll_arrow[1]->enabled) << "the end was reached";
    EXPECT_TRUE(Shows(menu, entries.back()));
    EXPECT_FALSE(Shows(menu, entries.front()));
    ClickEntry(entries.back());
    EXPECT_EQ(Sent(target, CHOSEN), std::vector<std::string>{"0,11"});
    Frame();

    menu = Open(12);
    menu->list->scroll = 1000;
    I_ListSetScroll(menu->list, 0);
    Frame();
    ASSERT_TRUE(Shows(menu, entries.back()));
    wg_rect_t up = Rect(menu->scroll_arrow[0]);
    Hover((up.x0 + up.x1) / 2, (up.y0 + up.y1) / 2);
    for (int i = 0; i < 200 && menu->list->scroll > 0; i++) {
        Frame();
    }
    EXPECT_TRUE(Shows(menu, entries.front()));
    EXPECT_TRUE(menu->widget->destroy_requested == 0) << "resting on an arrow never closes the menu";
    I_CloseMenus();
    Frame();
}

TEST_F(TallMenu, APressOnAnArrowScrollsARowAndTheWheelScrollsEverywhereOnTheMenu) {
    i_menu_t *menu = Open(12);
    ASSERT_TRUE(menu->scrolls);
    // Away from the menu, so that nothing scrolls by resting.
    Hover(kAwayX, kAwayY);
    Frame();
    wg_rect_t down = Rect(menu->scroll_arrow[1]), up = Rect(menu->scroll_arrow[0]);
    Press((down.x0 + down.x1) / 2, (down.y0 + down.y1) / 2);
    Release(kAwayX, kAwayY);
    Frame();
    EXPECT_EQ(menu->list->scroll, metric_menu_row_height);
    EXPECT_FALSE(menu->widget->destroy_requested) << "a press on an arrow chooses nothing";
    Press((up.x0 + up.x1) / 2, (up.y0 + up.y1) / 2);
    Release(kAwayX, kAwayY);
    Frame();
    EXPECT_EQ(menu->list->scroll, 0);
    struct {
        const char *where;
        int32_t y;
    } places[] = {{"over an entry", (Rect(entries[1]->row_widget).y0 + Rect(entries[1]->row_widget).y1) / 2},
                  {"over the down arrow", (down.y0 + down.y1) / 2}};
    for (const auto &place : places) {
        SCOPED_TRACE(place.where);
        menu->list->scroll = 0;
        I_ListSetScroll(menu->list, 0);
        Wheel((down.x0 + down.x1) / 2, place.y, -120);
        Frame();
        EXPECT_EQ(menu->list->scroll, 120 * metric_wheel_step / 4) << "once, not once for each scroller";
    }
    EXPECT_TRUE(Sent(target, CHOSEN).empty());
    I_CloseMenus();
    Frame();
}

// Up from nothing goes to the last entry and Down round to the first: the
// list follows the keys. Once the pointer has shown an entry the keys go on
// from it, and the entries the keys then scroll under the resting pointer
// do not take the lead back.
TEST_F(TallMenu, TheKeysScrollTheEntryTheyWalkToIntoView) {
    i_menu_t *menu = Open(12);
    ASSERT_TRUE(menu->scrolls);
    Hover(kAwayX, kAwayY);
    Frame();
    EXPECT_EQ(I_MenuKey(KEY_UP, 0), 1);
    Frame();
    EXPECT_EQ(menu->key_ordinal, entries.back()->ordinal);
    EXPECT_TRUE(Shows(menu, entries.back()));
    EXPECT_EQ(I_MenuKey(KEY_DOWN, 0), 1);
    Frame();
    EXPECT_EQ(menu->key_ordinal, entries.front()->ordinal);
    EXPECT_TRUE(Shows(menu, entries.front()));
    wg_rect_t shown = Rect(entries[3]->row_widget);
    const int32_t px = (shown.x0 + shown.x1) / 2, py = (shown.y0 + shown.y1) / 2;
    Hover(px, py);
    Frame();
    ASSERT_EQ(menu->key_ordinal, entries[3]->ordinal) << "the pointer showed an entry";
    for (int i = 0; i < 6; i++) {
        I_MenuKey(KEY_DOWN, i == 0 ? 0 : 1);
        // The window looks again at what lies under the resting pointer.
        Hover(px, py);
        Frame();
    }
    EXPECT_EQ(menu->key_ordinal, entries[9]->ordinal) << "the keys keep the lead";
    EXPECT_TRUE(Shows(menu, entries[9]));
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 0), 1);
    EXPECT_EQ(Sent(target, CHOSEN), std::vector<std::string>{"0,9"});
    Frame();
}

TEST_F(TallMenu, AComboOpensItsMenuOnTheCurrentChoice) {
    int32_t value = 10;
    i_combo_t *combo = I_CreateCombo(root, nullptr, nullptr);
    Place(combo->widget, 100, 90, 100, 22);
    combo->value = &value;
    for (int32_t i = 0; i < 14; i++) {
        std::u16string text = u"Mode " + std::u16string(1, (char16_t)(u'A' + i));
        I_ComboAdd(combo, i, text.c_str(), text.c_str(), nullptr);
    }
    Frame();
    wg_rect_t r = Rect(combo->widget);
    Click((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    Frame();
    i_menu_t *menu = I_FindMenuOf(combo->widget);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->scrolls);
    i_menu_entry_t *current = nullptr;
    for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
        current = e->ordinal == 11 ? e : current;
    }
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(Shows(menu, current)) << "the eleventh mode, the current one, shows";
    I_CloseMenus();
    Frame();
}

class ShowRow : public ListTest {};

TEST_F(ShowRow, AListScrollsAsLittleAsItTakesToShowTheRow) {
    Root();
    struct {
        const char *what;
        int32_t flags;
        int32_t scroll;  // before
        int32_t row;
        int32_t after;
    } table[] = {
        {"a row below the view comes up to the bottom", LIST_SCROLL, 0, 7, 8 * 20 - 100},
        {"a row above the view comes down to the top", LIST_SCROLL, 120, 2, 40},
        {"a row in view stays where it is", LIST_SCROLL, 40, 3, 40},
        {"a row partly below the view shows whole", LIST_SCROLL, 25, 6, 40},
        {"a list that does not scroll stays", 0, 0, 9, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        i_list_t *list = I_CreateList(root, row.flags);
        Place(list->widget, 10, 10, 200, 100);
        list->row_height = 20;
        std::vector<i_row_t *> rows;
        for (int32_t i = 0; i < 10; i++) {
            rows.push_back(I_ListAddRow(list, ROW_ID, i + 1, ROW_TEXT, u"row", ROW_TAGS_END));
        }
        Frame();
        list->scroll = row.scroll;
        I_ListSetScroll(list, 0);
        I_ListShowRow(list, rows[(size_t)row.row], 0);
        EXPECT_EQ(list->scroll, row.after);
        WG_Destroy(list->widget);
        Frame();
    }
}

// A menu bar's menu too tall for the room under its label scrolls in that
// room: the label stays in sight and a second press on it reaches the label
// (which closes the menu), not an entry.
TEST_F(TallMenu, AMenuTooTallForTheRoomBelowItsOwnerKeepsTheOwnerInSight) {
    widget_t *label = Make(root, "label", 20, 10, 60, 24);
    float light[3] = {0.75f, 0.75f, 0.75f};
    WG_SetBackground(label, light);
    label->flags |= WG_FLAG_BACKGROUND;
    label->opacity = 1.0f;
    Frame();
    DrawFrame(root);
    std::vector<rgba_t> before = ReadBack();
    i_menu_t *menu = I_OpenMenu(label, target, MENU_PLACE_BELOW, MENU_KEEP_OWNER);
    for (int32_t i = 0; i < 12; i++) {
        I_MenuAdd(menu, u"Entry", nullptr, 0, nullptr, CHOSEN, i, 0, 0);
    }
    I_MenuLayout(menu);
    Frame();
    wg_rect_t r = Rect(menu->widget), owner = Rect(label);
    EXPECT_TRUE(menu->scrolls);
    EXPECT_GE(r.y0, owner.y1) << "the menu rose over its owner";
    EXPECT_LE(r.y1, kHeight);
    DrawFrame(root);
    std::vector<rgba_t> after = ReadBack();
    // The owner's upper half: the menu's soft shadow darkens the rows just
    // above the menu.
    int32_t covered = 0;
    for (int32_t y = owner.y0; y < (owner.y0 + owner.y1) / 2; y++) {
        for (int32_t x = owner.x0; x < owner.x1; x++) {
            rgba_t a = At(before, x, y), b = At(after, x, y);
            covered += abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 60;
        }
    }
    EXPECT_EQ(covered, 0) << "pixels of the owner covered";
    EXPECT_EQ(WG_HitTest(root, (owner.x0 + owner.x1) / 2, (owner.y0 + owner.y1) / 2), label);
    I_CloseMenus();
    Frame();
}

// A combo's arrow shows on its light face: the button part at its right
// holds pixels much darker than the face around the arrow, not a white
// arrow on near-white.
class ComboFace : public ListTest {};

TEST_F(ComboFace, TheArrowStandsOutOnTheFace) {
    Root();
    i_combo_t *combo = I_CreateCombo(root, nullptr, nullptr);
    Place(combo->widget, 100, 80, 120, metric_combo_height);
    I_ComboAdd(combo, 1, u"One", nullptr, nullptr);
    Frame();
    DrawFrame(root);
    std::vector<rgba_t> shown = ReadBack();
    WG_UpdateLayout(root);
    const wg_rect_t r = *WG_GetFrameRect(combo->widget);
    int32_t lightest = 0, darkest = 255;
    for (int32_t y = r.y0 + 2; y < r.y1 - 2; y++) {
        for (int32_t x = r.x1 - metric_combo_button + 2; x < r.x1 - 2; x++) {
            rgba_t p = At(shown, x, y);
            int32_t luma = (p.r * 3 + p.g * 6 + p.b) / 10;
            lightest = luma > lightest ? luma : lightest;
            darkest = luma < darkest ? luma : darkest;
        }
    }
    EXPECT_GT(lightest, 180) << "the face is light";
    EXPECT_LT(darkest, lightest - 100) << "the arrow is lost on the face";
}

}  // namespace

// A press in a list's scroll bar beside the thumb jumps; one on the thumb,
// up to its last row, leaves the scroll for the drag. The thumb's rows are
// [top, top + length): the row just past its end is beside it, as it is
// in every other scroll bar of the interface.
TEST_F(ShowRow, APressBesideTheThumbJumpsAndOneOnItStays) {
    Root();
    i_list_t *list = I_CreateList(root, LIST_SCROLL);
    Place(list->widget, 10, 10, 200, 100);
    list->row_height = 20;
    for (int32_t i = 0; i < 10; i++) {
        I_ListAddRow(list, ROW_ID, i + 1, ROW_TEXT, u"row", ROW_TAGS_END);
    }
    Frame();
    const int32_t visible = list->widget->size[WG_BOX_CONTENT].height, content = I_ListGetHeight(list);
    ASSERT_LT(visible, content);
    const int32_t start = 60, thumb = I_ThumbLength(visible, content), top = I_ThumbPos(visible, content, start);
    const int32_t most = content - visible;
    auto jumped = [&](int32_t y) {
        int32_t s = (int32_t)((int64_t)content * (y - thumb / 2) / visible);
        return s > most ? most : s < 0 ? 0 : s;
    };
    struct {
        const char *what;
        int32_t y, after;
    } table[] = {
        {"the row above the thumb", top - 1, jumped(top - 1)},
        {"the thumb's first row", top, start},
        {"the thumb's last row", top + thumb - 1, start},
        {"the row below the thumb", top + thumb, jumped(top + thumb)},
    };
    for (const auto &press : table) {
        SCOPED_TRACE(press.what);
        list->scroll = start;
        I_ListSetScroll(list, 0);
        int32_t x = list->widget->size[WG_BOX_CONTENT].width - 1;
        WG_Send(list->widget, MSG_LBUTTON_DOWN, x, press.y, nullptr);
        EXPECT_EQ(list->scroll, press.after);
    }
    WG_Destroy(list->widget);
    Frame();
}
