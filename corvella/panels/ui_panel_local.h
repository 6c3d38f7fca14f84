// What the panel modules share among themselves.
#pragma once

#include "corvella/panels/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"

// Finds the ribbon label segment that carries a panel id, with its
// horizontal centre and bottom edge in window pixels; null when none does.
// The ribbon fills it when it is built; until then panels open centred.
typedef void *(*ui_segment_finder_t)(int32_t id, int32_t *x, int32_t *y);
extern ui_segment_finder_t ui_find_panel_segment;

int32_t UI_PanelWindowWidth(void);
int32_t UI_PanelWindowHeight(void);
int32_t UI_PanelLeft(const panel_t *panel);
int32_t UI_PanelTop(const panel_t *panel);
void UI_PlacePanel(panel_t *panel, int32_t left, int32_t top);
// Starts (or retargets) an edge animation of a widget, keeping the edge's mode.
void UI_AnimateEdge(widget_t *widget, int32_t edge, wg_easing_t ease, float rate, int32_t target);
void UI_UnlinkPanel(panel_t *panel);
// Stores the panel's current page path under its settings key, if it has one.
void UI_StorePanelPath(panel_t *panel);
int32_t UI_PanelHeightFor(const panel_t *panel, int32_t page_height);
// Gives a panel the footer band when it has none: the content ends above
// it and the panel grows by it, so that what goes into the footer never
// lies over the page.
void UI_GivePanelFooter(panel_t *panel);
// Widens the panel when its title, as it stands now, is too long for it.
void UI_FitPanelTitle(panel_t *panel, int32_t animate);
// A page slot: a container with a 1-pixel top frame band.
widget_t *UI_CreateSlot(widget_t *parent);
// Places the two slots of a two-slot container for the slide's progress;
// frees the old page once it settles. 1 while the slide runs.
int32_t UI_SlideSlots(widget_t *slot[2], page_t *page[2], int32_t current, int32_t *direction, float *progress,
                      float rate, int32_t ms, int32_t width);

// A list of one-row messages: a spacer, the text rows and a spacer.
i_list_t *UI_PageTextList(widget_t *page_widget, const char16_t *text, int32_t row_height);
// Rows of centred lines of the text wrapped to `width` (interface pixels at
// 100 %), `line_height` each, at most `limit` (up to 512) units a line.
void UI_AddWrappedRows(i_list_t *list, const char16_t *text, int32_t width, int32_t line_height, int32_t limit);
// Text items across `parent`, one for each line of `text` wrapped to
// `width` (window pixels), `line_height` apart from `top` down, with the
// text flags and, when not null, the colour. With a null parent the lines
// are only counted. Gives the number of lines.
int32_t UI_AddWrappedLines(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t line_height,
                           uint32_t flags, const float *color);
// A yellow band of warning text across `parent` at `top`: the text wrapped
// to `width` (window pixels) in lines of their own, and the band at least
// `min_height` high. Gives the band's height.
int32_t UI_AddWarningBand(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t min_height);
// Sliders of hue, saturation and value bound to `hsv`, each on a track of
// the colour, from *cursor down (moved past them); `changed` (or null) is
// set when one is dragged.
void UI_AddHsvSliders(widget_t *parent, float hsv[3], int32_t *changed, int32_t *cursor);
// A row at `top` with the "Transparent" checkbox over its first 100 pixels,
// bound to `transparent`; `changed` (or null) is set when it is clicked.
widget_t *UI_AddTransparentRow(widget_t *parent, int32_t top, int32_t height, int32_t *transparent,
                               int32_t *changed);
// The three private-use characters that the renderer draws as running dots.
const char16_t *UI_WithDots(const char16_t *text);
// A word set into running text, as in "(pen mode)": in lower case, except
// in German, whose nouns keep their capital.
const char16_t *UI_InRunningText(const char16_t *word);

// Copies a page path, cut to 260 characters; a null path gives the empty one.
void UI_CopyPath(char out[PAGE_PATH_SIZE], const char *path);

// Makes the page widget with its handler and a zeroed private record of
// `size` bytes whose first word is the page.
void *UI_AttachPageRecord(page_t *page, wg_proc_t handler, int32_t size);

// Frees both page records of a panel or mount that is being destroyed: the
// page widgets, its descendants, are already gone and are not touched.
void UI_DropPages(page_t *pages[2]);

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
// Pins a list's four edges to its parent's.
void UI_StretchListOverPage(i_list_t *list);
// Stretches a page's list over the page and sizes the page to it (animated
// unless the page is the panel's first).
void UI_FinishPageList(page_t *page, uint32_t direction, i_list_t *list);
// Moves a row of a page's list to display position `position` (the end
// when past it) and numbers the rows again.
void UI_MoveListRow(i_list_t *list, i_row_t *row, int32_t position);
