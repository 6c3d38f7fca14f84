// The application core under test: a private home, the settings registry
// with its defaults, a widget tree with a main window, a canvas area and the
// main canvas view in it, the recording shell and neighbours of
// fake_neighbours.h, and Com_Init. Tests that need a document open one with
// the real image engine and its storage thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_public.h"
#include "tests/app/fake_neighbours.h"
// Wide, Narrow and Exists, and the document's layers by name, as the
// engine's own tests have them.
#include "tests/server/persist_fixture.h"
#include "tests/widgets/widget_test_env.h"


class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A document of the real engine: "*" for a new untitled one, else a path
    // under the home folder or a full path (created when `create`). 0 and 0
    // for an infinite canvas.
    void OpenDocument(const std::string &name, bool create, int32_t width = 0, int32_t height = 0);
    // Runs engine frames until the storage holds everything.
    void Sync();
    // Places the pointer (window pixels) with these pointer flags.
    void Pointer(float x, float y, int32_t flags = 0, int32_t device = 2);
    // The whole console output and error notices printed since the last call.
    std::string TakeErrors();
    std::string Path(const std::string &name) const { return home.path + "/" + name; }

    ScopedHome home;
    widget_t *window = nullptr;
    widget_t *area = nullptr;
    widget_t *view_widget = nullptr;
    view_t *view = nullptr;
    int32_t saved_print_flags = 0;
};

// Places a widget at (x, y) with a fixed size inside its parent.
void PlaceWidget(widget_t *widget, int32_t x, int32_t y, int32_t w, int32_t h);

// The canvas area of the fixture is 1080 x 680 pixels: less the margins of
// 40 on every side, a rectangle of 1000 x 600 fits it at 100 %.
constexpr int32_t kFitWidth = 1000;
constexpr int32_t kFitHeight = 600;
