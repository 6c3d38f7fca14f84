// A display that goes away under the window: the program is told and ends
// through its own shut-down instead of inside the display library.
#include <gtest/gtest.h>

#include "sys/sys_pen.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/platform/platform_fixture.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"

namespace {

class DisplayLoss : public PlatformWindow {};

TEST_F(DisplayLoss, TheWindowProcedureHearsOfItAndTheProcessLivesOn) {
    OpenWindow(10, 10, 640, 480);
    std::string log = TestEnv_Home() + "/messages.txt";
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    Win_LoadWintab();
    ASSERT_NE(win_tablet.status, WIN_TABLET_NO_LIBRARY);
    TestX11_StopXvfb();
    ASSERT_TRUE(PumpUntil([] { return win_quit.quit == 1; }, 5000));
    EXPECT_NE(TestEnv_ReadFile(log).find("Corvella received a WM_DESTROY unexpectedly"), std::string::npos);
    // Nothing waits on the dead connections, and pumping goes on quietly.
    EXPECT_EQ(Sys_HasWindowMessage(), 0);
    Win_PumpMessages();
    EXPECT_EQ(Sys_PenPending(), 0);
    TestEnv_RestoreMessageLog();
}

}  // namespace
