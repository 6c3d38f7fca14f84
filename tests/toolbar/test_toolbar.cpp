// Pop-up bubbles and the tool bars on the panels' test bench (the core, a
// 1200 x 800 window, the renderer on a headless device): the bubble's jump,
// glide and fading items, the tool buttons' clicks and assignments, their
// spread over the column, the slide-out with the pen's eraser end, and the
// tooltip after its delay on a test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "corvella/shell/ui_bubble.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_toolbar.h"
#include "corvella/widgets/metric.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/standard.h"

namespace {

uint32_t fake_now = 100000;
uint32_t FakeClock(void) { return fake_now; }

class Bubbles : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        column = WG_Create(window, "rows");
        PlaceWidget(column, 10, 0, 50, 800);
        for (int i = 0; i < 10; i++) {
            rows[i] = WG_Create(column, "row");
            PlaceWidget(rows[i], 0, 100 + 40 * i, 50, 40);
        }
    }
    void TearDown() override {
        PanelTest::TearDown();
        UI_ForgetBubbles();
    }
    // The top at which a 30-pixel bubble is centred on row i.
    double RowTop(int i) { return 100 + 40 * i + 20 - 15; }
    widget_t *column = nullptr;
    widget_t *rows[10] = {};
};

TEST_F(Bubbles, FirstItemJumpsLaterItemsGlide) {
    bubble_t *b = UI_CreateBubble(column, 4, 100, 30, 50);
    ASSERT_NE(b, nullptr);
    UI_LayoutBubble(UI_AddBubbleItem(b, rows[0]), 1);
    EXPECT_EQ(b->current_y, RowTop(0));
    UI_LayoutBubble(UI_AddBubbleItem(b, rows[5]), 1);
    EXPECT_EQ(b->current_y, RowTop(0));
    EXPECT_EQ(b->target_y, RowTop(5));
    Think(20);
    // 20 ms at 12 per second covers 24 % of the way.
    EXPECT_NEAR(b->current_y, RowTop(0) + 0.24 * (RowTop(5) - RowTop(0)), 1e-6);
    WG_UpdateLayout(b->widget);
    EXPECT_EQ(WG_GetY(b->widget), (int32_t)b->current_y);
    // Right of the rows, two pixels apart.
    EXPECT_EQ(WG_GetX(b->widget), 10 + 50 + 2);
    // Mode 0 jumps and drops every other item.
    bubble_item_t *last = UI_AddBubbleItem(b, rows[9]);
    UI_LayoutBubble(last, 0);
    EXPECT_EQ(b->current_y, RowTop(9));
    Think(16);
    EXPECT_EQ(b->items.next, last);
    EXPECT_EQ(last->next, &b->items);
}

TEST_F(Bubbles, ScrollingItemsFadeWithTheirDistanceAndGoAtTheRange) {
    bubble_t *b = UI_CreateBubble(column, 3, 100, 30, 50);
    bubble_item_t *first = UI_AddBubbleItem(b, rows[0]);
    UI_LayoutBubble(first, 3);
    Think(16);
    // The bubble stands left of the rows: its hat on its right edge.
    WG_UpdateLayout(b->widget);
    EXPECT_EQ(WG_GetX(b->widget), 10 - 100 - 2);
    // Its own row is measured against the content, inside the frame: at
    // most a trace of fading.
    EXPECT_TRUE(first->holder->transition == WG_TRANSITION_NONE || first->holder->transition_progress > 0.98f);

    // Row 0 half the range above the bubble's content: shifted by that
    // much, half faded.
    int32_t inset = WG_GetContentRect(b->widget)->y0 - WG_GetY(b->widget);
    b->current_y = b->target_y = RowTop(0) + 25 - inset;
    Think(0);
    WG_UpdateLayout(first->holder);
    EXPECT_EQ(WG_CalcTop(first->holder), -25);
    EXPECT_EQ(first->holder->transition, 1);
    EXPECT_NEAR(first->holder->transition_progress, (0.5f - 0.01f) / 0.98f, 1e-4);
    EXPECT_FALSE(first->holder->destroy_requested);

    // At range - 1 pixels it goes.
    b->current_y = b->target_y = RowTop(0) + 49 - inset;
    Think(0);
    Think(0);
    EXPECT_EQ(b->items.next, &b->items);
}

TEST_F(Bubbles, AGoneRowSendsItsItemToTheTopAndClosingFadesFromWhereItIs) {
    bubble_t *b = UI_CreateBubble(column, 4, 100, 30, 50);
    bubble_item_t *item = UI_AddBubbleItem(b, rows[3]);
    UI_LayoutBubble(item, 2);
    WG_Destroy(rows[3]);
    widget_t *reused = WG_Create(column, "reused");  // may take the freed record
    (void)reused;
    EXPECT_EQ(UI_BubbleItemY(item), 0.0);
    UI_LayoutBubble(item, 2);
    EXPECT_EQ(b->target_y, 0.0);

    // Half faded in, then closed: it fades out from there and goes.
    bubble_t *c = UI_CreateBubble(rows[0], 4, 100, 30, 50);
    UI_LayoutBubble(UI_AddBubbleItem(c, rows[0]), 0);
    Think(64);  // 7.75 per second: about 0.5
    EXPECT_NEAR(c->opacity, 0.496f, 1e-3);
    UI_CloseBubble(c);
    EXPECT_EQ(UI_FindBubble(rows[0]), nullptr);
    Think(16);
    EXPECT_NEAR(c->opacity, 0.496f - 0.1f, 1e-3);
    EXPECT_NEAR(c->widget->transition_progress, c->opacity, 1e-6);
    widget_t *w = c->widget;
    Think(100);
    EXPECT_TRUE(w->destroy_requested || w->serial == 0);
    Think(16);
    for (bubble_t *x = ui_bubbles.next; x != &ui_bubbles; x = x->next) {
        EXPECT_NE(x, c);
    }
}

// ---- tool bars ---------------------------------------------------------------------------------

class ToolBars : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        R_LoadMedia(0);
        bar_widget = UI_CreateToolBar(window, 0);
        PlaceWidget(bar_widget, 0, 0, 51, 800);
        bar = UI_GetToolBar(bar_widget);
        ASSERT_NE(bar, nullptr);
        Think(16);
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        wg.last_pointer = wg_pointer_t{};
        PanelTest::TearDown();
        UI_ForgetBubbles();
    }
    tool_button_t *Button(int32_t tool) {
        for (tool_button_t *b = bar->buttons; b; b = b->next) {
            if (b->tool == tool) {
                return b;
            }
        }
        return nullptr;
    }
    void Centre(tool_button_t *b, int32_t *x, int32_t *y) {
        const wg_rect_t *r = WG_GetFrameRect(b->widget);
        *x = (r->x0 + r->x1) / 2;
        *y = (r->y0 + r->y1) / 2;
    }
    void Press(tool_button_t *b, int32_t down, int32_t up, int32_t flags = 0) {
        int32_t x, y;
        Centre(b, &x, &y);
        Pointer((float)x, (float)y, flags);
        WG_UpdateHover(x, y);
        WG_DispatchButton(down, x, y, WG_DEVICE_MOUSE, 0, 0);
        Think(16);
        pressed_right = b->right_pressed;
        pressed_middle = b->middle_pressed;
        WG_DispatchButton(up, x, y, WG_DEVICE_MOUSE, 0, 1);
    }
    widget_t *bar_widget = nullptr;
    tool_bar_t *bar = nullptr;
    int32_t pressed_right = 0, pressed_middle = 0;
};

TEST_F(ToolBars, FourteenButtonsInOrderAndAClickSelectsTheTool) {
    const int32_t order[14] = {TOOL_PAINT, TOOL_ERASER, TOOL_SMUDGE, TOOL_BUCKET, TOOL_PICKER,
                               TOOL_RULER, TOOL_MOVE,   TOOL_MAGIC,  TOOL_LASSO,  TOOL_RECTANGLE,
                               TOOL_GRADIENT, TOOL_SLICE, TOOL_ROTATE, TOOL_HAND};
    int i = 0;
    int32_t last_bottom = -1;
    for (tool_button_t *b = bar->buttons; b; b = b->next, i++) {
        ASSERT_LT(i, 14);
        EXPECT_EQ(b->tool, order[i]);
        EXPECT_NE(b->picture, nullptr);
        EXPECT_GE(WG_CalcTop(b->widget), last_bottom);
        last_bottom = WG_CalcBottom(b->widget);
    }
    EXPECT_EQ(i, 14);
    // From the last one up, so that each click changes the tool.
    for (int k = 13; k >= 0; k--) {
        tool_button_t *b = Button(order[k]);
        Press(b, WG_BTN_LEFT_DOWN, WG_BTN_LEFT_UP);
        EXPECT_EQ(com.selected_tool, order[k]) << k;
    }
}

TEST_F(ToolBars, RightAndMiddleClicksAssignTheToolToThatButton) {
    Com_SetTool(TOOL_HAND, 0);
    host_values.right_button = 1;
    host_values.middle_button = 1;
    Press(Button(TOOL_PAINT), WG_BTN_RIGHT_DOWN, WG_BTN_RIGHT_UP, WG_POINTER_SECONDARY);
    EXPECT_EQ(host_values.right_button, 100);
    EXPECT_EQ(pressed_right, 1);  // "RMB" while the button is held
    EXPECT_EQ(com.selected_tool, TOOL_HAND);
    Pointer(0, 0, 0);
    Think(16);
    EXPECT_EQ(Button(TOOL_PAINT)->right_pressed, 0);

    Press(Button(TOOL_BUCKET), WG_BTN_MIDDLE_DOWN, WG_BTN_MIDDLE_UP, WG_POINTER_TERTIARY);
    EXPECT_EQ(host_values.middle_button, 113);
    EXPECT_EQ(pressed_middle, 1);

    // The magic wand has no button function.
    Press(Button(TOOL_MAGIC), WG_BTN_RIGHT_DOWN, WG_BTN_RIGHT_UP, WG_POINTER_SECONDARY);
    EXPECT_EQ(host_values.right_button, 100);
    // A pen's barrel button held over a left press assigns too.
    Press(Button(TOOL_ROTATE), WG_BTN_LEFT_DOWN, WG_BTN_LEFT_UP, WG_POINTER_SECONDARY | WG_POINTER_CONTACT);
    EXPECT_EQ(host_values.right_button, 110);
    EXPECT_EQ(com.selected_tool, TOOL_HAND);
}

TEST_F(ToolBars, ButtonsSpreadOverTheColumnAndKeepPlaceWhileTheConsoleSlides) {
    struct row_t {
        int32_t height;
        int32_t step;
        bool toggle;
        int32_t first_top;  // below the up arrow where the column scrolls
    } rows[] = {{800, 50, true, 0}, {600, 42, false, 0}, {400, 36, false, UI_TOOL_ARROW_STRIP}};
    for (const row_t &row : rows) {
        PlaceWidget(bar_widget, 0, 0, 51, row.height);
        Think(16);
        tool_button_t *second = bar->buttons->next;
        EXPECT_EQ(WG_CalcTop(bar->buttons->widget), row.first_top);
        EXPECT_EQ(WG_CalcBottom(second->widget) - WG_CalcTop(second->widget), row.step) << row.height;
        EXPECT_EQ(bar->side_toggle->widget->visible != 0, row.toggle) << row.height;
    }
    int32_t bottom = WG_CalcBottom(bar->buttons->next->widget);
    ui_chrome.console.current = 0.5f;
    PlaceWidget(bar_widget, 0, 0, 51, 800);
    Think(16);
    EXPECT_EQ(WG_CalcBottom(bar->buttons->next->widget), bottom);
    ui_chrome.console.current = 0.0f;
}

// A column too short for the fourteen buttons at their least step (as at
// 200 % on a 720-pixel screen) scrolls them between two arrows: each tool
// is reached by pressing the down arrow until its button shows whole, then
// clicking it; the wheel, the pointer resting on an arrow and a tool chosen
// elsewhere move the buttons too.
TEST_F(ToolBars, AColumnTooShortScrollsItsButtonsAndEveryToolIsReached) {
    PlaceWidget(bar_widget, 0, 0, 51, 300);
    Think(16);
    ASSERT_TRUE(bar->scrolls);
    widget_t *up = bar->scroll_arrow[0]->widget, *down = bar->scroll_arrow[1]->widget;
    EXPECT_TRUE(up->visible && down->visible);
    EXPECT_FALSE(up->enabled) << "nothing above the first button";
    auto rect = [&](widget_t *w) {
        WG_UpdateLayout(bar_widget);
        return *WG_GetFrameRect(w);
    };
    auto click = [&](int32_t x, int32_t y) {
        Pointer((float)x, (float)y, 0);
        WG_UpdateHover(x, y);
        WG_DispatchButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0, 0);
        WG_DispatchButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0, 1);
        WG_UpdateHover(200, 200);
        Think(16);
    };
    Com_SetTool(TOOL_HAND, 0);
    Think(16);
    Com_SetTool(TOOL_PAINT, 0);
    Think(16);
    ASSERT_EQ(bar->scroll, 0);
    // The buttons that run on under the down arrow draw nothing below the
    // column (at the window's foot they drew over its frame).
    {
        std::vector<screen_pixel_t> screen = Screen();
        auto at = [&](int x, int y) { return screen[(size_t)y * 1200 + (size_t)x]; };
        int drawn = 0;
        for (int y = 300; y < 400; y++) {
            for (int x = 0; x < 51; x++) {
                screen_pixel_t p = at(x, y), q = at(x, 799);
                drawn += p.r != q.r || p.g != q.g || p.b != q.b;
            }
        }
        EXPECT_EQ(drawn, 0) << "button pixels below the column";
    }
    for (tool_button_t *b = bar->buttons; b; b = b->next) {
        for (int presses = 0; presses < 20; presses++) {
            wg_rect_t r = rect(b->widget), lo = rect(down);
            if (r.y1 <= lo.y0) {
                break;
            }
            click((lo.x0 + lo.x1) / 2, (lo.y0 + lo.y1) / 2);
        }
        wg_rect_t r = rect(b->widget);
        ASSERT_GE(r.y0, rect(up).y1) << b->tool << " shows below the up arrow";
        ASSERT_LE(r.y1, rect(down).y0) << b->tool << " shows above the down arrow";
        click(25, (r.y0 + r.y1) / 2);
        EXPECT_EQ(com.selected_tool, b->tool);
    }
    EXPECT_FALSE(down->enabled) << "the last button reached the end";
    EXPECT_FALSE(bar->side_toggle->widget->visible);

    // The wheel; a tool chosen by its key comes into view.
    bar->scroll = 0;
    UI_LayoutToolButtons(bar, 1);
    WG_DispatchButton(WG_BTN_WHEEL, 25, 150, WG_DEVICE_MOUSE, -120, 0);
    EXPECT_EQ(bar->scroll, 120 * metric_wheel_step / 4);
    Com_SetTool(TOOL_PAINT, 0);
    Think(16);
    EXPECT_EQ(bar->scroll, 0);
    Com_SetTool(TOOL_ROTATE, 0);
    Think(16);
    EXPECT_LE(rect(Button(TOOL_ROTATE)->widget).y1, rect(down).y0);
    // Resting on the up arrow moves nothing; holding it down scrolls a step
    // at once and, after a moment, on to the top.
    fake_now = 100000;
    Std_SetClockHook(FakeClock);
    wg_rect_t hi = rect(up);
    int32_t x = (hi.x0 + hi.x1) / 2, y = (hi.y0 + hi.y1) / 2, from = bar->scroll;
    WG_UpdateHover(x, y);
    for (int i = 0; i < 30; i++) {
        fake_now += 16;
        Think(16);
    }
    EXPECT_EQ(bar->scroll, from) << "resting";
    WG_DispatchButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0, 0);
    EXPECT_EQ(bar->scroll, from - 36) << "a step at the press";
    for (int i = 0; i < 20; i++) {
        fake_now += 16;
        Think(16);
    }
    EXPECT_EQ(bar->scroll, from - 36) << "not yet held long enough";
    for (int i = 0; i < 200 && bar->scroll > 0; i++) {
        fake_now += 16;
        Think(16);
    }
    EXPECT_EQ(bar->scroll, 0);
    WG_DispatchButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0, 1);
    WG_UpdateHover(200, 200);
}

TEST_F(ToolBars, TheFootButtonTogglesTheSideBar) {
    // Actions named by widgets run through the core's hook, as in the program.
    wg.pre_hook = Com_PreMessageHook;
    host_values.show_sidebar = 0;
    Think(16);
    widget_t *toggle = bar->side_toggle->widget;
    ASSERT_TRUE(toggle->visible);
    EXPECT_EQ(bar->side_toggle->image, R_GetMedia("cvl_tool_ext.png"));
    const wg_rect_t *r = WG_GetFrameRect(toggle);
    int32_t x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    WG_UpdateHover(x, y);
    WG_DispatchButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0, 0);
    WG_DispatchButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0, 1);
    EXPECT_EQ(host_values.show_sidebar, 1);
    Think(16);
    EXPECT_EQ(bar->side_toggle->image, R_GetMedia("cvl_tool_ext_out.png"));
    host_values.show_sidebar = 0;
}

TEST_F(ToolBars, TheEraserEndSlidesTheButtonsOutUnderAToolWithoutPenUse) {
    // The ruler tool is a pen tool (it cannot be chosen with the eraser end).
    Com_SetTool(TOOL_RULER, 0);
    ASSERT_EQ(com.selected_tool, TOOL_RULER);
    Pointer(0, 0, WG_POINTER_ERASER);
    Think(16, 30);
    EXPECT_EQ(bar->slide, 0.0f);
    Pointer(0, 0, 0);
    Com_SetTool(TOOL_MOVE, 0);
    Pointer(0, 0, WG_POINTER_ERASER);
    Think(100);
    EXPECT_GT(bar->slide, 0.0f);
    EXPECT_TRUE(bar_widget->flags & WG_FLAG_CLIP_CHILDREN);
    Think(100, 4);
    EXPECT_EQ(bar->slide, 1.0f);
    EXPECT_FALSE(bar_widget->flags & WG_FLAG_CLIP_CHILDREN);
    EXPECT_TRUE(bar->pen_picture->widget->visible);
    EXPECT_FALSE(bar->null_picture->widget->visible);
    WG_UpdateLayout(bar->buttons->widget);
    // Slid out past the window edge; the pen picture took the column.
    EXPECT_LE(WG_CalcRight(bar->buttons->widget), 1);
    EXPECT_EQ(WG_CalcLeft(bar->swap), 0);
    EXPECT_EQ(WG_CalcRight(bar->swap), 50);
    Pointer(0, 0, 0);
    Think(100, 5);
    EXPECT_EQ(bar->slide, 0.0f);
}

TEST_F(ToolBars, TheTooltipAppearsAfterItsDelayAndFollowsThePointer) {
    fake_now = 100000;
    Std_SetClockHook(FakeClock);
    tool_button_t *paint = Button(TOOL_PAINT);
    int32_t x, y;
    Centre(paint, &x, &y);
    WG_UpdateHover(x, y);
    Think(16);
    fake_now += 600;
    Think(16);
    EXPECT_EQ(UI_FindBubble(bar_widget), nullptr);
    fake_now += 100;
    Think(16);
    bubble_t *b = UI_FindBubble(bar_widget);
    ASSERT_NE(b, nullptr);
    bubble_item_t *item = UI_FindBubbleItem(b, paint->widget);
    ASSERT_NE(item, nullptr);
    ASSERT_GE(item->holder->child_count, 1);
    i_text_t *name = (i_text_t *)WG_GetData(item->holder->children[0]);
    EXPECT_EQ(std::u16string(name->text), u"Paint tool");

    // With a bubble shown the next button's tip comes at once.
    tool_button_t *eraser = paint->next;
    Centre(eraser, &x, &y);
    WG_UpdateHover(x, y);
    Think(16);
    ASSERT_EQ(UI_FindBubble(bar_widget), b);
    EXPECT_NE(UI_FindBubbleItem(b, eraser->widget), nullptr);

    // Off the column it closes.
    WG_UpdateHover(600, 400);
    Think(16);
    EXPECT_EQ(UI_FindBubble(bar_widget), nullptr);
    EXPECT_LT(b->rate, 0.0f);
}

}  // namespace
