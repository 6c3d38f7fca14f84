// The old palette file "swatches.xsw" is the only copy of a user's palette
// until the page has written "swatches.json": it survives a file the page
// cannot read, a page left open, and a new file that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvella/widgets/wg_local.h"
#include "tests/swatches/swatches_fixture.h"

namespace {

using namespace swatches_test;

const char kOldPalette[] = "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#123456\"},{\"hex\":\"#654321\"}]}";

TEST_F(Swatches, AnOldPaletteWithOneBadItemIsKeptWhole) {
    const std::string damaged =
        "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#123456\"},{\"rgb\":\"#654321\"},{\"hex\":\"#ABCDEF\"}]}";
    TestEnv_WriteFile(File("swatches.xsw"), damaged);
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->failed, 1);
    EXPECT_NE(TakeErrors().find("Couldn't find \"hex\" in item 1"), std::string::npos);
    // The page names the file that is damaged, not the one it would write.
    EXPECT_EQ(Shown(record), u"Error parsing swatches.xsw|Missing or wrong: \"hex\"|");
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.xsw")), damaged) << "the page is open on its failure";
    Close();
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.xsw")), damaged);
    EXPECT_FALSE(Exists("swatches.json"));
    // Opened again, the page still finds the palette to report on.
    record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->failed, 1);
    Close();
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.xsw")), damaged);
}

TEST_F(Swatches, AnOldPaletteGoesOnlyOnceTheNewFileHoldsIt) {
    TestEnv_WriteFile(File("swatches.xsw"), kOldPalette);
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#123456", "#654321"}));
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.xsw")), kOldPalette) << "a crash now would lose nothing";
    EXPECT_FALSE(Exists("swatches.json"));
    Close();
    std::string written = TestEnv_ReadFile(File("swatches.json"));
    EXPECT_NE(written.find("{ \"hex\" : \"#123456\" },\r\n\t\t{ \"hex\" : \"#654321\" }"), std::string::npos)
        << written;
    EXPECT_FALSE(Exists("swatches.xsw"));
}

TEST_F(Swatches, AnOldPaletteStaysWhenTheNewFileCannotBeWritten) {
    TestEnv_WriteFile(File("swatches.xsw"), kOldPalette);
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#123456", "#654321"}));
    // Meanwhile a folder that is not empty took the new file's name: the
    // palette cannot be put in its place.
    ASSERT_EQ(mkdir(File("swatches.json").c_str(), 0700), 0);
    TestEnv_WriteFile(File("swatches.json/keep"), "x");
    TakeErrors();
    Close();
    EXPECT_NE(TakeErrors().find("Error: Couldn't open file"), std::string::npos);
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.xsw")), kOldPalette);
    unlink(File("swatches.json/keep").c_str());
    rmdir(File("swatches.json").c_str());
}

// Hung under the ribbon's colour segment, the colour panel has a footer
// with "Done": a palette of 300 swatches scrolls inside the page, and the
// panel with its footer ends inside the window (the page once measured its
// room down to the window's bottom, leaving the footer below it).
TEST_F(Swatches, ALongPaletteLeavesTheFooterOnTheScreen) {
    std::string text = "{\"object\":\"swatches\",\"data\":[";
    for (int i = 0; i < 300; i++) {
        text += std::string(i ? "," : "") + "{\"hex\":\"#" + (i % 2 ? "102030" : "A0B0C0") + "\"}";
    }
    TestEnv_WriteFile(File("swatches.json"), text + "]}");
    // The colour segment opens the wheel; the swatches come next.
    panel = UI_CreatePanel(PANEL_COLOR, nullptr, "/color/wheel/", 400, 60,
                           PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
    Settle();
    UI_SetPanelPage(panel, PAGE_FORWARD, "/color/swatches/", nullptr);
    Settle();
    ASSERT_TRUE(panel->flags & PANEL_FLAG_FOOTER);
    ASSERT_NE(panel->wide_button, nullptr);
    WG_UpdateLayout(window);
    const wg_rect_t done = *WG_GetFrameRect(panel->wide_button->widget);
    EXPECT_LE(done.y1, WG_GetHeight(window)) << "Done on the screen";
    EXPECT_LE(WG_GetFrameRect(panel->widget)->y1, WG_GetHeight(window));
    EXPECT_FALSE(panel->scrolls) << "the page's own scrolling is enough; the panel has nothing to scroll";
    widget_t *hit = WG_HitTest(window, (done.x0 + done.x1) / 2, (done.y0 + done.y1) / 2);
    EXPECT_TRUE(hit && WG_IsWithin(hit, panel->wide_button->widget));
    Close();
}

// A palette file that is not JSON says where it went wrong, on the page and
// in the console: the line, and the entry whose value could not be read
// when the reading stopped inside one. The file stays as it is.
TEST_F(Swatches, AFileThatIsNotJsonSaysWhereItWentWrong) {
    struct {
        const char *name;
        std::string text;
        std::u16string where;
        std::string console;
    } cases[] = {
        {"a date for the creation time",
         "{\r\n\t\"object\" : \"swatches\",\r\n\t\"created\" : 2024-05-01,\r\n\t\"data\" : [ ]\r\n}\r\n",
         u"Line 3, \"created\"", "line 3, the value of \"created\""},
        {"a word for the creation time",
         "{\n\"object\":\"swatches\",\n\"modified\":\"1\",\n\n\"created\": yesterday,\n\"data\":[]}\n",
         u"Line 5, \"created\"", "line 5, the value of \"created\""},
        {"a colour without its quotes", "{\"object\":\"swatches\",\"data\":[\n{\"hex\":\"#123456\"},\n{\"hex\":#654321}]}",
         u"Line 3, \"hex\"", "line 3, the value of \"hex\""},
        {"a file cut short after a whole entry", "{\n\t\"object\" : \"swatches\",\n", u"Line 3", "line 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv_WriteFile(File("swatches.json"), c.text);
        TakeErrors();
        swatch_page_t *record = Open();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->failed, 1);
        EXPECT_EQ(Shown(record), u"Error parsing swatches.json|" + c.where + u"|");
        std::string errors = TakeErrors();
        EXPECT_NE(errors.find("Couldn't parse"), std::string::npos) << errors;
        EXPECT_NE(errors.find(": " + c.console), std::string::npos) << errors;
        Close();
        EXPECT_EQ(TestEnv_ReadFile(File("swatches.json")), c.text);
    }
}

}  // namespace
