// A large document under a limit on the program's address space (a
// container, a systemd slice, prlimit --as): a 4000 x 4000 page with ten
// layers painted over all of it. Exported through the export page, it ends
// in a whole file or in words on the screen that say memory is missing,
// never in the end of the program or half a file; zoomed out under a
// tighter limit, the program goes on showing it.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_disk.h"
#include "tests/e2e/e2e_find.h"

namespace {

// The sanitizer reserves more address space than any limit these tests set;
// the tests still build there, so their helpers stay in use.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

const int SIDE = 4000, LAYERS = 10;

// Runs the engine's driver with `lines` on its standard input; its output.
int RunEngine(const std::string &home, const std::vector<std::string> &args, const std::string &lines,
              std::string *output) {
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CVLENGINE_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::string in = home + "/engine-in.txt", out = home + "/engine-out.txt";
    TestEnv_WriteFile(in, lines);
    int status = TestX11_Run(command, in, out);
    *output = TestEnv_ReadFile(out);
    return status;
}

// The page with its ten layers, made by the engine's driver: one picture a
// little larger than the page imported ten times a few pixels apart, so
// every layer covers the page and no two share a tile.
::testing::AssertionResult MakeLargeDocument(const std::string &home, const std::string &document) {
    const int side = SIDE + 400;
    std::string raw;
    raw.reserve((size_t)side * (side * 4 + 1));
    for (int y = 0; y < side; y++) {
        raw += '\0';
        for (int x = 0; x < side; x++) {
            raw += (char)((x * 7) ^ y);
            raw += (char)((x + y) * 3);
            raw += (char)((x * y) >> 5);
            raw += (char)255;
        }
    }
    std::string picture = home + "/layer.png";
    TestEnv_WriteFile(picture, TestPng_Rgba(side, side, raw));
    std::string output;
    if (RunEngine(home, {"new", document, "--width", std::to_string(SIDE), "--height", std::to_string(SIDE)}, "",
                  &output) != 0) {
        return ::testing::AssertionFailure() << output;
    }
    std::string lines;
    for (int i = 0; i < LAYERS; i++) {
        lines += "view " + std::to_string(SIDE / 2 + 17 * i) + " " + std::to_string(SIDE / 2 + 11 * i) + "\n";
        lines += "import " + picture + "\nsync\n";
    }
    if (RunEngine(home, {"run", document}, lines, &output) != 0 || output.find("MESSAGE") != std::string::npos) {
        return ::testing::AssertionFailure() << output;
    }
    unlink(picture.c_str());
    return ::testing::AssertionSuccess();
}

// The large document in the test's home: made once a run, and copied into
// the home of another suite.
::testing::AssertionResult LargeDocument(const std::string &home, std::string *document) {
    static std::string made;
    *document = home + "/large.cvl";
    if (made.empty()) {
        ::testing::AssertionResult result = MakeLargeDocument(home, *document);
        made = result ? *document : "";
        return result;
    }
    if (made != *document && TestX11_Run({"/bin/cp", made, *document}) != 0) {
        return ::testing::AssertionFailure() << "no copy of " << made;
    }
    return ::testing::AssertionSuccess();
}

// Starts the program on the document under a limit on its address space;
// this process keeps the limit only for the start.
::testing::AssertionResult StartLimited(e2e_program_t &program, const std::string &document, uint64_t cap) {
    struct rlimit saved;
    if (getrlimit(RLIMIT_AS, &saved) != 0) {
        return ::testing::AssertionFailure() << "no limit to read";
    }
    struct rlimit limit = {cap, saved.rlim_max};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return ::testing::AssertionFailure() << "no limit to set";
    }
    bool started = program.Start(std::vector<std::string>{document, "--log-console"});
    setrlimit(RLIMIT_AS, &saved);
    if (!started || !program.WaitForWindow()) {
        return ::testing::AssertionFailure() << "no window: " << E2E_Messages();
    }
    if (!E2E_WaitFor([&] { return E2E_EndsWith(program.Title(), "%  ") || E2E_EndsWith(program.Title(), "%"); })) {
        return ::testing::AssertionFailure() << "title " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

// The names in a folder that begin with `prefix`.
std::vector<std::string> Named(const std::string &folder, const std::string &prefix) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Opens the export page from the File menu (a page's export takes the page
// at once) and presses its Export button.
void ExportThroughThePage(const e2e_window_box_t &box) {
    int bar_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] { return (bar_y = E2E_MenuBarY(E2E_Screenshot(), box)) > 0; })) << "no menu bar";
    int file_x = E2E_FileLabelX(E2E_Still(), box, bar_y);
    ASSERT_GT(file_x, 0) << "no File label";
    E2E_Click(file_x + 6, bar_y);
    // New, Open, Open recent, Save, Save as, Import, Export: a greyed Save
    // reads as two lines of text.
    std::vector<int> rows;
    ASSERT_TRUE(E2E_WaitFor([&] {
        e2e_screen_t s = E2E_Still();
        rows.clear();
        for (int row : s.Empty() ? std::vector<int>() : E2E_TextRows(s, file_x, file_x + 80, bar_y + 14, bar_y + 420)) {
            if (rows.empty() || row - rows.back() > 10) {
                rows.push_back(row);
            }
        }
        return rows.size() >= 7;
    })) << rows.size() << " rows";
    E2E_Click(file_x + 30, rows[6]);
    int cx = box.x + box.width / 2 - 100;
    int button_y = -1;
    ASSERT_TRUE(E2E_WaitFor([&] { return (button_y = E2E_FindWideButton(E2E_Still(), box, cx)) > 0; }))
        << "no Export button";
    E2E_Click(cx, button_y);
}

// Under a 2 GiB limit a layered PSD of the page, twelve pictures of 4000 x
// 4000 sampled whole, does not fit, and under 1 GiB neither does a PNG of it
// with the file its encoder holds and the blobs of the ten layers it reads:
// the page says so at once, and nothing is written. (The PNG was begun, and
// the program ended half way.)
TEST_F(EndToEnd, UnderAMemoryLimitExportsOfALargePageEndWholeOrSaySo) {
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    }
    std::string document;
    ASSERT_TRUE(LargeDocument(home, &document));
    const char *config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    mkdir(config, 0700);
    mkdir((std::string(config) + "/Corvella").c_str(), 0700);
    const std::string folder = home + "/Documents/Corvella/Export";
    struct Case {
        uint64_t limit_mb;
        int format;  // of the export page: 0 PNG, 4 PSD
        const char *file;
        const char *pictures;  // what identify lists of a whole file
    } cases[] = {
        {2048, 4, "large-0001.psd", ""},
        {1024, 0, "large-0001.png", "4000x4000 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TestEnv_WriteFile(std::string(config) + "/Corvella/v1.settings",
                          "export_format=" + std::to_string(c.format) + "\n");
        e2e_program_t program;
        ASSERT_TRUE(StartLimited(program, document, c.limit_mb << 20));
        e2e_window_box_t box = program.Geometry();
        ASSERT_NO_FATAL_FAILURE(ExportThroughThePage(box));
        const std::string exported = folder + "/" + c.file;
        bool refused = false;
        ASSERT_TRUE(E2E_WaitFor([&] {
            refused = E2E_NoticePixels(E2E_Screenshot(), box) > 1000;
            return refused || access(exported.c_str(), F_OK) == 0 || !program.Running();
        })) << E2E_Messages();
        E2E_Keep(E2E_Screenshot(), std::string("memory-export-") + c.file);
        ASSERT_TRUE(program.Running()) << "the program ended: " << E2E_Messages();
        // Nothing half done: the whole file and nothing beside it, or nothing.
        std::vector<std::string> names = Named(folder, "");
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string &n) { return n == "." || n == ".."; }),
                    names.end());
        if (refused) {
            EXPECT_TRUE(names.empty()) << names[0];
        } else {
            ASSERT_EQ(names, std::vector<std::string>{c.file});
            std::string listing = home + "/listing.txt";
            ASSERT_EQ(TestX11_Run({"/usr/bin/identify", "-format", "%wx%h ", exported}, "", listing), 0);
            EXPECT_EQ(TestEnv_ReadFile(listing), c.pictures);
            unlink(exported.c_str());
        }
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0);
    }

    EXPECT_EQ(E2E_Messages(), "");
}

// Under a 1 GiB limit the page is zoomed in close and out far, every level
// of its ten layers drawn on the way: the program goes on.
TEST_F(EndToEnd, UnderAMemoryLimitZoomingALargePageInAndOutKeepsTheProgram) {
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    }
    std::string document;
    ASSERT_TRUE(LargeDocument(home, &document));
    e2e_program_t program;
    ASSERT_TRUE(StartLimited(program, document, 1024ull << 20));
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    for (const char *keys : {"ctrl+equal", "ctrl+equal", "ctrl+equal", "ctrl+equal", "ctrl+equal", "ctrl+minus",
                             "ctrl+minus", "ctrl+minus", "ctrl+minus", "ctrl+minus", "ctrl+minus", "ctrl+minus",
                             "ctrl+minus", "ctrl+minus"}) {
        std::string before = program.Title();
        E2E_Key(keys);
        E2E_Still();
        ASSERT_TRUE(program.Running()) << "the program ended after " << before << ": " << E2E_Messages();
    }
    EXPECT_NE(program.Title().find(" - 0.78125%"), std::string::npos) << program.Title();
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
}

// A 4K screen: the page zoomed from half size to full size, and back, asks
// for thousands of tiles of its ten layers at once, far more than a 1 GiB
// limit leaves room for. The view is drawn coarser or later, and the
// program goes on. (It ended at the first zoom, out of memory for a slab of
// tiles.)
class LargeScreen : public EndToEnd {
  protected:
    static void SetUpTestSuite() { SetUpTestSuiteSized(3840, 2160); }
};

TEST_F(LargeScreen, UnderAMemoryLimitZoomingALargePageOnALargeScreenKeepsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    std::string document;
    ASSERT_TRUE(LargeDocument(home, &document));
    e2e_program_t program;
    ASSERT_TRUE(StartLimited(program, document, 1024ull << 20));
    e2e_window_box_t box = program.Geometry();
    EXPECT_GT(box.width, 2000) << E2E_BoxText(box);
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    std::string first = program.Title();
    for (const char *keys : {"ctrl+equal", "ctrl+minus", "ctrl+equal", "ctrl+minus"}) {
        std::string before = program.Title();
        E2E_Key(keys);
        ASSERT_TRUE(E2E_WaitFor([&] { return program.Title() != before || !program.Running(); }));
        E2E_Still();
        ASSERT_TRUE(program.Running()) << "the program ended after " << before << ": " << E2E_Messages();
        if (std::string(keys) == "ctrl+equal") {
            EXPECT_NE(program.Title().find(" - 100%"), std::string::npos) << program.Title();
        }
    }
    EXPECT_EQ(program.Title(), first);
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(E2E_Messages(), "");
#endif
}

}  // namespace
