// The swatches page and its palette file: the file written byte for byte,
// every kind of unreadable file leaving the page failed and the file as it
// was, the old file name taken over, and the palette picked from, reordered
// and trimmed with the pointer as a person does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/panels/p_local.h"
#include "tests/common/test_env.h"
#include "tests/swatches/swatches_fixture.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace {

using namespace swatches_test;

// The file as the page writes it: tabs, spaces and CR LF line ends exactly.
const char kWritten[] =
    "{\r\n"
    "\t\"object\" : \"swatches\",\r\n"
    "\t\"created\" : \"1700000000\",\r\n"
    "\t\"modified\" : \"1800000000\",\r\n"
    "\t\"data\" : [\r\n"
    "\t\t{ \"hex\" : \"#FF0000\" },\r\n"
    "\t\t{ \"hex\" : \"#FF8000\" },\r\n"
    "\t\t{ \"hex\" : \"#1A2B3C\" },\r\n"
    "\t\t{ \"hex\" : \"#00FF00\" }\r\n"
    "\t]\r\n"
    "}\r\n";

TEST_F(Swatches, WritesThePaletteByteForByteAfterAChange) {
    // Written by another hand: other spacing, lower case, short and 0x codes,
    // keys in other cases and an extra key.
    TestEnv_WriteFile(File("swatches.json"),
                      "{\"Object\":\"SWATCHES\",\"created\":\"1700000000\",\"extra\":1,"
                      "\"DATA\":[{\"hex\":\"F00\"},{\"Hex\":\"#ff8000\"},{\"hex\":\"0x1a2b3c\"}]}");
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->failed, 0);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#FF0000", "#FF8000", "#1A2B3C"}));
    EXPECT_EQ(record->created, 1700000000);

    float green[3] = {0, 1, 0}, hsl[3];
    Color_RgbToHsl(hsl, green);
    color_current[0] = hsl[0];
    color_current[1] = hsl[1];
    color_current[2] = hsl[2];
    swatch_t *add = InSlot(record, 3);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind, 1);
    Tap(add);
    EXPECT_EQ(InSlot(record, 4)->kind, 1) << "the add button stays last";
    Close();
    EXPECT_EQ(TestEnv_ReadFile(File("swatches.json")), std::string(kWritten));
}

TEST_F(Swatches, FirstUseOffersTheDefaultPaletteAndWritesNothingWithoutAChange) {
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    std::vector<std::string> hexes = Hexes(record);
    ASSERT_EQ(hexes.size(), 19u);
    EXPECT_EQ(hexes[0], "#D98C8C");   // hue 0 at lightness 0.7
    EXPECT_EQ(hexes[3], "#8CABD9");   // hue 216
    EXPECT_EQ(hexes[14], "#632673");  // hue 288 at lightness 0.3
    EXPECT_EQ(hexes[15], "#000000");
    EXPECT_EQ(hexes[18], "#FFFFFF");
    EXPECT_EQ(InSlot(record, 19)->kind, 1);
    Close();
    EXPECT_FALSE(Exists("swatches.json"));
}

TEST_F(Swatches, AnOldPaletteIsTakenOverUnderTheNewName) {
    TestEnv_WriteFile(File("swatches.xsw"), "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#123456\"}]}");
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Hexes(record), std::vector<std::string>{"#123456"});
    Close();  // no change made on the page
    std::string written = TestEnv_ReadFile(File("swatches.json"));
    EXPECT_NE(written.find("\t\t{ \"hex\" : \"#123456\" }\r\n"), std::string::npos) << written;
    EXPECT_FALSE(Exists("swatches.xsw"));
}

TEST_F(Swatches, AnUnreadablePaletteFailsThePageAndIsNeverWrittenOver) {
    const std::string valid = "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#FF0000\"},{\"hex\":\"#00FF00\"}]}";
    struct {
        const char *what;
        std::string text;
        const char *printed;
    } cases[] = {
        {"not JSON", "swatches: red, green", "Couldn't parse"},
        {"cut short", valid.substr(0, valid.size() / 2), "Couldn't parse"},
        {"empty", "", "Couldn't parse"},
        {"no object", "{\"data\":[{\"hex\":\"#FF0000\"}]}", "Couldn't find \"object\" item"},
        {"another kind", "{\"object\":\"brushes\",\"data\":[]}", "Expected \"swatches\" got \"brushes\""},
        {"object not a text", "{\"object\":7,\"data\":[]}", "Expected \"swatches\""},
        {"no data", "{\"object\":\"swatches\"}", "Couldn't find \"data\" item"},
        {"data not a list", "{\"object\":\"swatches\",\"data\":\"#FF0000\"}", "Couldn't find \"data\" item"},
        {"item without hex", "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#FF0000\"},{\"rgb\":\"#00FF00\"}]}",
         "Couldn't find \"hex\" in item 1"},
        {"hex not a text", "{\"object\":\"swatches\",\"data\":[{\"hex\":16711680}]}", "Couldn't find \"hex\" in item 0"},
        {"a list at the top", "[{\"hex\":\"#FF0000\"}]", "Couldn't find \"object\" item"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv_WriteFile(File("swatches.json"), c.text);
        TakeErrors();
        swatch_page_t *record = Open();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->failed, 1);
        EXPECT_EQ(record->swatches.next, &record->swatches) << "nothing of the file shows";
        EXPECT_EQ(record->height, 50);
        std::string printed = TakeErrors();
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // The page shows the failure as text.
        bool shown = false;
        for (int32_t i = 0; i < record->widget->child_count; i++) {
            widget_t *child = record->widget->children[i];
            if (child && child->handler == I_TextProc) {
                i_text_t *text = (i_text_t *)WG_GetData(child);
                shown = shown || std::u16string(text->text) == u"Error parsing swatches.json";
            }
        }
        EXPECT_TRUE(shown);
        record->changed = 1;  // even a change made meanwhile writes nothing
        Close();
        EXPECT_EQ(TestEnv_ReadFile(File("swatches.json")), c.text);
    }
}

TEST_F(Swatches, ATapPicksADragReordersAndADropOnTheTrashDeletes) {
    TestEnv_WriteFile(File("swatches.json"),
                      "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#FF0000\"},{\"hex\":\"#00FF00\"},"
                      "{\"hex\":\"#0000FF\"},{\"hex\":\"#FFFF00\"},{\"hex\":\"#00FFFF\"},{\"hex\":\"#FF00FF\"}]}");
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);

    // A tap on the third swatch makes blue the current colour, and ends
    // the comparison with the colour from before.
    ui_color_compare.captured = 1;
    Tap(InSlot(record, 2));
    EXPECT_EQ(std::u16string(Color_ToHexText("#", Color_CurrentRgb())), u"#0000FF");
    EXPECT_EQ(ui_color_compare.captured, 0);
    EXPECT_EQ(UI_MatchingSwatch(record), InSlot(record, 2));
    EXPECT_EQ(record->changed, 0) << "picking changes no palette";

    // Red dragged onto the fourth slot: the others close up behind it.
    int32_t x0, y0, x1, y1;
    Middle(InSlot(record, 0), &x0, &y0);
    Middle(InSlot(record, 3), &x1, &y1);
    Press(x0, y0);
    DragTo(x0, y0, x1, y1);
    Release(x1, y1);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#00FF00", "#0000FF", "#FFFF00", "#FF0000", "#00FFFF",
                                                        "#FF00FF"}));
    EXPECT_EQ(std::u16string(Color_ToHexText("#", Color_CurrentRgb())), u"#0000FF") << "a drag picks nothing";
    // Every swatch came to rest on its slot.
    for (swatch_t *s = record->swatches.next; s != &record->swatches; s = s->next) {
        EXPECT_FLOAT_EQ(s->x, s->target_x);
        EXPECT_FLOAT_EQ(s->y, s->target_y);
    }

    // Dragged past the end it stops before the add button; dropped on the
    // add button's place (the trash can) it is gone.
    swatch_t *add = InSlot(record, 6);
    ASSERT_EQ(add->kind, 1);
    Middle(InSlot(record, 0), &x0, &y0);
    Middle(add, &x1, &y1);
    Press(x0, y0);
    DragTo(x0, y0, x1, y1);
    EXPECT_GT(add->trash_fade, 0.5f) << "the add button turns into the trash can";
    Release(x1, y1);
    EXPECT_EQ(Hexes(record), (std::vector<std::string>{"#0000FF", "#FFFF00", "#FF0000", "#00FFFF", "#FF00FF"}));
    EXPECT_EQ(InSlot(record, 5)->kind, 1);
    Think(16, 30);
    EXPECT_LT(add->trash_fade, 0.01f);
    Close();
    std::string written = TestEnv_ReadFile(File("swatches.json"));
    EXPECT_NE(written.find("\"#0000FF\" },\r\n\t\t{ \"hex\" : \"#FFFF00\""), std::string::npos) << written;
    EXPECT_EQ(written.find("#00FF00"), std::string::npos) << written;
}

TEST_F(Swatches, TheCheckMarkSitsOnTheNewestOfEqualColours) {
    TestEnv_WriteFile(File("swatches.json"),
                      "{\"object\":\"swatches\",\"data\":[{\"hex\":\"#808080\"},{\"hex\":\"#FF0000\"},"
                      "{\"hex\":\"#808080\"}]}");
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    float grey[3] = {0.5f, 0.5f, 0.5f};
    Color_RgbToHsl(color_current, grey);
    // Read in file order: the later of two equal colours wins.
    EXPECT_EQ(UI_MatchingSwatch(record), InSlot(record, 2));
    Tap(InSlot(record, 0));
    EXPECT_EQ(UI_MatchingSwatch(record), InSlot(record, 0)) << "picking makes it the most recent";
    Tap(InSlot(record, 3));  // the add button: the grey a third time
    EXPECT_EQ(UI_MatchingSwatch(record), InSlot(record, 3));
    EXPECT_EQ(Hexes(record).size(), 4u);
    float blue[3] = {0, 0, 1};
    Color_RgbToHsl(color_current, blue);
    EXPECT_EQ(UI_MatchingSwatch(record), nullptr);
    Close();
}

TEST_F(Swatches, ALongPaletteScrollsWithTheWheelAndTheBar) {
    std::string text = "{\"object\":\"swatches\",\"data\":[";
    for (int i = 0; i < 120; i++) {
        text += std::string(i ? "," : "") + "{\"hex\":\"#" + (i % 2 ? "102030" : "A0B0C0") + "\"}";
    }
    TestEnv_WriteFile(File("swatches.json"), text + "]}");
    swatch_page_t *record = Open();
    ASSERT_NE(record, nullptr);
    int32_t visible = WG_GetHeight(record->widget);
    EXPECT_LT(visible, 800) << "the page ends inside the window";
    EXPECT_EQ(record->scroll, 0);
    WG_Send(record->widget, MSG_CHAIN_WHEEL, -120, 0, nullptr);
    EXPECT_EQ(record->scroll, 60);
    WG_Send(record->widget, MSG_CHAIN_WHEEL, 100000, 0, nullptr);
    EXPECT_EQ(record->scroll, 0);
    // A press low on the bar jumps toward the end; the page never scrolls past it.
    WG_UpdateLayout(window);
    const wg_rect_t *r = WG_GetFrameRect(record->widget);
    Press(r->x1 - 8, r->y1 - 2);
    Release(r->x1 - 8, r->y1 - 2);
    int32_t most = 4 + 4 + (WG_GetWidth(record->widget) - 8) / 5 * 25 - visible;
    EXPECT_GT(record->scroll, most / 2);
    EXPECT_LE(record->scroll, most);
    Close();
    EXPECT_NE(TestEnv_ReadFile(File("swatches.json")).find("A0B0C0"), std::string::npos) << "nothing rewritten";
}

}  // namespace
