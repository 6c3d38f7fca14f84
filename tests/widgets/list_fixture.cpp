/*
 * Drives lists and menus through the toolkit's input queue. The pointer helpers just queue events;
 * Frame then advances the clock, routes the queue and lets the tree think. A test therefore calls
 * Root first, queues input, runs a frame and reads the message log through Sent or Commands.
 */
#include "tests/widgets/list_fixture.h"

#include "corvella/settings/host.h"

void ListTest::SetUpTestSuite() {
    RenderedWidgets::SetUpTestSuite();
    R_LoadMedia(0);
}

void ListTest::SetUp() {
    RenderedWidgets::SetUp();
    saved_left_handed = host_values.left_handed;
    saved_side_margins = host_values.side_margins_show;
    host_values.left_handed = 0;
    host_values.side_margins_show = 0;
    // The menus read the settings the core points them at.
    i_menu_settings.left_handed = &host_values.left_handed;
    i_menu_settings.side_margins_show = &host_values.side_margins_show;
    i_slider_dragging = 0;
}

void ListTest::TearDown() {
    host_values.left_handed = saved_left_handed;
    host_values.side_margins_show = saved_side_margins;
    // Drops the pointers into the host settings that SetUp handed to the menus.
    i_menu_settings = {};
    RenderedWidgets::TearDown();
    // The chain is a ring whose empty head points to itself. It is checked after the base's
    // teardown, by which time the widgets should be gone.
    EXPECT_EQ(i_open_menus.next, &i_open_menus) << "every menu leaves the open chain with its widget";
}

widget_t *ListTest::Root() {
    root = MakeRoot(kWidth, kHeight);
    WG_SetBackgroundHex(root, "#202020");
    wg.window = root;
    return root;
}

void ListTest::Frame(uint32_t ms) {
    clock.Advance(ms);
    WG_PumpInput();
    WG_ThinkRecursive(root, (int32_t)ms);
}

// A press queues two things, a pointer event and a button message, both at the same place.
void ListTest::Press(int32_t x, int32_t y) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_DOWN);
    e->mouse.x = x;
    e->mouse.y = y;
    WG_QueueMouseButton(WG_BTN_LEFT_DOWN, x, y, WG_DEVICE_MOUSE, 0);
}

void ListTest::Move(int32_t x, int32_t y) {
    wg_event_t *e = WG_NewInputEvent(WG_EV_POINTER_MOVE);
    e->mouse.x = x;
    e->mouse.y = y;
}

void ListTest::Release(int32_t x, int32_t y) {
    WG_QueueMouseButton(WG_BTN_LEFT_UP, x, y, WG_DEVICE_MOUSE, 0);
    WG_NewInputEvent(WG_EV_POINTER_UP);
    WG_QueueHover(x, y, 0, 0);
}

// Both halves are queued together, so one Frame handles the whole click.
void ListTest::Click(int32_t x, int32_t y) {
    Press(x, y);
    Release(x, y);
}

void ListTest::Hover(int32_t x, int32_t y) { WG_QueueHover(x, y, 0, 0); }

void ListTest::Wheel(int32_t x, int32_t y, int32_t delta) {
    WG_QueueMouseButton(WG_BTN_WHEEL, x, y, WG_DEVICE_MOUSE, delta);
}

std::vector<std::string> ListTest::Sent(widget_t *to, int32_t message) {
    std::vector<std::string> out;
    for (const logged_message_t &m : message_log) {
        if (m.widget == to && m.message == message) {
            out.push_back(std::to_string(m.a) + "," + std::to_string(m.b));
        }
    }
    return out;
}

std::vector<int32_t> ListTest::Commands(widget_t *to, int32_t from) {
    std::vector<int32_t> out;
    for (const logged_message_t &m : message_log) {
        if (m.widget == to && m.message >= from) {
            out.push_back(m.message);
        }
    }
    return out;
}
