// A new document from the clipboard takes the picture's size from another
// program's header, so the size is bounded before a document process
// starts. Another program offers the picture through xclip on a private X
// server; the started process is a stand-in that records its arguments.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/tools_fixture.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

#ifndef ARGV_RECORDER_PATH
#error "the tests need the path of the argument recorder"
#endif

namespace {

// A PNG signature and header chunk claiming a size; no pixels.
std::string PngHeader(uint32_t width, uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back((char)(v >> shift));
        }
    }
    png.append("\x08\x06\0\0\0", 5);
    return png;
}

class ClipboardDocumentTest : public ToolsTest {
  protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (!TestX11_StartXvfb() || access("/usr/bin/xclip", X_OK) != 0) {
            GTEST_SKIP() << "no Xvfb or xclip";
        }
        started = true;
        log = Path("argv.log");
        setenv("CORVELLA_ARGV_LOG", log.c_str(), 1);
        Str_WideCopy(com_process_executable, Wide(ARGV_RECORDER_PATH).c_str(), 4096);
    }
    void TearDown() override {
        unsetenv("CORVELLA_ARGV_LOG");
        if (started) {
            Win_ClipboardShutdown();
            TestX11_StopXvfb();
        }
        ToolsTest::TearDown();
    }
    bool LogWritten() {
        struct stat st;
        for (int i = 0; i < 5000 && stat(log.c_str(), &st) != 0; i++) {
            usleep(1000);
        }
        return stat(log.c_str(), &st) == 0;
    }
    bool started = false;
    std::string log;
};

TEST_F(ClipboardDocumentTest, APictureTooLargeToPasteMakesNoDocument) {
    struct {
        uint32_t width, height;
    } refused[] = {{0x7FFFFFFF, 3}, {3, 30001}, {0, 10}, {0x80000000u, 10}};
    for (const auto &c : refused) {
        ASSERT_TRUE(TestX11_XclipIn(home.path, "image/png", PngHeader(c.width, c.height)));
        TakeErrors();
        ASSERT_NE(Com_RunAction(ACTION_FILE_NEW_CLIPBOARD), 0);
        EXPECT_NE(TakeErrors().find("too large"), std::string::npos) << c.width << "x" << c.height;
        struct stat st;
        EXPECT_NE(stat(log.c_str(), &st), 0);
    }
    // A picture of a size that can be pasted starts a document of that size.
    ASSERT_TRUE(TestX11_XclipIn(home.path, "image/png", PngHeader(640, 480)));
    ASSERT_NE(Com_RunAction(ACTION_FILE_NEW_CLIPBOARD), 0);
    ASSERT_TRUE(LogWritten());
    std::string bytes = TestEnv_ReadFile(log);
    EXPECT_NE(bytes.find(std::string("--width\0" "640\0--height\0" "480\0", 24)), std::string::npos);
}

}  // namespace
