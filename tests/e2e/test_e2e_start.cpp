// The start as a person meets it: the first picture comes before the work
// that only a stroke needs. The program's own start log (--log-console)
// says in which order it did things.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/e2e_lib.h"

namespace {

// The start log under the test's home (the documents folder follows the
// XDG user folders), "" until it exists.
std::string StartLog(const std::string &home) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(home, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it->path().filename() == "console.txt" && it->path().parent_path().filename() == "Log") {
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
    }
    return "";
}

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

TEST_F(EndToEnd, TheTileAtlasIsMadeOnlyAfterTheFirstFrameIsOnScreen) {
    e2e_program_t program;
    ASSERT_TRUE(program.Start(std::vector<std::string>{"--force-new", "--log-console"}));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    // The thread that loaded the graphics driver during the start has ended
    // before the window was made: none is left with nothing to do.
    EXPECT_EQ(ThreadsNamed(program.pid, "GL-LOAD"), 0);
    const std::string prepared = "Prepared the tile atlas for painting";
    std::string log;
    // The window resting after its first frames makes the atlas, so the
    // first stroke does not wait for it.
    ASSERT_TRUE(E2E_WaitFor([&] {
        log = StartLog(home);
        return log.find(prepared) != std::string::npos;
    })) << log;
    size_t first_frame = log.find("Executed frame in");
    ASSERT_NE(first_frame, std::string::npos) << log;
    EXPECT_LT(first_frame, log.find(prepared)) << log;
    EXPECT_EQ(log.find(prepared), log.rfind(prepared)) << "made once";
}

}  // namespace
