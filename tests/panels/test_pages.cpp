// Pages: paths and their table, navigation with its slides, the footer
// buttons and widths, mounts, and the message and confirmation panels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/panels/p_local.h"
#include "corvella/panels/p_view.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

namespace {

TEST(PagePaths, ParentPathTable) {
    // The parent is what stands before the last part of the path, and it keeps its closing "/". So
    // "/view/cursor/spotlight" gives "/view/cursor/", and "/view" gives "/" just as "/view/" does.
    // The root is its own parent, and an empty path counts as the root, so walking upwards ends at
    // "/".
    struct row_t {
        const char *path, *parent;
    } rows[] = {
        {"/view/grid/color/", "/view/grid/"},
        {"/view/grid/", "/view/"},
        {"/view/", "/"},
        {"/", "/"},
        {"/view", "/"},
        {"/view/cursor/spotlight", "/view/cursor/"},
        {"", "/"},
    };
    for (const row_t &row : rows) {
        char parent[PAGE_PATH_SIZE];
        UI_ParentPath(row.path, parent);
        EXPECT_STREQ(parent, row.parent) << row.path;
    }
}

// The pages' table, handed to the panel framework as the program's start
// does, and taken back so that every case starts without it.
struct PageTable : ::testing::Test {
    void SetUp() override { UI_InstallPages(); }
    void TearDown() override { UI_SetPageTable(nullptr); }
};

// A plain TEST without the PageTable fixture, so it clears the table itself at both ends. A table
// left by an earlier case would otherwise make the first lookups succeed.
TEST(PagePaths, NoPageIsFoundBeforeThePagesHandTheirTableOver) {
    UI_SetPageTable(nullptr);
    EXPECT_EQ(UI_FindPage("/view/"), nullptr);
    EXPECT_EQ(UI_FindPage("/brush/inks/"), nullptr);
    UI_InstallPages();
    ASSERT_NE(UI_FindPage("/view/"), nullptr);
    EXPECT_EQ(UI_FindPage("/view/")->builder, UI_BuildViewPage);
    // The row found carries its own path, not the one asked for: "/brush/inks/" is served by the
    // row "/brush/". A caller that needs the full path must keep it.
    EXPECT_STREQ(UI_FindPage("/brush/inks/")->path, "/brush/");
    UI_SetPageTable(nullptr);
    EXPECT_EQ(UI_FindPage("/view/"), nullptr);
}

TEST_F(PageTable, LookupIgnoresCaseAndKeepsTheTableAsItIs) {
    EXPECT_STREQ(UI_FindPage("/VIEW/GRID/")->path, "/view/grid/");
    EXPECT_NE(UI_FindPage("/view/cursor/spotlight"), nullptr);  // without the trailing "/"
    // Unlike the case of the letters, the trailing "/" counts: this page's row has none, so asking
    // with one finds nothing.
    EXPECT_EQ(UI_FindPage("/view/cursor/spotlight/"), nullptr);
    EXPECT_NE(UI_FindPage("/settlings-multi-touch/"), nullptr);
    EXPECT_EQ(UI_FindPage("/rate-us/"), nullptr);
    EXPECT_EQ(UI_FindPage(nullptr), nullptr);
    int rows = 0;
    for (const page_def_t *row = ui_page_table; row->path; row++) {
        rows++;
    }
    // The count leaves out the closing row, whose path is null. Adding or removing a page means
    // changing this number as well.
    EXPECT_EQ(rows, 117);
    EXPECT_EQ(UI_FindPage("/color/hsl/")->flags, (uint32_t)PANEL_FLAG_OPTIONS);
}

// Builders that note what they were asked, and set the footer they are told.
std::vector<std::string> built;
// ButtonBuilder reads this when a page is built, so a test sets it before navigating and puts "OK"
// back afterwards.
const char16_t *button_text = u"OK";

// Notes the direction as a decimal text, so a forward navigation adds "1" and a back navigation
// "2". The list is shared by the whole file, and a test that compares it has to clear it first.
void NotingBuilder(page_t *page, uint32_t direction) {
    built.push_back(std::to_string(direction));
    UI_SetPageWidget(page);
}

void ButtonBuilder(page_t *page, uint32_t direction) {
    (void)direction;
    UI_SetPageWidget(page);
    UI_SetPageButton(page, 1001, button_text);
}

TEST_F(PanelTest, NavigationSlidesInAndFreesThePageTwoBack) {
    built.clear();
    panel_t *panel = UI_OpenPanel(PANEL_LINE);
    Settle();
    int32_t width = panel->page_width;
    UI_SetPanelPage(panel, PAGE_FORWARD, "/view/", NotingBuilder);
    Settle();
    page_t *first = UI_CurrentPage(panel);
    UI_SetPanelPage(panel, PAGE_FORWARD, "/view/grid/", NotingBuilder);
    page_t *second = UI_CurrentPage(panel);
    // The panel has two slots that swap roles at each navigation: current holds the page coming
    // in, and 1 - current the one leaving.
    widget_t *fresh = panel->slot[panel->current], *old = panel->slot[1 - panel->current];
    Think(16, 3);
    int32_t fresh_left = WG_CalcLeft(fresh);
    EXPECT_GT(fresh_left, 0);  // coming in from the right
    EXPECT_LT(fresh_left, width);
    // Both pages move as one strip, a page width apart. With a width of 400 and the new page at
    // 300, the old one stands at -100.
    EXPECT_EQ(WG_CalcLeft(old), fresh_left - width);
    EXPECT_TRUE(UI_IsPageSliding(second));

    // A third navigation before the slide ends frees the first page at once.
    widget_t *first_widget = first->widget;
    // The first page's widget was fetched before this call because the page itself may not be used
    // after it: with two slots, a third page needs the place of the first.
    UI_SetPanelPage(panel, PAGE_BACK, "/view/", NotingBuilder);
    EXPECT_TRUE(first_widget->destroy_requested);
    EXPECT_EQ(panel->slide_progress, 0.0f);
    EXPECT_FALSE(UI_IsPageCurrent(second));
    Think(16, 3);
    EXPECT_LT(WG_CalcLeft(panel->slot[panel->current]), 0);  // back: from the left
    Settle();
    EXPECT_EQ(WG_CalcLeft(panel->slot[panel->current]), 0);
    EXPECT_EQ(panel->page[1 - panel->current], nullptr);  // the old page went when the slide ended
    EXPECT_EQ(built, (std::vector<std::string>{"1", "1", "2"}));
}

// Only one navigation follows the fetch of the old page and nothing settles in between, so the
// page is still held in the other slot and its pointer may be used. The three setters must see
// that it is no longer current and leave the panel's footer and size alone.
TEST_F(PanelTest, PageFunctionsIgnoreAPageThatWasReplaced) {
    panel_t *panel = UI_OpenPanel(PANEL_LINE);
    UI_SetPanelPage(panel, PAGE_FORWARD, "/a/", NotingBuilder);
    page_t *old = UI_CurrentPage(panel);
    UI_SetPanelPage(panel, PAGE_FORWARD, "/b/", NotingBuilder);
    int32_t width = panel->page_width;
    UI_SetPageButton(old, 1001, u"Stale");
    UI_SetPageWidth(old, 0, nullptr);
    UI_SetPageHeight(old, 0, 900);
    EXPECT_EQ(panel->button1, nullptr);
    EXPECT_EQ(panel->page_width, width);
    EXPECT_NE(panel->page_height, 900);
}

// Measures a label with centring flags over its whole length, as the base for the expected button
// widths: the first button adds 28 to it, the second 32.
int32_t Label(const char16_t *text) { return R_TextWidth(text, TF_CENTER_X | TF_CENTER_Y, Str_WideLength(text)); }

TEST_F(PanelTest, FooterButtonWidthsAndThePanelWidth) {
    panel_t *panel = UI_OpenPanel(PANEL_SAVE);
    // "Save", "Don't save", "Cancel": all within the minimum width.
    EXPECT_EQ(panel->button1_width, 100);
    EXPECT_EQ(panel->button2_width, 100);
    EXPECT_EQ(panel->cancel_width, 100);
    EXPECT_EQ(panel->cancel_command, 1003);

    const char16_t *long1 = u"Open the unsaved file from the last time";
    const char16_t *long2 = u"Delete the unsaved file for good";
    page_t *page = UI_CurrentPage(panel);
    UI_SetPageButton(page, 1001, long1);
    UI_SetPageButton2(page, 1002, long2);
    EXPECT_EQ(panel->button1_width, Label(long1) + 28);
    EXPECT_EQ(panel->button2_width, Label(long2) + 32);
    // The footer is the sum of the three buttons plus 50. With buttons of 228, 182 and 100 that
    // makes 560, and the whole panel is 4 wider, 564.
    int32_t footer = panel->button1_width + panel->button2_width + 100 + 50;
    EXPECT_EQ(UI_FooterWidth(panel), footer);
    // A width of 0 asks for nothing itself, so the footer alone decides how wide the page becomes.
    UI_SetPageWidth(page, 0, nullptr);
    EXPECT_EQ(panel->page_width, footer);
    EXPECT_EQ(panel->width, footer + 4);
    // Shorter labels never narrow the panel.
    UI_SetPageButton(page, 1001, u"A");
    UI_SetPageWidth(page, 0, nullptr);
    EXPECT_EQ(panel->page_width, footer);

    // The buttons sit right-aligned in order, Cancel at the right.
    Think();
    widget_t *cancel = panel->cancel_button->widget, *two = panel->button2->widget, *one = panel->button1->widget;
    EXPECT_EQ(WG_CalcRight(cancel), panel->page_width);
    EXPECT_EQ(WG_CalcRight(two), WG_CalcLeft(cancel));
    EXPECT_EQ(WG_CalcRight(one), WG_CalcLeft(two));
    EXPECT_EQ(two->margin[WG_SIDE_LEFT], 4);  // neighbours share the gap
    EXPECT_EQ(two->margin[WG_SIDE_RIGHT], 4);
    EXPECT_EQ(one->margin[WG_SIDE_LEFT], 8);
}

// Pages that each set the same footer button share it: navigating between
// them any number of times leaves one button with the newest command.
TEST_F(PanelTest, NavigatingNeverStacksFooterButtons) {
    panel_t *panel = UI_CreatePanel(PANEL_SETTINGS_SHORTCUTS, nullptr, nullptr, 600, 400, 0);
    button_text = u"OK";
    UI_SetPanelPage(panel, PAGE_FORWARD, "/settings-shortcuts/", ButtonBuilder);
    i_button_t *button = panel->button1;
    ASSERT_NE(button, nullptr);
    // Counted after the first button exists, so any further button made by a later navigation
    // would show up as an extra child.
    int32_t buttons_before = panel->widget->child_count;
    button_text = u"Bind this key to the selected action";
    for (int i = 0; i < 4; i++) {
        // The navigations follow each other without settling, so each one interrupts the slide
        // before it, in alternating directions.
        UI_SetPanelPage(panel, i % 2 ? PAGE_BACK : PAGE_FORWARD, "/settings-shortcuts/message/", ButtonBuilder);
    }
    Settle();
    EXPECT_EQ(panel->button1, button);
    EXPECT_EQ(panel->widget->child_count, buttons_before);
    EXPECT_EQ(panel->button1_width, Label(button_text) + 28);
    EXPECT_EQ(panel->button1_command, 1001);
    button_text = u"OK";
}

TEST_F(PanelTest, MessageWrapsItsTextAndEvenAnEmptyOneGetsTheMinimumWidth) {
    std::u16string word(300, u'W');  // no space to break at
    panel_t *panel = UI_ShowMessage(u"Title", word.c_str());
    page_t *page = UI_CurrentPage(panel);
    i_list_t *list = (i_list_t *)WG_GetData(page->widget->children[0]);
    ASSERT_GT(list->count, 3);
    std::u16string joined;
    int32_t rows = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        // The rows form a ring whose head is the list's own links, and each row has its links
        // embedded. Subtracting their offset leads back to the row, which must not be done for the
        // head.
        i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
        if (row->label) {
            EXPECT_LE(R_TextWidth(row->label->text, row->label->text_flags, I_TEXT_SIZE), 400);
            EXPECT_EQ(row->height, 30);
            joined += row->label->text;
            rows++;
        }
    }
    EXPECT_EQ(joined, word);  // nothing lost between the lines
    // The two rows not counted are spacers without a label; an empty message consists of just
    // these.
    EXPECT_EQ(rows + 2, list->count);
    EXPECT_EQ(panel->page_height, I_ListGetHeight(list));

    panel_t *empty = UI_ShowMessage(u"Title", u"");
    EXPECT_NE(empty, panel);  // a second message opens a second panel
    i_list_t *spacers = (i_list_t *)WG_GetData(UI_CurrentPage(empty)->widget->children[0]);
    EXPECT_EQ(spacers->count, 2);
    EXPECT_EQ(empty->page_width, 228);
    EXPECT_EQ(empty->page_height, 20);

    // "Got it" closes the panel.
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(PanelTest, ConfirmationSizeAndAnActionNoLongerAvailable) {
    panel_t *panel = UI_ShowConfirm(u"Clear", u"Sure?", u"Yes", ACTION_CANVAS_CLEAR);  // clear canvas: no document
    // The last argument is the number of characters to measure, 5 for "Sure?", so it has to change
    // along with the text.
    int32_t text = R_TextWidth(u"Sure?", 0, 5);
    int32_t buttons = R_TextWidth(u"Yes", 0, 3) + R_TextWidth(u"Cancel", 0, 6);
    // The wider of the text and the two button labels decides, plus 110. With a text of 40 and
    // labels of 70 together, the page is 180 wide.
    EXPECT_EQ(panel->page_width, (text > buttons ? text : buttons) + 110);
    EXPECT_LT(panel->page_width, 228);  // no minimum here
    EXPECT_EQ(panel->page_height, 60);
    // Cleared so that an action run by an earlier case cannot be taken for this one. Confirming
    // must close the panel although the action does not run.
    com_last_action = 0;
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);  // confirm
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
    EXPECT_NE(com_last_action, ACTION_CANVAS_CLEAR);

    panel_t *cancelled = UI_ShowConfirm(u"Clear", u"Sure?", u"Yes", ACTION_CANVAS_CLEAR);
    WG_Send(cancelled->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);  // the second button is its Cancel
    EXPECT_EQ(cancelled->state, PANEL_STATE_CLOSING);
}

TEST_F(PanelTest, AboutLinkGoesToTheOpenerHookOnly) {
    // Static because the hook is a plain function pointer, and a lambda that captures a local
    // variable cannot be converted to one.
    static std::string opened;
    void (*saved)(const char *) = ui_open_link;
    ui_open_link = [](const char *address) { opened = address; };
    panel_t *panel = UI_OpenPanel(PANEL_ABOUT);
    page_t *page = UI_CurrentPage(panel);
    WG_Send(page->widget, ABOUT_CMD_LINK, 0, 0, nullptr);
    EXPECT_EQ(opened, UI_AboutLinkAddress());
    // Set while the page is already open: the address is looked up at the click, not when the page
    // is built.
    MT_SetVariable("about_link_address", u"file:///etc/passwd");
    opened.clear();
    WG_Send(page->widget, ABOUT_CMD_LINK, 0, 0, nullptr);
    EXPECT_TRUE(opened.empty());  // only web addresses
    // The hook is global, so it goes back before the case ends; later cases would otherwise still
    // write to this string.
    ui_open_link = saved;
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);  // OK
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(PanelTest, MountPagesReportTheirHeightToTheHost) {
    static std::vector<int32_t> heights;
    heights.clear();
    widget_t *host = WG_Create(window, "host");
    PlaceWidget(host, 0, 0, 300, 300);
    // The host learns the height from a message that carries it in b. Every message, this one
    // included, still goes on to the default handler.
    host->handler = [](widget_t *w, int32_t message, int32_t a, int32_t b, void *p) -> int32_t {
        if (message == MOUNT_CMD_HEIGHT) {
            heights.push_back(b);
        }
        return WG_DefaultProc(w, message, a, b, p);
    };
    mount_t *mount = UI_CreateMount(host);
    UI_SetMountPage(mount, PAGE_FIRST, "/about/");  // any page of the table serves
    EXPECT_EQ(mount->page[mount->current]->mount, mount);
    ASSERT_FALSE(heights.empty());  // the about page reported its list's height
    page_t *page = mount->page[mount->current];
    UI_SetPageHeight(page, 0, 100);
    // The host is told 28 more than the page asked for: 100 becomes 128.
    EXPECT_EQ(heights.back(), 128);
    UI_SetMountPage(mount, PAGE_FORWARD, "/canvas/options/");
    EXPECT_FALSE(UI_IsPageCurrent(page));
    // The replaced page stays in the other slot while the slide runs, so the mount needs enough
    // thinks to finish before the slot is empty.
    Think(16, 40);
    EXPECT_EQ(mount->page[1 - mount->current], nullptr);
}

}  // namespace
