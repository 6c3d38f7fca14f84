// The touch keyboard on this desktop: onboard on a session bus of the
// test's own, on the platform tests' X server. The keyboard shows and hides
// when asked, the input pane follows onboard's window whoever showed it,
// pen packets queue nothing while it shows, a dialog near the screen's
// bottom keeps above it, and without a bus or without onboard nothing
// happens and the start says so once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_dialog.h"
#include "corvella/frame/win_frame.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_wintab.h"
#include "corvella/widgets/wg_public.h"
#include "sys/sys_display.h"
#include "sys/sys_osk.h"
#include "sys/sys_window.h"
#include "tests/common/test_env.h"
#include "tests/common/test_onboard.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/print.h"

namespace {

// Onboard across the screen's bottom.
const int kKeyboardHeight = 240;
const int kKeyboardTop = PLATFORM_SCREEN_HEIGHT - kKeyboardHeight;

const char *kNoKeyboard = "No on-screen keyboard answers";

int Count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

class TouchKeyboard : public PlatformWindow {
  protected:
    static void TearDownTestSuite() { TestOnboard_StopBus(); }

    void SetUp() override {
        PlatformWindow::SetUp();
        if (IsSkipped()) {
            return;
        }
        start_text.clear();
    }

    // The bus with onboard on it, hidden; skips where onboard cannot run.
    void NeedOnboard() {
        if (!TestOnboard_Running()) {
            ASSERT_TRUE(TestOnboard_StartBus()) << "no dbus-daemon";
            ASSERT_TRUE(TestOnboard_Start(0, kKeyboardTop, PLATFORM_SCREEN_WIDTH, kKeyboardHeight))
                << TestEnv_ReadFile(std::string(getenv("HOME")) + "/onboard.log");
        }
        ASSERT_TRUE(TestOnboard_Show(false));
    }

    // Opens the window as start-up does, keeping what the start printed.
    void Open(int x, int y, int width, int height) {
        Print_BeginCapture();
        OpenWindow(x, y, width, height);
        char *text = Print_EndCapture();
        start_text = text ? text : "";
        Heap_LockedFree(text);
    }

    // Onboard's property and its window agree on `shown`.
    static bool OnboardShows(bool shown) {
        test_onboard_window_t w = TestOnboard_Window();
        return w.found && w.mapped == shown && TestOnboard_Visible() == (shown ? 1 : 0);
    }

    std::string start_text;
};

TEST_F(TouchKeyboard, WithoutABusOrWithoutOnboardNothingHappensAndTheStartSaysSoOnce) {
    struct case_t {
        bool bus;
        const char *reason;
    } cases[] = {
        {false, "there is no session bus"},
        {true, "onboard is not running on the session bus"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.reason);
        Platform_Reset();
        if (c.bus) {
            ASSERT_TRUE(TestOnboard_StartBus()) << "no dbus-daemon";
        } else {
            TestOnboard_StopBus();
        }
        Open(0, 0, 800, 600);
        EXPECT_EQ(Count(start_text, kNoKeyboard), 1) << start_text;
        EXPECT_EQ(Count(start_text, c.reason), 1) << start_text;
        EXPECT_EQ(Sys_OskConnected(), c.bus ? 1 : 0);

        Win_ShowTouchKeyboard(1);
        EXPECT_EQ(Win_IsInputPaneShown(), 0);
        EXPECT_EQ(Win_GetInputPaneHeight(), 0);
        Win_ShowTouchKeyboard(0);
        EXPECT_EQ(Win_IsInputPaneShown(), 0);
        if (c.bus) {
            // The request never started onboard through the bus.
            EXPECT_FALSE(TestOnboard_Running());
            EXPECT_EQ(Count(TestEnv_ReadFile(std::string(getenv("HOME")) + "/dbus-daemon.log"), "org.onboard.Onboard"),
                      0);
        }
    }
}

TEST_F(TouchKeyboard, ShowsAndHidesOnboardAndThePaneFollowsItsWindow) {
    NeedOnboard();
    Open(0, 0, 800, 600);
    EXPECT_EQ(Count(start_text, kNoKeyboard), 0) << start_text;
    EXPECT_EQ(Win_IsInputPaneShown(), 0);
    EXPECT_EQ(Win_GetInputPaneHeight(), 0);

    // Asked to show, the pane answers as asked at once, and onboard follows.
    Win_ShowTouchKeyboard(1);
    EXPECT_EQ(Win_IsInputPaneShown(), 1);
    ASSERT_TRUE(TestOnboard_WaitFor([] { return OnboardShows(true); }));
    EXPECT_EQ(Win_IsInputPaneShown(), 1);
    EXPECT_EQ(Win_GetInputPaneHeight(), TestOnboard_Window().height);
    EXPECT_EQ(Win_GetInputPaneHeight(), kKeyboardHeight);

    Win_ShowTouchKeyboard(0);
    EXPECT_EQ(Win_IsInputPaneShown(), 0);
    ASSERT_TRUE(TestOnboard_WaitFor([] { return OnboardShows(false); }));
    EXPECT_EQ(Win_IsInputPaneShown(), 0);
    EXPECT_EQ(Win_GetInputPaneHeight(), 0);

    // Shown and hidden by someone else, the pane follows onboard's window.
    ASSERT_TRUE(TestOnboard_Show(true));
    EXPECT_TRUE(TestOnboard_WaitFor([] { return Win_IsInputPaneShown() == 1; }));
    EXPECT_EQ(Win_GetInputPaneHeight(), kKeyboardHeight);
    ASSERT_TRUE(TestOnboard_Show(false));
    EXPECT_TRUE(TestOnboard_WaitFor([] { return Win_IsInputPaneShown() == 0; }));
    EXPECT_EQ(Win_GetInputPaneHeight(), 0);

    // Onboard going away while shown takes the pane with it.
    ASSERT_TRUE(TestOnboard_Show(true));
    TestOnboard_Stop();
    EXPECT_TRUE(TestOnboard_WaitFor([] { return Win_IsInputPaneShown() == 0; }));
    EXPECT_EQ(Win_GetInputPaneHeight(), 0);
}

TEST_F(TouchKeyboard, PenPacketsQueueNothingWhileTheKeyboardShows) {
    NeedOnboard();
    ASSERT_GE(Sys_OskConnect(), SYS_OSK_ANSWERS);
    auto press = [](double x, double y, double pressure) {
        sys_pen_packet_t p = {};
        p.x = x;
        p.y = y;
        p.pressure = pressure;
        p.time = 1000;
        p.device = -1;
        p.buttons = pressure > 0 ? SYS_PEN_TIP : 0;
        p.flags = SYS_PEN_NORMALISED;
        Win_OnWintabPacket(&p);
    };
    ASSERT_TRUE(TestOnboard_Show(true));
    press(40, 50, 0.5);
    press(60, 50, 0.7);
    EXPECT_TRUE(Platform_QueuedEvents().empty());
    // The sample and the range follow the packets all the same.
    EXPECT_FLOAT_EQ(win_tablet.sample.x, 60.0f);
    EXPECT_FLOAT_EQ(win_tablet.sample.pressure, 0.7f);
    EXPECT_EQ(win_tablet.in_proximity, 1);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_TABLET_MOUSE) << "the pen works through the mouse path";
    press(60, 50, 0);
    EXPECT_TRUE(Platform_QueuedEvents().empty());

    // Hidden, the next stroke is the pen's again.
    ASSERT_TRUE(TestOnboard_Show(false));
    press(40, 50, 0.5);
    std::vector<wg_event_t> events = Platform_QueuedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, WG_EV_PEN_DOWN);
    EXPECT_EQ(Win_PenRouting(), WIN_ROUTE_TABLET_SILENT);
    Platform_ClearQueue();

    // Shown while the pen is in range: the frame's look sees it.
    ASSERT_TRUE(TestOnboard_Show(true));
    Win_FollowTouchKeyboard();
    press(50, 50, 0.6);
    EXPECT_TRUE(Platform_QueuedEvents().empty());
}

TEST_F(TouchKeyboard, ADialogNearTheScreensBottomMovesAboveTheKeyboard) {
    NeedOnboard();
    // A dialog centred in a window over the whole screen reaches below the
    // keyboard's top; so does one in a window whose lower part lies off the
    // screen, which the window's own height does not tell.
    struct case_t {
        int top, height, dialog;
    } cases[] = {
        {0, PLATFORM_SCREEN_HEIGHT, 400},
        {300, PLATFORM_SCREEN_HEIGHT, 200},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.top);
        Platform_Reset();
        Open(0, 0, PLATFORM_SCREEN_WIDTH, c.height);
        Sys_SetWindowPosition(0, c.top);
        sys_rect_t client = {};
        ASSERT_TRUE(PumpUntil([&] { return Sys_GetMainWindowClientRect(&client) && client.y == c.top; }))
            << client.y;
        widget_t *root = WG_GetRoot();
        ASSERT_NE(root, nullptr);
        auto place = [&]() {
            i_text_t *title = nullptr;
            widget_t *content = nullptr;
            dt_dialog_t *d = DT_CreateDialog(&title, &content);
            DT_SetDialogHeight(d, c.dialog - d->title_band);
            for (int i = 0; i < 40 && d->shown < 1.0f; i++) {
                WG_ThinkRecursive(root, 20);
            }
            WG_UpdateLayout(d->widget);
            const wg_rect_t *r = WG_GetFrameRect(d->widget);
            int top = client.y + r->y0, bottom = client.y + r->y1;
            DT_DismissDialog(d, 0, 0);
            for (int i = 0; i < 40 && DT_CountOpenDialogs() > 0; i++) {
                WG_ThinkRecursive(root, 20);
            }
            return std::pair<int, int>(top, bottom);
        };
        std::pair<int, int> hidden = place();
        ASSERT_GT(hidden.second, kKeyboardTop) << "the dialog must start out where the keyboard will be";
        Win_ShowTouchKeyboard(1);
        ASSERT_TRUE(TestOnboard_WaitFor([] { return OnboardShows(true); }));
        std::pair<int, int> shown = place();
        EXPECT_LE(shown.second, kKeyboardTop);
        EXPECT_GE(shown.first, client.y);
        Win_ShowTouchKeyboard(0);
        ASSERT_TRUE(TestOnboard_WaitFor([] { return OnboardShows(false); }));
        DT_ForgetDialogs();
    }
}

}  // namespace
