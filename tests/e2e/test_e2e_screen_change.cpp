// A screen that shrinks while the program runs, on an X server whose
// display takes mode changes (Xorg with the dummy video driver, as the pen
// tests start it) and xrandr as a person uses it: at 200 % the window and
// the minimum size it asks for come inside the new screen at once, on a bare
// server and under a window manager, and the close button is in reach there.
#include <stdlib.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/pen/pen_server.h"
#include "utilities/mt_variable.h"

namespace {

const char *const XRANDR = "/usr/bin/xrandr";

std::string missing;     // why the test cannot run here
std::string server_why;  // why the server did not come up
bool server_up;

class ScreenChange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        missing = PenServer_Missing();
        if (missing.empty() && access(XRANDR, X_OK) != 0) {
            missing = std::string(XRANDR) + " is missing (tools/setup installs x11-xserver-utils)";
        }
        if (!missing.empty()) {
            return;
        }
        std::string home = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        server_up = PenServer_Start(home, &server_why) && E2E_ConnectServer();
        if (!server_up && server_why.empty()) {
            server_why = "no X connection with XTest";
        }
    }
    static void TearDownTestSuite() {
        E2E_StopServer();
        PenServer_Stop();
        unsetenv("CORVELLA_MESSAGE_LOG");
    }
    void SetUp() override {
        if (!missing.empty()) {
            GTEST_SKIP() << "No X server that changes modes here: " << missing;
        }
        ASSERT_TRUE(server_up) << server_why;
    }
};

// The connected output's name ("DUMMY0").
std::string Output(void) {
    std::string text = E2E_Output({XRANDR});
    size_t at = text.find(" connected");
    if (at == std::string::npos) {
        return "";
    }
    size_t start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
}

bool SetMode(const std::string &output, const std::string &mode) {
    std::vector<std::string> args = {XRANDR, "--output", output};
    if (mode.empty()) {
        args.push_back("--auto");
    } else {
        args.push_back("--mode");
        args.push_back(mode);
    }
    return TestX11_Run(args) == 0;
}

bool Inside(const e2e_window_box_t &b, int width, int height) {
    return b.width > 0 && b.height > 0 && b.x >= 0 && b.y >= 0 && b.x + b.width <= width &&
           b.y + b.height <= height;
}

TEST_F(ScreenChange, AScreenThatShrinksWhileRunningTakesTheWindowAndItsMinimum) {
    std::string output = Output();
    ASSERT_FALSE(output.empty()) << E2E_Output({XRANDR});
    // 1280x800 becomes 1024x576; at 200 % the window and its minimum are
    // what a start there gives them: 20 pixels inside the screen.
    const int small_w = 1024, small_h = 576;
    const struct {
        const char *what;
        bool manager;
    } rows[] = {{"a bare server", false}, {"under a window manager", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(SetMode(output, ""));
        std::string why;
        if (row.manager) {
            ASSERT_TRUE(E2E_StartWindowManager(&why)) << why;
        }
        MT_SetVariableString("dppx_after_restart", "2.0");
        for (const char *name : {"corvella_window_x", "corvella_window_y", "corvella_window_w", "corvella_window_h",
                                 "corvella_window_maximized"}) {
            MT_DeleteVariable(name);
        }
        e2e_program_t program;
        ASSERT_TRUE(program.Start("--force-new"));
        ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return program.Geometry().width == 1240; })) << E2E_BoxText(program.Geometry());
        EXPECT_EQ(E2E_WindowMinimumSize(program.window).height, 760);

        ASSERT_TRUE(SetMode(output, std::to_string(small_w) + "x" + std::to_string(small_h)))
            << E2E_Output({XRANDR});
        EXPECT_TRUE(E2E_WaitFor([&] {
            e2e_window_box_t min = E2E_WindowMinimumSize(program.window);
            return min.width == small_w - 40 && min.height == small_h - 40;
        })) << "minimum " << E2E_BoxText(E2E_WindowMinimumSize(program.window));
        EXPECT_TRUE(E2E_WaitFor([&] { return Inside(program.Geometry(), small_w, small_h); }))
            << E2E_BoxText(program.Geometry());
        e2e_window_box_t box = program.Geometry();
        EXPECT_EQ(box.width, small_w - 40) << E2E_BoxText(box);
        EXPECT_EQ(box.height, small_h - 40) << E2E_BoxText(box);

        // The close button is on the screen and closes the program.
        E2E_ClickClose(box);
        EXPECT_EQ(program.WaitForExit(), 0);
        if (row.manager) {
            E2E_StopWindowManager();
        }
    }
    EXPECT_TRUE(SetMode(output, ""));
}

}  // namespace
