// The window's own title bar under a window manager (openbox), with real X
// input: a double click on the caption maximises and restores the window
// however quickly it is made, and a click whose press and release come in
// the same instant leaves no move behind that would make the window follow
// the pointer with no button held.
#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_variable.h"

namespace {

bool manager_up;
std::string manager_missing;

class UnderWindowManager : public EndToEnd {
  protected:
    static void SetUpTestSuite() {
        EndToEnd::SetUpTestSuite();
        if (server_up) {
            manager_up = E2E_StartWindowManager(&manager_missing);
        }
    }
    static void TearDownTestSuite() {
        E2E_StopWindowManager();
        EndToEnd::TearDownTestSuite();
    }
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (!manager_up) {
            GTEST_SKIP() << manager_missing;
        }
        MT_SetVariableString("dppx_after_restart", "1.0");
        for (const char *name : {"corvella_window_x", "corvella_window_y", "corvella_window_w", "corvella_window_h",
                                 "corvella_window_maximized"}) {
            MT_DeleteVariable(name);
        }
        // Smaller than the screen, so that maximised and restored differ.
        MT_SetVariableInt64("corvella_window_x", 100);
        MT_SetVariableInt64("corvella_window_y", 60);
        MT_SetVariableInt64("corvella_window_w", 1000);
        MT_SetVariableInt64("corvella_window_h", 650);
    }
};

TEST_F(UnderWindowManager, ADoubleClickOnTheCaptionMaximisesAndRestores) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WindowManagerSync());
    e2e_window_box_t normal = program.Geometry();
    ASSERT_EQ(normal.width, 1000) << E2E_BoxText(normal);
    // Both clicks reach the server at once, each press and its release in
    // the same instant: the window manager reads the move of the first
    // press only after both clicks have happened.
    E2E_DoubleClick(normal.x + normal.width / 2, normal.y + 10);
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_window_box_t b = program.Geometry();
        return b.width == E2E_SCREEN_W && b.height == E2E_SCREEN_H;
    })) << E2E_BoxText(program.Geometry());
    ASSERT_TRUE(E2E_WindowManagerSync());
    e2e_window_box_t maximised = program.Geometry();
    EXPECT_EQ(maximised.x, 0);
    EXPECT_EQ(maximised.y, 0);

    // The pointer moves away with no button held: the window stays.
    E2E_Move(E2E_SCREEN_W / 2 + 200, 300);
    ASSERT_TRUE(E2E_WindowManagerSync());
    EXPECT_TRUE(E2E_SameBox(program.Geometry(), maximised)) << E2E_BoxText(program.Geometry());

    // A second double click gives back the window it was.
    E2E_DoubleClick(E2E_SCREEN_W / 2, 10);
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Geometry().width < E2E_SCREEN_W; }))
        << E2E_BoxText(program.Geometry());
    ASSERT_TRUE(E2E_WindowManagerSync());
    EXPECT_TRUE(E2E_SameBox(program.Geometry(), normal))
        << E2E_BoxText(program.Geometry()) << ", before " << E2E_BoxText(normal);
    E2E_Move(normal.x + normal.width / 2 + 150, normal.y + 300);
    ASSERT_TRUE(E2E_WindowManagerSync());
    EXPECT_TRUE(E2E_SameBox(program.Geometry(), normal))
        << E2E_BoxText(program.Geometry()) << " after the pointer moved";

    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST_F(UnderWindowManager, AnInstantClickOnTheTitleBarLeavesTheWindowWhereItIs) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    ASSERT_TRUE(E2E_WindowManagerSync());
    e2e_window_box_t box = program.Geometry();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("click " + std::to_string(round + 1));
        // Press and release in one batch, then the pointer goes on with no
        // button held, far enough that a move would show. Each click is on
        // another part of the title bar: two on one spot are a double click.
        E2E_QuickClick(box.x + box.width / 4 + round * 150, box.y + 10);
        E2E_Move(box.x + box.width / 2 + 120, box.y + 200);
        E2E_Move(box.x + box.width / 2 + 160, box.y + 260);
        ASSERT_TRUE(E2E_WindowManagerSync());
        ASSERT_TRUE(E2E_SameBox(program.Geometry(), box))
            << E2E_BoxText(program.Geometry()) << ", was " << E2E_BoxText(box);
    }
    // A held press on the title bar still moves the window with the pointer.
    int x = box.x + box.width / 2, y = box.y + 10;
    E2E_Move(x, y);
    E2E_ButtonDown();
    ASSERT_TRUE(E2E_WindowManagerSync());
    E2E_Move(x + 10, y + 10);
    E2E_Move(x + 40, y + 30);
    E2E_Move(x + 60, y + 50);
    E2E_ButtonUp();
    ASSERT_TRUE(E2E_WaitFor([&] { return program.Geometry().x == box.x + 60; })) << E2E_BoxText(program.Geometry());
    EXPECT_EQ(program.Geometry().y, box.y + 50);

    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
