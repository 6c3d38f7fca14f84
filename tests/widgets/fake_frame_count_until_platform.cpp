// TEST-ONLY STAND-IN, to be deleted when the platform's frame loop lands:
// its frame counter, which the render-target pool compares against. Tests
// raise it where a frame would begin.
#include <stdint.h>

int32_t win_frame_count;
