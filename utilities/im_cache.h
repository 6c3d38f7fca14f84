// The picture cache of the cursors: a picture is loaded from its file once
// and copied out of the cache afterwards.
#pragma once

#include <stdint.h>

#include "utilities/im_pixel.h"

// Guards the cache; taken before heap_lock, never after it.
extern volatile int32_t im_cache_lock;

// A heap copy of the picture of that name (letter case ignored) loaded with
// `flags` (Im_LoadFile flags), or null when it cannot be loaded. The caller
// frees the copy.
im_rgba8_t *Im_CacheLoad(const char *name, int32_t flags, int32_t *out_width, int32_t *out_height);
// Forgets every cached picture.
void Im_CacheClear(void);
