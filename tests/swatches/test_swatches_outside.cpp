// Palette files as they come from outside: whatever stands under the name
// "swatches.json" is read through a link and written through it, and
// anything that is not a regular file, or too large to show, fails the page
// with a word and stays as it was. A long palette loads whole with no more
// widgets than the page shows, and its reading gives up once the program is
// asked to end.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sys/sys_ending.h"
#include "tests/swatches/swatches_fixture.h"

namespace {

using namespace swatches_test;

const char kPalette[] = "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#123456\"},{\"hex\":\"#654321\"}]}";

// A valid palette of `count` swatches, the i-th "#00XXXX" with i in hex.
std::string Palette(int count) {
    std::string text = "{\"object\":\"swatches\",\"created\":\"7\",\"data\":[";
    text.reserve((size_t)count * 20 + 64);
    char item[32];
    for (int i = 0; i < count; i++) {
        snprintf(item, sizeof(item), "%s{\"hex\":\"#00%04X\"}", i ? "," : "", (unsigned)(i & 0xFFFF));
        text += item;
    }
    return text + "]}";
}

// How a name stands in its folder: "link", "fifo", "folder", "file" or "".
std::string Kind(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "";
    }
    return S_ISLNK(st.st_mode) ? "link" : S_ISFIFO(st.st_mode) ? "fifo" : S_ISDIR(st.st_mode) ? "folder" : "file";
}

TEST_F(Swatches, WhatIsNotARegularFileIsNeitherReadNorReplaced) {
    std::string json = File("swatches.json");
    std::string large = Palette(SWATCHES_FILE_LIMIT / 18 + 1000);
    ASSERT_GT(large.size(), (size_t)SWATCHES_FILE_LIMIT);
    struct {
        const char *what;
        void (*make)(const std::string &json, const std::string &folder);
        const char *kind;
        const char16_t *shown;
    } cases[] = {
        {"a FIFO", [](const std::string &j, const std::string &) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); }, "fifo",
         u"Couldn't read swatches.json|"},
        {"a link to a device",
         [](const std::string &j, const std::string &) { ASSERT_EQ(symlink("/dev/zero", j.c_str()), 0); }, "link",
         u"Couldn't read swatches.json|"},
        {"a loop of links",
         [](const std::string &j, const std::string &) { ASSERT_EQ(symlink("swatches.json", j.c_str()), 0); }, "link",
         u"Couldn't read swatches.json|"},
        {"a link that leads nowhere",
         [](const std::string &j, const std::string &) { ASSERT_EQ(symlink("gone.json", j.c_str()), 0); }, "link",
         u"Couldn't read swatches.json|"},
        {"a folder", [](const std::string &j, const std::string &) { ASSERT_EQ(mkdir(j.c_str(), 0700), 0); }, "folder",
         u"Couldn't read swatches.json|"},
        {"a palette too large to show",
         [](const std::string &j, const std::string &) {
             TestEnv_WriteFile(j, Palette(SWATCHES_FILE_LIMIT / 18 + 1000));
         },
         "file", u"swatches.json is too large to open|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make(json, color_folder);
        TakeErrors();
        swatch_page_t *record = Open();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->failed, 1);
        EXPECT_EQ(record->swatches.next, &record->swatches) << "nothing shows";
        EXPECT_EQ(Shown(record), c.shown);
        EXPECT_NE(TakeErrors(), "") << "the reason goes to the console";
        record->changed = 1;  // even a change made meanwhile writes nothing
        Close();
        EXPECT_EQ(Kind(json), c.kind) << "left as it was";
        if (std::string(c.kind) == "file") {
            struct stat st;
            ASSERT_EQ(stat(json.c_str(), &st), 0);
            EXPECT_EQ((size_t)st.st_size, large.size());
        }
        ASSERT_EQ(system(("rm -rf '" + json + "'").c_str()), 0);
    }
}

TEST_F(Swatches, ALinkIsReadAndWrittenThrough) {
    std::string json = File("swatches.json");
    std::string target = home.path + "/palettes/mine.json";
    ASSERT_EQ(system(("mkdir -p '" + home.path + "/palettes'").c_str()), 0);
    TestEnv_WriteFile(target, kPalette);
    ASSERT_EQ(symlink(target.c_str(), json.c_str()), 0);
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->failed, 0);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#123456", "#654321"}));
    WG_Send(InSlot(record, 2)->widget, MSG_CLICK, 0, 0, nullptr);  // the add button
    Close();
    EXPECT_EQ(Kind(json), "link") << "the link stays";
    std::string written = TestEnv_ReadFile(target);
    EXPECT_NE(written.find("\t\t{ \"hex\" : \"#654321\" },\r\n"), std::string::npos) << written;
    EXPECT_EQ(Kind(home.path + "/palettes/mine.json"), "file");
}

TEST_F(Swatches, ALongPaletteLoadsWholeWithAScreenfulOfWidgets) {
    const int count = 100000;
    std::string text = Palette(count);
    TestEnv_WriteFile(File("swatches.json"), text);
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->failed, 0);
    std::vector<swatch_t *> order(count + 1);
    ASSERT_EQ(UI_SwatchesInOrder(record, order.data(), count + 1), count);
    for (int i : {0, 1, 4660, count - 1}) {
        float rgb[3];
        Color_HslToRgb(rgb, order[i]->colour[0], order[i]->colour[1], order[i]->colour[2]);
        char expected[8];
        snprintf(expected, sizeof(expected), "#00%04X", (unsigned)(i & 0xFFFF));
        char16_t *hex = Color_ToHexText("#", rgb);
        EXPECT_EQ(std::string(hex, hex + Str_WideLength(hex)), expected) << i;
    }
    // The page shows a window's height of rows: a few rows of widgets, at
    // the top and after scrolling to the very end.
    int32_t c = (WG_GetWidth(record->widget) - 8) / 5;
    ASSERT_GT(c, 0);
    int32_t bound = (800 / c + 4) * 5;
    EXPECT_LE(record->widget->child_count, bound);
    WG_Send(record->widget, MSG_CHAIN_WHEEL, -1000000000, 0, nullptr);
    Think(16, 3);
    EXPECT_GT(record->scroll, 0);
    EXPECT_LE(record->widget->child_count, bound);
    EXPECT_NE(order[count - 1]->widget, nullptr) << "the last row is in view";
    EXPECT_NE(record->add_button->widget, nullptr);
    EXPECT_EQ(order[0]->widget, nullptr) << "the first row is not";
    // Picking the last swatch works as anywhere.
    Tap(order[count - 1]);
    EXPECT_EQ(UI_MatchingSwatch(record), order[count - 1]);
    Close();
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.json")), text) << "nothing changed, nothing written";
}

// Asked to end while a palette is read (a logout while the page opens): the
// reading gives up at once. No swatch of the palette is made, so none is
// shown, and the palette on the disk stays whole. The signal is a real
// SIGTERM taken by the ending thread; the process that takes it is a child
// of the test, which the end of the session would otherwise end as well.
TEST_F(Swatches, APaletteReadWhenTheProgramIsAskedToEndIsGivenUp) {
    std::string json = File("swatches.json");
    const std::string palette = Palette(50000);
    TestEnv_WriteFile(json, palette);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!Sys_StartEnding() || kill(getpid(), SIGTERM) != 0) {
            _exit(2);
        }
        struct pollfd asked = {Sys_EndingFd(), POLLIN, 0};
        if (poll(&asked, 1, -1) != 1 || !Sys_IsEnding()) {
            _exit(3);
        }
        swatch_page_t *record = Open();
        if (record == nullptr) {
            _exit(4);
        }
        _exit(record->swatches.next == &record->swatches ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "1: swatches were made, 2-4: the child failed";
    EXPECT_EQ(TestEnv_ReadFile(json), palette) << "the palette was written over";
}

}  // namespace
