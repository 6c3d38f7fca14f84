// Presenting part of a window: the back buffer is copied to the window
// rectangle by rectangle instead of swapped, so that it always holds the
// whole last frame and a frame that changed a small part of the window
// copies only that part. What must never happen: a copy through a context
// that is not the window's GLX one. The function is looked up on the
// current context and display only, and without it the device swaps.
//
// A renderer that draws in ordinary memory (no graphics processor) shows a
// frame by putting its pixels into the window over the X connection anyway;
// there the changed rectangles are read back and put directly, which spares
// the rasteriser a drawing pass into the window's buffer and a flush for
// each rectangle. Such a context then leaves the window for no drawable at
// all, and every frame, whole or in part, is put.
#include "sys/sys_gx_glx.h"

#include <GL/glx.h>
#include <X11/Xutil.h>
#include <string.h>

typedef void (*copy_sub_buffer_fn)(Display *display, GLXDrawable drawable, int x, int y, int width, int height);
typedef Bool (*query_renderer_fn)(int attribute, unsigned int *value);

#ifndef GLX_RENDERER_ACCELERATED_MESA
#define GLX_RENDERER_ACCELERATED_MESA 0x8186
#endif

static int HasExtension(Display *display, const char *name) {
    const char *extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions) {
        return 0;
    }
    size_t length = strlen(name);
    for (const char *at = strstr(extensions, name); at; at = strstr(at + length, name)) {
        if ((at == extensions || at[-1] == ' ') && (at[length] == ' ' || at[length] == 0)) {
            return 1;
        }
    }
    return 0;
}

static int HasCurrentWindow(void) {
    return glXGetCurrentDisplay() && glXGetCurrentContext() && glXGetCurrentDrawable();
}

int GxGlx_CanPresentPart(void) {
    if (!HasCurrentWindow() || !HasExtension(glXGetCurrentDisplay(), "GLX_MESA_copy_sub_buffer")) {
        return 0;
    }
    return glXGetProcAddressARB((const GLubyte *)"glXCopySubBufferMESA") != nullptr;
}

void GxGlx_PresentPart(int32_t x, int32_t y, int32_t width, int32_t height) {
    Display *display = glXGetCurrentDisplay();
    copy_sub_buffer_fn copy = (copy_sub_buffer_fn)glXGetProcAddressARB((const GLubyte *)"glXCopySubBufferMESA");
    if (display && copy && width > 0 && height > 0) {
        copy(display, glXGetCurrentDrawable(), x, y, width, height);
    }
}

// Only a renderer that says it has no graphics processor behind it: on one
// that has, reading pixels back would stall it, and its own present never
// carries the pixels over the X connection.
static int RendersInMemory(Display *display) {
    if (!HasExtension(display, "GLX_MESA_query_renderer")) {
        return 0;
    }
    query_renderer_fn query =
        (query_renderer_fn)glXGetProcAddressARB((const GLubyte *)"glXQueryCurrentRendererIntegerMESA");
    unsigned int accelerated = 1;
    return query && query(GLX_RENDERER_ACCELERATED_MESA, &accelerated) && accelerated == 0;
}

int GxGlx_CanPutPart(gx_glx_put_t *put) {
    *put = {};
    if (!HasCurrentWindow()) {
        return 0;
    }
    Display *display = glXGetCurrentDisplay();
    Window window = (Window)glXGetCurrentDrawable();
    XWindowAttributes a;
    if (!RendersInMemory(display) || !XGetWindowAttributes(display, window, &a) || !a.visual) {
        return 0;
    }
    // 32-bit pixels of 8-bit red, green and blue, which is what GL reads
    // back as B, G, R, A (one 32-bit word a pixel, blue lowest). The window may have a direct-colour visual
    // (GLX offers those): the pixels put are the ones GLX itself would put,
    // seen through the same colour map.
    const Visual *v = a.visual;
    int rgb = v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
    if (a.depth != 24 || (v->c_class != TrueColor && v->c_class != DirectColor) || !rgb) {
        return 0;
    }
    int formats = 0, bits = 0;
    XPixmapFormatValues *list = XListPixmapFormats(display, &formats);
    for (int i = 0; i < formats; i++) {
        if (list[i].depth == 24) {
            bits = list[i].bits_per_pixel;
        }
    }
    if (list) {
        XFree(list);
    }
    GC gc = bits == 32 ? XCreateGC(display, window, 0, nullptr) : nullptr;
    if (!gc) {
        return 0;
    }
    put->display = display;
    put->window = window;
    put->visual = a.visual;
    put->gc = gc;
    return 1;
}

void GxGlx_PutPart(const gx_glx_put_t *put, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t *bgra) {
    if (!put->gc || width <= 0 || height <= 0) {
        return;
    }
    Display *display = (Display *)put->display;
    XImage *image = XCreateImage(display, (Visual *)put->visual, 24, ZPixmap, 0, (char *)bgra, (unsigned)width,
                                 (unsigned)height, 32, width * 4);
    if (!image) {
        return;
    }
    // The pixels are 32-bit words in this machine's order; Xlib turns them
    // over for a server of the other.
    image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    XPutImage(display, (Window)put->window, (GC)put->gc, image, 0, 0, x, y, (unsigned)width, (unsigned)height);
    image->data = nullptr;  // the caller's
    XDestroyImage(image);
}

void GxGlx_FillPart(const gx_glx_put_t *put, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (put->gc && width > 0 && height > 0) {
        // Pixel 0 is black in the red, green and blue visuals puts accept.
        XSetForeground((Display *)put->display, (GC)put->gc, 0);
        XFillRectangle((Display *)put->display, (Window)put->window, (GC)put->gc, x, y, (unsigned)width,
                       (unsigned)height);
    }
}

void GxGlx_EndPuts(const gx_glx_put_t *put) {
    if (put->display) {
        XFlush((Display *)put->display);
    }
}

static int leave_failed;

static int NoteLeaveFailure(Display *, XErrorEvent *) {
    leave_failed = 1;
    return 0;
}

void GxGlx_LeaveWindow(void) {
    if (!HasCurrentWindow() || !HasExtension(glXGetCurrentDisplay(), "GLX_ARB_create_context")) {
        return;
    }
    Display *display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable window = glXGetCurrentDrawable();
    // A server or driver that refuses answers with an X error, which would
    // otherwise end the program.
    XSync(display, False);
    leave_failed = 0;
    int (*before)(Display *, XErrorEvent *) = XSetErrorHandler(NoteLeaveFailure);
    Bool left = glXMakeContextCurrent(display, None, None, context);
    XSync(display, False);
    XSetErrorHandler(before);
    if (!left || leave_failed) {
        glXMakeContextCurrent(display, window, window, context);
    }
}

void GxGlx_ForgetPut(gx_glx_put_t *put) {
    if (put->gc) {
        XFreeGC((Display *)put->display, (GC)put->gc);
    }
    *put = {};
}
