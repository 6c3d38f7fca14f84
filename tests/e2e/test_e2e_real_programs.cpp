// The program with the desktop's real programs and limits: names outside
// ASCII through Debian's zenity in a session whose locale is not
// installed, and a start that an address-space limit refuses, which ends as
// an end the program chose and not as a crash.
#include <dirent.h>
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_dialog.h"
#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"

namespace {

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The process has ended; its status stays for WaitForExit to collect.
bool Ended(pid_t pid) {
    siginfo_t info = {};
    int waited = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
    return waited == 0 ? info.si_pid == pid : errno == ECHILD;
}

std::string LogFolderFile(const char16_t *name) {
    char16_t path16[MT_PATH_SIZE];
    char path[4096];
    if (!MT_GetPathEx(PATH_LOG, name, path16) || Str_WideToUtf8(path, path16, sizeof(path)) < 0) {
        return "";
    }
    return path;
}

// The names in the recovery folder, sorted; a process id in a reserve's
// name is left out, as every run has its own.
std::vector<std::string> RecoveryListing(void) {
    char16_t folder16[MT_PATH_SIZE];
    char folder[4096];
    std::vector<std::string> names;
    if (!MT_GetPathEx(PATH_RECOVERY, nullptr, folder16) || Str_WideToUtf8(folder, folder16, sizeof(folder)) < 0) {
        names.push_back("(no recovery folder)");
        return names;
    }
    DIR *dir = opendir(folder);
    if (!dir) {
        return names;
    }
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        names.push_back(name.rfind(".reserve-", 0) == 0 ? ".reserve-<pid>" : name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += name + "\n";
    }
    return out;
}

// A start that a limit on its address space leaves no room to draw its
// window: the person reads the memory words, the logs say why, and the
// recovery folder is afterwards as the end of an untouched document by
// SIGTERM leaves it: no empty untitled file to offer as a crash's, no
// reserve of the disk left behind.
TEST_F(EndToEnd, AStartRefusedForMemoryLeavesTheFolderAsAnEndOfAnUntouchedDocument) {
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    if (sanitized) {
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    }
    // What the end of an untouched document leaves.
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        ASSERT_EQ(program.WaitForExit(), 0);
    }
    const std::string after_sigterm = Joined(RecoveryListing());
    const std::string panic = LogFolderFile(u"panic.txt"), console = LogFolderFile(u"console.txt");
    ASSERT_NE(panic, "");
    unlink(panic.c_str());
    unlink((home + "/messages.log").c_str());

    const uint64_t megabytes = 350;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit limit = {megabytes * 1000 * 1000, saved.rlim_max};
    e2e_program_t refused;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    bool started = refused.Start("--force-new");
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_TRUE(started);
    // Its window, or its end, whose status stays to be collected.
    bool window = false;
    ASSERT_TRUE(E2E_WaitFor([&] {
        for (unsigned long w : E2E_ProgramWindows()) {
            window = window || E2E_WindowPid(w) == refused.pid;
        }
        return window || Ended(refused.pid);
    }));
    if (window) {
        kill(refused.pid, SIGTERM);
        refused.WaitForExit();
        GTEST_SKIP() << "this machine draws a window within " << megabytes << " MB";
    }
    EXPECT_EQ(refused.WaitForExit(), 1) << "the refused start did not end with a failure";
    EXPECT_TRUE(E2E_WaitFor([] { return !E2E_Messages().empty(); })) << "it ended without a word";
    EXPECT_NE(E2E_Messages().find("Corvella ran out of memory"), std::string::npos) << E2E_Messages();
    // The logs keep why.
    const std::string why = "Corvella ended for want of memory: there is not enough memory to draw its window\n";
    EXPECT_EQ(TestEnv_ReadFile(panic), why);
    EXPECT_NE(TestEnv_ReadFile(console).find(why), std::string::npos) << TestEnv_ReadFile(console);
    // Nothing for the next start to offer, nothing left of the run.
    EXPECT_EQ(Joined(RecoveryListing()), after_sigterm);
}

// In a session whose LANG names a UTF-8 locale the machine does not have,
// Save as a name in Japanese writes that name, not "???.cvl", and Open of
// a name outside ASCII opens it: Debian's own zenity, answered by keys.
TEST_F(EndToEnd, NamesOutsideAsciiPassWholeWhereTheSessionsLocaleIsMissing) {
    if (access("/usr/bin/zenity", X_OK) != 0) {
        GTEST_SKIP() << "zenity is not installed (tools/setup installs it)";
    }
    const char *absent = "en_US.UTF-8";
    locale_t probe = newlocale(LC_ALL_MASK, absent, (locale_t)0);
    if (probe != (locale_t)0) {
        freelocale(probe);
        GTEST_SKIP() << absent << " is installed here: the session's locale is not missing";
    }
    // The program and the dialogs it starts take this session's locale.
    const char *old_lang = getenv("LANG");
    const std::string saved_lang = old_lang ? old_lang : "";
    setenv("LANG", absent, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    ASSERT_EQ(Sys_RegistryWrite(u"shown_save_export_panel", u"1"), 0);
    unlink((home + "/messages.log").c_str());
    e2e_real_programs_t real;
    const std::string folder = home + "/Documents/Corvella";
    const std::string japanese = folder + "/日本語.cvl", other = folder + "/写生-élan.cvl";
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
        // The untitled document's Save asks where first; Save as then names it anew.
        E2E_Key("ctrl+s");
        unsigned long dialog = E2E_WaitFileDialog("Save");
        ASSERT_NE(dialog, 0u) << "no Save dialog\n" << E2E_Messages();
        ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, "first.cvl", true));
        ASSERT_TRUE(E2E_WaitFor([&] { return Exists(folder + "/first.cvl") && E2E_Saved(program); }));
        E2E_Key("ctrl+shift+s");
        dialog = E2E_WaitFileDialog("Save as");
        ASSERT_NE(dialog, 0u) << "no Save as dialog\n" << E2E_Messages();
        ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, "日本語.cvl", true));
        EXPECT_TRUE(E2E_WaitFor([&] { return Exists(japanese) && E2E_Saved(program); }))
            << "no \"日本語.cvl\"; " << program.Title();
        EXPECT_FALSE(Exists(folder + "/???.cvl"));

        // A second document of a name outside ASCII, opened through Open: its
        // own window comes up on it.
        TestEnv_WriteFile(other, TestEnv_ReadFile(japanese));
        ASSERT_TRUE(Exists(other));
        E2E_Key("ctrl+o");
        dialog = E2E_WaitFileDialog("Open");
        ASSERT_NE(dialog, 0u) << "no Open dialog\n" << E2E_Messages();
        ASSERT_TRUE(E2E_ChooseInFileDialog(dialog, other, false));
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_ProgramWindows().size() == 2; }))
            << "the file did not open\n" << E2E_Messages();
        for (unsigned long w : E2E_ProgramWindows()) {
            pid_t pid = E2E_WindowPid(w);
            if (pid > 0 && pid != program.pid) {
                kill(pid, SIGTERM);
            }
        }
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_ProgramWindows().size() == 1; }));
        EXPECT_EQ(E2E_Messages(), "");
        kill(program.pid, SIGTERM);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    Sys_RegistryDelete(u"shown_save_export_panel");
    if (old_lang) {
        setenv("LANG", saved_lang.c_str(), 1);
    } else {
        unsetenv("LANG");
    }
}

}  // namespace
