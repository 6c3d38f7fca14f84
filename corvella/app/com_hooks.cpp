// The two global widget-message hooks. Every message sent with WG_Send
// passes them: the pre-hook turns action ids into actions and keeps the
// drop-down menus modal against keys and outside presses; the post-hook
// closes transient panels on outside presses and handles what concerns the
// window as a whole: layer stepping, the keyboard's undo keys, dropped
// files and the edge swipe. A dropped file never changes the document unless
// it is an image the importer reads, dropped on the canvas.
#include "corvella/app/com_local.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_file.h"
#include "utilities/im_info.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "win/win_keys.h"

#define MENU_LIMIT 64

const char16_t *textCantImportFolder = u"You can't import a folder";
// A dropped file of no format Corvella takes, named as the person sees it.
const char16_t *textDropUnknownFormat = u"Unknown file format: \"%s\"";
extern const char16_t *textCantImportPhotoshop;

static int Within(widget_t *widget, widget_t *ancestor) {
    for (widget_t *w = widget; w != nullptr; w = w->parent) {
        if (w == ancestor) {
            return 1;
        }
    }
    return 0;
}

static int IsTransientPanel(widget_t *panel) {
    return panel != nullptr && (Shell_GetPanelFlags(panel) & PANEL_FLAG_TRANSIENT) != 0;
}

// The open menus, newest first.
struct open_menus_t {
    widget_t *menus[MENU_LIMIT];
    widget_t *owners[MENU_LIMIT];
    int32_t count;
};

static open_menus_t OpenMenus(void) {
    open_menus_t list;
    int32_t n = Shell_GetOpenMenus(list.menus, list.owners, MENU_LIMIT);
    list.count = n < MENU_LIMIT ? n : MENU_LIMIT;
    return list;
}

int32_t Com_PreMessageHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message >= MSG_ACTION_FIRST && message <= MSG_ACTION_LAST) {
        Com_ExecuteAction(message, Com_GetActionValue(message), nullptr, nullptr, 0, 0);
        return 0;
    }
    if (message == MSG_KEY) {
        // While menus are open the keys are theirs: the ones that walk and
        // choose go to the menus, any other closes them.
        if (Shell_GetOpenMenus(nullptr, nullptr, 0) > 0) {
            if (!Shell_MenuKey(a, b)) {
                Shell_CloseMenus();
            }
            return 0;
        }
        return 1;
    }
    if (message == MSG_LBUTTON_DOWN) {
        open_menus_t open = OpenMenus();
        int inside = 0;
        for (int32_t i = 0; i < open.count && !inside; i++) {
            inside = Within(widget, open.menus[i]) || widget == open.owners[i];
        }
        if (open.count > 0 && !inside) {
            Shell_CloseMenus();
        }
    }
    return 1;
}

static void PressClosesPanels(widget_t *widget) {
    widget_t *panel = WG_FindNamedAncestor(widget, "com_panel");
    if (panel != nullptr) {
        if (!IsTransientPanel(panel)) {
            Shell_CloseTransientPanels();
        }
        return;
    }
    widget_t *menu = WG_FindNamedAncestor(widget, "drop_down_menu");
    if (menu != nullptr) {
        open_menus_t open = OpenMenus();
        for (int32_t i = 0; i < open.count; i++) {
            if (open.menus[i] == menu) {
                // A menu opened from a transient panel belongs to that panel.
                if (!IsTransientPanel(WG_FindNamedAncestor(open.owners[i], "com_panel"))) {
                    Shell_CloseTransientPanels();
                }
                return;
            }
        }
    }
    if (WG_FindNamedAncestor(widget, "com_ribbon_container") != nullptr) {
        return;
    }
    // The background tool takes colours from the canvas while its panel stays open.
    if (com.active_tool != TOOL_BACKGROUND) {
        Shell_CloseTransientPanels();
    }
}

static void DropNotice(const char16_t *text) { Shell_ShowNotice(text, nullptr, 10000, 1); }

static void ImportDroppedImage(const char16_t *path, int32_t x, int32_t y) {
    view_t *view = com_shell.view;
    if (view == nullptr) {
        return;
    }
    float vx = (float)(x - WG_GetContentX(view->widget));
    float vy = (float)(y - WG_GetContentY(view->widget));
    int32_t cx = (int32_t)VI_ScreenToCanvasX(view, vx, vy);
    int32_t cy = (int32_t)VI_ScreenToCanvasY(view, vx, vy);
    int32_t width = 0, height = 0;
    im_q14_t *pixels = Com_LoadImageForLayer(path, &width, &height);
    if (pixels == nullptr) {
        return;
    }
    int32_t left = cx - width / 2, top = cy - height / 2;
    int32_t min[2], max[2];
    if (Com_GetCanvasBounds(min, max)) {
        // An image wider than the frame starts at its left edge.
        left = max[0] - width < left ? max[0] - width : left;
        left = left < min[0] ? min[0] : left;
        top = max[1] - height < top ? max[1] - height : top;
        top = top < min[1] ? min[1] : top;
    }
    SV_ImportImageAsLayer(path, width, height, pixels, left, top);
}

static void DropFile(int32_t a, int32_t b, const char16_t *path) {
    if (path == nullptr || path[0] == 0) {
        return;
    }
    widget_t *window = com_shell.window ? com_shell.window : WG_GetRoot();
    int32_t x = a + (window ? WG_GetContentX(window) : 0);
    int32_t y = b + (window ? WG_GetContentY(window) : 0);
    widget_t *hit = window ? WG_HitTest(window, x, y) : nullptr;
    int n = Str_WideLength(path);
    if (n >= 4 && Str_WideCompareNoCase(path + n - 4, u".cvl") == 0) {
        Com_OpenFileInNewProcess(path);
        return;
    }
    if (hit != nullptr && com_shell.export_bar != nullptr && Within(hit, com_shell.export_bar)) {
        Shell_AddExportBarItem(path, 0);
        return;
    }
    if (MT_IsDirectory(path)) {
        DropNotice(textCantImportFolder);
        return;
    }
    if (Im_IsSupportedExtension(path)) {
        if (hit != nullptr && Com_MainViewWidget() != nullptr && Within(hit, Com_MainViewWidget())) {
            ImportDroppedImage(path, x, y);
        }
        return;
    }
    if (n >= 4 && Str_WideCompareNoCase(path + n - 4, u".psd") == 0) {
        DropNotice(textCantImportPhotoshop);
    } else {
        DropNotice(Com_FormatW(textDropUnknownFormat, Str_WideFileName(path)));
    }
}

int32_t Com_PostMessageHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case MSG_LBUTTON_DOWN:
        PressClosesPanels(widget);
        break;
    case MSG_LBUTTON_UP: {
        widget_t *panel = WG_FindNamedAncestor(widget, "com_panel");
        if (panel != nullptr && !IsTransientPanel(panel)) {
            Shell_CloseTransientPanels();
        }
        break;
    }
    case MSG_APP_LAYER_NEXT:
        Com_RunAction(ACTION_LAYER_SELECT_NEXT);
        break;
    case MSG_APP_LAYER_PREV:
        Com_RunAction(ACTION_LAYER_SELECT_PREV);
        break;
    case MSG_APP_UNDO:
    case MSG_APP_REDO:
        if (SV_IsRunning()) {
            // Ctrl turns the keyboard's undo key into redo and back.
            int undo = (message == MSG_APP_UNDO) != (VI_IsKeyDown(KEY_CTRL) != 0);
            if (undo) {
                SV_Undo();
            } else {
                SV_Redo();
            }
        }
        break;
    case MSG_DROP_FILE:
        DropFile(a, b, (const char16_t *)p);
        break;
    case MSG_EDGE_SWIPE:
        Shell_ToggleChrome();
        break;
    default:
        break;
    }
    return 0;
}
