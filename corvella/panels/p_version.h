// The version history and the software update pages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "corvella/shell/ui_panel.h"

#define UI_VERSION_COUNT 20

// One release; the table runs oldest first and its last row is this build.
struct version_record_t {
    int32_t major;
    int32_t minor;
    int32_t maintenance;
    int32_t reserved;
    const char *version_text;
    const char *release_date;
    const char *page_path;
    const char *web_page;  // below the about link's address, or null
};

extern const version_record_t ui_version_table[UI_VERSION_COUNT];

const version_record_t *UI_FindVersion(const char *path);
// The full address of a release's web page into `out`; null when it has none.
const char *UI_VersionWebAddress(const version_record_t *record, char *out, size_t size);

void UI_BuildVersionPage(page_t *page, uint32_t direction);
void UI_BuildVersionLogPage(page_t *page, uint32_t direction);
enum { VERSION_CMD_OPEN = 1001 };  // p: the release's page path
enum { VERSION_LOG_CMD_BACK = 1001, VERSION_LOG_CMD_LINK = 1002 };
int32_t UI_VersionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_VersionLogPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// The update panel's pages: the entry page of "/update/", and the pages it
// goes on to.
void UI_BuildUpdateCheckPage(page_t *page, uint32_t direction);
void UI_BuildUpdateOfferPage(page_t *page, uint32_t direction);
void UI_BuildUpdateLatestPage(page_t *page, uint32_t direction);
void UI_BuildUpdateDownloadPage(page_t *page, uint32_t direction);
void UI_BuildUpdateRestartPage(page_t *page, uint32_t direction);
void UI_BuildUpdateErrorPage(page_t *page, uint32_t direction);
// What the error page says of a download's DT_FAILURE_*; empty for none.
const char16_t *UI_UpdateFailureText(int32_t failure);
void UI_BuildNewVersionPage(page_t *page, uint32_t direction);
enum { UPDATE_OFFER_CMD_UPDATE = 1001, UPDATE_OFFER_CMD_NOT_NOW = 1002 };
enum { NEW_VERSION_CMD_CHANGES = 1001 };
enum { UPDATE_ERROR_CMD_PROXY = 1001 };  // the failed download's page
int32_t UI_UpdateCheckPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_UpdateOfferPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_UpdateDownloadPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_NewVersionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The build key the entry page chose.
extern char ui_chosen_build[1024];
// 1 when the chosen build is offered as a preview: a preview build, or a
// rollout build whose group does not hold this machine.
int UI_IsPreviewOffer(const char *key);
