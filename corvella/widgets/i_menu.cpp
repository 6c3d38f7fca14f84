// Drop-down menus: context menus, the menu bar's menus, combo lists and
// submenus. A menu is a widget under the root holding one list whose rows
// are the entries; every open menu stands in one chain, newest first. What
// must never happen: a menu outside the root, an entry nobody can reach (a
// menu taller than the root is cut to it and scrolls), a chosen entry whose
// menus stay open, or a menu left in the chain after its widget is gone
// (the destroy unlinks it).
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"
#include "win/win_keys.h"

// Opens, fills, places and drives drop-down menus by pointer and keys. An owner calls I_OpenMenu,
// then I_MenuAdd for the entries, then I_MenuLayout, which relies on the width and height gathered
// while adding. From there I_MenuProc takes over: Think follows hover and submenus, I_MenuKey
// serves the keys, and a choice by either route ends in Choose, which sends the entry's command to
// the target. Closing only sets destroy_requested; the menu stays in the chain until MSG_DESTROY,
// so lookups have to pass over marked menus. This head has no widget and points to itself while no
// menu is open.
i_menu_t i_open_menus = {&i_open_menus, &i_open_menus};

// What a scroll arrow sends its menu when it is pressed (p = the arrow).
enum { MENU_ARROW_PRESSED = 1002 };

// A null next means the menu is already out of the chain, so a second call does nothing.
static void Unlink(i_menu_t *menu) {
    if (menu->next) {
        menu->prev->next = menu->next;
        menu->next->prev = menu->prev;
        menu->next = menu->prev = nullptr;
    }
}

// A menu marked for destruction counts as closed, so its owner can open a new one before the old
// widget has gone. If several match, the newest is found.
i_menu_t *I_FindMenuOf(widget_t *owner) {
    for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
        if (m->owner == owner && !m->widget->destroy_requested) {
            return m;
        }
    }
    return nullptr;
}

// Marking leaves the links alone, so this may be called from a menu's own message or in the middle
// of a walk over the chain.
void I_CloseMenus(void) {
    for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
        m->widget->destroy_requested = 1;
    }
}

// Returns 1 when the owner had no open menu and nothing was touched. Returns 0 when it had one,
// and then the whole chain is marked, not just that menu.
int I_CloseMenusFrom(widget_t *owner) {
    if (!I_FindMenuOf(owner)) {
        return 1;
    }
    I_CloseMenus();
    return 0;
}

i_menu_t *I_OpenMenu(widget_t *owner, widget_t *target, int32_t placement, int32_t flags) {
    // An exclusive menu closes the other exclusive ones and leaves the rest open. It happens
    // before the new menu joins the chain, which would otherwise be marked too.
    if (flags & MENU_EXCLUSIVE) {
        for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
            if (m->flags & MENU_EXCLUSIVE) {
                m->widget->destroy_requested = 1;
            }
        }
    }
    widget_t *widget = I_CreateWidget(WG_GetRoot(), WG_HERE, I_MenuProc);
    Str_Printf(widget->name, sizeof(widget->name), "%s", "drop_down_menu");
    WG_HashName(widget->name, &widget->name_hash[0], &widget->name_hash[1]);
    i_menu_t *menu = (i_menu_t *)I_AttachData(widget, sizeof(i_menu_t));
    menu->widget = widget;
    menu->owner = owner;
    menu->target = target;
    menu->placement = placement;
    menu->flags = flags;
    // Ordinals start at 1 because 0 stands for no entry in key_ordinal, chosen_ordinal and
    // hovered_ordinal.
    menu->next_ordinal = 1;
    menu->entries.next = menu->entries.prev = &menu->entries;
    WG_SetFrameColorHex(widget, "#272727");
    WG_SetFrameWidth(widget, 1);
    widget->flags |= WG_FLAG_HEADER | WG_FLAG_SHADOW | WG_FLAG_MODAL_EXEMPT;
    widget->header_height = 1;
    Color_ParseHex(widget->header_color, "#6A6A6A");
    I_SetGradient(widget, "#4A4A4A", "#404040");
    widget->padding[WG_SIDE_TOP] = 1;
    widget->shadow_offset_x = 0;
    widget->shadow_offset_y = metric_menu_shadow_offset;
    widget->shadow_spread = 1;
    widget->shadow_opacity = 0.5f;
    widget->shadow_image = R_ShadowImage(metric_menu_radius, metric_menu_shadow_blur);
    const int32_t corner_flags[4] = {MENU_ROUND_TL, MENU_ROUND_TR, MENU_ROUND_BL, MENU_ROUND_BR};
    // The loop below pairs corner number c with corner_flags[c], which only works while the corner
    // constants keep this order.
    static_assert(WG_CORNER_TOP_LEFT == 0 && WG_CORNER_BOTTOM_RIGHT == 3, "corners in the order of the flags");
    for (int c = 0; c < 4; c++) {
        menu->radius[c] = (flags & corner_flags[c]) ? metric_menu_radius : 0;
        widget->radius[c] = menu->radius[c];
    }
    menu->list = I_CreateList(widget, LIST_HL_PRESS | ((flags & MENU_SEPARATOR_LINES) ? LIST_SEPARATOR_LINES : 0));
    menu->list->row_height = metric_menu_row_height;
    // Rows report to the menu's widget, so a click on one arrives in I_MenuProc as
    // MENU_ENTRY_CHOSEN.
    menu->list->notify = widget;
    menu->list->click_command = 0;
    // The old first menu has to be given its new prev before the head is changed; after that the
    // head would already lead to this menu.
    menu->next = i_open_menus.next;
    menu->prev = &i_open_menus;
    i_open_menus.next->prev = menu;
    i_open_menus.next = menu;
    return menu;
}

// For a checkbox 0 is empty, a positive value ticked, -1 a dash, and any other negative value the
// small check mark. Without the checkbox flag, 0 gives no picture at all.
static const char *CheckPicture(int32_t check, int32_t flags) {
    if (flags & ENTRY_CHECKBOX) {
        return check == 0    ? "cvl_page_checkbox_rest.png"
               : check > 0   ? "cvl_page_checkbox_mark.png"
               : check == -1 ? "cvl_page_checkbox_dash.png"
                             : "cvl_page_checkmark_small_light.png";
    }
    return check ? "cvl_page_checkmark_small_light.png" : nullptr;
}

i_menu_entry_t *I_MenuAdd(i_menu_t *menu, const char16_t *text, const char16_t *right_text, int32_t ignored,
                          r_image_t *right_image, int32_t command, int32_t value, int32_t check, int32_t flags) {
    (void)ignored;
    i_menu_entry_t *entry = (i_menu_entry_t *)WG_AllocData(menu->widget, sizeof(i_menu_entry_t));
    entry->flags = flags;
    entry->value = value;
    entry->command = command;
    // The length is tested before six bytes, three 16-bit units, are compared, so a shorter text
    // is not read past its end. A separator uses up no ordinal.
    if (text && Str_WideLength(text) == 3 && memcmp(text, u"---", 6) == 0) {
        entry->row = I_ListAddSeparator(menu->list);
    } else {
        const char *check_name = CheckPicture(check, flags);
        r_image_t *right = (flags & ENTRY_SUBMENU) ? R_GetMedia("cvl_page_arrow_right_ddd.png") : right_image;
        // Command 1 disables an entry just as ENTRY_DISABLED does.
        int32_t enabled = !(command == 1 || (flags & ENTRY_DISABLED));
        // With ENTRY_TEXT_FLAGS the entry's own flag word serves as the text flags, with one bit
        // taken out. Otherwise the text is centred vertically and gets the flags of its script.
        uint32_t text_flags = (flags & ENTRY_TEXT_FLAGS) ? (uint32_t)flags & ~0x20000000u
                                                          : TF_CENTER_Y | R_ScriptFlagsOf(text);
        entry->ordinal = menu->next_ordinal++;
        // The ordinal travels as the row's id and comes back with the click, where FindEntry turns
        // it into the entry again.
        entry->row = I_ListAddRow(menu->list, ROW_TEXT, text ? text : u"", ROW_VALUE_TEXT, right_text ? right_text : u"",
                                  ROW_ICON, check_name ? R_GetMedia(check_name) : (r_image_t *)nullptr, ROW_ICON_RIGHT,
                                  right, ROW_ENABLED, enabled, ROW_TEXT_FLAGS, (int32_t)text_flags, ROW_MARGIN_LEFT,
                                  (flags & ENTRY_NARROW) ? metric_menu_narrow_margin : metric_list_margin,
                                  ROW_MARGIN_RIGHT, right ? metric_list_margin : metric_menu_narrow_margin,
                                  ROW_CLICK_CMD, MENU_ENTRY_CHOSEN, ROW_ID, entry->ordinal, ROW_TAGS_END);
        // Without a colour of its own the right-hand text would be painted grey by the list. The
        // row holds the copy that value_color points to; disabled entries keep the grey.
        if (enabled && right_text && right_text[0]) {
            static const float light[3] = {0xF7 / 255.0f, 0xF7 / 255.0f, 0xF7 / 255.0f};
            memcpy(entry->row->value_rgb, light, sizeof(light));
            entry->row->value_color = entry->row->value_rgb;
        }
        // The menu becomes as wide as its widest entry: texts of 80 and 30 with an extra of 40 ask
        // for 150, and a narrower entry added later changes nothing.
        int32_t w = R_TextWidth(text ? text : u"", 0, text ? Str_WideLength(text) : 0) +
                    R_TextWidth(right_text ? right_text : u"", 0, right_text ? Str_WideLength(right_text) : 0) +
                    metric_menu_width_extra;
        menu->width = w > menu->width ? w : menu->width;
    }
    entry->row_widget = entry->row->widget;
    int32_t h = I_ListGetHeight(menu->list);
    menu->height = h > menu->height ? h : menu->height;
    // New entries go in at the front, so following next runs from the last added to the first.
    // Code that needs display order has to follow prev, as Walk does.
    entry->next = menu->entries.next;
    entry->prev = &menu->entries;
    menu->entries.next->prev = entry;
    menu->entries.next = entry;
    return entry;
}

i_menu_settings_t i_menu_settings;

// A setting nobody has connected is a null pointer and reads as 0.
static int32_t MenuSetting(const int32_t *setting) { return setting ? *setting : 0; }

// Gives the position a placement asks for and nothing more; it may lie outside the root, and
// I_MenuLayout pulls it back in. Without an owner the owner's rectangle is all zero.
void I_MenuPlace(const i_menu_t *menu, int32_t w, int32_t h, int32_t *x, int32_t *y) {
    int right_handed = !MenuSetting(i_menu_settings.left_handed);
    widget_t *root = WG_GetRoot();
    int32_t px = root ? root->pointer_x : 0, py = root ? root->pointer_y : 0;
    wg_rect_t owner = {0, 0, 0, 0};
    if (menu->owner) {
        WG_UpdateLayout(menu->owner);
        owner = *WG_GetFrameRect(menu->owner);
    }
    int32_t x0 = owner.x0, y0 = owner.y0, x1 = owner.x1, y1 = owner.y1;
    switch (menu->placement) {
    // Unless left-handed is set, the menu opens to the left of the pointer: at x = 500 a menu 200
    // wide starts at 299, so it ends just short of the pointer.
    case MENU_PLACE_POINTER:
    case MENU_PLACE_POINTER_ABOVE:
        *x = right_handed ? px - (w + 1) : px;
        *y = menu->placement == MENU_PLACE_POINTER ? py : py - h - 1;
        break;
    // Right-handed menus line up with the owner's right edge, left-handed ones with its left.
    case MENU_PLACE_BELOW:
        *x = right_handed ? x1 - w - 2 : x0 + 1;
        *y = y1;
        break;
    case MENU_PLACE_ABOVE:
        *x = right_handed ? x0 - w - 2 : x1;
        *y = y0 - h - 2;
        break;
    case MENU_PLACE_RIGHT:
        *x = x1;
        *y = y0 - 2;
        break;
    // The menu grows upward from the owner's row: with the row's top at 300, a row height of 22
    // and a menu of 120, y is 200 and the menu ends at 320, beside that row.
    case MENU_PLACE_RIGHT_UP:
        *x = x1;
        *y = y0 - h - 2 + metric_menu_row_height;
        break;
    case MENU_PLACE_LEFT:
        *x = x0 - w - 2;
        *y = y0 - 2;
        break;
    case MENU_PLACE_SIDE:
        *x = right_handed ? x0 - w - 2 : x1;
        *y = y0 - 2;
        break;
    default:
        *x = *y = 0;
        break;
    }
}

// ---- a menu taller than the root ------------------------------------------------------------------

static widget_t *MakeScrollArrow(i_menu_t *menu, int32_t end) {
    widget_t *w = I_CreateScrollArrow(menu->widget, end, menu->widget, MENU_ARROW_PRESSED)->widget;
    int32_t strip = metric_menu_scroll_arrow;
    // End 0 is a strip measured down from the top edge. The other has its top one strip above the
    // bottom edge and its bottom on it.
    WG_SetTop(w, end == 0 ? WG_EDGE_TOP : WG_EDGE_BOTTOM, end == 0 ? 0 : strip);
    WG_SetBottom(w, end == 0 ? WG_EDGE_HEIGHT : WG_EDGE_BOTTOM, end == 0 ? strip : 0);
    return w;
}

// Cuts the list to the room between the two arrow strips, or gives it the
// whole menu back.
static void SetScrolling(i_menu_t *menu, int32_t scrolls) {
    i_list_t *list = menu->list;
    menu->scrolls = scrolls;
    if (scrolls) {
        list->flags |= LIST_SCROLL;
        list->widget->flags |= WG_FLAG_CLIP_CHILDREN;
        for (int32_t end = 0; end < 2; end++) {
            // The arrows are made the first time a menu has to scroll and are only shown or hidden
            // after that, so laying the menu out again does not add more.
            if (!menu->scroll_arrow[end]) {
                menu->scroll_arrow[end] = MakeScrollArrow(menu, end);
            }
            menu->scroll_arrow[end]->visible = 1;
        }
    } else {
        list->flags &= ~LIST_SCROLL;
        list->widget->flags &= ~(uint32_t)WG_FLAG_CLIP_CHILDREN;
        list->scroll = 0;
        for (widget_t *arrow : menu->scroll_arrow) {
            if (arrow) {
                arrow->visible = 0;
            }
        }
    }
    int32_t strip = scrolls ? metric_menu_scroll_arrow : 0;
    WG_SetTop(list->widget, WG_EDGE_TOP, strip);
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, strip);
    // This comes after the edges have moved, because the clamp depends on the height the list has
    // between the strips.
    I_ListSetScroll(list, 0);
}

// The sum may run past either end; I_ListSetScroll brings it back.
static void ScrollBy(i_menu_t *menu, int32_t pixels) {
    menu->list->scroll += pixels;
    I_ListSetScroll(menu->list, 0);
}

// An arrow shows only while the list can go its way, and scrolls while the
// pointer rests on it.
static void ThinkArrows(i_menu_t *menu, int32_t ms) {
    if (!menu->scrolls) {
        return;
    }
    i_list_t *list = menu->list;
    // The strips may have been moved since the last layout, and the farthest scroll position
    // depends on the list's present height.
    WG_UpdateLayout(list->widget);
    int32_t most = I_ListGetHeight(list) - list->widget->size[WG_BOX_CONTENT].height;
    int32_t can[2] = {list->scroll > 0, list->scroll < most};
    float step = 0;
    for (int32_t end = 0; end < 2; end++) {
        widget_t *arrow = menu->scroll_arrow[end];
        i_icon_t *icon = I_DATA(i_icon_t, arrow);
        // At its end an arrow is disabled and dimmed rather than hidden, and the pointer resting
        // on it scrolls nothing.
        arrow->enabled = can[end];
        icon->opacity = can[end] ? 1.0f : 0.3f;
        if (can[end] && WG_IsHovered(arrow)) {
            float pixels = (float)(MENU_SCROLL_ROWS_PER_SECOND * metric_menu_row_height) * (float)ms / 1000.0f;
            step += end == 0 ? -pixels : pixels;
        }
    }
    // A tick rarely makes a whole number of pixels: 10 rows of 22 pixels a second come to 3.52 in
    // 16 ms. The carry lives in the menu between ticks, so slow scrolling is not lost to rounding.
    int32_t whole = I_TakeWholePixels(&menu->scroll_carry, step);
    if (whole != 0) {
        ScrollBy(menu, whole);
    }
}

// A null menu or entry is accepted, and a menu that fits in full is left as it is.
void I_MenuShowEntry(i_menu_t *menu, i_menu_entry_t *entry) {
    if (menu && entry && menu->scrolls) {
        I_ListShowRow(menu->list, entry->row, 0);
    }
}

// Call it after the last I_MenuAdd, and again if entries are added later. The size and the
// decision to scroll come before the position, since placements to the left or above subtract the
// width or height.
void I_MenuLayout(i_menu_t *menu) {
    widget_t *w = menu->widget;
    int32_t width = menu->width + w->padding[WG_SIDE_LEFT] + w->padding[WG_SIDE_RIGHT] +
                    w->frame_width[WG_SIDE_LEFT] + w->frame_width[WG_SIDE_RIGHT];
    int32_t height = menu->height + w->padding[WG_SIDE_TOP] + w->padding[WG_SIDE_BOTTOM] +
                     w->frame_width[WG_SIDE_TOP] + w->frame_width[WG_SIDE_BOTTOM];
    widget_t *root = WG_GetRoot();
    WG_UpdateLayout(root);
    // The root's rectangle is copied because the layout is updated again below, for the owner and
    // the list.
    const wg_rect_t bounds = *WG_GetFrameRect(root), *r = &bounds;
    // Taller than the root, the menu takes the root's height and scrolls:
    // kept inside the root by the clamp below, every entry stays reachable.
    int32_t room = r->y1 - r->y0;
    // A menu bar's menu that the room under its label cannot hold scrolls in
    // that room, as long as it holds a few rows, rather than rise over the
    // label: the bar stays in sight, and a second press on the label closes
    // the menu instead of choosing the entry that came to lie under the
    // pointer.
    if ((menu->flags & MENU_KEEP_OWNER) && menu->placement == MENU_PLACE_BELOW && menu->owner) {
        WG_UpdateLayout(menu->owner);
        // With the root ending at 600 and the label at 200, a menu of 500 is held to 400 and
        // scrolls. Were the space less than the least, the root's whole height would stay the
        // limit.
        int32_t below = r->y1 - WG_GetFrameRect(menu->owner)->y1;
        int32_t least = MENU_BELOW_LEAST_ROWS * metric_menu_row_height + 2 * metric_menu_scroll_arrow;
        if (height > below && below >= least) {
            room = below;
        }
    }
    SetScrolling(menu, height > room);
    // The extra width makes up for the padding the list puts on its rows while it scrolls, so the
    // texts keep their room.
    if (menu->scrolls) {
        height = room;
        width += metric_scroll_row_pad;
    }
    int32_t x, y;
    I_MenuPlace(menu, width, height, &x, &y);
    int32_t margin = MenuSetting(i_menu_settings.side_margins_show) ? Metric_Scale(14, win_scale_level) : 0;
    int32_t left = r->x0 + margin, right = r->x1 - margin;
    // In a root from 0 to 800 without margins, a menu 200 wide asked for at 700 is moved to 600.
    x = x < left ? left : (x < right - width ? x : right - width);
    y = y < r->y0 ? r->y0 : (y < r->y1 - height ? y : r->y1 - height);
    WG_SetLeft(w, WG_EDGE_LEFT, x);
    WG_SetTop(w, WG_EDGE_TOP, y);
    WG_SetRight(w, WG_EDGE_WIDTH, width);
    WG_SetBottom(w, WG_EDGE_HEIGHT, height);
    // The menu is raised one above its highest sibling, so a submenu laid out after its parent
    // lies over it.
    int32_t top = w->z_order;
    for (int32_t i = 0; i < root->child_count; i++) {
        widget_t *s = root->children[i];
        top = s && s != w && s->z_order >= top ? s->z_order + 1 : top;
    }
    w->z_order = top;
    WG_SortChildren(root);
}

// Null when no entry has the ordinal; separators are passed over, whatever their ordinal holds.
static i_menu_entry_t *FindEntry(i_menu_t *menu, int32_t ordinal) {
    for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
        if (e->ordinal == ordinal && !e->row->separator) {
            return e;
        }
    }
    return nullptr;
}

// What the keys show: the entry they are on, and no pointer highlight on
// the others while they lead.
static void MarkKeyEntry(i_menu_t *menu) {
    for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
        // The rows take 1 for the keys' entry, -1 for the others while the keys lead, and 0
        // throughout when the pointer does.
        e->row->key_mark = !menu->keyed ? 0 : e->ordinal == menu->key_ordinal ? 1 : -1;
    }
}

static void Think(i_menu_t *menu, int32_t ms) {
    ThinkArrows(menu, ms);
    int menu_hovered = WG_IsHovered(menu->widget);
    i_menu_entry_t *hovered = nullptr;
    for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries; e = e->prev) {
        if (WG_IsHovered(e->row_widget)) {
            hovered = e;  // the last entry, in order of adding
        }
    }
    // A separator counts as no entry for the keys, yet the pointer crossing one does not close an
    // open submenu.
    int hovered_separator = hovered && hovered->row->separator;
    // The pointer moving onto another entry takes over from the keys, and
    // the keys go on from the entry it shows; a pointer resting where it was
    // does not, though the keys scroll other entries under it.
    int32_t hovered_ordinal = hovered && !hovered_separator ? hovered->ordinal : 0;
    widget_t *root = WG_GetRoot();
    int32_t px = root ? root->pointer_x : 0, py = root ? root->pointer_y : 0;
    // The comparison needs the position of the tick before, so it has to be made ahead of the two
    // lines that store the new one.
    int pointer_moved = px != menu->pointer_x || py != menu->pointer_y;
    menu->pointer_x = px;
    menu->pointer_y = py;
    if (hovered_ordinal && hovered_ordinal != menu->hovered_ordinal && (pointer_moved || !menu->keyed)) {
        menu->key_ordinal = hovered_ordinal;
        menu->keyed = 0;
    } else if (!hovered_ordinal && !menu->keyed) {
        // With the pointer off the entries and the keys not leading, the place is forgotten, and
        // the next arrow key starts afresh.
        menu->key_ordinal = 0;
    }
    menu->hovered_ordinal = hovered_ordinal;
    MarkKeyEntry(menu);
    int32_t now = (int32_t)Std_Milliseconds();
    for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
        if (!(e->flags & ENTRY_SUBMENU)) {
            continue;
        }
        widget_t *rw = e->row_widget;
        int row_hovered = WG_IsHovered(rw);
        int32_t hover_time = row_hovered ? now - rw->hover_start : 0;
        i_menu_t *sub = I_FindMenuOf(rw);
        // Refreshed on each tick, so the row loses its open look as soon as its submenu is marked
        // for closing.
        e->row->submenu_open = sub != nullptr;
        int keyed_here = menu->keyed && menu->key_ordinal == e->ordinal;
        if (row_hovered && hover_time > MENU_SUBMENU_DELAY && !sub && !menu->keyed) {
            // The target receives the row's widget and must open the submenu with it as owner;
            // I_FindMenuOf looks for that owner here, and without it the command would go out
            // again on the next tick.
            WG_Send(menu->target, e->command, menu->value, e->value, rw);
        } else if (!row_hovered && menu_hovered && !hovered_separator && sub && !keyed_here) {
            // The submenu closes only while the pointer is in this menu on another entry. A
            // pointer that has left the menu, perhaps into the submenu, leaves it open, as do the
            // keys standing on its entry.
            sub->widget->destroy_requested = 1;
        }
    }
}

// The command goes out before the menus are marked, so a menu the target opens in answer is closed
// with the rest. An entry with command 0 just closes them, and a submenu's entry leaves them open.
static void Choose(i_menu_t *menu, int32_t ordinal) {
    i_menu_entry_t *e = FindEntry(menu, ordinal);
    if (!e) {
        return;
    }
    if (e->command) {
        WG_Send(menu->target, e->command, menu->value, e->value, e->row_widget);
    }
    if (!(e->flags & ENTRY_SUBMENU)) {
        I_CloseMenus();
    }
}

// ---- keys ------------------------------------------------------------------------------------------

static i_menu_t *Newest(void) {
    for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
        if (!m->widget->destroy_requested) {
            return m;
        }
    }
    return nullptr;
}

// The open menu one of whose entries opened this one, or null for a top menu.
static i_menu_t *ParentOf(i_menu_t *menu) {
    for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
        if (m == menu || m->widget->destroy_requested) {
            continue;
        }
        for (i_menu_entry_t *e = m->entries.next; e != &m->entries; e = e->next) {
            // No link to the parent is stored: a submenu's owner is the row it came from, so the
            // parent is the menu holding that row.
            if (e->row_widget == menu->owner) {
                return m;
            }
        }
    }
    return nullptr;
}

static int Choosable(const i_menu_entry_t *e) { return !e->row->separator && e->row->enabled; }

static void KeyTo(i_menu_t *menu, int32_t ordinal) {
    menu->key_ordinal = ordinal;
    // From here the keys lead, and Think gives the lead back only when the pointer moves onto
    // another entry.
    menu->keyed = 1;
    MarkKeyEntry(menu);
    I_MenuShowEntry(menu, FindEntry(menu, ordinal));
}

// The next entry that can be chosen in display order (the order of
// adding), round past either end; from none, the one after or before a
// list's current choice, else the first or the last.
static void Walk(i_menu_t *menu, int32_t step) {
    i_menu_entry_t *order[256];
    int32_t n = 0, at = -1;
    const int32_t from = menu->key_ordinal ? menu->key_ordinal : menu->chosen_ordinal;
    // Only entries that can be chosen are gathered, up to 256, which keeps the writes inside the
    // array. If the starting entry is not among them, at stays -1.
    for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries && n < 256; e = e->prev) {
        if (Choosable(e)) {
            at = from && e->ordinal == from ? n : at;
            order[n++] = e;
        }
    }
    if (n == 0) {
        return;
    }
    // Adding n keeps the left side from going negative, where % would give a negative index: with
    // five entries, stepping back from 0 gives 4, and stepping on from 4 gives 0.
    int32_t next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    KeyTo(menu, order[next]->ordinal);
}

static i_menu_entry_t *KeyEntry(i_menu_t *menu) {
    // Think also stores the hovered entry in key_ordinal, so Enter acts on the entry under the
    // pointer even if no arrow key was used.
    return menu->key_ordinal ? FindEntry(menu, menu->key_ordinal) : nullptr;
}

// A menu the keys opened starts on its first entry.
static void EnterNewest(i_menu_t *before) {
    i_menu_t *now = Newest();
    // If the step opened nothing, the newest menu is still the one before, or there is none, and
    // the keys stay where they were.
    if (now && now != before) {
        now->keyed = 1;
        now->key_ordinal = 0;
        Walk(now, 1);
    }
}

static void OpenSubmenu(i_menu_t *menu, i_menu_entry_t *e) {
    // A submenu the pointer has already opened is entered as it is, without a second command.
    if (!I_FindMenuOf(e->row_widget) && e->command) {
        WG_Send(menu->target, e->command, menu->value, e->value, e->row_widget);
    }
    // Looked up again because the target may have opened it in answer to the command. If it did
    // not, the keys stay in this menu.
    i_menu_t *sub = I_FindMenuOf(e->row_widget);
    if (sub) {
        sub->keyed = 1;
        sub->key_ordinal = 0;
        Walk(sub, 1);
    }
}

static void CloseSubmenu(i_menu_t *sub, i_menu_t *parent) {
    sub->widget->destroy_requested = 1;
    for (i_menu_entry_t *e = parent->entries.next; e != &parent->entries; e = e->next) {
        if (e->row_widget == sub->owner) {
            // The parent's keys land on the entry the submenu came from, so the next arrow key
            // goes on from there.
            KeyTo(parent, e->ordinal);
        }
    }
}

static void Step(i_menu_t *menu, int32_t direction) {
    i_menu_t *top = menu;
    // Stepping sideways is the business of the outermost menu, so the climb goes up through the
    // parents first. One without a step command or a target ignores the key.
    for (i_menu_t *up = ParentOf(top); up; up = ParentOf(up)) {
        top = up;
    }
    if (top->step_command && top->target) {
        WG_Send(top->target, top->step_command, top->value, direction, top->owner);
        EnterNewest(menu);
    }
}

// Returns 1 when the key was taken and 0 when it is left to others: an unrelated key, or no menu
// open. Only the newest open menu is served.
int32_t I_MenuKey(int32_t key, int32_t state) {
    if (key != KEY_UP && key != KEY_DOWN && key != KEY_LEFT && key != KEY_RIGHT && key != KEY_ENTER &&
        key != KEY_ESCAPE) {
        return 0;
    }
    i_menu_t *menu = Newest();
    if (!menu) {
        return 0;
    }
    // Holding Up or Down walks on; the other keys act once per press.
    int walks = key == KEY_UP || key == KEY_DOWN;
    // Releases and unwanted repeats do nothing but still count as taken, so what lies behind the
    // menu does not see them.
    if (state == KEY_RELEASE || (state == KEY_REPEAT && !walks)) {
        return 1;
    }
    i_menu_t *parent = ParentOf(menu);
    i_menu_entry_t *e = KeyEntry(menu);
    int on_submenu = e && (e->flags & ENTRY_SUBMENU) && Choosable(e);
    switch (key) {
    case KEY_UP:
    case KEY_DOWN:
        Walk(menu, key == KEY_DOWN ? 1 : -1);
        break;
    case KEY_RIGHT:
        // Right goes into a submenu when the keys are on an entry that has one; from any other
        // entry it steps to the neighbouring menu.
        if (on_submenu) {
            OpenSubmenu(menu, e);
        } else {
            Step(menu, 1);
        }
        break;
    case KEY_LEFT:
        // Left goes back one level from a submenu and steps to the neighbour only from a top menu.
        if (parent) {
            CloseSubmenu(menu, parent);
        } else {
            Step(menu, -1);
        }
        break;
    case KEY_ENTER:
        if (on_submenu) {
            OpenSubmenu(menu, e);
        } else if (e && Choosable(e)) {
            Choose(menu, e->ordinal);
        }
        break;
    case KEY_ESCAPE:
        // Escape backs out one level at a time; at the top it closes the whole chain.
        if (parent) {
            CloseSubmenu(menu, parent);
        } else {
            I_CloseMenus();
        }
        break;
    }
    return 1;
}

int32_t I_MenuProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_menu_t *menu = I_DATA(i_menu_t, widget);
    // The record is attached after the widget has been created, so a message in between finds none
    // and goes straight to the default handling.
    if (menu) {
        switch (message) {
        case MSG_THINK:
            Think(menu, a);
            break;
        case MENU_ENTRY_CHOSEN:
            Choose(menu, a);
            break;
        case MENU_ARROW_PRESSED:
            // Both arrows send the same message, and p tells which was pressed: the first moves
            // one row up, the other one row down.
            ScrollBy(menu, p == menu->scroll_arrow[0] ? -metric_menu_row_height : metric_menu_row_height);
            break;
        case MSG_CHAIN_WHEEL:
            // Over the arrows, outside the list, the wheel still scrolls it.
            if (menu->scrolls) {
                ScrollBy(menu, I_WheelScroll(a));
            }
            break;
        case MSG_DESTROY:
            // The one place a menu leaves the chain. Its neighbours would otherwise keep links to
            // a record whose widget is gone.
            Unlink(menu);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
