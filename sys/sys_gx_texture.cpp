// The device's resources: textures with their surfaces and rectangle locks,
// the dynamic buffers, and reading pixels back. What must never happen: a
// lock or a read outside a texture, or a default-pool object the device does
// not count (a reset while one lives would pull it from under its owner).
// Every rectangle is checked against its texture, and every default-pool
// object and surface reference goes through the device's live count.
#include "sys/sys_gx_local.h"

#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Textures and surfaces

// GL storage is made at the texture's first use: a tile atlas the document
// never reaches costs nothing.
int32_t GxTexture_EnsureStorage(gx_texture_t *texture) {
    // Later calls return at once. The flag is set only after glTexImage2D succeeds, so a failed
    // allocation is tried again at the next use.
    if (texture->allocated) {
        return GX_OK;
    }
    gx_device_t *device = texture->device;
    GxDevice_ClearErrors();
    glBindTexture(GL_TEXTURE_2D, texture->name);
    // The bind above changed what GL has bound, so the device's record of it must follow;
    // otherwise a later bind could be skipped for the wrong texture.
    device->applied_texture = texture->name;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->width, texture->height, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    int32_t result = GxDevice_Error();
    if (result != GX_OK) {
        return result;
    }
    texture->allocated = 1;
    return GX_OK;
}

// Storage has to exist before the texture is attached, or the completeness check fails. On failure
// nothing is undone here: Gx_CreateTexture deletes whatever names were made.
static int32_t MakeRenderTarget(gx_texture_t *texture) {
    gx_device_t *device = texture->device;
    int32_t result = GxTexture_EnsureStorage(texture);
    if (result != GX_OK) {
        return result;
    }
    glGenFramebuffers(1, &texture->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, texture->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return GXERR_NOTAVAILABLE;
    }
    // A new target's pixels are undefined on the device this stands in for;
    // after a simulated loss they are loud, so a test sees who relies on them.
    glDisable(GL_SCISSOR_TEST);
    // glClear obeys the scissor, so it is turned off to reach every pixel, and the device's record
    // is changed with it.
    device->applied_scissor_enable = 0;
    if (device->poison) {
        glClearColor(1, 0, 1, 1);
    } else {
        glClearColor(0, 0, 0, 0);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    // This function bound its own framebuffer, so the remembered one no longer holds; the value
    // marks the binding as unknown.
    device->applied_framebuffer = 0xFFFFFFFFu;
    return GX_OK;
}

int32_t Gx_CreateTexture(gx_device_t *device, int32_t width, int32_t height, int32_t usage, int32_t pool,
                         gx_texture_t **out_texture) {
    *out_texture = nullptr;
    int32_t result;
    if (GxDevice_TakeFailure(device, GX_CALL_CREATETEXTURE, &result)) {
        return result;
    }
    if (width < 1 || height < 1 || width > device->caps.max_texture_width || height > device->caps.max_texture_height) {
        return GXERR_INVALIDCALL;
    }
    // A render target may live only in the default pool. Textures of other pools can be created
    // while the device is not ready, as the next check shows.
    if ((usage & GX_USAGE_RENDERTARGET) && pool != GX_POOL_DEFAULT) {
        return GXERR_INVALIDCALL;
    }
    if (pool == GX_POOL_DEFAULT && device->state != STATE_READY) {
        return GXERR_DEVICELOST;
    }
    // The zero fill matters: no storage, no lock, no surface references, and framebuffer 0, which
    // the failure path below can pass to glDeleteFramebuffers because GL ignores the name 0.
    gx_texture_t *texture = (gx_texture_t *)calloc(1, sizeof(gx_texture_t));
    if (!texture) {
        return GXERR_OUTOFVIDEOMEMORY;
    }
    texture->device = device;
    texture->width = width;
    texture->height = height;
    texture->usage = usage;
    texture->pool = pool;
    texture->surface.device = device;
    texture->surface.texture = texture;
    glGenTextures(1, &texture->name);
    if (usage & GX_USAGE_RENDERTARGET) {
        result = MakeRenderTarget(texture);
        if (result != GX_OK) {
            glDeleteFramebuffers(1, &texture->framebuffer);
            glDeleteTextures(1, &texture->name);
            free(texture);
            return result;
        }
    }
    // Counted only once nothing can fail any more, so the error returns above have no count to
    // take back.
    if (pool == GX_POOL_DEFAULT) {
        device->live_default++;
    }
    *out_texture = texture;
    return GX_OK;
}

// The surface is a part of the texture's own memory, so every pointer got from Gx_GetSurfaceLevel
// dies here and must not be used or released afterwards. A lock still open is dropped without
// uploading its pixels.
void Gx_ReleaseTexture(gx_texture_t *texture) {
    if (!texture) {
        return;
    }
    gx_device_t *device = texture->device;
    if (device->texture == texture) {
        device->texture = nullptr;
    }
    if (device->target == &texture->surface) {
        device->target = nullptr;
    }
    // GL may hand a deleted name out again. A remembered name left in place would make a new
    // object with the same number look already bound.
    if (texture->framebuffer && device->applied_framebuffer == texture->framebuffer) {
        device->applied_framebuffer = 0xFFFFFFFFu;
    }
    if (device->applied_texture == texture->name) {
        device->applied_texture = 0xFFFFFFFFu;
    }
    if (texture->pool == GX_POOL_DEFAULT) {
        device->live_default--;
    }
    // References to its surface go with it.
    if (texture->pool == GX_POOL_DEFAULT) {
        // With two surface references outstanding the texture had added three to the live count:
        // one at creation and two in Gx_GetSurfaceLevel. Both steps together take all three off.
        device->live_default -= texture->surface.refs;
    }
    glDeleteFramebuffers(1, &texture->framebuffer);
    glDeleteTextures(1, &texture->name);
    free(texture->staging);
    free(texture);
}

int32_t Gx_GetSurfaceLevel(gx_texture_t *texture, gx_surface_t **out_surface) {
    texture->surface.refs++;
    if (texture->pool == GX_POOL_DEFAULT) {
        texture->device->live_default++;
    }
    *out_surface = &texture->surface;
    return GX_OK;
}

// Drops one reference and frees nothing, since the memory belongs to the surface's owner. A
// release beyond the last reference is ignored, so it cannot lower the device's live count. A
// surface without a texture counts like one from the default pool.
void Gx_ReleaseSurface(gx_surface_t *surface) {
    if (!surface || surface->refs <= 0) {
        return;
    }
    surface->refs--;
    if (!surface->texture || surface->texture->pool == GX_POOL_DEFAULT) {
        surface->device->live_default--;
    }
}

// Chooses what glReadPixels reads: the back buffer for a surface without a texture, a render
// target's own framebuffer, or the device's shared read framebuffer. The shared one gets the
// texture attached on each call, because the last read may have left another there.
static void BindReadFramebuffer(gx_device_t *device, gx_surface_t *surface) {
    if (!surface->texture) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, device->back_framebuffer);
    } else if (surface->texture->framebuffer) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, surface->texture->framebuffer);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, device->read_framebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface->texture->name, 0);
    }
}

int32_t Gx_LockRect(gx_texture_t *texture, const gx_rect_t *rect, int32_t flags, int32_t *out_pitch,
                    void **out_bits) {
    *out_pitch = 0;
    *out_bits = nullptr;
    gx_device_t *device = texture->device;
    int32_t result;
    if (GxDevice_TakeFailure(device, GX_CALL_LOCKRECT, &result)) {
        return result;
    }
    // There is one staging block and one rectangle per texture, so a second lock has to wait for
    // Gx_UnlockRect.
    if (texture->locked) {
        return GXERR_INVALIDCALL;
    }
    if (texture->pool == GX_POOL_DEFAULT && device->state != STATE_READY) {
        return GXERR_DEVICELOST;
    }
    // Rectangles are half-open, and a null one means the whole texture. At width 256 an x1 of 256
    // passes and 257 is refused; an empty or reversed rectangle is refused too.
    gx_rect_t r = rect ? *rect : gx_rect_t{0, 0, texture->width, texture->height};
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > texture->width || r.y1 > texture->height || r.x1 <= r.x0 || r.y1 <= r.y0) {
        return GXERR_INVALIDCALL;
    }
    result = GxTexture_EnsureStorage(texture);
    if (result != GX_OK) {
        return result;
    }
    int32_t width = r.x1 - r.x0;
    int32_t height = r.y1 - r.y0;
    // The block holds just the rectangle, tightly packed. For x 10 to 26 and y 4 to 12 that is 16
    // by 8 pixels, 512 bytes, with a pitch of 64 whatever the texture's width.
    texture->staging = (uint8_t *)malloc((size_t)width * height * 4);
    if (!texture->staging) {
        return GXERR_OUTOFVIDEOMEMORY;
    }
    // With the discard flag the block keeps malloc's arbitrary bytes. Unlocking uploads the whole
    // rectangle, so the caller must then write every pixel of it.
    if (!(flags & GX_LOCK_DISCARD)) {
        BindReadFramebuffer(device, &texture->surface);
        glReadPixels(r.x0, r.y0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texture->staging);
        device->lock_read_backs++;
    }
    texture->locked = 1;
    texture->lock_rect = r;
    *out_pitch = width * 4;
    *out_bits = texture->staging;
    return GX_OK;
}

int32_t Gx_UnlockRect(gx_texture_t *texture) {
    if (!texture->locked) {
        return GXERR_INVALIDCALL;
    }
    gx_device_t *device = texture->device;
    const gx_rect_t *r = &texture->lock_rect;
    GxDevice_ClearErrors();
    glBindTexture(GL_TEXTURE_2D, texture->name);
    device->applied_texture = texture->name;
    glTexSubImage2D(GL_TEXTURE_2D, 0, r->x0, r->y0, r->x1 - r->x0, r->y1 - r->y0, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, texture->staging);
    free(texture->staging);
    texture->staging = nullptr;
    // The lock ends even when the upload fails; the pixels are gone by then, and the caller learns
    // of it only from the result.
    texture->locked = 0;
    return GxDevice_Error();
}

// ---------------------------------------------------------------------------
// Dynamic buffers

static int32_t CreateBuffer(gx_device_t *device, GLenum target, int32_t bytes, gx_buffer_t **out_buffer) {
    *out_buffer = nullptr;
    if (bytes < 1) {
        return GXERR_INVALIDCALL;
    }
    if (device->state != STATE_READY) {
        return GXERR_DEVICELOST;
    }
    gx_buffer_t *buffer = (gx_buffer_t *)calloc(1, sizeof(gx_buffer_t));
    if (!buffer) {
        return GXERR_OUTOFVIDEOMEMORY;
    }
    // This copy lives as long as the buffer, and every lock hands out the same memory, so bytes
    // written under one lock are still there at the next.
    buffer->staging = (uint8_t *)calloc(1, (size_t)bytes);
    if (!buffer->staging) {
        free(buffer);
        return GXERR_OUTOFVIDEOMEMORY;
    }
    buffer->device = device;
    buffer->target = target;
    buffer->bytes = bytes;
    glGenBuffers(1, &buffer->name);
    // Buffers have no pool: each one counts as a default-pool object, and Gx_ReleaseBuffer takes
    // it off without a check.
    device->live_default++;
    *out_buffer = buffer;
    return GX_OK;
}

int32_t Gx_CreateVertexBuffer(gx_device_t *device, int32_t bytes, gx_buffer_t **out_buffer) {
    return CreateBuffer(device, GL_ARRAY_BUFFER, bytes, out_buffer);
}

int32_t Gx_CreateIndexBuffer(gx_device_t *device, int32_t bytes, gx_buffer_t **out_buffer) {
    return CreateBuffer(device, GL_ELEMENT_ARRAY_BUFFER, bytes, out_buffer);
}

void Gx_ReleaseBuffer(gx_buffer_t *buffer) {
    if (!buffer) {
        return;
    }
    gx_device_t *device = buffer->device;
    if (device->vertices == buffer) {
        device->vertices = nullptr;
    }
    if (device->indices == buffer) {
        device->indices = nullptr;
    }
    device->live_default--;
    glDeleteBuffers(1, &buffer->name);
    free(buffer->staging);
    free(buffer);
}

int32_t Gx_LockBuffer(gx_buffer_t *buffer, void **out_bytes) {
    *out_bytes = nullptr;
    if (buffer->locked) {
        return GXERR_INVALIDCALL;
    }
    buffer->locked = 1;
    *out_bytes = buffer->staging;
    return GX_OK;
}

int32_t Gx_UnlockBuffer(gx_buffer_t *buffer, int32_t used_bytes) {
    if (!buffer->locked) {
        return GXERR_INVALIDCALL;
    }
    // The lock is ended before the size is checked, so a bad size uploads nothing but still leaves
    // the buffer free to be locked again.
    buffer->locked = 0;
    if (used_bytes < 0 || used_bytes > buffer->bytes) {
        return GXERR_INVALIDCALL;
    }
    GxDevice_ClearErrors();
    if (used_bytes > 0) {
        // Index buffers belong to the vertex array; bind it as an array
        // buffer to fill it so the drawing state is left alone.
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
        // This replaces the whole GL store with the first used_bytes of the staging copy: 1200
        // used bytes of a 4096-byte buffer leave a store of 1200. With zero the earlier store
        // stays as it was.
        glBufferData(GL_COPY_WRITE_BUFFER, used_bytes, buffer->staging, GL_STREAM_DRAW);
    }
    return GxDevice_Error();
}

void Gx_SurfaceSize(gx_surface_t *surface, int32_t *out_width, int32_t *out_height) {
    if (surface->texture) {
        *out_width = surface->texture->width;
        *out_height = surface->texture->height;
    } else {
        *out_width = surface->device->back_width;
        *out_height = surface->device->back_height;
    }
}

// ---------------------------------------------------------------------------
// Reading back

int32_t Gx_ReadSurface(gx_surface_t *surface, const gx_rect_t *rect, uint8_t *out_rgba) {
    gx_device_t *device = surface->device;
    int32_t width, height;
    Gx_SurfaceSize(surface, &width, &height);
    if (rect->x0 < 0 || rect->y0 < 0 || rect->x1 > width || rect->y1 > height || rect->x1 <= rect->x0 ||
        rect->y1 <= rect->y0) {
        return GXERR_INVALIDCALL;
    }
    // A texture never used before has no storage, and a framebuffer with such a texture attached
    // cannot be read.
    if (surface->texture) {
        int32_t result = GxTexture_EnsureStorage(surface->texture);
        if (result != GX_OK) {
            return result;
        }
    }
    GxDevice_ClearErrors();
    BindReadFramebuffer(device, surface);
    // The bytes come in the order red, green, blue, alpha, unlike the BGRA of Gx_LockRect, with no
    // gap between rows. out_rgba must hold width times height times 4 bytes: 256 for an 8 by 8
    // rectangle.
    glReadPixels(rect->x0, rect->y0, rect->x1 - rect->x0, rect->y1 - rect->y0, GL_RGBA, GL_UNSIGNED_BYTE, out_rgba);
    return GxDevice_Error();
}
