// What the program hands the brush engine at start.
#pragma once

// Fills br_extern with the renderer's images and the interface's scale;
// before BR_Init, so the brushes' pictures are made with them.
void Win_ConnectBrushEngine(void);
// Empties br_extern again before the renderer stops: the renderer frees
// every image it made, the brushes' pictures with them, and the brushes,
// which outlive it because the engine paints with them until it stops,
// must not hand those pictures back a second time.
void Win_DisconnectBrushEngine(void);
