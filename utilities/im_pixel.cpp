// Premultiplying and unpremultiplying pixels, and large-page advice for
// pixel blocks.
#include "utilities/im_pixel.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

void Im_Premultiply(im_q14_t *out, const im_rgba8_t *in, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        out[i] = Im_PremultiplyPixel(in[i]);
    }
}

// Must run upwards from 0 when the blocks share a start: pixel 1 is written to bytes 4 to 7, which
// held part of pixel 0, already read by then.
void Im_Unpremultiply(im_rgba8_t *out, const im_q14_t *in, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        out[i] = Im_UnpremultiplyPixel(in[i]);
    }
}

void Im_AdviseLargePages(void *block, int64_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t large = (uintptr_t)2 << 20;
    // The start rounds up and the end down: a 4 MB block starting at 1 MB gives 2 MB to 4 MB, one
    // run.
    uintptr_t first = ((uintptr_t)block + large - 1) & ~(large - 1);
    uintptr_t end = ((uintptr_t)block + (uintptr_t)bytes) & ~(large - 1);
    if (block != nullptr && bytes > 0 && end > first) {
        madvise((void *)first, end - first, MADV_HUGEPAGE);  // only advice: failure changes nothing
    }
#else
    (void)block;
    (void)bytes;
#endif
}

int64_t Im_ReleasePages(void *block, int64_t bytes) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // Rounding inwards matters here, since MADV_DONTNEED discards contents: an edge page may also
    // hold a neighbour's data.
    uintptr_t first = ((uintptr_t)block + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)block + (uintptr_t)bytes) & ~(page - 1);
    if (block == nullptr || bytes <= 0 || end <= first || madvise((void *)first, end - first, MADV_DONTNEED) != 0) {
        return 0;
    }
    return (int64_t)((end - first) / page);
}
