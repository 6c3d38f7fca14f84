// Stand-in of the renderer's start and resize for the platform tests.
// Goes when the renderer lands.
#include "tests/platform/fake_neighbours.h"

int32_t r_window_width;
int32_t r_window_height;

int R_Init(int32_t width, int32_t height, void *) {
    r_window_width = width;
    r_window_height = height;
    return 1;
}

void R_Shutdown(void) { r_window_width = r_window_height = 0; }

void R_Resize(int32_t width, int32_t height) {
    r_window_width = width;
    r_window_height = height;
}
