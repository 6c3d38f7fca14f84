// The user's home as other programs and other runs leave it: the settings
// file made a symbolic link (a folder of dotfiles, a link whose file is not
// there yet), and the disk room a run keeps for its end, which a run that
// crashed never gave back.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "utilities/mt_path.h"
#include "utilities/mt_reserve.h"
#include "utilities/stringz.h"

// A run that ends gives its reserve's name back and may put its next reserve
// under it between another run's open of the old file and its lock: the
// lock is where that happens here. Armed with a file's inode, the first lock
// taken on that file first puts `replacement_from` under its name.
namespace {
ino_t lock_replaces_inode;
std::string replacement_from, replacement_to;
}  // namespace

extern "C" int flock(int fd, int operation) {
    struct stat st;
    if (lock_replaces_inode != 0 && fstat(fd, &st) == 0 && st.st_ino == lock_replaces_inode) {
        lock_replaces_inode = 0;
        rename(replacement_from.c_str(), replacement_to.c_str());
    }
    return (int)syscall(SYS_flock, fd, operation);
}

namespace {

std::string SettingsFile() {
    char path[4096];
    EXPECT_EQ(Sys_RegistryPath(path, sizeof(path)), 0);
    return path;
}

std::string Folder(int kind) {
    char16_t folder[MT_PATH_SIZE];
    EXPECT_NE(MT_GetPathEx(kind, u"", folder), nullptr);
    char narrow[4096];
    EXPECT_GE(Str_WideToUtf8(narrow, folder, sizeof(narrow)), 0);
    std::string path = narrow;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string Recovery() { return Folder(PATH_RECOVERY); }

std::u16string W(const std::string &s) {
    char16_t buffer[4096];
    EXPECT_GE(Str_Utf8ToWide(buffer, s.c_str(), 4096), 0);
    return buffer;
}

class HomeOutside : public ::testing::Test {
protected:
    void SetUp() override {
        home = TestEnv_Home();
        MT_CreateFolders();
    }
    std::string home;
};

// A settings file that is a link stays a link, and the settings go where
// it points: to the file there, or to a new file when there is none yet,
// also through a chain of links and a link relative to its folder. A link
// that leads round in a circle is never replaced.
TEST_F(HomeOutside, ALinkInPlaceOfTheSettingsFileIsWrittenThrough) {
    struct Case {
        const char *what;
        bool file_there;  // the file the link leads to exists
        bool relative;
        bool chain;  // the link leads to another link first
    } cases[] = {
        {"a link to the file", true, false, false},
        {"a link to no file yet", false, false, false},
        {"a relative link to no file yet", false, true, false},
        {"links to links to the file", true, false, true},
    };
    const std::string settings = SettingsFile();
    const std::string dotfiles = home + "/dotfiles";
    std::string folder = settings.substr(0, settings.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + dotfiles + "' '" + folder + "'").c_str()), 0);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = dotfiles + "/corvella-" + std::to_string(n++) + ".settings";
        unlink(settings.c_str());
        unlink(target.c_str());
        if (c.file_there) {
            TestEnv_WriteFile(target, "kept=from before\n");
        }
        std::string link_to = c.relative ? "../../dotfiles/" + target.substr(dotfiles.size() + 1) : target;
        if (c.chain) {
            std::string middle = dotfiles + "/middle-" + std::to_string(n);
            unlink(middle.c_str());
            ASSERT_EQ(symlink(target.c_str(), middle.c_str()), 0);
            link_to = middle;
        }
        ASSERT_EQ(symlink(link_to.c_str(), settings.c_str()), 0) << settings;
        ASSERT_EQ(Sys_RegistryWrite(u"painted", u"yes"), 0);

        struct stat st;
        ASSERT_EQ(lstat(settings.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        char back[4096] = {0};
        EXPECT_EQ(readlink(settings.c_str(), back, sizeof(back) - 1), (ssize_t)link_to.size());
        EXPECT_EQ(std::string(back), link_to);
        std::string written = TestEnv_ReadFile(target);
        EXPECT_NE(written.find("\npainted=yes\n"), std::string::npos) << written;
        EXPECT_EQ(written.find("kept=from before") != std::string::npos, c.file_there) << written;
        char16_t value[64];
        ASSERT_EQ(Sys_RegistryRead(u"painted", value, 64), 0);
        EXPECT_EQ(std::u16string(value), u"yes");
    }
    unlink(settings.c_str());
    ASSERT_EQ(symlink(settings.c_str(), settings.c_str()), 0);
    EXPECT_NE(Sys_RegistryWrite(u"painted", u"again"), 0) << "a circle of links is not a place to write";
    struct stat st;
    ASSERT_EQ(lstat(settings.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    unlink(settings.c_str());
}

// The room kept for the end is real blocks of the disk (a file with a hole
// would give nothing back), within a sixteenth of the free space and the
// cap; given back, it goes with its file, and the answer says whether it lay
// on the disk of the path named.
TEST_F(HomeOutside, TheRoomKeptForTheEndIsRealAndGoesBack) {
    EXPECT_EQ(MT_ReleaseDiskReserve(nullptr), 0) << "nothing was kept yet";
    struct statvfs disk;
    ASSERT_EQ(statvfs(Recovery().c_str(), &disk), 0);
    int64_t free_bytes = (int64_t)disk.f_bavail * (int64_t)disk.f_frsize;
    int64_t kept = MT_KeepDiskReserve();
    if (free_bytes / MT_RESERVE_SHARE_OF_FREE < 64 * 1024) {
        GTEST_SKIP() << "the test's disk is nearly full";
    }
    ASSERT_GT(kept, 0);
    EXPECT_LE(kept, MT_RESERVE_MAX_BYTES);
    EXPECT_LE(kept, free_bytes / MT_RESERVE_SHARE_OF_FREE);
    EXPECT_EQ(MT_KeepDiskReserve(), kept) << "kept twice";
    std::string file = Recovery() + "/.reserve-" + std::to_string(getpid());
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_GE((int64_t)st.st_blocks * 512, kept) << "the reserve is a hole";
    EXPECT_EQ(MT_ReleaseDiskReserve(W(home + "/not-yet-written/painting.cvl").c_str()), 1);
    EXPECT_NE(stat(file.c_str(), &st), 0) << "the reserve stayed";
    EXPECT_EQ(MT_DiskReserveSize(), 0);
    ASSERT_GT(MT_KeepDiskReserve(), 0);
    EXPECT_EQ(MT_ReleaseDiskReserve(u"/proc/self/status"), 0) << "/proc is another file system";
}

// The room kept for the end on one disk and the document on another: the
// end copies the document into the recovery folder, so the held work has
// what is free there with the reserve given back, less the document itself.
// A document that takes most of that room leaves too little for the work.
TEST_F(HomeOutside, TheRoomAtTheEndOnAnotherDiskThanTheDocumentCountsTheDocument) {
    std::string why;
    if (!TestEnv_PrivateMounts(&why)) {
        GTEST_SKIP() << why;
    }
    MT_ReleaseDiskReserve(nullptr);
    const int64_t mib = 1 << 20;
    const std::string recovery = Recovery(), other = home + "/other-disk";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    for (const std::string &folder : {recovery, other}) {
        ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << strerror(errno);
    }
    const std::u16string document = W(other + "/painting.cvl");
    ASSERT_GT(MT_KeepDiskReserve(), 0);
    ASSERT_EQ(MT_DiskReserveLiesWith(document.c_str()), 0);
    const struct {
        const char *name;
        int64_t document, held;
        bool fits;
    } cases[] = {
        {"a small document", 1 * mib, 2 * mib, true},
        {"a document of most of the room", 6 * mib, 3 * mib, false},
        {"work that fits only with the reserve given back", 6 * mib, 7 * mib / 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.held <= MT_RoomAtTheEnd(document.c_str(), c.document), c.fits);
    }
    MT_ReleaseDiskReserve(nullptr);
    for (const std::string &folder : {recovery, other}) {
        EXPECT_EQ(umount2(folder.c_str(), MNT_DETACH), 0) << strerror(errno);
    }
}

// Runs that crashed left their reserves behind, in the recovery folder or in
// the cache folder (where a run keeps it when the recovery folder takes no
// file): the next run takes them away, wherever its own goes. One that a
// running process still holds stays, even one that bears this run's own
// name (a process of the same id in another process namespace); this run
// keeps its room all the same.
TEST_F(HomeOutside, AReserveLeftByARunThatEndedIsRemoved) {
    const std::string recovery = Recovery(), cache = Folder(PATH_CACHE);
    struct reserve_t {
        const char *name;
        std::string path;
        bool held;
    };
    const std::vector<reserve_t> scenes[] = {
        {
            {"left in the recovery folder", recovery + "/.reserve-999999999", false},
            {"held in the recovery folder", recovery + "/.reserve-999999998", true},
            {"left in the cache folder", cache + "/.reserve-999999997", false},
            {"held in the cache folder", cache + "/.reserve-999999996", true},
        },
        {
            {"held under this run's name", recovery + "/.reserve-" + std::to_string(getpid()), true},
            {"left in the cache folder beside it", cache + "/.reserve-999999995", false},
        },
    };
    for (const std::vector<reserve_t> &scene : scenes) {
        SCOPED_TRACE(scene[0].name);
        for (const reserve_t &r : scene) {
            TestEnv_WriteFile(r.path, std::string(8192, r.held ? 'h' : 'r'));
        }
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte = 1;
            for (const reserve_t &r : scene) {
                int fd = r.held ? open(r.path.c_str(), O_RDWR) : -1;
                if (r.held && (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)) {
                    byte = 0;
                }
            }
            if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) {
                _exit(2);
            }
            _exit(0);
        }
        char locked = 0;
        ASSERT_EQ(read(ready[0], &locked, 1), 1);
        ASSERT_EQ(locked, 1);
        EXPECT_GT(MT_KeepDiskReserve(), 0) << "no room kept";
        for (const reserve_t &r : scene) {
            SCOPED_TRACE(r.name);
            struct stat st;
            if (r.held) {
                EXPECT_EQ(stat(r.path.c_str(), &st), 0) << "a reserve in use was removed";
                EXPECT_EQ(TestEnv_ReadFile(r.path), std::string(8192, 'h')) << "a reserve in use was taken over";
            } else {
                EXPECT_NE(stat(r.path.c_str(), &st), 0) << "the left reserve stayed";
            }
        }
        char byte = 0;
        ASSERT_EQ(write(release[1], &byte, 1), 1);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
        MT_ReleaseDiskReserve(nullptr);
        for (const reserve_t &r : scene) {
            unlink(r.path.c_str());
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]}) {
            close(fd);
        }
    }
}

// Runs started at once (several documents opened together) each keep their
// reserve under their own name in the recovery folder: one run's clean-up
// never takes the reserve another has just made.
TEST_F(HomeOutside, ReservesOfRunsStartedTogetherAreAllKept) {
    enum { RUNS = 6, ROUNDS = 200 };
    const std::string recovery = Recovery();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> runs;
    for (int r = 0; r < RUNS; r++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) < 0) {
                _exit(3);
            }
            const std::string mine = recovery + "/.reserve-" + std::to_string(getpid());
            int lost = 0;
            for (int round = 0; round < ROUNDS; round++) {
                if (MT_KeepDiskReserve() <= 0) {
                    _exit(4);
                }
                struct stat st;
                lost += stat(mine.c_str(), &st) != 0;
                MT_ReleaseDiskReserve(nullptr);
            }
            _exit(lost > 0 ? 1 : 0);
        }
        runs.push_back(child);
    }
    close(go[0]);
    close(go[1]);  // every run starts at once
    for (pid_t child : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 4) << "a run kept no room";
        EXPECT_NE(WEXITSTATUS(status), 1) << "a run's reserve lost its name while the run held it";
    }
}

// A reserve left by a run that ended, whose name that run's id puts a new
// reserve under just as this run takes the old one's lock: the old file is
// the one left, and the new one under the name stays.
TEST_F(HomeOutside, AReservePutUnderALeftOnesNameWhileItIsTakenStays) {
    const std::string left = Recovery() + "/.reserve-999999993", next = home + "/next-reserve";
    TestEnv_WriteFile(left, std::string(8192, 'r'));
    TestEnv_WriteFile(next, std::string(8192, 'n'));
    struct stat st;
    ASSERT_EQ(stat(left.c_str(), &st), 0);
    replacement_from = next;
    replacement_to = left;
    lock_replaces_inode = st.st_ino;
    EXPECT_GT(MT_KeepDiskReserve(), 0) << "no room kept";
    EXPECT_EQ(lock_replaces_inode, (ino_t)0) << "the left reserve was never taken";
    lock_replaces_inode = 0;
    EXPECT_EQ(TestEnv_ReadFile(left), std::string(8192, 'n')) << "the reserve put under the name was removed";
    MT_ReleaseDiskReserve(nullptr);
    unlink(left.c_str());
    unlink(next.c_str());
}

}  // namespace
