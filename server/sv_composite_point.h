// The colour at one canvas point for the picker, and the Julia set kernel
// of the drawing test command.
#pragma once

#include <stdint.h>

struct sv_row_job_t;

// Packed colours: four Q14 values, red in the low 16 bits, then green, blue
// and alpha.
//
// The colour at a canvas point for a view mode (0 composite, 10000 + id one
// layer). Never waits: a point whose fine tiles are not ready takes the
// colour of a coarser depth; outside the frame or the canvas it is clear.
uint64_t SV_SamplePoint(int32_t mode, float x, float y);
uint64_t SV_Unpremultiply(uint64_t color);

// Parameters of SV_KernelJulia: the canvas rectangle the set is fitted into.
struct sv_julia_t {
    float x, y, width, height;
};
void SV_KernelJulia(sv_row_job_t *job, void *parameters);
