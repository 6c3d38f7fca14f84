// The export bar: the strip along the bottom of the main window that lists
// the files exported (or dropped onto it) since the program started, newest
// first, as cards with a thumbnail, the name and a line of facts.
#pragma once

#include <stdint.h>

struct job_t;
struct widget_t;
struct i_icon_t;
struct i_text_t;

// What an export card's buttons and menus send the card.
enum {
    EXPORT_BAR_CMD_SHOW_IN_FOLDER = 1001,
    EXPORT_BAR_CMD_PROPERTIES = 1002,
    EXPORT_BAR_CMD_COPY = 1003,
    EXPORT_BAR_CMD_PRINT_MENU = 1004,
    EXPORT_BAR_CMD_DELETE = 1005,
    EXPORT_BAR_CMD_REMOVE = 1006,
    EXPORT_BAR_CMD_PRINT = 1007,
    EXPORT_BAR_CMD_ROTATE = 1008,
};

#define EXPORT_BAR_PATH 261
#define EXPORT_BAR_SIZE_TEXT 261

struct export_bar_item_t {
    export_bar_item_t *next, *prev;
    widget_t *widget;
    widget_t *body;
    widget_t *strip;
    widget_t *thumbnail;
    i_icon_t *icon;
    i_icon_t *menu_icon;
    i_text_t *name_label;
    i_text_t *info_label;
    int32_t exported;
    int32_t width;
    int32_t press_part;  // 0 body, 1 strip, 2 a drag-out runs
    int32_t menu_open;
    int32_t is_image;
    uint64_t file_time;
    job_t *job;
    char16_t path[EXPORT_BAR_PATH];
    char16_t size_text[EXPORT_BAR_SIZE_TEXT];
};

// The cards, newest first, around this sentinel.
extern export_bar_item_t ui_export_items;

widget_t *UI_CreateExportBar(widget_t *parent);
void UI_AddExportBarItem(const char16_t *path, int32_t exported);
void UI_ToggleExportBar(void);
int32_t UI_ExportBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ExportBarItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Removes the cards whose files changed or vanished.
void UI_RefreshExportBar(void);
// A file size as the cards show it: bytes, then KB of 1024, then MB of
// 1,024,000 bytes.
void UI_ExportBarSizeText(char16_t *out, int32_t size, int64_t bytes);
// Deletes the file of a card (a regular file, or a folder with its files),
// only after the user said yes; tests answer for the user here.
extern int32_t (*ui_export_bar_confirm)(const char16_t *path);
// Forgets every card (shut-down, tests).
void UI_ForgetExportBar(void);
