// The interface atlas's free lists as images come and go: a freed block
// goes to the list of its image's own size, and the usage report still
// counts every block in the size it was carved.
#include "tests/render/render_fixture.h"

#include <string>
#include <vector>

#include "corvella/render/win_d3d_local.h"

namespace {

class AtlasReachTest : public RenderTest {};

int32_t FreeBlocks(int32_t size) {
    int32_t count = 0;
    for (rb_image_t *block = *RB_GetBlockList(size); block; block = block->next) {
        count++;
    }
    return count;
}

// The usage of each size class as atlasUsage prints it, in tenths of a
// percent, 32 to 1024.
std::vector<int> Usage() {
    std::string text = RunLine("atlasUsage");
    std::vector<int> usage;
    for (size_t at = text.find(" : "); at != std::string::npos; at = text.find(" : ", at + 1)) {
        usage.push_back((int)(std::stod(text.substr(at + 3)) * 10.0 + 0.5));
    }
    return usage;
}

// A 33 x 20 image takes a 64 block; with the 64 list empty it takes a 128
// block, and freed it goes to the 64 list, where the next image of that
// size finds it. The 128 class reports the block as in use no longer.
TEST_F(AtlasReachTest, AFreedBlockGoesToTheListOfItsImagesSize) {
    std::vector<int> start = Usage();
    ASSERT_EQ(start.size(), 6u);
    std::vector<r_image_t *> fillers;
    while (FreeBlocks(64) > 0) {
        fillers.push_back(R_CreateImage("filler", 64, 64, nullptr, ATLAS_UI, IMG_RGBA8));
    }
    int32_t free128 = FreeBlocks(128);
    r_image_t *small = R_CreateImage("small-33x20", 33, 20, nullptr, ATLAS_UI, IMG_RGBA8);
    rb_image_t *block = RB_FindImage(small->id);
    ASSERT_EQ(block->block_size, 128);
    int32_t x = block->x, y = block->y;
    EXPECT_GT(Usage()[2], start[2]);
    R_FreeImage(small);
    EXPECT_EQ(FreeBlocks(64), 1);
    EXPECT_EQ(FreeBlocks(128), free128 - 1);
    EXPECT_EQ(Usage()[2], start[2]);
    EXPECT_EQ(Usage()[1], 1000);

    // The next image of that size takes that very block from the 64 list.
    r_image_t *again = R_CreateImage("small-40x40", 40, 40, nullptr, ATLAS_UI, IMG_RGBA8);
    rb_image_t *back = RB_FindImage(again->id);
    EXPECT_EQ(back->x, x);
    EXPECT_EQ(back->y, y);
    EXPECT_EQ(FreeBlocks(64), 0);
    R_FreeImage(again);
    for (r_image_t *filler : fillers) {
        R_FreeImage(filler);
    }
    // Every 64 block is back, the 128 block with them; no class is used.
    EXPECT_EQ(FreeBlocks(64), rb.block_totals[1] + 1);
    EXPECT_EQ(Usage(), start);
}

}  // namespace
