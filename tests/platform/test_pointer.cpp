// Pointer, touch and wheel messages become the toolkit's queued events.
#include <gtest/gtest.h>

#include <vector>

#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/standard.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_wintab.h"

namespace {

// Hand-built mouse, touch and wheel messages go into Win_OnPointerMessage, and the tests compare
// the events that land in the toolkit's queue, in order. Mouse and Touch build a message through
// Pointer and pass it on through Send; Summary then folds the queue into a list of numbers that
// one comparison can check. The fixture resets the platform around a test and installs a clock
// that moves when a test sets it, so double click timing does not hang on real time. The last test
// skips the messages and calls the press and move handlers directly, with the pen's state set by
// hand.
uint32_t clock_now = 100000;
uint32_t TestClock(void) { return clock_now; }

class PointerInput : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_Reset();
        Std_SetClockHook(TestClock);
        // The clock is a global that an earlier test may have moved on, so it goes back to its
        // start here.
        clock_now = 100000;
    }
    void TearDown() override {
        // The hook points at this file's clock, which stands still; left in place it would freeze
        // time for later tests in the same program.
        Std_SetClockHook(nullptr);
        Platform_Reset();
    }
};

// `buttons` is what is still held after the message, so a release carries 0. The default id and
// frame serve the mouse; touches pass their own.
sys_msg_t Pointer(int32_t message, int32_t type, int32_t buttons, int32_t x, int32_t y, int32_t id = 1,
                  int32_t frame = 1) {
    sys_msg_t m = {};
    m.message = message;
    m.x = x;
    m.y = y;
    m.pointer.type = type;
    m.pointer.id = id;
    m.pointer.frame = frame;
    m.pointer.buttons = buttons;
    return m;
}

void Send(const sys_msg_t &m) { Win_OnPointerMessage(&m); }

void Mouse(int32_t message, int32_t buttons, int32_t x, int32_t y) {
    Send(Pointer(message, SYS_POINTER_MOUSE, buttons, x, y));
}

void Touch(int32_t message, int32_t id, int32_t frame, int32_t x, int32_t y) {
    // A lifting finger sends no buttons, while a finger that lands or moves sends the first one.
    // The frame number is what lets contacts be gathered into one event.
    Send(Pointer(message, SYS_POINTER_TOUCH, message == SYS_WM_POINTERUP ? 0 : SYS_POINTER_FIRST, x, y, id, frame));
}

// "kind" or "button code" of each queued event, oldest first; buttons as
// 100 + code.
std::vector<int32_t> Summary(void) {
    std::vector<int32_t> out;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        // The offset keeps button codes apart from event kinds, as long as the kinds stay below
        // 100.
        out.push_back(e.kind == WG_EV_BUTTON ? 100 + e.button.code : e.kind);
    }
    return out;
}

const int32_t LEFT_DOWN = 100 + WG_BTN_LEFT_DOWN, LEFT_UP = 100 + WG_BTN_LEFT_UP;
const int32_t RIGHT_DOWN = 100 + WG_BTN_RIGHT_DOWN, RIGHT_UP = 100 + WG_BTN_RIGHT_UP;
const int32_t DOUBLE = 100 + WG_BTN_DOUBLE_CLICK;

TEST_F(PointerInput, MousePressDragAndRelease) {
    widget_t *root = WG_Create(nullptr, "root");
    root->pressed = root->press_target = 1;  // the press, marked by the toolkit
    Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST, 10, 20);
    Mouse(SYS_WM_POINTERUPDATE, SYS_POINTER_FIRST, 30, 40);
    Mouse(SYS_WM_POINTERUP, 0, 30, 40);
    // The order is mirrored: a press queues the pointer event before its button, a release queues
    // the button first. The hover at the end comes from the release itself, at the point of the
    // release.
    EXPECT_EQ(Summary(), (std::vector<int32_t>{WG_EV_POINTER_DOWN, LEFT_DOWN, WG_EV_POINTER_MOVE, LEFT_UP,
                                               WG_EV_POINTER_UP, WG_EV_HOVER}));
    auto events = Platform_QueuedEvents();
    EXPECT_EQ(events[0].mouse.x, 10);
    EXPECT_EQ(events[0].mouse.y, 20);
    EXPECT_EQ(events[1].button.device, 2);
    EXPECT_EQ(events[2].mouse.x, 30);
    EXPECT_EQ(events[5].mouse.x, 30);
    // The OR is 0 only if both marks are 0. The toolkit has not taken the events yet, so the
    // message handler itself must have cleared them.
    EXPECT_EQ(root->pressed | root->press_target, 0) << "the release clears the pressed chain at once";
}

TEST_F(PointerInput, RightClickHoversAndHoverFollowsTheMouse) {
    Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_SECOND, 5, 6);
    Mouse(SYS_WM_POINTERUP, 0, 5, 6);
    Mouse(SYS_WM_POINTERUPDATE, 0, 7, 8);
    // With the first button up, a right press queues a hover in place of a pointer down, yet its
    // release still queues a pointer up followed by a hover.
    EXPECT_EQ(Summary(), (std::vector<int32_t>{WG_EV_HOVER, RIGHT_DOWN, RIGHT_UP, WG_EV_POINTER_UP, WG_EV_HOVER,
                                               WG_EV_HOVER}));
    EXPECT_EQ(Platform_QueuedEvents()[0].mouse.secondary, 1);
    EXPECT_EQ(win_mouse_events, 3);  // the hover after the release is counted by the toolkit
}

TEST_F(PointerInput, DoubleClicksPairTwoNearPressesWithinTheTime) {
    struct press_t {
        uint32_t time;
        int32_t x;
        bool double_click;
    } presses[] = {
        {100000, 10, false},
        {100200, 11, true},   // near and soon
        {100300, 11, false},  // a third press does not pair with the second
        {101000, 11, false},
        {101000 + SYS_DOUBLE_CLICK_TIME, 11, false},  // too late
        {102000, 13, false},
        {102100, 11, false},  // two pixels away
    };
    // The rows run in order and share the pairing state, so moving one changes what the next one
    // pairs with. The second press comes 200 ms and 1 pixel after the first and pairs; that uses
    // the pair up, so the third does not. A gap of exactly SYS_DOUBLE_CLICK_TIME is already too
    // long.
    for (const press_t &p : presses) {
        clock_now = p.time;
        // Clearing the queue leaves the remembered press alone, or the second row could not pair.
        Platform_ClearQueue();
        Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST, p.x, 10);
        Mouse(SYS_WM_POINTERUP, 0, p.x, 10);
        std::vector<int32_t> s = Summary();
        bool found = false;
        for (int32_t k : s) {
            found |= k == DOUBLE;
        }
        EXPECT_EQ(found, p.double_click) << p.time;
    }
}

TEST_F(PointerInput, FingersOfOneFrameMakeOneSortedTouchEvent) {
    Touch(SYS_WM_POINTERDOWN, 5, 1, 50, 60);
    Touch(SYS_WM_POINTERDOWN, 3, 1, 30, 60);
    auto events = Platform_QueuedEvents();
    // The second finger joined the event already queued for frame 1, while its button press was
    // queued separately. The points are sorted by id, so 3 stands before 5 although it landed
    // later.
    ASSERT_EQ(Summary(), (std::vector<int32_t>{WG_EV_TOUCH_BEGIN, LEFT_DOWN, LEFT_DOWN}));
    EXPECT_EQ(events[0].touch.count, 2);
    EXPECT_EQ(events[0].touch.points[0].id, 3);
    EXPECT_EQ(events[0].touch.points[1].id, 5);
    EXPECT_EQ(events[1].button.device, 3);
    EXPECT_EQ(Platform_TouchCount(), 2);

    Platform_ClearQueue();
    Touch(SYS_WM_POINTERUPDATE, 5, 2, 55, 60);
    Touch(SYS_WM_POINTERUPDATE, 3, 2, 35, 60);
    Touch(SYS_WM_POINTERUP, 3, 2, 35, 60);
    // `events` is a copy of the queue, so it has to be fetched again after new messages.
    events = Platform_QueuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, WG_EV_TOUCH_END);  // the frame's move became its end
    // The event still lists the lifted finger, while the number of fingers held drops to 1.
    EXPECT_EQ(events[0].touch.count, 2);
    EXPECT_EQ(events[1].button.code, WG_BTN_LEFT_UP);
    EXPECT_EQ(Platform_TouchCount(), 1);
}

TEST_F(PointerInput, ASecondFingerDropsSingleFingerEventsWaitingAtTheEnd) {
    Touch(SYS_WM_POINTERDOWN, 5, 2, 50, 60);
    Touch(SYS_WM_POINTERUPDATE, 9, 3, 90, 60);
    // The begin, its button press and an event for the update, which has another frame number and
    // so is not merged into the begin.
    ASSERT_EQ(Platform_QueuedEvents().size(), 3u);
    Touch(SYS_WM_POINTERDOWN, 3, 2, 30, 60);
    std::vector<int32_t> kinds;
    for (const wg_event_t &e : Platform_QueuedEvents()) {
        // Buttons are left out because this test makes no claim about them.
        if (e.kind != WG_EV_BUTTON) {
            kinds.push_back(e.kind);
        }
    }
    EXPECT_EQ(kinds, std::vector<int32_t>{WG_EV_TOUCH_BEGIN});
}

TEST_F(PointerInput, AnEleventhContactIsNotAdded) {
    for (int id = 1; id <= 11; id++) {
        // All the contacts share frame 4, so they gather in the first event. The last place must
        // still hold id 10, not the eleventh finger.
        Touch(SYS_WM_POINTERDOWN, id, 4, id * 10, 10);
    }
    EXPECT_EQ(Platform_QueuedEvents()[0].touch.count, WG_MAX_TOUCH);
    EXPECT_EQ(Platform_QueuedEvents()[0].touch.points[9].id, 10);
}

TEST_F(PointerInput, TouchIsIgnoredWhileAMouseButtonIsHeld) {
    Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST, 10, 10);
    // The mouse's own press goes, so that an empty queue below speaks for the touches alone.
    Platform_ClearQueue();
    Touch(SYS_WM_POINTERDOWN, 1, 5, 20, 20);
    Touch(SYS_WM_POINTERUPDATE, 1, 6, 25, 20);
    EXPECT_TRUE(Platform_QueuedEvents().empty());
    Mouse(SYS_WM_POINTERUP, 0, 10, 10);
    Platform_ClearQueue();
    Touch(SYS_WM_POINTERDOWN, 2, 7, 20, 20);
    EXPECT_EQ(Summary(), (std::vector<int32_t>{WG_EV_TOUCH_BEGIN, LEFT_DOWN}));
}

TEST_F(PointerInput, APenInRangeSilencesTheMouseOrSpeaksThroughItInMouseMode) {
    // The tablet's state is set directly, with no packet sent, so what is queued comes from the
    // mouse messages alone.
    win_tablet.in_proximity = 1;
    win_tablet.sample.pressure = 0.25f;
    host_values.mouse_mode = 0;
    Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST, 10, 10);
    Mouse(SYS_WM_POINTERUPDATE, SYS_POINTER_FIRST, 12, 10);
    Mouse(SYS_WM_POINTERUP, 0, 12, 10);
    EXPECT_TRUE(Platform_QueuedEvents().empty()) << "the tablet's own packets speak for the pen";

    host_values.mouse_mode = 1;
    clock_now += 1000;  // not a double click with the press before
    Mouse(SYS_WM_POINTERDOWN, SYS_POINTER_FIRST, 10, 10);
    Mouse(SYS_WM_POINTERUPDATE, SYS_POINTER_FIRST, 12, 11);
    Mouse(SYS_WM_POINTERUP, 0, 12, 11);
    EXPECT_EQ(Summary(),
              (std::vector<int32_t>{WG_EV_PEN_DOWN, LEFT_DOWN, WG_EV_PEN_MOVE, LEFT_UP, WG_EV_PEN_UP}));
    auto events = Platform_QueuedEvents();
    // In mouse mode the pressure comes from the tablet's sample and the position from the mouse
    // message. Bit 1 of the flags marks contact.
    EXPECT_FLOAT_EQ(events[0].pen.pressure, 0.25f);
    EXPECT_EQ(events[0].pen.flags & 1, 1);
    EXPECT_FLOAT_EQ(events[2].pen.x, 12.0f);
    EXPECT_FLOAT_EQ(events[2].pen.y, 11.0f);
}

TEST_F(PointerInput, WheelsQueueTheirDelta) {
    sys_msg_t m = {};
    m.message = SYS_WM_MOUSEWHEEL;
    m.a = -240;
    m.x = 3;
    m.y = 4;
    Send(m);
    // Position and the other fields stay from the first wheel message; the kind and the delta
    // change.
    m.message = SYS_WM_MOUSEHWHEEL;
    m.a = 120;
    Send(m);
    auto events = Platform_QueuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].button.code, WG_BTN_WHEEL);
    EXPECT_EQ(events[0].button.wheel_delta, -240);
    EXPECT_EQ(events[0].button.x, 3);
    EXPECT_EQ(events[1].button.code, WG_BTN_HWHEEL);
    EXPECT_EQ(events[1].button.device, 2);
}

// The mouse's press and move on their own, as each pointer message that
// brings one uses them: what they queue depends on who speaks for a pen in
// range, and a press queues no button event of its own.
TEST_F(PointerInput, APressAndAMoveSpeakAsTheRouteLetsThem) {
    // The same message serves for the press, the drag and the hover, though it says the first
    // button is held: what decides between move and hover is win_pointer.mouse_first.
    const sys_msg_t at = Pointer(SYS_WM_POINTERUPDATE, SYS_POINTER_MOUSE, SYS_POINTER_FIRST, 31, 42);
    const struct {
        const char *route;
        int32_t in_proximity, mouse_mode;
        std::vector<int32_t> queued;
    } cases[] = {
        {"no pen in range", 0, 0, {WG_EV_POINTER_DOWN, WG_EV_POINTER_MOVE, WG_EV_HOVER}},
        {"the pen speaks for itself", 1, 0, {}},
        {"mouse mode", 1, 1, {WG_EV_PEN_DOWN, WG_EV_PEN_MOVE, WG_EV_PEN_HOVER}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        // The fixture resets once per test, so each row needs its own reset, and the state is set
        // after it.
        Platform_Reset();
        win_tablet.in_proximity = c.in_proximity;
        host_values.mouse_mode = c.mouse_mode;
        win_tablet.sample.pressure = 0.5f;
        // The message itself names no third button, so the `tertiary` checked below must come from
        // this state.
        win_pointer.mouse_third = 1;
        Win_OnButtonDown(&at);
        EXPECT_EQ(win_pointer.mouse_first, 1) << "the press is noted whoever speaks";
        Win_OnMouseMove(&at);
        // With the button noted as up, the second move becomes a hover.
        win_pointer.mouse_first = 0;
        Win_OnMouseMove(&at);
        EXPECT_EQ(Summary(), c.queued);
        for (const wg_event_t &e : Platform_QueuedEvents()) {
            // The kind decides whether the mouse or the pen part of the event holds the values.
            if (e.kind == WG_EV_POINTER_DOWN || e.kind == WG_EV_POINTER_MOVE || e.kind == WG_EV_HOVER) {
                EXPECT_EQ(e.mouse.x, 31);
                EXPECT_EQ(e.mouse.y, 42);
                EXPECT_EQ(e.mouse.secondary, 0);
                EXPECT_EQ(e.mouse.tertiary, 1);
            } else {
                EXPECT_FLOAT_EQ(e.pen.x, 31.0f);
                EXPECT_FLOAT_EQ(e.pen.pressure, 0.5f);
                EXPECT_EQ(e.pen.flags & 1, e.kind == WG_EV_PEN_HOVER ? 0 : 1);
            }
        }
    }
}

}  // namespace
