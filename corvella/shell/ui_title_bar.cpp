// The title bar: the program draws its own window frame, so this strip is
// the caption the window is dragged by, carries the window's caption text
// with its save marker, and the minimise, maximise and close buttons. Its
// caption always says the same as the window's title (the core writes
// both), so what a person reads here is what other programs see.
#include "corvella/shell/ui_local.h"
#include "utilities/stringz.h"
#include "win/win_window_state.h"

// Builds the caption strip with its logo, text and three window buttons, and keeps it in step with
// the window's state. UI_CreateTitleBar lays out the parts and then sends the bar a MSG_THINK, so
// the header line and the maximise picture are right from the start. Later MSG_THINK messages read
// the state afresh, while hit tests near the top edge are answered from the pointer's position and
// that same state.
#define BUTTON_WIDTH 38

// Falls back to the white image when the named one can't be had, so a missing picture doesn't
// leave an icon without one.
static r_image_t *Picture(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image : R_WhiteImage();
}

static i_icon_t *Button(widget_t *bar, const char *picture, int32_t left, int32_t right, int32_t action) {
    i_icon_t *icon =
        I_CreateIcon(bar, Picture(picture), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_BLUE | ICON_HOVER_BLUE, 0);
    // Both distances count from the bar's right edge, so left is the larger. At 38 pixels a
    // button, close spans 38 to 0, maximise 76 to 38 and minimise 114 to 76, and they stay put as
    // the window widens.
    WG_SetLeft(icon->widget, WG_EDGE_RIGHT, left);
    WG_SetRight(icon->widget, WG_EDGE_RIGHT, right);
    icon->widget->command_target = bar;
    icon->widget->command_id = action;
    return icon;
}

widget_t *UI_CreateTitleBar(widget_t *parent) {
    widget_t *bar = WG_Create(parent, WG_HERE);
    bar->frame_width[WG_SIDE_BOTTOM] = 1;
    float rgb[3];
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(bar, rgb);
    UI_Hex(rgb, 0x525252);
    WG_SetBackground(bar, rgb);
    bar->saved_handler = bar->handler;
    bar->handler = UI_TitleBarProc;
    wg.title_bar = bar;
    title_bar_t *t = (title_bar_t *)I_AttachData(bar, sizeof(title_bar_t));
    int32_t m = UI_Scale(BUTTON_WIDTH);

    i_icon_t *logo = I_CreateIcon(bar, Picture("cvl_menu_logo.png"), ICON_CENTER_X | ICON_CENTER_Y | ICON_LEFT1, 0);
    WG_SetLeft(logo->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(logo->widget, WG_EDGE_LEFT, m);
    // Taken out of hit testing, as the caption is below, so that a press there reaches the bar and
    // can drag the window.
    logo->widget->hit_testable = 0;

    t->caption = I_CreateText(bar);
    t->caption->text_flags = TF_CENTER_Y;
    WG_SetLeft(t->caption->widget, WG_EDGE_LEFT, m);
    WG_SetRight(t->caption->widget, WG_EDGE_RIGHT, 3 * m);
    UI_Hex(t->caption->color, 0xF7F7F7);
    t->caption->widget->hit_testable = 0;

    t->minimize = Button(bar, "cvl_menu_minimize.png", 3 * m, 2 * m, ACTION_WINDOW_MINIMIZE);
    t->maximize = Button(bar, "cvl_menu_maximize.png", 2 * m, m, ACTION_WINDOW_MAXIMIZE);
    t->close = Button(bar, "cvl_menu_close.png", m, 0, ACTION_FILE_CLOSE);
    // Sent last because the handler writes to t->maximize once the bar has its data, so that
    // button has to exist by then.
    WG_Send(bar, MSG_THINK, 0, 0, nullptr);
    return bar;
}

void UI_SetTitleBarText(const char16_t *caption) {
    if (!ui.title_bar) {
        return;
    }
    title_bar_t *t = (title_bar_t *)WG_GetData(ui.title_bar);
    I_TextSet(t->caption, caption ? caption : u"");
}

static int Maximized(void) { return Win_GetWindowState() == WIN_STATE_MAXIMIZED; }

int32_t UI_TitleBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    title_bar_t *t = (title_bar_t *)WG_GetData(widget);
    switch (message) {
    case MSG_HITTEST_FRAME: {
        // If the frame border is 8, this gives 5: rows 0 to 5 count as the edge and deeper ones
        // return 1, as does the whole strip when maximised. In a normal window 800 wide, columns 0
        // to 4 return 9, columns from 796 return 3 and those between return 2. Other states go on
        // to WG_DefaultProc.
        int32_t border = Win_GetFrameBorder() - 3;
        int32_t width = WG_GetWidth(widget);
        int state = Win_GetWindowState();
        if (state == WIN_STATE_MAXIMIZED || b > border) {
            return 1;
        }
        if (state == WIN_STATE_NORMAL) {
            return a > width - border ? 3 : a < border ? 9 : 2;
        }
        break;
    }
    case MSG_THINK: {
        if (Maximized()) {
            // A maximised window drops the one pixel header line; any other state puts it back.
            widget->flags &= ~(uint32_t)WG_FLAG_HEADER;
            widget->header_height = 0;
        } else {
            widget->flags |= WG_FLAG_HEADER;
            UI_Hex(widget->header_color, 0x6B6B6B);
            widget->header_height = 1;
        }
        if (t) {
            r_image_t *picture = Picture(Maximized() ? "cvl_menu_restore.png" : "cvl_menu_maximize.png");
            // Both pictures change together, or a press would briefly show the one for the
            // previous state.
            t->maximize->image = t->maximize->pressed_image = picture;
        }
        break;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
