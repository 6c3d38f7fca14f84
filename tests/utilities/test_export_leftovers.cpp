// An export ended by force (kill -9) leaves its temporary file beside the
// picture it was to replace. The next export of the same kind into that
// folder takes it away, and only what such a write leaves: a file of
// exactly that name's form, of this user, whose process no longer runs.
// The temporary names beside a file of a name as long as the folder takes
// are shortened to fit, and stay apart and found.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <set>
#include <string>

#include "tests/common/test_env.h"
#include "utilities/mt_file.h"
#include "utilities/stringz.h"

namespace {

// The number of a process that has ended: a child that exits at once,
// waited for.
pid_t EndedProcess() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// `front`, then `unit` as often as it fits, then `last` up to `bytes` with
// the extension.
std::string NameOf(size_t bytes, const std::string &front, const std::string &unit, char last,
                   const std::string &extension) {
    std::string name = front;
    while (name.size() + unit.size() + extension.size() < bytes) {
        name += unit;
    }
    name.append(bytes - extension.size() - name.size(), last);
    return name + extension;
}

bool ValidUtf8(const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = (unsigned char)text[at];
        size_t more = lead < 0x80             ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : 9;
        if (more == 9 || at + more >= text.size()) {
            return false;
        }
        for (size_t i = 1; i <= more; i++) {
            if (((unsigned char)text[at + i] & 0xC0) != 0x80) {
                return false;
            }
        }
        at += more + 1;
    }
    return true;
}

std::string TempBeside(const std::string &path, const std::string &tag) {
    char temp[2048];
    if (!MT_NameBeside(temp, sizeof(temp), path.c_str(), tag.c_str())) {
        return "";
    }
    return temp;
}

// Names of up to 255 bytes, the most the folder takes, of one-, two- and
// three-byte characters, with the tags of a whole-file write (a process
// number) and of a document's copy (number and attempt). The temporary
// name fits the folder, is valid UTF-8 wherever it is cut, keeps its
// extension and tag, is the plain "<name>.<tag>.tmp" wherever that fits,
// and two names that differ only at their end get two temporary names.
TEST(NamesBeside, AreShortenedToFitTheFolderWholeCharactersAndApart) {
    const std::string folder = TestEnv_Home() + "/beside";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::set<std::string> temps;
    size_t names = 0;
    for (const char *tag : {"4194304", "4194304-99"}) {
        const std::string suffix = std::string(".") + tag + ".tmp";
        for (const char *unit : {"n", "\xC3\xA9", "\xE7\xB5\xB5"}) {  // n, é, 絵
            // Fronts of 0, 1 and 2 bytes put the cut on each byte of a character.
            for (const char *front : {"", "x", "xy"}) {
                for (size_t bytes : {200u, 244u, 245u, 250u, 255u}) {
                    for (char last : {'a', 'b'}) {
                        const std::string name = NameOf(bytes, front, unit, last, ".png");
                        SCOPED_TRACE(name + " " + tag);
                        ASSERT_EQ(name.size(), bytes);
                        const std::string temp = TempBeside(folder + "/" + name, tag);
                        ASSERT_EQ(temp.compare(0, folder.size() + 1, folder + "/"), 0) << temp;
                        const std::string own = temp.substr(folder.size() + 1);
                        EXPECT_LE(own.size(), 255u);
                        EXPECT_TRUE(ValidUtf8(own)) << own;
                        EXPECT_EQ(own.compare(own.size() - suffix.size() - 4, std::string::npos, ".png" + suffix), 0)
                            << own;
                        if (name.size() + suffix.size() <= 255) {
                            EXPECT_EQ(own, name + suffix);
                        }
                        // The folder takes it.
                        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                        EXPECT_GE(fd, 0) << strerror(errno);
                        if (fd >= 0) {
                            close(fd);
                            unlink(temp.c_str());
                        }
                        temps.insert(temp);
                        names++;
                    }
                }
            }
        }
    }
    EXPECT_EQ(temps.size(), names) << "two names were given one temporary name";
}

// The name of a temporary file beside `name` in `folder`, without the folder.
std::string Short(const std::string &folder, const std::string &name, const std::string &tag) {
    std::string temp = TempBeside(folder + "/" + name, tag);
    EXPECT_NE(temp.find('~'), std::string::npos) << "not shortened: " << temp;
    return temp.substr(folder.size() + 1);
}

TEST(ExportLeftovers, TheNextExportIntoTheFolderTakesAwayWhatADeadWriterLeft) {
    const std::string folder = TestEnv_Home() + "/exports";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A process that runs while the export is written: its file is a write
    // at work, never taken.
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(running, 0);
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(running);
    struct Case {
        std::string name;
        bool link;  // a symbolic link, not a file
        bool taken;
    } cases[] = {
        {"picture.png." + dead + ".tmp", false, true},
        {"other.png." + dead + ".tmp", false, true},
        {"OTHER.PNG." + dead + ".tmp", false, true},
        {"picture.png." + alive + ".tmp", false, false},
        {"picture.jpg." + dead + ".tmp", false, false},
        {"notes." + dead + ".tmp", false, false},
        {"picture.png.tmp", false, false},
        {"picture.png.12x4.tmp", false, false},
        {"picture.png." + dead + ".tmp.old", false, false},
        {"png." + dead + ".tmp", false, false},
        {"linked.png." + dead + ".tmp", true, false},
        // What a write of a name as long as the folder takes leaves.
        {Short(folder, std::string(251, 'p') + ".png", dead), false, true},
        {Short(folder, std::string(251, 'q') + ".png", alive), false, false},
        {Short(folder, std::string(251, 'r') + ".jpg", dead), false, false},
    };
    TestEnv_WriteFile(folder + "/target", "kept");
    for (const Case &c : cases) {
        const std::string path = folder + "/" + c.name;
        if (c.link) {
            ASSERT_EQ(symlink("target", path.c_str()), 0);
        } else {
            TestEnv_WriteFile(path, "half a picture");
        }
    }
    char16_t wide[1024];
    ASSERT_GE(Str_Utf8ToWide(wide, (folder + "/picture.png").c_str(), 1024), 0);
    ASSERT_EQ(MT_WriteWholeFile(wide, 4, "\x89PNG"), 4);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    for (const Case &c : cases) {
        EXPECT_EQ(Exists(folder + "/" + c.name), !c.taken) << c.name;
    }
    EXPECT_EQ(TestEnv_ReadFile(folder + "/picture.png"), "\x89PNG");
    EXPECT_EQ(TestEnv_ReadFile(folder + "/target"), "kept");
}

}  // namespace
