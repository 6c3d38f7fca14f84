// The main window as the program builds it: UI_CreateWindow under the
// toolkit's root with the real application core, image engine, panels and
// brush, on a headless Mesa renderer whose pixels are read back, and a frame
// that thinks in the program's order (the core, the widget tree, the engine).
// No recording shell stands in for the furniture, so an entry of the shell
// interface that the product never fills does nothing here as it does for
// the user.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <vector>

#include "brush/br_brush.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/shell/ui_ribbon.h"
#include "corvella/widgets/wg_public.h"
#include "tests/widgets/widget_test_env.h"

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 800;

// A frame of the window read back from the device.
struct screen_t {
    std::vector<uint8_t> rgba;
    uint32_t At(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) {
            return 0xFFFFFFFFu;
        }
        const uint8_t *p = &rgba[4 * ((size_t)y * kWidth + x)];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    int32_t Luma(int32_t x, int32_t y) const {
        uint32_t c = At(x, y);
        return (int32_t)(((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)) / 10;
    }
};

// Within `tolerance` of a colour of the Parts, per channel.
bool Near(uint32_t color, uint32_t expected, int32_t tolerance = 3);

class ProductWindow : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // One frame of the program's think: the core, the widget tree, the engine.
    void Frame(int32_t ms = 16, int32_t times = 1);
    // Frames until the engine has drawn what the views show and every panel
    // has settled.
    void Settle();
    screen_t Screen();

    // Input as the platform delivers it: the keys to the keyboard target,
    // the mouse through the toolkit's queue and pump (window pixels).
    int32_t Key(int32_t key);
    void MousePress(int32_t x, int32_t y);
    void MouseMove(int32_t x, int32_t y);
    void MouseRelease(int32_t x, int32_t y);
    void Click(int32_t x, int32_t y) {
        MousePress(x, y);
        MouseRelease(x, y);
    }

    // The first segment of the ribbon's labels that answers `match`.
    label_segment_t *Segment(const std::function<bool(const label_segment_t *)> &match);
    // The vertical guides at these places, as one step, and the screen then.
    screen_t Guides(const std::vector<double> &at);
    // The open (not closing) panel of an id, or null.
    panel_t *OpenPanel(int32_t id);
    // The key-state hook the window starts with: no key held.
    static int32_t NoKeyHeld(int32_t key);
    // The middle of a widget in window pixels, laid out first: a widget whose
    // ancestor moved keeps its old place until asked.
    static int32_t MidX(widget_t *w) { return WG_GetX(w) + WG_GetWidth(w) / 2; }
    static int32_t MidY(widget_t *w) { return WG_GetY(w) + WG_GetHeight(w) / 2; }

    ScopedHome home;
    widget_t *root = nullptr;
    br_globals_t saved_br = {};
    int32_t saved_print_flags = 0;
    bool fill_window_table = true;
    // A page of this size; 0 for the canvas without edges.
    int32_t page_width = 0, page_height = 0;
    // The interface scale the window starts at (0 to 4, 96 to 240 dpi); a
    // fixture sets it before SetUp.
    int32_t scale_level = 0;
};
