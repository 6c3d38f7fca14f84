// Cursors: the system's shapes and the program's pictures, the rotate and
// size cursors in 36 orientations, the two cursors tinted with the paint
// colour, and the magnifier built live from the screen.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"
#include "win/win_cursor_slots.h"

struct win_cursor_row_t {
    int32_t id;
    const char *picture;       // null for cursors without a picture
    int32_t hot_x;             // hot spot in the 32-pixel design
    int32_t hot_y;
    const char16_t *choice;    // the paint-cursor setting's name for ids 10 to 13
};
// Ended by a row whose id is 0.
extern const win_cursor_row_t win_cursor_table[];


void Win_LoadCursors(void);
void Win_UpdateCursor(void);
void *Win_CreateCursorFromImage(const char *picture, int32_t hot_x, int32_t hot_y, const float *tint, float angle);
void *Win_CreateEmptyCursor(void);
void *Win_LoadTableCursor(int32_t id);
void Win_UpdateTintedCursors(void);
void Win_UpdateMagnifierCursor(void);
// Frees every cursor (shut-down).
void Win_FreeCursors(void);

// The orientation (0 to 35) of an angle for the rotate and size cursors.
int Win_CursorOrientation(float angle);
// Tints a picture in place as the tinted cursors are: grey pixels keep
// their colour, the others take red x tint / 255; a tint darker than
// luminance 0.2 becomes the grey 51. Null tint: white.
void Win_TintPixels(im_rgba8_t *pixels, int32_t count, const float *tint);
// The magnifier's d x d picture from a capture of n x n pixels (rows
// top-down), the mask's alpha and the edge laid over it.
void Win_BuildMagnifier(im_rgba8_t *out, int32_t d, const uint8_t *capture, int32_t n, const im_rgba8_t *mask,
                        const im_rgba8_t *edge);
