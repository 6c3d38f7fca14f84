// The interface's table of console commands, registered once at start.
#pragma once

#include <stdint.h>

#include "utilities/command.h"
#include "utilities/im_pixel.h"

extern const cmd_def_t com_console_commands[];

// A manual page's first four lines: "NAME", the description, "SYNOPSIS" and
// the synopsis, "%s" in both standing for the command's name.
void Com_PrintManual(const char *name, const char *description, const char *synopsis);

// What imageDiff reports of two pictures of one size.
struct com_image_diff_t {
    int64_t hits;
    int64_t misses;
    int32_t worst;    // the largest channel difference of any pixel
    int32_t channel;  // 0..3 for R, G, B, A
    int32_t x;
    int32_t y;
};
// Fills `out` (width x height) with ten times each colour difference and
// opaque alpha, and the counts; the first pixel and channel reaching the
// worst difference win.
int Com_ImageDiff(const im_rgba8_t *a, const im_rgba8_t *b, int32_t width, int32_t height, im_rgba8_t *out,
                  com_image_diff_t *result);
