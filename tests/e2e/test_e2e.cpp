// The program as a person uses it: started on a named document, a stroke,
// undo and redo, closed with the title bar's close button, and started
// again on the same document. The frame requests behind every input are
// checked here too: after one is answered, the frame that took the input
// is on the screen.
#include "tests/e2e/e2e_lib.h"

namespace {

TEST_F(EndToEnd, PaintsUndoesRedoesAndFindsTheStrokeAfterARestart) {
    std::string document = home + "/painting.cvl";
    e2e_program_t first;
    ASSERT_TRUE(first.Start(document));
    ASSERT_TRUE(first.WaitForWindow()) << E2E_Messages();
    EXPECT_TRUE(E2E_WaitFor([&] { return first.HasFocus(); }));
    EXPECT_TRUE(E2E_WaitFor([&] { return first.Title().rfind("painting.cvl - [", 0) == 0; })) << first.Title();

    // The chrome is drawn: the title bar's strip is not the canvas.
    e2e_screen_t shown;
    ASSERT_TRUE(E2E_WaitFor([&] {
        shown = E2E_Screenshot();
        return !shown.Empty() && shown.Luma(E2E_SCREEN_W / 2, 300) > 0;
    }));
    e2e_window_box_t box = first.Geometry();
    ASSERT_GT(box.width, 0);
    EXPECT_NE(shown.Luma(box.x + box.width / 2, box.y + 12), shown.Luma(box.x + box.width / 2, box.y + 300));

    // A stroke across the paper shows at once along its whole path, is
    // stored, and undo and redo take it away and bring it back.
    const int x0 = box.x + box.width / 2 - 200, x1 = box.x + box.width / 2 + 200, y = box.y + box.height / 2;
    EXPECT_EQ(E2E_PaintedOnRow(shown, x0, x1, y), 0);
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_Stroke(x0, x1, y);
    int painted = 0;
    EXPECT_TRUE(E2E_WaitFor([&] { return (painted = E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y)) == x1 - x0 - 19; }))
        << painted << " of " << x1 - x0 - 19 << " pixels painted";
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_Key("ctrl+z");
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 - 20, x1 + 20, y) == 0; }));
    E2E_Key("ctrl+shift+z");
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) == x1 - x0 - 19; }));

    // The close button of the title bar ends a synchronised document's
    // program at once, with no message.
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
    E2E_ClickClose(box);
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");

    // Started again, the same document opens.
    e2e_program_t second;
    ASSERT_TRUE(second.Start(document));
    ASSERT_TRUE(second.WaitForWindow()) << E2E_Messages();
    EXPECT_TRUE(E2E_WaitFor([&] { return second.Title().rfind("painting.cvl - [", 0) == 0; })) << second.Title();
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_Saved(second); })) << second.Title();
    e2e_window_box_t again = second.Geometry();
    // The stroke is there as it was left.
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) == x1 - x0 - 19; }));
    E2E_ClickClose(again);
    EXPECT_EQ(second.WaitForExit(), 0) << again.x << "," << again.y << " " << again.width << "x" << again.height;
}

// What every wait of these tests stands on: once a frame request sent
// behind a key is answered, the screen already shows a frame that took the
// key, with no waiting on time. A tool key starts the ribbon's change of
// label at once, so the first screenshot after each key differs from the
// still screen before it; when the window stands still again it shows the
// label of that tool exactly.
TEST_F(EndToEnd, AnAnsweredFrameRequestShowsTheInputSentBeforeIt) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/frames.cvl"));
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    auto ribbon_differs = [&](const e2e_screen_t &a, const e2e_screen_t &b) {
        return E2E_Differing(a, b, box.x, box.y, box.x + box.width, box.y + 160);
    };
    // Each brush's picture in the ribbon waits for its tips, which its first
    // stroke waits for too: a stroke painted and then erased makes both
    // labels final before they are taken as the references.
    const int x0 = box.x + 200, x1 = box.x + box.width - 300, y = box.y + box.height - 150;
    E2E_Stroke(x0, x1, y);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > 0; }));
    E2E_Key("e");
    E2E_Stroke(x0 - 40, x1 + 40, y);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) == 0; }));
    // The title's save marker is in the compared band too.
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_Key("b");
    const e2e_screen_t paint = E2E_Still();
    E2E_Key("e");
    const e2e_screen_t eraser = E2E_Still();
    ASSERT_GT(ribbon_differs(eraser, paint), 1000);
    for (int i = 0; i < 10; i++) {
        E2E_Key("b");
        EXPECT_GT(ribbon_differs(E2E_Screenshot(), eraser), 0) << "the frame after the paint key, round " << i;
        EXPECT_EQ(ribbon_differs(E2E_Still(), paint), 0) << i;
        E2E_Key("e");
        EXPECT_GT(ribbon_differs(E2E_Screenshot(), paint), 0) << "the frame after the eraser key, round " << i;
        EXPECT_EQ(ribbon_differs(E2E_Still(), eraser), 0) << i;
    }
    E2E_ClickClose(box);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
