// Waiting pages: modal pages that keep the user informed while the storage
// thread or the image engine finishes work the user asked for, and offer a
// way out. Each polls the engine on every think of its page widget and
// closes itself, or goes on to the next step, once the work is done.
//
// No page here ends the program by itself except on the user's word ("Close
// without saving"); the save-and-quit page closes the window only through
// the ordinary close action once the storage holds everything.
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_export.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "utilities/math.h"
#include "utilities/mt_reserve.h"
#include "utilities/mt_sprintf.h"
#include "utilities/stringz.h"
#include "win/win_keys.h"

const char16_t *textWaitCorvellaIsCopyingFile = u"Corvella is copying the file";
const char16_t *textWaitKeepUsingCvlWhileSaving = u"Keep using Cvl while saving";
const char16_t *textWaitSkipSaveAndKeepUsingCvl = u"Skip save and keep using Cvl";
const char16_t *textWaitCvlMustFinishAllPendingWork = u"Corvella must finish all pending work before it can save";
const char16_t *textWaitCloseWithoutSaving = u"Close without saving";
const char16_t *textWaitCorvellaMustFinish = u"Corvella must finish all pending work before closing";
const char16_t *textWaitCorvellaMustFinishExport = u"Corvella must finish the export before closing";
const char16_t *textWaitStopExportAndClose = u"Stop the export and close";
const char16_t *textWaitWritingFileToDisk = u"Writing file to disk";
const char16_t *textWaitResizingAndWriting = u"Resizing and writing file to disk";
const char16_t *textWaitExportingDataToFile = u"Exporting data to file";
const char16_t *textWaitCalculatingPixels = u"Calculating pixels";
extern const char16_t *textComCancel;
extern const char16_t *textFileSaveAs;

#define WAIT_ROW_HEIGHT 34
#define WAIT_WRAP_WIDTH 400
#define WAIT_LINE_HEIGHT 30
#define WAIT_LINE_LIMIT 256
#define WAIT_LINES_GAP 8
#define WAIT_STATUS_SIZE 1024
#define EXPORT_WIDTH 340
#define EXPORT_HEIGHT 60
#define PROGRESS_INDETERMINATE_DOTS 7

struct wait_t {
    page_t *page;
    // The save-and-quit page offers Save as once the disk will not take the
    // work; it stays offered from then on.
    int32_t offers_save_as;
    // The page's rows: its own text, and below it the lines of the status
    // text while the footer has no room for it.
    i_list_t *list;
    // The status text as last laid out, and what of it the rows show (empty
    // while it stands in the footer); laid_out 0 lays it out anew.
    int32_t laid_out;
    char16_t status[WAIT_STATUS_SIZE];
    char16_t above[WAIT_STATUS_SIZE];
};

struct wait_export_t {
    page_t *page;
    i_text_t *label1;
    i_text_t *label2;
    i_progress_t *progress;
};

static int EngineSynchronized(void) { return SV_IsRunning() && SV_IsSynchronized(); }

// The page still waits: its panel has not begun to close. A closing panel's
// page keeps thinking while it fades, and must not act twice.
static int Waiting(const page_t *page) { return page->panel && page->panel->state != PANEL_STATE_CLOSING; }

static void ClosePageOf(page_t *page) {
    if (page->panel) {
        UI_ClosePanel(page->panel, -1);
    }
}

static wait_t *Attach(page_t *page, wg_proc_t handler) {
    return (wait_t *)UI_AttachPageRecord(page, handler, sizeof(wait_t));
}

// The page's own text, a row the status lines never clear.
static i_list_t *TextRow(page_t *page, const char16_t *text, int32_t padding) {
    i_list_t *list = UI_PageTextList(page->widget, text, WAIT_ROW_HEIGHT + 2 * padding);
    ((i_row_t *)list->rows.next)->keep = 1;
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
    return list;
}

// The engine's status text stands in the footer beside the buttons. Where
// the window has no room for it there (a long text such as the full disk's,
// a large interface scale, a third button), it goes on lines of its own
// above the buttons, as a message's text does: the page stays inside the
// window and every word of it is read. Laid out again only when the text or
// the room for it changes; the progress in it changes at every think.
static void ShowStatus(wait_t *record, int32_t animate) {
    page_t *page = record->page;
    if (!page->panel || !UI_IsPageCurrent(page)) {
        return;
    }
    const char16_t *status = Com_GetServerStatusText();
    UI_SetPageFooterText(page, status);
    const char16_t *above = u"";
    if (!UI_FooterFitsWindow(page->panel)) {
        UI_SetPageFooterText(page, nullptr);
        above = status;
    }
    int32_t moved = !record->laid_out || Str_WideCompare(above, record->above) != 0;
    if (!moved && Str_WideCompare(status, record->status) == 0) {
        return;
    }
    if (moved) {
        I_ListClear(record->list);
        UI_AddWrappedRows(record->list, above, WAIT_WRAP_WIDTH, WAIT_LINE_HEIGHT, WAIT_LINE_LIMIT);
        if (above[0] != 0) {
            I_ListAddRow(record->list, ROW_HEIGHT, UI_Scale(WAIT_LINES_GAP), 0);  // clear of the footer
        }
        UI_SetPageHeight(page, animate, I_ListGetHeight(record->list));
    }
    Str_WideCopy(record->status, status, WAIT_STATUS_SIZE);
    Str_WideCopy(record->above, above, WAIT_STATUS_SIZE);
    record->laid_out = 1;
    UI_SetPageWidth(page, animate, record->list);
}

// ---- "/wait-copy-file/" ---------------------------------------------------------------------

int32_t UI_WaitCopyFilePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_t *record = (wait_t *)WG_GetData(widget);
    if (record && message == MSG_THINK && Waiting(record->page) &&
        SV_CountUnacknowledged(SV_COUNT_CLONES) <= 0) {
        ClosePageOf(record->page);
        if (!EngineSynchronized()) {
            UI_OpenPanel(PANEL_WAIT_SAVING);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWaitCopyFilePage(page_t *page, uint32_t direction) {
    Attach(page, UI_WaitCopyFilePageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    TextRow(page, UI_WithDots(textWaitCorvellaIsCopyingFile), 4);
}

// ---- "/wait-saving/" ------------------------------------------------------------------------

enum { WAIT_SAVING_CMD_SKIP = 1001 };

int32_t UI_WaitSavingPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_t *record = (wait_t *)WG_GetData(widget);
    if (record && message == MSG_THINK) {
        if (EngineSynchronized() && Waiting(record->page)) {
            ClosePageOf(record->page);
        }
        ShowStatus(record, 1);
    } else if (record && message == WAIT_SAVING_CMD_SKIP) {
        ClosePageOf(record->page);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWaitSavingPage(page_t *page, uint32_t direction) {
    wait_t *record = Attach(page, UI_WaitSavingPageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    UI_SetPageButton2(page, WAIT_SAVING_CMD_SKIP,
                      host_values.auto_save ? textWaitKeepUsingCvlWhileSaving : textWaitSkipSaveAndKeepUsingCvl);
    record->list = TextRow(page, textWaitCvlMustFinishAllPendingWork, 8);
    ShowStatus(record, 0);
}

// ---- "/wait-saving-and-quit/" ---------------------------------------------------------------

enum {
    WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING = WAIT_SAVING_CMD_SKIP,
    WAIT_QUIT_CMD_CANCEL = 1002,
    WAIT_QUIT_CMD_SAVE_AS = 1004,
    WAIT_QUIT_CMD_STOP_EXPORT = 1005,
};

// The export the close waited for is over (written, failed or stopped): the
// close goes on as it would have without it, with this page or the save page
// anew when the document still waits for its file.
static void CloseAfterExport(wait_t *record) {
    ClosePageOf(record->page);
    Com_RunAction(ACTION_FILE_CLOSE);
}

// On a full disk the page would wait for room that may not come: the room
// kept for the end of the session serves a close as it serves the end, and
// is given back where the document lies, so the held work is written.
static void GiveTheRoomForTheEnd(void) {
    if (SV_IsDiskFull() && MT_DiskReserveLiesWith(SV_GetDocumentPath())) {
        MT_ReleaseDiskReserve(SV_GetDocumentPath());
    }
}

// Where the disk will not take the work the page would wait for room that
// may never come, and closing without saving would lose it: Save as puts
// the document on another disk, and the storage moves it there ahead of
// the writes the full disk holds, after which the close goes on as the
// close of a saved document. Save as takes the second button's place and
// Cancel moves to the page's own Cancel, so that no button the person may
// be reaching for turns into "Close without saving".
static void OfferSaveAs(wait_t *record) {
    if (!record->offers_save_as && SV_IsDiskFull()) {
        record->offers_save_as = 1;
        UI_SetPageButton2(record->page, WAIT_QUIT_CMD_SAVE_AS, textFileSaveAs);
        UI_SetPageCancelButton(record->page);
        // The wider footer may leave the status text no room beside it.
        record->laid_out = 0;
    }
    panel_t *panel = record->page->panel;
    if (record->offers_save_as && panel && panel->button2) {
        // A tool still at work refuses Save as until it is done.
        panel->button2->widget->enabled = Com_IsActionAvailable(ACTION_FILE_SAVE_AS) != 0;
    }
}

// Return does not press "Close without saving", the page's first button:
// a key pressed out of habit, or meant for the window the moment before,
// would throw away work that is only waiting to be written. The page keeps
// waiting; only a click leaves without it.
int32_t UI_WaitSavingAndQuitPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_t *record = (wait_t *)WG_GetData(widget);
    if (record && message == MSG_KEY && a == KEY_ENTER) {
        return 1;
    }
    if (record && message == MSG_THINK) {
        if (Waiting(record->page)) {
            GiveTheRoomForTheEnd();
            OfferSaveAs(record);
        }
        if (EngineSynchronized() && Waiting(record->page)) {
            // Work that went to the recovery folder meanwhile (another
            // program wrote into the file) has no place yet: the close asks
            // for one, once, and this page's wait is over.
            if (!SV_HasFileName()) {
                ClosePageOf(record->page);
            }
            Com_RunAction(ACTION_FILE_CLOSE);
        }
        ShowStatus(record, 1);
    } else if (record && message == WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING) {
        Com_Quit();
    } else if (record && (message == WAIT_QUIT_CMD_CANCEL || message == PAGE_CMD_CANCEL)) {
        ClosePageOf(record->page);
    } else if (record && message == WAIT_QUIT_CMD_SAVE_AS) {
        Com_RunAction(ACTION_FILE_SAVE_AS);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The close that waits for an export first: once the export is over the
// close goes on. Return presses nothing here either.
static int32_t WaitExportAndQuitPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_t *record = (wait_t *)WG_GetData(widget);
    if (record && message == MSG_KEY && a == KEY_ENTER) {
        return 1;
    }
    if (record && message == MSG_THINK) {
        if (Waiting(record->page) && !Com_IsExporting()) {
            CloseAfterExport(record);
        }
        ShowStatus(record, 1);
    } else if (record && (message == WAIT_QUIT_CMD_CANCEL || message == PAGE_CMD_CANCEL)) {
        ClosePageOf(record->page);
    } else if (record && message == WAIT_QUIT_CMD_STOP_EXPORT && Waiting(record->page)) {
        SV_CancelSample();
        CloseAfterExport(record);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Stopping the export loses no change of the document, so the way out says
// what it does give up.
static void BuildWaitExportAndQuitPage(page_t *page) {
    wait_t *record = Attach(page, WaitExportAndQuitPageProc);
    UI_SetPageButton(page, WAIT_QUIT_CMD_STOP_EXPORT, textWaitStopExportAndClose);
    UI_SetPageButton2(page, WAIT_QUIT_CMD_CANCEL, textComCancel);
    record->list = TextRow(page, textWaitCorvellaMustFinishExport, 8);
    ShowStatus(record, 0);
}

// The close waits for an export first, on a page of its own; then for the
// work to be saved.
void UI_BuildWaitSavingAndQuitPage(page_t *page, uint32_t direction) {
    UI_SetPageTitle(page, direction, ui_product_name);
    if (Com_IsExporting()) {
        BuildWaitExportAndQuitPage(page);
        return;
    }
    wait_t *record = Attach(page, UI_WaitSavingAndQuitPageProc);
    UI_SetPageButton(page, WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING, textWaitCloseWithoutSaving);
    UI_SetPageButton2(page, WAIT_QUIT_CMD_CANCEL, textComCancel);
    record->list = TextRow(page, textWaitCorvellaMustFinish, 8);
    OfferSaveAs(record);
    ShowStatus(record, 0);
}

// ---- "/wait-export/" --------------------------------------------------------------------------

// Engine frames a think of the page runs while tiles are still sampled.
// The page shows only progress: it gives the sampling up to three frame
// periods of every window frame, since a window frame under load (its
// picture drawn by the processor) took longer than the 8 ms the sampling
// got, and the export then took several times as long as the file's writing.
int32_t ui_wait_export_engine_ms = 48;

// While the file is written nothing can stop it any more: the panel stops
// being a floating one that could be closed.
static void LockWhileWriting(page_t *page) {
    panel_t *panel = page->panel;
    if (panel && SV_GetSampleState() == SV_SAMPLE_WRITING) {
        panel->flags &= ~PANEL_FLAG_FLOATING;
        panel->close_target = nullptr;
        panel->close_command = 0;
    }
}

static void SetPercent(i_text_t *label, float fraction) {
    char16_t text[32];
    MT_SnPrintfWide(text, 32, u"%.0f%%", (double)(fraction * 100.0f));
    I_TextSet(label, text);
}

static void UpdateExport(wait_export_t *record) {
    if (!SV_SampleRunning()) {
        return;
    }
    if (SV_GetSampleState() == SV_SAMPLE_WRITING) {
        I_TextSet(record->label1,
                  UI_WithDots(SV_SampleHasExportSize() ? textWaitWritingFileToDisk : textWaitResizingAndWriting));
        record->progress->fraction = 1.0f;
        record->progress->dot_count = PROGRESS_INDETERMINATE_DOTS;
        I_TextSet(record->label2, u"");
        return;
    }
    record->progress->dot_count = 0;
    float progress = 0;
    int32_t status = SV_IsRunning() ? SV_GetStatus(&progress) : 0;
    if (SV_IsRunning() && status >= 2) {
        float sample = SV_GetSampleProgress();
        I_TextSet(record->label1, UI_WithDots(textWaitExportingDataToFile));
        SetPercent(record->label2, sample);
        record->progress->fraction = sample;
    } else {
        I_TextSet(record->label1, UI_WithDots(textWaitCalculatingPixels));
        SetPercent(record->label2, progress);
        record->progress->fraction = progress;
    }
}

int32_t UI_WaitExportPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    wait_export_t *record = (wait_export_t *)WG_GetData(widget);
    if (record && message == MSG_THINK && Waiting(record->page)) {
        if (!SV_SampleRunning()) {
            ClosePageOf(record->page);
            Com_SetExportCountdown(3);
        } else {
            // Sampling advances one engine frame at a time, each bounded by
            // its deadline, and waits a frame for every round of tile reads:
            // at one engine frame per window frame the export took several
            // times as long as writing the file. The page gives the engine
            // part of its own frame as well, as the export page does in its
            // first 100 ms, sleeping there until each reply of the storage
            // thread; the window still gets its frame after it.
            UI_RunExportSampling(ui_wait_export_engine_ms);
            LockWhileWriting(record->page);
            UpdateExport(record);
        }
    } else if (record && message == MSG_DESTROY) {
        SV_CancelSample();
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_text_t *ExportLabel(widget_t *parent, uint32_t flags, int32_t top) {
    i_text_t *label = I_CreateTextEx(parent, u"", flags);
    UI_Hex(label->color, 0xF3F3F3);
    label->widget->hit_testable = 0;
    WG_SetLeft(label->widget, WG_EDGE_LEFT, UI_Scale(12));
    WG_SetRight(label->widget, WG_EDGE_RIGHT, UI_Scale(12));
    WG_SetTop(label->widget, WG_EDGE_TOP, top);
    WG_SetBottom(label->widget, WG_EDGE_HEIGHT, UI_Scale(20));
    return label;
}

void UI_BuildWaitExportPage(page_t *page, uint32_t direction) {
    UI_SetPageTitle(page, direction, ui_product_name);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, nullptr, 0, UI_Scale(EXPORT_WIDTH));
    }
    UI_SetPageHeight(page, 0, UI_Scale(EXPORT_HEIGHT));
    wait_export_t *record =
        (wait_export_t *)UI_AttachPageRecord(page, UI_WaitExportPageProc, sizeof(wait_export_t));
    widget_t *widget = page->widget;
    record->label1 = ExportLabel(widget, TF_CENTER_Y, UI_Scale(2));
    record->label2 = ExportLabel(widget, TF_CENTER_Y | TF_RIGHT, UI_Scale(2));
    record->progress = I_CreateProgress(widget);
    WG_SetLeft(record->progress->widget, WG_EDGE_LEFT, UI_Scale(12));
    WG_SetRight(record->progress->widget, WG_EDGE_RIGHT, UI_Scale(12));
    WG_SetTop(record->progress->widget, WG_EDGE_TOP, UI_Scale(24));
    WG_SetBottom(record->progress->widget, WG_EDGE_HEIGHT, UI_Scale(24));
    LockWhileWriting(page);
    UpdateExport(record);
}
