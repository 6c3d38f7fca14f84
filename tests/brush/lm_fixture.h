// Drives the line modes the way a painting tool does and records what
// reaches the five sinks.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "brush/lm_document.h"
#include "brush/lm_main.h"

typedef pen_sample_t Sample;

// One sink call: 'B' begin, 'A' vector A, 'V' vector B, 'P' point, 'E' end;
// a sample's components in v in their order, its flags and device apart.
struct SinkCall {
    char kind;
    float v[7];
    int32_t flags;
    int32_t device;
};

// The document the line modes see through their table: the perspective
// guide, and the calls that put the guide and the symmetry line into it.
struct FakeDocument {
    bool open = true;
    float points[3][2] = {};
    int32_t count = 2;
    int placed_perspective = 0;
    int placed_symmetry = 0;
};
extern FakeDocument fake_document;

class LineModeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // LM_SetLineMode, begin with the first sample, point with the others and
    // end, as the painting tool does for one stroke.
    std::vector<SinkCall> Stroke(int mode, int window, float distance, const std::vector<Sample> &samples);
    // Without the end, to look at the state during the stroke.
    void StrokeOpen(int mode, int window, float distance, const std::vector<Sample> &samples);
    std::vector<SinkCall> Take();

    static std::vector<SinkCall> Only(const std::vector<SinkCall> &calls, char kind);
};

// A straight path of `count` samples from (x0, y0) to (x1, y1), pressure 1,
// time 10 ms apart.
std::vector<Sample> Path(float x0, float y0, float x1, float y1, int count);
