// Ribbon labels under test: the panels' bench (core, headless renderer, top
// bar, panels) with the interface pictures, a ribbon strip in the top bar
// holding one label, and a brush of our own in the paint slot so the drags
// have values to change without the brush engine's jobs.
#pragma once

#include <vector>

#include "brush/br_brush.h"
#include "corvella/shell/ui_ribbon.h"
#include "tests/panels/panel_fixture.h"
#include "tests/widgets/widget_test_env.h"

class RibbonTest : public PanelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Mouse and pen input through the toolkit's queue and pump (window
    // pixels); each call pumps once.
    void MousePress(int32_t x, int32_t y, int32_t secondary = 0);
    void MouseMove(int32_t x, int32_t y);
    void MouseRelease(int32_t x, int32_t y);
    void PenPress(int32_t x, int32_t y);
    void PenRelease(int32_t x, int32_t y);
    // The segment widget's centre and its content row's middle, in window
    // pixels.
    int32_t CenterX(const label_segment_t *s);
    int32_t RowY(const label_segment_t *s);
    // The holder's left and right edges relative to the label.
    int32_t HolderLeft(const label_segment_t *s);
    int32_t HolderRight(const label_segment_t *s);
    void Layout();

    widget_t *ribbon = nullptr;
    ribbon_label_t *label = nullptr;
    brush_t brush = {};
    br_globals_t saved_br = {};
};
