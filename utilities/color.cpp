// Colour models (RGB, HSV, HSL), hex texts, the current colour and the colour
// history.
#include "utilities/color.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/assertion.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"

// Converts colours between RGB, HSV and HSL, reads and writes hex texts, and keeps a history of
// painted colours. The history is a circular list around a sentinel, with the oldest entry after
// it and the newest before it. A push takes the current HSL colour, looks for an entry that shows
// the same 8-bit RGB, makes one if there is none, moves it to the newest end and trims from the
// oldest. Saving numbers the entries from the newest, and loading adds each one at the oldest end,
// which restores the order.
float color_current[3] = {220, 0.6f, 0.5f};

// The sentinel starts linked to itself, so linking and unlinking need no test for an empty list.
// Its own colour fields are not used.
color_history_t color_history = {&color_history, &color_history, 0, 0, 0, 0, 0};
// Gives each new entry its number. It tells the order of creation, not of use, because a push
// moves an entry without renumbering it.
static int32_t color_history_serial;

static float *Set3(float out[3], float a, float b, float c) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    return out;
}

static float Max3(float a, float b, float c) { return fmaxf(a, fmaxf(b, c)); }
static float Min3(float a, float b, float c) { return fminf(a, fminf(b, c)); }

// The smallest channel picks the third of the hue circle, and f is the centre of that third in
// steps of 60 degrees. For (1, 0.5, 0) blue is smallest, so c = 0.5 and f = 1, which gives hue (1
// - 0.5 / 1) * 60 = 30.
float *Color_RgbToHsv(float out[3], const float rgb[3]) {
    float r = rgb[0], g = rgb[1], b = rgb[2];
    float max = Max3(r, g, b), min = Min3(r, g, b);
    // Greys must leave here: delta would be 0 below, and for black max would be 0 as well.
    if (max == min) {
        return Set3(out, -1, 0, max);
    }
    float delta = max - min;
    float c, f;
    if (r == min) {
        c = g - b;
        f = 3;
    } else if (g == min) {
        c = b - r;
        f = 5;
    } else {
        c = r - g;
        f = 1;
    }
    return Set3(out, (f - c / delta) * 60, delta / max, max);
}

// Splits the hue into sectors of 60 degrees. Within a sector one channel is v, one is p and the
// third, n, moves between them. Hue 90 with s = v = 1 gives h = 1.5, i = 1, f = 0.5 and n = 0.5,
// so the result is (0.5, 1, 0).
float *Color_HsvToRgb(float out[3], const float hsv[3]) {
    float hue = hsv[0], s = hsv[1], v = hsv[2];
    if (hue < 0) {
        return Set3(out, v, v, v);
    }
    float h = hue / 60;
    float floor_h = floorf(h);
    int i = 0;
    // The range is tested before the cast because converting NaN or a huge float to int is
    // undefined. Hue 360 gives 6 and is allowed: it falls to the default case with f = 0, the same
    // red as hue 0.
    if (floor_h >= 0 && floor_h <= 6) {
        i = (int)floor_h;
    } else {
        BUG();
    }
    float f = h - (float)i;
    float p = (1 - s) * v;
    // The moving channel falls with f in odd sectors and rises in even ones, so neighbouring
    // sectors meet without a jump.
    float n = (1 - s * ((i & 1) ? f : 1 - f)) * v;
    switch (i) {
    case 1:
        return Set3(out, n, v, p);
    case 2:
        return Set3(out, p, v, n);
    case 3:
        return Set3(out, p, n, v);
    case 4:
        return Set3(out, n, p, v);
    case 5:
        return Set3(out, v, p, n);
    default:
        return Set3(out, v, n, p);
    }
}

// Gives one channel as a trapezoid over the hue: up from m1 to m2 until 60, flat until 180, down
// until 240, then m1. Only one turn is corrected, which is enough for a hue of 0 to 360 shifted by
// 120 either way.
static float HueChannel(float m1, float m2, float h) {
    if (h > 360) {
        h -= 360;
    } else if (h < 0) {
        h += 360;
    }
    if (h < 60) {
        return m1 + (m2 - m1) * h / 60;
    }
    if (h < 180) {
        return m2;
    }
    if (h < 240) {
        return m1 + (m2 - m1) * (240 - h) / 60;
    }
    return m1;
}

float *Color_HslToRgb(float out[3], float hue, float saturation, float lightness) {
    float l = lightness, s = saturation;
    if (s == 0) {
        return Set3(out, l, l, l);
    }
    // m2 is the largest channel and m1 the smallest; their mean is the lightness. The starting
    // colour {220, 0.6, 0.5} gives m2 = 0.8 and m1 = 0.2, and the hues 340, 220 and 100 then give
    // about (0.2, 0.4, 0.8).
    float m2 = l <= 0.5f ? l * (1 + s) : l + s - l * s;
    float m1 = 2 * l - m2;
    return Set3(out, HueChannel(m1, m2, hue + 120), HueChannel(m1, m2, hue), HueChannel(m1, m2, hue - 120));
}

float *Color_RgbToHsl(float out[3], const float rgb[3]) {
    float r = rgb[0], g = rgb[1], b = rgb[2];
    float max = Max3(r, g, b), min = Min3(r, g, b);
    float l = (max + min) / 2;
    // Here a grey gets hue 0, unlike the -1 of Color_RgbToHsv. Returning early also keeps delta,
    // and for black or white the divisor of s, from being zero.
    if (max == min) {
        return Set3(out, 0, 0, l);
    }
    float delta = max - min;
    float s = l <= 0.5f ? delta / (max + min) : delta / (2 - max - min);
    float h;
    if (r == max) {
        h = (g - b) / delta;
    } else if (g == max) {
        h = (b - r) / delta + 2;
    } else {
        h = (r - g) / delta + 4;
    }
    h *= 60;
    // The hue is negative when red is largest and blue exceeds green: (1, 0, 0.5) gives -30, which
    // becomes 330.
    if (h < 0) {
        h += 360;
    }
    return Set3(out, h, s, l);
}

float *Color_HsvToHsl(float out[3], const float hsv[3]) {
    float hue = hsv[0], s = hsv[1], v = hsv[2];
    // a is twice the lightness and b is the largest channel minus the smallest. With s = 0.75 and
    // v = 0.8, a = 1 and b = 0.6, so the HSL saturation is 0.6 and the lightness 0.5.
    float a = (2 - s) * v, b = s * v;
    if (v <= 0.0001f) {
        return Set3(out, hue, b, 0);
    }
    // Near white 2 - a approaches zero, so b is used as it stands instead of being divided.
    float saturation = a <= 1 ? b / a : a <= 1.9999f ? b / (2 - a) : b;
    return Set3(out, hue, saturation, a / 2);
}

// Undoes Color_HsvToHsl with the same a and b. Saturation 0.6 and lightness 0.5 give a = 1, b =
// 0.6, v = 0.8 and s = 1.2 / 1.6 = 0.75. Near black the saturation is set to 0 to avoid dividing
// by almost nothing.
float *Color_HslToHsv(float out[3], const float hsl[3]) {
    float hue = hsl[0], s = hsl[1], l = hsl[2];
    float a = 2 * l;
    float b = s * (a <= 1 ? a : 2 - a);
    float v = (a + b) / 2;
    return Set3(out, hue, a + b < 0.0001f ? 0 : 2 * b / (a + b), v);
}

float *Color_CurrentRgb(void) {
    static float rgb[3];
    return Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
}

// A channel as 0 to 255, halves rounded up. Out-of-range channels are held
// to the ends so that every text has exactly two digits per channel.
static int Channel8(float channel) {
    double v = Math_Round((double)channel * 255);
    return v < 0 ? 0 : v > 255 ? 255 : (int)v;
}

char16_t *Color_ToHexText(const char *prefix, const float rgb[3]) {
    static char16_t text[256];
    MT_SnPrintfWide(text, 256, u"%hs%.2X%.2X%.2X", prefix ? prefix : "", Channel8(rgb[0]), Channel8(rgb[1]),
                    Channel8(rgb[2]));
    return text;
}

static int HexDigit(unsigned unit) {
    if (unit >= '0' && unit <= '9') return (int)(unit - '0');
    if (unit >= 'a' && unit <= 'f') return (int)(unit - 'a' + 10);
    if (unit >= 'A' && unit <= 'F') return (int)(unit - 'A' + 10);
    return -1;
}

template <typename unit_t> static float *ParseHex(float out[3], const unit_t *text) {
    static float parsed[3];
    if (!out) {
        out = parsed;
    }
    if (!text) {
        return Set3(out, 1, 1, 1);
    }
    // Only a lower-case x counts as a prefix; in "0X" the X is no hex digit, so that text becomes
    // white.
    if (text[0] == '#') {
        text++;
    } else if (text[0] == '0' && text[1] == 'x') {
        text += 2;
    }
    int length = 0;
    // Counting up to 7, one more than the longest valid code, is enough to tell that a text is too
    // long.
    while (text[length] && length < 7) {
        length++;
    }
    for (int i = 0; i < length; i++) {
        if (HexDigit((unsigned)text[i]) < 0) {
            length = 0;  // a code with any other character is malformed
        }
    }
    if (length == 3) {
        for (int i = 0; i < 3; i++) {
            int v = HexDigit((unsigned)text[i]);
            // A single digit stands for itself twice: 8 gives 16 * 8 + 8 = 136, the same as "88".
            out[i] = (float)(16 * v + v) / 255;
        }
    } else if (length == 6) {
        for (int i = 0; i < 3; i++) {
            int high = HexDigit((unsigned)text[i * 2]), low = HexDigit((unsigned)text[i * 2 + 1]);
            out[i] = (float)(16 * high + low) / 255;
        }
    } else {
        Set3(out, 1, 1, 1);
    }
    return out;
}

float *Color_ParseHex(float out[3], const char *text) { return ParseHex(out, (const unsigned char *)text); }

float *Color_ParseHexWide(float out[3], const char16_t *text) { return ParseHex(out, text); }

// ---- colour history ------------------------------------------------------------

static void Unlink(color_history_t *entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
}

static void LinkNewest(color_history_t *entry) {
    entry->prev = color_history.prev;
    entry->next = &color_history;
    color_history.prev->next = entry;
    color_history.prev = entry;
}

// Links the entry without trimming the list; only Color_HistoryPush enforces COLOR_HISTORY_MAX.
color_history_t *Color_HistoryNewEntry(const float hsl[3], int32_t strokes) {
    color_history_t *entry = (color_history_t *)Heap_LockedMalloc(nullptr, "color", 231, sizeof(color_history_t));
    memset(entry, 0, sizeof(color_history_t));
    entry->hue = hsl[0];
    entry->saturation = hsl[1];
    entry->lightness = hsl[2];
    entry->strokes = strokes;
    entry->serial = color_history_serial++;
    entry->next = color_history.next;
    entry->prev = &color_history;
    color_history.next->prev = entry;
    color_history.next = entry;
    return entry;
}

// Compares rounded channels because loaded entries come from hex texts, and their HSL floats need
// not equal the floats that were saved.
color_history_t *Color_HistoryFind(void) {
    float *current = Color_CurrentRgb();
    int want[3] = {Channel8(current[0]), Channel8(current[1]), Channel8(current[2])};
    for (color_history_t *e = color_history.prev; e != &color_history; e = e->prev) {
        float rgb[3];
        Color_HslToRgb(rgb, e->hue, e->saturation, e->lightness);
        if (Channel8(rgb[0]) == want[0] && Channel8(rgb[1]) == want[1] && Channel8(rgb[2]) == want[2]) {
            return e;
        }
    }
    return nullptr;
}

int Color_HistoryCount(void) {
    int count = 0;
    for (color_history_t *e = color_history.next; e != &color_history; e = e->next) {
        count++;
    }
    return count;
}

void Color_HistoryPush(void) {
    color_history_t *entry = Color_HistoryFind();
    if (!entry) {
        entry = Color_HistoryNewEntry(color_current, 0);
    }
    // A new entry starts at 0 strokes, so its first push counts it as 1.
    entry->strokes++;
    Unlink(entry);
    LinkNewest(entry);
    // The entry just pushed sits at the newest end, so trimming from the oldest end cannot free it
    // while the limit is at least 1.
    while (Color_HistoryCount() > COLOR_HISTORY_MAX) {
        color_history_t *oldest = color_history.next;
        Unlink(oldest);
        Mem_Free(oldest);
    }
}

void Color_HistorySave(void) {
    MT_BeginVariableBatch();
    int i = 0;
    for (color_history_t *e = color_history.prev; e != &color_history; e = e->prev, i++) {
        char name[64];
        float rgb[3];
        Color_HslToRgb(rgb, e->hue, e->saturation, e->lightness);
        // The text lies in a static buffer, so it must be stored before the next call to
        // Color_ToHexText.
        char16_t *hex = Color_ToHexText("#", rgb);
        snprintf(name, sizeof(name), "color_history_hex_%i", i);
        Spin_Lock(&settings_lock);
        MT_SetVariable(name, hex);
        Spin_Unlock(&settings_lock);

        char16_t strokes[32];
        MT_SnPrintfWide(strokes, 32, u"%i", e->strokes);
        snprintf(name, sizeof(name), "color_history_strokes_%i", i);
        Spin_Lock(&settings_lock);
        MT_SetVariable(name, strokes);
        Spin_Unlock(&settings_lock);
    }
    MT_EndVariableBatch();
}

void Color_HistoryLoad(void) {
    for (int i = 0; i < COLOR_HISTORY_MAX; i++) {
        char hex_name[64], strokes_name[64];
        snprintf(hex_name, sizeof(hex_name), "color_history_hex_%i", i);
        snprintf(strokes_name, sizeof(strokes_name), "color_history_strokes_%i", i);
        char16_t hex[64], strokes[64];
        // Loading ends at the first index that lacks either value, so later indices are ignored
        // even if they exist.
        if (!MT_GetVariable(hex_name, hex, 64) || !MT_GetVariable(strokes_name, strokes, 64)) {
            break;
        }
        char narrow[64];
        for (int k = 0; k < 64; k++) {
            // A unit that does not fit a byte becomes '?', at which strtol stops reading.
            narrow[k] = strokes[k] > 255 ? '?' : (char)strokes[k];
            if (!strokes[k]) {
                break;
            }
        }
        narrow[63] = 0;
        long count = strtol(narrow, nullptr, 10);
        if (count < INT32_MIN || count > INT32_MAX) {
            count = 0;
        }
        float rgb[3], hsl[3];
        // A malformed hex text still makes an entry, a white one.
        Color_ParseHexWide(rgb, hex);
        Color_RgbToHsl(hsl, rgb);
        Color_HistoryNewEntry(hsl, (int32_t)count);
    }
}
