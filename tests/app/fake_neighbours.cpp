// TEST-ONLY STAND-INS, each to be deleted when its module lands (see
// fake_neighbours.h).
#include "tests/app/fake_neighbours.h"

#include <math.h>
#include <string.h>

#include "corvella/view/vi_extern.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/stringz.h"
#include "brush/lm_main.h"
#include "win/win_keys.h"

fake_t fake;

// ---- tool handlers, guides, action effects ------------------------------------------------

static int32_t Record(tool_t *tool, int32_t message, int32_t time, int32_t arg, float x, float y, float pressure) {
    fake.tool_calls.push_back({tool->id, message, time, arg, x, y, pressure});
    auto it = fake.answers.find({tool->id, message});
    if (it != fake.answers.end()) {
        return it->second;
    }
    return message == TM_ACTIVATE || message == TM_PEN_DOWN ? 1 : message == TM_CURSOR ? COM_CURSOR_DEFAULT : 0;
}

#define FAKE_TOOL(name)                                                                                      \
    int32_t name(tool_t *tool, view_t *, int32_t message, float x, float y, float pressure, float, float, float, \
                 int32_t time, int32_t arg, void *) {                                                        \
        return Record(tool, message, time, arg, x, y, pressure);                                             \
    }

FAKE_TOOL(Com_PaintToolProc)
FAKE_TOOL(Com_PixelToolProc)
FAKE_TOOL(Com_BucketToolProc)
FAKE_TOOL(Com_PickerToolProc)
FAKE_TOOL(Com_MoveToolProc)
FAKE_TOOL(Com_MagicToolProc)
FAKE_TOOL(Com_LassoToolProc)
FAKE_TOOL(Com_RectangleToolProc)
FAKE_TOOL(Com_GradientToolProc)
FAKE_TOOL(Com_SliceToolProc)
FAKE_TOOL(Com_RulerToolProc)
FAKE_TOOL(Com_ZoomToolProc)
FAKE_TOOL(Com_RotateToolProc)
FAKE_TOOL(Com_HandToolProc)
FAKE_TOOL(Com_ExportToolProc)
FAKE_TOOL(Com_ExposeToolProc)
FAKE_TOOL(Com_BackgroundToolProc)
FAKE_TOOL(Com_CropToolProc)
FAKE_TOOL(Com_ResizeToolProc)
FAKE_TOOL(Com_AdjustToolProc)
FAKE_TOOL(Com_TransformToolProc)
FAKE_TOOL(Com_BrushGestureToolProc)

void Com_PlaceRulerGuide(void) { fake.placed_guides[0]++; }
void Com_PlaceLineMode4Guide(void) { fake.placed_guides[1]++; }
void Com_PlaceEllipseGuide(void) { fake.placed_guides[2]++; }

void Com_PerformAction(int32_t id, int32_t value, void *, void *, int32_t, int32_t) {
    fake.performed.push_back({id, value});
}

// ---- drop-down menus ------------------------------------------------------------------

void I_CloseMenus(void) {
    fake.close_menus++;
    for (widget_t *menu : fake.menus) {
        menu->destroy_requested = 1;
    }
}

int32_t I_GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity) {
    int32_t n = (int32_t)fake.menus.size();
    for (int32_t i = 0; i < n && i < capacity; i++) {
        menus[i] = fake.menus[i];
        owners[i] = fake.menu_owners[i];
    }
    return n;
}

// ---- canvas painting and cursors, line-mode guide texts, sliders --------------------------

void RenderTransform(view_t *view) { fake.painted_views.push_back(view); }

int32_t VI_GetCursor(view_t *, const float *, void *) { return fake.cursor; }

// The width of a label whose text is `length` pixels wide, plus the two
// text margins.
static int32_t LabelWidth(int32_t text_width) { return text_width + 2 * 8; }

int32_t Com_FormatGuideAngleLength(char16_t *buffer, float, float) {
    if (buffer) {
        buffer[0] = 0;
    }
    return LabelWidth(fake.label_text_width);
}

int32_t Com_FormatRulerAngle(char16_t *buffer) {
    if (buffer) {
        buffer[0] = 0;
    }
    return LabelWidth(fake.label_text_width);
}

// Turns the ellipse corners about their centroid (the guide's centre for
// the squares and rectangles the tests use).
void Com_RotateEllipseGuide(float degrees) {
    fake.ellipse_turns.push_back(degrees);
    float cx = 0, cy = 0;
    for (int i = 0; i < 4; i++) {
        cx += lm_guides.ellipse[i][0] / 4;
        cy += lm_guides.ellipse[i][1] / 4;
    }
    float a = degrees * 3.14159265f / 180.0f;
    for (int i = 0; i < 4; i++) {
        float x = lm_guides.ellipse[i][0] - cx, y = lm_guides.ellipse[i][1] - cy;
        lm_guides.ellipse[i][0] = cx + x * cosf(a) - y * sinf(a);
        lm_guides.ellipse[i][1] = cy + x * sinf(a) + y * cosf(a);
    }
}

// The quadratic slider: value = min + (max - min) x pos^2.
float I_SliderValueToPosQuad(float value, float min, float max) {
    float t = max > min ? (value - min) / (max - min) : 0.0f;
    return sqrtf(t < 0 ? 0 : t > 1 ? 1 : t);
}

float I_SliderPosToValueQuad(float pos, float min, float max) { return min + (max - min) * pos * pos; }

// ---- platform --------------------------------------------------------------------------

win_quit_t win_quit;

int32_t Win_IsWindowFocused(void) { return fake.window_focused; }
void Win_SetWindowTitle(const char16_t *title) { fake.window_title = title; }
uint32_t Win_GetKeyCharacter(int32_t key) {
    auto it = fake.key_characters.find(key);
    return it == fake.key_characters.end() ? 0 : it->second;
}
int32_t Win_GetPointerInputMode(void) { return fake.pointer_mode; }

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

static int32_t HeldKey(int32_t id) { return id >= 0 && id < 117 && fake.keys[id]; }

void Fake_Reset(void) {
    fake.~fake_t();
    new (&fake) fake_t();
    VI_Shutdown();
    win_key_state_hook = HeldKey;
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
}

std::vector<std::string> Fake_ToolLog(void) {
    std::vector<std::string> out;
    for (const tool_call_t &c : fake.tool_calls) {
        out.push_back(std::to_string(c.tool) + ":" + std::to_string(c.message));
    }
    return out;
}
