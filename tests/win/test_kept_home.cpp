// A home that cannot keep what the program writes: the person is told, in
// words, and nothing crashes on the way. A settings file made a link that
// leads nowhere (a folder that is not there, a circle of links) is named
// with what to do; a failed check in a process that has no home folder ends
// with its text instead of failing again while it looks for the log folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"
#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"
#include "win/win_misc.h"

extern char **environ;

namespace {

std::string TakeError() {
    char *text = Print_TakeLastError();
    std::string taken = text ? text : "";
    if (text) {
        Heap_LockedFree(text);
    }
    return taken;
}

// The settings file made a link the key cannot be written through, or a
// folder: the first refused write says what is in the way, a second one for
// the same reason says nothing more, and once the way is clear the settings
// are written.
TEST(KeptHome, ASettingsLinkThatLeadsNowhereIsNamedOnce) {
    std::string home = TestEnv_Home();
    MT_CreateFolders();
    char path[4096];
    ASSERT_EQ(Sys_RegistryPath(path, sizeof(path)), 0);
    const std::string settings = path;
    ASSERT_EQ(system(("mkdir -p '" + settings.substr(0, settings.rfind('/')) + "'").c_str()), 0);
    int32_t flags = print_flags;
    Print_SetFlags(flags | PRINT_ERRORS);
    struct Case {
        const char *what;
        std::string link_to;  // "" makes the settings file a folder
        std::vector<std::string> words;
        std::string mend;  // a folder made, or "" when the link goes
    } cases[] = {
        {"a link into a folder that is not there", home + "/dotfiles/gone/corvella.settings",
         {"Settings are not saved: make the folder \"" + home +
              "/dotfiles/gone\", where the settings link leads, or remove the link \"" + settings + "\""},
         home + "/dotfiles/gone"},
        {"a link to itself", settings,
         {"Settings are not saved: remove the settings link \"" + settings +
          "\", which leads round in a circle, or point it at a file"},
         ""},
        {"a folder in its place", "", {"Settings are not saved: \"" + settings + "\" is a folder"}, ""},
        {"a link to a folder", home + "/dotfiles",
         {"Settings are not saved: \"" + home + "/dotfiles\" is a folder"}, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove(settings.c_str());
        if (c.link_to.empty()) {
            ASSERT_EQ(mkdir(settings.c_str(), 0700), 0);
        } else {
            ASSERT_EQ(symlink(c.link_to.c_str(), settings.c_str()), 0);
        }
        TakeError();
        std::string value = "first-" + std::to_string(n);
        char16_t wide[64];
        for (size_t i = 0; i <= value.size(); i++) {
            wide[i] = (char16_t)value[i];
        }
        MT_SetVariable("kept_probe", wide);
        std::string said = TakeError();
        for (const std::string &w : c.words) {
            EXPECT_NE(said.find(w), std::string::npos) << "missing \"" << w << "\" in: " << said;
        }
        EXPECT_NE(said.find("last only until Corvella closes"), std::string::npos) << said;
        // Inside a batch, as the end of a session saves, for the same reason.
        MT_BeginVariableBatch();
        MT_SetVariable("kept_probe", u"second");
        EXPECT_NE(MT_EndVariableBatch(), 0);
        EXPECT_EQ(TakeError(), "") << "said again for the same reason";
        if (c.mend.empty()) {
            remove(settings.c_str());
        } else {
            ASSERT_EQ(system(("mkdir -p '" + c.mend + "'").c_str()), 0);
        }
        MT_SetVariable("kept_probe", u"third");
        EXPECT_EQ(TakeError(), "");
        char16_t back[64];
        ASSERT_EQ(Sys_RegistryRead(u"kept_probe", back, 64), 0);
        EXPECT_EQ(std::u16string(back), u"third");
        n++;
    }
    unlink(settings.c_str());
    Print_SetFlags(flags);
}

// A process without HOME: its first check fails on the folders, and the
// handler that writes "panic.txt" asks for the log folder, whose check fails
// again. It ends with the first text shown by the restarted process, never
// by a signal.
TEST(KeptHome, APanicWithoutAHomeEndsWithItsText) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string home = TestEnv_Home();
    std::string out = home + "/records.txt";
    unlink(out.c_str());
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "XDG_", 4) != 0 && strncmp(*e, "PROBE_", 6) != 0) {
            env_text.push_back(*e);
        }
    }
    env_text.push_back("PROBE_OUT=" + out);
    std::vector<char *> envp;
    for (std::string &e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {CV_PROBE, "panic", "first failure"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The restart it started, adopted by this process.
    int other;
    while (waitpid(-1, &other, 0) > 0 || errno == EINTR) {
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string records = TestEnv_ReadFile(out);
    EXPECT_NE(records.find("--panic\nGetAppDataPath: Could not find Local App Data folder (2)\n"), std::string::npos)
        << records;
}

// A library that runs out of memory throws (the software OpenGL driver's
// compiler does, under a tight limit), and nothing catches it: the process
// ends through the panic handler, whose restart shows the words for a
// shortage of memory and not the report, never by SIGABRT without a word.
TEST(KeptHome, ALibraryOutOfMemoryEndsThroughThePanicWithItsWords) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
#endif
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string home = TestEnv_Home();
    std::string out = home + "/records-library.txt";
    unlink(out.c_str());
    setenv("PROBE_OUT", out.c_str(), 1);
    std::vector<std::string> args = {CV_PROBE, "library-out-of-memory"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    int other;
    while (waitpid(-1, &other, 0) > 0 || errno == EINTR) {
    }
    unsetenv("PROBE_OUT");
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string records = TestEnv_ReadFile(out);
    EXPECT_NE(records.find("--panic\nCorvella ran out of memory"), std::string::npos) << records;
    EXPECT_EQ(records.find("A library the program uses"), std::string::npos) << records;
}

// The words for a shortage of memory: under a limit (a container's,
// prlimit's) they say how much the process may take and what to do;
// without one, what to do.
TEST(KeptHome, TheWordsForAShortageOfMemorySayTheLimitAndWhatToDo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    // A control group may bound the test's processes as well.
    uint64_t group_limit = UINT64_MAX, group_room = 0;
    int grouped = Sys_CgroupMemoryLimit("/proc/self/cgroup", "/proc/self/mountinfo", &group_limit, &group_room);
    for (bool limited : {true, false}) {
        SCOPED_TRACE(limited ? "under 64 GiB" : "without a limit");
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        struct rlimit limit = {64ull << 30, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, limited ? &limit : &saved), 0);
        char words[2048];
        Win_ShortageWords(words, sizeof(words));
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        std::string said = words;
        uint64_t cap = limited && (64ull << 30) < group_limit ? 64ull << 30 : group_limit;
        bool bounded = limited || grouped;
        EXPECT_EQ(said.rfind("Corvella ran out of memory", 0), 0u) << said;
        size_t named = said.find("this process may use at most " + std::to_string(cap >> 20) + " MiB");
        EXPECT_EQ(named != std::string::npos, bounded) << said;
        EXPECT_EQ(said.find("Give Corvella more memory, then start it again.") != std::string::npos, bounded) << said;
        EXPECT_EQ(said.find("Close other programs") != std::string::npos, !bounded) << said;
    }
#endif
}

}  // namespace
