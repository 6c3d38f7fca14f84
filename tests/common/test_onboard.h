// The desktop's on-screen keyboard for the touch keyboard's tests: a session
// bus of the test's own (a dbus-daemon the test starts, named to every
// program through DBUS_SESSION_BUS_ADDRESS) and onboard running on it, on
// the X server that DISPLAY names. What onboard shows is read back the way
// any other client would: its property on the bus and its window on the
// server. Every wait looks at its condition until a deadline; none sleeps
// a fixed time.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How long onboard may take to start or to follow a request: a loaded
// machine makes it slow, never wrong.
const double TEST_ONBOARD_DEADLINE_S = 90.0;

// Starts a session bus and points DBUS_SESSION_BUS_ADDRESS at it; false
// when dbus-daemon is missing or does not answer.
bool TestOnboard_StartBus(void);
// Ends onboard (when running) and the bus; DBUS_SESSION_BUS_ADDRESS then
// names a bus that is not there.
void TestOnboard_StopBus(void);

// Starts onboard on the bus with its keyboard at the given place and size,
// waits until it owns its name on the bus and its window exists, and hides
// it (waiting until it is hidden); false when onboard is missing or never
// got so far.
bool TestOnboard_Start(int x, int y, int width, int height);
// Ends onboard and waits until its name has gone from the bus.
void TestOnboard_Stop(void);
// Whether onboard owns its name on the bus now.
bool TestOnboard_Running(void);
// Asks onboard itself to show (true) or hide itself, as another client
// would, and waits until its window follows.
bool TestOnboard_Show(bool show);

// Watches, as a monitor of the bus, every "Show" and "Hide" that any client
// asks of onboard from now on; false when the bus refuses the watch.
bool TestOnboard_WatchRequests(void);
// The requests the bus has routed to onboard since the watch began or the
// last call, oldest first: every one a client sent before this call is
// among them (a question of the test's own, routed behind them, marks the
// end).
std::vector<std::string> TestOnboard_TakeRequests(void);

// Onboard's own "Visible" property: 1 or 0, -1 when it cannot be read.
int TestOnboard_Visible(void);
// Onboard's keyboard window on the X server.
struct test_onboard_window_t {
    bool found = false;
    bool mapped = false;  // viewable
    int x = 0, y = 0, width = 0, height = 0;
};
test_onboard_window_t TestOnboard_Window(void);
// Looks at `condition` every few milliseconds until it holds or the
// deadline has passed; its last answer.
bool TestOnboard_WaitFor(const std::function<bool()> &condition, double seconds = TEST_ONBOARD_DEADLINE_S);
