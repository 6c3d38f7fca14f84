// Strokes painted through the window and found again on the screen, and the
// window a start opens on a document of the recovery folder.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/e2e_lib.h"

// A stroke from x0 to x1 painted along its row, on white paper just below it.
inline bool E2E_StrokeShown(const e2e_screen_t &s, int x0, int x1, int y) {
    return E2E_PaintedOnRow(s, x0 + 10, x1 - 10, y) > (x1 - x0) / 2 && E2E_PaintedOnRow(s, x0 + 10, x1 - 10, y + 20) == 0;
}

// Strokes one below the other across the middle of a window.
struct strokes_t {
    int x0 = 0, x1 = 0, top = 0;
    explicit strokes_t(const e2e_window_box_t &box)
        : x0(box.x + box.width / 4), x1(box.x + box.width * 3 / 4), top(box.y + box.height * 3 / 10) {}
    int Y(int k) const { return top + k * 40; }
    bool Paint(int k) const {
        E2E_Stroke(x0, x1, Y(k));
        return E2E_WaitFor([&] { return Shown(E2E_Screenshot(), k); });
    }
    bool Shown(const e2e_screen_t &s, int k) const { return E2E_StrokeShown(s, x0, x1, Y(k)); }
};

// Waits for the window "Open unsaved file" started (another process of the
// program: watched, not waited for) to show its document with the first
// `count` strokes; its window is in `opened`.
inline ::testing::AssertionResult E2E_OpenedWithStrokes(e2e_program_t &opened, int count) {
    if (!E2E_WaitFor([&] {
            std::vector<unsigned long> ids = E2E_ProgramWindows();
            opened.window = ids.empty() ? 0 : ids[0];
            return opened.window != 0 && opened.Title().find("%") != std::string::npos;
        })) {
        return ::testing::AssertionFailure() << "no window on the kept document";
    }
    strokes_t strokes(E2E_WindowGeometry(opened.window));
    if (!E2E_WaitFor([&] {
            e2e_screen_t s = E2E_Screenshot();
            for (int k = 0; k < count; k++) {
                if (!strokes.Shown(s, k)) {
                    return false;
                }
            }
            return true;
        })) {
        return ::testing::AssertionFailure() << "not every stroke shows";
    }
    return ::testing::AssertionSuccess();
}
