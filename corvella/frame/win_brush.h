// What the program hands the brush engine at start.
#pragma once

// Fills br_extern with the renderer's images and the interface's scale;
// before BR_Init, so the brushes' pictures are made with them.
void Win_ConnectBrushEngine(void);
