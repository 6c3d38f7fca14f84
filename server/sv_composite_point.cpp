#include "server/sv_composite_point.h"

#include "server/sv_local.h"

static int32_t Channel(uint64_t color, int i) { return (int16_t)(uint16_t)(color >> (16 * i)); }

uint64_t SV_Unpremultiply(uint64_t color) {
    int32_t alpha = Channel(color, 3);
    if (alpha <= 0) {
        return 0;
    }
    uint64_t out = (uint64_t)(uint16_t)alpha << 48;
    for (int i = 0; i < 3; i++) {
        int32_t value = Channel(color, i) * 0x4000 / alpha;
        out |= (uint64_t)(uint16_t)value << (16 * i);
    }
    return out;
}

#define JULIA_ITERATIONS 160

void SV_KernelJulia(sv_row_job_t *job, void *parameters) {
    const sv_julia_t *p = (const sv_julia_t *)parameters;
    double zi0 = ((job->y + 0.5) * job->sample_size - p->y) * 4 / p->height - 2;
    for (int32_t i = 0; i < job->width; i++) {
        double zr = ((job->x + i + 0.5) * job->sample_size - p->x) * 4 / p->width - 2;
        double zi = zi0;
        int32_t n = 0;
        while (n < JULIA_ITERATIONS) {
            double r = zr * zr - zi * zi - 0.8;
            zi = 2 * zr * zi + 0.156;
            zr = r;
            if (!(zr * zr + zi * zi < 4)) {
                break;
            }
            n++;
        }
        int32_t alpha = (int32_t)((double)n / JULIA_ITERATIONS * 16384);
        int16_t *pixel = job->row + 4 * i;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = (int16_t)(alpha < 16384 ? alpha : 16384);
    }
}
