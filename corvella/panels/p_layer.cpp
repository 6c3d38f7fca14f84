// The layer page: the document's layers, top first and the background last,
// under the details of the selected layer. A row selects its layer (Ctrl
// adds or removes one, Shift takes a range), its eye shows and hides it,
// its name is renamed in place, its end button deletes it, and dragging a
// row moves the layer. The rows are rebuilt from the engine's current
// snapshot on every think, keyed by layer id, so undo needs nothing extra.
#include <string.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_bubble.h"
#include "corvella/view/vi_public.h"
#include "server/sv_public.h"
#include "server/sv_select_all.h"
#include "utilities/math.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_window_state.h"

// Keeps a list of layer rows and a two-slot details area in step with the current snapshot, and
// turns the commands of rows, cells and menu into edits. Messages enter through UI_LayerPageProc;
// its think message reads the snapshot again and brings rows, size, scroll and hover preview up to
// date. The edit functions don't touch the rows: they open a change, find the layer by id in the
// snapshot they get back, alter it and mark it dirty, and a later think shows the result. What
// must last between thinks sits in layer_page_t, apart from the scroll position.
const char16_t *textLayerPanelLayers = u"Layers";
extern const char16_t *textSelectLayer;
extern const char16_t *textShowHideLayer;
const char16_t *textSnapshotLayerRename = u"Rename layer";
extern const char16_t *textDeleteLayer;
const char16_t *textErrorCantDeleteLockedLayer = u"You can't delete a locked layer";
extern const char16_t *textLayerMergeLayerWithBelow;
extern const char16_t *textLayerMergeSelectedLayers;
extern const char16_t *textLayerDuplicate;
extern const char16_t *textLayerDelete;
extern const char16_t *textLayerClear;
const char16_t *textLayerShow = u"Visible";
const char16_t *textLayerClip = u"Clipping mask";
const char16_t *textLayerLockAlpha = u"Locked alpha";
const char16_t *textLayerPanelLocked = u"Locked";
extern const char16_t *textComTransform;
const char16_t *textLayerRename = u"Rename";
const char16_t *textLayerMenuMove = u"Move";
const char16_t *textLayerOpacityBake = u"Bake opacity";

// The three sizes are unscaled and go through UI_Scale wherever they are used; the delay is in
// milliseconds and is compared with the hover time as it stands.
#define LAYER_ROW_HEIGHT 34
#define LAYER_PANEL_WIDTH 228
#define LAYER_PREVIEW_SIZE 180
#define LAYER_PREVIEW_DELAY 650

enum {
    // Ids given to the cells on each refill of a row. StartRename finds the name cell by
    // CELL_NAME.
    CELL_EYE = 1,
    CELL_CLIP = 2,
    CELL_NAME = 3,
    CELL_END = 4,
    CELL_LOCK = 5,
};

// The list's scroll position, shared by every layer page of the run so the
// list reopens where it was left.
static int32_t layer_list_scroll;

// Null while the engine isn't running, so callers test the result before they read from it.
static snapshot_t *Current(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

// A layer is top-level when its group is its own id. Null counts as no, so the result of LayerAt
// can be passed straight in.
static int IsTopLevel(const layer_t *layer) { return layer && layer->group == layer->id; }

// Takes a position in the order, not an id: layerOrder gives the id, which then indexes
// layersById. A position outside the order gives null, but s itself must not be null.
static layer_t *LayerAt(snapshot_t *s, int32_t index) {
    return index >= 0 && index < s->layerCount ? s->layersById[s->layerOrder[index]] : nullptr;
}

// ---- names ------------------------------------------------------------------------------------

void UI_CleanLayerName(char16_t out[64], const char16_t *text) {
    // Copies up to the first line break and at most 63 units, which leaves out[63] for the
    // terminator. Null text gives an empty name, and a double quote becomes a space.
    int32_t n = 0;
    for (; text && text[n] && text[n] != u'\n' && n < 63; n++) {
        out[n] = text[n] == u'"' ? u' ' : text[n];
    }
    // A name is never cut between the two halves of a surrogate pair.
    if (n == 63 && out[62] >= 0xD800 && out[62] <= 0xDBFF) {
        // With 62 plain units followed by an emoji, unit 62 holds the first half and the second
        // doesn't fit; n drops to 62 and the terminator overwrites the lone half.
        n = 62;
    }
    out[n] = 0;
}

uint32_t UI_LayerNameTextFlags(const char16_t *name) { return TF_CENTER_X | TF_CENTER_Y | R_ScriptFlagsOf(name); }

// ---- the edits ----------------------------------------------------------------------------------

static int32_t SelectedTopLevelCount(snapshot_t *s) {
    // Counts rows rather than layers: a selected layer inside a group adds nothing here.
    int32_t n = 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        n += IsTopLevel(layer) && (layer->flags & LAYER_SELECTED) ? 1 : 0;
    }
    return n;
}

void UI_SelectLayer(int32_t id, int32_t modifiers) {
    snapshot_t *current = Current();
    layer_t *layer = current ? SV_GetLayerById(current, id) : nullptr;
    if (!layer) {
        return;
    }
    // Bit 2 is Ctrl and bit 1 is Shift. With both held (3) the Ctrl branch below wins; 0 makes the
    // layer the sole selection.
    int ctrl = (modifiers & 2) != 0, shift = (modifiers & 1) != 0;
    // Clicking the one selected layer again changes nothing, not even the history.
    if ((layer->flags & LAYER_SELECTED) && !ctrl && SelectedTopLevelCount(current) == 1) {
        return;
    }
    snapshot_t *s = SV_BeginChange(textSelectLayer, "layer_select", 0);
    // The pointer found above belongs to the current snapshot. The edit has to go into the one
    // SV_BeginChange returned, so the layer is looked up again by id, and a null from either call
    // ends the edit.
    layer = s ? SV_GetLayerById(s, id) : nullptr;
    if (!layer) {
        return;
    }
    layer_t *first = SV_GetFirstSelectedLayer(s);
    if (ctrl) {
        layer->flags ^= LAYER_SELECTED;
    } else if (shift && first) {
        // The range runs from the first selected layer to the clicked one, in either direction:
        // with the first at 5 and a click at 2, the ends are swapped and 2 to 5 are marked. Layers
        // selected outside the range stay selected. With nothing selected, Shift acts as a plain
        // click.
        int32_t from = SV_LayerOrderIndex(first), to = SV_LayerOrderIndex(layer);
        if (from > to) {
            int32_t t = from;
            from = to;
            to = t;
        }
        for (int32_t i = from; i <= to; i++) {
            if (layer_t *l = LayerAt(s, i)) {
                l->flags |= LAYER_SELECTED;
            }
        }
    } else {
        // Deselecting has to come first, or it would clear the flag just set on the clicked layer.
        SV_DeselectAllLayers(s);
        layer->flags |= LAYER_SELECTED;
    }
    SV_MarkDirty(&s->header);
}

void UI_ToggleLayerVisible(int32_t id) {
    snapshot_t *s = SV_BeginChange(textShowHideLayer, "layer_show", 0);
    layer_t *layer = s ? SV_GetLayerById(s, id) : nullptr;
    if (layer) {
        SV_SetLayerVisible(layer, !(layer->flags & LAYER_VISIBLE));
        SV_MarkDirty(&s->header);
    }
}

void UI_RenameLayer(int32_t id, const char16_t *text) {
    snapshot_t *current = Current();
    // Tested before SV_BeginChange, so a rename for a layer that is already gone opens no change.
    if (!current || !SV_GetLayerById(current, id)) {
        return;
    }
    snapshot_t *s = SV_BeginChange(textSnapshotLayerRename, nullptr, 0);
    layer_t *layer = s ? SV_GetLayerById(s, id) : nullptr;
    if (layer) {
        // Written straight into the layer, so wname must have room for 64 units, terminator
        // included.
        UI_CleanLayerName(layer->wname, text);
        SV_MarkDirty(&s->header);
    }
}

void UI_DeleteLayerFromRow(int32_t id) {
    snapshot_t *current = Current();
    layer_t *layer = current ? SV_GetLayerById(current, id) : nullptr;
    if (!layer) {
        return;
    }
    // The lock is tested on the current snapshot, before a change is opened, so a refused delete
    // leaves nothing behind but the notice.
    if (layer->flags & LAYER_PIXEL_LOCK) {
        Shell_ShowNotice(textErrorCantDeleteLockedLayer, nullptr, 10000, 1);
        return;
    }
    snapshot_t *s = SV_BeginChange(textDeleteLayer, nullptr, 0);
    layer = s ? SV_GetLayerById(s, id) : nullptr;
    if (!layer) {
        return;
    }
    // The neighbour that takes the selection: the top-level layer below,
    // else the one above.
    int32_t index = SV_LayerOrderIndex(layer), next_id = 0;
    // Must run before SV_RemoveLayer, while the layer still has its place in the order. In the
    // order A, B, C, deleting B picks C; deleting C finds nothing below and picks B. Members of
    // groups are skipped, and a next_id of 0 means no neighbour was found.
    for (int32_t i = index + 1; i < s->layerCount && !next_id; i++) {
        next_id = IsTopLevel(LayerAt(s, i)) ? LayerAt(s, i)->id : 0;
    }
    for (int32_t i = index - 1; i >= 0 && !next_id; i--) {
        next_id = IsTopLevel(LayerAt(s, i)) ? LayerAt(s, i)->id : 0;
    }
    SV_RemoveLayer(layer);
    // The neighbour is used only when the delete left nothing selected; deleting the row of an
    // unselected layer keeps the selection as it was. The background is the last resort.
    if (!SV_GetFirstSelectedLayer(s)) {
        layer_t *next = next_id ? SV_GetLayerById(s, next_id) : nullptr;
        next = next ? next : SV_GetBackgroundLayer(s);
        if (next) {
            next->flags |= LAYER_SELECTED;
        }
    }
    SV_MarkDirty(&s->header);
}

// ---- the rows ------------------------------------------------------------------------------------

static i_row_t *RowOf(i_row_links_t *links) { return (i_row_t *)((char *)links - offsetof(i_row_t, links)); }

// The rows form a ring with list->rows as its head, so unlinking and inserting need no special
// case at the ends. The position is counted after the row has been taken out: in A, B, C, moving C
// to 1 steps past A and gives A, C, B. A position past the end puts the row last.
void UI_MoveListRow(i_list_t *list, i_row_t *row, int32_t position) {
    row->links.prev->next = row->links.next;
    row->links.next->prev = row->links.prev;
    i_row_links_t *at = &list->rows;
    for (int32_t i = 0; i < position && at->next != &list->rows; i++) {
        at = at->next;
    }
    row->links.prev = at;
    row->links.next = at->next;
    at->next->prev = &row->links;
    at->next = &row->links;
    // Every row is numbered afresh, because RefreshRows compares row->index with the wanted place
    // to decide whether a row has to move.
    int32_t index = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        RowOf(l)->index = index++;
    }
}

static void FillRow(i_row_t *row, layer_t *layer, widget_t *page_widget) {
    int32_t id = layer->id;
    // The array is made once per row and pinned to all four edges. This function runs for each row
    // on every think, so later calls only update the cells, found by their ids.
    if (!row->array) {
        row->array = I_CreateArray(row->widget, row);
        WG_SetLeft(row->array->widget, WG_EDGE_LEFT, 0);
        WG_SetRight(row->array->widget, WG_EDGE_RIGHT, 0);
        WG_SetTop(row->array->widget, WG_EDGE_TOP, 0);
        WG_SetBottom(row->array->widget, WG_EDGE_BOTTOM, 0);
        row->array->notify = page_widget;
    }
    i_array_t *array = row->array;
    int32_t flags = layer->flags;
    r_image_t *eye = R_FindImage((flags & LAYER_VISIBLE) ? "cvl_page_visible.png" : "cvl_page_invisible.png");
    r_image_t *clip = (flags & LAYER_CLIPPED) ? R_FindImage("cvl_page_clipping_mask.png") : nullptr;
    // One cell shows both kinds of lock. The pixel lock is tested first, so a layer with both
    // flags gets the full lock's icon.
    r_image_t *lock = (flags & LAYER_PIXEL_LOCK)   ? R_FindImage("cvl_page_locked.png")
                      : (flags & LAYER_ALPHA_LOCK) ? R_FindImage("cvl_page_locked_alpha.png")
                                                   : nullptr;
    // An empty background has its end button lead to the background page instead of deleting; a
    // background with content keeps the delete button.
    int empty_background = (flags & LAYER_BACKGROUND) && SV_IsLayerEmpty(layer);
    r_image_t *end = R_FindImage(empty_background ? "cvl_page_arrow_right.png" : "cvl_page_delete.png");
    int32_t end_command = empty_background ? LAYER_CMD_BACKGROUND : LAYER_CMD_DELETE;
    int32_t m = UI_Scale(8), v = UI_Scale(4);
    // The id given as CELL_EDIT_ARG in each cell is what UI_LayerPageProc reads from b to know
    // which layer a command is for.
    I_ArrayAddCellEx(array, CELL_LEFT, CELL_ADD_UPDATE, CELL_ID, CELL_EYE, CELL_WIDTH, UI_Scale(34), CELL_IMAGE, eye,
                     CELL_CLICK_CMD, LAYER_CMD_TOGGLE_VISIBLE, CELL_EDIT_ARG, id, CELL_TAGS_END);
    I_ArrayAddCellEx(array, CELL_LEFT, CELL_ADD_UPDATE, CELL_ID, CELL_CLIP, CELL_WIDTH, UI_Scale(16), CELL_IMAGE, clip,
                     CELL_CLICK_CMD, LAYER_CMD_SELECT, CELL_RCLICK_CMD, LAYER_CMD_ROW_MENU, CELL_EDIT_ARG, id,
                     CELL_TAGS_END);
    I_ArrayAddCellEx(array, CELL_FILL, CELL_ADD_UPDATE | CELL_ADD_EDIT_ON_DOUBLE, CELL_ID, CELL_NAME, CELL_TEXT,
                     layer->wname, CELL_TEXT_FLAGS, (int32_t)UI_LayerNameTextFlags(layer->wname), CELL_EDIT_CMD,
                     LAYER_CMD_RENAMED, CELL_MARGIN_LEFT, m, CELL_MARGIN_RIGHT, m, CELL_MARGIN_V, v, CELL_CLICK_CMD,
                     LAYER_CMD_SELECT, CELL_RCLICK_CMD, LAYER_CMD_ROW_MENU, CELL_EDIT_ARG, id, CELL_TAGS_END);
    I_ArrayAddCellEx(array, CELL_RIGHT, CELL_ADD_UPDATE, CELL_ID, CELL_END, CELL_WIDTH, UI_Scale(34), CELL_IMAGE, end,
                     CELL_CLICK_CMD, end_command, CELL_EDIT_ARG, id, CELL_TAGS_END);
    I_ArrayAddCellEx(array, CELL_RIGHT, CELL_ADD_UPDATE, CELL_ID, CELL_LOCK, CELL_WIDTH, UI_Scale(16), CELL_IMAGE, lock,
                     CELL_CLICK_CMD, LAYER_CMD_SELECT, CELL_RCLICK_CMD, LAYER_CMD_ROW_MENU, CELL_EDIT_ARG, id,
                     CELL_TAGS_END);
    // ShowPreview finds the layer again through row->value, and RevealSelection looks for
    // row->selected, so both must be set on each refill.
    row->value = id;
    row->selected = (flags & LAYER_SELECTED) != 0;
}

// Marks and sweeps: all rows start with keep 0, each top-level layer finds or makes its row and
// sets keep to 1, and the rows left at 0 are those whose layers are gone. With no snapshot none is
// kept.
static void RefreshRows(layer_page_t *record) {
    i_list_t *list = record->list;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        RowOf(l)->keep = 0;
    }
    snapshot_t *s = Current();
    // k counts rows while i counts layers. For a group 10 with member 11, then a layer 12, the
    // rows of 10 and 12 get k 0 and 1.
    int32_t k = 0;
    for (int32_t i = 0; s && i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        if (!IsTopLevel(layer)) {
            continue;
        }
        i_row_t *row = I_ListFindRow(list, layer->id);
        if (!row) {
            row = I_ListNewRow(list, 0, 0, layer->id, k);
            row->height = UI_Scale(LAYER_ROW_HEIGHT);
            row->rclick_command = LAYER_CMD_ROW_MENU;
        }
        FillRow(row, layer, record->widget);
        // Rows before k are already in place, so moving this one to k settles it for good. When A,
        // B, C becomes C, A, B, C is found at index 2 and moved to 0; that renumbers A and B to 1
        // and 2, and they need no move.
        if (row->index != k) {
            UI_MoveListRow(list, row, k);
        }
        row->keep = 1;
        k++;
    }
    I_ListClear(list);
}

// ---- size ---------------------------------------------------------------------------------------

static int IsSliding(layer_page_t *record) {
    return record->page->panel && record->page->panel->slide_direction != PAGE_FIRST;
}

static void UpdateSize(layer_page_t *record, int32_t animate) {
    page_t *page = record->page;
    // Only the current page may set the height; a page that is not current would otherwise resize
    // the panel to fit itself.
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    i_list_t *list = record->list;
    int32_t details = UI_Scale(LAYER_DETAILS_HEIGHT);
    // The position read below is only right once the layout is up to date.
    WG_UpdateLayout(record->widget);
    // In full screen the tool bar fades away, so it takes no room unless it stays.
    int full_screen = Win_GetWindowState() == WIN_STATE_FULLSCREEN && !host_values.sticky_tool_bar;
    int32_t inset = ui.view && !full_screen ? ui.view->inset_bottom : 0;
    // The room left for the list. With a window of 900, content at 100, details of 200 and an
    // inset of 40, 558 is left: a list of 340 fits and the page is 540 high, while one of 1020
    // scrolls and the page is 758 high.
    int32_t visible = UI_PanelWindowHeight() - WG_GetContentY(record->widget) - details - inset - 2;
    visible = visible < 10 ? 10 : visible;
    int32_t list_height = I_ListGetHeight(list);
    int32_t height = details + (list_height < visible ? list_height : visible);
    int sliding = IsSliding(record);
    // Both bits are cleared and worked out again each time, so a list that has become short enough
    // stops scrolling and the scroll bar returns after a slide.
    int32_t flags = list->flags & ~(LIST_SCROLL | LIST_NO_SCROLLBAR);
    flags |= list_height > visible ? LIST_SCROLL : 0;
    flags |= sliding ? LIST_NO_SCROLLBAR : 0;
    list->flags = flags;
    // The list's height command comes as the first rows are made: bound
    // then, the scroll would be clamped to a list of one row.
    if (record->rows_in && !record->scroll_bound) {
        record->scroll_bound = 1;
        I_ListBindScroll(list, &layer_list_scroll, visible);
    }
    if (page->panel) {
        UI_SetPanelBottomRadius(page->panel, list_height <= visible || sliding);
    }
    // This runs on every think, so the height is passed on only when it differs from the last one
    // asked for.
    if (height != record->height) {
        record->height = height;
        UI_SetPageHeight(page, animate, height);
    }
}

// A layer chosen where the list does not show it (Ctrl+Tab walks past the
// rows in view) is brought into view, as little as it takes.
static void RevealSelection(layer_page_t *record) {
    i_list_t *list = record->list;
    // During a slide the request is left standing rather than dropped, and a think after the slide
    // carries it out.
    if (!record->reveal_selection || IsSliding(record)) {
        return;
    }
    record->reveal_selection = 0;
    if (!(list->flags & LIST_SCROLL)) {
        return;
    }
    int32_t top = 0;
    i_row_t *row = nullptr;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        if (RowOf(l)->selected) {
            row = RowOf(l);
            break;
        }
        top += RowOf(l)->height;
    }
    WG_UpdateLayout(list->widget);
    int32_t visible = list->widget->size[WG_BOX_CONTENT].height;
    if (!row || visible <= 0) {
        return;
    }
    int32_t scroll = list->scroll;
    // With rows of 34, 200 visible and scroll 0, the eighth row spans 238 to 272, so the scroll
    // becomes 72 and the row ends at the lower edge. Going back to the second row, at 34, sets it
    // to 34. A row wholly in view changes nothing.
    if (top < scroll) {
        scroll = top;
    } else if (top + row->height > scroll + visible) {
        scroll = top + row->height - visible;
    }
    if (scroll != list->scroll) {
        list->scroll = scroll;
        I_ListSetScroll(list, 1);
    }
}

// ---- the menu -----------------------------------------------------------------------------------

// 1 when every selected layer has the flag, -1 when only some have it.
static int32_t CheckState(int32_t flag) {
    snapshot_t *s = Current();
    int32_t with = 0, without = 0;
    for (int32_t i = 0; s && i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        if (layer && (layer->flags & LAYER_SELECTED)) {
            (layer->flags & flag) ? with++ : without++;
        }
    }
    // With two selected layers of which one has the flag, both counts are 1 and the result is -1.
    // With nothing selected, or no snapshot, both stay 0 and the result is 0.
    return with && without ? -1 : with ? 1 : 0;
}

// An action that isn't available now is still listed, but disabled, so the menu keeps the same
// entries in the same places.
static void AddAction(i_menu_t *menu, const char16_t *text, int32_t action, int32_t check, int32_t flags) {
    int disabled = !Com_IsActionAvailable(action);
    I_MenuAdd(menu, text, IN_GetActionShortcutText(action), 0, nullptr, action, 0, check,
              flags | (disabled ? ENTRY_DISABLED : 0));
}

static void OpenMenu(layer_page_t *record, widget_t *owner, int32_t placement) {
    // Asking again for the same owner closes its menu, so the menu button works as a toggle.
    if (I_FindMenuOf(owner)) {
        I_CloseMenusFrom(owner);
        return;
    }
    i_menu_t *menu = I_OpenMenu(owner, record->widget, placement, 0);
    snapshot_t *s = Current();
    int many = s && SelectedTopLevelCount(s) >= 2;
    AddAction(menu, many ? textLayerMergeSelectedLayers : textLayerMergeLayerWithBelow, ACTION_LAYER_MERGE, 0, 0);
    AddAction(menu, textLayerDuplicate, ACTION_LAYER_DUPLICATE, 0, 0);
    AddAction(menu, textLayerDelete, ACTION_LAYER_DELETE, 0, 0);
    AddAction(menu, textLayerClear, ACTION_LAYER_CLEAR, 0, 0);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    AddAction(menu, textLayerShow, ACTION_LAYER_SHOW, CheckState(LAYER_VISIBLE), ENTRY_CHECKBOX);
    AddAction(menu, textLayerClip, ACTION_LAYER_CLIP, CheckState(LAYER_CLIPPED), ENTRY_CHECKBOX);
    AddAction(menu, textLayerLockAlpha, ACTION_LAYER_LOCK_ALPHA, CheckState(LAYER_ALPHA_LOCK), ENTRY_CHECKBOX);
    AddAction(menu, textLayerPanelLocked, ACTION_LAYER_LOCK, CheckState(LAYER_PIXEL_LOCK), ENTRY_CHECKBOX);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    AddAction(menu, Com_Cat2W(textComTransform, u"..."), ACTION_TOOL_TRANSFORM, 0, 0);
    // Renaming is a command of this page and not an application action, so it skips AddAction; the
    // page proc answers it with StartRename.
    I_MenuAdd(menu, Com_Cat2W(textLayerRename, u"..."), nullptr, 0, nullptr, LAYER_CMD_RENAME, 0, 0, 0);
    AddAction(menu, Com_Cat2W(textLayerMenuMove, u"..."), ACTION_TOOL_MOVE, 0, 0);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    AddAction(menu, textLayerOpacityBake, ACTION_LAYER_OPACITY_BAKE, 0, 0);
    I_MenuLayout(menu);
}

// Opens the name editor of the first selected layer's row.
static void StartRename(layer_page_t *record) {
    snapshot_t *s = Current();
    layer_t *layer = s ? SV_GetFirstSelectedLayer(s) : nullptr;
    i_row_t *row = layer ? I_ListFindRow(record->list, layer->id) : nullptr;
    if (!row || !row->array || !row->array->first) {
        return;
    }
    // The cells form a ring, so the loop ends on coming back to the first one; the test above
    // makes sure there is a first.
    i_cell_t *c = row->array->first;
    do {
        // A name cell that already has its editor open is passed over, since the toggle would
        // close it.
        if (c->id == CELL_NAME && !c->editor) {
            I_CellToggleEditor(c, wg.last_pointer.device);
            return;
        }
        c = c->next;
    } while (c != row->array->first);
}

// ---- the hover preview ---------------------------------------------------------------------------

// The preview glides from row to row; the thumbnails it carries neither
// scroll nor fade, and one a row away from the bubble goes.
#define LAYER_PREVIEW_MODE 1

static void ClosePreview(layer_page_t *record) {
    // This also runs on thinks when no preview is open, so UI_CloseBubble can be handed null.
    UI_CloseBubble(UI_FindBubble(record->widget));
    record->preview_layer = 0;
}

// The row the pointer rests on without a press: after a while, or at once
// while a preview already shows.
static i_row_t *RestingRow(layer_page_t *record) {
    // Any captured pointer, such as during a press or drag, rules out a preview.
    if (!WG_IsHovered(record->list->widget) || wg.pointer_capture) {
        return nullptr;
    }
    int32_t now = (int32_t)Std_Milliseconds();
    int showing = UI_FindBubble(record->widget) != nullptr;
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        i_row_t *row = RowOf(l);
        widget_t *w = row->widget;
        if (WG_IsHovered(w) && !WG_IsPressed(w) && (showing || now - w->hover_start > LAYER_PREVIEW_DELAY)) {
            return row;
        }
    }
    return nullptr;
}

// A thumbnail of the row's layer in a bubble beside the list that points
// at the row.
static void ShowPreview(layer_page_t *record, i_row_t *row) {
    snapshot_t *s = Current();
    layer_t *layer = s ? SV_GetLayerById(s, row->value) : nullptr;
    if (!layer) {
        ClosePreview(record);
        return;
    }
    widget_t *owner = record->widget;
    int32_t size = UI_Scale(LAYER_PREVIEW_SIZE);
    bubble_t *bubble = UI_FindBubble(owner);
    if (!bubble) {
        bubble = UI_CreateBubble(owner, UI_BubbleSide(record->list->widget, size), size, size,
                                 UI_Scale(LAYER_ROW_HEIGHT));
        if (!bubble) {
            return;
        }
    }
    bubble_item_t *item = UI_FindBubbleItem(bubble, row->widget);
    // A thumbnail left from an earlier visit lies under the later ones.
    if (item && item != bubble->items.next) {
        // The thumbnail is only marked for destruction here; clearing the pointer makes the code
        // below add a fresh one for the same row.
        item->holder->destroy_requested = 1;
        item = nullptr;
    }
    if (!item) {
        item = UI_AddBubbleItem(bubble, row->widget);
        widget_t *strip = UI_CreateLayerStrip(item->holder, layer->id, layer->group);
        WG_SetLeft(strip, WG_EDGE_LEFT, 0);
        WG_SetRight(strip, WG_EDGE_RIGHT, 0);
        WG_SetTop(strip, WG_EDGE_TOP, 0);
        WG_SetBottom(strip, WG_EDGE_BOTTOM, 0);
        WG_SetMargins(strip, UI_Scale(6));
        strip->flags |= WG_FLAG_SHADOW;
        strip->shadow_offset_y = UI_Scale(1);
        strip->shadow_blur = UI_Scale(3);
        strip->shadow_opacity = 0.5f;
    }
    // Done on every think, also for a thumbnail that already exists, so that the bubble keeps
    // following its row.
    UI_LayoutBubble(item, LAYER_PREVIEW_MODE);
    record->preview_layer = layer->id;
}

static void UpdatePreview(layer_page_t *record) {
    i_row_t *row = UI_IsPageCurrent(record->page) ? RestingRow(record) : nullptr;
    if (row) {
        ShowPreview(record, row);
    } else {
        ClosePreview(record);
    }
}

// ---- the page -----------------------------------------------------------------------------------

static void Slide(layer_page_t *record, int32_t ms) {
    // A changed hash means another set of layers is selected. The new details are built in the
    // slot not in use, which then becomes the current one, while the old slot stays filled so that
    // it can slide out.
    uint64_t hash = SV_SelectedLayersHash();
    if (hash != record->selection_hash) {
        record->selection_hash = hash;
        record->reveal_selection = 1;
        int32_t other = 1 - record->details_slot;
        record->slide = UI_BuildLayerDetails(record->slots[other], record->widget);
        record->details_slot = other;
        record->slide_progress = 0;
    }
    if (record->slide) {
        // Progress runs from 0 to 1 at 3.5 a second, so a slide takes about 286 ms; a think of 16
        // ms adds 0.056.
        record->slide_progress += 3.5f * (float)ms / 1000.0f;
        if (record->slide_progress >= 1) {
            record->slide_progress = 1;
            record->slide = 0;
        }
    }
    int32_t h = UI_Scale(LAYER_DETAILS_HEIGHT);
    float f = Math_SmoothStep(record->slide_progress);
    widget_t *current = record->slots[record->details_slot], *other = record->slots[1 - record->details_slot];
    int32_t top_current = 0, top_other = h;
    // With h 200 and f 0.5, a slide of 3 puts the new details at -100 and the old at 100, both
    // moving down; 4 puts the new at 100 and the old at -100, both moving up.
    if (record->slide == 3) {
        top_current = (int32_t)((float)h * f) - h;
        top_other = (int32_t)((float)h * f);
    } else if (record->slide == 4) {
        top_other = -(int32_t)((float)h * f);
        top_current = h - (int32_t)((float)h * f);
    } else {
        // Reached in the same call that ends a slide, since slide was just set to 0, and on every
        // think at rest. The old slot is emptied and parked at h, where the details widget clips
        // it away.
        for (int32_t i = 0; i < other->child_count; i++) {
            if (other->children[i]) {
                other->children[i]->destroy_requested = 1;
            }
        }
    }
    WG_SetTop(current, WG_EDGE_TOP, top_current);
    WG_SetBottom(current, WG_EDGE_HEIGHT, h);
    WG_SetTop(other, WG_EDGE_TOP, top_other);
    WG_SetBottom(other, WG_EDGE_HEIGHT, h);
}

int32_t UI_LayerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    layer_page_t *record = (layer_page_t *)WG_GetData(widget);
    if (!record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // Blocks by number range, so a new command that edits layers must lie between these two to be
    // held back while a tool is busy.
    if (message >= LAYER_CMD_SELECT && message <= LAYER_CMD_DELETE && Com_IsToolBusy()) {
        return 1;
    }
    switch (message) {
    case MSG_THINK:
        // The order matters: Slide may ask for a reveal, RefreshRows brings in the rows and their
        // selected marks, UpdateSize decides whether the list scrolls, and RevealSelection relies
        // on all three. a is the time passed, in milliseconds.
        Slide(record, a);
        RefreshRows(record);
        UpdateSize(record, 0);
        RevealSelection(record);
        UpdatePreview(record);
        break;
    case MSG_DESTROY:
        ClosePreview(record);
        break;
    case MSG_PAINT_TOP:
        if (record->slide) {
            // Draws a shadow along the lower edge of the details, one line at a time and darker
            // downwards: a band of 4 gives opacities of 0.075, 0.15, 0.225 and 0.3.
            int32_t h = UI_Scale(LAYER_DETAILS_HEIGHT), band = UI_Scale(4);
            static const r_color_t black = {0, 0, 0};
            for (int32_t i = 0; i < band; i++) {
                R_DrawRect(0, h - band + i, widget->size[WG_BOX_CONTENT].width, 1, &black,
                           0.3f * (float)(i + 1) / (float)band);
            }
        }
        break;
    case LAYER_CMD_SELECT:
        UI_SelectLayer(b, VI_GetModifierKeys());
        break;
    case LAYER_CMD_ROW_MENU: {
        snapshot_t *s = Current();
        layer_t *layer = s ? SV_GetLayerById(s, b) : nullptr;
        // A right click on an unselected layer selects it alone, so the menu acts on it. On a
        // selected layer the selection is kept, so that the menu can act on several.
        if (layer && !(layer->flags & LAYER_SELECTED)) {
            UI_SelectLayer(b, 0);
        }
        i_row_t *row = I_ListFindRow(record->list, b);
        if (row) {
            OpenMenu(record, row->widget, MENU_PLACE_POINTER);
        }
        break;
    }
    case LAYER_CMD_TOGGLE_VISIBLE:
        UI_ToggleLayerVisible(b);
        break;
    case LAYER_CMD_BACKGROUND:
        UI_PageGoTo(record->page, PAGE_FORWARD, "/layer/background/");
        return 1;
    case LAYER_CMD_MENU:
        if (p) {
            OpenMenu(record, (widget_t *)p, MENU_PLACE_LEFT);
        }
        break;
    case LAYER_CMD_RENAME:
        StartRename(record);
        break;
    case LAYER_CMD_RENAMED:
        UI_RenameLayer(b, (const char16_t *)p);
        break;
    case LAYER_CMD_DRAG_DOWN:
    case LAYER_CMD_DRAG_UP:
        // The action is passed no layer id, so the dragged layer is first made the sole selection.
        UI_SelectLayer(b, 0);
        Com_ExecuteAction(message == LAYER_CMD_DRAG_DOWN ? ACTION_LAYER_CREATE_DESCEND : ACTION_LAYER_CREATE_ASCEND, 0,
                          nullptr, nullptr, 0, 0);
        break;
    case LAYER_CMD_DELETE:
        UI_DeleteLayerFromRow(b);
        break;
    case LAYER_CMD_HEIGHT:
        // Skipped during a slide; the next think sizes the page anyway.
        if (!IsSliding(record)) {
            UpdateSize(record, 0);
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildLayerPage(page_t *page, uint32_t direction) {
    // details_slot, slide and scroll_bound aren't set in this function but are read by Slide and
    // UpdateSize, so the record must arrive zeroed.
    layer_page_t *record = (layer_page_t *)UI_AttachPageRecord(page, UI_LayerPageProc, sizeof(layer_page_t));
    widget_t *widget = page->widget;
    record->widget = widget;
    widget->flags |= WG_FLAG_TOP_OVERLAY;
    UI_SetPageTitle(page, direction, textLayerPanelLayers);
    UI_SetPageBackButton(page, widget, ACTION_LAYER_CREATE_ABOVE);
    if (UI_IsPageCurrent(page)) {
        // The back button was given the create action above, so its icon is changed to a plus. The
        // icon belongs to the panel or mount, not to this page, hence the test that the page is
        // current.
        i_icon_t *icon = page->panel ? page->panel->back_icon : page->mount->back_icon;
        icon->image = icon->pressed_image = R_FindImage("cvl_panel_plus.png");
    }

    int32_t h = UI_Scale(LAYER_DETAILS_HEIGHT);
    record->details = WG_Create(widget, WG_HERE);
    record->details->flags |= WG_FLAG_CLIP_CHILDREN;
    WG_SetLeft(record->details, WG_EDGE_LEFT, 0);
    WG_SetRight(record->details, WG_EDGE_RIGHT, 0);
    WG_SetTop(record->details, WG_EDGE_TOP, 0);
    WG_SetBottom(record->details, WG_EDGE_HEIGHT, h);
    for (int32_t i = 0; i < 2; i++) {
        widget_t *slot = WG_Create(record->details, WG_HERE);
        slot->takes_pointer_down = 0;
        WG_SetLeft(slot, WG_EDGE_LEFT, 0);
        WG_SetRight(slot, WG_EDGE_RIGHT, 0);
        WG_SetTop(slot, WG_EDGE_TOP, i * h);
        WG_SetBottom(slot, WG_EDGE_HEIGHT, h);
        record->slots[i] = slot;
    }
    // Stored before the first think, so that Slide sees no change: opening the page neither
    // animates the details nor scrolls away from the remembered position.
    record->selection_hash = SV_SelectedLayersHash();
    UI_BuildLayerDetails(record->slots[0], widget);

    i_list_t *list = I_CreateList(widget, LIST_HL_PRESSED | LIST_FIXED_LAST | LIST_ZEBRA | LIST_ZEBRA_PHASE);
    record->list = list;
    list->row_height = UI_Scale(LAYER_ROW_HEIGHT);
    list->margin_left = list->margin_right = 0;
    list->click_command = LAYER_CMD_SELECT;
    list->drag_down_command = LAYER_CMD_DRAG_DOWN;
    list->drag_up_command = LAYER_CMD_DRAG_UP;
    list->height_command = LAYER_CMD_HEIGHT;
    list->widget->flags |= WG_FLAG_CLIP_CHILDREN;
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(list->widget, WG_EDGE_TOP, h);
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, 0);
    RefreshRows(record);
    // Set only after the rows are made, so a height command sent while they are being added can't
    // bind the scroll too early.
    record->rows_in = 1;
    // No real height is -1, so the first UpdateSize on a current page is certain to set one.
    record->height = -1;
    UpdateSize(record, direction != PAGE_FIRST);

    if (page->panel && UI_IsPageCurrent(page)) {
        // Unscaled, a widest blend name of 100 gives 240 and is used; one of 70 gives 210, and the
        // least width of 228 applies.
        int32_t wide = UI_WidestBlendName() + UI_Scale(140);
        int32_t least = UI_Scale(LAYER_PANEL_WIDTH);
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f,
                         wide > least ? wide : least);
    }
    // A think of 0 ms puts the slots and rows in place at once, without moving a slide on.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
}
