// One plain round brush for a whole test process. The brush engine keeps
// its tips, so the brush and its tip are made once, the tip on the job
// worker as the program makes it.
#pragma once

struct brush_t;

// Puts the brush in every slot of the brush engine with its defaults, size
// 20 between 1 and 1000; null when its tip never came.
brush_t *Test_UseRoundBrush(void);

// Frees the brush, so that the next use makes it again. A fixture that shuts
// the renderer down between its cases calls it first: the brush holds images
// of the renderer.
void Test_ForgetRoundBrush(void);
