// The recording neighbours of fake_neighbours.h.
#include "tests/app/fake_neighbours.h"

#include <string.h>

#include "corvella/view/vi_public.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "utilities/stringz.h"

fake_t fake;

// ---- recording tools --------------------------------------------------------------------

static int32_t Record(tool_t *tool, view_t *, int32_t message, const pen_sample_t *sample, int32_t value, int32_t arg,
                      void *) {
    // The call is logged before the answer is looked up, so messages with a chosen answer appear
    // in the log too. The sample is read unconditionally and must not be null.
    fake.tool_calls.push_back({tool->id, message, value, arg, sample->x, sample->y, sample->pressure,
                               (int32_t)sample->time, sample->flags, sample->device});
    auto it = fake.answers.find({tool->id, message});
    if (it != fake.answers.end()) {
        return it->second;
    }
    // Without a chosen answer a tool accepts activation and pen-down with 1, names the default
    // cursor, and returns 0 for the rest.
    return message == TM_ACTIVATE || message == TM_PEN_DOWN ? 1 : message == TM_CURSOR ? COM_CURSOR_DEFAULT : 0;
}

// The handlers that Record replaced, by row of com_tools. This and the flag below lie outside
// `fake`, so Fake_Reset leaves them alone and only Fake_RestoreTools puts the table back.
static tool_proc_t saved_handlers[COM_TOOL_COUNT];
static bool recording;

void Fake_RecordTools(void) {
    // A second pass would save Record itself as the original handler, and the real ones would be
    // lost.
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

// The bound is the length of fake.keys; an id outside 0 to 116 reads as not held instead of
// reading past the array.
static int32_t HeldKey(int32_t id) { return id >= 0 && id < 117 && fake.keys[id]; }

static uint32_t KeyCharacter(int32_t key) {
    auto it = fake.key_characters.find(key);
    return it == fake.key_characters.end() ? 0 : it->second;
}

// ---- the recording shell ---------------------------------------------------------------

static void ShowNotice(const char16_t *title, const char16_t *, int32_t duration, int32_t flags) {
    fake.notices.push_back({title ? title : u"", duration, flags});
}
static void HideNotice(const char16_t *title) { fake.hidden_notices.push_back(title ? title : u""); }
// What start-up gives the engine: the shell's title notice, as it shows one.
static void ShowTitleNotice(const char16_t *title) { ShowNotice(title, nullptr, 10000, 1); }
static void ConsolePrint(const char *text) { fake.console += text; }
static void AddExportBarItem(const char16_t *path, int32_t just_written) {
    fake.export_items.push_back({path, just_written});
}
static void ToggleChrome(void) { fake.toggled_chrome++; }
static void SetTitleBarText(const char16_t *caption) { fake.title_bar = caption; }
// Hiding a balloon leaves its last place in balloon_places, so a test can still read where it
// stood. A kind that was never updated has no entry in either map.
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
        // A panel counts only when it has every bit of the mask: flags 0x120 match mask 0x20,
        // flags 0x100 do not. A mask of 0 counts all open panels.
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

// Marks the menus for destruction but leaves them in fake.menus, so GetOpenMenus goes on reporting
// them until the test changes the list.
static void CloseMenus(void) {
    fake.close_menus++;
    for (widget_t *menu : fake.menus) {
        menu->destroy_requested = 1;
    }
}

// Copies at most `capacity` entries but returns the full number: with three menus and room for two
// it fills two and returns 3. A test must give menu_owners an entry for each menu, since both
// lists are read at the same index.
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
// Both lists grow together, with an empty text for null, so entry i of message_texts belongs to
// entry i of messages.
static void ShowMessage(const char16_t *title, const char16_t *text) {
    fake.messages.push_back(title ? title : u"");
    fake.message_texts.push_back(text ? text : u"");
}
// Recorded like a plain message; the number that comes with it is dropped, so a test can't tell
// the two calls apart.
static void ShowMessageThen(const char16_t *title, const char16_t *text, int32_t) { ShowMessage(title, text); }
static void ShowConfirm(const char16_t *, const char16_t *, const char16_t *, int32_t action) {
    fake.confirms.push_back(action);
}
static void SetConsoleSize(float size) { fake.console_size = size; }
static void RevealToolBar(int32_t side) { fake.revealed_tool_bar.push_back(side); }
static void ToggleExportBar(void) { fake.toggled_export_bar++; }
static void ToggleCockpit(void) { fake.toggled_cockpit++; }
static void RebuildRibbon(void) { fake.ribbon_rebuilds++; }

static int GetWindowState(void) { return fake.window_state; }
// The request is logged as it came, but a negative state leaves the window in state 0. After a
// request for -1, window_states ends in -1 and GetWindowState answers 0.
static void SetWindowState(int state) {
    fake.window_states.push_back(state);
    fake.window_state = state < 0 ? 0 : state;
}
static void SetWindowOpacity(float opacity) { fake.window_opacity = opacity; }

void Fake_Reset(void) {
    // Destroys and rebuilds the object in place, which brings back every default initialiser, such
    // as window_focused true and window_opacity 1, and leaves `fake` at the same address for the
    // pointers handed out below.
    fake.~fake_t();
    new (&fake) fake_t();
    VI_Shutdown();
    win_key_state_hook = HeldKey;
    memset(&win_quit, 0, sizeof(win_quit));
    // Clears the whole table first, so that a call or pointer a previous test had put in doesn't
    // live on when it is not set again below.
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
    com_shell.panels = COM_PANEL_CALLS_OF_FILE;
    com_shell.I_CloseMenus = CloseMenus;
    com_shell.I_GetOpenMenus = GetOpenMenus;
    win_focus_hook = Focused;
    win_key_character_hook = KeyCharacter;
    // The mode every test starts from; a test that needs another one sets it after SetUp, and the
    // next reset brings 1 back.
    win_pointer_input_mode = 1;
    win_window_title[0] = 0;
    win_frame_count = 0;
    com_shell.UI_ShowOverlayText = ShowOverlayText;
    com_shell.UI_FadeOverlayText = FadeOverlayText;
    com_shell.UI_SetConsoleSize = SetConsoleSize;
    com_shell.UI_RevealToolBar = RevealToolBar;
    com_shell.UI_ToggleExportBar = ToggleExportBar;
    com_shell.UI_ToggleCockpit = ToggleCockpit;
    com_shell.UI_RebuildRibbon = RebuildRibbon;
    com_window = {GetWindowState, SetWindowState, SetWindowOpacity};
    // The engine's notices land in the same lists as the shell's. ShowTitleNotice fills in
    // duration 10000 and flags 1, which is what a test finds in the record.
    sv_show_message = ShowTitleNotice;
    sv_dismiss_message = HideNotice;
}

// Keeps only the tool and the message, in call order: tool 4 receiving message 2 gives "4:2".
// Values, arguments and samples have to be read from fake.tool_calls.
std::vector<std::string> Fake_ToolLog(void) {
    std::vector<std::string> out;
    for (const tool_call_t &c : fake.tool_calls) {
        out.push_back(std::to_string(c.tool) + ":" + std::to_string(c.message));
    }
    return out;
}
