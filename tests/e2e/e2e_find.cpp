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

e2e_rect_t E2E_FindSelectedRow(const e2e_screen_t &s) {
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
    bool row = count > 1500 && box.x1 - box.x0 > 150 && box.y1 - box.y0 > 20 && box.y1 - box.y0 < 60;
    return row ? box : e2e_rect_t{};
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
