// A Save as ended by force in the middle of its copy (kill -9) leaves its
// temporary file beside the target: the next start takes it away, and so
// does the next save into that folder; a copy still at work in a running
// process stays.
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/storage/se_engine.h"
#include "server/storage/se_zone.h"
#include "tests/common/test_env.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mt_file.h"

namespace {

// The temporary files a folder holds.
std::vector<std::string> Temps(const std::string &folder) {
    std::vector<std::string> found;
    DIR *dir = opendir(folder.c_str());
    while (dir) {
        struct dirent *entry = readdir(dir);
        if (!entry) {
            break;
        }
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return found;
}

// A document with enough bytes that its copy takes more than one write.
void MakeDocument(const std::string &path) {
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    zone_state_t state;
    for (int32_t id = 0; id < 12; id++) {
        state[id] = ZoneTest_Blob(100 + id, 200000);
    }
    ZoneTest_Apply(zone, state);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.close(zone, 0);
}

int copy_signal = -1;
int copy_source = -1;

// The copy's first write into its new file tells the test, and the copy
// stops there for good: a process the test then ends by force, or keeps.
int64_t WriteThenHold(int fd, const void *buffer, int64_t size, int64_t offset) {
    if (fd != copy_source) {
        char c = 'c';
        if (write(copy_signal, &c, 1) != 1) {
            _exit(3);
        }
        for (;;) {
            pause();
        }
    }
    return se_zone_system_io.pwrite(fd, buffer, size, offset);
}

// A process that saves the document as `target` and is held in the middle
// of the copy; returns once the copy has begun writing.
pid_t StartHeldCopy(const std::string &document, const std::string &target) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        se_zone_t *zone;
        if (ZoneTest_Open(document, 0, &zone) != 0) {
            _exit(2);
        }
        static se_zone_io_t held;
        held = se_zone_system_io;
        held.pwrite = WriteThenHold;
        copy_signal = pipe_fds[1];
        copy_source = zone->file;
        SE_ZoneSetIo(&held);
        Zone.copy(zone, ZoneTest_Wide(target).c_str());
        _exit(4);  // the copy never ends by itself
    }
    close(pipe_fds[1]);
    char c = 0;
    EXPECT_EQ(read(pipe_fds[0], &c, 1), 1) << "the copy ended before it wrote";
    close(pipe_fds[0]);
    return pid;
}

// A held copy's process, ended by force when the test is done with it
// (also when it fails half way).
struct held_copy_t {
    pid_t pid;
    held_copy_t(const std::string &document, const std::string &target) : pid(StartHeldCopy(document, target)) {}
    void EndByForce() {
        if (pid > 0) {
            EXPECT_EQ(kill(pid, SIGKILL), 0);
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status));
            pid = 0;
        }
    }
    ~held_copy_t() { EndByForce(); }
};

// Saves `document` as `target` and closes it again: the next save.
void SaveAs(const std::string &document, const std::string &target) {
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(document, 0, &zone));
    ASSERT_EQ(0, Zone.copy(zone, ZoneTest_Wide(target).c_str()));
    Zone.close(zone, 0);
    unlink(target.c_str());
}

TEST(ZoneLeftovers, ASaveAsEndedByForceLeavesNoTemporaryPastTheNextStartOrSave) {
    TestEnv_Home();
    const std::string folder = ZoneTest_Folder("leftovers");
    const std::string document = folder + "/doc.cvl", elsewhere = folder + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    MakeDocument(document);
    const struct {
        const char *what;
        bool start;  // the next start, else the next save into the folder
    } ways[] = {{"the next start", true}, {"the next save into that folder", false}};
    // A second document: the one a held copy saves is open in its process.
    const std::string other = folder + "/other.cvl";
    MakeDocument(other);
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        held_copy_t(document, elsewhere + "/copy.cvl").EndByForce();
        ASSERT_EQ(Temps(elsewhere).size(), 1u) << "the copy left no temporary file to take away";
        if (way.start) {
            MT_SweepNotedTemps();
        } else {
            SaveAs(other, elsewhere + "/other-copy.cvl");
        }
        EXPECT_EQ(Temps(elsewhere), std::vector<std::string>{});
    }
    // A copy at work in a running process is never taken from under it.
    held_copy_t working(document, elsewhere + "/copy.cvl");
    MT_SweepNotedTemps();
    SaveAs(other, elsewhere + "/other-copy.cvl");
    EXPECT_EQ(Temps(elsewhere).size(), 1u) << "a copy at work lost its file";
    working.EndByForce();
    MT_SweepNotedTemps();
    EXPECT_EQ(Temps(elsewhere), std::vector<std::string>{});
}

}  // namespace
