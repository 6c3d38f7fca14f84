// The contents of the menu bar's menus, built each time a menu opens from
// the state of that moment: which actions can run, which toggles are on,
// the undo history and the recent files. Nothing here is remembered between
// openings, so a menu can never show a state the document no longer has.
#include <string.h>
#include <time.h>

#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "server/sv_public.h"
#include "server/sv_select_all.h"
#include "server/sv_unit.h"
#include "utilities/file.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_language.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"

// Turns a menu id into a list of entries. UI_FillMenu picks one fill function by id, and that
// function appends its entries from top to bottom through a few small helpers. Item and Toggle are
// for application actions, Own and OwnToggle for ids that UI_MenuBarCommand answers. Ticks and
// greying are worked out while filling, from the current snapshot, com, host_values and the shell.
// Some entries also carry a value, such as a file's serial or a snapshot's id, which comes back to
// the bar when the entry is chosen. The caller opens the menu beforehand and lays it out
// afterwards.
const char16_t *textFileNew = u"New";
const char16_t *textFileOpen = u"Open";
const char16_t *textFileOpenRecent = u"Open recent";
const char16_t *textFileSave = u"Save";
// Texts of entries that open a page or a dialog stand here without their dots. Dots adds them
// while the menu is filled, so a translation must not bring its own.
const char16_t *textFileSaveAs = u"Save as";
const char16_t *textFileImport = u"Import";
const char16_t *textFileExport = u"Export";
const char16_t *textFileAutoSave = u"Auto save";
const char16_t *textFileAutoOpen = u"Auto open most recent";
const char16_t *textFileClose = u"Close";
const char16_t *textFileNewInfiniteCanvas = u"Infinite canvas";
const char16_t *textFileNewCustomSize = u"Custom size";
const char16_t *textComClipboard = u"Clipboard";
const char16_t *textFileNewPortrait = u"PORTRAIT";
const char16_t *textFileNewLandscape = u"LANDSCAPE";
// UI_FileAgeText passes one long long to each of these four formats, so a translation must keep
// exactly one %lld in each.
const char16_t *textComXSAgo = u"%lld s ago";
const char16_t *textComXMAgo = u"%lld m ago";
const char16_t *textComXHAgo = u"%lld h ago";
const char16_t *textComXDAgo = u"%lld d ago";
const char16_t *textComCurrent = u"Current";
const char16_t *textFileNewClearRecentFiles = u"Clear recent files";
const char16_t *textComUndo = u"Undo";
const char16_t *textComRedo = u"Redo";
const char16_t *textComCut = u"Cut";
const char16_t *textComCopy = u"Copy";
const char16_t *textComPaste = u"Paste";
const char16_t *textComAdjust = u"Adjust";
const char16_t *textComTransform = u"Transform";
const char16_t *textComFill = u"Fill";
const char16_t *textComClear = u"Clear";
const char16_t *textComCrop = u"Crop";
const char16_t *textAdjustBrightness = u"Brightness & exposure";
const char16_t *textAdjustColorHue = u"Hue & saturation";
const char16_t *textAdjustColorBalance = u"Color balance";
const char16_t *textAdjustColorize = u"Colorize";
const char16_t *textAdjustAlpha = u"Alpha";
const char16_t *textEditInvert = u"Invert";
const char16_t *textEditDesaturate = u"Desaturate";
const char16_t *textEditValueToAlpha = u"Copy value to alpha";
const char16_t *textEditValueToAlphaInv = u"Copy value to alpha inverted";
const char16_t *textEditFreeTransform = u"Free Transform";
const char16_t *textEditFlipHorz = u"Flip horizontal";
const char16_t *textEditFlipVert = u"Flip vertical";
const char16_t *textViewShowGrid = u"Show grid";
const char16_t *textViewShowRulers = u"Show rulers";
const char16_t *textViewShowChannel = u"Show channel";
// The same words as textEditFlipHorz for a different thing: this pair labels toggles that mirror
// the view, the Edit pair labels actions of the Transform submenu.
const char16_t *textViewFlipHorz = u"Flip horizontal";
const char16_t *textViewFlipVert = u"Flip vertical";
extern const char16_t *textViewLockView;
const char16_t *textViewZoomIn = u"Zoom in";
const char16_t *textViewZoomOut = u"Zoom out";
const char16_t *textViewRotateLeft = u"Rotate left";
const char16_t *textViewRotateRight = u"Rotate right";
const char16_t *textViewFullScreen = u"Full screen";
extern const char16_t *textSelectAllRect;
const char16_t *textSelectAllLasso = u"Select all as lasso";
const char16_t *textSelectCanvasFrame = u"Select canvas frame";
extern const char16_t *textSelectInvertSelection;
const char16_t *textSelectDeselect = u"Deselect";
const char16_t *textCanvasFrameSize = u"Canvas frame size";
const char16_t *textCanvasBackground = u"Canvas background";
const char16_t *textCanvasAppearance = u"Canvas appearance";
const char16_t *textCanvasUnitAndRes = u"Canvas unit & resolution";
const char16_t *textCanvasInfinite = u"Infinite canvas";
const char16_t *textCanvasClear = u"Clear canvas";
const char16_t *textLayerNewLayerAboveCurrent = u"New layer above current";
// This text and the next share one action; FillLayer picks between them by the number of selected
// layers.
const char16_t *textLayerMergeLayerWithBelow = u"Merge layer with below";
const char16_t *textLayerMergeSelectedLayers = u"Merge selected layers";
const char16_t *textLayerDuplicate = u"Duplicate";
const char16_t *textLayerDelete = u"Delete";
const char16_t *textLayerClear = u"Clear";
const char16_t *textLayerSelectAllLayers = u"Select all layers";
const char16_t *textLayerMergeAllLayers = u"Merge all layers";
const char16_t *textPaintResetBrushes = u"Reset all brushes";
const char16_t *textPaintSmallerBrush = u"Smaller brush";
const char16_t *textPaintBiggerBrush = u"Bigger brush";
const char16_t *textPaintDefault = u"Default colors";
const char16_t *textPaintSwap = u"Swap colors";
const char16_t *textPaintDarker = u"Darker";
const char16_t *textPaintBrighter = u"Brighter";
const char16_t *textPaintGrayer = u"Grayer";
const char16_t *textPaintPurer = u"Purer";
const char16_t *textPaintCooler = u"Cooler";
const char16_t *textPaintWarmer = u"Warmer";
// Shown in lower case inside the brackets that MoreEntry builds, so a translation should read well
// after a number.
const char16_t *textComMore = u"More";
const char16_t *textHistoryClearHistory = u"Clear history";
const char16_t *textHistorySetHistoryLimit = u"Set history limit";
const char16_t *textPanelShowHide = u"Show/hide panels";
const char16_t *textPanelConsole = u"Show Console";
const char16_t *textPanelTool = u"Show Tool";
const char16_t *textPanelLine = u"Show Line";
const char16_t *textPanelBrushList = u"Show Brush list";
const char16_t *textPanelBrushOptions = u"Show Brush options";
const char16_t *textPanelColor = u"Show Color";
const char16_t *textPanelLayers = u"Show Layers";
const char16_t *textPanelSelect = u"Show Select";
const char16_t *textPanelView = u"Show View";
const char16_t *textPanelSidebar = u"Show Sidebar";
const char16_t *textPanelNumpad = u"Show Numpad";
const char16_t *textPanelExportbar = u"Show Exportbar";
const char16_t *textPanelPerformance = u"Show Performance";
const char16_t *textPanelCloseAll = u"Close all panels";
const char16_t *textSettingsUserInterface = u"User interface";
const char16_t *textSettingsWindowOpacity = u"Window opacity";
const char16_t *textSettingsPenMapping = u"Pen mapping";
const char16_t *textSettingsPenPressure = u"Pen pressure";
const char16_t *textSettingsMultiTouch = u"Multi-touch";
const char16_t *textSettingsRightButton = u"Right/side button";
const char16_t *textSettingsWheelDialScroller = u"Wheel/dial scroller";
const char16_t *textSettingsShortcuts = u"Shortcuts";
const char16_t *textSettingsLanguage = u"Language";
const char16_t *textSettingsLeftHanded = u"Left handed";
const char16_t *textSettingsFlipToolbar = u"Flip toolbar";
const char16_t *textSettingsProxyServer = u"Proxy server";
const char16_t *textHelpWebsite = u"Visit Corvella website";
const char16_t *textHelpTerms = u"View terms of service";
const char16_t *textHelpPrivacy = u"View privacy policy";
const char16_t *textHelpIntrocution = u"View introduction videos";
const char16_t *textHelpKeyboard = u"View keyboard shortcuts";
const char16_t *textHelpSoftware = u"Software update";
const char16_t *textHelpVersion = u"Version history";
const char16_t *textHelpAbout = u"About Corvella";

// A heading is an entry with id 0, disabled so that it cannot be chosen.
#define HEADING_FLAGS (ENTRY_DISABLED | ENTRY_NARROW)

// ---- entries -------------------------------------------------------------------------------

// An entry that opens a page or a dialog: its text ends in "...".
static const char16_t *Dots(const char16_t *text) { return Com_Cat2W(text, u"..."); }

// Has id 0 and so carries no command.
static void Separator(i_menu_t *menu) { I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0); }

// Passes 0 for force_disabled, so only Com_IsActionAvailable decides whether the entry is greyed.
static void Item(i_menu_t *menu, const char16_t *text, int32_t id) { UI_AddActionMenuItem(menu, text, id, 0); }

// Any nonzero value of checked counts as on; UI_AddActionMenuToggle turns it into 1.
static void Toggle(i_menu_t *menu, const char16_t *text, int32_t id, int checked) {
    UI_AddActionMenuToggle(menu, text, id, 0, checked);
}

// An entry the menu bar answers itself (ids below the application actions).
static void Own(i_menu_t *menu, const char16_t *text, int32_t id, int32_t flags) {
    // The id still goes through Com_IsActionAvailable, as any nonzero id does in
    // UI_AddMenuItemWithAction, so an id refused there comes out greyed even with flags 0.
    UI_AddMenuItemWithAction(menu, text, nullptr, nullptr, id, 0, 0, flags);
}

// For settings the bar flips itself. The caller reads the setting and passes it as checked, and it
// is reduced to 0 or 1 here.
static void OwnToggle(i_menu_t *menu, const char16_t *text, int32_t id, int checked) {
    UI_AddMenuItemWithAction(menu, text, u"", nullptr, id, 0, checked ? 1 : 0, ENTRY_CHECKBOX);
}

// Can be null, so the callers test it before they read a field or ask for its neighbours.
static snapshot_t *Current(void) { return sv_current_snapshot; }

// ---- recent files ------------------------------------------------------------------------

void UI_FileAgeText(char16_t *out, int32_t size, int64_t seconds) {
    // Each unit is kept until two of the next larger one are full, so a count of 1 never appears
    // above seconds. 119 seconds read as 119 s and 120 as 2 m; 7199 as 119 m and 7200 as 2 h;
    // 172800 as 2 d. The division drops the rest, so 179 seconds are still 2 m.
    if (seconds < 120) {
        Str_WideCopy(out, Com_FormatW(textComXSAgo, (long long)seconds), size);
    } else if (seconds < 7200) {
        Str_WideCopy(out, Com_FormatW(textComXMAgo, (long long)(seconds / 60)), size);
    } else if (seconds < 172800) {
        Str_WideCopy(out, Com_FormatW(textComXHAgo, (long long)(seconds / 3600)), size);
    } else {
        Str_WideCopy(out, Com_FormatW(textComXDAgo, (long long)(seconds / 86400)), size);
    }
}

static void FillRecentFiles(i_menu_t *menu) {
    // What a window closed since stored is listed too.
    File_HistoryReload();
    char16_t document[MT_PATH_SIZE] = {0};
    // Stays 0 without a document or when SV_GetFileName reports no name; then no entry is taken
    // for the current file.
    int has_document = Current() && SV_GetFileName(document);
    // Taken once, so the ages in one menu are all measured from the same moment.
    int64_t now = (int64_t)time(nullptr);
    // The list's prev end is the newest.
    for (file_history_t *e = file_history.prev; e != &file_history; e = e->prev) {
        const char16_t *name = Str_WideFileName(e->path);
        // Letter case is ignored, as Windows does with file names. The open document is still
        // listed, but with id 0 and the word for current in place of an age, so choosing it does
        // not open the file a second time.
        if (has_document && Str_WideCompareNoCase(e->path, document) == 0) {
            UI_AddMenuItemWithAction(menu, name, Com_ToLowerW(textComCurrent), nullptr, 0, 0, 0, 0);
            continue;
        }
        char16_t age[64];
        UI_FileAgeText(age, 64, now - e->time);
        // The serial travels as the entry's value and comes back as b in UI_MenuBarCommand, where
        // OpenRecentFile looks it up.
        UI_AddMenuItemWithAction(menu, name, age, nullptr, UI_MENU_RECENT_FILE, e->serial, 0, 0);
    }
    // With an empty list the clearing entry is still shown, but greyed and without a command, so
    // the menu is never blank.
    if (File_HistoryCount() > 0) {
        Separator(menu);
        Own(menu, textFileNewClearRecentFiles, UI_MENU_CLEAR_RECENT, 0);
    } else {
        UI_AddMenuItemWithAction(menu, textFileNewClearRecentFiles, nullptr, nullptr, 0, 0, 0, ENTRY_DISABLED);
    }
}

// ---- File > New --------------------------------------------------------------------------

static void FillNew(i_menu_t *menu) {
    Item(menu, textFileNewInfiniteCanvas, ACTION_FILE_NEW_INFINITE);
    Item(menu, Dots(textFileNewCustomSize), ACTION_FILE_NEW_CUSTOM_SIZE);
    int32_t width = 0, height = 0;
    // The clipboard is asked each time the submenu is filled. An image of 640 by 480 puts 640x480
    // and the pixel unit beside the entry; with no image the entry is greyed whatever
    // Com_IsActionAvailable says.
    if (Win_ClipboardImageSize(&width, &height)) {
        char16_t size[64];
        Str_WideCopy(size, Com_FormatW(u"%ix%i %s", width, height, textUnitPX), 64);
        UI_AddMenuItemWithAction(menu, textComClipboard, size, nullptr, ACTION_FILE_NEW_CLIPBOARD, 0, 0, 0);
    } else {
        UI_AddMenuItemWithAction(menu, textComClipboard, u"", nullptr, ACTION_FILE_NEW_CLIPBOARD, 0, 0, ENTRY_DISABLED);
    }
    // One paper entry. The size text ends in a space because the unit is appended straight after
    // it.
    struct paper_t {
        const char16_t *name, *size, *unit;
        int32_t action;
    };
    // The action offsets run on through both tables: portrait has 0 to 4 and landscape 5 to 9 in
    // the same order of papers, so A3 is 1 upright and 6 lying. Moving a row without its offset is
    // harmless; changing an offset makes the entry send another action.
    static const paper_t portrait[] = {{u"A4", u"210x297 ", textUnitMM, ACTION_FILE_NEW_PAPER_FIRST + 0},
                                       {u"A3", u"297x420 ", textUnitMM, ACTION_FILE_NEW_PAPER_FIRST + 1},
                                       {u"Letter", u"8.5x11 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 2},
                                       {u"Legal", u"8.5x14 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 3},
                                       {u"Tabloid", u"11x17 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 4}};
    static const paper_t landscape[] = {{u"A4", u"297x210 ", textUnitMM, ACTION_FILE_NEW_PAPER_FIRST + 5},
                                        {u"A3", u"420x297 ", textUnitMM, ACTION_FILE_NEW_PAPER_FIRST + 6},
                                        {u"Letter", u"11x8.5 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 7},
                                        {u"Legal", u"14x8.5 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 8},
                                        {u"Tabloid", u"17x11 ", textUnitIN, ACTION_FILE_NEW_PAPER_FIRST + 9}};
    const struct {
        const char16_t *heading;
        const paper_t *papers;
    } groups[] = {{textFileNewPortrait, portrait}, {textFileNewLandscape, landscape}};
    for (const auto &group : groups) {
        I_MenuAdd(menu, group.heading, nullptr, 0, nullptr, 0, 0, 0, HEADING_FLAGS);
        // The count is fixed because the group holds only a pointer to its table. Both tables must
        // keep five rows, or this loop must change with them.
        for (int i = 0; i < 5; i++) {
            const paper_t &paper = group.papers[i];
            UI_AddMenuItemWithAction(menu, paper.name, Com_Cat2W(paper.size, paper.unit), nullptr, paper.action, 0, 0,
                                     0);
        }
    }
}

// ---- Edit ------------------------------------------------------------------------------------

void UI_UndoMenuText(char16_t *out, int32_t size, int redo) {
    // Writes the verb followed by the name of the step it would act on, or the verb alone when
    // there is no such step.
    const char16_t *verb = redo ? textComRedo : textComUndo;
    snapshot_t *current = Current();
    snapshot_t *step = nullptr;
    // Undo takes back the step that led to the current snapshot, so it names the current one,
    // while redo names the next. With the snapshots Start, Line and Fill and Line as the current
    // one, undo names Line and redo names Fill. The first snapshot has none before it, so there is
    // nothing to undo and the verb stands alone.
    if (current && !redo && SV_GetPrevSnapshot(current)) {
        step = current;
    } else if (current && redo) {
        step = SV_GetNextSnapshot(current);
    }
    if (!step) {
        Str_WideCopy(out, verb, size);
        return;
    }
    // The step's name runs on after the verb as a word of the sentence: lower
    // case where the language writes it so, capitalised where German does.
    const char16_t *format = win_language == LANGUAGE_ENGLISH ? u"%s %s" : u"%s: %s";
    // English joins the two with a space, the other languages with a colon and a space.
    Str_WideCopy(out, Com_FormatW(format, verb, UI_InRunningText(step->wtext)), size);
}

static void FillEdit(i_menu_t *menu) {
    char16_t text[160];
    UI_UndoMenuText(text, 160, 0);
    Item(menu, text, ACTION_HISTORY_UNDO);
    UI_UndoMenuText(text, 160, 1);
    Item(menu, text, ACTION_HISTORY_REDO);
    Separator(menu);
    Item(menu, textComCut, ACTION_EDIT_CUT);
    Item(menu, textComCopy, ACTION_EDIT_COPY);
    Item(menu, textComPaste, ACTION_EDIT_PASTE);
    Separator(menu);
    // The ids of these two rows are the bar's own: they arrive in UI_MenuBarCommand, which opens
    // the submenu beside the row and passes the same id to UI_FillMenu.
    UI_AddMenuItemWithAction(menu, textComAdjust, nullptr, nullptr, UI_MENU_ADJUST, 0, 0, ENTRY_SUBMENU);
    UI_AddMenuItemWithAction(menu, textComTransform, nullptr, nullptr, UI_MENU_TRANSFORM, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, textComFill, ACTION_EDIT_FILL);
    Item(menu, textComClear, ACTION_EDIT_CLEAR);
    Item(menu, textComCrop, ACTION_EDIT_CROP);
}

static void FillAdjust(i_menu_t *menu) {
    // The entries with dots lead on to a tool with settings of its own; those below the separator
    // are plain edit actions.
    Item(menu, Dots(textAdjustBrightness), ACTION_TOOL_ADJUST_VALUE);
    Item(menu, Dots(textAdjustColorHue), ACTION_TOOL_ADJUST_HUE_SATURATION);
    Item(menu, Dots(textAdjustColorBalance), ACTION_TOOL_ADJUST_COLOR_BALANCE);
    Item(menu, Dots(textAdjustColorize), ACTION_TOOL_COLORIZE);
    Item(menu, Dots(textAdjustAlpha), ACTION_TOOL_ALPHA);
    Separator(menu);
    Item(menu, textEditInvert, ACTION_EDIT_INVERT);
    Item(menu, textEditDesaturate, ACTION_EDIT_DESATURATE);
    Item(menu, textEditValueToAlpha, ACTION_EDIT_VALUE_TO_ALPHA);
    Item(menu, textEditValueToAlphaInv, ACTION_EDIT_VALUE_TO_ALPHA_INVERTED);
}

static void FillTransform(i_menu_t *menu) {
    // Free Transform starts a tool, hence the dots and the separator; the two flips are single
    // edits.
    Item(menu, Dots(textEditFreeTransform), ACTION_TOOL_TRANSFORM);
    Separator(menu);
    Item(menu, textEditFlipHorz, ACTION_EDIT_FLIP_HORZ);
    Item(menu, textEditFlipVert, ACTION_EDIT_FLIP_VERT);
}

// ---- the other top menus -------------------------------------------------------------------

static void FillFile(i_menu_t *menu) {
    // Like Open recent below, this row only opens a submenu. That submenu is filled when it opens,
    // so the clipboard and the file list are not read for the File menu itself.
    UI_AddMenuItemWithAction(menu, textFileNew, nullptr, nullptr, UI_MENU_NEW, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, Dots(textFileOpen), ACTION_FILE_OPEN);
    UI_AddMenuItemWithAction(menu, textFileOpenRecent, nullptr, nullptr, UI_MENU_OPEN_RECENT, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, textFileSave, ACTION_FILE_SAVE);
    Item(menu, Dots(textFileSaveAs), ACTION_FILE_SAVE_AS);
    Separator(menu);
    Item(menu, Dots(textFileImport), ACTION_FILE_IMPORT);
    Item(menu, Dots(textFileExport), ACTION_FILE_EXPORT);
    Separator(menu);
    // Both settings live in host_values and are flipped by UI_MenuBarCommand. They are not
    // application actions, so they go through OwnToggle and show no shortcut.
    OwnToggle(menu, textFileAutoSave, UI_MENU_AUTO_SAVE, host_values.auto_save);
    OwnToggle(menu, textFileAutoOpen, UI_MENU_AUTO_OPEN, host_values.auto_open_most_recent);
    Separator(menu);
    Item(menu, textFileClose, ACTION_FILE_CLOSE);
}

static void FillView(i_menu_t *menu) {
    snapshot_t *s = Current();
    // The grid belongs to the snapshot and so can differ along the undo history, while rulers are
    // a setting in host_values and the channel, flips and lock are state in com. Without a
    // snapshot the grid is unticked.
    Toggle(menu, textViewShowGrid, ACTION_GRID_SHOW, s && s->gridShow);
    Toggle(menu, textViewShowRulers, ACTION_PANEL_RULERS, host_values.show_rulers);
    Toggle(menu, textViewShowChannel, ACTION_VIEW_SHOW_CHANNEL, com.show_channel);
    Separator(menu);
    // The flip is a float, tested against -0.5 instead of being compared for equality: -1 is
    // ticked and 1 is not.
    Toggle(menu, textViewFlipHorz, ACTION_VIEW_FLIP_HORZ, com.target.flip_x < -0.5f);
    Toggle(menu, textViewFlipVert, ACTION_VIEW_FLIP_VERT, com.target.flip_y < -0.5f);
    Separator(menu);
    Toggle(menu, textViewLockView, ACTION_VIEW_LOCK, com.view_locked);
    Separator(menu);
    Item(menu, textViewZoomIn, ACTION_VIEW_ZOOM_IN_CENTER);
    Item(menu, textViewZoomOut, ACTION_VIEW_ZOOM_OUT_CENTER);
    Separator(menu);
    Item(menu, textViewRotateLeft, ACTION_VIEW_ROTATE_LEFT);
    Item(menu, textViewRotateRight, ACTION_VIEW_ROTATE_RIGHT);
    Separator(menu);
    Toggle(menu, textViewFullScreen, ACTION_WINDOW_FULL_SCREEN, Win_GetWindowState() == WIN_STATE_FULLSCREEN);
}

static void FillSelect(i_menu_t *menu) {
    snapshot_t *s = Current();
    Item(menu, textSelectAllRect, ACTION_SELECT_ALL_RECT);
    Item(menu, textSelectAllLasso, ACTION_SELECT_ALL_LASSO);
    Item(menu, textSelectCanvasFrame, ACTION_SELECT_ALL_FRAME);
    Separator(menu);
    // Bit 0 of selectionFlags sets the tick; the other bits are masked out, and without a snapshot
    // the entry is unticked.
    Toggle(menu, textSelectInvertSelection, ACTION_SELECT_INVERT, s && (s->selectionFlags & 1));
    Separator(menu);
    Item(menu, textSelectDeselect, ACTION_SELECT_DESELECT);
}

static void FillCanvas(i_menu_t *menu) {
    snapshot_t *s = Current();
    Item(menu, Dots(textCanvasFrameSize), ACTION_TOOL_CROP);
    Item(menu, Dots(textCanvasBackground), ACTION_PAGE_LAYER_BACKGROUND);
    Item(menu, Dots(textCanvasAppearance), ACTION_PAGE_CANVAS_APPEARANCE);
    Item(menu, Dots(textCanvasUnitAndRes), ACTION_PAGE_CANVAS_UNIT_RES);
    Separator(menu);
    // An infinite canvas is one without a frame, so the tick is the reverse of frameSet. Without a
    // snapshot it is off.
    Toggle(menu, textCanvasInfinite, ACTION_CANVAS_INFINITE, s && !s->frameSet);
    Separator(menu);
    Item(menu, Dots(textCanvasClear), ACTION_CANVAS_CLEAR_Q);
}

static void FillLayer(i_menu_t *menu) {
    Item(menu, textLayerNewLayerAboveCurrent, ACTION_LAYER_CREATE_ABOVE);
    // Layers are counted only when there is a current snapshot; otherwise the count is 0 and the
    // entry reads as merging with the layer below.
    int32_t selected = Current() ? SV_CountSelectedLayers() : 0;
    // With 0 or 1 layers selected the text speaks of the layer below, from 2 on of the selected
    // layers. The action is the same in both cases, so the text must agree with what
    // ACTION_LAYER_MERGE does for that count.
    Item(menu, selected < 2 ? textLayerMergeLayerWithBelow : textLayerMergeSelectedLayers, ACTION_LAYER_MERGE);
    Item(menu, textLayerDuplicate, ACTION_LAYER_DUPLICATE);
    Item(menu, textLayerDelete, ACTION_LAYER_DELETE);
    Item(menu, textLayerClear, ACTION_LAYER_CLEAR);
    Separator(menu);
    Item(menu, textLayerSelectAllLayers, ACTION_LAYER_SELECT_ALL);
    Separator(menu);
    Item(menu, Dots(textLayerMergeAllLayers), ACTION_LAYER_MERGE_ALL_Q);
}

static void FillPaint(i_menu_t *menu) {
    // No entry of this menu has a tick: each sends one action and is greyed on its own by
    // Com_IsActionAvailable.
    Item(menu, Dots(textPaintResetBrushes), ACTION_PANEL_BRUSH_RESET);
    Separator(menu);
    Item(menu, textPaintSmallerBrush, ACTION_BRUSH_SIZE_DECREASE);
    Item(menu, textPaintBiggerBrush, ACTION_BRUSH_SIZE_INCREASE);
    Separator(menu);
    Item(menu, textPaintDefault, ACTION_COLOR_RESET);
    Item(menu, textPaintSwap, ACTION_COLOR_SWAP);
    Separator(menu);
    // These six work in pairs on one property of the colour: lightness, then saturation, then hue.
    Item(menu, textPaintDarker, ACTION_COLOR_LIGHTNESS_DECREASE);
    Item(menu, textPaintBrighter, ACTION_COLOR_LIGHTNESS_INCREASE);
    Item(menu, textPaintGrayer, ACTION_COLOR_SATURATION_DECREASE);
    Item(menu, textPaintPurer, ACTION_COLOR_SATURATION_INCREASE);
    Item(menu, textPaintCooler, ACTION_COLOR_HUE_COOLER);
    Item(menu, textPaintWarmer, ACTION_COLOR_HUE_WARMER);
}

// ---- History -------------------------------------------------------------------------------

#define HISTORY_NEWER 5
// Counts the current snapshot and the newer ones as well. With 5 newer ones shown, 12 - 5 - 1 = 6
// older ones fit; with none newer, 11 do. It is also the size of the array in FillHistory.
#define HISTORY_SHOWN 12

// Picks the stretch of history around the current snapshot, newest first, and counts what is left
// out at both ends. With 20 snapshots and the 10th current, it climbs to the 15th, leaves 5 newer,
// shows the 15th down to the 4th and leaves 3 older. The result is the length of that stretch,
// which may be more than capacity; only the first capacity entries of shown are written. Without a
// document it is 0, and so are both counts.
int32_t UI_HistoryWindow(snapshot_t **shown, int32_t capacity, int32_t *newer_left, int32_t *older_left) {
    *newer_left = *older_left = 0;
    snapshot_t *current = Current();
    if (!current) {
        return 0;
    }
    snapshot_t *top = current;
    // Climbs at most HISTORY_NEWER steps and stops early at the newest snapshot, so top is the
    // current one when nothing is newer.
    for (int i = 0; i < HISTORY_NEWER; i++) {
        snapshot_t *next = SV_GetNextSnapshot(top);
        if (!next) {
            break;
        }
        top = next;
    }
    for (snapshot_t *s = SV_GetNextSnapshot(top); s; s = SV_GetNextSnapshot(s)) {
        (*newer_left)++;
    }
    int32_t n = 0;
    snapshot_t *s = top;
    for (; s && n < HISTORY_SHOWN; s = SV_GetPrevSnapshot(s)) {
        // n goes on counting past capacity while the writes stop, so a small array is not overrun.
        if (n < capacity) {
            shown[n] = s;
        }
        n++;
    }
    // Goes on from where the loop above stopped: s is the first snapshot not shown, or null when
    // the history ran out.
    for (; s; s = SV_GetPrevSnapshot(s)) {
        (*older_left)++;
    }
    return n;
}

// Tells how many snapshots are left out, such as (3 more). It is greyed and has id 0, so it cannot
// be chosen.
static void MoreEntry(i_menu_t *menu, int32_t count) {
    char16_t text[64];
    Str_WideCopy(text, Com_FormatW(u"(%i %s)", count, Com_ToLowerW(textComMore)), 64);
    UI_AddMenuItemWithAction(menu, text, nullptr, nullptr, 0, 0, 0, ENTRY_DISABLED);
}

static void FillHistory(i_menu_t *menu) {
    snapshot_t *shown[HISTORY_SHOWN];
    int32_t newer_left = 0, older_left = 0;
    int32_t n = UI_HistoryWindow(shown, HISTORY_SHOWN, &newer_left, &older_left);
    snapshot_t *current = Current();
    // The neighbours of the current snapshot are looked up so that the loop can recognise them by
    // pointer.
    snapshot_t *next = current ? SV_GetNextSnapshot(current) : nullptr;
    snapshot_t *prev = current ? SV_GetPrevSnapshot(current) : nullptr;
    // While a tool is busy the snapshot entries are all greyed, as UI_MenuBarCommand would refuse
    // the jump anyway.
    int32_t busy = Com_IsToolBusy() ? ENTRY_DISABLED : 0;
    // The list runs from newest to oldest, so the count of newer ones stands above it and the
    // count of older ones below.
    if (newer_left > 0) {
        MoreEntry(menu, newer_left);
    }
    // The second bound keeps the loop inside the array, since the count returned may in general be
    // larger than the capacity given.
    for (int32_t i = 0; i < n && i < HISTORY_SHOWN; i++) {
        snapshot_t *s = shown[i];
        // Only the two neighbours show a key, because redo and undo move one step: the redo key
        // leads to next and the undo key to prev, and no single press reaches the other entries.
        const char16_t *key = s == next ? IN_GetActionShortcutText(ACTION_HISTORY_REDO)
                              : s == prev ? IN_GetActionShortcutText(ACTION_HISTORY_UNDO)
                                          : nullptr;
        // The snapshot's id travels as the value and not its pointer, so UI_MenuBarCommand
        // receives a number in b and hands it to SV_GoToSnapshot. The current snapshot is the one
        // marked as checked.
        UI_AddMenuItemWithAction(menu, s->wtext, key, nullptr, UI_MENU_SNAPSHOT, s->header.id, s == current, busy);
    }
    if (older_left > 0) {
        MoreEntry(menu, older_left);
    }
    Separator(menu);
    Item(menu, Dots(textHistoryClearHistory), ACTION_HISTORY_CLEAR_Q);
    Item(menu, Dots(textHistorySetHistoryLimit), ACTION_PANEL_HISTORY_LIMIT);
}

// ---- Panel, Settings, Help ----------------------------------------------------------------------

static void FillPanel(i_menu_t *menu) {
    Item(menu, textPanelShowHide, ACTION_PANEL_TOGGLE_ALL);
    Separator(menu);
    // The console has no open flag here: any size other than 0 counts as shown.
    Toggle(menu, textPanelConsole, ACTION_PANEL_CONSOLE, Shell_ConsoleSize() != 0.0f);
    Toggle(menu, textPanelTool, ACTION_PANEL_TOOL, host_values.show_toolbar);
    // The numbers are panel ids and do not follow the order of the entries: Layers asks for 10,
    // ahead of Select with 8 and View with 9. An entry that is moved must take its number along,
    // or its tick follows another panel.
    Toggle(menu, textPanelLine, ACTION_PANEL_LINE, Shell_IsPanelOpen(1));
    Toggle(menu, textPanelBrushList, ACTION_PANEL_BRUSH_LIST, Shell_IsPanelOpen(2));
    Toggle(menu, textPanelBrushOptions, ACTION_PANEL_BRUSH_OPTIONS, Shell_IsPanelOpen(3));
    Toggle(menu, textPanelColor, ACTION_PANEL_COLOR, Shell_IsPanelOpen(4));
    Toggle(menu, textPanelLayers, ACTION_PANEL_LAYER, Shell_IsPanelOpen(10));
    Toggle(menu, textPanelSelect, ACTION_PANEL_SELECT, Shell_IsPanelOpen(8));
    Toggle(menu, textPanelView, ACTION_PANEL_VIEW, Shell_IsPanelOpen(9));
    // Like the tool bar above, the side bar is not asked for through Shell_IsPanelOpen; its tick
    // comes from a setting in host_values.
    Toggle(menu, textPanelSidebar, ACTION_PANEL_SIDE, host_values.show_sidebar);
    Toggle(menu, textPanelNumpad, ACTION_PANEL_NUMPAD, Shell_IsPanelOpen(39));
    Toggle(menu, textPanelExportbar, ACTION_PANEL_EXPORT, Shell_ExportBarShown());
    Toggle(menu, textPanelPerformance, ACTION_PANEL_PERFORMANCE, Shell_IsPanelOpen(30));
    Separator(menu);
    Item(menu, textPanelCloseAll, ACTION_PANEL_CLOSE_ALL);
}

// Follows win_language as it is when the menu is filled. A language without a case of its own gets
// the English flag, so adding one means adding a case here.
static const char *LanguageFlag(void) {
    switch (win_language) {
    case LANGUAGE_FRENCH:
        return "cvl_flag_french.png";
    case LANGUAGE_GERMAN:
        return "cvl_flag_german.png";
    case LANGUAGE_CHINESE:
        return "cvl_flag_chinese.png";
    case LANGUAGE_JAPANESE:
        return "cvl_flag_japanese.png";
    default:
        return "cvl_flag_english.png";
    }
}

static void FillSettings(i_menu_t *menu) {
    Item(menu, Dots(textSettingsUserInterface), ACTION_SETTINGS_USER_INTERFACE);
    Item(menu, Dots(textSettingsWindowOpacity), ACTION_SETTINGS_WINDOW_OPACITY);
    Item(menu, Dots(textSettingsPenMapping), ACTION_SETTINGS_PEN_MAPPING);
    Item(menu, Dots(textSettingsPenPressure), ACTION_SETTINGS_PEN_PRESSURE);
    Item(menu, Dots(textSettingsMultiTouch), ACTION_SETTINGS_MULTI_TOUCH);
    Item(menu, Dots(textSettingsRightButton), ACTION_SETTINGS_RIGHT_BUTTON);
    Item(menu, Dots(textSettingsWheelDialScroller), ACTION_SETTINGS_WHEEL_DIAL);
    // The shortcut editor has no other way in from the menus.
    Item(menu, Dots(textSettingsShortcuts), ACTION_SETTINGS_SHORTCUTS);
    // Added directly because Item takes no picture. The shortcut therefore has to be fetched here,
    // while the greying is still done by UI_AddMenuItemWithAction.
    UI_AddMenuItemWithAction(menu, Dots(textSettingsLanguage), IN_GetActionShortcutText(ACTION_SETTINGS_LANGUAGE),
                             R_GetMedia(LanguageFlag()), ACTION_SETTINGS_LANGUAGE, 0, 0, 0);
    // Answered by the bar, which opens the proxy dialog, so unlike its neighbours it has no
    // application action and shows no shortcut.
    Own(menu, Dots(textSettingsProxyServer), UI_MENU_PROXY, 0);
    Separator(menu);
    // Both ticks are read from host_values while filling; choosing an entry sends the action.
    Toggle(menu, textSettingsLeftHanded, ACTION_TOGGLE_LEFT_HANDED, host_values.left_handed);
    Toggle(menu, textSettingsFlipToolbar, ACTION_TOGGLE_FLIP_TOOLBAR, host_values.flip_toolbar);
}

static void FillHelp(i_menu_t *menu) {
    // This entry and the four web pages after it end in UI_OpenHelpPage, which finds the page by
    // the distance of the id from UI_MENU_HELP_WEBSITE. Entries may be moved about the menu
    // freely, but their ids must stay in the order of the page table.
    Own(menu, textHelpWebsite, UI_MENU_HELP_WEBSITE, 0);
    Own(menu, textHelpTerms, UI_MENU_HELP_TERMS, 0);
    Own(menu, textHelpPrivacy, UI_MENU_HELP_PRIVACY, 0);
    Separator(menu);
    Own(menu, textHelpIntrocution, UI_MENU_HELP_INTRODUCTION, 0);
    Own(menu, textHelpKeyboard, UI_MENU_HELP_KEYBOARD, 0);
    Separator(menu);
    // From here on the entries open panels inside the program instead of web pages.
    Own(menu, Dots(textHelpSoftware), UI_MENU_HELP_SOFTWARE, 0);
    Own(menu, Dots(textHelpVersion), UI_MENU_HELP_VERSION, 0);
    Separator(menu);
    Own(menu, textHelpAbout, UI_MENU_HELP_ABOUT, 0);
}

// Appends to the menu and does not empty it first, so call it once on a menu just opened and
// before I_MenuLayout. An id without a case adds nothing and leaves the menu empty.
void UI_FillMenu(i_menu_t *menu, int32_t id) {
    if (!menu) {
        return;
    }
    switch (id) {
    case UI_MENU_FILE:
        FillFile(menu);
        break;
    case UI_MENU_EDIT:
        FillEdit(menu);
        break;
    case UI_MENU_VIEW:
        FillView(menu);
        break;
    case UI_MENU_SELECT:
        FillSelect(menu);
        break;
    case UI_MENU_CANVAS:
        FillCanvas(menu);
        break;
    case UI_MENU_LAYER:
        FillLayer(menu);
        break;
    case UI_MENU_PAINT:
        FillPaint(menu);
        break;
    case UI_MENU_HISTORY:
        FillHistory(menu);
        break;
    case UI_MENU_PANEL:
        FillPanel(menu);
        break;
    case UI_MENU_SETTINGS:
        FillSettings(menu);
        break;
    case UI_MENU_HELP:
        FillHelp(menu);
        break;
    // From here on come the submenus. A new one needs a case here and another in
    // UI_MenuBarCommand, where the same id must lead to OpenSubmenu.
    case UI_MENU_NEW:
        FillNew(menu);
        break;
    case UI_MENU_OPEN_RECENT:
        FillRecentFiles(menu);
        break;
    case UI_MENU_ADJUST:
        FillAdjust(menu);
        break;
    case UI_MENU_TRANSFORM:
        FillTransform(menu);
        break;
    }
}
