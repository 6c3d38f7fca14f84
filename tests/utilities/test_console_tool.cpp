#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "brush/br_jobs.h"
#include "brush/sh_ant.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "utilities/command.h"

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

// The command tables and variables that exist answer with their manual
// page; the engine's commands say that no document is open.
TEST(ConsoleTool, KnowsTheEngineBrushAndShapeCommands) {
    TestEnv_Home();
    struct Case {
        const char *line;
        const char *answer;
    } cases[] = {
        {"layerList ?", "NAME\n    layerList -- List all layers in current snapshot\nSYNOPSIS\n    layerList\n"},
        {".transformDelta ?", "NAME\n    .transformDelta -- Update parameters for current transform\n"},
        {"resize --help", "NAME\n    resize -- Set canvas frame rectangle\n"},
        {"brushList ?", "NAME\n    brushList -- List loaded brushes\n"},
        {"shapeList ?", "NAME\n    shapeList"},
        {"layerList", "Error: No document is open\n"},
        {"brushList", "0 brushes\n"},
        {"debugTransaction", "debugTransaction ON\n"},
        {"maxTimeSlice", "14\n"},
    };
    for (const Case &c : cases) {
        int status = -1;
        std::string output = RunTool(std::string(c.line) + "\n", &status);
        EXPECT_EQ(output.rfind(c.answer, 0), 0u) << c.line << "\n" << output;
        EXPECT_EQ(output.find("Unknown command"), std::string::npos) << c.line;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.line;
    }
}

// Every command answers "<name> ?" with its manual page and does nothing
// else; the steps of the adjustments and the canvas resize, which the
// interface drives, have no page and answer nothing.
TEST(ConsoleTool, EveryCommandAnswersWithItsManualPage) {
    TestEnv_Home();
    const std::set<std::string> without_page = {".adjustActive", ".adjustRollback", ".adjustCommit",
                                                ".resizeInit",   ".resizeBegin",    ".resizeDelta",
                                                ".resizeEnd",    ".resizeCommit",   ".resizeRollback"};
    const cmd_def_t *tables[] = {sv_snapshot_commands, sv_layer_commands,  sv_storage_commands, sv_debug_commands,
                                 sv_transform_commands, sv_adjust_commands, sv_resize_commands, br_commands,
                                 sh_commands};
    // One run: an unknown command between the lines marks where each answer ends.
    const std::string marker = "Unknown command 'end-of-answer'\n";
    std::vector<std::string> names;
    std::string input;
    for (const cmd_def_t *table : tables) {
        for (const cmd_def_t *row = table; row->name != nullptr; row++) {
            names.push_back(row->name);
            input += names.back() + " ?\nend-of-answer\n";
        }
    }
    int status = -1;
    std::string all = RunTool(input, &status);
    size_t at = 0;
    for (const std::string &name : names) {
        size_t end = all.find(marker, at);
        ASSERT_NE(end, std::string::npos) << name;
        std::string output = all.substr(at, end - at);
        at = end + marker.size();
        if (without_page.count(name)) {
            EXPECT_EQ(output, "") << name;
        } else {
            EXPECT_EQ(output.rfind("NAME\n    " + name + " -- ", 0), 0u) << output;
            EXPECT_NE(output.find("\nSYNOPSIS\n"), std::string::npos) << output;
        }
    }
}

}  // namespace
