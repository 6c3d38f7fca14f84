// The input queue, the pump and the dispatch to widgets: what the platform
// queues in a frame reaches the widgets in order, with hover, press,
// capture, clicks, wheels, touch gestures, re-sent drags and the pressure
// that mouse and touch speed make.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "corvella/widgets/metric.h"
#include "tests/common/test_env.h"
#include "tests/widgets/widget_fixture.h"
#include "utilities/standard.h"
#include "win/win_input.h"

namespace {

// Builds an entry in the same form as Log, the widget's name and the message number, so that
// expected lists can use the message constants.
std::string M(const char *name, int32_t message) { return std::string(name) + ":" + std::to_string(message); }

// The platform's side of each gesture, queued as the window procedure does.
class Input : public WidgetTest {
  protected:
    void TearDown() override {
        // The fixture's own teardown has to run first, since it is the shut-down that empties the
        // queue. The queue is a ring around wg_input_queue, so it is empty when the head points at
        // itself.
        WidgetTest::TearDown();
        EXPECT_EQ(wg_input_queue.next, &wg_input_queue) << "the shut-down empties the queue";
    }
    void Frame(uint32_t ms = 16) {
        // The clock moves before the pump, so what was queued since the last frame is handled at
        // the new time. Events queued between two calls share one frame.
        clock.Advance(ms);
        WG_PumpInput();
    }
    void MouseEvent(int32_t kind, int32_t x, int32_t y, int32_t secondary = 0, int32_t tertiary = 0) {
        // WG_NewInputEvent both makes the record and links it into the queue. The fields can still
        // be filled in afterwards because nothing is dispatched before the next pump.
        wg_event_t *e = WG_NewInputEvent(kind);
        e->mouse.x = x;
        e->mouse.y = y;
        e->mouse.secondary = secondary;
        e->mouse.tertiary = tertiary;
    }
    void MousePress(int32_t x, int32_t y, int32_t secondary = 0) {
        // A press is two events, the pointer going down and the button message, in this order. The
        // pointer part gives the capture and the drags, the button part MSG_LBUTTON_DOWN and the
        // click.
        MouseEvent(WG_EV_POINTER_DOWN, x, y, secondary);
        WG_QueueMouseButton(secondary ? WG_BTN_RIGHT_DOWN : WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
    }
    void MouseRelease(int32_t x, int32_t y) {
        // The button message goes ahead of the pointer up, so the widget holding the capture hears
        // MSG_LBUTTON_UP before MSG_POINTER_UP. The up event is queued without a position; the
        // hover behind it says where the pointer is now.
        WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
        WG_ClearPressed();
        WG_NewInputEvent(WG_EV_POINTER_UP);
        WG_QueueHover(x, y, 0, 0);
    }
    // One touch event with fingers at the points, ids from 1.
    void TouchEvent(int32_t kind, std::vector<std::pair<int32_t, int32_t>> points) {
        wg_event_t *e = WG_NewInputEvent(kind);
        // The points are the fingers still down, so an end event with an empty list is the last
        // finger lifting. Ids follow the place in the list: when one of two fingers lifts, the one
        // that remains is passed as id 1.
        e->touch.count = (int32_t)points.size();
        for (size_t i = 0; i < points.size(); i++) {
            e->touch.points[i] = {points[i].first, points[i].second, (int32_t)i + 1};
        }
    }
    // Copies of the packets the widgets received with a message, since p
    // points at the dispatcher's stack.
    std::vector<wg_pointer_t> packets;
    void KeepPackets(int32_t message) {
        // This takes the place of any reaction set before, so a test keeps the packets of one
        // message at a time. The message number is captured by value because the lambda outlives
        // this call. The cast holds only for messages whose p is a wg_pointer_t. Packets add up
        // over the whole test; nothing here clears them.
        message_reaction = [this, message](widget_t *, int32_t m, int32_t, int32_t, void *p) -> int32_t {
            if (m == message) {
                packets.push_back(*(const wg_pointer_t *)p);
            }
            return -1;
        };
    }
    // The pressures of the kept packets, in the order in which they arrived.
    std::vector<float> Pressures() {
        std::vector<float> out;
        for (const wg_pointer_t &p : packets) {
            out.push_back(p.pressure);
        }
        return out;
    }
};

// ---- order, hover and press --------------------------------------------------------------

TEST_F(Input, EventsOfOneFrameArriveInTheOrderTheyWereQueued) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *a = Make(root, "a", 10, 10, 50, 50);
    // The wheel goes in ahead of the press so that the order checked below is the order of
    // queuing, not one that sorts presses to the front.
    WG_QueueMouseButton(WG_BTN_WHEEL, 20, 20, WG_DEVICE_MOUSE, 120);
    MouseEvent(WG_EV_POINTER_DOWN, 20, 20);
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, 20, 20, WG_DEVICE_MOUSE, 0);
    EXPECT_TRUE(Log(nullptr, {MSG_WHEEL, MSG_POINTER_DOWN, MSG_LBUTTON_DOWN}).empty())
        << "nothing is dispatched while queuing";
    Frame();
    EXPECT_EQ(Log(a, {MSG_WHEEL, MSG_POINTER_DOWN, MSG_LBUTTON_DOWN}),
              (std::vector<std::string>{M("a", MSG_WHEEL), M("a", MSG_POINTER_DOWN), M("a", MSG_LBUTTON_DOWN)}));
    // The pump took out all three events: the ring's head points at itself again.
    EXPECT_EQ(wg_input_queue.prev, &wg_input_queue);
    // Handled events are recycled: the next ones reuse their records.
    wg_event_t *recycled = WG_NewInputEvent(WG_EV_HOVER);
    // The freed record is the first to be handed out again, so the next new event has the same
    // address. That one stays queued on purpose or not, and TearDown still expects an empty queue
    // after the shut-down.
    WG_FreeInputEvent(recycled);
    EXPECT_EQ(WG_NewInputEvent(WG_EV_HOVER), recycled);
    EXPECT_EQ(recycled->mouse.x, 0) << "a new event is zeroed";
}

TEST_F(Input, HoverFollowsThePointerThroughEnterAndLeave) {
    widget_t *root = MakeRoot(200, 100);
    // The button covers 10 to 40 in root coordinates, inside the panel's 0 to 100, and other
    // starts at 120. The points in the table are chosen against these edges.
    widget_t *panel = Make(root, "panel", 0, 0, 100, 100);
    widget_t *button = Make(panel, "button", 10, 10, 30, 30);
    widget_t *other = Make(root, "other", 120, 0, 50, 50);
    struct step_t {
        int32_t x, y;
        int root_hovered, panel_hovered, button_hovered, button_target, panel_target, other_hovered;
    } steps[] = {
        {15, 15, 1, 1, 1, 1, 0, 0},  // on the button: the chain up to the root
        {50, 80, 1, 1, 0, 0, 1, 0},  // left the button, still on the panel
        {130, 10, 1, 0, 0, 0, 0, 1},  // over the other side
        {190, 90, 1, 0, 0, 0, 0, 0},  // only the root
    };
    for (const step_t &s : steps) {
        WG_QueueHover(s.x, s.y, 0, 0);
        Frame();
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        // hovered is set on the whole chain from the widget under the pointer up to root,
        // hover_target on the widget under the pointer alone. At (50, 80) the panel changes from a
        // link in the chain to the target.
        EXPECT_EQ(root->hovered, s.root_hovered);
        EXPECT_EQ(panel->hovered, s.panel_hovered);
        EXPECT_EQ(button->hovered, s.button_hovered);
        EXPECT_EQ(button->hover_target, s.button_target);
        EXPECT_EQ(panel->hover_target, s.panel_target);
        EXPECT_EQ(other->hovered, s.other_hovered);
        // Every widget knows where the pointer is in its own content box.
        EXPECT_EQ(button->pointer_x, s.x - 10);
        EXPECT_EQ(other->pointer_y, s.y);
    }
    // The hover message goes to the widget under the pointer alone, with the
    // position in its own box.
    message_log.clear();
    KeepPackets(MSG_POINTER_HOVER);
    WG_QueueHover(17, 23, 0, 0);
    Frame();
    EXPECT_EQ(Log(nullptr, {MSG_POINTER_HOVER}), std::vector<std::string>{M("button", MSG_POINTER_HOVER)});
    ASSERT_EQ(packets.size(), 1u);
    // The button's box starts at (10, 10), so (17, 23) becomes (7, 13).
    EXPECT_EQ(packets[0].x, 7.0f);
    EXPECT_EQ(packets[0].y, 13.0f);
    // A hover packet has neither pressure nor the contact flag; a drawing widget can tell it from
    // a drag by either.
    EXPECT_EQ(packets[0].pressure, 0.0f);
    EXPECT_EQ(packets[0].flags & WG_POINTER_CONTACT, 0);
}

TEST_F(Input, PressAndReleaseOnOneButtonClicksAndLeavesNothingPressed) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *panel = Make(root, "panel", 0, 0, 100, 100);
    widget_t *button = Make(panel, "button", 10, 10, 30, 30);
    widget_t *listener = Make(root, "listener", 150, 0, 10, 10);
    // With a command target set, a click also sends command_id as a message of its own to that
    // widget, here 1234 to the panel.
    button->command_target = panel;
    button->command_id = 1234;
    MousePress(20, 20);
    Frame();
    EXPECT_EQ(wg.pointer_capture, button);
    // As with hover, pressed marks the whole chain and press_target only the widget that was hit.
    EXPECT_TRUE(button->pressed && button->press_target && panel->pressed && root->pressed);
    EXPECT_FALSE(panel->press_target);
    // The release is one pixel off the press. A click asks for the same widget, not for the same
    // point.
    MouseRelease(21, 21);
    Frame();
    // The chain messages climb from the button to root before the button hears its own
    // MSG_LBUTTON_DOWN. On release the command reaches the panel before the button hears
    // MSG_CLICK, so the target has acted by the time the button's own click code runs.
    EXPECT_EQ(Log(nullptr, {MSG_CHAIN_LBUTTON_DOWN, MSG_LBUTTON_DOWN, MSG_LBUTTON_UP, MSG_CLICK, 1234}),
              (std::vector<std::string>{M("button", MSG_CHAIN_LBUTTON_DOWN), M("panel", MSG_CHAIN_LBUTTON_DOWN),
                                        M("root", MSG_CHAIN_LBUTTON_DOWN), M("button", MSG_LBUTTON_DOWN),
                                        M("button", MSG_LBUTTON_UP), M("panel", 1234), M("button", MSG_CLICK)}));
    EXPECT_EQ(wg.pointer_capture, nullptr);
    for (widget_t *w : {root, panel, button, listener}) {
        EXPECT_FALSE(w->pressed || w->press_target) << w->name;
    }
    // The ancestors heard the pointer go down and up, with their own view of
    // its position.
    EXPECT_EQ(Log(panel, {MSG_CHILD_POINTER_DOWN, MSG_CHILD_POINTER_UP}),
              (std::vector<std::string>{M("panel", MSG_CHILD_POINTER_DOWN), M("panel", MSG_CHILD_POINTER_UP)}));
    // listener is neither under the pointer nor an ancestor of the button, so the press passes it
    // by.
    EXPECT_TRUE(Log(listener, {MSG_CHILD_POINTER_DOWN, MSG_LBUTTON_DOWN}).empty());
}

TEST_F(Input, AClickWhosePressAndReleaseShareAFrameStillClicks) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *button = Make(root, "button", 10, 10, 30, 30);
    // Both halves are queued before the pump runs. The click depends on the press being dispatched
    // in full, capture included, before the release is looked at.
    MousePress(20, 20);
    MouseRelease(20, 20);
    Frame();
    EXPECT_EQ(Log(button, {MSG_LBUTTON_DOWN, MSG_LBUTTON_UP, MSG_CLICK}),
              (std::vector<std::string>{M("button", MSG_LBUTTON_DOWN), M("button", MSG_LBUTTON_UP),
                                        M("button", MSG_CLICK)}));
}

TEST_F(Input, ReleaseOverTheNeighbourGivesNoClickButReachesTheCapture) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *button = Make(root, "button", 10, 10, 30, 30);
    widget_t *neighbour = Make(root, "neighbour", 50, 10, 30, 30);
    button->command_target = root;
    button->command_id = 1234;
    MousePress(20, 20);
    Frame();
    // The move ends at x 60, inside neighbour, which covers 50 to 80. The drag still goes to
    // button, which has held the capture since the press.
    MouseEvent(WG_EV_POINTER_MOVE, 60, 20);
    Frame();
    EXPECT_EQ(Log(button, {MSG_POINTER_DRAG}), std::vector<std::string>{M("button", MSG_POINTER_DRAG)});
    EXPECT_EQ(neighbour->hover_target, 1) << "hover marks follow the pointer during a capture";
    MouseRelease(60, 20);
    Frame();
    // The capture hears both ups, so it can end what it began, but the pointer is no longer over
    // it: there is no MSG_CLICK and no command 1234 to root.
    EXPECT_EQ(Log(nullptr, {MSG_LBUTTON_UP, MSG_CLICK, MSG_POINTER_UP, 1234}),
              (std::vector<std::string>{M("button", MSG_LBUTTON_UP), M("button", MSG_POINTER_UP)}));
}

TEST_F(Input, PressCountersKeepWhileCapturedAndClearWhenThePointerLeaves) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *slider = Make(root, "slider", 10, 10, 30, 30);
    widget_t *other = Make(root, "other", 100, 10, 30, 30);
    MousePress(20, 20);
    Frame();
    ASSERT_EQ(slider->press_counter, 1);
    // x 110 is over other, so hovering has left the slider while the capture has not.
    MouseEvent(WG_EV_POINTER_MOVE, 110, 20);
    Frame();
    EXPECT_EQ(other->hovered, 1);
    EXPECT_EQ(slider->press_counter, 1) << "a captured press keeps its count";
    MouseRelease(110, 20);
    Frame();
    // The release ends the capture and its hover lands on other. With nothing left to hold it, the
    // count goes back to 0.
    EXPECT_EQ(slider->press_counter, 0);
}

TEST_F(Input, APressElsewhereTakesTheFocusUnlessTheChainKeepsIt) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *window = Make(root, "window", 0, 0, 200, 100);
    widget_t *field = Make(window, "field", 10, 10, 50, 20);
    Make(window, "canvas", 100, 10, 50, 50);
    widget_t *toolbar = Make(window, "toolbar", 10, 60, 50, 30);
    widget_t *tool = Make(toolbar, "tool", 0, 0, 20, 20);
    // The flag sits on the tool bar while the press lands on tool, its child. The flag counts for
    // presses anywhere below the widget that has it.
    toolbar->flags |= WG_FLAG_KEEP_FOCUS;
    wg.window = window;
    ASSERT_EQ(WG_SetFocus(field, 2), 1);
    message_log.clear();
    // Only the button message is queued here, without a pointer down; the focus follows the button
    // part of a press.
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, 15, 65, WG_DEVICE_MOUSE, 0);
    Frame();
    EXPECT_EQ(WG_GetFocus(), field) << "the tool bar keeps the focus where it is";
    EXPECT_EQ(Log(tool, {MSG_LBUTTON_DOWN}).size(), 1u);
    // No release is queued in this test, so the marks of the first press are cleared by hand
    // before the second.
    WG_ClearPressed();
    message_log.clear();
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, 110, 20, WG_DEVICE_MOUSE, 0);
    Frame();
    // The press takes the focus from field but does not give it to canvas. The window slot becomes
    // the target, and this is settled before canvas hears the button.
    EXPECT_EQ(Log(nullptr, {MSG_FOCUS_LOST, MSG_FOCUS_OUT, MSG_FOCUS_IN, MSG_LBUTTON_DOWN}),
              (std::vector<std::string>{M("field", MSG_FOCUS_LOST), M("field", MSG_FOCUS_OUT),
                                        M("window", MSG_FOCUS_IN), M("canvas", MSG_LBUTTON_DOWN)}));
}

TEST_F(Input, WheelGoesToTheHoveredWidgetAndItsChainHearsIt) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *list = Make(root, "list", 0, 0, 100, 100);
    Make(list, "row", 0, 0, 100, 20);
    // No hover is queued first: the widget is found from the position the wheel event itself
    // carries. On Windows one wheel notch is 120, so -240 is two notches in one event.
    WG_QueueMouseButton(WG_BTN_WHEEL, 50, 10, WG_DEVICE_MOUSE, -240);
    WG_QueueMouseButton(WG_BTN_HWHEEL, 50, 10, WG_DEVICE_MOUSE, 120);
    Frame();
    // The chain message begins at the hit widget itself, so row hears both the chain message and
    // the plain one. The first wheel is finished with before the second starts its climb.
    std::vector<std::string> expected = {M("row", MSG_CHAIN_WHEEL),  M("list", MSG_CHAIN_WHEEL),
                                         M("root", MSG_CHAIN_WHEEL), M("row", MSG_WHEEL),
                                         M("row", MSG_CHAIN_HWHEEL), M("list", MSG_CHAIN_HWHEEL),
                                         M("root", MSG_CHAIN_HWHEEL), M("row", MSG_HWHEEL)};
    EXPECT_EQ(Log(nullptr, {MSG_CHAIN_WHEEL, MSG_WHEEL, MSG_CHAIN_HWHEEL, MSG_HWHEEL}), expected);
    for (const logged_message_t &m : message_log) {
        // The distance arrives as it was queued, neither scaled nor split into notches. The
        // horizontal messages carry another value and are left out of this check.
        if (m.message == MSG_WHEEL || m.message == MSG_CHAIN_WHEEL) {
            EXPECT_EQ(m.a, -240);
        }
    }
}

TEST_F(Input, DoubleClickNeedsThePointerInContact) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *w = Make(root, "w", 0, 0, 100, 100);
    // Without a pointer down before it, the double click is dropped although the position is over
    // w.
    WG_QueueMouseButton(WG_BTN_DOUBLE_CLICK, 10, 10, WG_DEVICE_MOUSE, 0);
    Frame();
    EXPECT_TRUE(Log(w, {MSG_DBLCLICK}).empty());
    // The same double click counts once a pointer down stands ahead of it in the queue; being in
    // the same frame is enough.
    MouseEvent(WG_EV_POINTER_DOWN, 10, 10);
    WG_QueueMouseButton(WG_BTN_DOUBLE_CLICK, 10, 10, WG_DEVICE_MOUSE, 0);
    Frame();
    EXPECT_EQ(Log(w, {MSG_DBLCLICK}).size(), 1u);
}

TEST_F(Input, PressesThatAWidgetDoesNotTakeGoNowhere) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *panel = Make(root, "panel", 0, 0, 100, 100);
    widget_t *label = Make(panel, "label", 10, 10, 30, 30);
    // A widget that does not take the press also stops it there: the panel neither gets the press
    // in its place nor hears of it as an ancestor.
    label->takes_pointer_down = 0;
    MouseEvent(WG_EV_POINTER_DOWN, 20, 20);
    Frame();
    EXPECT_EQ(wg.pointer_capture, nullptr);
    EXPECT_TRUE(Log(nullptr, {MSG_POINTER_DOWN, MSG_CHILD_POINTER_DOWN}).empty());
    // A press with the secondary button held, on a widget that does not take
    // it, is dropped before it can even move the hover marks.
    label->takes_pointer_down = 1;
    // Clears the marks that earlier input may have left, so that the 0 checked below comes from
    // the dropped press.
    WG_ClearHover();
    MousePress(20, 20, 1);
    Frame();
    EXPECT_EQ(wg.pointer_capture, nullptr);
    EXPECT_EQ(label->hover_target, 0);
    // With this flag the label takes presses with the secondary button, and the packet kept in
    // wg.last_pointer says which button it was.
    label->flags |= WG_FLAG_SECONDARY_PRESS;
    MouseEvent(WG_EV_POINTER_DOWN, 20, 20, 1);
    Frame();
    EXPECT_EQ(wg.pointer_capture, label);
    EXPECT_EQ(wg.last_pointer.flags & WG_POINTER_SECONDARY, WG_POINTER_SECONDARY);
    // The pen's side buttons follow the same rule.
    MouseEvent(WG_EV_POINTER_UP, 0, 0);
    // The up frees the label's capture first. Otherwise the null capture at the end would not show
    // that the pen press was refused.
    Frame();
    label->flags = 0;
    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
    // The pen is in contact and has a side button held. With the label's flags back at 0 it is
    // turned away as the secondary mouse press was.
    e->pen = {20, 20, 0.5f, 0, 0, 0, 1, 0, 0, WG_DEVICE_PEN, WG_POINTER_CONTACT | WG_POINTER_TERTIARY};
    Frame();
    EXPECT_EQ(wg.pointer_capture, nullptr);
}

TEST_F(Input, AnOpenModalLevelMakesEverythingOutsideItDeaf) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *behind = Make(root, "behind", 0, 0, 100, 100);
    widget_t *dialog = Make(root, "dialog", 120, 0, 50, 50);
    WG_PushModal(dialog);
    message_log.clear();
    // Called directly, past the queue and the pump, so the check covers the dispatch of buttons
    // itself. The point is over behind, which lies outside the dialog.
    WG_DispatchButton(WG_BTN_LEFT_DOWN, 10, 10, WG_DEVICE_MOUSE, 0, 0);
    WG_DispatchButton(WG_BTN_WHEEL, 10, 10, WG_DEVICE_MOUSE, 120, 0);
    EXPECT_TRUE(Log(behind, {MSG_LBUTTON_DOWN, MSG_CHAIN_LBUTTON_DOWN, MSG_WHEEL, MSG_CHAIN_WHEEL}).empty());
    EXPECT_FALSE(behind->pressed);
}

// A modal page on its way out (the shell marks it with WG_FLAG_PASSES_KEYS
// as it starts closing) stays the modal root until it is destroyed. A stroke
// begun in those frames, by mouse or by pen, reaches the canvas below it
// while no other modal level rules; the page itself takes nothing new.
TEST_F(Input, AStrokeBegunWhileAModalPageClosesReachesTheCanvas) {
    struct Case {
        const char *what;
        bool closing;
        int other;  // 0: none, 1: a newer modal level, 2: an older one
        bool reaches;
    } cases[] = {
        {"closing, alone", true, 0, true},
        {"open", false, 0, false},
        {"closing under a newer modal", true, 1, false},
        {"closing over an older modal", true, 2, false},
    };
    for (const Case &c : cases) {
        for (int32_t device : {WG_DEVICE_MOUSE, WG_DEVICE_PEN}) {
            SCOPED_TRACE(std::string(c.what) + (device == WG_DEVICE_PEN ? ", pen" : ", mouse"));
            // Each round starts from a fresh toolkit, since open modal levels, the capture and the
            // last round's widgets would otherwise carry over.
            WG_Shutdown();
            WG_Init();
            widget_t *root = MakeRoot(300, 100);
            // The canvas fills root, and the pages made after it lie in front. The stroke runs
            // from (20, 50) to (60, 70), left of them all, so a modal level is the only thing that
            // can keep it from the canvas.
            widget_t *canvas = Make(root, "canvas", 0, 0, 300, 100);
            widget_t *older = Make(root, "older", 250, 0, 50, 50);
            widget_t *page = Make(root, "page", 100, 0, 100, 100);
            widget_t *cancel = Make(page, "cancel", 10, 10, 40, 20);
            widget_t *newer = Make(root, "newer", 250, 50, 50, 50);
            // The order of the pushes decides the levels: older goes below the page, newer above
            // it. Either one still rules while the page closes, and the canvas has to stay deaf.
            if (c.other == 2) {
                WG_PushModal(older);
            }
            WG_PushModal(page);
            if (c.other == 1) {
                WG_PushModal(newer);
            }
            if (c.closing) {
                // The flag is set after the push and the page stays on its level, as a page does
                // while it fades out.
                page->flags |= WG_FLAG_PASSES_KEYS;
            }
            message_log.clear();
            if (device == WG_DEVICE_MOUSE) {
                MousePress(20, 50);
                MouseEvent(WG_EV_POINTER_MOVE, 40, 60);
                MouseEvent(WG_EV_POINTER_MOVE, 60, 70);
                MouseRelease(60, 70);
            } else {
                wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
                e->pen = {20, 50, 0.4f, 0, 0, 0, 1, 0, 1000, WG_DEVICE_PEN, WG_POINTER_CONTACT};
                // The flags are left at 0 here; a move queued this way counts as in contact, as
                // the pen packet test further down checks.
                wg_pointer_t move = {40, 60, 0.6f, 0, 0, 0, 1, 0, 1010, WG_DEVICE_PEN, 0};
                WG_QueuePenMove(&move);
                move.x = 60, move.y = 70, move.time = 1020;
                WG_QueuePenMove(&move);
                WG_NewInputEvent(WG_EV_PEN_UP);
            }
            Frame();
            // Press, two moves and release are handled in a single frame. The two drags show that
            // the moves are passed on one by one and not merged into the last.
            std::vector<std::string> stroke = {M("canvas", MSG_POINTER_DOWN), M("canvas", MSG_POINTER_DRAG),
                                               M("canvas", MSG_POINTER_DRAG), M("canvas", MSG_POINTER_UP)};
            std::vector<std::string> seen = Log(canvas, {MSG_POINTER_DOWN, MSG_POINTER_DRAG, MSG_POINTER_UP});
            if (c.reaches) {
                EXPECT_EQ(seen, stroke);
            } else {
                EXPECT_TRUE(seen.empty()) << seen.size() << " messages reached the canvas";
            }
            // The closing page's own button, pressed as it goes, hears nothing.
            if (c.closing && c.other == 0) {
                // (120, 20) is on cancel, which covers 110 to 150 across and 10 to 30 down.
                // Letting strokes through to the canvas must not bring the closing page's own
                // buttons back to life.
                message_log.clear();
                MousePress(120, 20);
                MouseRelease(120, 20);
                Frame();
                EXPECT_TRUE(Log(cancel, {MSG_POINTER_DOWN, MSG_LBUTTON_DOWN, MSG_CLICK, MSG_POINTER_UP}).empty());
            }
        }
    }
}

// A click on a page's button that closes the page, clicked twice out of
// habit: the second press lands where the button stood, within the
// double-click time, on the canvas below. It reaches nothing there (no dot
// of paint), by mouse or pen, whether the page still fades (a modal one
// passing its input on, a panel that stopped taking it) or is gone. A
// stroke begun after the double-click time, or beside where the button
// stood, is the person's and reaches the canvas; so does a double click on
// the canvas itself, a button that keeps its page open hears its double
// click, and a widget made where the button stood takes the second press.
TEST_F(Input, TheSecondPressOfADoubleClickThatClosedAPageReachesNothingBelow) {
    // CLOSES_MODAL and CLOSES_PANEL leave the page standing but closed to input, the first as a
    // modal level and the second as a plain widget. DESTROYED and REPLACED remove it before the
    // second press, and REPLACED puts a new widget there. With STAYS the click changes nothing.
    enum Page { CLOSES_MODAL, CLOSES_PANEL, DESTROYED, REPLACED, STAYS };
    struct Case {
        const char *what;
        Page page;
        int32_t fx, fy;    // the first press
        uint32_t later;    // ms from the first press to the second
        int32_t x, y;      // the second press
        bool paints;       // the canvas hears the second press
    } cases[] = {
        {"a modal page's button clicked twice", CLOSES_MODAL, 120, 20, 150, 120, 20, false},
        {"a panel's button clicked twice", CLOSES_PANEL, 120, 20, 150, 140, 25, false},
        {"the page destroyed before the second press", DESTROYED, 120, 20, 300, 130, 15, false},
        {"a widget made where the button stood", REPLACED, 120, 20, 150, 120, 20, false},
        {"a stroke begun after the double-click time", CLOSES_MODAL, 120, 20, 700, 120, 20, true},
        {"a stroke begun beside the button", CLOSES_MODAL, 120, 20, 150, 160, 20, true},
        {"a button that keeps its page", STAYS, 120, 20, 150, 120, 20, false},
        {"a double click on the canvas", CLOSES_PANEL, 20, 60, 150, 20, 60, true},
    };
    // A round clicks at the first point, lets the page close, presses, drags and releases at the
    // second point, and looks at who heard it. A last press after a longer wait then shows that
    // the place is not blocked for good.
    for (const Case &c : cases) {
        for (int32_t device : {WG_DEVICE_MOUSE, WG_DEVICE_PEN}) {
            SCOPED_TRACE(std::string(c.what) + (device == WG_DEVICE_PEN ? ", pen" : ", mouse"));
            WG_Shutdown();
            WG_Init();
            widget_t *root = MakeRoot(300, 100);
            widget_t *canvas = Make(root, "canvas", 0, 0, 300, 100);
            widget_t *page = Make(root, "page", 100, 0, 100, 100);
            widget_t *button = Make(page, "button", 10, 10, 40, 20);
            // The panel must not be modal: its last case double-clicks the canvas with the page
            // still open, and an open modal level would make the canvas deaf whatever the click
            // did.
            if (c.page != CLOSES_PANEL) {
                WG_PushModal(page);
            }
            message_log.clear();
            // The button's click does what the shell's pages do.
            message_reaction = [&](widget_t *w, int32_t m, int32_t, int32_t, void *) -> int32_t {
                // For the destroyed and replaced pages the click only stops the page taking input;
                // the page itself is destroyed after the frame, outside the dispatch of its own
                // button's click.
                if (w == button && m == MSG_CLICK && c.page != STAYS) {
                    // Only the modal page needs the flag that lets input pass its level. For the
                    // others nothing is added, and interactive alone takes the page and its button
                    // out of hit testing.
                    page->flags |= c.page == CLOSES_MODAL ? (uint32_t)WG_FLAG_PASSES_KEYS : 0u;
                    page->interactive = 0;
                }
                return -1;
            };
            auto press = [&](int32_t x, int32_t y) {
                if (device == WG_DEVICE_MOUSE) {
                    MousePress(x, y);
                } else {
                    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
                    // The packet time is 1000 for the first press and the second alike. Cases that
                    // differ only in the time between the presses can therefore be told apart only
                    // by the test clock.
                    e->pen = {(float)x, (float)y, 0.5f, 0, 0, 0, 1, 0, 1000, WG_DEVICE_PEN, WG_POINTER_CONTACT};
                    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_PEN, 0);
                }
            };
            auto release = [&](int32_t x, int32_t y) {
                if (device == WG_DEVICE_MOUSE) {
                    MouseRelease(x, y);
                } else {
                    // The pen's release has the same order as the mouse's but queues no hover
                    // after it.
                    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_PEN, 0);
                    WG_ClearPressed();
                    WG_NewInputEvent(WG_EV_PEN_UP);
                }
            };
            press(c.fx, c.fy);
            release(c.fx, c.fy);
            Frame();
            // The button's box in root coordinates: the page's 100 plus 10 gives 110 to 150
            // across, and 10 to 30 down. Only the case that starts on the canvas at (20, 60) is
            // outside, and there the button must have heard no click.
            bool on_button = c.fx >= 110 && c.fx < 150 && c.fy >= 10 && c.fy < 30;
            ASSERT_EQ(Log(button, {MSG_CLICK}).size(), on_button ? 1u : 0u);
            widget_t *replacement = nullptr;
            if (c.page == DESTROYED || c.page == REPLACED) {
                WG_Destroy(page);
            }
            if (c.page == REPLACED) {
                // The new widget covers the whole area of the old page, so it also lies where the
                // button stood.
                replacement = Make(root, "replacement", 100, 0, 100, 100);
            }
            message_log.clear();
            // The frame of the first click has already taken 16 ms. For 150 this one adds 134, so
            // the second press is queued 150 ms after the first.
            Frame(c.later - 16);
            press(c.x, c.y);
            // The platform reports a double click only for presses close together. The case with
            // 700 ms gets a plain second press.
            if (c.later < 500) {
                WG_QueueMouseButton(WG_BTN_DOUBLE_CLICK, c.x, c.y, device, 0);
            }
            if (device == WG_DEVICE_MOUSE) {
                // The small move checks that drags are held back along with the press. In the
                // panel case it goes from (140, 25) to (145, 30), just below the button's box, and
                // the canvas must still hear nothing: the press decides for the whole stroke.
                MouseEvent(WG_EV_POINTER_MOVE, c.x + 5, c.y + 5);
            } else {
                wg_pointer_t move = {(float)c.x + 5, (float)c.y + 5, 0.6f, 0, 0, 0, 1, 0, 1010, WG_DEVICE_PEN, 0};
                WG_QueuePenMove(&move);
            }
            release(c.x + 5, c.y + 5);
            Frame();
            std::vector<std::string> heard =
                Log(canvas, {MSG_POINTER_DOWN, MSG_POINTER_DRAG, MSG_POINTER_UP, MSG_LBUTTON_DOWN, MSG_DBLCLICK});
            if (c.paints) {
                // The number of drags is left open here; what matters is that the stroke has its
                // beginning and its end on the canvas.
                EXPECT_EQ(Log(canvas, {MSG_POINTER_DOWN, MSG_POINTER_UP}),
                          (std::vector<std::string>{M("canvas", MSG_POINTER_DOWN), M("canvas", MSG_POINTER_UP)}));
            } else {
                EXPECT_TRUE(heard.empty()) << heard.size() << " messages reached the canvas";
            }
            if (c.page == STAYS) {
                EXPECT_EQ(Log(button, {MSG_POINTER_DOWN}), std::vector<std::string>{M("button", MSG_POINTER_DOWN)})
                    << "the page still open takes its button's second press";
            }
            if (replacement) {
                EXPECT_EQ(Log(replacement, {MSG_POINTER_DOWN}),
                          std::vector<std::string>{M("replacement", MSG_POINTER_DOWN)})
                    << "what took the page's place is aimed at";
            }
            // Past the double-click time the place is the canvas's again.
            message_log.clear();
            // Longer than the 500 ms used above, so this press cannot count as the second half of
            // a double click.
            Frame(600);
            press(120, 20);
            release(120, 20);
            Frame();
            // Something still covers (120, 20) if the page stayed, was replaced, or was never
            // clicked closed because the first press was on the canvas. Then the canvas hears
            // nothing; in the other cases the press must get through to it.
            bool open = c.page == STAYS || c.page == REPLACED || !on_button;
            EXPECT_EQ(Log(canvas, {MSG_POINTER_DOWN}).size(), open ? 0u : 1u) << "a later stroke is lost";
            // The reaction refers to variables of this round, so it must not outlive them.
            message_reaction = nullptr;
        }
    }
}

// ---- pen packets -----------------------------------------------------------------------

TEST_F(Input, PenPacketsReachTheCaptureRelativeToIt) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *canvas = Make(root, "canvas", 20, 10, 150, 80);
    // Set before anything is queued, so the one drag is kept when the frame delivers it.
    KeepPackets(MSG_POINTER_DRAG);
    wg_event_t *e = WG_NewInputEvent(WG_EV_PEN_DOWN);
    e->pen = {30.5f, 20.25f, 0.3f, 0, 0.1f, 0.2f, 0.97f, 45, 1000, WG_DEVICE_PEN, WG_POINTER_CONTACT};
    wg_pointer_t move = {40.5f, 30.75f, 0.7f, 0, 0.1f, 0.2f, 0.97f, 50, 1010, WG_DEVICE_PEN, 0};
    WG_QueuePenMove(&move);
    WG_NewInputEvent(WG_EV_PEN_UP);
    // Read after queuing and compared after the frame: handling the events must not count them a
    // second time.
    int32_t pen_events = win_pen_events;
    Frame();
    EXPECT_EQ(win_pen_events, pen_events) << "counted when queued";
    ASSERT_EQ(packets.size(), 1u);
    // The canvas starts at (20, 10), so (40.5, 30.75) becomes (20.5, 20.75). The fractions
    // survive, since pen positions are not rounded to whole pixels on the way.
    EXPECT_EQ(packets[0].x, 20.5f);
    EXPECT_EQ(packets[0].y, 20.75f);
    EXPECT_EQ(packets[0].pressure, 0.7f);
    EXPECT_EQ(packets[0].rotation, 50.0f);
    EXPECT_EQ(packets[0].flags & WG_POINTER_CONTACT, WG_POINTER_CONTACT) << "a queued pen move is in contact";
    EXPECT_EQ(Log(canvas, {MSG_POINTER_DOWN, MSG_POINTER_DRAG, MSG_POINTER_UP}),
              (std::vector<std::string>{M("canvas", MSG_POINTER_DOWN), M("canvas", MSG_POINTER_DRAG),
                                        M("canvas", MSG_POINTER_UP)}));
    // The up event carries no packet of its own. Only the contact flag is taken off the last one,
    // and its position stays where the pen was last seen.
    EXPECT_EQ(wg.last_pointer.flags & WG_POINTER_CONTACT, 0) << "the up lifts the last packet";
    const wg_pointer_t *seen = WG_GetPointer(canvas);
    // The position given for a widget is moved into that widget's box, as in the packets it
    // receives.
    EXPECT_EQ(seen->x, 20.5f);
    EXPECT_EQ(wg.last_pointer.x, 40.5f) << "the copy is relative, the packet is not";
}

// ---- drags and pressure --------------------------------------------------------------------

TEST_F(Input, AStillMouseKeepsItsDragComingEveryFrameAfterFortyMilliseconds) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *canvas = Make(root, "canvas", 0, 0, 200, 100);
    KeepPackets(MSG_POINTER_DRAG);
    MouseEvent(WG_EV_POINTER_DOWN, 50, 50);
    Frame();
    // Taken after the frame that delivered the press, so the waiting time is counted from its
    // dispatch.
    uint32_t pressed_at = ScopedClock::now;
    std::vector<int32_t> frames_with_drag;
    // Six frames of 16 ms, up to 96 ms after the press, with no new input in any of them.
    for (int frame = 1; frame * 16 <= 100; frame++) {
        size_t before = packets.size();
        Frame(16);
        if (packets.size() > before) {
            frames_with_drag.push_back(frame);
            EXPECT_EQ(packets.back().time, (int32_t)Std_Milliseconds()) << "each re-sent drag is fresh";
            EXPECT_EQ(packets.back().x, 50.0f);
        }
    }
    // 16 and 32 ms after the press are too soon; from 48 ms on, every frame.
    EXPECT_EQ(frames_with_drag, (std::vector<int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(ScopedClock::now - pressed_at, 96u);
    // New mouse input starts the wait again; a hover ends the drag.
    MouseEvent(WG_EV_POINTER_MOVE, 60, 50);
    // This frame delivers the move itself. The next comes 16 ms later, short of the 40 ms, and
    // must add nothing.
    Frame(16);
    size_t after_move = packets.size();
    Frame(16);
    EXPECT_EQ(packets.size(), after_move);
    MouseEvent(WG_EV_POINTER_UP, 0, 0);
    WG_QueueHover(60, 50, 0, 0);
    Frame(16);
    size_t after_up = packets.size();
    // 100 ms is well past the wait, so only the ended capture can be what keeps the drag from
    // coming again.
    Frame(100);
    EXPECT_EQ(packets.size(), after_up);
    EXPECT_EQ(Log(canvas, {MSG_POINTER_UP}).size(), 1u);
}

TEST_F(Input, MouseSpeedBecomesPressure) {
    // The canvas is 2000 wide so that the jumps of 100 and 200 px stay on it.
    widget_t *root = MakeRoot(2000, 100);
    widget_t *canvas = Make(root, "canvas", 0, 0, 2000, 100);
    KeepPackets(MSG_POINTER_DRAG);
    MouseEvent(WG_EV_POINTER_DOWN, 0, 50);
    Frame();
    // Each step: the distance moved in one event and the pressure after it.
    // Up to about 10 px an event keeps full pressure; 80 and more presses at
    // 0.1; the pressure moves 15 percent of the way each event.
    struct step_t {
        int32_t dx;
        float pressure;
    } steps[] = {
        {5, 1.0f},          // slow: g = 1
        {100, 0.865f},      // fast: g = 0.1
        {100, 0.75025f},    //
        {100, 0.6527125f},  //
        {10, 0.70480563f},  // slow again: 15 percent back toward 1
        {45, 0.68158478f},  // g = (80 - (1 + 40.5)) / 70 = 0.55
        {0, 0.72934707f},
    };
    int32_t x = 0;
    for (const step_t &s : steps) {
        // Events carry positions, not distances; the distance is what lies between one event and
        // the one before. The seven moves are handled in one frame, so the speed meant here is
        // pixels per event and does not depend on the clock.
        x += s.dx;
        MouseEvent(WG_EV_POINTER_MOVE, x, 50);
    }
    Frame();
    std::vector<float> seen = Pressures();
    // One drag for each queued move, including the last, which does not change the position.
    // Merged moves would change both the count and the pressures.
    ASSERT_EQ(seen.size(), sizeof(steps) / sizeof(steps[0]));
    for (size_t i = 0; i < seen.size(); i++) {
        // The first fast step goes from 1 toward 0.1 by 15 percent: 1 - 0.15 * 0.9 = 0.865. The
        // next gives 0.865 * 0.85 + 0.15 * 0.1 = 0.75025. The step of 45 px gives 0.70480563 *
        // 0.85 + 0.15 * 0.55 = 0.68158.
        EXPECT_NEAR(seen[i], steps[i].pressure, 1e-5) << "step " << i;
    }
    // Many fast moves drive it down to 0.1 and no further.
    for (int i = 0; i < 60; i++) {
        x += 200;
        // The remainder keeps the pointer on the canvas. Where it wraps, the jump is 1800 px to
        // the left, which is just as fast as far as the pressure is concerned.
        MouseEvent(WG_EV_POINTER_MOVE, x % 2000, 50);
    }
    Frame();
    // After 60 steps the distance left to 0.1 has shrunk by 0.85 to the power of 60, about
    // 0.00006, far inside the tolerance.
    EXPECT_NEAR(Pressures().back(), 0.1f, 1e-3);
    // A new press starts at full pressure.
    MouseEvent(WG_EV_POINTER_UP, 0, 0);
    MouseEvent(WG_EV_POINTER_DOWN, 10, 50);
    // A slow move of 2 px leaves full pressure as it is. Had the old 0.1 been kept, this drag
    // would come out near 0.235.
    MouseEvent(WG_EV_POINTER_MOVE, 12, 50);
    Frame();
    EXPECT_EQ(Pressures().back(), 1.0f);
    // The packets were kept whichever widget received them, so equal counts mean that no drag went
    // anywhere but to the canvas.
    EXPECT_EQ(Log(canvas, {MSG_POINTER_DRAG}).size(), packets.size());
}

// ---- touch -----------------------------------------------------------------------------

TEST_F(Input, ALoneFingerOnAOneFingerWidgetWaitsFiveFrames) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *list = Make(root, "list", 0, 20, 100, 80);
    Make(root, "button", 120, 20, 50, 50);
    // The list asks for one finger only. The touch is held back for a few frames, in which a
    // second finger could still turn it into a gesture.
    list->touch_points = 1;
    KeepPackets(MSG_POINTER_DOWN);
    TouchEvent(WG_EV_TOUCH_BEGIN, {{50, 50}});
    WG_QueueHover(130, 30, 0, 0);  // queued behind it: must not overtake it
    for (int frame = 1; frame <= 5; frame++) {
        Frame();
        EXPECT_TRUE(Log(nullptr, {MSG_POINTER_DOWN, MSG_POINTER_HOVER}).empty()) << "frame " << frame;
        // The oldest event is at the prev end of the ring. The touch is still there, counting the
        // frames it has been put off, and the hover waits behind it.
        EXPECT_EQ(wg_input_queue.prev->kind, WG_EV_TOUCH_BEGIN);
        EXPECT_EQ(wg_input_queue.prev->deferrals, frame);
    }
    // The sixth frame lets the touch go, and the hover follows in the same frame.
    Frame();
    EXPECT_EQ(Log(nullptr, {MSG_POINTER_DOWN, MSG_POINTER_HOVER}),
              (std::vector<std::string>{M("list", MSG_POINTER_DOWN), M("button", MSG_POINTER_HOVER)}));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].device, WG_DEVICE_TOUCH);
    // The finger is passed on as a pointer in contact, with the simulated flag to tell it from a
    // real mouse or pen. A touch has no pressure of its own here and starts at full.
    EXPECT_EQ(packets[0].flags, WG_POINTER_CONTACT | WG_POINTER_SIMULATED);
    EXPECT_EQ(packets[0].pressure, 1.0f);
    // On a widget that takes no touch points the finger is a pointer at once.
    message_log.clear();
    // Ends the list's capture so that the next touch can be given to the button.
    MouseEvent(WG_EV_POINTER_UP, 0, 0);
    TouchEvent(WG_EV_TOUCH_BEGIN, {{130, 30}});
    Frame();
    EXPECT_EQ(Log(nullptr, {MSG_POINTER_DOWN}), std::vector<std::string>{M("button", MSG_POINTER_DOWN)});
}

TEST_F(Input, TouchNearTheTopEdgeIsASwipeAndNothingElse) {
    widget_t *root = MakeRoot(200, 100);
    widget_t *bar = Make(root, "bar", 0, 0, 200, 30);
    (void)bar;
    // The swipe strip is 10 px high, and the touches below at y 5 lie inside it. With another
    // value the test would no longer show what it is meant to.
    ASSERT_EQ(metric_edge_swipe, 10);
    TouchEvent(WG_EV_TOUCH_BEGIN, {{60, 5}});
    Frame();
    // The log is read without a filter: the swipe goes to root, and the bar under the finger hears
    // nothing at all, not even a hover.
    EXPECT_EQ(Log(), std::vector<std::string>{M("root", MSG_EDGE_SWIPE)});
    EXPECT_EQ(wg.pointer_capture, nullptr);
    // Two fingers there are no swipe.
    message_log.clear();
    // Both fingers are in the strip, so only their number can be what rules out the swipe.
    TouchEvent(WG_EV_TOUCH_BEGIN, {{60, 5}, {90, 5}});
    Frame();
    EXPECT_EQ(Log(nullptr, {MSG_EDGE_SWIPE}).size(), 0u);
}

TEST_F(Input, GesturesGoFrameByFrameToTheTouchCapture) {
    widget_t *root = MakeRoot(300, 200);
    widget_t *view = Make(root, "view", 10, 20, 280, 170);
    view->touch_points = 5;
    std::vector<wg_touch_t> seen;
    std::vector<int32_t> ab;
    message_reaction = [&](widget_t *w, int32_t m, int32_t a, int32_t b, void *p) -> int32_t {
        // The range test relies on the gesture messages for one to five fingers having consecutive
        // numbers. The end messages come without a packet, and the check of p leaves them out.
        if (w == view && m >= MSG_TOUCH1_BEGIN && m <= MSG_TOUCH5_END && p) {
            seen.push_back(*(const wg_touch_t *)p);
            // Two numbers are stored for each packet, so those of packet n are at 2n and 2n + 1.
            ab.push_back(a);
            ab.push_back(b);
        }
        return -1;
    };
    struct frame_t {
        int32_t kind;
        std::vector<std::pair<int32_t, int32_t>> points;
        std::vector<std::string> messages;
    } frames[] = {
        {WG_EV_TOUCH_BEGIN, {{50, 60}, {150, 60}}, {M("view", MSG_POINTER_CANCEL), M("view", MSG_TOUCH2_BEGIN)}},
        {WG_EV_TOUCH_MOVE, {{55, 65}, {145, 60}}, {M("view", MSG_TOUCH2_MOVE)}},
        // One finger lifts: the gesture ends and starts again with one.
        {WG_EV_TOUCH_END, {{60, 70}}, {M("view", MSG_TOUCH2_END), M("view", MSG_TOUCH1_BEGIN)}},
        {WG_EV_TOUCH_MOVE, {{70, 70}}, {M("view", MSG_TOUCH1_MOVE)}},
        {WG_EV_TOUCH_END, {}, {M("view", MSG_TOUCH1_END), M("view", MSG_TOUCH_CANCEL)}},
    };
    std::vector<int32_t> watched = {MSG_POINTER_CANCEL, MSG_TOUCH_CANCEL, MSG_POINTER_DOWN};
    for (int32_t m = MSG_TOUCH1_BEGIN; m <= MSG_TOUCH5_END; m++) {
        watched.push_back(m);
    }
    for (const frame_t &f : frames) {
        message_log.clear();
        TouchEvent(f.kind, f.points);
        Frame();
        // The filter includes MSG_POINTER_DOWN, which no frame expects: a gesture must not also
        // arrive as a press.
        EXPECT_EQ(Log(nullptr, watched), f.messages) << "event kind " << f.kind;
    }
    EXPECT_EQ(wg.touch_capture, nullptr);
    // Points come relative to the view's content, in id order.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].count, 2);
    // The view starts at (10, 20), so (50, 60) becomes (40, 40) and the second finger's 150
    // becomes 140.
    EXPECT_EQ(seen[0].x[0], 40);
    EXPECT_EQ(seen[0].y[0], 40);
    EXPECT_EQ(seen[0].x[1], 140);
    EXPECT_EQ(seen[1].x[0], 45);
    EXPECT_EQ(seen[1].y[0], 45);
    // a and b repeat the first finger's position: (55, 65) less (10, 20) is (45, 45).
    EXPECT_EQ(ab[2], 45);
    EXPECT_EQ(ab[3], 45);
    EXPECT_EQ(seen[2].count, 1);
    EXPECT_EQ(seen[2].x[0], 50);
    EXPECT_EQ(root->hovered, 0) << "no hover marks without fingers";
}

TEST_F(Input, SixFingersTakeTheCaptureWithoutABeginMessage) {
    widget_t *root = MakeRoot(300, 200);
    widget_t *view = Make(root, "view", 0, 20, 300, 180);
    // The view accepts up to ten fingers, so six are not too many for it. There are gesture
    // messages only for one to five.
    view->touch_points = 10;
    TouchEvent(WG_EV_TOUCH_BEGIN, {{10, 50}, {20, 50}, {30, 50}, {40, 50}, {50, 50}, {60, 50}});
    Frame();
    // The capture is taken and the pointer cancelled as for any gesture, so the fingers do not
    // fall through to something else, but the view is sent no begin.
    EXPECT_EQ(wg.touch_capture, view);
    EXPECT_EQ(wg.captured_fingers, 6);
    EXPECT_EQ(Log(view, {MSG_POINTER_CANCEL}).size(), 1u);
    for (int32_t m = MSG_TOUCH1_BEGIN; m <= MSG_TOUCH5_END; m++) {
        EXPECT_TRUE(Log(view, {m}).empty()) << m;
    }
    // A mouse press ends the gesture with a cancel.
    MousePress(100, 100);
    Frame();
    EXPECT_EQ(wg.touch_capture, nullptr);
    EXPECT_EQ(Log(view, {MSG_TOUCH_CANCEL}).size(), 1u);
    // The same press that ends the gesture is then handled in the usual way and gives the view the
    // pointer capture.
    EXPECT_EQ(wg.pointer_capture, view);
}

TEST_F(Input, ATouchActingAsPointerDragsWithSpeedPressure) {
    widget_t *root = MakeRoot(400, 200);
    widget_t *canvas = Make(root, "canvas", 0, 20, 400, 180);
    canvas->touch_points = 1;
    TouchEvent(WG_EV_TOUCH_BEGIN, {{100, 100}});
    // Five frames of waiting and a sixth that delivers the touch, as for any lone finger on a
    // widget that takes one.
    for (int i = 0; i < 6; i++) {
        Frame();
    }
    ASSERT_EQ(wg.pointer_capture, canvas);
    KeepPackets(MSG_POINTER_DRAG);
    // One move only, so the pressure below is a single step down from the full pressure of the
    // press: 1 - 0.15 * 0.9 = 0.865. A mouse would need 80 px in one event for that.
    TouchEvent(WG_EV_TOUCH_MOVE, {{150, 100}});
    Frame();
    std::vector<float> pressures = Pressures();
    ASSERT_EQ(pressures.size(), 1u);
    // 50 px with the touch's far distance of 40: the lightest step.
    EXPECT_NEAR(pressures[0], 0.85f + 0.15f * 0.1f, 1e-6);
    // Buttons from the touch itself are the gesture's: not delivered.
    WG_QueueMouseButton(WG_BTN_LEFT_UP, 150, 100, WG_DEVICE_TOUCH, 0);
    Frame();
    EXPECT_TRUE(Log(canvas, {MSG_LBUTTON_UP}).empty());
    // With no finger left the touch ends like a pointer: one up to the canvas, and the capture is
    // free.
    TouchEvent(WG_EV_TOUCH_END, {});
    Frame();
    EXPECT_EQ(wg.pointer_capture, nullptr);
    EXPECT_EQ(Log(canvas, {MSG_POINTER_UP}).size(), 1u);
}

TEST_F(Input, TouchRecordsAreRecycledAndSortedById) {
    wg_touch_record_t *a = WG_NewTouch();
    wg_touch_record_t *b = WG_NewTouch();
    // New records are added at the end: next is the oldest and prev the newest.
    EXPECT_EQ(wg_touch_list.next, a);
    EXPECT_EQ(wg_touch_list.prev, b);
    WG_FreeTouch(a);
    EXPECT_EQ(wg_touch_list.next, b);
    // The record freed last is handed out again before new memory is asked for.
    EXPECT_EQ(WG_NewTouch(), a) << "from the free list";

    // Ids far apart compare by sign, never by a difference that overflows.
    struct {
        int32_t a, b, sign;
    } pairs[] = {{2, 7, -1}, {7, 2, 1}, {5, 5, 0}, {INT32_MIN, INT32_MAX, -1}, {INT32_MAX, -1, 1}};
    for (auto &c : pairs) {
        // The positions are unequal in every pair, even in the one with equal ids, so a comparison
        // that looked at anything but the id would show.
        wg_touch_point_t pa = {100, 100, c.a}, pb = {0, 0, c.b};
        int r = WG_CompareTouchId(&pa, &pb);
        // Only the sign is compared, as a qsort comparison may return any positive or negative
        // number.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    wg_touch_point_t points[4] = {{0, 0, 7}, {1, 0, 2}, {2, 0, INT32_MIN}, {3, 0, 5}};
    // This is the order in which gestures hand their fingers on. The ids 7, 2, INT32_MIN and 5
    // must come out as INT32_MIN, 2, 5, 7.
    qsort(points, 4, sizeof(points[0]), WG_CompareTouchId);
    EXPECT_EQ(points[0].id, INT32_MIN);
    EXPECT_EQ(points[1].id, 2);
    EXPECT_EQ(points[1].x, 1) << "the points move whole";
    EXPECT_EQ(points[3].id, 7);
}

TEST_F(Input, ADragWithoutACaptureIsAFault) {
    MakeRoot(100, 100);
    // Collects the reports made from here on, so that the fault can be read by the test.
    ReportCatcher catcher;
    wg_pointer_t packet = {};
    // No press came before, so there is no widget to send the drag to. The call reports this and
    // returns.
    WG_SendPointerDrag(&packet);
    // The whole text is compared, the number included, so a change to it has to be made here as
    // well.
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Assert fail in wg_layout @ 781"});
}

}  // namespace
