// The new-file pages: paper presets, the unit, the size and resolution, and
// on a page of its own the background colour. Everything chosen is kept in
// the settings, so the next new file starts from the last choice. "Create
// file" starts a new process of the program on the new document; this
// window keeps its own document unless it is an untouched untitled one.
//
// Sizes keep the precision of their unit: a committed 8.5 inches stays 8.5,
// only pixels are whole numbers.
#include "corvella/panels/p_new_file.h"

#include <math.h>
#include <stdlib.h>

#include <initializer_list>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "utilities/color.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

// The labels are plain pointers, not arrays, so code elsewhere can point one at another string.
// The page builders read them while building, so a page that is already built keeps the label it
// was given.
const char16_t *textNewFileTitle = u"New file";
const char16_t *textNewFilePreset = u"Preset";
const char16_t *textNewFileCustom = u"Custom";
extern const char16_t *textComCurrent;
const char16_t *textNewFileUnit = u"Unit";
const char16_t *textNewFileUnitPixels = u"Pixels";
const char16_t *textNewFileUnitInches = u"Inches";
const char16_t *textNewFileUnitMillimeters = u"Millimeters";
const char16_t *textNewFileUnitCentimeters = u"Centimeters";
const char16_t *textNewFileWidth = u"Width";
const char16_t *textNewFileHeight = u"Height";
const char16_t *textNewFileResolutionPPI = u"Resolution (PPI)";
const char16_t *textNewFileBackgroundColor = u"Background color";
const char16_t *textNewFileCreate = u"Create file";
extern const char16_t *textPageDone;
// Drawn over the faded sliders; the same word in every language.
const char16_t *textNewFileTransparentOverlay = u"Transparent";

#define ROW_HEIGHT_PX 30
#define SPACER 4
#define LIST_MARGIN 9
#define FIELD_WIDTH 70
#define FIELD_INSET 8
#define SWAP_X 100
// The button's middle falls between the width and height rows. The spacer and the three rows down
// to the width row end at 4 + 3 * 30 = 94, and the middle is 73 + 40 / 2 = 93. If SPACER,
// ROW_HEIGHT_PX or the rows above the height change, this must change with them.
#define SWAP_Y 73
#define SWAP_SIZE 40
#define ARROW_ROOM 30
#define CHECK_ROW 26
#define HEX_LEFT 60
#define HEX_FIELD_LEFT 70
#define HEX_RIGHT 8
// Full fades per second: at 10 the fade runs from 0 to 1 in 100 ms, and a think of 16 ms moves it
// by 0.16.
#define FADE_RATE 10.0f
// Upper end of the resolution range, with 1 as the lower. The commit, the unit conversion and the
// store into the settings each apply it, so a field that was never committed still gives a usable
// number.
#define MAX_RESOLUTION 100000

static const char *const new_file_path = "/new-file/";
static const char *const background_path = "/new-file-background/";

// ---- sizes and units -----------------------------------------------------------------------

const char16_t *UI_NewFileUnitFormat(int32_t unit, int32_t precise) {
    // Inches, centimetres and any unknown unit share the default case. The short form suits round
    // sizes such as paper presets; the precise form suits converted or measured sizes, where 8.268
    // inches would otherwise shrink to 8.3.
    switch (unit) {
    case COM_UNIT_PX:
        return u"%.0f";
    case COM_UNIT_MM:
        return precise ? u"%.2f" : u"%.0f";
    default:
        return precise ? u"%.3f" : u"%.1f";
    }
}

// Must agree with the precise formats of UI_NewFileUnitFormat: 0, 2 and 3 decimals. If they
// differed, committing a converted size would change its digits.
static int32_t PreciseDecimals(int32_t unit) {
    return unit == COM_UNIT_PX ? 0 : unit == COM_UNIT_MM ? 2 : 3;
}

// Copies at most 63 characters into a narrow buffer and lets strtod read the leading number. Null,
// empty or wordy text gives 0. What strtod reads as infinity or not-a-number also becomes 0, so
// callers get a finite value.
double UI_NewFileNumber(const char16_t *text) {
    char narrow[64];
    int32_t n = 0;
    for (const char16_t *c = text ? text : u""; *c && n < 63; c++) {
        // A comma is a decimal point and never a thousands mark: "12,5" gives 12.5 and "1,234"
        // gives 1.234. Characters outside ASCII turn into spaces, which strtod skips in front of
        // the number and stops at behind it.
        narrow[n++] = *c == u',' ? '.' : *c < 128 ? (char)*c : ' ';
    }
    narrow[n] = 0;
    double value = strtod(narrow, nullptr);
    return isfinite(value) ? value : 0.0;
}

// The resolution is in pixels per inch, so the metric units divide it by their length of an inch:
// at 300, a millimetre is 300 / 25.4 = 11.81 pixels. An unknown unit counts as pixels.
static double PixelsPerUnit(int32_t unit, int32_t resolution) {
    switch (unit) {
    case COM_UNIT_IN:
        return resolution;
    case COM_UNIT_MM:
        return resolution / 25.4;
    case COM_UNIT_CM:
        return resolution / 2.54;
    default:
        return 1.0;
    }
}

// Rounds to the nearest pixel and holds the result between 1 and COM_MAX_DOCUMENT_SIDE. A4 at 300
// PPI is 210 mm * 11.811 = 2480.3, so 2480 wide, and 297 mm gives 3507.9, so 3508 high.
int32_t UI_NewFilePixels(double value, int32_t unit, int32_t resolution) {
    double pixels = floor(value * PixelsPerUnit(unit, resolution) + 0.5);
    // Written as a negated test so that a not-a-number value, which fails every comparison, also
    // ends as 1.
    if (!(pixels >= 1.0)) {
        return 1;
    }
    // The limit is applied while the value is still a double, because casting one too large for
    // int32_t is undefined.
    return pixels > COM_MAX_DOCUMENT_SIDE ? COM_MAX_DOCUMENT_SIDE : (int32_t)pixels;
}

// Numbers far beyond any document are held back before they are printed, so
// a field never shows digits it cannot hold.
static double Bounded(double value) {
    const double limit = 1e9;
    // The lower bound is 1 in whatever unit is chosen, so 0.5 inches becomes 1 inch. The upper
    // bound of 1e9 leaves room for the digits in the 64-character buffers.
    return value < 1.0 ? 1.0 : value > limit ? limit : value;
}

// Rewrites the typed text in place as the number it was taken for. Pixels drop their fraction, so
// 99.9 becomes 99. Other units are printed with full decimals and then trimmed: 8.5 inches goes
// "8.500" to "8.5", and 11 goes "11.000" to "11". Committing the result again changes nothing.
void UI_NewFileCommitSize(char16_t *text, int32_t capacity, int32_t unit) {
    double value = Bounded(UI_NewFileNumber(text));
    if (unit == COM_UNIT_PX) {
        MT_SnPrintfWide(text, capacity, u"%.0f", floor(value));
        return;
    }
    MT_SnPrintfWide(text, capacity, u"%.*f", PreciseDecimals(unit), value);
    int32_t length = Str_WideLength(text);
    int32_t point = -1;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] == u'.') {
            point = i;
        }
    }
    if (point < 0) {
        return;
    }
    // Stops just behind the point, so zeros of the whole part survive: "10.000" loses its three
    // decimals and then the point, and stays "10".
    while (length > point + 1 && text[length - 1] == u'0') {
        text[--length] = 0;
    }
    if (length == point + 1) {
        text[point] = 0;
    }
}

static double FieldNumber(i_field_t *field) { return UI_NewFileNumber(field->text); }

// The resolution as ChangeUnit needs it: empty text or a number below 1 counts as 1, which keeps
// the conversion from dividing by zero.
static int32_t FieldResolution(i_field_t *field) {
    int32_t value = UI_TypedNumber(field->text);
    return value < 1 ? 1 : value > MAX_RESOLUTION ? MAX_RESOLUTION : value;
}

// Written whether or not the field has the keyboard focus: the page's own
// commands change what the field shows.
static int32_t Same(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    return *a == *b;
}

// Checks what the field holds after I_FieldSetText and, if that is not the wanted text, copies it
// in directly, limited by the field's capacity. The caret then moves to the end, since its old
// place may lie beyond the new text.
static void SetFieldText(i_field_t *field, const char16_t *text) {
    I_FieldSetText(field, text);
    if (!Same(field->text, text)) {
        Str_WideCopy(field->text, text, field->capacity);
        I_FieldSetCaret(field, Str_WideLength(field->text));
    }
}

static void ShowNumber(i_field_t *field, const char16_t *format, double value) {
    char16_t text[64];
    MT_SnPrintfWide(text, 64, format, value);
    SetFieldText(field, text);
}

// ---- "/new-file/" --------------------------------------------------------------------------

struct preset_t {
    int32_t id;
    int32_t unit;
    double width, height;
};

static const preset_t paper_presets[] = {
    {NEW_FILE_A4, COM_UNIT_MM, 210, 297},  {NEW_FILE_A3, COM_UNIT_MM, 297, 420},
    {NEW_FILE_LETTER, COM_UNIT_IN, 8.5, 11}, {NEW_FILE_LEGAL, COM_UNIT_IN, 8.5, 14},
    {NEW_FILE_TABLOID, COM_UNIT_IN, 11, 17},
};

// Null while no server runs; callers must test it before reading the snapshot.
static snapshot_t *Current(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

// True when there is a current document and its canvas has bounds to copy. AddPresets asks this to
// offer the "current" entry, and ApplyPaperPreset asks again before it reads the document.
static int32_t HasFixedFrame(void) {
    int32_t min[2], max[2];
    return Current() != nullptr && Com_GetCanvasBounds(min, max);
}

static void ShowSize(new_file_page_t *record, double width, double height, int32_t precise) {
    const char16_t *format = UI_NewFileUnitFormat(record->unit, precise);
    ShowNumber(record->width_field, format, width);
    ShowNumber(record->height_field, format, height);
}

// Fills the fields from a paper size, always at 300 PPI, or from the current document with its own
// unit and resolution. The -1 in `unit` means that nothing matched, as for an id that is not in
// the table, and then the fields stay as they are.
static void ApplyPaperPreset(new_file_page_t *record, int32_t id) {
    double width = 0, height = 0;
    int32_t unit = -1, resolution = 300, precise = 0;
    for (const preset_t &p : paper_presets) {
        if (p.id == id) {
            unit = p.unit, width = p.width, height = p.height;
        }
    }
    if (id == NEW_FILE_CURRENT && HasFixedFrame()) {
        snapshot_t *s = Current();
        int32_t min[2], max[2];
        Com_GetCanvasBounds(min, max);
        unit = s->unit >= COM_UNIT_PX && s->unit <= COM_UNIT_CM ? s->unit : COM_UNIT_PX;
        resolution = s->resolution > 0 ? s->resolution : 1;
        double per = PixelsPerUnit(unit, resolution);
        // Turns canvas pixels back into the document's unit: 2550 pixels at 300 PPI in inches give
        // 8.5.
        width = (max[0] - min[0]) / per;
        height = (max[1] - min[1]) / per;
        if (unit == COM_UNIT_PX) {
            width = floor(width + 0.5), height = floor(height + 0.5);
        }
        layer_t *background = SV_GetBackgroundLayer(s);
        // A document with no background layer counts as transparent, just like one whose layer is
        // hidden. This and the colour go straight into the settings, where the swatch and the
        // background page read them.
        host_values.file_background_transparent = !(background && (background->flags & LAYER_VISIBLE));
        for (int32_t i = 0; i < 3; i++) {
            host_values.file_background_v2[i] = s->backgroundHsv[i];
        }
        precise = 1;
    }
    if (unit < 0) {
        return;
    }
    // Both are set together, because the new numbers are already in the new unit. With an older
    // previous_unit, the next ChangeUnit would convert them a second time.
    record->unit = record->previous_unit = unit;
    ShowSize(record, width, height, precise);
    ShowNumber(record->resolution_field, u"%.0f", resolution);
}

// The combo is bound to record->unit, so that already holds the new choice when the command
// arrives. previous_unit still names the unit the fields are written in, and the numbers are
// converted from it. Choosing the same unit again returns early and keeps the preset.
static void ChangeUnit(new_file_page_t *record) {
    if (record->unit == record->previous_unit) {
        return;
    }
    int32_t resolution = FieldResolution(record->resolution_field);
    double width = SV_ConvertUnit(FieldNumber(record->width_field), record->previous_unit, resolution, record->unit, 0);
    double height =
        SV_ConvertUnit(FieldNumber(record->height_field), record->previous_unit, resolution, record->unit, 0);
    ShowSize(record, width, height, 1);
    // Moved on only after both sizes are converted, since each conversion starts from the old
    // unit.
    record->previous_unit = record->unit;
    record->preset = NEW_FILE_CUSTOM;
}

// Reads the text of the fields, not a committed value, so a number still being typed is stored
// too. The same bounds as at commit apply. The unit choice reaches the settings only here, which
// is why the page must call this before it is left for the background page.
static void StoreNewFileFields(new_file_page_t *record) {
    host_values.file_unit = record->unit;
    host_values.file_width = (float)Bounded(FieldNumber(record->width_field));
    host_values.file_height = (float)Bounded(FieldNumber(record->height_field));
    int32_t resolution = UI_TypedNumber(record->resolution_field->text);
    host_values.file_resolution = resolution < 2 ? 1 : resolution > MAX_RESOLUTION ? MAX_RESOLUTION : resolution;
}

// Stores first and then works from the settings alone. The pixel sizes are computed before the
// page closes, and after UI_ClosePage nothing reads `record`, which belongs to that page.
static void Create(new_file_page_t *record) {
    StoreNewFileFields(record);
    const host_values_t &v = host_values;
    int32_t width = UI_NewFilePixels(v.file_width, v.file_unit, v.file_resolution);
    int32_t height = UI_NewFilePixels(v.file_height, v.file_unit, v.file_resolution);
    page_t *page = record->page;
    // Closed first: an untouched window closes itself behind the new process.
    UI_ClosePage(page);
    Com_StartNewDocumentProcess(width, height, v.file_unit, v.file_resolution, v.file_background_v2,
                                v.file_background_transparent);
}

// Both texts are copied out before either field is written, because the first write replaces a
// text the second still needs. Text is moved, not numbers, so no digits are lost to formatting.
// The unit and the preset stay as they are.
static void Swap(new_file_page_t *record) {
    char16_t width[64], height[64];
    Str_WideCopy(width, record->width_field->text, 64);
    Str_WideCopy(height, record->height_field->text, 64);
    SetFieldText(record->width_field, height);
    SetFieldText(record->height_field, width);
}

int32_t UI_NewFilePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Without a record there is no page state to work on, and destruction is left wholly to the
    // default handler. Commands handled below return 1; thinking still goes on to the default
    // handler.
    new_file_page_t *record = (new_file_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        // Asked on each think because the setting can change while this page is open: the
        // "current" preset copies the document's transparency.
        if (record->swatch) {
            record->swatch->visible = !host_values.file_background_transparent;
        }
        break;
    case NEW_FILE_CMD_PRESET:
        // `a` is the id of the chosen combo entry.
        ApplyPaperPreset(record, a);
        return 1;
    case NEW_FILE_CMD_UNIT:
        ChangeUnit(record);
        return 1;
    case NEW_FILE_CMD_WIDTH:
    case NEW_FILE_CMD_HEIGHT:
        // `p` is the field's text buffer and `b` its capacity. The commit rewrites that buffer, so
        // without both there is nothing to write to; the preset still turns to Custom, as the size
        // is now the user's own.
        if (p != nullptr && b > 0) {
            UI_NewFileCommitSize((char16_t *)p, b, record->unit);
        }
        record->preset = NEW_FILE_CUSTOM;
        return 1;
    case NEW_FILE_CMD_RESOLUTION:
        if (p != nullptr && b > 0) {
            int32_t value = UI_TypedNumber((const char16_t *)p);
            MT_SnPrintfWide((char16_t *)p, b, u"%i", value < 1 ? 1 : value > MAX_RESOLUTION ? MAX_RESOLUTION : value);
        }
        record->preset = NEW_FILE_CUSTOM;
        return 1;
    case NEW_FILE_CMD_SWAP:
        Swap(record);
        return 1;
    case NEW_FILE_CMD_BACKGROUND:
        // The page is left here, so the typed sizes must be in the settings for the builder to
        // find when the user comes back. The preset is not stored and starts again as Custom.
        StoreNewFileFields(record);
        UI_PageGoTo(record->page, PAGE_FORWARD, background_path);
        return 1;
    case NEW_FILE_CMD_CREATE:
        Create(record);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_field_t *NumberField(new_file_page_t *record, i_row_t *row, int32_t command, int32_t tab) {
    i_field_t *field = I_CreateField(row->widget, record->widget,
                                     FIELD_NUMBER | FIELD_SPIN_INT | FIELD_SPIN_BUTTONS | FIELD_KEYBOARD_TOUCH);
    // Enter and loss of focus send the same command, so a number may be committed twice in a row.
    // That does no harm, as a committed text commits to itself.
    field->enter_command = command;
    field->focus_lost_command = command;
    field->tab_root = record->widget;
    field->tab_index = field->widget->tab_index = tab;
    // Width, height and resolution form one tab cycle with indices 0 to 2 under the page's widget.
    // A further field needs a higher count here.
    field->widget->tab_count = 3;
    // Both sides are measured from the row's right edge: from 78 in to 8 in leaves the 70 of
    // FIELD_WIDTH, whatever the width of the row.
    WG_SetLeft(field->widget, WG_EDGE_RIGHT, UI_Scale(FIELD_INSET + FIELD_WIDTH));
    WG_SetRight(field->widget, WG_EDGE_RIGHT, UI_Scale(FIELD_INSET));
    WG_SetTop(field->widget, WG_EDGE_TOP, UI_Scale(4));
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, UI_Scale(4));
    return field;
}

static i_field_t *FieldRow(new_file_page_t *record, const char16_t *label, int32_t command, int32_t tab) {
    i_row_t *row =
        I_ListAddRow(record->list, ROW_TEXT, label, ROW_HEIGHT, UI_Scale(ROW_HEIGHT_PX), ROW_TAGS_END);
    return NumberField(record, row, command, tab);
}

static void Spacer(i_list_t *list) { I_ListAddRow(list, ROW_HEIGHT, UI_Scale(SPACER), ROW_TAGS_END); }

static void AddPresets(i_combo_t *combo) {
    I_ComboAdd(combo, NEW_FILE_CUSTOM, textNewFileCustom, nullptr, nullptr);
    // Whether the entry carries NEW_FILE_CURRENT or -1 is settled once, when the page is built.
    I_ComboAdd(combo, HasFixedFrame() ? NEW_FILE_CURRENT : -1, textComCurrent, nullptr, nullptr);
    I_ComboAdd(combo, 0, u"---", nullptr, nullptr);
    I_ComboAdd(combo, NEW_FILE_A4, u"A4", nullptr, nullptr);
    I_ComboAdd(combo, NEW_FILE_A3, u"A3", nullptr, nullptr);
    I_ComboAdd(combo, 0, u"---", nullptr, nullptr);
    I_ComboAdd(combo, NEW_FILE_LETTER, u"Letter", nullptr, nullptr);
    I_ComboAdd(combo, NEW_FILE_LEGAL, u"Legal", nullptr, nullptr);
    I_ComboAdd(combo, NEW_FILE_TABLOID, u"Tabloid", nullptr, nullptr);
}

static void AddUnits(i_combo_t *combo) {
    I_ComboAdd(combo, COM_UNIT_PX, textNewFileUnitPixels, nullptr, nullptr);
    I_ComboAdd(combo, COM_UNIT_IN, textNewFileUnitInches, nullptr, nullptr);
    I_ComboAdd(combo, COM_UNIT_MM, textNewFileUnitMillimeters, nullptr, nullptr);
    I_ComboAdd(combo, COM_UNIT_CM, textNewFileUnitCentimeters, nullptr, nullptr);
}

// A colour cell in the background row, left of the room kept for the arrow. A click on it sends
// the same command as a click on the row, so both open the background page.
static widget_t *Swatch(new_file_page_t *record, i_row_t *row) {
    widget_t *cell = WG_Create(row->widget, WG_HERE);
    WG_SetLeft(cell, WG_EDGE_RIGHT, UI_Scale(ARROW_ROOM + FIELD_WIDTH));
    WG_SetRight(cell, WG_EDGE_RIGHT, UI_Scale(ARROW_ROOM));
    WG_SetTop(cell, WG_EDGE_TOP, UI_Scale(6));
    WG_SetBottom(cell, WG_EDGE_BOTTOM, UI_Scale(6));
    cell->command_target = record->widget;
    cell->command_id = NEW_FILE_CMD_BACKGROUND;
    i_box_t *box = I_CreateBox(cell);
    // The box points at the colour in the settings and holds no copy, so a preset that changes the
    // colour shows here without a rebuild.
    box->hsv = host_values.file_background_v2;
    // The box covers the whole cell; it must let the pointer through, since the command sits on
    // the cell.
    box->widget->hit_testable = 0;
    WG_SetLeft(box->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(box->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(box->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(box->widget, WG_EDGE_BOTTOM, 0);
    return cell;
}

// Builds the page from the settings. Combos are filled before they are measured, the fields exist
// before numbers are written to them, and the page takes its size from the list only once all rows
// are in.
void UI_BuildNewFilePage(page_t *page, uint32_t direction) {
    new_file_page_t *record =
        (new_file_page_t *)UI_AttachPageRecord(page, UI_NewFilePageProc, sizeof(new_file_page_t));
    record->widget = page->widget;
    record->preset = NEW_FILE_CUSTOM;
    // A stored unit outside the known range falls back to pixels, so the combo and the formats
    // start with a unit they know.
    record->unit = record->previous_unit =
        host_values.file_unit >= COM_UNIT_PX && host_values.file_unit <= COM_UNIT_CM ? host_values.file_unit
                                                                                    : COM_UNIT_PX;
    UI_SetPageTitle(page, direction, textNewFileTitle);
    UI_SetPageWideButton(page, NEW_FILE_CMD_CREATE, textNewFileCreate);

    i_list_t *list = record->list = I_CreateList(page->widget, 0);
    list->notify = page->widget;
    list->margin_left = UI_Scale(LIST_MARGIN);
    Spacer(list);
    i_row_t *preset = I_ListAddRow(list, ROW_TEXT, textNewFilePreset, ROW_HEIGHT, UI_Scale(ROW_HEIGHT_PX),
                                   ROW_COMBO_VAR, &record->preset, ROW_COMBO_CMD, NEW_FILE_CMD_PRESET, ROW_TAGS_END);
    AddPresets(preset->combo);
    i_row_t *unit = I_ListAddRow(list, ROW_TEXT, textNewFileUnit, ROW_HEIGHT, UI_Scale(ROW_HEIGHT_PX), ROW_COMBO_VAR,
                                 &record->unit, ROW_COMBO_CMD, NEW_FILE_CMD_UNIT, ROW_TAGS_END);
    AddUnits(unit->combo);
    int32_t combo_width = I_ComboGetWidth(preset->combo);
    int32_t unit_width = I_ComboGetWidth(unit->combo);
    // Both combos take the width of the wider one, so they line up under each other. Width and
    // inset are set before I_RowAddCombo puts the combo into its row.
    combo_width = unit_width > combo_width ? unit_width : combo_width;
    for (i_row_t *row : {preset, unit}) {
        I_RowSetComboWidth(row, combo_width);
        row->combo_inset = UI_Scale(FIELD_INSET);
        I_RowAddCombo(row);
    }
    record->width_field = FieldRow(record, textNewFileWidth, NEW_FILE_CMD_WIDTH, 0);
    record->height_field = FieldRow(record, textNewFileHeight, NEW_FILE_CMD_HEIGHT, 1);
    record->resolution_field = FieldRow(record, textNewFileResolutionPPI, NEW_FILE_CMD_RESOLUTION, 2);
    i_row_t *background =
        I_ListAddRow(list, ROW_TEXT, textNewFileBackgroundColor, ROW_ICON_RIGHT, R_FindImage("cvl_page_arrow_right.png"),
                     ROW_HEIGHT, UI_Scale(ROW_HEIGHT_PX), ROW_CLICK_CMD, NEW_FILE_CMD_BACKGROUND, ROW_TAGS_END);
    record->swatch = Swatch(record, background);
    Spacer(list);

    const char16_t *format = UI_NewFileUnitFormat(record->unit, 0);
    ShowNumber(record->width_field, format, host_values.file_width);
    ShowNumber(record->height_field, format, host_values.file_height);
    ShowNumber(record->resolution_field, u"%.0f", host_values.file_resolution);

    i_icon_t *swap = I_CreateIcon(page->widget, R_FindImage("cvl_page_flip.png"), ICON_CENTER_X | ICON_CENTER_Y, 0);
    WG_SetLeft(swap->widget, WG_EDGE_LEFT, UI_Scale(SWAP_X));
    WG_SetRight(swap->widget, WG_EDGE_WIDTH, UI_Scale(SWAP_SIZE));
    WG_SetTop(swap->widget, WG_EDGE_TOP, UI_Scale(SWAP_Y));
    WG_SetBottom(swap->widget, WG_EDGE_HEIGHT, UI_Scale(SWAP_SIZE));
    swap->widget->command_target = page->widget;
    swap->widget->command_id = NEW_FILE_CMD_SWAP;

    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    // One think at once, so the swatch is hidden or shown correctly from the start.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/new-file-background/" ------------------------------------------------------------------

static void ToggleHexField(new_file_background_page_t *record) {
    widget_t *row = record->hex_label->widget->parent;
    i_field_t *field = I_ToggleField(&record->hex_field, row, record->page->widget, FIELD_HEX | FIELD_KEYBOARD_TOUCH);
    if (field == nullptr) {
        return;
    }
    WG_SetLeft(field->widget, WG_EDGE_RIGHT, UI_Scale(HEX_FIELD_LEFT));
    WG_SetRight(field->widget, WG_EDGE_RIGHT, UI_Scale(HEX_RIGHT));
    WG_SetTop(field->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(field->widget, WG_EDGE_BOTTOM, 0);
    field->enter_command = NEW_FILE_BG_CMD_HEX_COMMIT;
    field->focus_lost_command = NEW_FILE_BG_CMD_HEX_LOST;
    float rgb[3];
    I_FieldSetText(field, Color_ToHexText("", Color_HsvToRgb(rgb, host_values.file_background_v2)));
    WG_SetFocus(field->widget, wg.last_pointer.device);
}

static void RemoveHexField(new_file_background_page_t *record) {
    // The guard matters: I_ToggleField works both ways, and a call with no field open would try to
    // create one without a parent.
    if (record->hex_field) {
        I_ToggleField(&record->hex_field, nullptr, nullptr, 0);
    }
}

// Brings the page in line with the settings on every think: the hex label follows the sliders and
// typed colours, and the fade follows the checkbox.
static void ThinkBackground(new_file_background_page_t *record, int32_t ms) {
    float rgb[3];
    I_TextSet(record->hex_label, Color_ToHexText("#", Color_HsvToRgb(rgb, host_values.file_background_v2)));
    // Toward the switch's side and no further: a long frame (the idle
    // window thinks a few times a second) must not step past it.
    float step = FADE_RATE * (float)ms / 1000.0f;
    float target = host_values.file_background_transparent ? 1.0f : 0.0f;
    if (record->fade < target) {
        record->fade = record->fade + step < target ? record->fade + step : target;
    } else {
        record->fade = record->fade - step > target ? record->fade - step : target;
    }
    record->sliders->transition = WG_TRANSITION_GROW_FADE;
    // Halved so that the sliders never vanish: with the fade at 1 the progress is 1 - 1 / 2 = 0.5,
    // and they stay half visible under the word.
    record->sliders->transition_progress = 1.0f - record->fade / 2.0f;
    // The faded sliders do not take the pointer.
    record->sliders->interactive = !host_values.file_background_transparent;
}

// Uses the slider block's width and checkbox_y as its height, so the word is centred on the
// sliders; this relies on the block lying at the page's top left. Once the box is unchecked the
// word goes at once, while the sliders still fade back.
static void PaintTransparentWord(new_file_background_page_t *record) {
    if (!host_values.file_background_transparent) {
        return;
    }
    widget_t *block = record->sliders;
    int32_t width = block->size[WG_BOX_CONTENT].width, height = record->checkbox_y;
    static const r_color_t black = {0, 0, 0}, white = {1, 1, 1};
    // A half-strength black copy one pixel lower gives the white word an edge against the colours
    // behind it.
    R_DrawText(0, 1, width, height, &black, 0.5f, textNewFileTransparentOverlay, TF_CENTER_X | TF_CENTER_Y);
    R_DrawText(0, 0, width, height, &white, record->fade, textNewFileTransparentOverlay, TF_CENTER_X | TF_CENTER_Y);
}

int32_t UI_NewFileBackgroundPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    new_file_background_page_t *record = (new_file_background_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        ThinkBackground(record, a);
        break;
    case MSG_PAINT_TOP:
        PaintTransparentWord(record);
        break;
    case NEW_FILE_BG_CMD_DONE:
    // Done and Back do the same. The sliders, the checkbox and the hex field write to the settings
    // directly, so there is nothing left to store, and going back does not undo a change.
    case NEW_FILE_BG_CMD_BACK:
        UI_PageGoTo(record->page, PAGE_BACK, new_file_path);
        return 1;
    case NEW_FILE_BG_CMD_HEX:
        if (record->hex_field) {
            RemoveHexField(record);
        } else {
            ToggleHexField(record);
        }
        return 1;
    case NEW_FILE_BG_CMD_HEX_COMMIT:
        if (p != nullptr) {
            float rgb[3];
            // The typed RGB colour is stored as HSV in the array the sliders are bound to, so they
            // move to it; the label follows on the next think.
            Color_RgbToHsv(host_values.file_background_v2, Color_ParseHexWide(rgb, (const char16_t *)p));
        }
        return 1;
    case NEW_FILE_BG_CMD_HEX_LOST:
        // Only closes the field. The text is not read here; the colour changes through
        // NEW_FILE_BG_CMD_HEX_COMMIT.
        RemoveHexField(record);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildNewFileBackgroundPage(page_t *page, uint32_t direction) {
    new_file_background_page_t *record = (new_file_background_page_t *)UI_AttachPageRecord(
        page, UI_NewFileBackgroundPageProc, sizeof(new_file_background_page_t));
    widget_t *widget = page->widget;
    widget->flags |= WG_FLAG_TOP_OVERLAY;
    UI_SetPageTitle(page, direction, textNewFileBackgroundColor);
    UI_SetPageWideButton(page, NEW_FILE_BG_CMD_DONE, textPageDone);
    UI_SetPageBackButton(page, widget, NEW_FILE_BG_CMD_BACK);
    // Starts at the end the setting asks for, so the page opens already faded or clear and
    // animates only when the checkbox changes.
    record->fade = host_values.file_background_transparent ? 1.0f : 0.0f;

    widget_t *block = record->sliders = WG_Create(widget, WG_HERE);
    int32_t cursor = 0;
    // `cursor` comes back as the height of all sliders. It then serves as the block's height, the
    // top of the checkbox row and the area for the transparent word, so sliders must be added
    // before any of these.
    UI_AddHsvSliders(block, host_values.file_background_v2, nullptr, &cursor);
    WG_SetLeft(block, WG_EDGE_LEFT, 0);
    WG_SetRight(block, WG_EDGE_RIGHT, 0);
    WG_SetTop(block, WG_EDGE_TOP, 0);
    WG_SetBottom(block, WG_EDGE_HEIGHT, cursor);
    record->checkbox_y = cursor;

    int32_t row_h = UI_Scale(CHECK_ROW);
    widget_t *row = UI_AddTransparentRow(widget, cursor, row_h, &host_values.file_background_transparent, nullptr);
    record->hex_label = I_CreateTextEx(row, u"", TF_RIGHT | TF_CENTER_Y);
    UI_Hex(record->hex_label->color, 0xF3F3F3);
    widget_t *label = record->hex_label->widget;
    WG_SetLeft(label, WG_EDGE_RIGHT, UI_Scale(HEX_LEFT));
    WG_SetRight(label, WG_EDGE_RIGHT, UI_Scale(HEX_RIGHT));
    WG_SetTop(label, WG_EDGE_TOP, 0);
    WG_SetBottom(label, WG_EDGE_BOTTOM, 0);
    // The label itself is the button that opens and closes the hex field.
    label->command_target = widget;
    label->command_id = NEW_FILE_BG_CMD_HEX;

    UI_SetPageWidth(page, direction != PAGE_FIRST, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + row_h + UI_Scale(6));
    // A think of 0 ms fills the label and sets the sliders' look without moving the fade.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
}
