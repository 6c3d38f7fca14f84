// The lagometer: a scrolling graph of where the last frames spent their
// time, one column per frame, one pixel per millisecond. It only moves
// while it can be seen, so a hidden graph resumes from the picture it
// showed last. Its picture is uploaded only when a pixel changed: every
// upload makes the next frame draw, and a graph of equal idle frames would
// otherwise keep an idle window drawing sixty frames a second.
#include <string.h>

#include "corvella/shell/ui_local.h"
#include "win/win_stats.h"

static const uint8_t BACKGROUND[4] = {0x10, 0x10, 0x10, 0xFF};
static const uint8_t MARK[4] = {0x27, 0x27, 0x27, 0xFF};
static const uint8_t BLUE[4] = {0x00, 0x90, 0xFF, 0xFF};
static const uint8_t VIOLET[4] = {0x77, 0x00, 0xFF, 0xFF};
static const uint8_t GREEN[4] = {0x00, 0xFF, 0x00, 0xFF};

static uint8_t *Pixel(lagometer_t *g, int32_t column, int32_t level) {
    return g->pixels + 4 * ((int64_t)(g->height - 1 - level) * g->width + column);
}

static void Put(lagometer_t *g, int32_t column, int32_t level, const uint8_t color[4]) {
    if (level >= 0 && level < g->height) {
        memcpy(Pixel(g, column, level), color, 4);
    }
}

static void Marks(lagometer_t *g, int32_t column) {
    Put(g, column, 17, MARK);
    Put(g, column, 34, MARK);
}

void UI_LagometerStep(lagometer_t *g, const double times[WIN_STAT_COUNT]) {
    int32_t w = g->width, h = g->height;
    if (w < 1 || h < 1) {
        return;
    }
    for (int32_t row = 0; row < h; row++) {
        uint8_t *line = g->pixels + 4 * (int64_t)row * w;
        memmove(line, line + 4, 4 * (size_t)(w - 1));
        memcpy(line + 4 * (w - 1), BACKGROUND, 4);
    }
    int32_t x = w - 1;
    Marks(g, x);
    int32_t whole = (int32_t)times[WIN_STAT_FRAME], sleep = (int32_t)times[WIN_STAT_WAIT];
    struct phase_t {
        int32_t ms;
        const uint8_t *color;
    } phases[] = {
        {(int32_t)times[WIN_STAT_INPUT], BLUE},  {(int32_t)times[WIN_STAT_ENGINE], BLUE},
        {(int32_t)times[WIN_STAT_THINK], BLUE},  {(int32_t)times[WIN_STAT_PAINT], VIOLET},
        {(int32_t)times[WIN_STAT_DRAW], VIOLET}, {(int32_t)times[WIN_STAT_SYNC], GREEN},
    };
    int32_t rest = whole - sleep;
    for (const phase_t &p : phases) {
        rest -= p.ms;
    }
    int32_t top = rest < h - 1 ? rest : h - 1;
    for (int32_t level = 0; level <= top; level++) {
        Put(g, x, level, BLUE);
    }
    // Phases and sleep that add to more than the whole frame start the
    // stack below the bottom: the bar's top still stands at the busy time.
    for (const phase_t &p : phases) {
        int32_t next = top + p.ms < h - 1 ? top + p.ms : h - 1;
        for (int32_t level = top; level <= next; level++) {
            Put(g, x, level, p.color);
        }
        top = next;
    }
}

widget_t *UI_CreateLagometer(widget_t *parent, int32_t width) {
    widget_t *w = WG_Create(parent, WG_HERE);
    w->saved_handler = w->handler;
    w->handler = UI_LagometerProc;
    int32_t height = UI_Scale(UI_LAGOMETER_HEIGHT);
    width = width > 0 ? width : 1;
    int64_t bytes = 4 * (int64_t)width * height;
    lagometer_t *g = (lagometer_t *)I_AttachData(w, (int32_t)(sizeof(lagometer_t) + 2 * bytes));
    g->width = width;
    g->height = height;
    g->pixels = (uint8_t *)(g + 1);
    // Nothing is uploaded yet: transparent black is never a pixel of the
    // graph, so the first step uploads.
    g->shown = g->pixels + bytes;
    memset(g->shown, 0, (size_t)bytes);
    for (int64_t i = 0; i < bytes; i += 4) {
        memcpy(g->pixels + i, BACKGROUND, 4);
    }
    for (int32_t x = 0; x < width; x++) {
        Marks(g, x);
    }
    g->image = R_CreateImage("lagometer", width, height, nullptr, ATLAS_UI, IMG_RGBA8);
    WG_Send(w, MSG_THINK, 0, 0, nullptr);
    return w;
}

int32_t UI_LagometerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    lagometer_t *g = (lagometer_t *)WG_GetData(widget);
    switch (message) {
    case MSG_THINK:
        if (g && !WG_IsClippedOut(widget)) {
            UI_LagometerStep(g, win_frame_times);
            size_t bytes = 4 * (size_t)g->width * (size_t)g->height;
            if (g->image && memcmp(g->pixels, g->shown, bytes) != 0) {
                R_UploadImage(g->image, g->width, g->height, g->width, g->pixels, IMG_RGBA8);
                memcpy(g->shown, g->pixels, bytes);
            }
        }
        break;
    case MSG_PAINT:
        if (g && g->image) {
            R_DrawImage(0, 0, g->image, nullptr, 1.0f, 0);
        }
        break;
    case MSG_DESTROY:
        // The picture leaves the interface atlas with the cockpit.
        if (g && g->image) {
            R_FreeImage(g->image);
            g->image = nullptr;
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
