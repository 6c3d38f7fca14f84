// Starts whose home cannot keep the work: the program says why in words the
// person can act on, and ends by itself with a status that says it failed,
// never by a signal. A home it cannot find (HOME unset, or not a full path),
// a recovery folder that takes no file, and a document whose file cannot be
// written (a read-only mount refuses root too, so the tests mount one in a
// mount namespace of their own).
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"
#include "utilities/hash.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// The variables that name the program's folders, put back when it goes.
struct saved_folders_t {
    std::vector<std::pair<std::string, std::string>> saved;
    saved_folders_t() {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char *value = getenv(name);
            saved.push_back({name, value ? value : std::string("\x01")});
        }
    }
    ~saved_folders_t() {
        for (const auto &s : saved) {
            if (s.second == "\x01") {
                unsetenv(s.first.c_str());
            } else {
                setenv(s.first.c_str(), s.second.c_str(), 1);
            }
        }
    }
};

TEST_F(EndToEnd, AStartThatCannotFindItsFoldersSaysWhyAndEnds) {
    struct Case {
        const char *what;
        const char *home;  // null: unset
        std::string words;
    } cases[] = {
        {"HOME unset", nullptr, "the environment variable HOME is not set"},
        {"HOME relative", "painter", "the environment variable HOME is \"painter\", which is not a full path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((home + "/messages.log").c_str());
        e2e_program_t program;
        {
            saved_folders_t saved;
            for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
                unsetenv(name);
            }
            if (c.home) {
                setenv("HOME", c.home, 1);
            } else {
                unsetenv("HOME");
            }
            ASSERT_TRUE(program.Start(std::vector<std::string>{}));
        }
        EXPECT_EQ(program.WaitForRefusal(), 1) << "it did not end by itself with a failure (-2: it showed its window)";
        std::string said = E2E_Messages();
        EXPECT_NE(said.find("Corvella cannot find its folders: " + c.words), std::string::npos) << said;
        EXPECT_NE(said.find("Start Corvella again with HOME set to the full path of your home folder"),
                  std::string::npos)
            << said;
    }
}

TEST_F(EndToEnd, AStartWhoseRecoveryFolderTakesNoFileNamesItAndAWayOut) {
    const char *data = getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const std::string recovery = std::string(data) + "/Corvella/Recovery";
    ASSERT_EQ(system(("mkdir -p '" + recovery + "'").c_str()), 0);
    std::string why;
    bool mounted = false;
    if (E2E_PrivateMounts(&why)) {
        ASSERT_EQ(mount(recovery.c_str(), recovery.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        mounted = true;
        ASSERT_EQ(mount(nullptr, recovery.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << strerror(errno);
    } else if (geteuid() != 0) {
        ASSERT_EQ(chmod(recovery.c_str(), 0500), 0);
    } else {
        GTEST_SKIP() << why;
    }
    unlink((home + "/messages.log").c_str());
    e2e_program_t program;
    ASSERT_TRUE(program.Start(std::vector<std::string>{}));
    int status = program.WaitForRefusal();
    if (mounted) {
        umount2(recovery.c_str(), MNT_DETACH);
    } else {
        chmod(recovery.c_str(), 0700);
    }
    EXPECT_EQ(status, 1) << "it did not end by itself with a failure";
    std::string said = E2E_Messages();
    EXPECT_NE(said.find("its recovery folder \"" + recovery + "\" cannot be written"), std::string::npos) << said;
    EXPECT_NE(said.find("Make the folder writable"), std::string::npos) << said;
}

// A file where the recovery folder should be: the start of a new document
// names the folder, the file in its way and a way out in the person's
// language, and ends with a failure; a start on a document of its
// own opens it, since its work goes into its own file.
TEST_F(EndToEnd, AStartWhereAFileStandsForTheRecoveryFolderNamesItAndAWayOut) {
    const char *data = getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const std::string recovery = std::string(data) + "/Corvella/Recovery";
    const std::string own = home + "/own.cvl";
    {
        e2e_program_t maker;
        ASSERT_TRUE(E2E_StartOnDocument(maker, own)) << E2E_Messages();
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(maker); })) << maker.Title();
        ASSERT_EQ(kill(maker.pid, SIGTERM), 0);
        ASSERT_EQ(maker.WaitForExit(), 0);
    }
    ASSERT_EQ(system(("rm -rf '" + recovery + "'").c_str()), 0);
    TestEnv_WriteFile(recovery, "not a folder");
    // The tests after this one find the folder made again.
    struct file_goes_t {
        std::string path;
        ~file_goes_t() { unlink(path.c_str()); }
    } goes{recovery};
    const struct {
        int32_t language;
        std::string refused, way_out;
    } languages[] = {
        {LANGUAGE_ENGLISH,
         "its recovery folder \"" + recovery + "\" cannot be written (\"" + recovery +
             "\" is a file, where a folder belongs)",
         "Move or rename that file"},
        {LANGUAGE_FRENCH,
         "son dossier de récupération « " + recovery + " » n'est pas accessible en écriture (« " + recovery +
             " » est un fichier, là où doit se trouver un dossier)",
         "Déplacez ou renommez ce fichier"},
    };
    for (const auto &words : languages) {
        SCOPED_TRACE(words.language);
        MT_SetVariableString("language_after_restart", std::to_string(words.language).c_str());
        unlink((home + "/messages.log").c_str());
        e2e_program_t program;
        ASSERT_TRUE(program.Start(std::vector<std::string>{}));
        EXPECT_EQ(program.WaitForRefusal(), 1) << "it did not end by itself with a failure (-2: it showed its window)";
        const std::string said = E2E_Messages();
        EXPECT_NE(said.find(words.refused), std::string::npos) << said;
        EXPECT_NE(said.find(words.way_out), std::string::npos) << said;
    }
    MT_SetVariableString("language_after_restart", std::to_string(LANGUAGE_ENGLISH).c_str());
    unlink((home + "/messages.log").c_str());
    e2e_program_t program;
    EXPECT_TRUE(E2E_StartOnDocument(program, own)) << E2E_Messages();
    if (program.pid > 0) {
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0) << E2E_Messages();
    }
}

// A document file as a new one is made: the mark, the two header slots and
// an empty table of contents.
std::string NewDocumentFile() {
    std::string file(140, '\0');
    memcpy(&file[0], "Cvl zone format 1", 17);
    const int64_t slots[2][2] = {{0, 0}, {1, 100}};
    for (int slot = 0; slot < 2; slot++) {
        char *at = &file[20 + 40 * slot];
        memcpy(at, &slots[slot][0], 8);
        memcpy(at + 8, &slots[slot][1], 8);
        const int32_t size = slot == 1 ? 40 : 0;
        memcpy(at + 16, &size, 4);
        SHA1_Hash((uint8_t *)at + 20, at, 20);
    }
    return file;
}

// Starts the program as a person who may not write a file they own only to
// read: root passes over a file's permissions, so its child gives up that
// right before it starts the program (an ordinary user never had it).
bool StartWithoutOverridingPermissions(e2e_program_t &program, const std::string &argument) {
    std::string file = CORVELLA_E2E_PROGRAM, arg = argument;
    char *argv[] = {file.data(), arg.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    program.pid = pid;
    return pid > 0;
}

// A document whose file cannot be written: on a read-only mount (which
// refuses root too), or a file its owner may only read. A document is saved
// into its file as the work goes, so the start names the file, why in the
// person's words, and ways on, ends by itself with a failure, and
// leaves the file as it was.
TEST_F(EndToEnd, ADocumentWhoseFileCannotBeWrittenIsRefusedWithWhyAndAWayOut) {
    struct Case {
        const char *what;
        const char *folder;
        int error;
        const char *why;  // the system's reason, in the person's words
    } cases[] = {
        {"a read-only mount", "shared", EROFS, "the disk it is on can only be read"},
        {"a file only to be read", "mine", EACCES, "you are not allowed to write there"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = home + "/" + c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/picture.cvl";
        const std::string file = NewDocumentFile();
        TestEnv_WriteFile(path, file);
        e2e_program_t program;
        unlink((home + "/messages.log").c_str());
        if (c.error == EROFS) {
            std::string why;
            if (!E2E_PrivateMounts(&why)) {
                std::printf("skipped: %s\n", why.c_str());
                continue;
            }
            ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
            ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << strerror(errno);
            ASSERT_TRUE(program.Start(path));
        } else {
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
            ASSERT_TRUE(StartWithoutOverridingPermissions(program, path));
        }
        int status = program.WaitForRefusal();
        if (c.error == EROFS) {
            umount2(folder.c_str(), MNT_DETACH);
        }
        EXPECT_EQ(status, 1) << "it did not end by itself with a failure";
        std::string said = E2E_Messages();
        EXPECT_NE(said.find("Corvella cannot open \"" + path + "\": the file cannot be written (" + c.why +
                            "). Its folder, or the file itself, is read-only."),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Copy the document to a folder you can write to"), std::string::npos) << said;
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the file was changed";
    }
}

}  // namespace
