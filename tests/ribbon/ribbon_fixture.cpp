/*
 * Puts one ribbon label on the panel bench and feeds it input through the toolkit's queue. SetUp
 * points the global br at the fixture's own brush, and TearDown restores the saved copy before
 * that brush is gone. A press or release queues a pointer or pen event together with a button
 * message and pumps once, so both are handled in the same pass. Presses and the position getters
 * update the layout first; moves and releases use it as it stands.
 */
#include "tests/ribbon/ribbon_fixture.h"

#include <string.h>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"

void RibbonTest::SetUp() {
    PanelTest::SetUp();
    R_LoadMedia(0);
    saved_br = br;
    BR_DefaultParams(&brush.params, 0xFFFFFFFFu);
    brush.params.size = 20.0f;
    // With a range of 1 to 100 and no curve, size drags run linearly over 99, which the expected
    // values of the drag tests rely on.
    brush.params.size_min = 1.0f;
    brush.params.size_max = 100.0f;
    brush.params.size_curve = nullptr;
    brush.params.size_curve_points = 0;
    brush.params.opacity = 0.5f;
    brush.params.flow = 0.5f;
    brush.params.smudge = 0.5f;
    brush.params.angle = 10.0f;
    br.active = br.paint = br.eraser = br.smudge = &brush;
    br.params = br.paint_params = br.eraser_params = br.smudge_params = &brush.params;
    ribbon = WG_Create(top_bar, "ribbon");
    PlaceWidget(ribbon, 0, 0, 1000, 60);
    label = UI_CreateRibbonLabel(ribbon, 0);
    PlaceWidget(label->widget, 0, 0, 1000, 60);
}

void RibbonTest::TearDown() {
    br = saved_br;
    UI_ForgetBalloons();
    PanelTest::TearDown();
}

static void Mouse(int32_t kind, int32_t x, int32_t y, int32_t secondary) {
    wg_event_t *e = WG_NewInputEvent(kind);
    e->mouse.x = x;
    e->mouse.y = y;
    e->mouse.secondary = secondary;
}

void RibbonTest::Layout() { WG_UpdateLayout(window); }

void RibbonTest::MousePress(int32_t x, int32_t y, int32_t secondary) {
    Layout();
    Pointer((float)x, (float)y, WG_POINTER_CONTACT, WG_DEVICE_MOUSE);
    Mouse(WG_EV_POINTER_DOWN, x, y, secondary);
    WG_QueueMouseButton(secondary ? WG_BTN_RIGHT_DOWN : WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
    WG_PumpInput();
}

void RibbonTest::MouseMove(int32_t x, int32_t y) {
    Mouse(WG_EV_POINTER_MOVE, x, y, 0);
    WG_PumpInput();
}

void RibbonTest::MouseRelease(int32_t x, int32_t y) {
    // The button message goes in before the pointer event here, the reverse of the order in a
    // press.
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
    WG_NewInputEvent(WG_EV_POINTER_UP);
    WG_PumpInput();
    WG_ClearPressed();
}

void RibbonTest::PenPress(int32_t x, int32_t y) {
    Layout();
    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
    e->pen.x = (float)x;
    e->pen.y = (float)y;
    e->pen.pressure = 0.5f;
    e->pen.device = WG_DEVICE_PEN;
    e->pen.flags = WG_POINTER_CONTACT;
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_PEN, 0);
    WG_PumpInput();
}

void RibbonTest::PenRelease(int32_t x, int32_t y) {
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_PEN, 0);
    WG_NewInputEvent(WG_EV_PEN_UP);
    WG_PumpInput();
    WG_ClearPressed();
}

int32_t RibbonTest::CenterX(const label_segment_t *s) {
    Layout();
    return WG_GetCenterX(s->widget);
}

int32_t RibbonTest::RowY(const label_segment_t *s) {
    Layout();
    return WG_GetY(s->widget) + UI_Scale(UI_SEGMENT_CONTENT_TOP) + UI_Scale(UI_SEGMENT_CONTENT_HEIGHT) / 2;
}

int32_t RibbonTest::HolderLeft(const label_segment_t *s) {
    // Measured from the left of the label's content, so the result does not depend on where the
    // label sits in the window.
    WG_UpdateLayout(s->holder);
    return s->holder->rect[WG_BOX_OUTER].x0 - label->widget->rect[WG_BOX_CONTENT].x0;
}

int32_t RibbonTest::HolderRight(const label_segment_t *s) {
    WG_UpdateLayout(s->holder);
    return s->holder->rect[WG_BOX_OUTER].x1 - label->widget->rect[WG_BOX_CONTENT].x0;
}
