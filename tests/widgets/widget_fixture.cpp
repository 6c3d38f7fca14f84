/*
 * Builds widget trees whose messages can be checked afterwards. Make gives each widget LoggingProc
 * as its handler, which records a message, offers it to the test's message_reaction and otherwise
 * passes it to the default handler. Log turns the records into text. The log and the reaction are
 * globals, so SetUp and TearDown reset both.
 */
#include "tests/widgets/widget_fixture.h"

#include <algorithm>

std::vector<logged_message_t> message_log;
std::function<int32_t(widget_t *, int32_t, int32_t, int32_t, void *)> message_reaction;

int32_t LoggingProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Recorded before the reaction runs, with the name alongside, so Log need not read a widget
    // that has since been destroyed.
    message_log.push_back({widget, widget->name, message, a, b, p});
    if (message_reaction) {
        int32_t result = message_reaction(widget, message, a, b, p);
        if (result != -1) {
            return result;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void WidgetTest::SetUp() {
    WidgetTest_InitHunk();
    WG_Init();
    message_log.clear();
    message_reaction = nullptr;
}

void WidgetTest::TearDown() {
    // A reaction may capture a test's locals by reference, and those are gone by now, so it is
    // dropped before shutdown can send messages.
    message_reaction = nullptr;
    WG_Shutdown();
    EXPECT_EQ(wg.widget_count, 0);
    message_log.clear();
}

void Place(widget_t *widget, int32_t x, int32_t y, int32_t w, int32_t h) {
    WG_SetLeft(widget, WG_EDGE_LEFT, x);
    WG_SetTop(widget, WG_EDGE_TOP, y);
    WG_SetRight(widget, WG_EDGE_WIDTH, w);
    WG_SetBottom(widget, WG_EDGE_HEIGHT, h);
}

widget_t *WidgetTest::MakeRoot(int32_t width, int32_t height, const char *name) {
    widget_t *root = Make(nullptr, name, 0, 0, width, height);
    return root;
}

widget_t *WidgetTest::Make(widget_t *parent, const char *name) {
    widget_t *w = WG_Create(parent, name);
    w->handler = LoggingProc;
    return w;
}

widget_t *WidgetTest::Make(widget_t *parent, const char *name, int32_t x, int32_t y, int32_t w, int32_t h) {
    widget_t *widget = Make(parent, name);
    Place(widget, x, y, w, h);
    return widget;
}

std::vector<std::string> WidgetTest::Log(widget_t *widget, std::vector<int32_t> only) {
    std::vector<std::string> out;
    for (const logged_message_t &m : message_log) {
        if (widget && m.widget != widget) {
            continue;
        }
        if (!only.empty() && std::find(only.begin(), only.end(), m.message) == only.end()) {
            continue;
        }
        out.push_back(m.name + ":" + std::to_string(m.message));
    }
    return out;
}
