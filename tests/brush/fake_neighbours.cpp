#include "tests/brush/fake_neighbours.h"

#include <math.h>
#include <string.h>

#include "utilities/mem_heap.h"

uint8_t fake_atlas[256 * 256 * 4];
int32_t fake_lock_count;
int32_t fake_unlock_count;

namespace {

void Unlink(br_link_t *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
}

void Append(br_link_t *head, br_link_t *link) {
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

struct fake_image_t {
    char name[32];
    int32_t width;
    int32_t height;
};

}  // namespace

dab_t *BR_AllocDab(stroke_t *stroke, int32_t stage, float x, float y, float major, float minor, float angle,
                   float opacity, float flow, float bristle, float texture, float interior, float ramp_start,
                   float ramp_end, const int16_t colour[3], int32_t mirror, int32_t flags) {
    dab_t *dab = (dab_t *)Mem_Alloc((int64_t)sizeof(dab_t));
    memset(dab, 0, sizeof(dab_t));
    dab->stroke = stroke;
    dab->stage = stage;
    dab->x = x;
    dab->y = y;
    dab->major = major;
    dab->minor = minor;
    dab->angle = angle;
    dab->opacity = opacity;
    dab->flow = flow;
    dab->bristle = bristle;
    dab->texture = texture;
    dab->interior = interior;
    dab->ramp_start = ramp_start;
    dab->ramp_end = ramp_end;
    dab->mirror = mirror;
    dab->flags = flags;
    Append(&stroke->pending, &dab->link);
    stroke->dab_count++;
    return dab;
}

void BR_FreeDab(dab_t *dab) {
    Unlink(&dab->link);
    BR_ReleaseStroke(&dab->stroke);
    Mem_Free(dab);
}

void BR_FreeStrokeTile(stroke_tile_t *tile) {
    Unlink(&tile->link);
    BR_ReleaseStroke(&tile->stroke);
    Mem_Free(tile);
}

br_pickup_t *BR_CreatePickup(int32_t side) {
    br_pickup_t *pickup = (br_pickup_t *)Mem_Alloc((int64_t)sizeof(br_pickup_t));
    pickup->side = side;
    return pickup;
}

void BR_FreePickup(br_pickup_t *pickup) { Mem_Free(pickup); }

r_image_t *R_CreateImage(const char *name, int32_t width, int32_t height, const void *pixels, int32_t atlas,
                         int32_t format) {
    fake_image_t *image = (fake_image_t *)Mem_Alloc((int64_t)sizeof(fake_image_t));
    strncpy(image->name, name, sizeof(image->name) - 1);
    image->name[sizeof(image->name) - 1] = 0;
    image->width = width;
    image->height = height;
    return (r_image_t *)image;
}

int RB_LockImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                 uint8_t **out_pixels) {
    fake_lock_count++;
    *out_pitch = 256 * 4;
    *out_pixels = fake_atlas;
    return 1;
}

void RB_UnlockImage(int32_t id) { fake_unlock_count++; }

int32_t Metric_Scale(int32_t value, int32_t level) {
    static const int32_t dpi[5] = {96, 120, 144, 192, 240};
    return level < 0 || level > 4 ? 0 : value * dpi[level] / 96;
}

std::vector<fake_dab_t> Fake_TakeDabs(stroke_t *stroke) {
    std::vector<fake_dab_t> dabs;
    while (stroke->pending.next != &stroke->pending) {
        dab_t *d = (dab_t *)stroke->pending.next;
        dabs.push_back({d->stage, d->x, d->y, d->major, d->minor, d->angle, d->opacity, d->flow, d->bristle,
                        d->texture, d->interior, d->mirror, d->flags});
        BR_FreeDab(d);
    }
    return dabs;
}

void Fake_MoveDabsToDone(stroke_t *stroke) {
    while (stroke->pending.next != &stroke->pending) {
        br_link_t *link = stroke->pending.next;
        Unlink(link);
        Append(&stroke->done, link);
    }
}

stroke_tile_t *Fake_AddTile(stroke_t *stroke) {
    stroke_tile_t *tile = (stroke_tile_t *)Mem_Alloc((int64_t)sizeof(stroke_tile_t));
    tile->stroke = stroke;
    Append(&stroke->tiles, &tile->link);
    return tile;
}
