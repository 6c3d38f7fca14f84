#include <gtest/gtest.h>

#include <string.h>

#include "sys/sys.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/common/test_env.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace {

std::string N(const char16_t *s) {
    if (!s) {
        return "<null>";
    }
    char buffer[4096];
    Str_WideToUtf8(buffer, s, sizeof(buffer));
    return buffer;
}

std::string Path(int kind, const char16_t *name) {
    char16_t buffer[MT_PATH_SIZE] = u"";
    return N(MT_GetPathEx(kind, name, buffer));
}

bool IsDir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Paths, FoldersFollowTheUserDirectories) {
    std::string home = TestEnv_Home();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Path(PATH_LOG, u"panic.txt"), home + "/Documents/Corvella/Log/panic.txt");
    EXPECT_EQ(Path(PATH_DOCUMENTS, nullptr), home + "/Documents/Corvella");
    EXPECT_EQ(Path(PATH_RECOVERY, nullptr), home + "/.local/share/Corvella/Recovery/");
    EXPECT_EQ(Path(PATH_EXPORT, nullptr), home + "/Documents/Corvella/Export/");
    EXPECT_EQ(Path(PATH_PICTURES, nullptr), home + "/Pictures");
    EXPECT_EQ(Path(PATH_ONEDRIVE, nullptr), "<null>");
    EXPECT_EQ(Path(PATH_DROPBOX, nullptr), "<null>");
    std::string app = Path(PATH_APP, nullptr);
    EXPECT_EQ(app.back(), '/');

    // XDG settings win, including a renamed documents folder.
    mkdir((home + "/cfg").c_str(), 0700);
    TestEnv_WriteFile(home + "/cfg/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    EXPECT_EQ(Path(PATH_CONFIG, nullptr), home + "/Dokumente/Corvella/Config/");
    EXPECT_EQ(Path(PATH_RECOVERY, nullptr), home + "/data/Corvella/Recovery/");
}

TEST(Paths, TempFolderGetsExactlyOneSeparator) {
    TestEnv_Home();
    setenv("TMPDIR", "/tmp/", 1);
    EXPECT_EQ(Path(PATH_TEMP, nullptr), "/tmp/");
    setenv("TMPDIR", "/tmp", 1);
    EXPECT_EQ(Path(PATH_TEMP, u"cvl.mask"), "/tmp/cvl.mask");
}

TEST(Paths, TooLongIsRefusedNotCut) {
    TestEnv_Home();
    std::u16string name(300, u'x');
    EXPECT_EQ(Path(PATH_LOG, name.c_str()), "<null>");
}

// Document paths are compared and stored in one form: absolute, without
// "." and "..", never cut to another file's name.
TEST(Paths, FullPathsAreAbsoluteAndNormalised) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    const std::string here = cwd;
    const struct {
        std::u16string path;
        std::string full;  // "<null>": refused
    } cases[] = {
        {u"/a/b/../c", "/a/c"},
        {u"//a///./b/", "/a/b"},
        {u"/../..", "/"},
        {u"doc.cvl", here + "/doc.cvl"},
        {u"./x/../doc.cvl", here + "/doc.cvl"},
        {u"", "<null>"},
        {u"/" + std::u16string(300, u'x'), "<null>"},
    };
    for (const auto &c : cases) {
        char16_t out[MT_PATH_SIZE] = u"";
        std::string got = MT_FullPath(c.path.c_str(), out) ? N(out) : "<null>";
        EXPECT_EQ(got, c.full) << N(c.path.c_str());
    }
}

TEST(Paths, CreateFoldersMakesEveryFolderWithItsParents) {
    std::string home = TestEnv_Home();
    MT_CreateFolders();  // no Documents folder yet: made on the way
    for (const char *sub : {"/Documents/Corvella/Log", "/Documents/Corvella/Brush", "/Documents/Corvella/Color",
                            "/Documents/Corvella/Config", "/Documents/Corvella/Export",
                            "/.local/share/Corvella/Recovery"}) {
        EXPECT_TRUE(IsDir(home + sub)) << sub;
    }
}

TEST(Paths, DropboxFolderFromItsDescription) {
    std::string home = TestEnv_Home();
    mkdir((home + "/.dropbox").c_str(), 0700);
    TestEnv_WriteFile(home + "/.dropbox/info.json", "{\"personal\": {\"path\": \"/data/Dropbox \xc3\xa9\"}}");
    EXPECT_EQ(Path(PATH_DROPBOX, nullptr), "/data/Dropbox \xc3\xa9");
    TestEnv_WriteFile(home + "/.dropbox/info.json", "{\"business\": {}}");
    EXPECT_EQ(Path(PATH_DROPBOX, nullptr), "<null>");
    // A description far larger than any real one is not read at all.
    TestEnv_WriteFile(home + "/.dropbox/info.json",
                      "{\"personal\": {\"path\": \"/data/Dropbox\"}}" + std::string(200000, ' '));
    EXPECT_EQ(Path(PATH_DROPBOX, nullptr), "<null>");
}

}  // namespace

// The file manager and the drag target split what they are given at spaces,
// line ends and separators: every such byte of a name is escaped, and a name
// too long for the buffer is refused whole rather than cut to another path.
TEST(Paths, FileUriEscapesEveryByteThatCouldSplitIt) {
    struct Case {
        const char *path;
        const char *uri;
    } cases[] = {
        {"/home/a/b.cvl", "file:///home/a/b.cvl"},
        {"/a b/c\r\nd", "file:///a%20b/c%0D%0Ad"},
        {"/x,y;z?#%", "file:///x%2Cy%3Bz%3F%23%25"},
        {"/\xc3\xa9t\xc3\xa9", "file:///%C3%A9t%C3%A9"},
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_TRUE(Sys_FileUri(out, sizeof(out), c.path)) << c.path;
        EXPECT_STREQ(out, c.uri);
    }
    // Exactly fitting, and one byte short, with an escape at the end.
    const char *path = "/ab ";
    size_t need = strlen("file:///ab%20") + 1;
    char small[32];
    EXPECT_TRUE(Sys_FileUri(small, need, path));
    EXPECT_STREQ(small, "file:///ab%20");
    EXPECT_FALSE(Sys_FileUri(small, need - 1, path));
    EXPECT_FALSE(Sys_FileUri(small, 4, "/"));
}
