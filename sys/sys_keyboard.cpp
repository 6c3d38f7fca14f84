// Keyboard state asked of the X server directly (Shift held at start).
#include "sys/sys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdlib.h>

int Sys_IsShiftDown(void) {
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return 0;
    }
    Display *display = XOpenDisplay(name);
    if (!display) {
        return 0;
    }
    char keys[32];
    XQueryKeymap(display, keys);
    int down = 0;
    KeySym shifts[2] = {XK_Shift_L, XK_Shift_R};
    for (KeySym sym : shifts) {
        KeyCode code = XKeysymToKeycode(display, sym);
        // The key map holds one bit per keycode: code 50 is bit 2 of byte 6. A code of 0 means no
        // key carries that symbol, so it is skipped rather than looked up.
        if (code && (keys[code / 8] & (1 << (code % 8)))) {
            down = 1;
        }
    }
    XCloseDisplay(display);
    return down;
}
