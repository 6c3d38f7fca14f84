// Work is never lost: a child process edits a document with automatic saving
// and is killed at a random moment; the document it leaves opens, passes
// every check and holds the last commit the storage thread confirmed (or one
// that was already on its way when the child died).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_child.h"
#include "tests/common/test_env.h"
#include "utilities/mt_variable.h"

namespace {

using Child = test_child_t;

// Reads what the child wrote within `ms` milliseconds (0: until it ends).
void Read(Child &child, int ms) {
    struct pollfd p = {child.out, POLLIN, 0};
    for (;;) {
        int ready = poll(&p, 1, ms == 0 ? 10000 : ms);
        if (ready <= 0) {
            return;
        }
        char chunk[4096];
        ssize_t n = read(child.out, chunk, sizeof(chunk));
        if (n <= 0) {
            return;
        }
        child.said.append(chunk, (size_t)n);
        if (ms != 0) {
            return;
        }
    }
}

void ReadFor(Child &child, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
        Read(child, 5);
    }
}

int Finish(Child &child) {
    close(child.in);
    Read(child, 0);
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return status;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(KillTest, DocumentOfAKilledProcessHoldsItsLastCommit) {
    std::string home = TestEnv_Home();
    MT_SetVariableInt64("auto_save", 1);
    MT_SetVariableInt64("last_snapshot_limit", 12);  // old steps are deleted as it runs
    std::mt19937 random(20261212);
    const int rounds = 6;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        std::string file = home + "/kill-" + std::to_string(round) + ".cvl";
        // Every other round continues an existing document.
        bool create = round % 2 == 0;
        std::string target = create ? file : home + "/kill-" + std::to_string(round - 1) + ".cvl";
        std::vector<std::string> args = {CVLENGINE_PATH, "run", target};
        if (create) {
            args.push_back("--create");
        }
        Child child = TestChild_Spawn(args);
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(write(child.in, "loop\n", 5), 5);
        // Generous: sanitizer builds on a loaded machine start slowly.
        for (int i = 0; i < 3000 && child.said.find("READY") == std::string::npos; i++) {
            ReadFor(child, 10);
        }
        ASSERT_NE(child.said.find("READY"), std::string::npos) << child.said;
        ReadFor(child, 50 + (int)(random() % 900));
        kill(child.pid, SIGKILL);
        int status = Finish(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << child.said;

        std::map<long, std::string> sent;
        long last_ack = -1;
        for (const std::string &line : Lines(child.said)) {
            long n;
            char hex[64];
            if (sscanf(line.c_str(), "SENT %ld %63s", &n, hex) == 2) {
                sent[n] = hex;
            } else if (sscanf(line.c_str(), "ACK %ld", &n) == 1) {
                last_ack = n;
            }
        }
        // An opened document reports its state on load as commit 0.
        ASSERT_GE(last_ack, 0) << child.said;
        ASSERT_TRUE(sent.count(last_ack)) << child.said;

        Child check = TestChild_Spawn({CVLENGINE_PATH, "open", target, "--digest", "--fsck"});
        status = Finish(check);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << check.said;
        EXPECT_NE(check.said.find("FSCK ok"), std::string::npos) << check.said;
        size_t at = check.said.find("DIGEST ");
        ASSERT_NE(at, std::string::npos) << check.said;
        std::string digest = check.said.substr(at + 7, 32);
        // The last confirmed commit, or a later one the storage thread had
        // already made durable when the process died.
        bool found = false;
        for (auto it = sent.lower_bound(last_ack); it != sent.end(); ++it) {
            found |= it->second == digest;
        }
        EXPECT_TRUE(found) << "acknowledged " << last_ack << ", reopened " << digest << "\n" << child.said;
    }
}

TEST(KillTest, UntitledDocumentsStartedTogetherNeverShareAFile) {
    std::string home = TestEnv_Home();
    const int count = 4;
    std::vector<Child> children;
    for (int i = 0; i < count; i++) {
        children.push_back(TestChild_Spawn({CVLENGINE_PATH, "run", "*"}));
        ASSERT_GT(children.back().pid, 0);
    }
    std::vector<std::string> files;
    for (Child &child : children) {
        for (int i = 0; i < 3000 && child.said.find("FILE ") == std::string::npos; i++) {
            ReadFor(child, 10);
        }
        ReadFor(child, 20);
        size_t at = child.said.find("FILE ");
        ASSERT_NE(at, std::string::npos) << child.said;
        files.push_back(child.said.substr(at + 5, child.said.find('\n', at) - at - 5));
    }
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            EXPECT_NE(files[i], files[j]);
        }
    }
    for (Child &child : children) {
        int status = Finish(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.said;
    }
    // Each removed its untitled file when it closed.
    for (const std::string &file : files) {
        EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
    }
}

}  // namespace
