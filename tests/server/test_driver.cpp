// The engine driver as a user runs it: a picture opened as a document and
// rendered as the display shows it, and the engine's console commands
// answering on its command line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/server/zone_fixture.h"
#include "tests/server/persist_fixture.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

class Driver : public ::testing::Test {
  protected:
    void SetUp() override { home = TestEnv_Home(); }
    // Runs the driver with standard error joined to standard output; with a
    // limit, one that has not ended by then is killed (TESTX11_NEVER_ENDED).
    int Run(const std::vector<std::string> &args, const std::string &input, std::string *output,
            int limit_seconds = 0) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CVLENGINE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        std::string in = home + "/stdin.txt", out = home + "/stdout.txt";
        TestEnv_WriteFile(in, input);
        int status = TestX11_Run(command, in, out, limit_seconds);
        *output = TestEnv_ReadFile(out);
        return status;
    }
    std::string home;
};

// A picture of fine detail (neighbouring pixels differ, so any coarser level
// shows) with a transparent hole, larger than one frame's upload budget.
TEST_F(Driver, APictureRendersAtFullDetailOverThePaper) {
    const int32_t w = 700, h = 500;
    std::vector<im_rgba8_t> picture((size_t)w * h);
    auto hole = [](int32_t x, int32_t y) { return x >= 100 && x < 200 && y >= 150 && y < 220; };
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            uint8_t v = ((x ^ y) & 1) ? 20 : 230;
            picture[(size_t)y * w + x] = {v, (uint8_t)x, (uint8_t)(y * 3), (uint8_t)(hole(x, y) ? 0 : 255)};
        }
    }
    std::string in = home + "/detail.png", out = home + "/view.png";
    ASSERT_EQ(Im_WriteFile(Wide(in).c_str(), w, h, 0, 72, picture.data()), 1);
    std::string output;
    ASSERT_EQ(Run({"render", in, out, "--view", "700x500"}, "", &output), 0) << output;
    EXPECT_NE(output.find("RENDERED"), std::string::npos) << output;
    int32_t rw = 0, rh = 0;
    im_rgba8_t *rendered = (im_rgba8_t *)Im_LoadFile(Wide(out).c_str(), &rw, &rh, nullptr, 0);
    ASSERT_NE(rendered, nullptr);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    int64_t wrong = 0;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            im_rgba8_t want = picture[(size_t)y * w + x];
            if (hole(x, y)) {
                want = {255, 255, 255, 255};  // the white paper under the hole
            }
            const im_rgba8_t &got = rendered[(size_t)y * w + x];
            wrong += got.r != want.r || got.g != want.g || got.b != want.b || got.a != want.a;
        }
    }
    EXPECT_EQ(wrong, 0);
    Mem_Free(rendered);
}

TEST_F(Driver, TheEngineCommandsAnswer) {
    std::string output;
    std::string doc = home + "/commands.cvl";
    ASSERT_EQ(Run({"run", doc, "--create"},
                  "layerList\nsnapshotList\n.transformInit ?\n.transformInit\n.transformDelta 5\n"
                  ".transformRollback\n.adjustActive\n.adjustRollback\nresize ?\nblobList --summary\n",
                  &output),
              0)
        << output;
    for (const char *text : {"1 layers, 1 visible", "1 snapshots, 0 hidden", "    .transformInit -- Begin a new transform",
                             "Error: You must specify <x-offset> & <y-offset>", "NAME\n    resize", " rows, "}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
    EXPECT_EQ(output.find("Unknown command"), std::string::npos) << output;
}

// Every blob of a small document damaged in turn (the last bit of its
// stored bytes flipped, its table entry left as it was), and all but the
// head at once: the driver opens or refuses each at once, as the program
// does, and its check gives a verdict. A damaged history step opens with
// the step left out and the file kept as it is, which no write reaches:
// the driver once waited for ever for that file to be saved.
TEST_F(Driver, TheCheckEndsOnEveryDamagedDocumentWithItsVerdict) {
    const std::string sound = home + "/sound.cvl", damaged = home + "/damaged.cvl";
    std::string output;
    ASSERT_EQ(Run({"run", sound, "--create"},
                  "stroke 0 10 10 0.5 300 300 0.8\nedit 3\nsync\nstroke 1 50 200 0.5 600 100 0.8\nedit 1\n",
                  &output),
              0)
        << output;
    const std::string file = TestEnv_ReadFile(sound);
    const std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(sound);
    ASSERT_GT(extents.size(), 8u);
    std::vector<std::pair<std::string, std::vector<int32_t>>> fixtures;
    std::vector<int32_t> all_but_the_head;
    for (const auto &[id, extent] : extents) {
        fixtures.push_back({"blob " + std::to_string(id), {id}});
        if (id != 0) {
            all_but_the_head.push_back(id);
        }
    }
    fixtures.push_back({"every blob but the head", all_but_the_head});
    int steps_left_out = 0;
    for (const auto &[name, ids] : fixtures) {
        SCOPED_TRACE(name);
        std::string bytes = file;
        for (int32_t id : ids) {
            const std::pair<int64_t, int32_t> &extent = extents.at(id);
            bytes[(size_t)(extent.first + extent.second - 1)] ^= 1;
        }
        TestEnv_WriteFile(damaged, bytes);
        // Generous: a sanitizer build on a loaded machine starts slowly.
        int status = Run({"open", damaged, "--fsck"}, "", &output, 60);
        ASSERT_NE(status, TESTX11_NEVER_ENDED) << "the driver never ended:\n" << output;
        const bool checked = output.find("FSCK ok") != std::string::npos;
        const bool refused = output.find("FSCK failed") != std::string::npos ||
                             output.find("File is corrupt") != std::string::npos;
        EXPECT_TRUE((status == 0 && checked) || (status == 1 && refused)) << status << "\n" << output;
        if (output.find("were left out") != std::string::npos) {
            steps_left_out++;
            EXPECT_NE(output.find("DAMAGED\n"), std::string::npos) << output;
            EXPECT_NE(output.find("FSCK "), std::string::npos) << output;
        }
        EXPECT_TRUE(TestEnv_ReadFile(damaged) == bytes) << "the damaged file was changed";
    }
    EXPECT_GT(steps_left_out, 0) << "no fixture had a history step left out";
}

}  // namespace
