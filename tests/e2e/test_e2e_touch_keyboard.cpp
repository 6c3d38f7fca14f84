// The touch keyboard as a person with a touch screen meets it: onboard runs
// on the session bus (one of the test's own) across the screen's bottom; a
// finger on the console's input line brings it up, closing the console
// takes it away; a finger of a touch screen on a slider's typed value
// brings it up too, but not while the program's own number pad is open.
// Without onboard the program runs as before and its log says once that no
// on-screen keyboard answers.
#include <algorithm>
#include <string>

#include "tests/common/test_env.h"
#include "tests/common/test_onboard.h"
#include "tests/e2e/e2e_find.h"
#include "tests/pen/pen_server.h"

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

// The opacity page that a right click on the paint label's opacity gauge
// hangs under it, and the middle of its slider's typed value ("100%", the
// last word on the label row above the handle).
struct value_t {
    e2e_rect_t page;
    int x = -1, y = -1;
    e2e_span_t word = {0, 0};
};

// The first row of the white canvas below the ribbon at column x: 20 white
// rows in a row, more than any glyph of the ribbon's labels.
int CanvasTop(const e2e_screen_t &s, int x, int y) {
    for (int run = 0; y + run < E2E_SCREEN_H; y += run + 1, run = 0) {
        while (y + run < E2E_SCREEN_H && s.Luma(x, y + run) > 245) {
            if (++run == 20) {
                return y;
            }
        }
    }
    return E2E_SCREEN_H;
}

value_t OpenOpacityValue(int gauge_x, int gauge_y, int rest_x, int rest_y) {
    value_t v;
    e2e_screen_t closed = E2E_Still();
    // The page is looked for below the ribbon only: on a loaded machine a
    // ribbon picture still loading (the brush's) changes beside the gauge.
    const int canvas_top = CanvasTop(closed, gauge_x, gauge_y);
    E2E_Click(gauge_x, gauge_y, 3);
    E2E_Move(rest_x, rest_y);
    // The page grows in over several frames, and a loaded machine may show a
    // still frame of it half grown: the value is read only from a page that
    // already shows its slider and the words above it.
    E2E_WaitFor([&] {
        e2e_screen_t opened = E2E_Still();
        v.page = E2E_ChangedBox(closed, opened, 0, canvas_top, E2E_SCREEN_W, E2E_SCREEN_H);
        if (!v.page.Found() || v.page.x1 - v.page.x0 <= 150 || v.page.y1 - v.page.y0 <= 150) {
            return false;
        }
        int hx = 0, hy = 0;
        if (!E2E_TopSliderHandle(opened, v.page, &hx, &hy)) {
            return false;
        }
        std::vector<int> rows = E2E_TextRows(opened, v.page.x0, v.page.x1, v.page.y0, hy - 8);
        std::vector<e2e_span_t> words =
            rows.empty() ? std::vector<e2e_span_t>() : E2E_WordsOnRow(opened, v.page.x0 + 2, v.page.x1 - 2, rows.back(), 8);
        if (words.size() < 2) {
            return false;
        }
        v.word = words.back();
        v.x = (v.word.from + v.word.to) / 2;
        v.y = rows.back();
        return true;
    });
    return v;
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

// A finger of a touch screen (a real input device of an Xorg server, where
// the console, which keeps the keyboard focus while it is open, is not
// needed to make one) on a slider's typed value opens it for typing with
// the on-screen keyboard; while the number pad is open the pad serves
// instead and the keyboard is not asked for. The bus shows every request
// the program sends.
class TouchScreenKeyboard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        missing = PenServer_Missing();
        if (!missing.empty()) {
            return;
        }
        home = TestEnv_Home();
        setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
        setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
        up = PenServer_Start(home, &why) && E2E_ConnectServer();
        if (up && TestOnboard_StartBus()) {
            onboard_up = TestOnboard_Start(0, E2E_SCREEN_H - kKeyboardHeight, E2E_SCREEN_W, kKeyboardHeight) &&
                         TestOnboard_WatchRequests();
        }
    }
    static void TearDownTestSuite() {
        TestOnboard_StopBus();
        E2E_StopServer();
        PenServer_Stop();
        unsetenv("CORVELLA_MESSAGE_LOG");
    }
    void SetUp() override {
        if (!missing.empty()) {
            GTEST_SKIP() << "No X server with a touch screen here: " << missing;
        }
        ASSERT_TRUE(up) << why;
        ASSERT_TRUE(onboard_up) << "onboard did not start: " << TestEnv_ReadFile(home + "/onboard.log");
    }
    static std::string missing, why, home;
    static bool up, onboard_up;
};
std::string TouchScreenKeyboard::missing, TouchScreenKeyboard::why, TouchScreenKeyboard::home;
bool TouchScreenKeyboard::up, TouchScreenKeyboard::onboard_up;

TEST_F(TouchScreenKeyboard, AFingerOnASlidersValueShowsTheKeyboardUnlessTheNumberPadIsOpen) {
    ASSERT_TRUE(OnboardShows(false));
    e2e_program_t program;
    ASSERT_TRUE(StartLogging(program));
    e2e_window_box_t box = program.Geometry();
    const int rest_x = box.x + box.width / 2, rest_y = box.y + box.height - 100;
    E2E_Move(rest_x, rest_y);
    e2e_rect_t gauge;
    ASSERT_TRUE(E2E_WaitFor([&] { return (gauge = E2E_FindFullOpacityGauge(E2E_Still())).Found(); }));
    const int gauge_x = (gauge.x0 + gauge.x1) / 2, gauge_y = gauge.y0;
    auto touch = [](const value_t &v) {
        PenServer_Touch(1, 0, v.x, v.y);
        PenServer_Touch(1, 2, v.x, v.y);
    };
    // The value turns into a field: its pixels change.
    auto editing = [&](const value_t &v, const e2e_screen_t &before) {
        return E2E_WaitFor([&] {
            return E2E_Differing(before, E2E_Screenshot(), v.word.from - 4, v.y - 8, v.word.to + 4, v.y + 8) > 20;
        });
    };

    value_t value = OpenOpacityValue(gauge_x, gauge_y, rest_x, rest_y);
    ASSERT_GE(value.x, 0) << "no opacity page with a typed value";
    TestOnboard_TakeRequests();
    e2e_screen_t before = E2E_Still();
    touch(value);
    EXPECT_TRUE(editing(value, before)) << "the value did not open for typing";
    EXPECT_TRUE(E2E_WaitFor([] { return OnboardShows(true); }, TEST_ONBOARD_DEADLINE_S));
    EXPECT_EQ(TestOnboard_TakeRequests(), std::vector<std::string>{"Show"});
    // Escape leaves the field, and the keyboard goes.
    E2E_Key("Escape");
    EXPECT_TRUE(E2E_WaitFor([] { return OnboardShows(false); }, TEST_ONBOARD_DEADLINE_S));

    // Panel > Show Numpad: the label before Settings and Help, the menu
    // bar's last two, and the menu's fourth line from the bottom (above
    // Exportbar, Performance and "Close all panels"). The menu takes the
    // opacity page away; the pad is what differs once the menu has gone.
    const int bar_y = E2E_MenuBarY(E2E_Still(), box);
    std::vector<e2e_span_t> labels = E2E_WordsOnRow(E2E_Still(), box.x, box.x + box.width * 15 / 16, bar_y, 10);
    ASSERT_GE(labels.size(), 11u) << "the menu bar's labels";
    const e2e_span_t panel_label = labels[labels.size() - 3];
    const int panel_x = (panel_label.from + panel_label.to) / 2;
    E2E_Key("Escape");
    const e2e_screen_t no_pad = E2E_Still();
    E2E_Click(panel_x, bar_y);
    E2E_Move(rest_x, rest_y);
    e2e_rect_t menu;
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        menu = E2E_FindMenu(s, panel_x, (bar_y + box.y + box.height) / 2, 700);
        rows = menu.Found() ? E2E_TextRows(s, menu.x0 + 10, menu.x1 - 30, menu.y0, menu.y1 + 1) : std::vector<int>{};
        return rows.size() >= 12;
    })) << "no Panel menu";
    E2E_Click(menu.x0 + 80, rows[rows.size() - 4]);
    E2E_Move(rest_x, rest_y);
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        e2e_rect_t pad = E2E_ChangedBox(no_pad, s, box.x, bar_y + 60, box.x + box.width, box.y + box.height);
        return !E2E_FindMenu(s, panel_x, (bar_y + box.y + box.height) / 2, 700).Found() && pad.Found() &&
               pad.x1 - pad.x0 > 150 && pad.y1 - pad.y0 > 150;
    })) << "no number pad";

    value = OpenOpacityValue(gauge_x, gauge_y, rest_x, rest_y);
    ASSERT_GE(value.x, 0) << "no opacity page with a typed value beside the number pad";
    TestOnboard_TakeRequests();
    before = E2E_Still();
    touch(value);
    EXPECT_TRUE(editing(value, before)) << "the value did not open for typing beside the number pad";
    EXPECT_EQ(TestOnboard_TakeRequests(), std::vector<std::string>{});
    EXPECT_TRUE(OnboardShows(false));

    E2E_Key("Escape");
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(TestEnv_ReadFile(home + "/messages.log"), "");
}

}  // namespace
