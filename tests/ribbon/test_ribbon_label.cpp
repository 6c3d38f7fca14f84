// Ribbon label layout: the squeeze, segments sliding out and back in, icon
// changes that reverse mid-way, and the text limits.
#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_public.h"
#include "corvella/render/r_public.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/math.h"
#include "utilities/stringz.h"

namespace {

// One case for the squeeze. The three vectors run in parallel, one entry per segment, and must
// have equal lengths because they are read with the same index. The strip is the room to fit into,
// and shrink is the amount expected to come off each loose segment.
struct squeeze_row_t {
    const char *what;
    std::vector<int32_t> widths;
    std::vector<bool> fixed;
    std::vector<bool> hidden;
    int32_t strip;
    int32_t shrink;
};

TEST_F(RibbonTest, SqueezeNarrowsEveryLooseSegmentAlikeAndKeepsThemInOrder) {
    // The shortfall is shared among the visible loose segments. In the second row 178 must fit
    // 150: 28 over two segments is 14 each. In the third 124 must fit 50: the segment of 10 can
    // give no more than 10, so the one of 64 gives the other 64, which becomes the common shrink.
    // In the fourth 192 must fit 100: 92 over three is rounded up to 31, leaving 99 used.
    const squeeze_row_t rows[] = {
        {"everything fits", {64, 64, 50}, {false, false, true}, {false, false, false}, 1000, 0},
        {"narrow: the fixed one keeps its width", {64, 64, 50}, {false, false, true}, {false, false, false}, 150, 14},
        {"very narrow: never below 0, and the others give the rest", {64, 10, 50}, {false, false, true},
         {false, false, false}, 50, 64},
        {"a share left over is rounded up, never overlapping", {64, 64, 64}, {false, false, false},
         {false, false, false}, 100, 31},
        {"hidden segments do not count", {64, 64, 64}, {false, false, false}, {false, true, false}, 100, 14},
        {"only fixed segments: nothing to give", {50, 50}, {true, true}, {false, false}, 10, 0},
    };
    for (const squeeze_row_t &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty label, so no segments or shrink carry over. The new label
        // goes back into the fixture's member, which would otherwise point at the destroyed one.
        WG_Destroy(label->widget);
        label = UI_CreateRibbonLabel(ribbon, 0);
        PlaceWidget(label->widget, 0, 0, 1000, 60);
        std::vector<label_segment_t *> segments;
        for (size_t i = 0; i < row.widths.size(); i++) {
            label_segment_t *s = UI_AddLabelSegment(label, row.widths[i]);
            if (row.fixed[i]) {
                s->flags |= SEGF_FIXED_WIDTH;
            }
            if (row.hidden[i]) {
                // The second argument asks for a slide and the third says whether to show. With 0
                // and 0 the segment is gone at once and takes no room in the squeeze.
                UI_ShowLabelSegment(s, 0, 0);
            }
            segments.push_back(s);
        }
        ribbon_label_t *labels[1] = {label};
        // The strip is passed in and is independent of the 1000 the label's widget was given
        // above.
        EXPECT_EQ(UI_SqueezeLabels(labels, 1, row.strip), row.shrink);
        EXPECT_EQ(label->shrink, row.shrink);
        // A think of 0 ms carries the new shrink over to the holders without moving time on.
        WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
        int32_t x = 0;
        for (size_t i = 0; i < segments.size(); i++) {
            label_segment_t *s = segments[i];
            // The clamp matters in the third row, where 10 - 64 would be negative: that holder
            // must end up 0 wide, or the segments after it would overlap.
            int32_t want = row.hidden[i] ? 0 : row.fixed[i] ? row.widths[i] : std::max(0, row.widths[i] - row.shrink);
            EXPECT_EQ(HolderLeft(s), x) << "segment " << i << " follows the one before without a gap";
            EXPECT_EQ(HolderRight(s) - HolderLeft(s), want) << "segment " << i;
            if (!row.hidden[i]) {
                EXPECT_EQ(UI_LabelSegmentWidth(s), want);
            }
            x += want;
        }
    }
}

TEST_F(RibbonTest, HidingSlidesTheFollowersOverAndShowingHalfwayReversesWithOvershoot) {
    for (int flip = 0; flip < 2; flip++) {
        SCOPED_TRACE(flip ? "flipped" : "from the left");
        WG_Destroy(label->widget);
        label = UI_CreateRibbonLabel(ribbon, flip);
        PlaceWidget(label->widget, 0, 0, 1000, 60);
        label_segment_t *a = UI_AddLabelSegment(label, 64);
        label_segment_t *b = UI_AddLabelSegment(label, 64);
        label_segment_t *c = UI_AddLabelSegment(label, 64);
        // Where the third segment's near edge sits, measured from the
        // label's starting side.
        auto start_of_c = [&]() { return flip ? 1000 - HolderRight(c) : HolderLeft(c); };
        // Two segments of 64 lie before the third, from either side.
        EXPECT_EQ(start_of_c(), 128);
        UI_ShowLabelSegment(b, 1, 0);
        // The visible flag changes at once, while shown runs down over the following thinks.
        EXPECT_EQ(b->visible, 0);
        int32_t last = start_of_c();
        // Stops in the first think that leaves less than half shown, so the segment is caught
        // partway. The limit of 20 keeps a stuck slide from looping on.
        for (int i = 0; i < 20 && b->shown > 0.0f; i++) {
            WG_Send(label->widget, MSG_THINK, 16, 0, nullptr);
            int32_t now = start_of_c();
            // Equal positions are allowed because whole pixels can repeat from one think to the
            // next.
            EXPECT_LE(now, last) << "the follower only moves toward the label's start";
            last = now;
            if (b->shown < 0.5f) {
                break;
            }
        }
        float halfway = b->shown;
        ASSERT_GT(halfway, 0.0f);
        ASSERT_LT(halfway, 0.6f);
        // The third segment must lie strictly between 64, where it would be with the second gone,
        // and 128, where it started.
        EXPECT_GT(start_of_c(), 64);
        EXPECT_LT(start_of_c(), 128);
        // Shown again before it vanished: it goes on from where it is.
        UI_ShowLabelSegment(b, 1, 1);
        // The turn keeps the present amount. Restarting from 0 or 1 would make the followers jump.
        EXPECT_EQ(b->shown, halfway);
        int32_t widest = 0;
        for (int i = 0; i < 100 && b->shown < 1.0f; i++) {
            WG_Send(label->widget, MSG_THINK, 16, 0, nullptr);
            // The overshoot lasts for part of the slide, so the widest value seen is kept; the
            // final width is back at 64.
            widest = std::max(widest, HolderRight(b) - HolderLeft(b));
        }
        EXPECT_GT(widest, 64) << "the back easing overshoots before it settles";
        EXPECT_EQ(HolderRight(b) - HolderLeft(b), 64);
        EXPECT_EQ(start_of_c(), 128);
        EXPECT_EQ(a->shown, 1.0f);
    }
}

TEST_F(RibbonTest, IconChangesReverseFromWhereThePictureIs) {
    label_segment_t *s = UI_AddLabelSegment(label, 64);
    s->icon_flags = ICON_CENTER_X | ICON_CENTER_Y | ICON_NO_HIT;
    r_image_t *one = R_GetMedia("cvl_ribbon_undo.png");
    r_image_t *two = R_GetMedia("cvl_ribbon_redo.png");
    r_image_t *three = R_GetMedia("cvl_ribbon_zoom.png");
    ASSERT_TRUE(one && two && three);

    UI_SetLabelIcon(s, ICON_TRANSITION_NONE, one);
    i_icon_t *first = s->icon[s->icon_index];
    ASSERT_NE(first, nullptr);
    // Setting the picture already shown must keep the icon object and start no change, even though
    // a direction is given.
    UI_SetLabelIcon(s, ICON_TRANSITION_FROM_LEFT, one);
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_NONE) << "the same picture again changes nothing";
    EXPECT_EQ(s->icon[s->icon_index], first);

    UI_SetLabelIcon(s, ICON_TRANSITION_FROM_BELOW, two);
    EXPECT_EQ(s->icon_progress, 0.0f);
    int32_t index_of_two = s->icon_index;
    // 3.3 per second: about 152 ms reach the middle.
    WG_Send(s->widget, MSG_THINK, 152, 0, nullptr);
    float half = s->icon_progress;
    EXPECT_NEAR(half, 0.5f, 0.01f);

    // Only two slots exist, so the third picture takes the slot of the first, which is dropped.
    // The second turns from incoming to outgoing, and the progress is mirrored, from about 0.502
    // to 0.498, so that it carries on from its present place.
    UI_SetLabelIcon(s, ICON_TRANSITION_FROM_ABOVE, three);
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_FROM_ABOVE);
    EXPECT_NE(s->icon_index, index_of_two) << "the slots swap";
    EXPECT_FLOAT_EQ(s->icon_progress, 1.0f - half);
    EXPECT_EQ(s->icon[s->icon_index]->image, three);
    EXPECT_EQ(s->icon[index_of_two]->image, two);
    WG_Send(s->widget, MSG_THINK, 0, 0, nullptr);
    float t = Math_SmoothStep(s->icon_progress);
    int32_t r = 24;
    // At rest the top is 7 and the travel is 24. From above, the new picture runs from -17 to 7
    // and the old one from 7 to 31. Here t is just under 0.5, so the whole-number part of 24 * t
    // is 11: the tops are -6 and 18. Both use the same cut value, which keeps them exactly 24
    // apart.
    EXPECT_EQ(s->icon[s->icon_index]->widget->edge_value[WG_AT_TOP], 7 + (int32_t)(r * t) - r);
    EXPECT_EQ(s->icon[index_of_two]->widget->edge_value[WG_AT_TOP], 7 + (int32_t)(r * t));
    EXPECT_NEAR(s->icon[s->icon_index]->opacity, t * t, 1e-6);

    // About 152 ms remain, roughly ten thinks, so 30 are enough.
    for (int i = 0; i < 30 && s->icon_transition; i++) {
        WG_Send(s->widget, MSG_THINK, 16, 0, nullptr);
    }
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_NONE);
    EXPECT_EQ(s->icon[s->icon_index ^ 1], nullptr) << "the old picture goes once the change ends";
    EXPECT_EQ(s->icon[s->icon_index]->opacity, 1.0f);
    // A null picture empties the current slot.
    UI_SetLabelIcon(s, ICON_TRANSITION_NONE, nullptr);
    EXPECT_EQ(s->icon[s->icon_index], nullptr);
}

TEST_F(RibbonTest, TextsAreCutToTheirRoom) {
    label_segment_t *s = UI_AddTextSegment(label, 64);
    std::u16string long_caption(200, u'c');
    UI_SetLabelCaption(s, long_caption.c_str());
    // Caption and value text have separate limits, 129 and 255 characters; longer text is cut and
    // not refused.
    EXPECT_EQ(Str_WideLength(s->caption), 129);
    std::u16string long_value(2000, u'v');
    UI_SetLabelValueText(s, u"%s", long_value.c_str());
    EXPECT_EQ(Str_WideLength(s->value_text->text), 255);
    UI_SetLabelValueText(s, u"%.0f%%", 42.0f);
    EXPECT_EQ(std::u16string(s->value_text->text), u"42%");

    label_segment_t *plain = UI_AddLabelSegment(label, 64);
    UI_SetLabelValueText(plain, u"ignored");  // no value text item: nothing to do
    EXPECT_EQ(plain->value_text, nullptr);

    // Small sizes get one decimal and larger ones none. 7.25 is exact in binary, so it is a true
    // tie, and the expected text is the lower 7.2.
    brush.params.size = 7.25f;
    UI_FormatSizeLabel(s, &brush);
    EXPECT_EQ(std::u16string(s->caption), u"7.2 px");
    brush.params.size = 12.6f;
    UI_FormatSizeLabel(s, &brush);
    EXPECT_EQ(std::u16string(s->caption), u"13 px");
    brush.params.opacity = 0.4f;
    UI_FormatPercentLabel(s, &brush);
    EXPECT_EQ(std::u16string(s->caption), u"40%");
}

TEST_F(RibbonTest, LineModePicturesAndDirection) {
    label_segment_t *s = UI_AddLabelSegment(label, 64);
    // The third argument is the mode shown before and the fourth turns the slide on. With 0 there
    // the picture changes at once, although 3 is higher than 0. The new mode is returned.
    EXPECT_EQ(UI_SetLabelValueIcon(s, 3, 0, 0), 3);
    EXPECT_EQ(s->icon[s->icon_index]->image, R_GetMedia("cvl_ribbon_stroke_ruler.png"));
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_NONE);
    UI_SetLabelValueIcon(s, 1, 3, 1);
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_FROM_ABOVE) << "a lower mode comes from above";
    EXPECT_EQ(s->icon[s->icon_index]->image, R_GetMedia("cvl_ribbon_stroke_smoothing.png"));
    // No think has run since the last call, so this change arrives while the slide from above is
    // still under way, and the direction must follow the new pair, 1 to 4.
    UI_SetLabelValueIcon(s, 4, 1, 1);
    EXPECT_EQ(s->icon_transition, ICON_TRANSITION_FROM_BELOW);
    EXPECT_EQ(s->icon[s->icon_index]->image, R_GetMedia("cvl_quest.png")) << "the circle mode has no picture";
}

TEST_F(RibbonTest, DisabledSegmentGreysItsItemsAndDoesNotSink) {
    label_segment_t *s = UI_AddTextSegment(label, 64);
    UI_SetLabelIcon(s, ICON_TRANSITION_NONE, R_GetMedia("cvl_ribbon_undo.png"));
    // Both items have to follow the segment: the value text and the icon are widgets with an
    // enabled state of their own.
    UI_EnableLabelSegment(s, 0);
    EXPECT_EQ(s->value_text->widget->enabled, 0);
    EXPECT_EQ(s->icon[s->icon_index]->widget->enabled, 0);
    MousePress(CenterX(s), RowY(s));
    WG_Send(s->widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(s->value_text->widget->edge_value[WG_AT_TOP], 7) << "only an enabled segment sinks when pressed";
    // Released before the segment is enabled, so that the press below is a new one.
    MouseRelease(CenterX(s), RowY(s));
    UI_EnableLabelSegment(s, 1);
    MousePress(CenterX(s), RowY(s));
    WG_Send(s->widget, MSG_THINK, 16, 0, nullptr);
    // A pressed segment sinks its items by one pixel, from 7 to 8.
    EXPECT_EQ(s->value_text->widget->edge_value[WG_AT_TOP], 8);
    MouseRelease(CenterX(s), RowY(s));
}

TEST_F(RibbonTest, TheDebugVariableHidesTheLabel) {
    UI_AddLabelSegment(label, 64);
    com.skip_render_ribbon.value = 1;
    // The variable is read in the label's think, so that think has to keep running while the label
    // is hidden; otherwise setting the variable back to 0 could not bring it back.
    WG_Send(label->widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(label->widget->visible, 0);
    com.skip_render_ribbon.value = 0;
    WG_Send(label->widget, MSG_THINK, 16, 0, nullptr);
    EXPECT_EQ(label->widget->visible, 1);
}

}  // namespace
