// The platform tests' world: a private X server with a screen of its own
// (so no other test's window takes the focus), the test's own HOME, and the
// main window opened as start-up opens it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tests/platform/fake_neighbours.h"

#define PLATFORM_SCREEN_WIDTH 1280
#define PLATFORM_SCREEN_HEIGHT 800

// Starts the server once per process; false when there is no Xvfb.
bool Platform_StartDisplay(void);
// The test's HOME once per process (removed at exit), and every state of
// the window side and of the stand-ins back to its start.
void Platform_Reset(void);

class PlatformWindow : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Initialises the platform at scale 1.0 and opens and shows the window
    // with its client area at x, y, width x height; waits for the focus.
    void OpenWindow(int x, int y, int width, int height);
    // Pumps the window messages until `done` holds (true) or `ms` pass.
    bool PumpUntil(const std::function<bool()> &done, int ms = 3000);
    void Pump(void);
};
