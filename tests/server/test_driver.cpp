// The engine driver as a user runs it: a picture opened as a document and
// rendered as the display shows it, and the engine's console commands
// answering on its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

std::u16string Wide(const std::string &s) {
    char16_t buffer[1024];
    Str_Utf8ToWide(buffer, s.c_str(), 1024);
    return buffer;
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override { home = TestEnv_Home(); }
    // Runs the driver with standard error joined to standard output.
    int Run(const std::vector<std::string> &args, const std::string &input, std::string *output) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CVLENGINE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        std::string in = home + "/stdin.txt", out = home + "/stdout.txt";
        TestEnv_WriteFile(in, input);
        int status = TestX11_Run(command, in, out);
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

}  // namespace
