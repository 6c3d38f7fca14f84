// The opacity page as a person reaches it: a right click on the paint
// label's opacity gauge hangs the page under it, dragging the page's
// opacity handle to the left lowers the brush's opacity, and a stroke
// painted afterwards is visibly lighter than the same stroke before.
#define CORVELLA_E2E_HELPERS_ONLY
#include "tests/e2e/test_e2e.cpp"

namespace {

// The gauge fill's light blue.
bool IsFill(const screen_t &s, int x, int y) {
    size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
    int r = (uint8_t)s.rgba[i], g = (uint8_t)s.rgba[i + 1], b = (uint8_t)s.rgba[i + 2];
    return abs(r - 95) <= 12 && abs(g - 176) <= 12 && b >= 240;
}

// The opacity gauge at 100 %: the rightmost long run of fill pixels near
// the top of the screen. Its centre and row.
bool FindFullGauge(const screen_t &s, int *x, int *y) {
    int best_right = -1;
    for (int row = 0; row < 200 && !s.rgba.empty(); row++) {
        for (int col = SCREEN_W - 1; col >= 0; col--) {
            if (IsFill(s, col, row)) {
                int left = col;
                while (left > 0 && IsFill(s, left - 1, row)) {
                    left--;
                }
                if (col - left >= 20 && col > best_right) {
                    best_right = col;
                    *x = (left + col) / 2;
                    *y = row;
                }
                break;
            }
        }
    }
    return best_right >= 0;
}

// The mean brightness of a row between x0 and x1.
double MeanLuma(const screen_t &s, int x0, int x1, int y) {
    double sum = 0;
    for (int x = x0; x <= x1; x++) {
        sum += s.Luma(x, y);
    }
    return sum / (x1 - x0 + 1);
}

struct box_t {
    int x0 = SCREEN_W, y0 = SCREEN_H, x1 = -1, y1 = -1;
    bool Empty() const { return x1 < x0; }
};

// Where two screenshots differ within a band of rows.
box_t DifferingBox(const screen_t &a, const screen_t &b, int y0, int y1) {
    box_t box;
    for (int y = y0; y < y1; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            size_t i = 4 * ((size_t)y * SCREEN_W + (size_t)x);
            if (a.rgba.compare(i, 3, b.rgba, i, 3) != 0) {
                box.x0 = std::min(box.x0, x);
                box.x1 = std::max(box.x1, x);
                box.y0 = std::min(box.y0, y);
                box.y1 = std::max(box.y1, y);
            }
        }
    }
    return box;
}

// The topmost slider handle inside a box: a light run of 12 to 30 rows in
// some column (the labels' letters are shorter).
bool TopHandle(const screen_t &s, const box_t &box, int *hx, int *hy) {
    int best = SCREEN_H;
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
    return best < SCREEN_H;
}

TEST_F(EndToEnd, OpacityPageLightensTheNextStroke) {
    program_t program;
    ASSERT_TRUE(StartOnDocument(program, home + "/brush-pages.cvl"));
    window_box_t box = Geometry(program.window);
    ASSERT_GT(box.width, 0);

    // A stroke at full opacity.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_before = box.y + box.height - 170, y_after = box.y + box.height - 100;
    Stroke(x0, x1, y_before);
    ASSERT_TRUE(WaitFor([&] { return PaintedOnRow(Screenshot(), x0 + 10, x1 - 10, y_before) == x1 - x0 - 19; }));
    const int rest_x = box.x + box.width / 2, rest_y = box.y + box.height / 2;
    Xdotool({"mousemove", std::to_string(rest_x), std::to_string(rest_y)});

    int gx = 0, gy = 0;
    screen_t closed;
    ASSERT_TRUE(WaitFor([&] { return FindFullGauge(closed = Screenshot(), &gx, &gy); }))
        << "no full opacity gauge in the ribbon";

    // A right click on the gauge hangs the opacity page under it.
    Xdotool({"mousemove", std::to_string(gx), std::to_string(gy)});
    Pause(150);
    Xdotool({"click", "3"});
    Xdotool({"mousemove", std::to_string(rest_x), std::to_string(rest_y)});
    box_t panel;
    screen_t opened;
    ASSERT_TRUE(WaitFor([&] {
        Pause(300);  // the panel has come to rest
        opened = Screenshot();
        panel = DifferingBox(closed, opened, gy + 10, y_before - 40);
        return !panel.Empty() && panel.x1 - panel.x0 > 150 && panel.y1 - panel.y0 > 150 &&
               DifferingBox(opened, Screenshot(), gy + 10, y_before - 40).Empty();
    })) << "no page under the gauge";

    // The page's first handle is the opacity's, at the right end; drag it
    // most of the way to the left.
    int hx = 0, hy = 0;
    ASSERT_TRUE(TopHandle(opened, panel, &hx, &hy)) << "no slider handle on the page";
    EXPECT_GT(hx, (panel.x0 + panel.x1) / 2) << "full opacity sits at the right";
    Xdotool({"mousemove", std::to_string(hx), std::to_string(hy)});
    Pause(150);
    Xdotool({"mousedown", "1"});
    const int target = panel.x0 + (hx - panel.x0) / 5;
    for (int x = hx; x >= target; x -= 10) {
        Xdotool({"mousemove", std::to_string(x), std::to_string(hy)});
        Pause(30);
    }
    Xdotool({"mousemove", std::to_string(target), std::to_string(hy)});
    Pause(100);
    Xdotool({"mouseup", "1"});
    int nx = 0, ny = 0;
    EXPECT_TRUE(WaitFor([&] { return TopHandle(Screenshot(), panel, &nx, &ny) && nx < hx - 50; }))
        << "the handle did not follow";

    // Away with the page (the gauge toggles it), then the same stroke.
    Xdotool({"mousemove", std::to_string(gx), std::to_string(gy)});
    Pause(150);
    Xdotool({"click", "3"});
    Xdotool({"mousemove", std::to_string(rest_x), std::to_string(rest_y)});
    EXPECT_TRUE(WaitFor([&] { return DifferingBox(closed, Screenshot(), panel.y0, panel.y1 + 1).Empty(); }))
        << "the page did not go";
    Stroke(x0, x1, y_after);
    double dark = 0, light = 0;
    EXPECT_TRUE(WaitFor([&] {
        screen_t s = Screenshot();
        dark = MeanLuma(s, x0 + 10, x1 - 10, y_before);
        light = MeanLuma(s, x0 + 10, x1 - 10, y_after);
        return light < 254 && light > dark + 40;
    })) << "before " << dark << ", after " << light;

    EXPECT_TRUE(WaitFor([&] { return EndsWith(program.Title(), "%  "); })) << program.Title();
    ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
