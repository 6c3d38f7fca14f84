// Blend modes on rows of premultiplied 14-bit pixels.
#include "utilities/blend.h"

#include <stddef.h>
#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "utilities/blend_local.h"
#include "utilities/assertion.h"

// Blends a row of source pixels, or one colour under a coverage mask, onto a destination row in
// place. Both row functions choose a plain loop for the mode, offer the row to the widest vector
// path allowed, and run the plain loop themselves if that path declines; normal row blending
// instead has its own vector loops here and finishes their tail. When alpha must be kept, the
// order is fixed: check the length, save the alphas into the shared static buffer, blend, then
// restore. This limit is read on each dispatch, so a change applies from the next one.
int32_t blend_vector_limit = 2;

// Destination alphas saved by a BLEND_KEEP_ALPHA blend until it restores them.
static int16_t blend_saved_alpha[BLEND_KEEP_ALPHA_MAX];

// x·y of the Q14 notation. Formed in 64 bits so that pixels that break the
// premultiplied rule (they can come from damaged files) cannot overflow;
// for valid pixels the result equals the 32-bit product.
static inline int32_t Mul(int32_t x, int32_t y) { return (int32_t)(((int64_t)x * y) >> 14); }

static inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
static inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// c × 16384 / α, 0 when α < 1. Valid pixels never exceed 1.0; the clamp
// only keeps broken ones inside the range the mode formulas expect.
static inline int32_t Straight(int32_t c, int32_t alpha) {
    if (alpha < 1) {
        // Besides avoiding a division by zero, this drops the colour of a pixel that has no alpha.
        return 0;
    }
    return Q14_Index((int32_t)(((int64_t)c * Q14_ONE) / alpha));
}

static inline int32_t OpacityToQ14(float opacity) {
    // A NaN or an opacity outside 0..1 would make the conversion undefined.
    if (!(opacity > 0.0f)) {
        // A NaN fails every comparison, so the negated test catches it here together with zero and
        // negative values.
        return 0;
    }
    if (opacity >= 1.0f) {
        return Q14_ONE;
    }
    // Truncates: 0.5 gives 8192, and the largest float below 1 gives 16383. Only the branch above
    // yields Q14_ONE, which the full-opacity shortcuts test for.
    return (int32_t)(opacity * (float)Q14_ONE);
}

// Any index other than 0 and 1 means blue; the alpha cannot be reached this way, so callers loop
// over 0..2 and set it separately.
static inline int16_t *Channel(im_q14_t *p, int c) { return c == 0 ? &p->r : (c == 1 ? &p->g : &p->b); }
static inline int32_t ChannelOf(const im_q14_t *p, int c) { return c == 0 ? p->r : (c == 1 ? p->g : p->b); }


// The widest vector unit both allowed and present: 2 AVX-512BW, 1 AVX2, 0
// none. Processors without one take the plain loops, which give the same
// pixels.
static int VectorUnit() {
#if defined(__x86_64__)
    // Widest first: a limit of 2 on a processor with only AVX2 falls through to 1, and a limit of
    // 1 keeps an AVX-512 processor on AVX2.
    if (blend_vector_limit >= 2 && __builtin_cpu_supports("avx512bw")) {
        return 2;
    }
    if (blend_vector_limit >= 1 && __builtin_cpu_supports("avx2")) {
        return 1;
    }
#endif
    return 0;
}

static void RestoreAlphaPlain(im_q14_t *row, const int16_t *saved_alpha, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        im_q14_t *p = &row[i];
        // The blended alpha is read before it is overwritten below, since the colours must be
        // divided by it. Red 4096 at alpha 8192 is 8192 straight, and becomes 8192 again under a
        // saved alpha of 16384.
        int32_t alpha = p->a;
        int32_t saved = saved_alpha[i];
        p->r = (int16_t)Mul(saved, Straight(p->r, alpha));
        p->g = (int16_t)Mul(saved, Straight(p->g, alpha));
        p->b = (int16_t)Mul(saved, Straight(p->b, alpha));
        p->a = (int16_t)saved;
    }
}

// Does not check the length itself: callers must have passed KeepAlphaAllowed first, or the static
// buffer would overflow.
static void SaveAlpha(const im_q14_t *row, int32_t count) {
    switch (VectorUnit()) {
#if defined(__x86_64__)
    case 2: Blend_SaveAlphaAvx512(row, blend_saved_alpha, count); return;
    case 1: Blend_SaveAlphaAvx2(row, blend_saved_alpha, count); return;
#endif
    }
    for (int32_t i = 0; i < count; i++) {
        blend_saved_alpha[i] = row[i].a;
    }
}

// Uses whatever the last SaveAlpha left, so it must follow a save of the same row with at least
// this count, with no other keep-alpha blend between them.
void Blend_RestoreAlpha(im_q14_t *row, int32_t count) {
    if (count > BLEND_KEEP_ALPHA_MAX) {
        BUG();
        return;
    }
    switch (VectorUnit()) {
#if defined(__x86_64__)
    case 2: Blend_RestoreAlphaAvx512(row, blend_saved_alpha, count, RestoreAlphaPlain); break;
    case 1: Blend_RestoreAlphaAvx2(row, blend_saved_alpha, count, RestoreAlphaPlain); break;
#endif
    default: RestoreAlphaPlain(row, blend_saved_alpha, count); break;
    }
}

// Adds the colour offsets of cb and cr to the luminance y. If a channel leaves 0..alpha, the three
// offsets shrink by one common factor, which keeps the hue and gives up saturation. The inputs y,
// cb and cr must already be scaled by alpha.
void Blend_SetLuminance(im_q14_t *out, int32_t y, int32_t cb, int32_t cr, int32_t alpha) {
    int32_t dr = Mul(22970, cr);
    int32_t dg_cb = Mul(-5638, cb);
    int32_t dg_cr = Mul(-11700, cr);
    // The two parts of the green offset are also kept apart, because the clamp below rounds them
    // separately, as the vector path does.
    int32_t dg = dg_cb + dg_cr;
    int32_t db = Mul(29032, cb);
    int32_t r = y + dr;
    int32_t g = y + dg;
    int32_t b = y + db;
    if (r < 0 || r > alpha || g < 0 || g > alpha || b < 0 || b > alpha) {
        // The largest t <= 1 that keeps all three channels within 0..alpha.
        int64_t t = Q14_ONE;
        const int32_t offsets[3] = {dr, dg, db};
        for (int i = 0; i < 3; i++) {
            int32_t d = offsets[i];
            if (d == 0) {
                // A channel with no offset equals y for any factor, and dividing by d would fail.
                continue;
            }
            // The factors at which this channel reaches 0 and alpha; a negative one lies in the
            // other direction and is ignored. With y 12000, alpha 16384 and offset 8000, low is
            // -24576 and high is 8978, which brings the channel to 12000 + 4383 = 16383.
            int64_t low = ((int64_t)-y * Q14_ONE) / d;
            int64_t high = ((int64_t)(alpha - y) * Q14_ONE) / d;
            if (low >= 0 && low < t) {
                t = low;
            }
            if (high >= 0 && high < t) {
                t = high;
            }
        }
        // Division truncates toward zero, whereas the shift in Mul rounds down: half of -3 is -1
        // here but would be -2 there. The two are not interchangeable.
        r = y + (int32_t)((t * dr) / Q14_ONE);
        g = y + (int32_t)((t * dg_cb) / Q14_ONE) + (int32_t)((t * dg_cr) / Q14_ONE);
        b = y + (int32_t)((t * db) / Q14_ONE);
    }
    out->r = (int16_t)r;
    out->g = (int16_t)g;
    out->b = (int16_t)b;
    out->a = (int16_t)alpha;
}

// Keys are four characters, counting the trailing space in "mul ", "div " and the like. Modes
// without a key, such as BLEND_ERASE, give nullptr, so callers must test the result.
const char *Blend_PsdKey(int32_t mode) {
    switch (mode) {
    case BLEND_NORMAL: return "norm";
    case BLEND_MULTIPLY: return "mul ";
    case BLEND_SCREEN: return "scrn";
    case BLEND_OVERLAY: return "over";
    case BLEND_LIGHTEN: return "lite";
    case BLEND_DARKEN: return "dark";
    case BLEND_COLOR_DODGE: return "div ";
    case BLEND_COLOR_BURN: return "idiv";
    case BLEND_COLOR: return "colr";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Blend_Row

// The commonest case of all: stroke and layer tiles over a layer. With
// `keep_alpha_lane` (the opaque background at full opacity) the alpha stays.
// Every product fits 32 bits for any 16-bit input except where the source
// alpha is negative (only broken pixels); the vector paths rely on that.
static void NormalScalar(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, int keep_alpha_lane) {
    for (int32_t i = 0; i < count; i++) {
        int32_t sa = src[i].a;
        if (sa == 0) {
            // The skip also ignores any colour stored under a zero alpha; the vector loops match
            // it with their keep mask.
            continue;
        }
        // The share of the destination that remains. Source alpha 8192 at opacity 8192 covers
        // 4096, so k is 12288; a destination red of 16384 with a source red of 8192 gives 12288 +
        // 4096 = 16384.
        int32_t k = Q14_ONE - ((sa * o) >> 14);
        im_q14_t *b = &dst[i];
        b->r = (int16_t)(((b->r * k) >> 14) + ((src[i].r * o) >> 14));
        b->g = (int16_t)(((b->g * k) >> 14) + ((src[i].g * o) >> 14));
        b->b = (int16_t)(((b->b * k) >> 14) + ((src[i].b * o) >> 14));
        if (!keep_alpha_lane) {
            b->a = (int16_t)(((b->a * k) >> 14) + ((sa * o) >> 14));
        }
    }
}

#if defined(__x86_64__)
#define AVX2 __attribute__((target("avx2")))

// Copies each pixel's alpha, the last of its four lanes, over the whole pixel. The selector 0xFF
// picks lane 3 four times, once for the low and once for the high pixel of each 128-bit half.
AVX2 static inline __m256i AlphaOfx2(__m256i v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }

// With every lane at or above 0 the products are unsigned, and one high
// multiply of doubled operands gives (x × y) >> 14 exactly; the sums wrap
// as the 16-bit stores of the plain loop do, so both give the same pixels.
AVX2 static int32_t NormalAvx2(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, int keep_alpha_lane) {
    const __m256i one = _mm256_set1_epi16(Q14_ONE);
    const __m256i zero = _mm256_setzero_si256();
    // Doubling both factors makes the high 16 bits of the product equal (x × y) >> 14. Full
    // opacity doubles to 32768, which is negative as int16_t but correct for the unsigned
    // multiply.
    const __m256i ov2 = _mm256_set1_epi16((int16_t)(o << 1));
    // The intrinsic lists the highest lane first, so the -1 entries fall on lanes 3, 7, 11 and 15,
    // the alphas.
    const __m256i alpha_lanes =
        keep_alpha_lane ? _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0) : zero;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i s = _mm256_loadu_si256((const __m256i *)(src + i));
        __m256i d = _mm256_loadu_si256((const __m256i *)(dst + i));
        __m256i cs = o == Q14_ONE ? s : _mm256_mulhi_epu16(_mm256_slli_epi16(s, 1), ov2);
        __m256i k = _mm256_sub_epi16(one, AlphaOfx2(cs));
        __m256i r = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(d, 1), _mm256_slli_epi16(k, 1)), cs);
        // The mask picks the sign bit of each 16-bit lane; a negative k reveals a scaled source
        // alpha above 1. The test must come before the store, so that the plain loop still finds
        // the original destination.
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(s, d), k)) & 0xAAAAAAAA) {
            // A negative value or a source alpha above 1: only broken pixels.
            NormalScalar(dst + i, src + i, o, 4, keep_alpha_lane);
            continue;
        }
        // Pixels whose source alpha is 0 stay as they are.
        __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi16(AlphaOfx2(s), zero), alpha_lanes);
        _mm256_storeu_si256((__m256i *)(dst + i), _mm256_blendv_epi8(r, d, keep));
    }
    // The number of pixels finished, a multiple of four; the caller blends the rest from there.
    return i;
}

#define AVX512 __attribute__((target("avx512f,avx512bw")))

// The same alpha spread as AlphaOfx2, for eight pixels.
AVX512 static inline __m512i AlphaOfx4(__m512i v) {
    return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(v, 0xFF), 0xFF);
}

AVX512 static int32_t NormalAvx512(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count,
                                   int keep_alpha_lane) {
    const __m512i one = _mm512_set1_epi16(Q14_ONE);
    const __m512i ov2 = _mm512_set1_epi16((int16_t)(o << 1));
    // Lanes 3, 7, 11, ... are the alphas.
    const __mmask32 kept_alpha = keep_alpha_lane ? 0x88888888u : 0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m512i s = _mm512_loadu_si512((const void *)(src + i));
        __m512i d = _mm512_loadu_si512((const void *)(dst + i));
        // At full opacity the multiply would return s unchanged, so it is left out.
        __m512i cs = o == Q14_ONE ? s : _mm512_mulhi_epu16(_mm512_slli_epi16(s, 1), ov2);
        __m512i k = _mm512_sub_epi16(one, AlphaOfx4(cs));
        __m512i r = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_slli_epi16(d, 1), _mm512_slli_epi16(k, 1)), cs);
        // This gathers one sign bit per 16-bit lane, so no byte mask is needed as in the AVX2
        // loop. Again nothing has been stored yet.
        if (_mm512_movepi16_mask(_mm512_or_si512(_mm512_or_si512(s, d), k))) {
            // A negative value or a source alpha above 1: only broken pixels.
            NormalScalar(dst + i, src + i, o, 8, keep_alpha_lane);
            continue;
        }
        // Pixels whose source alpha is 0 stay as they are.
        __mmask32 keep = _mm512_cmpeq_epi16_mask(AlphaOfx4(s), _mm512_setzero_si512()) | kept_alpha;
        // A set mask bit takes d, the old value, and a clear one takes r.
        _mm512_storeu_si512((void *)(dst + i), _mm512_mask_blend_epi16(keep, r, d));
    }
    return i;
}
#endif

static void RowNormal(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, int keep_alpha_lane) {
    int32_t done = 0;
#if defined(__x86_64__)
    switch (VectorUnit()) {
    case 2: done = NormalAvx512(dst, src, o, count, keep_alpha_lane); break;
    case 1: done = NormalAvx2(dst, src, o, count, keep_alpha_lane); break;
    }
#endif
    // Finishes the tail that does not fill a vector, or does the entire row when no unit was
    // chosen and done is still 0.
    NormalScalar(dst + done, src + done, o, count - done, keep_alpha_lane);
}

// The term T of modes 1 to 7 for one colour channel.
template <int32_t mode>
static inline int32_t SharedTerm(int32_t cb, int32_t ab, int32_t cs, int32_t as, int32_t sc, int32_t sa,
                                 int32_t f) {
    // Here cs and as include the opacity while sc and sa do not. The straight source colour is the
    // same either way, and dividing the unscaled pair avoids a second rounding. The result is
    // already weighted by the overlap f.
    switch (mode) {
    case BLEND_MULTIPLY: return Mul(cs, cb);
    // Multiplies the inverted colours and inverts back within the overlap. Two opaque mid-greys of
    // 8192 give 16384 - 4096 = 12288.
    case BLEND_SCREEN: return f - Mul(ab - cb, as - cs);
    case BLEND_OVERLAY:
        // The destination decides the branch, measured against half its own alpha because it is
        // premultiplied. With an opaque source of 8192, a destination of 12288 takes the first
        // branch and stays 12288, and 4096 takes the other and stays 4096.
        if (cb > ab / 2) {
            return f - 2 * Mul(as - cs, ab - cb);
        }
        return 2 * Mul(cb, cs);
    case BLEND_LIGHTEN: return Mul(f, Max(Straight(sc, sa), Straight(cb, ab)));
    case BLEND_DARKEN: return Mul(f, Min(Straight(sc, sa), Straight(cb, ab)));
    case BLEND_COLOR_DODGE: {
        int32_t s1 = Straight(sc, sa);
        int32_t d = Q14_ONE;
        // A full source channel would divide by zero, so d keeps its preset of 1. Otherwise a
        // destination of 4096 under a source of 8192 gives 4096 × 16384 / 8192 = 8192.
        if (s1 < Q14_ONE) {
            d = (Straight(cb, ab) * Q14_ONE) / (Q14_ONE - s1);
        }
        return Mul(f, Min(Q14_ONE, d));
    }
    case BLEND_COLOR_BURN: {
        int32_t s1 = Straight(sc, sa);
        int32_t b = 0;
        // A source of 0 leaves b at 0 instead of dividing by it. A destination of 12288 under a
        // source of 8192 gives -4096 × 16384 / 8192 + 16384 = 8192.
        if (s1 >= 1) {
            b = Max(0, ((Straight(cb, ab) - Q14_ONE) * Q14_ONE) / s1 + Q14_ONE);
        }
        return Mul(f, b);
    }
    }
    return 0;
}

// One instance per mode, so that the mode's choice is made once per row.
template <int32_t mode> static void RowShared(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const im_q14_t *s = &src[i];
        im_q14_t *b = &dst[i];
        if (s->a == 0) {
            continue;
        }
        int32_t ab = b->a;
        int32_t as = Mul(s->a, o);
        // The overlap: the part of the pixel covered by both source and destination.
        int32_t f = Mul(ab, as);
        int32_t keep_b = Q14_ONE - as;
        int32_t keep_s = Q14_ONE - ab;
        int32_t out[3];
        for (int c = 0; c < 3; c++) {
            int32_t cb = ChannelOf(b, c);
            int32_t sc = ChannelOf(s, c);
            int32_t cs = Mul(sc, o);
            int32_t t;
            if constexpr (mode == BLEND_CVL_DODGE) {
                // Brightens by a factor of 1 + cs, capped at the destination alpha so that the
                // colour stays premultiplied. For opaque pixels, 8192 under a source of 8192
                // becomes 12288.
                t = Mul(as, Min(ab, Mul(cb, Q14_ONE + cs)));
            } else if constexpr (mode == BLEND_CVL_BURN) {
                // The factor runs from one half to 1 for valid pixels: an opaque black source
                // gives 8192 + 8192 / 2 × 0 = 8192, and white gives 8192 + 8192 = 16384, which
                // leaves the destination unchanged.
                int32_t k = ((Q14_ONE + cs - as) >> 1) + 8192;
                t = Mul(as, Min(ab, Mul(cb, k)));
            } else {
                t = SharedTerm<mode>(cb, ab, cs, as, sc, s->a, f);
            }
            // Source where there is no destination, destination where there is no source, and the
            // mode's term for the overlap. The alpha below follows the same split, with f as its
            // term.
            out[c] = Mul(cs, keep_s) + Mul(cb, keep_b) + t;
        }
        b->r = (int16_t)out[0];
        b->g = (int16_t)out[1];
        b->b = (int16_t)out[2];
        b->a = (int16_t)(Mul(as, keep_s) + Mul(ab, keep_b) + f);
    }
}

// Hue and saturation from the source, luminance from the destination.
static void RowColor(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const im_q14_t *s = &src[i];
        im_q14_t *b = &dst[i];
        if (s->a == 0) {
            continue;
        }
        int32_t ab = b->a;
        int32_t as = Mul(s->a, o);
        int32_t cs[3], ov[3];
        for (int c = 0; c < 3; c++) {
            cs[c] = Mul(ChannelOf(s, c), o);
            // The chroma is taken from an ordinary source-over composite, so a partly transparent
            // source still lets some of the destination's hue through.
            ov[c] = cs[c] + Mul(ChannelOf(b, c), Q14_ONE - as);
        }
        int32_t ao = as + Mul(ab, Q14_ONE - as);
        int32_t chroma_b = 0, chroma_r = 0;
        // A composite without alpha has no colour to divide out, so its chroma stays 0.
        if (ao > 0) {
            // The weights of each row cancel to within one unit, so greys get almost no chroma:
            // opaque white gives -2764 - 5427 + 8192 = 1.
            int64_t u = Mul(-2764, ov[0]) + Mul(-5427, ov[1]) + ov[2] / 2;
            int64_t v = ov[0] / 2 + Mul(-6859, ov[1]) + Mul(-1332, ov[2]);
            // Unpremultiplied chroma lies within +-0.5; the clamp only
            // bounds pixels that break the premultiplied rule.
            u = (u * Q14_ONE) / ao;
            v = (v * Q14_ONE) / ao;
            chroma_b = (int32_t)(u < -Q14_ONE ? -Q14_ONE : (u > Q14_ONE ? Q14_ONE : u));
            chroma_r = (int32_t)(v < -Q14_ONE ? -Q14_ONE : (v > Q14_ONE ? Q14_ONE : v));
        }
        // Read before the channels are overwritten below, and still premultiplied by ab. That is
        // why the chroma is multiplied by ab in the next call.
        int32_t y = Mul(4898, b->r) + Mul(9617, b->g) + Mul(1867, b->b);
        im_q14_t x;
        Blend_SetLuminance(&x, y, Mul(ab, chroma_b), Mul(ab, chroma_r), ab);
        for (int c = 0; c < 3; c++) {
            *Channel(b, c) =
                (int16_t)(Mul(ChannelOf(b, c), Q14_ONE - as) + Mul(cs[c], Q14_ONE - ab) + Mul(as, ChannelOf(&x, c)));
        }
        // The three products are rounded one by one, in the same grouping as the vector path;
        // merging them could change the last bit.
        b->a = (int16_t)(Mul(as, Q14_ONE - ab) + Mul(as, ab) + Mul(Q14_ONE - as, ab));
    }
}

static void RowErase(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (src[i].a == 0) {
            continue;
        }
        // Only the source's alpha matters; its colour is ignored. Scaling colours and alpha by the
        // same k keeps the pixel premultiplied.
        int32_t k = Q14_ONE - Mul(o, src[i].a);
        im_q14_t *b = &dst[i];
        b->r = (int16_t)Mul(b->r, k);
        b->g = (int16_t)Mul(b->g, k);
        b->b = (int16_t)Mul(b->b, k);
        b->a = (int16_t)Mul(b->a, k);
    }
}

// Rows of one tile may be blended onto themselves, hence memmove.
static void RowCopy(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count) {
    // The opacity is ignored, so a copy replaces the row even at opacity 0.
    memmove(dst, src, (size_t)count * sizeof(*dst));
}

static void RowReplace(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count) {
    // The vector paths decline replace at full opacity, so such rows arrive here and get memmove's
    // handling of overlap.
    if (o == Q14_ONE) {
        RowCopy(dst, src, o, count);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        im_q14_t *b = &dst[i];
        const im_q14_t *s = &src[i];
        // There is no skip for transparent source pixels here: they fade the destination toward
        // empty, unlike in the other blending loops.
        b->r = (int16_t)(b->r + Mul(o, s->r - b->r));
        b->g = (int16_t)(b->g + Mul(o, s->g - b->g));
        b->b = (int16_t)(b->b + Mul(o, s->b - b->b));
        b->a = (int16_t)(b->a + Mul(o, s->a - b->a));
    }
}

static int KeepAlphaAllowed(int32_t count) {
    if (count > BLEND_KEEP_ALPHA_MAX) {
        // The saved alphas would not fit; refuse the row untouched.
        BUG();
        return 0;
    }
    return 1;
}

void Blend_Row(im_q14_t *dst, const im_q14_t *src, int32_t mode, float opacity, int32_t count, int32_t flags) {
    if (count <= 0) {
        return;
    }
    // For the opaque background the flag is dropped, and with it both the save and the restore.
    int32_t keep = (flags & BLEND_KEEP_ALPHA) && !(flags & BLEND_DST_OPAQUE);
    if (keep && !KeepAlphaAllowed(count)) {
        return;
    }
    int32_t o = OpacityToQ14(opacity);
    blend_plain_row_t plain = nullptr;
    switch (mode) {
    // Leaves plain null, which is fine because normal is dispatched through RowNormal below.
    case BLEND_NORMAL: break;
    case BLEND_MULTIPLY: plain = RowShared<BLEND_MULTIPLY>; break;
    case BLEND_SCREEN: plain = RowShared<BLEND_SCREEN>; break;
    case BLEND_OVERLAY: plain = RowShared<BLEND_OVERLAY>; break;
    case BLEND_LIGHTEN: plain = RowShared<BLEND_LIGHTEN>; break;
    case BLEND_DARKEN: plain = RowShared<BLEND_DARKEN>; break;
    case BLEND_COLOR_DODGE: plain = RowShared<BLEND_COLOR_DODGE>; break;
    case BLEND_COLOR_BURN: plain = RowShared<BLEND_COLOR_BURN>; break;
    case BLEND_CVL_DODGE: plain = RowShared<BLEND_CVL_DODGE>; break;
    case BLEND_CVL_BURN: plain = RowShared<BLEND_CVL_BURN>; break;
    case BLEND_COLOR: plain = RowColor; break;
    case BLEND_ERASE: plain = RowErase; break;
    case BLEND_COPY: plain = RowCopy; break;
    case BLEND_REPLACE: plain = RowReplace; break;
    // BLEND_MASK and BLEND_MARKER also end here. Leaving before the save and the blend keeps the
    // row untouched.
    default: BUG(); return;
    }
    if (keep) {
        SaveAlpha(dst, count);
    }
    if (mode == BLEND_NORMAL) {
        // The alpha lane is left alone only when both conditions hold; below full opacity it is
        // computed like the colours.
        RowNormal(dst, src, o, count, o == Q14_ONE && (flags & BLEND_DST_OPAQUE));
    } else {
        int done = 0;
        switch (VectorUnit()) {
#if defined(__x86_64__)
        case 2: done = Blend_RowAvx512(dst, src, mode, o, count, plain); break;
        case 1: done = Blend_RowAvx2(dst, src, mode, o, count, plain); break;
#endif
        }
        // Still 0 without a vector unit and for modes the vector path declines, such as
        // BLEND_COPY. A declining path has written nothing, so the plain loop can start at the
        // first pixel.
        if (!done) {
            plain(dst, src, o, count);
        }
    }
    if (keep) {
        Blend_RestoreAlpha(dst, count);
    }
}

// ---------------------------------------------------------------------------
// Blend_ColorRow

static void ColorNormal(im_q14_t *dst, const int16_t *coverage, const int16_t *color, int32_t count) {
    int32_t cr = color[0], cg = color[1], cbl = color[2];
    for (int32_t i = 0; i < count; i++) {
        int32_t a = coverage[i];
        im_q14_t b = dst[i];
        im_q14_t n;
        // The paint is straight, so moving b toward it by the coverage equals laying a
        // premultiplied source over b. From 0 toward 16384 at coverage 4096 gives 4096.
        n.r = (int16_t)(b.r + ((a * (cr - b.r)) >> 14));
        n.g = (int16_t)(b.g + ((a * (cg - b.g)) >> 14));
        n.b = (int16_t)(b.b + ((a * (cbl - b.b)) >> 14));
        n.a = (int16_t)(b.a + (((Q14_ONE - b.a) * a) >> 14));
        dst[i] = a == 0 ? b : n;
    }
}

static void ColorMultiply(im_q14_t *dst, const int16_t *coverage, const int16_t *color, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        int32_t a = coverage[i];
        if (a == 0) {
            continue;
        }
        im_q14_t *b = &dst[i];
        int32_t ab = b->a;
        for (int c = 0; c < 3; c++) {
            // Premultiplies the paint by the coverage, which serves as the source alpha here;
            // there is no separate opacity.
            int32_t cs = Mul(a, color[c]);
            int32_t cb = ChannelOf(b, c);
            *Channel(b, c) = (int16_t)(Mul(cb, cs) + Mul(cs, Q14_ONE - ab) + Mul(cb, Q14_ONE - a));
        }
        b->a = (int16_t)(Mul(Q14_ONE - ab, a) + Mul(ab, Q14_ONE - a) + Mul(a, ab));
    }
}

static void ColorErase(im_q14_t *dst, const int16_t *coverage, const int16_t *color, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        int32_t a = coverage[i];
        if (a == 0) {
            continue;
        }
        // The paint colour plays no part; coverage alone decides how much of the four channels
        // remains.
        int32_t k = Q14_ONE - a;
        im_q14_t *b = &dst[i];
        b->r = (int16_t)Mul(b->r, k);
        b->g = (int16_t)Mul(b->g, k);
        b->b = (int16_t)Mul(b->b, k);
        b->a = (int16_t)Mul(b->a, k);
    }
}

static void ColorMarker(im_q14_t *dst, const int16_t *coverage, const int16_t *color, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        int32_t a = coverage[i];
        if (a == 0) {
            continue;
        }
        im_q14_t *b = &dst[i];
        int32_t ab = b->a;
        // The alpha normal painting would reach, used only to recover the straight colour.
        // Coverage 8192 over alpha 8192 gives n = 12288 but a final alpha of 8192, so repeating a
        // stroke at equal coverage does not build up opacity.
        int32_t n = ab + Mul(Q14_ONE - ab, a);
        int32_t alpha = Max(ab, a);
        for (int c = 0; c < 3; c++) {
            int32_t cb = ChannelOf(b, c);
            int32_t v = 0;
            if (n > 0) {
                v = (int32_t)(((int64_t)(cb + Mul(a, color[c] - cb)) * Q14_ONE) / n);
            }
            *Channel(b, c) = (int16_t)Mul(v, alpha);
        }
        b->a = (int16_t)alpha;
    }
}

static void ColorCopy(im_q14_t *dst, const int16_t *coverage, const int16_t *color, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        int32_t a = coverage[i];
        im_q14_t *b = &dst[i];
        // There is no skip at zero coverage: such pixels are cleared.
        b->r = (int16_t)Mul(a, color[0]);
        b->g = (int16_t)Mul(a, color[1]);
        b->b = (int16_t)Mul(a, color[2]);
        b->a = (int16_t)a;
    }
}

void Blend_ColorRow(im_q14_t *dst, const int16_t *coverage, int32_t mode, const int16_t color[3], int32_t count,
                    int32_t flags) {
    if (count <= 0) {
        return;
    }
    // Unlike in Blend_Row, BLEND_DST_OPAQUE is not consulted, so the alpha is saved and restored
    // even when both flags are set.
    int32_t keep = flags & BLEND_KEEP_ALPHA;
    if (keep && !KeepAlphaAllowed(count)) {
        return;
    }
    blend_plain_color_t plain = nullptr;
    switch (mode) {
    case BLEND_NORMAL: plain = ColorNormal; break;
    case BLEND_MULTIPLY: plain = ColorMultiply; break;
    case BLEND_ERASE: plain = ColorErase; break;
    case BLEND_MARKER: plain = ColorMarker; break;
    case BLEND_COPY: plain = ColorCopy; break;
    default: BUG(); return;
    }
    if (keep) {
        SaveAlpha(dst, count);
    }
    int done = 0;
    switch (VectorUnit()) {
#if defined(__x86_64__)
    case 2: done = Blend_ColorRowAvx512(dst, coverage, mode, color, count, plain); break;
    case 1: done = Blend_ColorRowAvx2(dst, coverage, mode, color, count, plain); break;
#endif
    }
    // The vector path also declines paint values outside its range, except for copy and erase, and
    // does so before writing anything.
    if (!done) {
        plain(dst, coverage, color, count);
    }
    // Must come after whichever loop ran and use the same count as the save.
    if (keep) {
        Blend_RestoreAlpha(dst, count);
    }
}
