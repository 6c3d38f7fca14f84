/*
 * These tests drive the print module through its global state: the console queue, the history and
 * the last error. The fixture sets the flags and drains all three before each test, so an
 * expectation sees just what its own test printed. Printed text is then taken back out through
 * helpers that empty what they read, which is why a second take gives nothing.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/mt_path.h"

namespace {

// Copies the text and resets all three fields under print_lock, so a printing thread cannot append
// between the copy and the free. A null data pointer reads as an empty string.
std::string Take(print_buffer_t *buffer) {
    Spin_Lock(&print_lock);
    std::string text = buffer->data ? buffer->data : "";
    Heap_LockedFree(buffer->data);
    buffer->data = nullptr;
    buffer->length = buffer->capacity = 0;
    Spin_Unlock(&print_lock);
    return text;
}

std::string TakeError() {
    char *e = Print_TakeLastError();
    std::string text = e ? e : "<none>";
    Heap_LockedFree(e);
    return text;
}

struct PrintTest : ::testing::Test {
    void SetUp() override {
        home = TestEnv_Home();
        Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
        Take(&print_console_queue);
        Take(&print_console_history);
        TakeError();
    }
    std::string home;
};

TEST_F(PrintTest, TextsReachBothLogsAndErrorsBecomeTheLastError) {
    Print_Printf("%s=%i", "a", 5);
    Print_Printfln(" %ls", u"wide");
    Print_Output("<ERROR>broken");
    EXPECT_EQ(Take(&print_console_queue), "a=5 wide\n");
    EXPECT_EQ(Take(&print_console_history), "a=5 wide\n");
    Print_Output("<ERROR>first");
    Print_Output("<ERROR>second");
    // A later error replaces the earlier one, and taking it clears it.
    EXPECT_EQ(TakeError(), "Error: second");
    EXPECT_EQ(TakeError(), "<none>");
    Print_Output("<ERROR>third");
    EXPECT_EQ(TakeError(), "Error: third");
}

TEST_F(PrintTest, WithoutErrorFlagTheMarkerIsDropped) {
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    Print_Output("<ERROR>word");
    EXPECT_EQ(Take(&print_console_queue), "word");
    EXPECT_EQ(TakeError(), "<none>");
}

TEST_F(PrintTest, CaptureIsPerThreadAndErrorsBypassIt) {
    Print_BeginCapture();
    Print_BeginCapture();  // nested: one record
    Print_Output("mine ");
    std::thread other([] { Print_Output("theirs"); });
    other.join();
    Print_Output("<ERROR>oops");
    char *captured = Print_EndCapture();
    ASSERT_NE(captured, nullptr);
    EXPECT_STREQ(captured, "mine ");
    Heap_LockedFree(captured);
    // The nested begin added no level, so one end has already closed the capture.
    EXPECT_EQ(Print_EndCapture(), nullptr);
    EXPECT_EQ(Take(&print_console_queue), "theirs");
    EXPECT_EQ(TakeError(), "Error: oops");
}

TEST_F(PrintTest, BuffersStartAt1024AndDouble) {
    print_buffer_t b = {nullptr, 0, 0};
    Spin_Lock(&print_lock);
    Print_Append(&b, "x");
    EXPECT_EQ(b.capacity, 1024);
    std::string big(1023, 'y');  // 1 + 1023 + terminator = 1025 bytes
    Print_Append(&b, big.c_str());
    EXPECT_EQ(b.capacity, 2048);
    EXPECT_EQ(b.length, 1024);
    Spin_Unlock(&print_lock);
    Heap_LockedFree(b.data);
}

TEST_F(PrintTest, FileFlagAppendsToConsoleTxt) {
    char16_t folder[MT_PATH_SIZE];
    // The log folder must exist before its path is asked for and written to.
    MT_CreateFolders();
    ASSERT_NE(MT_GetPathEx(PATH_LOG, nullptr, folder), nullptr);
    Print_SetFlags(PRINT_FILE | PRINT_NO_STDOUT);
    Print_Printfln("line %d", 1);
    Print_Printfln("line %d", 2);
    EXPECT_EQ(TestEnv_ReadFile(home + "/Documents/Corvella/Log/console.txt"), "line 1\nline 2\n");
}

TEST(ErrorText, TableAndUnknownCodes) {
    EXPECT_STREQ(Std_ErrorText(ERR_FILE_IS_CORRUPT), "File is corrupt");
    EXPECT_STREQ(Std_ErrorText(-1003), "Could not open file");
    EXPECT_STREQ(Std_ErrorText(-1017), "Could not write to file (8)");
    EXPECT_STREQ(Std_ErrorText(-1053), "File is corrupt [8]");
    EXPECT_STREQ(Std_ErrorText(-3002), "Download latest version of Corvella to open this file");
    EXPECT_STREQ(Std_ErrorText(-4005), "Missing opening bracket '{'");
    EXPECT_STREQ(Std_ErrorText(-5007), "Bad image type");
    // Codes without a table entry, zero included, share one fallback text.
    EXPECT_STREQ(Std_ErrorText(0), "An unknown error occurred");
    EXPECT_STREQ(Std_ErrorText(-2), "An unknown error occurred");
}

}  // namespace
