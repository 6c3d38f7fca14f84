// The engine driver as a user runs it: a picture opened as a document and
// rendered as the display shows it, and the engine's console commands
// answering on its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"

namespace {

class Driver : public ::testing::Test {
  protected:
    void SetUp() override { home = TestEnv_Home(); }
    // Runs the driver with standard error joined to standard output, for as
    // long as it takes.
    int Run(const std::vector<std::string> &args, const std::string &input, std::string *output) {
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CVLENGINE_PATH};
        command.insert(command.end(), args.begin(), args.end());
        std::string in = home + "/stdin.txt", out = home + "/stdout.txt";
        TestEnv_WriteFile(in, input);
        int status = TestX11_Run(command, in, out);
        *output = TestEnv_ReadFile(out);
        return status;
    }
    // A small saved document of several steps and its file's bytes, then
    // each blob of it damaged in turn (the last bit of its stored bytes
    // flipped, its table entry left as it was), and all but the head at
    // once: the damaged files' bytes by name.
    std::vector<std::pair<std::string, std::string>> DamagedFixtures() {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string sound = home + "/sound.cvl";
        std::string output;
        EXPECT_EQ(Run({"run", sound, "--create"},
                      "stroke 0 10 10 0.5 300 300 0.8\nedit 3\nsync\nstroke 1 50 200 0.5 600 100 0.8\nedit 1\n",
                      &output),
                  0)
            << output;
        const std::string file = TestEnv_ReadFile(sound);
        const std::map<int32_t, std::pair<int64_t, int32_t>> extents = ZoneTest_Extents(sound);
        EXPECT_GT(extents.size(), 8u);
        std::vector<std::pair<std::string, std::vector<int32_t>>> fixtures;
        std::vector<int32_t> all_but_the_head;
        for (const auto &[id, extent] : extents) {
            fixtures.push_back({"blob " + std::to_string(id), {id}});
            if (id != 0) {
                all_but_the_head.push_back(id);
            }
        }
        fixtures.push_back({"every blob but the head", all_but_the_head});
        for (const auto &[name, ids] : fixtures) {
            std::string bytes = file;
            for (int32_t id : ids) {
                const std::pair<int64_t, int32_t> &extent = extents.at(id);
                bytes[(size_t)(extent.first + extent.second - 1)] ^= 1;
            }
            out.push_back({name, bytes});
        }
        return out;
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

// A document in the recovery folder (where a session's untitled work and
// work moved away from another program's write lie) is checked and read as
// any other: the check changes nothing, and the file stays where it is,
// under its name, with its bytes.
TEST_F(Driver, ACheckInTheRecoveryFolderLeavesTheDocumentAsItIs) {
    char16_t folder[MT_PATH_SIZE];
    char recovery[4096];
    MT_CreateFolders();
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"", folder), nullptr);
    ASSERT_TRUE(MT_PathToSystem(recovery, sizeof(recovery), folder));
    const std::string made = home + "/made.cvl";
    std::string output;
    ASSERT_EQ(Run({"run", made, "--create"}, "stroke 0 10 10 0.5 300 300 0.8\nedit 2\nsync\n", &output), 0) << output;
    const std::string bytes = TestEnv_ReadFile(made);
    ASSERT_FALSE(bytes.empty());
    struct Case {
        const char *name;  // an untitled session's, or a named document's work kept there
        std::vector<std::string> asked;
    } cases[] = {
        {"untitled-0007.cvl", {"--fsck"}},
        {"untitled-0007.cvl", {"--digest"}},
        {"untitled-0007.cvl", {"--fsck", "--digest"}},
        {"kept.cvl", {"--fsck"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> &asked = c.asked;
        std::string said = std::string(c.name) + " ";
        for (const std::string &option : asked) {
            said += option + " ";
        }
        SCOPED_TRACE(said);
        const std::string kept = std::string(recovery) + "/" + c.name;
        TestEnv_WriteFile(kept, bytes);
        std::vector<std::string> args = {"open", kept};
        args.insert(args.end(), asked.begin(), asked.end());
        ASSERT_EQ(Run(args, "", &output), 0) << output;
        if (said.find("--fsck") != std::string::npos) {
            EXPECT_NE(output.find("FSCK ok"), std::string::npos) << output;
        }
        EXPECT_TRUE(Exists(kept)) << "the checked document went from the recovery folder";
        EXPECT_TRUE(TestEnv_ReadFile(kept) == bytes) << "the check changed the document";
        std::string others;
        for (const auto &entry : std::filesystem::directory_iterator(recovery)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(c.name, 0) == 0 && name != c.name) {
                others += name + " ";
            }
        }
        EXPECT_EQ(others, "") << "the check left files of its own beside the document";
        unlink(kept.c_str());
    }
}

// Every blob of a small document damaged in turn (the last bit of its
// stored bytes flipped, its table entry left as it was), and all but the
// head at once: the driver opens or refuses each at once, as the program
// does, and its check gives a verdict. A damaged history step opens with
// the step left out and the file kept as it is, which no write reaches:
// the driver once waited for ever for that file to be saved.
TEST_F(Driver, TheCheckEndsOnEveryDamagedDocumentWithItsVerdict) {
    const std::string damaged = home + "/damaged.cvl";
    std::string output;
    const std::vector<std::pair<std::string, std::string>> fixtures = DamagedFixtures();
    ASSERT_FALSE(HasFailure());
    int steps_left_out = 0;
    for (const auto &[name, bytes] : fixtures) {
        SCOPED_TRACE(name);
        TestEnv_WriteFile(damaged, bytes);
        // No limit: a sanitizer build on a loaded machine starts slowly, and
        // a driver that waits for ever is ended by the test's own timeout.
        int status = Run({"open", damaged, "--fsck"}, "", &output);
        const bool checked = output.find("FSCK ok") != std::string::npos;
        const bool refused = output.find("FSCK failed") != std::string::npos ||
                             output.find("File is corrupt") != std::string::npos;
        EXPECT_TRUE((status == 0 && checked) || (status == 1 && refused)) << status << "\n" << output;
        // The summary of what the open left out, told for one or for many.
        if (output.find(" were left out") != std::string::npos || output.find(" was left out") != std::string::npos) {
            steps_left_out++;
            EXPECT_NE(output.find("DAMAGED\n"), std::string::npos) << output;
            EXPECT_NE(output.find("FSCK "), std::string::npos) << output;
        }
        EXPECT_TRUE(TestEnv_ReadFile(damaged) == bytes) << "the damaged file was changed";
    }
    EXPECT_GT(steps_left_out, 0) << "no fixture had a history step left out";
}

// What the driver was asked to do with a document found damaged ends with
// its verdict, never waiting for a save that never comes. "sync" on a
// document opened damaged fails at once: it changed nothing, and nothing
// goes into the file kept as it is. A change ("stroke", "edit") takes the
// work to a file of its own in the recovery folder, where it is saved, also
// when the stroke meets a damaged tile on the way; the damaged file stays
// as it was. A document that opened whole and met no damage does them as
// any other, and one refused never gets that far. No limit is given to the
// driver: one that waits for ever is ended by the test's own timeout.
TEST_F(Driver, SyncAndStrokeOnADamagedDocumentEndWithTheirVerdict) {
    const std::string damaged = home + "/damaged.cvl";
    const std::vector<std::pair<std::string, std::string>> fixtures = DamagedFixtures();
    ASSERT_FALSE(HasFailure());
    const char *const lines[] = {"sync", "stroke 0 20 20 0.5 250 250 0.8", "edit 1\nsync"};
    int found_damaged = 0, moved = 0;
    for (const auto &[name, bytes] : fixtures) {
        for (const char *line : lines) {
            SCOPED_TRACE(name + ": " + line);
            TestEnv_WriteFile(damaged, bytes);
            std::string output;
            const int status = Run({"run", damaged}, std::string(line) + "\n", &output);
            const bool opened = output.find("READY\n") != std::string::npos;
            const bool kept_as_it_is =
                output.find("the file takes nothing more and is kept as it is") != std::string::npos;
            const bool met_damage = output.find("DAMAGED\n") != std::string::npos ||
                                    output.find("is damaged on the disk") != std::string::npos;
            const bool went_on = output.find("the work goes on in a file of its own") != std::string::npos;
            if (!opened) {
                EXPECT_EQ(status, 1) << output;
                EXPECT_NE(output.find("File is corrupt"), std::string::npos) << output;
            } else if (output.find("DAMAGED\n") != std::string::npos && strcmp(line, "sync") == 0) {
                found_damaged++;
                EXPECT_TRUE(status == 1 && kept_as_it_is) << status << "\n" << output;
            } else {
                EXPECT_EQ(status, 0) << output;
                EXPECT_EQ(went_on, met_damage) << output;
                moved += went_on;
            }
            if (met_damage || !opened) {
                EXPECT_TRUE(TestEnv_ReadFile(damaged) == bytes) << "the damaged file was changed";
            }
        }
    }
    EXPECT_GT(found_damaged, 0) << "no fixture opened as damaged";
    EXPECT_GT(moved, 0) << "no change took the work of a damaged document elsewhere";
}

}  // namespace
