// The graphics device on OpenGL 3.3 core (see sys_gx.h for what it promises).
// State is kept in the device interface's terms and turned into GL state
// only when a draw needs it, so the back end sets its states the way it was
// written to and GL sees each change once.
#include "sys/sys_gx_local.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Draws textured, coloured primitives into an off-screen back buffer or a texture and shows the
// back buffer in the window. The setters mostly just note what is wanted; Gx_DrawIndexedPrimitive
// checks its ranges and has ApplyState compare the wishes with the applied_ fields, sending GL
// only the differences. Code that changes GL state past ApplyState must therefore correct or void
// the matching applied_ field. Gx_Present puts pixels into the window itself or blits and swaps,
// and shows only parts when the window still holds the last frame. A small state machine of ready,
// lost and waiting for reset lets losses and failures be simulated.
static const char *vertex_source =
    "#version 330 core\n"
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 1) in vec4 color;\n"
    "layout(location = 2) in vec2 texcoord;\n"
    "uniform vec2 scale;\n"
    "out vec4 v_color;\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    // Pixel centres at whole coordinates become GL's centres at halves; row 0
    // of every target is the top row.
    "    gl_Position = vec4((position.x + 0.5) * scale.x - 1.0, (position.y + 0.5) * scale.y - 1.0, 0.0, 1.0);\n"
    "    v_color = color;\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

// Indexed like programs, scale_locations and program_scales: 0 multiplies texel and colour, 1 lays
// the texel over the colour. In the second, a premultiplied 0.25 with alpha 0.5 over a colour of
// 1.0 gives 0.25 + 1.0 * 0.5 = 0.75.
static const char *fragment_sources[2] = {
    "#version 330 core\n"
    "in vec4 v_color;\n"
    "in vec2 v_texcoord;\n"
    "uniform sampler2D image;\n"
    "out vec4 result;\n"
    "void main() { result = texture(image, v_texcoord) * v_color; }\n",
    // The premultiplied texel over the vertex colour: what drawing the colour
    // and then blending the texel over it gives, in one pass.
    "#version 330 core\n"
    "in vec4 v_color;\n"
    "in vec2 v_texcoord;\n"
    "uniform sampler2D image;\n"
    "out vec4 result;\n"
    "void main() {\n"
    "    vec4 texel = texture(image, v_texcoord);\n"
    "    result = texel + v_color * (1.0 - texel.a);\n"
    "}\n",
};

int GxDevice_TakeFailure(gx_device_t *device, int32_t call, int32_t *out_result) {
    // Each planned failure is used up by one call. A caller that gets 1 returns the result at once
    // without doing its work.
    if (device->fail_count[call] <= 0) {
        return 0;
    }
    *out_result = device->fail_next[call];
    device->fail_count[call]--;
    // An injected loss is a loss: from here the device answers like a lost
    // one that may be reset.
    if (*out_result == GXERR_DEVICELOST && device->state == STATE_READY) {
        device->state = STATE_NOTRESET;
        device->poison = 1;
    }
    return 1;
}

// Errors left by earlier calls are dropped before a call whose own error is
// asked for, so a failure is never blamed on the wrong call.
void GxDevice_ClearErrors(void) {
    while (glGetError() != GL_NO_ERROR) {
    }
}

int32_t GxDevice_Error(void) {
    GLenum error = glGetError();
    // The first error decides the result; the loop below drops the others, so that none is left
    // for a later check.
    int32_t result = error == GL_NO_ERROR ? GX_OK : (error == GL_OUT_OF_MEMORY ? GXERR_OUTOFVIDEOMEMORY : GXERR_INVALIDCALL);
    while (glGetError() != GL_NO_ERROR) {
    }
    return result;
}

static GLuint CompileShader(GLenum kind, const char *source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The caller sees 0, which GL never gives out as a shader's name.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

static GLuint BuildProgram(const char *fragment_source) {
    GLuint vertex = CompileShader(GL_VERTEX_SHADER, vertex_source);
    GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragment_source);
    GLuint program = 0;
    if (vertex && fragment) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    // Once linked, the program no longer needs them. GL passes over the name 0, so a shader that
    // failed to compile needs no test here.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// Marks all that is known of GL's state as unknown, so that the next draw sends everything again.
// No texture is the valid name 0, so the unknown one has to be another value; for programs 0 will
// do, since a built program is never 0. A scale of 0 cannot occur either, being 2 divided by a
// size.
static void ForgetAppliedState(gx_device_t *device) {
    for (int i = 0; i < 6; i++) {
        device->applied_blend[i] = -1;
    }
    device->applied_scissor_enable = -1;
    device->applied_color_mask = -1;
    device->applied_scissor = {-1, -1, -1, -1};
    for (int i = 0; i < GX_SAMP_COUNT; i++) {
        device->applied_sampler[i] = -1;
    }
    device->applied_texture = 0xFFFFFFFFu;
    device->applied_framebuffer = 0xFFFFFFFFu;
    device->applied_program = 0;
    for (int i = 0; i < 2; i++) {
        device->program_scales[i][0] = device->program_scales[i][1] = 0.0f;
    }
}

// The device interface's defaults, which the back end relies on where it
// leaves a state alone (the source alpha factor of separate blending).
static void SetDefaultStates(gx_device_t *device) {
    // Zero turns blending, separate alpha and the scissor test off; the lines below set the states
    // whose default is something else.
    memset(device->render_state, 0, sizeof(device->render_state));
    device->render_state[GX_RS_CULLMODE] = GX_CULL_NONE;
    device->render_state[GX_RS_BLENDOP] = GX_BLENDOP_ADD;
    device->render_state[GX_RS_SRCBLEND] = GX_BLEND_ONE;
    device->render_state[GX_RS_DESTBLEND] = GX_BLEND_ZERO;
    device->render_state[GX_RS_SRCBLENDALPHA] = GX_BLEND_ONE;
    device->render_state[GX_RS_DESTBLENDALPHA] = GX_BLEND_ZERO;
    device->render_state[GX_RS_COLORWRITEENABLE] = 15;
    device->sampler_state[GX_SAMP_ADDRESSU] = GX_TADDRESS_WRAP;
    device->sampler_state[GX_SAMP_ADDRESSV] = GX_TADDRESS_WRAP;
    device->sampler_state[GX_SAMP_MAGFILTER] = GX_TEXF_POINT;
    device->sampler_state[GX_SAMP_MINFILTER] = GX_TEXF_POINT;
    device->texture_stage[GX_TSS_COLOROP] = GX_TOP_MODULATE;
    // GL itself still has the old states, so the record of them must go along with the wishes.
    ForgetAppliedState(device);
}

static int32_t CreateBackBuffer(gx_device_t *device, int32_t width, int32_t height) {
    // A window without area still gets a buffer of one pixel, since a framebuffer with an empty
    // attachment would not be complete.
    if (width < 1) {
        width = 1;
    }
    if (height < 1) {
        height = 1;
    }
    if (width > device->caps.max_texture_width || height > device->caps.max_texture_height) {
        return GXERR_INVALIDCALL;
    }
    // From here to GxDevice_Error the calls are checked together, so an error left from before
    // must not be taken for theirs.
    GxDevice_ClearErrors();
    glGenTextures(1, &device->back_texture);
    glBindTexture(GL_TEXTURE_2D, device->back_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glGenFramebuffers(1, &device->back_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, device->back_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, device->back_texture, 0);
    device->back_width = width;
    device->back_height = height;
    // No real window has this size, so the next present finds the size changed and shows the whole
    // frame.
    device->presented_width = 0;
    device->presented_height = 0;
    device->window_holds_frame = 0;
    device->window_shows_frame = 0;
    // The calls above bound objects behind the record's back, and GL may give a new object the
    // name of a deleted one. An old record could then match by chance and skip a binding that is
    // needed.
    device->applied_texture = 0xFFFFFFFFu;
    device->applied_framebuffer = 0xFFFFFFFFu;
    int32_t result = GxDevice_Error();
    if (result == GX_OK && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        result = GXERR_NOTAVAILABLE;
    }
    if (result == GX_OK) {
        // A clear obeys the scissor test, so the test has to be off for the whole buffer to be
        // reached.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        device->applied_scissor_enable = 0;
    }
    return result;
}

static void DestroyBackBuffer(gx_device_t *device) {
    // A null target stands for the back buffer, so drawing goes on to the new one after a reset.
    if (device->target == &device->back_surface) {
        device->target = nullptr;
    }
    glDeleteFramebuffers(1, &device->back_framebuffer);
    glDeleteTextures(1, &device->back_texture);
    device->back_framebuffer = 0;
    device->back_texture = 0;
}

int32_t Gx_CreateDevice(const gx_present_params_t *params, gx_device_t **out_device) {
    *out_device = nullptr;
    // Zeroed memory matters: null pointers, names of 0 and no planned failures are the starting
    // state the rest relies on.
    gx_device_t *device = (gx_device_t *)calloc(1, sizeof(gx_device_t));
    if (!device) {
        return GXERR_OUTOFVIDEOMEMORY;
    }
    // Every GL call needs the context, so this comes first, and failures after it have to destroy
    // it again.
    if (!GxContext_Create(&device->context, params->window)) {
        free(device);
        return GXERR_NOTAVAILABLE;
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    snprintf(device->caps.description, sizeof(device->caps.description), "%s", renderer ? renderer : "OpenGL");
    device->caps.max_texture_width = max_size;
    device->caps.max_texture_height = max_size;
    device->caps.color_write = 1;
    device->caps.hardware_vertex = 1;

    for (int i = 0; i < 2; i++) {
        device->programs[i] = BuildProgram(fragment_sources[i]);
        if (!device->programs[i]) {
            // When the second program fails the first must go; when the first fails its name is 0,
            // which GL ignores.
            glDeleteProgram(device->programs[0]);
            GxContext_Destroy(&device->context);
            free(device);
            return GXERR_NOTAVAILABLE;
        }
        // glUniform1i writes to the program in use, so each is made current before its sampler is
        // pointed at texture unit 0.
        glUseProgram(device->programs[i]);
        device->scale_locations[i] = glGetUniformLocation(device->programs[i], "scale");
        glUniform1i(glGetUniformLocation(device->programs[i], "image"), 0);
    }
    // The core profile draws only with a vertex array bound. This one stays bound and holds the
    // attribute layout and the index buffer binding.
    glGenVertexArrays(1, &device->vertex_array);
    glBindVertexArray(device->vertex_array);
    glGenSamplers(1, &device->sampler);
    glBindSampler(0, device->sampler);
    glGenFramebuffers(1, &device->read_framebuffer);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DITHER);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // ApplyBlend sets only the factors, so this equation holds for every draw.
    glBlendEquation(GL_FUNC_ADD);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    SetDefaultStates(device);

    // The surface's texture stays null, which is how BindTarget tells the back buffer from a
    // texture's surface.
    device->back_surface.device = device;
    int32_t result = CreateBackBuffer(device, params->width, params->height);
    if (result != GX_OK) {
        // Release copes with a half-built back buffer, since deleting names of 0 does nothing.
        Gx_ReleaseDevice(device);
        return result;
    }
    *out_device = device;
    return GX_OK;
}

void Gx_ReleaseDevice(gx_device_t *device) {
    if (!device) {
        return;
    }
    // GL objects go while their context is alive, then the context, then the memory that holds
    // them.
    DestroyBackBuffer(device);
    glDeleteFramebuffers(1, &device->read_framebuffer);
    glDeleteSamplers(1, &device->sampler);
    glDeleteVertexArrays(1, &device->vertex_array);
    glDeleteProgram(device->programs[0]);
    glDeleteProgram(device->programs[1]);
    GxContext_Destroy(&device->context);
    free(device->present_pixels);
    free(device);
}

void Gx_GetCaps(gx_device_t *device, gx_caps_t *out_caps) { *out_caps = device->caps; }

int32_t Gx_TestCooperativeLevel(gx_device_t *device) {
    int32_t result;
    if (GxDevice_TakeFailure(device, GX_CALL_TESTCOOPERATIVELEVEL, &result)) {
        return result;
    }
    if (device->state == STATE_NOTRESET) {
        return GXERR_DEVICENOTRESET;
    }
    if (device->state == STATE_LOST) {
        // The answer that brings the count to 0 is still "lost"; the reset is offered from the
        // next one on. With 2 asked for, the calls give lost, lost, not reset. A count of 0 from
        // the start stays lost until Gx_SimulateAllowReset.
        if (device->lost_answers > 0 && --device->lost_answers == 0) {
            device->state = STATE_NOTRESET;
        }
        return GXERR_DEVICELOST;
    }
    return GX_OK;
}

int32_t Gx_Reset(gx_device_t *device, const gx_present_params_t *params) {
    int32_t result;
    if (GxDevice_TakeFailure(device, GX_CALL_RESET, &result)) {
        return result;
    }
    // A lost device cannot be reset until it has moved on to waiting for one.
    if (device->state == STATE_LOST) {
        return GXERR_DEVICELOST;
    }
    // As on the device it stands in for: everything of the default pool must
    // be gone, or the reset fails and leaves the device waiting for another.
    if (device->live_default > 0) {
        device->state = STATE_NOTRESET;
        return GXERR_INVALIDCALL;
    }
    DestroyBackBuffer(device);
    result = CreateBackBuffer(device, params->width, params->height);
    if (result != GX_OK) {
        // The old back buffer is already gone, so the device stays out of use until another reset
        // succeeds.
        device->state = STATE_NOTRESET;
        return result;
    }
    // After a reset the caller has to set its states, texture, vertices and indices again, as all
    // of them are dropped here.
    SetDefaultStates(device);
    device->texture = nullptr;
    device->vertices = nullptr;
    device->indices = nullptr;
    device->state = STATE_READY;
    return GX_OK;
}

// The present's rectangle `i` inside the back buffer; 0 when nothing of it
// is inside.
static int PresentRect(const gx_device_t *device, int32_t i, gx_rect_t *out) {
    const gx_rect_t &rect = device->present_rects[i];
    // Clipped to the buffer on each side: x from -5 to 20 becomes 0 to 20. A rectangle wholly
    // outside ends up with no width or height and is rejected.
    out->x0 = rect.x0 > 0 ? rect.x0 : 0;
    out->y0 = rect.y0 > 0 ? rect.y0 : 0;
    out->x1 = rect.x1 < device->back_width ? rect.x1 : device->back_width;
    out->y1 = rect.y1 < device->back_height ? rect.y1 : device->back_height;
    return out->x1 > out->x0 && out->y1 > out->y0;
}

// Rectangles are read back and put a strip of rows at a time: a whole
// window read back at once would keep a window-sized buffer for good.
static const int64_t PUT_STRIP_BYTES = 1 << 20;

static int32_t PutStripRows(int32_t width) {
    // A row of 1920 pixels takes 7680 bytes, so 136 rows fit into the 1048576 of a strip. A row
    // longer than a strip is still read whole, one at a time.
    int64_t rows = PUT_STRIP_BYTES / ((int64_t)width * 4);
    return rows > 0 ? (int32_t)rows : 1;
}

// Room for the largest strip of the rectangles read back; 0 when there is
// none.
static int HasPutRoom(gx_device_t *device, const gx_rect_t *rects, int32_t count) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t width = rects[i].x1 - rects[i].x0, height = rects[i].y1 - rects[i].y0, strip = PutStripRows(width);
        int32_t rows = height < strip ? height : strip;
        // The strips are read one after another into the same buffer, so the largest counts and
        // not their sum. A frame of 1920 by 1080 needs 136 * 7680 = 1044480 bytes.
        if ((int64_t)width * rows * 4 > bytes) {
            bytes = (int64_t)width * rows * 4;
        }
    }
    // The buffer only grows and is kept for later presents. If realloc fails the old block stays
    // valid and remains the device's.
    if (bytes > device->present_pixels_size) {
        uint8_t *grown = (uint8_t *)realloc(device->present_pixels, (size_t)bytes);
        if (!grown) {
            return 0;
        }
        device->present_pixels = grown;
        device->present_pixels_size = bytes;
    }
    return 1;
}

// The present's rectangles that fall inside the back buffer; their count.
static int32_t PresentRects(const gx_device_t *device, gx_rect_t *out) {
    int32_t count = 0;
    for (int32_t i = 0; i < device->present_rect_count; i++) {
        // A rejected rectangle does not move the count, so the next one overwrites it. `out` needs
        // GX_PRESENT_RECTS places, the most that Gx_SetPresentRects accepts.
        if (PresentRect(device, i, &out[count])) {
            count++;
        }
    }
    return count;
}

// Shows rectangles of the back buffer by reading them back and putting
// them into the window.
static void PutParts(gx_device_t *device, const gx_rect_t *rects, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const gx_rect_t &r = rects[i];
        int32_t width = r.x1 - r.x0, strip = PutStripRows(width);
        // The last strip takes what is left: 1080 rows in strips of 136 are seven whole ones and
        // one of 128.
        for (int32_t y = r.y0; y < r.y1; y += strip) {
            int32_t rows = r.y1 - y < strip ? r.y1 - y : strip;
            // The back buffer's rows run top to bottom, as the window's do.
            glReadPixels(r.x0, y, width, rows, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, device->present_pixels);
            GxGlx_PutPart(&device->context.put, r.x0, y, width, rows, device->present_pixels);
        }
    }
    GxGlx_EndPuts(&device->context.put);
}

// The window's size now, and whether the last present saw the same: a
// window whose size just changed may still have buffers of the old size.
static int SameWindowSize(gx_device_t *device, int32_t *width, int32_t *height) {
    GxContext_DrawableSize(&device->context, width, height);
    int same = *width == device->presented_width && *height == device->presented_height;
    // The new size is stored as it is compared, so this may run only once in a present; a second
    // call would report any size as unchanged.
    device->presented_width = *width;
    device->presented_height = *height;
    return same;
}

// A window that takes puts takes every present so, the whole back buffer
// unless the window shows the last frame at the same size: its GL buffers,
// where the context could not leave them, are never drawn.
static int32_t PutFrame(gx_device_t *device, int part) {
    int32_t width = 0, height = 0;
    int stable = SameWindowSize(device, &width, &height);
    // Only the read binding moves. The draw binding, which BindTarget relies on through
    // applied_framebuffer, stays as it was.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device->back_framebuffer);
    gx_rect_t rects[GX_PRESENT_RECTS];
    int32_t count = 0;
    if (part && stable && device->window_shows_frame) {
        count = PresentRects(device, rects);
    } else {
        rects[count++] = {0, 0, device->back_width, device->back_height};
        // Between a resize and its reset the window may be larger.
        GxGlx_FillPart(&device->context.put, device->back_width, 0, width - device->back_width, height);
        GxGlx_FillPart(&device->context.put, 0, device->back_height, width, height - device->back_height);
    }
    // Without room nothing is put, and the cleared flag makes the next present take the whole back
    // buffer again.
    device->window_shows_frame = HasPutRoom(device, rects, count);
    if (device->window_shows_frame) {
        PutParts(device, rects, count);
    }
    return GX_OK;
}

int32_t Gx_Present(gx_device_t *device) {
    int32_t result;
    if (GxDevice_TakeFailure(device, GX_CALL_PRESENT, &result)) {
        return result;
    }
    if (device->state != STATE_READY) {
        return GXERR_DEVICELOST;
    }
    // The rectangles count for one present; the next shows everything unless they are set anew.
    int part = device->present_rect_set;
    device->present_rect_set = 0;
    if (device->context.put.gc) {
        return PutFrame(device, part);
    }
    if (device->context.window) {
        int32_t width = 0, height = 0;
        int stable = SameWindowSize(device, &width, &height);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, device->back_framebuffer);
        // A blit obeys the scissor test too, and one left on by a draw would cut the picture.
        glDisable(GL_SCISSOR_TEST);
        device->applied_scissor_enable = 0;
        glViewport(0, 0, width, height);
        // A window of a new size is swapped whole. Only a window whose back
        // buffer holds the last frame whole at the same size can take a part
        // of the next.
        part = part && stable && device->context.present_part && device->window_holds_frame;
        if (part) {
            gx_rect_t rects[GX_PRESENT_RECTS];
            int32_t count = PresentRects(device, rects);
            for (int32_t i = 0; i < count; i++) {
                // Rows are counted from the other end in the window: in one 100 high, rows 10 to
                // 30 go to 90 down to 70, which turns the picture over, and the part shown starts
                // at 70 and is 20 high.
                const gx_rect_t &r = rects[i];
                glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, height - r.y0, r.x1, height - r.y1,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
                GxContext_Present(&device->context, r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
            }
            // The bindings and the viewport were changed for the window, so the next draw must
            // bind its target afresh.
            device->applied_framebuffer = 0xFFFFFFFFu;
            return GX_OK;
        }
        // The blit is opaque: only what it leaves uncovered (a window larger
        // than the back buffer, between a resize and its reset) is cleared.
        // A software rasteriser pays for every pixel a clear touches, and a
        // full-window clear beneath the blit doubled the present.
        glClearColor(0, 0, 0, 1);
        // With a window of 800 by 600 and a back buffer of 640 by 480, the strip on the right is
        // 160 by 600 and the one below 800 by 120. The lower one starts at row 0, because GL
        // counts from the bottom.
        if (width > device->back_width || height > device->back_height) {
            glEnable(GL_SCISSOR_TEST);
            if (width > device->back_width) {
                glScissor(device->back_width, 0, width - device->back_width, height);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            if (height > device->back_height) {
                glScissor(0, 0, width, height - device->back_height);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glDisable(GL_SCISSOR_TEST);
            // The scissor box was moved without ApplyScissor, so what it remembers no longer
            // holds.
            device->applied_scissor = {-1, -1, -1, -1};
        }
        // The window's rows run bottom to top: the picture is turned over and
        // kept at the window's top-left corner.
        glBlitFramebuffer(0, 0, device->back_width, device->back_height, 0, height, device->back_width,
                          height - device->back_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        device->applied_framebuffer = 0xFFFFFFFFu;
        // After a swap the content of the window's back buffer is undefined, so a partial present
        // may follow only the path that leaves the buffer in place. A size that just changed takes
        // the swap.
        if (stable && device->context.present_part) {
            GxContext_Present(&device->context, 0, 0, width, height);
            device->window_holds_frame = 1;
        } else {
            GxContext_Swap(&device->context);
            device->window_holds_frame = 0;
        }
        return GX_OK;
    }
    GxContext_Swap(&device->context);
    return GX_OK;
}

void Gx_SetPresentRects(gx_device_t *device, const gx_rect_t *rects, int32_t count) {
    // A count out of range means no rectangles, and the whole frame is shown. A count of 0 is
    // valid and says that nothing changed: where a part can be shown at all, the present then
    // shows nothing new.
    device->present_rect_set = count >= 0 && count <= GX_PRESENT_RECTS;
    device->present_rect_count = device->present_rect_set ? count : 0;
    for (int32_t i = 0; i < device->present_rect_count; i++) {
        device->present_rects[i] = rects[i];
    }
}

int32_t Gx_GetBackBuffer(gx_device_t *device, gx_surface_t **out_surface) {
    // The surface is part of the device and is not allocated. The reference counts as a live
    // object of the default pool, so one still held makes Gx_Reset fail.
    device->back_surface.refs++;
    device->live_default++;
    *out_surface = &device->back_surface;
    return GX_OK;
}
// ---------------------------------------------------------------------------
// Drawing

void Gx_SetRenderState(gx_device_t *device, int32_t state, int32_t value) {
    if (state >= 0 && state < GX_RS_COUNT) {
        device->render_state[state] = value;
    }
}

void Gx_SetSamplerState(gx_device_t *device, int32_t state, int32_t value) {
    if (state >= 0 && state < GX_SAMP_COUNT) {
        device->sampler_state[state] = value;
    }
}

void Gx_SetTextureStageState(gx_device_t *device, int32_t state, int32_t value) {
    if (state >= 0 && state < GX_TSS_COUNT) {
        device->texture_stage[state] = value;
    }
}

// Only the pointer is kept and no reference is taken; storage and binding wait for ApplyState.
void Gx_SetTexture(gx_device_t *device, gx_texture_t *texture) { device->texture = texture; }

void Gx_SetScissorRect(gx_device_t *device, const gx_rect_t *rect) { device->scissor = *rect; }

static void BindTarget(gx_device_t *device) {
    gx_surface_t *surface = device->target ? device->target : &device->back_surface;
    GLuint framebuffer = surface->texture ? surface->texture->framebuffer : device->back_framebuffer;
    // Only the name is compared, not the size. Whoever replaces a framebuffer must void
    // applied_framebuffer, or the viewport and scale of the old one stay in force.
    if (framebuffer == device->applied_framebuffer) {
        return;
    }
    int32_t width, height;
    Gx_SurfaceSize(surface, &width, &height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    // Used by the vertex shader: at a width of 800 the scale is 0.0025, so pixel 0 lands at 0.5 *
    // 0.0025 - 1 = -0.99875, the centre of the first column. Row 0 comes out as GL's lowest row,
    // which is why the present has to turn the picture over.
    device->scale[0] = 2.0f / (float)width;
    device->scale[1] = 2.0f / (float)height;
    device->applied_framebuffer = framebuffer;
}

int32_t Gx_SetRenderTarget(gx_device_t *device, gx_surface_t *surface) {
    // A texture made without a framebuffer cannot be drawn into.
    if (!surface || (surface->texture && !surface->texture->framebuffer)) {
        return GXERR_INVALIDCALL;
    }
    device->target = surface;
    // A device that is not ready only remembers the target; BindTarget catches up at the next
    // clear or draw.
    if (device->state == STATE_READY) {
        BindTarget(device);
    }
    return GX_OK;
}

static void SetAttributes(void) {
    // GL ties each attribute to the array buffer bound at the time of the pointer call, so the
    // buffer must be bound first. The offsets follow gx_vertex_t: four floats, the colour word at
    // 16, two floats at 20.
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(gx_vertex_t), (const void *)0);
    // The colour word is a << 24 | r << 16 | g << 8 | b: bytes B, G, R, A.
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(gx_vertex_t), (const void *)16);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(gx_vertex_t), (const void *)20);
}

void Gx_SetStreamSource(gx_device_t *device, gx_buffer_t *vertices) {
    device->vertices = vertices;
    // Null leaves GL's binding as it is; the draw refuses to run while the pointer is null.
    if (vertices) {
        glBindBuffer(GL_ARRAY_BUFFER, vertices->name);
        SetAttributes();
    }
}

void Gx_SetIndices(gx_device_t *device, gx_buffer_t *indices) {
    device->indices = indices;
    if (indices) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices->name);
    }
}

// GL needs no bracket around a frame, so both scene calls just succeed.
int32_t Gx_BeginScene(gx_device_t *device) { return GX_OK; }

int32_t Gx_EndScene(gx_device_t *device) { return GX_OK; }

int32_t Gx_Clear(gx_device_t *device, uint32_t color) {
    if (device->state != STATE_READY) {
        return GX_OK;  // a lost device draws nothing and says nothing
    }
    BindTarget(device);
    // A clear obeys the scissor test and the colour mask, so both are opened to reach every pixel
    // and channel. The record is updated with them, and the next draw puts the wanted states back.
    glDisable(GL_SCISSOR_TEST);
    device->applied_scissor_enable = 0;
    if (device->applied_color_mask != 15) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        device->applied_color_mask = 15;
    }
    // The word is alpha, red, green, blue from the top byte down: 0x80FF0000 clears to full red
    // with alpha 128 / 255, about 0.5.
    glClearColor((float)((color >> 16) & 255) / 255.0f, (float)((color >> 8) & 255) / 255.0f,
                 (float)(color & 255) / 255.0f, (float)(color >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return GX_OK;
}

static GLenum BlendFactor(int32_t factor) {
    switch (factor) {
    case GX_BLEND_ZERO:
        return GL_ZERO;
    case GX_BLEND_ONE:
        return GL_ONE;
    case GX_BLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case GX_BLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case GX_BLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case GX_BLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case GX_BLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case GX_BLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case GX_BLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case GX_BLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    }
    // A factor not in the list acts as one.
    return GL_ONE;
}

static void ApplyBlend(gx_device_t *device) {
    const int32_t *rs = device->render_state;
    // The two switches are reduced to 0 or 1, so that different non-zero values do not pass for a
    // change.
    int32_t want[6] = {rs[GX_RS_ALPHABLENDENABLE] != 0, rs[GX_RS_SRCBLEND], rs[GX_RS_DESTBLEND],
                       rs[GX_RS_SEPARATEALPHABLENDENABLE] != 0, rs[GX_RS_SRCBLENDALPHA], rs[GX_RS_DESTBLENDALPHA]};
    if (memcmp(want, device->applied_blend, sizeof(want)) == 0) {
        return;
    }
    if (want[0]) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    // Without separate alpha the colour factors serve the alpha channel too. The factors are sent
    // even with blending off, so that the whole record is true afterwards.
    if (want[3]) {
        glBlendFuncSeparate(BlendFactor(want[1]), BlendFactor(want[2]), BlendFactor(want[4]), BlendFactor(want[5]));
    } else {
        glBlendFunc(BlendFactor(want[1]), BlendFactor(want[2]));
    }
    memcpy(device->applied_blend, want, sizeof(want));
}

static void ApplyScissor(gx_device_t *device) {
    int32_t enable = device->render_state[GX_RS_SCISSORTESTENABLE] != 0;
    if (enable != device->applied_scissor_enable) {
        if (enable) {
            glEnable(GL_SCISSOR_TEST);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        device->applied_scissor_enable = enable;
    }
    const gx_rect_t *s = &device->scissor;
    // The box is sent only while the test is on; a change made while it is off is noticed when it
    // comes on again.
    if (enable && memcmp(s, &device->applied_scissor, sizeof(*s)) != 0) {
        // A rectangle turned inside out becomes an empty box, which lets nothing through, whereas
        // GL rejects a negative size and would keep the old box. The rows need no turning, as row
        // 0 of a target is GL's row 0.
        int32_t width = s->x1 > s->x0 ? s->x1 - s->x0 : 0;
        int32_t height = s->y1 > s->y0 ? s->y1 - s->y0 : 0;
        glScissor(s->x0, s->y0, width, height);
        device->applied_scissor = *s;
    }
}

// The sampler object overrides the texture's own parameters, so one set of states serves every
// texture bound. Filters other than linear act as nearest, and addressing other than wrap clamps
// to the edge.
static void ApplySampler(gx_device_t *device) {
    const int32_t *want = device->sampler_state;
    int32_t *have = device->applied_sampler;
    if (want[GX_SAMP_MINFILTER] != have[GX_SAMP_MINFILTER]) {
        glSamplerParameteri(device->sampler, GL_TEXTURE_MIN_FILTER,
                            want[GX_SAMP_MINFILTER] == GX_TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    }
    if (want[GX_SAMP_MAGFILTER] != have[GX_SAMP_MAGFILTER]) {
        glSamplerParameteri(device->sampler, GL_TEXTURE_MAG_FILTER,
                            want[GX_SAMP_MAGFILTER] == GX_TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    }
    if (want[GX_SAMP_ADDRESSU] != have[GX_SAMP_ADDRESSU]) {
        glSamplerParameteri(device->sampler, GL_TEXTURE_WRAP_S,
                            want[GX_SAMP_ADDRESSU] == GX_TADDRESS_WRAP ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    }
    if (want[GX_SAMP_ADDRESSV] != have[GX_SAMP_ADDRESSV]) {
        glSamplerParameteri(device->sampler, GL_TEXTURE_WRAP_T,
                            want[GX_SAMP_ADDRESSV] == GX_TADDRESS_WRAP ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    }
    memcpy(have, want, sizeof(device->applied_sampler));
}

static int32_t ApplyState(gx_device_t *device) {
    if (device->texture) {
        // Comes before the name is read, and a failure here ends the draw before any state is
        // sent.
        int32_t result = GxTexture_EnsureStorage(device->texture);
        if (result != GX_OK) {
            return result;
        }
    }
    GLuint name = device->texture ? device->texture->name : 0;
    if (name != device->applied_texture) {
        glBindTexture(GL_TEXTURE_2D, name);
        device->applied_texture = name;
    }
    // Must precede the scale test below, since a change of target sets device->scale.
    BindTarget(device);
    int32_t op = device->texture_stage[GX_TSS_COLOROP] == GX_TOP_BLENDTEXTUREALPHAPM ? 1 : 0;
    if (device->programs[op] != device->applied_program) {
        glUseProgram(device->programs[op]);
        device->applied_program = device->programs[op];
    }
    // Uniforms belong to their program, so the last scale sent is remembered for each. A program
    // left unused across a change of target gets the new scale when it is next drawn with.
    float *scale = device->program_scales[op];
    if (scale[0] != device->scale[0] || scale[1] != device->scale[1]) {
        glUniform2f(device->scale_locations[op], device->scale[0], device->scale[1]);
        scale[0] = device->scale[0];
        scale[1] = device->scale[1];
    }
    ApplyBlend(device);
    ApplyScissor(device);
    ApplySampler(device);
    int32_t mask = device->render_state[GX_RS_COLORWRITEENABLE];
    if (mask != device->applied_color_mask) {
        // Bits 1, 2, 4 and 8 are red, green, blue and alpha: 15 writes all of them, 7 leaves the
        // alpha alone.
        glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        device->applied_color_mask = mask;
    }
    return GX_OK;
}

static void Trace(gx_device_t *device, int32_t type, int32_t min_index, int32_t vertex_count, int32_t start_index,
                  int32_t primitive_count) {
    gx_draw_trace_t draw;
    draw.type = type;
    draw.primitive_count = primitive_count;
    draw.min_index = min_index;
    draw.vertex_count = vertex_count;
    // The vertices are passed from the start of their buffer, because the indices count from
    // there; only the index pointer is moved to the first one used.
    draw.vertices = (const gx_vertex_t *)device->vertices->staging;
    draw.indices = (const uint32_t *)device->indices->staging + start_index;
    draw.texture = device->texture;
    draw.target = device->target ? device->target->texture : nullptr;
    draw.alpha_blend = device->render_state[GX_RS_ALPHABLENDENABLE] != 0;
    draw.color_op = device->texture_stage[GX_TSS_COLOROP];
    // An all-zero rectangle tells the receiver that no scissor was on.
    draw.scissor = device->render_state[GX_RS_SCISSORTESTENABLE] ? device->scissor : gx_rect_t{0, 0, 0, 0};
    draw.src_blend = device->render_state[GX_RS_SRCBLEND];
    draw.dest_blend = device->render_state[GX_RS_DESTBLEND];
    draw.separate_alpha = device->render_state[GX_RS_SEPARATEALPHABLENDENABLE];
    draw.min_filter = device->sampler_state[GX_SAMP_MINFILTER];
    draw.mag_filter = device->sampler_state[GX_SAMP_MAGFILTER];
    draw.address = device->sampler_state[GX_SAMP_ADDRESSU];
    // The record lives on this stack frame, so the receiver must copy what it wants to keep.
    device->trace(&draw, device->trace_user);
}

int32_t Gx_DrawIndexedPrimitive(gx_device_t *device, int32_t type, int32_t min_index, int32_t vertex_count,
                                int32_t start_index, int32_t primitive_count) {
    // Arguments are judged before the device's state, so a wrong call is reported even while the
    // device is lost and draws nothing.
    if (!device->vertices || !device->indices || primitive_count < 1 || vertex_count < 1 || min_index < 0 ||
        start_index < 0) {
        return GXERR_INVALIDCALL;
    }
    GLenum mode;
    int32_t index_count;
    switch (type) {
    case GX_PT_TRIANGLELIST:
        mode = GL_TRIANGLES;
        index_count = primitive_count * 3;
        break;
    case GX_PT_LINELIST:
        mode = GL_LINES;
        index_count = primitive_count * 2;
        break;
    case GX_PT_LINESTRIP:
        mode = GL_LINE_STRIP;
        // Each line after the first shares a point with the one before: 5 lines take 6 indices,
        // where a list would take 10.
        index_count = primitive_count + 1;
        break;
    default:
        return GXERR_INVALIDCALL;
    }
    // An index has 4 bytes: two triangles from index 6 on end at 12 and need 48 bytes in the
    // buffer.
    if ((int64_t)(start_index + index_count) * 4 > device->indices->bytes ||
        (int64_t)(min_index + vertex_count) * (int64_t)sizeof(gx_vertex_t) > device->vertices->bytes) {
        return GXERR_INVALIDCALL;
    }
    if (device->state != STATE_READY) {
        return GX_OK;
    }
    int32_t result = ApplyState(device);
    if (result != GX_OK) {
        return result;
    }
    if (device->trace) {
        Trace(device, type, min_index, vertex_count, start_index, primitive_count);
    }
    // The range includes its last vertex: 8 vertices from 4 on are 4 to 11. The last argument is
    // an offset in bytes into the bound index buffer, so index 6 becomes 24.
    glDrawRangeElements(mode, (GLuint)min_index, (GLuint)(min_index + vertex_count - 1), index_count,
                        GL_UNSIGNED_INT, (const void *)((intptr_t)start_index * 4));
    return GX_OK;
}

// ---------------------------------------------------------------------------
// Loss and failures

void Gx_SimulateLoss(gx_device_t *device, int32_t lost_answers) {
    device->state = STATE_LOST;
    // A count of 0 or less means that the loss does not end by being asked about.
    device->lost_answers = lost_answers > 0 ? lost_answers : 0;
    device->poison = 1;
}

void Gx_SimulateAllowReset(gx_device_t *device) {
    // A device that is ready or already waiting for its reset is left as it is.
    if (device->state == STATE_LOST) {
        device->state = STATE_NOTRESET;
    }
}

void Gx_FailNext(gx_device_t *device, int32_t call, int32_t result, int32_t count) {
    if (call >= 0 && call < GX_CALL_COUNT) {
        // Replaces what was planned for this call before; a count of 0 or less cancels it.
        device->fail_next[call] = result;
        device->fail_count[call] = count;
    }
}

int32_t Gx_LiveDefaultObjects(gx_device_t *device) { return device->live_default; }

int32_t Gx_LockReadBacks(gx_device_t *device) { return device->lock_read_backs; }

void Gx_SetDrawTrace(gx_device_t *device, gx_trace_fn trace, void *user) {
    // Called just before each draw that reaches GL; null turns the tracing off.
    device->trace = trace;
    device->trace_user = user;
}
