// The interface's parts found on a screenshot: the interface scale follows
// the screen, so tests find positions on the screen instead of computing
// them. Each finder answers "not found" (-1, empty, Found() false) rather
// than guessing, and is looked for again in the next frame by E2E_WaitFor.
#pragma once

#include <functional>
#include <vector>

#include "tests/e2e/e2e_lib.h"

// Middles of the runs of rows from y0 up to y1 (not included) on which
// `on` holds, top to bottom.
std::vector<int> E2E_RunMiddles(int y0, int y1, const std::function<bool(int)> &on);
// Middles of the lines of text (pixels of luma above 150) in a band of
// columns [x0, x1) between rows y0 and y1.
std::vector<int> E2E_TextRows(const e2e_screen_t &s, int x0, int x1, int y0, int y1);

struct e2e_span_t {
    int from, to;
};
// Runs of label letters (luma 180 and up on the dark chrome and panels)
// along a row, joined where the gap between them is at most `gap` pixels.
std::vector<e2e_span_t> E2E_WordsOnRow(const e2e_screen_t &s, int x0, int x1, int y, int gap);

// The menu bar's middle row, -1 when none shows.
int E2E_MenuBarY(const e2e_screen_t &s, const e2e_window_box_t &box);
// The left edge of the menu bar's first label (File); -1 when none shows.
int E2E_FileLabelX(const e2e_screen_t &s, const e2e_window_box_t &box, int bar_y);

// The selected row of an open panel (the layer panel, the line panel): the
// only part of the screen in its blue, wide and about a row high (below
// `most_height` pixels: rows are 68 high at 200 %).
e2e_rect_t E2E_FindSelectedRow(const e2e_screen_t &s, int most_height = 60);

// The lit tool button's dark square (40 interface pixels high; its darkest
// run, which is found, over 30 of them) down column x of the tool bar
// between rows y0 and y1; top -1 when none shows.
struct e2e_lit_t {
    int top = -1, bottom = -1;
    int Center() const { return (top + bottom) / 2; }
    int Height() const { return bottom - top + 1; }
};
e2e_lit_t E2E_FindLitButton(const e2e_screen_t &s, int x, int y0, int y1);

// The topmost slider handle inside a box: a light run of 12 to 30 rows in
// some column (the labels' letters are shorter); false when none shows.
bool E2E_TopSliderHandle(const e2e_screen_t &s, const e2e_rect_t &box, int *hx, int *hy);

// The paint label's opacity gauge at 100 %: the rightmost run of gauge fill
// near the top of the screen (the size gauge beside it is nearly empty).
// Found() false when none shows; y0 == y1 is its row.
e2e_rect_t E2E_FindFullOpacityGauge(const e2e_screen_t &s);

// An open drop-down menu within `reach` pixels across of a point: the box
// of its grey, #414141; Found() false while none shows.
e2e_rect_t E2E_FindMenu(const e2e_screen_t &s, int x, int y, int reach);

// A document page (the save page, the recovery page) is a modal panel
// centred in the window; its body, #424242, is the only part of the screen
// of that grey near the window's middle.
struct e2e_page_t {
    bool found = false;
    int body_top = 0, body_bottom = 0;  // rows of the body at the centre column
    int left = 0, right = 0;            // the body's columns just below the title bar
};
e2e_page_t E2E_FindPage(const e2e_screen_t &s, const e2e_window_box_t &box);
// Waits until a page shows (or none does).
bool E2E_WaitForPage(const e2e_window_box_t &box, bool shown);
// The centres of the page footer's buttons from the right (Cancel first),
// and in `row` the screen row they were found on.
std::vector<int> E2E_FooterButtons(const e2e_screen_t &s, const e2e_page_t &page, int *row);
// Closes the window of a changed untitled document and answers the save
// page "Don't save", its second footer button from the right; the program
// is to end then.
::testing::AssertionResult E2E_CloseWithoutSaving(const e2e_window_box_t &box);
// A page's wide footer button (the export page's Export): below the
// window's middle, the middle row of the first light band, 15 to 59 rows
// high, down the column x (clear of the label's letters); -1 while none
// shows.
int E2E_FindWideButton(const e2e_screen_t &s, const e2e_window_box_t &box, int x);
// With File > Export chosen on an endless canvas: drags the area to export
// across the window and presses the export page's Export once the page
// stands still.
::testing::AssertionResult E2E_ExportDraggedArea(const e2e_window_box_t &box);
