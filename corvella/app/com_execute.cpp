// The effect of every application action. An action that changes the
// document begins exactly one undoable change (actions of one kind in a row
// share it through its change key), so one undo step takes back what one
// action did; view, panel, tool, line, brush, colour and setting actions
// record nothing in the history. Waits for the engine are bounded: what
// does not finish in time goes on in later frames behind a waiting page.
#include <math.h>
#include <string.h>

#include "brush/lm_main.h"
#include "brush/sh_flood.h"
#include "brush/sh_main.h"
#include "corvella/app/com_execute.h"
#include "corvella/app/com_local.h"
#include "sys/sys_ending.h"
#include "corvella/settings/host.h"
#include "server/sv_file.h"
#include "server/sv_grid.h"
#include "server/sv_sample.h"
#include "server/sv_select_all.h"
#include "utilities/framelog.h"
#include "utilities/math.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "win/win_clipboard.h"
#include "utilities/mt_path.h"

// The two %i take the width and then the height, in the order NewFromClipboard passes them; a new
// wording must keep both, in that order.
const char16_t *textClipboardPictureTooLarge =
    u"The picture on the clipboard is too large (%i x %i). Copy a smaller part of it, or make it smaller "
    u"in the program it comes from, and paste again.";

// The limit is exclusive: an action 249 ms ago is recent, one 250 ms ago is not. Both the typed
// tenths and the double press in PerformWhileDown depend on it.
#define RECENT_MS 250
// The time limit of one wait in Com_WaitForWork. A larger value holds the window still for longer;
// a smaller one brings up the waiting panel for shorter work.
#define WORK_WAIT_MS 100
#define SELECT_ALL_TILE 128

const char16_t *textSaveExportTitle = u"Difference between Save and Export";
const char16_t *textSaveExportText =
    u"You can only Save to the Corvella format (CVL). To output a PNG, JPG or PSD please use File > Export.";
const char16_t *textOpenTitle = u"Open";
const char16_t *textImportTitle = u"Import";
const char16_t *textSaveTitle = u"Save";
const char16_t *textSaveAsTitle = u"Save as";
const char16_t *textPasteImage = u"Paste image";
const char16_t *textClearPixels = u"Clear pixels";
const char16_t *textCropPixels = u"Crop pixels";
const char16_t *textInvert = u"Invert";
const char16_t *textShowGrid = u"Show grid";
const char16_t *textHideGrid = u"Hide grid";
const char16_t *textLockGuides = u"Lock guides";
const char16_t *textDeleteAllGuides = u"Delete all guides";
const char16_t *textSelectAllRect = u"Select all as rectangle";
const char16_t *textSelectAllCanvas = u"Select all canvas";
const char16_t *textDeselect = u"Deselect";
const char16_t *textInvertSelection = u"Invert selection";
const char16_t *textAreaTooBigForSelectAll = u"Area too big for select all";
extern const char16_t *textFoundLeak;
const char16_t *textInfiniteCanvas = u"Infinite canvas";
const char16_t *textClearCanvas = u"Clear canvas";
const char16_t *textClearCanvasQuestion = u"Are you sure you would like to clear canvas?";
const char16_t *textClearHistory = u"Clear history";
const char16_t *textClearHistoryQuestion = u"Are you sure you want to clear history?";

// The file-type lists of the dialogs: a description and its patterns, each
// ended by a zero, the list by a second zero.
static const char16_t document_filter[] = u"Corvella (*.cvl)\0*.cvl\0All Files\0*.*\0";
static const char16_t import_filter[] =
    u"All Image Files\0*.png;*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.tiff;*.tif;*.tga;*.tpic;*.bmp;*.dib\0"
    u"JPEG (*.jpg, *.jpeg)\0*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi\0"
    u"TIFF (*.tiff, *.tif)\0*.tiff;*.tif\0"
    u"Windows Bitmap (*.bmp)\0*.bmp;*.dib\0"
    u"Portable Network Graphics (*.png)\0*.png\0"
    u"All Files\0*.*\0";

// The window's callbacks. As a global it starts out all null, so each use here tests its pointer
// first; without the callbacks the window state reads as 0 and the state and opacity actions do
// nothing.
com_window_calls_t com_window;

static int WindowStateNow(void) { return com_window.get_state ? com_window.get_state() : 0; }

// The unsigned difference stays right when the millisecond counter wraps: a last action at
// 0xFFFFFFF0 and a clock now at 0x10 give 32 ms, which is recent.
int32_t Com_WasActionRecent(void) { return (int32_t)(Std_Milliseconds() - (uint32_t)com_last_action_time) < RECENT_MS; }

int32_t Com_PickTool(int32_t tool) {
    Shell_CloseTransientPanels();
    return Com_SetTool(tool, 0);
}

// Runs the engine for as long as `test` gives nonzero, up to WORK_WAIT_MS, and returns nonzero
// once the work is over. `test` must therefore mean "still running". On zero the work is still
// pending, and the callers here open a waiting panel.
int32_t Com_WaitForWork(int32_t (*test)(void)) {
    int32_t done = Com_RunEngineWhile(test, WORK_WAIT_MS, 0);
    // The frame did the engine's work on purpose: it is slow by nature.
    FrameLog_IgnoreFrame();
    // The test is asked once more after the time limit, so work that ended right at the limit
    // counts as done and no waiting panel opens for it.
    return done || !test();
}

// Several actions of a row in a row within 250 ms make one: "1" then "5"
// means 5 %, not 50 %. The row's tenths from 1 up to `last` take the rule.
int32_t Com_TypedTenths(int32_t n, int32_t after, int32_t last) {
    // With last = 9, a 5 typed 100 ms after the action `after` returns 5, while the same 5 after a
    // pause or another action returns 50. A value of n outside 1 to `last` falls through to n *
    // 10, so 0 gives 0 and 10 gives 100. com_last_action must still name the previous action when
    // this runs.
    if (n >= 1 && n <= last && com_last_action == after && Com_WasActionRecent()) {
        return n;
    }
    return n * 10;
}

// ---------------------------------------------------------------------------
// File

static void NewFromClipboard(void) {
    int32_t width, height;
    if (!Win_ClipboardImageSize(&width, &height)) {
        return;
    }
    // The size comes from another program: a picture that could not be
    // pasted either makes no document.
    if (width < 1 || height < 1 || width > WIN_CLIPBOARD_MAX_SIDE || height > WIN_CLIPBOARD_MAX_SIDE) {
        Print_ErrorWide(textClipboardPictureTooLarge, width, height);
        return;
    }
    // Only the size is passed on, already in pixels; the picture itself stays on the clipboard.
    Com_StartNewDocumentOfSize(width, height, COM_UNIT_PX);
}

static void NewOfPaperSize(int32_t id) {
    // A4, A3, Letter, Legal and Tabloid at 300 dpi, upright and turned.
    static const struct {
        // Width and height are pixels whatever the unit says: A4 is 210 mm wide, and 210 / 25.4 *
        // 300 gives 2480. The unit goes along as a separate setting for the new document.
        int32_t width, height, unit;
    } sizes[10] = {
        {2480, 3508, COM_UNIT_MM}, {3508, 4961, COM_UNIT_MM}, {2550, 3300, COM_UNIT_IN}, {2550, 4200, COM_UNIT_IN},
        {3300, 5100, COM_UNIT_IN}, {3508, 2480, COM_UNIT_MM}, {4961, 3508, COM_UNIT_MM}, {3300, 2550, COM_UNIT_IN},
        {4200, 2550, COM_UNIT_IN}, {5100, 3300, COM_UNIT_IN},
    };
    // The id is used as an index without a check here; PerformFile lets through only the paper
    // range, which has to match the ten rows in number and order. The sixth id, for example, gives
    // A4 turned, 3508 x 2480.
    const auto &s = sizes[id - ACTION_FILE_NEW_PAPER_FIRST];
    Com_StartNewDocumentOfSize(s.width, s.height, s.unit);
}

static void NewInfinite(void) {
    // The new document takes its unit, resolution and background from the current one, so without
    // a current snapshot there is nothing to copy from and no process is started.
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr) {
        return;
    }
    Com_StartNewInfiniteProcess(s->unit, s->resolution, s->backgroundHsv, SV_IsBackgroundHidden(s));
}

// The first save shows the difference between saving and exporting first;
// its "Got it" goes on with the save that was asked for, so the person who
// pressed Save is never left with work that only looks saved.
static int FirstSaveMessage(int32_t action) {
    if (host_values.shown_save_export_panel) {
        return 0;
    }
    // The flag is set before the message is shown, because the message later performs the same
    // action again; if it were still clear then, the message would come back instead of the save.
    host_values.shown_save_export_panel = 1;
    Shell_ShowMessageThen(textSaveExportTitle, textSaveExportText, action);
    return 1;
}

static void SaveAs(void);

static void Save(void) {
    if (FirstSaveMessage(ACTION_FILE_SAVE)) {
        return;
    }
    // A document with a name is saved without a dialog. When work is already waiting for a save,
    // Com_SaveAgain is tried first, and if it fails the person is asked for another place through
    // SaveAs.
    if (SV_HasFileName()) {
        if (!SV_WorkWaitsForSave()) {
            Com_SaveAndWait(nullptr);
        } else if (!Com_SaveAgain()) {
            // Save and SaveAs call each other but cannot loop: this call is made only when a file
            // name exists, and SaveAs turns back to Save only when none does. The first-save
            // message has been dealt with by now, so it does not stop the second call.
            SaveAs();
        }
        return;
    }
    char16_t start[MT_PATH_SIZE], path[MT_PATH_SIZE];
    Com_SaveDialogStart(start);
    // `path` is read only after the dialog returns true; a cancelled dialog leaves the document
    // unsaved and unchanged.
    if (Win_SaveFileDialog(path, start, textSaveTitle, document_filter, u"cvl")) {
        Com_SaveOrWarn(path, 0);
    }
}

static void SaveAs(void) {
    if (FirstSaveMessage(ACTION_FILE_SAVE_AS)) {
        return;
    }
    if (!SV_HasFileName()) {
        Save();
        return;
    }
    char16_t current[MT_PATH_SIZE], path[MT_PATH_SIZE];
    SV_GetFileName(current);
    if (Win_SaveFileDialog(path, current, textSaveAsTitle, document_filter, u"cvl")) {
        // The second argument tells this save under another name from the first save of an unnamed
        // document, which passes 0.
        Com_SaveOrWarn(path, 1);
    }
}

static void Open(void) {
    char16_t path[MT_PATH_SIZE];
    if (Win_OpenFileDialog(path, textOpenTitle, document_filter, u"cvl")) {
        // The chosen document goes to a process of its own, so the one open here is neither
        // replaced nor closed.
        Com_OpenFileInNewProcess(path);
    }
}

static void Import(void) {
    char16_t path[MT_PATH_SIZE];
    if (Win_OpenFileDialog(path, textImportTitle, import_filter, u"jpg")) {
        Com_ImportImageAsLayer(path);
    }
}

static void Export(void) {
    snapshot_t *s = Com_Snapshot();
    int32_t min[2], max[2];
    // A selection decides first and opens the export tool in its own mode. Without one, the export
    // tool needs canvas bounds to work on; if there are none, the slice tool is picked instead.
    if (s != nullptr && s->selection != nullptr) {
        Com_SetTool(TOOL_EXPORT, 4);
    } else {
        Com_SetTool(Com_GetCanvasBounds(min, max) ? TOOL_EXPORT : TOOL_SLICE, 0);
    }
}

// Returns 1 when the id belongs to this group, even if the action then had nothing to do, and 0
// otherwise. Com_PerformAction tries the groups in turn on this result, so a handled id that
// returned 0 would be offered to the later groups as well.
static int PerformFile(int32_t id) {
    if (id >= ACTION_FILE_NEW_PAPER_FIRST && id <= ACTION_FILE_NEW_PAPER_LAST) {
        NewOfPaperSize(id);
        return 1;
    }
    switch (id) {
    case ACTION_FILE_NEW_INFINITE:
        NewInfinite();
        return 1;
    case ACTION_FILE_NEW_CUSTOM_SIZE:
        Shell_OpenPanel(PANEL_NEW_FILE);
        return 1;
    case ACTION_FILE_NEW_CLIPBOARD:
        NewFromClipboard();
        return 1;
    case ACTION_FILE_OPEN:
        Open();
        return 1;
    case ACTION_FILE_SAVE:
        Save();
        return 1;
    case ACTION_FILE_SAVE_AS:
        SaveAs();
        return 1;
    case ACTION_FILE_IMPORT:
        Import();
        return 1;
    case ACTION_FILE_EXPORT:
        Export();
        return 1;
    case ACTION_FILE_CLOSE:
        Com_CloseWindow();
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Edit

static void Copy(int32_t cut) {
    SV_BeginCopyToClipboard(cut);
    // The copy has already begun, so running out of time does not cancel it; the waiting panel
    // merely covers the rest of it.
    if (!Com_WaitForWork(SV_SampleRunning)) {
        Shell_OpenPanel(PANEL_WAIT_CLIPBOARD);
    }
}

// The step is made only for a picture the clipboard gave: a refused one
// (damaged, too big, not a picture) leaves the history as it was.
int32_t Com_FinishPaste(void) {
    int32_t pasted = SV_FinishPaste(textPasteImage);
    // A positive result means the picture is in the document: the old selection is dropped and the
    // move tool taken, so the picture can be placed at once. A negative result is recorded only
    // while the program is ending, so that a paste cut short by the end can be told from a refused
    // picture.
    if (pasted > 0) {
        SV_ClearSelection();
        Com_SetTool(TOOL_MOVE, 0);
    } else if (pasted < 0 && Sys_IsEnding()) {
        com_paste_cut_by_end = 1;
    }
    return pasted;
}

// A large picture comes from another program in pieces for seconds: it is
// read apart from the window, which shows the copy's waiting page with the
// paste's own words while it lasts.
static void Paste(void) {
    // If no paste could be started there is nothing to wait for, and neither the waiting panel nor
    // Com_FinishPaste may follow.
    if (!SV_BeginPaste()) {
        return;
    }
    // Com_FinishPaste may run only after the reading is over. When the wait times out it is left
    // undone here, and the waiting panel stands in until the work ends.
    if (Com_WaitForWork(SV_PasteRunning)) {
        Com_FinishPaste();
    } else {
        Shell_OpenPanel(PANEL_WAIT_CLIPBOARD);
    }
}

static void ClearPixels(void) {
    // The null change key keeps two clears in a row as two undo steps; actions that pass a key are
    // merged instead.
    snapshot_t *s = SV_BeginChange(textClearPixels, nullptr, 0);
    // The null test sits in the loop condition, so a change that could not begin makes no rounds
    // at all. The layers are taken from the snapshot SV_BeginChange returned, so the edit lands in
    // the new step and not in the state undo goes back to.
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        SV_ClearLayerPixels(layer);
    }
}

static void CropPixels(void) {
    snapshot_t *s = SV_BeginChange(textCropPixels, nullptr, 0);
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        SV_CropLayerPixels(layer);
    }
}

// The selection mirrored in place: left to right, or top to bottom.
static void MirrorSelection(int vertical) {
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr || s->selection == nullptr) {
        return;
    }
    // The mirror is built in a second level with the same bounds while this one is read. Writing
    // in place would overwrite rows still to be visited, since row and target swap ends.
    const shape_level_t *from = s->selection->levels[0];
    shape_level_t *to = SH_CreateLevel(from->x0, from->first, from->x1, from->end);
    for (int32_t row = from->first; row < from->end; row++) {
        // The end row is exclusive, hence the - 1: with rows 10 up to 13, row 10 goes to 12, row
        // 11 stays and row 12 goes to 10.
        int32_t target = vertical ? from->first + from->end - 1 - row : row;
        for (const shape_edge_t *e = SH_Row(from, row); e != nullptr; e = e->next) {
            // A run [a, b) turns into [x0 + x1 - b, x0 + x1 - a): its ends swap roles.
            if (vertical) {
                SH_AddCrossing(to, e->x, target, e->delta);
            } else {
                // With x0 = 0 and x1 = 100, a run [10, 30) has its crossings at 10 and 30; they
                // land at 90 and 70. Negating the deltas makes 70 the start and 90 the end, so the
                // run is [70, 90) and not an inside-out one.
                SH_AddCrossing(to, from->x0 + from->x1 - e->x, target, -e->delta);
            }
        }
    }
    shape_t *mirrored = SH_FinishShape(to);
    // The old shape is released only after the new one is finished, because `from` points into it
    // up to that point.
    SH_ReleaseShape(s->selection);
    s->selection = mirrored;
    SV_MarkDirty(&s->header);
}

// The pixels are flipped by three transform commands that must run in this order, the last two
// arguments of the delta being the x and y scale. The selection is mirrored afterwards by hand,
// which needs it to have survived the transform; MirrorSelection begins no change itself and edits
// the snapshot that is current after the commit.
static void Flip(int vertical) {
    Cmd_ExecuteFormat(".transformInit --skip-deselection");
    Cmd_ExecuteFormat(vertical ? ".transformDelta 0 0 0 1 -1" : ".transformDelta 0 0 0 -1 1");
    Cmd_ExecuteFormat(".transformCommit");
    MirrorSelection(vertical);
}

static void Invert(void) {
    // Tested before the change begins, so that inverting with no layer selected leaves no empty
    // step in the history.
    if (SV_NoLayerSelected()) {
        return;
    }
    snapshot_t *s = SV_BeginChange(textInvert, nullptr, 0);
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        layer_t *layer = Com_LayerAt(s, i);
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        SV_InvertLayerPixels(s, layer);
    }
}

static int PerformEdit(int32_t id) {
    switch (id) {
    case ACTION_EDIT_CUT:
    case ACTION_EDIT_COPY:
        Copy(id == ACTION_EDIT_CUT);
        return 1;
    case ACTION_EDIT_PASTE:
        Paste();
        return 1;
    case ACTION_EDIT_FILL:
        Cmd_Execute("editPaint");
        return 1;
    case ACTION_EDIT_CLEAR:
        ClearPixels();
        return 1;
    case ACTION_EDIT_CROP:
        CropPixels();
        return 1;
    case ACTION_EDIT_FLIP_HORZ:
    case ACTION_EDIT_FLIP_VERT:
        Flip(id == ACTION_EDIT_FLIP_VERT);
        return 1;
    case ACTION_EDIT_INVERT:
        Invert();
        return 1;
    case ACTION_EDIT_DESATURATE:
        Cmd_Execute("desaturate");
        return 1;
    case ACTION_EDIT_VALUE_TO_ALPHA:
        Cmd_Execute("valueToAlpha");
        return 1;
    case ACTION_EDIT_VALUE_TO_ALPHA_INVERTED:
        Cmd_Execute("valueToAlphaInverted");
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// View

static void ZoomAtPointer(float zoom) {
    float pointer[2];
    Com_PointerInView(com_shell.view, pointer);
    // Without a view there is no meaningful pointer position, so null is passed in place of the
    // array.
    Com_ZoomCameraAt(com_shell.view, zoom, com_shell.view ? pointer : nullptr, 0);
}

static void FitOnScreen(void) {
    int32_t min[2], max[2];
    // A locked view, a document without content and a view that cannot be fitted all leave the
    // camera alone. COM_FIT_NO_MAGNIFY keeps small content from being blown up to fill the view.
    if (!com.view_locked && Com_GetContentBounds(min, max) && Com_CanFitOnScreen()) {
        Com_ZoomToRect(&com.target, min[0], min[1], max[0], max[1], COM_FIT_NO_MAGNIFY);
    }
}

static void WindowState(int32_t state) {
    if (com_window.set_state) {
        // Asking for the state the window is already in passes -1 instead, which makes each of
        // these actions a toggle: full screen pressed twice asks for 3 and then for -1.
        com_window.set_state(WindowStateNow() == state ? -1 : state);
    }
}

static int PerformView(int32_t id, int32_t value) {
    // The actions below change the target camera, and most of them write its fields directly.
    camera_t *t = &com.target;
    snapshot_t *s = Com_Snapshot();
    switch (id) {
    case ACTION_VIEW_LOCK:
        com.view_locked = !com.view_locked;
        return 1;
    case ACTION_VIEW_FLIP_HORZ:
        t->flip_x = -t->flip_x;
        return 1;
    case ACTION_VIEW_FLIP_VERT:
        t->flip_y = -t->flip_y;
        return 1;
    case ACTION_VIEW_FLIP_RESET:
        t->flip_x = t->flip_y = 1.0f;
        return 1;
    case ACTION_VIEW_ZOOM_SNAP:
        t->zoom = (float)Math_Round(t->zoom);
        return 1;
    case ACTION_VIEW_ZOOM_RESET:
        t->zoom = 0.0f;
        return 1;
    case ACTION_VIEW_ZOOM_IN_CENTER:
        // Smaller zoom values are nearer. This goes to the next whole level below, and a value
        // already whole still moves: 1.3 becomes 1, and 1 becomes 0. Zooming out mirrors it with
        // floor plus one: 1.3 becomes 2, and 1 becomes 2.
        t->zoom = ceilf(t->zoom) - 1.0f;
        return 1;
    case ACTION_VIEW_ZOOM_OUT_CENTER:
        t->zoom = floorf(t->zoom) + 1.0f;
        return 1;
    case ACTION_VIEW_ZOOM_IN_CURSOR:
    case ACTION_VIEW_ZOOM_OUT_CURSOR:
        if (!com.view_locked) {
            // `value` is in hundredths of a zoom level, so 50 with the zoom-in action lowers the
            // zoom by 0.5. ZoomAtPointer is given the resulting zoom, not the difference.
            ZoomAtPointer(t->zoom + (id == ACTION_VIEW_ZOOM_IN_CURSOR ? -1.0f : 1.0f) * (float)value / 100.0f);
        }
        return 1;
    case ACTION_VIEW_ROTATE_SNAP:
        // Rounds to the nearest quarter turn: 130 / 90 is about 1.44, which rounds to 1 and gives
        // 90 degrees.
        t->rotation = (float)Math_Round(t->rotation / 90.0f) * 90.0f;
        return 1;
    case ACTION_VIEW_ROTATE_RESET:
        t->rotation = 0.0f;
        return 1;
    case ACTION_VIEW_ROTATE_LEFT:
    case ACTION_VIEW_ROTATE_RIGHT:
        // One mirrored axis reverses the sense of rotation on the screen, so the product of the
        // flips turns the sign round and left still looks left. With both axes mirrored the
        // product is 1 and nothing changes.
        t->rotation = Com_WrapAngle(t->rotation + (id == ACTION_VIEW_ROTATE_LEFT ? 90.0f : -90.0f) * t->flip_x * t->flip_y);
        return 1;
    case ACTION_VIEW_FIT_ON_SCREEN:
        FitOnScreen();
        return 1;
    case ACTION_VIEW_SHOW_CHANNEL:
        com.show_channel = !com.show_channel;
        return 1;
    case ACTION_VIEW_SHOW_CURSOR:
        host_values.show_cursor_for_pen = !host_values.show_cursor_for_pen;
        return 1;
    case ACTION_GRID_SHOW:
        if (s != nullptr) {
            // The state is read before the change begins because it chooses the step's name, and
            // the same value then decides what is set. The key lets repeated toggles share one
            // step.
            int shown = s->gridShow != 0;
            snapshot_t *change = SV_BeginChange(shown ? textHideGrid : textShowGrid, "___grid_show", 0);
            if (change != nullptr) {
                SV_ShowGrid(change, !shown);
            }
        }
        return 1;
    case ACTION_GUIDES_LOCK: {
        snapshot_t *change = SV_BeginChange(textLockGuides, "guides_lock", 0);
        if (change != nullptr) {
            change->guidesLock = !change->guidesLock;
        }
        return 1;
    }
    case ACTION_GUIDES_DELETE_ALL: {
        snapshot_t *change = SV_BeginChange(textDeleteAllGuides, nullptr, 0);
        if (change != nullptr) {
            SV_ClearGuides(change);
        }
        return 1;
    }
    case ACTION_WINDOW_MINIMIZE:
    case ACTION_WINDOW_MAXIMIZE:
    case ACTION_WINDOW_FULL_SCREEN:
        // Relies on the three window ids being consecutive: minimize gives 1, maximize 2 and full
        // screen 3. PerformPanel tests for the same 3.
        WindowState(id - ACTION_WINDOW_MINIMIZE + 1);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Select

static int32_t SelectWorkRunning(void) { return SV_GetSelectWorkMode(); }

// Gives the kind of the flood job the form of a test for Com_WaitForWork: any nonzero kind counts
// as still running.
static int32_t FloodRunning(void) { return SV_GetFloodKind(); }

// Rounds down to a multiple of the tile, also below zero, where integer division would round
// towards zero: 130 gives 128, and -1 gives -128 rather than 0.
static int32_t DownTo(int32_t v) { return (int32_t)floor((double)v / SELECT_ALL_TILE) * SELECT_ALL_TILE; }

// The counterpart for the far edge: 130 gives 256, -1 gives 0, and 128 stays 128, so an edge
// already on a tile border adds no tile.
static int32_t UpTo(int32_t v) { return (int32_t)ceil((double)v / SELECT_ALL_TILE) * SELECT_ALL_TILE; }

static void SelectAllAsRectangle(void) {
    snapshot_t *s = SV_BeginChange(textSelectAllRect, nullptr, 0);
    // There is a single shared work record. While its mode is nonzero an earlier select-all is
    // still using it, so it is not refilled, and the wait below then covers that earlier work.
    if (s != nullptr && SV_GetSelectWorkMode() == 0) {
        sv_select_work_t *w = &sv_select_work;
        memset(w, 0, sizeof(*w));
        // Collects one entry for each selected layer with content and stops at the size of the
        // entry array. Layers without content bounds are passed over and take up no entry.
        for (int32_t i = 0; i < s->layerCount && w->count < SV_SELECT_MAX_ENTRIES; i++) {
            layer_t *layer = Com_LayerAt(s, i);
            int32_t min[2], max[2];
            if (layer == nullptr || !(layer->flags & LAYER_SELECTED) || !SV_LayerContentBounds(layer, min, max)) {
                continue;
            }
            sv_select_entry_t *e = &w->entries[w->count++];
            e->layer_id = layer->id;
            e->mins[0] = DownTo(min[0]), e->mins[1] = DownTo(min[1]);
            e->maxs[0] = UpTo(max[0]), e->maxs[1] = UpTo(max[1]);
        }
        // The result box starts inside out, so the first area merged into it with min and max
        // replaces all four values. Zeros would pull the point 0, 0 into every result.
        w->result_mins[0] = w->result_mins[1] = INT32_MAX;
        w->result_maxs[0] = w->result_maxs[1] = INT32_MIN;
        // The mode is set last, once the entries and the result box are ready, since it marks the
        // record as work in progress. With no entries it stays 0 and the wait has nothing to run
        // for.
        w->mode = w->count > 0 ? 1 : 0;
    }
    if (!Com_WaitForWork(SelectWorkRunning)) {
        Shell_OpenPanel(PANEL_WAIT_SELECT_ALL);
    }
}

static void SelectAllAsLasso(void) {
    Shell_HideNotice(textAreaTooBigForSelectAll);
    snapshot_t *s = Com_Snapshot();
    int32_t min[2], max[2];
    if (s == nullptr || !SV_GetContentBounds(s, min, max, LAYER_SELECTED, 0)) {
        return;
    }
    // The one-pixel border puts the corner min[0], min[1] outside all selected content. The flood
    // is tested from that corner, so content reaching the edge of its bounds cannot cover the
    // starting point.
    min[0]--, min[1]--, max[0]++, max[1]++;
    layer_t *background = SV_GetBackgroundLayer(s);
    // The colour the surroundings are compared with: all zeros normally, but the document's clear
    // colour when the background layer is among the selected ones, as it then fills the space
    // around the content.
    int16_t colour[4] = {0, 0, 0, 0};
    if (background != nullptr && (background->flags & LAYER_SELECTED)) {
        memcpy(colour, s->clearColor, sizeof(colour));
    }
    // The job is switched off before its flood is replaced, and switched on again only if the
    // starting corner passes the test.
    sv_flood_job.kind = SV_FLOOD_NONE;
    flood_t *flood = SH_CreateFlood(min[0], min[1], max[0], max[1], colour, 0, 0, 1);
    sh_current_flood = flood;
    if (SH_FloodTest(flood, min[0], min[1])) {
        sv_flood_job.kind = SV_FLOOD_LASSO;
        sv_flood_job.flood = flood;
        sv_flood_job.layer_mode = 3;
        sv_flood_job.too_big = textAreaTooBigForSelectAll;
        sv_flood_job.steps = 0;
        sv_flood_job.combine = 0;
        sv_flood_job.spread = sv_flood_job.blur = 0;
    } else {
        Shell_ShowNotice(textFoundLeak, nullptr, 10000, 1);
        // A failed test leaves the job off, so this flood has no other user; it is freed first and
        // the shared pointer cleared after that.
        SH_FreeFlood();
        sh_current_flood = nullptr;
    }
    if (!Com_WaitForWork(FloodRunning)) {
        Shell_OpenPanel(PANEL_WAIT_SELECT_ALL);
    }
}

static void SelectAllCanvas(void) {
    snapshot_t *s = SV_BeginChange(textSelectAllCanvas, nullptr, 0);
    if (s == nullptr || !s->frameSet) {
        return;
    }
    float x0 = (float)s->frameMins[0], y0 = (float)s->frameMins[1];
    float x1 = (float)s->frameMaxs[0], y1 = (float)s->frameMaxs[1];
    // Each corner twice: the lasso's smoothing bends a path through a lone
    // corner into a curve that bulges past the frame, but between two
    // doubled corners it runs straight, so the selection is the frame to
    // the pixel.
    const float xs[8] = {x0, x0, x1, x1, x1, x1, x0, x0}, ys[8] = {y0, y0, y0, y0, y1, y1, y1, y1};
    // The old selection belongs to the snapshot and is released before the pointer is overwritten.
    SH_ReleaseShape(s->selection);
    s->selection = SH_LassoShape(8, xs, ys);
    // Bit 1 is the one ACTION_SELECT_INVERT flips. Left over from an inverted selection, it would
    // turn the new frame into everything outside the frame.
    s->selectionFlags &= ~1;
}

static int PerformSelect(int32_t id) {
    switch (id) {
    case ACTION_SELECT_ALL_RECT:
        SelectAllAsRectangle();
        return 1;
    case ACTION_SELECT_ALL_LASSO:
        SelectAllAsLasso();
        return 1;
    case ACTION_SELECT_ALL_FRAME:
        SelectAllCanvas();
        return 1;
    case ACTION_SELECT_DESELECT:
        // SV_ClearSelection is given no snapshot, so the change has to begin first for the cleared
        // selection to land in the new step.
        if (SV_BeginChange(textDeselect, "layer_deselect", 0) != nullptr) {
            SV_ClearSelection();
        }
        return 1;
    case ACTION_SELECT_INVERT: {
        snapshot_t *s = Com_Snapshot();
        if (s != nullptr && s->selection != nullptr) {
            snapshot_t *change = SV_BeginChange(textInvertSelection, "__invert_selection", 0);
            if (change != nullptr) {
                // Inverting flips a flag and leaves the shape as it is, so a second inversion
                // restores the selection exactly. Without a selection no change is begun.
                change->selectionFlags ^= 1;
            }
        }
        return 1;
    }
    case ACTION_PAGE_LAYER_BACKGROUND:
        Shell_OpenPanelPage(PANEL_LAYER, "/layer/background/");
        return 1;
    case ACTION_PAGE_CANVAS_APPEARANCE:
        Shell_OpenPanelPage(PANEL_CANVAS, "/canvas/options/appearance/");
        return 1;
    case ACTION_PAGE_CANVAS_UNIT_RES:
        Shell_OpenPanelPage(PANEL_CANVAS, "/canvas/options/unit-res/");
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Canvas and history

static void ToggleInfinite(void) {
    snapshot_t *s = SV_BeginChange(textInfiniteCanvas, "canvas_infinte", 0);
    if (s == nullptr) {
        return;
    }
    // frameSet is zero for an infinite canvas. Dropping the frame is done here by hand, with the
    // snapshot marked and the composite invalidated; the way back is left to SV_EnsureFrameRect.
    if (s->frameSet) {
        s->frameSet = 0;
        SV_MarkDirty(&s->header);
        SV_AtlasInvalidateComposite();
    } else {
        SV_EnsureFrameRect(s);
    }
}

static void ClearCanvas(void) {
    snapshot_t *s = SV_BeginChange(textClearCanvas, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    SV_ClearGuides(s);
    SV_ClearSelection();
    while (s->layerCount > 1) {
        // Deletes from index 0 until one layer is left. A nonzero result means nothing was
        // deleted, and without the break the count would stay the same and the loop would not end.
        if (SV_DeleteLayer(s, 0, 1) != 0) {
            break;
        }
    }
    layer_t *background = SV_GetBackgroundLayer(s);
    if (background != nullptr) {
        // The remaining background is unlocked and shown before it is emptied, so a locked or
        // hidden one also ends up as a visible, empty background.
        background->flags &= ~LAYER_PIXEL_LOCK;
        SV_SetLayerVisible(background, 1);
        SV_EmptyLayerTree(background);
    }
    SV_CreateLayer(s, 0, nullptr, 0);
    SV_AtlasInvalidateComposite();
}

static void ClearHistory(void) {
    snapshot_t *current = Com_Snapshot();
    if (current == nullptr) {
        return;
    }
    // No change is begun, so clearing the history is not itself a step that can be undone. The
    // current snapshot is kept and marked dirty.
    SV_HideOtherSnapshots();
    SV_MarkDirty(&current->header);
}

static int PerformCanvasAndHistory(int32_t id, int32_t value) {
    switch (id) {
    case ACTION_CANVAS_INFINITE:
        ToggleInfinite();
        return 1;
    case ACTION_CANVAS_CLEAR_Q:
        Shell_ShowConfirm(textClearCanvas, textClearCanvasQuestion, textClearCanvas, ACTION_CANVAS_CLEAR);
        return 1;
    case ACTION_CANVAS_CLEAR:
        ClearCanvas();
        return 1;
    case ACTION_HISTORY_UNDO:
        // Undo and redo share one accumulator with opposite signs, and 100 makes a step. A value
        // of 100 undoes at once; values of 30 give 30, 60, 90 and then 120, which undoes once and
        // drops the remaining 20. Moving the other way first takes back what has been gathered.
        com.undo_accumulator += value;
        if (com.undo_accumulator > 99) {
            com.undo_accumulator = 0;
            SV_Undo();
        }
        return 1;
    case ACTION_HISTORY_REDO:
        com.undo_accumulator -= value;
        if (com.undo_accumulator < -99) {
            com.undo_accumulator = 0;
            SV_Redo();
        }
        return 1;
    case ACTION_HISTORY_CLEAR_Q:
        Shell_ShowConfirm(textClearHistory, textClearHistoryQuestion, textClearHistory, ACTION_HISTORY_CLEAR);
        return 1;
    case ACTION_HISTORY_CLEAR:
        ClearHistory();
        return 1;
    case ACTION_PANEL_HISTORY_LIMIT:
        Shell_OpenPanel(PANEL_HISTORY_LIMIT);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Panels, tools and held keys

static void Console(float fraction, int any_height_closes) {
    float size = Shell_ConsoleSize();
    // Asking for the height the console already has closes it. With any_height_closes, any open
    // console closes: at 1.0 the plain action closes it, while the small one shrinks it to 0.1.
    Shell_SetConsoleSize(size == fraction || (any_height_closes && size != 0.0f) ? 0.0f : fraction);
    Shell_CloseTransientPanels();
}

static int PerformPanel(int32_t id) {
    // Panels the actions toggle, in the order of their ids.
    static const int32_t toggled[9] = {PANEL_LINE,  PANEL_BRUSH,  PANEL_OPTIONS, PANEL_COLOR, PANEL_LAYER,
                                       PANEL_CANVAS, PANEL_SELECT, PANEL_VIEW,    PANEL_NUMPAD};
    if (id >= ACTION_PANEL_LINE && id <= ACTION_PANEL_NUMPAD) {
        // The table is indexed by distance from the first id, so a new panel action inside this
        // range needs its row at the same place.
        Shell_TogglePanel(toggled[id - ACTION_PANEL_LINE]);
        return 1;
    }
    if (id >= ACTION_SETTINGS_USER_INTERFACE && id <= ACTION_SETTINGS_LANGUAGE) {
        // Settings panels, and the debug panels below, have no table: their panel ids must run in
        // the same order as the action ids.
        Shell_OpenPanel(PANEL_SETTINGS_USER_INTERFACE + id - ACTION_SETTINGS_USER_INTERFACE);
        return 1;
    }
    if (id >= ACTION_PANEL_DEBUG_FIRST && id <= ACTION_PANEL_DEBUG_LAST) {
        Shell_OpenPanel(PANEL_DEBUG_BRUSH_DECKLE + id - ACTION_PANEL_DEBUG_FIRST);
        return 1;
    }
    switch (id) {
    case ACTION_PANEL_TOGGLE_ALL:
        // Works in two stages: open transient panels are closed first, and only a press with none
        // open hides or shows the rest. If all panels are of the kind that stays shown, as with 2
        // of 2, nothing is toggled.
        if (Shell_CountPanels(PANEL_FLAG_TRANSIENT) > 0) {
            Shell_CloseTransientPanels();
        } else if (Shell_CountPanels(0) > Shell_CountPanels(PANEL_FLAG_KEEP_SHOWN)) {
            Shell_ToggleAllPanelsHidden();
        }
        return 1;
    case ACTION_PANEL_CLOSE_ALL:
        Shell_CloseAllPanels();
        return 1;
    case ACTION_PANEL_CONSOLE:
        Console(0.5f, 1);
        return 1;
    case ACTION_PANEL_CONSOLE_SMALL:
        Console(0.1f, 0);
        return 1;
    case ACTION_PANEL_CONSOLE_LARGE:
        Console(1.0f, 0);
        return 1;
    case ACTION_PANEL_TOOL:
        // In full screen without the sticky setting the tool bar is only revealed, on the side
        // flip_toolbar names, and the stored show_toolbar stays as it was.
        if (WindowStateNow() != 3 || host_values.sticky_tool_bar) {
            Shell_CloseTransientPanels();
            host_values.show_toolbar = !host_values.show_toolbar;
        } else {
            Shell_RevealToolBar(host_values.flip_toolbar);
        }
        return 1;
    case ACTION_PANEL_SIDE:
        Shell_CloseTransientPanels();
        host_values.show_sidebar = !host_values.show_sidebar;
        return 1;
    case ACTION_PANEL_EXPORT:
        Shell_CloseTransientPanels();
        Shell_ToggleExportBar();
        return 1;
    case ACTION_PANEL_RULERS:
        host_values.show_rulers = !host_values.show_rulers;
        return 1;
    case ACTION_PANEL_COCKPIT:
        Shell_CloseTransientPanels();
        Shell_ToggleCockpit();
        return 1;
    case ACTION_PANEL_PERFORMANCE:
        Shell_TogglePanel(PANEL_PERFORMANCE);
        return 1;
    case ACTION_PANEL_BRUSH_RESET:
        Shell_OpenPanel(PANEL_BRUSH_RESET);
        return 1;
    case ACTION_TOGGLE_LEFT_HANDED:
        host_values.left_handed = !host_values.left_handed;
        return 1;
    case ACTION_TOGGLE_FLIP_TOOLBAR:
        host_values.flip_toolbar = !host_values.flip_toolbar;
        return 1;
    case ACTION_TOGGLE_FLIP_RIBBON:
        host_values.flip_ribbon = !host_values.flip_ribbon;
        Shell_RebuildRibbon();
        return 1;
    default:
        return 0;
    }
}

static int PerformWhileDown(int32_t id, int32_t key) {
    int32_t tool;
    switch (id) {
    case ACTION_WHILE_DOWN_HAND:
        // A double press fits the picture on the screen first.
        if (com_last_action == ACTION_WHILE_DOWN_HAND && Com_WasActionRecent() && Com_IsActionAvailable(ACTION_VIEW_FIT_ON_SCREEN)) {
            FitOnScreen();
        }
        tool = TOOL_HAND;
        break;
    case ACTION_WHILE_DOWN_ZOOM:
        tool = TOOL_ZOOM;
        break;
    case ACTION_WHILE_DOWN_BRUSH_SIZE:
        tool = TOOL_BRUSH_SIZE;
        break;
    case ACTION_WHILE_DOWN_BRUSH_ANGLE:
        tool = TOOL_BRUSH_ANGLE;
        break;
    case ACTION_WHILE_DOWN_BRUSH_FLOW:
    case ACTION_WHILE_DOWN_BRUSH_OPACITY:
        return 1;
    default:
        return 0;
    }
    // Reached only by the cases that chose a tool; the key is stored with it so the held tool
    // stays tied to the key that called it up.
    com.held.key = key;
    com.held.tool = tool;
    return 1;
}

static int PerformLine(int32_t id, int32_t value) {
    switch (id) {
    case ACTION_LINE_NORMAL:
    case ACTION_LINE_SMOOTH:
    case ACTION_LINE_LINE:
    case ACTION_LINE_RULER:
    case ACTION_LINE_ELLIPSE:
    case ACTION_LINE_ISOMETRIC:
    case ACTION_LINE_PERSPECTIVE: {
        static const int32_t modes[] = {LM_STABILIZER, LM_SMOOTHING, LM_SQUARE, LM_RULER, LM_ELLIPSE,
                                        LM_ISOMETRIC, LM_PERSPECTIVE};
        static const int32_t ids[] = {ACTION_LINE_NORMAL, ACTION_LINE_SMOOTH, ACTION_LINE_LINE, ACTION_LINE_RULER, ACTION_LINE_ELLIPSE, ACTION_LINE_ISOMETRIC, ACTION_LINE_PERSPECTIVE};
        // The two arrays are parallel, and the mode is looked up by id, so the ids need not be
        // consecutive. A new line mode needs an entry in both arrays and a higher loop count.
        for (int i = 0; i < 7; i++) {
            if (ids[i] == id) {
                Com_SetLineMode(modes[i]);
            }
        }
        return 1;
    }
    case ACTION_LINE_NORMAL_STABILIZER_DECREASE:
    case ACTION_LINE_NORMAL_STABILIZER_INCREASE: {
        int32_t v = host_values.normal_filter + (id == ACTION_LINE_NORMAL_STABILIZER_DECREASE ? -1 : 1);
        // The stabilizer stays within 0 to 10 and the smoothing below within 0 to 50; a press at
        // either end changes nothing.
        host_values.normal_filter = v < 0 ? 0 : v > 10 ? 10 : v;
        return 1;
    }
    case ACTION_LINE_SMOOTH_DECREASE:
    case ACTION_LINE_SMOOTH_INCREASE: {
        int32_t v = lm_smooth_filter + (id == ACTION_LINE_SMOOTH_DECREASE ? -1 : 1);
        lm_smooth_filter = v < 0 ? 0 : v > 50 ? 50 : v;
        return 1;
    }
    case ACTION_LINE_LINE_ROTATE_LEFT: {
        int32_t a = lm_guides.line_angle - value;
        // The angle is kept from 0 to 89. Turning 10 left by 15 gives -5, then 85. A single
        // addition of 90 is enough as long as value is at most 90. Turning right needs only the
        // remainder: 80 + 15 gives 5.
        lm_guides.line_angle = (a < 0 ? a + 90 : a) % 90;
        return 1;
    }
    case ACTION_LINE_LINE_ROTATE_RIGHT:
        lm_guides.line_angle = (lm_guides.line_angle + value) % 90;
        return 1;
    case ACTION_LINE_SYMMETRY: {
        snapshot_t *s = Com_Snapshot();
        if (s != nullptr) {
            SV_ShowSymmetryLine(!s->symmetryShown);
        }
        return 1;
    }
    default:
        return 0;
    }
}

// Tool and opacity ids are ranges and are settled first. The groups are then tried in order until
// one returns 1, so an id must belong to one group only. What value means depends on the action:
// hundredths for zoom and undo, degrees for the line angle.
void Com_PerformAction(int32_t id, int32_t value, void *a, void *b, int32_t modifiers, int32_t key) {
    if (id >= ACTION_TOOL_FIRST && id < ACTION_TOOL_FIRST + COM_TOOL_COUNT) {
        Com_PickTool(id - ACTION_TOOL_FIRST);
        return;
    }
    if (id >= ACTION_WINDOW_OPACITY_FIRST && id <= ACTION_WINDOW_OPACITY_LAST) {
        if (com_window.set_opacity) {
            // The first two end at the least opacity, 10 %; the next ten count
            // 10 % to 19 % up by one.
            int32_t percent = 10 + id - (ACTION_WINDOW_OPACITY_FIRST + 2);
            com_window.set_opacity(percent <= 10 ? 0.1f : (float)percent / 100.0f);
        }
        return;
    }
    if (PerformFile(id) || PerformEdit(id) || PerformView(id, value) || PerformSelect(id) ||
        PerformCanvasAndHistory(id, value) || PerformPanel(id) || PerformWhileDown(id, key) ||
        PerformLine(id, value)) {
        return;
    }
    // Neither of these two reports whether it knew the id, so both are called with whatever the
    // groups above did not take.
    Com_PerformLayerAction(id, value);
    Com_PerformBrushOrColorAction(id, value, a, b);
}
