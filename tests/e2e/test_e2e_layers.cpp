// The layer panel as a person uses it: opened with its key, a layer added
// with the panel's plus, renamed in place, painted on, hidden with its eye
// (the stroke leaves the screen) and shown again.
#include "tests/e2e/e2e_find.h"

namespace {

// Interface pixels at the screen's scale: a row is 34 of them high.
int Scaled(const e2e_rect_t &row, int v) { return v * (row.y1 - row.y0 + 1) / 34; }
// The eye at the row's left end, and the plus in the panel's title bar
// above the 62 pixels of the details.
int EyeX(const e2e_rect_t &row) { return row.x0 + Scaled(row, 17); }
int PlusY(const e2e_rect_t &row) { return row.y0 - Scaled(row, 62 + 17); }
int CenterX(const e2e_rect_t &row) { return (row.x0 + row.x1) / 2; }
int CenterY(const e2e_rect_t &row) { return (row.y0 + row.y1) / 2; }

// The layer panel, opened with F7 while it is closed, has come to rest with
// a selected row.
e2e_rect_t OpenLayerPanel(void) {
    E2E_Key("F7");
    e2e_rect_t row;
    E2E_WaitFor([&] { return (row = E2E_FindSelectedRow(E2E_Still())).Found(); });
    return row;
}

TEST_F(EndToEnd, AddRenamePaintHideAndShowALayer) {
    std::string document = home + "/layers.cvl";
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, document));
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.width, 0);
    EXPECT_NE(program.Title().find("[Layer 1]"), std::string::npos) << program.Title();

    // F7 opens the layer panel with the only layer selected.
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    ASSERT_FALSE(E2E_FindSelectedRow(E2E_Screenshot()).Found());
    e2e_rect_t row = OpenLayerPanel();
    ASSERT_TRUE(row.Found()) << "the layer panel did not show a selected row";

    // The plus in the panel's title bar, above the details, adds a layer on top.
    E2E_Click(EyeX(row), PlusY(row));
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find("[Layer 2]") != std::string::npos; })) << program.Title();
    ASSERT_TRUE(E2E_WaitFor([&] { return (row = E2E_FindSelectedRow(E2E_Still())).Found(); }));

    // A double click on the name edits it in place; Return keeps it.
    E2E_DoubleClick(CenterX(row), CenterY(row));
    E2E_Still();
    E2E_Key("ctrl+a");
    E2E_Type("Sky");
    E2E_Key("Return");
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Title().find("[Sky]") != std::string::npos; })) << program.Title();

    // A stroke on the new layer, below the panel.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300, y = box.y + box.height - 150;
    ASSERT_GT(y, row.y1 + 150);
    EXPECT_EQ(E2E_PaintedOnRow(E2E_Screenshot(), x0, x1, y), 0);
    E2E_Stroke(x0, x1, y);
    const int full = x1 - x0 - 19;
    int painted = 0;
    EXPECT_TRUE(E2E_WaitFor([&] { return (painted = E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y)) == full; }))
        << painted << " of " << full;

    // The panel hangs under the ribbon's Layers button, and a stroke on the
    // canvas closes such a panel: F7 brings it back.
    ASSERT_FALSE(E2E_FindSelectedRow(E2E_Still()).Found()) << "the stroke left the panel open";
    row = OpenLayerPanel();
    ASSERT_TRUE(row.Found()) << "the layer panel did not come back";

    // The eye hides the layer: the stroke leaves the screen; again, it is back.
    E2E_Click(EyeX(row), CenterY(row));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 - 20, x1 + 20, y) == 0; }));
    E2E_Click(EyeX(row), CenterY(row));
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) == full; }));
    EXPECT_NE(program.Title().find("[Sky]"), std::string::npos) << program.Title();

    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
