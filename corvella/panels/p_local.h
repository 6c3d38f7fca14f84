// What the page modules share among themselves: the panel framework, the
// shell's furniture they use, and the small builders several pages share.
#pragma once

#include "corvella/panels/p_public.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_extern.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/shell/ui_public.h"

// Sliders of hue, saturation and value bound to `hsv`, each on a track of
// the colour, from *cursor down (moved past them); `changed` (or null) is
// set when one is dragged.
void UI_AddHsvSliders(widget_t *parent, float hsv[3], int32_t *changed, int32_t *cursor);
// A row at `top` with the "Transparent" checkbox over its first 100 pixels,
// bound to `transparent`; `changed` (or null) is set when it is clicked.
widget_t *UI_AddTransparentRow(widget_t *parent, int32_t top, int32_t height, int32_t *transparent,
                               int32_t *changed);
// A typed whole number: an optional sign and the leading decimal digits;
// no digits give 0. Large numbers stop growing long before they overflow.
int32_t UI_TypedNumber(const char16_t *text);
// A typed decimal number: the leading decimal form, a comma taken as the
// point; no digits (or a number too large to hold) give 0.
double UI_TypedDecimal(const char16_t *text);
// A row with a minus picture, a whole-number field ("%d" of `value`) and a
// plus picture at its right; the three send `minus`, `commit` (with the
// typed text) and `plus` to the page.
i_cell_t *UI_AddStepperRow(i_list_t *list, widget_t *page_widget, const char16_t *text, int32_t *value,
                           int32_t plus, int32_t commit, int32_t minus);
// Stretches a page's list over the page and sizes the page to it (animated
// unless the page is the panel's first).
void UI_FinishPageList(page_t *page, uint32_t direction, i_list_t *list);
// Moves a row of a page's list to display position `position` (the end
// when past it) and numbers the rows again.
void UI_MoveListRow(i_list_t *list, i_row_t *row, int32_t position);

// ---- about ------------------------------------------------------------------------------------

// Opens a web address in the user's browser; tests put their own in place.
extern void (*ui_open_link)(const char *address);
// The address the about page's link opens: the setting "about_link_address".
enum { ABOUT_CMD_OK = 1001, ABOUT_CMD_LINK = 1002 };
const char *UI_AboutLinkAddress(void);

// ---- the document, about and waiting pages ------------------------------------------------------

void UI_BuildEmptyPage(page_t *page, uint32_t direction);
void UI_BuildAboutPage(page_t *page, uint32_t direction);
void UI_BuildRecoveryPage(page_t *page, uint32_t direction);
void UI_BuildSavePage(page_t *page, uint32_t direction);
void UI_BuildWaitCopyFilePage(page_t *page, uint32_t direction);
void UI_BuildWaitSavingPage(page_t *page, uint32_t direction);
void UI_BuildWaitSavingAndQuitPage(page_t *page, uint32_t direction);
void UI_BuildWaitExportPage(page_t *page, uint32_t direction);

// The handlers of those pages.
int32_t UI_AboutPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_RecoveryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_SavePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitCopyFilePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitSavingPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitSavingAndQuitPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitExportPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Milliseconds of engine frames a think of "/wait-export/" runs while tiles are sampled.
extern int32_t ui_wait_export_engine_ms;
// The file name the save page asks about: "Untitled" for a new document.
const char16_t *UI_SaveQuestionName(void);

// The product's name, the title of the document pages.
extern const char16_t *const ui_product_name;
