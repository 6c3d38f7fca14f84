/*
 * These tests write PSD files into the test home folder and read them back through Im_ReadPsd. A
 * fixture builds a valid file whose pixel values can be computed again from channel, x and y, so
 * accepted files are checked pixel by pixel. Other tests change a field, a length or the file size
 * and expect a null result. The last one also bounds the memory a refused read may use, measured
 * in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/psd_fixture.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

std::u16string W(const std::string &s) {
    char16_t buffer[2048];
    Str_Utf8ToWide(buffer, s.c_str(), 2048);
    return buffer;
}

// Owns the pixels of one read and frees them on scope exit, also when a fatal assertion returns
// early. The sizes and dpi start at -1, so a 0 found later was written by the reader.
struct Read {
    im_rgba8_t *pixels = nullptr;
    int32_t width = -1, height = -1, dpi = -1;
    ~Read() {
        if (pixels) {
            Mem_Free(pixels);
        }
    }
};

class PsdRead : public ::testing::Test {
  protected:
    std::string home = TestEnv_Home();
    std::string Save(const std::string &bytes, const std::string &name = "in.psd") {
        std::string path = home + "/" + name;
        TestEnv_WriteFile(path, bytes);
        return path;
    }
    // Use a fresh Read for each call: the pixel pointer is overwritten without freeing an earlier
    // one.
    void ReadBytes(Read &r, const std::string &bytes) {
        std::string path = Save(bytes);
        r.pixels = (im_rgba8_t *)Im_ReadPsd(W(path).c_str(), &r.width, &r.height, &r.dpi, 0);
    }
    // The local Read frees the picture if a file that ought to be refused is read after all.
    bool Refused(const std::string &bytes) {
        Read r;
        ReadBytes(r, bytes);
        return r.pixels == nullptr;
    }
};

// Every pixel as the fixture made it; alpha from channel 3 or 255.
void ExpectFixturePixels(const PsdFixture &f, const Read &r) {
    ASSERT_NE(r.pixels, nullptr);
    ASSERT_EQ(r.width, (int32_t)f.width);
    ASSERT_EQ(r.height, (int32_t)f.height);
    for (uint32_t y = 0; y < f.height; y++) {
        for (uint32_t x = 0; x < f.width; x++) {
            const im_rgba8_t &p = r.pixels[y * f.width + x];
            ASSERT_EQ(p.r, PsdFixture::Value(0, x, y));
            ASSERT_EQ(p.g, PsdFixture::Value(1, x, y));
            ASSERT_EQ(p.b, PsdFixture::Value(2, x, y));
            ASSERT_EQ(p.a, f.channels == 4 ? PsdFixture::Value(3, x, y) : 255);
        }
    }
}

TEST_F(PsdRead, RawAndPackBitsWithThreeAndFourChannels) {
    for (uint16_t compression : {0, 1}) {
        for (uint16_t channels : {3, 4}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << " channels " << channels);
            PsdFixture f;
            f.compression = compression;
            f.channels = channels;
            // A PackBits literal carries at most 128 bytes, so 300 literal bytes need three
            // packets, such as 128 + 128 + 44.
            f.width = 300; // rows longer than one literal
            f.height = 4;
            // Neither section matters to the pixels; filling them makes the reader step over both
            // by their stored lengths.
            f.color_data = "abc";
            f.layers = std::string(10, 'L');
            Read r;
            ReadBytes(r, f.Build());
            ExpectFixturePixels(f, r);
            // With no resolution resource the reader still writes dpi, replacing the initial -1 by
            // 0.
            EXPECT_EQ(r.dpi, 0);
        }
    }
}

TEST_F(PsdRead, Q14FlagPremultiplies) {
    PsdFixture f;
    f.channels = 4;
    std::string path = Save(f.Build());
    int32_t w = 0, h = 0;
    // With IM_Q14 the returned buffer holds im_q14_t pixels, hence the other cast. The null dpi
    // pointer shows that this output is optional.
    im_q14_t *q = (im_q14_t *)Im_ReadPsd(W(path).c_str(), &w, &h, nullptr, IM_Q14);
    ASSERT_NE(q, nullptr);
    for (uint32_t y = 0; y < f.height; y++) {
        for (uint32_t x = 0; x < f.width; x++) {
            im_rgba8_t p = {PsdFixture::Value(0, x, y), PsdFixture::Value(1, x, y), PsdFixture::Value(2, x, y),
                            PsdFixture::Value(3, x, y)};
            im_q14_t e = Im_PremultiplyPixel(p);
            const im_q14_t &g = q[y * f.width + x];
            ASSERT_TRUE(g.r == e.r && g.g == e.g && g.b == e.b && g.a == e.a);
        }
    }
    Mem_Free(q);
}

TEST_F(PsdRead, ResourcesAreReadOrSkipped) {
    PsdFixture f;
    // A thumbnail header, a long odd-sized name, an odd data size, then the
    // resolution: everything before it must be skipped exactly.
    std::string thumb;
    // Six 32-bit and two 16-bit fields make 28 bytes; with the 9 data bytes the resource is 37
    // long. The format pads odd data to an even length, so a reader that forgets the pad byte
    // loses the next header.
    for (int i = 0; i < 6; i++) {
        PsdFixture::U32(thumb, 7);
    }
    PsdFixture::U16(thumb, 24);
    PsdFixture::U16(thumb, 1);
    thumb += "JPEGDATA1";
    f.resources = PsdFixture::Resource(1036, "", thumb) + PsdFixture::Resource(1000, std::string(200, 'n'), "xyz") +
                  PsdFixture::Resource(1005, "r", PsdFixture::Resolution(300, 72));
    Read r;
    ReadBytes(r, f.Build());
    ExpectFixturePixels(f, r);
    // The two numbers given to Resolution differ, so 72 shows that the second is the one reported.
    EXPECT_EQ(r.dpi, 72);
}

TEST_F(PsdRead, PackBitsControlBytes) {
    PsdFixture f;
    f.width = 10;
    f.height = 1;
    // Per channel: a run of 4, the no-op -128, a run of 3, a literal of 3.
    std::string row;
    // A negative control byte n repeats the next byte 1 - n times: -3 gives four, -2 gives three.
    // A non-negative n copies n + 1 bytes, so 2 copies "xyz". Together 4 + 3 + 3 fill the width of
    // 10.
    row += (char)-3;
    row += 'A';
    row += (char)-128;
    row += (char)-2;
    row += 'B';
    row += (char)2;
    row += "xyz";
    f.packed_rows = {row, row, row};
    Read r;
    ReadBytes(r, f.Build());
    ASSERT_NE(r.pixels, nullptr);
    const char *expect = "AAAABBBxyz";
    for (int x = 0; x < 10; x++) {
        EXPECT_EQ(r.pixels[x].r, (uint8_t)expect[x]);
        // Blue is the last row stored, so it comes out right only if the rows before it were
        // consumed to their exact length.
        EXPECT_EQ(r.pixels[x].b, (uint8_t)expect[x]);
    }
}

TEST_F(PsdRead, SizeLimits) {
    // The limits are not symmetrical: a width must stay below 20000, while a height may reach it.
    // 0xFFFFFFFF would be -1 if taken as signed.
    struct Case {
        uint32_t width, height;
        bool read;
    } cases[] = {{19999, 1, true}, {20000, 1, false}, {1, 20000, true}, {1, 20001, false}, {0, 1, false},
                 {1, 0, false},    {0xFFFFFFFF, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        PsdFixture f;
        f.width = c.width;
        f.height = c.height;
        if (!c.read) {
            // Each row is a literal of one byte. The explicit length 2 is needed because a plain C
            // string would end at the leading zero.
            f.packed_rows = {std::string("\x00x", 2), std::string("\x00y", 2), std::string("\x00z", 2)};
        }
        Read r;
        ReadBytes(r, f.Build());
        EXPECT_EQ(r.pixels != nullptr, c.read);
        if (c.read) {
            ExpectFixturePixels(f, r);
        }
    }
}

// Each case breaks one thing of a valid file; every one must be refused.
TEST_F(PsdRead, MalformedFilesAreRefused) {
    // In the packed rows the control byte decides: 4 announces five literal bytes, 3 four, 5 six,
    // and 0x81, which is -127, a run of 128. The literals are split after the escape because a
    // following letter from a to f would be read as another hex digit.
    struct Case {
        const char *what;
        std::function<void(PsdFixture &)> edit;
    } cases[] = {
        {"signature", [](PsdFixture &f) { f.signature = "8BPB"; }},
        {"version 2", [](PsdFixture &f) { f.version = 2; }},
        {"two channels", [](PsdFixture &f) { f.channels = 2; }},
        {"five channels", [](PsdFixture &f) { f.channels = 5; }},
        {"16 bits", [](PsdFixture &f) { f.depth = 16; }},
        {"CMYK", [](PsdFixture &f) { f.mode = 4; }},
        {"greyscale", [](PsdFixture &f) { f.mode = 1; }},
        {"compression 2", [](PsdFixture &f) { f.compression = 2; }},
        {"one byte appended", [](PsdFixture &f) { f.tail = "!"; }},
        {"row too short", [](PsdFixture &f) { f.packed_rows = {"\x03" "abcd", "\x04" "abcde", "\x04" "abcde"}; }},
        {"row too long", [](PsdFixture &f) { f.packed_rows = {"\x05" "abcdef", "\x04" "abcde", "\x04" "abcde"}; }},
        {"run past the row", [](PsdFixture &f) { f.packed_rows = {"\x81" "a", "\x04" "abcde", "\x04" "abcde"}; }},
        {"literal past the data", [](PsdFixture &f) { f.height = 1; f.packed_rows = {"\x10" "abcde", "\x04" "abcde", "\x04" "abcde"}; }},
        {"negative row count", [](PsdFixture &f) { f.height = 1; f.packed_rows = {"\x04" "abcde", "\x04" "abcde", "\x04" "abcde"}; f.row_counts = {-6, 6, 6}; }},
        {"row count above the data", [](PsdFixture &f) { f.height = 1; f.packed_rows = {"\x04" "abcde", "\x04" "abcde", "\x04" "abcde"}; f.row_counts = {6, 6, 40000}; }},
        {"row count 0x7FFF", [](PsdFixture &f) { f.height = 1; f.packed_rows = {"\x04" "abcde", "\x04" "abcde", "\x04" "abcde"}; f.row_counts = {0x7FFF, 6, 6}; }},
        {"resource past its section", [](PsdFixture &f) { f.resources = PsdFixture::Resource(1005, "", PsdFixture::Resolution(72, 72)); f.resources.resize(f.resources.size() - 4); }},
        {"resource size huge", [](PsdFixture &f) { f.resources = "8BIM\x03\xED"; f.resources += std::string(2, '\0'); f.resources += "\xFF\xFF\xFF\xF0"; f.resources += std::string(16, '\0'); }},
        {"resource name past the section", [](PsdFixture &f) { f.resources = "8BIM\x03\xED\xFF"; }},
        {"half a resource header", [](PsdFixture &f) { f.resources = "8BI"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PsdFixture f;
        c.edit(f);
        EXPECT_TRUE(Refused(f.Build()));
    }
    // Section lengths that point far beyond the file, read as unsigned.
    for (size_t field : {26u, 30u}) {
        // The file header takes 26 bytes. The colour data length follows at 26 and, as that
        // section is empty here, the resource section length at 30.
        SCOPED_TRACE(testing::Message() << "length field at " << field);
        PsdFixture f;
        std::string bytes = f.Build();
        // Read as signed this would be -2, and the value below the smallest 32-bit integer; either
        // would move the read position backwards.
        bytes.replace(field, 4, "\xFF\xFF\xFF\xFE");
        EXPECT_TRUE(Refused(bytes));
        bytes.replace(field, 4, std::string("\x80\x00\x00\x00", 4));
        EXPECT_TRUE(Refused(bytes));
    }
}

TEST_F(PsdRead, EveryTruncationIsRefused) {
    for (uint16_t compression : {0, 1}) {
        PsdFixture f;
        f.compression = compression;
        f.channels = 4;
        f.resources = PsdFixture::Resource(1005, "", PsdFixture::Resolution(96, 96));
        std::string bytes = f.Build();
        // The whole file must be accepted first, otherwise the refusals below would prove nothing
        // about the cut.
        ASSERT_FALSE(Refused(bytes));
        // Starts at 0, so the empty file is covered, and ends with just the last byte missing.
        for (size_t n = 0; n < bytes.size(); n++) {
            ASSERT_TRUE(Refused(bytes.substr(0, n))) << "cut at " << n << " of " << bytes.size();
        }
    }
}

TEST_F(PsdRead, NotAFile) {
    EXPECT_EQ(Im_ReadPsd(W(home + "/missing.psd").c_str(), nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(Im_ReadPsd(W(home).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
    std::string fifo = home + "/pipe.psd";
    // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Im_ReadPsd(W(fifo).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
}

// A small file announcing the largest picture must be refused before the
// picture's 1.6 GB are taken. Run in a child so that the peak resident size
// measured is this read's alone.
TEST_F(PsdRead, HugeHeaderOnTinyFileAllocatesNoPicture) {
    // A row of 19999 pixels needs at least 157 packets of two bytes, 314 in all, which makes 316 a
    // believable count. Two bytes can unpack to no more than 128 pixels.
    struct Case {
        uint16_t compression;
        int channels;
        int row_count;    // PackBits: every row's byte count
        size_t data;      // bytes after the table (or after the compression)
    } cases[] = {
        {0, 3, 0, 100000},          // raw rows far short of the picture
        {1, 3, 316, 3000},          // plausible rows, but the file holds few of them
        {1, 4, 316, 3000},
        {1, 3, 2, 3 * 20000 * 2},   // every row present, but too short to make its width
    };
    for (const Case &c : cases) {
        // The header and empty sections of a small file, then the size of the
        // largest picture patched in: 40 bytes up to the compression field.
        PsdFixture f;
        f.compression = c.compression;
        f.channels = (uint16_t)c.channels;
        std::string prefix = f.Build().substr(0, 40);
        // Height and width sit at offset 14, after the signature (4), version (2), reserved bytes
        // (6) and channel count (2). Both are big-endian: 0x4E20 is 20000 and 0x4E1F is 19999.
        prefix.replace(14, 8, std::string("\x00\x00\x4E\x20\x00\x00\x4E\x1F", 8)); // 20000 high, 19999 wide
        if (c.compression == 1) {
            // PackBits data begins with one 16-bit count for each row of each channel, so three
            // channels give 60000 counts or 120000 bytes.
            for (int i = 0; i < c.channels * 20000; i++) {
                PsdFixture::U16(prefix, (uint32_t)c.row_count);
            }
            prefix += std::string(c.data, '\x81');
        } else {
            prefix += std::string(c.data, 'x');
        }
        std::string path = Save(prefix, "huge.psd");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            void *p = Im_ReadPsd(W(path).c_str(), nullptr, nullptr, nullptr, 0);
            getrusage(RUSAGE_SELF, &after);
            // Linux gives ru_maxrss in kilobytes, so the bound below is 100 MB, far under the
            // 19999 * 20000 * 4 bytes of the full picture.
            long grown_kb = after.ru_maxrss - before.ru_maxrss;
            // _exit leaves at once, so the child neither runs the remaining tests nor flushes
            // output buffers copied from the parent.
            _exit(p == nullptr && grown_kb < 100 * 1024 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal fails here too, because WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "compression " << c.compression;
    }
}

} // namespace
