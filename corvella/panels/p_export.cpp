// The export page: where the picture goes, its format, its size in pixels
// with the proportions locked or not, its resolution and, for JPEG, its
// quality, and the wide "Export" button that starts the engine's export.
//
// An export never overwrites a file the user has: the page writes into the
// first numbered name that does not exist yet, and refuses with a notice
// when every number is taken. A path that would not fit is refused whole.
#include "corvella/panels/p_export.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <initializer_list>
#include <iterator>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "utilities/framelog.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_export.h"
#include "win/win_path_limit.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/math.h"

// Builds a page of rows whose fields and combos edit a per-page record and host_values, then turns
// their commands into clamped numbers, an output path and an engine export. UI_BuildExportPage
// makes the record and widgets, and UI_ExportPageProc does the work from then on, with MSG_THINK
// pulling the page in line with the current state. Width and height live in the text of their
// fields, resolution in the record, and format, location, quality and the lock in host_values. The
// area is com.transform.export_rect, which the canvas shares, so it is read again before an export
// starts.
const char16_t *textExportNamesTaken = u"Every numbered file name in %ls is taken";

extern const char16_t *textFileExport;
const char16_t *textExportLocation = u"Location";
const char16_t *textExportFormat = u"Format";
const char16_t *textExportExportFolder = u"Export folder";
const char16_t *textExportMyDocuments = u"My documents";
const char16_t *textExportMyPictures = u"My pictures";
const char16_t *textExportDropbox = u"Dropbox";
const char16_t *textExportDesktop = u"Desktop";
const char16_t *textExportFolder = u"Folder...";
const char16_t *textExportWidth = u"Width";
const char16_t *textExportHeight = u"Height";
const char16_t *textExportWidthPx = u"Width (px)";
const char16_t *textExportHeightPx = u"Height (px)";
const char16_t *textExportResolutionPPI = u"Resolution (PPI)";
const char16_t *textExportPngDefault = u"PNG (default)";
const char16_t *textExportQualityProc = u"Quality (%)";

// The index is also the combo id that AddFormats gives to its names, so both tables must keep the
// same order. IsJpeg compares with EXPORT_FORMAT_JPG, so "jpg" has to stay at index 1.
const char16_t *const ui_export_extensions[EXPORT_FORMAT_COUNT] = {u"png", u"jpg", u"tga", u"bmp", u"psd", u"tif"};

#define EXPORT_ROW_HEIGHT 30
#define EXPORT_LIST_MARGIN 9
#define EXPORT_SPACER 4
#define EXPORT_COMBO_MIN 120
#define EXPORT_COMBO_INSET 8
#define EXPORT_FIELD_WIDTH 70
// The lock is placed by fixed offsets and not by the list, so a change to the rows above it needs
// a change here. Counted from the top of the list, a spacer of 4 and two rows of 30 put the width
// row at 64 to 94 and the height row at 94 to 124; the icon covers 73 to 113 and so sits across
// the two.
#define EXPORT_LOCK_X 100
#define EXPORT_LOCK_Y 73
#define EXPORT_LOCK_SIZE 40
#define EXPORT_MAX_SIDE 100000
#define EXPORT_MAX_RESOLUTION 10000
#define EXPORT_ENGINE_MS 100
#define EXPORT_FIELDS 4


// ---- file names ---------------------------------------------------------------------------

static int Exists(const char16_t *path) {
    char name[4 * 261];
    // lstat looks at the entry itself and does not follow links, so a symbolic link whose target
    // is gone still counts as a taken name.
    struct stat st;
    // A name that cannot be told apart counts as taken.
    return !MT_PathToSystem(name, sizeof(name), path) || lstat(name, &st) == 0;
}

// Reduces the document's name to what stands between its last slash and its last dot:
// "photos/cat.v2.psd" gives "cat.v2". With no name to start from the result is "export".
static void DocumentBaseName(char16_t out[261]) {
    char16_t file[261];
    if (!SV_GetDocumentName(file) || file[0] == 0) {
        Str_WideCopy(out, u"export", 261);
        return;
    }
    const char16_t *name = file;
    for (const char16_t *c = file; *c; c++) {
        if (*c == u'/' || *c == u'\\') {
            name = c + 1;
        }
    }
    Str_WideCopy(out, name, 261);
    char16_t *dot = nullptr;
    for (char16_t *c = out; *c; c++) {
        if (*c == u'.') {
            dot = c;
        }
    }
    // The dot was searched for in the copied name and not in the whole path, so a dot in a
    // folder's name cannot cause a cut. Just the last one goes, and a dot left over, as in
    // "cat.v2", decides the separator in UI_MakeExportPath.
    if (dot != nullptr) {
        *dot = 0;
    }
}

int32_t UI_MakeExportPath(char16_t out[261], const char16_t *folder, const char16_t *extension) {
    char16_t base[261];
    DocumentBaseName(base);
    // The number is joined in the style of the name itself: "cat" gives "cat-0001.png", "cat.v2"
    // gives "cat.v2.0001.png" and "my cat" gives "my cat 0001.png". A space ends the search, so it
    // wins over a dot found earlier.
    char16_t separator = u'-';
    for (const char16_t *c = base; *c; c++) {
        if (*c == u' ') {
            separator = u' ';
            break;
        }
        if (*c == u'.') {
            separator = u'.';
        }
    }
    int32_t length = Str_WideLength(folder);
    const char16_t *slash = length > 0 && folder[length - 1] == u'/' ? u"" : u"/";
    for (int32_t n = 1; n <= 9999; n++) {
        // Room for a folder and a base name that are both long, so that an overlong path reaches
        // the refusal test below whole and not already cut to the limit.
        char16_t path[2 * MT_PATH_SIZE + 32];
        if (MT_SnPrintfWide(path, (int)std::size(path), u"%ls%ls%ls%c%.4i.%ls", folder, slash, base,
                            (int32_t)separator, n, extension) < 0) {
            return 0;
        }
        // Every number has four digits: the first name tells whether any
        // fits the one limit a path has. A name of the document's that
        // fits a document but not with the number is told, not cut.
        char16_t refused[3072];
        if (n == 1 && Win_PathRefusal(refused, (int)std::size(refused), path, WIN_PATH_EXPORT_NAMED)) {
            Print_ErrorWide(u"%ls", refused);
            return 0;
        }
        // The lowest free number is used, gaps included: with 0001 and 0003 present the result is
        // 0002.
        if (!Exists(path)) {
            Str_WideCopy(out, path, MT_PATH_SIZE);
            return 1;
        }
    }
    Print_ErrorWide(textExportNamesTaken, folder);
    return 0;
}

// `aspect` is the side given divided by the side wanted. With an area of aspect 1.5, a width of
// 1000 gives 666.67 and so 667; for the way back the caller passes 1 / 1.5, and a height of 600
// gives 900. An aspect of zero or less returns the side itself, raised to 1 if it is smaller.
int32_t UI_ExportKeepAspect(int32_t side, float aspect) {
    double value = aspect > 0 ? side / (double)aspect : side;
    int32_t rounded = (int32_t)floor(value + 0.5);
    return rounded < 1 ? 1 : rounded;
}

// ---- the page -----------------------------------------------------------------------------

static int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Null and text without a leading number both read as 0, which the callers' clamps then raise to
// their lower bound. strtoll stops at the limits of long long, and the last line narrows that to
// the int32_t range, so a very long number becomes a very large one and does not wrap.
static int32_t FieldNumber(const char16_t *text) {
    char narrow[64];
    Str_WideToNarrow(narrow, text ? text : u"", 64);
    long long v = strtoll(narrow, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

static int32_t FieldValue(i_field_t *field) { return FieldNumber(field->text); }

static void ExportRect(int32_t min[2], int32_t max[2]) {
    const float *r = com.transform.export_rect;
    // Floor and not a plain cast, which would round towards zero: an edge at -0.5 belongs to pixel
    // -1, and a cast would make it 0.
    min[0] = (int32_t)floorf(r[0]);
    min[1] = (int32_t)floorf(r[1]);
    max[0] = (int32_t)floorf(r[2]);
    max[1] = (int32_t)floorf(r[3]);
}

// The export rectangle's size in whole pixels, at least 1 a side.
static void AreaSize(int32_t *width, int32_t *height) {
    int32_t min[2], max[2];
    ExportRect(min, max);
    *width = max[0] - min[0] > 0 ? max[0] - min[0] : 1;
    *height = max[1] - min[1] > 0 ? max[1] - min[1] : 1;
}

// The page's size and proportions are the area's. The area may change while
// the page is up (the ribbon's fields, a handle dragged on the canvas): the
// page follows, or the file would be the new area squeezed into the size
// the page showed for the old one.
static void FollowArea(export_page_t *record) {
    int32_t width, height;
    AreaSize(&width, &height);
    // An unchanged size returns early, and this is what lets typed numbers survive the next think.
    // Moving the area without resizing it leaves them alone too; a new size replaces both.
    if (width == record->area_width && height == record->area_height) {
        return;
    }
    record->area_width = width;
    record->area_height = height;
    // Width over height. AreaSize gives at least 1 for both, so the division is defined and the
    // inverse taken in CommitSide is as well.
    record->aspect = (float)width / (float)height;
    I_FieldPrintf(record->width_field, u"%i", width);
    I_FieldPrintf(record->height_field, u"%i", height);
}

static int32_t IsJpeg(void) { return host_values.export_format == EXPORT_FORMAT_JPG; }

static void UpdateTabOrder(export_page_t *record) {
    // The quality field must stay last: for formats other than JPEG the count drops by one, and
    // the field past the end loses its tab root and gets index -1, so Tab does not stop on a field
    // the shortened page leaves out.
    i_field_t *fields[EXPORT_FIELDS] = {record->width_field, record->height_field, record->resolution_field,
                                        record->quality_field};
    int32_t count = IsJpeg() ? EXPORT_FIELDS : EXPORT_FIELDS - 1;
    for (int32_t i = 0; i < EXPORT_FIELDS; i++) {
        fields[i]->tab_root = i < count ? record->widget : nullptr;
        fields[i]->tab_index = i < count ? i : -1;
    }
}

static void UpdateLockIcon(export_page_t *record) {
    record->lock_icon->image =
        R_FindImage(host_values.export_prop ? "cvl_page_locked.png" : "cvl_page_locked_inactive.png");
}

static void FollowFormatHeight(export_page_t *record, int32_t animate) {
    int32_t height = IsJpeg() ? record->height_full : record->height_short;
    // While the page is not the current one, record->height keeps its old value, so a later think
    // sees the difference again and applies it then. Storing the height before this test would
    // lose the change.
    if (height == record->height || !UI_IsPageCurrent(record->page)) {
        return;
    }
    record->height = height;
    // Inside a panel the panel is resized, otherwise the page itself. The height is recorded
    // first, so the thinks that follow do not start the same animation again.
    if (record->page->panel) {
        UI_SetPanelHeight(record->page->panel, animate ? Math_EaseOutBack : nullptr, 1.9f, height);
    } else {
        UI_SetPageHeight(record->page, animate, height);
    }
}

// Used when the lock is switched on: the width is taken as it stands and the height gives way,
// whichever of the two was typed last.
static void SetHeightFromWidth(export_page_t *record) {
    int32_t width = ClampInt(FieldValue(record->width_field), 1, EXPORT_MAX_SIDE);
    I_FieldPrintf(record->height_field, u"%i", UI_ExportKeepAspect(width, record->aspect));
}

// A committed side: the number clamped into its buffer, and the other side
// following it while the proportions are locked.
static void CommitSide(export_page_t *record, int32_t command, char16_t *text, int32_t capacity) {
    int32_t value = ClampInt(FieldNumber(text), 1, EXPORT_MAX_SIDE);
    MT_SnPrintfWide(text, capacity, u"%i", value);
    if (!host_values.export_prop) {
        return;
    }
    if (command == EXPORT_CMD_WIDTH) {
        I_FieldPrintf(record->height_field, u"%i", UI_ExportKeepAspect(value, record->aspect));
    } else {
        // The stored aspect is width over height, so going from height to width needs its inverse:
        // with an aspect of 1.5, a height of 400 gives a width of 600.
        I_FieldPrintf(record->width_field, u"%i", UI_ExportKeepAspect(value, 1.0f / record->aspect));
    }
}


// The storage pace is raised just for the duration of this run. It goes back to 0 and not to an
// earlier value, so a caller cannot keep a pace of its own across this call.
void UI_RunExportSampling(int32_t milliseconds) {
    SV_SetSampleStoragePace(1);
    Com_RunSampling(milliseconds);
    SV_SetSampleStoragePace(0);
}

static void Export(export_page_t *record) {
    // The area may have changed since the page's last think.
    FollowArea(record);
    // The corners are taken once, before the engine runs, and the same integers go to the
    // exporter, back into the area and into the previous rectangle, so the three agree.
    int32_t min[2], max[2];
    ExportRect(min, max);
    int32_t format = host_values.export_format;
    // The format is a stored setting and is about to index the extension table, so a value outside
    // the table ends the export here.
    if (format < 0 || format >= EXPORT_FORMAT_COUNT) {
        return;
    }
    const char16_t *extension = ui_export_extensions[format];
    char16_t path[261];
    if (host_values.export_location == EXPORT_LOCATION_FOLDER) {
        char16_t chosen[WIN_EXPORT_PATH];
        if (!Win_ExportDialog(chosen, extension)) {
            return;
        }
        Str_WideCopy(path, chosen, 261);
    } else {
        // Indexed by the stored location, so the order has to match the ids 0 to 4 in
        // AddLocations. The range test below must come first in its condition, because the next
        // term reads this array.
        static const int kinds[] = {PATH_EXPORT, PATH_DOCUMENTS, PATH_PICTURES, PATH_DROPBOX, PATH_DESKTOP};
        int32_t location = host_values.export_location;
        char16_t folder[MT_PATH_SIZE];
        if (location < 0 || location > 4 || MT_GetPathEx(kinds[location], nullptr, folder) == nullptr ||
            !UI_MakeExportPath(path, folder, extension)) {
            return;
        }
    }
    // The fields are read as they stand, so a number that has not been committed yet is used as
    // well, and is brought into range here.
    int32_t width = ClampInt(FieldValue(record->width_field), 1, EXPORT_MAX_SIDE);
    int32_t height = ClampInt(FieldValue(record->height_field), 1, EXPORT_MAX_SIDE);
    int32_t started = 1;
    if (Str_WideEndsWith(path, u".psd") == 0) {
        SV_BeginExportPsd(path, min, max, width, height, record->resolution);
    } else if (min[0] < max[0]) {
        SV_BeginExportImage(path, min, max, width, height, record->resolution);
    } else {
        // An area without width begins no image export, and the cleared flag keeps
        // com.previous_export_rect as it was.
        started = 0;
    }
    FrameLog_IgnoreFrame();
    uint32_t start = Std_Milliseconds();
    UI_RunExportSampling(EXPORT_ENGINE_MS);
    // The file is written on the job worker: the page sleeps until the
    // writing ends instead of running engine frames, which on a busy machine
    // took a processor from the writer, and then lets the engine take the
    // outcome.
    int32_t left = EXPORT_ENGINE_MS - (int32_t)(Std_Milliseconds() - start);
    if (SV_GetSampleState() == SV_SAMPLE_WRITING && left > 0 && SV_AwaitSampleWriting(left)) {
        // The wait has used part of the same budget, so the rest is worked out again: 60 ms of
        // sampling and 25 ms of waiting leave the engine 15 ms to take the outcome.
        left = EXPORT_ENGINE_MS - (int32_t)(Std_Milliseconds() - start);
        Com_RunEngineWhile(SV_SampleRunning, left > 0 ? left : 0, 0);
    }
    // An export that is done within the budget goes straight to the countdown, so a small picture
    // does not flash a waiting panel; one that still runs gets the panel.
    if (!SV_SampleRunning()) {
        Com_SetExportCountdown(3);
    } else {
        UI_OpenPanel(PANEL_WAIT_EXPORT);
    }
    // The whole-pixel corners replace the fractional ones: a left edge at 10.7 becomes 10, the
    // pixel the export began at.
    float *rect = com.transform.export_rect;
    rect[0] = (float)min[0], rect[1] = (float)min[1];
    rect[2] = (float)max[0], rect[3] = (float)max[1];
    if (started) {
        // An export that wrote nothing leaves the last one to go back to.
        int32_t *previous = com.previous_export_rect;
        previous[0] = min[0], previous[1] = min[1];
        previous[2] = max[0], previous[3] = max[1];
    }
}

// The page opens over the middle of the canvas, where the export tool shows
// its area: the area moves beside the page, so the person sees what the
// page is about to write.
static void KeepAreaBeside(export_page_t *record) {
    panel_t *panel = record->page->panel;
    // The request flag is left set while the page cannot serve it yet, for instance before the
    // build has finished, and a later think tries again.
    if (!record->placed || !com.export_area_under_page || panel == nullptr || panel->state == PANEL_STATE_CLOSING ||
        !ui.window) {
        return;
    }
    // Cleared before the zoom, so the view is moved once for a request and later thinks leave it
    // to the user.
    com.export_area_under_page = 0;
    // The panel's frame is read right below, so pending layout has to be settled first, or the
    // area would be moved clear of an outdated rectangle.
    WG_UpdateLayout(ui.window);
    const wg_rect_t *cover = WG_GetFrameRect(panel->widget);
    const float *area = com.transform.export_rect;
    Com_ZoomToRectBeside(&com.target, (int32_t)area[0], (int32_t)area[1], (int32_t)area[2], (int32_t)area[3],
                         COM_FIT_GROW, cover);
}

// Commands return 1 to mark them handled, while MSG_THINK goes on to the default procedure.
// Messages that come before the record is attached, and MSG_DESTROY, go to the default procedure
// untouched.
int32_t UI_ExportPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    export_page_t *record = (export_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        // A page in a panel closes itself once another tool is selected. The state test stops the
        // thinks during the closing from asking for it again.
        if (com.selected_tool != TOOL_EXPORT && record->page->panel &&
            record->page->panel->state != PANEL_STATE_CLOSING) {
            UI_ClosePanel(record->page->panel, -1);
        }
        FollowArea(record);
        FollowFormatHeight(record, 1);
        KeepAreaBeside(record);
        // Resolution and quality are printed from their stored values, so an entry out of range
        // turns into the clamped number here. Width and height have no store besides their text,
        // so they are rewritten just by FollowArea, the commits and the lock.
        I_FieldPrintf(record->resolution_field, u"%i", record->resolution);
        I_FieldPrintf(record->quality_field, u"%i", host_values.export_quality);
        UpdateTabOrder(record);
        UpdateLockIcon(record);
        break;
    case EXPORT_CMD_EXPORT:
        Export(record);
        return 1;
    case EXPORT_CMD_WIDTH:
    case EXPORT_CMD_HEIGHT:
        // b is the capacity of the text in p. CommitSide writes the clamped number back into that
        // buffer, so it needs both.
        if (p != nullptr && b > 0) {
            CommitSide(record, message, (char16_t *)p, b);
        }
        return 1;
    case EXPORT_CMD_RESOLUTION:
        if (p != nullptr) {
            record->resolution = ClampInt(FieldNumber((const char16_t *)p), 1, EXPORT_MAX_RESOLUTION);
        }
        return 1;
    case EXPORT_CMD_QUALITY:
        if (p != nullptr) {
            host_values.export_quality = ClampInt(FieldNumber((const char16_t *)p), 0, 100);
        }
        return 1;
    case EXPORT_CMD_PROPORTIONS:
        // Switching the lock on makes the height fit the width at once; switching it off leaves
        // both numbers as they are.
        host_values.export_prop = !host_values.export_prop;
        if (host_values.export_prop) {
            SetHeightFromWidth(record);
        }
        UpdateLockIcon(record);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_field_t *NumberField(export_page_t *record, i_row_t *row, int32_t command) {
    i_field_t *field = I_CreateField(row->widget, record->widget, FIELD_NUMBER | FIELD_SPIN_INT | FIELD_SPIN_BUTTONS);
    // Enter and loss of focus send the same command, so a number is committed whichever way the
    // user leaves the field.
    field->enter_command = command;
    field->focus_lost_command = command;
    // Both sides are measured from the row's right edge: 78 and 8 units in, which leaves a field
    // 70 wide.
    WG_SetLeft(field->widget, WG_EDGE_RIGHT, UI_Scale(EXPORT_COMBO_INSET + EXPORT_FIELD_WIDTH));
    WG_SetRight(field->widget, WG_EDGE_RIGHT, UI_Scale(EXPORT_COMBO_INSET));
    WG_SetTop(field->widget, WG_EDGE_TOP, UI_Scale(4));
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, UI_Scale(4));
    return field;
}

static i_row_t *FieldRow(export_page_t *record, const char16_t *label, i_field_t **out, int32_t command) {
    i_row_t *row = I_ListAddRow(record->list, ROW_TEXT, label, ROW_HEIGHT, UI_Scale(EXPORT_ROW_HEIGHT), ROW_TAGS_END);
    *out = NumberField(record, row, command);
    return row;
}

static void Spacer(i_list_t *list) { I_ListAddRow(list, ROW_HEIGHT, UI_Scale(EXPORT_SPACER), ROW_TAGS_END); }

static void AddLocations(i_combo_t *combo) {
    struct location_t {
        int32_t id;
        int kind;
        const char16_t *text;
    };
    const location_t locations[] = {{0, PATH_EXPORT, textExportExportFolder},
                                    {1, PATH_DOCUMENTS, textExportMyDocuments},
                                    {2, PATH_PICTURES, textExportMyPictures},
                                    {3, PATH_DROPBOX, textExportDropbox},
                                    {4, PATH_DESKTOP, textExportDesktop}};
    for (const location_t &l : locations) {
        char16_t folder[MT_PATH_SIZE];
        // A folder the system does not report is left out, but the ids are fixed: without Dropbox
        // the list holds 0, 1, 2, 4 and 5, and a stored location keeps its meaning.
        if (MT_GetPathEx(l.kind, nullptr, folder) != nullptr) {
            I_ComboAdd(combo, l.id, l.text, nullptr, nullptr);
        }
    }
    I_ComboAdd(combo, EXPORT_LOCATION_FOLDER, textExportFolder, nullptr, nullptr);
}

static void AddFormats(i_combo_t *combo) {
    const char16_t *const names[EXPORT_FORMAT_COUNT][2] = {
        {u"PNG", textExportPngDefault}, {u"JPG", u"JPG (JPEG)"},     {u"TGA", u"TGA (Targa)"},
        {u"BMP", u"BMP (Bitmap)"},  {u"PSD", u"PSD (Photoshop)"}, {u"TIF", u"TIF (TIFF)"}};
    for (int32_t i = 0; i < EXPORT_FORMAT_COUNT; i++) {
        I_ComboAdd(combo, i, names[i][0], names[i][1], nullptr);
    }
}

// The rows' heights as they will stand once laid out (the list places its
// rows on its first think).
static int32_t RowsHeight(const i_list_t *list) {
    int32_t sum = 0;
    // The list is a ring that ends at its own head, so an empty one sums to 0. The links are
    // embedded in the rows, hence the step back by their offset to reach the row.
    for (const i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        sum += ((const i_row_t *)((const char *)l - offsetof(i_row_t, links)))->height;
    }
    return sum;
}

static int32_t TextWidth(const char16_t *text) { return R_TextWidth(text, 0, Str_WideLength(text)); }

// The order of the steps matters: the rows come before their heights are summed, the fields before
// FollowArea prints into them, and the lock icon and both heights before the first MSG_THINK,
// which uses them.
void UI_BuildExportPage(page_t *page, uint32_t direction) {
    export_page_t *record = (export_page_t *)UI_AttachPageRecord(page, UI_ExportPageProc, sizeof(export_page_t));
    record->widget = page->widget;
    UI_SetPageTitle(page, direction, textFileExport);
    UI_SetPageWideButton(page, EXPORT_CMD_EXPORT, textFileExport);

    snapshot_t *s = sv_current_snapshot;
    record->resolution = s ? s->resolution : 72;

    i_list_t *list = record->list = I_CreateList(page->widget, 0);
    list->notify = page->widget;
    list->margin_left = UI_Scale(EXPORT_LIST_MARGIN);
    Spacer(list);
    i_row_t *location = I_ListAddRow(list, ROW_TEXT, textExportLocation, ROW_HEIGHT, UI_Scale(EXPORT_ROW_HEIGHT),
                                     ROW_COMBO_VAR, &host_values.export_location, ROW_TAGS_END);
    AddLocations(location->combo);
    i_row_t *format = I_ListAddRow(list, ROW_TEXT, textExportFormat, ROW_HEIGHT, UI_Scale(EXPORT_ROW_HEIGHT),
                                   ROW_COMBO_VAR, &host_values.export_format, ROW_TAGS_END);
    AddFormats(format->combo);
    // The fields hold pixels whatever the document's unit is, so the labels say "(px)" when that
    // unit is another one.
    int in_pixels = s == nullptr || s->unit == COM_UNIT_PX;
    FieldRow(record, in_pixels ? textExportWidth : textExportWidthPx, &record->width_field, EXPORT_CMD_WIDTH);
    FieldRow(record, in_pixels ? textExportHeight : textExportHeightPx, &record->height_field, EXPORT_CMD_HEIGHT);
    FieldRow(record, textExportResolutionPPI, &record->resolution_field, EXPORT_CMD_RESOLUTION);
    // Measured before the quality row is added, with the closing spacer counted in advance.
    // Unscaled, that is 4 + 5 * 30 + 4 = 158, against 188 for height_full with the quality row.
    record->height_short = RowsHeight(list) + UI_Scale(EXPORT_SPACER);
    FieldRow(record, textExportQualityProc, &record->quality_field, EXPORT_CMD_QUALITY);
    Spacer(list);
    record->height_full = RowsHeight(list);

    int32_t combo_width = I_ComboGetWidth(location->combo);
    combo_width = combo_width > UI_Scale(EXPORT_COMBO_MIN) ? combo_width : UI_Scale(EXPORT_COMBO_MIN);
    for (i_row_t *row : {location, format}) {
        I_RowSetComboWidth(row, combo_width);
        row->combo_inset = UI_Scale(EXPORT_COMBO_INSET);
        I_RowAddCombo(row);
    }
    // AreaSize gives at least 1 a side, so zeros differ from any area and FollowArea is sure to
    // fill the fields and the aspect.
    record->area_width = record->area_height = 0;
    FollowArea(record);

    record->lock_icon = I_CreateIcon(page->widget, R_FindImage("cvl_page_locked.png"), 0, 0);
    widget_t *lock = record->lock_icon->widget;
    WG_SetLeft(lock, WG_EDGE_LEFT, UI_Scale(EXPORT_LOCK_X));
    WG_SetRight(lock, WG_EDGE_WIDTH, UI_Scale(EXPORT_LOCK_SIZE));
    WG_SetTop(lock, WG_EDGE_TOP, UI_Scale(EXPORT_LOCK_Y));
    WG_SetBottom(lock, WG_EDGE_HEIGHT, UI_Scale(EXPORT_LOCK_SIZE));
    lock->command_target = page->widget;
    lock->command_id = EXPORT_CMD_PROPORTIONS;

    int32_t page_width = TextWidth(textExportLocation) + UI_Scale(50) + combo_width;
    page_width = page_width > UI_Scale(PAGE_MIN_WIDTH) ? page_width : UI_Scale(PAGE_MIN_WIDTH);
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f, page_width);
    }
    // No real height is -1, so the first call applies one if the page is current; the 0 makes it
    // do so without animation.
    record->height = -1;
    FollowFormatHeight(record, 0);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
    // The panel places itself once its first page is built.
    record->placed = 1;
}
