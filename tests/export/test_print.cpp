// Printing: what reaches the spooler is checked through the print call
// table: an opaque PNG at the picture's own resolution, laid over white,
// turned a quarter left only when that lets it fit across the paper and the
// user allows it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "sys/sys_print.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "win/win_printer.h"

namespace {

struct Submitted {
    std::string printer;
    std::string info;  // width, height, density as ImageMagick reads them
    std::string rgba;
    int dpi = 0;
    int count = 0;
};
Submitted submitted;
std::string print_folder;
double paper_mm[2];

int FakeList(sys_printer_t *out, int capacity) {
    const char *names[] = {"Office", "Studio"};
    int n = capacity < 2 ? capacity : 2;
    for (int i = 0; i < n; i++) {
        snprintf(out[i].name, SYS_PRINTER_NAME, "%s", names[i]);
        out[i].is_default = i == 1;
    }
    return n;
}

int FakePaper(const char *, double *width, double *height) {
    *width = paper_mm[0];
    *height = paper_mm[1];
    return 1;
}

int FakeSubmit(const char *printer, const char *file, const char *, int dpi, char *, int) {
    std::string folder = print_folder;
    std::string listing = folder + "/print.txt";
    submitted.printer = printer;
    submitted.dpi = dpi;
    submitted.count++;
    if (TestX11_Run({"/usr/bin/identify", "-units", "PixelsPerInch", "-format", "%w %h %x", file}, "", listing) == 0) {
        submitted.info = TestEnv_ReadFile(listing);
    }
    submitted.rgba = TestX11_MagickRgba(folder, file);
    return 1;
}

class Printing : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        print_folder = home.path;
        saved = sys_print;
        sys_print = {FakeList, FakePaper, FakeSubmit};
        submitted = Submitted{};
    }
    void TearDown() override {
        sys_print = saved;
        AppTest::TearDown();
    }
    sys_print_calls_t saved;
};

TEST_F(Printing, PrinterListMarksTheDefault) {
    const char16_t *const *names = nullptr;
    int32_t default_index = -2;
    ASSERT_EQ(Win_ListPrinters(&names, &default_index), 2);
    EXPECT_EQ(std::u16string(names[0]), u"Office");
    EXPECT_EQ(std::u16string(names[1]), u"Studio");
    EXPECT_EQ(default_index, 1);
}

TEST_F(Printing, WidePicturesTurnOnlyWhenAllowedAndNeeded) {
    // 600 x 400 at 254 dpi is 60 mm wide; the paper is 50 mm across.
    // (254 dpi is a whole 10,000 dots a metre, as PNG stores it.)
    paper_mm[0] = 50;
    paper_mm[1] = 80;
    std::vector<im_rgba8_t> pixels(600 * 400, im_rgba8_t{0, 0, 255, 255});
    pixels[0] = {255, 0, 0, 255};  // top-left corner
    struct Row {
        int32_t flags;
        const char *info;
        size_t red_at;  // where the corner lands
    } rows[] = {{WIN_PRINT_ROTATE, "400 600 254", (size_t)(599 * 400)}, {0, "600 400 254", 0}};
    for (const Row &r : rows) {
        submitted = Submitted{};
        Win_PrintImage(u"Studio", 600, 400, 254, pixels.data(), r.flags);
        ASSERT_EQ(submitted.count, 1);
        EXPECT_EQ(submitted.printer, "Studio");
        EXPECT_EQ(submitted.dpi, 254);
        EXPECT_EQ(submitted.info, r.info);
        ASSERT_EQ(submitted.rgba.size(), 600u * 400 * 4);
        // Turned a quarter left, the top-left corner goes to the bottom-left.
        EXPECT_EQ((unsigned char)submitted.rgba[r.red_at * 4], 255) << r.flags;
        EXPECT_EQ((unsigned char)submitted.rgba[r.red_at * 4 + 2], 0) << r.flags;
    }
    // A picture that fits is never turned (30 mm at 508 dpi).
    submitted = Submitted{};
    Win_PrintImage(u"Studio", 600, 400, 508, pixels.data(), WIN_PRINT_ROTATE);
    EXPECT_EQ(submitted.info, "600 400 508");
    // Nor is a tall one, even one too wide for the paper.
    std::vector<im_rgba8_t> tall(600 * 900, im_rgba8_t{0, 0, 0, 255});
    submitted = Submitted{};
    Win_PrintImage(u"Studio", 600, 900, 254, tall.data(), WIN_PRINT_ROTATE);
    EXPECT_EQ(submitted.info, "600 900 254");
}

TEST_F(Printing, TransparencyIsLaidOverWhite) {
    paper_mm[0] = 210;
    paper_mm[1] = 297;
    std::vector<im_rgba8_t> pixels = {{0, 0, 0, 128}, {0, 0, 0, 0}, {200, 100, 50, 255}, {255, 0, 0, 51}};
    Win_PrintImage(u"Office", 2, 2, 72, pixels.data(), 0);
    ASSERT_EQ(submitted.rgba.size(), 16u);
    const unsigned char expected[16] = {127, 127, 127, 255, 255, 255, 255, 255,
                                         200, 100, 50,  255, 255, 204, 204, 255};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ((unsigned char)submitted.rgba[i], expected[i]) << i;
    }
}

TEST_F(Printing, FailuresArePrintedNotSubmitted) {
    Win_PrintImage(u"Office", 0, 0, 72, nullptr, 0);
    EXPECT_EQ(submitted.count, 0);
}

}  // namespace
