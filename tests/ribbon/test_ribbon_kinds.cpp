// The ribbon and its label kinds: which label each tool gets, the slide
// between labels, the mirrored order, the quick label, and the commands of
// the tool labels (rotate, hand, export, move, expose, zoom).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_local.h"
#include "server/sv_public.h"
#include "utilities/mt_system.h"
#include "tests/ribbon/ribbon_fixture.h"

namespace {

// The segments form a ring closed through the label itself: the last one's next holds the address
// of label->first, cast to a segment. That address is only the end mark and must not be read as a
// segment. A label whose first points at that mark gives an empty vector. The vector holds the
// label's own nodes, not copies, so a later change to a segment shows through it.
std::vector<label_segment_t *> Segments(ribbon_label_t *label) {
    std::vector<label_segment_t *> out;
    for (label_segment_t *s = label->first; s != (label_segment_t *)(void *)&label->first; s = s->next) {
        out.push_back(s);
    }
    return out;
}

// Copying into a string makes the comparisons below compare the text and not two addresses.
std::u16string Caption(const label_segment_t *s) { return s->caption; }

// Gives the first match in list order, or nullptr when no segment has the caption. The match is on
// the present text, so a segment whose caption changes during a think has to be looked up by its
// new one.
label_segment_t *ByCaption(ribbon_label_t *label, const std::u16string &caption) {
    for (label_segment_t *s : Segments(label)) {
        if (Caption(s) == caption) {
            return s;
        }
    }
    return nullptr;
}

TEST_F(RibbonTest, EveryToolGetsItsLabelAndTheRestTheQuestionMark) {
    // The picture is what tells the labels apart here. Some tools share one: export has the slice
    // picture, background the picker's, and crop that of resize, so a mix-up inside such a pair
    // would not show in this table.
    const struct {
        int32_t tool;
        const char *icon;
    } rows[] = {
        {TOOL_PAINT, "cvl_tool_paint.png"},      {TOOL_PIXEL, "cvl_tool_pixel.png"},
        {TOOL_ERASER, "cvl_tool_erase.png"},     {TOOL_SMUDGE, "cvl_tool_smudge.png"},
        {TOOL_BUCKET, "cvl_tool_bucket.png"},    {TOOL_PICKER, "cvl_tool_picker.png"},
        {TOOL_RULER, "cvl_ribbon_stroke_ruler.png"}, {TOOL_MOVE, "cvl_tool_move.png"},
        {TOOL_MAGIC, "cvl_tool_magic.png"},      {TOOL_LASSO, "cvl_tool_lasso.png"},
        {TOOL_RECTANGLE, "cvl_tool_rect.png"},   {TOOL_GRADIENT, "cvl_tool_gradient.png"},
        {TOOL_SLICE, "cvl_tool_slice.png"},      {TOOL_ZOOM, "cvl_quest.png"},
        {TOOL_ROTATE, "cvl_tool_rotate.png"},    {TOOL_HAND, "cvl_tool_hand.png"},
        {TOOL_EXPORT, "cvl_tool_slice.png"},     {TOOL_EXPOSE, "cvl_ribbon_zoom.png"},
        {TOOL_BACKGROUND, "cvl_tool_picker.png"}, {TOOL_CROP, "cvl_tool_resize.png"},
        {TOOL_RESIZE, "cvl_tool_resize.png"},    {TOOL_TRANSFORM, "cvl_tool_transform.png"},
        {TOOL_ADJUST_VALUE, "cvl_tool_adjust.png"}, {TOOL_ALPHA, "cvl_tool_adjust.png"},
        {TOOL_BRUSH_ANGLE, "cvl_quest.png"},     {TOOL_BRUSH_SIZE, "cvl_quest.png"},
        {TOOL_NOP, "cvl_quest.png"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tool);
        // The lookup returns a creating function, which is called at once. It therefore has to
        // return something callable even for tools that end up with the question mark.
        ribbon_label_t *made = UI_FindRibbonLabelKind(row.tool)(ribbon);
        ASSERT_NE(made, nullptr);
        label_segment_t *tool = made->first;
        ASSERT_NE(tool->icon[tool->icon_index], nullptr);
        EXPECT_EQ(tool->icon[tool->icon_index]->image, R_GetMedia(row.icon));
        EXPECT_EQ(Caption(tool), u"Tool");
        // Both tests depend on the order of the tool ids. An id inserted between TOOL_ADJUST_VALUE
        // and TOOL_ALPHA, or added after TOOL_BRUSH_ANGLE, is expected to have the bare
        // two-segment label as soon as it gets a row.
        bool adjustment = row.tool >= TOOL_ADJUST_VALUE && row.tool <= TOOL_ALPHA;
        if (adjustment || row.tool >= TOOL_BRUSH_ANGLE || row.tool == TOOL_NOP) {
            EXPECT_EQ(Segments(made).size(), 2u) << "the tool's picture and its spacer, nothing else";
        }
        // One think takes the label past its creation before it is destroyed and the next row
        // builds its own on the same ribbon.
        Think(16);
        WG_Destroy(made->widget);
    }
}

TEST_F(RibbonTest, AMirroredRibbonKeepsSizeLeftOfOpacityAndUndoLeftOfRedo) {
    for (int flip = 0; flip < 2; flip++) {
        SCOPED_TRACE(flip);
        // Has to be set before the labels are created: flipped is checked right after creation,
        // with no think in between.
        host_values.flip_ribbon = flip;
        ribbon_label_t *paint = UI_CreatePaintLabel(ribbon);
        ribbon_label_t *quick = UI_CreateRibbonQuickLabel(ribbon);
        EXPECT_EQ(paint->flipped, flip);
        // The quick label runs from the opposite side, so its flag is the inverse: flip 0 gives
        // paint 0 and quick 1.
        EXPECT_EQ(quick->flipped, 1 - flip);
        Think(0);
        label_segment_t *size = nullptr, *opacity = nullptr;
        // Size and opacity are found by their drag flags and not by their place in the list,
        // because their order on screen is the very thing compared below.
        for (label_segment_t *s : Segments(paint)) {
            if (s->flags & SEGF_DRAG_SIZE) {
                size = s;
            }
            if (s->flags & SEGF_DRAG_OPACITY) {
                opacity = s;
                EXPECT_TRUE(s->flags & SEGF_TRYOUT);
            }
        }
        ASSERT_TRUE(size && opacity);
        EXPECT_LT(CenterX(size), CenterX(opacity));
        label_segment_t *undo = ByCaption(quick, u"Undo"), *redo = ByCaption(quick, u"Redo");
        ASSERT_TRUE(undo && redo);
        EXPECT_LT(CenterX(undo), CenterX(redo));
        // The layers button and its spacers keep the standard width together.
        std::vector<label_segment_t *> q = Segments(quick);
        EXPECT_EQ(q[0]->width + q[1]->width + q[2]->width, 64);
        WG_Destroy(paint->widget);
        WG_Destroy(quick->widget);
    }
    // host_values is shared with the other tests, so the plain order is put back.
    host_values.flip_ribbon = 0;
}

TEST_F(RibbonTest, QuickLabelFollowsZoomHistoryAndHidesTheUpdateHint) {
    ribbon_label_t *quick = UI_CreateRibbonQuickLabel(ribbon);
    label_segment_t *update = ByCaption(quick, u"Update");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->visible, 0) << "no build list: no hint";
    // Zoom counts outward: 1.0 reads as 50%, and the expose label's OUT command raises its value.
    com.camera.zoom = 1.0f;
    Think(16);
    EXPECT_NE(ByCaption(quick, u"50%"), nullptr);
    label_segment_t *undo = ByCaption(quick, u"Undo");
    // Compared with the live answer and not a fixed 0 or 1, so the check holds whatever the
    // history contains.
    EXPECT_EQ(undo->enabled, Com_IsActionAvailable(ACTION_HISTORY_UNDO));
    // Toggling the tool bar's side changes the first spacer between 13 and
    // 7 and the second with it.
    std::vector<label_segment_t *> q = Segments(quick);
    EXPECT_EQ(q[0]->width, 13);
    host_values.flip_toolbar = !host_values.flip_toolbar;
    Think(16);
    EXPECT_EQ(q[0]->width, 7);
    // The spacers and the button between them add up to 64. With 7 in front and 36 for the button,
    // 21 remain; with 13 in front it would be 15.
    EXPECT_EQ(q[2]->width, 64 - 7 - 36);
    host_values.flip_toolbar = !host_values.flip_toolbar;
}

TEST_F(RibbonTest, TheUpdateHintShowsOnceTheBuildListHoldsANewerBuild) {
    ribbon_label_t *quick = UI_CreateRibbonQuickLabel(ribbon);
    label_segment_t *update = ByCaption(quick, u"Update");
    ASSERT_NE(update, nullptr);
    // One above the running build is the smallest version that counts as newer. The number packs
    // three parts, the lower two with four decimal digits each: 100020003 becomes 1.2.3. Adding
    // before splitting lets a last part of 9999 carry over correctly.
    int64_t v = DT_OwnVersion() + 1;
    std::string key = "corvella." + std::to_string(v / 100000000) + "." + std::to_string(v / 10000 % 10000) + "." +
                      std::to_string(v % 10000) + "." + DT_PlatformName() + ".exe.gz";
    ASSERT_EQ(DT_SetBuildList(("<Key>" + key + "</Key><Size>10</Size>").c_str()), 1);
    int32_t saved_frame = win_frame_count;
    // 241 leaves a remainder of 1 when divided by 240, while 480 and 720 below are whole
    // multiples, so the newly set list is first noticed at 480.
    win_frame_count = 241;
    Think(16);
    EXPECT_EQ(update->visible, 0) << "the list is asked every 240 frames only";
    win_frame_count = 480;
    Think(16);
    EXPECT_EQ(update->visible, 1);
    // With the list gone, the think at frame 720 has nothing newer to find, which shows that the
    // hint does not depend on the list staying loaded.
    DT_FreeBuildList();
    win_frame_count = 720;
    Think(16);
    EXPECT_EQ(update->visible, 1) << "once found, the hint stays";
    ui.update_hint_dismissed = 1;
    Think(16);
    EXPECT_EQ(update->visible, 0) << "a dismissed hint goes";
    ui.update_hint_dismissed = 0;
    win_frame_count = saved_frame;
    WG_Destroy(quick->widget);
}

TEST_F(RibbonTest, TheRibbonSlidesToTheSelectedToolsLabel) {
    widget_t *w = UI_CreateRibbon(top_bar);
    PlaceWidget(w, 0, 0, 1000, 60);
    ribbon_t *r = UI_GetRibbon();
    ASSERT_NE(r, nullptr);
    // A new ribbon starts on the selected tool's label without a slide.
    EXPECT_EQ(r->tool, com.selected_tool);
    EXPECT_EQ(r->transition, 0);
    // The starting tool is whatever was selected before this test, so the expected direction is
    // worked out from its id.
    int32_t first = r->tool;
    com.selected_tool = TOOL_HAND;
    Think(100);  // the first think after a rest
    EXPECT_EQ(r->transition, first <= TOOL_HAND ? 4 : 3) << "a higher id comes from below";
    // There are two slots, and slot ^ 1 is the other one. The pointer is kept to check later that
    // the label that slid in is the one that remains.
    ribbon_label_t *hand = r->label[r->slot];
    ASSERT_NE(r->label[r->slot ^ 1], nullptr) << "the old label stays while it slides out";
    EXPECT_EQ(r->progress, 0.0f) << "the time before the change is not the slide's";
    EXPECT_EQ(r->holder[r->slot ^ 1]->transition_progress, 1.0f) << "the old label is drawn in place";
    EXPECT_EQ(r->holder[r->slot]->transition_progress, 0.0f) << "the new label is not drawn yet";
    EXPECT_FALSE(w->flags & WG_FLAG_CLIP_CHILDREN) << "nothing moved yet, so nothing is clipped anew";
    Think(16);
    // At 3.3 per second, 16 ms add 0.0528. A whole slide takes about 303 ms, or 19 such thinks, so
    // the limit of 40 below leaves room and still ends if the slide hangs.
    EXPECT_NEAR(r->progress, 16 / 1000.0f * 3.3f, 1e-5f);
    EXPECT_TRUE(w->flags & WG_FLAG_CLIP_CHILDREN);
    for (int i = 0; i < 40 && r->transition; i++) {
        Think(16);
    }
    EXPECT_EQ(r->transition, 0);
    // One further think gives the ribbon its chance to drop the old label after the slide has
    // ended.
    Think(16);
    EXPECT_EQ(r->label[r->slot ^ 1], nullptr);
    EXPECT_EQ(r->label[r->slot], hand);
    com.selected_tool = TOOL_PAINT;
    Think(16);
    EXPECT_EQ(r->transition, 3) << "a lower id comes from above";

    // A strip too narrow for both labels squeezes them alike.
    PlaceWidget(w, 0, 0, 300, 60);
    // The new width of 300 has to reach the layout before the think that works out the squeeze.
    WG_UpdateLayout(w);
    Think(16);
    EXPECT_GT(r->quick->shrink, 0);
    EXPECT_EQ(r->quick->shrink, r->label[r->slot]->shrink);
    WG_Destroy(w);
    // The global pointer must be cleared along with the widget, or later callers would get a
    // destroyed ribbon.
    EXPECT_EQ(UI_GetRibbon(), nullptr);
}

TEST_F(RibbonTest, RotateButtonSnapsOrResets) {
    ribbon_label_t *rotate = UI_CreateRotateLabel(ribbon);
    label_segment_t *button = Segments(rotate).back();
    // The nearest quarter turn decides. 46 is closest to 90 and 300 to 270, so those snap. 44 is
    // closest to 0, which is a reset. 90 already lies on a quarter turn, so there is nothing to
    // snap to and it goes back to 0.
    const struct {
        float rotation;
        const char16_t *caption;
        float after;
    } rows[] = {{44.0f, u"Reset", 0.0f}, {46.0f, u"Snap", 90.0f}, {90.0f, u"Reset", 0.0f}, {300.0f, u"Snap", 270.0f}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rotation);
        // Camera and target get the same angle, so the view is at rest when the label picks its
        // caption.
        com.target.rotation = com.camera.rotation = row.rotation;
        Think(16);
        EXPECT_EQ(button->visible, 1);
        EXPECT_EQ(Caption(button), row.caption);
        // Both captions send this one command; the rotation, not the caption, decides the outcome.
        WG_Send(rotate->notify, ROTATE_CMD_RESET, 0, 0, nullptr);
        EXPECT_FLOAT_EQ(com.target.rotation, row.after);
    }
    com.target.rotation = com.camera.rotation = 0.0f;
    Think(16);
    EXPECT_EQ(button->visible, 0) << "nothing to reset at 0";
    WG_Send(rotate->notify, ROTATE_CMD_TYPED, 0, 0, (void *)u"370");
    EXPECT_NEAR(com.target.rotation, 10.0f, 0.01f) << "a typed angle wraps";
}

TEST_F(RibbonTest, HandFieldsMoveThePanWithinLimits) {
    ribbon_label_t *hand = UI_CreateHandLabel(ribbon);
    std::vector<label_segment_t *> s = Segments(hand);
    // The last two segments are the x and y fields; one typed command below commits both.
    label_segment_t *x = s[s.size() - 2], *y = s.back();
    I_FieldSetText(x->field, u"250000");
    I_FieldSetText(y->field, u"-12.5");
    WG_Send(hand->notify, LABEL_CMD_TYPED, 0, 0, nullptr);
    // 250000 is cut to the limit of 100000, and the next think writes the cut value back into the
    // field.
    EXPECT_EQ(com.target.x, 100000.0f);
    EXPECT_EQ(com.target.y, -12.0f) << "rounded half up";
    Think(16);
    EXPECT_EQ(std::u16string(I_FieldGetText(x->field, 0)), u"100000");
    EXPECT_EQ(x->panel_id, PANEL_NUMPAD);
}

TEST_F(RibbonTest, ExportRectangleKeepsAtLeastAPixelAndStaysOnAFixedCanvas) {
    // The array holds left, top, right and bottom, whereas the commit call takes left, top, width
    // and height. A width of 0 and a height of -5 both become 1.
    float *r = com.transform.export_rect;
    UI_CommitExportRect(10, 20, 0, -5);
    EXPECT_EQ(r[2] - r[0], 1.0f);
    EXPECT_EQ(r[3] - r[1], 1.0f);
    OpenDocument("*", true, 400, 300);
    int32_t min[2], max[2];
    ASSERT_TRUE(Com_GetCanvasBounds(min, max));
    UI_CommitExportRect(max[0] + 50, 10, 100, 100);
    EXPECT_EQ(r[0], (float)(max[0] - 1)) << "pulled back to the last column";
    EXPECT_EQ(r[2], (float)max[0]) << "and the width shortened to fit";
    // 1000 exceeds both sides of the 400 by 300 canvas, so both far edges are cut back to the
    // bounds.
    UI_CommitExportRect(min[0] + 10, min[1] + 10, 1000, 1000);
    EXPECT_EQ(r[2], (float)max[0]);
    EXPECT_EQ(r[3], (float)max[1]);
}

TEST_F(RibbonTest, OnlySelectionFallsBackWithoutASelection) {
    // The fallback happens in the label's think, so the label must exist although its pointer is
    // not used. Without a selection mode 2 drops to 0, while mode 1 needs none and stays.
    ribbon_label_t *move = UI_CreateMoveLabel(ribbon);
    com.options.move_mode = 2;
    Think(16);
    EXPECT_EQ(com.options.move_mode, 0);
    com.options.move_mode = 1;
    Think(16);
    EXPECT_EQ(com.options.move_mode, 1);
    (void)move;
}

TEST_F(RibbonTest, ExposeTargetZoomStepsStopAtTheLimits) {
    host_values.zoom_out_limit = 1.0f;
    host_values.expose_target_zoom = 0.5f;
    ribbon_label_t *expose = UI_CreateExposeLabel(ribbon);
    std::vector<label_segment_t *> s = Segments(expose);
    // The label ends with the out button, the value and the in button, in that order.
    label_segment_t *out = s[s.size() - 3], *in = s.back();
    WG_Send(expose->notify, EXPOSE_CMD_OUT, 0, 0, nullptr);
    WG_Send(expose->notify, EXPOSE_CMD_OUT, 0, 0, nullptr);
    Think(16);
    EXPECT_EQ(host_values.expose_target_zoom, 1.0f);
    EXPECT_EQ(out->enabled, 0);
    EXPECT_EQ(in->enabled, 1);
    EXPECT_EQ(std::u16string(s[s.size() - 2]->value_text->text), u"50%");
    // Three steps in from 1.0 reach 0 and stop there, at which point the in button is disabled.
    for (int i = 0; i < 3; i++) {
        WG_Send(expose->notify, EXPOSE_CMD_IN, 0, 0, nullptr);
    }
    Think(16);
    EXPECT_EQ(host_values.expose_target_zoom, 0.0f);
    EXPECT_EQ(in->enabled, 0);
}

TEST_F(RibbonTest, ZoomSnapButtonRoundsToAWholeLevel) {
    // Set before the label is created, because the button's visibility is checked before the first
    // think. 0 is a whole level, so there is nothing to snap.
    com.target.zoom = 0.0f;
    ribbon_label_t *zoom = UI_CreateZoomToolLabel(ribbon);
    label_segment_t *snap = Segments(zoom).back();
    EXPECT_EQ(snap->visible, 0);
    com.target.zoom = 1.5f;
    Think(16);
    EXPECT_EQ(snap->visible, 1);
    WG_Send(zoom->notify, ZOOM_TOOL_CMD_SNAP, 0, 0, nullptr);
    // 1.5 lies midway and goes up to 2.0, unless the largest zoom permitted is lower.
    EXPECT_EQ(com.target.zoom, std::min(2.0f, Com_GetMaxZoom()));
}

}  // namespace
