// The menu bar on the real core and engine (a headless renderer for the
// fonts): what its menus offer after a scripted history, which entries are
// greyed and checked, the recent files with their ages, the History menu's
// window onto a long history and jumping through it, pressing labels, and
// the Help links going only where the setting allows.
#include <string>
#include <vector>

#include "corvella/render/r_text.h"
#include "corvella/shell/ui_local.h"
#include "sys/sys_registry.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/file.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"

namespace {

// A copy of what one menu row shows and sends. The tests keep it after the menu it came from has
// closed, so it holds no pointers into the menu. For a separator, the text, right, enabled and
// checked fields stay empty or false.
struct entry_t {
    std::u16string text;
    std::u16string right;
    bool enabled;
    bool separator;
    bool checked;
    int32_t command;
    int32_t value;
    int32_t ordinal;
};

class MenuBar : public AppTest {
  protected:
    // The base fixture goes first because the bar is built in its window. The renderer must be up
    // before the media load, since Entries recognises checked rows by comparing image pointers.
    void SetUp() override {
        AppTest::SetUp();
        win_scale_level = 0;
        ASSERT_TRUE(R_Init(64, 64, nullptr)) << "no headless OpenGL device";
        R_LoadMedia(0);  // the check marks tell checked entries apart
        com_shell.UI_AddActionMenuItem = UI_AddActionMenuItem;
        // Entries naming actions run through the core's hook, as in the program.
        wg.pre_hook = Com_PreMessageHook;
        // The layout pass gives the labels their positions before any test reads them. The null
        // check after it is fatal because Label and the tests walk the list through bar without
        // looking again.
        bar_widget = UI_CreateMenuBar(window);
        WG_UpdateLayout(window);
        bar = UI_GetMenuBar();
        ASSERT_NE(bar, nullptr);
    }
    // Undoes SetUp roughly in reverse, with the base fixture last. The document is shut down only
    // when running, as several tests never open one. The recent files are cleared so that one
    // test's entries do not turn up in the next.
    void TearDown() override {
        I_CloseMenus();
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        File_HistoryClear();
        UI_ForgetMenuBar();
        R_Shutdown();
        AppTest::TearDown();
    }
    // Finds a label's widget by its menu id. The labels form a ring whose head is only a marker,
    // so the walk ends when it comes back to the head. An unknown id gives null.
    widget_t *Label(int32_t id) {
        for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
            if (t->id == id) {
                return t->widget;
            }
        }
        return nullptr;
    }
    // Presses a label as the mouse would: the command goes to the bar.
    void Press(int32_t id) { WG_Send(bar_widget, id, 0, 0, Label(id)); }
    // The newest live menu, or null.
    i_menu_t *Newest() {
        // A closed menu can stay linked here with only its destroy flag set, so the walk passes
        // over flagged ones instead of taking the first in the ring.
        for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
            if (!m->widget->destroy_requested) {
                return m;
            }
        }
        return nullptr;
    }
    // Counts open menus by the same flag as Newest. A menu that was asked to close no longer
    // counts, even while it is still in the ring.
    int32_t LiveMenus() {
        int32_t n = 0;
        for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
            n += m->widget->destroy_requested ? 0 : 1;
        }
        return n;
    }
    // Reads a menu into copies, following prev from the ring's head, so the entry linked last in
    // the ring lands at index 0. The tests' indexes and their newest-first expectations rest on
    // this direction. A null menu gives an empty list, which lets a failed open show up as a
    // failed check.
    std::vector<entry_t> Entries(i_menu_t *menu) {
        std::vector<entry_t> out;
        if (!menu) {
            return out;
        }
        // Either of these two images counts as a check mark. Any other icon leaves the entry
        // unchecked.
        r_image_t *marks[] = {R_GetMedia("cvl_page_checkbox_mark.png"), R_GetMedia("cvl_page_checkmark_small_light.png")};
        for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries; e = e->prev) {
            entry_t entry{};
            entry.separator = e->row->separator != 0;
            if (!entry.separator) {
                entry.text = e->row->label ? e->row->label->text : u"";
                entry.right = e->row->value_text ? e->row->value_text->text : u"";
                entry.enabled = e->row->enabled != 0;
                r_image_t *icon = e->row->icon ? e->row->icon->image : nullptr;
                // The test for a null icon matters: if a mark image were null, a row without an
                // icon would otherwise compare equal to it and pass for checked.
                entry.checked = icon && (icon == marks[0] || icon == marks[1]);
            }
            entry.command = e->command;
            entry.value = e->value;
            entry.ordinal = e->ordinal;
            out.push_back(entry);
        }
        return out;
    }
    // Returns the first entry with the command, or null. The pointer reaches into the caller's
    // vector, so it is good only until that vector is assigned again, for example by the next
    // Open.
    const entry_t *Find(const std::vector<entry_t> &entries, int32_t command) {
        for (const entry_t &e : entries) {
            if (e.command == command) {
                return &e;
            }
        }
        return nullptr;
    }
    // Opens a menu from its label and reads it. Closing everything first is needed because
    // pressing the label of an open menu closes it, which would leave nothing to read.
    std::vector<entry_t> Open(int32_t id) {
        I_CloseMenus();
        Press(id);
        return Entries(Newest());
    }
    // File, then its Open recent submenu; the File menu's entry, null when
    // it has none.
    i_menu_entry_t *OpenRecent() {
        // No menu is closed beforehand, so the File menu must not be open when this is called, or
        // the press would shut it.
        Press(UI_MENU_FILE);
        i_menu_entry_t *open_recent = nullptr;
        for (i_menu_entry_t *e = Newest()->entries.next; e != &Newest()->entries; e = e->next) {
            open_recent = e->command == UI_MENU_OPEN_RECENT ? e : open_recent;
        }
        if (open_recent) {
            // The command goes to the bar with the entry's row as its source, as a press on the
            // row would send it. The submenu is then the newest menu, which is why callers read it
            // with Entries(Newest()).
            WG_Send(bar_widget, UI_MENU_OPEN_RECENT, 0, 0, open_recent->row_widget);
        }
        return open_recent;
    }
    // Picks an entry by its ordinal in the newest menu. The entry must therefore have been read
    // from the menu that is open now; a copy from an earlier opening could name another row.
    void Choose(const entry_t &entry) { WG_Send(Newest()->widget, MENU_ENTRY_CHOSEN, entry.ordinal, 0, nullptr); }
    // Adds one undo step with this text to the open document. A failed assertion here leaves only
    // this helper, not the test that called it.
    void Step(const char16_t *text) {
        ASSERT_NE(SV_BeginChange(text, nullptr, 0), nullptr);
    }
    widget_t *bar_widget = nullptr;
    menu_bar_t *bar = nullptr;
};

TEST_F(MenuBar, ElevenLabelsWhosePaddingStaysWithinItsBounds) {
    const char16_t *names[] = {u"File",  u"Edit",  u"View",    u"Select",   u"Canvas", u"Layer",
                               u"Paint", u"History", u"Panel", u"Settings", u"Help"};
    int32_t n = 0;
    for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next, n++) {
        // Stops before names is read past its eleventh element if the bar ever gains a label.
        ASSERT_LT(n, 11);
        EXPECT_EQ(std::u16string(t->text), names[n]);
        // The menu ids run on without gaps from UI_MENU_FILE in the order of the bar, so a new
        // menu has to keep both in step.
        EXPECT_EQ(t->id, UI_MENU_FILE + n);
        EXPECT_GT(t->text_width, 0);
    }
    EXPECT_EQ(n, 11);
    // (width - 38 - sum) / 11, kept between 10 and 28.
    struct row_t {
        int32_t width, sum, pad;
    } rows[] = {{3000, 500, 28}, {600, 500, 10}, {38 + 500 + 11 * 15, 500, 15}, {38 + 500 + 11 * 15 + 10, 500, 15}};
    // The rows cover both limits and the rounding. 3000 gives 2462 / 11 = 223, cut to 28; 600
    // gives 62 / 11 = 5, raised to 10; 703 gives 165 / 11 = 15 exactly; 713 gives 175 / 11,
    // rounded down to 15.
    for (const row_t &row : rows) {
        EXPECT_EQ(UI_TopMenuPadding(row.width, 11, row.sum), row.pad) << row.width;
    }
    // The labels follow each other without gaps from the left edge.
    WG_Send(bar_widget, MSG_THINK, 0, 0, nullptr);
    WG_UpdateLayout(bar_widget);
    int32_t x = WG_GetContentX(bar_widget);
    for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
        EXPECT_EQ(WG_GetX(t->widget), x);
        x += WG_GetWidth(t->widget);
        // 10 is the least padding the bar may give, so no label can be narrower than its text plus
        // that.
        EXPECT_GE(WG_GetWidth(t->widget), t->text_width + 10);
    }
}

TEST_F(MenuBar, ASecondPressClosesAndAnotherLabelSwitches) {
    Press(UI_MENU_FILE);
    ASSERT_EQ(LiveMenus(), 1);
    EXPECT_EQ(Newest()->owner, Label(UI_MENU_FILE));
    Press(UI_MENU_FILE);
    EXPECT_EQ(LiveMenus(), 0);
    Press(UI_MENU_FILE);
    Press(UI_MENU_VIEW);
    // One menu, not two: opening View has to close File as well.
    ASSERT_EQ(LiveMenus(), 1);
    EXPECT_EQ(Newest()->owner, Label(UI_MENU_VIEW));
}

TEST_F(MenuBar, TheMouseSwitchesOpenMenusAlongTheBarButThePenDoesNot) {
    WG_Send(bar_widget, MSG_THINK, 0, 0, nullptr);
    WG_UpdateLayout(window);
    widget_t *edit = Label(UI_MENU_EDIT);
    // A point 5 pixels inside the Edit label, so the hover lands on it and not on a neighbour's
    // edge.
    int32_t x = WG_GetX(edit) + 5, y = WG_GetY(edit) + 5;
    struct row_t {
        int32_t device;
        int32_t owner;
    } rows[] = {{WG_DEVICE_PEN, UI_MENU_FILE}, {WG_DEVICE_TOUCH, UI_MENU_FILE}, {WG_DEVICE_MOUSE, UI_MENU_EDIT}};
    for (const row_t &row : rows) {
        I_CloseMenus();
        Press(UI_MENU_FILE);
        // No real pointer event arrives in the test, so the device is written by hand. The hover
        // update then finds the label under the point, and the label's own think message is what
        // may switch the menu.
        wg.last_pointer.device = row.device;
        WG_UpdateHover(x, y);
        WG_Send(edit, MSG_THINK, 0, 0, nullptr);
        ASSERT_EQ(LiveMenus(), 1) << row.device;
        EXPECT_EQ(Newest()->owner, Label(row.owner)) << row.device;
    }
    // The hovered label is lit; the others are clear.
    WG_Send(bar_widget, MSG_THINK, 0, 0, nullptr);
    // The pointer still rests on Edit from the last row of the loop, so no new hover is needed
    // here.
    EXPECT_EQ(edit->opacity, 1.0f);
    EXPECT_EQ(Label(UI_MENU_VIEW)->opacity, 0.0f);
}

TEST_F(MenuBar, EditAndViewFollowTheHistoryAndTheState) {
    OpenDocument("*", true);
    Step(u"Brush Stroke");
    Step(u"New Layer");
    std::vector<entry_t> edit = Open(UI_MENU_EDIT);
    ASSERT_NE(Find(edit, ACTION_HISTORY_UNDO), nullptr);
    // The entry puts the step's name in lower case behind the verb: "New Layer" becomes "Undo new
    // layer".
    EXPECT_EQ(Find(edit, ACTION_HISTORY_UNDO)->text, u"Undo new layer");
    EXPECT_TRUE(Find(edit, ACTION_HISTORY_UNDO)->enabled);
    EXPECT_EQ(Find(edit, ACTION_HISTORY_REDO)->text, u"Redo");
    EXPECT_FALSE(Find(edit, ACTION_HISTORY_REDO)->enabled);
    EXPECT_FALSE(Find(edit, ACTION_EDIT_CUT)->enabled) << "cut without a selection";
    EXPECT_FALSE(Find(edit, ACTION_EDIT_CLEAR)->enabled) << "clear without a selection";
    // The shortcut of the action stands at its right.
    EXPECT_EQ(Find(edit, ACTION_HISTORY_UNDO)->right, std::u16string(IN_GetActionShortcutText(ACTION_HISTORY_UNDO)));

    // Choosing Undo runs it through the pre-hook; the menu then tells the
    // other way.
    Choose(*Find(edit, ACTION_HISTORY_UNDO));
    // The menu is opened anew because the entries are copies and would still show the old texts.
    // The history now stands at the brush stroke with the new layer ahead of it.
    edit = Open(UI_MENU_EDIT);
    EXPECT_EQ(Find(edit, ACTION_HISTORY_UNDO)->text, u"Undo brush stroke");
    EXPECT_EQ(Find(edit, ACTION_HISTORY_REDO)->text, u"Redo new layer");
    EXPECT_TRUE(Find(edit, ACTION_HISTORY_REDO)->enabled);

    std::vector<entry_t> view = Open(UI_MENU_VIEW);
    EXPECT_FALSE(Find(view, ACTION_GRID_SHOW)->checked);
    Choose(*Find(view, ACTION_GRID_SHOW));
    view = Open(UI_MENU_VIEW);
    EXPECT_TRUE(Find(view, ACTION_GRID_SHOW)->checked) << "the grid is shown";
    EXPECT_FALSE(Find(view, ACTION_VIEW_LOCK)->checked);
    // The state is set directly, without the menu, to show that the check mark follows the state
    // itself and not the last choice made.
    com.view_locked = 1;
    view = Open(UI_MENU_VIEW);
    EXPECT_TRUE(Find(view, ACTION_VIEW_LOCK)->checked);
    com.view_locked = 0;

    // Auto save is the menu bar's own toggle.
    host_values.auto_save = 1;
    std::vector<entry_t> file = Open(UI_MENU_FILE);
    ASSERT_NE(Find(file, UI_MENU_AUTO_SAVE), nullptr);
    EXPECT_TRUE(Find(file, UI_MENU_AUTO_SAVE)->checked);
    Choose(*Find(file, UI_MENU_AUTO_SAVE));
    EXPECT_EQ(host_values.auto_save, 0);
    file = Open(UI_MENU_FILE);
    EXPECT_FALSE(Find(file, UI_MENU_AUTO_SAVE)->checked);
}

TEST_F(MenuBar, LayerMenuNamesTheMergeByTheSelection) {
    OpenDocument("*", true);
    std::vector<entry_t> layer = Open(UI_MENU_LAYER);
    ASSERT_NE(Find(layer, ACTION_LAYER_MERGE), nullptr);
    // This is the wording for the selection a newly opened document starts with.
    EXPECT_EQ(Find(layer, ACTION_LAYER_MERGE)->text, u"Merge layer with below");
    EXPECT_EQ(Find(layer, ACTION_LAYER_MERGE_ALL_Q)->text, u"Merge all layers...");
}

TEST_F(MenuBar, AdjustingDisablesTheWholeBar) {
    int32_t open_adjustments = 0;
    // The hook is a plain function pointer, so the lambda cannot capture the local count. It
    // reaches it through this static pointer instead.
    static int32_t *counter;
    counter = &open_adjustments;
    // Answers with the count for masks that hold bit 0x80 and with 0 for others, so the bar is
    // disabled only if it asks about that bit.
    com_shell.panels.UI_CountPanels = [](int32_t mask) { return (mask & 0x80) ? *counter : 0; };
    WG_Send(bar_widget, MSG_THINK, 0, 0, nullptr);
    EXPECT_EQ(bar_widget->enabled, 1);
    open_adjustments = 1;
    WG_Send(bar_widget, MSG_THINK, 0, 0, nullptr);
    EXPECT_EQ(bar_widget->enabled, 0);
}

TEST_F(MenuBar, RecentFileAges) {
    struct row_t {
        int64_t seconds;
        const char16_t *text;
    } rows[] = {
        {0, u"0 s ago"},      {119, u"119 s ago"},   {120, u"2 m ago"},      {7199, u"119 m ago"},
        {7200, u"2 h ago"},   {172799, u"47 h ago"}, {172800, u"2 d ago"},   {864000 + 5, u"10 d ago"},
    };
    // A unit is kept until two of the next are full, and the division rounds down: 119 s stays in
    // seconds and 120 s is 2 m; 7199 / 60 gives 119 m; 172799 / 3600 gives 47 h, and one second
    // more gives 2 d.
    for (const row_t &row : rows) {
        char16_t text[64];
        UI_FileAgeText(text, 64, row.seconds);
        EXPECT_EQ(std::u16string(text), row.text) << row.seconds;
    }
}

// What another window stored while this one ran is in Open recent: the
// menu reads the store, not what this window read of it at start (and
// cached when it last wrote). Saving the history at the end keeps the other
// window's entry instead of writing over it.
TEST_F(MenuBar, OpenRecentListsWhatAnotherWindowStoredMeanwhile) {
    OpenDocument("*", true);
    File_HistoryClear();
    std::string mine = Path("mine.cvl"), theirs = Path("theirs.cvl");
    TestEnv_WriteFile(mine, "x");
    TestEnv_WriteFile(theirs, "x");
    file_history_t *entry = File_HistoryAdd(Wide(mine).c_str());
    ASSERT_NE(entry, nullptr);
    // Makes this window's entry ten minutes old, which leaves room for a newer one that is still
    // in the past.
    entry->time -= 600;
    File_HistorySave();
    // The other window closed a minute later: its list, newest first, lands
    // in the store behind this window's back.
    char16_t when[32], earlier[32];
    // The entry's time is already 600 s back, so adding 540 puts the other file 60 s before now.
    // It is the newer of the two and must be listed first.
    MT_SnPrintfWide(when, 32, u"%lld", (long long)entry->time + 540);
    MT_SnPrintfWide(earlier, 32, u"%lld", (long long)entry->time);
    // Written straight to the registry, past the MT variable calls, so that this window's cached
    // values stay as they were. The path and time of one index belong together, and mine moves
    // from index 0 to 1.
    ASSERT_EQ(Sys_RegistryWrite(u"file_history_path_0", Wide(theirs).c_str()), 0);
    ASSERT_EQ(Sys_RegistryWrite(u"file_history_time_0", when), 0);
    ASSERT_EQ(Sys_RegistryWrite(u"file_history_path_1", Wide(mine).c_str()), 0);
    ASSERT_EQ(Sys_RegistryWrite(u"file_history_time_1", earlier), 0);

    i_menu_entry_t *open_recent = OpenRecent();
    ASSERT_NE(open_recent, nullptr);
    std::vector<entry_t> recent = Entries(Newest());
    ASSERT_GE(recent.size(), 2u);
    EXPECT_EQ(recent[0].text, u"theirs.cvl");
    EXPECT_EQ(recent[0].command, UI_MENU_RECENT_FILE);
    EXPECT_EQ(recent[1].text, u"mine.cvl");
    I_CloseMenus();

    // This window's list goes to the store at the end with theirs in it.
    File_HistorySave();
    char16_t stored[FILE_HISTORY_PATH_SIZE];
    // Reads the store itself. Had the save written only what this window knew, mine would be back
    // at index 0.
    ASSERT_NE(MT_ReadStoredVariable("file_history_path_0", stored, FILE_HISTORY_PATH_SIZE), nullptr);
    EXPECT_EQ(std::u16string(stored), Wide(theirs));
    ASSERT_NE(MT_ReadStoredVariable("file_history_path_1", stored, FILE_HISTORY_PATH_SIZE), nullptr);
    EXPECT_EQ(std::u16string(stored), Wide(mine));
}

TEST_F(MenuBar, OpenRecentListsNewestFirstAndTheOpenDocumentAsCurrent) {
    OpenDocument("open.cvl", true);
    File_HistoryClear();
    std::u16string open_path = Wide(Path("open.cvl"));
    // Entries are added oldest first; the open document's path differs in
    // case only.
    std::u16string other = Wide(Path("older.cvl"));
    file_history_t *older = File_HistoryAdd(other.c_str());
    std::u16string upper = open_path;
    for (char16_t &c : upper) {
        c = Str_WideCharUpper(c);
    }
    File_HistoryAdd(upper.c_str());
    ASSERT_NE(older, nullptr);
    // 7300 s is just over two hours, so the age reads "2 h ago" and a few seconds lost in a slow
    // run do not change it.
    older->time -= 7300;

    i_menu_entry_t *open_recent = OpenRecent();
    ASSERT_NE(open_recent, nullptr);
    std::vector<entry_t> recent = Entries(Newest());
    // The open document, the older file, a separator and the clearing entry.
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0].right, u"current");
    // Command 0 marks an entry that does nothing when chosen, here because the file is already
    // open.
    EXPECT_EQ(recent[0].command, 0);
    EXPECT_EQ(recent[1].text, u"older.cvl");
    EXPECT_EQ(recent[1].right, u"2 h ago");
    EXPECT_EQ(recent[1].command, UI_MENU_RECENT_FILE);
    // The entry carries the file's serial and not its place in the list.
    EXPECT_EQ(recent[1].value, older->serial);
    EXPECT_TRUE(recent[2].separator);
    EXPECT_EQ(recent[3].command, UI_MENU_CLEAR_RECENT);

    MT_SetVariable("file_history_path_0", u"x");
    File_HistorySave();
    Choose(recent[3]);
    EXPECT_EQ(File_HistoryCount(), 0);
    char16_t value[64];
    // Clearing has to remove the stored variables along with the list in memory. Otherwise the
    // names would still be kept after the user cleared them.
    EXPECT_FALSE(MT_GetVariable("file_history_path_0", value, 64));
    EXPECT_FALSE(MT_GetVariable("file_history_time_1", value, 64));

    // An empty list offers only the clearing entry, which does nothing.
    I_CloseMenus();
    Press(UI_MENU_FILE);
    WG_Send(bar_widget, UI_MENU_OPEN_RECENT, 0, 0, open_recent->row_widget);
    std::vector<entry_t> empty = Entries(Newest());
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].text, u"Clear recent files");
    EXPECT_EQ(empty[0].command, 0);
}

TEST_F(MenuBar, HistoryMenuShowsAWindowAroundTheCurrentStep) {
    OpenDocument("*", true);
    for (int i = 1; i <= 20; i++) {
        char16_t text[32];
        Str_WideCopy(text, Com_FormatW(u"Step %i", i), 32);
        Step(text);
    }
    for (int i = 0; i < 8; i++) {
        SV_Undo();
    }
    snapshot_t *current = sv_current_snapshot;
    ASSERT_EQ(std::u16string(current->wtext), u"Step 12");
    int32_t older = 0;
    // Counts what really lies behind the current step, since the document may hold snapshots from
    // before Step 1. The expected "more" count is worked out from this number.
    for (snapshot_t *s = SV_GetPrevSnapshot(current); s; s = SV_GetPrevSnapshot(s)) {
        older++;
    }

    std::vector<entry_t> history = Open(UI_MENU_HISTORY);
    // 8 newer steps: 5 shown, 3 counted; 12 shown from the newest shown.
    ASSERT_GE(history.size(), 14u);
    EXPECT_EQ(history[0].text, u"(3 more)");
    EXPECT_FALSE(history[0].enabled);
    // From here to index 12, index i shows Step 18 - i: 17 to 13 are the newer steps, 12 is the
    // current one at index 6, and 11 to 6 are the older ones.
    EXPECT_EQ(history[1].text, u"Step 17");
    EXPECT_EQ(history[6].text, u"Step 12") << "the current step is the sixth after the count";
    EXPECT_TRUE(history[6].checked);
    EXPECT_FALSE(history[5].checked);
    // The shortcuts stand at the steps they would lead to: redo at Step 13, just above the current
    // one, and undo at Step 11, just below. Steps further off have none.
    EXPECT_EQ(history[5].right, std::u16string(IN_GetActionShortcutText(ACTION_HISTORY_REDO)));
    EXPECT_EQ(history[7].right, std::u16string(IN_GetActionShortcutText(ACTION_HISTORY_UNDO)));
    EXPECT_EQ(history[8].right, u"");
    EXPECT_EQ(history[12].text, u"Step 6");
    // Six of the twelve shown are older than the current step; the others are the current one and
    // five newer.
    int32_t left = older - 6;  // steps older than the 12 shown
    ASSERT_GT(left, 0);
    EXPECT_EQ(history[13].text, Com_FormatW(u"(%i more)", left));
    EXPECT_TRUE(history[14].separator);
    EXPECT_EQ(history[15].command, ACTION_HISTORY_CLEAR_Q);
    // One count, twelve steps, the other count, a separator and two closing entries.
    EXPECT_EQ(history.size(), 17u);

    // Choosing a step jumps there; the redo branch stays.
    Choose(history[2]);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Step 16");
    EXPECT_NE(SV_GetNextSnapshot(sv_current_snapshot), nullptr);
    // While a tool holds the history nothing moves.
    SV_SetUndoLocked(1);
    // Index 10 is Step 8. Its value is the snapshot's id, so the command can go straight to the
    // bar without a menu being open. It is sent twice, locked and unlocked, to show that only the
    // lock held it back.
    WG_Send(bar_widget, UI_MENU_SNAPSHOT, 0, history[10].value, nullptr);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Step 16");
    SV_SetUndoLocked(0);
    WG_Send(bar_widget, UI_MENU_SNAPSHOT, 0, history[10].value, nullptr);
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Step 8");
    // An id that is no visible step is refused.
    EXPECT_EQ(SV_GoToSnapshot(999999), 0);
}

TEST_F(MenuBar, ShortHistoryHasNoCountEntries) {
    OpenDocument("*", true);
    Step(u"One");
    Step(u"Two");
    std::vector<entry_t> history = Open(UI_MENU_HISTORY);
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(history[0].text, u"Two");
    EXPECT_TRUE(history[0].checked);
    EXPECT_EQ(history[1].text, u"One");
    EXPECT_EQ(history[1].command, UI_MENU_SNAPSHOT);
    // The separator is found from the end because the document's own earlier snapshots may add
    // entries after "One". Two entries follow it. The size check above keeps the subtraction from
    // wrapping.
    EXPECT_TRUE(history[history.size() - 3].separator);
}

TEST_F(MenuBar, HelpLinksGoOnlyToTheWebAddressOfTheSetting) {
    // Static so that the lambda, which has to be a plain function pointer, can reach it. It then
    // outlives the test, hence the clear before use.
    static std::vector<std::string> opened;
    opened.clear();
    void (*saved)(const char *) = ui_menu_open_link;
    ui_menu_open_link = [](const char *address) { opened.push_back(address); };
    std::vector<entry_t> help = Open(UI_MENU_HELP);
    ASSERT_NE(Find(help, UI_MENU_HELP_TERMS), nullptr);
    // Chosen before the setting is written, so this one shows the built-in address.
    Choose(*Find(help, UI_MENU_HELP_TERMS));
    MT_SetVariable("help_link_host", u"https://example.org/");
    WG_Send(bar_widget, UI_MENU_HELP_KEYBOARD, 0, 0, nullptr);
    WG_Send(bar_widget, UI_MENU_HELP_WEBSITE, 0, 0, nullptr);
    MT_SetVariable("help_link_host", u"file:///etc");
    WG_Send(bar_widget, UI_MENU_HELP_PRIVACY, 0, 0, nullptr);
    // Put back before the checks, because a failed ASSERT leaves the test at once and the hook
    // would stay replaced for later tests.
    ui_menu_open_link = saved;
    // Four links were asked for and three opened: the one sent under the file: setting is dropped,
    // not sent to the built-in address instead.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], "https://corvella.org/terms");
    // The setting ends in a slash and the path follows it without a second one.
    EXPECT_EQ(opened[1], "https://example.org/help/shortcuts/pc");
    EXPECT_EQ(opened[2], "https://example.org/");
}

TEST_F(MenuBar, SettingsOffersTheShortcutEditorAndTheLanguageFlag) {
    std::vector<entry_t> settings = Open(UI_MENU_SETTINGS);
    ASSERT_NE(Find(settings, ACTION_SETTINGS_SHORTCUTS), nullptr);
    EXPECT_EQ(Find(settings, ACTION_SETTINGS_SHORTCUTS)->text, u"Shortcuts...");
    ASSERT_NE(Find(settings, ACTION_SETTINGS_LANGUAGE), nullptr);
    // Compared with the value in force rather than a fixed one, so the test holds for either hand.
    EXPECT_EQ(Find(settings, ACTION_TOGGLE_LEFT_HANDED)->checked, host_values.left_handed != 0);
}

}  // namespace
