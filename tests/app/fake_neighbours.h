// TEST-ONLY STAND-INS for the neighbours of the application core and the
// canvas view that are not built yet (corvella/app/com_extern.h,
// corvella/view/vi_extern.h): the tool handlers and action effects, the
// drop-down menus, the platform's window calls, the canvas painting and
// cursors, the guide texts and the quadratic slider; what the platform's
// window side calls of the shell and the frame loop; and a shell that
// records what the core asks of it, plugged in through the shell interface.
// Each stand-in records its calls in `fake`. Keys are held through the
// platform's key-state hook.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvella/app/com_extern.h"
#include "corvella/app/com_shell.h"

struct tool_call_t {
    int32_t tool;
    int32_t message;
    int32_t time;
    int32_t arg;
    float x, y, pressure;
};

struct notice_t {
    std::u16string title;
    int32_t duration;
    int32_t flags;
};

struct fake_t {
    // Tool handlers: every message each tool received, and the answers a
    // test chose (tool id, message) -> answer; others get the defaults.
    std::vector<tool_call_t> tool_calls;
    std::map<std::pair<int32_t, int32_t>, int32_t> answers;
    // Action effects that ran: id and value.
    std::vector<std::pair<int32_t, int32_t>> performed;
    // Keys held on the keyboard (VI_IsKeyDown adds the focus rule).
    bool keys[117] = {};
    // Canvas painting and cursors: the views painted, the cursor answered.
    std::vector<view_t *> painted_views;
    int32_t cursor = 3;
    // The text width of every guide label.
    int32_t label_text_width = 60;
    std::vector<float> ellipse_turns;
    bool window_focused = true;
    int32_t pointer_mode = 1;
    std::map<int32_t, uint32_t> key_characters;
    std::u16string window_title;
    int32_t placed_guides[3] = {};  // ruler, mode 4, ellipse
    // Drop-down menus, newest first.
    std::vector<widget_t *> menus, menu_owners;
    int32_t close_menus = 0;
    // The shell.
    std::vector<notice_t> notices;
    std::vector<std::u16string> hidden_notices;
    std::string console;
    std::vector<std::pair<std::u16string, int32_t>> export_items;
    std::vector<int32_t> opened_panels;
    std::vector<std::pair<int32_t, int32_t>> open_panels;  // (id, flags) the shell reports as open
    std::map<widget_t *, int32_t> panel_flags;
    int32_t closed_transient = 0;
    int32_t toggled_chrome = 0;
    int32_t export_bar_shown = 0;
    float console_size = 0.0f;
    float console_fraction = 0.0f;
    std::u16string title_bar;
    std::map<int32_t, bool> balloons;
    std::map<int32_t, std::pair<float, float>> balloon_places;
};

extern fake_t fake;

// Clears the records and installs the recording shell.
void Fake_Reset(void);
// The tool calls as "tool:message" texts, for comparisons.
std::vector<std::string> Fake_ToolLog(void);
