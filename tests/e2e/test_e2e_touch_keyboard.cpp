// The touch keyboard as a person with a touch screen meets it: onboard runs
// on the session bus (one of the test's own) across the screen's bottom; a
// finger on the console's input line brings it up, closing the console
// takes it away. Without onboard the program runs as before and its log
// says once that no on-screen keyboard answers.
#include <string>

#include "tests/common/test_env.h"
#include "tests/common/test_onboard.h"
#include "tests/e2e/e2e_lib.h"

namespace {

const int kKeyboardHeight = 240;
const char *kNoKeyboard = "No on-screen keyboard answers";

bool ConsoleGrey(e2e_rgb_t p) { return p.r == 0x23 && p.g == 0x23 && p.b == 0x23; }

int Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

bool OnboardShows(bool shown) {
    test_onboard_window_t w = TestOnboard_Window();
    return w.found && w.mapped == shown && TestOnboard_Visible() == (shown ? 1 : 0);
}

// A new document's window with its console log, once the document shows.
::testing::AssertionResult StartLogging(e2e_program_t &program) {
    if (!program.Start(std::vector<std::string>{"--force-new", "--log-console"}) || !program.WaitForWindow()) {
        return ::testing::AssertionFailure() << "no window: " << E2E_Messages();
    }
    if (!E2E_WaitFor([&] { return E2E_EndsWith(program.Title(), "%  ") || E2E_EndsWith(program.Title(), "%"); })) {
        return ::testing::AssertionFailure() << "title " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

// The console's input line on the screen: the strip along the bottom of
// the console's grey (about 20 pixels high at this scale), 9 pixels above
// the last grey row of the console's middle column (looked for from a
// quarter down the window, below the shade at the console's top); -1 when
// no console shows.
int InputLineY(const e2e_screen_t &s, const e2e_window_box_t &box) {
    int x = box.x + box.width / 2, y = box.y + box.height / 4;
    if (!ConsoleGrey(s.At(x, y))) {
        return -1;
    }
    while (y + 1 < box.y + box.height && ConsoleGrey(s.At(x, y + 1))) {
        y++;
    }
    return y - 9;
}

// The input line once the console has slid all the way down over the
// window's upper half: below two fifths of the window and at the same place
// on three frames in a row (its caret blinks, so the screen is never
// still); -1 when it never came.
int ConsoleLineOnceDown(const e2e_window_box_t &box) {
    int last = -2, same = 0, line = -1;
    bool down = E2E_WaitFor([&] {
        line = InputLineY(E2E_Screenshot(), box);
        same = line == last ? same + 1 : 0;
        last = line;
        return line > box.y + box.height * 2 / 5 && same >= 2;
    });
    return down ? line : -1;
}

class TouchKeyboardEndToEnd : public EndToEnd {
  protected:
    static void SetUpTestSuite() {
        EndToEnd::SetUpTestSuite();
        if (server_up && TestOnboard_StartBus()) {
            onboard_up = TestOnboard_Start(0, E2E_SCREEN_H - kKeyboardHeight, E2E_SCREEN_W, kKeyboardHeight);
        }
    }
    static void TearDownTestSuite() {
        TestOnboard_StopBus();
        EndToEnd::TearDownTestSuite();
    }
    static bool onboard_up;
};
bool TouchKeyboardEndToEnd::onboard_up;

TEST_F(TouchKeyboardEndToEnd, AFingerOnTheConsoleLineShowsTheKeyboardAndClosingTheConsoleHidesIt) {
    ASSERT_TRUE(onboard_up) << "onboard did not start: " << TestEnv_ReadFile(home + "/onboard.log");
    ASSERT_TRUE(OnboardShows(false));
    e2e_program_t program;
    ASSERT_TRUE(StartLogging(program));
    EXPECT_EQ(Count(E2E_ConsoleLog(home), kNoKeyboard), 0) << E2E_ConsoleLog(home);
    e2e_window_box_t box = program.Geometry();
    ASSERT_GT(box.height, 400);

    // The console opens over the window's upper half with its input line
    // at its bottom; the keyboard stays away while only keys are used.
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    int line = ConsoleLineOnceDown(box);
    ASSERT_GT(line, box.y + box.height / 4);
    EXPECT_TRUE(OnboardShows(false));

    // A finger lands on the input line and lifts. Both in one line: the
    // Return of a second line would take the focus from the line and give
    // it back, which is leaving the field.
    std::string at = " 1 " + std::to_string(box.width / 3) + " " + std::to_string(line - box.y);
    E2E_TypeLine("touch_inject begin" + at + ";touch_inject end" + at);
    EXPECT_TRUE(E2E_WaitFor([] { return OnboardShows(true); }, TEST_ONBOARD_DEADLINE_S))
        << "visible " << TestOnboard_Visible() << " mapped " << TestOnboard_Window().mapped << " at" << at;
    test_onboard_window_t keyboard = TestOnboard_Window();
    EXPECT_EQ(keyboard.y, E2E_SCREEN_H - kKeyboardHeight);
    EXPECT_EQ(keyboard.height, kKeyboardHeight);
    // It stays while the line has the focus.
    for (int i = 0; i < 30; i++) {
        E2E_Sync();
    }
    EXPECT_TRUE(OnboardShows(true));

    // The console closes: the line loses the focus and the keyboard goes.
    E2E_Key("ctrl+grave");
    EXPECT_TRUE(E2E_WaitFor([] { return OnboardShows(false); }, TEST_ONBOARD_DEADLINE_S))
        << "visible " << TestOnboard_Visible() << " mapped " << TestOnboard_Window().mapped;

    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

TEST_F(TouchKeyboardEndToEnd, WithoutOnboardTheProgramRunsAndItsLogSaysSoOnce) {
    ASSERT_TRUE(onboard_up) << "onboard did not start: " << TestEnv_ReadFile(home + "/onboard.log");
    TestOnboard_Stop();
    e2e_program_t program;
    ASSERT_TRUE(StartLogging(program));
    e2e_window_box_t box = program.Geometry();
    std::string log;
    EXPECT_TRUE(E2E_WaitFor([&] {
        log = E2E_ConsoleLog(home);
        return log.find(kNoKeyboard) != std::string::npos;
    })) << log;
    // The finger on the console's line asks for a keyboard that is not there.
    E2E_Move(box.x + box.width / 2, box.y + box.height - 60);
    E2E_Key("ctrl+grave");
    int line = ConsoleLineOnceDown(box);
    ASSERT_GT(line, box.y + box.height / 4);
    std::string at = " 1 " + std::to_string(box.width / 3) + " " + std::to_string(line - box.y);
    E2E_TypeLine("touch_inject begin" + at + ";touch_inject end" + at);
    E2E_Key("ctrl+grave");
    E2E_Still();
    EXPECT_FALSE(TestOnboard_Running()) << "the request started onboard";
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    log = E2E_ConsoleLog(home);
    EXPECT_EQ(Count(log, kNoKeyboard), 1) << log;
    EXPECT_EQ(Count(log, "onboard is not running on the session bus"), 1) << log;
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
