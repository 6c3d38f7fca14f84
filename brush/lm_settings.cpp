// The line modes' settings, each holding its default until the settings
// registry loads it. They stand apart from the line modes' code so that the
// registry can bind them without taking the line modes (and the image engine
// they call) into every program that keeps settings.
#include "brush/lm_main.h"

float lm_pressure_min = 0.05f;
float lm_pressure_max = 0.8f;
float lm_pressure_firm = 1.0f;
int32_t lm_smooth_filter = 10;
int32_t lm_smooth_catch_up = 1;
int32_t lm_ruler_clip = 0;
