// The two pages on the road of a document's life: "/recovery/", shown at
// start when an earlier run left an unsaved file behind, and "/save/", shown
// when the user closes a document that is not fully saved.
//
// Work is never lost on the way out: "/save/" only lets the program end
// without saving when the user says so ("Don't save"); every other path
// either keeps the window or waits for the storage to hold everything.
// Naming an untitled document does not block the main thread: the page
// watches the engine's rename answers on each think, so frames keep being
// drawn, and a storage that fails ends the program with its own error text.
#include <stdio.h>
#include <unistd.h>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"

const char16_t *textRecoveryOpenUnsavedFile = u"Open unsaved file";
const char16_t *textRecoveryDeleteIt = u"Delete it";
const char16_t *textRecoveryCorvellaDidntShutdownCorrectly =
    u"Corvella didn't shut down correctly. Open last unsaved file?";
const char16_t *textRecoveryCorvellaWasAskedToClose =
    u"Corvella was asked to close and kept your unsaved file. Open it?";
const char16_t *textRecoveryKeptDidntShutdownCorrectly =
    u"Corvella didn't shut down correctly. Your work on \"%ls\" was kept in a file of its own. Open it?";
const char16_t *textRecoveryKeptWasAskedToClose =
    u"Corvella was asked to close and kept your work on \"%ls\" in a file of its own. Open it?";
const char16_t *textRecoveryDeleteKeptQuestion =
    u"This file may be the only whole copy of your work on \"%ls\". Delete it for good?";
const char16_t *textComSave = u"Save";
const char16_t *textComDontSave = u"Don't save";
const char16_t *textComDoYouWantToSaveChangesTo = u"Do you want to save changes to %s?";
extern const char16_t *textSaveTitle;
const char16_t *textComUntitled = u"Untitled";

#define DOCUMENT_ROW_HEIGHT 60

// ---- recovery -------------------------------------------------------------------------------

struct document_page_t {
    page_t *page;
    int32_t rename_pending;  // a rename was sent and its answer has not come yet
};

static document_page_t *Attach(page_t *page, wg_proc_t handler) {
    return (document_page_t *)UI_AttachPageRecord(page, handler, sizeof(document_page_t));
}

static void Close(document_page_t *record) {
    if (record->page->panel) {
        UI_ClosePanel(record->page->panel, -1);
    }
}

static void DeleteRecoveryFile(void) {
    char name[4096];
    if (com_recovery_path[0] && MT_PathToSystem(name, sizeof(name), com_recovery_path)) {
        unlink(name);  // a file that is already gone is as good as deleted
    }
    Com_ForgetEndedRun(com_recovery_path);
}

enum { RECOVERY_CMD_OPEN = 1001, RECOVERY_CMD_DELETE = 1002 };

// The second question before a kept copy goes: its answer deletes the file
// and closes the recovery page with it; Cancel leaves the page as it was.
static int32_t DeleteKeptProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == CONFIRM_CMD_CONFIRM) {
        DeleteRecoveryFile();
        panel_t *recovery = UI_FindPanel(PANEL_RECOVERY);
        if (recovery != nullptr) {
            UI_ClosePanel(recovery, -1);
        }
        message = CONFIRM_CMD_CANCEL;  // the panel closes as on Cancel, running no action
    }
    return UI_ConfirmPanelProc(widget, message, a, b, p);
}

// A kept copy of a named document may be the only whole copy of that work
// (its own file another program wrote over): deleting it asks once more. An
// untitled document's file goes at once.
static void AskToDeleteKept(void) {
    char16_t text[COM_RECOVERY_PATH_SIZE + 256];
    if (MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])), textRecoveryDeleteKeptQuestion,
                        Str_WideFileName(com_recovery_path)) < 0) {
        return;
    }
    panel_t *panel = UI_ShowConfirm(ui_product_name, text, textRecoveryDeleteIt, 0);
    page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
    if (page != nullptr && page->widget != nullptr) {
        page->widget->handler = DeleteKeptProc;
    }
}

int32_t UI_RecoveryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    document_page_t *record = (document_page_t *)WG_GetData(widget);
    if (record && message == RECOVERY_CMD_OPEN) {
        if (com_recovery_path[0]) {
            Com_OpenFileInNewProcess(com_recovery_path);
        }
        Close(record);
    } else if (record && message == RECOVERY_CMD_DELETE && SV_IsShelteredFile(com_recovery_path)) {
        AskToDeleteKept();
    } else if (record && message == RECOVERY_CMD_DELETE) {
        DeleteRecoveryFile();
        Close(record);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildRecoveryPage(page_t *page, uint32_t direction) {
    Attach(page, UI_RecoveryPageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    UI_SetPageButton(page, RECOVERY_CMD_OPEN, textRecoveryOpenUnsavedFile);
    UI_SetPageButton2(page, RECOVERY_CMD_DELETE, textRecoveryDeleteIt);
    // A run that was asked to close kept the file on purpose; only one that
    // crashed did not shut down correctly. A kept copy of a named document
    // is named: the person knows the work by it.
    int ended = Com_WasEndedRun(com_recovery_path);
    const char16_t *text = ended ? textRecoveryCorvellaWasAskedToClose : textRecoveryCorvellaDidntShutdownCorrectly;
    char16_t named[COM_RECOVERY_PATH_SIZE + 256];
    if (SV_IsShelteredFile(com_recovery_path) &&
        MT_SnPrintfWide(named, (int)(sizeof(named) / sizeof(named[0])),
                        ended ? textRecoveryKeptWasAskedToClose : textRecoveryKeptDidntShutdownCorrectly,
                        Str_WideFileName(com_recovery_path)) >= 0) {
        text = named;
    }
    i_list_t *list = UI_PageTextList(page->widget, text, DOCUMENT_ROW_HEIGHT);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}

// ---- save -------------------------------------------------------------------------------------

// The document's file name for the question: the part after the last "/" or
// "\" (a kept document's too), or "Untitled" while the document has no name.
const char16_t *UI_SaveQuestionName(void) {
    static char16_t path[MT_PATH_SIZE];
    if (!SV_GetDocumentName(path)) {
        return textComUntitled;
    }
    const char16_t *name = path;
    for (const char16_t *c = path; *c; c++) {
        if (*c == u'/' || *c == u'\\') {
            name = c + 1;
        }
    }
    return name;
}

// The storage failed while the page waited: the program ends with the
// storage's own words when it left any.
static void QuitOnStorageFailure(void) {
    char *error = Print_TakeLastError();
    if (error && error[0]) {
        Com_QuitWithError(error);
    } else {
        Com_QuitWithError("Unknown error");
    }
    if (error) {
        Mem_Free(error);
    }
}

static void WatchRename(document_page_t *record) {
    if (!record->rename_pending) {
        return;
    }
    if (SV_HasFailed()) {
        record->rename_pending = 0;
        QuitOnStorageFailure();
        return;
    }
    if (SV_CountUnacknowledged(SV_COUNT_RENAMES) > 0) {
        return;
    }
    record->rename_pending = 0;
    // A refused copy leaves the file lost: nothing would ever be saved.
    if (SV_HasFileName() && !SV_WorkWaitsForSave()) {
        UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
    }
}

// 0 when the command must not go on (a cancelled dialog). A document whose
// file went away goes back under its own name when that is free, else
// where the person chooses; until then nothing of it is saved.
static int Save(document_page_t *record) {
    if (SV_HasFileName() && !SV_WorkWaitsForSave()) {
        UI_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
        return 1;
    }
    if (record->rename_pending) {
        return 1;  // the name is on its way; the wait page follows by itself
    }
    char16_t start[MT_PATH_SIZE], chosen[MT_PATH_SIZE] = {0};
    static const char16_t filter[] = u"Corvella (*.cvl)\0*.cvl\0All Files\0*.*\0";
    int own_name = SV_HasFileName() && Com_LostDocumentCanGoBack(chosen);
    if (!own_name) {
        Com_SaveDialogStart(start);
        if (!Win_SaveFileDialog(chosen, start, textSaveTitle, filter, u"cvl")) {
            return 0;
        }
    }
    SV_Rename(chosen);
    record->rename_pending = 1;
    WatchRename(record);
    return 1;
}

// The Cancel button sends PAGE_CMD_CANCEL.
enum { SAVE_CMD_SAVE = 1001, SAVE_CMD_DONT_SAVE = 1002 };

int32_t UI_SavePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    document_page_t *record = (document_page_t *)WG_GetData(widget);
    if (record) {
        switch (message) {
        case MSG_THINK:
            WatchRename(record);
            break;
        case SAVE_CMD_SAVE:
            if (!Save(record)) {
                return 1;
            }
            break;
        case SAVE_CMD_DONT_SAVE:
            Com_Quit();
            break;
        case PAGE_CMD_CANCEL:
            Close(record);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildSavePage(page_t *page, uint32_t direction) {
    Attach(page, UI_SavePageProc);
    UI_SetPageTitle(page, direction, ui_product_name);
    UI_SetPageButton(page, SAVE_CMD_SAVE, textComSave);
    UI_SetPageButton2(page, SAVE_CMD_DONT_SAVE, textComDontSave);
    UI_SetPageCancelButton(page);
    const char16_t *question = Com_FormatW(textComDoYouWantToSaveChangesTo, UI_SaveQuestionName());
    i_list_t *list = UI_PageTextList(page->widget, question, DOCUMENT_ROW_HEIGHT);
    UI_SetPageWidth(page, 0, list);
    UI_SetPageHeight(page, 0, I_ListGetHeight(list));
}
