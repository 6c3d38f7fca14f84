// An install folder for the launcher's tests: stand-in builds that record
// how they were started, and a copy of the real launcher run from there.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"

extern char **environ;

class LauncherFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        home = TestEnv_Home();
        folder = home + "/install";
        mkdir(folder.c_str(), 0755);
    }
    // A stand-in build: writes its argument vector, one per line, to `record`.
    std::string StandIn(const std::string &name, mode_t mode = 0755) {
        std::string path = folder + "/" + name;
        TestEnv_WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + record + ".tmp\"\nmv \"" + record +
                                    ".tmp\" \"" + record + "\"\n");
        chmod(path.c_str(), mode);
        return path;
    }
    // Runs a copy of the launcher from the install folder; its exit status.
    int RunLauncher(const std::vector<std::string> &arguments, std::string *errors) {
        std::string launcher = folder + "/run_latest_corvella";
        TestEnv_WriteFile(launcher, TestEnv_ReadFile(LAUNCHER_PATH));
        chmod(launcher.c_str(), 0755);
        std::vector<char *> argv = {(char *)launcher.c_str()};
        for (const std::string &a : arguments) {
            argv.push_back((char *)a.c_str());
        }
        argv.push_back(nullptr);
        std::string err = home + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        *errors = TestEnv_ReadFile(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string WaitForRecord() {
        for (int i = 0; i < 2000 && access(record.c_str(), F_OK) != 0; i++) {
            usleep(5000);
        }
        return TestEnv_ReadFile(record);
    }

    std::string home, folder;
    std::string record = "";
};

