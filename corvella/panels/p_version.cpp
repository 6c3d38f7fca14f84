// The version history: the list of releases, newest first, and one
// change-log page per release. The releases are data of the program; the
// last row is always the running build, whose numbers come from the build.
//
// A release's web page is opened only through the link opener, and only for
// a release that has one: every other line is plain text.
#include <stdio.h>
#include <string.h>

#include "corvella/panels/p_version.h"
#include "corvella/panels/p_local.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"
#include "win_version.h"
#include "utilities/math.h"

// STRINGIFY needs the second macro: its argument is expanded before STRINGIFY2 applies #. With #
// applied directly, the text would be the name CORVELLA_VERSION_MAJOR instead of its number.
#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)
// Neighbouring string literals are joined by the compiler, so numbers 1, 2 and 3 give "1.2.3". The
// result is itself a literal, which lets the table's last row put "releases/" in front of it. The
// version macros must therefore be bare numbers: an expression such as 10+2 would be quoted as it
// stands.
#define OWN_VERSION_TEXT \
    STRINGIFY(CORVELLA_VERSION_MAJOR) "." STRINGIFY(CORVELLA_VERSION_MINOR) "." STRINGIFY(CORVELLA_VERSION_MAINTENANCE)

extern const char16_t *textHelpVersion;
// Filled with major, minor and maintenance, in that order, by UI_BuildVersionLogPage. A translated
// text has to keep three integer places in the same order.
const char16_t *textVersionLogTitle = u"Version %i.%i.%i";

// These sizes are unscaled and go through UI_Scale where they are used.
#define VERSION_MIN_WIDTH 300
#define LOG_ROW_HEIGHT 26
#define LOG_MARGIN_LEFT 30

// The values index the arrays `pictures` and `colours` in UI_BuildVersionLogPage, so a new kind
// needs an entry at the same place in both.
enum { LINE_ADDED, LINE_FIXED, LINE_REMOVED, LINE_LINK };

// A line ends its release's block when `text` is null. `kind` cannot tell, because the 0 of an end
// line is also the value of LINE_ADDED.
struct change_line_t {
    int32_t kind;
    const char16_t **text;  // the variable, so the line reads in the interface language
};

// The position of a row is the release's index: LinesOf uses it to find the matching block of
// change_lines. A new release thus needs a row here, a block at the same place there, an own page
// path and a higher UI_VERSION_COUNT. If the count grows without a row, the array ends in zeroed
// rows whose null page path would reach strcmp. A row with a web page also has a LINE_LINK line in
// its block; without one, the page offers no way to open it.
const version_record_t ui_version_table[UI_VERSION_COUNT] = {
    {0, 12, 30, 0, "0.12.30", "2017-02-11", "/version/0/", nullptr},
    {0, 12, 41, 0, "0.12.41", "2017-05-02", "/version/1/", nullptr},
    {0, 13, 5, 0, "0.13.5", "2017-09-19", "/version/2/", "releases/0.13.5/"},
    {0, 13, 22, 0, "0.13.22", "2018-01-30", "/version/3/", nullptr},
    {0, 14, 0, 0, "0.14.0", "2018-06-14", "/version/4/", nullptr},
    {0, 14, 18, 0, "0.14.18", "2018-11-07", "/version/5/", nullptr},
    {0, 15, 2, 0, "0.15.2", "2019-03-21", "/version/6/", "releases/0.15.2/"},
    {0, 15, 30, 0, "0.15.30", "2019-08-12", "/version/7/", nullptr},
    {0, 15, 47, 0, "0.15.47", "2019-12-03", "/version/8/", nullptr},
    {0, 16, 0, 0, "0.16.0", "2020-04-28", "/version/9/", "releases/0.16.0/"},
    {0, 16, 12, 0, "0.16.12", "2020-09-15", "/version/10/", nullptr},
    {0, 16, 31, 0, "0.16.31", "2021-01-26", "/version/11/", nullptr},
    {0, 16, 44, 0, "0.16.44", "2021-06-08", "/version/12/", nullptr},
    {0, 17, 0, 0, "0.17.0", "2021-11-02", "/version/13/", "releases/0.17.0/"},
    {0, 17, 19, 0, "0.17.19", "2022-03-17", "/version/14/", nullptr},
    {0, 17, 33, 0, "0.17.33", "2022-07-05", "/version/15/", nullptr},
    {0, 17, 48, 0, "0.17.48", "2022-10-25", "/version/16/", nullptr},
    {0, 17, 60, 0, "0.17.60", "2023-02-14", "/version/17/", nullptr},
    {0, 17, 66, 0, "0.17.66", "2023-04-18", "/version/18/", nullptr},
    {CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE, 0, OWN_VERSION_TEXT, "2023-06-11",
     "/version/19/", "releases/" OWN_VERSION_TEXT "/"},
};
// The running build is the newest release of the history.
static_assert((CORVELLA_VERSION_MAJOR * 10000 + CORVELLA_VERSION_MINOR) * 10000 + CORVELLA_VERSION_MAINTENANCE >
              (0 * 10000 + 17) * 10000 + 66);

// The words of the change lines, translated like every interface text.
const char16_t *textVersionNoteFirstPublicPreview = u"First public preview: brushes, layers and an endless canvas";
const char16_t *textVersionNotePressureCurvesForEveryBrush = u"Pressure curves for every brush";
const char16_t *textVersionNoteUndoAfterALongStroke = u"Undo after a long stroke";
const char16_t *textVersionNoteRectangleAndLassoSelections = u"Rectangle and lasso selections";
const char16_t *textVersionNoteTabletInputAfterSleep = u"Tablet input after sleep";
// Shared by the LINE_LINK lines of several releases; the address opened comes from the release's
// record, not from this text.
const char16_t *textVersionLearnMore = u"Learn more";
const char16_t *textVersionNoteLayerGroupsOfOneLevel = u"Layer groups of one level";
const char16_t *textVersionNoteTheOldColourDialog = u"The old colour dialog";
const char16_t *textVersionNotePaperSizesForNewDocuments = u"Paper sizes for new documents";
const char16_t *textVersionNoteSavingToAFullDisk = u"Saving to a full disk";
const char16_t *textVersionNoteMagicWand = u"Magic wand";
const char16_t *textVersionNoteSlowZoomOnLargeDocuments = u"Slow zoom on large documents";
const char16_t *textVersionNoteStabiliserAndSmoothingLineModes = u"Stabiliser and smoothing line modes";
const char16_t *textVersionNoteCrashPastingEmptyImage = u"Crash when pasting an empty image";
const char16_t *textVersionNotePaintBucketWithGapClosing = u"Paint bucket with gap closing";
const char16_t *textVersionNoteColourDriftOfSavedHues = u"Colour drift of saved hues";
const char16_t *textVersionNoteBrushPreviewAtHighZoom = u"Brush preview at high zoom";
const char16_t *textVersionNotePerspectiveGuides = u"Perspective guides";
const char16_t *textVersionNoteFrenchGermanAndJapaneseInterface = u"French, German and Japanese interface";
const char16_t *textVersionNoteExportBarDragAndDrop = u"Export bar with drag and drop";
const char16_t *textVersionNoteLayeredPSDExport = u"Layered PSD export";
const char16_t *textVersionNoteClipboardImagesFromOtherPrograms = u"Clipboard images from other programs";
const char16_t *textVersionNoteTouchGesturesOnSmallScreens = u"Touch gestures on small screens";
const char16_t *textVersionNoteColourAdjustmentsOnALayer = u"Colour adjustments on a layer";
const char16_t *textVersionNoteSimplifiedChineseInterface = u"Simplified Chinese interface";
const char16_t *textVersionNoteRulersAndGrid = u"Rulers and grid";
const char16_t *textVersionNoteRecoveryOfUntitledDocuments = u"Recovery of untitled documents";
const char16_t *textVersionNoteSmudgeBrushes = u"Smudge brushes";
const char16_t *textVersionNoteTheLegacyBrushFormat = u"The legacy brush format";
const char16_t *textVersionNoteLassoAtCanvasEdge = u"Lasso selection at the canvas edge";
const char16_t *textVersionNoteSymmetryPainting = u"Symmetry painting";
const char16_t *textVersionNoteFlickerWhenResizingTheWindow = u"Flicker when resizing the window";
const char16_t *textVersionNoteSoftwareUpdateWithRollouts = u"Software update with rollouts";
const char16_t *textVersionNoteSavingCopyUnderSameName = u"Saving a copy under the same name";
const char16_t *textVersionNoteSignedSoftwareUpdates = u"Signed software updates";
const char16_t *textVersionNoteLinuxDesktopBuild = u"Linux desktop build";
const char16_t *textVersionNoteSaferHandlingOfDamagedDocuments = u"Safer handling of damaged documents";

// The change lines of each release, in the table's order, each ended by a
// null text.
static const change_line_t change_lines[] = {
    {LINE_ADDED, &textVersionNoteFirstPublicPreview}, {0, nullptr},
    {LINE_ADDED, &textVersionNotePressureCurvesForEveryBrush}, {LINE_FIXED, &textVersionNoteUndoAfterALongStroke}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteRectangleAndLassoSelections}, {LINE_FIXED, &textVersionNoteTabletInputAfterSleep},
    {LINE_LINK, &textVersionLearnMore}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteLayerGroupsOfOneLevel}, {LINE_REMOVED, &textVersionNoteTheOldColourDialog}, {0, nullptr},
    {LINE_ADDED, &textVersionNotePaperSizesForNewDocuments}, {LINE_FIXED, &textVersionNoteSavingToAFullDisk}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteMagicWand}, {LINE_FIXED, &textVersionNoteSlowZoomOnLargeDocuments}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteStabiliserAndSmoothingLineModes}, {LINE_FIXED, &textVersionNoteCrashPastingEmptyImage},
    {LINE_LINK, &textVersionLearnMore}, {0, nullptr},
    {LINE_ADDED, &textVersionNotePaintBucketWithGapClosing}, {0, nullptr},
    {LINE_FIXED, &textVersionNoteColourDriftOfSavedHues}, {LINE_FIXED, &textVersionNoteBrushPreviewAtHighZoom}, {0, nullptr},
    {LINE_ADDED, &textVersionNotePerspectiveGuides}, {LINE_ADDED, &textVersionNoteFrenchGermanAndJapaneseInterface},
    {LINE_LINK, &textVersionLearnMore}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteExportBarDragAndDrop}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteLayeredPSDExport}, {LINE_FIXED, &textVersionNoteClipboardImagesFromOtherPrograms}, {0, nullptr},
    {LINE_FIXED, &textVersionNoteTouchGesturesOnSmallScreens}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteColourAdjustmentsOnALayer}, {LINE_ADDED, &textVersionNoteSimplifiedChineseInterface},
    {LINE_LINK, &textVersionLearnMore}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteRulersAndGrid}, {LINE_FIXED, &textVersionNoteRecoveryOfUntitledDocuments}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteSmudgeBrushes}, {LINE_REMOVED, &textVersionNoteTheLegacyBrushFormat}, {0, nullptr},
    {LINE_FIXED, &textVersionNoteLassoAtCanvasEdge}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteSymmetryPainting}, {LINE_FIXED, &textVersionNoteFlickerWhenResizingTheWindow}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteSoftwareUpdateWithRollouts}, {LINE_FIXED, &textVersionNoteSavingCopyUnderSameName}, {0, nullptr},
    {LINE_ADDED, &textVersionNoteSignedSoftwareUpdates}, {LINE_ADDED, &textVersionNoteLinuxDesktopBuild},
    {LINE_FIXED, &textVersionNoteSaferHandlingOfDamagedDocuments}, {LINE_LINK, &textVersionLearnMore}, {0, nullptr},
};

// What a change-log page keeps for its handler. `page` stands first, at the same place as in the
// list page's record, which is a bare page pointer; `record` points into ui_version_table and is
// not owned.
struct version_log_t {
    page_t *page;
    const version_record_t *record;
};

// The first change line of release `index`.
static const change_line_t *LinesOf(int32_t index) {
    // The blocks differ in length, so the start of one is found by walking over those before it.
    // For index 2 the walk skips 2 entries (one line and its end) and then 3 (two lines and an
    // end), and returns entry 5. The index must be below UI_VERSION_COUNT, since nothing here
    // stops the walk at the end of the array.
    const change_line_t *line = change_lines;
    for (int32_t i = 0; i < index; i++) {
        while (line->text) {
            line++;
        }
        // Steps over the end line. Without it the next round would stop on the same null text at
        // once, and every later release would show no lines.
        line++;
    }
    return line;
}

// Creates the list both version pages use, stretched over its page; the pages differ in their
// flags.
static i_list_t *FillingList(widget_t *parent, int32_t flags) {
    i_list_t *list = I_CreateList(parent, flags);
    UI_StretchListOverPage(list);
    return list;
}

// Sizes the panel and page to the finished list. It measures the rows, so the builders call it
// after the last row is added.
static void FitPanel(page_t *page, uint32_t direction, i_list_t *list) {
    // A page can be built without a panel, and one that is not current must not change the width
    // of the panel showing another page.
    if (page->panel && UI_IsPageCurrent(page)) {
        int32_t width = I_ListGetWidth(list);
        int32_t least = UI_Scale(VERSION_MIN_WIDTH);
        // The wider of the list and the scaled minimum wins: with a scaled minimum of 300, a list
        // of 240 gives 300 and one of 420 gives 420. The first page gets no easing function, pages
        // reached by a move get the smooth step.
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f,
                         width > least ? width : least);
    }
    // Outside the condition on purpose of the flow: the height belongs to the page, so it is set
    // even when the panel's width is left alone.
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}

// ---- "/version/" --------------------------------------------------------------------------------

int32_t UI_VersionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // The record is one page pointer, so the data is a pointer to that pointer. It is null for a
    // widget without a record, and the message then goes straight to the default handler.
    page_t **record = (page_t **)WG_GetData(widget);
    if (record && message == VERSION_CMD_OPEN && p) {
        const char *path = (const char *)p;
        // Only a path of this table is followed.
        for (const version_record_t &v : ui_version_table) {
            if (strcmp(v.page_path, path) == 0) {
                // Passes on the table's own string, not the received one, so the path stays valid
                // however long the sender keeps its copy.
                UI_PageGoTo(*record, PAGE_FORWARD, v.page_path);
                // Leaves the loop, not the handler: the command still reaches WG_DefaultProc
                // below, like every other message.
                break;
            }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildVersionPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_VersionPageProc, sizeof(page_t *));
    UI_SetPageTitle(page, direction, textHelpVersion);
    i_list_t *list = FillingList(page->widget, LIST_HL_PRESS | LIST_ZEBRA);
    // The list reports to the page's widget, so a click on a row arrives in UI_VersionPageProc as
    // VERSION_CMD_OPEN, with the row's key, its page path, in `p`.
    list->notify = page->widget;
    list->click_command = VERSION_CMD_OPEN;
    // The table runs oldest first, so it is read backwards to put the running build on top. The
    // index must be signed for the loop to end after row 0.
    for (int32_t i = UI_VERSION_COUNT - 1; i >= 0; i--) {
        const version_record_t &v = ui_version_table[i];
        char16_t version[32], date[32];
        Str_Utf8ToWide(version, v.version_text, 32);
        Str_Utf8ToWide(date, v.release_date, 32);
        I_ListAddRow(list, ROW_ICON, R_FindImage("cvl_page_version_logo.png"), ROW_TEXT, version, ROW_VALUE_TEXT, date,
                     ROW_KEY, v.page_path, ROW_ICON_RIGHT, R_FindImage("cvl_page_arrow_right.png"), ROW_TAGS_END);
    }
    FitPanel(page, direction, list);
}

// ---- "/version/N/" ----------------------------------------------------------------------------

const char *UI_VersionWebAddress(const version_record_t *record, char *out, size_t size) {
    // Returns before `out` is touched, so a caller may read the buffer only after a non-null
    // result.
    if (!record->web_page) {
        return nullptr;
    }
    const char *base = UI_AboutLinkAddress();
    size_t n = strlen(base);
    // Puts exactly one slash at the joint: a base ending in "app" or in "app/" both give
    // "app/releases/0.16.0/". The test of n keeps an empty base from being read at index -1. A
    // result longer than the buffer is cut to size - 1 characters and still ended by a null.
    snprintf(out, size, "%s%s%s", base, n > 0 && base[n - 1] == '/' ? "" : "/", record->web_page);
    return out;
}

int32_t UI_VersionLogPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    version_log_t *log = (version_log_t *)WG_GetData(widget);
    // VERSION_LOG_CMD_BACK and VERSION_CMD_OPEN are both 1001. They do not clash, because each
    // page's handler receives the commands of its own widget.
    if (log && message == VERSION_LOG_CMD_BACK) {
        UI_PageGoTo(log->page, PAGE_BACK, "/version/");
    } else if (log && message == VERSION_LOG_CMD_LINK) {
        // The checks below run left to right: the buffer is compared only after
        // UI_VersionWebAddress has filled it, and the opener is called only when one is set.
        char address[1024];
        // Only a web address goes to the system's opener.
        if (UI_VersionWebAddress(log->record, address, sizeof(address)) && strncmp(address, "https://", 8) == 0 &&
            ui_open_link) {
            ui_open_link(address);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Looks for an exact match, final slash included. The result points into ui_version_table, which
// UI_BuildVersionLogPage relies on to work out the release's index. A null or unknown path gives
// null.
const version_record_t *UI_FindVersion(const char *path) {
    for (const version_record_t &v : ui_version_table) {
        if (path && strcmp(v.page_path, path) == 0) {
            return &v;
        }
    }
    return nullptr;
}

void UI_BuildVersionLogPage(page_t *page, uint32_t direction) {
    // The page's path comes from its panel, or from its mount when it has no panel. With neither
    // it is null, which UI_FindVersion accepts.
    const char *path = page->panel ? page->panel->path : page->mount ? page->mount->path : nullptr;
    const version_record_t *record = UI_FindVersion(path);
    // An unknown path ends the build before anything is attached, so such a page gets no record,
    // title or rows.
    if (!record) {
        return;
    }
    version_log_t *log = (version_log_t *)UI_AttachPageRecord(page, UI_VersionLogPageProc, sizeof(version_log_t));
    log->record = record;
    char16_t title[64];
    // The row {0, 16, 12} gives "Version 0.16.12" in the untranslated text.
    MT_SnPrintfWide(title, 64, textVersionLogTitle, record->major, record->minor, record->maintenance);
    UI_SetPageTitle(page, direction, title);
    UI_SetPageBackButton(page, page->widget, VERSION_LOG_CMD_BACK);

    // Indexed by a line's kind, in the order of the LINE_ values, like the colours below.
    static const char *pictures[] = {"cvl_page_version_added.png", "cvl_page_version_fixed.png",
                                     "cvl_page_version_removed.png", "cvl_page_version_learn.png"};
    static const uint32_t colours[] = {0x99FF99, 0xFFFF99, 0xFF9999, 0xFFFFFF};
    // No press highlight for the list as a whole: the link row asks for its own, and the other
    // rows do not react.
    i_list_t *list = FillingList(page->widget, 0);
    list->notify = page->widget;
    // An empty row as space above the lines; the one after the loop does the same below them.
    I_ListAddRow(list, ROW_HEIGHT, UI_Scale(2), ROW_TAGS_END);
    // The distance of the record from the table's start is the release's index. This holds only
    // for a pointer into the table; a copy of the record would give a meaningless number.
    for (const change_line_t *line = LinesOf((int32_t)(record - ui_version_table)); line->text; line++) {
        i_row_t *row;
        // Both conditions are needed for a clickable row. A link line of a release without a web
        // page falls to the other branch and shows as plain text, still with the link's picture
        // and colour.
        if (line->kind == LINE_LINK && record->web_page) {
            row = I_ListAddRow(list, ROW_MARGIN_LEFT, UI_Scale(LOG_MARGIN_LEFT), ROW_ICON,
                               R_FindImage(pictures[line->kind]), ROW_TEXT, *line->text, ROW_HEIGHT,
                               UI_Scale(LOG_ROW_HEIGHT), ROW_CLICK_CMD, VERSION_LOG_CMD_LINK, ROW_HL_PRESS, 1,
                               ROW_TAGS_END);
        } else {
            row = I_ListAddRow(list, ROW_MARGIN_LEFT, UI_Scale(LOG_MARGIN_LEFT), ROW_ICON, R_FindImage(pictures[line->kind]),
                               ROW_TEXT, *line->text, ROW_HEIGHT, UI_Scale(LOG_ROW_HEIGHT), ROW_TAGS_END);
        }
        // The colour is written into the row itself, and label_color then refers to that storage,
        // so it lasts as long as the row does.
        UI_Hex(row->label_rgb, colours[line->kind]);
        row->label_color = row->label_rgb;
    }
    I_ListAddRow(list, ROW_HEIGHT, UI_Scale(4), ROW_TAGS_END);
    FitPanel(page, direction, list);
}
