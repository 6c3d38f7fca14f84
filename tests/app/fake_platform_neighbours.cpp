// TEST-ONLY STAND-INS for what the platform's window side calls of modules
// not built yet (win/win_extern.h): the shell's notice, the pages'
// dictionary and the frame loop's paint. The canvas view reads the
// platform's pointer state, so the platform library comes into the
// application's test programs with these three loose ends. Each goes when
// its module lands. Kept apart from fake_neighbours.cpp because the two
// extern headers declare the core's calls each its own way.
#include "win/win_extern.h"

void UI_ShowNotice(const char16_t *, const char16_t *, int32_t, int32_t) {}

const dictionary_t dictionary_list[] = {{nullptr, {}}};

void Win_Paint(int32_t) {}
