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
// only part of the screen in its blue, wide and about a row high.
e2e_rect_t E2E_FindSelectedRow(const e2e_screen_t &s);

// The paint label's opacity gauge at 100 %: the rightmost run of gauge fill
// near the top of the screen (the size gauge beside it is nearly empty).
// Found() false when none shows; y0 == y1 is its row.
e2e_rect_t E2E_FindFullOpacityGauge(const e2e_screen_t &s);
