/*
 * Runs the MT_ file calls against real files in a folder named f under the test home, and checks
 * both what they return and what is left on disk. Paths are put together as UTF-8 strings, pass
 * through W to reach the calls as UTF-16, and come back through N to be compared. SetUp makes the
 * folder before each test, and the tests build everything else they need below it. The listing
 * test expects that folder to be empty at its start, so nothing may be left there beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"

namespace {

std::u16string W(const std::string &s) {
    // The 4096 passed below counts char16_t units, not bytes: sizeof here would give 8192 and
    // allow a write past the end.
    char16_t buffer[4096];
    EXPECT_GE(Str_Utf8ToWide(buffer, s.c_str(), 4096), 0);
    return buffer;
}

std::string N(const char16_t *s) {
    char buffer[4096];
    Str_WideToUtf8(buffer, s, sizeof(buffer));
    return buffer;
}

struct FilesTest : ::testing::Test {
    void SetUp() override {
        root = TestEnv_Home() + "/f";
        mkdir(root.c_str(), 0700);
    }
    std::vector<std::string> List(const std::string &pattern, int flags) {
        // Starts at -1 so that a call that never sets the count fails the comparison below, even
        // when the list is empty.
        int count = -1;
        char16_t **list = MT_ListFolder(W(pattern).c_str(), &count, flags);
        std::vector<std::string> names;
        for (int i = 0; list && list[i]; i++) {
            names.push_back(N(list[i]));
        }
        EXPECT_EQ(count, (int)names.size());
        // The names are copied into strings by now, so one free of the list is enough here.
        Heap_LockedFree(list);
        // A folder is read in no fixed order. Sorting by bytes puts capitals first, so C.CVL comes
        // before a.cvl.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string root;
};

TEST_F(FilesTest, ListFolderByFlagsAndPattern) {
    EXPECT_TRUE(List(root + "/*", 0).empty());
    TestEnv_WriteFile(root + "/a.cvl", "1");
    TestEnv_WriteFile(root + "/b caf\xc3\xa9.png", "2");
    TestEnv_WriteFile(root + "/C.CVL", "3");
    mkdir((root + "/sub").c_str(), 0700);
    EXPECT_EQ(List(root + "/*", 0),
              (std::vector<std::string>{root + "/C.CVL", root + "/a.cvl", root + "/b caf\xc3\xa9.png"}));
    // Flag 1 adds folders to the three files, 3 leaves only the folders, and 2 alone leaves
    // nothing.
    EXPECT_EQ(List(root + "/*", 1).size(), 4u);
    EXPECT_EQ(List(root + "/*", 3), std::vector<std::string>{root + "/sub"});
    EXPECT_TRUE(List(root + "/*", 2).empty());
    // Names keep their case on this file system.
    EXPECT_EQ(List(root + "/*.cvl", 0), std::vector<std::string>{root + "/a.cvl"});
}

TEST_F(FilesTest, UniqueFileNameTakesTheFirstFreeNumber) {
    TestEnv_WriteFile(root + "/untitled-0001.cvl", "");
    // The call shortens this text in place, so it needs a writable string of its own.
    std::u16string folder = W(root + "//");
    char16_t out[261];
    ASSERT_NE(MT_UniqueFileName(out, folder.data(), u"untitled-%.4i.cvl"), nullptr);
    EXPECT_EQ(N(out), root + "/untitled-0002.cvl");
    // Read through c_str because the string's own size still counts the separators that were cut
    // off.
    EXPECT_EQ(N(folder.c_str()), root);  // trailing separators removed in the caller's text
}

TEST_F(FilesTest, WriteMapAndReadBack) {
    std::u16string path = W(root + "/data.bin");
    std::string bytes = "line one\r\nline two\n";
    EXPECT_EQ(MT_WriteFile(path.c_str(), (int64_t)bytes.size(), bytes.data()), (int64_t)bytes.size());
    int32_t size = 0;
    void *view = MT_MapFile(path.c_str(), &size);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(size, (int32_t)bytes.size());
    EXPECT_EQ(std::string((const char *)view, size), bytes);
    MT_UnmapFile(view);
    int64_t size64 = 0;
    // Asks for 4 bytes of the 19, yet the size reported is that of the whole file; only the 4
    // requested may be read.
    view = MT_MapFilePart(path.c_str(), &size64, 4);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(size64, (int64_t)bytes.size());
    EXPECT_EQ(std::string((const char *)view, 4), "line");
    MT_UnmapFile(view);
    char *text = MT_ReadTextFile(path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "line one\nline two\n");
    Heap_LockedFree(text);

    TestEnv_WriteFile(root + "/empty", "");
    EXPECT_EQ(MT_MapFile(W(root + "/empty").c_str(), &size), nullptr);
    // size still held 19 from the first mapping, so this shows that a refused mapping sets it to
    // 0.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(MT_WriteFile(W(root + "/missing/x").c_str(), 1, "x"), -1);
    EXPECT_EQ(MT_ReadTextFile(W(root + "/missing/x").c_str()), nullptr);
}

TEST_F(FilesTest, FileTimeAndDirectoryTest) {
    TestEnv_WriteFile(root + "/t", "x");
    struct utimbuf times = {100, 100};
    ASSERT_EQ(utime((root + "/t").c_str(), &times), 0);
    EXPECT_EQ(MT_GetFileTime(W(root + "/t").c_str()), 100);
    // A missing file gives 0, the same value as a file dated at the epoch.
    EXPECT_EQ(MT_GetFileTime(W(root + "/nothing").c_str()), 0);
    EXPECT_TRUE(MT_IsDirectory(W(root).c_str()));
    EXPECT_FALSE(MT_IsDirectory(W(root + "/t").c_str()));
}

// Files go, then the folder; a subfolder is not entered and keeps its
// folder; a link is removed as the link it is, never followed.
TEST_F(FilesTest, DeleteFolderRemovesFlatFoldersAndNeverFollowsALink) {
    auto Exists = [](const std::string &path) {
        struct stat st;
        // lstat looks at the link itself; stat would report a link without a target as gone.
        return lstat(path.c_str(), &st) == 0;
    };
    std::string flat = root + "/flat", deep = root + "/deep", outside = root + "/outside";
    mkdir(flat.c_str(), 0700);
    mkdir(deep.c_str(), 0700);
    mkdir((deep + "/inner").c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    TestEnv_WriteFile(outside + "/kept", "k");
    TestEnv_WriteFile(flat + "/1", "");
    TestEnv_WriteFile(flat + "/.hidden", "");
    ASSERT_EQ(symlink((outside + "/kept").c_str(), (flat + "/to_file").c_str()), 0);
    TestEnv_WriteFile(deep + "/1", "");
    TestEnv_WriteFile(deep + "/inner/2", "");

    // A trailing separator is the same folder; hidden files and links to
    // files are files of the folder.
    EXPECT_TRUE(MT_DeleteFolder(W(flat + "/").c_str()));
    EXPECT_FALSE(Exists(flat));
    EXPECT_TRUE(Exists(outside + "/kept")) << "a link's target stays";

    // False does not mean untouched: the folder's own file is deleted although the folder has to
    // stay.
    EXPECT_FALSE(MT_DeleteFolder(W(deep).c_str()));
    EXPECT_FALSE(Exists(deep + "/1"));
    EXPECT_TRUE(Exists(deep + "/inner/2"));
    EXPECT_TRUE(MT_IsDirectory(W(deep).c_str()));

    // A link to a folder inside is a folder: not entered, the folder stays.
    std::string holder = root + "/holder";
    mkdir(holder.c_str(), 0700);
    ASSERT_EQ(symlink(outside.c_str(), (holder + "/to_folder").c_str()), 0);
    EXPECT_FALSE(MT_DeleteFolder(W(holder).c_str()));
    EXPECT_TRUE(Exists(holder + "/to_folder"));
    EXPECT_TRUE(Exists(outside + "/kept"));

    // A path that is itself a link to a folder deletes nothing through it.
    std::string link = root + "/link";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    EXPECT_FALSE(MT_DeleteFolder(W(link).c_str()));
    // With a trailing slash the system resolves the link to its folder, so a link check made on
    // the unstripped path would miss it.
    EXPECT_FALSE(MT_DeleteFolder(W(link + "/").c_str()));
    EXPECT_TRUE(Exists(outside + "/kept"));
    EXPECT_TRUE(Exists(link));

    // Neither a file nor a missing path is a folder to delete.
    EXPECT_FALSE(MT_DeleteFolder(W(outside + "/kept").c_str()));
    EXPECT_TRUE(Exists(outside + "/kept"));
    EXPECT_FALSE(MT_DeleteFolder(W(root + "/missing").c_str()));
}

// A path over 260 units is refused, never cut to a shorter, other path.
TEST_F(FilesTest, OverlongPathsAreRefused) {
    // Comes to 301 units whatever the root's length, as long as the root is at most 300; beyond
    // that the unsigned subtraction wraps.
    std::string longname = root + "/" + std::string(300 - root.size(), 'n');
    std::string prefix = longname.substr(0, 260);
    EXPECT_EQ(MT_WriteFile(W(longname).c_str(), 1, "x"), -1);
    struct stat st;
    // A path cut to its first 260 units would have left a file under this name.
    EXPECT_NE(stat(prefix.c_str(), &st), 0);
    char16_t out[261];
    // The folder alone fits with 251 units; a separator and the 17 of untitled-0001.cvl bring it
    // to 269, over the limit.
    std::u16string folder = W(root + "/" + std::string(250 - root.size(), 'd'));
    EXPECT_EQ(MT_UniqueFileName(out, folder.data(), u"untitled-%.4i.cvl"), nullptr);
}

}  // namespace
