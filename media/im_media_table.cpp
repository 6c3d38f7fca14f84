// Attaches the generated picture table to the image loader. The generated
// row type and the loader's row type are written apart (one by the media
// compiler, one by hand); the checks below keep them the same record.
#include <stddef.h>

#include "utilities/im_read.h"

extern "C" {
#include "internal_media.h"
}

static_assert(sizeof(internal_media_t) == sizeof(im_internal_t), "picture rows differ in size");
static_assert(offsetof(internal_media_t, filename) == offsetof(im_internal_t, name), "name field moved");
static_assert(offsetof(internal_media_t, data) == offsetof(im_internal_t, bytes), "bytes field moved");
static_assert(offsetof(internal_media_t, size) == offsetof(im_internal_t, size), "size field moved");
static_assert(offsetof(internal_media_t, width) == offsetof(im_internal_t, width), "width field moved");
static_assert(offsetof(internal_media_t, height) == offsetof(im_internal_t, height), "height field moved");

const im_internal_t *im_internal_table = reinterpret_cast<const im_internal_t *>(internal_media);
