// The mouse as the platform delivers it to the toolkit: the pointer record
// the frame reads, the input queue and its pump, in window pixels.
#pragma once

#include <stdint.h>

void Test_MousePress(int32_t x, int32_t y);
void Test_MouseMove(int32_t x, int32_t y);
void Test_MouseRelease(int32_t x, int32_t y);
