// The keys a panel answers: Return takes the page's first choice, Escape its
// Cancel or its close, Up and Down walk the list of choices the page marks
// one of. A modal panel gets the keys nothing inside it took; a panel that
// is not modal gets them while it holds the window's keyboard focus, which
// it takes when it opens and loses to a press anywhere else, and what it
// does not answer goes on to the main window as if it were not there.
//
// What must never happen: Escape pressing a page's destructive choice. Only
// a button made as the page's Cancel, or a second button that says
// "Cancel", is pressed by Escape; otherwise the close icon, the one button
// of a note, or nothing.
#include "corvella/shell/ui_panel_local.h"
#include "win/win_keys.h"


static int32_t Usable(i_button_t *button) {
    return button && button->widget->visible && button->widget->enabled && !button->widget->destroy_requested;
}

static void Press(widget_t *w) {
    if (w->command_target) {
        WG_Send(w->command_target, w->command_id, w->user_value, 0, w);
    }
}

static i_button_t *DefaultButton(panel_t *panel) {
    return Usable(panel->button1) ? panel->button1 : Usable(panel->wide_button) ? panel->wide_button : nullptr;
}

static i_button_t *CancelButton(panel_t *panel) {
    if (Usable(panel->cancel_button)) {
        return panel->cancel_button;
    }
    if (panel->button2_cancels && Usable(panel->button2)) {
        return panel->button2;
    }
    return nullptr;
}

static int32_t CloseIconShows(panel_t *panel) {
    widget_t *close = panel->close_icon ? panel->close_icon->widget : nullptr;
    return close && (panel->flags & PANEL_FLAG_FLOATING) && close->visible && close->enabled;
}

static int32_t IsNote(panel_t *panel) {
    return Usable(panel->button1) && !panel->button2 && !panel->cancel_button && !panel->wide_button;
}

// ---- lists of choices ---------------------------------------------------------------------------

// The row a list of choices marks as chosen, in the subtree of `w`.
static i_row_t *ChosenRow(widget_t *w) {
    if (!w || !w->visible) {
        return nullptr;
    }
    if (w->handler == I_ListProc) {
        i_list_t *list = (i_list_t *)WG_GetData(w);
        for (i_row_links_t *l = list ? list->rows.next : nullptr; l && l != &list->rows; l = l->next) {
            i_row_t *row = (i_row_t *)l;
            if (row->selected && !row->separator && row->click_command[0]) {
                return row;
            }
        }
    }
    for (int32_t i = 0; i < w->child_count; i++) {
        if (i_row_t *row = ChosenRow(w->children[i])) {
            return row;
        }
    }
    return nullptr;
}

// Chooses the next row of the same kind as the chosen one, above or below,
// as a click on it would: 0 when the page has no list of choices.
static int32_t WalkChoices(panel_t *panel, int32_t step) {
    page_t *page = UI_CurrentPage(panel);
    i_row_t *chosen = page ? ChosenRow(page->widget) : nullptr;
    if (!chosen) {
        return 0;
    }
    i_row_links_t *end = &chosen->list->rows;
    for (i_row_links_t *l = step > 0 ? chosen->links.next : chosen->links.prev; l != end;
         l = step > 0 ? l->next : l->prev) {
        i_row_t *row = (i_row_t *)l;
        if (!row->separator && row->enabled && row->widget && row->click_command[0] == chosen->click_command[0]) {
            WG_Send(row->widget, MSG_CLICK, 0, 0, nullptr);
            break;
        }
    }
    return 1;
}

// ---- the keys --------------------------------------------------------------------------------------

int32_t UI_PanelKey(panel_t *panel, int32_t key, int32_t state) {
    int32_t modal = (panel->flags & PANEL_FLAG_MODAL) != 0;
    if (!modal && panel->state == PANEL_STATE_HIDDEN) {
        return 0;
    }
    int32_t going = panel->state == PANEL_STATE_CLOSING || panel->state == PANEL_STATE_HIDING;
    if (key != KEY_ENTER && key != KEY_ESCAPE) {
        if (going) {
            return 0;
        }
        // A page with keys of its own answers them first.
        page_t *page = UI_CurrentPage(panel);
        if (page && page->widget && WG_Send(page->widget, MSG_KEY, key, state, nullptr)) {
            return 1;
        }
        // A panel cut to the window gives the arrows to its scrolling: a
        // choice walked to could lie out of sight.
        if ((key == KEY_UP || key == KEY_DOWN) && state != KEY_RELEASE && !panel->scrolls) {
            return WalkChoices(panel, key == KEY_DOWN ? 1 : -1);
        }
        return 0;
    }
    // A page that is going takes no second answer.
    if (going) {
        return 1;
    }
    if (state != KEY_PRESS) {
        return modal;
    }
    page_t *page = UI_CurrentPage(panel);
    if (page && page->widget && WG_Send(page->widget, MSG_KEY, key, state, nullptr)) {
        return 1;
    }
    widget_t *choice = nullptr;
    if (key == KEY_ENTER) {
        i_button_t *button = DefaultButton(panel);
        choice = button ? button->widget : nullptr;
    } else if (i_button_t *button = CancelButton(panel)) {
        choice = button->widget;
    } else if (CloseIconShows(panel)) {
        choice = panel->close_icon->widget;
    } else if (IsNote(panel)) {
        choice = panel->button1->widget;
    }
    if (choice) {
        Press(choice);
        return 1;
    }
    return modal;
}

int32_t UI_PanelHoldsKeys(const panel_t *panel) {
    for (widget_t *w = WG_GetFocus(); w; w = w->parent) {
        if (w == panel->widget) {
            return 1;
        }
    }
    return 0;
}

void UI_PanelTakeKeys(panel_t *panel) {
    if (!(panel->flags & (PANEL_FLAG_MODAL | PANEL_FLAG_KEEP_FOCUS)) && !UI_PanelHoldsKeys(panel)) {
        panel->widget->flags |= WG_FLAG_PASSES_KEYS;
        WG_SetFocus(panel->widget, 0);
    }
}
