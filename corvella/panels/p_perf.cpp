// The waiting pages of the tools: the magic wand, the paint bucket, select
// all and the copy to the clipboard or a paste from it. Each lives exactly
// as long as the work it waits for: it closes itself on the first think
// after the work ended, and closing it earlier cancels the work, so no
// flood, selection pass, copy or paste is left running behind a closed
// page. Also the warning before a save into a cloud folder and the live
// performance figures.
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_export.h"
#include "corvella/panels/p_new_file.h"
#include "corvella/panels/p_local.h"
#include "server/sv_file.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "server/sv_select_all.h"
#include "utilities/framelog.h"
#include "utilities/stringz.h"
#include "win/win_stats.h"
#include "win/win_language.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_thread.h"

const char16_t *textWaitForMagicWandToFinish = u"Waiting for magic wand to finish";
const char16_t *textWaitForPaintBucketToFinish = u"Waiting for paint bucket to finish";
const char16_t *textWaitForSelectAllToFinish = u"Waiting for select all to finish";
const char16_t *textWaitCopyingDataToClipboard = u"Copying data to clipboard";
const char16_t *textWaitPastingPicture = u"Pasting the picture";

#define WAIT_ROW 34
#define WAIT_PADDING 4
#define CLIPBOARD_WIDTH 340
#define CLIPBOARD_HEIGHT 60

#define TYPED_AHEAD_KEYS 16

// Keys typed while the work runs are the person's next steps (Ctrl+A, then
// Ctrl+C at once): the page keeps the presses of shortcut keys with their
// modifiers and runs them once the work is done, in the order typed. Closing
// the page cancels the work and what was typed after it.
struct typed_ahead_t {
    int32_t count;
    int32_t modifiers[TYPED_AHEAD_KEYS];
    int32_t keys[TYPED_AHEAD_KEYS];
};

struct tool_wait_t {
    page_t *page;
    typed_ahead_t typed;
};

struct wait_clipboard_page_t {
    page_t *page;
    int32_t paste;  // waits for a paste rather than a copy
    // Its work ended: the page may still be going when the person starts
    // the next copy or paste, which is not this page's to cancel.
    int32_t ended;
    i_text_t *message;
    i_text_t *percent_text;
    i_progress_t *progress;
    typed_ahead_t typed;
};

static int32_t Waiting(const page_t *page) { return page->panel == nullptr || page->panel->state != PANEL_STATE_CLOSING; }

static void Close(page_t *page) {
    if (Waiting(page)) {
        UI_ClosePage(page);
    }
}

// Enter and Escape answer the page itself; a repeat or a release runs
// nothing the press did not.
static int32_t KeepTypedKey(typed_ahead_t *typed, int32_t key, int32_t state) {
    if (key == KEY_ENTER || key == KEY_ESCAPE) {
        return 0;
    }
    int32_t modifiers = VI_GetHeldModifierKeys();
    shortcut_t *shortcut = IN_FindShortcut(modifiers, key);
    if (state == KEY_PRESS && shortcut != nullptr && shortcut->action != 0 && typed->count < TYPED_AHEAD_KEYS) {
        typed->modifiers[typed->count] = modifiers;
        typed->keys[typed->count++] = key;
    }
    return 1;
}

static void Done(page_t *page, typed_ahead_t *typed) {
    Close(page);
    // A key may start work with a waiting page of its own: the keys after
    // it are not this page's to run twice.
    typed_ahead_t run = *typed;
    typed->count = 0;
    for (int32_t i = 0; i < run.count; i++) {
        IN_RunShortcut(run.modifiers[i], run.keys[i], KEY_PRESS);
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
    if (record && message == MSG_KEY) {
        return KeepTypedKey(&record->typed, a, b);
    }
    if (record && message == MSG_THINK && SV_GetFloodKind() == 0) {
        Done(record->page, &record->typed);
    } else if (message == MSG_DESTROY && SV_GetFloodKind() != 0) {
        SV_CancelFlood();
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_WaitSelectAllPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    tool_wait_t *record = (tool_wait_t *)WG_GetData(widget);
    if (record && message == MSG_KEY) {
        return KeepTypedKey(&record->typed, a, b);
    }
    if (record && message == MSG_THINK && SV_GetSelectWorkMode() == 0 && SV_GetFloodKind() == 0) {
        Done(record->page, &record->typed);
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

// The bar counts the whole copy, the building of the clipboard's formats
// included, and reads 100 % only once the clipboard holds the picture: a
// percentage rounded up would stand at 100 % through the last of the work.
// A paste's bar counts the bytes read against the size their owner
// announced, then the picture's rows decoded.
static void RefreshClipboard(wait_clipboard_page_t *record) {
    int32_t running = record->paste ? SV_PasteRunning() : SV_SampleRunning();
    float progress = !running ? 1.0f : record->paste ? SV_GetPasteProgress() : SV_GetSampleProgress();
    progress = running && progress > 0.999f ? 0.999f : progress;
    char16_t percent[32];
    MT_SnPrintfWide(percent, 32, u"%d%%", (int)(progress * 100.0f));
    I_TextSet(record->message, UI_WithDots(record->paste ? textWaitPastingPicture : textWaitCopyingDataToClipboard));
    I_TextSet(record->percent_text, percent);
    record->progress->fraction = progress;
}

int32_t UI_WaitClipboardPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_clipboard_page_t *record = (wait_clipboard_page_t *)WG_GetData(widget);
    if (record && message == MSG_KEY) {
        return KeepTypedKey(&record->typed, a, b);
    }
    if (record && message == MSG_THINK) {
        RefreshClipboard(record);
        if (!record->ended && (record->paste ? Com_FinishPaste() != 0 : !SV_SampleRunning())) {
            record->ended = 1;
            Done(record->page, &record->typed);
        }
    } else if (message == MSG_DESTROY && record && !record->ended && record->paste) {
        SV_CancelPaste();
    } else if (message == MSG_DESTROY && record && !record->ended && SV_IsRunning()) {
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
    record->paste = SV_PasteUnderWay();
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

// ---- "/info-save-cloud/" ------------------------------------------------------------------

const char16_t *textInfoCloudSaveWarning = u"Warning";
const char16_t *textInfoCloudSaveChooseAnotherFolder = u"Choose another folder";
const char16_t *textInfoIllTakeTheRisk = u"I'll take the risk";
const char16_t *textInfoCloudSaveBoilerplate =
    u"Saving a file directly to a cloud folder (Dropbox, OneDrive, Google Drive) is risky. This is because Corvella "
    u"uses the file as a database and make many small changes. Please save your file to another folder. After you "
    u"have closed Corvella you can safely move the file to a cloud folder.";

#define CLOUD_PANEL_WIDTH 500
#define CLOUD_WRAP_WIDTH 400
#define CLOUD_LINE_HEIGHT 30
#define CLOUD_LINE_LIMIT 512
#define CLOUD_SPACER 10

struct cloud_warning_page_t {
    page_t *page;
};

int32_t UI_CloudWarningPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    cloud_warning_page_t *record = (cloud_warning_page_t *)WG_GetData(widget);
    if (record && (message == CLOUD_WARNING_CMD_CHOOSE_FOLDER || message == CLOUD_WARNING_CMD_TAKE_RISK)) {
        if (record->page->panel) {
            UI_ClosePanel(record->page->panel, -1);
        }
        if (message == CLOUD_WARNING_CMD_CHOOSE_FOLDER) {
            com_pending_save_path[0] = 0;
            Com_ExecuteAction(ACTION_FILE_SAVE_AS, Com_GetActionValue(ACTION_FILE_SAVE_AS), nullptr, nullptr, 0, 0);
        } else {
            Com_SavePending();
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static void CloudSpacer(i_list_t *list) { I_ListAddRow(list, ROW_HEIGHT, UI_Scale(CLOUD_SPACER), ROW_TAGS_END); }

void UI_BuildCloudWarningPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_CloudWarningPageProc, sizeof(cloud_warning_page_t));
    UI_SetPageTitle(page, direction, textInfoCloudSaveWarning);
    UI_SetPageButton(page, CLOUD_WARNING_CMD_CHOOSE_FOLDER, textInfoCloudSaveChooseAnotherFolder);
    UI_SetPageButton2(page, CLOUD_WARNING_CMD_TAKE_RISK, textInfoIllTakeTheRisk);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, nullptr, 0, UI_Scale(CLOUD_PANEL_WIDTH));
    }
    i_list_t *list = I_CreateList(page->widget, 0);
    CloudSpacer(list);
    UI_AddWrappedRows(list, textInfoCloudSaveBoilerplate, CLOUD_WRAP_WIDTH, CLOUD_LINE_HEIGHT, CLOUD_LINE_LIMIT);
    CloudSpacer(list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
}

// ---- "/performance/" ----------------------------------------------------------------------

const char16_t *textPerformance = u"Performance";
// Abbreviations read the same in every language: not translated.
static const char16_t *textPerformanceFPS = u"FPS";
static const char16_t *textPerformanceCPU = u"CPU";
const char16_t *textPerformanceMem = u"Mem";
const char16_t *textPerformanceEngine = u"Engine";
const char16_t *textPerformanceDatabase = u"Database";
const char16_t *textSyncUnsynchronized = u"Unsynchronized";
const char16_t *textPerformanceNotValid = u"not valid";

#define PERF_GRAPH_WIDTH 228
#define PERF_GRAPH_HEIGHT 44
#define PERF_MARGIN 8
#define PERF_ROW 32
// "MB" here is 1,024,000 bytes, as in the program's other read-outs.
#define PERF_BYTES_PER_MB 1024000.0

// The open performance pages, around this sentinel.
static performance_page_t performance_pages = {nullptr, &performance_pages, &performance_pages, nullptr, nullptr,
                                               nullptr, nullptr, nullptr};

static const char16_t *EngineText(void) {
    if (!host_values.auto_save && SV_HasFileName() && SV_GetStatus(nullptr) == SV_STATUS_UNCOMMITTED) {
        return textSyncUnsynchronized;
    }
    return Com_GetServerStatusText();
}

void UI_WritePerformancePages(void) {
    if (performance_pages.next == &performance_pages) {
        return;
    }
    char16_t fps[32], cpu[32], mem[32], database[32];
    MT_SnPrintfWide(fps, 32, u"%.0f", (double)win_last_second[WIN_COUNT_FRAMES]);
    if (win_timer_period) {
        MT_SnPrintfWide(cpu, 32, u"%.1f%%", win_cpu_share * 100.0);
    } else {
        Str_WideCopy(cpu, textPerformanceNotValid, 32);
    }
    MT_SnPrintfWide(mem, 32, u"%.1f MB", (double)MT_GetWorkingSetSize() / PERF_BYTES_PER_MB);
    MT_SnPrintfWide(database, 32, u"%.1f MB", SV_IsRunning() ? SV_GetFileSize() / 1000.0 : 0.0);
    const char16_t *engine = EngineText();
    for (performance_page_t *r = performance_pages.next; r != &performance_pages; r = r->next) {
        I_RowSetValueText(r->fps_row, fps);
        I_RowSetValueText(r->cpu_row, cpu);
        I_RowSetValueText(r->mem_row, mem);
        I_RowSetValueText(r->engine_row, engine);
        I_RowSetValueText(r->database_row, database);
    }
}

int32_t UI_PerformancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    performance_page_t *record = (performance_page_t *)WG_GetData(widget);
    switch (message) {
    case MSG_DESTROY:
        if (record && record->next) {
            record->prev->next = record->next;
            record->next->prev = record->prev;
            record->next = record->prev = nullptr;
        }
        break;
    case MSG_PAINT_BEGIN:
        FrameLog_Begin("WG_Paint( performance )");
        break;
    case MSG_PAINT_END:
        FrameLog_End();
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildPerformancePage(page_t *page, uint32_t direction) {
    performance_page_t *record =
        (performance_page_t *)UI_AttachPageRecord(page, UI_PerformancePageProc, sizeof(performance_page_t));
    UI_SetPageTitle(page, direction, textPerformance);
    widget_t *graph = UI_CreateLagometer(page->widget, UI_Scale(PERF_GRAPH_WIDTH));
    WG_SetLeft(graph, WG_EDGE_LEFT, 0);
    WG_SetRight(graph, WG_EDGE_WIDTH, UI_Scale(PERF_GRAPH_WIDTH));
    WG_SetTop(graph, WG_EDGE_TOP, 0);
    WG_SetBottom(graph, WG_EDGE_HEIGHT, UI_Scale(PERF_GRAPH_HEIGHT));
    i_list_t *list = I_CreateList(page->widget, 0);
    list->margin_left = list->margin_right = UI_Scale(PERF_MARGIN);
    WG_SetTop(list->widget, WG_EDGE_TOP, UI_Scale(PERF_GRAPH_HEIGHT));
    i_row_t **rows[] = {&record->fps_row, &record->cpu_row, &record->mem_row, &record->engine_row,
                        &record->database_row};
    const char16_t *labels[] = {textPerformanceFPS, textPerformanceCPU, textPerformanceMem, textPerformanceEngine,
                                textPerformanceDatabase};
    for (int32_t i = 0; i < 5; i++) {
        *rows[i] = I_ListAddRow(list, ROW_TEXT, labels[i], ROW_HEIGHT, UI_Scale(PERF_ROW), ROW_TAGS_END);
    }
    record->next = performance_pages.next;
    record->prev = &performance_pages;
    performance_pages.next->prev = record;
    performance_pages.next = record;
    win_frame_readouts = UI_WritePerformancePages;
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list) + UI_Scale(PERF_GRAPH_HEIGHT));
    UI_WritePerformancePages();
}
