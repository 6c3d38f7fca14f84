// The priority of the frame thread: raised while the program is in front, as
// far as the system lets this user raise it.
#pragma once

enum { WIN_PRIORITY_NORMAL = 0, WIN_PRIORITY_ABOVE_NORMAL = 1 };

// Platform start: the calling thread becomes the frame thread and goes one
// step above its normal priority.
void Win_RaiseThreadPriority(void);
// Each frame: the program's priority, WIN_PRIORITY_ABOVE_NORMAL while it is
// in front, else WIN_PRIORITY_NORMAL. It raises the frame thread two steps
// further; nothing happens before Win_RaiseThreadPriority.
void Win_SetProcessPriority(int priority);
// The frame thread's nice value now (-20 highest .. 19 lowest).
int Win_GetFrameThreadNice(void);
// Gives the frame thread its normal priority back and forgets it.
void Win_ResetPriority(void);
