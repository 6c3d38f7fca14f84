// Reading back what the argument recorder (argv_recorder.cpp) wrote.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"

// The argument vector the recorder received, without its name, waiting a
// few seconds for the file; empty when no process started. The file is
// removed, so the next start is read afresh.
inline std::vector<std::string> ArgvLog_Take(const std::string &log) {
    struct stat st;
    for (int i = 0; i < 5000 && stat(log.c_str(), &st) != 0; i++) {
        usleep(1000);
    }
    std::string bytes = TestEnv_ReadFile(log);
    unlink(log.c_str());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == 0) {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    if (!args.empty()) {
        args.erase(args.begin());
    }
    return args;
}
