// Mounts: a docked page container inside a page, with its own header (back
// icon, title, menu icon) and the same two-slot slide as a panel. The page
// functions serve its pages too; a mount page's height reaches the hosting
// page as a command, since only the host knows how to make room.
#include "corvella/shell/ui_panel_local.h"
#include "utilities/math.h"

// Builds a fixed widget tree in UI_CreateMount and serves it from UI_MountProc. The mount record
// is attached to the outer widget, so the proc gets it back from the widget on each message. Both
// header icons send a fixed command to that widget, and the proc passes it on to the target and
// command last set for the mount, so a page change never rewires the icons. Each think lays out
// the widget and then advances the slide between the two slots.
static i_icon_t *HeaderIcon(mount_t *mount, const char *picture, uint32_t side, int32_t command) {
    int32_t size = UI_Scale(MOUNT_HEADER_HEIGHT);
    i_icon_t *icon = I_CreateIcon(mount->header, R_FindImage(picture), side | ICON_CENTER_Y, UI_Scale(5));
    widget_t *w = icon->widget;
    if (side == ICON_LEFT) {
        WG_SetLeft(w, WG_EDGE_LEFT, 0);
    } else {
        // WG_EDGE_RIGHT measures the left edge back from the parent's right side, so an inset
        // equal to the width sets the icon flush with that side.
        WG_SetLeft(w, WG_EDGE_RIGHT, size);
    }
    WG_SetRight(w, WG_EDGE_WIDTH, size);
    WG_SetTop(w, WG_EDGE_TOP, 0);
    WG_SetBottom(w, WG_EDGE_BOTTOM, 0);
    w->command_target = mount->widget;
    w->command_id = command;
    w->visible = 0;
    return icon;
}

static void Bands(widget_t *w, uint32_t top, int bottom_band, uint32_t bottom) {
    w->frame_width[WG_SIDE_TOP] = 1;
    UI_Hex(w->frame_color[WG_SIDE_TOP], top);
    if (bottom_band) {
        w->frame_width[WG_SIDE_BOTTOM] = 1;
        UI_Hex(w->frame_color[WG_SIDE_BOTTOM], bottom);
    }
    for (int side = 0; side < 4; side++) {
        for (int c = 0; c < 3; c++) {
            w->frame_target[side][c] = w->frame_color[side][c];
        }
    }
    w->frame_opacity = 1.0f;
}

mount_t *UI_CreateMount(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, UI_MountProc);
    Bands(widget, 0x272727, 0, 0);
    mount_t *mount = (mount_t *)I_AttachData(widget, sizeof(mount_t));
    mount->parent = parent;
    mount->widget = widget;
    mount->height_command = MOUNT_CMD_HEIGHT;
    mount->slide_rate = 3.4f;
    // Bit 2 keeps UI_SetMountPage from hiding the menu icon and clearing its command at a page
    // change. Bit 1 would do so for the back icon; it is clear, so a new page starts without a
    // back command.
    mount->flags = 2;

    int32_t header_height = UI_Scale(MOUNT_HEADER_HEIGHT);
    mount->header = WG_Create(widget, WG_HERE);
    WG_SetLeft(mount->header, WG_EDGE_LEFT, 0);
    WG_SetRight(mount->header, WG_EDGE_RIGHT, 0);
    WG_SetTop(mount->header, WG_EDGE_TOP, 0);
    WG_SetBottom(mount->header, WG_EDGE_HEIGHT, header_height);
    Bands(mount->header, 0x545454, 1, 0x272727);

    mount->back_icon = HeaderIcon(mount, "cvl_panel_back.png", ICON_LEFT, MOUNT_CMD_BACK);
    mount->menu_icon = HeaderIcon(mount, "cvl_page_mount_menu.png", ICON_RIGHT, MOUNT_CMD_MENU);
    mount->title = I_CreateTextAnim(mount->header);
    mount->title->easing = Math_SmoothStep;
    mount->title->rate = 3.4f;
    widget_t *title = mount->title->widget;
    title->hit_testable = 0;
    WG_SetLeft(title, WG_EDGE_LEFT, header_height);
    WG_SetRight(title, WG_EDGE_RIGHT, header_height);
    WG_SetTop(title, WG_EDGE_TOP, 0);
    WG_SetBottom(title, WG_EDGE_BOTTOM, 0);
    for (i_text_t *label : mount->title->labels) {
        label->text_flags = TF_SHADOW_30 | TF_CENTER_X | TF_CENTER_Y | TF_LARGE;
        label->widget->hit_testable = 0;
    }

    mount->body = WG_Create(widget, WG_HERE);
    WG_SetLeft(mount->body, WG_EDGE_LEFT, 0);
    WG_SetRight(mount->body, WG_EDGE_RIGHT, 0);
    WG_SetTop(mount->body, WG_EDGE_TOP, header_height);
    WG_SetBottom(mount->body, WG_EDGE_BOTTOM, 0);
    Bands(mount->body, 0x545454, 0, 0);
    for (int i = 0; i < 2; i++) {
        mount->slot[i] = UI_CreateSlot(mount->body);
    }
    return mount;
}

// The record is attached only after the widget exists, so a message before that finds no data and
// goes to the default handler alone. Handled messages go on to it as well.
int32_t UI_MountProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    mount_t *mount = (mount_t *)WG_GetData(widget);
    if (mount) {
        switch (message) {
        case MSG_THINK: {
            WG_UpdateLayout(widget);
            int32_t width = widget->size[WG_BOX_CONTENT].width;
            int32_t sliding = UI_SlideSlots(mount->slot, mount->page, mount->current, &mount->slide_direction,
                                            &mount->slide_progress, mount->slide_rate, a, width);
            if (sliding) {
                mount->body->flags |= WG_FLAG_CLIP_CHILDREN;
            } else {
                mount->body->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
            }
            break;
        }
        case MOUNT_CMD_BACK:
            // The target alone does not tell: UI_SetMountPage points it at the mount's own widget
            // with command 0, which means no back action.
            if (mount->back_target && mount->back_command) {
                WG_Send(mount->back_target, mount->back_command, 0, 0, mount->back_icon);
            }
            break;
        case MOUNT_CMD_MENU:
            if (mount->menu_target && mount->menu_command) {
                WG_Send(mount->menu_target, mount->menu_command, 0, 0, mount->menu_icon->widget);
            }
            break;
        case MSG_DESTROY:
            // UI_DropPages clears each page's widget pointer before freeing the record, so no
            // destruction is asked for widgets of a tree that is already going.
            UI_DropPages(mount->page);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
