// The contents of the menu bar's menus, built each time a menu opens from
// the state of that moment: which actions can run, which toggles are on,
// the undo history and the recent files. Nothing here is remembered between
// openings, so a menu can never show a state the document no longer has.
#include <string.h>
#include <time.h>

#include "corvella/shell/ui_local.h"
#include "server/sv_public.h"
#include "server/sv_select_all.h"
#include "utilities/file.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_language.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"
#include "win/win_window_state.h"

const char16_t *textFileNew = u"New";
const char16_t *textFileOpen = u"Open";
const char16_t *textFileOpenRecent = u"Open recent";
const char16_t *textFileSave = u"Save";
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
extern const char16_t *textUnitPX;
const char16_t *textUnitMM = u"mm";
const char16_t *textUnitIN = u"in";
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

#define HEADING_FLAGS (ENTRY_DISABLED | ENTRY_NARROW)

// ---- entries -------------------------------------------------------------------------------

// An entry that opens a page or a dialog: its text ends in "...".
static const char16_t *Dots(const char16_t *text) { return Com_Cat2W(text, u"..."); }

static void Separator(i_menu_t *menu) { I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0); }

static void Item(i_menu_t *menu, const char16_t *text, int32_t id) { UI_AddActionMenuItem(menu, text, id, 0); }

static void Toggle(i_menu_t *menu, const char16_t *text, int32_t id, int checked) {
    UI_AddActionMenuToggle(menu, text, id, 0, checked);
}

// An entry the menu bar answers itself (ids below the application actions).
static void Own(i_menu_t *menu, const char16_t *text, int32_t id, int32_t flags) {
    UI_AddMenuItemWithAction(menu, text, nullptr, nullptr, id, 0, 0, flags);
}

static void OwnToggle(i_menu_t *menu, const char16_t *text, int32_t id, int checked) {
    UI_AddMenuItemWithAction(menu, text, u"", nullptr, id, 0, checked ? 1 : 0, ENTRY_CHECKBOX);
}

static snapshot_t *Current(void) { return sv_current_snapshot; }

// ---- recent files ------------------------------------------------------------------------

void UI_FileAgeText(char16_t *out, int32_t size, int64_t seconds) {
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
    char16_t document[MT_PATH_SIZE] = {0};
    int has_document = Current() && SV_GetFileName(document);
    int64_t now = (int64_t)time(nullptr);
    // The list's prev end is the newest.
    for (file_history_t *e = file_history.prev; e != &file_history; e = e->prev) {
        const char16_t *name = Str_WideFileName(e->path);
        if (has_document && Str_WideCompareNoCase(e->path, document) == 0) {
            UI_AddMenuItemWithAction(menu, name, Com_ToLowerW(textComCurrent), nullptr, 0, 0, 0, 0);
            continue;
        }
        char16_t age[64];
        UI_FileAgeText(age, 64, now - e->time);
        UI_AddMenuItemWithAction(menu, name, age, nullptr, 1103, e->serial, 0, 0);
    }
    if (File_HistoryCount() > 0) {
        Separator(menu);
        Own(menu, textFileNewClearRecentFiles, 1104, 0);
    } else {
        UI_AddMenuItemWithAction(menu, textFileNewClearRecentFiles, nullptr, nullptr, 0, 0, 0, ENTRY_DISABLED);
    }
}

// ---- File > New --------------------------------------------------------------------------

static void FillNew(i_menu_t *menu) {
    Item(menu, textFileNewInfiniteCanvas, 1000002);
    Item(menu, Dots(textFileNewCustomSize), 1000003);
    int32_t width = 0, height = 0;
    if (Win_ClipboardImageSize(&width, &height)) {
        char16_t size[64];
        Str_WideCopy(size, Com_FormatW(u"%ix%i %s", width, height, textUnitPX), 64);
        UI_AddMenuItemWithAction(menu, textComClipboard, size, nullptr, 1000004, 0, 0, 0);
    } else {
        UI_AddMenuItemWithAction(menu, textComClipboard, u"", nullptr, 1000004, 0, 0, ENTRY_DISABLED);
    }
    struct paper_t {
        const char16_t *name, *size, *unit;
        int32_t action;
    };
    static const paper_t portrait[] = {{u"A4", u"210x297 ", textUnitMM, 1000005},
                                       {u"A3", u"297x420 ", textUnitMM, 1000006},
                                       {u"Letter", u"8.5x11 ", textUnitIN, 1000007},
                                       {u"Legal", u"8.5x14 ", textUnitIN, 1000008},
                                       {u"Tabloid", u"11x17 ", textUnitIN, 1000009}};
    static const paper_t landscape[] = {{u"A4", u"297x210 ", textUnitMM, 1000010},
                                        {u"A3", u"420x297 ", textUnitMM, 1000011},
                                        {u"Letter", u"11x8.5 ", textUnitIN, 1000012},
                                        {u"Legal", u"14x8.5 ", textUnitIN, 1000013},
                                        {u"Tabloid", u"17x11 ", textUnitIN, 1000014}};
    const struct {
        const char16_t *heading;
        const paper_t *papers;
    } groups[] = {{textFileNewPortrait, portrait}, {textFileNewLandscape, landscape}};
    for (const auto &group : groups) {
        I_MenuAdd(menu, group.heading, nullptr, 0, nullptr, 0, 0, 0, HEADING_FLAGS);
        for (int i = 0; i < 5; i++) {
            const paper_t &paper = group.papers[i];
            UI_AddMenuItemWithAction(menu, paper.name, Com_Cat2W(paper.size, paper.unit), nullptr, paper.action, 0, 0,
                                     0);
        }
    }
}

// ---- Edit ------------------------------------------------------------------------------------

void UI_UndoMenuText(char16_t *out, int32_t size, int redo) {
    const char16_t *verb = redo ? textComRedo : textComUndo;
    snapshot_t *current = Current();
    snapshot_t *step = nullptr;
    if (current && !redo && SV_GetPrevSnapshot(current)) {
        step = current;
    } else if (current && redo) {
        step = SV_GetNextSnapshot(current);
    }
    if (!step) {
        Str_WideCopy(out, verb, size);
        return;
    }
    const char16_t *format = win_language == LANGUAGE_ENGLISH ? u"%s %s" : u"%s: %s";
    Str_WideCopy(out, Com_FormatW(format, verb, Com_ToLowerW(step->wtext)), size);
}

static void FillEdit(i_menu_t *menu) {
    char16_t text[160];
    UI_UndoMenuText(text, 160, 0);
    Item(menu, text, 1000112);
    UI_UndoMenuText(text, 160, 1);
    Item(menu, text, 1000113);
    Separator(menu);
    Item(menu, textComCut, 1000021);
    Item(menu, textComCopy, 1000022);
    Item(menu, textComPaste, 1000023);
    Separator(menu);
    UI_AddMenuItemWithAction(menu, textComAdjust, nullptr, nullptr, 1201, 0, 0, ENTRY_SUBMENU);
    UI_AddMenuItemWithAction(menu, textComTransform, nullptr, nullptr, 1202, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, textComFill, 1000024);
    Item(menu, textComClear, 1000025);
    Item(menu, textComCrop, 1000026);
}

static void FillAdjust(i_menu_t *menu) {
    Item(menu, Dots(textAdjustBrightness), 1000171);
    Item(menu, Dots(textAdjustColorHue), 1000173);
    Item(menu, Dots(textAdjustColorBalance), 1000172);
    Item(menu, Dots(textAdjustColorize), 1000174);
    Item(menu, Dots(textAdjustAlpha), 1000175);
    Separator(menu);
    Item(menu, textEditInvert, 1000029);
    Item(menu, textEditDesaturate, 1000030);
    Item(menu, textEditValueToAlpha, 1000031);
    Item(menu, textEditValueToAlphaInv, 1000032);
}

static void FillTransform(i_menu_t *menu) {
    Item(menu, Dots(textEditFreeTransform), 1000177);
    Separator(menu);
    Item(menu, textEditFlipHorz, 1000027);
    Item(menu, textEditFlipVert, 1000028);
}

// ---- the other top menus -------------------------------------------------------------------

static void FillFile(i_menu_t *menu) {
    UI_AddMenuItemWithAction(menu, textFileNew, nullptr, nullptr, 1101, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, Dots(textFileOpen), 1000015);
    UI_AddMenuItemWithAction(menu, textFileOpenRecent, nullptr, nullptr, 1102, 0, 0, ENTRY_SUBMENU);
    Separator(menu);
    Item(menu, textFileSave, 1000016);
    Item(menu, Dots(textFileSaveAs), 1000017);
    Separator(menu);
    Item(menu, Dots(textFileImport), 1000018);
    Item(menu, Dots(textFileExport), 1000019);
    Separator(menu);
    OwnToggle(menu, textFileAutoSave, 1105, host_values.auto_save);
    OwnToggle(menu, textFileAutoOpen, 1106, host_values.auto_open_most_recent);
    Separator(menu);
    Item(menu, textFileClose, 1000020);
}

static void FillView(i_menu_t *menu) {
    snapshot_t *s = Current();
    Toggle(menu, textViewShowGrid, 1000050, s && s->gridShow);
    Toggle(menu, textViewShowRulers, 1000134, host_values.show_rulers);
    Toggle(menu, textViewShowChannel, 1000048, com.show_channel);
    Separator(menu);
    Toggle(menu, textViewFlipHorz, 1000034, com.target.flip_x < -0.5f);
    Toggle(menu, textViewFlipVert, 1000035, com.target.flip_y < -0.5f);
    Separator(menu);
    Toggle(menu, textViewLockView, 1000033, com.view_locked);
    Separator(menu);
    Item(menu, textViewZoomIn, 1000039);
    Item(menu, textViewZoomOut, 1000041);
    Separator(menu);
    Item(menu, textViewRotateLeft, 1000045);
    Item(menu, textViewRotateRight, 1000046);
    Separator(menu);
    Toggle(menu, textViewFullScreen, 1000055, Win_GetWindowState() == WIN_STATE_FULLSCREEN);
}

static void FillSelect(i_menu_t *menu) {
    snapshot_t *s = Current();
    Item(menu, textSelectAllRect, 1000068);
    Item(menu, textSelectAllLasso, 1000069);
    Item(menu, textSelectCanvasFrame, 1000070);
    Separator(menu);
    Toggle(menu, textSelectInvertSelection, 1000072, s && (s->selectionFlags & 1));
    Separator(menu);
    Item(menu, textSelectDeselect, 1000071);
}

static void FillCanvas(i_menu_t *menu) {
    snapshot_t *s = Current();
    Item(menu, Dots(textCanvasFrameSize), 1000170);
    Item(menu, Dots(textCanvasBackground), 1000073);
    Item(menu, Dots(textCanvasAppearance), 1000074);
    Item(menu, Dots(textCanvasUnitAndRes), 1000075);
    Separator(menu);
    Toggle(menu, textCanvasInfinite, 1000076, s && !s->frameSet);
    Separator(menu);
    Item(menu, Dots(textCanvasClear), 1000077);
}

static void FillLayer(i_menu_t *menu) {
    Item(menu, textLayerNewLayerAboveCurrent, 1000079);
    int32_t selected = Current() ? SV_CountSelectedLayers() : 0;
    Item(menu, selected < 2 ? textLayerMergeLayerWithBelow : textLayerMergeSelectedLayers, 1000088);
    Item(menu, textLayerDuplicate, 1000085);
    Item(menu, textLayerDelete, 1000086);
    Item(menu, textLayerClear, 1000087);
    Separator(menu);
    Item(menu, textLayerSelectAllLayers, 1000084);
    Separator(menu);
    Item(menu, Dots(textLayerMergeAllLayers), 1000089);
}

static void FillPaint(i_menu_t *menu) {
    Item(menu, Dots(textPaintResetBrushes), 1000137);
    Separator(menu);
    Item(menu, textPaintSmallerBrush, 1000204);
    Item(menu, textPaintBiggerBrush, 1000205);
    Separator(menu);
    Item(menu, textPaintDefault, 1000229);
    Item(menu, textPaintSwap, 1000230);
    Separator(menu);
    Item(menu, textPaintDarker, 1000240);
    Item(menu, textPaintBrighter, 1000241);
    Item(menu, textPaintGrayer, 1000238);
    Item(menu, textPaintPurer, 1000239);
    Item(menu, textPaintCooler, 1000233);
    Item(menu, textPaintWarmer, 1000234);
}

// ---- History -------------------------------------------------------------------------------

#define HISTORY_NEWER 5
#define HISTORY_SHOWN 12

int32_t UI_HistoryWindow(snapshot_t **shown, int32_t capacity, int32_t *newer_left, int32_t *older_left) {
    *newer_left = *older_left = 0;
    snapshot_t *current = Current();
    if (!current) {
        return 0;
    }
    snapshot_t *top = current;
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
        if (n < capacity) {
            shown[n] = s;
        }
        n++;
    }
    for (; s; s = SV_GetPrevSnapshot(s)) {
        (*older_left)++;
    }
    return n;
}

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
    snapshot_t *next = current ? SV_GetNextSnapshot(current) : nullptr;
    snapshot_t *prev = current ? SV_GetPrevSnapshot(current) : nullptr;
    int32_t busy = Com_IsToolBusy() ? ENTRY_DISABLED : 0;
    if (newer_left > 0) {
        MoreEntry(menu, newer_left);
    }
    for (int32_t i = 0; i < n && i < HISTORY_SHOWN; i++) {
        snapshot_t *s = shown[i];
        const char16_t *key = s == next ? IN_GetActionShortcutText(1000113)
                              : s == prev ? IN_GetActionShortcutText(1000112)
                                          : nullptr;
        UI_AddMenuItemWithAction(menu, s->wtext, key, nullptr, 1501, s->header.id, s == current, busy);
    }
    if (older_left > 0) {
        MoreEntry(menu, older_left);
    }
    Separator(menu);
    Item(menu, Dots(textHistoryClearHistory), 1000114);
    Item(menu, Dots(textHistorySetHistoryLimit), 1000116);
}

// ---- Panel, Settings, Help ----------------------------------------------------------------------

static void FillPanel(i_menu_t *menu) {
    Item(menu, textPanelShowHide, 1000117);
    Separator(menu);
    Toggle(menu, textPanelConsole, 1000119, Shell_ConsoleSize() != 0.0f);
    Toggle(menu, textPanelTool, 1000122, host_values.show_toolbar);
    Toggle(menu, textPanelLine, 1000124, Shell_IsPanelOpen(1));
    Toggle(menu, textPanelBrushList, 1000125, Shell_IsPanelOpen(2));
    Toggle(menu, textPanelBrushOptions, 1000126, Shell_IsPanelOpen(3));
    Toggle(menu, textPanelColor, 1000127, Shell_IsPanelOpen(4));
    Toggle(menu, textPanelLayers, 1000128, Shell_IsPanelOpen(10));
    Toggle(menu, textPanelSelect, 1000130, Shell_IsPanelOpen(8));
    Toggle(menu, textPanelView, 1000131, Shell_IsPanelOpen(9));
    Toggle(menu, textPanelSidebar, 1000123, host_values.show_sidebar);
    Toggle(menu, textPanelNumpad, 1000132, Shell_IsPanelOpen(39));
    Toggle(menu, textPanelExportbar, 1000133, Shell_ExportBarShown());
    Toggle(menu, textPanelPerformance, 1000136, Shell_IsPanelOpen(30));
    Separator(menu);
    Item(menu, textPanelCloseAll, 1000118);
}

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
    Item(menu, Dots(textSettingsUserInterface), 1000138);
    Item(menu, Dots(textSettingsWindowOpacity), 1000139);
    Item(menu, Dots(textSettingsPenMapping), 1000140);
    Item(menu, Dots(textSettingsPenPressure), 1000141);
    Item(menu, Dots(textSettingsMultiTouch), 1000142);
    Item(menu, Dots(textSettingsRightButton), 1000143);
    Item(menu, Dots(textSettingsWheelDialScroller), 1000144);
    // The shortcut editor has no other way in from the menus.
    Item(menu, Dots(textSettingsShortcuts), 1000145);
    UI_AddMenuItemWithAction(menu, Dots(textSettingsLanguage), IN_GetActionShortcutText(1000146),
                             R_GetMedia(LanguageFlag()), 1000146, 0, 0, 0);
    Own(menu, Dots(textSettingsProxyServer), 1601, 0);
    Separator(menu);
    Toggle(menu, textSettingsLeftHanded, 1000147, host_values.left_handed);
    Toggle(menu, textSettingsFlipToolbar, 1000148, host_values.flip_toolbar);
}

static void FillHelp(i_menu_t *menu) {
    Own(menu, textHelpWebsite, 1701, 0);
    Own(menu, textHelpTerms, 1702, 0);
    Own(menu, textHelpPrivacy, 1703, 0);
    Separator(menu);
    Own(menu, textHelpIntrocution, 1704, 0);
    Own(menu, textHelpKeyboard, 1705, 0);
    Separator(menu);
    Own(menu, Dots(textHelpSoftware), 1706, 0);
    Own(menu, Dots(textHelpVersion), 1707, 0);
    Separator(menu);
    Own(menu, textHelpAbout, 1708, 0);
}

void UI_FillMenu(i_menu_t *menu, int32_t id) {
    if (!menu) {
        return;
    }
    switch (id) {
    case 1001:
        FillFile(menu);
        break;
    case 1002:
        FillEdit(menu);
        break;
    case 1003:
        FillView(menu);
        break;
    case 1004:
        FillSelect(menu);
        break;
    case 1005:
        FillCanvas(menu);
        break;
    case 1006:
        FillLayer(menu);
        break;
    case 1007:
        FillPaint(menu);
        break;
    case 1008:
        FillHistory(menu);
        break;
    case 1009:
        FillPanel(menu);
        break;
    case 1010:
        FillSettings(menu);
        break;
    case 1011:
        FillHelp(menu);
        break;
    case 1101:
        FillNew(menu);
        break;
    case 1102:
        FillRecentFiles(menu);
        break;
    case 1201:
        FillAdjust(menu);
        break;
    case 1202:
        FillTransform(menu);
        break;
    }
}
