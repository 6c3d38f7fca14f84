// The history-limit page's "Apply" and "Cancel" as they are drawn on Mesa:
// once the value changes, the row of 42 pixels under it shows the two
// buttons side by side, each 8 pixels inside its half of the row, with its
// label inside its face.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "server/sv_public.h"
#include "tests/panels/panel_fixture.h"

namespace {

class HistoryLimitButtons : public PanelTest {
  protected:
    static int Luma(const screen_pixel_t &p) { return (p.r * 299 + p.g * 587 + p.b * 114) / 1000; }
};

// The longest run of pixels for which `inside` holds along a line of the
// screen, as [first, last].
template <typename F> std::pair<int32_t, int32_t> LongestRun(int32_t from, int32_t to, F inside) {
    std::pair<int32_t, int32_t> best = {0, -1};
    int32_t start = -1;
    for (int32_t i = from; i <= to + 1; i++) {
        bool in = i <= to && inside(i);
        if (in && start < 0) {
            start = i;
        } else if (!in && start >= 0) {
            if (i - 1 - start > best.second - best.first) {
                best = {start, i - 1};
            }
            start = -1;
        }
    }
    return best;
}

TEST_F(HistoryLimitButtons, ApplyAndCancelFillTheirHalvesOfTheRowWithTheirLabelsInside) {
    OpenDocument("*", true);
    panel_t *panel = nullptr;
    struct history_limit_state_t {
        page_t *page;
        history_limit_t record;
    } *state = Open<history_limit_state_t>(PANEL_HISTORY_LIMIT, nullptr, &panel);
    ASSERT_NE(state, nullptr);
    Send(state, LIMIT_CMD_PLUS);  // plus: the buttons come into view
    Settle();
    Think(16, 120);  // the height's ease-out-back runs its course
    ASSERT_EQ(panel->page_height, state->record.height_open);
    std::vector<i_button_t *> buttons;
    for (widget_t *w : WidgetsOf(state->page->widget, I_ButtonProc)) {
        buttons.push_back((i_button_t *)WG_GetData(w));
    }
    ASSERT_EQ(buttons.size(), 2u);
    std::vector<screen_pixel_t> screen = Screen();
    auto at = [&](int32_t x, int32_t y) { return screen[(size_t)y * 1200 + (size_t)x]; };
    // What a button's face is painted with: its light gradient (#F2F2F2 to
    // #C1C1C1 under a white rim); the label is dark on it.
    auto face = [&](int32_t x, int32_t y) { return Luma(at(x, y)) > 150; };
    struct {
        const char16_t *label;
        int right_half;
    } expected[] = {{u"Apply", 0}, {u"Cancel", 1}};
    for (int32_t k = 0; k < 2; k++) {
        i_button_t *button = buttons[k];
        SCOPED_TRACE(std::string(expected[k].label, expected[k].label + std::u16string(expected[k].label).size()));
        EXPECT_EQ(std::u16string(button->label), expected[k].label);
        WG_UpdateLayout(window);
        const wg_rect_t *row = WG_GetFrameRect(button->widget->parent);
        ASSERT_EQ(row->y1 - row->y0, UI_Scale(42));
        int32_t half = (row->x1 - row->x0) / 2, m = UI_Scale(8);
        int32_t x0 = row->x0 + (expected[k].right_half ? half : 0), x1 = x0 + half;
        ASSERT_TRUE(row->x0 >= 0 && row->x1 <= 1200 && row->y0 >= 0 && row->y1 <= 800) << "the row is on screen";
        // Down a column near the face's left end, clear of the label: the
        // face runs from 8 below the row's top to 8 above its bottom, less
        // the button's frame of one pixel.
        auto down = LongestRun(row->y0, row->y1 - 1, [&](int32_t y) { return face(x0 + m + 4, y); });
        EXPECT_EQ(down.first, row->y0 + m + 1);
        EXPECT_EQ(down.second, row->y1 - 1 - m - 1);
        // Along the face's top rows, above the label: 8 inside each end of the half.
        auto across = LongestRun(x0, x1 - 1, [&](int32_t x) { return face(x, row->y0 + m + 3); });
        EXPECT_EQ(across.first, x0 + m + 1);
        EXPECT_EQ(across.second, x1 - 1 - m - 1);
        // The label's ink lies on the face with a clear row above and below
        // (the rounded corners left aside).
        int32_t ink = 0, top = row->y1, bottom = row->y0;
        for (int32_t y = down.first; y <= down.second; y++) {
            for (int32_t x = across.first + 3; x <= across.second - 3; x++) {
                if (Luma(at(x, y)) < 110) {
                    ink++;
                    top = y < top ? y : top;
                    bottom = y > bottom ? y : bottom;
                }
            }
        }
        EXPECT_GT(ink, 20) << "the label is drawn";
        EXPECT_GT(top, down.first + 1) << "and starts below the face's top";
        EXPECT_LT(bottom, down.second - 1) << "and ends above its bottom";
    }
}

}  // namespace
