// Soft shadows around quads: four corner patches that each show one quarter
// of a shadow picture and four edge patches joining them, with the inside
// left undrawn. What must never happen: patches from a quad whose sides have
// no direction; such a side falls back to the screen's axes.
#include <math.h>

#include "corvella/render/r_local.h"
#include "utilities/assertion.h"

struct vec_t {
    float x, y;
};

static vec_t Unit(float x, float y, vec_t fallback) {
    float length = sqrtf(x * x + y * y);
    if (!(length > 1e-6f)) {
        return fallback;
    }
    return {x / length, y / length};
}

static float Distance(vec_t a, vec_t b) { return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

void R_DrawShadowQuad(const r_vertex_t *quad, float offset_x, float offset_y, float spread, r_image_t *shadow,
                      float alpha) {
    if (!shadow) {
        Win_ReportAssert("Assert fail in %s @ %i", __FILE_NAME__, __LINE__);
        return;
    }
    vec_t ex = Unit(quad[1].x - quad[0].x, quad[1].y - quad[0].y, {1, 0});
    vec_t ey = Unit(quad[3].x - quad[0].x, quad[3].y - quad[0].y, {0, 1});
    // The corners pushed outward by the spread, and the sign of each corner's
    // outward direction along ex and ey.
    static const float outward[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    vec_t c[4];
    for (int k = 0; k < 4; k++) {
        c[k].x = quad[k].x + spread * (outward[k][0] * ex.x + outward[k][1] * ey.x);
        c[k].y = quad[k].y + spread * (outward[k][0] * ex.y + outward[k][1] * ey.y);
    }
    float side = (float)(shadow->width > shadow->height ? shadow->width : shadow->height) / 2.0f;
    for (int k = 0; k < 4; k++) {
        side = fminf(side, Distance(c[k], c[(k + 1) % 4]));
    }
    float r = (float)(int32_t)(side / 2.0f);

    // Patch vertices: corner k, vertex j at ck + R (sx ex + sy ey); texture 0
    // at the patch's outer corner and 0.5 at its inner one.
    static const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    uint8_t a = R_ColorByte(alpha);
    r_vertex_t p[4][4];
    for (int k = 0; k < 4; k++) {
        for (int j = 0; j < 4; j++) {
            float sx = signs[j][0], sy = signs[j][1];
            r_vertex_t *v = &p[k][j];
            *v = quad[k];
            v->x = c[k].x + r * (sx * ex.x + sy * ey.x) + offset_x;
            v->y = c[k].y + r * (sx * ex.y + sy * ey.y) + offset_y;
            v->u = sx == outward[k][0] ? 0.0f : 0.5f;
            v->v = sy == outward[k][1] ? 0.0f : 0.5f;
            v->a = a;
        }
    }
    for (int k = 0; k < 4; k++) {
        R_DrawPolygonV(shadow, 0, &p[k][0], &p[k][1], &p[k][2], &p[k][3], (const r_vertex_t *)nullptr);
    }
    // Top, right, bottom and left edges, each between the inner sides of two
    // corner patches.
    const r_vertex_t *const edges[4][4] = {
        {&p[0][1], &p[1][0], &p[1][3], &p[0][2]},
        {&p[1][3], &p[1][2], &p[2][1], &p[2][0]},
        {&p[3][1], &p[2][0], &p[2][3], &p[3][2]},
        {&p[0][3], &p[0][2], &p[3][1], &p[3][0]},
    };
    for (int e = 0; e < 4; e++) {
        R_DrawPolygonV(shadow, 0, edges[e][0], edges[e][1], edges[e][2], edges[e][3], (const r_vertex_t *)nullptr);
    }
}

void R_DrawShadowRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t offset_down, int32_t spread,
                      r_image_t *shadow, float alpha) {
    r_vertex_t quad[4];
    static const int32_t corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; k++) {
        quad[k].x = (float)(x + corner[k][0] * w);
        quad[k].y = (float)(y + corner[k][1] * h);
        quad[k].u = (float)corner[k][0];
        quad[k].v = (float)corner[k][1];
        quad[k].r = quad[k].g = quad[k].b = 0;
        quad[k].a = 255;
    }
    R_DrawShadowQuad(quad, 0, (float)offset_down, (float)spread, shadow, alpha);
}
