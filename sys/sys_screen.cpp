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
