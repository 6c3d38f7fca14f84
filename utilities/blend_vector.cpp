// Vector paths of the blend rows, built twice: BLEND_VECTOR_UNIT 1 for AVX2
// and 2 for AVX-512BW (utilities/CMakeLists.txt). The pixels must never
// differ from the plain loops in blend.cpp, so every block is first checked:
// a block holding a pixel outside the premultiplied rule (a negative value, a
// colour above its alpha, an alpha above 1) goes to the plain loop, and inside
// the rule each product below provably fits the lanes that compute it.
//
// Two lane widths are used. 16-bit lanes hold four pixels per 64 bits and
// serve the modes made of products only: there (x × y) >> 14 of values in
// 0..32767 is one unsigned high multiply of the doubled operands, and sums
// wrap exactly as the plain loop's 16-bit stores do. Modes that divide take
// 32-bit lanes; a quotient n / d with n an exact float (a multiple of 16384
// below 2^29) and d ≥ 1 comes from one float division: AVX-512 rounds it
// toward zero, which truncates exactly; AVX2 rounds to nearest, which can
// only go up to the next integer, never down, so one step back makes it
// exact.
//
// Nothing here has external linkage but the entry points: this file is
// built with wider instructions than the rest of the program.
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "utilities/blend.h"
#include "utilities/blend_local.h"

#if BLEND_VECTOR_UNIT == 2
#define VEC_BYTES 64
#define VEC_NAME(name) name##Avx512
#elif BLEND_VECTOR_UNIT == 1
#define VEC_BYTES 32
#define VEC_NAME(name) name##Avx2
#else
#error "BLEND_VECTOR_UNIT must be 1 (AVX2) or 2 (AVX-512BW)"
#endif

namespace {

// Unsigned 16-bit lanes: their wrapping is defined, as the stores need.
typedef uint16_t w16 __attribute__((vector_size(VEC_BYTES)));
typedef int16_t s16 __attribute__((vector_size(VEC_BYTES)));
typedef int32_t w32 __attribute__((vector_size(VEC_BYTES)));
typedef uint32_t u32 __attribute__((vector_size(VEC_BYTES)));
typedef float f32 __attribute__((vector_size(VEC_BYTES)));
// Half a vector of 16-bit lanes: what one 32-bit vector widens from.
typedef int16_t h16 __attribute__((vector_size(VEC_BYTES / 2)));

const int32_t LANES16 = VEC_BYTES / 2;
const int32_t PIXELS16 = LANES16 / 4; // pixels in one vector of 16-bit lanes
const int32_t ONE = Q14_ONE;

#if BLEND_VECTOR_UNIT == 2
typedef __m512i vreg;
// The masked forms, given every lane: the unmasked ones start from an
// undefined register that the compiler warns about.
const __mmask32 ALL16 = 0xFFFFFFFFu;
inline w16 AlphaOf(w16 v) {
    vreg x = _mm512_mask_shufflelo_epi16((vreg)v, ALL16, (vreg)v, 0xFF);
    return (w16)_mm512_mask_shufflehi_epi16(x, ALL16, x, 0xFF);
}
inline bool AnyNegative(w16 v) { return _mm512_movepi16_mask((vreg)v) != 0; }
inline bool Any(w32 mask) { return _mm512_test_epi32_mask((vreg)mask, (vreg)mask) != 0; }
inline bool AnyNegative32(w32 v) { return _mm512_test_epi32_mask((vreg)v, _mm512_set1_epi32(INT32_MIN)) != 0; }
inline w16 MulHiU(w16 x, w16 y) { return (w16)_mm512_mulhi_epu16((vreg)x, (vreg)y); }
inline w32 PairProducts(w32 x, w32 y) { return (w32)_mm512_madd_epi16((vreg)x, (vreg)y); }
inline w16 MulHiS(w16 x, w16 y) { return (w16)_mm512_mulhi_epi16((vreg)x, (vreg)y); }
// One value per pixel, repeated in the pixel's four lanes.
inline w16 Expand16(const int16_t *p) {
    const vreg index = _mm512_set_epi16(7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1,
                                        1, 1, 1, 0, 0, 0, 0);
    return (w16)_mm512_maskz_permutexvar_epi16(ALL16, index, _mm512_castsi128_si512(_mm_loadu_si128((const __m128i *)p)));
}
#else
typedef __m256i vreg;
inline w16 AlphaOf(w16 v) {
    return (w16)_mm256_shufflehi_epi16(_mm256_shufflelo_epi16((vreg)v, 0xFF), 0xFF);
}
inline bool AnyNegative(w16 v) { return (_mm256_movemask_epi8((vreg)v) & 0xAAAAAAAA) != 0; }
inline bool Any(w32 mask) { return !_mm256_testz_si256((vreg)mask, (vreg)mask); }
inline bool AnyNegative32(w32 v) { return _mm256_movemask_ps((__m256)v) != 0; }
// q − 1 in the lanes where `over_by` exceeds `limit`, q elsewhere.
inline w32 StepBack(w32 q, w32 over_by, w32 limit) { return q + (over_by > limit); }
inline w16 MulHiU(w16 x, w16 y) { return (w16)_mm256_mulhi_epu16((vreg)x, (vreg)y); }
inline f32 RoughReciprocal(f32 x) { return (f32)_mm256_rcp_ps((__m256)x); }
inline w32 PairProducts(w32 x, w32 y) { return (w32)_mm256_madd_epi16((vreg)x, (vreg)y); }
inline w16 MulHiS(w16 x, w16 y) { return (w16)_mm256_mulhi_epi16((vreg)x, (vreg)y); }
inline w16 Expand16(const int16_t *p) {
    __m128i pairs = _mm_loadl_epi64((const __m128i *)p);
    pairs = _mm_unpacklo_epi16(pairs, pairs);
    return (w16)_mm256_set_m128i(_mm_unpackhi_epi32(pairs, pairs), _mm_unpacklo_epi32(pairs, pairs));
}
#endif

inline w16 Load16(const void *p) {
    w16 v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline void Store16(void *p, w16 v) { memcpy(p, &v, sizeof(v)); }
inline w16 Splat16(int32_t x) { return w16{} + (uint16_t)x; }
inline w32 Splat32(int32_t x) { return w32{} + x; }

// The alpha lanes of a pixel vector: -1 there, 0 in the colour lanes.
inline s16 AlphaLanes16() {
    s16 m = {};
    for (int32_t i = 3; i < LANES16; i += 4) {
        m[i] = -1;
    }
    return m;
}
// Four Q14 numbers laid over every pixel of a vector.
inline w16 Pattern16(int32_t r, int32_t g, int32_t b, int32_t a) {
    w16 v = {};
    for (int32_t i = 0; i < LANES16; i += 4) {
        v[i] = (uint16_t)r, v[i + 1] = (uint16_t)g, v[i + 2] = (uint16_t)b, v[i + 3] = (uint16_t)a;
    }
    return v;
}

// (x × y) >> 14 for lanes within 0..32767.
inline w16 MulU(w16 x, w16 y) { return MulHiU(x << 1, y << 1); }
// (x × y) >> 14 for any signed 16-bit lanes, exact in its low 16 bits: the
// high half of the product shifted up, and the top two bits of the low half.
inline w16 MulS(w16 x, w16 y) { return (MulHiS(x, y) << 2) | ((x * y) >> 14); }
// (x × y) >> 14 for x within 16 bits and y within 0..32767: one multiply of
// 16-bit halves, the high halves' product being 0 × anything.
inline w32 Mul32(w32 x, w32 y) { return PairProducts(x, y) >> 14; }
// (x × y) >> 14 for any lanes whose product fits 32 bits.
inline w32 MulWide(w32 x, w32 y) { return (x * y) >> 14; }
inline w32 Min32(w32 a, w32 b) { return a < b ? a : b; }
inline w32 Max32(w32 a, w32 b) { return a > b ? a : b; }
inline w32 AtLeastOne(w32 d) { return Max32(d, Splat32(1)); }

// A pixel outside the premultiplied rule somewhere in the vector.
inline bool Broken(w16 v) {
    w16 alpha = AlphaOf(v);
    return AnyNegative(v | (alpha - v) | (Splat16(ONE) - alpha));
}
// Some coverage outside 0..1.
inline bool CoverageBroken(w16 a) { return AnyNegative(a | (Splat16(ONE) - a)); }

#if BLEND_VECTOR_UNIT == 2
// AVX-512 divides with the rounding toward zero chosen in the instruction.
// For n and d exact as floats and an integer quotient q = n / d below 2^24,
// q is itself a float no further from 0 than n / d, so the float quotient
// rounded toward 0 lies between q and n / d and truncates to q: exact with
// no step back, and for negative n as well, as C truncates. A larger
// quotient still comes out at 2^24 or beyond, which every caller clamps or
// throws away.
inline w32 Truncated(w32 n, f32 d) {
    __m512 x = _mm512_maskz_div_round_ps(0xFFFF, (__m512)__builtin_convertvector(n, f32), (__m512)d,
                                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return __builtin_convertvector((f32)x, w32);
}
// A divisor d ≥ 1, kept as d / 16384 (exact, a power of two apart), so
// that x divided by it is x·16384 / d with no product formed.
struct divisor_t {
    w32 d;
    f32 scale;
};
inline divisor_t Divisor(w32 d) {
    d = AtLeastOne(d);
    return divisor_t{d, __builtin_convertvector(d, f32) * (1.0f / 16384.0f)};
}
// x·16384 / d truncated toward 0, for |x| below 2^15.
inline w32 FractionOf(w32 x, const divisor_t &d) { return Truncated(x, d.scale); }
// The same for a divisor used once; below 1 it counts as 1.
inline w32 FractionBy(w32 x, w32 d) { return FractionOf(x, Divisor(d)); }
#else
// A divisor d ≥ 1 with its reciprocal: the processor's estimate (at least
// 11 bits, error e) and one Newton step r·(2 − d·r) give (1 − e²) / d, within
// 2^-22 of 1 / d. Taking 2 + 2^-18 in place of 2 adds r·2^-18, so the
// reciprocal is never below 1 / d and stays within 2^-17 of it, roundings
// included, for one multiply less than raising it after the step.
struct divisor_t {
    w32 d;
    f32 scale; // the raised reciprocal
};
inline divisor_t Divisor(w32 d) {
    d = AtLeastOne(d);
    f32 x = __builtin_convertvector(d, f32);
    f32 r = RoughReciprocal(x);
    return divisor_t{d, r * ((2.0f + 1.0f / 262144.0f) - x * r)};
}
// n / d for 0 ≤ n < 2^29, n exact as a float (a multiple of 16384 here),
// and a quotient below 2^15: the product with the raised reciprocal lies at
// or above the quotient and less than 1 beyond it, so at most one step back
// makes it exact. q and d both fit 0..32767, so q × d is one pair multiply.
inline w32 QuotientOf(w32 n, const divisor_t &d) {
    w32 q = __builtin_convertvector(__builtin_convertvector(n, f32) * d.scale, w32);
    return StepBack(q, PairProducts(q, d.d), n);
}
// The same for a divisor used once, 1 ≤ d ≤ 32767: the rounded float
// quotient never falls below the integer one and stays under the next.
inline w32 Quotient(w32 n, w32 d) {
    f32 x = __builtin_convertvector(n, f32) / __builtin_convertvector(d, f32);
    w32 q = __builtin_convertvector(x, w32);
    return StepBack(q, PairProducts(q, d), n);
}
inline w32 FractionOf(w32 x, const divisor_t &d) { return QuotientOf(x * ONE, d); }
inline w32 FractionBy(w32 x, w32 d) { return Quotient(x * ONE, AtLeastOne(d)); }
#endif
// x / 16384 truncated toward zero.
inline w32 DivOne(w32 x) { return (x + ((x >> 31) & (ONE - 1))) >> 14; }

// ---------------------------------------------------------------------------
// Pixels by channel: the modes that divide hold one pixel per 32-bit lane
// and one vector per channel, so each pixel's alpha, reciprocal and sums
// are formed once and no lane is spent on what the alpha does not need.

const int32_t BLOCK = LANES16 / 2; // pixels in one block: the lanes of a w32

struct block_t {
    w32 c[4]; // red, green, blue, alpha
};

// Pixel j of a block is 32-bit lanes 2j (red, green) and 2j + 1 (blue,
// alpha) of the two vectors it spans.
template <int32_t half, size_t... j> inline w32 Lanes(w32 x, w32 y, std::index_sequence<j...>) {
    return __builtin_shufflevector(x, y, (int)(2 * j + half)...);
}
template <int32_t part, size_t... m> inline w32 Weave(w32 rg, w32 ba, std::index_sequence<m...>) {
    return __builtin_shufflevector(rg, ba, (int)((m % 2) * BLOCK + part * BLOCK / 2 + m / 2)...);
}
inline w32 Low16(w32 v) { return (w32)((u32)v << 16) >> 16; }
inline w32 High16(w32 v) { return v >> 16; }
// Keeps the low 16 bits of each value, as the plain loop's stores do.
inline w32 Pair16(w32 low, w32 high) { return (low & 0xFFFF) | (w32)((u32)high << 16); }

// `any` keeps the values' signs; without it each reads as 0..65535, a
// shift or a mask cheaper, for blocks that RuleSigns checks.
template <bool any = true> inline block_t LoadQuad(const im_q14_t *p) {
    w32 x, y;
    memcpy(&x, p, sizeof(x));
    memcpy(&y, p + PIXELS16, sizeof(y));
    auto j = std::make_index_sequence<BLOCK>();
    w32 rg = Lanes<0>(x, y, j), ba = Lanes<1>(x, y, j);
    if constexpr (any) {
        return block_t{{Low16(rg), High16(rg), Low16(ba), High16(ba)}};
    }
    return block_t{{rg & 0xFFFF, (w32)((u32)rg >> 16), ba & 0xFFFF, (w32)((u32)ba >> 16)}};
}
inline block_t LoadCheckedQuad(const im_q14_t *p) { return LoadQuad<false>(p); }
inline void StoreQuad(im_q14_t *p, const block_t &q) {
    w32 rg = Pair16(q.c[0], q.c[1]), ba = Pair16(q.c[2], q.c[3]);
    auto m = std::make_index_sequence<BLOCK>();
    w32 x = Weave<0>(rg, ba, m), y = Weave<1>(rg, ba, m);
    memcpy(p, &x, sizeof(x));
    memcpy(p + PIXELS16, &y, sizeof(y));
}
inline w32 LoadBlock(const int16_t *p) {
    h16 h;
    memcpy(&h, p, sizeof(h));
    return __builtin_convertvector(h, w32);
}
// Negative in the lanes of pixels outside the rule, for a block from
// LoadCheckedQuad: a value that was negative reads as 32768 or more, above
// its alpha or above 1, so the two differences catch it.
inline w32 RuleSigns(const block_t &q) {
    w32 alpha = q.c[3];
    return (Splat32(ONE) - alpha) | (alpha - q.c[0]) | (alpha - q.c[1]) | (alpha - q.c[2]);
}
inline bool Broken(const block_t &s, const block_t &b) { return AnyNegative32(RuleSigns(s) | RuleSigns(b)); }
inline block_t Choose(w32 mask, const block_t &yes, const block_t &no) {
    block_t q;
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
        q.c[k] = mask ? yes.c[k] : no.c[k];
    }
    return q;
}

// The plain loop's Straight of a sound channel (0 ≤ c ≤ α ≤ 1), `alpha`
// from Divisor(α); where α is 0 so is c, and the quotient 0.
inline w32 StraightBy(w32 c, const divisor_t &alpha) { return FractionOf(c, alpha); }
// The plain loop's Straight of any channel: clamped to 0..1.
inline w32 AnyStraight(w32 c, w32 alpha, const divisor_t &divisor) {
    w32 inside = (c > 0) & (c < alpha);
    w32 q = FractionOf(inside & c, divisor);
    return inside ? q : ((c >= alpha) & (alpha >= 1) & Splat32(ONE));
}

// ---------------------------------------------------------------------------
// Blend_Row

// The term T of the modes made of products, per colour lane.
// Names ending in 2 hold their values doubled (at most 32768), so that a
// product of two of them is one high multiply.
template <int32_t mode>
inline w16 ProductTerm(w16 cb, w16 cb2, w16 cs, w16 cs2, w16 ab, w16 ab2, w16 as, w16 as2, w16 f) {
    if constexpr (mode == BLEND_MULTIPLY) {
        return MulHiU(cs2, cb2);
    } else if constexpr (mode == BLEND_SCREEN) {
        return f - MulHiU(ab2 - cb2, as2 - cs2);
    } else if constexpr (mode == BLEND_OVERLAY) {
        return cb > (ab >> 1) ? f - (MulHiU(as2 - cs2, ab2 - cb2) << 1) : MulHiU(cb2, cs2) << 1;
    } else if constexpr (mode == BLEND_CVL_DODGE) {
        // cb·(1 + cs) is cb + cb·cs exactly, and stays within 0..32768.
        w16 lifted = cb + MulHiU(cb2, cs2);
        return MulHiU(as2, (lifted < ab ? lifted : ab) << 1);
    } else {
        w16 k = ((Splat16(ONE) + cs - as) >> 1) + 8192;
        w16 lowered = MulHiU(cb2, k << 1);
        return MulHiU(as2, (lowered < ab ? lowered : ab) << 1);
    }
}

template <int32_t mode> void ProductRow(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count,
                                        blend_plain_row_t plain) {
    const w16 opacity2 = Splat16(o << 1), one2 = Splat16(ONE << 1);
    const s16 alpha_lanes = AlphaLanes16();
    int32_t i = 0;
    for (; i + PIXELS16 <= count; i += PIXELS16) {
        w16 s = Load16(src + i), b = Load16(dst + i);
        if (Broken(s) || Broken(b)) {
            plain(dst + i, src + i, o, PIXELS16);
            continue;
        }
        w16 b2 = b << 1;
        w16 cs = MulHiU(s << 1, opacity2);
        w16 cs2 = cs << 1;
        w16 as2 = AlphaOf(cs2), ab2 = AlphaOf(b2);
        w16 f = MulHiU(ab2, as2);
        // The alpha lane takes F where the colours take T; the other two
        // products are the same formula in all four lanes.
        w16 term = alpha_lanes ? f : ProductTerm<mode>(b, b2, cs, cs2, ab2 >> 1, ab2, as2 >> 1, as2, f);
        w16 r = MulHiU(cs2, one2 - ab2) + MulHiU(b2, one2 - as2) + term;
        Store16(dst + i, AlphaOf(s) == 0 ? b : r);
    }
    plain(dst + i, src + i, o, count - i);
}

// The term T of the modes that compare or divide straight colours, for one
// colour channel of a block.
template <int32_t mode>
inline w32 StraightTerm(w32 sc, w32 cb, const divisor_t &sa, const divisor_t &ab, w32 f) {
    if constexpr (mode == BLEND_LIGHTEN || mode == BLEND_DARKEN) {
        // Truncation keeps order, so the larger (smaller) quotient is the
        // quotient of the larger (smaller) fraction: compare sc / αs with
        // cb / αb by cross products and divide once. A tie where αb is 0
        // (cb' = 0) must take the source for lighten and the destination
        // for darken; where αs is 0 the pixel keeps the destination anyway.
        // A divisor's d is its alpha raised to at least 1, which keeps both.
        w32 s_times_b = PairProducts(sc, ab.d), b_times_s = PairProducts(cb, sa.d);
        w32 take_s = mode == BLEND_LIGHTEN ? s_times_b >= b_times_s : s_times_b < b_times_s;
        divisor_t chosen{take_s ? sa.d : ab.d, take_s ? sa.scale : ab.scale};
        return Mul32(f, StraightBy(take_s ? sc : cb, chosen));
    }
    w32 ss = StraightBy(sc, sa), bs = StraightBy(cb, ab);
    const w32 one = Splat32(ONE);
    if constexpr (mode == BLEND_COLOR_DODGE) {
        // min(1, cb' / (1 − cs')): 1 exactly when cb' ≥ 1 − cs'.
        // Where it is not, 1 ≤ room and the quotient lies below 1; the lanes
        // where it is divide too (n ≤ 2^28, so nothing overflows) and are
        // thrown away.
        w32 room = one - ss;
        w32 q = FractionBy(bs, room);
        return Mul32(f, bs >= room ? one : q);
    } else {
        // max(0, 1 − (1 − cb') / cs'), with the division truncated toward 0:
        // 0 exactly when 1 − cb' ≥ cs', which takes in cs' = 0. Those lanes
        // divide harmlessly and are thrown away.
        w32 lack = one - bs;
        w32 q = FractionBy(lack, ss);
        return Mul32(f, lack >= ss ? w32{} : one - q);
    }
}

// `units` blocks side by side, each step taken for all before the next, so
// that the long chains of the divisions overlap. False, with nothing
// written, when a block is outside the rule.
template <int32_t mode, int units> bool StraightBlocks(im_q14_t *dst, const im_q14_t *src, int32_t o) {
    const w32 opacity = Splat32(o), one = Splat32(ONE);
    block_t s[units], b[units];
    w32 signs = w32{};
#pragma GCC unroll 2
    for (int u = 0; u < units; u++) {
        s[u] = LoadCheckedQuad(src + u * BLOCK), b[u] = LoadCheckedQuad(dst + u * BLOCK);
        signs |= RuleSigns(s[u]) | RuleSigns(b[u]);
    }
    if (AnyNegative32(signs)) {
        return false;
    }
    w32 as[units], f[units];
    divisor_t s_alpha[units], b_alpha[units];
    block_t r[units];
#pragma GCC unroll 2
    for (int u = 0; u < units; u++) {
        as[u] = Mul32(s[u].c[3], opacity);
        f[u] = Mul32(b[u].c[3], as[u]);
        s_alpha[u] = Divisor(s[u].c[3]), b_alpha[u] = Divisor(b[u].c[3]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 3; k++) {
#pragma GCC unroll 2
        for (int u = 0; u < units; u++) {
            w32 cs = Mul32(s[u].c[k], opacity);
            w32 t = StraightTerm<mode>(s[u].c[k], b[u].c[k], s_alpha[u], b_alpha[u], f[u]);
            r[u].c[k] = Mul32(cs, one - b[u].c[3]) + Mul32(b[u].c[k], one - as[u]) + t;
        }
    }
#pragma GCC unroll 2
    for (int u = 0; u < units; u++) {
        w32 ab = b[u].c[3];
        r[u].c[3] = Mul32(as[u], one - ab) + Mul32(ab, one - as[u]) + f[u];
        StoreQuad(dst + u * BLOCK, Choose(s[u].c[3] == 0, b[u], r[u]));
    }
    return true;
}

template <int32_t mode> void StraightRow(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count,
                                         blend_plain_row_t plain) {
    int32_t i = 0;
    for (; i + 2 * BLOCK <= count; i += 2 * BLOCK) {
        if (!StraightBlocks<mode, 2>(dst + i, src + i, o)) {
            for (int32_t j = i; j < i + 2 * BLOCK; j += BLOCK) {
                if (!StraightBlocks<mode, 1>(dst + j, src + j, o)) {
                    plain(dst + j, src + j, o, BLOCK);
                }
            }
        }
    }
    for (; i + BLOCK <= count; i += BLOCK) {
        if (!StraightBlocks<mode, 1>(dst + i, src + i, o)) {
            plain(dst + i, src + i, o, BLOCK);
        }
    }
    plain(dst + i, src + i, o, count - i);
}

#if BLEND_VECTOR_UNIT == 2
// The smallest factor of the luminance clamp that one offset d allows: each
// candidate n / d (n being −Y or α − Y, × 16384) counts when it is not
// negative, and 1 changes nothing. Read unsigned, a negative quotient lies
// above every one that counts. Lanes where d is 0 divide into nonsense and
// take 1. The numerators are the same for the three offsets; inlined, their
// conversions are formed once.
inline w32 ClampFactor(w32 y, w32 alpha, w32 d) {
    f32 x = __builtin_convertvector(d, f32);
    u32 low = (u32)Truncated(-y * ONE, x), high = (u32)Truncated((alpha - y) * ONE, x);
    const u32 one = (u32)Splat32(ONE);
    u32 t = low < high ? low : high;
    t = t < one ? t : one;
    return d == 0 ? Splat32(ONE) : (w32)t;
}
// u / α clamped to −1..1, 0 where α is 0; |u| stays within 16 bits.
inline w32 ChromaOf(w32 u, w32 ao, const divisor_t &over_alpha) {
    w32 q = Min32(Max32(FractionOf(u, over_alpha), Splat32(-ONE)), Splat32(ONE));
    return ao > 0 ? q : w32{};
}
#else
// The smallest factor of the luminance clamp that one offset d allows: each
// candidate n / d (n being −Y or α − Y, × 16384, truncated toward 0) counts
// when it lies within 0..1, and 1 changes nothing. Of opposite signs only a
// quotient of 0 counts. |d| stays below 29033, so the quotient's check holds.
inline w32 ClampFactor(w32 y, w32 alpha, w32 d) {
    w32 ad = d < 0 ? -d : d;
    divisor_t divisor = Divisor(ad);
    w32 limit = ad * ONE;
    w32 numerators[2] = {-y * ONE, (alpha - y) * ONE};
    w32 t = Splat32(ONE);
#pragma GCC unroll 2
    for (int k = 0; k < 2; k++) {
        w32 n = numerators[k];
        w32 q = QuotientOf(Min32(n < 0 ? -n : n, limit), divisor);
        t = Min32(t, (((n ^ d) < 0) & (q != 0)) ? Splat32(ONE) : q);
    }
    return d == 0 ? Splat32(ONE) : t;
}
inline w32 ChromaOf(w32 u, w32 ao, const divisor_t &over_alpha) {
    w32 au = u < 0 ? -u : u;
    w32 full = au >= ao;
    w32 q = full ? Splat32(ONE) : FractionOf(~full & au, over_alpha);
    return ao > 0 ? (u < 0 ? -q : q) : w32{};
}
#endif

// Hue and saturation from the source, luminance from the destination.
void ColorModeRow(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, blend_plain_row_t plain) {
    const w32 opacity = Splat32(o), one = Splat32(ONE);
    int32_t i = 0;
    for (; i + BLOCK <= count; i += BLOCK) {
        block_t s = LoadCheckedQuad(src + i), b = LoadCheckedQuad(dst + i);
        if (Broken(s, b)) {
            plain(dst + i, src + i, o, BLOCK);
            continue;
        }
        w32 sa = s.c[3], ab = b.c[3];
        w32 as = Mul32(sa, opacity);
        w32 cs[3], over[3];
#pragma GCC unroll 4
        for (int k = 0; k < 3; k++) {
            cs[k] = Mul32(s.c[k], opacity);
            over[k] = cs[k] + Mul32(b.c[k], one - as);
        }
        w32 ao = as + Mul32(ab, one - as);
        // The over-composite is never negative here, so its halves are shifts.
        w32 sums[2] = {Mul32(Splat32(-2764), over[0]) + Mul32(Splat32(-5427), over[1]) + (over[2] >> 1),
                       (over[0] >> 1) + Mul32(Splat32(-6859), over[1]) + Mul32(Splat32(-1332), over[2])};
        divisor_t over_alpha = Divisor(ao);
        w32 chroma[2];
#pragma GCC unroll 4
        for (int k = 0; k < 2; k++) {
            chroma[k] = ChromaOf(sums[k], ao, over_alpha);
        }
        w32 y = Mul32(Splat32(4898), b.c[0]) + Mul32(Splat32(9617), b.c[1]) + Mul32(Splat32(1867), b.c[2]);
        // Signs moved onto the chroma, whose products are the same.
        w32 cb = Mul32(chroma[0], ab), cr = Mul32(chroma[1], ab);
        w32 dr = Mul32(cr, Splat32(22970)), dg_cb = Mul32(-cb, Splat32(5638)), dg_cr = Mul32(-cr, Splat32(11700));
        w32 db = Mul32(cb, Splat32(29032));
        w32 x[3] = {y + dr, y + dg_cb + dg_cr, y + db};
        w32 outside = w32{};
#pragma GCC unroll 4
        for (int k = 0; k < 3; k++) {
            outside |= (x[k] < 0) | (x[k] > ab);
        }
        if (Any(outside)) {
            // The largest t ≤ 1 that keeps all three within 0..α.
            w32 t = Min32(Min32(ClampFactor(y, ab, dr), ClampFactor(y, ab, dg_cb + dg_cr)), ClampFactor(y, ab, db));
            t = outside ? t : one;
            // The offsets lie within 16 bits and t within 0..1.
            w32 clamped[3] = {y + DivOne(PairProducts(dr, t)),
                              y + DivOne(PairProducts(dg_cb, t)) + DivOne(PairProducts(dg_cr, t)),
                              y + DivOne(PairProducts(db, t))};
#pragma GCC unroll 4
            for (int k = 0; k < 3; k++) {
                x[k] = __builtin_convertvector(__builtin_convertvector(clamped[k], h16), w32);
            }
        }
        block_t r;
#pragma GCC unroll 4
        for (int k = 0; k < 3; k++) {
            r.c[k] = Mul32(b.c[k], one - as) + Mul32(cs[k], one - ab) + Mul32(x[k], as);
        }
        r.c[3] = Mul32(as, one - ab) + Mul32(as, ab) + Mul32(one - as, ab);
        StoreQuad(dst + i, Choose(sa == 0, b, r));
    }
    plain(dst + i, src + i, o, count - i);
}

void EraseRow(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, blend_plain_row_t plain) {
    const w16 opacity = Splat16(o), one = Splat16(ONE);
    int32_t i = 0;
    for (; i + PIXELS16 <= count; i += PIXELS16) {
        w16 s = Load16(src + i), b = Load16(dst + i);
        if (Broken(s) || Broken(b)) {
            plain(dst + i, src + i, o, PIXELS16);
            continue;
        }
        w16 sa = AlphaOf(s);
        w16 r = MulU(b, one - MulU(opacity, sa));
        Store16(dst + i, sa == 0 ? b : r);
    }
    plain(dst + i, src + i, o, count - i);
}

// Below full opacity: b + o·(s − b) in all four lanes.
void ReplaceRow(im_q14_t *dst, const im_q14_t *src, int32_t o, int32_t count, blend_plain_row_t plain) {
    const w16 opacity = Splat16(o);
    int32_t i = 0;
    for (; i + PIXELS16 <= count; i += PIXELS16) {
        w16 s = Load16(src + i), b = Load16(dst + i);
        // With both rows at or above 0 the difference fits 16 bits.
        if (AnyNegative(s | b)) {
            plain(dst + i, src + i, o, PIXELS16);
            continue;
        }
        Store16(dst + i, b + MulS(opacity, s - b));
    }
    plain(dst + i, src + i, o, count - i);
}

// ---------------------------------------------------------------------------
// Blend_ColorRow

void ColorNormalRow(im_q14_t *dst, const int16_t *coverage, const w16 paint, int32_t count) {
    for (int32_t i = 0; i < count; i += PIXELS16) {
        w16 b = Load16(dst + i);
        Store16(dst + i, b + MulS(Expand16(coverage + i), paint - b));
    }
}

void ColorMultiplyRow(im_q14_t *dst, const int16_t *coverage, const w16 paint, int32_t count) {
    const w16 one = Splat16(ONE);
    for (int32_t i = 0; i < count; i += PIXELS16) {
        w16 b = Load16(dst + i), a = Expand16(coverage + i);
        // The alpha lane's paint is 1, which makes the colour formula the
        // alpha formula there.
        w16 cs = MulU(a, paint);
        Store16(dst + i, MulU(b, cs) + MulU(cs, one - AlphaOf(b)) + MulU(b, one - a));
    }
}

void ColorEraseRow(im_q14_t *dst, const int16_t *coverage, int32_t count) {
    const w16 one = Splat16(ONE);
    for (int32_t i = 0; i < count; i += PIXELS16) {
        Store16(dst + i, MulS(Load16(dst + i), one - Expand16(coverage + i)));
    }
}

void ColorCopyRow(im_q14_t *dst, const int16_t *coverage, const w16 paint, int32_t count) {
    for (int32_t i = 0; i < count; i += PIXELS16) {
        Store16(dst + i, MulS(Expand16(coverage + i), paint));
    }
}

// Lays the colour on like normal, the alpha never past the larger of the two.
void ColorMarkerRow(im_q14_t *dst, const int16_t *coverage, const int16_t color[3], int32_t count,
                    blend_plain_color_t plain) {
    const w32 one = Splat32(ONE);
    int32_t i = 0;
    for (; i + BLOCK <= count; i += BLOCK) {
        block_t b = LoadCheckedQuad(dst + i);
        w32 a = LoadBlock(coverage + i);
        if (AnyNegative32(RuleSigns(b) | a | (one - a))) {
            plain(dst + i, coverage + i, color, BLOCK);
            continue;
        }
        w32 ab = b.c[3];
        w32 n = ab + Mul32(one - ab, a);
        w32 alpha = Max32(ab, a);
        divisor_t n_divisor = Divisor(n);
        block_t r;
#pragma GCC unroll 4
        for (int k = 0; k < 3; k++) {
            // Never below 0 and at most about n + 1, so the quotient is small.
            w32 laid = b.c[k] + Mul32(Splat32(color[k]) - b.c[k], a);
            w32 v = n > 0 ? FractionOf(laid, n_divisor) : w32{};
            r.c[k] = MulWide(v, alpha);
        }
        r.c[3] = alpha;
        StoreQuad(dst + i, Choose(a == 0, b, r));
    }
    plain(dst + i, coverage + i, color, count - i);
}

// Whether a stretch of whole vectors holds only what the colour paths
// compute exactly: destination pixels within the rule, coverage within 0..1.
bool ColorBlockSound(const im_q14_t *dst, const int16_t *coverage, int32_t mode) {
    w16 b = Load16(dst), a = Expand16(coverage);
    switch (mode) {
    case BLEND_NORMAL: return !AnyNegative(b);
    case BLEND_ERASE: return !CoverageBroken(a);
    case BLEND_COPY: return true;
    default: return !Broken(b) && !CoverageBroken(a);
    }
}

} // namespace

int VEC_NAME(Blend_Row)(im_q14_t *dst, const im_q14_t *src, int32_t mode, int32_t o, int32_t count,
                        blend_plain_row_t plain) {
    switch (mode) {
    case BLEND_MULTIPLY: ProductRow<BLEND_MULTIPLY>(dst, src, o, count, plain); return 1;
    case BLEND_SCREEN: ProductRow<BLEND_SCREEN>(dst, src, o, count, plain); return 1;
    case BLEND_OVERLAY: ProductRow<BLEND_OVERLAY>(dst, src, o, count, plain); return 1;
    case BLEND_CVL_DODGE: ProductRow<BLEND_CVL_DODGE>(dst, src, o, count, plain); return 1;
    case BLEND_CVL_BURN: ProductRow<BLEND_CVL_BURN>(dst, src, o, count, plain); return 1;
    case BLEND_LIGHTEN: StraightRow<BLEND_LIGHTEN>(dst, src, o, count, plain); return 1;
    case BLEND_DARKEN: StraightRow<BLEND_DARKEN>(dst, src, o, count, plain); return 1;
    case BLEND_COLOR_DODGE: StraightRow<BLEND_COLOR_DODGE>(dst, src, o, count, plain); return 1;
    case BLEND_COLOR_BURN: StraightRow<BLEND_COLOR_BURN>(dst, src, o, count, plain); return 1;
    case BLEND_COLOR: ColorModeRow(dst, src, o, count, plain); return 1;
    case BLEND_ERASE: EraseRow(dst, src, o, count, plain); return 1;
    case BLEND_REPLACE:
        if (o == ONE) {
            return 0;
        }
        ReplaceRow(dst, src, o, count, plain);
        return 1;
    }
    return 0;
}

int VEC_NAME(Blend_ColorRow)(im_q14_t *dst, const int16_t *coverage, int32_t mode, const int16_t color[3],
                             int32_t count, blend_plain_color_t plain) {
    // The paint's alpha lane is 1: normal then lays 1 − αb on the alpha,
    // multiply's colour formula becomes its alpha formula, copy sets α = a.
    const w16 paint = Pattern16(color[0], color[1], color[2], ONE);
    if (mode != BLEND_NORMAL && mode != BLEND_MULTIPLY && mode != BLEND_ERASE && mode != BLEND_MARKER &&
        mode != BLEND_COPY) {
        return 0;
    }
    if (mode != BLEND_COPY && mode != BLEND_ERASE) {
        // Paints outside 0..1 take the plain loop whole.
        bool sound = true;
        for (int c = 0; c < 3; c++) {
            sound = sound && color[c] >= 0 && color[c] <= (mode == BLEND_NORMAL ? 32767 : ONE);
        }
        if (!sound) {
            return 0;
        }
    }
    if (mode == BLEND_MARKER) {
        ColorMarkerRow(dst, coverage, color, count, plain);
        return 1;
    }
    int32_t i = 0;
    while (i + PIXELS16 <= count) {
        // The longest run of sound vectors goes at once; a broken one alone
        // goes to the plain loop.
        int32_t run = 0;
        while (i + run + PIXELS16 <= count && ColorBlockSound(dst + i + run, coverage + i + run, mode)) {
            run += PIXELS16;
        }
        switch (mode) {
        case BLEND_NORMAL: ColorNormalRow(dst + i, coverage + i, paint, run); break;
        case BLEND_MULTIPLY: ColorMultiplyRow(dst + i, coverage + i, paint, run); break;
        case BLEND_ERASE: ColorEraseRow(dst + i, coverage + i, run); break;
        default: ColorCopyRow(dst + i, coverage + i, paint, run); break;
        }
        i += run;
        if (run == 0) {
            plain(dst + i, coverage + i, color, PIXELS16);
            i += PIXELS16;
        }
    }
    plain(dst + i, coverage + i, color, count - i);
    return 1;
}

void VEC_NAME(Blend_RestoreAlpha)(im_q14_t *row, const int16_t *saved, int32_t count, blend_plain_restore_t plain) {
    int32_t i = 0;
    // Exact for any pixels: the straight colour is clamped to 0..1 before
    // the product, so nothing can leave 32 bits.
    for (; i + BLOCK <= count; i += BLOCK) {
        block_t p = LoadQuad(row + i);
        w32 keep = LoadBlock(saved + i), alpha = p.c[3];
        divisor_t divisor = Divisor(alpha);
#pragma GCC unroll 4
        for (int k = 0; k < 3; k++) {
            p.c[k] = Mul32(keep, AnyStraight(p.c[k], alpha, divisor));
        }
        p.c[3] = keep;
        StoreQuad(row + i, p);
    }
    plain(row + i, saved + i, count - i);
}

void VEC_NAME(Blend_SaveAlpha)(const im_q14_t *row, int16_t *saved, int32_t count) {
    int32_t i = 0;
    for (; i + BLOCK <= count; i += BLOCK) {
        h16 alpha = __builtin_convertvector(LoadQuad(row + i).c[3], h16);
        memcpy(saved + i, &alpha, sizeof(alpha));
    }
    for (; i < count; i++) {
        saved[i] = row[i].a;
    }
}
