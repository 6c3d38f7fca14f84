// Grain and deckle textures. CreateTextureImage runs on the job worker and
// touches nothing but its argument block and its own buffers.
#include "brush/br_texture.h"

#include <math.h>
#include <string.h>

#include "brush/br_extern.h"
#include "utilities/assertion.h"
#include "utilities/im_edit.h"
#include "utilities/im_pixel.h"
#include "utilities/im_read.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

// Turns an image file or a noise descriptor into a pyramid of tiling Q14 images. BR_AllocTexture
// gives a placeholder whose levels all point at this shared array of zeros, while
// BR_CreateTextureJob starts the job that builds the real texture. The job makes a float source
// with power-of-two sides, writes level 0 from it, averages each further level from the one before
// and hands over the texture through its result pointer. Built textures own their level buffers;
// this array belongs to none, so BR_FreeTexture compares pointers before it frees a level.
int16_t br_texture_zero[BR_TEXTURE_ZERO_SIDE * BR_TEXTURE_ZERO_SIDE];

namespace {

// The side exponent is kept to 15 (32768 pixels) so that a damaged
// descriptor cannot ask for an absurd buffer.
int32_t SideShift(float scale) {
    // The cast drops the fraction and the lower bound keeps the side at 256 or more: scale 9.7
    // gives 9 (512 pixels), 3.5 gives 8 (256) and 20 gives 15.
    int32_t shift = (int32_t)scale;
    if (shift < 8) {
        shift = 8;
    }
    return shift > 15 ? 15 : shift;
}

void AddNoise(float *buffer, int32_t side, const br_texture_desc_t *desc) {
    int32_t cell_shift = (int32_t)floorf(desc->scale);
    if (cell_shift < 0) {
        cell_shift = 0;
    }
    if (cell_shift > 15) {
        cell_shift = 15;
    }
    float cell = (float)(1 << cell_shift);
    // Noise cells across the image, passed to the noise as its repeat in x and y. Side 256 with
    // scale 3.5 has cells of 8 pixels and a period of 32.
    int32_t period = side >> cell_shift;
    if (period < 1) {
        period = 1;
    }
    for (int y = 0; y < side; y++) {
        float *row = buffer + (int64_t)y * side;
        for (int x = 0; x < side; x++) {
            float n = Im_FractalNoise(x / cell, y / cell, period, period, desc->weights, desc->shape);
            // Noise in -1..1 is moved to 0..1, shaped by the exponent and moved back before it is
            // added. With exponent 2, noise 0 adds 2 * 0.25 - 1 = -0.5, so a base of 0.5 becomes
            // 0.
            row[x] += 2.0f * powf((n + 1.0f) * 0.5f, desc->exponent) - 1.0f;
        }
    }
}

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A source that cannot be read still gives a full, empty texture.
float *EmptySource(int32_t *w, int32_t *h) {
    *w = *h = 256;
    float *source = (float *)Mem_Alloc(256 * 256 * (int64_t)sizeof(float));
    memset(source, 0, 256 * 256 * sizeof(float));
    return source;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, but 96 & 95 is 64.
// Zero would pass that test too, hence v > 0.
int IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

float *LoadSource(const char *name, int32_t *out_w, int32_t *out_h) {
    char16_t path[261];
    int32_t w = 0, h = 0;
    im_rgba8_t *pixels = nullptr;
    // A name that cannot be converted leaves `pixels` null and so shares the path of an unreadable
    // file.
    if (Str_Utf8ToWide(path, name, 261) >= 0) {
        pixels = (im_rgba8_t *)Im_LoadFile(path, &w, &h, nullptr, 0);
    }
    if (!pixels) {
        Print_Printfln("CreateTextureImage: Couldn't read \"%s\"", name);
        return EmptySource(out_w, out_h);
    }
    // CreateTextureImage wraps coordinates with & (W - 1) and & (H - 1), which is a true modulo
    // only for powers of two.
    if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h)) {
        Print_Printfln("CreateTextureImage: Texture size must be a multiple of two");
        Mem_Free(pixels);
        return EmptySource(out_w, out_h);
    }
    int64_t count = (int64_t)w * h;
    // One pixel that is not fully opaque makes alpha the source for the whole image; otherwise red
    // is used. A byte of 51 becomes 0.2, later 3276 in Q14.
    int use_alpha = 0;
    for (int64_t i = 0; i < count; i++) {
        if (pixels[i].a != 255) {
            use_alpha = 1;
            break;
        }
    }
    float *source = (float *)Mem_Alloc(count * (int64_t)sizeof(float));
    for (int64_t i = 0; i < count; i++) {
        source[i] = (use_alpha ? pixels[i].a : pixels[i].r) / 255.0f;
    }
    Mem_Free(pixels);
    *out_w = w;
    *out_h = h;
    return source;
}

float *BuildSource(const br_texture_desc_t *desc, int32_t *out_w, int32_t *out_h) {
    int32_t side = 1 << SideShift(desc->scale);
    int64_t count = (int64_t)side * side;
    // The size is worked out in 64 bits because a side of 32768 needs 4 GiB of floats.
    float *out = (float *)Mem_Alloc(count * (int64_t)sizeof(float));
    for (int64_t i = 0; i < count; i++) {
        out[i] = 0.5f;
    }
    if (desc->type == 0) {
        AddNoise(out, side, desc);
        for (int64_t i = 0; i < count; i++) {
            out[i] = Clamp01(BR_ToneCurve(desc, out[i]));
        }
    } else {
        // Heights get their own buffer because each output pixel reads neighbours that must not
        // have been shaded yet.
        float *height = (float *)Mem_Alloc(count * (int64_t)sizeof(float));
        for (int64_t i = 0; i < count; i++) {
            height[i] = 0.5f;
        }
        AddNoise(height, side, desc);
        // Neighbours wrap at the edges so that the relief tiles: at x = 0 the left one is -1 &
        // mask, the last column.
        int32_t mask = side - 1;
        float lx = desc->light_x, ly = desc->light_y;
        float light_length = sqrtf(lx * lx + ly * ly + 1.0f);
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                float dx = height[y * side + ((x + 1) & mask)] - height[y * side + ((x - 1) & mask)];
                float dy = height[((y + 1) & mask) * side + x] - height[((y - 1) & mask) * side + x];
                // The surface normal from central differences, times 4, is lit by the direction
                // (lx, ly, 1). Flat ground under light (1, 0) gives 4 / (4 * 1.414) = 0.707 before
                // the tone curve.
                float nx = -2.0f * dx, ny = -2.0f * dy, nz = 4.0f;
                float length = sqrtf(nx * nx + ny * ny + nz * nz) * light_length;
                float value = (nx * lx + ny * ly + nz) * (length > 0 ? 1.0f / length : 0.0f);
                out[y * side + x] = Clamp01(BR_ToneCurve(desc, value));
            }
        }
        Mem_Free(height);
    }
    *out_w = side;
    *out_h = side;
    return out;
}

}  // namespace

// The reciprocal of gamma is passed on, so gamma 2 hands over 0.5; gamma must not be 0.
float BR_ToneCurve(const br_texture_desc_t *desc, float value) {
    return Math_PowMap(value, desc->in_low, desc->in_high, desc->out_low, desc->out_high, 1.0f / desc->gamma);
}

br_texture_t *BR_AllocTexture(const br_texture_desc_t *desc) {
    br_texture_t *texture = (br_texture_t *)Mem_Alloc((int64_t)sizeof(br_texture_t));
    memset(texture, 0, sizeof(br_texture_t));
    texture->placeholder = 1;
    texture->desc = *desc;
    for (int i = 0; i < BR_TEXTURE_LEVELS; i++) {
        texture->levels[i].data = br_texture_zero;
        texture->levels[i].width = BR_TEXTURE_ZERO_SIDE;
        texture->levels[i].height = BR_TEXTURE_ZERO_SIDE;
    }
    // This points into the texture itself, so a texture must be passed by pointer: a copied struct
    // would still refer to the levels of the first.
    texture->level_table = &texture->levels[1];
    return texture;
}

job_t *BR_CreateTextureJob(const br_texture_desc_t *desc) {
    br_texture_job_t *argument =
        (br_texture_job_t *)OS_CreateJob(CreateTextureImage, (int32_t)sizeof(br_texture_job_t), 8);
    // An empty name sends CreateTextureImage to the noise path. The block has to be complete
    // before OS_StartJob, since the worker may read it from then on.
    memset(argument->name, 0, sizeof(argument->name));
    argument->desc = *desc;
    return OS_StartJob(argument);
}

void CreateTextureImage(void *argument, void *result) {
    const br_texture_job_t *job = (const br_texture_job_t *)argument;
    uint32_t start = Std_Milliseconds();
    int32_t W, H;
    float *source;
    char name[BR_TEXTURE_NAME_SIZE];
    memcpy(name, job->name, sizeof(name));
    // Ends the local copy even when the name fills its array, so later reads stop inside it.
    name[BR_TEXTURE_NAME_SIZE - 1] = 0;
    if (name[0]) {
        source = LoadSource(name, &W, &H);
    } else if (job->desc.type == 0 || job->desc.type == 1) {
        source = BuildSource(&job->desc, &W, &H);
    } else {
        // An unknown kind of texture is a program fault; the brush still
        // gets an empty texture so that its job completes.
        BUG();
        source = EmptySource(&W, &H);
    }

    br_texture_t *texture = (br_texture_t *)Mem_Alloc((int64_t)sizeof(br_texture_t));
    memset(texture, 0, sizeof(br_texture_t));
    texture->desc = job->desc;
    texture->level_table = &texture->levels[1];

    br_texture_level_t *level = &texture->levels[0];
    // Sources under 128 pixels are repeated to fill the level: a width of 64 appears twice across.
    level->width = W > 128 ? W : 128;
    level->height = H > 128 ? H : 128;
    level->data = (int16_t *)Mem_Alloc((int64_t)level->width * level->height * 2);
    for (int y = 0; y < level->height; y++) {
        const float *row = source + (int64_t)(y & (H - 1)) * W;
        int16_t *out = level->data + (int64_t)y * level->width;
        for (int x = 0; x < level->width; x++) {
            out[x] = (int16_t)(int32_t)(row[x & (W - 1)] * 16384.0f);
        }
    }
    for (int l = 1; l < BR_TEXTURE_LEVELS; l++) {
        const br_texture_level_t *previous = &texture->levels[l - 1];
        level = &texture->levels[l];
        // Sides halve down to 128 and stay there, so 512 gives 512, 256, 128, 128 and so on. From
        // a side of 128 the modulo below reads the previous level twice over, which halves the
        // pattern and repeats it. Sides stay powers of two, as TextureRow needs.
        level->width = previous->width < 256 ? 128 : previous->width / 2;
        level->height = previous->height < 256 ? 128 : previous->height / 2;
        level->data = (int16_t *)Mem_Alloc((int64_t)level->width * level->height * 2);
        int32_t pw = previous->width, ph = previous->height;
        for (int y = 0; y < level->height; y++) {
            int32_t y0 = (2 * y) % ph, y1 = (2 * y + 1) % ph;
            for (int x = 0; x < level->width; x++) {
                int32_t x0 = (2 * x) % pw, x1 = (2 * x + 1) % pw;
                int32_t sum = previous->data[(int64_t)y0 * pw + x0] + previous->data[(int64_t)y1 * pw + x0] +
                              previous->data[(int64_t)y0 * pw + x1] + previous->data[(int64_t)y1 * pw + x1];
                level->data[(int64_t)y * level->width + x] = (int16_t)(sum >> 2);
            }
        }
    }
    Mem_Free(source);
    texture->build_time = (int32_t)(Std_Milliseconds() - start);
    *(br_texture_t **)result = texture;
}

void BR_FreeTexture(br_texture_t *texture) {
    if (!texture) {
        return;
    }
    for (int i = 0; i < BR_TEXTURE_LEVELS; i++) {
        if (texture->levels[i].data != br_texture_zero) {
            Mem_Free(texture->levels[i].data);
        }
    }
    Mem_Free(texture);
}

// Uses are counted down without a lock, so calls for one texture must not overlap. At count 0 a
// texture not marked released stays allocated.
void BR_ReleaseTexture(br_texture_t *texture) {
    if (!texture) {
        return;
    }
    texture->use_count--;
    if (texture->use_count < 1 && texture->released) {
        BR_FreeTexture(texture);
    }
}
