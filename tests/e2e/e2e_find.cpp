#include "tests/e2e/e2e_find.h"

#include <stdlib.h>

#include <algorithm>

std::vector<int> E2E_RunMiddles(int y0, int y1, const std::function<bool(int)> &on) {
    std::vector<int> middles;
    int start = -1;
    for (int y = y0; y <= y1; y++) {
        bool inside = y < y1 && on(y);
        if (inside && start < 0) {
            start = y;
        } else if (!inside && start >= 0) {
            middles.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return middles;
}

std::vector<int> E2E_TextRows(const e2e_screen_t &s, int x0, int x1, int y0, int y1) {
    return E2E_RunMiddles(y0, y1, [&](int y) {
        int brightest = 0;
        for (int x = x0; x < x1; x++) {
            brightest = std::max(brightest, s.Luma(x, y));
        }
        return brightest > 150;
    });
}

std::vector<e2e_span_t> E2E_WordsOnRow(const e2e_screen_t &s, int x0, int x1, int y, int gap) {
    std::vector<e2e_span_t> words;
    for (int x = x0; x < x1; x++) {
        if (s.Luma(x, y) < 180) {
            continue;
        }
        if (!words.empty() && x - words.back().to <= gap) {
            words.back().to = x;
        } else {
            words.push_back({x, x});
        }
    }
    return words;
}

// The second stretch of bar grey down a column right of the labels (the
// first is the title bar). The ribbon below may carry on in the same grey,
// so the menu bar is taken as high as the title bar.
int E2E_MenuBarY(const e2e_screen_t &s, const e2e_window_box_t &box) {
    int runs = 0, title_run = 0;
    for (int y = box.y, x = box.x + box.width * 3 / 4; y < box.y + 200; y++) {
        int run = 0;
        while (run < 100 && abs(s.Luma(x, y + run) - 0x52) <= 3) {
            run++;
        }
        if (run >= 15 && ++runs == 1) {
            title_run = run;
        } else if (run >= 15 && runs == 2) {
            return y + (run < title_run ? run : title_run) / 2;
        }
        y += run;
    }
    return -1;
}

int E2E_FileLabelX(const e2e_screen_t &s, const e2e_window_box_t &box, int bar_y) {
    int file_x = -1;
    for (int x = box.x + 1; x < box.x + 200 && file_x < 0; x++) {
        for (int y = bar_y - 5; y <= bar_y + 5; y++) {
            file_x = s.Luma(x, y) > 180 ? x : file_x;
        }
    }
    return file_x;
}

e2e_lit_t E2E_FindLitButton(const e2e_screen_t &s, int x, int y0, int y1) {
    e2e_lit_t best;
    for (int y = y0; y < y1; y++) {
        int run = 0;
        while (y + run < y1 && s.Luma(x, y + run) >= 0 && s.Luma(x, y + run) < 52) {
            run++;
        }
        if (run >= 25 && run > best.Height()) {
            best.top = y;
            best.bottom = y + run - 1;
        }
        y += run;
    }
    return best;
}

e2e_rect_t E2E_FindSelectedRow(const e2e_screen_t &s, int most_height) {
    e2e_rect_t box;
    int count = 0;
    for (int y = 0; y < E2E_SCREEN_H && !s.Empty(); y++) {
        for (int x = 0; x < E2E_SCREEN_W; x++) {
            e2e_rgb_t c = s.At(x, y);
            if (abs(c.r - 0x35) <= 8 && abs(c.g - 0x3B) <= 8 && abs(c.b - 0x83) <= 10) {
                count++;
                box.Add(x, y);
            }
        }
    }
    // A row is wide and about 34 pixels high; the icons and the name take
    // some pixels out of it.
    bool row = count > 1500 && box.x1 - box.x0 > 150 && box.y1 - box.y0 > 20 && box.y1 - box.y0 < most_height;
    return row ? box : e2e_rect_t{};
}

bool E2E_TopSliderHandle(const e2e_screen_t &s, const e2e_rect_t &box, int *hx, int *hy) {
    int best = E2E_SCREEN_H;
    for (int x = box.x0; x <= box.x1; x++) {
        for (int y = box.y0; y <= box.y1 && y < best; y++) {
            int run = 0;
            while (y + run <= box.y1 && s.Luma(x, y + run) > 200) {
                run++;
            }
            if (run >= 12 && run <= 30) {
                best = y;
                *hx = x;
                *hy = y + run / 2;
                break;
            }
            y += run;
        }
    }
    return best < E2E_SCREEN_H;
}

e2e_rect_t E2E_FindFullOpacityGauge(const e2e_screen_t &s) {
    auto fill = [&](int x, int y) {
        e2e_rgb_t c = s.At(x, y);
        return abs(c.r - 95) <= 12 && abs(c.g - 176) <= 12 && c.b >= 240;
    };
    e2e_rect_t gauge;
    for (int y = 0; y < 200 && !s.Empty(); y++) {
        for (int x = E2E_SCREEN_W - 1; x >= 0; x--) {
            if (!fill(x, y)) {
                continue;
            }
            int left = x;
            while (left > 0 && fill(left - 1, y)) {
                left--;
            }
            if (x - left >= 20 && (!gauge.Found() || x > gauge.x1)) {
                gauge.x0 = left, gauge.x1 = x, gauge.y0 = gauge.y1 = y;
            }
            break;
        }
    }
    return gauge;
}

e2e_rect_t E2E_FindMenu(const e2e_screen_t &s, int x, int y, int reach) {
    // Rows and columns that cross the menu hold at least 100 of its pixels;
    // anti-aliased text elsewhere holds a few.
    const int x0 = std::max(0, x - reach), x1 = std::min(E2E_SCREEN_W, x + reach);
    const int y0 = std::max(0, y - reach), y1 = std::min(E2E_SCREEN_H, y + reach);
    std::vector<int> rows(E2E_SCREEN_H), columns(E2E_SCREEN_W);
    for (int py = y0; py < y1; py++) {
        for (int px = x0; px < x1; px++) {
            e2e_rgb_t c = s.At(px, py);
            if (c.r == 0x41 && c.g == 0x41 && c.b == 0x41) {
                rows[py]++, columns[px]++;
            }
        }
    }
    e2e_rect_t menu;
    for (int py = y0; py < y1; py++) {
        for (int px = x0; px < x1; px++) {
            if (rows[py] >= 100 && columns[px] >= 100) {
                menu.Add(px, py);
            }
        }
    }
    return menu.Found() && menu.x1 - menu.x0 >= 100 && menu.y1 - menu.y0 >= 60 ? menu : e2e_rect_t{};
}

namespace {

bool IsPageBody(const e2e_screen_t &s, int x, int y) {
    int luma = s.Luma(x, y);
    return luma >= 0x42 - 4 && luma <= 0x42 + 4;
}

}  // namespace

// The longest run of body grey down a few columns near the centre: the
// question's text crosses some of them, never all.
e2e_page_t E2E_FindPage(const e2e_screen_t &s, const e2e_window_box_t &box) {
    e2e_page_t page;
    int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    int best = 0, best_x = cx;
    for (int x = cx - 200; x <= cx + 200; x += 40) {
        for (int y = cy - 250; y < cy + 250; y++) {
            int run = 0;
            while (run < 400 && IsPageBody(s, x, y + run)) {
                run++;
            }
            if (run > best) {
                best = run, best_x = x, page.body_top = y;
            }
            y += run;
        }
    }
    if (best < 20) {
        return page;
    }
    page.found = true;
    page.body_bottom = page.body_top + best;
    int row = page.body_bottom - 3;
    page.left = page.right = best_x;
    while (IsPageBody(s, page.left - 1, row)) {
        page.left--;
    }
    while (IsPageBody(s, page.right + 1, row)) {
        page.right++;
    }
    return page;
}

bool E2E_WaitForPage(const e2e_window_box_t &box, bool shown) {
    return E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        return !s.Empty() && E2E_FindPage(s, box).found == shown;
    });
}

// The bright stretches of a row a little below the buttons' top edge, above
// their labels; a short dark gap inside a button does not part it.
// The centres of the light runs at least 20 pixels wide along a row of the
// page, from the right.
static std::vector<int> ButtonsOnRow(const e2e_screen_t &s, const e2e_page_t &page, int y) {
    std::vector<std::pair<int, int>> spans;  // [from, to] from the right
    for (int x = page.right; x >= page.left; x--) {
        if (s.Luma(x, y) <= 150) {
            continue;
        }
        if (!spans.empty() && spans.back().first - x <= 6) {
            spans.back().first = x;
        } else {
            spans.push_back({x, x});
        }
    }
    std::vector<int> centres;
    for (const auto &span : spans) {
        if (span.second - span.first >= 20) {
            centres.push_back((span.first + span.second) / 2);
        }
    }
    return centres;
}

std::vector<int> E2E_FooterButtons(const e2e_screen_t &s, const e2e_page_t &page, int *row) {
    // The buttons' tops lie further below the body at larger interface
    // scales: the first row that crosses them, and a little way into them.
    for (int y = page.body_bottom + 2; y < page.body_bottom + 80; y++) {
        if (!ButtonsOnRow(s, page, y).empty()) {
            *row = y + 8;
            return ButtonsOnRow(s, page, *row);
        }
    }
    *row = page.body_bottom + 15;
    return {};
}

::testing::AssertionResult E2E_CloseWithoutSaving(const e2e_window_box_t &box) {
    E2E_ClickClose(box);
    if (!E2E_WaitForPage(box, true)) {
        return ::testing::AssertionFailure() << "the save page did not show";
    }
    e2e_screen_t shown = E2E_Still();
    int button_y = 0;
    std::vector<int> buttons = E2E_FooterButtons(shown, E2E_FindPage(shown, box), &button_y);
    if (buttons.size() != 3) {
        E2E_Keep(shown, "save-page");
        return ::testing::AssertionFailure() << buttons.size() << " footer buttons, not Save, Don't save, Cancel";
    }
    E2E_Move(buttons[1], button_y - 60);
    E2E_Click(buttons[1], button_y);
    return ::testing::AssertionSuccess();
}

int E2E_FindWideButton(const e2e_screen_t &s, const e2e_window_box_t &box, int x) {
    for (int y = box.y + box.height / 2; y < box.y + box.height - 60; y++) {
        int run = 0;
        while (run < 60 && s.Luma(x, y + run) > 0xB0) {
            run++;
        }
        if (run >= 15 && run < 60) {
            return y + run / 2;
        }
        y += run;
    }
    return -1;
}

::testing::AssertionResult E2E_ExportDraggedArea(const e2e_window_box_t &box) {
    // On an endless canvas Export first asks for the area: a drag across it.
    int ax = box.x + box.width / 4, ay = box.y + box.height / 3;
    std::vector<std::pair<int, int>> drag;
    for (int step = 0; step <= 10; step++) {
        drag.push_back({ax + step * 20, ay + step * 12});
    }
    E2E_Drag(drag);
    // The export page opens in the middle of the window; below its middle
    // the first light band down a column left of the centre (clear of the
    // label's letters) is the wide Export button. The page slides and fades
    // in: the button is taken once the window stands still.
    int cx = box.x + box.width / 2 - 100;
    int button_y = -1;
    if (!E2E_WaitFor([&] { return (button_y = E2E_FindWideButton(E2E_Still(), box, cx)) > 0; })) {
        return ::testing::AssertionFailure() << "no Export button";
    }
    E2E_Click(cx, button_y);
    return ::testing::AssertionSuccess();
}
