// The swatches page on the panels' bench: a Color folder of its own, a
// fixed clock and time for the file, and the page opened, closed and
// driven with the pointer as a person does.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "tests/common/test_env.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace swatches_test {

// Returns one constant, so whatever asks for the time through ui_swatch_time gets the same answer
// in each run.
inline int64_t FixedTime(void) { return 1800000000; }

// One variable for the whole program. SetUp does not reset it, so it carries on from test to test,
// and a test should measure differences from its current value rather than expect 100000.
inline uint32_t test_ms = 100000;
inline uint32_t TestClock(void) { return test_ms; }

// Open stores the panel that Close later waits on, so a test works with one panel at a time. The
// pointer helpers build on one another: Tap finds the middle of a swatch, then calls Press and
// Release there, while a drag is Press, DragTo and Release called in that order by the test.
class Swatches : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        ui_swatch_time = FixedTime;
        Std_SetClockHook(TestClock);
        char16_t folder[MT_PATH_SIZE];
        ASSERT_NE(MT_GetPathEx(PATH_COLOR, nullptr, folder), nullptr);
        char narrow[1024];
        Str_WideToUtf8(narrow, folder, sizeof(narrow));
        color_folder = narrow;
        ASSERT_EQ(system(("mkdir -p '" + color_folder + "'").c_str()), 0);
        // color_current is global and outlives the test, so its three components are kept here and
        // put back in TearDown.
        saved_colour[0] = color_current[0];
        saved_colour[1] = color_current[1];
        saved_colour[2] = color_current[2];
    }
    void TearDown() override {
        // The hook is global too; without this the tests that run next would still read test_ms.
        Std_SetClockHook(nullptr);
        color_current[0] = saved_colour[0];
        color_current[1] = saved_colour[1];
        color_current[2] = saved_colour[2];
        PanelTest::TearDown();
    }
    std::string File(const char *name) { return color_folder + "/" + name; }
    bool Exists(const char *name) { return access(File(name).c_str(), F_OK) == 0; }

    // Gives the page's record, or null when the panel has no current page. The layout is brought
    // up to date first, so widget frames can be read at once. The record goes with its page, so it
    // must not be used after Close.
    swatch_page_t *Open() {
        panel = UI_OpenPanelPage(PANEL_COLOR, "/color/swatches/");
        Settle();
        WG_UpdateLayout(window);
        page_t *page = UI_CurrentPage(panel);
        return page ? (swatch_page_t *)WG_GetData(page->widget) : nullptr;
    }
    // Closes the panel and lets the think pass destroy it with its page.
    void Close() {
        UI_ClosePanel(panel, PANEL_CLOSE_FADE);
        // ui_panels is the head of a circular list, empty when its next points back to itself. The
        // limit of 200 passes turns a panel that never goes away into a failure instead of a hang.
        // Any other open panel would fail the check as well.
        for (int i = 0; i < 200 && ui_panels.next != &ui_panels; i++) {
            Think();
        }
        ASSERT_EQ(ui_panels.next, &ui_panels) << "the panel is still there";
    }
    std::vector<std::string> Hexes(swatch_page_t *record) {
        swatch_t *order[256];
        // At most 256 swatches are listed, the size of the array.
        int32_t n = UI_SwatchesInOrder(record, order, 256);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n; i++) {
            float rgb[3];
            Color_HslToRgb(rgb, order[i]->colour[0], order[i]->colour[1], order[i]->colour[2]);
            char16_t *hex = Color_ToHexText("#", rgb);
            // Narrows the text one character at a time, which loses nothing because '#' and hex
            // digits are all ASCII.
            out.emplace_back(hex, hex + Str_WideLength(hex));
        }
        return out;
    }
    // The texts the page shows of its own (not the swatches'), joined by '|'.
    static std::u16string Shown(swatch_page_t *record) {
        std::u16string all;
        for (int32_t i = 0; i < record->widget->child_count; i++) {
            widget_t *child = record->widget->children[i];
            // The handler tells which record a widget carries, so this test is what makes the cast
            // below valid. Empty child slots are skipped.
            if (child && child->handler == I_TextProc) {
                all += ((i_text_t *)WG_GetData(child))->text;
                // The bar follows each text, the last one too: texts A and B give "A|B|", and a
                // page without texts gives an empty string.
                all += u"|";
            }
        }
        return all;
    }
    // Gives null when no swatch holds the slot, so callers must check before passing the result to
    // Middle or Tap.
    swatch_t *InSlot(swatch_page_t *record, int32_t slot) {
        for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
            if (s->slot == slot) {
                return s;
            }
        }
        return nullptr;
    }
    // The window point at the middle of a slot's swatch.
    void Middle(swatch_t *s, int32_t *x, int32_t *y) {
        WG_UpdateLayout(window);
        const wg_rect_t *r = WG_GetFrameRect(s->widget);
        *x = (r->x0 + r->x1) / 2;
        *y = (r->y0 + r->y1) / 2;
    }
    // Only queues the event. The caller has to run WG_PumpInput for it to be handled.
    void Mouse(int32_t kind, int32_t x, int32_t y) {
        wg_event_t *e = WG_NewInputEvent(kind);
        e->mouse.x = x;
        e->mouse.y = y;
    }
    void Press(int32_t x, int32_t y) {
        WG_UpdateLayout(window);
        Pointer((float)x, (float)y, WG_POINTER_CONTACT, WG_DEVICE_MOUSE);
        Mouse(WG_EV_POINTER_DOWN, x, y);
        WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
        WG_PumpInput();
    }
    // A drag in small steps, each followed by a frame.
    void DragTo(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // Multiplying before dividing makes the last step land exactly on the end point: from 0 to
        // 20 the steps are 2, 5, 7, 10, 12, 15, 17, 20. The clock gains 16 a step, 128 over the
        // drag. The button stays down until Release.
        for (int i = 1; i <= 8; i++) {
            Mouse(WG_EV_POINTER_MOVE, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
            WG_PumpInput();
            test_ms += 16;
            Think();
        }
    }
    void Release(int32_t x, int32_t y) {
        WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
        WG_NewInputEvent(WG_EV_POINTER_UP);
        WG_PumpInput();
        WG_ClearPressed();
        Think(16, 60);  // the swatches glide into their slots
    }
    void Tap(swatch_t *s) {
        int32_t x, y;
        Middle(s, &x, &y);
        Press(x, y);
        Release(x, y);
    }

    std::string color_folder;
    panel_t *panel = nullptr;
    float saved_colour[3];
};

}  // namespace swatches_test
