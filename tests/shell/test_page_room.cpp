// Pages at 200 % in the window the program builds, in the room a small
// screen leaves: the export tool's options page hangs under the ribbon and
// leaves every ribbon control within reach of a pointer or a pen.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel_local.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "tests/shell/product_window.h"

extern const char16_t *textComHeight;
extern const char16_t *textComCancel;
extern const char16_t *textComExport;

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
    // The tool's label has slid into the ribbon.
    for (int i = 0; i < 400 && UI_GetRibbon()->transition; i++) {
        Frame();
    }
    ASSERT_EQ(UI_GetRibbon()->transition, 0);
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

}  // namespace
