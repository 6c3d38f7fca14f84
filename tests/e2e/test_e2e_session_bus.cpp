// A session without a bus, as on a bare X display: the program starts, shows
// its window and ends, and no bus daemon stays behind. Without an address
// the system's D-Bus library would launch one over X11 (dbus-launch, which
// it runs by its installed path, and a dbus-daemon that lives as long as
// the display); both leave the process that started them, so this test
// takes in every orphan of its own children and looks among them.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_lib.h"

namespace {

// This process's children that run a bus or launch one.
std::vector<pid_t> BusChildren(void) {
    std::vector<pid_t> found;
    std::error_code error;
    std::filesystem::directory_iterator it("/proc", error), end;
    for (; !error && it != end; it.increment(error)) {
        std::ifstream in(it->path() / "stat");
        std::string line;
        std::getline(in, line);
        // pid (comm) state ppid ...: the name may hold spaces, the ")" ends it.
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::string comm = line.substr(open + 1, close - open - 1);
        int parent = atoi(line.c_str() + close + 4);
        if (parent == getpid() && (comm == "dbus-daemon" || comm == "dbus-launch")) {
            found.push_back(atoi(line.c_str()));
        }
    }
    return found;
}

TEST_F(EndToEnd, WithoutASessionBusTheProgramLaunchesNone) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = address ? address : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");

    e2e_program_t program;
    ASSERT_TRUE(program.Start(std::vector<std::string>{"--force-new"}));
    bool shown = program.WaitForWindow() && E2E_WaitFor([&] {
        return E2E_EndsWith(program.Title(), "%  ") || E2E_EndsWith(program.Title(), "%");
    });
    std::vector<pid_t> running = BusChildren();
    E2E_ClickClose(program.Geometry());
    EXPECT_EQ(program.WaitForExit(), 0);
    std::vector<pid_t> after = BusChildren();
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);

    EXPECT_TRUE(shown) << program.Title() << E2E_Messages();
    EXPECT_TRUE(running.empty()) << running.size() << " bus processes while the window showed";
    EXPECT_TRUE(after.empty()) << after.size() << " bus processes after the program ended";
    // Both wait for the display to end and take no other signal.
    for (pid_t pid : after) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(E2E_Messages(), "");
}

}  // namespace
