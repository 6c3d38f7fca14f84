// The start as a person meets it: the first picture comes before the work
// that only a stroke needs. The program's own start log (--log-console)
// says in which order it did things.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/e2e_lib.h"

namespace {

// Threads of process `pid` that carry `name`.
int ThreadsNamed(pid_t pid, const std::string &name) {
    int found = 0;
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
    for (; !error && it != end; it.increment(error)) {
        std::ifstream in(it->path() / "comm");
        std::string comm;
        std::getline(in, comm);
        found += comm == name;
    }
    return found;
}

// A new document's window, started with its log, and its log once `line`
// is in it ("" when the window never showed or the line never came).
std::string StartLogWith(e2e_program_t &program, const std::string &home, const std::string &line) {
    std::string log;
    if (!program.Start(std::vector<std::string>{"--force-new", "--log-console"}) || !program.WaitForWindow() ||
        !E2E_WaitFor([&] {
            log = E2E_ConsoleLog(home);
            return log.find(line) != std::string::npos;
        })) {
        return "";
    }
    return log;
}

TEST_F(EndToEnd, TheTileAtlasIsMadeOnlyAfterTheFirstFrameIsOnScreen) {
    e2e_program_t program;
    const std::string prepared = "Prepared the tile atlas for painting";
    // The window resting after its first frames makes the atlas, so the
    // first stroke does not wait for it.
    std::string log = StartLogWith(program, home, prepared);
    ASSERT_FALSE(log.empty()) << E2E_Messages() << E2E_ConsoleLog(home);
    // The thread that loaded the graphics driver during the start has ended
    // before the window was made: none is left with nothing to do.
    EXPECT_EQ(ThreadsNamed(program.pid, "GL-LOAD"), 0);
    size_t first_frame = log.find("Executed frame in");
    ASSERT_NE(first_frame, std::string::npos) << log;
    EXPECT_LT(first_frame, log.find(prepared)) << log;
    EXPECT_EQ(log.find(prepared), log.rfind(prepared)) << "made once";
}

// What the first stroke's frames would otherwise make (the tile atlas, the
// driver's code for copying tiles out of it, the engine's first work links,
// the memory of its first tiles) is made in the rests after the first
// frame, in that order and once each, with no stroke asking for it.
TEST_F(EndToEnd, EverythingTheFirstStrokeNeedsIsPreparedInTheRestsAfterTheFirstFrame) {
    e2e_program_t program;
    const std::string steps[] = {"Prepared the tile atlas for painting", "Prepared the canvas's tile drawing for painting",
                                 "Prepared the engine's work links for painting",
                                 "Prepared the engine's first tiles for painting"};
    std::string log = StartLogWith(program, home, steps[3]);
    ASSERT_FALSE(log.empty()) << E2E_Messages() << E2E_ConsoleLog(home);
    size_t before = log.find("Executed frame in");
    ASSERT_NE(before, std::string::npos) << log;
    for (const std::string &step : steps) {
        size_t at = log.find(step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << log;
        EXPECT_LT(before, at) << step << "\n" << log;
        EXPECT_EQ(at, log.rfind(step)) << step << " made once";
        before = at;
    }
}

// The ribbon's and the tool bar's pictures are loaded in the rests after the
// first frame, without a key press, so the first press of a tool key does
// not load them in its own frame; the start's frame does not load them
// either. The eraser's ribbon shows its clear button only once E is pressed.
TEST_F(EndToEnd, TheToolPicturesAreLoadedInTheRestsBeforeAnyKeyAsksForThem) {
    e2e_program_t program;
    const std::string loaded = "Loaded the ribbon's and the tool bar's pictures";
    std::string log = StartLogWith(program, home, loaded);
    ASSERT_FALSE(log.empty()) << E2E_Messages() << E2E_ConsoleLog(home);
    size_t first_frame = log.find("Executed frame in");
    // Its name with the variant for the screen's scale, not "clear_2".
    std::vector<size_t> loads;
    const std::string clear = "...loaded internal cvl_ribbon_clear";
    for (size_t at = log.find(clear); at != std::string::npos; at = log.find(clear, at + 1)) {
        if (log[at + clear.size()] != '_') {
            loads.push_back(at);
        }
    }
    size_t eraser = loads.empty() ? std::string::npos : loads[0];
    ASSERT_NE(first_frame, std::string::npos) << log;
    ASSERT_NE(eraser, std::string::npos) << log;
    EXPECT_LT(first_frame, eraser) << log;
    EXPECT_LT(eraser, log.find(loaded)) << log;
    EXPECT_EQ(loads.size(), 1u) << "loaded once";
}

}  // namespace
