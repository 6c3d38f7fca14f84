// The media compile: its packing read back by the image loader's reader,
// the packet rules at the edges, the generated sources, and the two console
// commands. Every run works in a fresh folder that the test removes.
#include <gtest/gtest.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_media.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

namespace {

// UTF-16 never needs more units than UTF-8 has bytes, so one unit per byte plus one for the
// terminator is enough room. A failed conversion, reported as a negative count, gives an empty
// string.
std::u16string W(const std::string &text) {
    std::u16string out(text.size() + 1, 0);
    int n = Str_Utf8ToWide(out.data(), text.c_str(), (int)out.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// Callback for nftw: a nonzero result ends the walk, so the first entry that can't be removed
// stops the clean-up.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// A linear congruential generator, so the same seed gives the same picture on every run. The byte
// comes from the top bits because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Noise(int32_t pixels, uint32_t seed) {
    std::vector<uint8_t> rgba((size_t)pixels * 4);
    for (uint8_t &b : rgba) {
        seed = seed * 1664525u + 1013904223u;
        b = (uint8_t)(seed >> 24);
    }
    return rgba;
}

// The buffer is larger than the 4 bytes a pixel holds, as literal packets add headers. It is then
// cut to the count that Com_MediaPack returns, so callers can compare whole vectors.
std::vector<uint8_t> Pack(const std::vector<uint8_t> &rgba) {
    int32_t pixels = (int32_t)(rgba.size() / 4);
    std::vector<uint8_t> out((size_t)pixels * 8 + 1000);
    out.resize((size_t)Com_MediaPack(rgba.data(), pixels, out.data()));
    return out;
}

// Searching resumes one character after each match, so overlapping matches count too.
int Count(const std::string &text, const std::string &word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        n++;
    }
    return n;
}

// Each test fills the pictures folder through Picture, runs Compile and reads the results with
// Out. Both folders lie below home, so removing home clears everything.
struct MediaCompile : ::testing::Test {
    std::string home, pictures, output, cwd;
    void SetUp() override {
        home = TestEnv_Home();
        pictures = home + "/pictures";
        output = home + "/out";
        ASSERT_EQ(mkdir(pictures.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(output.c_str(), 0700), 0);
        char buffer[4096];
        cwd = getcwd(buffer, sizeof(buffer)) ? buffer : ".";
        // Printed text is kept in memory for the tests to read. Taking the queue once here drops
        // what was printed before, so a test sees only its own lines.
        Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
        TakeConsoleQueue();
    }
    void TearDown() override {
        // ConsoleCommands moves into the output folder, so the old working folder is restored
        // before that one is deleted.
        EXPECT_EQ(chdir(cwd.c_str()), 0);
        // FTW_DEPTH visits a folder's contents before the folder, which remove needs because it
        // only deletes empty folders. FTW_PHYS keeps the walk from following links out of home.
        nftw(home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // A failed ASSERT here returns from this helper only; the calling test still goes on.
    void Picture(const std::string &name, int32_t w, int32_t h, const std::vector<uint8_t> &rgba) {
        ASSERT_EQ(Im_WriteFile(W(pictures + "/" + name).c_str(), w, h, 100, 72, (const im_rgba8_t *)rgba.data()), 1);
    }
    std::string Out(const std::string &name) { return TestEnv_ReadFile(output + "/" + name); }
    int Compile() { return Com_MediaCompile(W(pictures).c_str(), W(output).c_str()); }
};

// The loader's reader (Part of the image utilities) restores exactly what
// the media compile packed, whatever the pixels.
TEST(MediaPack, TheLoaderReadsBackWhatWasPacked) {
    struct case_t {
        const char *what;
        int32_t w, h;
        std::vector<uint8_t> rgba;
    };
    std::vector<uint8_t> ramp(24 * 24 * 4);
    for (size_t i = 0; i < ramp.size(); i++) {
        // Alpha stays at 255 while the other bytes rise by one every 7 bytes, wrapping past 255:
        // byte 1792 gives 256, stored as 0.
        ramp[i] = (uint8_t)(i % 4 == 3 ? 255 : i / 7);
    }
    std::vector<uint8_t> islands(40 * 30 * 4, 0);
    // Steps of 148 bytes mark every 37th pixel, setting its red and alpha and leaving green and
    // blue at zero.
    for (size_t i = 0; i < islands.size(); i += 4 * 37) {
        islands[i] = islands[i + 3] = 200;  // lone bytes between runs of zeros
    }
    const case_t cases[] = {
        {"one pixel", 1, 1, {10, 20, 30, 40}},
        {"noise", 33, 17, Noise(33 * 17, 7)},
        {"ramp", 24, 24, ramp},
        {"sparse", 40, 30, islands},
        {"transparent", 16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)},
        {"largest packed", 256, 256, Noise(256 * 256, 3)},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> packed = Pack(c.rgba);
        im_rgba8_t *back = Im_DecodeInternal(packed.data(), (int64_t)packed.size(), c.w, c.h);
        ASSERT_NE(back, nullptr);
        // EXPECT rather than ASSERT, so that the decoded picture is still freed after a mismatch.
        EXPECT_EQ(memcmp(back, c.rgba.data(), c.rgba.size()), 0);
        Mem_Free(back);
    }
}

// Walks the packets: no header 0 or 128..135; zero packets of 8 to 127.
TEST(MediaPack, PacketRulesHoldAtTheEdges) {
    struct case_t {
        int32_t pixels;
        std::vector<uint8_t> expected;
    };
    // All-zero pictures: the deltas are 4 x pixels zeros.
    const case_t cases[] = {
        // 8 bytes: too few to start a zero packet, so one literal packet.
        {2, {8, 0, 0, 0, 0, 0, 0, 0, 0}},
        // 12 bytes: a zero packet may start (9 or more left) and runs to the end.
        {3, {128 + 12}},
        // 1024 bytes: eight full packets of 127, then 8 left: literal.
        {256, {255, 255, 255, 255, 255, 255, 255, 255, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        // 1028 bytes: eight full packets, then a zero packet of 12.
        {257, {255, 255, 255, 255, 255, 255, 255, 255, 128 + 12}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.pixels);
        // A header of 128 + n stands for n zeros and has no bytes after it, so 255 is a full run
        // of 127. A header below 128 is followed by that many literal bytes.
        EXPECT_EQ(Pack(std::vector<uint8_t>((size_t)c.pixels * 4, 0)), c.expected);
    }
    // A literal run stops where eight zeros begin and picks up after them.
    std::vector<uint8_t> rgba(16 * 4, 0);
    rgba[0] = 5;  // R block: 5, then fifteen zeros; the delta after it is 251
    std::vector<uint8_t> packed = Pack(rgba);
    // The 64 deltas are 5, then 0 - 5 = 251 modulo 256, then 62 zeros: a literal packet of two and
    // one zero packet.
    const std::vector<uint8_t> expected = {2, 5, 251, 128 + 62};
    EXPECT_EQ(packed, expected);
    for (const case_t &c : cases) {
        std::vector<uint8_t> p = Pack(Noise(c.pixels * 5, c.pixels));
        for (size_t at = 0; at < p.size();) {
            uint8_t h = p[at];
            // The cast makes a failure print the header as a number instead of a character.
            ASSERT_TRUE((h >= 1 && h <= 127) || h >= 136) << (int)h;
            // Steps over a literal packet with its bytes, or over the single byte of a zero
            // packet. A wrong header would put every later step out of place, hence the ASSERT
            // above.
            at += h < 128 ? (size_t)h + 1 : 1;
        }
    }
}

// The two widths sit on either side of the limit: 256 x 256 is 65536 pixels and still packed, 257
// x 256 is 65792 and kept as PNG. A row with the size 0, 0 marks the PNG case.
TEST_F(MediaCompile, PacksSmallPicturesAndKeepsLargeOnesAsPng) {
    Picture("cvl_small.png", 256, 256, Noise(256 * 256, 1));
    Picture("cvl_large.png", 257, 256, Noise(257 * 256, 2));
    ASSERT_EQ(Compile(), 1);
    std::string table = Out("internal_media.c");
    EXPECT_NE(table.find("    { INTERNAL_MEDIA( cvl_small_png ), 256, 256 },\r\n"), std::string::npos);
    EXPECT_NE(table.find("    { INTERNAL_MEDIA( cvl_large_png ), 0, 0 },\r\n"), std::string::npos);
    // The large one's array is the PNG file itself.
    std::string png = TestEnv_ReadFile(pictures + "/cvl_large.png");
    EXPECT_NE(table.find("extern unsigned char cvl_large_png[" + std::to_string(png.size()) + "];"),
              std::string::npos);
    std::string large = Out("cvl_large.c");
    // rfind with position 0 can match only at the start, so this is a prefix test. The four
    // numbers begin the PNG signature.
    EXPECT_EQ(large.rfind("\r\nunsigned char cvl_large_png[" + std::to_string(png.size()) + "] = {\r\n\t137,80,78,71,", 0),
              0u);
    std::string printed = TakeConsoleQueue();
    EXPECT_NE(printed.find("...compiled cvl_large.png\n"), std::string::npos);
    // Only the large picture counts towards the png bytes, since the small one is packed.
    EXPECT_NE(printed.find("Compiled 2 files (" + std::to_string(png.size()) + " png bytes, "), std::string::npos);
}

// Whole files are compared, so the CRLF line ends, tabs and spaces are part of what is fixed here.
TEST_F(MediaCompile, GeneratedTextsAreThoseOfTheFormat) {
    Picture("cvl_dot.png", 1, 1, {1, 2, 3, 4});
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Out("internal_media.h"),
              "\r\n#ifndef _INTERNAL_MEDIA_H_\r\n#define _INTERNAL_MEDIA_H_\r\n\r\n"
              "// ! ! ! this file is machine generated by MediaCompile_f ! ! !\r\n\r\n"
              "typedef struct {\r\n    const char            *filename;\r\n"
              "    const unsigned char   *data;\r\n    const int\t\t\t  size;\r\n"
              "    const int\t\t\t  width;\r\n    const int\t\t\t  height;\r\n"
              "} internal_media_t;\r\n\r\nextern internal_media_t internal_media[];\r\n\r\n#endif\r\n");
    // One pixel: the deltas 1, 1, 1, 1 in one literal packet.
    EXPECT_EQ(Out("cvl_dot.c"), "\r\nunsigned char cvl_dot_png[5] = {\r\n\t4,1,1,1,1\r\n};\r\n");
    // The row with the NULL name ends the table; a reader stops there, as no row count is written.
    EXPECT_EQ(Out("internal_media.c"),
              "\r\n#include \"base.h\"\r\n#include \"internal_media.h\"\r\n\r\n"
              "// ! ! ! this file is generated ! ! !\r\n\r\n"
              "#define INTERNAL_MEDIA( s ) STR( s ), s, countof( s )\r\n\r\n"
              "extern unsigned char cvl_dot_png[5];\r\n\r\n"
              "internal_media_t internal_media[] = {\r\n"
              "    { INTERNAL_MEDIA( cvl_dot_png ), 1, 1 },\r\n"
              "    { NULL, NULL, 0 }\r\n};\r\n");
}

// All scales of a picture go into the file of the plain name, with '@' and '.' turned into '_' in
// the symbols. The second run starts with the first run's output in place and must give the same
// bytes.
TEST_F(MediaCompile, VariantsShareTheirPictureFileAndASecondRunChangesNothing) {
    Picture("cvl_arrow.png", 16, 16, Noise(256, 4));
    Picture("cvl_arrow@2x.png", 32, 32, Noise(1024, 5));
    Picture("cvl_arrow@1.25x.png", 20, 20, Noise(400, 6));
    ASSERT_EQ(Compile(), 1);
    std::string first = Out("cvl_arrow.c");
    EXPECT_EQ(Count(first, "unsigned char cvl_arrow_png["), 1);
    EXPECT_EQ(Count(first, "unsigned char cvl_arrow_2x_png["), 1);
    EXPECT_EQ(Count(first, "unsigned char cvl_arrow_1_25x_png["), 1);
    EXPECT_EQ(Out("cvl_arrow@2x.c"), "");
    std::string table = Out("internal_media.c");
    ASSERT_EQ(Compile(), 1);
    EXPECT_EQ(Out("cvl_arrow.c"), first);
    EXPECT_EQ(Out("internal_media.c"), table);
}

// The key and the symbol differ here. The key is lower-cased and gets '_' for the dot but keeps
// '-', '+' and spaces; the symbol replaces those too. INTERNAL_MEDIA would turn the symbol into
// the key, so such rows are written out in full. The file name keeps its capitals.
TEST_F(MediaCompile, AnyNameBecomesAnIdentifierAndKeepsTheLoadersKey) {
    Picture("cvl_a-b.png", 2, 2, Noise(4, 1));
    Picture("cvl_C d+E.png", 2, 2, Noise(4, 2));
    ASSERT_EQ(Compile(), 1);
    std::string table = Out("internal_media.c");
    EXPECT_NE(table.find("extern unsigned char cvl_a_b_png[") , std::string::npos);
    EXPECT_NE(table.find("    { \"cvl_a-b_png\", cvl_a_b_png, countof( cvl_a_b_png ), 2, 2 },"), std::string::npos);
    EXPECT_NE(table.find("    { \"cvl_c d+e_png\", cvl_c_d_e_png, countof( cvl_c_d_e_png ), 2, 2 },"),
              std::string::npos);
    EXPECT_NE(Out("cvl_C d+E.c").find("\r\nunsigned char cvl_c_d_e_png["), std::string::npos);
}

// A run that cannot finish writes nothing: no half table, no lost file.
TEST_F(MediaCompile, AFailedRunLeavesTheOutputAsItWas) {
    // Stands for the result of an earlier run. The valid cvl_good.png would replace it if files
    // were written before all pictures had passed.
    TestEnv_WriteFile(output + "/cvl_good.c", "earlier");
    Picture("cvl_good.png", 2, 2, Noise(4, 1));
    struct case_t {
        const char *file;
        std::string bytes;
        const char *printed;
    };
    const case_t cases[] = {
        {"cvl_z.png", "not a picture", nullptr},  // decoding fails: no message of its own
        {"cvl_a-b.png", "", "Error: Picture 'cvl_a-b.png' gives the symbol 'cvl_a_b_png' a second time"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.file);
        // Empty bytes select the clash case: 'cvl_a+b.png' and 'cvl_a-b.png' both become
        // cvl_a_b_png.
        if (c.bytes.empty()) {
            Picture(c.file, 2, 2, Noise(4, 3));
            Picture("cvl_a+b.png", 2, 2, Noise(4, 4));
        } else {
            TestEnv_WriteFile(pictures + "/" + c.file, c.bytes);
        }
        TakeConsoleQueue();
        EXPECT_EQ(Compile(), 0);
        std::string printed = TakeConsoleQueue();
        // The search is case-sensitive, so it rules out the closing summary but not "...compiled"
        // progress lines.
        EXPECT_EQ(printed.find("Compiled "), std::string::npos);
        if (c.printed) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
        EXPECT_EQ(Out("cvl_good.c"), "earlier");
        EXPECT_EQ(Out("internal_media.c"), "");
        // Without this the broken picture would also fail the next case, hiding the symbol clash.
        remove((pictures + "/" + c.file).c_str());
    }
}

TEST_F(MediaCompile, ConsoleCommands) {
    Cmd_AddCommands(com_media_commands);
    // The path is a variable that outlives a single command, so it is cleared for the "(not set)"
    // checks.
    MT_DeleteVariable("media_path");
    // The mediaCompile command takes no output folder and writes to the working folder, so the
    // test moves there for Out to find the files.
    ASSERT_EQ(chdir(output.c_str()), 0);
    // Without a media path: the error line and nothing written.
    EXPECT_EQ(RunLine("mediaCompile"), "Error: No media path set (use mediaPath command)\n");
    EXPECT_EQ(RunLine("mediaPath"), "(not set)\n");
    EXPECT_EQ(Out("internal_media.c"), "");

    Picture("cvl_dot.png", 1, 1, {9, 9, 9, 9});
    EXPECT_EQ(RunLine(("mediaPath \"" + pictures + "\"").c_str()), "");
    EXPECT_EQ(RunLine("mediaPath"), pictures + "\n");
    // The deltas of 9, 9, 9, 9 are 9, 0, 0, 0. Three zeros are too few for a zero packet, so one
    // header and four literals make 5 raw bytes.
    EXPECT_EQ(RunLine("mediaCompile"), "...compiled cvl_dot.png\nCompiled 1 files (0 png bytes, 5 raw bytes)\n");
    EXPECT_NE(Out("internal_media.c").find("INTERNAL_MEDIA( cvl_dot_png ), 1, 1"), std::string::npos);

    // The developer folders, and a path longer than the setting holds.
    EXPECT_EQ(RunLine("mediaPath h"), "");
    EXPECT_EQ(std::string(MT_GetVariableString("media_path", "")), CORVELLA_MEDIA_PNG_DIR);
    EXPECT_EQ(RunLine("mediaPath H2"), "");
    EXPECT_EQ(std::string(MT_GetVariableString("media_path", "")), "media");
    // The path has 301 characters. It is refused as a whole rather than cut, and the setting from
    // the command before stays.
    EXPECT_EQ(RunLine(("mediaPath /" + std::string(300, 'x')).c_str()), "Error: Media path is too long\n");
    EXPECT_EQ(std::string(MT_GetVariableString("media_path", "")), "media");

    EXPECT_EQ(RunLine("mediaPath ?"),
              "NAME\n    mediaPath -- Set the current media path (only for development)\nSYNOPSIS\n"
              "    mediaPath <path>\nEXAMPLE\n"
              "    mediaPath H    (H: the pictures this build renders; H2: the folder 'media' here)\n");
    EXPECT_EQ(RunLine("mediaCompile --help"),
              "NAME\n    mediaCompile -- Compile internal versions of the media folder\nSYNOPSIS\n    mediaCompile\n");
    // Takes back the registration made at the start, so later tests don't find these commands.
    Cmd_RemoveCommands(com_media_commands);
}

}  // namespace
