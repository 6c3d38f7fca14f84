// The software update pages: checking, the offer, nothing newer, the
// download's progress, the restart message and the error; and the page that
// greets the user once after an update.
//
// The pages only read the update's state and ask for a download through
// DT_StartDownloadBuild, whose single compare-and-swap decides whether one
// starts: pressing Update again, on a reopened panel or twice in a row,
// never starts a second download.
#include <string.h>

#include "corvella/app/com_dialog.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/panels/p_version.h"
#include "corvella/panels/p_local.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"
#include "win/win_keys.h"

// The panel moves along a chain of pages driven by MSG_THINK: the check page waits for a build
// list or a failure, then hands the panel to the offer, the latest-version note, the restart
// message or the error. Accepting the offer opens the download page, which polls dt_download until
// it is done or has failed. Two globals carry data between pages, ui_chosen_build and
// update_failure, and each must be set before the page that reads it is opened. Handlers act on
// the panel only while their page is current and the panel is not closing.
extern const char16_t *textHelpSoftware;
const char16_t *textUpdateCheckForUpdates = u"Checking for updates";
const char16_t *textUpdateANewVersionIsAvailable = u"A new version of Corvella is available";
const char16_t *textUpdateANewPreviewVersionIsAvailable = u"A new preview version of Corvella is available";
const char16_t *textUpdateWouldYouLikeToUpdateNow = u"Would you like to update now?";
const char16_t *textUpdateWarningPreviewVersion = u"Warning: preview version is not fully tested yet";
const char16_t *textUpdateButtonUpdate = u"Update";
const char16_t *textUpdateNotNow = u"Not now";
const char16_t *textUpdateDownloading = u"Downloading";
const char16_t *textUpdateYouAreRunningLatestVersion = u"You are running the latest version of Corvella";
const char16_t *textUpdateANewUpdateIsAvailableRestart = u"A new update is available, please restart Corvella";
const char16_t *textUpdateErrorCouldntDownloadUpdate = u"Error: Couldn't download update";
const char16_t *textUpdateProxyServer = u"Proxy server...";
// Why a download failed, by DT_FAILURE_*, under the error.
const char16_t *textUpdateFailureNotInstallable = u"This build can't be installed with the update settings";
const char16_t *textUpdateFailureNoCheck = u"Signatures can't be checked on this system";
const char16_t *textUpdateFailureUnreachable = u"The update server could not be reached";
const char16_t *textUpdateFailureNoSignature = u"The build's signature could not be downloaded";
const char16_t *textUpdateFailureDownload = u"The download was cut short";
const char16_t *textUpdateFailureDamaged = u"The download is damaged";
const char16_t *textUpdateFailureSignature =
    u"The downloaded build does not match its signature, so it was not installed";
const char16_t *textUpdateFailureWrite = u"The build could not be written beside Corvella";
const char16_t *textUpdateFailureNoServer = u"There is no update server to ask";
const char16_t *textUpdateWelcomeToNew = u"Welcome to a new version of Corvella! Want to know what's new?";

// These sizes are unscaled and go through UI_Scale where they are used.
#define UPDATE_ROW_HEIGHT 40
#define UPDATE_MIN_WIDTH 300
#define UPDATE_EXTRA_WIDTH 20
#define UPDATE_BUTTON_GAP 4
#define UPDATE_REASON_LINE 22

// The key of the offered build, written by the check page before the offer opens. The offer's
// builder reads it to choose its wording and its handler passes it to DT_StartDownloadBuild. It
// holds at most 1023 characters and the terminator.
char ui_chosen_build[1024];
// Why the error page's check or download failed (DT_FAILURE_*), kept for the
// page's builder, which may run again while the page shows.
static int32_t update_failure;

// The record of the pages whose handlers need nothing but their page.
struct update_page_t {
    page_t *page;
};

// Adds the two widgets that the download's thinks update in place, so progress does not rebuild
// the page.
struct update_download_page_t {
    page_t *page;
    i_text_t *percent_text;
    i_progress_t *progress;
};

static int32_t TextWidth(const char16_t *text) { return R_TextWidth(text, 0, Str_WideLength(text)); }

// One width is worked out from the texts of all the pages, so the panel keeps its width as it
// moves from one to the next. With a scale of 1 and a widest text of 360 the result is 380; with
// every text under 300 it is 320. The failure reasons are left out because they are wrapped to
// this width. A new text that must fit on one line belongs in the array.
static int32_t UpdatePageWidth(void) {
    const char16_t *texts[] = {textUpdateCheckForUpdates,
                               textUpdateANewPreviewVersionIsAvailable,
                               textUpdateANewVersionIsAvailable,
                               textUpdateWouldYouLikeToUpdateNow,
                               textUpdateWarningPreviewVersion,
                               textUpdateYouAreRunningLatestVersion,
                               textUpdateANewUpdateIsAvailableRestart,
                               textUpdateErrorCouldntDownloadUpdate};
    int32_t width = UI_Scale(UPDATE_MIN_WIDTH);
    for (const char16_t *text : texts) {
        int32_t w = TextWidth(text);
        width = w > width ? w : width;
    }
    return width + UI_Scale(UPDATE_EXTRA_WIDTH);
}

// Title and width shared by every update page.
static void BeginUpdatePage(page_t *page, uint32_t direction) {
    UI_SetPageTitle(page, PAGE_FIRST, textHelpSoftware);
    // A page built while another one is current must not resize the panel under it. The first page
    // passes no easing curve, the others pass Math_SmoothStep.
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f, UpdatePageWidth());
    }
}

// The label spans the page with 8 units free on either side, which is the 16 that the error and
// offer pages take off UpdatePageWidth for their wrapped texts. Changing the inset means changing
// those too. It takes no part in hit testing, so the mouse reaches the page behind it.
static i_text_t *Label(widget_t *parent, const char16_t *text, uint32_t flags, int32_t top, int32_t height) {
    i_text_t *label = I_CreateTextEx(parent, text, flags);
    label->widget->hit_testable = 0;
    WG_SetLeft(label->widget, WG_EDGE_LEFT, UI_Scale(8));
    WG_SetRight(label->widget, WG_EDGE_RIGHT, UI_Scale(8));
    WG_SetTop(label->widget, WG_EDGE_TOP, top);
    WG_SetBottom(label->widget, WG_EDGE_HEIGHT, height);
    return label;
}

// The guard before every change of page or close. A handler may still get messages after its page
// has been replaced or while the panel closes, and would otherwise move a panel that now shows
// something else.
static int Current(page_t *page) { return page->panel && UI_IsPageCurrent(page) && page->panel->state != PANEL_STATE_CLOSING; }

// For MSG_KEY the first argument is the key and the second its state; states other than KEY_PRESS
// do not count.
static int32_t IsReturn(int32_t message, int32_t key, int32_t state) {
    return message == MSG_KEY && key == KEY_ENTER && state == KEY_PRESS;
}

// A page that only tells something is done with when Return is pressed, as
// a note is: the panel closes.
static int32_t CloseOnReturn(widget_t *widget, int32_t message, int32_t a, int32_t b) {
    // The page is looked up from the widget and not from a record, so handlers with different
    // record types can share this. A result of 0 tells the caller to go on with the message.
    page_t *page = UI_PageOf(widget);
    if (!IsReturn(message, a, b) || !page || !Current(page)) {
        return 0;
    }
    UI_ClosePanel(page->panel, -1);
    return 1;
}

static int32_t UpdateNoticePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return CloseOnReturn(widget, message, a, b) ? 1 : WG_DefaultProc(widget, message, a, b, p);
}

// A page of one centred line, as high as its row. The handler set here closes on Return, so it
// suits only pages that offer no choice.
static void OneRowPage(page_t *page, uint32_t direction, const char16_t *text) {
    BeginUpdatePage(page, direction);
    UI_AttachPageRecord(page, UpdateNoticePageProc, sizeof(update_page_t));
    Label(page->widget, text, TF_CENTER_X | TF_CENTER_Y, 0, UI_Scale(UPDATE_ROW_HEIGHT));
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(UPDATE_ROW_HEIGHT));
}

// ---- the offer ---------------------------------------------------------------------------------

int UI_IsPreviewOffer(const char *key) {
    int channel = DT_GetBuildChannel(key, nullptr, nullptr);
    // A rollout build counts as a preview for a user outside the rollout, who then gets the
    // preview wording and the warning; for a user inside it the same key is an ordinary new
    // version. Stable builds give 0.
    return channel == DT_CHANNEL_PREVIEW || (channel == DT_CHANNEL_ROLLOUT && !DT_IsInRollout(key));
}

void UI_BuildUpdateLatestPage(page_t *page, uint32_t direction) {
    OneRowPage(page, direction, textUpdateYouAreRunningLatestVersion);
}

void UI_BuildUpdateRestartPage(page_t *page, uint32_t direction) {
    OneRowPage(page, direction, textUpdateANewUpdateIsAvailableRestart);
}

// A code without a case, DT_FAILURE_NONE among them, reaches the last return. The result is never
// null, so a caller may look at its first character straight away.
const char16_t *UI_UpdateFailureText(int32_t failure) {
    switch (failure) {
    case DT_FAILURE_NOT_INSTALLABLE:
        return textUpdateFailureNotInstallable;
    case DT_FAILURE_NO_CHECK:
        return textUpdateFailureNoCheck;
    case DT_FAILURE_UNREACHABLE:
        return textUpdateFailureUnreachable;
    case DT_FAILURE_NO_SIGNATURE:
        return textUpdateFailureNoSignature;
    case DT_FAILURE_DOWNLOAD:
        return textUpdateFailureDownload;
    case DT_FAILURE_DAMAGED:
        return textUpdateFailureDamaged;
    case DT_FAILURE_SIGNATURE:
        return textUpdateFailureSignature;
    case DT_FAILURE_WRITE:
        return textUpdateFailureWrite;
    case DT_FAILURE_NO_SERVER:
        return textUpdateFailureNoServer;
    }
    return u"";
}

// A download that failed may have failed at a proxy the user must name, so
// the error page leads to the proxy dialog.
static int32_t UpdateErrorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == UPDATE_ERROR_CMD_PROXY) {
        DT_OpenProxyDialog(nullptr);
        return 1;
    }
    // Everything but the proxy command is handled as on a plain notice, so Return closes this page
    // too.
    return UpdateNoticePageProc(widget, message, a, b, p);
}

// The error, then why the download failed, wrapped under it: the reason is
// what tells a build that is not the maker's from a network that failed.
void UI_BuildUpdateErrorPage(page_t *page, uint32_t direction) {
    // With the update host switched off nothing failed: the page says only
    // that, and offers no proxy, which could not help.
    if (update_failure == DT_FAILURE_NO_SERVER) {
        // OneRowPage attaches the plain notice handler, so the builder must return before it
        // attaches a second record below.
        OneRowPage(page, direction, textUpdateFailureNoServer);
        return;
    }
    BeginUpdatePage(page, direction);
    UI_AttachPageRecord(page, UpdateErrorPageProc, sizeof(update_page_t));
    UI_SetPageButton(page, UPDATE_ERROR_CMD_PROXY, textUpdateProxyServer);
    const char16_t *reason = UI_UpdateFailureText(update_failure);
    // Without a reason to show, the page shrinks to the single row of the other notices.
    if (!reason[0]) {
        Label(page->widget, textUpdateErrorCouldntDownloadUpdate, TF_CENTER_X | TF_CENTER_Y, 0,
              UI_Scale(UPDATE_ROW_HEIGHT));
        UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(UPDATE_ROW_HEIGHT));
        return;
    }
    int32_t line_height = UI_Scale(UPDATE_REASON_LINE);
    int32_t cursor = UI_Scale(UPDATE_ROW_HEIGHT - UPDATE_REASON_LINE / 2);
    Label(page->widget, textUpdateErrorCouldntDownloadUpdate, TF_CENTER_X | TF_CENTER_Y, 0, cursor);
    // The lines get a container inset like a label. Its top is that of the page, so cursor means
    // the same height in both.
    widget_t *lines = WG_Create(page->widget, WG_HERE);
    lines->hit_testable = 0;
    WG_SetLeft(lines, WG_EDGE_LEFT, UI_Scale(8));
    WG_SetRight(lines, WG_EDGE_RIGHT, UI_Scale(8));
    WG_SetTop(lines, WG_EDGE_TOP, 0);
    WG_SetBottom(lines, WG_EDGE_BOTTOM, 0);
    // The call gives the number of lines the reason was wrapped into, which turns into height
    // here.
    cursor += line_height * UI_AddWrappedLines(lines, reason, cursor, UpdatePageWidth() - UI_Scale(16), line_height,
                                               TF_CENTER_X | TF_CENTER_Y, nullptr);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor + UI_Scale(UPDATE_REASON_LINE / 2));
}

int32_t UI_UpdateOfferPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    update_page_t *record = (update_page_t *)WG_GetData(widget);
    // Return takes Update, the page's first choice.
    if (record && (message == UPDATE_OFFER_CMD_UPDATE || IsReturn(message, a, b)) && Current(record->page)) {
        UI_SetPanelPage(record->page->panel, PAGE_FORWARD, "/update//3/", UI_BuildUpdateDownloadPage);
        // The record is not used after the page change; the key comes from the global. The call's
        // outcome is not looked at here, since the download page reads progress and failure from
        // dt_download.
        DT_StartDownloadBuild(ui_chosen_build);
    } else if (record && message == UPDATE_OFFER_CMD_NOT_NOW && Current(record->page)) {
        UI_ClosePanel(record->page->panel, PANEL_CLOSE_SHRINK);
        // Set only when the user declines; choosing Update leaves it as it was.
        ui.update_hint_dismissed = 1;
    }
    // Return is used up even when the page is no longer current, while the button commands go on
    // to the default handler.
    if (IsReturn(message, a, b)) {
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static void OfferButton(page_t *page, const char16_t *text, int32_t command, int32_t top, int right_of_middle) {
    int32_t width = TextWidth(text) + UI_Scale(30);
    if (width < UI_Scale(PANEL_MIN_BUTTON_WIDTH)) {
        width = UI_Scale(PANEL_MIN_BUTTON_WIDTH);
    }
    int32_t gap = UI_Scale(UPDATE_BUTTON_GAP);
    i_button_t *button = I_CreateButton(page->widget, 0, 0, 0, 0);
    // Both edges are measured from the middle of the page, negative to the left. With a width of
    // 90 and a gap of 4 the left button runs from -94 to -4 and the right one from 4 to 94, which
    // leaves 8 between them.
    WG_SetLeft(button->widget, WG_EDGE_CENTER, right_of_middle ? gap : -gap - width);
    WG_SetRight(button->widget, WG_EDGE_CENTER, right_of_middle ? gap + width : -gap);
    // 6 above the button, its 28 and 6 below make up the UPDATE_ROW_HEIGHT of 40 that the offer
    // page adds for this row.
    WG_SetTop(button->widget, WG_EDGE_TOP, top + UI_Scale(6));
    WG_SetBottom(button->widget, WG_EDGE_HEIGHT, UI_Scale(28));
    I_ButtonSetLabel(button, text);
    // The command goes to the page's widget, where UI_UpdateOfferPageProc gets the id as its
    // message.
    button->widget->command_target = page->widget;
    button->widget->command_id = command;
}

void UI_BuildUpdateOfferPage(page_t *page, uint32_t direction) {
    BeginUpdatePage(page, direction);
    UI_AttachPageRecord(page, UI_UpdateOfferPageProc, sizeof(update_page_t));
    int preview = UI_IsPreviewOffer(ui_chosen_build);
    // The cursor runs down the page and ends as its height. With a scale of 1 it goes from 6 over
    // two lines of 22 to 50, and the buttons bring it to 90. A preview puts 4, the warning band
    // and 2 in between, so a band of 42 gives 138.
    int32_t cursor = UI_Scale(6);
    uint32_t centred = TF_CENTER_X | TF_CENTER_Y;
    Label(page->widget, preview ? textUpdateANewPreviewVersionIsAvailable : textUpdateANewVersionIsAvailable, centred,
          cursor, UI_Scale(22));
    cursor += UI_Scale(22);
    Label(page->widget, textUpdateWouldYouLikeToUpdateNow, centred, cursor, UI_Scale(22));
    cursor += UI_Scale(22);
    if (preview) {
        cursor += UI_Scale(4);
        // The band reports its own height, so a warning that wraps onto more lines pushes the
        // buttons down.
        cursor += UI_AddWarningBand(page->widget, textUpdateWarningPreviewVersion, cursor,
                                    UpdatePageWidth() - UI_Scale(16), UI_Scale(42));
        cursor += UI_Scale(2);
    }
    OfferButton(page, textUpdateButtonUpdate, UPDATE_OFFER_CMD_UPDATE, cursor, 0);
    OfferButton(page, textUpdateNotNow, UPDATE_OFFER_CMD_NOT_NOW, cursor, 1);
    cursor += UI_Scale(UPDATE_ROW_HEIGHT);
    UI_SetPageHeight(page, direction != PAGE_FIRST, cursor);
}

static void GoToError(panel_t *panel, uint32_t direction, int32_t failure) {
    // The reason is stored before the page change because the error page's builder reads it.
    update_failure = failure;
    UI_SetPanelPage(panel, direction, "/update//4E/", UI_BuildUpdateErrorPage);
}

// ---- the entry page ------------------------------------------------------------------------------

int32_t UI_UpdateCheckPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    update_page_t *record = (update_page_t *)WG_GetData(widget);
    if (CloseOnReturn(widget, message, a, b)) {
        return 1;
    }
    // A check that failed says so and why, instead of checking for ever: the
    // user can name a proxy there, and the Help menu asks again.
    int32_t failure = DT_GetFetchFailure();
    if (record && message == MSG_THINK && Current(record->page) && failure != DT_FAILURE_NONE) {
        // The builder sends its own think with a at 0, so a result known by then replaces the page
        // as a first page, without a transition. A later think with a above 0 moves forward to it.
        GoToError(record->page->panel, a > 0 ? PAGE_FORWARD : PAGE_FIRST, failure);
        return 1;
    }
    // As long as the list is empty the page stays on its checking text. The failure was tested
    // first, so it wins even over a list that has entries.
    if (record && message == MSG_THINK && Current(record->page) && dt_build_list.count > 0) {
        uint32_t direction = a > 0 ? PAGE_FORWARD : PAGE_FIRST;
        panel_t *panel = record->page->panel;
        // A finished download waits only for a restart, so it comes before any offer. One still
        // running does not stop the offer, and Update then leads to its progress.
        if (__atomic_load_n(&dt_download.state, __ATOMIC_SEQ_CST) == DT_DOWNLOAD_DONE) {
            UI_SetPanelPage(panel, direction, "/update//4/", UI_BuildUpdateRestartPage);
        } else {
            const char *offer = nullptr;
            // The order is the preference: the first channel with a build newer than the running
            // one wins, even if a later channel has a higher version. Running version 10 with
            // stable at 10, rollout at 11 and preview at 12, stable fails the strict comparison
            // and rollout is offered. A channel without a build gives null and is skipped.
            static const int channels[] = {DT_CHANNEL_STABLE, DT_CHANNEL_ROLLOUT, DT_CHANNEL_PREVIEW};
            for (int channel : channels) {
                const char *key = DT_FindNewestBuild(channel);
                if (key && DT_GetBuildVersion(key) > DT_OwnVersion()) {
                    offer = key;
                    break;
                }
            }
            if (offer) {
                // The length is capped at 1023 so that the terminator fits; a longer key would be
                // cut there.
                size_t n = strnlen(offer, sizeof(ui_chosen_build) - 1);
                memcpy(ui_chosen_build, offer, n);
                ui_chosen_build[n] = 0;
                UI_SetPanelPage(panel, direction, "/update//2/", UI_BuildUpdateOfferPage);
            } else {
                UI_SetPanelPage(panel, direction, "/update//2D/", UI_BuildUpdateLatestPage);
            }
        }
        // The page has just been replaced, so the message must not go on to the default handler
        // with this widget.
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildUpdateCheckPage(page_t *page, uint32_t direction) {
    UI_SetPageTitle(page, PAGE_FIRST, textHelpSoftware);
    if (page->panel && UI_IsPageCurrent(page)) {
        // Unlike the pages that follow, this one sets the panel's size without a curve, whatever
        // the direction.
        UI_SetPanelWidth(page->panel, nullptr, 0, UpdatePageWidth());
        UI_SetPanelHeight(page->panel, nullptr, 0, UI_Scale(UPDATE_ROW_HEIGHT));
    }
    UI_AttachPageRecord(page, UI_UpdateCheckPageProc, sizeof(update_page_t));
    Label(page->widget, UI_WithDots(textUpdateCheckForUpdates), TF_CENTER_X | TF_CENTER_Y, 0,
          UI_Scale(UPDATE_ROW_HEIGHT));
    UI_SetPageHeight(page, 0, UI_Scale(UPDATE_ROW_HEIGHT));
    // This must stay the last step: it needs the attached record, and if the answer is already
    // known it replaces the page while the builder is still running.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- the download ------------------------------------------------------------------------------

int32_t UI_UpdateDownloadPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    update_download_page_t *record = (update_download_page_t *)WG_GetData(widget);
    if (record && message == MSG_THINK && Current(record->page)) {
        // The state is loaded once, so all the branches judge the same value. In a state that none
        // of them names, the page keeps what it shows.
        int32_t state = __atomic_load_n(&dt_download.state, __ATOMIC_SEQ_CST);
        if (state == DT_DOWNLOAD_RUNNING) {
            int32_t progress = __atomic_load_n(&dt_download.progress, __ATOMIC_SEQ_CST);
            // Progress counts from 0 to 1023, and 1023 fills the bar. At 512 the fraction is about
            // 0.5005 and the text, rounded to whole percent, reads 50%.
            record->progress->fraction = (float)progress / 1023.0f;
            char16_t text[32];
            MT_SnPrintfWide(text, 32, u"%.0f%%", (double)progress * 100.0 / 1023.0);
            I_TextSet(record->percent_text, text);
        } else if (state == DT_DOWNLOAD_DONE) {
            UI_SetPanelPage(record->page->panel, PAGE_FORWARD, "/update//3/", UI_BuildUpdateRestartPage);
            return 1;
        } else if (state == DT_DOWNLOAD_ERROR) {
            // The reason is loaded only after the state has been seen as an error, so whoever sets
            // them must store the failure before the state.
            GoToError(record->page->panel, PAGE_FORWARD, __atomic_load_n(&dt_download.failure, __ATOMIC_SEQ_CST));
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildUpdateDownloadPage(page_t *page, uint32_t direction) {
    BeginUpdatePage(page, direction);
    update_download_page_t *record = (update_download_page_t *)UI_AttachPageRecord(
        page, UI_UpdateDownloadPageProc, sizeof(update_download_page_t));
    // This label and the percentage share one band of 30; the texts do not collide because one
    // starts at the left and the other ends at the right.
    Label(page->widget, Com_Cat2W(textUpdateDownloading, u"..."), TF_CENTER_Y, 0, UI_Scale(30));
    record->percent_text = Label(page->widget, u"0%", TF_RIGHT | TF_CENTER_Y, 0, UI_Scale(30));
    record->progress = I_CreateProgress(page->widget);
    WG_SetLeft(record->progress->widget, WG_EDGE_LEFT, UI_Scale(8));
    WG_SetRight(record->progress->widget, WG_EDGE_RIGHT, UI_Scale(8));
    WG_SetTop(record->progress->widget, WG_EDGE_TOP, UI_Scale(30));
    WG_SetBottom(record->progress->widget, WG_EDGE_HEIGHT, UI_Scale(10));
    // The terms are the text band, the bar below it and the space under the bar, 51 in all before
    // scaling. They must follow the positions set above.
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(30 + 10 + 11));
}

// ---- "/new-version/" ----------------------------------------------------------------------------

int32_t UI_NewVersionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    update_page_t *record = (update_page_t *)WG_GetData(widget);
    if (record && message == NEW_VERSION_CMD_CHANGES) {
        // The last entry of the table is the page that opens, so a new version has to be added at
        // the end.
        UI_PageGoTo(record->page, PAGE_FORWARD, ui_version_table[UI_VERSION_COUNT - 1].page_path);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildNewVersionPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_NewVersionPageProc, sizeof(update_page_t));
    UI_SetPageTitle(page, direction, ui_product_name);
    i_list_t *list = I_CreateList(page->widget, LIST_HL_PRESS);
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(list->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, 0);
    // The list is laid out by hand here, without UI_FinishPageList, so it has to be told itself to
    // send its row commands to the page.
    list->notify = page->widget;
    // The flags are cast because the compiler does not convert variable arguments to the type a
    // tag expects.
    I_ListAddRow(list, ROW_TEXT, textUpdateWelcomeToNew, ROW_TEXT_FLAGS, (int32_t)(TF_CENTER_X | TF_CENTER_Y),
                 ROW_ICON_RIGHT, R_FindImage("cvl_page_arrow_right.png"), ROW_HEIGHT, UI_Scale(42), ROW_CLICK_CMD,
                 NEW_VERSION_CMD_CHANGES, ROW_TAGS_END);
    // The page takes its size from the list, so the row has to be added before this.
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}
