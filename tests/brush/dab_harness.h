// A small stand-in for the image engine's side of painting: it renders a
// stroke's dabs into level-0 stroke tiles as they are made and composites
// the tiles onto a Q14 canvas at the end, as the engine does at pen up.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_stroke.h"
#include "utilities/im_pixel.h"

struct harness_canvas_t {
    int32_t width;  // a multiple of 128
    int32_t height;
    std::vector<im_q14_t> pixels;
};

typedef pen_sample_t harness_sample_t;

harness_canvas_t Harness_Canvas(int32_t width, int32_t height, im_q14_t fill);
// White with black and red bars 24 pixels wide: something for the eraser to
// erase and the smudge brush to smear.
harness_canvas_t Harness_Bars(int32_t width, int32_t height);
// Begins a stroke with the brush's parameters, black paint and seed 1.
stroke_t *Harness_Begin(brush_t *brush, int32_t blend);
// Feeds the samples, renders every dab at once, ends the stroke, composites
// and frees it. A smudge stroke's tiles start from the canvas pixels.
// `watch` sees each dab as placed, before it is rendered.
void Harness_Paint(stroke_t *stroke, harness_canvas_t *canvas, const std::vector<harness_sample_t> &samples,
                   const std::function<void(const dab_t *)> &watch = nullptr);
// An S-shaped gesture across the canvas with the pressure rising from 0.1 to 1.
std::vector<harness_sample_t> Harness_Gesture(int32_t width, int32_t height, int32_t count);
std::vector<uint8_t> Harness_Rgba8(const harness_canvas_t &canvas);
// Starts the job worker once for the test program.
void Harness_StartJobs(void);
// BR_Init, every preset's first jobs, then frames until every brush's jobs are in.
void Harness_InitBrushes(void);
// Frames until every brush's jobs are in.
void Harness_WaitJobs(void);
// Writes a flat brush tip picture where the flat brush preset looks for it.
void Harness_WriteFlatTip(const std::string &folder);

// A test that paints with the built-in presets: it works in its own home,
// where the flat brush finds its tip picture, and shuts the brushes down at
// the end.
struct PresetTest : ::testing::Test {
    std::string home;
    std::string cwd;
    void SetUp() override;
    void TearDown() override;
};
