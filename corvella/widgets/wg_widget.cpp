// Widget records, the tree and lifetime. What must never happen: a message
// delivered to a freed record, or a slot of the toolkit's state left
// pointing at one. Records are recycled, never returned, so a stale pointer
// would reach a live stranger; every slot that can name a widget is cleared
// before its record goes back to the free list, and the focus moves on with
// the messages that tell the old and the new keyboard target.
#include <stdio.h>
#include <string.h>

#include "corvella/widgets/wg_local.h"
#include "utilities/hash.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"

// Builds, orders and tears down the widget tree, with one global state and a free list of records
// behind it. WG_Create takes a record, gives it a serial and its own heap and hangs it under its
// parent. WG_Destroy empties the focus slots, tears down the descendants through WG_DestroyTree,
// unlinks the widget, sends MSG_DESTROY and hands the record to WG_Free. Child arrays keep their
// widgets packed at the front with nulls behind; WG_AddChild relies on that and WG_SortChildren
// restores it. WG_Init has to run first, because it zeroes the shared state.
wg_state_t wg;

// The free list and the serial counter live outside wg, so the memset in WG_Init and WG_Shutdown
// leaves them alone: records stay reusable and serials keep counting across a restart.
static widget_t *widget_free_list;
static int32_t widget_serial = 1;

// Peeks without consuming: the next widget created gets exactly this serial.
int32_t WG_NextSerial(void) { return widget_serial; }

static int32_t AcceptEverything(widget_t *, int32_t, int32_t, int32_t, void *) { return 1; }

void WG_Init(void) {
    if (wg.initialised) {
        WG_AssertFail("wg_widget", 38);
        return;
    }
    memset(&wg, 0, sizeof(wg));
    wg.pre_hook = AcceptEverything;
    wg.post_hook = AcceptEverything;
    wg.initialised = 1;
}

void WG_Shutdown(void) {
    // The tree goes first, while wg is still intact, since WG_Destroy sends messages and works on
    // the focus slots. The memset at the end also clears the initialised flag, so WG_Init can run
    // again.
    if (wg.root) {
        WG_Destroy(wg.root);
    }
    WG_ShutdownOffscreen();
    WG_ShutdownInput();
    // Roots replaced by newer ones are not in the tree any more.
    memset(&wg, 0, sizeof(wg));
}

widget_t *WG_GetRoot(void) { return wg.root; }

// A widget counts as within itself. The walk follows parent links, so it needs them intact up to
// the ancestor.
int WG_IsWithin(const widget_t *widget, const widget_t *ancestor) {
    if (!ancestor) {
        return 0;
    }
    for (const widget_t *w = widget; w; w = w->parent) {
        if (w == ancestor) {
            return 1;
        }
    }
    return 0;
}

// Only ASCII letters are folded and at most 63 characters count, so "OkButton" and "okbutton" give
// the same hash, as do two names that differ only after the 63rd character.
void WG_HashName(const char *name, uint64_t *low, uint64_t *high) {
    char lower[64];
    int n = 0;
    for (; n < 63 && name[n]; n++) {
        char c = name[n];
        lower[n] = (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
    }
    MD5_Hash(low, high, lower, (size_t)n);
}

// The search starts at the widget itself, which is returned if its own name matches.
widget_t *WG_FindNamedAncestor(widget_t *widget, const char *name) {
    uint64_t hash[2];
    WG_HashName(name, &hash[0], &hash[1]);
    for (widget_t *w = widget; w; w = w->parent) {
        if (w->name_hash[0] == hash[0] && w->name_hash[1] == hash[1]) {
            return w;
        }
    }
    return nullptr;
}

void WG_AddChild(widget_t *widget) {
    widget_t *parent = widget->parent;
    if (!parent) {
        return;
    }
    if (parent->child_count + 1 > parent->child_capacity) {
        int32_t old = parent->child_capacity;
        int32_t capacity = 2;
        // Doubles from 2 until it reaches twice the old capacity: a full array of 16 goes through
        // 4, 8 and 16 to 32.
        while (capacity < 2 * old) {
            capacity *= 2;
        }
        widget_t **grown;
        // The first array is part of the widget record and cannot be reallocated, so the first
        // growth copies it to a heap block; later ones resize that block.
        if (parent->children == parent->inline_children) {
            grown = (widget_t **)Heap_LockedMalloc(nullptr, "wg_widget", 224, (int64_t)capacity * (int64_t)sizeof(widget_t *));
            memcpy(grown, parent->children, (size_t)old * sizeof(widget_t *));
        } else {
            grown = (widget_t **)Heap_LockedRealloc(nullptr, "wg_widget", 232, parent->children,
                                                   (int64_t)capacity * (int64_t)sizeof(widget_t *));
        }
        // The new tail must be null because WG_SortChildren and the search in WG_Destroy walk the
        // whole capacity, not just child_count.
        memset(grown + old, 0, (size_t)(capacity - old) * sizeof(widget_t *));
        parent->children = grown;
        parent->child_capacity = capacity;
    }
    parent->children[parent->child_count++] = widget;
}

widget_t *WG_Create(widget_t *parent, const char *tag) {
    wg.changes++;
    widget_t *w = widget_free_list;
    if (w) {
        // The list head moves on before the memset below wipes free_next.
        widget_free_list = w->free_next;
    } else {
        w = (widget_t *)Hunk_Alloc(sizeof(widget_t));
    }
    memset(w, 0, sizeof(*w));
    w->parent = parent;
    w->children = w->inline_children;
    w->child_capacity = 16;
    w->serial = widget_serial++;
    w->heap = Heap_New();
    wg.widget_count++;
    WG_AddChild(w);

    w->command_target = w;
    w->handler = WG_DefaultProc;
    w->cursor_id = 1;
    w->layout_dirty = 1;
    w->interactive = w->hit_testable = w->visible = w->enabled = w->takes_pointer_down = 1;
    // A widget without a parent becomes the root at once. A previous root is neither destroyed nor
    // linked to the new one.
    if (!parent) {
        wg.root = w;
    }
    w->user_value = -1;
    // Keeps what follows the last slash of either kind: "panels/list" is named "list". A null tag
    // gives an empty name.
    const char *name = tag ? tag : "";
    for (const char *p = name; *p; p++) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    snprintf(w->name, sizeof(w->name), "%s", name);
    WG_HashName(w->name, &w->name_hash[0], &w->name_hash[1]);

    w->mode_left = WG_EDGE_LEFT;
    w->mode_right = WG_EDGE_RIGHT;
    w->mode_top = WG_EDGE_TOP;
    w->mode_bottom = WG_EDGE_BOTTOM;
    w->edge_easing = w->offset_easing = Math_SmoothStep;
    w->edge_rate = w->offset_rate = 1.0f;
    w->outline_opacity = w->frame_opacity = w->opacity = 1.0f;
    for (int side = 0; side < 4; side++) {
        w->overlay_opacity[side] = 0.325f;
    }
    return w;
}

// Clears every focus slot that holds the widget or one of its descendants,
// in the order of the levels from the highest down, then the scoped focus
// and the window focus, each a silent focus change.
static void ClearFocusInSubtree(widget_t *widget) {
    widget_t **slots[WG_MODAL_LEVELS + 2];
    int n = 0;
    for (int level = WG_MODAL_LEVELS - 1; level >= 0; level--) {
        slots[n++] = &wg.focused[level];
    }
    slots[n++] = &wg.scoped_focus;
    slots[n++] = &wg.window_focus;
    for (int i = 0; i < n; i++) {
        if (*slots[i] && WG_IsWithin(*slots[i], widget)) {
            WG_SetFocusSlot(slots[i], nullptr, 0, WG_FOCUS_SILENT);
        }
    }
}

void WG_Destroy(widget_t *widget) {
    if (!widget) {
        WG_AssertFail("wg_widget", 288);
        return;
    }
    wg.changes++;
    // Has to come before any unlinking, since WG_IsWithin finds the descendants through their
    // parent links.
    ClearFocusInSubtree(widget);
    for (int32_t i = 0; i < widget->child_count; i++) {
        widget_t *child = widget->children[i];
        widget->children[i] = nullptr;
        if (child) {
            WG_DestroyTree(child);
        }
    }
    widget->child_count = 0;
    widget_t *parent = widget->parent;
    if (parent) {
        int32_t found = -1;
        for (int32_t i = 0; i < parent->child_capacity; i++) {
            if (parent->children[i] == widget) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            WG_AssertFail("wg_widget", 322);
        } else {
            // The null sorts behind the remaining siblings, which closes the gap and lowers the
            // parent's child_count.
            parent->children[found] = nullptr;
            WG_SortChildren(parent);
        }
    }
    // By now the children are gone and the parent no longer lists the widget, but its parent
    // pointer, heap and private data are still there for the handler.
    WG_Send(widget, MSG_DESTROY, 0, 0, nullptr);
    WG_Free(widget);
}

// Destroys depth first, last child first, so a widget gets MSG_DESTROY after its descendants. It
// does not unlink the widget from its parent; both callers have already nulled that slot.
void WG_DestroyTree(widget_t *widget) {
    while (widget->child_count > 0) {
        int32_t last = widget->child_count - 1;
        widget_t *child = widget->children[last];
        widget->children[last] = nullptr;
        widget->child_count = last;
        if (child) {
            WG_DestroyTree(child);
        }
    }
    WG_Send(widget, MSG_DESTROY, 0, 0, nullptr);
    WG_Free(widget);
}

void WG_Free(widget_t *widget) {
    // A grown child array comes from the shared heap, not the widget's own, so Heap_Destroy below
    // would not release it.
    if (widget->children != widget->inline_children) {
        Heap_LockedFree(widget->children);
        widget->children = widget->inline_children;
    }
    for (int level = WG_MODAL_LEVELS - 1; level >= 0; level--) {
        if (wg.modal_root[level] == widget) {
            WG_SetFocusSlot(&wg.modal_root[level], nullptr, 0, WG_FOCUS_SILENT);
        }
    }
    if (wg.focus_scope == widget) {
        WG_SetFocusSlot(&wg.focus_scope, nullptr, 0, WG_FOCUS_SILENT);
    }
    if (wg.window == widget) {
        WG_SetFocusSlot(&wg.window, nullptr, 0, WG_FOCUS_SILENT);
    }
    // Whatever else still names the record lets go of it without a word:
    // destruction of a subtree has already moved the focus out of it.
    widget_t **others[] = {&wg.touch_capture, &wg.pointer_capture, &wg.cursor_widget, &wg.title_bar,
                           &wg.scoped_focus,  &wg.window_focus,    &wg.root};
    for (widget_t **slot : others) {
        if (*slot == widget) {
            *slot = nullptr;
        }
    }
    for (int level = 0; level < WG_MODAL_LEVELS; level++) {
        if (wg.focused[level] == widget) {
            wg.focused[level] = nullptr;
        }
    }
    // Blocks from WG_AllocData live in this heap and go with it, hence the cleared private_data.
    Heap_Destroy(widget->heap);
    widget->heap = nullptr;
    widget->private_data = nullptr;
    widget->free_next = widget_free_list;
    widget_free_list = widget;
    // Live widgets get serials counted up from 1, so 0 marks a record on the free list.
    widget->serial = 0;
    wg.widget_count--;
}

// Takes pointers to array slots. Lower z-order comes first and null slots go behind every widget.
int WG_CompareZOrder(const void *a, const void *b) {
    const widget_t *wa = *(widget_t *const *)a;
    const widget_t *wb = *(widget_t *const *)b;
    if (wa && wb) {
        return wa->z_order - wb->z_order;
    }
    if (wa) {
        return -1;
    }
    return wb ? 1 : 0;
}

// Stable, so siblings of equal z-order keep their order: a destroyed or
// raised sibling never reshuffles the rest.
int32_t WG_SortChildren(widget_t *widget) {
    widget_t **c = widget->children;
    for (int32_t i = 1; i < widget->child_capacity; i++) {
        widget_t *item = c[i];
        int32_t j = i;
        while (j > 0 && WG_CompareZOrder(&c[j - 1], &item) > 0) {
            c[j] = c[j - 1];
            j--;
        }
        c[j] = item;
    }
    // With the nulls at the back, the first null gives the count: z-orders 5, null, 3 become 3, 5,
    // null and the count is 2.
    int32_t count = 0;
    while (count < widget->child_capacity && c[count]) {
        count++;
    }
    widget->child_count = count;
    return count;
}

// Moves the widget past every sibling: above the highest z-order and 0, or
// below the lowest and 0.
static void MoveToEnd(widget_t *widget, int raise) {
    widget_t *parent = widget->parent;
    if (!parent) {
        return;
    }
    // Starting from the widget's own z-order means a repeated raise still climbs, from 5 to 6.
    // With siblings at 0 and 4, a widget at 2 is raised to 5 or lowered to -1; if all are
    // negative, a raise gives 1.
    int32_t extreme = widget->z_order;
    for (int32_t i = 0; i < parent->child_count; i++) {
        widget_t *sibling = parent->children[i];
        if (sibling && (raise ? sibling->z_order > extreme : sibling->z_order < extreme)) {
            extreme = sibling->z_order;
        }
    }
    widget->z_order = raise ? (extreme > 0 ? extreme : 0) + 1 : (extreme < 0 ? extreme : 0) - 1;
    WG_SortChildren(parent);
}

void WG_RaiseToTop(widget_t *widget) { MoveToEnd(widget, 1); }

void WG_LowerToBottom(widget_t *widget) { MoveToEnd(widget, 0); }

// Lists the subtree breadth first, the widget itself at index 0: the list doubles as the queue,
// with i reading while n appends. The count of live widgets bounds its length.
widget_t **WG_CollectSubtree(widget_t *widget, int32_t *count) {
    int32_t capacity = wg.widget_count > 0 ? wg.widget_count : 1;
    widget_t **list = (widget_t **)Temp_Alloc("wg_misc", 489, (int64_t)capacity * (int64_t)sizeof(widget_t *));
    int32_t n = 0;
    list[n++] = widget;
    for (int32_t i = 0; i < n; i++) {
        widget_t *w = list[i];
        for (int32_t k = 0; k < w->child_count && n < capacity; k++) {
            if (w->children[k]) {
                list[n++] = w->children[k];
            }
        }
    }
    *count = n;
    return list;
}

// Returns the number of widgets printed. A subtree deeper than 255 levels is reported and counts
// as 0, which keeps the indent, two characters per level, inside its buffer.
int32_t WG_PrintTree(int32_t depth, widget_t *widget) {
    if (depth > 255) {
        WG_AssertFail("wg_debug", 19);
        return 0;
    }
    char indent[2 * 256 + 1];
    for (int32_t i = 0; i < depth; i++) {
        indent[2 * i] = '.';
        indent[2 * i + 1] = ' ';
    }
    indent[2 * depth] = 0;
    WG_UpdateLayout(widget);
    const wg_rect_t *r = &widget->rect[WG_BOX_OUTER];
    // Prints position and size, not corners: a box from (10, 20) to (110, 50) shows as (10, 20,
    // 100, 30).
    Print_Printf("%s%s (%i, %i, %i, %i)\n", indent, widget->name, r->x0, r->y0, r->x1 - r->x0, r->y1 - r->y0);
    int32_t printed = 1;
    for (int32_t i = 0; i < widget->child_count; i++) {
        printed += WG_PrintTree(depth + 1, widget->children[i]);
    }
    return printed;
}

// ---- private data -------------------------------------------------------------------

void *WG_AllocData(widget_t *widget, int32_t size) {
    void *block = Heap_LockedMalloc(widget->heap, "wg_alloc", 19, size);
    memset(block, 0, (size_t)size);
    return block;
}

void *WG_GetData(widget_t *widget) {
    if (!widget) {
        WG_AssertFail("wg_alloc", 41);
        return nullptr;
    }
    if (!widget->private_data) {
        WG_AssertFail("wg_alloc", 42);
    }
    return widget->private_data;
}

void *WG_GetDataSized(widget_t *widget, int32_t size) {
    void *data = WG_GetData(widget);
    // A null widget was already reported by WG_GetData, so the size is compared only when there is
    // a record to read.
    if (widget && widget->private_size != size) {
        WG_AssertFail("wg_alloc", 51);
        return nullptr;  // where the report returns, no record of the wrong size is read
    }
    return data;
}
