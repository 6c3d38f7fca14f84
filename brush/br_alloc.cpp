// Dab records and tile buffers. Main thread only: the pools have no lock.
#include "brush/br_alloc.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"

// Hands out dab records and tile buffers from free lists and turns to Mem_Alloc when the lists a
// call may draw on are empty. Callers hold a pointer to the pixels; the header just in front of
// them tells BR_FreeTileBuffer which list takes the buffer back. Returned buffers keep their old
// content until BR_ClearBrushTiles or an allocation that promises zeros wipes them, so the clean
// lists hold zeroed buffers only. A dab joins its stroke's pending list in BR_AllocDab and must
// still be linked in a list when BR_FreeDab takes it.
br_pools_t br_pools;

namespace {

// Rounds down to steps of 1/16384: 0.5 becomes 8192 and 1.0 becomes 16384. The clamp comes before
// the cast because 2.0 would give 32768, one more than int16_t holds.
int16_t ToQ14(float v) {
    float q = floorf(v * 16384.0f);
    q = q < -32768.0f ? -32768.0f : (q > 32767.0f ? 32767.0f : q);
    return (int16_t)q;
}

// Valid only for a pointer that Data gave out, since it steps back over the header without a
// check.
br_buffer_t *Header(int16_t *data) { return (br_buffer_t *)((uint8_t *)data - sizeof(br_buffer_t)); }

int16_t *Data(br_buffer_t *buffer) { return (int16_t *)(buffer + 1); }

// The kind doubles as the number of values per pixel: coverage takes 128 * 128 * 1 * 2 = 32768
// bytes, colour four times as much.
int64_t DataBytes(int32_t kind) { return (int64_t)BR_TILE_PIXELS * kind * (int64_t)sizeof(int16_t); }

br_buffer_t *Pop(br_buffer_t **list) {
    br_buffer_t *b = *list;
    if (b) {
        *list = b->next;
        b->next = nullptr;
    }
    return b;
}

int16_t *NewBuffer(int32_t kind) {
    br_buffer_t *b = (br_buffer_t *)Mem_Alloc((int64_t)sizeof(br_buffer_t) + DataBytes(kind));
    b->next = nullptr;
    b->kind = kind;
    b->pad = 0;
    memset(Data(b), 0, (size_t)DataBytes(kind));
    return Data(b);
}

}  // namespace

dab_t *BR_AllocDab(stroke_t *stroke, int32_t stage, float x, float y, float major, float minor, float angle,
                   float opacity, float flow, float bristle, float texture, float interior, float ramp_start,
                   float ramp_end, const int16_t colour[3], int32_t mirror, int32_t flags) {
    dab_t *dab = br_pools.free_dabs;
    if (dab) {
        br_pools.free_dabs = (dab_t *)dab->link.next;
    } else {
        dab = (dab_t *)Mem_Alloc((int64_t)sizeof(dab_t));
    }
    // A recycled record still has its old content. The wipe starts at tile_x_store, so members
    // laid out before it are left alone.
    memset((void *)dab->tile_x_store, 0, sizeof(dab_t) - offsetof(dab_t, tile_x_store));
    // Each pointer starts one element into its store, which makes index -1 a valid slot.
    dab->tile_x = dab->tile_x_store + 1;
    dab->tile_y = dab->tile_y_store + 1;
    dab->key = dab->key_store + 1;
    dab->stroke = stroke;
    for (int i = 0; i < 3; i++) {
        dab->colour[i] = colour[i];
    }
    dab->opacity = ToQ14(opacity);
    dab->interior = ToQ14(interior);
    dab->texture = ToQ14(texture);
    dab->smudge = ToQ14(stroke->params.smudge);
    dab->bristle = ToQ14(bristle);
    dab->flow = ToQ14(flow);
    float blur = stroke->params.blur;
    // Values outside the open range 0 to 32, and NaN, become 0. The cast drops the fraction, so
    // 2.7 gives 2 and 0.5 gives 0.
    dab->blur = (int16_t)(blur > 0 && blur < 32 ? blur : 0);
    dab->flags = flags;
    dab->stage = stage;
    dab->mirror = mirror;
    dab->x = x;
    dab->y = y;
    dab->major = major;
    dab->minor = minor;
    dab->angle = angle;
    dab->placed_opacity = opacity;
    dab->placed_flow = flow;
    dab->placed_bristle = bristle;
    dab->placed_texture = texture;
    dab->placed_interior = interior;
    BR_DabBounds(dab, x, y, major, minor, angle);
    BR_DabKeys(dab, ramp_start, ramp_end);
    // Appends to a circular list whose sentinel is stroke->pending. In an empty list prev is the
    // sentinel itself, so no null test is needed.
    dab->link.prev = stroke->pending.prev;
    dab->link.next = &stroke->pending;
    stroke->pending.prev->next = &dab->link;
    stroke->pending.prev = &dab->link;
    stroke->dab_count++;
    return dab;
}

void BR_FreeDab(dab_t *dab) {
    dab->link.prev->next = dab->link.next;
    dab->link.next->prev = dab->link.prev;
    BR_ReleaseStroke(&dab->stroke);
    dab->stroke = nullptr;
    dab->link.prev = nullptr;
    // The free list is singly linked through link.next; the cast here is undone when BR_AllocDab
    // takes the record.
    dab->link.next = (br_link_t *)br_pools.free_dabs;
    br_pools.free_dabs = dab;
}

int16_t *BR_AllocTileBuffer(void) {
    br_buffer_t *b = Pop(&br_pools.clean_coverage);
    if (b) {
        return Data(b);
    }
    b = Pop(&br_pools.returned_coverage);
    if (b) {
        memset(Data(b), 0, (size_t)DataBytes(BR_BUFFER_COVERAGE));
        return Data(b);
    }
    return NewBuffer(BR_BUFFER_COVERAGE);
}

// Returned buffers count too, although they still need a wipe: with 3 clean, 2 returned and a
// count of 8, three are made.
void BR_PrepareCoverageBuffers(int32_t count) {
    int32_t have = 0;
    for (br_buffer_t *b = br_pools.clean_coverage; b; b = b->next) {
        have++;
    }
    for (br_buffer_t *b = br_pools.returned_coverage; b; b = b->next) {
        have++;
    }
    for (; have < count; have++) {
        br_buffer_t *b = Header(NewBuffer(BR_BUFFER_COVERAGE));
        b->next = br_pools.clean_coverage;
        br_pools.clean_coverage = b;
    }
}

int16_t *BR_AllocColourBuffer(int dirty_first) {
    br_buffer_t *b;
    if (dirty_first) {
        b = Pop(&br_pools.returned_colour);
        if (!b) {
            b = Pop(&br_pools.clean_colour);
        }
        return b ? Data(b) : NewBuffer(BR_BUFFER_COLOUR);
    }
    // This caller needs zeros, so a clean buffer goes first and a returned one is wiped before
    // use.
    b = Pop(&br_pools.clean_colour);
    if (b) {
        return Data(b);
    }
    b = Pop(&br_pools.returned_colour);
    if (b) {
        memset(Data(b), 0, (size_t)DataBytes(BR_BUFFER_COLOUR));
        return Data(b);
    }
    return NewBuffer(BR_BUFFER_COLOUR);
}

void BR_FreeTileBuffer(int16_t *data) {
    if (!data) {
        return;
    }
    br_buffer_t *b = Header(data);
    if (b->kind == BR_BUFFER_COVERAGE) {
        b->next = br_pools.returned_coverage;
        br_pools.returned_coverage = b;
    } else if (b->kind == BR_BUFFER_COLOUR) {
        b->next = br_pools.returned_colour;
        br_pools.returned_colour = b;
    } else {
        BUG();
    }
}

void BR_ClearBrushTiles(uint32_t deadline) {
    // The signed difference survives a wrap of the 32-bit clock: a deadline of 5 seen at
    // 0xFFFFFFFB leaves 10 ms. The clock is read between buffers, so the last wipe may run past
    // the deadline.
    while ((int32_t)(deadline - Std_Milliseconds()) > 0) {
        br_buffer_t *b = Pop(&br_pools.returned_coverage);
        br_buffer_t **clean = &br_pools.clean_coverage;
        if (!b) {
            b = Pop(&br_pools.returned_colour);
            clean = &br_pools.clean_colour;
        }
        if (!b) {
            return;
        }
        memset(Data(b), 0, (size_t)DataBytes(b->kind));
        b->next = *clean;
        *clean = b;
    }
}

void BR_FreePools(void) {
    while (br_pools.free_dabs != nullptr) {
        dab_t *dab = br_pools.free_dabs;
        // The link must be read before the record that holds it is freed.
        br_pools.free_dabs = (dab_t *)dab->link.next;
        Mem_Free(dab);
    }
    br_buffer_t **lists[4] = {&br_pools.clean_colour, &br_pools.clean_coverage, &br_pools.returned_colour,
                              &br_pools.returned_coverage};
    for (br_buffer_t **list : lists) {
        while (br_buffer_t *b = Pop(list)) {
            Mem_Free(b);
        }
    }
}
