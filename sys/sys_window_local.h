// Between the window and its event translation (sys_window, sys_window_event).
#pragma once

#include <stdint.h>

// The hit-test callback notes what the point under the last press was, so
// that the press the system keeps for itself (a caption drag) still becomes
// a message.
void SysEvent_NoteHitTest(int code, int x, int y);
// Forgets every state of the translation (held buttons, fingers, input
// method composition, caption clicks).
void SysEvent_Reset(void);
// The SYS_SIZE_* kind of the window's present state (restored without one).
int SysWindow_CurrentSizeKind(void);
