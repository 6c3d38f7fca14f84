// Lists, menus and the other item kinds of their family under test: a root
// the size of the frame, and the pointer driven through the input queue as
// the window drives it, one frame at a time.
#pragma once

#include "tests/widgets/render_fixture.h"

class ListTest : public RenderedWidgets {
  public:
    // The renderer with the interface pictures loaded.
    static void SetUpTestSuite();

  protected:
    void SetUp() override;
    void TearDown() override;
    // A root the size of the frame that logs what it receives (the notify
    // widget of everything made under it).
    widget_t *Root();
    // One frame: the clock moves, queued input is routed, the tree thinks.
    void Frame(uint32_t ms = 16);
    void Press(int32_t x, int32_t y);
    void Move(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);
    void Click(int32_t x, int32_t y);
    void Hover(int32_t x, int32_t y);
    void Wheel(int32_t x, int32_t y, int32_t delta);
    // The messages of one number the widget received, as "a,b" texts.
    std::vector<std::string> Sent(widget_t *to, int32_t message);
    // The numbers of the messages at or above `from` the widget received.
    std::vector<int32_t> Commands(widget_t *to, int32_t from);
    widget_t *root = nullptr;
    int32_t saved_left_handed = 0;
    int32_t saved_side_margins = 0;
};
