// The generic message panel ("Got it"), the confirmation panel that runs an
// application action when confirmed, and the text lists and wrapped lines
// that they and the pages are built of.
//
// A confirmation runs its action through the action executor at the moment
// it is confirmed, never earlier: the executor refuses an action that is no
// longer available, so a stale confirmation can close without doing harm.
#include <stdio.h>
#include <string.h>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel_local.h"
#include "utilities/stringz.h"
#include "win/win_language.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"

// Builds modal-style text panels and the wrapped text they show. UI_ShowMessageThen and
// UI_ShowConfirm create a panel, attach a confirm_t record carrying the action to its page, add
// the text, then size the panel and centre it. When a button is pressed, the page's handler reads
// that record back through WG_GetData, closes the panel and runs the action where there is one.
// The wrapping helpers share one loop: R_WrapText fills a line buffer and returns where the next
// line starts, until the text is used up.
const char16_t *textComGotIt = u"Got it";
extern const char16_t *textComCancel;

// The sizes here are unscaled and go through UI_Scale once, at the point of use;
// MESSAGE_WRAP_WIDTH is scaled inside UI_AddWrappedRows, so scaling it at the call would apply the
// factor twice. MESSAGE_LINE_LIMIT counts characters and is not scaled.
#define MESSAGE_WRAP_WIDTH 400
#define MESSAGE_LINE_HEIGHT 30
#define MESSAGE_SPACER 10
#define MESSAGE_LINE_LIMIT 256
#define CONFIRM_PAGE_HEIGHT 60
#define CONFIRM_EXTRA_WIDTH 110

// Lives as the page's widget data. AttachRecord fills in only the action, so the page pointer that
// both handlers follow has to come from UI_AttachPageRecord, which is told no more about this type
// than its size.
struct confirm_t {
    page_t *page;
    int32_t action;
};

void UI_StretchListOverPage(i_list_t *list) {
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(list->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, 0);
}

static i_list_t *FillingList(widget_t *parent) {
    i_list_t *list = I_CreateList(parent, 0);
    UI_StretchListOverPage(list);
    return list;
}

static void Spacer(i_list_t *list, int32_t height) { I_ListAddRow(list, ROW_HEIGHT, UI_Scale(height), 0); }

i_list_t *UI_PageTextList(widget_t *page_widget, const char16_t *text, int32_t row_height) {
    i_list_t *list = FillingList(page_widget);
    // The attributes are a variable argument list of keys and values that ends with 0. The flags
    // are cast because a variable argument gets no conversion to the type the reader expects.
    I_ListAddRow(list, ROW_TEXT, text, ROW_TEXT_FLAGS, (int32_t)(TF_CENTER_X | TF_CENTER_Y), ROW_HEIGHT,
                 UI_Scale(row_height), 0);
    return list;
}

const char16_t *UI_WithDots(const char16_t *text) { return Com_Cat2W(text, u"\uE000\uE001\uE002"); }

// German nouns keep their capital inside a sentence, so the word comes back as the same pointer;
// in other languages the result is what Com_ToLowerW returns.
const char16_t *UI_InRunningText(const char16_t *word) {
    return win_language == LANGUAGE_GERMAN ? word : Com_ToLowerW(word);
}

// Takes an unscaled width and line height, unlike UI_AddWrappedLines, which expects both already
// scaled. Null or empty text adds no rows.
void UI_AddWrappedRows(i_list_t *list, const char16_t *text, int32_t width, int32_t line_height, int32_t limit) {
    const char16_t *rest = text ? text : u"";
    char16_t line[512 + 1];
    // The buffer holds 512 characters and a terminator, so a limit of 256 stands while 900 is cut
    // to 512.
    limit = limit < 512 ? limit : 512;
    while (*rest) {
        const char16_t *next = R_WrapText(rest, UI_Scale(width), limit, line, TF_CENTER_X | TF_CENTER_Y);
        if (next == rest) {
            break;  // nothing fits and nothing was taken: never loop forever
        }
        I_ListAddRow(list, ROW_TEXT, line, ROW_TEXT_FLAGS, (int32_t)(TF_CENTER_X | TF_CENTER_Y), ROW_HEIGHT,
                     UI_Scale(line_height), 0);
        rest = next;
    }
}

#define WRAP_LINE_LIMIT 256
#define WARNING_LINE_HEIGHT 20
#define WARNING_PADDING 6

// Returns the number of lines. With a null parent it creates nothing and only counts, so a caller
// can measure first and then draw with the same width and flags to get the same breaks.
int32_t UI_AddWrappedLines(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t line_height,
                           uint32_t flags, const float *color) {
    const char16_t *rest = text ? text : u"";
    char16_t line[WRAP_LINE_LIMIT + 1];
    int32_t lines = 0;
    while (*rest) {
        const char16_t *next = R_WrapText(rest, width, WRAP_LINE_LIMIT, line, flags);
        if (next == rest) {
            break;  // nothing fits and nothing was taken: never loop forever
        }
        if (parent) {
            i_text_t *label = I_CreateTextEx(parent, line, flags);
            label->widget->hit_testable = 0;
            if (color) {
                label->color[0] = color[0], label->color[1] = color[1], label->color[2] = color[2];
            }
            WG_SetLeft(label->widget, WG_EDGE_LEFT, 0);
            WG_SetRight(label->widget, WG_EDGE_RIGHT, 0);
            // With top 10 and a line height of 20, the third line has lines == 2 and starts at 50.
            WG_SetTop(label->widget, WG_EDGE_TOP, top + lines * line_height);
            WG_SetBottom(label->widget, WG_EDGE_HEIGHT, line_height);
        }
        lines++;
        rest = next;
    }
    return lines;
}

// The band spans its parent from edge to edge; width only decides where the text breaks. The final
// height is returned because it depends on the wrapping, and a caller needs it to place what comes
// below.
int32_t UI_AddWarningBand(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t min_height) {
    widget_t *band = WG_Create(parent, "warning_band");
    band->hit_testable = 0;
    WG_SetBackgroundHex(band, "#FED555");
    band->frame_width[WG_SIDE_TOP] = band->frame_width[WG_SIDE_BOTTOM] = 1;
    const float line_color[3] = {0.1529f, 0.1529f, 0.1529f};
    WG_SetFrameColor(band, line_color);
    int32_t line_height = UI_Scale(WARNING_LINE_HEIGHT);
    uint32_t flags = TF_CENTER_X | TF_CENTER_Y;
    // Measuring pass: the height, and from it the first line's offset, must be known before any
    // label is placed.
    int32_t lines = UI_AddWrappedLines(nullptr, text, 0, width, line_height, flags, nullptr);
    // If scaling changes nothing, two lines need 2 * 20 + 2 * 6 = 52. With a min_height of 60 the
    // band becomes 60 high and the first line starts at (60 - 40) / 2 = 10.
    int32_t height = lines * line_height + 2 * UI_Scale(WARNING_PADDING);
    height = height > min_height ? height : min_height;
    // The lines stand centred in the band, however high it is.
    const float text_color[3] = {0.1333f, 0.1333f, 0.1333f};
    UI_AddWrappedLines(band, text, (height - lines * line_height) / 2, width, line_height, flags, text_color);
    WG_SetLeft(band, WG_EDGE_LEFT, 0);
    WG_SetRight(band, WG_EDGE_RIGHT, 0);
    WG_SetTop(band, WG_EDGE_TOP, top);
    WG_SetBottom(band, WG_EDGE_HEIGHT, height);
    return height;
}

// ---- message ----------------------------------------------------------------------------------

enum { MESSAGE_CMD_GOT_IT = 1007 };

// The action a message stood in the way of may hold the window at once (Save
// opens another program's file dialog), and no think pass runs to play the
// message's closing out until it is done: the message leaves the screen
// before the action runs, not after, or it stays drawn over the window
// through the whole dialog.
int32_t UI_MessagePanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    confirm_t *record = (confirm_t *)WG_GetData(widget);
    ASSERT(record != nullptr);
    if (record && message == MESSAGE_CMD_GOT_IT) {
        // The action and the panel are copied out of the record before the panel is closed, so
        // nothing below has to read the record again.
        int32_t action = record->action;
        panel_t *panel = record->page->panel;
        if (panel) {
            UI_ClosePanel(panel, -1);
            // Action 0 means a plain message, which is left to close in the ordinary way; only a
            // message with an action to run is taken down at once.
            if (action) {
                panel->widget->destroy_requested = 1;
            }
        }
        if (action) {
            Com_ExecuteAction(action, Com_GetActionValue(action), nullptr, nullptr, 0, 0);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static confirm_t *AttachRecord(page_t *page, wg_proc_t handler, int32_t action) {
    confirm_t *record = (confirm_t *)UI_AttachPageRecord(page, handler, sizeof(confirm_t));
    record->action = action;
    return record;
}

// The midpoint of the window is only a starting position. The panel has no content yet, so callers
// must call UI_CenterPanel once its size is set.
static panel_t *CentredPanel(int32_t id) {
    return UI_CreatePanel(id, nullptr, nullptr, UI_PanelWindowWidth() / 2, UI_PanelWindowHeight() / 2, 0);
}

panel_t *UI_ShowMessage(const char16_t *title, const char16_t *text) { return UI_ShowMessageThen(title, text, 0); }

panel_t *UI_ShowMessageThen(const char16_t *title, const char16_t *text, int32_t action) {
    panel_t *panel = CentredPanel(PANEL_MESSAGE);
    page_t *page = UI_CurrentPage(panel);
    UI_SetPageTitle(page, PAGE_FIRST, title);
    UI_SetPageButton(page, MESSAGE_CMD_GOT_IT, textComGotIt);
    AttachRecord(page, UI_MessagePanelProc, action);

    i_list_t *list = FillingList(page->widget);
    Spacer(list, MESSAGE_SPACER);
    UI_AddWrappedRows(list, text, MESSAGE_WRAP_WIDTH, MESSAGE_LINE_HEIGHT, MESSAGE_LINE_LIMIT);
    Spacer(list, MESSAGE_SPACER);
    // Width and height are taken from the list, so every row and both spacers must be in it by
    // now.
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
    UI_CenterPanel(panel);
    return panel;
}

// ---- confirmation ---------------------------------------------------------------------------------

int32_t UI_ConfirmPanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    confirm_t *record = (confirm_t *)WG_GetData(widget);
    ASSERT(record != nullptr);
    if (record && (message == CONFIRM_CMD_CONFIRM || message == CONFIRM_CMD_CANCEL)) {
        // Only confirming runs the action; cancelling goes straight to the close. The order is the
        // reverse of the message panel's: here the action runs while the panel is still open.
        if (message == CONFIRM_CMD_CONFIRM) {
            Com_ExecuteAction(record->action, Com_GetActionValue(record->action), nullptr, nullptr, 0, 0);
        }
        if (record->page->panel) {
            UI_ClosePanel(record->page->panel, -1);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Null text counts as zero width, so a missing text or button caption adds nothing to the panel
// width.
static int32_t Width(const char16_t *text) { return text ? R_TextWidth(text, 0, Str_WideLength(text)) : 0; }

panel_t *UI_ShowConfirm(const char16_t *title, const char16_t *text, const char16_t *confirm_text, int32_t action) {
    panel_t *panel = CentredPanel(PANEL_CONFIRM);
    page_t *page = UI_CurrentPage(panel);
    UI_SetPageTitle(page, PAGE_FIRST, title);
    UI_SetPageButton(page, CONFIRM_CMD_CONFIRM, confirm_text);
    UI_SetPageButton2(page, CONFIRM_CMD_CANCEL, textComCancel);
    AttachRecord(page, UI_ConfirmPanelProc, action);

    // The text is one label that is not split by the wrapping helpers, so a longer text makes the
    // panel wider while its page height stays fixed.
    i_text_t *label = I_CreateTextEx(page->widget, text ? text : u"", TF_CENTER_X | TF_CENTER_Y);
    WG_SetLeft(label->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(label->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(label->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(label->widget, WG_EDGE_BOTTOM, 0);
    label->widget->hit_testable = 0;
    int32_t text_width = Width(text), buttons = Width(confirm_text) + Width(textComCancel);
    // The wider of the text and the two captions together decides. Unscaled, a text of 300 over
    // captions of 80 and 60 gives 300 + 110 = 410; a text of 100 gives 140 + 110 = 250.
    int32_t width = (text_width > buttons ? text_width : buttons) + UI_Scale(CONFIRM_EXTRA_WIDTH);
    UI_SetPanelWidth(panel, nullptr, 0, width);
    UI_SetPanelHeight(panel, nullptr, 0, UI_Scale(CONFIRM_PAGE_HEIGHT));
    UI_CenterPanel(panel);
    return panel;
}
