// The colour at one canvas point for the picker, and the Julia set kernel
// of the drawing test command.
#pragma once

#include <stdint.h>

struct sv_row_job_t;

// Packed colours: four Q14 values, red in the low 16 bits, then green, blue
// and alpha.
uint64_t SV_Unpremultiply(uint64_t color);

// Parameters of SV_KernelJulia: the canvas rectangle the set is fitted into.
struct sv_julia_t {
    float x, y, width, height;
};
void SV_KernelJulia(sv_row_job_t *job, void *parameters);
