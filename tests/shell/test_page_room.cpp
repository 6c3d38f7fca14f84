// Pages and ribbon fields at 200 % in the window the program builds, in the
// room a small screen leaves: the export tool's options page hangs under the
// ribbon and leaves every ribbon control within reach of a pointer or a pen;
// the canvas frame's fields keep what was typed when Tab leaves them, and
// Done on an unchanged frame leaves no step to undo.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "server/sv_query.h"
#include "corvella/texts/text.h"
#include "tests/shell/product_window.h"
#include "win/win_keys.h"
#include "win/win_language.h"

extern const char16_t *textComHeight;
extern const char16_t *textComCancel;
extern const char16_t *textComExport;
extern const char16_t *textComWidth;
extern const char16_t *textComDone;

namespace {

constexpr int32_t kRoomHeight = 680;

class PageRoom : public ProductWindow {
  protected:
    void SetUp() override {
        scale_level = 3;
        page_width = 2480;
        page_height = 3508;
        ProductWindow::SetUp();
        // The height a 1280 x 720 screen leaves the window above its task bar.
        WG_SetBottom(root, WG_EDGE_HEIGHT, kRoomHeight);
        Settle();
    }

    // Every segment of the ribbon's labels that shows and takes a press.
    std::vector<label_segment_t *> Controls() {
        std::vector<label_segment_t *> out;
        ribbon_t *r = UI_GetRibbon();
        if (!r) {
            return out;
        }
        for (ribbon_label_t *l : {r->label[r->slot], r->quick}) {
            for (label_segment_t *s = l ? l->first : nullptr; s && s != (label_segment_t *)(void *)&l->first;
                 s = s->next) {
                bool presses = s->command || s->panel_id || s->field || s->combo;
                if (presses && s->visible && !s->dropped && s->holder->visible && WG_GetWidth(s->widget) > 0) {
                    out.push_back(s);
                }
            }
        }
        return out;
    }

    // The ribbon's slide to a new tool's label has run out.
    void SlideOut() {
        Frame();  // the ribbon's think takes up the tool
        for (int i = 0; i < 400 && UI_GetRibbon()->transition; i++) {
            Frame();
        }
        ASSERT_EQ(UI_GetRibbon()->transition, 0);
        Settle();
        // The segments' places follow their holders'.
        WG_UpdateLayout(root);
    }

    label_segment_t *Find(const char16_t *caption) {
        for (label_segment_t *s : Controls()) {
            if (std::u16string(s->caption) == caption) {
                return s;
            }
        }
        return nullptr;
    }

    // Canvas > Canvas frame size...: on a page, the resize tool on its frame.
    void OpenFrameSize() {
        Com_RunAction(ACTION_TOOL_CROP);
        SlideOut();
        ASSERT_EQ(com.selected_tool, TOOL_RESIZE);
    }

    // Clears a focused field as a person does (End, then Backspace) and
    // types the text.
    void Type(widget_t *field, const char *text) {
        Key(KEY_END);
        for (int i = 0; i < 12; i++) {
            Key(KEY_BACKSPACE);
        }
        for (const char *c = text; *c; c++) {
            WG_Send(field, MSG_CHAR, *c, 0, nullptr);
        }
    }

    static int32_t FrameWidth() {
        snapshot_t *s = sv_current_snapshot;
        return s->frameMaxs[0] - s->frameMins[0];
    }

    static bool Inside(const widget_t *w, const widget_t *ancestor) {
        for (; w; w = w->parent) {
            if (w == ancestor) {
                return true;
            }
        }
        return false;
    }
};

std::string Narrow(const char16_t *text) {
    std::string out;
    for (; text && *text; text++) {
        out += *text < 0x80 ? (char)*text : '?';
    }
    return out;
}

// File > Export > Everything: the options page comes with the tool. Hung
// under the ribbon it covers none of the tool's controls (Width, Height,
// Export, Cancel) nor the quick label's; each is what a press at its middle
// reaches. Taller than the room below, the page is cut to the window and
// scrolls, its Export button in the window. A pointer reaches the tool's
// Cancel while the page is up, and it closes the page with the tool.
TEST_F(PageRoom, TheExportPageLeavesEveryRibbonControlWithinReach) {
    Com_RunAction(ACTION_FILE_EXPORT);
    Settle();
    ASSERT_NO_FATAL_FAILURE(SlideOut());
    ASSERT_EQ(com.selected_tool, TOOL_EXPORT);
    panel_t *panel = OpenPanel(PANEL_EXPORT);
    ASSERT_NE(panel, nullptr) << "the export page comes with the tool";
    WG_UpdateLayout(root);
    const wg_rect_t page = *WG_GetFrameRect(panel->widget);
    EXPECT_GE(page.y0, WG_CalcBottom(ui.top_bar) - 1) << "the page hangs under the top bar";
    EXPECT_LE(page.y1, kRoomHeight) << "the page is cut to the window";
    EXPECT_TRUE(panel->scrolls) << "a page taller than the room below scrolls";
    ASSERT_NE(panel->wide_button, nullptr);
    EXPECT_LE(WG_GetBottom(panel->wide_button->widget), kRoomHeight) << "Export stays in the window";

    std::vector<label_segment_t *> controls = Controls();
    ASSERT_GE(controls.size(), 8u);
    label_segment_t *height = nullptr, *cancel = nullptr;
    for (label_segment_t *s : controls) {
        SCOPED_TRACE(Narrow(s->caption));
        const wg_rect_t r = *WG_GetFrameRect(s->widget);
        bool overlaps = r.x0 < page.x1 && page.x0 < r.x1 && r.y0 < page.y1 && page.y0 < r.y1;
        EXPECT_FALSE(overlaps) << "the page covers the control: " << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1 << " page " << page.x0 << "," << page.y0 << "-" << page.x1 << "," << page.y1;
        widget_t *hit = WG_HitTest(root, MidX(s->widget), MidY(s->widget));
        EXPECT_TRUE(Inside(hit, s->widget)) << "a press at the control's middle reaches another widget";
        height = s->field && std::u16string(s->caption) == textComHeight ? s : height;
        cancel = std::u16string(s->caption) == textComCancel ? s : cancel;
    }
    ASSERT_NE(height, nullptr);
    ASSERT_NE(cancel, nullptr);

    // The Height field takes the keyboard from a click.
    Click(MidX(height->field->widget), MidY(height->field->widget));
    Frame(16, 2);
    EXPECT_EQ(WG_GetFocus(), height->field->widget);
    Click(MidX(cancel->widget), MidY(cancel->widget));
    Settle();
    EXPECT_NE(com.selected_tool, TOOL_EXPORT) << "Cancel leaves the export tool";
    EXPECT_EQ(OpenPanel(PANEL_EXPORT), nullptr) << "and the page goes with it";
}

// A number typed into the frame's Width and left with Tab is the frame's
// width, as Return makes it, rather than the old width shown again; the
// field Tab reaches takes the keyboard.
TEST_F(PageRoom, TabKeepsTheWidthTypedIntoTheCanvasFrame) {
    ASSERT_NO_FATAL_FAILURE(OpenFrameSize());
    ASSERT_EQ(FrameWidth(), page_width);
    label_segment_t *width = Find(textComWidth), *height = Find(textComHeight);
    ASSERT_NE(width, nullptr);
    ASSERT_NE(height, nullptr);
    Click(MidX(width->field->widget), MidY(width->field->widget));
    Frame(16, 2);
    ASSERT_EQ(WG_GetFocus(), width->field->widget);
    Type(width->field->widget, "2000");
    Key(KEY_TAB);
    Frame(16, 3);
    EXPECT_EQ(WG_GetFocus(), height->field->widget) << "Tab moves on to Height";
    EXPECT_EQ(FrameWidth(), 2000) << "the typed width is the frame's";
    EXPECT_EQ(std::u16string(I_FieldGetText(width->field, 0)), u"2000");
    // Escape in the next field leaves the typed width alone.
    Key(KEY_ESCAPE);
    Frame(16, 2);
    EXPECT_EQ(FrameWidth(), 2000);
}

// Done on the frame the document had leaves no "Resize canvas" step behind;
// Done on a changed frame keeps its one step.
TEST_F(PageRoom, DoneOnAnUnchangedCanvasFrameAddsNoStep) {
    const int32_t start = SV_CurrentStepId();
    ASSERT_NO_FATAL_FAILURE(OpenFrameSize());
    label_segment_t *done = Find(textComDone);
    ASSERT_NE(done, nullptr);
    Click(MidX(done->widget), MidY(done->widget));
    SlideOut();
    EXPECT_NE(com.selected_tool, TOOL_RESIZE);
    EXPECT_EQ(SV_CurrentStepId(), start) << "a step that undoes nothing";
    std::vector<int32_t> steps(SV_ListSteps(nullptr, 0));
    steps.resize(SV_ListSteps(steps.data(), (int32_t)steps.size()));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), start) << "nor one to redo";

    ASSERT_NO_FATAL_FAILURE(OpenFrameSize());
    label_segment_t *width = Find(textComWidth);
    ASSERT_NE(width, nullptr);
    Click(MidX(width->field->widget), MidY(width->field->widget));
    Frame(16, 2);
    Type(width->field->widget, "2000");
    Key(KEY_ENTER);
    Frame(16, 2);
    done = Find(textComDone);
    ASSERT_NE(done, nullptr);
    Click(MidX(done->widget), MidY(done->widget));
    SlideOut();
    EXPECT_NE(SV_CurrentStepId(), start) << "a changed frame is one step";
    EXPECT_EQ(FrameWidth(), 2000);
}

// File > Export...: the options page comes with the tool, whose label the
// ribbon has not shown yet when the page opens. The page's arrow points at
// the label's Export segment, in the person's language and at their scale,
// as when the segment itself is pressed.
struct ArrowCase {
    const char *name;
    int32_t scale_level;
    int32_t language;
};

class ExportArrow : public ProductWindow, public ::testing::WithParamInterface<ArrowCase> {
  protected:
    void SetUp() override {
        scale_level = GetParam().scale_level;
        page_width = 2480;
        page_height = 3508;
        ProductWindow::SetUp();
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        win_dictionary = dictionary_list;
        win_language = GetParam().language;
        Win_ApplyDictionary(win_language);
        R_SetLanguage(win_language);
        Settle();
    }
    void TearDown() override {
        win_language = saved_language;
        Win_ApplyDictionary(saved_language);
        R_SetLanguage(saved_language);
        win_dictionary = saved_dictionary;
        ProductWindow::TearDown();
    }
    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = 0;
};

TEST_P(ExportArrow, ThePagePointsAtTheExportSegment) {
    Com_RunAction(ACTION_FILE_EXPORT);
    ASSERT_EQ(com.selected_tool, TOOL_EXPORT);
    panel_t *panel = OpenPanel(PANEL_EXPORT);
    ASSERT_NE(panel, nullptr) << "the export page comes with the tool";
    Settle();
    for (int i = 0; i < 400 && UI_GetRibbon()->transition; i++) {
        Frame();
    }
    Settle();
    label_segment_t *segment = Segment([](const label_segment_t *s) { return s->panel_id == PANEL_EXPORT; });
    ASSERT_NE(segment, nullptr);
    WG_UpdateLayout(root);
    const wg_rect_t seg = *WG_GetFrameRect(segment->widget);
    const wg_rect_t page = *WG_GetFrameRect(panel->widget);
    const int32_t middle = (seg.x0 + seg.x1) / 2;
    EXPECT_NEAR(panel->x, middle, 1) << "the page hangs from the segment " << seg.x0 << "-" << seg.x1;
    EXPECT_NEAR(panel->y, seg.y1, 1) << "the page hangs below the segment's bottom " << seg.y1;

    // The arrow as drawn: between the bar's bottom and the page's top, over
    // the page's width (the rulers beside it carry light marks of their
    // own), the window is dark but for the arrow's light filling.
    screen_t screen = Screen();
    int32_t x0 = kWidth, x1 = -1, top = kHeight;
    for (int32_t y = WG_CalcBottom(ui.top_bar); y < page.y0; y++) {
        for (int32_t x = page.x0; x < page.x1; x++) {
            if (screen.Luma(x, y) > 100) {
                x0 = x < x0 ? x : x0;
                x1 = x > x1 ? x : x1;
                top = y < top ? y : top;
            }
        }
    }
    ASSERT_GE(x1, x0) << "no arrow above the page";
    EXPECT_NEAR(top, seg.y1, UI_Scale(3)) << "the arrow's tip stands apart from the segment's bottom " << seg.y1;
    EXPECT_GE(x0, seg.x0) << "the arrow " << x0 << "-" << x1 << " points beside the segment " << seg.x0 << "-" << seg.x1;
    EXPECT_LE(x1, seg.x1) << "the arrow " << x0 << "-" << x1 << " points beside the segment " << seg.x0 << "-" << seg.x1;
    EXPECT_NEAR((x0 + x1) / 2, middle, UI_Scale(3)) << "the arrow's tip stands under the segment's middle";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportArrow,
                         ::testing::Values(ArrowCase{"French100", 0, LANGUAGE_FRENCH},
                                           ArrowCase{"Japanese200", 3, LANGUAGE_JAPANESE}),
                         [](const ::testing::TestParamInfo<ArrowCase> &info) { return std::string(info.param.name); });

}  // namespace
