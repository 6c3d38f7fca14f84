// Icons: the directory's first picture, a bitmap or a PNG file, as the
// program has always taken it. Its bytes must lie inside the file, and the
// picture is then checked by the reader of its own format.
#include "utilities/im_decode_local.h"

#define ICO_DIRECTORY 6
#define ICO_ENTRY 16

int Im_IcoHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    if (n < ICO_DIRECTORY || Im_Le16(b) != 0 || Im_Le16(b + 2) != 1) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int64_t count = Im_Le16(b + 4);
    if (count < 1 || !Im_Inside(ICO_DIRECTORY, count * ICO_ENTRY, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    const uint8_t *entry = b + ICO_DIRECTORY;
    int64_t size = Im_Le32(entry + 8), offset = Im_Le32(entry + 12);
    if (size < 8 || !Im_Inside(offset, size, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    const uint8_t *part = b + offset;
    int err;
    if (memcmp(part, "\x89PNG\r\n\x1a\n", 8) == 0) {
        out->part_format = IM_FORMAT_PNG;
        err = Im_PngHeader(part, size, out);
    } else {
        out->part_format = IM_FORMAT_BMP;
        err = Im_IconDibHeader(part, size, out);
    }
    out->part_offset = offset;
    out->part_size = size;
    return err;
}
