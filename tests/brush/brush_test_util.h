// Shared helpers of the brush tests.
#pragma once

#include <stdint.h>

#include <string>

#include "win/os_job.h"

// Writes a w x h RGBA picture (rows top-down) as a PNG; returns success.
bool BrushTest_WritePng(const std::string &path, int w, int h, const uint8_t *rgba);
// Polls the result of a tip or texture job for up to 20 seconds.
void *BrushTest_WaitJob(job_t *job);
// Heap blocks alive in all heaps.
int64_t BrushTest_LiveBlocks(void);
