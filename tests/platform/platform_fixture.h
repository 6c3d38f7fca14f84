// The platform tests' world: a private X server with a screen of its own
// (so no other test's window takes the focus), the test's own HOME, the
// widget toolkit with a hook that records the messages widgets receive, and
// the main window opened as start-up opens it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sys/sys_display.h"
#include "tests/platform/fake_neighbours.h"

#define PLATFORM_SCREEN_WIDTH 1280
#define PLATFORM_SCREEN_HEIGHT 800

// One message a widget received (through the toolkit's hooks); layout and
// hit-test questions are left out.
struct platform_message_t {
    widget_t *widget;
    int32_t message;
    int32_t a;
    int32_t b;
    std::u16string text;  // p as UTF-16 text, for the messages that carry one
};
extern std::vector<platform_message_t> platform_messages;

// What a test widget answers to the frame hit test and the cursor query;
// its cursor id is the widget's own field.
struct platform_answers_t {
    widget_t *widget;
    int32_t hit_frame;
    float cursor_angle;
};
// A widget covering the window rectangle (x1 and y1 exclusive) of a parent
// at the window's origin.
widget_t *Platform_AddWidget(widget_t *parent, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
platform_answers_t *Platform_Answers(widget_t *widget);

// The queued input events, oldest first; emptying the queue; the fingers
// the touch list holds.
std::vector<wg_event_t> Platform_QueuedEvents(void);
void Platform_ClearQueue(void);
int Platform_TouchCount(void);

// Starts the server once per process; false when there is no Xvfb.
bool Platform_StartDisplay(void);
// The test's HOME once per process (removed at exit), and every state of
// the window side, the toolkit and the stand-ins back to its start.
void Platform_Reset(void);

class PlatformWindow : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Initialises the platform at scale 1.0 and opens and shows the window
    // with its client area at x, y, width x height; waits for the focus.
    void OpenWindow(int x, int y, int width, int height);
    // Closes everything and opens the window again as the next start does,
    // on the placement the settings hold now; the rectangle it opened with.
    sys_rect_t Reopen(void);
    // Pumps the window messages until `done` holds (true) or `ms` pass.
    bool PumpUntil(const std::function<bool()> &done, int ms = 3000);
    void Pump(void);
};
