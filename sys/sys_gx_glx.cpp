// Presenting part of a window: the back buffer is copied to the window
// rectangle by rectangle instead of swapped, so that it always holds the
// whole last frame and a frame that changed a small part of the window
// copies only that part. What must never happen: a copy through a context
// that is not the window's GLX one. The function is looked up on the
// current context and display only, and without it the device swaps.
#include "sys/sys_gx_glx.h"

#include <GL/glx.h>
#include <string.h>

typedef void (*copy_sub_buffer_fn)(Display *display, GLXDrawable drawable, int x, int y, int width, int height);

int GxGlx_CanPresentPart(void) {
    Display *display = glXGetCurrentDisplay();
    if (!display || !glXGetCurrentContext() || !glXGetCurrentDrawable()) {
        return 0;
    }
    const char *extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !strstr(extensions, "GLX_MESA_copy_sub_buffer")) {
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
