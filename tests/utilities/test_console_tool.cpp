#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/common/test_env.h"

extern char **environ;

namespace {

// Feeds `input` to the console tool through a pipe and returns its output.
std::string RunTool(const std::string &input, int *status) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char *argv[] = {CVL_CONSOLE_PATH, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, CVL_CONSOLE_PATH, &actions, nullptr, (char **)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return "spawn failed";
    }
    // The input is small: it fits in the pipe before the tool reads it.
    ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, (size_t)n);
    }
    close(out[0]);
    waitpid(pid, status, 0);
    return written == (ssize_t)input.size() ? output : "short write";
}

TEST(ConsoleTool, RunsEachLineAndPrintsTheConsole) {
    std::string dir = TestEnv_Home();
    std::string file = dir + "/unknown.txt";
    int status = -1;
    std::string output = RunTool("first; second \"a;b\"\n\n  ;  \nthird > " + file + "\nfourth > :blackhole:\n", &status);
    EXPECT_EQ(output,
              "Unknown command 'first'\n"
              "Unknown command 'second'\n"
              "Unknown command ''\n"  // the blank line: two empty commands
              "Unknown command ''\n"
              "Wrote 2 lines to '" + file + "'\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TestEnv_ReadFile(file), "Unknown command 'third'\n");
}

}  // namespace
