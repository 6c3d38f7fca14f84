// The item kinds other than the text field: the pattern, box, button, text,
// animated text, value, graph, icon and image, with the interface metrics
// they are sized in; drawn by the renderer on Mesa and read back.
#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "tests/widgets/render_fixture.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

namespace {

// ---- interface metrics -----------------------------------------------------------------

TEST(Metrics, AValueFollowsTheInterfaceScale) {
    // The rows agree with factors of 1, 1.25, 1.5, 2 and 2.5 for levels 0 to 4, with the fraction
    // cut toward zero: 3 at level 2 is 4.5 and gives 4, -3 gives -4 rather than -5, and 21 at
    // level 4 is 52.5 and gives 52.
    struct {
        int32_t value, level, scaled;
    } table[] = {
        {3, 0, 3}, {3, 1, 3}, {3, 2, 4}, {3, 3, 6}, {3, 4, 7}, {-3, 2, -4}, {16, 1, 20}, {21, 4, 52}, {0, 3, 0},
    };
    for (const auto &row : table) {
        EXPECT_EQ(Metric_Scale(row.value, row.level), row.scaled) << row.value << " at level " << row.level;
    }
    // Levels outside 0 to 4 scale to 0 and leave one report each. The catcher compares the exact
    // text, number included, so a change to either shows up here.
    ReportCatcher catcher;
    EXPECT_EQ(Metric_Scale(3, 5), 0);
    EXPECT_EQ(Metric_Scale(3, -1), 0);
    EXPECT_EQ(catcher.Take(), (std::vector<std::string>{"Found a bug at metric @ 532", "Found a bug at metric @ 532"}));
}

// Fixture for the item tests. Tests that need a tree build it under Root(), set widget state such
// as press_target by hand instead of sending input, and then check fields, the recorded primitives
// or the pixels.
class Items : public RenderedWidgets {
  protected:
    // Scaling writes to global metrics, so they are put back here even when a failed ASSERT ends a
    // test halfway. Otherwise the next test would size its items in the scaled values.
    void TearDown() override {
        Metric_Shutdown();
        RenderedWidgets::TearDown();
    }
    // A root the size of the frame, filled grey.
    widget_t *Root() {
        // The grey matters to the pixel test, which expects 0x404040 just beyond the edge of a
        // widget.
        widget_t *root = MakeRoot(kWidth, kHeight);
        WG_SetBackgroundHex(root, "#404040");
        return root;
    }
    // The alphas of the vertices recorded by the frame's primitives.
    std::set<int> Alphas() {
        // A set drops repeats, so a frame of many opaque vertices and a faint label comes out as
        // just {102, 255}. Records without a primitive are passed over: the loop condition tests
        // the pointer before it reads the count.
        std::set<int> out;
        for (const record_t &r : Records()) {
            for (int32_t i = 0; r.primitive && i < r.primitive->vertex_count; i++) {
                out.insert(r.vertices[i].a);
            }
        }
        return out;
    }
};

// Scales the whole table at each level and checks it against a copy taken beforehand. Each pass
// ends by restoring the metrics, since the next one takes its copy from the live values and would
// otherwise scale an already scaled table.
TEST_F(Items, EveryMetricOfTheTableScalesOnceForTheLevel) {
    for (int32_t level = 0; level <= 4; level++) {
        SCOPED_TRACE(level);
        std::vector<int32_t> base;
        // The table is a list of pointers to the metrics, ended by a null pointer, so the walk
        // reads the live variables and needs no count.
        for (int32_t **m = metric_table; *m; m++) {
            base.push_back(**m);
        }
        // The first call returns 1 for having scaled and the second 0. The values are compared
        // after both, so a second call that scaled again would fail the loop below even if it
        // returned 0.
        ASSERT_EQ(Metric_ScaleTable(level), 1);
        EXPECT_EQ(Metric_ScaleTable(level), 0) << "never twice";
        size_t i = 0;
        for (int32_t **m = metric_table; *m; m++, i++) {
            EXPECT_EQ(**m, Metric_Scale(base[i], level));
        }
        // Items made afterwards are sized in the scaled metrics.
        widget_t *root = Root();
        // The unscaled sizes are 3 for the box's corner, 2 for the button's and 6 for the value's
        // margin. At level 3, for example, the box's radius becomes 6.
        i_box_t *box = I_CreateBox(root);
        i_button_t *button = I_CreateButton(root, 1, 2, 3, 4);
        i_value_t *value = I_CreateValue(root);
        EXPECT_EQ(box->widget->radius[WG_CORNER_BOTTOM_RIGHT], Metric_Scale(3, level));
        EXPECT_EQ(button->widget->radius[WG_CORNER_TOP_LEFT], Metric_Scale(2, level));
        EXPECT_EQ(value->widget->margin[WG_SIDE_LEFT], Metric_Scale(6, level));
        EXPECT_EQ(metric_speed_far_mouse, Metric_Scale(80, level));
        WG_Destroy(root);
        Metric_Shutdown();
        EXPECT_EQ(metric_speed_far_mouse, 80);
    }
}

// ---- the pattern --------------------------------------------------------------------------

TEST_F(Items, RecordsLiveInTheWidgetAndASecondOneIsAFault) {
    // Covers where an item's record is kept: a small one inside the widget itself, a large one in
    // separate storage. WG_GetData finds the large one without the caller knowing which case
    // applies.
    widget_t *root = Root();
    i_box_t *box = I_CreateBox(root);
    EXPECT_EQ((void *)box, (void *)box->widget->inline_private) << "small records live inline";
    EXPECT_EQ(box->widget->private_size, (int32_t)sizeof(i_box_t));
    // Creating an item puts its own procedure in handler and keeps the former one in
    // saved_handler, here the default procedure.
    EXPECT_EQ(box->widget->saved_handler, &WG_DefaultProc);
    EXPECT_EQ(box->widget->handler, &I_BoxProc);
    EXPECT_STREQ(box->widget->name, "i_box.cpp:79");
    i_text_t *text = I_CreateText(root);
    EXPECT_NE((void *)text, (void *)text->widget->inline_private) << "large ones in the widget's heap";
    EXPECT_EQ(WG_GetData(text->widget), text);
    ReportCatcher catcher;
    // A second attach hands back the record already there and reports the fault. The 8 bytes asked
    // for do not replace it, so the box pointer stays good.
    EXPECT_EQ(I_AttachData(box->widget, 8), (void *)box);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Assert fail in wg_alloc @ 79"});
    // The widget's margins through any record.
    I_SetMargins(text, 1, 2, 3, 4);
    // The first argument is the top margin and the last the bottom one. The call also marks the
    // layout dirty, so that the new margins are taken up.
    EXPECT_EQ(text->widget->margin[WG_SIDE_TOP], 1);
    EXPECT_EQ(text->widget->margin[WG_SIDE_BOTTOM], 4);
    EXPECT_EQ(text->widget->layout_dirty, 1);
}

// ---- box -----------------------------------------------------------------------------------

TEST_F(Items, ABoxShowsItsBoundColourDarkerWhilePressed) {
    // The box holds pointers to the caller's colour arrays and reads them while thinking, so hsl
    // and hsv must stay alive as long as the tree still thinks.
    widget_t *root = Root();
    i_box_t *box = I_CreateBox(root);
    widget_t *w = box->widget;
    EXPECT_TRUE(w->flags & WG_FLAG_SHADOW);
    EXPECT_EQ(w->shadow_offset_y, 1);
    EXPECT_FLOAT_EQ(w->shadow_opacity, 0.25f);
    // Unbound: black with a 0.15 grey line; pressed, it stays black.
    EXPECT_FLOAT_EQ(w->background[0][0], 0.0f);
    EXPECT_FLOAT_EQ(w->header_color[1], 0.15f);
    EXPECT_EQ(w->header_height, 1);
    EXPECT_TRUE(w->flags & WG_FLAG_BACKGROUND);
    w->press_target = 1;
    WG_Send(w, MSG_THINK, 16, 0, nullptr);
    EXPECT_FLOAT_EQ(w->background[1][2], 0.0f);
    w->press_target = 0;
    // White from HSL: the header line is capped at white.
    float hsl[3] = {0, 0, 1};
    // White plus the 0.15 that lightens the header line would be 1.15, hence the cap at 1.
    box->hsl = hsl;
    WG_Send(w, MSG_THINK, 16, 0, nullptr);
    EXPECT_FLOAT_EQ(w->header_color[0], 1.0f);
    EXPECT_FLOAT_EQ(w->background_target[0][2], 1.0f);
    // The HSV colour counts only without an HSL one; the colour follows the
    // owner's every think.
    float hsv[3] = {120, 1, 0.5f};
    // Hue 120 at full saturation and value 0.5 is pure green: red 0, green 0.5. The header line
    // adds 0.15 and gives 0.65, and a press takes the 0.5 down to 0.45. The HSL pointer has to be
    // cleared, since it wins over HSV.
    box->hsv = hsv;
    box->hsl = nullptr;
    WG_ThinkRecursive(root, 16);
    EXPECT_FLOAT_EQ(w->background[0][1], 0.5f);
    EXPECT_FLOAT_EQ(w->background[0][0], 0.0f);
    EXPECT_FLOAT_EQ(w->header_color[1], 0.65f);
    w->press_target = 1;
    WG_ThinkRecursive(root, 16);
    EXPECT_FLOAT_EQ(w->background[0][1], 0.45f);
}

// ---- button ----------------------------------------------------------------------------------

TEST_F(Items, AButtonLabelIsFaintOnlyWhenDisabledAndNotSwitchedOn) {
    // Draws the button in three states and reads the label's strength from the vertex alphas, then
    // checks how an overlong label is cut.
    widget_t *root = Root();
    i_button_t *button = I_CreateButton(root, 0, 0, 0, 0);
    Place(button->widget, 10, 10, 100, 24);
    I_ButtonSetLabel(button, u"Cancel");
    // The label's 0.4 opacity is 102 of 255. In that row 255 stays in the set because the button's
    // own shape remains opaque. The last row shows that a switched-on button keeps a full label
    // even while disabled.
    struct {
        int enabled, toggled;
        std::set<int> alphas;
    } table[] = {
        {1, 0, {255}},
        {0, 0, {255, 102}},  // the label at 0.4
        {0, 1, {255}},
    };
    for (const auto &row : table) {
        button->widget->enabled = row.enabled;
        button->toggled = row.toggled;
        DrawFrame(root);
        EXPECT_EQ(Alphas(), row.alphas) << row.enabled << row.toggled;
    }
    // A label holds at most 255 UTF-16 units, so 300 are cut to 255.
    std::u16string long_label(300, u'x');
    I_ButtonSetLabel(button, long_label.c_str());
    EXPECT_EQ(Str_WideLength(button->label), 255);
    // A cut never keeps half of a surrogate pair.
    std::u16string pairs = std::u16string(254, u'y') + u"\U0001F600\U0001F600";
    // The string is 254 single units and two pairs, 258 units in all. A plain cut at 255 would
    // keep the first half of the first pair, so the whole pair is dropped and 254 remain.
    I_ButtonSetLabel(button, pairs.c_str());
    EXPECT_EQ(Str_WideLength(button->label), 254);
}

// ---- text ------------------------------------------------------------------------------------

TEST_F(Items, ATextWithAPressOffsetDropsAPixelOnlyWhilePressed) {
    widget_t *root = Root();
    i_text_t *text = I_CreateTextEx(root, u"Layers", TF_CENTER_Y);
    Place(text->widget, 10, 10, 100, 20);
    // The top of the first glyph quad, drawn at the label's content box.
    auto first_y = [&]() {
        DrawFrame(root);
        for (const record_t &r : Records()) {
            if (r.primitive && r.primitive->vertex_count && r.primitive->offset_x == 10) {
                return r.vertices[0].y + (float)r.primitive->offset_y;
            }
        }
        return -1000.0f;
    };
    float rest = first_y();
    text->widget->press_target = 1;
    EXPECT_FLOAT_EQ(first_y(), rest) << "no offset asked for";
    // The drop needs both the press and an offset. The checks before and after this one each leave
    // out one of the two and expect the resting height.
    text->press_offset = 1;
    EXPECT_FLOAT_EQ(first_y(), rest + 1);
    text->widget->press_target = 0;
    EXPECT_FLOAT_EQ(first_y(), rest);
    // A null text empties the label.
    I_TextSet(text, nullptr);
    EXPECT_EQ(text->text[0], 0);
}

// ---- animated text ------------------------------------------------------------------------------

TEST_F(Items, AnAnimatedTitleShowsItsFirstTextAtOnceAndSlidesToTheNext) {
    // The title owns two labels that take turns as current and previous. The test thinks in steps
    // of 100 ms and follows the slide, from the first text without motion to the state at rest.
    widget_t *root = Root();
    i_textanim_t *title = I_CreateTextAnim(root);
    Place(title->widget, 10, 10, 200, 30);
    i_text_t *a = title->labels[0], *b = title->labels[1];
    EXPECT_EQ(a->widget->hit_testable, 0);
    // A direction is asked for, but there is no earlier text to slide away, so the mode is back at
    // none after one think.
    I_TextAnimSet(title, I_TEXTANIM_FROM_RIGHT, u"Brush");
    WG_ThinkRecursive(root, 16);
    i_text_t *shown = title->labels[title->current];
    EXPECT_EQ(title->mode, I_TEXTANIM_NONE) << "the first text is shown at once";
    EXPECT_EQ(shown->widget->visible, 1);
    EXPECT_EQ(shown->opacity, 1.0f);
    EXPECT_EQ(std::u16string(shown->text), u"Brush");
    EXPECT_EQ(WG_CalcLeft(shown->widget), 0);
    EXPECT_EQ(WG_GetWidth(shown->widget), 200);

    I_TextAnimSet(title, I_TEXTANIM_FROM_RIGHT, u"Colour");
    // The labels change roles inside the set call, before any think, so the new text's label can
    // be read here at once while shown still points to the old one.
    i_text_t *next = title->labels[title->current];
    ASSERT_NE(next, shown);
    WG_ThinkRecursive(root, 100);
    // After 100 ms at 3.35 a second the progress is 0.335. The usual smooth step, 3t² - 2t³, makes
    // that about 0.261.
    float e = Math_SmoothStep(0.335f);
    EXPECT_EQ(next->widget->visible, 1);
    EXPECT_EQ(shown->widget->visible, 1);
    EXPECT_FLOAT_EQ(next->opacity, e);
    EXPECT_FLOAT_EQ(shown->opacity, 1 - e);
    // The travelled distance is cut to whole pixels before it is subtracted. With e at 0.261 it is
    // 52 of 200, so the new text stands at 148 and the old one at -52.
    EXPECT_EQ(WG_CalcLeft(next->widget), 200 - (int32_t)(200 * e));
    EXPECT_EQ(WG_CalcLeft(shown->widget), -(int32_t)(200 * e));
    EXPECT_TRUE(next->text_flags & TF_FADE_LEFT) << "ends fade while it moves";
    EXPECT_TRUE(title->widget->flags & WG_FLAG_CLIP_CHILDREN);
    WG_ThinkRecursive(root, 100);
    // At 200 ms the progress is 0.67 and the slide still runs. The next 100 ms bring it to 1.005,
    // past the end, and the mode is cleared.
    EXPECT_EQ(title->mode, I_TEXTANIM_FROM_RIGHT);
    WG_ThinkRecursive(root, 100);  // 0.3 s at 3.35 a second: done
    EXPECT_EQ(title->mode, I_TEXTANIM_NONE);
    // One more think follows the end of the slide before the old label is expected hidden and the
    // fade and clip flags gone.
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(shown->widget->visible, 0);
    EXPECT_EQ(WG_CalcLeft(next->widget), 0);
    EXPECT_FALSE(next->text_flags & TF_FADE_LEFT) << "a short title does not fade at rest";
    EXPECT_FALSE(title->widget->flags & WG_FLAG_CLIP_CHILDREN);
    (void)a;
    (void)b;
}

// A rise moves the labels vertically and a slide horizontally, so a change from one to the other
// must also reset the axis that no longer moves.
TEST_F(Items, AnAnimatedTitleRisesAndThenSlidesAtTheRightHeight) {
    widget_t *root = Root();
    i_textanim_t *title = I_CreateTextAnim(root);
    Place(title->widget, 10, 10, 200, 30);
    I_TextAnimSet(title, 0, u"One");
    I_TextAnimSet(title, I_TEXTANIM_FROM_BELOW, u"Two");
    WG_ThinkRecursive(root, 150);
    i_text_t *two = title->labels[title->current], *one = title->labels[title->previous];
    // 150 ms at 3.35 a second is 0.5025, which eases to about 0.504. Of the 30 pixels of height 15
    // are covered: the new text is at 15 and the old at -15. The rising text's opacity follows a
    // steeper curve, about 0.18 here instead of 0.504.
    float e = Math_SmoothStep(0.5025f);
    EXPECT_EQ(WG_CalcTop(two->widget), 30 - (int32_t)(30 * e));
    EXPECT_EQ(WG_CalcTop(one->widget), -(int32_t)(30 * e));
    EXPECT_FLOAT_EQ(two->opacity, powf(e, 2.5f));
    // Another 400 ms is more than the rise still needs, so the next text starts from a finished
    // move.
    WG_ThinkRecursive(root, 400);
    // "One" was left above the title; sliding it back in from the left must
    // bring it down to the title's line as well.
    I_TextAnimSet(title, I_TEXTANIM_FROM_LEFT, u"Three");
    WG_ThinkRecursive(root, 100);
    i_text_t *three = title->labels[title->current];
    // With two labels in turn, the third text lands in the label that held the first, which the
    // rise had left above the title.
    EXPECT_EQ(three, one);
    EXPECT_EQ(WG_CalcTop(three->widget), 0);
    EXPECT_EQ(WG_CalcTop(two->widget), 0);
    // Mode 0 swaps at once: the old text is gone in the next think.
    I_TextAnimSet(title, I_TEXTANIM_NONE, u"Four");
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(title->labels[title->previous]->widget->visible, 0);
    EXPECT_EQ(std::u16string(title->labels[title->current]->text), u"Four");
    // A mode that does not exist is a fault of the caller.
    ReportCatcher catcher;
    // The catcher covers both the call and the think, and exactly one report is expected from the
    // two together.
    I_TextAnimSet(title, 9, u"Five");
    WG_ThinkRecursive(root, 16);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Found a bug at i_text_anim @ 134"});
}

// A title fades at rest when its text is wider than the room less a fade at either end. The flags
// are checked on different labels, the right fade on one and the left on the other, so both must
// have been set whichever is current.
TEST_F(Items, AWideTitleIsClippedWithBothEndsFading) {
    widget_t *root = Root();
    i_textanim_t *title = I_CreateTextAnim(root);
    Place(title->widget, 10, 10, 60, 30);
    I_TextAnimSet(title, 0, u"A title far wider than its room");
    WG_ThinkRecursive(root, 16);
    // A guard for the test itself: a smaller font could make the text fit, and the flags below
    // would then prove nothing.
    ASSERT_GT(title->text_width[title->current], 60 - 2 * metric_title_fade);
    EXPECT_EQ(title->mode, I_TEXTANIM_NONE);
    EXPECT_TRUE(title->labels[0]->text_flags & TF_FADE_RIGHT);
    EXPECT_TRUE(title->labels[1]->text_flags & TF_FADE_LEFT);
    EXPECT_TRUE(title->widget->flags & WG_FLAG_CLIP_CHILDREN);
}

// ---- value --------------------------------------------------------------------------------------

class ValueItem : public Items {
  protected:
    void SetUp() override {
        Items::SetUp();
        root = Root();
        // Input is dispatched through the global window, so the presses sent by these tests can
        // find the value widget.
        wg.window = root;
        value = I_CreateValue(root);
        Place(value->widget, 20, 20, 120, 40);
        // The item gets the addresses of the fixture's own members, which outlive the widget tree.
        value->value = &bound;
        value->changed = &changed;
    }
    // Opens the editor with a press, types the text and ends with Enter.
    void TypeValue(const char16_t *text) {
        // The widget covers 20 to 140 across and 20 to 60 down, so the press at 50, 30 lands in it
        // and opens the editor. A failing ASSERT leaves just this helper, not the test that called
        // it.
        WG_DispatchButton(WG_BTN_LEFT_DOWN, 50, 30, WG_DEVICE_MOUSE, 0, 0);
        ASSERT_NE(value->editor, nullptr);
        ASSERT_EQ(WG_GetFocus(), value->editor->widget);
        // The characters replace the text the editor opens with: with 0.5 at a scale of 100 it
        // shows 50.0, yet typing 25 commits 0.25.
        for (const char16_t *c = text; *c; c++) {
            WG_SendChar(*c);
        }
        WG_Send(WG_GetFocus(), MSG_KEY, KEY_ENTER, 0, nullptr);
        // The think lets the closing editor go, and the press is cleared after it so that the next
        // call starts with a fresh one.
        WG_ThinkRecursive(root, 16);
        WG_ClearPressed();
    }
    widget_t *root = nullptr;
    i_value_t *value = nullptr;
    float bound = 0.5f;
    int32_t changed = 0;
};

TEST_F(ValueItem, ShowsTheScaledValueAndItsSuffixCentred) {
    // 0.5 times 100 is shown with one decimal and the suffix after it, which makes 50.0%.
    value->scale = 100;
    value->suffix = u"%";
    DrawFrame(root);
    std::vector<record_t> drawn = Records();
    // The same words from a centred label in the same box.
    WG_Destroy(value->widget);
    // The value has been destroyed first, so the second frame holds the label in its place. The
    // label needs the same margins as the value, or its text would be centred in a different
    // content box.
    i_text_t *label = I_CreateTextEx(root, u"50.0%", TF_CENTER_X | TF_CENTER_Y);
    Place(label->widget, 20, 20, 120, 40);
    I_SetMargins(label, metric_value_margin, metric_value_margin, metric_value_margin, metric_value_margin);
    DrawFrame(root);
    std::vector<record_t> expected = Records();
    // Equal sizes are required before the loop, as it indexes both lists with one counter. The
    // vertices are then compared byte for byte.
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); i++) {
        if (drawn[i].primitive) {
            ASSERT_EQ(drawn[i].primitive->vertex_count, expected[i].primitive->vertex_count);
            EXPECT_EQ(memcmp(drawn[i].vertices, expected[i].vertices, 20 * (size_t)drawn[i].primitive->vertex_count), 0)
                << "record " << i;
        }
    }
}

TEST_F(ValueItem, ATypedValueIsParsedScaledAndClamped) {
    // The stored value is the typed number divided by the scale, then held within the limits: 250
    // over 100 is 2.5 and becomes 1, and -5 stops at -1. In 1.5.7 the number ends at the second
    // point. A lone minus is no number and gives the minimum.
    struct {
        const char16_t *typed;
        float scale, minimum, maximum, stored;
    } table[] = {
        {u"250", 100, 0, 1, 1.0f},      // beyond the maximum
        {u"25", 100, 0, 1, 0.25f},
        {u"abc", 1, 0.2f, 1, 0.5f},     // letters never reach a number field: the shown value stays
        {u"-5", 1, -1, 1, -1.0f},
        {u"0,5", 1, 0, 1, 0.5f},        // a comma is a decimal point
        {u"1.5.7", 1, 0, 9, 1.5f},
        {u"-", 1, 0.1f, 1, 0.1f},
    };
    for (const auto &row : table) {
        value->scale = row.scale;
        value->minimum = row.minimum;
        value->maximum = row.maximum;
        changed = 0;
        // Reset for every row, since the row of letters expects the shown 0.5 to come back. The
        // changed mark is still set there: it tells of a commit, not of a different value.
        bound = 0.5f;
        TypeValue(row.typed);
        SCOPED_TRACE(Str_WideLength(row.typed));
        EXPECT_FLOAT_EQ(bound, row.stored);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(value->editor, nullptr) << "the editor closes with its focus";
    }
    // The committed text itself, whatever the field let through: no number
    // at all is the minimum.
    for (const char16_t *text : {u"nan", u"abc", u"", u"inf"}) {
        bound = 0.5f;
        // Sends the commit message straight to the widget, past the field's own filter. The limits
        // are those of the last table row, 0.1 and 1, so infinity is clamped to 1 while the other
        // texts give 0.1.
        WG_Send(value->widget, 1001, 0, 0, (void *)text);
        EXPECT_FLOAT_EQ(bound, text[0] == u'i' ? value->maximum : value->minimum);
    }
    // Zero over a zero scale is 0/0, which a clamp made of comparisons can let through. The loop
    // before ended with bound at 1, so finding 0.1 here is a new result and not a leftover.
    value->scale = 0;
    WG_Send(value->widget, 1001, 0, 0, (void *)u"0");
    EXPECT_FLOAT_EQ(bound, value->minimum) << "a zero scale gives no number";
}

TEST_F(ValueItem, APressOnAnOpenEditorClosesItWithoutCommitting) {
    value->scale = 100;
    WG_DispatchButton(WG_BTN_LEFT_DOWN, 50, 30, WG_DEVICE_MOUSE, 0, 0);
    ASSERT_NE(value->editor, nullptr);
    EXPECT_EQ(std::u16string(value->editor->text), u"50.0") << "filled with the shown value";
    // Both pointers are copied now because value->editor becomes null when the editor closes.
    i_field_t *editor = value->editor;
    widget_t *editor_widget = editor->widget;
    // Leaves an edit in the field that has not been committed, so that the unchanged bound below
    // means something.
    WG_SendChar('9');
    WG_Send(value->widget, MSG_LBUTTON_DOWN, 0, 0, nullptr);
    EXPECT_EQ(value->editor, nullptr);
    // Closing just requests the destruction. The widget may still be read here, before the think
    // that frees it.
    EXPECT_EQ(editor_widget->destroy_requested, 1);
    WG_ThinkRecursive(root, 16);
    // The think pass has freed the editor: only its old address is compared.
    EXPECT_FLOAT_EQ(bound, 0.5f);
    EXPECT_EQ(changed, 0);
    EXPECT_NE(WG_GetFocus(), editor_widget);
}

// ---- graph --------------------------------------------------------------------------------------

struct curve_t {
    // A record of the kind a graph reads its five numbers from: the two ends of the curve and the
    // exponent that bends it between them.
    float start_x, end_x, start_y, end_y, exponent;
};

i_graph_t *Graph(widget_t *root, curve_t **record) {
    // The graph is stacked at the cursor: top receives the old cursor, 10, and the cursor moves on
    // by the two spacings and the height of 72, to 92.
    int32_t top = 0, cursor = 10;
    i_graph_t *graph = I_CreateGraph(root, 4, 6, &top, &cursor);
    EXPECT_EQ(top, 10);
    EXPECT_EQ(cursor, 10 + 4 + 72 + 6);
    const int32_t offsets[5] = {offsetof(curve_t, start_x), offsetof(curve_t, end_x), offsetof(curve_t, start_y),
                                offsetof(curve_t, end_y), offsetof(curve_t, exponent)};
    for (int i = 0; i < 5; i++) {
        // Each binding points to the caller's record pointer, not to the record. A test can
        // therefore swap the record, or set it to null, without binding again, but that pointer
        // has to outlive the graph's use.
        graph->binding[i] = (void **)record;
        graph->offset[i] = offsets[i];
    }
    return graph;
}

TEST_F(Items, AGraphIsFlatBeyondItsEndsAndTheOrderOfTheEndsDoesNotMatter) {
    widget_t *root = Root();
    // Between the ends the height is 0.1 + 0.8 * t², where t is the share of the way from 0.2 to
    // 0.8. At 0.5 t is one half, which gives 0.3.
    curve_t curve = {0.2f, 0.8f, 0.1f, 0.9f, 2.0f};
    curve_t *record = &curve;
    i_graph_t *graph = Graph(root, &record);
    struct {
        float x, y;
    } table[] = {{0, 0.1f}, {0.19f, 0.1f}, {0.2f, 0.1f}, {0.5f, 0.1f + 0.8f * 0.25f}, {0.8f, 0.9f}, {0.95f, 0.9f}, {1, 0.9f}};
    for (const auto &row : table) {
        EXPECT_NEAR(I_GraphValue(graph, row.x), row.y, 1e-6) << row.x;
    }
    // Both coordinates change places, so the two end points are the same as before and the table
    // must hold again.
    curve_t swapped = {0.8f, 0.2f, 0.9f, 0.1f, 2.0f};
    record = &swapped;
    for (const auto &row : table) {
        EXPECT_NEAR(I_GraphValue(graph, row.x), row.y, 1e-6) << row.x;
    }
    // Unbound values: a straight diagonal.
    record = nullptr;
    EXPECT_FLOAT_EQ(I_GraphValue(graph, 0.3f), 0.3f);

    // Drawn: 8 columns and 2 rows of grid, 4 frame sides, 63 curve pieces,
    // each a line of two points; disabled, every colour goes halfway toward
    // #424242.
    record = &curve;
    DrawFrame(root);
    auto lines = [] {
        std::vector<record_t> out;
        for (const record_t &r : Records()) {
            if (r.kind == RC_LINES) {
                out.push_back(r);
            }
        }
        return out;
    };
    std::vector<record_t> enabled = lines();
    ASSERT_EQ(enabled.size(), 8u + 2u + 4u + 63u);
    // The lines come in drawing order: 0 to 9 are the grid, 10 to 13 the frame and 14 to 76 the
    // curve, so one index in each group tests its colour.
    EXPECT_EQ(enabled[0].vertices[0].r, 0x66);
    EXPECT_EQ(enabled[10].vertices[0].r, 0xBB);
    EXPECT_EQ(enabled[14].vertices[0].r, 0xFF);
    // The last curve point sits at the curve's end height.
    int32_t h = WG_GetInnerHeight(graph->widget);
    // Screen heights grow downward, so a value of 0.9 lies a tenth of the height below the top.
    EXPECT_NEAR(enabled.back().vertices[1].y, h - h * 0.9f, 1e-3);
    graph->widget->enabled = 0;
    DrawFrame(root);
    std::vector<record_t> disabled = lines();
    // For the grid the middle of 0x66 and 0x42 is 0x54. For the curve it is 160.5, so the rounding
    // is left to R_ColorByte.
    EXPECT_EQ(disabled[0].vertices[0].r, R_ColorByte((0x66 / 255.0f + 0x42 / 255.0f) / 2));
    EXPECT_EQ(disabled[14].vertices[0].r, R_ColorByte((1.0f + 0x42 / 255.0f) / 2));
}

// ---- icon -----------------------------------------------------------------------------------------

r_image_t *TestPicture(void) {
    static r_image_t *image;
    // The static pointer outlives a single test, the renderer's image may not. The lookup by name
    // decides whether the picture must be made again.
    if (!image || !R_FindImage("test_icon_picture")) {
        // All bytes are 255, opaque white, so a drawn colour is the tint alone.
        std::vector<uint8_t> rgba(8 * 6 * 4, 255);
        image = R_CreateImage("test_icon_picture", 8, 6, rgba.data(), ATLAS_UI, IMG_RGBA8);
    }
    return image;
}

// The quad the icon drew its picture with: the last primitive of the frame.
const record_t LastQuad(void) {
    std::vector<record_t> all = Records();
    // Testing before the decrement walks from the last index down to 0 and skips the loop for an
    // empty list, where an unsigned index would otherwise wrap.
    for (size_t i = all.size(); i-- > 0;) {
        if (all[i].primitive && all[i].primitive->vertex_count == 4) {
            return all[i];
        }
    }
    // The empty record has a null primitive, which the table tests check before they read a
    // vertex.
    return {};
}

TEST_F(Items, AnIconPlacesItsPictureByItsFlags) {
    widget_t *root = Root();
    // The widget is 40 by 30 and the picture 8 by 6, so centring gives 16 and 12. The offset
    // counts inward from the edge named by the flag: right with 4 gives 28. The nudges add up:
    // UP_A and UP_B together raise 12 to 10, and LEFT1 with LEFT2 moves 3 pixels to the left, out
    // of the widget.
    struct {
        uint32_t flags;
        int32_t offset, x, y;
    } table[] = {
        {0, 0, 0, 0},
        {ICON_RIGHT, 4, 40 - 8 - 4, 0},
        {ICON_BOTTOM | ICON_LEFT, 3, 3, 30 - 6 - 3},
        {ICON_TOP | ICON_LEFT, 2, 2, 2},
        {ICON_CENTER_X | ICON_CENTER_Y, 0, 16, 12},
        {ICON_CENTER_X | ICON_CENTER_Y | ICON_UP_A | ICON_UP_B, 0, 16, 10},
        {ICON_CENTER_Y | ICON_DOWN_A, 0, 0, 13},
        {ICON_LEFT1 | ICON_LEFT2, 0, -3, 0},
        {ICON_RIGHT1 | ICON_RIGHT2 | ICON_RIGHT, 0, 40 - 8 + 3, 0},
    };
    for (const auto &row : table) {
        i_icon_t *icon = I_CreateIcon(root, TestPicture(), row.flags, row.offset);
        Place(icon->widget, 50, 60, 40, 30);
        DrawFrame(root);
        record_t quad = LastQuad();
        ASSERT_NE(quad.primitive, nullptr);
        SCOPED_TRACE(row.flags);
        EXPECT_EQ(quad.vertices[0].x + (float)quad.primitive->offset_x, (float)(50 + row.x));
        EXPECT_EQ(quad.vertices[0].y + (float)quad.primitive->offset_y, (float)(60 + row.y));
        // Removed after each row, so that the next row's icon is the one that draws the last quad.
        WG_Destroy(icon->widget);
    }
}

TEST_F(Items, AnIconTintsDimsAndHighlightsByItsState) {
    widget_t *root = Root();
    i_icon_t *icon = I_CreateIcon(root, TestPicture(), ICON_PRESS_DIM | ICON_PRESS_SHIFT | ICON_HOVER_BLUE, 0);
    Place(icon->widget, 50, 60, 40, 30);
    float tint[3] = {1.0f, 0.5f, 0.0f};
    // The icon keeps the tint in an array of its own, unlike the box, which points to the
    // caller's.
    memcpy(icon->tint, tint, sizeof(tint));
    struct {
        int enabled, command, pressed, hovered;
        uint8_t red;
        int32_t y;
        size_t primitives;  // with the highlight quad
    } table[] = {
        {1, 0, 0, 0, 255, 60, 1},
        {1, 7, 1, 0, R_ColorByte(0.85f), 61, 1},  // pressed with a command: dimmed, a pixel down
        {1, 0, 1, 0, 255, 60, 1},                 // without a command, no press look
        {0, 7, 1, 0, 0xBB, 60, 1},                // disabled: the grey tint whatever the tint
        {1, 0, 0, 1, 255, 60, 2},                 // hovered: the blue quad under it
    };
    for (const auto &row : table) {
        SCOPED_TRACE(&row - table);
        // Every state is written for every row, so nothing carries over from the row before.
        icon->widget->enabled = row.enabled;
        icon->widget->command_id = row.command;
        icon->widget->press_target = row.pressed;
        icon->widget->hover_target = row.hovered;
        DrawFrame(root);
        record_t quad = LastQuad();
        ASSERT_NE(quad.primitive, nullptr);
        EXPECT_EQ(quad.vertices[0].r, row.red);
        EXPECT_EQ(quad.vertices[0].y + (float)quad.primitive->offset_y, (float)row.y);
        size_t primitives = 0;
        for (const record_t &r : Records()) {
            // Counts the primitives that start at the icon's left edge, 50: the picture alone, or
            // the picture and the highlight. The comparison adds 0 or 1.
            primitives += r.primitive && r.primitive->offset_x == 50;
        }
        EXPECT_EQ(primitives, row.primitives);
    }
    EXPECT_EQ(icon->widget->hit_testable, 1);
    i_icon_t *mark = I_CreateIcon(root, TestPicture(), ICON_NO_HIT | ICON_MIRROR, 0);
    EXPECT_EQ(mark->widget->hit_testable, 0);
    Place(mark->widget, 100, 60, 40, 30);
    DrawFrame(root);
    // The mark was created after the icon and is drawn after it, so the last quad is its own,
    // although the icon is still hovered.
    EXPECT_EQ(LastQuad().primitive->flags & RF_MIRROR_U, (uint32_t)RF_MIRROR_U);
}

// ---- the look of them all -------------------------------------------------------------------------

TEST_F(Items, TheItemsAsAPainterSeesThem) {
    // Lays out one of each kind in a single frame and samples pixels where the expected colour is
    // known. The items point to locals such as hsl, bound and record, which must live until the
    // frame has been drawn.
    widget_t *root = Root();
    float hsl[3] = {220, 0.6f, 0.5f};
    i_box_t *box = I_CreateBox(root);
    box->hsl = hsl;
    Place(box->widget, 10, 10, 60, 40);
    i_button_t *rest = I_CreateButton(root, 0, 0, 0, 0);
    Place(rest->widget, 80, 10, 70, 24);
    I_ButtonSetLabel(rest, u"Open");
    i_button_t *pressed = I_CreateButton(root, 0, 0, 0, 0);
    Place(pressed->widget, 160, 10, 70, 24);
    I_ButtonSetLabel(pressed, u"Save");
    pressed->widget->press_target = 1;
    i_button_t *on = I_CreateButton(root, 0, 0, 0, 0);
    Place(on->widget, 240, 10, 70, 24);
    I_ButtonSetLabel(on, u"Grid");
    on->toggled = 1;
    i_text_t *text = I_CreateTextEx(root, u"Brush size", TF_CENTER_Y);
    Place(text->widget, 80, 40, 120, 20);
    i_value_t *value = I_CreateValue(root);
    float bound = 0.42f;
    value->value = &bound;
    value->scale = 100;
    value->suffix = u" px";
    Place(value->widget, 200, 40, 110, 30);
    curve_t curve = {0.1f, 0.9f, 0.0f, 1.0f, 2.0f};
    curve_t *record = &curve;
    int32_t top = 0, cursor = 0;
    i_graph_t *graph = I_CreateGraph(root, 0, 0, &top, &cursor);
    for (int i = 0; i < 5; i++) {
        graph->binding[i] = (void **)&record;
    }
    // Offset 0 is not set here: start_x is the first field of the record, so the graph relies on
    // that entry being zero.
    graph->offset[1] = offsetof(curve_t, end_x);
    graph->offset[2] = offsetof(curve_t, start_y);
    graph->offset[3] = offsetof(curve_t, end_y);
    graph->offset[4] = offsetof(curve_t, exponent);
    Place(graph->widget, 10, 80, 120, 72);
    widget_t *picture = WG_Create(root, "picture");
    // The image is put together by hand from a plain widget, a record attached to it and the image
    // procedure as its handler.
    i_image_t *image = (i_image_t *)I_AttachData(picture, sizeof(i_image_t));
    picture->handler = I_ImageProc;
    image->chessboard = 1;
    image->image = TestPicture();
    image->tint[0] = image->tint[1] = image->tint[2] = 1.0f;
    Place(picture, 150, 90, 30, 22);
    i_icon_t *icon = I_CreateIcon(root, TestPicture(), ICON_CENTER_X | ICON_CENTER_Y | ICON_HOVER_BLUE, 0);
    Place(icon->widget, 200, 90, 20, 20);
    icon->widget->hover_target = 1;
    // The box takes its colour from hsl during a think, so one must run before the frame is drawn.
    WG_ThinkRecursive(root, 16);
    DrawFrame(root);
    std::vector<rgba_t> pixels = ReadBack();

    // The box: its colour, a lighter line on top.
    float rgb[3];
    // This colour is 0.2, 0.4, 0.8, or 0x3366CC. The line on top adds 0.15 to each channel, which
    // is why red and blue are both brighter in row 10.
    Color_HslToRgb(rgb, 220, 0.6f, 0.5f);
    uint32_t body = ((uint32_t)R_ColorByte(rgb[0]) << 16) | ((uint32_t)R_ColorByte(rgb[1]) << 8) | R_ColorByte(rgb[2]);
    ExpectColor(At(pixels, 40, 30), body, 2, "box body");
    EXPECT_GT(At(pixels, 40, 10).r, At(pixels, 40, 30).r);
    EXPECT_GT(At(pixels, 40, 10).b, At(pixels, 40, 30).b);
    // The buttons: a rim line on top, a gradient below, in the state's colours.
    ExpectColor(At(pixels, 115, 11), 0xFFFFFF, 4, "resting button's rim");
    // The samples lie 4 pixels in from the button's left side, away from the centred label.
    ExpectColor(At(pixels, 84, 13), 0xF0F0F0, 6, "resting button's top");
    ExpectColor(At(pixels, 195, 11), 0xA7A7A7, 4, "pressed button's rim");
    ExpectColor(At(pixels, 244, 13), 0x95E595, 6, "switched-on button's top");
    EXPECT_LT(At(pixels, 244, 31).g, At(pixels, 244, 13).g) << "darker toward the bottom";
    // Something dark was written on each button.
    for (int32_t x0 : {80, 160, 240}) {
        int dark = 0;
        // The scan stays inside the 70 by 24 button, clear of its edges. The face colours sampled
        // above are well over 0x80 in green, so what falls below it is taken as lettering.
        for (int32_t y = 12; y < 33; y++) {
            for (int32_t x = x0 + 4; x < x0 + 66; x++) {
                dark += At(pixels, x, y).g < 0x80;
            }
        }
        EXPECT_GT(dark, 10) << "label at " << x0;
    }
    // The image: a chessboard of 4-pixel cells, cut at the widget's edge,
    // under the white picture at its natural size.
    // The 8x6 picture covers the board's first dark cell, whose column
    // shows dark again below it.
    ExpectColor(At(pixels, 150 + 5, 90 + 1), 0xFFFFFF, 2, "the picture");
    // A cell is dark when its column and row add up to an odd number. Pixel 5, 9 is in column 1,
    // row 2, dark; 17, 1 is in column 4, row 0, light; 29, 21 is in column 7, row 5, light.
    ExpectColor(At(pixels, 150 + 5, 90 + 9), 0xCCCCCC, 2, "the board below the picture");
    ExpectColor(At(pixels, 150 + 13, 90 + 1), 0xCCCCCC, 2, "a dark cell");
    ExpectColor(At(pixels, 150 + 17, 90 + 1), 0xFFFFFF, 2, "a light cell");
    ExpectColor(At(pixels, 150 + 29, 90 + 21), 0xFFFFFF, 2, "the last cell, cut");
    ExpectColor(At(pixels, 150 + 30, 90 + 21), 0x404040, 2, "beyond the widget");
    // The hovered icon: blue around its picture.
    ExpectColor(At(pixels, 201, 91), 0x3E438D, 2, "icon's hover highlight");
    // Centred in 20 by 20, the picture covers 206 to 213 across and 97 to 102 down, so this point
    // is inside it and the one before is outside.
    ExpectColor(At(pixels, 210, 100), 0xFFFFFF, 2, "icon's picture");
    // The graph's frame on the content box's top and bottom edges (a line on
    // a pixel boundary lights the row on either side of it).
    for (int32_t edge : {80, 80 + 72}) {
        bool framed = At(pixels, 70, edge - 1).r == 0xBB || At(pixels, 70, edge).r == 0xBB;
        EXPECT_TRUE(framed) << "graph frame at " << edge;
    }
    ExpectGolden("items.png", pixels);
}

}  // namespace
