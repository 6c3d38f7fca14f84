// Canvas input: the pen-move throttle on the test clock, which presses are
// taken, two-finger gestures and multi-finger taps.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/settings/host.h"
#include "corvella/view/vi_public.h"
#include "server/sv_public.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "utilities/standard.h"
#include "win/win_keys.h"

namespace {

uint32_t test_now;
uint32_t TestClock(void) { return test_now; }

class ViewInputTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        test_now = 100000;
        Std_SetClockHook(TestClock);
        // The view's part ends at the tool message: the tools only record.
        Fake_RecordTools();
        UseTool(TOOL_PAINT);
    }
    void UseTool(int32_t id) {
        Com_SetTool(id, 0);
        com.active_tool = id;
        fake.tool_calls.clear();
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        AppTest::TearDown();
    }
    void Send(int32_t message, float x, float y, float pressure = 0.5f, int32_t flags = WG_POINTER_CONTACT,
              int32_t device = WG_DEVICE_PEN) {
        wg_pointer_t p = {};
        p.x = x, p.y = y, p.pressure = pressure, p.device = device, p.time = (int32_t)test_now;
        p.flags = flags;
        VI_ViewProc(view->widget, message, 0, 0, &p);
    }
    // The messages the tools received, in order.
    std::vector<int32_t> Messages(void) {
        std::vector<int32_t> out;
        for (const tool_call_t &c : fake.tool_calls) {
            if (c.message != TM_HOVER) {
                out.push_back(c.message);
            }
        }
        return out;
    }
    void Touch(int32_t message, std::vector<int32_t> xy) {
        wg_touch_t t = {};
        t.count = (int32_t)xy.size() / 2;
        for (int32_t i = 0; i < t.count; i++) {
            t.x[i] = xy[2 * i];
            t.y[i] = xy[2 * i + 1];
        }
        VI_HandleInput(view, message, t.x[0], t.y[0], &t);
    }
};

TEST_F(ViewInputTest, MovesSlowDownTo16MsAndTheLastOneComesBeforeThePenUp) {
    Send(MSG_POINTER_DOWN, 540, 340);
    ASSERT_EQ(view->pen_down, 1);
    Send(MSG_POINTER_DRAG, 541, 340);  // the first move is slow at once
    test_now += 5;
    Send(MSG_POINTER_DRAG, 542, 340);
    test_now += 5;
    Send(MSG_POINTER_DRAG, 543, 340, 0.75f);  // held back
    test_now += 3;
    Send(MSG_POINTER_UP, 543, 340);
    const std::vector<int32_t> want = {TM_PEN_DOWN, TM_PEN_MOVE_SLOW, TM_PEN_MOVE, TM_PEN_MOVE,
                                       TM_PEN_MOVE, TM_PEN_MOVE_SLOW, TM_PEN_UP};
    ASSERT_EQ(Messages(), want);
    const tool_call_t &flushed = fake.tool_calls[5];
    EXPECT_EQ(flushed.x, VI_ScreenToCanvasX(view, 543, 340));
    EXPECT_EQ(flushed.pressure, 0.75f);
    EXPECT_EQ(view->pen_down, 0);

    // 16 ms after the last slow move the next one goes out at once, and
    // nothing is left for the pen up.
    fake.tool_calls.clear();
    Send(MSG_POINTER_DOWN, 540, 340);
    Send(MSG_POINTER_DRAG, 541, 340);
    test_now += 15;
    Send(MSG_POINTER_DRAG, 542, 340);
    test_now += 1;
    Send(MSG_POINTER_DRAG, 543, 340);
    Send(MSG_POINTER_UP, 543, 340);
    const std::vector<int32_t> spaced = {TM_PEN_DOWN, TM_PEN_MOVE_SLOW, TM_PEN_MOVE, TM_PEN_MOVE,
                                         TM_PEN_MOVE_SLOW, TM_PEN_MOVE, TM_PEN_UP};
    EXPECT_EQ(Messages(), spaced);
}

// Each sample a tool hears carries the device and the buttons of the packet
// it was made from, so a stroke needs nothing from the pointer record.
TEST_F(ViewInputTest, TheSamplesCarryThePacketsDeviceAndButtons) {
    const int32_t barrel = WG_POINTER_CONTACT | WG_POINTER_SECONDARY;
    Send(MSG_POINTER_DOWN, 540, 340, 0.5f, barrel, WG_DEVICE_PEN);
    Send(MSG_POINTER_DRAG, 541, 340, 0.5f, WG_POINTER_CONTACT, WG_DEVICE_MOUSE);
    Send(MSG_POINTER_UP, 541, 340, 0.0f, 0, WG_DEVICE_MOUSE);
    ASSERT_GE(fake.tool_calls.size(), 2u);
    EXPECT_EQ(fake.tool_calls[0].message, TM_PEN_DOWN);
    EXPECT_EQ(fake.tool_calls[0].device, WG_DEVICE_PEN);
    EXPECT_EQ(fake.tool_calls[0].flags, barrel);
    EXPECT_EQ(fake.tool_calls[1].device, WG_DEVICE_MOUSE);
    EXPECT_EQ(fake.tool_calls[1].flags, WG_POINTER_CONTACT);
}

TEST_F(ViewInputTest, ARefusedPressHearsNoMovesAndNoPenUp) {
    fake.window_focused = false;  // the click that brings the window forward
    Send(MSG_POINTER_DOWN, 540, 340);
    Send(MSG_POINTER_DRAG, 560, 340);
    Send(MSG_POINTER_UP, 560, 340);
    EXPECT_EQ(view->pen_down, 0);
    EXPECT_TRUE(Messages().empty());
    // A tool that says no is a refusal too.
    fake.window_focused = true;
    fake.answers[{TOOL_PAINT, TM_PEN_DOWN}] = 0;
    Send(MSG_POINTER_DOWN, 540, 340);
    Send(MSG_POINTER_DRAG, 560, 340);
    Send(MSG_POINTER_UP, 560, 340);
    EXPECT_EQ(Messages(), std::vector<int32_t>{TM_PEN_DOWN});
}

// An active tool without a row in the tool table is a fault: the press
// tells it once and is refused, and no tool hears it or what follows it.
TEST_F(ViewInputTest, APressWithoutAToolRowIsToldOnceAndRefused) {
    ReportCatcher catcher;
    com.active_tool = COM_TOOL_COUNT;
    Send(MSG_POINTER_DOWN, 540, 340);
    Send(MSG_POINTER_DRAG, 560, 340);
    Send(MSG_POINTER_UP, 560, 340);
    com.active_tool = TOOL_PAINT;
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Found a bug at ", 0), 0u) << reports[0];
    EXPECT_EQ(view->pen_down, 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ViewInputTest, ALockedLayerRefusesPaintingButNotTheHand) {
    OpenDocument("*", true);
    layer_t *layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
    ASSERT_NE(layer, nullptr);
    layer->flags |= LAYER_PIXEL_LOCK;
    Send(MSG_POINTER_DOWN, 540, 340);
    EXPECT_EQ(view->pen_down, 0);
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"You can't edit a locked layer");
    EXPECT_EQ(fake.notices[0].duration, 10000);

    UseTool(TOOL_HAND);
    Send(MSG_POINTER_DOWN, 540, 340);
    EXPECT_EQ(view->pen_down, 1);
    EXPECT_EQ(Messages(), std::vector<int32_t>{TM_PEN_DOWN});
    EXPECT_EQ(fake.tool_calls[0].tool, TOOL_HAND);
    Send(MSG_POINTER_UP, 540, 340);

    // Unlocked, painting is taken and the notice goes.
    layer->flags &= ~LAYER_PIXEL_LOCK;
    UseTool(TOOL_PAINT);
    Send(MSG_POINTER_DOWN, 540, 340);
    EXPECT_EQ(view->pen_down, 1);
    ASSERT_FALSE(fake.hidden_notices.empty());
    EXPECT_EQ(fake.hidden_notices.back(), u"You can't edit a locked layer");
}

struct gesture_case_t {
    const char *name;
    int32_t two_finger_touch;  // 0 nothing, 1 pinch zoom, 2 pinch zoom and turn
    int32_t locked;
    std::vector<int32_t> from, to;  // two fingers: x0 y0 x1 y1
    float zoom_change;              // after the fingers held still a while
    float rotation_change;
    bool pans;  // the canvas point under the midpoint follows it
};

TEST_F(ViewInputTest, TwoFingersPanPinchAndTurnAsTheSettingsSay) {
    const gesture_case_t cases[] = {
        {"pan", 2, 0, {400, 300, 600, 300}, {450, 340, 650, 340}, 0, 0, true},
        {"pinch apart", 2, 0, {400, 300, 600, 300}, {300, 300, 700, 300}, -1, 0, true},
        {"pinch together", 1, 0, {300, 300, 700, 300}, {349, 300, 652, 300}, log2f(400.0f / 303.0f), 0, true},
        {"turn", 2, 0, {500, 200, 500, 400}, {400, 300, 600, 300}, 0, 90, true},
        {"turn without turning", 1, 0, {500, 200, 500, 400}, {400, 300, 600, 300}, 0, 0, true},
        {"off", 0, 0, {400, 300, 600, 300}, {300, 340, 700, 340}, 0, 0, false},
        {"view locked", 2, 1, {400, 300, 600, 300}, {300, 340, 700, 340}, 0, 0, false},
    };
    for (const gesture_case_t &t : cases) {
        SCOPED_TRACE(t.name);
        host_values.two_finger_touch = t.two_finger_touch;
        host_values.latch_to_100 = 0;
        com.view_locked = t.locked;
        camera_t start = com.camera;
        start.x = 100, start.y = -50, start.zoom = 0.5f, start.rotation = 0;
        com.camera = com.target = start;
        VI_SetCamera(view, &com.camera);
        float mx = (t.from[0] + t.from[2]) * 0.5f, my = (t.from[1] + t.from[3]) * 0.5f;
        float anchor[2] = {VI_ScreenToCanvasX(view, mx, my), VI_ScreenToCanvasY(view, mx, my)};
        Touch(MSG_TOUCH2_BEGIN, t.from);
        for (int i = 0; i < 40; i++) {
            Touch(MSG_TOUCH2_MOVE, t.to);
        }
        VI_SetCamera(view, &com.camera);
        EXPECT_NEAR(com.camera.zoom - start.zoom, t.zoom_change, 0.001f);
        EXPECT_NEAR(Com_WrapAngle(com.camera.rotation - start.rotation + 180.0f) - 180.0f, t.rotation_change, 0.01f);
        float nx = (t.to[0] + t.to[2]) * 0.5f, ny = (t.to[1] + t.to[3]) * 0.5f;
        float under[2] = {VI_ScreenToCanvasX(view, nx, ny), VI_ScreenToCanvasY(view, nx, ny)};
        if (t.pans) {
            // Straight views put the pan on whole screen pixels.
            float slack = view->scale * 0.75f;
            EXPECT_NEAR(under[0], anchor[0], slack);
            EXPECT_NEAR(under[1], anchor[1], slack);
        } else {
            EXPECT_EQ(com.camera.x, start.x);
            EXPECT_EQ(com.camera.y, start.y);
            EXPECT_EQ(com.camera.zoom, start.zoom);
        }
        VI_TouchEnd();
    }
    com.view_locked = 0;
}

struct tap_case_t {
    const char *name;
    int32_t fingers;
    uint32_t land_ms, lift_ms, end_ms;  // after the gesture began, after landing, after lifting
    bool runs;
};

TEST_F(ViewInputTest, QuickTapsOfThreeToFiveFingersRunTheirShortcuts) {
    OpenDocument("*", true);
    host_values.three_finger_tap_undo = 1;
    // An action without a dialog: saving an untitled document would open
    // the save dialog and wait for a person.
    const int32_t action = ACTION_VIEW_SHOW_CHANNEL;
    IN_BindShortcut(IN_AddShortcut(0, KEY_TAP3), action, 0);
    IN_BindShortcut(IN_AddShortcut(0, KEY_TAP4), action, 0);
    IN_BindShortcut(IN_AddShortcut(0, KEY_TAP5), action, 0);
    const tap_case_t cases[] = {
        {"three", 3, 20, 100, 10, true},
        {"four", 4, 20, 100, 10, true},
        {"five", 5, 20, 100, 10, true},
        {"landed late", 3, 250, 100, 10, false},
        {"ended late", 4, 20, 100, 250, false},
    };
    for (const tap_case_t &t : cases) {
        SCOPED_TRACE(t.name);
        com_last_action = 0;
        int32_t begin = MSG_TOUCH1_BEGIN + 3 * (t.fingers - 1), end = begin + 2;
        VI_HandleInput(view, MSG_POINTER_CANCEL, 0, 0, nullptr);
        test_now += t.land_ms;
        for (int32_t m = MSG_TOUCH1_BEGIN; m <= begin; m += 3) {
            VI_HandleInput(view, m, 500, 300, nullptr);
        }
        test_now += t.lift_ms;
        VI_HandleInput(view, end, 500, 300, nullptr);
        test_now += t.end_ms;
        VI_HandleInput(view, MSG_TOUCH_CANCEL, 0, 0, nullptr);
        EXPECT_EQ(com_last_action, t.runs ? action : 0);
        test_now += 1000;
    }
    // Off in the settings, three fingers do nothing.
    host_values.three_finger_tap_undo = 0;
    com_last_action = 0;
    VI_HandleInput(view, MSG_POINTER_CANCEL, 0, 0, nullptr);
    VI_HandleInput(view, MSG_TOUCH3_BEGIN, 500, 300, nullptr);
    VI_HandleInput(view, MSG_TOUCH3_END, 500, 300, nullptr);
    VI_HandleInput(view, MSG_TOUCH_CANCEL, 0, 0, nullptr);
    EXPECT_EQ(com_last_action, 0);
    com.show_channel = 0;
}

}  // namespace
