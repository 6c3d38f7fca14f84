#include "tests/common/test_env.h"

#include <errno.h>
#include <ftw.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utilities/mt_path.h"
#include "utilities/stringz.h"

#include "win/win_misc.h"

static char catch_buffer[64][512];
static int catch_count;
static win_assert_hook_t saved_hook;

// Runs with the heap lock possibly held: copies into static storage only.
static int CatchReport(const char *text) {
    if (catch_count < 64) {
        snprintf(catch_buffer[catch_count], sizeof(catch_buffer[0]), "%s", text);
    }
    catch_count++;
    return 1;
}

ReportCatcher::ReportCatcher() {
    catch_count = 0;
    saved_hook = win_assert_hook;
    win_assert_hook = CatchReport;
}

ReportCatcher::~ReportCatcher() { win_assert_hook = saved_hook; }

std::vector<std::string> ReportCatcher::Take() {
    std::vector<std::string> out;
    for (int i = 0; i < catch_count && i < 64; i++) {
        out.push_back(catch_buffer[i]);
    }
    catch_count = 0;
    return out;
}

const char *TestEnv_StandInPrograms(void) { return CORVELLA_STAND_IN_PROGRAMS; }

void TestEnv_RestoreMessageLog(void) { setenv("CORVELLA_MESSAGE_LOG", "/dev/stderr", 1); }

void TestEnv_NoPersonNeeded(void) {
    const char *path = getenv("PATH");
    std::string first = std::string(TestEnv_StandInPrograms()) + ":";
    if (path == nullptr || strncmp(path, first.c_str(), first.size()) != 0) {
        setenv("PATH", (first + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    const char *log = getenv("CORVELLA_MESSAGE_LOG");
    if (log == nullptr || log[0] == 0) {
        TestEnv_RestoreMessageLog();
    }
}

// The folders this process made, removed when it ends. A forked child that
// ends normally must not take its parent's folders with it.
static std::vector<std::string> *made_folders;
static pid_t folder_owner;

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path) != 0; }

static void RemoveFolders(void) {
    if (made_folders == nullptr || getpid() != folder_owner) {
        return;
    }
    for (const std::string &folder : *made_folders) {
        nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    made_folders->clear();
}

std::string TestEnv_Home(void) {
    char templ[] = "/tmp/corvella-test-XXXXXX";
    const char *dir = mkdtemp(templ);
    if (!dir) {
        abort();
    }
    if (made_folders == nullptr) {
        made_folders = new std::vector<std::string>();
        folder_owner = getpid();
        atexit(RemoveFolders);
    }
    made_folders->push_back(dir);
    std::string home = dir;
    setenv("HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("TMPDIR", dir, 1);
    // Mesa writes its shader cache under the cache folder from a thread of
    // its own, which may still be writing while the test removes the folder.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // No test reaches the update service: an empty host switches it off for
    // the test and every program it starts, unless a test names its own.
    setenv("CORVELLA_UPDATE_HOST", "", 1);
    // No test reaches a session bus either: without an address, D-Bus forks
    // a launcher from inside the video start, while other threads of the
    // program allocate, and under the sanitizers that child can hang for
    // ever on the allocator's lock. A bus that is not there fails at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
    return home;
}

std::string TestEnv_ReadFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return std::string();
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
        text.append(buffer, n);
    }
    fclose(f);
    return text;
}

void TestEnv_WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

void TestEnv_RemoveTree(const std::string &path) {
    if (!path.empty()) {
        nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

unsigned long long TestEnv_AddressSpace(int pid) {
    std::string statm = TestEnv_ReadFile("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/statm");
    return statm.empty() ? 0 : strtoull(statm.c_str(), nullptr, 10) * (unsigned long long)sysconf(_SC_PAGESIZE);
}

bool TestEnv_PrivateMounts(std::string *why) {
    static int state = 0;  // 1 private, -1 refused
    static std::string reason;
    if (state == 0) {
        if (unshare(CLONE_NEWNS) != 0) {
            reason = std::string("no mount namespace: ") + strerror(errno);
            state = -1;
        } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("mounts not private: ") + strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    *why = reason;
    return state == 1;
}

bool TestEnv_WithoutRecoveryFolder(const std::function<void()> &act) {
    const std::string recovery = TestEnv_ProgramFolder(PATH_RECOVERY), aside = recovery + ".aside";
    if (recovery.empty() || rename(recovery.c_str(), aside.c_str()) != 0) {
        return false;
    }
    TestEnv_WriteFile(recovery, "not a folder");
    act();
    return unlink(recovery.c_str()) == 0 && rename(aside.c_str(), recovery.c_str()) == 0;
}

std::string TestEnv_ProgramFolder(int kind) {
    char16_t wide[MT_PATH_SIZE];
    char path[4096];
    if (!MT_GetPathEx(kind, nullptr, wide) || Str_WideToUtf8(path, wide, sizeof(path)) < 0) {
        return "";
    }
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}
