// The two ways of getting a GL 3.3 core context: on the program's SDL window,
// or with no window at all through EGL on Mesa (tests and tools, with or
// without an X server). Nothing else of the device layer knows which one
// runs.
#include "sys/sys_gx_local.h"
#include "sys/sys_gx_glx.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// A context older than 3.3 core would accept the calls the device makes and
// draw nothing; it is refused at once.
static int VersionIsEnough(void) {
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    return (major > 3 || (major == 3 && minor >= 3)) && (profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

static int CreateOnWindow(gx_context_t *context, SDL_Window *window) {
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, gl) != 0 || !VersionIsEnough()) {
        SDL_GL_DeleteContext(gl);
        return 0;
    }
    // Presenting waits for the display like the device interface's default
    // interval; a driver that cannot is not an error.
    SDL_GL_SetSwapInterval(1);
    context->window = window;
    // Copying rectangles keeps the back buffer whole between frames, which
    // a swap does not promise.
    context->present_part = GxGlx_CanPresentPart();
    // A window shown only by putting pixels needs no buffers of its own
    // in the driver: a window-sized back buffer that nothing would draw.
    if (GxGlx_CanPutPart(&context->put)) {
        GxGlx_LeaveWindow();
    }
    context->sdl_context = gl;
    return 1;
}

// The display is initialised once and kept for the life of the process: a
// display terminated and initialised again reloads the driver each time, and
// the driver does not give back all it took.
static EGLDisplay headless_display = EGL_NO_DISPLAY;

static EGLDisplay HeadlessDisplay(void) {
    if (headless_display != EGL_NO_DISPLAY) {
        return headless_display;
    }
    const char *extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !strstr(extensions, "EGL_MESA_platform_surfaceless")) {
        return EGL_NO_DISPLAY;
    }
    PFNEGLGETPLATFORMDISPLAYEXTPROC get_display =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!get_display) {
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        return EGL_NO_DISPLAY;
    }
    headless_display = display;
    return display;
}

static int CreateHeadless(gx_context_t *context) {
    EGLDisplay display = HeadlessDisplay();
    if (display == EGL_NO_DISPLAY) {
        return 0;
    }
    static const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext gl = EGL_NO_CONTEXT;
    if (eglBindAPI(EGL_OPENGL_API)) {
        gl = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    }
    if (gl == EGL_NO_CONTEXT) {
        return 0;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl) || !VersionIsEnough()) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, gl);
        return 0;
    }
    context->egl_display = display;
    context->egl_context = gl;
    return 1;
}

int GxContext_Create(gx_context_t *context, void *window) {
    memset(context, 0, sizeof(*context));
    if (window) {
        return CreateOnWindow(context, (SDL_Window *)window);
    }
    return CreateHeadless(context);
}

void GxContext_Destroy(gx_context_t *context) {
    if (context->sdl_context) {
        GxGlx_ForgetPut(&context->put);
        SDL_GL_MakeCurrent((SDL_Window *)context->window, nullptr);
        SDL_GL_DeleteContext((SDL_GLContext)context->sdl_context);
    }
    if (context->egl_context) {
        EGLDisplay display = (EGLDisplay)context->egl_display;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, (EGLContext)context->egl_context);
    }
    memset(context, 0, sizeof(*context));
}

void GxContext_Swap(gx_context_t *context) {
    if (context->window) {
        SDL_GL_SwapWindow((SDL_Window *)context->window);
    } else {
        glFlush();
    }
}

void GxContext_Present(gx_context_t *context, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (context->window && context->present_part) {
        GxGlx_PresentPart(x, y, width, height);
        glFlush();
        return;
    }
    GxContext_Swap(context);
}

void GxContext_DrawableSize(gx_context_t *context, int32_t *width, int32_t *height) {
    int w = 0, h = 0;
    if (context->window) {
        SDL_GL_GetDrawableSize((SDL_Window *)context->window, &w, &h);
    }
    *width = w;
    *height = h;
}

// Besides its threads' stacks, the software renderer took 108 MiB to start,
// and its compiler needs more for the first frames' shaders: with less than
// 160 MiB it crashed drawing them.
static const uint64_t CONTEXT_ROOM = 160ull << 20;
static const long RENDER_THREADS_MAX = 32;

uint64_t Gx_WindowRoomNeeded(void) {
    size_t stack = 8u << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    cores = cores < 1 ? 1 : cores > RENDER_THREADS_MAX ? RENDER_THREADS_MAX : cores;
    return CONTEXT_ROOM + (uint64_t)cores * (uint64_t)stack;
}
