// The hunk: permanent blocks carved front to back from one large block.
#pragma once

#include <stdint.h>

#define HUNK_MAGIC 0x1234CA19
#define HUNK_SIZE 3072000

struct hunk_overflow_t;

struct hunk_t {
    volatile int32_t lock;
    int32_t magic;
    int32_t count;
    int32_t used;
    int32_t capacity;
    int32_t reserved;
    hunk_overflow_t *overflow;
};
static_assert(sizeof(hunk_t) == 32, "the hunk header keeps its data 16-byte aligned");

extern hunk_t *hunk;

void Hunk_Init(int32_t size);
void *Hunk_Alloc(int32_t size);
