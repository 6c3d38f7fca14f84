// Stands in for the hashes module until it is merged: FIPS 180-4 SHA-1.
#include <stdint.h>
#include <string.h>

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
static uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Mixes one 64-byte block into the running state h, so blocks must come in message order.
static void Block(uint32_t *h, const uint8_t *p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
        // Words are built from single bytes, most significant first, so neither the host's byte
        // order nor the alignment of p matters.
        w[i] = ((uint32_t)p[4 * i] << 24) | ((uint32_t)p[4 * i + 1] << 16) | ((uint32_t)p[4 * i + 2] << 8) | p[4 * i + 3];
    }
    for (int i = 16; i < 80; i++) {
        w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
// Works on the locals a to e and w. The new value is computed first, then the others shift down
// from e to a, so none is overwritten before it is read.
#define ROUND(f, k, i)                                      \
    do {                                                    \
        uint32_t t = Rol(a, 5) + (f) + e + (k) + w[i];      \
        e = d;                                              \
        d = c;                                              \
        c = Rol(b, 30);                                     \
        b = a;                                              \
        a = t;                                              \
    } while (0)
    for (int i = 0; i < 20; i++) {
        ROUND(d ^ (b & (c ^ d)), 0x5A827999, i);
    }
    for (int i = 20; i < 40; i++) {
        ROUND(b ^ c ^ d, 0x6ED9EBA1, i);
    }
    for (int i = 40; i < 60; i++) {
        ROUND((b & c) | (d & (b | c)), 0x8F1BBCDC, i);
    }
    for (int i = 60; i < 80; i++) {
        ROUND(b ^ c ^ d, 0xCA62C1D6, i);
    }
#undef ROUND
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void SHA1_Hash(uint8_t *digest, const void *data, int64_t length) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t *p = (const uint8_t *)data;
    int64_t n = length;
    while (n >= 64) {
        Block(h, p);
        p += 64;
        n -= 64;
    }
    uint8_t tail[128];
    memset(tail, 0, sizeof(tail));
    // With nothing left over, memcpy is skipped, so empty input may come with a null pointer.
    if (n > 0) {
        memcpy(tail, p, (size_t)n);
    }
    tail[n] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the rest: 55 left over bytes fill one
    // block exactly (64), 56 need a second.
    int blocks = n + 9 > 64 ? 2 : 1;
    uint64_t bits = (uint64_t)length * 8;
    for (int i = 0; i < 8; i++) {
        // The bit count goes big-endian into the last 8 bytes: for 3 bytes of input, 24 lands in
        // tail[63].
        tail[blocks * 64 - 1 - i] = (uint8_t)(bits >> (8 * i));
    }
    for (int i = 0; i < blocks; i++) {
        Block(h, tail + 64 * i);
    }
    for (int i = 0; i < 5; i++) {
        digest[4 * i] = (uint8_t)(h[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(h[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(h[i] >> 8);
        digest[4 * i + 3] = (uint8_t)h[i];
    }
}
