// Recording neighbours of the application core and the canvas view, each
// put in through a hook the product has for it, so that a test sees what the
// core asked and answers for the neighbour: a shell with its drop-down menus
// through the shell interface; the platform's answers (focus, held keys, key
// characters) through its test hooks and its window calls through the core's
// window table; and recording tool handlers put into the tool table for the
// tests of the dispatch. Each records its calls in `fake`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "corvella/app/com_extern.h"
#include "corvella/app/com_shell.h"

struct tool_call_t {
    int32_t tool;
    int32_t message;
    int32_t value;
    int32_t arg;
    float x, y, pressure;
    int32_t time, flags, device;  // the sample's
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
    // Keys held on the keyboard (VI_IsKeyDown adds the focus rule).
    bool keys[117] = {};
    bool window_focused = true;
    std::map<int32_t, uint32_t> key_characters;
    int32_t placed_guides[3] = {};  // ruler, mode 4, ellipse
    std::u16string window_title;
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
    std::vector<int32_t> toggled_panels;
    std::vector<std::pair<int32_t, std::string>> opened_pages;
    std::vector<int32_t> closed_panels;  // by id
    std::vector<std::u16string> messages;
    std::vector<std::u16string> message_texts;  // beside each title
    std::vector<int32_t> confirms;  // the action each confirmation runs
    std::u16string overlay_text;
    int32_t overlay_mode = 0;
    float overlay_x = 0, overlay_y = 0, overlay_fade = 0;
    int32_t closed_all = 0, toggled_hidden = 0, toggled_export_bar = 0, toggled_cockpit = 0, ribbon_rebuilds = 0;
    std::vector<int32_t> revealed_tool_bar;
    // The main window (through the core's window calls).
    int32_t window_state = 0;
    std::vector<int32_t> window_states;  // what the core asked for
    float window_opacity = 1.0f;
    std::map<int32_t, bool> balloons;
    std::map<int32_t, std::pair<float, float>> balloon_places;
};

extern fake_t fake;

// Clears the records and installs the recording shell.
void Fake_Reset(void);
// The tool calls as "tool:message" texts, for comparisons.
std::vector<std::string> Fake_ToolLog(void);
// Puts recording handlers into every row of the tool table, and back.
void Fake_RecordTools(void);
void Fake_RestoreTools(void);
