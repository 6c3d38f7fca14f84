// Colour conversions, hex texts and the colour and recent-file histories.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/color.h"
#include "utilities/file.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"

namespace {

// Widens each byte to one UTF-16 unit without decoding, so it gives the right text for ASCII only.
// The hex texts and file names used here are kept to that.
std::u16string U(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Compares three values with an absolute tolerance of 1e-5, whatever their range, so a hue in
// degrees must be as close as a channel from 0 to 1. Neighbouring 8-bit channel values lie about
// 0.0039 apart, so a result that is off by one step still fails.
void ExpectColor(const float *got, float r, float g, float b, const std::string &what) {
    EXPECT_NEAR(got[0], r, 1e-5f) << what;
    EXPECT_NEAR(got[1], g, 1e-5f) << what;
    EXPECT_NEAR(got[2], b, 1e-5f) << what;
}

TEST(Color, ParseHexTexts) {
    struct {
        const char *text;
        float r, g, b;
    } cases[] = {
        {"#fff", 1, 1, 1},
        {"fff", 1, 1, 1},
        {"0xffffff", 1, 1, 1},
        {"#FF8000", 1, 128 / 255.0f, 0},
        {"#1a2", 0x11 / 255.0f, 0xAA / 255.0f, 0x22 / 255.0f},
        {"0x102030", 0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f},
        // Wrong lengths are white.
        {"1234", 1, 1, 1},
        {"12345", 1, 1, 1},
        {"#1234567", 1, 1, 1},
        {"", 1, 1, 1},
        {"0Xfff", 1, 1, 1},  // only a lower-case x is a prefix
        // A character that is no hex digit makes the code malformed: white.
        {"zzz", 1, 1, 1},
        {"#zz8000", 1, 1, 1},
        {"#8z0000", 1, 1, 1},
        {"#0g0", 1, 1, 1},
        {"#FF 000", 1, 1, 1},
        {"##F00", 1, 1, 1},
    };
    for (auto &c : cases) {
        // The start value 9 is no valid channel, so a parser that returned without writing would
        // fail even where white is expected.
        float out[3] = {9, 9, 9};
        // The return value must be the caller's own buffer, not the function's.
        EXPECT_EQ(Color_ParseHex(out, c.text), out);
        ExpectColor(out, c.r, c.g, c.b, c.text);
        std::u16string wide = U(c.text);
        float wout[3] = {9, 9, 9};
        EXPECT_EQ(Color_ParseHexWide(wout, wide.c_str()), wout);
        ExpectColor(wout, c.r, c.g, c.b, std::string("wide ") + c.text);
    }
    // A unit beyond 8 bits is no digit, not its low byte.
    float out[3];
    // The literal is split because a hex escape takes every hex digit that follows, so the zeros
    // would otherwise join it. The low byte of 0x0146 is 0x46, an F, and a parser that narrowed
    // the unit would read F00000 instead of giving white.
    Color_ParseHexWide(out, u"#\x0146" u"00000");
    ExpectColor(out, 1, 1, 1, "wide unit");
    // Without an output the function's own colour is used.
    float *own = Color_ParseHex(nullptr, "#00ff00");
    ExpectColor(own, 0, 1, 0, "static");
}

TEST(Color, HexTextRoundTrip) {
    float orange[3] = {1, 0.5f, 0};
    // A channel is scaled by 255 and rounded to nearest: 0.5 gives 127.5, which becomes 128, or 80
    // in hex. Wrapping the result in a string makes the comparison one of text, not of pointers.
    EXPECT_EQ(std::u16string(Color_ToHexText("#", orange)), u"#FF8000");
    EXPECT_EQ(std::u16string(Color_ToHexText(nullptr, orange)), u"FF8000");
    float over[3] = {1.2f, -0.1f, 0.0019608f};  // 0.5 / 255 rounds up to 1
    // Values outside 0 to 1 are clamped before they are written: 1.2 becomes FF and -0.1 becomes
    // 00.
    EXPECT_EQ(std::u16string(Color_ToHexText("0x", over)), u"0xFF0001");
    for (int v = 0; v < 256; v += 5) {
        // Each channel is a whole number of 255ths, so the text loses nothing and the way back can
        // be held to the tight tolerance. With v = 40 the bytes are 40, 215 and 24.
        float rgb[3] = {v / 255.0f, (255 - v) / 255.0f, (v * 7 % 256) / 255.0f};
        char16_t text[32];
        Str_WideCopy(text, Color_ToHexText("#", rgb), 32);
        float back[3];
        Color_ParseHexWide(back, text);
        ExpectColor(back, rgb[0], rgb[1], rgb[2], std::to_string(v));
    }
}

TEST(Color, ConversionsOfKnownColours) {
    // The two models differ at the edges: a pure red hue is 360 in HSV but 0 in HSL, and grey has
    // hue -1 in HSV but 0 in HSL. In the fifth row the maximum is 0.5 and the minimum 0.25, so
    // saturation is 0.25 / 0.5 = 0.5 in HSV and 0.25 / 0.75 = 1/3 in HSL.
    struct {
        float rgb[3];
        float hsv[3];
        float hsl[3];
    } cases[] = {
        {{1, 0, 0}, {360, 1, 1}, {0, 1, 0.5f}},
        {{0, 1, 0}, {120, 1, 1}, {120, 1, 0.5f}},
        {{0, 0, 1}, {240, 1, 1}, {240, 1, 0.5f}},
        {{1, 1, 0}, {60, 1, 1}, {60, 1, 0.5f}},
        {{0.5f, 0.25f, 0.25f}, {360, 0.5f, 0.5f}, {0, 1.0f / 3, 0.375f}},
        {{0.4f, 0.4f, 0.4f}, {-1, 0, 0.4f}, {0, 0, 0.4f}},
    };
    for (auto &c : cases) {
        float out[3];
        Color_RgbToHsv(out, c.rgb);
        ExpectColor(out, c.hsv[0], c.hsv[1], c.hsv[2], "rgb to hsv");
        // The way back starts from the table's values, not from the result above, so an error in
        // one direction can't hide one in the other.
        Color_HsvToRgb(out, c.hsv);
        ExpectColor(out, c.rgb[0], c.rgb[1], c.rgb[2], "hsv to rgb");
        Color_RgbToHsl(out, c.rgb);
        ExpectColor(out, c.hsl[0], c.hsl[1], c.hsl[2], "rgb to hsl");
        Color_HslToRgb(out, c.hsl[0], c.hsl[1], c.hsl[2]);
        ExpectColor(out, c.rgb[0], c.rgb[1], c.rgb[2], "hsl to rgb");
    }
    // The current colour starts as the program's blue.
    float *rgb = Color_CurrentRgb();
    float hsl[3];
    Color_RgbToHsl(hsl, rgb);
    // This holds only while no earlier test has left another current colour behind, so tests that
    // paint must put it back.
    ExpectColor(hsl, 220, 0.6f, 0.5f, "current");
}

TEST(Color, RoundTripsOverAGrid) {
    for (int r = 0; r <= 10; r++) {
        for (int g = 0; g <= 10; g++) {
            for (int b = 0; b <= 10; b += 2) {
                float rgb[3] = {r / 10.0f, g / 10.0f, b / 10.0f};
                std::string at = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
                float hsv[3], hsl[3], back[3], hsl2[3], hsv2[3];
                Color_RgbToHsv(hsv, rgb);
                Color_HsvToRgb(back, hsv);
                ExpectColor(back, rgb[0], rgb[1], rgb[2], "hsv " + at);
                Color_RgbToHsl(hsl, rgb);
                Color_HslToRgb(back, hsl[0], hsl[1], hsl[2]);
                ExpectColor(back, rgb[0], rgb[1], rgb[2], "hsl " + at);
                // HSV and HSL turn into each other; the grey's hue -1 stays.
                Color_HsvToHsl(hsl2, hsv);
                // A grey arrives with hue -1, which is replaced by 0 before the conversion. Its
                // saturation is 0, so the hue chosen has no effect on the colour.
                Color_HslToRgb(back, hsl2[0] < 0 ? 0 : hsl2[0], hsl2[1], hsl2[2]);
                ExpectColor(back, rgb[0], rgb[1], rgb[2], "hsv-hsl " + at);
                // The result is checked as RGB and not against hsv, because the same colour can
                // carry different hues, such as 0 and 360 for red.
                Color_HslToHsv(hsv2, hsl);
                Color_HsvToRgb(back, hsv2);
                ExpectColor(back, rgb[0], rgb[1], rgb[2], "hsl-hsv " + at);
            }
        }
    }
}

TEST(Color, HueOutsideTheSectorsIsReported) {
    ReportCatcher catcher;
    // 420 / 60 is 7, beyond the six sectors of 60 degrees.
    float hsv[3] = {420, 1, 1};
    float out[3];
    Color_HsvToRgb(out, hsv);
    std::vector<std::string> reports = catcher.Take();
    // A fatal check, since the next line reads the first element.
    ASSERT_EQ(reports.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the line number in the report open.
    EXPECT_EQ(reports[0].rfind("Found a bug at color.cpp @ ", 0), 0u);
    // Treated as sector 0.
    EXPECT_NEAR(out[0], 1, 1e-6f);
    EXPECT_NEAR(out[2], 0, 1e-6f);
    // 300 / 60 is 5, the last sector. The empty result below also relies on the first Take having
    // removed the earlier report.
    float in_range[3] = {300, 1, 1};
    Color_HsvToRgb(out, in_range);
    EXPECT_TRUE(catcher.Take().empty());
}

// ---- histories ------------------------------------------------------------------

void ClearColorHistory() {
    // The list is a ring through color_history itself, which holds no colour and is never freed.
    // It is empty when its next points back to itself.
    while (color_history.next != &color_history) {
        color_history_t *e = color_history.next;
        // Both neighbours are joined before the entry is freed. This also moves the head's next
        // onward, which is what ends the loop.
        e->prev->next = e->next;
        e->next->prev = e->prev;
        Mem_Free(e);
    }
}

void ClearFileHistory() {
    while (file_history.next != &file_history) {
        file_history_t *e = file_history.next;
        e->prev->next = e->next;
        e->next->prev = e->prev;
        Mem_Free(e);
    }
}

// Newest first, as 8-bit hex texts with their stroke counts.
std::vector<std::string> ColorHistory() {
    std::vector<std::string> out;
    // The newest entry sits just before the head, so following prev goes from newest to oldest.
    for (color_history_t *e = color_history.prev; e != &color_history; e = e->prev) {
        float rgb[3];
        Color_HslToRgb(rgb, e->hue, e->saturation, e->lightness);
        char16_t *hex = Color_ToHexText("", rgb);
        std::string text(hex, hex + Str_WideLength(hex));
        out.push_back(text + "x" + std::to_string(e->strokes));
    }
    return out;
}

// Does what a brush stroke needs in the history. color_current holds HSL and the push takes no
// argument, so the colour must be set first.
void Paint(const char *hex) {
    float rgb[3];
    Color_ParseHex(rgb, hex);
    Color_RgbToHsl(color_current, rgb);
    Color_HistoryPush();
}

TEST(ColorHistory, KeepsSevenNewestAndSurvivesSaveAndLoad) {
    TestEnv_Home();
    ClearColorHistory();
    // The painting below changes the current colour; later tests expect the
    // program's own.
    float saved_current[3];
    memcpy(saved_current, color_current, sizeof(saved_current));
    // One colour more than the history holds, so the oldest, 110000, must drop out.
    const char *colors[] = {"#110000", "#220000", "#330000", "#440000", "#550000", "#660000", "#770000", "#880000"};
    for (const char *c : colors) {
        Paint(c);
    }
    EXPECT_EQ(ColorHistory(), (std::vector<std::string>{"880000x1", "770000x1", "660000x1", "550000x1", "440000x1",
                                                        "330000x1", "220000x1"}));
    // Painting again with a listed colour moves it to the newest place.
    Paint("#330000");
    Paint("#330000");
    // One stroke from the first round and two more make 3. The entry is moved, not added again, so
    // 220000 keeps its place at the end.
    EXPECT_EQ(ColorHistory(), (std::vector<std::string>{"330000x3", "880000x1", "770000x1", "660000x1", "550000x1",
                                                        "440000x1", "220000x1"}));
    // The same 8-bit colour from a slightly different HSL is the same entry.
    color_current[1] += 0.0001f;
    // The saturation is now 1.0001 at lightness 0.1, so red is 0.20001, and times 255 that is
    // 51.003, still 0x33.
    EXPECT_NE(Color_HistoryFind(), nullptr);

    Color_HistorySave();
    // Index 0 is the newest entry and index 6 the oldest.
    EXPECT_EQ(std::string(MT_GetVariableString("color_history_hex_0", "")), "#330000");
    EXPECT_EQ(std::string(MT_GetVariableString("color_history_strokes_0", "")), "3");
    EXPECT_EQ(std::string(MT_GetVariableString("color_history_hex_6", "")), "#220000");
    std::vector<std::string> saved = ColorHistory();
    // The list is emptied so that what is compared next can come only from the saved variables.
    ClearColorHistory();
    Color_HistoryLoad();
    EXPECT_EQ(ColorHistory(), saved);

    // The first missing index ends the loading.
    MT_DeleteVariable("color_history_strokes_2");
    ClearColorHistory();
    Color_HistoryLoad();
    // Indices 3 to 6 are still stored but are not reached.
    EXPECT_EQ(ColorHistory(), (std::vector<std::string>{"330000x3", "880000x1"}));
    ClearColorHistory();
    memcpy(color_current, saved_current, sizeof(saved_current));
}

// Creates a real file, because loading the file history drops paths that no longer exist.
std::string MakeFile(const std::string &home, const std::string &name) {
    std::string path = home + "/" + name;
    TestEnv_WriteFile(path, "cvl");
    return path;
}

std::vector<std::string> FileHistory() {
    std::vector<std::string> out;
    for (file_history_t *e = file_history.prev; e != &file_history; e = e->prev) {
        std::string path;
        for (const char16_t *p = e->path; *p; p++) {
            path += (char)*p;
        }
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is kept.
        out.push_back(path.substr(path.rfind('/') + 1));
    }
    return out;
}

TEST(FileHistory, KeepsEightNewestComparedWithCase) {
    std::string home = TestEnv_Home();
    ClearFileHistory();
    for (int i = 1; i <= 9; i++) {
        // The ninth file pushes out doc1, the oldest.
        EXPECT_NE(File_HistoryAdd(U(MakeFile(home, "doc" + std::to_string(i) + ".cvl")).c_str()), nullptr);
    }
    EXPECT_EQ(File_HistoryCount(), 8);
    EXPECT_EQ(FileHistory(), (std::vector<std::string>{"doc9.cvl", "doc8.cvl", "doc7.cvl", "doc6.cvl", "doc5.cvl",
                                                       "doc4.cvl", "doc3.cvl", "doc2.cvl"}));
    // Adding a listed path again moves it to the newest end.
    File_HistoryAdd(U(home + "/doc4.cvl").c_str());
    EXPECT_EQ(FileHistory()[0], "doc4.cvl");
    EXPECT_EQ(File_HistoryCount(), 8);
    // On a case-sensitive file system another case is another file.
    EXPECT_EQ(File_HistoryFind(U(home + "/DOC4.cvl").c_str()), nullptr);
    // No file of this name was created, so adding does not depend on the file being there.
    File_HistoryAdd(U(home + "/DOC4.cvl").c_str());
    EXPECT_EQ(FileHistory()[0], "DOC4.cvl");
    EXPECT_EQ(FileHistory()[1], "doc4.cvl");

    // A path too long for an entry is refused, not cut short.
    std::u16string long_path = U("/" + std::string(260, 'a'));
    // The slash and 260 letters make 261 units.
    EXPECT_EQ(File_HistoryAdd(long_path.c_str()), nullptr);
    EXPECT_EQ(FileHistory()[0], "DOC4.cvl");
    ClearFileHistory();
}

TEST(FileHistory, SurvivesSaveAndLoadSkippingMissingFiles) {
    std::string home = TestEnv_Home();
    ClearFileHistory();
    std::vector<std::string> paths;
    for (int i = 0; i < 5; i++) {
        paths.push_back(MakeFile(home, "pic" + std::to_string(i) + ".cvl"));
        File_HistoryAdd(U(paths.back()).c_str());
    }
    // Known times, newest last.
    int64_t t = 1700000000;
    // Following next goes from oldest to newest, so pic0 gets 1700000000 and pic4 gets 1700000004.
    for (file_history_t *e = file_history.next; e != &file_history; e = e->next) {
        e->time = t++;
    }
    File_HistorySave();
    EXPECT_EQ(std::string(MT_GetVariableString("file_history_path_0", "")), paths[4]);
    EXPECT_EQ(std::string(MT_GetVariableString("file_history_time_0", "")), "1700000004");

    ClearFileHistory();
    File_HistoryLoad();
    EXPECT_EQ(FileHistory(), (std::vector<std::string>{"pic4.cvl", "pic3.cvl", "pic2.cvl", "pic1.cvl", "pic0.cvl"}));
    EXPECT_EQ(file_history.prev->time, 1700000004);
    EXPECT_EQ(file_history.next->time, 1700000000);

    // A file that is gone is not loaded, and the indices after it still are;
    // a missing index is skipped as well; an unreadable time is 0.
    unlink(paths[3].c_str());
    // Saved indices count from the newest and paths from the oldest, so index i belongs to paths[4
    // - i]. The deleted file pic3 was index 1, this variable belongs to pic1, and the bad time
    // below to pic0.
    MT_DeleteVariable("file_history_time_3");
    MT_SetVariableString("file_history_time_4", "soon");
    ClearFileHistory();
    File_HistoryLoad();
    EXPECT_EQ(FileHistory(), (std::vector<std::string>{"pic4.cvl", "pic2.cvl", "pic0.cvl"}));
    // The unreadable time does not cost pic0 its entry or its place as the oldest.
    EXPECT_EQ(file_history.next->time, 0);
    EXPECT_EQ(file_history.prev->time, 1700000004);
    ClearFileHistory();
}

}  // namespace
