// The launcher: its choice among build names, which files it trusts, and a
// real start of a stand-in build through a copy of the launcher.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "tests/common/test_env.h"
#include "tests/update/launcher_fixture.h"

extern char **environ;

namespace {

// The index of the newest build among `count` names in listing order, as the
// launcher's folder walk chooses: the first of equal keys wins and a key of 0
// never does; -1 when none is a build.
int NewestName(const char *const *names, int count, const char *arch, int64_t *key) {
    int best = -1;
    int64_t best_key = 0;
    for (int i = 0; i < count; i++) {
        int64_t k = 0;
        if (Launcher_ParseBuildName(names[i], arch, &k) && k > best_key) {
            best = i;
            best_key = k;
        }
    }
    *key = best_key;
    return best;
}

TEST(Launcher, WhichNameIsTheNewest) {
    struct Case {
        std::vector<const char *> names;
        int expected;
        int64_t key;
    } cases[] = {
        {{"corvella.1.9.120.linux64.exe", "corvella.1.10.5.linux64.exe"}, 1, 100100005},
        {{"corvella.2.0.0.linux64.exe", "corvella.1.0.1.linux64.exe"}, 1, 100000001},
        {{"Corvella.1.5.0.linux64.exe", "corvella.1.5.0.LINUX64.exe", "corvella.1.0.0.linux64.exe"}, 2, 100000000},
        {{"corvella.1.0.0.linux64.EXE"}, 0, 100000000},
        {{"corvella.1.0.0.linux64.beta.exe"}, 0, 100000000},
        {{"corvella.1.0.0.linux64.exe.gz"}, -1, 0},
        {{"corvella.1.0.0.linux64.ex"}, -1, 0},
        {{"corvella.1.0.0.linux64arm.exe"}, -1, 0},
        {{"corvella.1.0.linux64.exe"}, -1, 0},
        {{"corvella.0.0.0.linux64.exe"}, -1, 0},
        // Equal keys: the first listed wins.
        {{"corvella.1.2.3.linux64.exe", "corvella.01.2.3.linux64.exe"}, 0, 100020003},
        // Numbers read like atoi, and a huge one neither overflows nor wraps to a small key.
        {{"corvella.1.x.7.linux64.exe"}, 0, 100000007},
        {{"corvella.1.99999999999999999999.0.linux64.exe", "corvella.1.5.0.linux64.exe"}, 0,
         100000000 + 1000000000000LL * 10000},
        {{"corvella.-5.0.0.linux64.exe"}, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names[0]);
        int64_t key = -1;
        EXPECT_EQ(NewestName(c.names.data(), (int)c.names.size(), "linux64", &key), c.expected);
        EXPECT_EQ(key, c.key);
    }
}

TEST_F(LauncherFolder, OnlyFilesOfTheUserThatNobodyElseCanWriteAreTrusted) {
    record = home + "/unused";
    struct Case {
        std::string name;
        mode_t mode;
        bool trusted;
    } cases[] = {
        {"own", 0755, true}, {"private", 0700, true}, {"group-writable", 0775, false}, {"world-writable", 0757, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Launcher_IsTrustedFile(StandIn(c.name, c.mode).c_str()) != 0, c.trusted);
    }
    mkdir((folder + "/directory").c_str(), 0755);
    EXPECT_FALSE(Launcher_IsTrustedFile((folder + "/directory").c_str()));
    symlink((folder + "/own").c_str(), (folder + "/link-own").c_str());
    symlink((folder + "/group-writable").c_str(), (folder + "/link-writable").c_str());
    EXPECT_TRUE(Launcher_IsTrustedFile((folder + "/link-own").c_str()));
    EXPECT_FALSE(Launcher_IsTrustedFile((folder + "/link-writable").c_str()));
    EXPECT_FALSE(Launcher_IsTrustedFile((folder + "/missing").c_str()));
    // Someone else's file, where this user may hand one over.
    std::string other = StandIn("other");
    if (chown(other.c_str(), getuid() + 1, (gid_t)-1) == 0) {
        EXPECT_FALSE(Launcher_IsTrustedFile(other.c_str()));
    }
}

TEST_F(LauncherFolder, StartsTheNewestTrustedBuildWithTheArgumentsUnchanged) {
    record = home + "/argv.txt";
    const char *arch = Launcher_GetArch();
    ASSERT_NE(arch, nullptr);
    std::string a = arch;
    StandIn("corvella.1.9.120." + a + ".exe");
    std::string newest = StandIn("corvella.1.10.5." + a + ".exe");
    StandIn("corvella.1.10.6." + a + ".exe", 0775);             // writable by the group: never started
    mkdir((folder + "/corvella.1.10.7." + a + ".exe").c_str(), 0755);  // a folder
    StandIn("corvella.2.0.0." + a + ".exe");                    // a later major
    std::string errors;
    std::vector<std::string> arguments = {"--force-new", "/tmp/a file with blanks.cvl", "quote\"inside", ""};
    EXPECT_EQ(RunLauncher(arguments, &errors), 0) << errors;
    EXPECT_EQ(errors, "");
    std::string expected = newest + "\n";
    for (const std::string &argument : arguments) {
        expected += argument + "\n";
    }
    EXPECT_EQ(WaitForRecord(), expected);
}

TEST_F(LauncherFolder, NothingToStartIsReported) {
    record = home + "/argv.txt";
    std::string a = Launcher_GetArch();
    StandIn("corvella.0.0.0." + a + ".exe");
    StandIn("corvella.1.0.0." + a + ".exe", 0777);
    std::string log = home + "/messages.log";
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    std::string errors;
    EXPECT_EQ(RunLauncher({}, &errors), 1);
    const std::string message =
        "Corvella Error\nCouldn't find any Corvella executable\n\nPlease reinstall Corvella to fix the problem\n";
    EXPECT_EQ(errors, message);
    EXPECT_EQ(TestEnv_ReadFile(log), message);

    // A build that cannot be executed is no candidate either.
    StandIn("corvella.1.0.1." + a + ".exe", 0644);
    EXPECT_EQ(RunLauncher({}, &errors), 1);
    TestEnv_RestoreMessageLog();
    EXPECT_EQ(errors, message);
}

// The list of a wildcard pattern: the matching files of its folder, names
// compared without case, folders left out, each path made of the pattern's
// folder part and the name, in one block whose pointer table ends in null.
TEST_F(LauncherFolder, ListingAPatternGivesTheMatchingFilesOfItsFolder) {
    record = home + "/unused";
    for (const char *name : {"corvella.1.0.0.linux64.exe", "CORVELLA.2.UP.EXE", "corvella.notes.txt", "other.exe",
                             "corvella..exe"}) {
        StandIn(name);
    }
    mkdir((folder + "/corvella.folder.exe").c_str(), 0755);
    int count = -1;
    char **files = Launcher_ListFiles(&count, (folder + "/corvella.*.exe").c_str());
    ASSERT_NE(files, nullptr);
    std::vector<std::string> listed(files, files + count);
    EXPECT_EQ(files[count], nullptr);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{folder + "/CORVELLA.2.UP.EXE", folder + "/corvella..exe",
                                                folder + "/corvella.1.0.0.linux64.exe"}));
    // The paths live in the same block, after the table.
    for (int i = 0; i < count; i++) {
        EXPECT_GT((void *)files[i], (void *)(files + count));
    }
    free(files);

    // Without a folder part the names stand alone, from the current folder.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    files = Launcher_ListFiles(&count, "other.*");
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(files[0], "other.exe");
    free(files);

    files = Launcher_ListFiles(&count, (folder + "/nothing.*").c_str());
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(files[0], nullptr);
    free(files);
    EXPECT_EQ(Launcher_ListFiles(&count, (home + "/missing/corvella.*").c_str()), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(Launcher, FoldersAndTheDotEntriesAreSkipped) {
    const struct {
        const char *name;
        unsigned char type;
        int skipped;
    } cases[] = {
        {".", DT_DIR, 1},   {"..", DT_DIR, 1},     {".", DT_UNKNOWN, 1}, {"builds", DT_DIR, 1},
        {"a.exe", DT_REG, 0}, {"a.exe", DT_LNK, 0}, {"a.exe", DT_UNKNOWN, 0}, {"...", DT_REG, 0},
    };
    for (const auto &c : cases) {
        struct dirent entry = {};
        entry.d_type = c.type;
        strcpy(entry.d_name, c.name);
        EXPECT_EQ(Launcher_IsSkippedEntry(&entry), c.skipped) << c.name << " " << (int)c.type;
    }
}

}  // namespace
