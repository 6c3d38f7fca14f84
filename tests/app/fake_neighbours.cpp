// TEST-ONLY STAND-INS, each to be deleted when its module lands (see
// fake_neighbours.h). The canvas view's camera transform follows the view's
// own rules (scale 2^zoom, rotation and flips, widget centre rounded up) so
// that camera tests see the conversions the real view will make.
#include "tests/app/fake_neighbours.h"

#include <math.h>
#include <string.h>

#include <deque>

#include "corvella/widgets/wg_public.h"
#include "utilities/stringz.h"

fake_t fake;

// ---- canvas view ----------------------------------------------------------------------

view_t vi_views = {&vi_views, &vi_views};
vi_input_t vi_input;
uint8_t key_latch[117];
static std::deque<view_t> view_storage;
static int32_t next_view_id = 1;

view_t *Fake_AddView(widget_t *widget, int32_t layer) {
    view_storage.emplace_back();
    view_t *v = &view_storage.back();
    memset(v, 0, sizeof(*v));
    v->widget = widget;
    v->layer = layer;
    v->id = next_view_id++;
    v->scale = 1.0f;
    v->rot[0] = v->rot[3] = 1.0f;
    v->camera.flip_x = v->camera.flip_y = 1.0f;
    v->next = vi_views.next;
    v->prev = &vi_views;
    vi_views.next->prev = v;
    vi_views.next = v;
    return v;
}

void Fake_ClearViews(void) {
    vi_views.next = vi_views.prev = &vi_views;
    view_storage.clear();
    next_view_id = 1;
}

void VI_SetCamera(view_t *view, const camera_t *camera) {
    view->camera = *camera;
    WG_UpdateLayout(view->widget);
    const wg_rect_t *r = WG_GetContentRect(view->widget);
    view->width = (float)(r->x1 - r->x0);
    view->height = (float)(r->y1 - r->y0);
    view->scale = exp2f(camera->zoom);
    float t = camera->rotation * 0.017453292f;
    view->rot[0] = cosf(t) / camera->flip_x;
    view->rot[1] = -sinf(t) / camera->flip_y;
    view->rot[2] = sinf(t) / camera->flip_x;
    view->rot[3] = cosf(t) / camera->flip_y;
    // The inverse direction, with the scale: canvas offsets to screen pixels.
    view->canvas_to_screen[0] = cosf(t) * camera->flip_x / view->scale;
    view->canvas_to_screen[1] = sinf(t) * camera->flip_x / view->scale;
    view->canvas_to_screen[2] = -sinf(t) * camera->flip_y / view->scale;
    view->canvas_to_screen[3] = cosf(t) * camera->flip_y / view->scale;
}

float VI_ScreenToCanvasX(view_t *view, float x, float y) {
    float dx = x - ceilf(view->width / 2) - view->offset_x, dy = y - ceilf(view->height / 2) - view->offset_y;
    return (dx * view->rot[0] + dy * view->rot[1]) * view->scale + view->camera.x;
}

float VI_ScreenToCanvasY(view_t *view, float x, float y) {
    float dx = x - ceilf(view->width / 2) - view->offset_x, dy = y - ceilf(view->height / 2) - view->offset_y;
    return (dx * view->rot[2] + dy * view->rot[3]) * view->scale + view->camera.y;
}

float *VI_GetPointerXY(view_t *view) {
    static float pair[2];
    pair[0] = wg.last_pointer.x - (float)WG_GetContentX(view->widget);
    pair[1] = wg.last_pointer.y - (float)WG_GetContentY(view->widget);
    return pair;
}

float *VI_GetPointerOnCanvasXY(view_t *view) {
    static float pair[2];
    const float *p = VI_GetPointerXY(view);
    float x = p[0], y = p[1];
    pair[0] = VI_ScreenToCanvasX(view, x, y);
    pair[1] = VI_ScreenToCanvasY(view, x, y);
    return pair;
}

float VI_CanvasToScreenAngle(view_t *view, float degrees) {
    float t = degrees * 0.017453292f;
    float dx = cosf(t), dy = sinf(t);
    const float *m = view->canvas_to_screen;
    float sx = m[0] * dx + m[1] * dy, sy = m[2] * dx + m[3] * dy;
    float a = atan2f(sy, sx) * 57.295776f;
    return a < 0.0f ? a + 360.0f : a;
}

int32_t VI_IsKeyDown(int32_t key) {
    if (key < 0 || key >= 117) {
        return 0;
    }
    widget_t *window = com_shell.window;
    if (window == nullptr || WG_GetFocus() != window || !fake.window_focused) {
        return 0;
    }
    return fake.keys[key] || key_latch[key];
}

int32_t VI_GetModifierKeys(void) { return (VI_IsKeyDown(1) ? 1 : 0) | (VI_IsKeyDown(2) ? 2 : 0) | (VI_IsKeyDown(3) ? 4 : 0); }

int32_t VI_IsThreeFingerTap(void) { return fake.taps[0]; }
int32_t VI_IsFourFingerTap(void) { return fake.taps[1]; }
int32_t VI_IsFiveFingerTap(void) { return fake.taps[2]; }

// ---- recording tools --------------------------------------------------------------------

static int32_t Record(tool_t *tool, view_t *, int32_t message, float, float, float, float, float, float, int32_t time,
                      int32_t arg, void *) {
    fake.tool_calls.push_back({tool->id, message, time, arg});
    auto it = fake.answers.find({tool->id, message});
    if (it != fake.answers.end()) {
        return it->second;
    }
    return message == TM_ACTIVATE || message == TM_PEN_DOWN ? 1 : message == TM_CURSOR ? COM_CURSOR_DEFAULT : 0;
}

static tool_proc_t saved_handlers[COM_TOOL_COUNT];
static bool recording;

void Fake_RecordTools(void) {
    if (recording) {
        return;
    }
    for (int i = 0; i < COM_TOOL_COUNT; i++) {
        saved_handlers[i] = com_tools[i].handler;
        com_tools[i].handler = Record;
    }
    recording = true;
}

void Fake_RestoreTools(void) {
    if (!recording) {
        return;
    }
    for (int i = 0; i < COM_TOOL_COUNT; i++) {
        com_tools[i].handler = saved_handlers[i];
    }
    recording = false;
}

// ---- platform answers ---------------------------------------------------------------

static int Focused(void) { return fake.window_focused; }

static uint32_t KeyCharacter(int32_t key) {
    auto it = fake.key_characters.find(key);
    return it == fake.key_characters.end() ? 0 : it->second;
}

// ---- the recording shell ---------------------------------------------------------------

static void ShowNotice(const char16_t *title, const char16_t *, int32_t duration, int32_t flags) {
    fake.notices.push_back({title ? title : u"", duration, flags});
}
static void HideNotice(const char16_t *title) { fake.hidden_notices.push_back(title ? title : u""); }
static void ConsolePrint(const char *text) { fake.console += text; }
static void AddExportBarItem(const char16_t *path, int32_t just_written) {
    fake.export_items.push_back({path, just_written});
}
static void ToggleChrome(void) { fake.toggled_chrome++; }
static void SetTitleBarText(const char16_t *caption) { fake.title_bar = caption; }
static void UpdateBalloon(int32_t kind, int32_t shown, float x, float y, const char16_t *) {
    fake.balloons[kind] = shown != 0;
    if (shown) {
        fake.balloon_places[kind] = {x, y};
    }
}
static void CloseTransientPanels(void) { fake.closed_transient++; }
static int32_t CountPanels(int32_t mask) {
    int32_t n = 0;
    for (const auto &panel : fake.open_panels) {
        n += (panel.second & mask) == mask;
    }
    return n;
}
static int32_t IsPanelOpen(int32_t id) {
    for (const auto &panel : fake.open_panels) {
        if (panel.first == id) {
            return 1;
        }
    }
    return 0;
}
static int32_t GetPanelFlags(widget_t *panel) {
    auto it = fake.panel_flags.find(panel);
    return it == fake.panel_flags.end() ? 0 : it->second;
}
static void OpenPanel(int32_t id) { fake.opened_panels.push_back(id); }
static int32_t PanelTableId(int32_t row) { return row; }

static void CloseMenus(void) {
    fake.close_menus++;
    for (widget_t *menu : fake.menus) {
        menu->destroy_requested = 1;
    }
}

static int32_t GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity) {
    int32_t n = (int32_t)fake.menus.size();
    for (int32_t i = 0; i < n && i < capacity; i++) {
        menus[i] = fake.menus[i];
        owners[i] = fake.menu_owners[i];
    }
    return n;
}
static void ShowOverlayText(widget_t *, int32_t mode, float x, float y, float fade, const char16_t *text) {
    fake.overlay_text = text ? text : u"";
    fake.overlay_mode = mode;
    fake.overlay_x = x;
    fake.overlay_y = y;
    fake.overlay_fade = fade;
}
static void FadeOverlayText(float fade) { fake.overlay_fade = fade; }
static void TogglePanel(int32_t id) { fake.toggled_panels.push_back(id); }
static void OpenPanelPage(int32_t id, const char *path) { fake.opened_pages.push_back({id, path ? path : ""}); }
static void ClosePanelById(int32_t id) { fake.closed_panels.push_back(id); }
static void CloseAllPanels(void) { fake.closed_all++; }
static void ToggleAllPanelsHidden(void) { fake.toggled_hidden++; }
static void ShowMessage(const char16_t *title, const char16_t *) { fake.messages.push_back(title ? title : u""); }
static void ShowConfirm(const char16_t *, const char16_t *, const char16_t *, int32_t action) {
    fake.confirms.push_back(action);
}
static void SetConsoleSize(float size) { fake.console_size = size; }
static void RevealToolBar(int32_t side) { fake.revealed_tool_bar.push_back(side); }
static void ToggleExportBar(void) { fake.toggled_export_bar++; }
static void ToggleCockpit(void) { fake.toggled_cockpit++; }
static void RebuildRibbon(void) { fake.ribbon_rebuilds++; }

static int GetWindowState(void) { return fake.window_state; }
static void SetWindowState(int state) {
    fake.window_states.push_back(state);
    fake.window_state = state < 0 ? 0 : state;
}
static void SetWindowOpacity(float opacity) { fake.window_opacity = opacity; }

void Fake_Reset(void) {
    fake.~fake_t();
    new (&fake) fake_t();
    memset(&vi_input, 0, sizeof(vi_input));
    memset(key_latch, 0, sizeof(key_latch));
    memset(&win_quit, 0, sizeof(win_quit));
    com_shell = com_shell_t{};
    com_shell.export_bar_shown = &fake.export_bar_shown;
    com_shell.console_size = &fake.console_size;
    com_shell.console_fraction = &fake.console_fraction;
    com_shell.UI_ShowNotice = ShowNotice;
    com_shell.UI_HideNotice = HideNotice;
    com_shell.UI_ConsolePrint = ConsolePrint;
    com_shell.UI_AddExportBarItem = AddExportBarItem;
    com_shell.UI_ToggleChrome = ToggleChrome;
    com_shell.UI_SetTitleBarText = SetTitleBarText;
    com_shell.UI_UpdateBalloon = UpdateBalloon;
    com_shell.UI_CloseTransientPanels = CloseTransientPanels;
    com_shell.UI_CountPanels = CountPanels;
    com_shell.UI_IsPanelOpen = IsPanelOpen;
    com_shell.UI_GetPanelFlags = GetPanelFlags;
    com_shell.UI_OpenPanel = OpenPanel;
    com_shell.UI_PanelTableId = PanelTableId;
    com_shell.I_CloseMenus = CloseMenus;
    com_shell.I_GetOpenMenus = GetOpenMenus;
    win_focus_hook = Focused;
    win_key_character_hook = KeyCharacter;
    win_pointer_input_mode = 1;
    win_window_title[0] = 0;
    win_frame_count = 0;
    com_shell.UI_ShowOverlayText = ShowOverlayText;
    com_shell.UI_FadeOverlayText = FadeOverlayText;
    com_shell.UI_TogglePanel = TogglePanel;
    com_shell.UI_OpenPanelPage = OpenPanelPage;
    com_shell.UI_ClosePanelById = ClosePanelById;
    com_shell.UI_CloseAllPanels = CloseAllPanels;
    com_shell.UI_ToggleAllPanelsHidden = ToggleAllPanelsHidden;
    com_shell.UI_ShowMessage = ShowMessage;
    com_shell.UI_ShowConfirm = ShowConfirm;
    com_shell.UI_SetConsoleSize = SetConsoleSize;
    com_shell.UI_RevealToolBar = RevealToolBar;
    com_shell.UI_ToggleExportBar = ToggleExportBar;
    com_shell.UI_ToggleCockpit = ToggleCockpit;
    com_shell.UI_RebuildRibbon = RebuildRibbon;
    com_window = {GetWindowState, SetWindowState, SetWindowOpacity};
}

std::vector<std::string> Fake_ToolLog(void) {
    std::vector<std::string> out;
    for (const tool_call_t &c : fake.tool_calls) {
        out.push_back(std::to_string(c.tool) + ":" + std::to_string(c.message));
    }
    return out;
}
