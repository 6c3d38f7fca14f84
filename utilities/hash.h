// MD5, SHA-1 and SHA-256 digests of our own.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct md5_ctx_t {
    uint8_t data[64];
    uint32_t datalen;
    uint64_t bitlen;
    uint32_t state[4];
};

struct sha1_ctx_t {
    uint8_t data[64];
    uint32_t datalen;
    uint64_t bitlen;
    uint32_t state[5];
    uint32_t k[4];
};

struct sha256_ctx_t {
    uint8_t data[64];
    uint32_t datalen;
    uint64_t bitlen;
    uint32_t state[8];
};

// The digest's bytes 0-7 and 8-15 read as little-endian numbers; each is
// written only when its pointer is not null.
// 0 makes SHA-1 and SHA-256 skip the processor's SHA extensions (tests compare
// the two paths).
extern int hash_use_cpu_sha;

// The standard CRC-32 (reflected 0xEDB88320, register started at all ones
// and complemented at the end).
uint32_t CRC32_Hash(const void *data, size_t length);

void MD5_Hash(uint64_t *out_low, uint64_t *out_high, const void *data, size_t length);
void SHA1_Hash(uint8_t digest[20], const void *data, size_t length);
void SHA256_Hash(uint8_t digest[32], const void *data, size_t length);

// The incremental form: Update buffers the bytes and transforms each full
// block. A caller may also fill whole blocks itself and hand each to the
// Transform (which touches only the state: the caller adds 512 to the bit
// length per block) before the Final pads and writes the digest.
void MD5_Init(md5_ctx_t *ctx);
void MD5_Transform(md5_ctx_t *ctx, const uint8_t block[64]);
void MD5_Update(md5_ctx_t *ctx, const void *data, size_t length);
void MD5_Final(md5_ctx_t *ctx, uint8_t digest[16]);

void SHA1_Init(sha1_ctx_t *ctx);
void SHA1_Transform(sha1_ctx_t *ctx, const uint8_t block[64]);
void SHA1_Update(sha1_ctx_t *ctx, const void *data, size_t length);
void SHA1_Final(sha1_ctx_t *ctx, uint8_t digest[20]);

void SHA256_Init(sha256_ctx_t *ctx);
void SHA256_Transform(sha256_ctx_t *ctx, const uint8_t block[64]);
void SHA256_Update(sha256_ctx_t *ctx, const void *data, size_t length);
void SHA256_Final(sha256_ctx_t *ctx, uint8_t digest[32]);
