// The common context and its frame: the one record that ties the interface
// to the image engine, the per-frame update of everything that is not a
// widget, and the driver of the engine's frame with the renderer's atlas
// callbacks. The engine saves the document in the background every frame;
// nothing here may stop that for longer than a stroke or a drag lasts, and
// the frame the engine fills is never left pointing into an engine that has
// stopped.
#include <string.h>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_list.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "server/sv_select_all.h"
#include "utilities/color.h"
#include "utilities/file.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_stats.h"
#include "win/win_misc.h"
#include "win/win_path_limit.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"
#include "utilities/mt_path.h"
#include "utilities/mt_reserve.h"
#include "win/win_keys.h"

#define MAX_VIEWS 64
#define PAN_LIMIT 100000.0f
#define SAVE_INTERVAL 1000
#define MARKER_FLIP_MS 450

com_context_t com;
char16_t com_written_file[COM_WRITTEN_FILE_SIZE];

const char16_t *textUntitled = u"Untitled";

static sv_view_t views[MAX_VIEWS];
// The engine whose heap holds the frame's lists, known by the heap's id: a
// frame built by an engine that has since stopped is dropped, never handed
// back to a new one. The address would not do: a new engine's heap can take
// the place of the old one's, and its next build freed the old lists again.
static int32_t frame_heap_id;
static int32_t last_brush_save;
static int32_t last_settings_save;
static int32_t last_keyboard_kind;
static int32_t panel_table_checked;

// ---------------------------------------------------------------------------
// Start and end

static void RegisterVariables(void) {
    struct {
        cvar_t *variable;
        const char *name;
        int flags;
    } const table[] = {
        {&com.skip_render_view, "skipRenderView", CVAR_BOOL},
        {&com.skip_render_board, "skipRenderBoard", CVAR_BOOL},
        {&com.skip_render_tiles, "skipRenderTiles", CVAR_BOOL},
        {&com.skip_render_menu, "skipRenderMenu", CVAR_BOOL},
        {&com.skip_render_ribbon, "skipRenderRibbon", CVAR_BOOL},
        {&com.skip_render_background, "skipRenderBackground", CVAR_BOOL},
        {&com.debug_tiles, "debugTiles", CVAR_BOOL | CVAR_ARCHIVE},
        {&com.debug_sub_canvas, "debugSubCanvas", CVAR_BOOL | CVAR_ARCHIVE},
        {&com.debug_stroke_points, "debugStrokePoints", CVAR_BOOL | CVAR_ARCHIVE},
        {&logSlowFrame, "logSlowFrame", CVAR_ARCHIVE},
        {&com.mipmap, "mipmap", 0},
    };
    for (const auto &row : table) {
        Spin_Lock(&cvar_lock);
        Cvar_Register(row.variable, row.name, "0", row.flags);
        Spin_Unlock(&cvar_lock);
    }
}

static void UnlinkVariable(cvar_t *variable) {
    if (variable->next == nullptr) {
        return;
    }
    variable->prev->next = variable->next;
    variable->next->prev = variable->prev;
    variable->next = variable->prev = nullptr;
}

static void UnregisterVariables(void) {
    cvar_t *own[] = {&com.skip_render_view, &com.skip_render_board, &com.skip_render_tiles,
                     &com.skip_render_menu, &com.skip_render_ribbon, &com.skip_render_background,
                     &com.debug_tiles, &com.debug_sub_canvas, &com.debug_stroke_points, &com.mipmap};
    Spin_Lock(&cvar_lock);
    for (cvar_t *variable : own) {
        UnlinkVariable(variable);
    }
    Spin_Unlock(&cvar_lock);
}

// The panels come after the core at start, so the table is checked as soon
// as the shell offers it.
static void CheckPanelTable(void) {
    if (panel_table_checked || com_shell.panels.UI_PanelTableId == nullptr) {
        return;
    }
    panel_table_checked = 1;
    for (int32_t row = 0; row < PANEL_COUNT; row++) {
        if (com_shell.panels.UI_PanelTableId(row) != row &&
            Win_ReportAssert("Assert fail in %s @ %i", "ui_panel", 961) == 0) {
            WIN_STOP();
        }
    }
}

static void ResetCamera(camera_t *camera) {
    memset(camera, 0, sizeof(*camera));
    camera->flip_x = camera->flip_y = 1.0f;
}

// The refresh read-out's line is on the screen.
static int32_t refresh_shown;
// The notice of a full disk is.
static int32_t disk_full_shown;
// The notice that saving falls behind is.
static int32_t behind_shown;
// The notice that the work held back outgrew the room for the end is.
static int32_t room_outgrown_shown;
// Room for the end is not known to be kept, and when that was last tried.
static int32_t reserve_wanted;
static uint32_t reserve_tried;

static int32_t NumpadOpen(void) { return Shell_IsPanelOpen(PANEL_NUMPAD); }

void Com_Init(void) {
    UnregisterVariables();
    if (com.upload_frames != nullptr) {
        Heap_LockedFree(com.upload_frames);
    }
    com.active_tool = 0;
    memset(&com.skip_render_view, 0, sizeof(com) - offsetof(com_context_t, skip_render_view));
    ResetCamera(&com.camera);
    ResetCamera(&com.target);
    ResetCamera(&com.start);
    com.speed = 1.0f;
    com.show_selection_outline = 1;
    com.selected_tool = TOOL_PAINT;
    com.channel = 5;
    com.line_mode = &com.line_mode_main;
    // Shift draws a straight line before any straight-line mode was chosen.
    com.line_mode_straight = LM_SQUARE;
    memset(&com_work, 0, sizeof(com_work));
    i_menu_settings.left_handed = &host_values.left_handed;
    i_menu_settings.side_margins_show = &host_values.side_margins_show;
    i_field_keypad_open = NumpadOpen;
    com_written_file[0] = 0;
    com_last_action = com_last_action_time = 0;
    last_brush_save = last_settings_save = (int32_t)Std_Milliseconds();
    last_keyboard_kind = 0;
    panel_table_checked = 0;
    // The start keeps room for the end when the disk has some. A start on a
    // full disk cannot, and no write may ever fail to tell it the disk is
    // full (the first strokes can fit inside the file): it tries again now
    // and then until there is room.
    reserve_wanted = 1;
    reserve_tried = Std_Milliseconds();
    CheckPanelTable();
    Com_InitActions();
    IN_FreeShortcuts();
    IN_InitKeyNames();
    IN_LoadDefaultShortcuts();
    IN_LoadShortcutFile();
    Com_SetTool(TOOL_PAINT, 0);
    com.active_tool = com.selected_tool;
    RegisterVariables();
    cmd_written_file_hook = Com_SetWrittenFile;
}

void Com_Shutdown(void) {
    if (refresh_shown) {
        Win_DrawScreenStripText(nullptr);
        refresh_shown = 0;
    }
    UnregisterVariables();
    com_color_change = com_color_change_t();
    IN_FreeShortcuts();
    if (com.upload_frames != nullptr) {
        Heap_LockedFree(com.upload_frames);
    }
    if (cmd_written_file_hook == Com_SetWrittenFile) {
        cmd_written_file_hook = nullptr;
    }
    if (i_field_keypad_open == NumpadOpen) {
        i_field_keypad_open = nullptr;
    }
    memset(&com, 0, sizeof(com));
    memset(&com_work, 0, sizeof(com_work));
    com_written_file[0] = 0;
    com_last_action = com_last_action_time = 0;
    frame_heap_id = 0;
    panel_table_checked = 0;
    disk_full_shown = 0;
    behind_shown = 0;
    room_outgrown_shown = 0;
    reserve_wanted = 0;
    reserve_tried = 0;
}

void Com_SetWrittenFile(const char16_t *path) {
    // A path that does not fit the slot is refused, never cut to another
    // file's name: the slot holds a path of the one limit every path has.
    static_assert(COM_WRITTEN_FILE_SIZE == MT_PATH_SIZE, "the slot holds a path of the one limit");
    char16_t refusal[3072];
    if (path == nullptr) {
        return;
    }
    if (Win_PathRefusal(refusal, (int)(sizeof(refusal) / sizeof(refusal[0])), path, WIN_PATH_WRITTEN)) {
        Print_ErrorWide(u"%ls", refusal);
        return;
    }
    Str_WideCopy(com_written_file, path, COM_WRITTEN_FILE_SIZE);
}

void Com_InvalidatePanels(void) {
    Shell_CloseTransientPanels();
    Shell_CloseMenus();
}

// ---------------------------------------------------------------------------
// The window caption

static const char16_t *Marker(void) {
    if (Com_IsUnchangedNewDocument()) {
        return u"  ";
    }
    // A file deleted, moved away or damaged holds nothing the person can
    // open again.
    if (!SV_HasFileName() || SV_WorkWaitsForSave()) {
        return u"* ";
    }
    int status = SV_IsRunning() ? SV_GetStatus(nullptr) : 0;
    switch (status) {
    case 0:
    case SV_STATUS_SYNCED:
        return u"  ";
    case SV_STATUS_CALCULATING:
        return (Std_Milliseconds() / MARKER_FLIP_MS) % 2 ? u" *" : u"* ";
    case SV_STATUS_DIRTY:
    case SV_STATUS_UNCOMMITTED:
    case SV_STATUS_PENDING:
        return u"* ";
    default:
        BUG();
        return u"";
    }
}

// What the caption was last formatted from: the frame compares these and
// formats only when one of them changed, which an idle frame never sees.
// An empty caption (a fresh common state) is formatted whatever they are.
static struct {
    const char16_t *marker;
    float zoom;
    char16_t layer_name[64];
    char16_t file[MT_PATH_SIZE];
} caption_inputs;

static int SameWide(const char16_t *a, const char16_t *b) {
    return memcmp(a, b, (size_t)(Str_WideLength(a) + 1) * sizeof(char16_t)) == 0;
}

void Com_UpdateWindowTitle(void) {
    const char16_t *marker = Marker();
    const char16_t *layer_name = u"";
    snapshot_t *s = Com_Snapshot();
    for (int32_t i = 0; s && i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        // A transform of a selection works on copies attached to their
        // layers and selects only those: the painter still works on the layer.
        if (layer->group != layer->id && layer->group >= 1 && layer->group <= SV_MAX_LAYERS) {
            layer = s->layersById[layer->group];
        }
        if (layer && layer->group == layer->id) {
            layer_name = layer->wname;
            break;
        }
    }
    char16_t path[MT_PATH_SIZE];
    const char16_t *file = SV_GetDocumentName(path) ? Str_WideFileName(path) : textUntitled;
    if (com.caption[0] != 0 && marker == caption_inputs.marker && com.camera.zoom == caption_inputs.zoom &&
        SameWide(layer_name, caption_inputs.layer_name) && SameWide(file, caption_inputs.file)) {
        return;
    }
    caption_inputs.marker = marker;
    caption_inputs.zoom = com.camera.zoom;
    Str_WideCopy(caption_inputs.layer_name, layer_name, 64);
    Str_WideCopy(caption_inputs.file, file, MT_PATH_SIZE);
    com.caption_formats++;
    const char16_t *zoom = Com_FormatZoomPercent(com.camera.zoom, u"%");
    char16_t caption[1024];
    MT_SnPrintfWide(caption, 1024, u"%s - [%s] - %s%s", file, layer_name, zoom, marker);
    if (!SameWide(caption, com.caption)) {
        Str_WideCopy(com.caption, caption, 1024);
        Win_SetWindowTitle(caption);
        Shell_SetTitleBarText(caption);
    }
}

// ---------------------------------------------------------------------------
// The frame

static void UpdateHighlight(void) {
    if (VI_IsKeyDown(KEY_TAB)) {
        com.tab_held = 1;
        com.highlight = 1;
    } else {
        com.tab_held = 0;
        com.highlight = com.highlight_pinned ? 1 : (VI_IsKeyDown(KEY_CTRL) ? com.highlight : 0);
    }
    uint64_t hash = SV_IsRunning() ? SV_SelectedLayersHash() : 0;
    if (SV_IsRunning() && (com.highlight != com.highlight_previous || (com.highlight && hash != com.selected_layers_hash))) {
        SV_AtlasInvalidateComposite();
    }
    com.highlight_previous = com.highlight;
    com.selected_layers_hash = hash;
}

static void UpdateBrushPreview(float dt) {
    com_brush_preview_t *p = &com.brush_preview;
    if (!p->pinned) {
        p->opacity = p->opacity - 4.0f * dt > 0.0f ? p->opacity - 4.0f * dt : 0.0f;
    }
    float size = br.params ? br.params->size : 0.0f;
    if (size != p->last_size) {
        p->start = p->target;
        p->target = size;
        p->last_size = size;
        p->progress = 0.0f;
    }
    p->progress = p->progress + 5.0f * dt < 1.0f ? p->progress + 5.0f * dt : 1.0f;
    float t = p->progress - 1.0f;
    p->size = (t * t * t + 1.0f) * (p->target - p->start) + p->start;
}

static void OfferWrittenFile(void) {
    if (com_written_file[0] == 0) {
        return;
    }
    Shell_AddExportBarItem(com_written_file, 1);
    if (!Shell_ExportBarShown()) {
        Com_RunAction(ACTION_PANEL_EXPORT);
    }
    com_written_file[0] = 0;
}

static char *TakeBlock(print_buffer_t *buffer) {
    Spin_Lock(&print_lock);
    char *text = buffer->data;
    buffer->data = nullptr;
    buffer->length = buffer->capacity = 0;
    Spin_Unlock(&print_lock);
    return text;
}

#define ERROR_PREFIX "Error: "
const char16_t *textErrorPrefix = u"" ERROR_PREFIX;

static void ShowErrors(void) {
    char *text;
    while ((text = Print_TakeLastError()) != nullptr) {
        if (text[0] != 0) {
            if (Shell_ConsoleSize() == 0.0f) {
                // The line end belongs to the console, not to the notice,
                // which would draw it as a box.
                int length = (int)strlen(text);
                while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
                    length--;
                }
                // The printed text's prefix is the console's; the notice
                // says it in the person's language.
                const char *words = text;
                if (strncmp(words, ERROR_PREFIX, strlen(ERROR_PREFIX)) == 0) {
                    words += strlen(ERROR_PREFIX);
                    length -= (int)strlen(ERROR_PREFIX);
                }
                // As long as a notice holds: the rotating format buffers
                // would cut a message that names a path in mid-word.
                static char16_t notice[1024];
                MT_SnPrintfWide(notice, (int)(sizeof(notice) / sizeof(notice[0])), u"%ls%.*hs",
                                words != text ? textErrorPrefix : u"", length, words);
                Shell_ShowNotice(notice, nullptr, 10000, 1);
            } else {
                Print_Output(text);
                if (text[strlen(text) - 1] != '\n') {
                    Print_Output("\n");
                }
            }
        }
        Heap_LockedFree(text);
    }
}

// News of the person's work (where it goes on once another program took its
// file, what Save will do) shows as it stands: it is no failure, so it has
// no error prefix and does not shake.
static void ShowNews(void) {
    static char16_t news[MT_PATH_SIZE + 512];
    if (!SV_TakeNews(news, (int32_t)(sizeof(news) / sizeof(news[0])))) {
        return;
    }
    if (Shell_ConsoleSize() == 0.0f) {
        Shell_ShowNotice(news, nullptr, 10000, 0);
    } else {
        Print_Printf("%ls\n", news);
    }
}

const char16_t *textWorkInNoFileTitle = u"Your work is in no file";
const char16_t *textWorkInNoFile =
    u"\"%ls\" is damaged and kept as it is, and your work cannot go on in a file of its own: the recovery folder "
    u"cannot be written. Until you save it, your work is only in memory. Choose Save as to keep it.";

// The work of a damaged document found no file to go on in: the person is
// told at once and asked for a place, since an end now would lose it.
static void ShowWorkInNoFile(void) {
    static char16_t text[MT_PATH_SIZE + 512];
    if (!SV_IsRunning() || !SV_TakeWorkInNoFile()) {
        return;
    }
    if (MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])), textWorkInNoFile,
                        Str_WideFileName(SV_GetDocumentPath())) >= 0) {
        Shell_ShowConfirm(textWorkInNoFileTitle, text, textSaveAsTitle, ACTION_FILE_SAVE_AS);
    }
}

#define RESERVE_RETRY_MS 5000

const char16_t *textComHeldWorkOutgrowsRoomTitle = u"Your newest work no longer fits in the room kept for it";
const char16_t *textComHeldWorkOutgrowsRoom = u"Use Save as to keep the document on another disk";

// The work a full disk holds back no longer fits in the room kept for the
// end of the session: closing or ending now would lose some of it. Counted
// before the storage compresses it, so the person is told early rather
// than late.
static int32_t HeldWorkOutgrowsTheRoom(void) {
    int64_t document_bytes = (int64_t)SV_GetFileSize() * 1024;
    return SV_CountUnwrittenBytes() > MT_RoomAtTheEnd(SV_GetDocumentPath(), document_bytes);
}

// A busy machine can leave the engine too little time to save: the person
// hears it for as long as a change waits for the file, and not a moment
// after it is in.
static void ShowSavingBehind(void) {
    int32_t behind = SV_IsRunning() && SV_IsSavingBehind();
    if (behind && !behind_shown) {
        Shell_ShowNotice(SV_SavingBehindText(), nullptr, 0, 1);
    } else if (!behind && behind_shown) {
        Shell_HideNotice(SV_SavingBehindText());
    }
    behind_shown = behind;
}

// The notice of a full disk stays for as long as the disk is full, and goes
// once the held work is written; the person is told at once when the held
// work outgrows the room for the end, while Save as elsewhere still takes it.
static void ShowDiskFull(void) {
    int32_t full = SV_IsDiskFull();
    if (full && !disk_full_shown) {
        Shell_ShowNotice(SV_DiskFullText(), nullptr, 0, 1);
    } else if (!full && disk_full_shown) {
        Shell_HideNotice(SV_DiskFullText());
        // There is room again: the room for the end is kept again too.
        reserve_wanted = MT_KeepDiskReserve() <= 0;
        reserve_tried = Std_Milliseconds();
    }
    disk_full_shown = full;
    // A write can find room inside the file while the disk is still full:
    // the room for the end is tried again now and then until it is kept.
    if (!full && reserve_wanted && Std_Milliseconds() - reserve_tried >= RESERVE_RETRY_MS) {
        reserve_wanted = MT_KeepDiskReserve() <= 0;
        reserve_tried = Std_Milliseconds();
    }
    int32_t outgrown = full && HeldWorkOutgrowsTheRoom();
    if (outgrown && !room_outgrown_shown) {
        Shell_ShowNotice(textComHeldWorkOutgrowsRoomTitle, textComHeldWorkOutgrowsRoom, 0, 1);
    } else if (!outgrown && room_outgrown_shown) {
        Shell_HideNotice(textComHeldWorkOutgrowsRoomTitle);
    }
    room_outgrown_shown = outgrown;
}

static void MoveConsoleText(void) {
    char *text;
    while ((text = TakeBlock(&print_console_queue)) != nullptr) {
        Shell_ConsolePrint(text);
        Heap_LockedFree(text);
    }
}

static void ClampTarget(void) {
    float high = Com_GetMaxZoom();
    if (com.target.zoom > high) {
        com.target.zoom = high;
    }
    if (com.target.zoom < host_values.zoom_in_limit) {
        com.target.zoom = host_values.zoom_in_limit;
    }
    // A pan beyond the limit stops there at once, without an animation.
    float *target[2] = {&com.target.x, &com.target.y};
    float *current[2] = {&com.camera.x, &com.camera.y};
    for (int i = 0; i < 2; i++) {
        if (*target[i] < -PAN_LIMIT) {
            *target[i] = *current[i] = -PAN_LIMIT;
        } else if (*target[i] > PAN_LIMIT) {
            *target[i] = *current[i] = PAN_LIMIT;
        }
    }
}

void Com_FollowEraserEnd(int32_t at_press) {
    com.eraser.in_use = (wg.last_pointer.flags & WG_POINTER_ERASER) != 0;
    tool_t *active = Com_GetTool(com.active_tool);
    if (active == nullptr || (active->flags & TOOLF_PEN)) {
        return;
    }
    int32_t flags = at_press ? COM_SET_TOOL_DURING_STROKE : 0;
    int32_t switched = com.eraser.switched;
    if (com.eraser.in_use && !com.eraser.switched) {
        int32_t before = com.active_tool;
        if (Com_SetTool(TOOL_ERASER, flags)) {
            com.eraser.switched = 1;
            com.eraser.return_tool = before;
        }
    } else if (!com.eraser.in_use && com.eraser.switched) {
        if (Com_SetTool(com.eraser.return_tool, flags)) {
            com.eraser.switched = 0;
        }
    }
    if (at_press && switched != com.eraser.switched) {
        Com_UpdateActiveToolAtPress();
    }
}

static void SaveNowAndThen(void) {
    int32_t now = (int32_t)Std_Milliseconds();
    if (now - last_brush_save >= SAVE_INTERVAL) {
        BR_SaveSettings();
        last_brush_save = now;
    }
    // Another window may be the one the user works in; it saves its own.
    if (now - last_settings_save >= SAVE_INTERVAL && Win_IsWindowFocused()) {
        Color_HistorySave();
        File_HistorySave();
        Host_SaveSettings();
        last_settings_save = (int32_t)Std_Milliseconds();
    }
}

static void FollowKeyboardKind(void) {
    widget_t *focus = WG_GetFocus();
    int32_t kind = focus ? focus->keyboard_kind : 0;
    if (kind == last_keyboard_kind) {
        return;
    }
    if (kind == 1) {
        if (!Win_IsInputPaneShown()) {
            Win_ShowTouchKeyboard(1);
        }
    } else if (kind == 2 || kind == 3) {
        if (wg.modal_root[0] != nullptr || !Shell_IsPanelOpen(PANEL_NUMPAD)) {
            Win_ShowTouchKeyboard(1);
        }
    } else if (kind == 0) {
        Win_ShowTouchKeyboard(0);
    }
    last_keyboard_kind = kind;
}

// A layer attached to another (its group is not its own id) is left over
// by an edit that ended without cleaning up, such as a gradient's preview
// layer; once no tool works on it, it goes.
static void DeleteStrayLayer(void) {
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr || SV_GetStatus(nullptr) <= SV_STATUS_CALCULATING) {
        return;
    }
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (layer != nullptr && layer->group != layer->id) {
            SV_DeleteLayer(s, i, 1);
            Print_Printf("WARNING: Detect hidden layer, deleting it\n");
            return;
        }
    }
}

static void UpdateEngineFlags(void) {
    tool_t *selected = Com_GetTool(com.selected_tool);
    int32_t flags = selected ? selected->flags : 0;
    SV_SetUndoLocked((flags & TOOLF_LOCK_HISTORY) != 0);
    int32_t busy = Com_IsToolBusy();
    if (com.busy && !busy) {
        SV_LimitTimeSliceAfterBusy();
    }
    com.busy = busy;
    // Only a stroke or a drag in progress holds back saving: a tool that is
    // merely selected with an edit open leaves the committed document to be
    // saved as always.
    SV_SetSavingDisabled((flags & (TOOLF_PAINTS | TOOLF_MODAL)) && Com_IsCanvasCaptured());
    if (!busy && SV_IsRunning()) {
        DeleteStrayLayer();
    }
}

// The console's refresh read-out: how busy the program is and how much it
// draws, straight onto the screen under the work area, where it shows even
// while the window itself is covered or still. Switched off, the line goes.
static void ShowRefresh(void) {
    if (Shell_ShowRefresh()) {
        char text[128];
        Str_Printf(text, sizeof(text), "  %.2f%% - %i/%i/%i  ", win_cpu_share * 100.0, com.view_draws,
                   win_frames_rendered, win_frame_count);
        refresh_shown = Win_DrawScreenStripText(text) || refresh_shown;
    } else if (refresh_shown) {
        Win_DrawScreenStripText(nullptr);
        refresh_shown = 0;
    }
}

void Com_Frame(int32_t msec) {
    float dt = (float)msec / 1000.0f;
    CheckPanelTable();
    Com_UpdateActiveTool();
    UpdateHighlight();
    Com_AnimateCamera(msec);
    UpdateBrushPreview(dt);
    Com_ToolThink(msec);
    if (com.active_tool == TOOL_ROTATE && !com.view_locked) {
        com.rotation_compass = com.rotation_compass + 9.0f * dt < 1.0f ? com.rotation_compass + 9.0f * dt : 1.0f;
    } else {
        com.rotation_compass = com.rotation_compass - 9.0f * dt > 0.0f ? com.rotation_compass - 9.0f * dt : 0.0f;
    }
    Com_UpdateWindowTitle();
    OfferWrittenFile();
    ShowErrors();
    ShowNews();
    ShowWorkInNoFile();
    ShowDiskFull();
    ShowSavingBehind();
    MoveConsoleText();
    ClampTarget();
    Com_FollowEraserEnd(0);
    if ((com.paint_override == COM_OVERRIDE_ERASE || com.paint_override == COM_OVERRIDE_BLUR) &&
        com.selected_tool != TOOL_PAINT && com.selected_tool != TOOL_ERASER && com.selected_tool != TOOL_SMUDGE) {
        com.paint_override = COM_OVERRIDE_NONE;
    }
    SaveNowAndThen();
    Com_UpdateBalloons();
    FollowKeyboardKind();
    ShowRefresh();
    if (!host_values.show_sidebar || Shell_ConsoleFraction() != 0.0f) {
        memset(key_latch, 0, sizeof(key_latch));
    }
    UpdateEngineFlags();
}

// ---------------------------------------------------------------------------
// The engine's frame

static int32_t CollectViews(void) {
    int32_t count = 0;
    for (view_t *view = vi_views.next; view != nullptr && view != &vi_views && count < MAX_VIEWS; view = view->next) {
        if (view->widget == nullptr) {
            continue;
        }
        WG_UpdateLayout(view->widget);
        const wg_rect_t *r = WG_GetContentRect(view->widget);
        int32_t width = r->x1 - r->x0, height = r->y1 - r->y0;
        if (width < 1 || height < 1) {
            continue;
        }
        sv_view_t *out = &views[count++];
        out->id = view->id;
        out->focused = view == com_shell.view;
        out->mode = view->layer >= 0 ? SV_VIEW_GROUP + view->layer : (com.highlight ? SV_VIEW_SELECTED : 0);
        out->width = width;
        out->height = height;
        // The canvas point under the widget's centre, rubber band included.
        const float *m = view->rot;
        out->position[0] = view->camera.x - (view->offset_x * m[0] + view->offset_y * m[1]) * view->scale;
        out->position[1] = view->camera.y - (view->offset_x * m[2] + view->offset_y * m[3]) * view->scale;
        out->zoom = view->camera.zoom;
        out->rotation = view->camera.rotation;
        out->flip[0] = view->camera.flip_x;
        out->flip[1] = view->camera.flip_y;
        out->aux = view->camera.aux;
    }
    return count;
}

// The channel display lives in the common context; the engine applies it
// when it uploads tiles and throws its uploaded tiles away when the display
// changes, so that every tile on the canvas is converted again.
static void HandChannelDisplayToEngine(void) {
    sv_channel_display = com.show_channel != 0;
    sv_channel_display_index = com.channel;
    sv_display_toggle = sv_channel_display;
    sv_color_display_mode = com.channel;
}

static void DropFrame(void) {
    memset(&com.frame, 0, sizeof(com.frame));
    frame_heap_id = 0;
}

// Heap ids count up from 1 and are never given twice.
static int32_t EngineHeapId(void) {
    const mem_heap_t *heap = SV_GetHeap();
    return heap ? heap->id : 0;
}

int32_t Com_UpdateServerFrame(int32_t flags) {
    if (!SV_IsRunning() || SV_HasFailed()) {
        DropFrame();
        return 0;
    }
    if (frame_heap_id != EngineHeapId()) {
        DropFrame();
    }
    sv_api_t api = {};
    api.view_count = CollectViews();
    api.views = views;
    api.lock = Com_LockTileCallback;
    api.unlock = Com_UnlockTileCallback;
    if (Shell_IsPanelOpen(PANEL_WAIT_COPY_FILE) || Shell_IsPanelOpen(PANEL_WAIT_SAVING) ||
        Shell_IsPanelOpen(PANEL_WAIT_SAVING_AND_QUIT)) {
        flags |= SV_FRAME_NO_SAVE_DELAY;
    }
    if (Shell_IsPanelOpen(PANEL_WAIT_SAVING_AND_QUIT)) {
        flags |= SV_FRAME_NO_VACUUM;
    }
    HandChannelDisplayToEngine();
    FrameLog_Begin("SV_Frame()");
    int32_t engine_ms = 0, frame_ms = 0;
    int ran = SV_Frame(&com.frame, &api, &engine_ms, &frame_ms, flags);
    FrameLog_End();
    if (!ran || !SV_IsRunning()) {
        DropFrame();
        return 0;
    }
    frame_heap_id = EngineHeapId();
    int32_t now = (int32_t)Std_Milliseconds();
    if (SV_GetStatus(nullptr) == SV_STATUS_CALCULATING) {
        com.calc_time = now;
    } else {
        com.idle_time = now;
    }
    return 1;
}

int32_t Com_LockTileCallback(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                             void **out_pixels) {
    // The engine overwrites the whole rectangle: reading the old pixels back
    // first would cost about as much again as the upload itself.
    int32_t locked = RB_LockImageEx(image, x, y, width, height, RB_LOCK_DISCARD, out_pitch, out_pixels);
    int32_t tile = -image;
    if (tile >= 0) {
        if (tile >= com.upload_frame_count) {
            int32_t count = com.upload_frame_count ? com.upload_frame_count : 256;
            while (count <= tile) {
                count *= 2;
            }
            int32_t *table = (int32_t *)Mem_Alloc((int64_t)count * (int64_t)sizeof(int32_t));
            memset(table, 0, (size_t)count * sizeof(int32_t));
            if (com.upload_frames != nullptr) {
                memcpy(table, com.upload_frames, (size_t)com.upload_frame_count * sizeof(int32_t));
                Heap_LockedFree(com.upload_frames);
            }
            com.upload_frames = table;
            com.upload_frame_count = count;
        }
        com.upload_frames[tile] = SV_GetFrameCounter();
    }
    com.tile_locks++;
    return locked;
}

void Com_UnlockTileCallback(int32_t image) { RB_UnlockImage(image); }
