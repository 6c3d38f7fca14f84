// The compressing helpers' output buffers between jobs: a tile's stays for
// the next job, a large blob's (the head of a big document) goes back.
#include <gtest/gtest.h>

#include <vector>

#include "server/storage/x9_compress.h"
#include "server/storage/x9_press.h"

namespace {

// Queues a block, waits for its stored form and gives the job back; the
// stored size, -1 when it failed.
int32_t Compress(x9_press_t *press, const std::vector<uint8_t> &block) {
    if (!X9_PressQueue(press, block.data(), (int32_t)block.size(), X9_COMP_LZ4_HUFFMAN)) {
        return -1;
    }
    int32_t size = 0;
    const uint8_t *stored = X9_PressTake(press, block.data(), &size);
    X9_PressRelease(press);
    return stored != nullptr ? size : -1;
}

std::vector<uint8_t> Block(int32_t bytes) {
    std::vector<uint8_t> block((size_t)bytes);
    uint32_t seed = 7;
    for (uint8_t &b : block) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24);
    }
    return block;
}

TEST(Press, KeepsTileSizedBuffersAndGivesLargeOnesBack) {
    x9_press_t *press = X9_PressStart(2);
    // A tile of pixels: its buffer serves the next tile too.
    std::vector<uint8_t> tile = Block(131072 + 64);
    ASSERT_GT(Compress(press, tile), 0);
    int64_t kept = X9_PressKeptBytes(press);
    EXPECT_GT(kept, 0);
    // Heads of a growing document, one through each slot in turn and more.
    for (int i = 0; i < 40; i++) {
        std::vector<uint8_t> head = Block(3000000 + 1000 * i);
        ASSERT_GT(Compress(press, head), 0) << i;
        EXPECT_LE(X9_PressKeptBytes(press), (int64_t)X9_PRESS_SLOTS * X9_PRESS_KEPT_CAPACITY) << i;
    }
    EXPECT_LE(X9_PressKeptBytes(press), kept);
    X9_PressStop(press);
}

}  // namespace
