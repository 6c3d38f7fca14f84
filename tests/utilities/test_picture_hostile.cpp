// Pictures from outside can never crash or exhaust the program. Hostile
// files (the ones that once corrupted memory, crashed or took gigabytes)
// and mutations of small valid files go through every way a picture comes
// in: each gives a clean error or a correct picture, and memory stays
// bounded. A decoder helper that crashes, hangs or lies is survived too.
#include <errno.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/magick.h"
#include "utilities/im_apart.h"
#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

namespace {

// The capacity handed to the conversion is the array's own size in char16_t units. The return
// builds a string from the text up to the terminating zero, so nothing points into the stack
// buffer afterwards.
std::u16string Wide(const std::string &s) {
    char16_t buffer[2048];
    Str_Utf8ToWide(buffer, s.c_str(), 2048);
    return buffer;
}

// Only the low 16 bits are kept, so a wider value is cut without a sign of it. 30000 is 0x7530 and
// is appended as 30 75.
void Le16(std::string &s, uint32_t v) {
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
void Le32(std::string &s, uint32_t v) {
    // The low half goes first to keep the whole value little-endian; Be32 below has to take the
    // halves in the other order.
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}
void Be16(std::string &s, uint32_t v) {
    s += (char)((v >> 8) & 0xFF);
    s += (char)(v & 0xFF);
}
void Be32(std::string &s, uint32_t v) {
    Be16(s, v >> 16);
    Be16(s, v & 0xFFFF);
}

// ---------------------------------------------------------------------------
// Hostile files, each made here

std::string Tga(int id_length, int map_type, int type, int map_length, int map_bits, int width, int height,
                int depth, int descriptor) {
    // Appends an 18-byte header, with the map's first entry and the picture's origin left at zero.
    // Single-byte fields are cut to 8 bits, while the map length and the sides take 16. The caller
    // appends whatever the header promises, or less than it promises.
    std::string s;
    s += (char)id_length;
    s += (char)map_type;
    s += (char)type;
    Le16(s, 0);
    Le16(s, (uint32_t)map_length);
    s += (char)map_bits;
    Le16(s, 0);
    Le16(s, 0);
    Le16(s, (uint32_t)width);
    Le16(s, (uint32_t)height);
    s += (char)depth;
    s += (char)descriptor;
    return s;
}

// A bitmap information header (40 bytes).
std::string Dib(int32_t width, int32_t height, int bits, int compression, uint32_t colours) {
    // A negative height is kept as its two's complement bits: -32 becomes 0xFFFFFFE0. For an icon
    // the height covers the colour rows and the mask together, so Dib(16, 32, ...) describes a 16
    // x 16 picture.
    std::string s;
    Le32(s, 40);
    Le32(s, (uint32_t)width);
    Le32(s, (uint32_t)height);
    Le16(s, 1);
    Le16(s, (uint32_t)bits);
    Le32(s, (uint32_t)compression);
    Le32(s, 0);
    Le32(s, 2835);
    Le32(s, 2835);
    Le32(s, colours);
    Le32(s, 0);
    return s;
}

// The pixel offset is 14 + 40 = 54 and leaves no room for a palette. A caller that declares one
// has to supply it at the start of `rest`, so a header claiming 256 colours with 16 bytes behind
// it really is short.
std::string Bmp(const std::string &dib, const std::string &rest) {
    std::string s = "BM";
    Le32(s, (uint32_t)(14 + dib.size() + rest.size()));
    Le32(s, 0);
    Le32(s, (uint32_t)(14 + dib.size()));
    return s + dib + rest;
}

std::string Ico(const std::string &image) {
    std::string s;
    Le16(s, 0);
    Le16(s, 1);
    Le16(s, 1);
    // The explicit length is needed because the literal holds zero bytes, and the plain
    // constructor would stop at the first. The bytes give a 16 x 16 entry with no colour count.
    s += std::string("\x10\x10\x00\x00", 4);
    Le16(s, 1);
    Le16(s, 32);
    Le32(s, (uint32_t)image.size());
    // The image starts at 22, after the 6-byte directory header and its single 16-byte entry.
    Le32(s, 22);
    return s + image;
}

// A little-endian TIFF with one directory of (tag, type, count, value)
// entries; `data` follows the directory.
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;
};
std::string Tiff(std::vector<TiffEntry> entries, const std::string &data, uint32_t *data_offset = nullptr) {
    std::string s = "II*";
    s += '\0';
    Le32(s, 8);
    // The 8-byte file header, the 2-byte entry count, 12 bytes for each entry and the 4-byte link
    // to the next directory. With the nine entries of TiffPicture this gives 8 + 2 + 108 + 4 =
    // 122.
    uint32_t after = 8 + 2 + 12 * (uint32_t)entries.size() + 4;
    if (data_offset) {
        *data_offset = after;
    }
    Le16(s, (uint32_t)entries.size());
    for (const TiffEntry &e : entries) {
        Le16(s, e.tag);
        Le16(s, e.type);
        Le32(s, e.count);
        // The marker value is replaced here because the offset depends on how many entries there
        // are. A 16-bit value can be written as 32 bits, since in little-endian order it then sits
        // in the first two bytes of the field, where a reader looks for it.
        Le32(s, e.value == 0xFFFFFFFF ? after : e.value);
    }
    Le32(s, 0);
    return s + data;
}
const uint32_t kAfter = 0xFFFFFFFF; // the value is the offset of `data`

std::string TiffPicture(uint32_t width, uint32_t height, uint32_t bits, uint32_t samples, uint32_t photometric,
                        uint32_t compression, uint32_t strip_bytes, const std::string &data) {
    // Describes one strip that holds the whole picture, so the rows per strip equal the height.
    // Entries are in ascending tag order, as the format demands. `strip_bytes` is written as given
    // and never compared with `data`, which lets a case claim far more than it carries.
    return Tiff({{256, 4, 1, width},
                 {257, 4, 1, height},
                 {258, 3, 1, bits},
                 {259, 3, 1, compression},
                 {262, 3, 1, photometric},
                 {273, 4, 1, kAfter},
                 {277, 3, 1, samples},
                 {278, 4, 1, height},
                 {279, 4, 1, strip_bytes}},
                data);
}

std::string Segment(int marker, const std::string &body) {
    std::string s;
    s += '\xFF';
    s += (char)marker;
    // The length counts its own two bytes but not the marker. A 65-byte table is therefore
    // announced as 67, or 00 43.
    Be16(s, (uint32_t)body.size() + 2);
    return s + body;
}

// Builds a three-component picture from one quantization table, one frame header and one scan. No
// Huffman table is written. The scan data is plain filler: 0x55 never contains the 0xFF that would
// begin a marker, so the scan runs on to the end marker.
std::string Jpeg(int frame_marker, uint32_t width, uint32_t height, size_t scan_bytes) {
    std::string frame;
    frame += '\x08';
    Be16(frame, height);
    Be16(frame, width);
    frame += '\x03';
    for (int c = 1; c <= 3; c++) {
        frame += (char)c;
        // The first component is sampled 2 x 2 and the other two 1 x 1, so a block group covers 16
        // x 16 pixels.
        frame += c == 1 ? '\x22' : '\x11';
        frame += '\0';
    }
    std::string scan;
    scan += '\x03';
    for (int c = 1; c <= 3; c++) {
        scan += (char)c;
        scan += '\0';
    }
    // These three bytes are the first coefficient, the last coefficient and the bit position: 0 to
    // 63 at full precision, as a baseline scan requires. A progressive scan may not mix DC and AC
    // coefficients, hence the change of the last coefficient to 0 below.
    scan += std::string("\x00\x3f\x00", 3);
    if (frame_marker == 0xC2) {
        scan[scan.size() - 2] = 0; // a DC scan
    }
    std::string s = "\xFF\xD8";
    s += Segment(0xDB, std::string(65, '\x01'));
    s += Segment(frame_marker, frame);
    s += Segment(0xDA, scan);
    s += std::string(scan_bytes, '\x55');
    return s + "\xFF\xD9";
}

// `length` is written as given, independent of `data`, so a chunk can claim 0x7FFFFFFF bytes while
// carrying seven. The checksum covers the type and the data actually present but not the length,
// so it stays correct for those bytes even when the length lies.
std::string PngChunk(const char *type, const std::string &data, uint32_t length) {
    std::string s;
    Be32(s, length);
    std::string body = std::string(type, 4) + data;
    s += body;
    Be32(s, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
    return s;
}

std::string Png(uint32_t width, uint32_t height, int depth, int colour, const std::string &middle,
                const std::string &image) {
    std::string ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr += (char)depth;
    ihdr += (char)colour;
    // Compression, filter and interlace methods, all zero. Zero for the last means the rows are
    // stored in plain order.
    ihdr += std::string(3, '\0');
    return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr, 13) + middle + PngChunk("IDAT", image, (uint32_t)image.size()) +
           PngChunk("IEND", "", 0);
}

std::string Deflated(const std::string &raw) {
    // `size` goes in as the room available and comes back as the bytes written. Without the resize
    // below, the unused end of the buffer would become part of the IDAT chunk.
    uLongf size = compressBound((uLong)raw.size());
    std::string out(size, '\0');
    compress((Bytef *)&out[0], &size, (const Bytef *)raw.data(), (uLong)raw.size());
    out.resize(size);
    return out;
}

// One corpus entry and what is expected of it. The name serves both as the file name and as the
// label in failure messages.
struct Hostile {
    const char *name;
    std::string bytes;
    // The program's header reader refuses it, before any memory is asked for.
    bool refused_by_header;
    int load_width; // 0: must not load, else the picture it loads as
};

// Makes the whole corpus anew on each call. Literals containing zero bytes carry an explicit
// length, which must be changed along with them. Where rows are meant to be complete the sizes are
// worked out: a 2 x 2 RGB PNG needs 2 x (1 filter byte + 6) = 14 bytes before compression.
std::vector<Hostile> HostileFiles() {
    // Two rows of two 24-bit pixels. Bitmap rows are padded to a multiple of four, so 6 bytes of
    // colour take 8.
    std::string rows2x2 = std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8) + std::string("\x07\x08\x09\x0a\x0b\x0c\x00\x00", 8);
    std::string tiny_bmp_rows = std::string(16, '\x10');
    return {
        // Few bytes claiming 30000 x 30000: refused before anything is allocated.
        {"tga_tiny_huge.tga", Tga(0, 0, 2, 0, 0, 30000, 30000, 32, 8) + std::string(677, '\x11'), true, 0},
        {"tga_rle_tiny_huge.tga", Tga(0, 0, 10, 0, 0, 30000, 30000, 24, 0) + std::string(40, '\xFF'), true, 0},
        {"bmp_tiny_huge.bmp", Bmp(Dib(30000, 30000, 24, 0, 0), std::string(600, '\x22')), true, 0},
        {"bmp_rle_tiny_huge.bmp", Bmp(Dib(30000, 30000, 8, 1, 2), std::string(8, '\0') + std::string("\xFF\x01\x00\x01", 4)), true, 0},
        {"jpeg_tiny_huge.jpg", Jpeg(0xC0, 30000, 30000, 600), true, 0},
        {"jpeg_progressive_tiny_huge.jpg", Jpeg(0xC2, 30000, 30000, 1300), true, 0},
        {"jpeg_progressive_too_big.jpg", Jpeg(0xC2, 32549, 43799, 1300), true, 0},
        {"tif_tiny_huge.tif", TiffPicture(30000, 30000, 8, 3, 2, 1, 300, std::string(300, '\x33')), true, 0},
        {"tif_lzw_tiny_huge.tif", TiffPicture(30000, 30000, 8, 3, 2, 5, 300, std::string(300, '\x33')), true, 0},
        {"png_tiny_huge.png", Png(30000, 30000, 8, 6, "", Deflated(std::string(4000, '\0'))), true, 0},
        // Lengths and offsets that run past the end of the file.
        {"png_text_2gb.png", Png(2, 2, 8, 2, PngChunk("tEXt", "Comment", 0x7FFFFFFF), Deflated(std::string(14, '\0'))), true, 0},
        {"tga_id_past_end.tga", Tga(200, 0, 10, 0, 0, 2, 2, 24, 0) + std::string("\x83\x01\x02\x03", 4), true, 0},
        {"tga_map_past_end.tga", Tga(0, 1, 9, 256, 24, 2, 2, 8, 0) + std::string("\x83\x01", 2), true, 0},
        {"bmp_palette_past_end.bmp", Bmp(Dib(2, 2, 8, 0, 256), std::string(16, '\x01')), true, 0},
        {"jpeg_segment_past_end.jpg", std::string("\xFF\xD8\xFF\xE0\x7F\xFF", 6) + std::string(40, '\0'), true, 0},
        {"tif_strip_past_end.tif", TiffPicture(2, 2, 8, 3, 2, 1, 0x7FFFFFF0, std::string(12, '\x44')), true, 0},
        {"tif_directory_past_end.tif", std::string("II*\0\xF0\xFF\x00\x00", 8), true, 0},
        // Depths and sample counts the formats do not allow.
        {"ico_depth7.ico", Ico(Dib(16, 32, 7, 0, 0) + std::string(1200, '\x55')), true, 0},
        {"ico_depth0.ico", Ico(Dib(16, 32, 0, 0, 0) + std::string(1200, '\x55')), true, 0},
        {"ico_width0.ico", Ico(Dib(0, 32, 32, 0, 0) + std::string(1200, '\x55')), true, 0},
        {"ico_height_negative.ico", Ico(Dib(16, -32, 32, 0, 0) + std::string(1200, '\x55')), true, 0},
        {"bmp_depth7.bmp", Bmp(Dib(2, 2, 7, 0, 0), rows2x2), true, 0},
        {"tif_palette_4_samples.tif", TiffPicture(2, 2, 8, 4, 3, 1, 16, std::string(16, '\x01')), true, 0},
        {"tif_fax_16_samples.tif", TiffPicture(8, 2, 1, 16, 0, 4, 16, std::string(16, '\x01')), true, 0},
        {"png_depth4_rgb.png", Png(2, 2, 4, 2, "", Deflated(std::string(14, '\0'))), true, 0},
        {"png_palette_missing.png", Png(2, 2, 8, 3, "", Deflated(std::string(6, '\0'))), true, 0},
        // Data damaged past the header: the helper reports the failure.
        {"png_broken_data.png", Png(64, 64, 8, 6, "", std::string(300, '\x77')), false, 0},
        {"jpeg_no_tables.jpg", Jpeg(0xC0, 16, 16, 400), false, 0},
        // A run packet longer than the picture: the picture, and nothing past it.
        {"tga_run_past_block.tga", Tga(0, 0, 10, 0, 0, 2, 2, 24, 0) + std::string("\xFF\x01\x02\x03", 4), false, 2},
        {"bmp_two_by_two.bmp", Bmp(Dib(2, 2, 24, 0, 0), rows2x2), false, 2},
        // A repeated tag: libtiff keeps the first, so must our reader.
        {"tif_repeated_tag.tif",
         Tiff({{256, 4, 1, 2}, {257, 4, 1, 2}, {258, 3, 1, 8}, {258, 3, 1, 16}, {259, 3, 1, 1}, {262, 3, 1, 2},
               {273, 4, 1, kAfter}, {277, 3, 1, 3}, {278, 4, 1, 2}, {279, 4, 1, 12}},
              std::string(12, '\x66')),
         false, 2},
    };
}

// A global because the query hook is a plain function with no context argument. It has to be set
// to zero before each file for the count to belong to that file.
int64_t memory_queries;
// Always answers 1 TiB, so a shortage of memory cannot be what refuses a picture. The count then
// tells whether loading got as far as asking.
int64_t CountingQuery(void) {
    memory_queries++;
    return (int64_t)1 << 40;
}

// On Linux the figure is in kilobytes and is a high-water mark that never falls. Callers therefore
// compare it before and after. For RUSAGE_CHILDREN it is the largest single child that has been
// waited for, not the sum.
int64_t PeakKilobytes(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// The count includes the two dot entries and the descriptor that opendir itself holds. It is thus
// higher than the real number, but by the same amount each time, and only equality of two counts
// is tested.
int OpenDescriptors(void) {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir)) {
        count++;
    }
    if (dir) {
        closedir(dir);
    }
    return count;
}

// No decoder is left running or unreaped.
bool NoChildren(void) { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Gives each test its own directory and undoes the process-wide settings afterwards. The memory
// query, the decoder limits and the environment variables would otherwise carry over into the next
// test, also when a failed ASSERT leaves a test early.
struct HostilePictures : ::testing::Test {
    void SetUp() override { home = TestEnv_Home(); }
    void TearDown() override {
        Im_SetMemoryQuery(nullptr);
        Im_SetDecoderLimits(0, 0, 0);
        unsetenv("CORVELLA_DECODER");
        unsetenv("FAKE_DECODER_MODE");
        TestEnv_RemoveTree(home);
    }
    std::string Write(const std::string &name, const std::string &bytes) {
        std::string path = home + "/" + name;
        TestEnv_WriteFile(path, bytes);
        return path;
    }
    // Every way in; the width each gives (0: nothing loaded). All must agree.
    void LoadEveryWay(const std::string &path, const std::string &bytes, int expected_width) {
        std::u16string wide = Wide(path);
        // The sides start at an impossible value, so a load that returns pixels without setting
        // the width cannot match an expected one.
        int32_t w = -1, h = -1;
        void *rgba = Im_LoadFile(wide.c_str(), &w, &h, nullptr, 0);
        EXPECT_EQ(rgba ? w : 0, expected_width) << "Im_LoadFile";
        Mem_Free(rgba);
        void *q14 = Im_LoadFile(wide.c_str(), &w, &h, nullptr, IM_Q14);
        EXPECT_EQ(q14 ? w : 0, expected_width) << "Im_LoadFile Q14";
        Mem_Free(q14);
        im_rgba8_t *memory = Im_DecodeMemory(bytes.data(), (int64_t)bytes.size(), wide.c_str(), &w, &h, nullptr);
        EXPECT_EQ(memory ? w : 0, expected_width) << "Im_DecodeMemory";
        Mem_Free(memory);
        // The empty initializer clears every field of the job, so only the path has to be filled
        // in.
        im_load_t job = {};
        Str_WideCopy(job.path, wide.c_str(), 261);
        im_load_result_t result;
        Im_LoadAny(&job, &result);
        EXPECT_EQ(result.done ? result.width : 0, expected_width) << "Im_LoadAny";
        Mem_Free(result.pixels);
        im_info_t info;
        int code = Im_GetInfo(wide.c_str(), &info);
        // `info` is read only when the code is 0. The code goes into the message because it shows
        // which error came instead.
        EXPECT_EQ(code == 0 ? info.width : 0, expected_width) << "Im_GetInfo " << code;
    }
    std::string home;
};

TEST_F(HostilePictures, EachGivesACleanErrorOrTheRightPicture) {
    int64_t peak_before = PeakKilobytes(RUSAGE_SELF);
    // Taken before the first load, so that a pipe or file left open by any of the loads shows up
    // in the comparison after the loop.
    int descriptors = OpenDescriptors();
    Im_SetMemoryQuery(CountingQuery);
    for (const Hostile &h : HostileFiles()) {
        SCOPED_TRACE(h.name);
        std::string path = Write(h.name, h.bytes);
        memory_queries = 0;
        LoadEveryWay(path, h.bytes, h.load_width);
        // The flag is checked in one direction only. Files without it may ask for memory or not,
        // since they either load or fail later, in the decoder.
        if (h.refused_by_header) {
            EXPECT_EQ(memory_queries, 0) << "got past the program's header reader";
        }
        EXPECT_TRUE(NoChildren());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The program took no memory out of proportion.
    EXPECT_LT(PeakKilobytes(RUSAGE_SELF) - peak_before, 64 * 1024);
}

TEST_F(HostilePictures, NoDecoderTakesMemoryOutOfProportion) {
    // The decoders' peak is counted over all children of a process, and a
    // child's count starts with what its parent held when starting it: the
    // corpus runs in a small process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (const Hostile &h : HostileFiles()) {
                // Expectations failing in the child would not reach the parent, so the verdict
                // travels as the exit code: 0 when the largest decoder stayed below 256 MB. The
                // text on stderr must match as well.
                std::string path = Write(h.name, h.bytes);
                Mem_Free(Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0));
                im_info_t info;
                Im_GetInfo(Wide(path).c_str(), &info);
            }
            int64_t peak = PeakKilobytes(RUSAGE_CHILDREN);
            fprintf(stderr, "largest decoder: %lld kB\n", (long long)peak);
            _exit(peak < 256 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "largest decoder");
}

TEST_F(HostilePictures, ARunPastTheEndStopsAtThePicture) {
    // In the packet byte 0xFF the top bit marks a run and the other seven give 127 + 1 = 128
    // repeats, for a picture of only 4 pixels.
    std::string path = Write("run.tga", Tga(0, 0, 10, 0, 0, 2, 2, 24, 0) + std::string("\xFF\x01\x02\x03", 4));
    int32_t w = 0, h = 0;
    im_rgba8_t *p = (im_rgba8_t *)Im_LoadFile(Wide(path).c_str(), &w, &h, nullptr, 0);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4; i++) {
        // TGA stores blue first, so the bytes 1, 2, 3 come back as red 3, green 2, blue 1. A
        // 24-bit pixel has no alpha and is read as opaque.
        EXPECT_EQ(p[i].r, 3);
        EXPECT_EQ(p[i].g, 2);
        EXPECT_EQ(p[i].b, 1);
        EXPECT_EQ(p[i].a, 255);
    }
    Mem_Free(p);
}

// Small valid files of every format, mutated: flipped bits, fields set to
// extremes, cut short. Whatever loads is what its own header says.
TEST_F(HostilePictures, MutatedFilesNeverHurt) {
    std::vector<std::string> seeds;
    DIR *dir = opendir(CORVELLA_PICTURE_SEEDS);
    ASSERT_NE(dir, nullptr);
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            seeds.push_back(e->d_name);
        }
    }
    closedir(dir);
    // Without a minimum, an empty or wrong directory would let the test pass with nothing tried.
    ASSERT_GE(seeds.size(), 12u);
    // The fixed start gives the same sequence of numbers on every run. It must not be zero,
    // because the shifts and exclusive-ors below would then yield zero for ever.
    uint32_t state = 12345;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int64_t peak_before = PeakKilobytes(RUSAGE_SELF);
    for (const std::string &seed : seeds) {
        std::string original = TestEnv_ReadFile(std::string(CORVELLA_PICTURE_SEEDS) + "/" + seed);
        ASSERT_FALSE(original.empty());
        for (int k = 0; k < 10; k++) {
            std::string bytes = original;
            switch (next() % 4) {
            case 0: bytes[next() % bytes.size()] ^= (char)(1 << (next() % 8)); break;
            // Restricted to the first 64 bytes, where headers mostly lie, because a change at a
            // random place in a longer file would nearly always hit pixel data.
            case 1: bytes[next() % (bytes.size() < 64 ? bytes.size() : 64)] = (char)next(); break;
            case 2: {
                // A seed must be longer than 4 bytes, or this divides by zero or wraps around. The
                // position is at most size - 5, so the four bytes written stay inside the string.
                size_t at = next() % (bytes.size() - 4);
                static const uint32_t extremes[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0, 30001, 65535};
                uint32_t v = extremes[next() % 6];
                // A copy rather than an assignment, because the position need not be aligned. The
                // bytes land in the machine's own order: on a little-endian one 30001 is written
                // as 31 75 00 00.
                memcpy(&bytes[at], &v, 4);
                break;
            }
            // The new length is between 0 and size - 1, so an empty file is among the possible
            // inputs.
            default: bytes.resize(next() % bytes.size()); break;
            }
            std::string name = "m" + std::to_string(k) + "_" + seed;
            SCOPED_TRACE(name);
            std::string path = Write(name, bytes);
            int32_t w = 0, h = 0;
            void *p = Im_LoadFile(Wide(path).c_str(), &w, &h, nullptr, 0);
            im_info_t info;
            int code = Im_GetInfo(Wide(path).c_str(), &info);
            // Only a picture that loaded is compared. The reverse is not required: the information
            // call may succeed where the pixels fail.
            if (p) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(info.width, w);
                EXPECT_EQ(info.height, h);
                EXPECT_TRUE(w >= 1 && h >= 1 && w <= IM_MAX_SIDE && h <= IM_MAX_SIDE);
                Mem_Free(p);
            }
        }
    }
    EXPECT_TRUE(NoChildren());
    EXPECT_LT(PeakKilobytes(RUSAGE_SELF) - peak_before, 64 * 1024);
}

// ---------------------------------------------------------------------------
// The helper itself misbehaving

struct Misbehaving {
    const char *mode;
    bool loads;
};

TEST_F(HostilePictures, AHelperThatCrashesHangsOrLiesIsSurvived) {
    std::string path = home + "/small.png";
    // A 4 x 3 picture; the stand-in helper pretends to decode it.
    std::string raw;
    for (int y = 0; y < 3; y++) {
        raw += '\0';
        raw += std::string(16, (char)(40 + y));
    }
    std::string png = Png(4, 3, 8, 6, "", Deflated(raw));
    TestEnv_WriteFile(path, png);
    setenv("CORVELLA_DECODER", FAKE_DECODER_PATH, 1);
    const Misbehaving modes[] = {
        {"crash", false},       {"hang", false},        {"silent", false},       {"bad-slot", false},
        {"too-many-rows", false}, {"skipped-row", false}, {"early-done", false},  {"short-message", false},
        {"odd-error", false},   {"fails-at-exit", false}, {"good", true},
    };
    int descriptors = OpenDescriptors();
    for (const Misbehaving &m : modes) {
        SCOPED_TRACE(m.mode);
        setenv("FAKE_DECODER_MODE", m.mode, 1);
        // Only the hanging helper needs the short wall limit; a helper that
        // works may start slowly on a loaded machine or under the sanitizers.
        Im_SetDecoderLimits(0, m.loads ? 60000 : 1500, 0);
        int32_t w = 0, h = 0;
        im_rgba8_t *p = (im_rgba8_t *)Im_LoadFile(Wide(path).c_str(), &w, &h, nullptr, 0);
        EXPECT_EQ(p != nullptr, m.loads);
        if (p) {
            // The stand-in's rows: every byte its own position.
            for (int i = 0; i < 4 * 3 * 4; i++) {
                // The 48 bytes must read 0 to 47 in order, so a row that was lost, repeated or
                // misplaced is noticed: row 1 has to begin with 16.
                ASSERT_EQ(((uint8_t *)p)[i], i);
            }
            Mem_Free(p);
        }
        im_info_t info;
        EXPECT_EQ(Im_GetInfo(Wide(path).c_str(), &info) == 0, m.loads);
        // Checked after every mode, so a helper left behind by a crash or a timeout is blamed on
        // the right one.
        EXPECT_TRUE(NoChildren());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The real helper again.
    unsetenv("CORVELLA_DECODER");
    // "good" stands last in the table, so the real helper runs under the long wall limit of 60000.
    // Putting a failing mode last would leave it the short one.
    int32_t w = 0, h = 0;
    im_rgba8_t *p = (im_rgba8_t *)Im_LoadFile(Wide(path).c_str(), &w, &h, nullptr, 0);
    ASSERT_NE(p, nullptr);
    // With a width of 4, index 4 is the first pixel of row 1.
    EXPECT_EQ(p[4].r, 41); // row 1
    Mem_Free(p);
}

TEST_F(HostilePictures, AMissingOrUntrustedHelperIsAnError) {
    std::string path = Write("small.bmp", Bmp(Dib(2, 2, 24, 0, 0), std::string(16, '\x10')));
    // A path that does not exist, a path that is not absolute and a directory: each must end in a
    // null result.
    for (const char *helper : {"/nonexistent/corvella-decoder", "relative/decoder", "/tmp"}) {
        setenv("CORVELLA_DECODER", helper, 1);
        EXPECT_EQ(Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0), nullptr) << helper;
    }
    // A helper others may change is never started.
    std::string copy = home + "/writable-decoder";
    TestEnv_WriteFile(copy, TestEnv_ReadFile(FAKE_DECODER_PATH));
    // chmod sets the mode exactly, whereas a mode given at creation would be reduced by the umask.
    // The later change to 0755 leaves the same bytes but takes write permission from others.
    chmod(copy.c_str(), 0777);
    setenv("FAKE_DECODER_MODE", "good", 1);
    setenv("CORVELLA_DECODER", copy.c_str(), 1);
    EXPECT_EQ(Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
    chmod(copy.c_str(), 0755);
    Write("small.bmp", Bmp(Dib(4, 3, 24, 0, 0), std::string(48, '\x10')));
    void *p = Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_NE(p, nullptr);
    Mem_Free(p);
}

// ---------------------------------------------------------------------------
// Memory

TEST_F(HostilePictures, APictureTheMachineCannotHoldIsRefusedBeforeAllocating) {
    std::string raw;
    for (int y = 0; y < 1000; y++) {
        raw += '\0';
        raw += std::string(4000, (char)y);
    }
    std::string path = Write("big.png", Png(1000, 1000, 8, 6, "", Deflated(raw)));
    // Reports 3 MiB, or 3145728 bytes, while the decoded picture needs 1000 x 1000 x 4 = 4000000.
    Im_SetMemoryQuery([]() -> int64_t { return 3 << 20; });
    // Read after the raw rows and the file have been built, so their memory is not charged to the
    // load. A growth below 2 MB then means the 4 MB for the pixels was never touched.
    int64_t peak_before = PeakKilobytes(RUSAGE_SELF);
    EXPECT_EQ(Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_LT(PeakKilobytes(RUSAGE_SELF) - peak_before, 2 * 1024);
    Im_SetMemoryQuery(nullptr);
    // The same file loads once the usual query is back, which shows that the memory answer alone
    // caused the refusal.
    void *p = Im_LoadFile(Wide(path).c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_NE(p, nullptr);
    Mem_Free(p);
#if !defined(__SANITIZE_ADDRESS__) // its allocator ends the process on such a size by design
    // A block for outside data that cannot be had is an error, not the end.
    EXPECT_EQ(Mem_TryAlloc((int64_t)1 << 60), nullptr);
#endif
}

TEST_F(HostilePictures, TheHelperKeepsToItsAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory rules out an address-space limit";
#endif
    if (!Magick_Available()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    // An interlaced picture is held whole while it decodes: 64 MB here.
    std::string path = home + "/interlaced.png";
    bool ok = false;
    Magick_Run({MAGICK_CONVERT, "-size", "4000x4000", "xc:#336699", "-interlace", "PNG", path}, &ok);
    ASSERT_TRUE(ok);
    im_info_t info;
    // 48 MiB is 50331648 bytes, less than the 4000 x 4000 x 4 = 64000000 the picture takes. The
    // decoder has to fail inside its limit, and the caller must see an ordinary read error.
    Im_SetDecoderLimits(0, 0, (int64_t)48 << 20);
    EXPECT_EQ(Im_GetInfo(Wide(path).c_str(), &info), ERR_COULD_NOT_READ_FROM_FILE);
    EXPECT_TRUE(NoChildren());
    Im_SetDecoderLimits(0, 0, 0);
    // Zeros bring the usual limits back, and the unchanged file now succeeds, so the limit was the
    // cause of the error.
    EXPECT_EQ(Im_GetInfo(Wide(path).c_str(), &info), 0);
    EXPECT_EQ(info.width, 4000);
}

} // namespace
