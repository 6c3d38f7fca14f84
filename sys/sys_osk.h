// The desktop's on-screen keyboard: onboard, asked to show and hide through
// its interface on the session bus, and seen through its window on the
// main window's display.
//
// Nothing here may hold up a frame: the bus is joined once, at start-up;
// later the keyboard is only sent requests that want no answer, and what
// the bus says about the keyboard coming and going is read without waiting.
// A keyboard that is not running is never started from here (the bus could
// start onboard on demand; the desktop or the person decides that).
#pragma once

#include "sys/sys_display.h"

enum {
    SYS_OSK_NO_BUS = 0,   // no session bus answers
    SYS_OSK_ABSENT = 1,   // the bus answers, no on-screen keyboard owns its name
    SYS_OSK_ANSWERS = 2,  // the keyboard owns its name on the bus
};

// Joins the session bus ($DBUS_SESSION_BUS_ADDRESS, else the user bus in
// $XDG_RUNTIME_DIR; never a bus launched for the purpose) and asks whether
// the keyboard is there: SYS_OSK_*. A second call while joined answers
// from what is known without asking again.
int Sys_OskConnect(void);
// Leaves the bus and forgets the keyboard's window: the start state.
void Sys_OskDisconnect(void);
// 1 while joined to the bus.
int Sys_OskConnected(void);
// 1 while the keyboard owns its name on the bus (as last heard).
int Sys_OskRunning(void);

// Asks the keyboard to show (1) or hide (0) itself. Until its window
// follows, or ten seconds have passed without it, the rectangle below answers
// as asked, so a question right after the request sees the request.
void Sys_OskRequest(int show);
// 1 with the rectangle the keyboard covers in desktop coordinates while it
// is shown (or asked to show, as above); 0 with an empty rectangle else.
int Sys_OskGetRect(sys_rect_t *rect);
// 1 while the keyboard's window itself is on the screen, whatever was
// asked of it last.
int Sys_OskWindowShown(void);
