// One pen sample, as it travels from a view's pointer input through the
// tools and the line modes down to a brush stroke. Every layer fills a
// record of this one type in its own units and hands it on by pointer:
// the canvas view turns the toolkit's pointer packet into canvas pixels
// with the packet's clock in milliseconds; the painting tool restarts the
// clock at the stroke's first sample, in seconds, for the line modes, the
// image engine's stroke sinks and the brush.
#pragma once

#include <stdint.h>

struct pen_sample_t {
    float x, y;            // canvas pixels (client pixels where a layer says so)
    float pressure;        // 0..1 as the pen gives it
    float tilt_x, tilt_y;  // the pen's lean; 0, 0 is upright
    float rotation;        // degrees
    // Milliseconds of the packet's clock for the tools (a whole number, which
    // a double holds at every size the clock reaches); seconds since the
    // stroke's first sample from the line modes down, each value a float.
    double time;
    int32_t flags;   // the pointer packet's WG_POINTER_* flags (contact, buttons, eraser end)
    int32_t device;  // the pointer packet's WG_DEVICE_*
};
