// Keyboard shortcuts and key caps. A shortcut binds a key with modifiers to
// an application action; each record stands in three lists at once (all in
// order, by key, by action), so a key press finds its action and a menu
// finds the text of an action's key without a search. A pair is bound at
// most once: binding it again replaces the old record.
#include <string.h>

#include "corvella/app/com_local.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"

// KeyBucket, LinkActionTail and IN_GetActionShortcutText mask with 0xFF, so this number and those
// masks have to change together.
#define SHORTCUT_BUCKETS 256

// The names of keys on screen. Letters, digits and function keys read the
// same in every language; the named keys are interface texts (below).
// Keys whose cap comes from the keyboard layout have no text at all.
#define IN_KEY_CAPS(X)                                                                                    \
    X(1, nullptr, nullptr) X(2, nullptr, nullptr) X(3, nullptr, nullptr)                                  \
    X(4, "a", u"A") X(5, "b", u"B") X(6, "c", u"C") X(7, "d", u"D") X(8, "e", u"E") X(9, "f", u"F")       \
    X(10, "g", u"G") X(11, "h", u"H") X(12, "i", u"I") X(13, "j", u"J") X(14, "k", u"K")                  \
    X(15, "l", u"L") X(16, "m", u"M") X(17, "n", u"N") X(18, "o", u"O") X(19, "p", u"P")                  \
    X(20, "q", u"Q") X(21, "r", u"R") X(22, "s", u"S") X(23, "t", u"T") X(24, "u", u"U")                  \
    X(25, "v", u"V") X(26, "w", u"W") X(27, "x", u"X") X(28, "y", u"Y") X(29, "z", u"Z")                  \
    X(30, "lr0c0", nullptr) X(31, "lr3c0", nullptr) X(32, "rr0c0", nullptr) X(33, "rr0c1", nullptr)       \
    X(34, "rr1c0", nullptr) X(35, "rr1c1", nullptr) X(36, "rr1c2", nullptr) X(37, "rr2c0", nullptr)       \
    X(38, "rr2c1", nullptr) X(39, "rr3c0", nullptr) X(40, "rr3c1", nullptr) X(41, "rr3c2", nullptr)       \
    X(42, "rr3c3", nullptr)                                                                               \
    X(43, "1", u"1") X(44, "2", u"2") X(45, "3", u"3") X(46, "4", u"4") X(47, "5", u"5")                  \
    X(48, "6", u"6") X(49, "7", u"7") X(50, "8", u"8") X(51, "9", u"9") X(52, "0", u"0")                  \
    X(53, "f1", u"F1") X(54, "f2", u"F2") X(55, "f3", u"F3") X(56, "f4", u"F4") X(57, "f5", u"F5")        \
    X(58, "f6", u"F6") X(59, "f7", u"F7") X(60, "f8", u"F8") X(61, "f9", u"F9") X(62, "f10", u"F10")      \
    X(63, "f11", u"F11") X(64, "f12", u"F12") X(65, "f13", u"F13") X(66, "f14", u"F14")                   \
    X(67, "f15", u"F15") X(68, "f16", u"F16") X(69, "f17", u"F17") X(70, "f18", u"F18")                   \
    X(71, "f19", u"F19") X(72, "f20", u"F20") X(73, "f21", u"F21") X(74, "f22", u"F22")                   \
    X(75, "f23", u"F23") X(76, "f24", u"F24")                                                             \
    X(77, nullptr, nullptr) X(78, nullptr, nullptr) X(79, nullptr, nullptr) X(80, nullptr, nullptr)        \
    X(81, nullptr, nullptr) X(82, "insert", nullptr) X(83, "delete", nullptr) X(84, "home", nullptr) \
    X(85, "end", nullptr) X(86, "pgup", nullptr) X(87, "pgdn", nullptr) X(89, "back", nullptr)             \
    X(88, "space", nullptr) X(90, "tab", nullptr) X(91, nullptr, nullptr)                                  \
    X(92, "num_0", u"Num0") X(93, "num_1", u"Num1") X(94, "num_2", u"Num2") X(95, "num_3", u"Num3")       \
    X(96, "num_4", u"Num4") X(97, "num_5", u"Num5") X(98, "num_6", u"Num6") X(99, "num_7", u"Num7")       \
    X(100, "num_8", u"Num8") X(101, "num_9", u"Num9") X(102, "num_add", u"Num+")                          \
    X(103, "num_div", u"Num/") X(104, "num_dec", u"Num,") X(105, "num_sub", u"Num-")                      \
    X(106, "num_mul", u"Num*") X(107, nullptr, nullptr) X(108, "rbutton", nullptr)                          \
    X(109, "mbutton", nullptr) X(110, "wheel_up", nullptr) X(111, "wheel_down", nullptr)           \
    X(112, "wheel_left", nullptr) X(113, "wheel_right", nullptr)                               \
    X(114, "tap_3", nullptr) X(115, "tap_4", nullptr) X(116, "tap_5", nullptr)


// The named keys' caps, in the interface language. The menus, the shortcut
// list and the side bar all read these, so a key has one name everywhere.
const char16_t *textKeyShift = u"Shift";
// These are plain variables and not constants, so a translation can point them at other strings.
// The key cap rows refer to the variables and so follow such a change.
const char16_t *textKeyCtrl = u"Ctrl";
const char16_t *textKeyAlt = u"Alt";
const char16_t *textKeyUp = u"Up";
const char16_t *textKeyDown = u"Down";
const char16_t *textKeyLeft = u"Left";
const char16_t *textKeyRight = u"Right";
const char16_t *textKeyEnter = u"Enter";
const char16_t *textKeyInsert = u"Insert";
const char16_t *textKeyDelete = u"Delete";
const char16_t *textKeyHome = u"Home";
const char16_t *textKeyEnd = u"End";
const char16_t *textKeyPgUp = u"PgUp";
const char16_t *textKeyPgDn = u"PgDn";
const char16_t *textKeyBack = u"Back";
const char16_t *textKeySpace = u"Space";
const char16_t *textKeyTab = u"Tab";
const char16_t *textKeyEsc = u"Esc";
const char16_t *textKeyLMB = u"LMB";
const char16_t *textKeyRMB = u"RMB";
const char16_t *textKeyMMB = u"MMB";
const char16_t *textKeyWheelUp = u"WheelUp";
const char16_t *textKeyWheelDown = u"WheelDown";
const char16_t *textKeyWheelLeft = u"WheelLeft";
const char16_t *textKeyWheelRight = u"WheelRight";
const char16_t *textKeyTap3 = u"Tap3Fingers";
const char16_t *textKeyTap4 = u"Tap4Fingers";
const char16_t *textKeyTap5 = u"Tap5Fingers";

static const struct {
    // The key numbers of IN_KEY_CAPS. Apart from the keys listed here, a null text there means
    // that the cap is asked from the keyboard layout.
    int32_t key;
    const char16_t **text;
} named_caps[] = {
    {1, &textKeyShift},
    {2, &textKeyCtrl},
    {3, &textKeyAlt},
    {77, &textKeyUp},
    {78, &textKeyDown},
    {79, &textKeyLeft},
    {80, &textKeyRight},
    {81, &textKeyEnter},
    {82, &textKeyInsert},
    {83, &textKeyDelete},
    {84, &textKeyHome},
    {85, &textKeyEnd},
    {86, &textKeyPgUp},
    {87, &textKeyPgDn},
    {89, &textKeyBack},
    {88, &textKeySpace},
    {90, &textKeyTab},
    {91, &textKeyEsc},
    {107, &textKeyLMB},
    {108, &textKeyRMB},
    {109, &textKeyMMB},
    {110, &textKeyWheelUp},
    {111, &textKeyWheelDown},
    {112, &textKeyWheelLeft},
    {113, &textKeyWheelRight},
    {114, &textKeyTap3},
    {115, &textKeyTap4},
    {116, &textKeyTap5},
};

// A key's place in the tables, which is not its number: key 4 stands at index 3, and key 89 comes
// before key 88. Going from a key number to its row therefore needs in_key_cap_index.
#define CAP_INDEX(key, identifier, text) CAP_##key,
enum { IN_KEY_CAPS(CAP_INDEX) CAP_END };

#define CAP_TEXT(key, identifier, text) text,
// Each row of in_key_caps points at its slot here, so the slots must keep the order of CAP_INDEX.
// Expanding all the tables from the one list ensures that.
const char16_t *in_key_cap_texts[CAP_END] = {IN_KEY_CAPS(CAP_TEXT)};

#define CAP_IDENTIFIER(key, identifier, text) identifier,
// A constant copy of the identifiers. IN_InitKeyNames may clear the identifier in a row, and takes
// it from here again on its next run.
static const char *const cap_identifiers[CAP_END] = {IN_KEY_CAPS(CAP_IDENTIFIER)};

#define CAP_ROW(key, identifier, text) {key, identifier, &in_key_cap_texts[CAP_##key], {0, 0}},
// The additional row with key 0 ends the walk in IN_InitKeyNames, so no real key may have the
// number 0.
key_cap_t in_key_caps[CAP_END + 1] = {IN_KEY_CAPS(CAP_ROW){0, nullptr, nullptr, {0, 0}}};

// Finds a row by key number. It is filled by IN_InitKeyNames; before that, and for numbers without
// a row, the entry is null and the cap reads as empty.
key_cap_t *in_key_cap_index[IN_KEY_COUNT];
// The pair of modifiers and key that IN_FindDefaultShortcut looks up.
int32_t in_edited_modifiers;
int32_t in_edited_key;

// Short names that keep the rows of the default table readable.
enum { S = IN_SHIFT, C = IN_CTRL, A = IN_ALT };
enum {
    // These must agree with the numbers in IN_KEY_CAPS. The runs count up from their first value,
    // so K_Z is 29, and K_0 comes after K_9 with 52.
    K_A = 4, K_B, K_C, K_D, K_E, K_F, K_G, K_H, K_I, K_J, K_K, K_L, K_M,
    K_N, K_O, K_P, K_Q, K_R, K_S, K_T, K_U, K_V, K_W, K_X, K_Y, K_Z,
    K_GRAVE = 30, K_MINUS = 32, K_EQUALS = 33, K_LBRACKET = 34, K_RBRACKET = 35,
    K_1 = 43, K_2, K_3, K_4, K_5, K_6, K_7, K_8, K_9, K_0,
    K_F2 = 54, K_F3, K_F4, K_F5, K_F6, K_F7, K_F11 = 63,
    K_INSERT = 82, K_DELETE = 83, K_SPACE = 88, K_TAB = 90, K_NUM0 = 92, K_NUMPLUS = 102, K_NUMMINUS = 105,
    K_TAP3 = 114,
};

// Each row gives modifiers, key, action and repeat. The order matters where an action has several
// keys: menus show the one bound first, so zooming in reads as Ctrl with the equals key and not
// with the numeric plus. If IN_DEFAULT_SHORTCUTS were larger than the number of rows, the rest
// would be zero rows and would be loaded as bindings of key 0.
const default_shortcut_t in_default_shortcuts[IN_DEFAULT_SHORTCUTS] = {
    {C, K_N, ACTION_FILE_NEW_INFINITE, 0}, {C, K_O, ACTION_FILE_OPEN, 0}, {C, K_S, ACTION_FILE_SAVE, 0}, {S | C, K_S, ACTION_FILE_SAVE_AS, 0},
    {C, K_X, ACTION_EDIT_CUT, 0}, {C, K_C, ACTION_EDIT_COPY, 0}, {C, K_V, ACTION_EDIT_PASTE, 0}, {C, K_F, ACTION_EDIT_FLIP_HORZ, 0},
    {S | C, K_F, ACTION_EDIT_FLIP_VERT, 0}, {0, K_INSERT, ACTION_EDIT_FILL, 0}, {0, K_DELETE, ACTION_EDIT_CLEAR, 0}, {C, K_DELETE, ACTION_EDIT_CROP, 0},
    {0, K_F, ACTION_VIEW_FLIP_HORZ, 0}, {S, K_F, ACTION_VIEW_FLIP_VERT, 0}, {C, K_G, ACTION_GRID_SHOW, 0}, {C, K_R, ACTION_PANEL_RULERS, 0},
    {C, K_P, ACTION_VIEW_SHOW_CHANNEL, 0}, {C, K_MINUS, ACTION_VIEW_ZOOM_OUT_CENTER, 0}, {C, K_EQUALS, ACTION_VIEW_ZOOM_IN_CENTER, 0}, {C, K_NUMMINUS, ACTION_VIEW_ZOOM_OUT_CENTER, 0},
    {C, K_NUMPLUS, ACTION_VIEW_ZOOM_IN_CENTER, 0}, {C, K_0, ACTION_VIEW_FIT_ON_SCREEN, 0}, {C, K_NUM0, ACTION_VIEW_FIT_ON_SCREEN, 0}, {S | C, K_0, ACTION_VIEW_ZOOM_RESET, 0},
    {S | C, K_NUM0, ACTION_VIEW_ZOOM_RESET, 0}, {0, K_F11, ACTION_WINDOW_FULL_SCREEN, 0}, {S | C, K_N, ACTION_LAYER_CREATE_ABOVE, 0}, {C, K_E, ACTION_LAYER_MERGE, 0},
    {C, K_K, ACTION_LAYER_CLEAR, 0}, {C, K_J, ACTION_LAYER_DUPLICATE, 0}, {S | C, K_TAB, ACTION_LAYER_SELECT_PREV, 0}, {C, K_TAB, ACTION_LAYER_SELECT_NEXT, 0},
    {C | A, K_A, ACTION_LAYER_SELECT_ALL, 0}, {C, K_A, ACTION_SELECT_ALL_RECT, 0}, {S | C, K_A, ACTION_SELECT_ALL_LASSO, 0}, {C, K_D, ACTION_SELECT_DESELECT, 0},
    {C, K_I, ACTION_SELECT_INVERT, 0}, {C, K_Z, ACTION_HISTORY_UNDO, 1}, {C, K_Y, ACTION_HISTORY_UNDO, 1}, {S | C, K_Z, ACTION_HISTORY_REDO, 1},
    {S | C, K_Y, ACTION_HISTORY_REDO, 1}, {0, K_TAP3, ACTION_HISTORY_UNDO, 0}, {C, K_GRAVE, ACTION_PANEL_CONSOLE, 0}, {S | C, K_GRAVE, ACTION_PANEL_CONSOLE_SMALL, 0},
    {C | A, K_GRAVE, ACTION_PANEL_CONSOLE_LARGE, 0}, {0, K_F2, ACTION_PANEL_TOOL, 0}, {0, K_F3, ACTION_PANEL_LINE, 0}, {0, K_F4, ACTION_PANEL_BRUSH_LIST, 0},
    {0, K_F5, ACTION_PANEL_BRUSH_OPTIONS, 0}, {0, K_F6, ACTION_PANEL_COLOR, 0}, {0, K_F7, ACTION_PANEL_LAYER, 0}, {0, K_P, ACTION_TOOL_PIXEL, 0},
    {0, K_B, ACTION_TOOL_PAINT, 0}, {0, K_E, ACTION_TOOL_ERASE, 0}, {0, K_S, ACTION_TOOL_SMUDGE, 0}, {0, K_U, ACTION_TOOL_BUCKET, 0},
    {0, K_I, ACTION_TOOL_PICKER, 0}, {0, K_R, ACTION_TOOL_RULER, 0}, {0, K_V, ACTION_TOOL_MOVE, 0}, {0, K_W, ACTION_TOOL_MAGIC, 0},
    {0, K_L, ACTION_TOOL_LASSO, 0}, {0, K_K, ACTION_TOOL_RECTANGLE, 0}, {0, K_G, ACTION_TOOL_GRADIENT, 0}, {0, K_O, ACTION_TOOL_ROTATE, 0},
    {0, K_H, ACTION_TOOL_HAND, 0}, {0, K_X, ACTION_TOOL_EXPOSE, 0}, {C, K_T, ACTION_TOOL_TRANSFORM, 0}, {C, K_L, ACTION_TOOL_ADJUST_VALUE, 0},
    {C, K_B, ACTION_TOOL_ADJUST_COLOR_BALANCE, 0}, {C, K_U, ACTION_TOOL_ADJUST_HUE_SATURATION, 0}, {0, K_SPACE, ACTION_WHILE_DOWN_HAND, 0}, {A, K_SPACE, ACTION_WHILE_DOWN_HAND, 0},
    {C, K_SPACE, ACTION_WHILE_DOWN_HAND, 0}, {S, K_SPACE, ACTION_WHILE_DOWN_HAND, 0}, {0, K_Z, ACTION_WHILE_DOWN_ZOOM, 0}, {0, K_D, ACTION_WHILE_DOWN_BRUSH_SIZE, 0},
    {0, K_A, ACTION_WHILE_DOWN_BRUSH_ANGLE, 0}, {C, K_1, ACTION_LINE_NORMAL, 0}, {C, K_2, ACTION_LINE_SMOOTH, 0}, {C, K_3, ACTION_LINE_LINE, 0},
    {C, K_4, ACTION_LINE_RULER, 0}, {C, K_5, ACTION_LINE_ELLIPSE, 0}, {C, K_6, ACTION_LINE_ISOMETRIC, 0}, {C, K_7, ACTION_LINE_PERSPECTIVE, 0},
    {0, K_LBRACKET, ACTION_BRUSH_SIZE_DECREASE, 1}, {0, K_RBRACKET, ACTION_BRUSH_SIZE_INCREASE, 1}, {0, K_1, ACTION_BRUSH_OPACITY_10, 0}, {0, K_2, ACTION_BRUSH_OPACITY_20, 0},
    {0, K_3, ACTION_BRUSH_OPACITY_30, 0}, {0, K_4, ACTION_BRUSH_OPACITY_40, 0}, {0, K_5, ACTION_BRUSH_OPACITY_50, 0}, {0, K_6, ACTION_BRUSH_OPACITY_60, 0},
    {0, K_7, ACTION_BRUSH_OPACITY_70, 0}, {0, K_8, ACTION_BRUSH_OPACITY_80, 0}, {0, K_9, ACTION_BRUSH_OPACITY_90, 0}, {0, K_0, ACTION_BRUSH_OPACITY_100, 0},
    {A, K_Q, ACTION_COLOR_HUE_ROTATE_LEFT, 0}, {A, K_W, ACTION_COLOR_HUE_ROTATE_RIGHT, 0}, {A, K_A, ACTION_COLOR_SATURATION_DECREASE, 0}, {A, K_S, ACTION_COLOR_SATURATION_INCREASE, 0},
    {A, K_Z, ACTION_COLOR_LIGHTNESS_DECREASE, 0}, {A, K_X, ACTION_COLOR_LIGHTNESS_INCREASE, 0}, {A, K_GRAVE, ACTION_COLOR_LIGHTNESS_00, 0}, {A, K_1, ACTION_COLOR_LIGHTNESS_10, 0},
    {A, K_2, ACTION_COLOR_LIGHTNESS_20, 0}, {A, K_3, ACTION_COLOR_LIGHTNESS_30, 0}, {A, K_4, ACTION_COLOR_LIGHTNESS_40, 0}, {A, K_5, ACTION_COLOR_LIGHTNESS_50, 0},
    {A, K_6, ACTION_COLOR_LIGHTNESS_60, 0}, {A, K_7, ACTION_COLOR_LIGHTNESS_70, 0}, {A, K_8, ACTION_COLOR_LIGHTNESS_80, 0}, {A, K_9, ACTION_COLOR_LIGHTNESS_90, 0},
    {A, K_0, ACTION_COLOR_LIGHTNESS_100, 0},
};

// The head of the list of all shortcuts, not a shortcut itself. Its next is null until InitLists
// has run, which is what ListsReady tests.
shortcut_t in_shortcuts;
// The heads are whole records, but only the links of their own chain are set: key links here,
// action links in the other table.
static shortcut_t key_buckets[SHORTCUT_BUCKETS];
static shortcut_t action_buckets[SHORTCUT_BUCKETS];

// ---------------------------------------------------------------------------
// The three lists

static void InitLists(void) {
    // The lists are rings, and an empty head points at itself. Adding and removing therefore never
    // meet a null link and need no special case for the first or last record.
    in_shortcuts.next = in_shortcuts.prev = &in_shortcuts;
    for (int i = 0; i < SHORTCUT_BUCKETS; i++) {
        key_buckets[i].key_next = key_buckets[i].key_prev = &key_buckets[i];
        action_buckets[i].action_next = action_buckets[i].action_prev = &action_buckets[i];
    }
}

// Static storage starts as zero, so this is false until the first IN_AddShortcut. Lookups made
// earlier answer that there is nothing instead of following null links.
static int ListsReady(void) { return in_shortcuts.next != nullptr; }

// Different pairs can fall into one bucket, so a search has to compare both the modifiers and the
// key.
static shortcut_t *KeyBucket(int32_t modifiers, int32_t key) { return &key_buckets[(modifiers ^ key) & 0xFF]; }

// Picks the bucket from s->action, so the action must be set before the call. Adding at the tail
// keeps a chain in the order of binding, on which the text shown in menus depends.
static void LinkActionTail(shortcut_t *s) {
    shortcut_t *head = &action_buckets[s->action & 0xFF];
    s->action_prev = head->action_prev;
    s->action_next = head;
    head->action_prev->action_next = s;
    head->action_prev = s;
}

// The record's own links are left as they were, so it must be linked again or freed right after.
static void UnlinkAction(shortcut_t *s) {
    s->action_prev->action_next = s->action_next;
    s->action_next->action_prev = s->action_prev;
}

// Walks one bucket only. The first match is the only one, since IN_AddShortcut removes an older
// record of the same pair. The result belongs to the lists and is valid until it is removed.
shortcut_t *IN_FindShortcut(int32_t modifiers, int32_t key) {
    if (!ListsReady()) {
        return nullptr;
    }
    shortcut_t *head = KeyBucket(modifiers, key);
    for (shortcut_t *s = head->key_next; s != head; s = s->key_next) {
        if (s->modifiers == modifiers && s->key == key) {
            return s;
        }
    }
    return nullptr;
}

// Takes a record that is in all three lists and leaves them before freeing it; a link left behind
// would point at freed memory. Pointers to the record, and to its text, are invalid afterwards.
void IN_RemoveShortcut(shortcut_t *s) {
    s->prev->next = s->next;
    s->next->prev = s->prev;
    s->key_prev->key_next = s->key_next;
    s->key_next->key_prev = s->key_prev;
    UnlinkAction(s);
    Heap_LockedFree(s);
}

// Returns a record that is already in all the lists but has action 0, so IN_RunShortcut ignores it
// until IN_BindShortcut gives it one. An earlier record of the pair is freed, so a pointer to it
// must not be used after this call.
shortcut_t *IN_AddShortcut(int32_t modifiers, int32_t key) {
    if (!ListsReady()) {
        InitLists();
    }
    shortcut_t *old = IN_FindShortcut(modifiers, key);
    if (old != nullptr) {
        IN_RemoveShortcut(old);
    }
    shortcut_t *s = (shortcut_t *)Mem_Alloc(sizeof(shortcut_t));
    // Besides the links this sets the action, the repeat and the two argument words to 0.
    memset(s, 0, sizeof(*s));
    s->modifiers = modifiers;
    s->key = key;
    // Added at the tail, so the overall list stays in the order of adding. The new record's links
    // are set first, while the head still names the old tail.
    s->prev = in_shortcuts.prev;
    s->next = &in_shortcuts;
    in_shortcuts.prev->next = s;
    in_shortcuts.prev = s;
    shortcut_t *bucket = KeyBucket(modifiers, key);
    s->key_prev = bucket->key_prev;
    s->key_next = bucket;
    bucket->key_prev->key_next = s;
    bucket->key_prev = s;
    // With action 0 it goes into bucket 0. It has to be in some chain already, because
    // IN_BindShortcut starts by unlinking it.
    LinkActionTail(s);
    // The text is made once and stored, so IN_InitKeyNames has to run before shortcuts are added;
    // with no caps, Ctrl with N would read as a bare plus sign. Later changes to the caps do not
    // reach texts already stored.
    IN_FormatShortcutText(modifiers, key, s->text, IN_SHORTCUT_TEXT);
    return s;
}

// The action selects the bucket, so it can't just be overwritten: the record would stay in the old
// chain, where a search for the new action may not look. Binding again also moves the record to
// the end of its chain, behind other keys of that action.
void IN_BindShortcut(shortcut_t *s, int32_t action, int32_t repeat) {
    UnlinkAction(s);
    s->action = action;
    s->repeat = repeat;
    LinkActionTail(s);
}

// Removes the first record until the ring is empty, as each removal moves the head on to the next
// one. The lists stay initialised, so shortcuts can be added again straight away.
void IN_FreeShortcuts(void) {
    if (!ListsReady()) {
        return;
    }
    while (in_shortcuts.next != &in_shortcuts) {
        IN_RemoveShortcut(in_shortcuts.next);
    }
}

// Does not clear the lists first: a default replaces a binding of the same pair, and bindings of
// other pairs stay. For the defaults alone, IN_FreeShortcuts has to be called before.
void IN_LoadDefaultShortcuts(void) {
    int32_t count = 0;
    for (const default_shortcut_t &row : in_default_shortcuts) {
        IN_BindShortcut(IN_AddShortcut(row.modifiers, row.key), row.action, row.repeat);
        count++;
    }
    Print_Printf("Loaded %i default shortcuts\n", count);
}

// Searches the built-in table and not the current bindings, so it also finds a default that has
// been rebound or removed. The row is constant and must not be freed.
const default_shortcut_t *IN_FindDefaultShortcut(void) {
    for (const default_shortcut_t &row : in_default_shortcuts) {
        if (row.modifiers == in_edited_modifiers && row.key == in_edited_key) {
            return &row;
        }
    }
    return nullptr;
}

// Returns the key text that was bound first, or null when the action has none. The text is part of
// the record and goes away with it.
const char16_t *IN_GetActionShortcutText(int32_t action) {
    if (!ListsReady()) {
        return nullptr;
    }
    shortcut_t *head = &action_buckets[action & 0xFF];
    for (shortcut_t *s = head->action_next; s != head; s = s->action_next) {
        // Actions whose numbers are equal in the low eight bits share a bucket, such as 5 and 261,
        // so the full number is compared.
        if (s->action == action) {
            return s->text;
        }
    }
    return nullptr;
}

// A shortcut marked KEY_REPEAT runs on the first press as well as on each repeat; any other runs
// only on the state it names.
int IN_ShortcutRunsOn(const shortcut_t *s, int32_t state) {
    return s->repeat == state || (s->repeat == KEY_REPEAT && state == KEY_PRESS);
}

// Answers 1 when an action was started, whatever came of it, and 0 when the pair is unbound, has
// no action yet or does not run on this state.
int32_t IN_RunShortcut(int32_t modifiers, int32_t key, int32_t state) {
    shortcut_t *s = IN_FindShortcut(modifiers, key);
    if (s == nullptr || s->action == 0 || !IN_ShortcutRunsOn(s, state)) {
        return 0;
    }
    // The two words travel as the executor's two pointer arguments.
    Com_ExecuteAction(s->action, Com_GetActionValue(s->action), (void *)(uintptr_t)s->words[0],
                      (void *)(uintptr_t)s->words[1], modifiers, key);
    return 1;
}

// ---------------------------------------------------------------------------
// Key caps

// The keys held by the side bar's latches are the ones the canvas and the
// shortcuts read as held: there is no second table to clear.
void IN_ClearHeldKeys(void) { memset(key_latch, 0, sizeof(key_latch)); }

// Connects each key with its cap and may run again, for instance after a change of keyboard
// layout. A cap comes from the fixed text or the named texts, and failing both, from the character
// the layout gives for the key.
void IN_InitKeyNames(void) {
    memset(in_key_cap_index, 0, sizeof(in_key_cap_index));
    for (key_cap_t *row = in_key_caps; row->key != 0; row++) {
        // The first row of a key wins, and numbers outside the index are left out of it.
        if (row->key > 0 && row->key < IN_KEY_COUNT && in_key_cap_index[row->key] == nullptr) {
            in_key_cap_index[row->key] = row;
        }
        // Undoes the clearing at the end of the loop, which a previous run may have done under
        // another layout.
        row->identifier = cap_identifiers[row - in_key_caps];
        // For a named key the row is pointed at the variable and not at its present string. The
        // other rows keep what they have.
        for (const auto &named : named_caps) {
            row->cap = named.key == row->key ? named.text : row->cap;
        }
        // Both levels are tested: a row from an earlier run may have no pointer at all, and a slot
        // of in_key_cap_texts may hold null.
        if (row->cap && *row->cap) {
            continue;
        }
        // A null cap tells CapText to use layout_cap. Both units are cleared first, so a key
        // without a character shows an empty string and the second unit stays as terminator.
        row->cap = nullptr;
        row->layout_cap[0] = row->layout_cap[1] = 0;
        uint32_t c = Win_GetKeyCharacter(row->key);
        // A cap is one character of the basic plane, in real Unicode upper case.
        uint32_t upper = c ? Com_ToUpperChar(c) : 0;
        // Rejects no character, characters that would need two UTF-16 units, and lone surrogate
        // values, as layout_cap has room for one unit.
        if (upper == 0 || upper > 0xFFFF || (upper >= 0xD800 && upper <= 0xDFFF)) {
            continue;
        }
        row->layout_cap[0] = (char16_t)upper;
        // Where the layout puts a plain Latin letter on this key, the row gives up its position
        // identifier.
        if (upper >= 'A' && upper <= 'Z') {
            row->identifier = nullptr;
        }
    }
}

// Never returns null: an unknown key, or one without a cap, gives an empty string, so the result
// can be joined without a test. It points into the tables and is not the caller's to free.
static const char16_t *CapText(int32_t key) {
    if (key < 0 || key >= IN_KEY_COUNT || in_key_cap_index[key] == nullptr) {
        return u"";
    }
    const key_cap_t *row = in_key_cap_index[key];
    return row->cap ? (*row->cap ? *row->cap : u"") : row->layout_cap;
}

// Joins the held modifiers and the key with plus signs, in the fixed order Shift, Ctrl, Alt:
// IN_SHIFT with IN_CTRL and key 4 gives "Shift+Ctrl+A". With no modifiers only the cap is left.
// The size counts char16_t units and not bytes.
char16_t *IN_FormatShortcutText(int32_t modifiers, int32_t key, char16_t *buffer, int32_t size) {
    // Larger than a stored shortcut text, so translated modifier names are joined in full and the
    // length is limited only by the last copy.
    char16_t text[IN_SHORTCUT_TEXT * 4];
    text[0] = 0;
    const int32_t bits[3] = {IN_SHIFT, IN_CTRL, IN_ALT};
    // The key numbers of Shift, Ctrl and Alt in named_caps, in the same order as the bits above.
    const int32_t keys[3] = {1, 2, 3};
    for (int i = 0; i < 3; i++) {
        if (modifiers & bits[i]) {
            Str_WideCopy(text, Com_Cat3W(text, CapText(keys[i]), u"+"), (int)(sizeof(text) / sizeof(text[0])));
        }
    }
    Str_WideCopy(text, Com_Cat2W(text, CapText(key)), (int)(sizeof(text) / sizeof(text[0])));
    Str_WideCopy(buffer, text, size);
    return buffer;
}
