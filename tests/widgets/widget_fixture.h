// A toolkit under test: a fresh state per test, widgets whose handler logs
// every message before the default handler runs, and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvella/widgets/wg_public.h"
#include "tests/widgets/widget_test_env.h"

struct logged_message_t {
    widget_t *widget;
    std::string name;
    int32_t message;
    int32_t a, b;
    void *p;
};

// Every message a logging widget received, in order.
extern std::vector<logged_message_t> message_log;
// Called for each logged message before the default handler; a result other
// than -1 is returned instead of the default handler's.
extern std::function<int32_t(widget_t *, int32_t, int32_t, int32_t, void *)> message_reaction;

int32_t LoggingProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

class WidgetTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A root of the given size at (0, 0).
    widget_t *MakeRoot(int32_t width, int32_t height, const char *name = "root");
    // A logging widget; with a size it is placed at (x, y) in its parent.
    widget_t *Make(widget_t *parent, const char *name);
    widget_t *Make(widget_t *parent, const char *name, int32_t x, int32_t y, int32_t w, int32_t h);
    // The logged messages of one widget, or of all with null, in a set of
    // numbers (all with an empty set), as "name:message" texts.
    std::vector<std::string> Log(widget_t *widget = nullptr, std::vector<int32_t> only = {});
    ScopedClock clock;
};

// Places a widget at (x, y) with a fixed size inside its parent's content box.
void Place(widget_t *widget, int32_t x, int32_t y, int32_t w, int32_t h);
