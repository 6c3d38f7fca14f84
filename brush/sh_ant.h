// Marching-ants outlines of a finished shape, one per document level, and
// the shape console commands.
#pragma once

#include <stdint.h>

struct shape_t;
struct sh_outline_t;

#define SH_ANTS_MAX_POINTS 8192

sh_outline_t *SH_TraceAnts(const shape_t *shape, int32_t j);
void SH_AntsAddEdgePoint(sh_outline_t *outline, int32_t cx, int32_t cy, const int16_t *top, const int16_t *bottom,
                         int32_t edge);

// The console commands shapeList, shapeInfo and shapeCache, as one table.
struct cmd_def_t;
extern const cmd_def_t sh_commands[];
void SH_AddCommands(void);
void SH_RemoveCommands(void);
