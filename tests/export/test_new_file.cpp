// The new-file pages: paper presets and unit conversions as the fields show
// them, sizes committed at their unit's precision, the exact argument vector
// of the process "Create file" starts (read back from a stand-in program),
// and the background page's hex field and transparent switch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_new_file.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "tests/app/argv_log.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/stringz.h"

#ifndef ARGV_RECORDER_PATH
#error "the tests need the path of the argument recorder"
#endif

namespace {

// These command numbers are written out by hand, unlike the NEW_FILE_BG_CMD_ names further down,
// which come from a header. They must equal the numbers the page's widget answers to, so a change
// on one side has to be made on the other.
enum { PRESET = 1001, UNIT = 1002, WIDTH = 1003, HEIGHT = 1004, RESOLUTION = 1005, SWAP = 1006, BACKGROUND = 1007,
       CREATE = 1008 };


// The tests drive the page by sending commands to its widget and then read its record and
// host_values, the settings a newly opened page starts from.
class NewFileTest : public ExportTest {
  protected:
    void SetUp() override {
        // The base set-up runs first, so the values below replace whatever host_values held
        // before, and no test inherits the size or colour that an earlier one stored.
        ExportTest::SetUp();
        host_values.file_unit = COM_UNIT_PX;
        host_values.file_width = host_values.file_height = 1000;
        host_values.file_resolution = 300;
        // The three numbers are hue in degrees, saturation and value: 0, 0, 1 is white, which the
        // create test reads back as #FFFFFF.
        host_values.file_background_v2[0] = 0, host_values.file_background_v2[1] = 0;
        host_values.file_background_v2[2] = 1;
        host_values.file_background_transparent = 0;
    }
    // Gives the record kept by the page's widget, or null when the panel or its page did not open.
    // The pointer belongs to that page: after a trip to another page it has to be fetched again,
    // as the last test does.
    new_file_page_t *Open() {
        panel_t *panel = UI_OpenPanel(PANEL_NEW_FILE);
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        return page ? (new_file_page_t *)WG_GetData(page->widget) : nullptr;
    }
    void Send(new_file_page_t *record, int32_t command, int32_t a = 0) {
        WG_Send(record->widget, command, a, 0, nullptr);
    }
    void ChooseUnit(new_file_page_t *record, int32_t unit) {
        // The new unit is already in the record when the command arrives, so the handler cannot
        // learn the previous unit from record->unit.
        record->unit = unit;
        Send(record, UNIT, unit);
    }
    // Types the text into a field and commits it the way Enter does.
    void Commit(new_file_page_t *record, i_field_t *field, int32_t command, const char16_t *text) {
        // The text goes into the field's own buffer, cut to its capacity, and that same buffer is
        // what the command carries, so anything the handler writes through the pointer shows in
        // the field.
        Str_WideCopy(field->text, text, field->capacity);
        WG_Send(record->widget, command, 0, field->capacity, field->text);
    }
    // Reads the texts of the fields rather than numbers, so a comparison also covers the digits
    // shown: "11.0" and "11" differ.
    static std::string Size(new_file_page_t *record) {
        return Narrow(record->width_field->text) + " x " + Narrow(record->height_field->text) + " @ " +
               Narrow(record->resolution_field->text);
    }
};

// ---- presets and units ----------------------------------------------------------------------

struct PresetCase {
    int32_t preset;
    const char *shown;       // right after choosing the preset
    int32_t unit;            // then switched to this unit
    const char *converted;
};

TEST_F(NewFileTest, PresetsShowTheirSizeAndUnitChangesConvertIt) {
    OpenDocument("*", true);
    // The expected sizes follow from 25.4 mm to the inch. Letter is 8.5 x 300 = 2550 pixels wide;
    // A4 is 210 / 25.4 x 300 = 2480.3, shown as 2480, and 297 / 25.4 x 300 = 3507.9, shown as
    // 3508. Millimetres show two decimals, centimetres and converted inches three, with zeros kept
    // at the end, and pixels none.
    const PresetCase cases[] = {
        {NEW_FILE_LETTER, "8.5 x 11.0 @ 300", COM_UNIT_MM, "215.90 x 279.40 @ 300"},
        {NEW_FILE_LETTER, "8.5 x 11.0 @ 300", COM_UNIT_PX, "2550 x 3300 @ 300"},
        {NEW_FILE_LEGAL, "8.5 x 14.0 @ 300", COM_UNIT_CM, "21.590 x 35.560 @ 300"},
        {NEW_FILE_TABLOID, "11.0 x 17.0 @ 300", COM_UNIT_PX, "3300 x 5100 @ 300"},
        {NEW_FILE_A4, "210 x 297 @ 300", COM_UNIT_PX, "2480 x 3508 @ 300"},
        {NEW_FILE_A3, "297 x 420 @ 300", COM_UNIT_IN, "11.693 x 16.535 @ 300"},
    };
    for (const PresetCase &c : cases) {
        new_file_page_t *record = Open();
        ASSERT_NE(record, nullptr);
        Send(record, PRESET, c.preset);
        EXPECT_EQ(Size(record), c.shown) << c.preset;
        // The preset is set by hand so that the check for NEW_FILE_CUSTOM below can pass only if
        // the unit change itself reset it.
        record->preset = c.preset;
        ChooseUnit(record, c.unit);
        EXPECT_EQ(Size(record), c.converted) << c.preset << " to unit " << c.unit;
        EXPECT_EQ(record->preset, NEW_FILE_CUSTOM) << "a unit change makes the size a custom one";
        ClosePanels();
    }
}

// 8.5 and 11 inches are exactly 215.90 and 279.40 mm, so the two decimals shown lose nothing and
// 215.90 / 25.4 x 300 gives 2550 again.
TEST_F(NewFileTest, LetterThroughMillimetresBackToPixelsLosesNothing) {
    OpenDocument("*", true);
    new_file_page_t *record = Open();
    Send(record, PRESET, NEW_FILE_LETTER);
    ChooseUnit(record, COM_UNIT_MM);
    ChooseUnit(record, COM_UNIT_PX);
    EXPECT_EQ(Size(record), "2550 x 3300 @ 300");
}

TEST_F(NewFileTest, CurrentTakesAFixedDocumentAndIsInertOnAnInfiniteOne) {
    OpenDocument("*", true);
    new_file_page_t *record = Open();
    // The size expected next is the one SetUp stored, which shows that the command left the fields
    // as they were.
    Send(record, PRESET, NEW_FILE_CURRENT);
    EXPECT_EQ(Size(record), "1000 x 1000 @ 300") << "an infinite canvas has no size to take";
    ClosePanels();
    SV_Shutdown();

    OpenDocument("fixed.cvl", true, 640, 480);
    record = Open();
    Send(record, PRESET, NEW_FILE_CURRENT);
    snapshot_t *s = sv_current_snapshot;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->unit, COM_UNIT_PX);
    EXPECT_EQ(record->unit, COM_UNIT_PX);
    char expected[64];
    // The resolution is taken from the snapshot because OpenDocument was given only a width and a
    // height.
    snprintf(expected, sizeof(expected), "640 x 480 @ %i", s->resolution);
    EXPECT_EQ(Size(record), expected);
    EXPECT_EQ(host_values.file_background_transparent, 0);
}

// ---- committing --------------------------------------------------------------------------

TEST(NewFileSizes, CommittedSizesKeepTheirUnitsPrecision) {
    // Typed text is rounded to the unit's decimals and loses its trailing zeros: 8.49999 inches
    // becomes 8.5 and 215.904 mm becomes 215.9. Pixels drop the fraction instead, so 12.7 becomes
    // 12. A comma counts as a decimal point. Zero, negative, empty and overflowing input such as
    // 1e400 all end as 1.
    const struct {
        int32_t unit;
        const char16_t *typed;
        const char *kept;
    } cases[] = {
        {COM_UNIT_IN, u"8.5", "8.5"},      {COM_UNIT_IN, u"12.7", "12.7"},  {COM_UNIT_IN, u"8.49999", "8.5"},
        {COM_UNIT_IN, u"3,25", "3.25"},    {COM_UNIT_IN, u"11.0", "11"},    {COM_UNIT_CM, u"2.54", "2.54"},
        {COM_UNIT_MM, u"215.904", "215.9"}, {COM_UNIT_MM, u"210", "210"},    {COM_UNIT_PX, u"12.7", "12"},
        {COM_UNIT_PX, u"0", "1"},          {COM_UNIT_PX, u"-40", "1"},      {COM_UNIT_IN, u"-2.5", "1"},
        {COM_UNIT_IN, u"", "1"},           {COM_UNIT_PX, u"1e400", "1"},
    };
    for (const auto &c : cases) {
        char16_t text[64];
        // The size is committed in place, so each literal is first copied into a buffer that can
        // be written to.
        Str_WideCopy(text, c.typed, 64);
        UI_NewFileCommitSize(text, 64, c.unit);
        EXPECT_EQ(Narrow(text), c.kept) << Narrow(c.typed) << " in unit " << c.unit;
    }
}

TEST(NewFileSizes, PixelSizesAreRoundedAndBounded) {
    EXPECT_EQ(UI_NewFilePixels(8.5, COM_UNIT_IN, 300), 2550);
    EXPECT_EQ(UI_NewFilePixels(215.9, COM_UNIT_MM, 300), 2550);
    EXPECT_EQ(UI_NewFilePixels(21.59, COM_UNIT_CM, 300), 2550);
    EXPECT_EQ(UI_NewFilePixels(5, COM_UNIT_IN, 1), 5) << "at 1 PPI a pixel is an inch";
    // Both ends are bounded: 0.2 pixels is raised to 1, and 1e12 inches at 300 PPI, which would be
    // 3e14 pixels, is held at COM_MAX_DOCUMENT_SIDE.
    EXPECT_EQ(UI_NewFilePixels(0.2, COM_UNIT_PX, 300), 1);
    EXPECT_EQ(UI_NewFilePixels(1e12, COM_UNIT_IN, 300), COM_MAX_DOCUMENT_SIDE);
}

TEST_F(NewFileTest, CommittingAFieldKeepsItsFractionAndMakesTheSizeCustom) {
    OpenDocument("*", true);
    new_file_page_t *record = Open();
    Send(record, PRESET, NEW_FILE_LETTER);
    record->preset = NEW_FILE_LETTER;
    Commit(record, record->width_field, WIDTH, u"8.25");
    // A resolution of 0 is raised to 1, while the height, which nobody committed, keeps its text
    // "11.0".
    Commit(record, record->resolution_field, RESOLUTION, u"0");
    EXPECT_EQ(Size(record), "8.25 x 11.0 @ 1");
    EXPECT_EQ(record->preset, NEW_FILE_CUSTOM);
    // The swap exchanges the two sizes without formatting them anew: "11.0" keeps its zero and
    // "8.25" both its decimals.
    Send(record, SWAP);
    EXPECT_EQ(Size(record), "11.0 x 8.25 @ 1");
}

// ---- creating -----------------------------------------------------------------------------

class NewFileProcessTest : public NewFileTest {
  protected:
    void SetUp() override {
        NewFileTest::SetUp();
        log = Path("argv.log");
        // The started program inherits the environment, so the log's path has to be set before a
        // test sends CREATE.
        setenv("CORVELLA_ARGV_LOG", log.c_str(), 1);
        Str_WideCopy(com_process_executable, Wide(ARGV_RECORDER_PATH).c_str(), 4096);
    }
    void TearDown() override {
        // The path is a global that outlives the test; emptying it keeps later tests from starting
        // the recorder.
        com_process_executable[0] = 0;
        unsetenv("CORVELLA_ARGV_LOG");
        NewFileTest::TearDown();
    }
    std::vector<std::string> StartedWith() { return ArgvLog_Take(log); }
    std::string log;
};

TEST_F(NewFileProcessTest, CreateStartsTheProgramWithTheSizeInPixels) {
    OpenDocument("kept.cvl", true);
    new_file_page_t *record = Open();
    Send(record, PRESET, NEW_FILE_LETTER);
    Send(record, CREATE);
    // Width and height are passed in pixels, 8.5 x 300 and 11 x 300, even though the unit passed
    // beside them is inches; the settings checked below keep the size in inches.
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{"--force-new", "--width", "2550", "--height", "3300", "--unit",
                                                       "in", "--resolution", "300", "--background", "#FFFFFF"}));
    EXPECT_EQ(host_values.file_unit, COM_UNIT_IN);
    EXPECT_FLOAT_EQ(host_values.file_width, 8.5f) << "the next new file starts from this choice";
    // The panel may be gone already or still be on its way out; either counts as closed.
    EXPECT_EQ(UI_FindPanel(PANEL_NEW_FILE) == nullptr || UI_FindPanel(PANEL_NEW_FILE)->state == PANEL_STATE_CLOSING,
              true);
    EXPECT_EQ(SV_IsRunning(), 1) << "a titled document keeps its window";
}

TEST_F(NewFileProcessTest, ATransparentRedDocumentInCentimetres) {
    OpenDocument("kept.cvl", true);
    // Hue 360 at full saturation, with the value of 1 from SetUp, is pure red. The colour is still
    // passed as #FF0000 when the background is transparent, with the extra switch after it.
    host_values.file_background_v2[0] = 360, host_values.file_background_v2[1] = 1;
    host_values.file_background_transparent = 1;
    new_file_page_t *record = Open();
    // The unit comes before the sizes because changing it converts what the fields hold. At 254
    // PPI a centimetre is 100 pixels, so 12.7 and 2.54 become 1270 and 254.
    ChooseUnit(record, COM_UNIT_CM);
    Commit(record, record->width_field, WIDTH, u"12.7");
    Commit(record, record->height_field, HEIGHT, u"2.54");
    Commit(record, record->resolution_field, RESOLUTION, u"254");
    Send(record, CREATE);
    EXPECT_EQ(StartedWith(),
              (std::vector<std::string>{"--force-new", "--width", "1270", "--height", "254", "--unit", "cm",
                                        "--resolution", "254", "--background", "#FF0000", "--transparent"}));
}

// ---- the background page ------------------------------------------------------------------------

TEST_F(NewFileTest, BackgroundPageHexFieldAndTransparentSwitch) {
    OpenDocument("*", true);
    new_file_page_t *record = Open();
    panel_t *panel = UI_FindPanel(PANEL_NEW_FILE);
    Commit(record, record->width_field, WIDTH, u"777");
    Send(record, BACKGROUND);
    EXPECT_FLOAT_EQ(host_values.file_width, 777.0f) << "the fields are stored before leaving";
    Settle();
    ASSERT_STREQ(panel->path, "/new-file-background/");
    page_t *page = UI_CurrentPage(panel);
    auto *bg = (new_file_background_page_t *)WG_GetData(page->widget);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(Narrow(bg->hex_label->text), "#FFFFFF");

    // The same command opens the field and, sent again, closes it. The field holds the digits
    // without the # that the label shows.
    WG_Send(page->widget, NEW_FILE_BG_CMD_HEX, 0, 0, nullptr);
    ASSERT_NE(bg->hex_field, nullptr);
    EXPECT_EQ(Narrow(bg->hex_field->text), "FFFFFF");
    WG_Send(page->widget, NEW_FILE_BG_CMD_HEX_COMMIT, 0, 0, (void *)u"FF0000");
    // Red comes back as hue 360, not 0, so code that compares hues has to expect the upper end of
    // the circle.
    EXPECT_FLOAT_EQ(host_values.file_background_v2[0], 360.0f);
    EXPECT_FLOAT_EQ(host_values.file_background_v2[1], 1.0f);
    EXPECT_FLOAT_EQ(host_values.file_background_v2[2], 1.0f);
    WG_Send(page->widget, NEW_FILE_BG_CMD_HEX, 0, 0, nullptr);
    EXPECT_EQ(bg->hex_field, nullptr) << "a second click closes the field";
    // The field is closed by now, yet the commit still works because the command carries its own
    // text, here with a leading #.
    WG_Send(page->widget, NEW_FILE_BG_CMD_HEX_COMMIT, 0, 0, (void *)u"#808080");
    EXPECT_FLOAT_EQ(host_values.file_background_v2[0], -1.0f) << "grey has no hue";
    EXPECT_FLOAT_EQ(host_values.file_background_v2[1], 0.0f);
    // The label is compared only after the page has had a turn to take up the new colour.
    Think();
    EXPECT_EQ(Narrow(bg->hex_label->text), "#808080");

    EXPECT_EQ(bg->sliders->interactive, 1);
    host_values.file_background_transparent = 1;
    // The fade moves over time, so the page gets several turns to reach its end before the sliders
    // are checked.
    Think(50, 4);
    EXPECT_FLOAT_EQ(bg->fade, 1.0f);
    EXPECT_EQ(bg->sliders->interactive, 0) << "faded sliders take no pointer";
    EXPECT_FLOAT_EQ(bg->sliders->transition_progress, 0.5f);

    WG_Send(page->widget, NEW_FILE_BG_CMD_DONE, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/new-file/");
    // The page was left and entered again, so its record is fetched anew; the 777 it shows was
    // stored in host_values when the background page opened.
    record = (new_file_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    EXPECT_EQ(Narrow(record->width_field->text), "777");
    EXPECT_EQ(record->swatch->visible, 0) << "no swatch for a transparent background";
}

}  // namespace
