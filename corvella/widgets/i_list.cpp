// The list's rows: created from tag lists, kept in display order and in 64
// buckets by id, with their texts, pictures, check binding and combo. What
// must never happen: a row left in one chain after leaving the other, an
// unchanged text that costs layout work, or a click that flips a check the
// owner said not to. Scrolling, dragging and the looks are in i_list_proc.
#include <stddef.h>
#include <string.h>

#include "corvella/widgets/i_local.h"
#include <new>

#include "utilities/hash.h"
#include "utilities/stringz.h"
#include "utilities/mem_temp.h"

// Keeps rows on two circular chains whose links sit inside the row records, one for display order
// and one for lookup by id, and builds rows from variable argument lists. A tag list is first read
// whole into a temporary record and then applied in a fixed order, so for most tags their order in
// the call does not matter. Both chains, the row count and the indexes have to change together
// when a row is added or removed. Clicks on a row flip its bound value and send its commands to
// the list's notify widget.
static i_row_t *RowOf(i_row_links_t *links) { return (i_row_t *)((char *)links - offsetof(i_row_t, links)); }
// For links taken from a bucket. The two link members lie at different offsets, so using RowOf on
// a bucket link would yield a wrong row address.
static i_row_t *RowOfBucket(i_row_links_t *links) { return (i_row_t *)((char *)links - offsetof(i_row_t, bucket)); }

// An empty chain is a head that points to itself. Insertion and removal therefore need no null
// tests, and a walk ends when it is back at the head.
static void ChainInit(i_row_links_t *head) { head->next = head->prev = head; }
static void ChainInsertAfter(i_row_links_t *at, i_row_links_t *links) {
    links->prev = at;
    links->next = at->next;
    // The old successor is reached through at->next, so this has to come before at->next is
    // overwritten.
    at->next->prev = links;
    at->next = links;
}
static void ChainUnlink(i_row_links_t *links) {
    links->prev->next = links->next;
    links->next->prev = links->prev;
    // Linked to itself, a removed node can be unlinked again without touching its former
    // neighbours.
    links->next = links->prev = links;
}

// Has to follow every insertion or removal, since either can shift the index of the rows behind
// it.
static void Renumber(i_list_t *list) {
    int32_t index = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        RowOf(l)->index = index++;
    }
}

i_list_t *I_CreateList(widget_t *parent, int32_t flags) {
    widget_t *widget = WG_Create(parent, WG_HERE);
    widget->flags |= WG_FLAG_TOP_OVERLAY;
    widget->offset_rate = 2.0f;
    widget->saved_handler = widget->handler;
    widget->handler = I_ListProc;
    i_list_t *list = (i_list_t *)I_AttachData(widget, sizeof(i_list_t));
    // The heads must be linked before any walk or insertion, because those follow next and prev
    // without testing them.
    ChainInit(&list->rows);
    for (int k = 0; k < I_LIST_BUCKETS; k++) {
        ChainInit(&list->buckets[k]);
    }
    list->widget = widget;
    // Row commands go to the parent unless the owner changes this field. Rows look it up when they
    // send, but a combo with a command copies it when its row is added.
    list->notify = parent;
    list->margin_left = metric_list_margin;
    list->margin_right = metric_list_margin;
    list->row_height = metric_list_row_height;
    list->flags = flags;
    list->last_height = -1;
    // Sent last, when the chains, margins and row height are set, because the handler is already
    // installed.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return list;
}

// Inserts before the row now at the given position. 0 or less puts the row first, and a position
// past the end appends it. The list's flags, height and commands are copied, so changing them
// later affects only rows made afterwards.
i_row_t *I_ListNewRow(i_list_t *list, int32_t margin_left, int32_t margin_right, int32_t id, int32_t position) {
    widget_t *widget = I_CreateWidget(list->widget, WG_HERE, I_RowProc);
    i_row_t *row = (i_row_t *)I_AttachData(widget, sizeof(i_row_t));
    row->widget = widget;
    row->list = list;
    row->hl_press = (list->flags & LIST_HL_PRESS) != 0;
    row->hl_target = (list->flags & LIST_HL_TARGET) != 0;
    row->hl_pressed = (list->flags & LIST_HL_PRESSED) != 0;
    row->height = list->row_height;
    row->enabled = 1;
    row->id = id;
    row->margin_left = margin_left;
    row->margin_right = margin_right;
    // The lowest bit, for a check bound to a record without a mask of its own.
    row->check_mask = 1;
    row->label_flags = TF_CENTER_Y;
    row->value_flags = TF_RIGHT | TF_CENTER_Y;
    row->combo_inset = metric_combo_inset;
    row->combo_width = metric_combo_width;
    row->drag_up_command = list->drag_up_command;
    row->drag_down_command = list->drag_down_command;
    row->click_command[0] = list->click_command;
    // The node to insert after: the head itself stands for the front of the list. The walk stops
    // at the last row when the position is too large.
    i_row_links_t *at = &list->rows;
    for (int32_t i = 0; i < position && at->next != &list->rows; i++) {
        at = at->next;
    }
    ChainInsertAfter(at, &row->links);
    // The head's prev is the bucket's last node, so the row goes to the tail and I_ListFindRow
    // meets the oldest of several rows with one id first. With 64 buckets, id 130 goes to bucket
    // 130 & 63 = 2.
    ChainInsertAfter(list->buckets[id & (I_LIST_BUCKETS - 1)].prev, &row->bucket);
    // The row starts directly below its predecessor: offset 40 and height 20 give 60. The head is
    // not part of a row, so RowOf must not be used on it.
    if (at != &list->rows) {
        i_row_t *previous = RowOf(at);
        row->current_offset = previous->current_offset + (float)previous->height;
    }
    // With target and current equal, a new row appears in place and does not slide there.
    row->target_offset = row->current_offset;
    list->count++;
    WG_Send(list->widget, MSG_THINK, 0, 0, nullptr);
    Renumber(list);
    return row;
}

// Returns null when no row has the id. Different ids share a bucket, so the id itself is compared
// too.
i_row_t *I_ListFindRow(i_list_t *list, int32_t id) {
    i_row_links_t *head = &list->buckets[id & (I_LIST_BUCKETS - 1)];
    for (i_row_links_t *l = head->next; l != head; l = l->next) {
        i_row_t *row = RowOfBucket(l);
        // The separator mark is tested as well as the id, because a row added without ROW_ID also
        // carries LIST_SEPARATOR_ID and can still be found.
        if (row->id == id && !row->separator) {
            return row;
        }
    }
    return nullptr;
}

// Appends a row that I_ListFindRow skips and I_RowProc gives no click handling. It is made like
// any other row, and its own height and mark are set afterwards.
i_row_t *I_ListAddSeparator(i_list_t *list) {
    i_row_t *row = I_ListNewRow(list, list->margin_left, list->margin_right, LIST_SEPARATOR_ID, list->count);
    row->height = metric_separator_height;
    row->separator = 1;
    if (list->flags & LIST_SEPARATOR_LINES) {
        widget_t *w = row->widget;
        w->flags |= WG_FLAG_OVERLAY;
        // Only the top side is given a width here, for a line along the separator's upper edge.
        w->overlay_width[WG_SIDE_TOP] = metric_separator_line;
        for (int side = 0; side < 4; side++) {
            w->overlay_opacity[side] = 0.15f;
        }
        WG_SetBackgroundHex(w, "#393939");
        WG_SetFrameWidth(w, 0);
    }
    return row;
}

// The image item on one side: made on first use, destroyed for null.
static void SetSideIcon(i_row_t *row, i_icon_t **slot, r_image_t *image, int right) {
    // Destruction is only requested, since this can run inside a handler of the widget. The slot
    // is cleared at once so that nobody uses the old icon, and a later image makes a new one.
    if (!image) {
        if (*slot) {
            (*slot)->widget->destroy_requested = 1;
            *slot = nullptr;
        }
        return;
    }
    if (!*slot) {
        i_icon_t *icon = I_CreateIcon(row->widget, image, ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_DIM, 0);
        // Presses have to reach the row beneath, which does the toggling and sends the commands.
        icon->widget->hit_testable = 0;
        // The icon is confined to the row's margin on its side and centred there. With a right
        // margin of 30 its left edge is 30 from the row's right edge. The margin is read only when
        // the icon is made.
        if (right) {
            WG_SetLeft(icon->widget, WG_EDGE_RIGHT, row->margin_right);
        } else {
            WG_SetRight(icon->widget, WG_EDGE_LEFT, row->margin_left);
        }
        // The row may have been disabled before it had an icon. The same copy is made for its text
        // items.
        icon->widget->enabled = row->enabled;
        *slot = icon;
    }
    (*slot)->image = image;
    (*slot)->pressed_image = image;
}

// Bit 1 or 2 in flags makes the icon exclusive, as for a single selected row: the left icon of
// every other row is removed first. With bit 2 the separators keep theirs. With neither bit, other
// rows are left alone.
void I_RowSetIcon(i_row_t *row, r_image_t *image, int32_t flags) {
    if (flags & 3) {
        i_list_t *list = row->list;
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
            i_row_t *other = RowOf(l);
            if (other != row && !((flags & 2) && other->separator)) {
                SetSideIcon(other, &other->icon, nullptr, 0);
            }
        }
    }
    SetSideIcon(row, &row->icon, image, 0);
}

void I_RowSetRightIcon(i_row_t *row, r_image_t *image) { SetSideIcon(row, &row->icon_right, image, 1); }

// Sets the text of one of the row's text items; an unchanged text, known by
// its digest, touches nothing.
static void SetRowText(i_row_t *row, i_text_t **slot, uint8_t digest[16], uint32_t flags, const char16_t *text) {
    // Flags and margins are given to the text item only here, on first use. Changing the row's
    // fields afterwards does not reach an existing item, which is why I_ListAddRowV also writes
    // the flags to the label.
    if (!*slot) {
        i_text_t *item = I_CreateText(row->widget);
        item->widget->hit_testable = 0;
        item->text_flags = flags;
        I_SetMargins(item, 0, row->margin_left, row->margin_right, 0);
        item->widget->enabled = row->enabled;
        *slot = item;
    }
    // Null counts as an empty text and has the same digest.
    int32_t n = text ? Str_WideLength(text) : 0;
    md5_ctx_t ctx;
    uint8_t sum[16];
    MD5_Init(&ctx);
    // The length is in UTF-16 units, and the digest needs bytes: 5 units are 10 bytes.
    MD5_Update(&ctx, text ? text : u"", (size_t)n * 2);
    MD5_Final(&ctx, sum);
    if (memcmp(sum, digest, 16) == 0) {
        return;
    }
    I_TextSet(*slot, text);
    // The digest must change together with the text. Left stale, it would make a return to the
    // earlier text look like no change.
    memcpy(digest, sum, 16);
    WG_InvalidateLayout((*slot)->widget);
}

void I_RowSetText(i_row_t *row, const char16_t *text) {
    SetRowText(row, &row->label, row->label_digest, row->label_flags, text);
}

void I_RowSetValueText(i_row_t *row, const char16_t *text) {
    SetRowText(row, &row->value_text, row->value_digest, row->value_flags, text);
}

// The casts rely on every item record beginning with its widget pointer. Parts not made yet are
// skipped and take the state from row->enabled on creation. The check picture is not renewed here;
// that takes a call of I_RowUpdateCheck.
void I_RowSetEnabled(i_row_t *row, int32_t enabled) {
    i_item_t *parts[4] = {(i_item_t *)row->label, (i_item_t *)row->value_text, (i_item_t *)row->icon,
                          (i_item_t *)row->icon_right};
    for (i_item_t *part : parts) {
        if (part) {
            part->widget->enabled = enabled;
        }
    }
    row->enabled = enabled;
    row->widget->enabled = enabled;
}

// Both side edges are measured from the row's right edge. With a combo width of 120 and a gap of 4
// they lie 124 and 4 from it, leaving exactly 120 between them.
static void PlaceCombo(i_row_t *row) {
    widget_t *w = row->combo->widget;
    WG_SetTop(w, WG_EDGE_TOP, row->combo_inset);
    WG_SetBottom(w, WG_EDGE_BOTTOM, row->combo_inset);
    WG_SetLeft(w, WG_EDGE_RIGHT, row->combo_width + metric_combo_gap);
    WG_SetRight(w, WG_EDGE_RIGHT, metric_combo_gap);
}

// Can be called repeatedly: an existing combo is kept and only placed again from the row's current
// width and inset.
void I_RowAddCombo(i_row_t *row) {
    if (!row->combo) {
        row->combo = I_CreateCombo(row->widget, nullptr, nullptr);
    }
    PlaceCombo(row);
}

// Also makes the combo when the row has none.
void I_RowSetComboWidth(i_row_t *row, int32_t width) {
    row->combo_width = width;
    I_RowAddCombo(row);
}

// The first binding present decides, in the order accessor, integer, record. Toggle uses the same
// order, so the value shown and the value flipped are the same one. A bound record that is null at
// the moment reads as unchecked.
int I_RowIsChecked(const i_row_t *row) {
    if (row->check_access.get) {
        return row->check_access.get(row->check_access.key) != 0;
    }
    if (row->check_int) {
        return *row->check_int != 0;
    }
    if (row->check_record && *row->check_record) {
        uint32_t word;
        // Copied bytewise because the offset need not be aligned for a 32-bit read. Any set bit of
        // the mask counts as checked: word 6 with mask 4 is checked, with mask 1 it is not.
        memcpy(&word, (const char *)*row->check_record + row->check_offset, sizeof(word));
        return (word & row->check_mask) != 0;
    }
    return 0;
}

// Has to be called whenever the bound value changes elsewhere, since the picture does not follow
// it. A row without a binding returns early and keeps its icon. For a bound row the check takes
// the place of the icon on its side.
void I_RowUpdateCheck(i_row_t *row) {
    if (!row->check_int && !row->check_access.get && !row->check_record) {
        return;
    }
    const char *name;
    // With LIST_CHECK_OFF_DISABLED a disabled row looks unchecked whatever its value is. The value
    // itself is not touched.
    if (!row->enabled && (row->list->flags & LIST_CHECK_OFF_DISABLED)) {
        name = "cvl_page_checkbox_rest.png";
    } else {
        name = I_RowIsChecked(row) ? "cvl_page_checkbox_mark.png" : "cvl_page_checkbox_rest.png";
    }
    r_image_t *image = R_GetMedia(name);
    if (row->list->flags & LIST_CHECK_RIGHT) {
        I_RowSetRightIcon(row, image);
    } else {
        I_RowSetIcon(row, image, 0);
    }
}

// Removes every row not marked keep, separators included. Kept rows stay in both chains, in their
// order, and get new indexes.
void I_ListClear(i_list_t *list) {
    i_row_links_t *l = list->rows.next;
    while (l != &list->rows) {
        i_row_t *row = RowOf(l);
        // The next link is read first: unlinking points the row's links at itself, and destroying
        // the widget takes the row record with it.
        l = l->next;
        if (row->keep) {
            continue;
        }
        list->count--;
        // Both chains must let go before the widget is destroyed, or a later walk or lookup would
        // follow links into freed memory.
        ChainUnlink(&row->links);
        ChainUnlink(&row->bucket);
        Renumber(list);
        WG_Destroy(row->widget);
    }
}

// The width the widest row needs, 0 for an empty list. Margins of 10 and 10, a label of 80 and a
// value text of 40 need 140. Icons add nothing, as they sit in the margins.
int32_t I_ListGetWidth(i_list_t *list) {
    int32_t largest = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = RowOf(l);
        int32_t w = row->margin_left + row->margin_right;
        if (row->label) {
            w += R_TextWidth(row->label->text, row->label->text_flags, Str_WideLength(row->label->text));
        }
        if (row->value_text) {
            w += R_TextWidth(row->value_text->text, row->value_text->text_flags,
                             Str_WideLength(row->value_text->text));
        }
        if (row->combo) {
            w += I_ComboGetWidth(row->combo);
        }
        if (row->array && row->array->first) {
            i_cell_t *c = row->array->first;
            // The cells form a ring without a head, so the loop runs once before testing whether
            // it is back at the first cell.
            do {
                w += c->width;
                c = c->next;
            } while (c != row->array->first);
        }
        largest = w > largest ? w : largest;
    }
    return largest;
}

// The two cheap tests spare the walk over the rows in the usual case: no drag commands on the
// list, or neither pointer nor touch captured.
static int AnyRowDragged(i_list_t *list) {
    if (!list->drag_up_command && !list->drag_down_command) {
        return 0;
    }
    if (!wg.pointer_capture && !wg.touch_capture) {
        return 0;
    }
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        if (I_RowIsDragged(RowOf(l))) {
            return 1;
        }
    }
    return 0;
}

// The last row's current offset plus its height, so the result follows the rows while they move.
// An offset of 60.7 and a height of 20 give 80, the fraction being cut.
int32_t I_ListGetHeight(i_list_t *list) {
    if (list->rows.next == &list->rows) {
        return 0;
    }
    // A dragged row can be away from its place, which makes the last offset useless as a measure.
    // The sum of the heights does not depend on positions.
    if (AnyRowDragged(list)) {
        int32_t sum = 0;
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
            sum += RowOf(l)->height;
        }
        return sum;
    }
    i_row_t *last = RowOf(list->rows.prev);
    return (int32_t)last->current_offset + last->height;
}

// ---- tag lists ---------------------------------------------------------------------------

#define ROW_UNCHANGED (-1)
// Further entries are reported and dropped, and the rest of the tag list is still read.
#define ROW_COMBO_ENTRIES_MAX 256

// The arguments are keys, each followed by its values, and must end with ROW_TAGS_END. Nothing
// checks the types: a value of another size than its key expects puts all later reads out of step.
i_row_t *I_ListAddRow(i_list_t *list, ...) {
    va_list tags;
    va_start(tags, list);
    i_row_t *row = I_ListAddRowV(list, 0, tags);
    va_end(tags);
    return row;
}

// Holds what the tags said until it is applied. ROW_UNCHANGED marks a number not given, so -1
// cannot be passed for those tags. In the fields that start at 0 or null, that value means not
// given.
struct row_tags_t {
    int32_t id = LIST_SEPARATOR_ID, keep = 0;
    r_image_t *icon = nullptr, *icon_right = nullptr;
    // Null is a valid icon value, meaning no icon, so these record whether the tag was present at
    // all.
    int has_icon = 0, has_icon_right = 0;
    const char16_t *text = nullptr, *value_text = nullptr;
    int32_t text_flags = ROW_UNCHANGED;
    const float *text_color = nullptr, *value_color = nullptr;
    // Without a default here: I_ListAddRowV fills in the list's margins before the tags are read.
    int32_t margin_left, margin_right;
    int32_t *check_int = nullptr;
    const i_accessor_t *check_access = nullptr;
    void **check_record = nullptr;
    int32_t mask = ROW_UNCHANGED, offset = ROW_UNCHANGED, tag = ROW_UNCHANGED, no_toggle = 0;
    int32_t *combo_var = nullptr;
    int32_t combo_width = ROW_UNCHANGED, combo_inset = ROW_UNCHANGED, combo_cmd = ROW_UNCHANGED;
    int32_t combo_placement = ROW_UNCHANGED;
    int32_t click_count = 0, click[2] = {0, 0};
    int32_t cursor = 0, drag_up = 0, drag_down = 0, height = 0, enabled = ROW_UNCHANGED;
    const char *key = nullptr;
    int32_t value = 0, rclick = 0, highlight = 0, hl_target = ROW_UNCHANGED, hl_press = ROW_UNCHANGED;
    int32_t entry_count = 0;
    struct {
        int32_t id;
        const char16_t *text, *menu_text;
    } entries[ROW_COMBO_ENTRIES_MAX];
};

// Reads the keys; 0 for a key outside the table.
static int ReadRowTags(row_tags_t *t, va_list tags) {
    for (;;) {
        int32_t key = va_arg(tags, int32_t);
        switch (key) {
        case ROW_TAGS_END:
            return 1;
        case ROW_ID: t->id = va_arg(tags, int32_t); break;
        case ROW_KEEP: t->keep = va_arg(tags, int32_t); break;
        case ROW_ICON: t->icon = va_arg(tags, r_image_t *); t->has_icon = 1; break;
        case ROW_ICON_RIGHT: t->icon_right = va_arg(tags, r_image_t *); t->has_icon_right = 1; break;
        case ROW_TEXT: t->text = va_arg(tags, const char16_t *); break;
        case ROW_VALUE_TEXT: t->value_text = va_arg(tags, const char16_t *); break;
        case ROW_TEXT_FLAGS: t->text_flags = va_arg(tags, int32_t); break;
        // Consumes one pointer-sized value and ignores it, so a caller can choose between a real
        // pointer tag and this key in one fixed argument list.
        case ROW_SKIP: (void)va_arg(tags, void *); break;
        case ROW_TEXT_COLOR: t->text_color = va_arg(tags, const float *); break;
        case ROW_VALUE_COLOR: t->value_color = va_arg(tags, const float *); break;
        case ROW_MARGIN_LEFT: t->margin_left = va_arg(tags, int32_t); break;
        case ROW_MARGIN_RIGHT: t->margin_right = va_arg(tags, int32_t); break;
        case ROW_CHECK_INT: t->check_int = va_arg(tags, int32_t *); break;
        case ROW_CHECK_ACCESS: t->check_access = va_arg(tags, const i_accessor_t *); break;
        case ROW_CHECK_RECORD: t->check_record = va_arg(tags, void **); break;
        case ROW_CHECK_MASK: t->mask = va_arg(tags, int32_t); break;
        case ROW_CHECK_OFFSET: t->offset = va_arg(tags, int32_t); break;
        case ROW_TAG: t->tag = va_arg(tags, int32_t); break;
        case ROW_NO_TOGGLE: t->no_toggle = va_arg(tags, int32_t); break;
        case ROW_COMBO_VAR: t->combo_var = va_arg(tags, int32_t *); break;
        case ROW_COMBO_ENTRY: {
            int32_t id = va_arg(tags, int32_t);
            const char16_t *text = va_arg(tags, const char16_t *);
            const char16_t *menu_text = va_arg(tags, const char16_t *);
            // Tested only after all three values are read, so the next read starts at a key again.
            // The break leaves the switch, not the loop.
            if (t->entry_count >= ROW_COMBO_ENTRIES_MAX) {
                WG_AssertFail("i_list", 1192);
                break;
            }
            t->entries[t->entry_count++] = {id, text, menu_text};
            break;
        }
        case ROW_COMBO_WIDTH: t->combo_width = va_arg(tags, int32_t); break;
        case ROW_COMBO_INSET: t->combo_inset = va_arg(tags, int32_t); break;
        case ROW_COMBO_CMD: t->combo_cmd = va_arg(tags, int32_t); break;
        case ROW_COMBO_PLACEMENT: t->combo_placement = va_arg(tags, int32_t); break;
        // The first use sets the first command. Each later one sets the second, so a third
        // replaces the second.
        case ROW_CLICK_CMD: t->click[t->click_count ? 1 : 0] = va_arg(tags, int32_t); t->click_count++; break;
        case ROW_CURSOR: t->cursor = va_arg(tags, int32_t); break;
        case ROW_DRAG_UP_CMD: t->drag_up = va_arg(tags, int32_t); break;
        case ROW_DRAG_DOWN_CMD: t->drag_down = va_arg(tags, int32_t); break;
        case ROW_HEIGHT: t->height = va_arg(tags, int32_t); break;
        case ROW_ENABLED: t->enabled = va_arg(tags, int32_t); break;
        case ROW_KEY: t->key = va_arg(tags, const char *); break;
        case ROW_VALUE: t->value = va_arg(tags, int32_t); break;
        case ROW_RCLICK_CMD: t->rclick = va_arg(tags, int32_t); break;
        case ROW_HIGHLIGHT: t->highlight = va_arg(tags, int32_t); break;
        case ROW_HL_TARGET: t->hl_target = va_arg(tags, int32_t); break;
        case ROW_HL_PRESS: t->hl_press = va_arg(tags, int32_t); break;
        default:
            // The size of an unknown key's value is not known, so reading cannot go on. The row is
            // still made from the tags read up to here.
            WG_ReportBug("i_list", 1248);
            return 0;
        }
    }
}

// Unlike I_RowAddCombo, leaves an existing combo where it is. Tags that alter its width or inset
// place it themselves.
static void SetRowCombo(i_row_t *row) {
    if (!row->combo) {
        I_RowAddCombo(row);
    }
}

// Applies the tags in the order below, whatever order they were given in. Enabling comes before
// the check pictures because they depend on it, and combo entries come last because the automatic
// width is measured from them. The caller keeps charge of va_end.
i_row_t *I_ListAddRowV(i_list_t *list, int32_t ignored, va_list tags) {
    (void)ignored;
    // Too large for the stack of a deep handler chain: the entries alone are
    // 256 texts.
    row_tags_t *t = new (Temp_Alloc("i_list", 1100, sizeof(row_tags_t))) row_tags_t();
    t->margin_left = list->margin_left;
    t->margin_right = list->margin_right;
    ReadRowTags(t, tags);
    i_row_t *row = I_ListNewRow(list, t->margin_left, t->margin_right, t->id, list->count);
    row->keep = t->keep;
    if (t->text) {
        I_RowSetText(row, t->text);
    }
    if (t->has_icon) {
        I_RowSetIcon(row, t->icon, 0);
    }
    if (t->has_icon_right) {
        I_RowSetRightIcon(row, t->icon_right);
    }
    if (t->key) {
        // The key is copied into the row and cut to I_ROW_KEY - 1 characters, so the caller's
        // string need not outlive the call. row->key then points into the row itself.
        size_t n = strnlen(t->key, I_ROW_KEY - 1);
        memcpy(row->key_text, t->key, n);
        row->key_text[n] = 0;
        row->key = row->key_text;
    }
    if (t->value) {
        row->value = t->value;
    }
    // Set after creation and thus in time for the next row, whose starting offset is computed from
    // this height.
    if (t->height) {
        row->height = t->height;
    }
    if (t->cursor) {
        row->widget->cursor_id = t->cursor;
    }
    if (t->enabled != ROW_UNCHANGED) {
        I_RowSetEnabled(row, t->enabled);
    }
    if (t->value_text) {
        I_RowSetValueText(row, t->value_text);
    }
    if (t->check_int) {
        row->check_int = t->check_int;
        I_RowUpdateCheck(row);
    }
    if (t->check_access) {
        // The accessor is copied, so the caller's struct may be temporary. An integer or record
        // binding is kept as a pointer, and its target must stay valid as long as the row.
        row->check_access = *t->check_access;
        I_RowUpdateCheck(row);
    }
    if (t->check_record) {
        row->check_record = t->check_record;
        I_RowUpdateCheck(row);
    }
    if (t->mask != ROW_UNCHANGED) {
        row->check_mask = (uint32_t)t->mask;
    }
    if (t->offset != ROW_UNCHANGED) {
        row->check_offset = t->offset;
    }
    if (t->tag != ROW_UNCHANGED) {
        row->tag = t->tag;
    }
    row->no_toggle = t->no_toggle;
    if (t->combo_var) {
        SetRowCombo(row);
        row->combo->value = t->combo_var;
    }
    if (t->combo_width != ROW_UNCHANGED) {
        I_RowSetComboWidth(row, t->combo_width);
    }
    if (t->combo_inset != ROW_UNCHANGED) {
        SetRowCombo(row);
        row->combo_inset = t->combo_inset;
        PlaceCombo(row);
    }
    if (t->combo_cmd != ROW_UNCHANGED) {
        SetRowCombo(row);
        row->combo->command = t->combo_cmd;
        // The combo's command goes to the same receiver as the row's. It is taken now, so a later
        // change of list->notify does not reach this combo.
        row->combo->notify = list->notify;
    }
    if (t->combo_placement != ROW_UNCHANGED) {
        SetRowCombo(row);
        row->combo->placement = t->combo_placement;
    }
    if (t->text_flags != ROW_UNCHANGED) {
        row->label_flags = (uint32_t)t->text_flags;
        // The label may have been made above with the default flags, so the item is updated along
        // with the row's field.
        if (row->label) {
            row->label->text_flags = (uint32_t)t->text_flags;
        }
    }
    if (t->text_color) {
        // The colour is copied into the row and the pointer aimed at that copy, so the caller's
        // array may be temporary.
        memcpy(row->label_rgb, t->text_color, sizeof(row->label_rgb));
        row->label_color = row->label_rgb;
    }
    if (t->value_color) {
        memcpy(row->value_rgb, t->value_color, sizeof(row->value_rgb));
        row->value_color = row->value_rgb;
    }
    if (t->hl_press != ROW_UNCHANGED) {
        row->hl_press = t->hl_press;
    }
    if (t->hl_target != ROW_UNCHANGED) {
        row->hl_target = t->hl_target;
    }
    if (t->highlight) {
        row->attention = t->highlight;
    }
    // Key 27 sets the up command and key 28 the down command, as named.
    if (t->drag_up) {
        row->drag_up_command = t->drag_up;
    }
    if (t->drag_down) {
        row->drag_down_command = t->drag_down;
    }
    // Without a click tag the command inherited from the list stays.
    if (t->click_count > 0) {
        row->click_command[0] = t->click[0];
    }
    if (t->click_count > 1) {
        row->click_command[1] = t->click[1];
    }
    if (t->rclick) {
        row->rclick_command = t->rclick;
    }
    for (int32_t i = 0; i < t->entry_count; i++) {
        SetRowCombo(row);
        // An entry without a separate menu text shows its ordinary text in the menu.
        const char16_t *menu_text = t->entries[i].menu_text ? t->entries[i].menu_text : t->entries[i].text;
        I_ComboAdd(row->combo, t->entries[i].id, t->entries[i].text, menu_text, nullptr);
    }
    // Without an explicit width the combo grows to fit its entries but never shrinks below the
    // default. With a default of 120, entries needing 150 give 150, and entries needing 90 give
    // 120.
    if (t->entry_count > 0 && t->combo_width == ROW_UNCHANGED) {
        int32_t w = I_ComboGetWidth(row->combo);
        row->combo_width = w > metric_combo_width ? w : metric_combo_width;
        PlaceCombo(row);
    }
    // The record was constructed in raw memory, so its destructor has to be called by hand before
    // the memory is released.
    t->~row_tags_t();
    locked_Free("i_list", 1300, t);
    return row;
}

// ---- the row handler ----------------------------------------------------------------------

static void SendRowCommand(i_row_t *row, int32_t command) {
    // The command is sent as the message number, with the row's id and value as its numbers. The
    // pointer is the key string if the row has one, otherwise the row record, so the receiver has
    // to know which kind of row it gave the command to.
    WG_Send(row->list->notify, command, row->id, row->value, row->key ? (void *)row->key : (void *)row);
}

// Flips the bound value only. The picture stays as it was until I_RowUpdateCheck is called.
static void Toggle(i_row_t *row) {
    if (row->check_access.get) {
        row->check_access.set(row->check_access.key, row->check_access.get(row->check_access.key) ^ 1);
    } else if (row->check_int) {
        *row->check_int ^= 1;
    } else if (row->check_record && *row->check_record) {
        char *at = (char *)*row->check_record + row->check_offset;
        uint32_t word;
        memcpy(&word, at, sizeof(word));
        // Flips only the bits of the mask: word 5 with mask 4 becomes 1, and the next click makes
        // it 5 again.
        word ^= row->check_mask;
        memcpy(at, &word, sizeof(word));
    }
}

// Separators and disabled rows skip the switch, so they neither toggle nor send commands. Every
// message still reaches the default handler afterwards.
int32_t I_RowProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_row_t *row = I_DATA(i_row_t, widget);
    if (row && !row->separator && row->enabled) {
        int on_press = (row->list->flags & LIST_CMD_ON_PRESS) != 0;
        switch (message) {
        case MSG_POINTER_DOWN:
        // A press on a child, such as the combo, records the grab position as well.
        case MSG_CHILD_POINTER_DOWN:
            row->grab_offset = widget->frame_width[WG_SIDE_TOP] + (int32_t)WG_GetPointer(widget)->y;
            break;
        case MSG_LBUTTON_DOWN:
            // With LIST_CMD_ON_PRESS the commands go out on the press, before the click flips the
            // check, so the receiver still sees the old value.
            if (on_press) {
                SendRowCommand(row, row->click_command[0]);
                SendRowCommand(row, row->click_command[1]);
            }
            break;
        case MSG_CLICK:
            // Toggled before the commands below are sent, so their receiver reads the new value.
            // With no_toggle the owner changes the value itself, and the commands go out all the
            // same.
            if (!row->no_toggle) {
                Toggle(row);
            }
            if (!on_press) {
                SendRowCommand(row, row->click_command[0]);
                SendRowCommand(row, row->click_command[1]);
            }
            break;
        case MSG_RCLICK:
            SendRowCommand(row, row->rclick_command);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
