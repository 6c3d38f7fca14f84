// The picture cache. Records are blocks of the default heap in a circular
// list under im_cache_lock; the pixels handed out are always copies, so a
// caller may change or free them without touching the cache.
#include "utilities/im_cache.h"

#include <string.h>
#include <strings.h>

#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"

// Keeps loaded pictures keyed by name and flags. A hit is copied while the lock is held, so a
// clear cannot free the pixels halfway through. A miss reads the file with the lock released, then
// takes it again only to append a record that owns a second copy of the pixels.
struct im_cache_t {
    im_cache_t *next;
    im_cache_t *prev;
    char name[261];
    int32_t flags;
    int32_t width;
    int32_t height;
    im_rgba8_t *pixels;
};

volatile int32_t im_cache_lock;
// The list head is a record without a picture, linked to itself when the list is empty, so
// inserting needs no special case.
static im_cache_t cache = {&cache, &cache, {0}, 0, 0, 0, nullptr};

static im_rgba8_t *CopyPixels(const im_rgba8_t *pixels, int32_t width, int32_t height) {
    int64_t bytes = (int64_t)width * height * (int64_t)sizeof(im_rgba8_t);
    im_rgba8_t *copy = (im_rgba8_t *)Mem_Alloc(bytes);
    if (copy) {
        memcpy(copy, pixels, (size_t)bytes);
    }
    return copy;
}

im_rgba8_t *Im_CacheLoad(const char *name, int32_t flags, int32_t *out_width, int32_t *out_height) {
    *out_width = *out_height = 0;
    // 260 bytes and the terminator just fill the name field, which the strcpy below relies on.
    if (!name || strlen(name) > 260) {
        return nullptr;
    }
    im_rgba8_t *copy = nullptr;
    Spin_Lock(&im_cache_lock);
    for (im_cache_t *c = cache.next; c != &cache; c = c->next) {
        if (c->flags == flags && strcasecmp(c->name, name) == 0) {
            copy = CopyPixels(c->pixels, c->width, c->height);
            if (copy) {
                *out_width = c->width;
                *out_height = c->height;
            }
            break;
        }
    }
    Spin_Unlock(&im_cache_lock);
    // A hit that could not be copied for want of memory also goes on to the file.
    if (copy) {
        return copy;
    }
    char16_t wide[261];
    if (Str_Utf8ToWide(wide, name, 261) < 0) {
        return nullptr;
    }
    int32_t width = 0, height = 0, dpi = 0;
    im_rgba8_t *pixels = (im_rgba8_t *)Im_LoadFile(wide, &width, &height, &dpi, flags);
    if (!pixels) {
        return nullptr;
    }
    im_cache_t *record = (im_cache_t *)Mem_Alloc((int64_t)sizeof(im_cache_t));
    im_rgba8_t *kept = CopyPixels(pixels, width, height);
    if (record && kept) {
        memset(record, 0, sizeof(*record));
        strcpy(record->name, name);
        record->flags = flags;
        record->width = width;
        record->height = height;
        record->pixels = kept;
        // Two threads that miss together each add a record; the search then stops at the older
        // one, since new records go to the tail.
        Spin_Lock(&im_cache_lock);
        record->prev = cache.prev;
        record->next = &cache;
        cache.prev->next = record;
        cache.prev = record;
        Spin_Unlock(&im_cache_lock);
    } else {
        // Failing to cache is not an error: the caller still gets the loaded pixels.
        Mem_Free(record);
        Mem_Free(kept);
    }
    *out_width = width;
    *out_height = height;
    return pixels;
}

void Im_CacheClear(void) {
    Spin_Lock(&im_cache_lock);
    im_cache_t *c = cache.next;
    // The list is detached under the lock and freed outside it. The last detached record still
    // points to the head, which ends the loop.
    cache.next = cache.prev = &cache;
    Spin_Unlock(&im_cache_lock);
    while (c != &cache) {
        im_cache_t *next = c->next;
        Mem_Free(c->pixels);
        Mem_Free(c);
        c = next;
    }
}
