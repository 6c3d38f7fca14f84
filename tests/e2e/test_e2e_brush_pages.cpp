// The opacity page as a person reaches it: a right click on the paint
// label's opacity gauge hangs the page under it, dragging the page's
// opacity handle to the left lowers the brush's opacity, and a stroke
// painted afterwards is visibly lighter than the same stroke before.
#include "tests/e2e/e2e_find.h"

namespace {

// The mean brightness of a row between x0 and x1.
double MeanLuma(const e2e_screen_t &s, int x0, int x1, int y) {
    double sum = 0;
    for (int x = x0; x <= x1; x++) {
        sum += s.Luma(x, y);
    }
    return sum / (x1 - x0 + 1);
}

TEST_F(EndToEnd, OpacityPageLightensTheNextStroke) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/brush-pages.cvl"));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 0);

    // A stroke at full opacity.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300;
    const int y_before = box.y + box.height - 170, y_after = box.y + box.height - 100;
    E2E_Stroke(x0, x1, y_before);
    ASSERT_TRUE(
        E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y_before) == x1 - x0 - 19; }));
    const int rest_x = box.x + box.width / 2, rest_y = box.y + box.height / 2;
    E2E_Move(rest_x, rest_y);

    e2e_rect_t gauge;
    e2e_screen_t closed;
    ASSERT_TRUE(E2E_WaitFor([&] { return (gauge = E2E_FindFullOpacityGauge(closed = E2E_Still())).Found(); }))
        << "no full opacity gauge in the ribbon";
    const int gx = (gauge.x0 + gauge.x1) / 2, gy = gauge.y0;

    // A right click on the gauge hangs the opacity page under it.
    E2E_Click(gx, gy, 3);
    E2E_Move(rest_x, rest_y);
    e2e_rect_t panel;
    e2e_screen_t opened;
    ASSERT_TRUE(E2E_WaitFor([&] {
        opened = E2E_Still();
        panel = E2E_ChangedBox(closed, opened, 0, gy + 10, E2E_SCREEN_W, y_before - 40);
        return panel.Found() && panel.x1 - panel.x0 > 150 && panel.y1 - panel.y0 > 150;
    })) << "no page under the gauge";

    // The page's first handle is the opacity's, at the right end; drag it
    // most of the way to the left.
    int hx = 0, hy = 0;
    ASSERT_TRUE(E2E_TopSliderHandle(opened, panel, &hx, &hy)) << "no slider handle on the page";
    EXPECT_GT(hx, (panel.x0 + panel.x1) / 2) << "full opacity sits at the right";
    const int target = panel.x0 + (hx - panel.x0) / 5;
    std::vector<std::pair<int, int>> drag;
    for (int x = hx; x >= target; x -= 10) {
        drag.push_back({x, hy});
    }
    drag.push_back({target, hy});
    E2E_Drag(drag);
    int nx = 0, ny = 0;
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_TopSliderHandle(E2E_Screenshot(), panel, &nx, &ny) && nx < hx - 50; }))
        << "the handle did not follow";

    // Away with the page (the gauge toggles it), then the same stroke.
    E2E_Click(gx, gy, 3);
    E2E_Move(rest_x, rest_y);
    EXPECT_TRUE(E2E_WaitFor(
        [&] { return !E2E_ChangedBox(closed, E2E_Screenshot(), 0, panel.y0, E2E_SCREEN_W, panel.y1 + 1).Found(); }))
        << "the page did not go";
    E2E_Stroke(x0, x1, y_after);
    double dark = 0, light = 0;
    EXPECT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Screenshot();
        dark = MeanLuma(s, x0 + 10, x1 - 10, y_before);
        light = MeanLuma(s, x0 + 10, x1 - 10, y_after);
        return light < 254 && light > dark + 40;
    })) << "before " << dark << ", after " << light;

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
