// Files and pictures from outside that are not what their names promise: a
// folder, a FIFO or a huge file under a text file's name, recent files with
// times no clock gave, and pictures on the clipboard that cannot or must not
// be taken. Each is refused with a
// reason; nothing waits for a writer or takes the machine's memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "utilities/file.h"
#include "utilities/im_apart.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "utilities/mt_file.h"
#include "utilities/mt_variable.h"

namespace {

std::u16string W(const std::string &s) {
    char16_t buffer[4096];
    EXPECT_GE(Str_Utf8ToWide(buffer, s.c_str(), 4096), 0);
    return buffer;
}

typedef std::string (*reader_t)(const char16_t *path);

std::string ReadText(const char16_t *path) {
    char *text = MT_ReadTextFile(path);
    std::string out = text ? text : "<null>";
    Heap_LockedFree(text);
    return out;
}

std::string MapBytes(const char16_t *path) {
    int64_t size = 0;
    void *view = MT_MapFilePart(path, &size, 0);
    std::string out = view ? std::string((const char *)view, (size_t)size) : "<null>";
    if (view) {
        MT_UnmapFile(view);
    }
    return out;
}

// What `reader` makes of `path`, given a bounded time, after which a
// reader held in open() by a FIFO is released through the FIFO's other end.
std::string Within(const std::string &path, reader_t reader) {
    std::u16string wide = W(path);
    std::future<std::string> answer = std::async(std::launch::async, [&] { return reader(wide.c_str()); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "opening " << path << " waited for a writer";
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        answer.get();
        if (fd >= 0) {
            close(fd);
        }
        return "<hung>";
    }
    return answer.get();
}

TEST(OddFiles, OnlyARegularFileIsReadAndATextFileOnlyUpToItsLimit) {
    std::string home = TestEnv_Home();
    std::string folder = home + "/shortcuts.json", fifo = home + "/swatches.json", huge = home + "/huge.json",
                limit = home + "/limit.json", plain = home + "/plain.json";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: the size is real, the disk holds nothing.
    ASSERT_EQ(truncate((TestEnv_WriteFile(huge, ""), huge).c_str(), (off_t)MT_TEXT_FILE_LIMIT + 1), 0);
    ASSERT_EQ(truncate((TestEnv_WriteFile(limit, ""), limit).c_str(), (off_t)MT_TEXT_FILE_LIMIT), 0);
    TestEnv_WriteFile(plain, "{\r\n\"a\": 1}\n");
    struct Case {
        std::string path;
        std::string text;
        std::string bytes;
    } cases[] = {
        {folder, "<null>", "<null>"},
        {fifo, "<null>", "<null>"},
        {huge, "<null>", std::string((size_t)MT_TEXT_FILE_LIMIT + 1, '\0')},
        {home + "/missing.json", "<null>", "<null>"},
        {plain, "{\n\"a\": 1}\n", "{\r\n\"a\": 1}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Within(c.path, ReadText), c.text);
        EXPECT_TRUE(Within(c.path, MapBytes) == c.bytes) << "mapped differently";
    }
    // A file of exactly the limit is still read: its zeros end the text.
    EXPECT_EQ(Within(limit, ReadText), "");
}

// What `reader` makes of `path` in a child process, so that a reader that
// never returns is ended instead of holding the test.
std::string InChild(const std::string &path, reader_t reader) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "<no pipe>";
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::string text = reader(W(path).c_str());
        ssize_t ignored = write(pipe_fds[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string out;
    bool ended = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
        ended = n <= 0;
        out.append(buffer, n > 0 ? (size_t)n : 0);
    }
    close(pipe_fds[0]);
    if (!ended) {
        kill(child, SIGKILL);
        out = "<hung>";
    }
    waitpid(child, nullptr, 0);
    return out;
}

// A regular file that holds less than its size says (one that shrinks while
// it is read; the system's own files do it always) gives what it holds.
TEST(OddFiles, AFileHoldingLessThanItsSizeIsReadToItsEnd) {
    const std::string path = "/sys/devices/system/cpu/online";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    std::string held;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = fgetc(f)) != EOF;) {
        held += (char)c;
    }
    fclose(f);
    ASSERT_LT((off_t)held.size(), st.st_size) << "this system's file holds what it claims";
    EXPECT_EQ(InChild(path, ReadText), held);
}

// ---- the recent files ---------------------------------------------------------

TEST(OddFiles, RecentFileTimesAreBroughtIntoRange) {
    std::string home = TestEnv_Home();
    const int64_t now = (int64_t)time(nullptr);
    struct Case {
        const char *stored;
        int64_t low, high;  // the time in effect lies between
    } cases[] = {
        {"1700000000", 1700000000, 1700000000},
        {"-9223372036854775808", 0, 0},
        {"-5", 0, 0},
        {"99999999999999999999", now, now + 60},
        {"later", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        File_HistoryClear();
        TestEnv_WriteFile(home + "/recent.cvl", "");
        char16_t path[FILE_HISTORY_PATH_SIZE];
        ASSERT_GE(Str_Utf8ToWide(path, (home + "/recent.cvl").c_str(), FILE_HISTORY_PATH_SIZE), 0);
        MT_SetVariable("file_history_path_0", path);
        MT_SetVariableString("file_history_time_0", c.stored);
        File_HistoryLoad();
        ASSERT_EQ(File_HistoryCount(), 1);
        EXPECT_GE(file_history.next->time, c.low);
        EXPECT_LE(file_history.next->time, c.high);
    }
    File_HistoryClear();
}

// ---- pictures on the clipboard ---------------------------------------------

// Less than the 32 MB the pixels of a 2000 x 2000 picture take.
int64_t SmallMachine(void) { return 16ll << 20; }

TEST(OddFiles, AClipboardPictureIsTakenUnderTheLimitsOfAPictureFile) {
    std::string red_and_clear = std::string("\x00\xFF\x00\x00\xFF\x00\x00\x00\x00", 9);
    struct Case {
        const char *name;
        std::string png;
        bool small_machine;
        int error;
    } cases[] = {
        {"a picture", TestPng_Rgba(2, 1, red_and_clear), false, 0},
        {"damaged rows", TestPng_Rgba(2, 1, "").substr(0, 40) + std::string(40, 'x'), false,
         ERR_COULD_NOT_READ_FROM_FILE},
        {"wider than any picture", TestPng_Rgba(30001, 1, std::string(1, '\0')), false, ERR_IMAGE_TOO_BIG},
        {"more than the machine holds", TestPng_Rgba(2000, 2000, std::string(2000 * 8001, '\0')), true,
         ERR_IMAGE_TOO_BIG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Im_SetMemoryQuery(c.small_machine ? SmallMachine : nullptr);
        int32_t width = 0, height = 0;
        int error = 12345;
        im_q14_t *pixels = Win_ClipboardReadPng(c.png.data(), (int64_t)c.png.size(), &width, &height, &error);
        Im_SetMemoryQuery(nullptr);
        EXPECT_EQ(error, c.error) << Std_ErrorText(error);
        EXPECT_EQ(pixels != nullptr, c.error == 0);
        if (pixels) {
            ASSERT_EQ(width, 2);
            ASSERT_EQ(height, 1);
            EXPECT_EQ(pixels[0].a, 16384);
            EXPECT_EQ(pixels[0].r, 16384);  // premultiplied full red
            EXPECT_EQ(pixels[1].a, 0);
            Heap_LockedFree(pixels);
        }
    }
}

// ---- pictures weighed before they are read --------------------------------

const int64_t GB = 1ll << 30;

TEST(OddFiles, WhatAMachineAllowsOnePicture) {
    struct Case {
        uint64_t physical, available;
        int64_t allowed;
    } cases[] = {
        {16 * GB, 12 * GB, 8 * GB},  // half of the memory, although more is free
        {16 * GB, 3 * GB, 3 * GB},   // no more than is free
        {25 * GB, 19 * GB, 25 * GB / 2},
        {0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Im_PictureMemoryLimit(c.physical, c.available), c.allowed) << c.physical << " " << c.available;
    }
}

// An 8-bit RGBA PNG of `side` x `side` pixels whose data holds one row and
// then zeros: as much data as a header reader asks of a picture that size,
// none of it the picture's.
std::string ClaimingPng(uint32_t side) {
    std::string row(1 + 4 * (size_t)side, '\0');
    uLongf size = compressBound((uLong)row.size());
    std::string data(size, '\0');
    compress((Bytef *)&data[0], &size, (const Bytef *)row.data(), (uLong)row.size());
    data.resize(size);
    int64_t raw = (int64_t)side * (1 + 4 * (int64_t)side);
    data.resize((size_t)(raw / 1000), '\0');
    return "\x89PNG\r\n\x1a\n" + TestPng_Chunk("IHDR", TestPng_Header(side, side)) + TestPng_Chunk("IDAT", data) +
           TestPng_Chunk("IEND", "");
}

// A machine of 16 GB with 12 GB free: 8 GB for one picture.
int64_t SixteenGigabytes(void) { return Im_PictureMemoryLimit(16 * GB, 12 * GB); }

// Pictures whose headers claim a size their few bytes never hold: only the
// header is weighed, at the bytes per pixel of what the picture becomes.
TEST(OddFiles, APictureIsWeighedFromItsHeaderBeforeItIsRead) {
    std::string home = TestEnv_Home();
    struct Case {
        uint32_t side;
        bool layer;  // read as working pixels, which a layer's tiles fill from
        bool too_big;
    } cases[] = {
        {30000, true, true},    // 7.2 GB, and as much again for the layer
        {24000, true, true},    // 4.6 GB twice does not
        {22000, true, false},   // 3.9 GB twice still fits in 8 GiB
        {30000, false, false},  // 8-bit rows: 3.6 GB
    };
    Im_SetMemoryQuery(SixteenGigabytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << (c.layer ? " as a layer" : " as 8-bit rows"));
        std::string png = ClaimingPng(c.side);
        std::string path = home + "/claims.png";
        TestEnv_WriteFile(path, png);
        char16_t wide[1024];
        ASSERT_GE(Str_Utf8ToWide(wide, path.c_str(), 1024), 0);
        int error = 12345;
        int32_t width = 0, height = 0;
        void *pixels = Im_LoadFileWithError(wide, &width, &height, nullptr, c.layer ? IM_Q14 : 0, &error);
        EXPECT_EQ(pixels, nullptr);
        Mem_Free(pixels);
        // Too big, or weighed and then found short of rows.
        EXPECT_EQ(error, c.too_big ? ERR_IMAGE_TOO_BIG : ERR_COULD_NOT_READ_FROM_FILE) << Std_ErrorText(error);
        if (c.layer) {
            error = 12345;
            im_q14_t *pasted = Win_ClipboardReadPng(png.data(), (int64_t)png.size(), &width, &height, &error);
            EXPECT_EQ(pasted, nullptr);
            Heap_LockedFree(pasted);
            EXPECT_EQ(error, c.too_big ? ERR_IMAGE_TOO_BIG : ERR_COULD_NOT_READ_FROM_FILE) << Std_ErrorText(error);
        }
    }
    Im_SetMemoryQuery(nullptr);
}

}  // namespace
