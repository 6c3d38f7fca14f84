// Message boxes, or their text in a log where no display can show one.
#include "sys/sys.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

void Sys_MessageBox(const char *title, const char *text) {
    const char *log = getenv("CORVELLA_MESSAGE_LOG");
    const char *display = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    int headless = !(display && display[0]) && !(wayland && wayland[0]);
    if ((log && log[0]) || headless) {
        FILE *f = (log && log[0]) ? fopen(log, "a") : nullptr;
        FILE *out = f ? f : stderr;
        fprintf(out, "%s\n%s\n", title, text);
        if (f) {
            fclose(f);
        }
        return;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0) {
        fprintf(stderr, "%s\n%s\n", title, text);
    }
}
