// The waiting pages of the tools: the magic wand, the paint bucket, select
// all and the copy to the clipboard. Each lives exactly as long as the work
// it waits for: it closes itself on the first think after the work ended,
// and closing it earlier cancels the work, so no flood, selection pass or
// copy is left running behind a closed page.
#include "corvella/panels/p_export.h"
#include "corvella/panels/ui_panel_local.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_select_all.h"
#include "win/win_mt_sprintf.h"

static const char16_t *textWaitForMagicWandToFinish = u"Waiting for magic wand to finish";
static const char16_t *textWaitForPaintBucketToFinish = u"Waiting for paint bucket to finish";
static const char16_t *textWaitForSelectAllToFinish = u"Waiting for select all to finish";
static const char16_t *textWaitCopyingDataToClipboard = u"Copying data to clipboard";

#define WAIT_ROW 34
#define WAIT_PADDING 4
#define CLIPBOARD_WIDTH 340
#define CLIPBOARD_HEIGHT 60

struct tool_wait_t {
    page_t *page;
};

struct wait_clipboard_page_t {
    page_t *page;
    i_text_t *message;
    i_text_t *percent_text;
    i_progress_t *progress;
};

static int32_t Waiting(const page_t *page) { return page->panel == nullptr || page->panel->state != PANEL_STATE_CLOSING; }

static void Close(page_t *page) {
    if (Waiting(page)) {
        UI_ClosePage(page);
    }
}

static void BuildToolWait(page_t *page, uint32_t direction, wg_proc_t handler, const char16_t *message) {
    UI_AttachPageRecord(page, handler, sizeof(tool_wait_t));
    UI_SetPageTitle(page, direction, ui_product_name);
    i_list_t *list = UI_PageTextList(page->widget, UI_WithDots(message), UI_Scale(WAIT_ROW + 2 * WAIT_PADDING));
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

int32_t UI_WaitFloodPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    tool_wait_t *record = (tool_wait_t *)WG_GetData(widget);
    if (record && message == MSG_THINK && SV_GetFloodKind() == 0) {
        Close(record->page);
    } else if (message == MSG_DESTROY && SV_GetFloodKind() != 0) {
        SV_CancelFlood();
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_WaitSelectAllPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    tool_wait_t *record = (tool_wait_t *)WG_GetData(widget);
    if (record && message == MSG_THINK && SV_GetSelectWorkMode() == 0 && SV_GetFloodKind() == 0) {
        Close(record->page);
    } else if (message == MSG_DESTROY) {
        sv_select_work.mode = 0;
        if (SV_GetFloodKind() != 0) {
            SV_CancelFlood();
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWaitMagicWandPage(page_t *page, uint32_t direction) {
    BuildToolWait(page, direction, UI_WaitFloodPageProc, textWaitForMagicWandToFinish);
}

void UI_BuildWaitPaintBucketPage(page_t *page, uint32_t direction) {
    BuildToolWait(page, direction, UI_WaitFloodPageProc, textWaitForPaintBucketToFinish);
}

void UI_BuildWaitSelectAllPage(page_t *page, uint32_t direction) {
    BuildToolWait(page, direction, UI_WaitSelectAllPageProc, textWaitForSelectAllToFinish);
}

// ---- "/wait-clipboard/" -------------------------------------------------------------------

static void RefreshClipboard(wait_clipboard_page_t *record) {
    float progress = SV_GetSampleState() != 0 ? SV_GetSampleProgress() : 0.0f;
    char16_t percent[32];
    MT_SnPrintfWide(percent, 32, u"%.0f%%", (double)(progress * 100.0f));
    I_TextSet(record->message, UI_WithDots(textWaitCopyingDataToClipboard));
    I_TextSet(record->percent_text, percent);
    record->progress->fraction = progress;
}

int32_t UI_WaitClipboardPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_clipboard_page_t *record = (wait_clipboard_page_t *)WG_GetData(widget);
    if (record && message == MSG_THINK) {
        if (SV_GetSampleState() == 0) {
            Close(record->page);
        }
        RefreshClipboard(record);
    } else if (message == MSG_DESTROY && sv.running) {
        SV_CancelSample();
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_text_t *ClipboardLabel(widget_t *parent, uint32_t flags) {
    i_text_t *label = I_CreateTextEx(parent, u"", flags);
    UI_Hex(label->color, 0xF3F3F3);
    label->widget->hit_testable = 0;
    WG_SetLeft(label->widget, WG_EDGE_LEFT, UI_Scale(12));
    WG_SetRight(label->widget, WG_EDGE_RIGHT, UI_Scale(12));
    WG_SetTop(label->widget, WG_EDGE_TOP, UI_Scale(2));
    WG_SetBottom(label->widget, WG_EDGE_HEIGHT, UI_Scale(20));
    return label;
}

void UI_BuildWaitClipboardPage(page_t *page, uint32_t direction) {
    wait_clipboard_page_t *record =
        (wait_clipboard_page_t *)UI_AttachPageRecord(page, UI_WaitClipboardPageProc, sizeof(wait_clipboard_page_t));
    UI_SetPageTitle(page, direction, ui_product_name);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, nullptr, 0, UI_Scale(CLIPBOARD_WIDTH));
    }
    UI_SetPageHeight(page, 0, UI_Scale(CLIPBOARD_HEIGHT));
    record->message = ClipboardLabel(page->widget, TF_CENTER_Y);
    record->percent_text = ClipboardLabel(page->widget, TF_CENTER_Y | TF_RIGHT);
    record->progress = I_CreateProgress(page->widget);
    WG_SetLeft(record->progress->widget, WG_EDGE_LEFT, UI_Scale(12));
    WG_SetRight(record->progress->widget, WG_EDGE_RIGHT, UI_Scale(12));
    WG_SetTop(record->progress->widget, WG_EDGE_TOP, UI_Scale(24));
    WG_SetBottom(record->progress->widget, WG_EDGE_HEIGHT, UI_Scale(24));
    RefreshClipboard(record);
}
