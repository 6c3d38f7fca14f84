// Drop-down menus, combos and checkboxes: placement by mode and hand, the
// root's bounds, submenus on hover, choosing entries through real clicks,
// and a menu drawn on Mesa.
#include <string>
#include <vector>

#include "corvella/settings/host.h"
#include "corvella/widgets/metric.h"
#include "tests/widgets/list_fixture.h"
#include "utilities/mt_system.h"
#include "win/win_keys.h"

namespace {

// Opens menus, combos and checkboxes on a root widget, feeds them pointer moves, clicks and keys,
// runs frames, and checks the resulting geometry, widget state and messages. The numbers here are
// commands given to entries and controls. They come back as messages to a target widget, and the
// tests read them from the message log as "a,b" pairs. Open menus hang on the circular list
// i_open_menus, which is empty when its head points to itself. Closing a menu only requests its
// destruction, so the tests run a Frame before they expect the list to be empty.
enum { OPEN_SUB = 5001, CHOSEN = 5002, SUB_CHOSEN = 5003, COMBO_COMMAND = 5004, CHECK_COMMAND = 5005 };

// Keeps the receiver of a menu's commands apart from the widget the menu is opened on, so a test
// can tell the two roles from each other.
class Menu : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
        // One pixel in the corner is enough for a widget that has only to receive messages, and it
        // stays out of the way of the owners and menus under test.
        target = Make(root, "target", 0, 0, 1, 1);
    }
    // The frame rectangle of an entry's row, laid out.
    wg_rect_t RowRect(i_menu_entry_t *entry) {
        // Entries added since the last layout would leave an old rectangle behind, so the layout
        // is brought up to date first. The caller gets a copy, which stays usable after the row is
        // gone.
        WG_UpdateLayout(root);
        return *WG_GetFrameRect(entry->row_widget);
    }
    // Clicks the middle of the row and runs one frame so that the input takes effect. Choosing an
    // entry closes its menu, so do not rely on the entry pointer after a further frame.
    void ClickEntry(i_menu_entry_t *entry) {
        wg_rect_t r = RowRect(entry);
        Click((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        Frame();
    }
    widget_t *target = nullptr;
};

TEST_F(Menu, EachModePlacesTheMenuByTheOwnerOrThePointerAndTheHand) {
    widget_t *owner = Make(root, "owner", 100, 50, 40, 20);  // (100, 50) to (140, 70)
    // Modes 0 and 1 go by the pointer, so it needs a known place, and the frame has to run before
    // the root knows it.
    Hover(150, 80);
    Frame();
    ASSERT_EQ(root->pointer_x, 150);
    const int32_t w = 60, h = 40, row = metric_menu_row_height;
    // Expected corners for the right hand and the left hand. The frame adds 2 to the 60 by 40
    // content. Mode 2 ends at the owner's right edge, 140 - 62 = 78, or starts at 101, one pixel
    // inside its left edge. Mode 0 ends at the pointer, 150 - 61 = 89, or starts at it. Modes 4, 5
    // and 6 give both hands the same corner, while 7 puts the menu on one side of the owner or the
    // other.
    struct {
        int32_t mode;
        int32_t right_x, right_y, left_x, left_y;
    } table[] = {
        {0, 150 - 61, 80, 150, 80},
        {1, 150 - 61, 80 - 41, 150, 80 - 41},
        {2, 140 - 62, 70, 101, 70},
        {3, 100 - 62, 50 - 42, 140, 50 - 42},
        {4, 140, 48, 140, 48},
        {5, 140, 50 - 42 + row, 140, 50 - 42 + row},
        {6, 100 - 62, 48, 100 - 62, 48},
        {7, 100 - 62, 48, 140, 48},
        {8, 0, 0, 0, 0},
    };
    for (const auto &r : table) {
        SCOPED_TRACE(r.mode);
        // The menu stays without entries, since I_MenuPlace takes the size as arguments and hands
        // back the corner through its last two.
        i_menu_t *menu = I_OpenMenu(owner, target, r.mode, 0);
        int32_t x = -1, y = -1;
        host_values.left_handed = 0;
        I_MenuPlace(menu, w, h, &x, &y);
        EXPECT_EQ(x, r.right_x);
        EXPECT_EQ(y, r.right_y);
        // The same open menu is placed a second time with nothing but the hand changed, so the
        // setting has to be read at placement and not when the menu is opened.
        host_values.left_handed = 1;
        I_MenuPlace(menu, w, h, &x, &y);
        EXPECT_EQ(x, r.left_x);
        EXPECT_EQ(y, r.left_y);
        I_CloseMenus();
        // Lets the closed menu go before the next row of the table opens its own.
        Frame();
    }
}

TEST_F(Menu, AMenuIsKeptInsideTheRootAndOutOfTheSideMargins) {
    widget_t *right_owner = Make(root, "right", 300, 180, 20, 20);
    widget_t *left_owner = Make(root, "left", 5, 5, 10, 10);
    // Both owners sit so that the plain placement falls outside. Mode 4 starts at the owner's
    // right edge, 300 + 20 = 320, and mode 6 would start at 5 - (width + 2), which is below zero.
    struct {
        widget_t *owner;
        int32_t mode;
        int32_t margins;
        int right_side;
    } table[] = {
        {right_owner, 4, 0, 1}, {right_owner, 4, 1, 1}, {left_owner, 6, 0, 0}, {left_owner, 6, 1, 0},
    };
    for (const auto &r : table) {
        // Gives one number per row of the table: 40, 41, 60 and 61.
        SCOPED_TRACE(r.mode * 10 + r.margins);
        host_values.side_margins_show = r.margins;
        i_menu_t *menu = I_OpenMenu(r.owner, target, r.mode, 0);
        I_MenuAdd(menu, u"Entry", u"", 0, nullptr, CHOSEN, 0, 0, 0);
        I_MenuAdd(menu, u"Entry", u"", 0, nullptr, CHOSEN, 0, 0, 0);
        // The layout has to come after the last entry because the menu's size follows from its
        // entries. WG_UpdateLayout then turns that into the rectangle read below.
        I_MenuLayout(menu);
        WG_UpdateLayout(root);
        const wg_rect_t *rect = WG_GetFrameRect(menu->widget);
        // Without the side margins the menu may touch the root's edge. With them it keeps a
        // distance of 14, scaled to the current level.
        int32_t margin = r.margins ? Metric_Scale(14, win_scale_level) : 0;
        EXPECT_EQ(rect->x1 - rect->x0, menu->width + 2) << "the entries and the frame";
        EXPECT_EQ(rect->y1 - rect->y0, menu->height + 3) << "the entries, the frame and the top padding";
        if (r.right_side) {
            EXPECT_EQ(rect->x1, kWidth - margin);
            EXPECT_EQ(rect->y1, kHeight) << "pushed up from below the root";
        } else {
            EXPECT_EQ(rect->x0, margin);
            // Mode 6 starts 2 above the owner's top, 5 - 2 = 3. That is already inside the root,
            // so the vertical place is left as it is.
            EXPECT_EQ(rect->y0, 3);
        }
        I_CloseMenus();
        Frame();
    }
}

TEST_F(Menu, EntriesBecomeRowsSeparatorsAndDisabledRows) {
    Hover(20, 20);
    Frame();
    i_menu_t *menu = I_OpenMenu(root, target, 0, MENU_SEPARATOR_LINES);
    // The 4 is the entry's argument and comes back as the second number of its message, "0,4"
    // below.
    i_menu_entry_t *plain = I_MenuAdd(menu, u"Copy", u"Ctrl+C", 0, nullptr, CHOSEN, 4, 0, 0);
    // The text "---" is enough to make a separator. The shortcut, the command and the submenu flag
    // passed with it do not turn it back into an entry.
    i_menu_entry_t *separator = I_MenuAdd(menu, u"---", u"ignored", 0, nullptr, CHOSEN, 0, 1, ENTRY_SUBMENU);
    i_menu_entry_t *off = I_MenuAdd(menu, u"Paste", nullptr, 0, nullptr, 1, 0, 0, 0);
    i_menu_entry_t *narrow = I_MenuAdd(menu, u"かな", nullptr, 0, nullptr, 0, 0, 0, ENTRY_NARROW | ENTRY_DISABLED);
    EXPECT_EQ(separator->row->separator, 1);
    EXPECT_EQ(separator->row->height, metric_separator_height);
    EXPECT_EQ(off->row->enabled, 0) << "command 1 is a disabled entry";
    EXPECT_EQ(narrow->row->enabled, 0);
    EXPECT_EQ(narrow->row->margin_left, metric_menu_narrow_margin);
    EXPECT_EQ(plain->row->margin_left, metric_list_margin);
    EXPECT_EQ(narrow->row->label_flags, (uint32_t)(TF_CENTER_Y | TF_JAPANESE));
    EXPECT_EQ(plain->row->click_command[0], 1001);
    EXPECT_EQ(plain->ordinal, 1);
    EXPECT_EQ(off->ordinal, 2) << "separators take no ordinal";
    EXPECT_EQ(plain->row->height, metric_menu_row_height);
    EXPECT_EQ(plain->row->value_color[0], 0xF7 / 255.0f) << "an enabled entry's shortcut is light";
    // The menu's separator flag is carried over to the list inside it, and the press highlight is
    // there without being asked for.
    EXPECT_EQ(menu->list->flags, LIST_HL_PRESS | LIST_SEPARATOR_LINES);
    EXPECT_EQ(menu->height, 3 * metric_menu_row_height + metric_separator_height);
    // The last argument of R_TextWidth is the number of characters, 4 for "Copy" and 6 for
    // "Ctrl+C". This entry has both a label and a shortcut, so it is the widest and sets the
    // menu's width.
    int32_t text = R_TextWidth(u"Copy", 0, 4) + R_TextWidth(u"Ctrl+C", 0, 6);
    EXPECT_EQ(menu->width, text + metric_menu_width_extra);
    I_MenuLayout(menu);
    // Clicking the disabled entry does nothing; the plain one sends and closes.
    ClickEntry(off);
    EXPECT_TRUE(Commands(target, 1000).empty());
    // The menu has to survive the click on the disabled entry, or there would be no row left for
    // the next click.
    EXPECT_FALSE(menu->widget->destroy_requested);
    ClickEntry(plain);
    EXPECT_EQ(Sent(target, CHOSEN), std::vector<std::string>{"0,4"});
    Frame();
    EXPECT_EQ(i_open_menus.next, &i_open_menus) << "closed";
}

TEST_F(Menu, ACommandZeroClosesWithoutSendingAndCloseFromTogglesByOwner) {
    Hover(50, 50);
    Frame();
    widget_t *owner = Make(root, "owner", 10, 10, 20, 20);
    widget_t *other = Make(root, "other", 40, 10, 20, 20);
    // An exclusive menu on its own first; how it gets on with others is checked further down.
    i_menu_t *menu = I_OpenMenu(owner, target, 0, MENU_EXCLUSIVE);
    i_menu_entry_t *nothing = I_MenuAdd(menu, u"Nothing", nullptr, 0, nullptr, 0, 0, 0, 0);
    I_MenuLayout(menu);
    // The result is 1 when the widget has no open menu to close and 0 when some were closed. Here
    // the menu belongs to another owner, so it must stay.
    EXPECT_EQ(I_CloseMenusFrom(other), 1);
    EXPECT_FALSE(menu->widget->destroy_requested);
    ClickEntry(nothing);
    EXPECT_TRUE(Commands(target, OPEN_SUB).empty());
    EXPECT_EQ(i_open_menus.next, &i_open_menus);
    // A second exclusive menu replaces the first; a plain one stays beside.
    i_menu_t *first = I_OpenMenu(owner, target, 0, MENU_EXCLUSIVE);
    i_menu_t *plain = I_OpenMenu(other, target, 0, 0);
    // This menu has another owner than the first one, so it is the exclusive flag and not a shared
    // owner that makes the first one go.
    i_menu_t *second = I_OpenMenu(other, target, 0, MENU_EXCLUSIVE);
    // The pointers can still be read here because no frame has run since the closing was
    // requested.
    EXPECT_TRUE(first->widget->destroy_requested);
    EXPECT_FALSE(plain->widget->destroy_requested);
    // A menu already marked for destruction no longer counts as open, so its owner gets 1 even
    // before the next frame.
    EXPECT_EQ(I_CloseMenusFrom(owner), 1) << "the first is on its way out";
    // One call closes both menus of this owner, the exclusive one and the plain one, and so
    // returns 0.
    EXPECT_EQ(I_CloseMenusFrom(other), 0);
    EXPECT_TRUE(second->widget->destroy_requested && plain->widget->destroy_requested);
    Frame();
}

TEST_F(Menu, ASubmenuOpensAfterItsHoverDelayOnceAndClosesWithItsParentOnAChoice) {
    i_menu_t *sub = nullptr;
    // Stands in for the owner that fills a submenu on demand. The message's pointer is the row
    // widget of the entry, and opening the menu on it ties the submenu to that row, as sub->owner
    // shows below.
    message_reaction = [&](widget_t *w, int32_t message, int32_t a, int32_t b, void *p) -> int32_t {
        if (w == target && message == OPEN_SUB) {
            // Each opening stores the new submenu here, so the variable follows the latest one.
            sub = I_OpenMenu((widget_t *)p, target, 4, 0);
            I_MenuAdd(sub, u"Inner", nullptr, 0, nullptr, SUB_CHOSEN, 9, 0, 0);
            I_MenuLayout(sub);
        }
        (void)a, (void)b;
        return -1;
    };
    widget_t *owner = Make(root, "owner", 150, 20, 20, 20);
    i_menu_t *menu = I_OpenMenu(owner, target, 2, 0);
    i_menu_entry_t *parent = I_MenuAdd(menu, u"More", nullptr, 0, nullptr, OPEN_SUB, 3, 0, ENTRY_SUBMENU);
    i_menu_entry_t *sibling = I_MenuAdd(menu, u"Other", nullptr, 0, nullptr, CHOSEN, 0, 0, 0);
    I_MenuLayout(menu);
    Frame();
    wg_rect_t r = RowRect(parent);
    Hover(r.x0 + 5, r.y0 + 5);
    Frame();  // the hover counts from the first frame that saw it
    // The delay must be exceeded, not just reached: at exactly MENU_SUBMENU_DELAY nothing is sent,
    // and the one millisecond of the next frame brings the message.
    Frame(MENU_SUBMENU_DELAY);
    EXPECT_TRUE(Sent(target, OPEN_SUB).empty()) << "220 ms is not enough";
    Frame(1);
    EXPECT_EQ(Sent(target, OPEN_SUB), std::vector<std::string>{"0,3"});
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->owner, parent->row_widget);
    // The pointer still rests on the entry, so without a check for the open submenu the time
    // passing here could send the command a second time.
    Frame(100);
    EXPECT_EQ(Sent(target, OPEN_SUB).size(), 1u) << "not again while the submenu is open";
    EXPECT_EQ(parent->row->submenu_open, 1);
    // Moving onto the sibling closes the submenu; hovering back opens it again.
    wg_rect_t s = RowRect(sibling);
    Hover(s.x0 + 5, s.y0 + 5);
    Frame();
    Frame();
    EXPECT_EQ(i_open_menus.next, menu) << "only the parent is left";
    // The old rectangle still holds, as the parent menu has stayed open in its place.
    Hover(r.x0 + 5, r.y0 + 5);
    Frame();
    // The frame before has seen the hover, so a single step of 300 ms is past the delay of 220.
    Frame(300);
    ASSERT_EQ(Sent(target, OPEN_SUB).size(), 2u);
    // Choosing an entry of the submenu closes both.
    Frame();
    // The submenu from the second opening is meant. The first one was destroyed when the pointer
    // moved to the sibling.
    i_menu_entry_t *inner = sub->entries.next;
    ClickEntry(inner);
    EXPECT_EQ(Sent(target, SUB_CHOSEN), std::vector<std::string>{"0,9"});
    // The choice was made in the submenu, yet the parent is asked to go as well.
    EXPECT_TRUE(menu->widget->destroy_requested);
    Frame();
    EXPECT_EQ(i_open_menus.next, &i_open_menus);
}

// The keys walk a menu as a person without a mouse expects: Up and Down
// over the entries that can be chosen, round; Right and Return into a
// submenu, Left and Escape out of it; Return chooses; Escape closes; Left
// and Right in a top menu ask its target for the neighbouring menu.
TEST_F(Menu, TheKeysWalkChooseOpenAndCloseAsTheTableSays) {
    enum { STEP = 5006 };
    const int32_t U = KEY_UP, D = KEY_DOWN, L = KEY_LEFT, R = KEY_RIGHT, RET = KEY_ENTER, ESC = KEY_ESCAPE;
    // Each row runs on a fresh menu of Copy, a separator, a disabled Paste, More with a submenu,
    // and Close. Take D, D, R, D, RET: Down to Copy, Down past two rows to More, Right into the
    // submenu on Inner, Down to Inner 2, and Return sends 5003 with 8 and closes both menus, which
    // leaves 0 open.
    struct {
        const char *name;
        std::vector<int32_t> keys;
        const char *on;        // the entry the keys are on in the newest menu, "" none
        int32_t menus;         // open menus after the keys
        std::string sent;      // the commands the target received, "number:a,b" in order
    } table[] = {
        {"Down starts at the first entry", {D}, "Copy", 1, ""},
        {"Up starts at the last entry", {U}, "Close", 1, ""},
        {"the separator and the disabled entry are passed", {D, D}, "More", 1, ""},
        {"Down goes round", {D, D, D, D}, "Copy", 1, ""},
        {"Up goes round", {D, U}, "Close", 1, ""},
        {"Right opens the submenu on its first entry", {D, D, R}, "Inner", 2, "5001:0,3"},
        {"Return opens the submenu too", {D, D, RET}, "Inner", 2, "5001:0,3"},
        {"a submenu entry is walked and chosen", {D, D, R, D, RET}, "", 0, "5001:0,3 5003:0,8"},
        {"Left closes the submenu and stays on its entry", {D, D, R, L}, "More", 1, "5001:0,3"},
        {"Escape closes the submenu only", {D, D, R, ESC}, "More", 1, "5001:0,3"},
        {"Escape closes a top menu", {D, ESC}, "", 0, ""},
        {"Return chooses a plain entry", {D, RET}, "", 0, "5002:0,1"},
        {"Return on no entry does nothing", {RET}, "", 1, ""},
        {"Left in a top menu steps back", {D, L}, "Copy", 1, "5006:0,-1"},
        {"Right on a plain entry steps on", {D, R}, "Copy", 1, "5006:0,1"},
        {"Right on a plain entry of a submenu steps the top menu", {D, D, R, R}, "Inner", 2, "5001:0,3 5006:0,1"},
    };
    // The submenu is not remembered here, since the loop below finds the newest menu through the
    // list.
    message_reaction = [&](widget_t *w, int32_t message, int32_t a, int32_t b, void *p) -> int32_t {
        if (w == target && message == OPEN_SUB) {
            i_menu_t *sub = I_OpenMenu((widget_t *)p, target, 4, 0);
            I_MenuAdd(sub, u"Inner", nullptr, 0, nullptr, SUB_CHOSEN, 7, 0, 0);
            I_MenuAdd(sub, u"Inner 2", nullptr, 0, nullptr, SUB_CHOSEN, 8, 0, 0);
            I_MenuLayout(sub);
        }
        (void)a, (void)b;
        return -1;
    };
    widget_t *owner = Make(root, "owner", 150, 20, 20, 20);
    Hover(5, 390);  // away from every menu: the pointer leads nothing
    Frame();
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // The sent commands are compared as a whole, so the messages of the row before must be
        // gone.
        message_log.clear();
        i_menu_t *menu = I_OpenMenu(owner, target, 2, 0);
        // Only the top menu gets the step command. The submenu has none, so the last row of the
        // table shows that its Right is passed up and sent with the top menu's command.
        menu->step_command = STEP;
        I_MenuAdd(menu, u"Copy", nullptr, 0, nullptr, CHOSEN, 1, 0, 0);
        I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
        I_MenuAdd(menu, u"Paste", nullptr, 0, nullptr, CHOSEN, 2, 0, ENTRY_DISABLED);
        I_MenuAdd(menu, u"More", nullptr, 0, nullptr, OPEN_SUB, 3, 0, ENTRY_SUBMENU);
        I_MenuAdd(menu, u"Close", nullptr, 0, nullptr, CHOSEN, 4, 0, 0);
        I_MenuLayout(menu);
        Frame();
        for (int32_t key : row.keys) {
            EXPECT_EQ(I_MenuKey(key, 0), 1) << "a menu's key";
            // One frame per key, so that the mark and any opened or closed submenu are settled
            // before the next key arrives.
            Frame();
        }
        int32_t open = 0;
        i_menu_t *newest = nullptr;
        for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
            // New menus are put at the front of the list, so the first one met is the newest.
            newest = newest ? newest : m;
            open++;
        }
        EXPECT_EQ(open, row.menus);
        std::string on;
        // The labels of all marked entries are joined, so two lit entries would give a longer text
        // and fail. With no menu open the loop does not run and the text stays empty.
        for (i_menu_entry_t *e = newest ? newest->entries.next : nullptr; e && e != &newest->entries; e = e->next) {
            if (e->row->key_mark > 0) {
                for (const char16_t *c = e->row->label->text; *c; c++) {
                    // The labels in this test are plain ASCII, so cutting the character down to
                    // one byte loses nothing.
                    on += (char)*c;
                }
            }
        }
        EXPECT_EQ(on, row.on);
        std::string sent;
        for (const logged_message_t &m : message_log) {
            // The log holds other messages too. Only the target's own commands from 5001 to STEP
            // count, in the order they came.
            if (m.widget == target && m.message >= 5001 && m.message <= STEP) {
                sent += (sent.empty() ? "" : " ") + std::to_string(m.message) + ":" + std::to_string(m.a) + "," +
                        std::to_string(m.b);
            }
        }
        EXPECT_EQ(sent, row.sent);
        I_CloseMenus();
        Frame();
    }
}

// The keys go on from the entry the pointer shows, and Return chooses it.
TEST_F(Menu, TheKeysGoOnFromTheEntryUnderThePointer) {
    widget_t *owner = Make(root, "owner", 150, 20, 20, 20);
    i_menu_t *menu = I_OpenMenu(owner, target, 2, 0);
    I_MenuAdd(menu, u"Copy", nullptr, 0, nullptr, CHOSEN, 1, 0, 0);
    i_menu_entry_t *cut = I_MenuAdd(menu, u"Cut", nullptr, 0, nullptr, CHOSEN, 2, 0, 0);
    I_MenuAdd(menu, u"Paste", nullptr, 0, nullptr, CHOSEN, 3, 0, 0);
    I_MenuLayout(menu);
    Frame();
    wg_rect_t r = RowRect(cut);
    // The pointer has to be seen on Cut by a frame before the key, because that entry is where the
    // walk starts.
    Hover(r.x0 + 5, r.y0 + 5);
    Frame();
    EXPECT_EQ(I_MenuKey(KEY_DOWN, 0), 1);
    Frame();  // the pointer rests on Cut: the keys lead
    // The mark is above 0 on the entry the keys are on, and -1 on the one under a resting pointer
    // while the keys lead, so that two entries are not lit at once.
    EXPECT_EQ(cut->row->key_mark, -1) << "the entry under the resting pointer is not lit";
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 0), 1);
    EXPECT_EQ(Sent(target, CHOSEN), std::vector<std::string>{"0,3"}) << "Down went from Cut to Paste";
    Frame();

    menu = I_OpenMenu(owner, target, 2, 0);
    I_MenuAdd(menu, u"Copy", nullptr, 0, nullptr, CHOSEN, 1, 0, 0);
    cut = I_MenuAdd(menu, u"Cut", nullptr, 0, nullptr, CHOSEN, 2, 0, 0);
    I_MenuLayout(menu);
    Frame();
    r = RowRect(cut);
    // One pixel lower than in the first half, so this is a real move of the pointer and not the
    // point where it was resting.
    Hover(r.x0 + 5, r.y0 + 6);
    Frame();
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 0), 1);
    // The log was not cleared in between, so the choice from the first half is still in front.
    EXPECT_EQ(Sent(target, CHOSEN), (std::vector<std::string>{"0,3", "0,2"})) << "Return chose the entry shown";
    Frame();
}

// Holding a key repeats only the walk; a release does nothing; with no
// menu open no key is a menu's.
TEST_F(Menu, OnlyTheWalkRepeatsAndNoMenuTakesNoKey) {
    // This has to come before any menu is opened. The 0 tells the caller that the key was not
    // taken.
    EXPECT_EQ(I_MenuKey(KEY_DOWN, 0), 0);
    widget_t *owner = Make(root, "owner", 150, 20, 20, 20);
    i_menu_t *menu = I_OpenMenu(owner, target, 2, 0);
    I_MenuAdd(menu, u"Copy", nullptr, 0, nullptr, CHOSEN, 1, 0, 0);
    I_MenuAdd(menu, u"Cut", nullptr, 0, nullptr, CHOSEN, 2, 0, 0);
    I_MenuLayout(menu);
    Frame();
    EXPECT_EQ(I_MenuKey(KEY_A, 0), 0) << "not a menu's key";
    // The second argument is 0 for a press, 1 for a repeat while the key is held and 2 for a
    // release.
    EXPECT_EQ(I_MenuKey(KEY_DOWN, 0), 1);
    EXPECT_EQ(I_MenuKey(KEY_DOWN, 1), 1);
    // Ordinals count from 1: the press went to Copy and the repeat to Cut.
    EXPECT_EQ(menu->key_ordinal, 2) << "the repeat walked on";
    // A key the menu knows is reported as taken even when it has no effect, so a held Return does
    // not fall through to something else.
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 1), 1);
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 2), 1);
    EXPECT_TRUE(Sent(target, CHOSEN).empty()) << "a repeated or released Return chooses nothing";
    EXPECT_EQ(I_MenuKey(KEY_ENTER, 0), 1);
    EXPECT_EQ(Sent(target, CHOSEN), std::vector<std::string>{"0,2"});
    Frame();
}

TEST_F(Menu, AMenuDrawnOnMesa) {
    Hover(60, 20);
    Frame();
    i_menu_t *menu = I_OpenMenu(root, target, 0, MENU_ROUND_BL | MENU_ROUND_BR | MENU_SEPARATOR_LINES);
    menu->value = 0;
    // For the left hand a mode 0 menu starts at the pointer, so its left edge is at x = 60
    // whatever the width of the texts.
    host_values.left_handed = 1;
    I_MenuAdd(menu, u"Undo", u"Ctrl+Z", 0, nullptr, CHOSEN, 0, 0, 0);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    // Command 1 makes this a disabled entry, so the picture shows one of those as well.
    I_MenuAdd(menu, u"Paste", u"Ctrl+V", 0, nullptr, 1, 0, 0, 0);
    I_MenuAdd(menu, u"More", nullptr, 0, nullptr, OPEN_SUB, 0, 0, ENTRY_SUBMENU);
    I_MenuLayout(menu);
    Frame();
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();
    WG_UpdateLayout(root);
    const wg_rect_t *rect = WG_GetFrameRect(menu->widget);
    EXPECT_EQ(rect->x0, 60) << "a left-handed user's menu starts at the pointer";
    ExpectColor(At(pixels, rect->x0, rect->y0 + 10), 0x272727, 2, "frame");
    ExpectColor(At(pixels, rect->x0 + 10, rect->y0 + 1), 0x6A6A6A, 2, "top line");
    // The first row starts 2 below the top of the frame, and + 16 is the middle of its 32 pixels.
    // The separator then starts at 2 + 32 = 34, and the next sample lies 7 into it.
    ExpectColor(At(pixels, rect->x0 + 5, rect->y0 + 2 + 16), 0x414141, 2, "first entry");
    ExpectColor(At(pixels, rect->x0 + 5, rect->y0 + 2 + 32 + 7), 0x393939, 4, "separator strip");
    rgba_t text = {0, 0, 0, 0};
    // A single pixel might fall between two strokes, so the brightest one over 30 pixels of the
    // label is taken.
    for (int32_t x = rect->x0 + metric_list_margin; x < rect->x0 + metric_list_margin + 30; x++) {
        rgba_t p = At(pixels, x, rect->y0 + 2 + 16);
        text = p.r > text.r ? p : text;
    }
    EXPECT_GT(text.r, 0xA0) << "the label is drawn in light ink";
    rgba_t below = At(pixels, rect->x0 + 20, rect->y1 + 1);
    EXPECT_LT(below.r, 0x20) << "the shadow darkens the root below";
    ExpectGolden("menu.png", pixels);
    I_CloseMenus();
    Frame();
}

// ---- combo and checkbox -----------------------------------------------------------------

class Choice : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
    }
};

TEST_F(Choice, AComboOpensItsEntriesAndStoresTheChosenId) {
    i_combo_t *combo = I_CreateCombo(root, nullptr, nullptr);
    Place(combo->widget, 150, 20, 120, metric_combo_height);
    // No entry has the id 5, so the first opening must show no mark.
    int32_t bound = 5;
    combo->value = &bound;
    combo->notify = root;
    combo->command = COMBO_COMMAND;
    I_ComboAdd(combo, 3, u"Three", nullptr, u"3");
    // The combo shows one text and its menu another. The negative id makes this a heading.
    I_ComboAdd(combo, -1, u"Heading", u"Heading in the menu", nullptr);
    I_ComboAdd(combo, 7, u"Seven", nullptr, nullptr);
    EXPECT_EQ(std::u16string(combo->entries[1].menu_text), u"Heading in the menu");
    EXPECT_EQ(std::u16string(combo->entries[2].menu_text), u"Seven") << "a null menu text is the text";
    // The width follows the texts shown in the combo. The longer "Heading in the menu" does not
    // count, only the 7 characters of "Heading".
    EXPECT_EQ(I_ComboGetWidth(combo), R_TextWidth(u"Heading", 0, 7) + metric_combo_extra);
    Frame();
    Click(160, 30);
    Frame();
    i_menu_t *menu = I_FindMenuOf(combo->widget);
    ASSERT_NE(menu, nullptr);
    std::vector<int32_t> commands, enabled;
    // Entries are linked with the newest first, so going by prev gives them in the order they were
    // added.
    for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries; e = e->prev) {
        commands.push_back(e->command);
        enabled.push_back(e->row->enabled);
        EXPECT_EQ(e->row->icon, nullptr) << "bound to 5, no entry is marked";
    }
    // An id is sent inside the menu as 1000 + id, so 3 becomes 1003. A negative id becomes 1, the
    // command that marks an entry as disabled.
    EXPECT_EQ(commands, (std::vector<int32_t>{1003, 1, 1007}));
    EXPECT_EQ(enabled, (std::vector<int32_t>{1, 0, 1})) << "a negative id cannot be chosen";
    EXPECT_EQ(menu->placement, MENU_PLACE_BELOW);
    // A second press closes every menu instead of opening another.
    Click(160, 30);
    Frame();
    EXPECT_EQ(i_open_menus.next, &i_open_menus);
    Click(160, 30);
    Frame();
    menu = I_FindMenuOf(combo->widget);
    ASSERT_NE(menu, nullptr);
    // The last entry added is the first in the list.
    i_menu_entry_t *seven = menu->entries.next;
    WG_UpdateLayout(root);
    const wg_rect_t *r = WG_GetFrameRect(seven->row_widget);
    Click(r->x0 + 5, r->y0 + 5);
    Frame();
    EXPECT_EQ(bound, 7);
    EXPECT_EQ(combo->own_changed, 1);
    // A combo puts the chosen id in the first number, where a menu entry's own message has its
    // argument in the second.
    EXPECT_EQ(Sent(root, COMBO_COMMAND), std::vector<std::string>{"7,0"});
    Frame();
    EXPECT_EQ(i_open_menus.next, &i_open_menus);
    // Opened again, the chosen entry carries the mark.
    Click(160, 30);
    Frame();
    menu = I_FindMenuOf(combo->widget);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->entries.next->row->icon, nullptr);
    EXPECT_EQ(menu->entries.next->row->icon->image, R_GetMedia("cvl_page_checkmark_small_light.png"));
    EXPECT_EQ(menu->entries.prev->row->icon, nullptr);
    I_CloseMenus();
    Frame();
}

// An owner whose values only its own two functions touch, as the core
// keeps its switches.
struct AccessedValues {
    static int32_t values[3];
    static std::vector<std::string> writes;
    static int32_t Get(int32_t key) { return values[key]; }
    static void Set(int32_t key, int32_t value) {
        writes.push_back(std::to_string(key) + "=" + std::to_string(value));
        values[key] = value;
    }
};
int32_t AccessedValues::values[3];
std::vector<std::string> AccessedValues::writes;

TEST_F(Choice, ControlsWithAnAccessorShowAndChangeTheirOwnersValueOnlyThroughIt) {
    // The values are static, so they are set again here instead of relying on what an earlier run
    // left behind.
    AccessedValues::values[0] = 0;
    AccessedValues::values[1] = 3;
    AccessedValues::values[2] = 0x13;
    AccessedValues::writes.clear();
    i_combo_t *combo = I_CreateCombo(root, nullptr, nullptr);
    Place(combo->widget, 150, 20, 120, metric_combo_height);
    combo->access = {AccessedValues::Get, AccessedValues::Set, 1};
    I_ComboAdd(combo, 3, u"Three", nullptr, nullptr);
    I_ComboAdd(combo, 7, u"Seven", nullptr, nullptr);
    Frame();
    Click(160, 30);
    Frame();
    i_menu_t *menu = I_FindMenuOf(combo->widget);
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->entries.prev->row->icon, nullptr) << "the owner's 3 is marked";
    EXPECT_EQ(menu->entries.next->row->icon, nullptr);
    WG_UpdateLayout(root);
    const wg_rect_t *r = WG_GetFrameRect(menu->entries.next->row_widget);
    Click(r->x0 + 5, r->y0 + 5);
    Frame();
    // Exactly one write: showing the combo and opening its menu have only read the value.
    EXPECT_EQ(AccessedValues::writes, std::vector<std::string>{"1=7"});
    EXPECT_EQ(combo->own_value, 0) << "the combo's own value stays unused";

    i_checkbox_t *box = I_CreateCheckbox(root, 20, 0);
    Place(box->widget, 10, 10, 100, 20);
    box->access = {AccessedValues::Get, AccessedValues::Set, 2};
    // 0x13 has the bit 4 clear, so the box starts unchecked. The click writes the whole word with
    // the bit added, 0x17, which is 23 in the log.
    box->mask = 4;
    Frame();
    EXPECT_FALSE(I_CheckboxIsChecked(box));
    Click(15, 15);
    Frame();
    EXPECT_EQ(AccessedValues::writes, (std::vector<std::string>{"1=7", "2=23"}));
    EXPECT_TRUE(I_CheckboxIsChecked(box));
    EXPECT_EQ(box->own_word, 0);
    I_CloseMenus();
    Frame();
}

TEST_F(Choice, AComboTakesTheNextStripOfALayoutCursor) {
    int32_t cursor = 12, top = -1;
    // The combo starts where the cursor stands, reports that as its top, and moves the cursor down
    // by its own height for whatever comes next.
    i_combo_t *combo = I_CreateCombo(root, &top, &cursor);
    EXPECT_EQ(top, 12);
    EXPECT_EQ(cursor, 12 + metric_combo_height);
    WG_UpdateLayout(root);
    EXPECT_EQ(WG_GetHeight(combo->widget), metric_combo_height);
    EXPECT_EQ(combo->widget->shadow_offset_y, metric_combo_shadow_offset);
}

TEST_F(Choice, ACheckboxFlipsOnlyItsBitAndTellsItsOwner) {
    i_checkbox_t *box = I_CreateCheckbox(root, 20, CHECKBOX_OFF_DISABLED);
    Place(box->widget, 10, 10, 100, 20);
    uint32_t words[2] = {0, 0x13};
    void *record = words;
    // The box is given the address of the record pointer and a byte offset. An offset of 4 skips
    // one 32-bit word, so the bit belongs to words[1].
    box->binding = &record;
    box->offset = 4;
    box->mask = 4;
    box->command = CHECK_COMMAND;
    Frame();
    EXPECT_FALSE(I_CheckboxIsChecked(box));
    Click(15, 15);
    Frame();
    // 0x13 with the bit 4 added is 0x17; the other bits and the word before it must be unchanged.
    EXPECT_EQ(words[1], 0x17u);
    EXPECT_EQ(words[0], 0u);
    EXPECT_TRUE(I_CheckboxIsChecked(box));
    EXPECT_EQ(box->own_changed, 1);
    // No receiver was set on this box, and the message reached its parent, the root.
    EXPECT_EQ(Sent(root, CHECK_COMMAND), std::vector<std::string>{"0,0"});
    Click(15, 15);
    Frame();
    EXPECT_EQ(words[1], 0x13u);
    // Its own word by default.
    i_checkbox_t *own = I_CreateCheckbox(root, 0, 0);
    Place(own->widget, 10, 40, 100, 20);
    Frame();
    Click(15, 45);
    Frame();
    // With neither a binding nor a mask set, the box flips bit 1 of its own word.
    EXPECT_EQ(own->own_word, 1);
}

}  // namespace
