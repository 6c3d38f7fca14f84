// The current paint colour, conversions between RGB, HSV and HSL, hex colour
// texts, and the history of recently painted colours. Channels are floats
// from 0 to 1; hue is in degrees.
#pragma once

#include <stdint.h>

#define COLOR_HISTORY_MAX 7

// The current paint colour, HSL: {hue, saturation, lightness}.
extern float color_current[3];

// One recently painted colour, a block of the default heap.
struct color_history_t {
    color_history_t *next;
    color_history_t *prev;
    float hue;
    float saturation;
    float lightness;
    int32_t strokes;
    int32_t serial;
};

// The sentinel of the circular history; its prev end is the newest.
extern color_history_t color_history;

// Each conversion writes three floats into `out` and returns it.
// A grey has hue -1.
float *Color_RgbToHsv(float out[3], const float rgb[3]);
// A negative hue gives a grey of the value.
float *Color_HsvToRgb(float out[3], const float hsv[3]);
float *Color_RgbToHsl(float out[3], const float rgb[3]);
float *Color_HslToRgb(float out[3], float hue, float saturation, float lightness);
float *Color_HsvToHsl(float out[3], const float hsv[3]);
float *Color_HslToHsv(float out[3], const float hsl[3]);
// color_current as RGB, in a static colour.
float *Color_CurrentRgb(void);

// "<prefix>RRGGBB" in a static buffer that the next call overwrites.
char16_t *Color_ToHexText(const char *prefix, const float rgb[3]);
// "#rgb", "#rrggbb", "0x..." or the bare digits; any other length, or any
// character that is no hex digit, is white. Reading stops at the terminator
// and at most 7 units past the prefix.
// Into a static colour when `out` is null.
float *Color_ParseHex(float out[3], const char *text);
float *Color_ParseHexWide(float out[3], const char16_t *text);

// A new entry linked at the oldest end.
color_history_t *Color_HistoryNewEntry(const float hsl[3], int32_t strokes);
// The entry, newest first, that shows the same 8-bit colour as color_current.
color_history_t *Color_HistoryFind(void);
// A stroke was painted with color_current.
void Color_HistoryPush(void);
int Color_HistoryCount(void);
void Color_HistorySave(void);
void Color_HistoryLoad(void);
