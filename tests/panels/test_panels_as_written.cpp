// Panels as a person meets them: the numpad's hex rows for a hex field
// focused by touch, however long the field keeps the focus, and the core's
// flag that the layer details' thumbnail holds the press.
#include <gtest/gtest.h>

#include "corvella/app/com_public.h"
#include "utilities/mt_system.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "corvella/panels/p_settings.h"
#include "corvella/widgets/i_field.h"
#include "tests/panels/panel_fixture.h"

namespace {

class PanelsAsWritten : public PanelTest {
  protected:
    // Frames of the think pass, the frame counter moving as the frame loop
    // moves it (the field looks at its keyboard every 20 frames).
    void Frames(int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            win_frame_count++;
            Think(16);
        }
    }
};

// A hex field focused by touch with the numpad open: the A to F rows come
// and stay for as long as the field keeps the focus; a number field's
// focus takes them away again.
TEST_F(PanelsAsWritten, TheNumpadShowsTheHexRowsWhileAHexFieldHasTheFocus) {
    ui_numpad_hex_pinned = 0;
    panel_t *panel = nullptr;
    struct numpad_state_t {
        page_t *page;
        numpad_page_t record;
    } *state = Open<numpad_state_t>(PANEL_NUMPAD, nullptr, &panel);
    ASSERT_NE(state, nullptr);
    numpad_page_t *record = &state->record;
    ASSERT_EQ(record->hex_reveal, 0.0f);

    struct field_case_t {
        uint32_t flags;
        float reveal;  // after ten seconds of frames
    } cases[] = {
        {FIELD_HEX | FIELD_KEYBOARD_TOUCH, 1.0f},
        {FIELD_NUMBER | FIELD_KEYBOARD_TOUCH, 0.0f},
        {FIELD_HEX | FIELD_KEYBOARD_TOUCH, 1.0f},
    };
    for (const field_case_t &c : cases) {
        i_field_t *field = I_CreateField(window, window, (int32_t)c.flags);
        PlaceWidget(field->widget, 20, 700, 120, 24);
        WG_SetFocus(field->widget, WG_DEVICE_TOUCH);
        ASSERT_EQ(WG_GetFocus(), field->widget);
        for (int32_t second = 1; second <= 10; second++) {
            Frames(60);
            EXPECT_EQ(record->hex_reveal, c.reveal) << "flags " << c.flags << ", " << second << " s after the touch";
        }
        WG_SetFocus(nullptr, 0);
        WG_Destroy(field->widget);
        Think(16);
    }
}

// The core knows whether the thumbnail of the layer details holds the
// press: set while the button is down on it, cleared once it is up.
TEST_F(PanelsAsWritten, TheThumbnailHeldFlagFollowsThePressOnTheThumbnail) {
    R_LoadMedia(0);
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_LAYER);
    ASSERT_NE(panel, nullptr);
    Settle();
    page_t *page = UI_CurrentPage(panel);
    ASSERT_TRUE(page && page->widget);
    layer_page_t *record = (layer_page_t *)WG_GetData(page->widget);
    layer_details_t *details = nullptr;
    widget_t *slot = record->slots[record->details_slot];
    for (int32_t i = 0; i < slot->child_count; i++) {
        widget_t *w = slot->children[i];
        if (w && !w->destroy_requested && w->handler == UI_LayerDetailsProc) {
            details = (layer_details_t *)WG_GetData(w);
        }
    }
    ASSERT_NE(details, nullptr) << "no details of the selected layer";
    WG_UpdateLayout(window);
    const wg_rect_t &r = details->thumbnail->rect[WG_BOX_CONTENT];
    int32_t x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
    EXPECT_EQ(com.thumbnail_held, 0);
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
    WG_PumpInput();
    Think();
    EXPECT_EQ(com.thumbnail_held, 1) << "pressed at " << x << "," << y;
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
    WG_PumpInput();
    Think();
    EXPECT_EQ(com.thumbnail_held, 0);
}

}  // namespace
