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
#include "win/win_keys.h"

const char16_t *textWaitCorvellaIsCopyingFile = u"Corvella is copying the file";
const char16_t *textWaitKeepUsingCvlWhileSaving = u"Keep using Cvl while saving";
const char16_t *textWaitSkipSaveAndKeepUsingCvl = u"Skip save and keep using Cvl";
const char16_t *textWaitCvlMustFinishAllPendingWork = u"Corvella must finish all pending work before it can save";
const char16_t *textWaitCloseWithoutSaving = u"Close without saving";
const char16_t *textWaitCorvellaMustFinish = u"Corvella must finish all pending work before closing";
const char16_t *textWaitWritingFileToDisk = u"Writing file to disk";
const char16_t *textWaitResizingAndWriting = u"Resizing and writing file to disk";
const char16_t *textWaitExportingDataToFile = u"Exporting data to file";
const char16_t *textWaitCalculatingPixels = u"Calculating pixels";
extern const char16_t *textComCancel;

#define WAIT_ROW_HEIGHT 34
#define EXPORT_WIDTH 340
#define EXPORT_HEIGHT 60
#define PROGRESS_INDETERMINATE_DOTS 7

struct wait_t {
    page_t *page;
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

static void TextRow(page_t *page, const char16_t *text, int32_t padding) {
    i_list_t *list = UI_PageTextList(page->widget, text, WAIT_ROW_HEIGHT + 2 * padding);
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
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
        UI_SetPageFooterText(record->page, Com_GetServerStatusText());
    } else if (record && message == WAIT_SAVING_CMD_SKIP) {
        ClosePageOf(record->page);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWaitSavingPage(page_t *page, uint32_t direction) {
    Attach(page, UI_WaitSavingPageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    UI_SetPageFooterText(page, Com_GetServerStatusText());
    UI_SetPageButton2(page, WAIT_SAVING_CMD_SKIP,
                      host_values.auto_save ? textWaitKeepUsingCvlWhileSaving : textWaitSkipSaveAndKeepUsingCvl);
    TextRow(page, textWaitCvlMustFinishAllPendingWork, 8);
}

// ---- "/wait-saving-and-quit/" ---------------------------------------------------------------

enum { WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING = WAIT_SAVING_CMD_SKIP, WAIT_QUIT_CMD_CANCEL = 1002 };

// On a full disk the page would wait for room that may not come: the room
// kept for the end of the session serves a close as it serves the end, and
// is given back where the document lies, so the held work is written.
static void GiveTheRoomForTheEnd(void) {
    if (SV_IsDiskFull() && MT_DiskReserveLiesWith(SV_GetDocumentPath())) {
        MT_ReleaseDiskReserve(SV_GetDocumentPath());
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
        UI_SetPageFooterText(record->page, Com_GetServerStatusText());
    } else if (record && message == WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING) {
        Com_Quit();
    } else if (record && message == WAIT_QUIT_CMD_CANCEL) {
        ClosePageOf(record->page);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildWaitSavingAndQuitPage(page_t *page, uint32_t direction) {
    Attach(page, UI_WaitSavingAndQuitPageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    UI_SetPageFooterText(page, Com_GetServerStatusText());
    UI_SetPageButton(page, WAIT_QUIT_CMD_CLOSE_WITHOUT_SAVING, textWaitCloseWithoutSaving);
    UI_SetPageButton2(page, WAIT_QUIT_CMD_CANCEL, textComCancel);
    TextRow(page, textWaitCorvellaMustFinish, 8);
}

// ---- "/wait-export/" --------------------------------------------------------------------------

static int SampleRunning(void) { return SV_GetSampleState() != 0; }
static int SampleWriting(void) { return SV_GetSampleState() == 2; }

// Engine frames a think of the page runs while tiles are still sampled.
// The page shows only progress: it gives the sampling up to three frame
// periods of every window frame, since a window frame under load (its
// picture drawn by the processor) took longer than the 8 ms the sampling
// got, and the export then took several times as long as the file's writing.
int32_t ui_wait_export_engine_ms = 48;

// An image is sampled into one rectangle; a PSD into one per layer and the
// merged picture last, whose size the writer compares with the export's.
static int SampleHasExportSize(void) {
    if (sv_sample.rect_count < 1) {
        return 0;
    }
    const sv_sample_rect_t *sampled = &sv_sample.rects[sv_sample.rect_count - 1];
    return sampled->width == sv_sample.target_width && sampled->height == sv_sample.target_height;
}

// While the file is written nothing can stop it any more: the panel stops
// being a floating one that could be closed.
static void LockWhileWriting(page_t *page) {
    panel_t *panel = page->panel;
    if (panel && SampleRunning() && SampleWriting()) {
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
    if (!SampleRunning()) {
        return;
    }
    if (SampleWriting()) {
        I_TextSet(record->label1,
                  UI_WithDots(SampleHasExportSize() ? textWaitWritingFileToDisk : textWaitResizingAndWriting));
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
        if (!SampleRunning()) {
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
