// The graph: a response curve (a pressure curve, say) drawn on a grid from
// five bound values. The curve is a power between its two end points and
// flat beyond them; ends given in the wrong order are the same curve.
#include "corvella/widgets/i_local.h"
#include "utilities/math.h"

// Each paint samples the curve at 64 x values from 0 to 1 and joins the samples with 63 straight
// segments over a grid of 8 columns. The five curve parameters are read through their bindings at
// every evaluation, so a changed value shows at the next paint without being handed over.
// I_GraphProc paints first and then passes the message on to the default handler.
#define GRAPH_POINTS 64
#define GRAPH_COLUMNS 8

// Stacks the graph in a column: it starts at *cursor, and the cursor moves past it to the next
// item. With *cursor 10, margins 4 and 6 and a graph height of 100, the widget spans 10 to 120 and
// *cursor becomes 120.
i_graph_t *I_CreateGraph(widget_t *parent, int32_t top_margin, int32_t bottom_margin, int32_t *top_out,
                         int32_t *cursor) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_graph.cpp:145", I_GraphProc);
    i_graph_t *graph = (i_graph_t *)I_AttachData(widget, sizeof(i_graph_t));
    graph->widget = widget;
    I_SetMargins(graph, top_margin, metric_graph_margin, metric_graph_margin, bottom_margin);
    *top_out = *cursor;
    *cursor += top_margin + metric_graph_height + bottom_margin;
    WG_SetTop(widget, WG_EDGE_TOP, *top_out);
    WG_SetBottom(widget, WG_EDGE_TOP, *cursor);
    return graph;
}

// A binding points to the owner's record pointer, so the owner may swap or clear its record. While
// either level is null the default applies. The offset is in bytes.
static float Bound(const i_graph_t *graph, int which) {
    static const float unbound[5] = {0, 1, 0, 1, 1};
    void **record = graph->binding[which];
    if (!record || !*record) {
        return unbound[which];
    }
    return *(const float *)((const uint8_t *)*record + graph->offset[which]);
}

float I_GraphValue(const i_graph_t *graph, float x) {
    float x0 = Bound(graph, I_GRAPH_START_X), x1 = Bound(graph, I_GRAPH_END_X);
    float y0 = Bound(graph, I_GRAPH_START_Y), y1 = Bound(graph, I_GRAPH_END_Y);
    // Equal ends leave no x range to map over, so this x is answered before the power map.
    if (x0 == x1 && x == x0) {
        return y1;  // ends at one x: a step, taken at the end
    }
    return Math_PowMap(x, x0, x1, y0, y1, Bound(graph, I_GRAPH_EXPONENT));
}

static void Line(float ax, float ay, float bx, float by, r_color_t color) {
    r_vertex_t v[2] = {};
    v[0].x = ax;
    v[0].y = ay;
    v[1].x = bx;
    v[1].y = by;
    for (r_vertex_t &p : v) {
        p.r = R_ColorByte(color.r);
        p.g = R_ColorByte(color.g);
        p.b = R_ColorByte(color.b);
        p.a = 255;
    }
    R_DrawLines(2, v, nullptr, 0);
}

static r_color_t Look(const char *hex, int enabled) {
    r_color_t c = I_HexColor(hex);
    if (!enabled) {
        // Disabled colours go halfway to dark grey: #666666 becomes #545454.
        r_color_t toward = I_HexColor("#424242");
        c = {(c.r + toward.r) / 2, (c.g + toward.g) / 2, (c.b + toward.b) / 2};
    }
    return c;
}

static void Paint(i_graph_t *graph) {
    widget_t *w = graph->widget;
    int32_t width = w->size[WG_BOX_CONTENT].width, height = w->size[WG_BOX_CONTENT].height;
    float fw = (float)width, fh = (float)height;
    r_color_t grid = Look("#666666", w->enabled), frame = Look("#BBBBBB", w->enabled);
    r_color_t curve = Look("#FFFFFF", w->enabled);
    for (int32_t k = 0; k < GRAPH_COLUMNS; k++) {
        // Multiplying before dividing keeps the columns spread over the width: 100 pixels give 0,
        // 12, 25, 37 and so on.
        float x = (float)(k * width / GRAPH_COLUMNS);
        Line(x, 0, x, fh, grid);
    }
    Line(0, 0, fw, 0, grid);
    Line(0, (float)(height / 2), fw, (float)(height / 2), grid);
    Line(0, -1, 0, fh, frame);
    Line(0, fh, fw, fh, frame);
    Line(fw, fh, fw, 0, frame);
    Line(fw, 0, 0, 0, frame);
    float px = 0, py = 0;
    for (int i = 0; i < GRAPH_POINTS; i++) {
        float x = (float)i / (GRAPH_POINTS - 1);
        // Pixel y grows downward, so value 1 lands at the top and 0 at the bottom.
        float qx = fw * x, qy = fh - fh * I_GraphValue(graph, x);
        if (i > 0) {
            Line(px, py, qx, qy, curve);
        }
        px = qx;
        py = qy;
    }
}

int32_t I_GraphProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_graph_t *graph = I_DATA(i_graph_t, widget);
    if (graph && message == MSG_PAINT) {
        Paint(graph);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
