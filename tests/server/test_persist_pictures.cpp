// A picture given at the start: it opens as a new untitled document of its
// size holding it as a layer, or fails the start, naming the picture and
// why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_composite_point.h"
#include "server/sv_query.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "utilities/im_apart.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"

namespace {

using DocPictures = DocTest;

TEST_F(DocPictures, APictureOpensAsADocumentOfItsSize) {
    const int32_t w = 37, h = 23;
    std::vector<im_rgba8_t> picture((size_t)w * h);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            picture[(size_t)y * w + x] = {(uint8_t)(x * 6), (uint8_t)(y * 11), 200, (uint8_t)(x < 5 ? 128 : 255)};
        }
    }
    for (const char *name : {"photo.final.png", "scan.jpg"}) {
        SCOPED_TRACE(name);
        std::u16string file = Wide(home + "/" + name);
        ASSERT_EQ(Im_WriteFile(file.c_str(), w, h, 95, 72, picture.data()), 1);
        std::string out;
        ASSERT_EQ(Init(home + "/" + name, SV_INIT_CREATE, 0, 0, &out), 1) << out;
        EXPECT_EQ(SV_InRecovery(), 1);
        snapshot_t *s = sv_current_snapshot;
        EXPECT_EQ(s->frameSet, 1);
        EXPECT_EQ(s->frameMins[0], 0);
        EXPECT_EQ(s->frameMins[1], 0);
        EXPECT_EQ(s->frameMaxs[0], w);
        EXPECT_EQ(s->frameMaxs[1], h);
        ASSERT_EQ(s->layerCount, 2);  // the background and the picture, no empty layer
        layer_t *top = s->layersById[s->layerOrder[0]];
        std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
        EXPECT_EQ(Narrow(top->wname), base);
        EXPECT_NE(s->layersById[s->layerOrder[1]]->flags & LAYER_BACKGROUND, 0);
        Sync();
        // The layer holds the picture as the importer reads it, filling the frame.
        int32_t lw = 0, lh = 0;
        im_q14_t *expected = (im_q14_t *)Im_LoadFile(file.c_str(), &lw, &lh, nullptr, IM_Q14);
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(lw, w);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                const im_q14_t &e = expected[(size_t)y * w + x];
                uint64_t want = (uint64_t)(uint16_t)e.r | (uint64_t)(uint16_t)e.g << 16 |
                                (uint64_t)(uint16_t)e.b << 32 | (uint64_t)(uint16_t)e.a << 48;
                ASSERT_EQ(SV_SamplePoint(10000 + top->id, x + 0.5f, y + 0.5f), want) << x << "," << y;
            }
        }
        Mem_Free(expected);
        SV_Shutdown();
    }
}

// A picture given at the start that cannot be read fails the start, naming
// the picture and why; no blank document stands in for it.
TEST_F(DocPictures, APictureThatCannotBeReadFailsTheStartAndIsNamed) {
    const int32_t side = 300;
    std::vector<im_rgba8_t> picture((size_t)side * side, im_rgba8_t{10, 200, 30, 255});
    std::u16string sound = Wide(home + "/sound.png");
    ASSERT_EQ(Im_WriteFile(sound.c_str(), side, side, 95, 72, picture.data()), 1);
    std::string png = TestEnv_ReadFile(home + "/sound.png");
    ASSERT_GT(png.size(), 100u);
    TestEnv_WriteFile(home + "/damaged.png", png.substr(0, png.size() / 2) + std::string(png.size() / 2, 'x'));
    ASSERT_EQ(symlink("/dev/zero", (home + "/zero.png").c_str()), 0);
    struct Case {
        const char *name;
        int64_t allowed;  // bytes the machine allows a picture; 0: this machine's
        const char *reason;
    } cases[] = {
        {"zero.png", 0, "Could not open file"},
        {"damaged.png", 0, "Could not read from file"},
        {"missing.png", 0, "Could not open file"},
        {"sound.png", 1 << 20, "Image too big"},  // 300 x 300 working pixels need more than 1 MB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        static int64_t allowed;
        allowed = c.allowed;
        im_memory_query_t small_machine = []() -> int64_t { return allowed; };
        Im_SetMemoryQuery(c.allowed ? small_machine : nullptr);
        std::string out;
        EXPECT_EQ(Init(home + "/" + c.name, SV_INIT_CREATE, 0, 0, &out), 0);
        Im_SetMemoryQuery(nullptr);
        EXPECT_EQ(SV_IsRunning(), 0);
        EXPECT_NE(out.find("Importing file failed: " + home + "/" + c.name + " ("), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
    // The same picture on a machine that allows it opens.
    std::string out;
    ASSERT_EQ(Init(home + "/sound.png", SV_INIT_CREATE, 0, 0, &out), 1) << out;
    EXPECT_EQ(sv_current_snapshot->layerCount, 2);
}

}  // namespace
