// The "/about/" page and the empty page.
#include <string.h>

#include "corvella/panels/p_local.h"
#include "utilities/mt_sprintf.h"
#include "utilities/assertion.h"
#include "utilities/mt_variable.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "win_version.h"

// Lays out a page of centred text rows and answers its two commands. The builder attaches the
// record and the page procedure, then adds the OK button and a clickable address row. Both report
// back to the page widget, where the procedure closes the panel or passes the configured address
// to a replaceable opener.
const char16_t *const ui_product_name = u"Corvella";

const char16_t *textComOk = u"OK";
extern const char16_t *textHelpAbout;
const char16_t *textAboutVersionLine = u"%i.%i.%i %s desktop";
const char16_t *textAboutTagline = u"A painting program made by its painters";
const char16_t *textAboutThanks = u"Thanks to everyone who tried the beta";

#define ABOUT_WIDTH 320

// The argument list holds attribute and value pairs ended by a 0; this row has a height and no
// text.
static void Spacer(i_list_t *list, int32_t height) { I_ListAddRow(list, ROW_HEIGHT, UI_Scale(height), 0); }

// ---- about ------------------------------------------------------------------------------------------

static void OpenWithSystem(const char *address) { Win_OpenAddress(address); }

// Link clicks go through this pointer, so another handler can be put in place; when it is null a
// click opens nothing.
void (*ui_open_link)(const char *address) = OpenWithSystem;

// Looked up on each click, so a changed setting counts from the next one.
const char *UI_AboutLinkAddress(void) {
    return MT_GetVariableString("about_link_address", "https://corvella.org/");
}

// The builder never assigns page, yet the procedure reads it, so attaching the record has to fill
// it in.
struct about_t {
    page_t *page;
};

int32_t UI_AboutPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    about_t *about = (about_t *)WG_GetData(widget);
    ASSERT(about != nullptr);
    if (about && message == ABOUT_CMD_OK && about->page->panel) {
        UI_ClosePanel(about->page->panel, -1);
    } else if (about && message == ABOUT_CMD_LINK) {
        const char *address = UI_AboutLinkAddress();
        // Only a web address is handed to the system's opener.
        if (address[0] && (strncmp(address, "https://", 8) == 0 || strncmp(address, "http://", 7) == 0) && ui_open_link) {
            ui_open_link(address);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildAboutPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_AboutPageProc, sizeof(about_t));
    widget_t *widget = page->widget;
    UI_SetPageTitle(page, direction, textHelpAbout);
    if (page->panel) {
        UI_SetPanelWidth(page->panel, nullptr, 0, UI_Scale(ABOUT_WIDTH));
    }
    UI_SetPageButton(page, ABOUT_CMD_OK, textComOk);

    i_list_t *list = I_CreateList(widget, 0);
    UI_StretchListOverPage(list);
    Spacer(list, 6);
    uint32_t centred = TF_CENTER_X | TF_CENTER_Y;
    I_ListAddRow(list, ROW_TEXT, u"Corvella Beta", ROW_TEXT_FLAGS, (int32_t)(centred | TF_LARGE), ROW_HEIGHT,
                 UI_Scale(26), 0);
    char16_t version[128];
    char16_t platform[64];
    Str_Utf8ToWide(platform, CORVELLA_PLATFORM, 64);
    // The format's %s takes a wide string here, so the UTF-8 platform name is converted first.
    MT_SnPrintfWide(version, 128, textAboutVersionLine, CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR,
                    CORVELLA_VERSION_MAINTENANCE, platform);
    I_ListAddRow(list, ROW_TEXT, version, ROW_TEXT_FLAGS, (int32_t)centred, ROW_HEIGHT, UI_Scale(20), 0);
    I_ListAddRow(list, ROW_TEXT, textAboutTagline, ROW_TEXT_FLAGS, (int32_t)centred,
                 ROW_HEIGHT, UI_Scale(52), 0);
    I_ListAddRow(list, ROW_TEXT, textAboutThanks, ROW_TEXT_FLAGS, (int32_t)centred,
                 ROW_HEIGHT, UI_Scale(24), 0);
    I_ListAddRow(list, ROW_TEXT, u"corvella.org", ROW_TEXT_FLAGS, (int32_t)centred, ROW_HEIGHT, UI_Scale(22),
                 ROW_CLICK_CMD, ABOUT_CMD_LINK, 0);
    // Sends the address row's ABOUT_CMD_LINK to the page procedure.
    list->notify = widget;
    Spacer(list, 8);
    // Read after the last row is added. The row heights sum to 6 + 26 + 20 + 52 + 24 + 22 + 8 =
    // 158 before scaling.
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
}

void UI_BuildEmptyPage(page_t *page, uint32_t direction) {
    (void)page;
    (void)direction;
}
