// TEST-ONLY STAND-IN for the canvas view, which is not in this tree yet:
// the whole program (its own main and start-up) runs on the core's view
// stand-ins (tests/app/fake_neighbours.cpp) plus a view widget that fills
// the window and hands the pointer to the tool in effect, so the user path
// can be driven end to end under Xvfb. When the view lands, the e2e test
// drives the real `corvella` instead and this binary is no longer built.
#include "corvella/shell/ui_extern.h"
#include "tests/app/fake_neighbours.h"
#include "win/win_keys.h"

namespace {

view_t *standin_view;

int32_t ToolMessage(widget_t *, int32_t message, const wg_pointer_t *packet) {
    view_t *view = standin_view;
    float x = VI_ScreenToCanvasX(view, packet->x, packet->y);
    float y = VI_ScreenToCanvasY(view, packet->x, packet->y);
    return Com_SendToolMessage(view, message, x, y, packet->pressure, packet->tilt_x, packet->tilt_y,
                               packet->rotation, packet->time, 0, nullptr);
}

int32_t StandInViewProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_THINK:
        // The core's key questions go to the stand-ins: they answer what the
        // keyboard holds.
        fake.window_focused = Win_IsWindowFocused();
        for (int32_t key = 0; key < 117; key++) {
            fake.keys[key] = Win_IsKeyDown(key) != 0;
        }
        break;
    case MSG_POINTER_DOWN:
        ToolMessage(widget, TM_PEN_DOWN, (const wg_pointer_t *)p);
        return 1;
    case MSG_POINTER_DRAG:
        ToolMessage(widget, TM_PEN_MOVE, (const wg_pointer_t *)p);
        return 1;
    case MSG_POINTER_UP: {
        wg_pointer_t last = wg.last_pointer;
        last.x -= (float)WG_GetContentX(widget);
        last.y -= (float)WG_GetContentY(widget);
        ToolMessage(widget, TM_PEN_UP, &last);
        return 1;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

}  // namespace

view_t *VI_Create(widget_t *parent, int32_t layer, r_image_t *, int32_t) {
    widget_t *widget = WG_Create(parent, "view");
    WG_SetLeft(widget, WG_EDGE_LEFT, 0);
    WG_SetTop(widget, WG_EDGE_TOP, 0);
    WG_SetRight(widget, WG_EDGE_RIGHT, 0);
    WG_SetBottom(widget, WG_EDGE_BOTTOM, 0);
    float white[3] = {0.5f, 0.5f, 0.5f};
    WG_SetBackground(widget, white);
    widget->takes_pointer_down = 1;
    widget->handler = StandInViewProc;
    view_t *view = Fake_AddView(widget, layer);
    standin_view = view;
    return view;
}
