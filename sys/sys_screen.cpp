// Screen pixels read from the root window, and text drawn onto the screen.
#include "sys/sys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>

// Turns a pixel value into 8 bits of the channel that `mask` selects.
static uint8_t ChannelOf(unsigned long pixel, unsigned long mask) {
    if (!mask) {
        return 0;
    }
    int shift = __builtin_ctzl(mask);
    unsigned long max = mask >> shift;
    unsigned long value = (pixel & mask) >> shift;
    return (uint8_t)((value * 255 + max / 2) / max);
}

int Sys_ReadScreen(int x, int y, int width, int height, uint8_t *out) {
    if (width <= 0 || height <= 0) {
        return 1;
    }
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return 0;
    }
    // A connection of our own: Xlib connections are not shared between
    // threads, and this runs on the job worker.
    Display *display = XOpenDisplay(name);
    if (!display) {
        return 0;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int64_t screen_w = DisplayWidth(display, screen);
    int64_t screen_h = DisplayHeight(display, screen);

    // XGetImage fails with an X error (which ends the process under the
    // default handler) for any part outside the root window, so only the
    // part on the screen is read; the rest stays black.
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = (int64_t)x + width, y1 = (int64_t)y + height;
    if (x1 > screen_w) x1 = screen_w;
    if (y1 > screen_h) y1 = screen_h;

    for (int64_t i = 0; i < (int64_t)width * height; i++) {
        out[i * 4 + 0] = 0;
        out[i * 4 + 1] = 0;
        out[i * 4 + 2] = 0;
        out[i * 4 + 3] = 255;
    }
    int ok = 1;
    if (x0 < x1 && y0 < y1) {
        XImage *image = XGetImage(display, root, (int)x0, (int)y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes,
                                  ZPixmap);
        if (!image) {
            ok = -1;
        } else {
            Visual *visual = DefaultVisual(display, screen);
            unsigned long rmask = image->red_mask ? image->red_mask : visual->red_mask;
            unsigned long gmask = image->green_mask ? image->green_mask : visual->green_mask;
            unsigned long bmask = image->blue_mask ? image->blue_mask : visual->blue_mask;
            for (int64_t row = y0; row < y1; row++) {
                for (int64_t col = x0; col < x1; col++) {
                    unsigned long pixel = XGetPixel(image, (int)(col - x0), (int)(row - y0));
                    uint8_t *p = out + ((row - y) * width + (col - x)) * 4;
                    p[0] = ChannelOf(pixel, rmask);
                    p[1] = ChannelOf(pixel, gmask);
                    p[2] = ChannelOf(pixel, bmask);
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return ok;
}

// ---- text on the screen -------------------------------------------------------------

// The connection stays open while the text is shown frame after frame, and
// the box of the last line is remembered so a shorter line leaves nothing
// of the longer one behind.
static struct {
    Display *display;
    XFontStruct *font;
    GC gc;
    int x, y, width, height;  // the last line's box, empty before the first
} screen_text;

static void ForgetScreenText(void) {
    if (screen_text.display) {
        if (screen_text.font) {
            XFreeFont(screen_text.display, screen_text.font);
        }
        XFreeGC(screen_text.display, screen_text.gc);
        XCloseDisplay(screen_text.display);
    }
    memset(&screen_text, 0, sizeof(screen_text));
}

int Sys_DrawScreenText(int x, int y, int width, int height, const char *text) {
    if (!text) {
        if (screen_text.display && screen_text.width > 0) {
            Window root = DefaultRootWindow(screen_text.display);
            // The root's own pixels come back, and every window over the box
            // is told to repaint its part.
            XClearArea(screen_text.display, root, screen_text.x, screen_text.y, (unsigned)screen_text.width,
                       (unsigned)screen_text.height, True);
            XFlush(screen_text.display);
        }
        ForgetScreenText();
        return 1;
    }
    if (!screen_text.display) {
        const char *name = getenv("DISPLAY");
        Display *display = name && name[0] ? XOpenDisplay(name) : nullptr;
        if (!display) {
            return 0;
        }
        screen_text.display = display;
        Window root = DefaultRootWindow(display);
        XGCValues values = {};
        values.foreground = BlackPixel(display, DefaultScreen(display));
        values.background = WhitePixel(display, DefaultScreen(display));
        values.subwindow_mode = IncludeInferiors;
        screen_text.gc = XCreateGC(display, root, GCForeground | GCBackground | GCSubwindowMode, &values);
        screen_text.font = XLoadQueryFont(display, "fixed");
        if (screen_text.font) {
            XSetFont(display, screen_text.gc, screen_text.font->fid);
        }
    }
    Display *display = screen_text.display;
    Window root = DefaultRootWindow(display);
    XFontStruct *font = screen_text.font ? screen_text.font : XQueryFont(display, XGContextFromGC(screen_text.gc));
    if (!font) {
        return 0;
    }
    int length = (int)strlen(text);
    int text_width = XTextWidth(font, text, length);
    int text_height = font->ascent + font->descent;
    int left = x + (width - text_width) / 2, top = y + (height - text_height) / 2;
    if (screen_text.width > 0) {
        XSetForeground(display, screen_text.gc, WhitePixel(display, DefaultScreen(display)));
        XFillRectangle(display, root, screen_text.gc, screen_text.x, screen_text.y, (unsigned)screen_text.width,
                       (unsigned)screen_text.height);
        XSetForeground(display, screen_text.gc, BlackPixel(display, DefaultScreen(display)));
    }
    XDrawImageString(display, root, screen_text.gc, left, top + font->ascent, text, length);
    XFlush(display);
    screen_text.x = left;
    screen_text.y = top;
    screen_text.width = text_width;
    screen_text.height = text_height;
    if (!screen_text.font) {
        XFreeFontInfo(nullptr, font, 1);
    }
    return 1;
}
