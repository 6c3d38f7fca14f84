// The tools on a real document: the application core, the image engine
// with its storage thread and commands, and a plain round brush. Tests send
// tool messages as the canvas view does and read back the pixels the engine
// computed.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "brush/br_brush.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_local.h"
#include "tests/app/app_fixture.h"

struct sample_t {
    float x, y;
    float pressure;
    int32_t time;
};

// A pixel as four floats 0..1, premultiplied.
struct pixel_t {
    float r, g, b, a;
};

class ToolsTest : public AppTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A new untitled document: infinite without a size, else of that size.
    void NewDocument(int32_t width = 0, int32_t height = 0);
    // Makes the tool the selected and active one.
    void Select(int32_t tool, int32_t flags = 0);
    // One message to the tool in effect, as the canvas view sends it.
    int32_t Send(int32_t message, float x = 0, float y = 0, float pressure = 1.0f, int32_t time = 0, int32_t arg = 0,
                 void *p = nullptr);
    // A press, moves and a release through the tool in effect, the pointer
    // following the samples; the canvas holds the pointer in between. Returns the answer to the press.
    int32_t Drag(const std::vector<sample_t> &samples);
    // A press and a release at one point.
    int32_t Click(float x, float y);
    // Places the pointer over a canvas point of the main view.
    void PointAt(float x, float y);
    // Whether the document's selection holds a pixel.
    bool Selected(int32_t x, int32_t y);
    // Runs engine frames until nothing is left to calculate.
    void Settle();
    // A pixel of one layer, or of the composed picture (layer 0).
    pixel_t Pixel(int32_t layer_id, int32_t x, int32_t y);
    // Fills a rectangle of a layer with one colour as one change; the
    // layer keeps nothing of what it held outside the rectangle.
    void FillRect(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float r, float g, float b,
                  float a = 1.0f);
    // The same with a colour per pixel (straight, not premultiplied).
    void FillPattern(int32_t layer_id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     const std::function<pixel_t(int32_t, int32_t)> &color);
    // The layer ids from the top of the stack.
    std::vector<int32_t> Stack();
    int32_t TopId() { return Stack().front(); }
    int32_t BackgroundId() { return Stack().back(); }
    // A refused click of a tool on a new document (with a little paint on
    // its top layer when `content`): no step in the history and the notice.
    void ExpectRefusedClick(int32_t tool, bool content, const char16_t *notice);
    // Sets the primary colour from RGB.
    void SetColor(float r, float g, float b);
    // A new document seen at a zoom, and one paint stroke on it that goes
    // out over a hump of that height to the point `distance` canvas pixels
    // right of its start and rests there for 800 ms; the layer it painted.
    int32_t StrokeThatRests(float zoom, float distance, float hump);

    brush_t *brush = nullptr;
    br_globals_t saved_brushes;
    // The buttons and device of the samples Send gives, as the view takes
    // them from the pointer's packets; and of the toolkit's pointer record
    // that Drag moves along.
    int32_t sample_flags = 0;
    int32_t sample_device = WG_DEVICE_MOUSE;
    int32_t pointer_flags = 0;
    int32_t pointer_device = WG_DEVICE_MOUSE;
};

// The distance of a point from a segment.
float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1);
