// The pages that work on the picture, on documents of the real image engine:
// the adjustment panels send the engine one command per frame in which a
// control moved and Cancel gives back the very pixels the preview started
// from; the selection pages keep spread and blur within what the shapes can
// draw, as one undo step; the clear page enables what would change
// something; the canvas page frames the document and states its size.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include <string>
#include <vector>

#include "corvella/panels/p_image_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_text.h"
#include "corvella/texts/text.h"
#include "server/sv_composite_point.h"
#include "server/sv_display.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "server/sv_select_all.h"
#include "tests/common/test_env.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

namespace {

// The command lines that reached the engine's adjust commands, recorded by
// putting a recorder in front of each command's own handler.
std::vector<std::string> sent;
// The table doubles as the state of the recording: `original` is null while the command runs its
// own handler and holds that handler while RecordLine stands in front. TearDown relies on this to
// know what to put back.
struct recorded_t {
    const char *name;
    cmd_handler_t original;
};
recorded_t recorded[] = {{".adjustValue", nullptr}, {".adjustColor", nullptr}, {".adjustColorize", nullptr},
                         {".adjustAlpha", nullptr}};

// Joins the arguments with single spaces, keeps the line, then calls the handler that was
// replaced, so the engine still carries the command out and the tests can look at pixels as well
// as at text.
void RecordLine(int argc, char **argv) {
    std::string line = argv[0];
    for (int i = 1; i < argc; i++) {
        line += " ";
        line += argv[i];
    }
    sent.push_back(line);
    for (const recorded_t &r : recorded) {
        // The space after the name keeps commands apart whose names begin alike: ".adjustColorize
        // 0 0.3" starts with ".adjustColor" but not with ".adjustColor ", so only the colorize
        // handler runs. The second comparison serves a command without arguments.
        if (line.rfind(std::string(r.name) + " ", 0) == 0 || line == r.name) {
            r.original(argc, argv);
        }
    }
}

// Joins the panel bench with the real engine. The recorder's list and table are globals outside
// the fixture, so SetUp and TearDown have to bring them back to their start for each test.
class PicturePages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        sent.clear();
    }
    // Puts the handlers back before the base tears its bench down. Tests that never recorded have
    // only null originals and pass through the loop untouched. The original is cleared even if the
    // command is no longer found, so the next test starts from a clean table.
    void TearDown() override {
        for (recorded_t &r : recorded) {
            if (r.original != nullptr) {
                if (cmd_t *c = Cmd_Find(r.name)) {
                    c->handler = r.original;
                }
                r.original = nullptr;
            }
        }
        PanelTest::TearDown();
    }
    // Call this at most once per test: a second call would save RecordLine as its own original and
    // the first command would then recurse without end. Call it before the tool is chosen, since a
    // page may send a command as it opens.
    void RecordAdjustCommands() {
        for (recorded_t &r : recorded) {
            cmd_t *c = Cmd_Find(r.name);
            ASSERT_NE(c, nullptr) << r.name;
            r.original = c->handler;
            c->handler = RecordLine;
        }
    }
    // One frame of the program: the engine, then the interface's think.
    void Frame() {
        // The engine goes first, so the pages think about the state it has just reached. A command
        // sent in this think is worked on by the engine updates that follow.
        Com_UpdateServerFrame(0);
        Think(16);
    }
    // Being idle once is not enough: an update can start new work, so the engine must still be
    // idle after one more update. While it calculates, each update has to return 1. The loop is
    // bounded so that an engine that never finishes fails the test instead of hanging it.
    void Settle() {
        for (int i = 0; i < 20000; i++) {
            if (SV_GetStatus(nullptr) != SV_STATUS_CALCULATING) {
                Com_UpdateServerFrame(0);
                if (SV_GetStatus(nullptr) != SV_STATUS_CALCULATING) {
                    return;
                }
            }
            ASSERT_EQ(Com_UpdateServerFrame(0), 1);
        }
        FAIL() << "the engine never finished";
    }
    // The half pixel moves the sample from the corner to the centre of the pixel. The packed
    // result is only compared for equality, so the tests demand identical pixels and not merely
    // similar ones.
    uint64_t Pixel(int32_t x, int32_t y) { return SV_SamplePoint(SV_COMPOSITE, (float)x + 0.5f, (float)y + 0.5f); }
    // A grey rectangle with a colour ramp across it on the selected layer.
    void PaintRamp(int32_t w, int32_t h) {
        snapshot_t *s = SV_BeginChange(u"Fixture", nullptr, 0);
        ASSERT_NE(s, nullptr);
        layer_t *layer = SV_GetFirstSelectedLayer(s);
        ASSERT_NE(layer, nullptr);
        // The first factor is widened so that the whole product is formed in 64 bits.
        im_q14_t *pixels = (im_q14_t *)Mem_Alloc((int64_t)w * h * (int64_t)sizeof(im_q14_t));
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                // Red rises with x and blue with y, while 16384 stands for full in the alpha. At w
                // = 64, x = 32 gives 8192 and the last column, x = 63, gives 16128. The variation
                // gives hue and brightness changes something to act on at different points.
                int16_t r = (int16_t)(16384 * x / w), g = 6000, b = (int16_t)(16384 * y / h);
                pixels[y * w + x] = {r, g, b, 16384};
            }
        }
        SV_PastePixels(layer, 0, 0, w, h, pixels);
        Settle();
    }
    // Takes 5 rows (y = 5 to 49) of 9 columns (x = 3 to 59), 45 points that all lie inside the 64
    // x 64 ramp. The order is fixed, so two results can be compared as whole vectors.
    std::vector<uint64_t> Samples() {
        std::vector<uint64_t> out;
        for (int32_t y = 5; y < 60; y += 11) {
            for (int32_t x = 3; x < 60; x += 7) {
                out.push_back(Pixel(x, y));
            }
        }
        return out;
    }
};

// ---- adjustments -------------------------------------------------------------------------------

TEST_F(PicturePages, BrightnessSendsOneCommandPerMovedFrameAndCancelGivesThePixelsBack) {
    OpenDocument("*", true, 64, 64);
    PaintRamp(64, 64);
    std::vector<uint64_t> before = Samples();
    RecordAdjustCommands();

    ASSERT_EQ(Com_SetTool(TOOL_ADJUST_VALUE, 0), 1);
    panel_t *panel = UI_FindPanel(PANEL_ADJUST_VALUE);
    ASSERT_NE(panel, nullptr) << "the tool opens its panel";
    EXPECT_TRUE(panel->flags & PANEL_FLAG_FLOATING);
    adjust_page_t *page = Record<adjust_page_t>(panel);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->slider1, nullptr);
    EXPECT_EQ(std::u16string(page->slider1->label), u"Brightness");
    EXPECT_EQ(std::u16string(page->slider2->label), u"Exposure");
    for (int i = 0; i < 5; i++) {
        Frame();
    }
    EXPECT_TRUE(sent.empty()) << "frames without movement send nothing";

    // Each frame in which a slider moved sends exactly one command.
    page->value1 = 0.5f, page->changed1 = 1;
    Frame();
    page->value2 = 1.5f, page->changed2 = 1;
    page->value1 = 0.25f, page->changed1 = 1;
    Frame();
    Frame();
    // The first line carries the untouched second slider at its start of 1. The second line covers
    // two sliders moved in one frame, and the third frame adds nothing because the flags were used
    // up.
    EXPECT_EQ(sent, (std::vector<std::string>{".adjustValue 0.500000 1.000000", ".adjustValue 0.250000 1.500000"}));
    // Samples are only comparable once the calculation is over, so the engine is settled before
    // each of them.
    Settle();
    Frame();
    EXPECT_TRUE(com.frame.preview) << "the engine shows the adjustment";
    std::vector<uint64_t> adjusted = Samples();
    EXPECT_NE(adjusted, before);

    // A slider moved without effect snaps back to what was sent.
    page->value1 = -0.8f;
    Frame();
    EXPECT_FLOAT_EQ(page->value1, 0.25f);

    // Cancel: the tool ends, the preview goes, and every pixel is as it was.
    WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
    EXPECT_EQ(page->done, 1);
    EXPECT_NE(com.selected_tool, TOOL_ADJUST_VALUE);
    Settle();
    Frame();
    EXPECT_FALSE(com.frame.preview);
    EXPECT_EQ(Samples(), before);
    // The count is still the two lines from before, so neither the snap back nor the restoring of
    // the pixels went through the recorded command.
    EXPECT_EQ(sent.size(), 2u) << "nothing is sent after Cancel";
}

// The counterpart of Cancel: button 1 ends the tool but leaves the changed pixels in the document.
// Since a single undo must reach the pixels of before, the preview may not leave steps of its own
// in the history.
TEST_F(PicturePages, OkKeepsTheAdjustmentAsOneUndoStep) {
    OpenDocument("*", true, 64, 64);
    PaintRamp(64, 64);
    std::vector<uint64_t> before = Samples();
    ASSERT_EQ(Com_SetTool(TOOL_ADJUST_HUE_SATURATION, 0), 1);
    panel_t *panel = UI_FindPanel(PANEL_ADJUST_HUE_SATURATION);
    adjust_page_t *page = Record<adjust_page_t>(panel);
    ASSERT_NE(page, nullptr);
    page->value1 = 90, page->changed1 = 1;
    Frame();
    Settle();
    WG_Send(panel->widget, PANEL_CMD_BUTTON1, 0, 0, nullptr);  // OK
    EXPECT_NE(com.selected_tool, TOOL_ADJUST_HUE_SATURATION);
    Settle();
    std::vector<uint64_t> kept = Samples();
    EXPECT_NE(kept, before);
    SV_Undo();
    Settle();
    EXPECT_EQ(Samples(), before) << "one undo takes the whole adjustment away";
}

TEST_F(PicturePages, TheCloseIconCancelsAndColorizeShowsItsPreviewAtOnce) {
    OpenDocument("*", true, 64, 64);
    PaintRamp(64, 64);
    std::vector<uint64_t> before = Samples();
    RecordAdjustCommands();
    ASSERT_EQ(Com_SetTool(TOOL_COLORIZE, 0), 1);
    panel_t *panel = UI_FindPanel(PANEL_ADJUST_COLORIZE);
    adjust_page_t *page = Record<adjust_page_t>(panel);
    ASSERT_NE(page, nullptr);
    // The line is there before any frame has run, so it was sent while the tool was being chosen.
    // The text is compared literally, and this opening command is written as "0 0.3", without the
    // six decimals of the slider commands.
    EXPECT_EQ(sent, std::vector<std::string>{".adjustColorize 0 0.3"});
    EXPECT_FLOAT_EQ(page->value2, 0.3f);
    Settle();
    EXPECT_NE(Samples(), before);
    // The close icon goes to the page as Cancel.
    ASSERT_EQ(panel->close_target, page->page->widget);
    WG_Send(panel->close_target, panel->close_command, 0, 0, nullptr);
    EXPECT_EQ(page->done, 1);
    Settle();
    EXPECT_EQ(Samples(), before);
}

TEST_F(PicturePages, AlphaHasOneSliderAndTheValuesResetOnceThePreviewEnds) {
    OpenDocument("*", true, 64, 64);
    PaintRamp(64, 64);
    ASSERT_EQ(Com_SetTool(TOOL_ALPHA, 0), 1);
    adjust_page_t *page = Record<adjust_page_t>(UI_FindPanel(PANEL_ADJUST_ALPHA));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->slider1, nullptr);
    // With no first slider, the page keeps its only value in the second slot.
    page->value2 = 0.5f, page->changed2 = 1;
    Frame();
    Settle();
    Frame();
    // A frame with the preview still running must leave the value alone, so the reset checked
    // further down can only come from the preview's end.
    EXPECT_FLOAT_EQ(page->value2, 0.5f);
    // The preview ended elsewhere (Escape leaves the tool): the slider goes
    // back to its start by itself.
    Com_FallBackTool(1);
    // Leaving the tool does not finish the page as Cancel does. The page stays in use and notices
    // the missing preview in its next think, which is why a frame has to pass before the value is
    // 1 again.
    EXPECT_EQ(page->done, 0);
    Frame();
    EXPECT_FALSE(com.frame.preview);
    EXPECT_FLOAT_EQ(page->value2, 1.0f);
}

TEST(ColorBalance, TheDiscSendsTheChromaOfItsColour) {
    struct {
        float x, y;
        float cb, cr;
    } table[] = {
        {0, 0, 0, 0},                              // the centre: white
        {1, 0, -0.168736f, 0.5f},                  // the rim at hue 0: red
        {-1, 0, 0.168736f, -0.5f},                 // hue 180: cyan
        {0.5f, 0, -0.168736f * powf(0.25f, 0.95f), 0.5f * powf(0.25f, 0.95f)},  // red at a smaller saturation
    };
    for (const auto &row : table) {
        // Both start at 9, far from every expected value, so an output the function failed to
        // write would show, even in the row that expects zeros.
        float cb = 9, cr = 9;
        UI_ColorBalanceOffsets(row.x, row.y, 0.95f, &cb, &cr);
        EXPECT_NEAR(cb, row.cb, 0.002f) << row.x << "," << row.y;
        EXPECT_NEAR(cr, row.cr, 0.002f) << row.x << "," << row.y;
    }
}

TEST_F(PicturePages, ColorBalanceSendsOnlyWhenTheDiscMoved) {
    OpenDocument("*", true, 64, 64);
    PaintRamp(64, 64);
    std::vector<uint64_t> before = Samples();
    RecordAdjustCommands();
    ASSERT_EQ(Com_SetTool(TOOL_ADJUST_COLOR_BALANCE, 0), 1);
    panel_t *panel = UI_FindPanel(PANEL_ADJUST_COLOR_BALANCE);
    color_balance_page_t *page = Record<color_balance_page_t>(panel);
    ASSERT_NE(page, nullptr);
    Frame();
    EXPECT_TRUE(sent.empty());
    page->x = 1, page->y = 0, page->changed = 1;
    Frame();
    Frame();
    ASSERT_EQ(sent.size(), 1u);
    // Only the start of the line is compared: rfind from position 0 yields 0 exactly when the text
    // begins with it. The disc at (1, 0) is red, whose cb is -0.168736.
    EXPECT_EQ(sent[0].rfind(".adjustColor -0.1687", 0), 0u) << sent[0];
    Settle();
    EXPECT_NE(Samples(), before);
    WG_Send(panel->widget, PANEL_CMD_BUTTON2, 0, 0, nullptr);
    Settle();
    EXPECT_EQ(Samples(), before);
}

// ---- selection -----------------------------------------------------------------------------------

TEST_F(PicturePages, SpreadAndBlurStayWithinTheirLimitsAsOneUndoStep) {
    OpenDocument("*", true, 200, 100);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0) << "select the canvas frame";
    ASSERT_NE(sv_current_snapshot->selection, nullptr);
    // Remembered after the selection and before the first spread, so it marks the state that
    // undoing all spread and blur must return to.
    int32_t selected_id = sv.current_snapshot_id;

    struct {
        const char16_t *typed;
        int32_t spread;
    } typed[] = {{u"35", 20}, {u"-35", -20}, {u"letters", 0}, {u"7", 7}, {u"", 0}, {u"-3px", -3}};
    // The rows build on each other. Text without a number gives 0 rather than keeping the old
    // value, which shows because -20 precedes "letters" and 7 precedes the empty text. A number
    // followed by other characters counts up to them, so "-3px" is -3.
    for (const auto &row : typed) {
        UI_StepSelectionSpread(0, row.typed);
        EXPECT_EQ(sv_current_snapshot->selectSpread, row.spread);
    }
    UI_StepSelectionSpread(0, u"20");
    UI_StepSelectionSpread(1, nullptr);
    EXPECT_EQ(sv_current_snapshot->selectSpread, 20);
    UI_StepSelectionSpread(0, u"-20");
    UI_StepSelectionSpread(-1, nullptr);
    EXPECT_EQ(sv_current_snapshot->selectSpread, -20);

    UI_StepSelectionBlur(0, u"20");
    // The document stores twice the blur the user types: 20 becomes 40, and 99 is first held to 20
    // and so becomes 40 too.
    EXPECT_EQ(sv_current_snapshot->selectBlur, 40);
    UI_StepSelectionBlur(1, nullptr);
    EXPECT_EQ(sv_current_snapshot->selectBlur, 40) << "blur + at 20 keeps the edge at 40";
    UI_StepSelectionBlur(0, u"0");
    UI_StepSelectionBlur(-1, nullptr);
    EXPECT_EQ(sv_current_snapshot->selectBlur, 0) << "blur - at 0 keeps 0";
    UI_StepSelectionBlur(0, u"99");
    EXPECT_EQ(sv_current_snapshot->selectBlur, 40);

    // Every spread step is one undo step, and so is every blur step.
    SV_Undo();
    EXPECT_EQ(sv_current_snapshot->selectBlur, 0);
    EXPECT_EQ(sv_current_snapshot->selectSpread, -20);
    // The first undo took back the whole run of blur changes and this one the whole run of spread
    // changes. Were each call a step of its own, this undo would not land on the remembered
    // snapshot.
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, selected_id);
    EXPECT_EQ(sv_current_snapshot->selectSpread, 0);
}

// The page shown is derived from the document during the think, so a selection made or lost by an
// action, undo or redo moves the panel without any message to it.
TEST_F(PicturePages, TheSelectionPanelFollowsTheSelection) {
    OpenDocument("*", true, 200, 100);
    panel_t *panel = UI_OpenPanel(PANEL_SELECT);
    ASSERT_NE(panel, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/select/");
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    Think();
    Settle();
    EXPECT_STREQ(panel->path, "/selection/");
    selection_page_t *page = Record<selection_page_t>(panel);
    ASSERT_NE(page, nullptr);

    // The rows' steppers reach the document and the page shows its state.
    WG_Send(page->page->widget, SELECTION_CMD_SPREAD_PLUS, 0, 0, nullptr);
    WG_Send(page->page->widget, SELECTION_CMD_SPREAD_PLUS, 0, 0, nullptr);
    WG_Send(page->page->widget, SELECTION_CMD_BLUR_PLUS, 0, 0, nullptr);
    Think();
    EXPECT_EQ(page->spread, 2);
    // The page shows the blur in the user's steps, so one press reads 1 here and 2 in the
    // snapshot.
    EXPECT_EQ(page->blur, 1);
    EXPECT_EQ(sv_current_snapshot->selectBlur, 2);

    // Deep in a sub-page, losing the selection slides back to "/select/".
    WG_Send(page->page->widget, SELECTION_CMD_EDIT_PAGE, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/selection/edit/");
    SV_Undo();  // blur
    // Two presses of spread plus were sent, yet one undo removes both, because consecutive spread
    // changes share a step.
    SV_Undo();  // spread
    SV_Undo();  // the selection
    ASSERT_EQ(sv_current_snapshot->selection, nullptr);
    Think();
    EXPECT_STREQ(panel->path, "/select/");
    EXPECT_EQ(panel->slide_direction, PAGE_BACK);
    Settle();
    SV_Redo();
    Think();
    Settle();
    // Redoing the selection leads to the first selection page, not back into the edit page that
    // was open when it was lost.
    EXPECT_STREQ(panel->path, "/selection/");

    // Opened on an existing selection the panel shows "/selection/" at once.
    UI_ClosePanel(panel, -1);
    Settle();
    panel_t *again = UI_OpenPanel(PANEL_SELECT);
    ASSERT_NE(again, nullptr);
    // No think runs between opening and this check, so the path must have been chosen while the
    // panel was opened.
    EXPECT_STREQ(again->path, "/selection/");
}

// The rising text is a widget of its own, so a higher widget count shows that it appeared. The
// count is taken again before each message, since earlier texts and pages have already changed it.
TEST_F(PicturePages, CopiedRisesOverTheRowUnlessThePanelHangsUnderItsSegment) {
    OpenDocument("*", true, 200, 100);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    panel_t *panel = UI_OpenPanel(PANEL_SELECT);
    Settle();
    selection_page_t *page = Record<selection_page_t>(panel);
    ASSERT_NE(page, nullptr);
    int32_t widgets = wg.widget_count;
    WG_Send(page->page->widget, SELECTION_CMD_COPIED, 0, 0, nullptr);
    EXPECT_GT(wg.widget_count, widgets) << "\"Copied\" rises over the row";
    // Setting the flag on the open panel is enough, as the page looks at it when the message
    // arrives.
    panel->flags |= PANEL_FLAG_UNDER_OPENER;
    widgets = wg.widget_count;
    WG_Send(page->page->widget, SELECTION_CMD_COPIED_TO_LAYER, 0, 0, nullptr);
    EXPECT_EQ(wg.widget_count, widgets) << "under its segment the panel shows no text";

    // The edit page shows it always.
    WG_Send(page->page->widget, SELECTION_CMD_EDIT_PAGE, 0, 0, nullptr);
    Settle();
    selection_edit_page_t *edit = Record<selection_edit_page_t>(panel);
    ASSERT_NE(edit, nullptr);
    widgets = wg.widget_count;
    WG_Send(edit->page->widget, SELECTION_EDIT_CMD_COPIED, 0, 0, nullptr);
    EXPECT_GT(wg.widget_count, widgets);
}

TEST_F(PicturePages, FillToANewLayerUnderneathNeedsALayerAboveTheBackground) {
    OpenDocument("*", true, 200, 100);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    panel_t *panel = UI_OpenPanelPage(PANEL_SELECT, "/selection/color/");
    ASSERT_NE(panel, nullptr);
    Settle();
    fill_color_page_t *page = Record<fill_color_page_t>(panel);
    ASSERT_NE(page, nullptr);
    Think();
    EXPECT_TRUE(page->under_button->enabled) << "the new document's layer is selected";
    int32_t layers = sv_current_snapshot->layerCount;
    WG_Send(page->page->widget, FILL_COLOR_CMD_FILL_UNDER, 0, 0, nullptr);
    EXPECT_EQ(sv_current_snapshot->layerCount, layers + 1);

    // With only the background selected the button is off.
    snapshot_t *s = SV_BeginChange(u"Select background", nullptr, 0);
    // Everything is deselected first so that the background ends up as the only selected layer;
    // the button's state follows in the next think.
    SV_DeselectAllLayers(s);
    SV_GetBackgroundLayer(s)->flags |= LAYER_SELECTED;
    Think();
    EXPECT_FALSE(page->under_button->enabled);

    // The sliders follow the primary colour, and a moved slider sets it.
    color_current[0] = 120, color_current[1] = 1, color_current[2] = 0.5f;
    Think();
    EXPECT_NEAR(page->hue, 120, 0.01f);
    EXPECT_NEAR(page->value, 1, 0.01f);
    // The page's value is not the third component of the primary colour. With hue 120 and full
    // saturation, 0.5 there reads as value 1 on the page, and a page value of 0.5 comes back as
    // 0.25, as in a conversion between HSL and HSV.
    page->value = 0.5f, page->changed = 1;
    Think();
    EXPECT_NEAR(color_current[2], 0.25f, 0.01f);
}

// The bench at one interface scale level (0 to 4: 100 % to 250 %).
class FillColorAtScale : public PicturePages, public ::testing::WithParamInterface<int32_t> {
  protected:
    // Set in the constructor because gtest runs it before SetUp, so the level is in place when the
    // base prepares the bench.
    FillColorAtScale() { scale_level = GetParam(); }
};

// The Fill colour page is the 100 % layout scaled: as wide as its 228-pixel
// floor or as "Fill to new layer underneath" with its margins, whichever is
// wider, in the interface's size; never wider, where it would cover the
// selection being filled.
TEST_P(FillColorAtScale, TheFillColourPageIsAsWideAsItsFloorOrItsWidestText) {
    const dictionary_t *saved_dictionary = win_dictionary;
    win_dictionary = dictionary_list;
    OpenDocument("*", true, 200, 100);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    for (int32_t language :
         {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE}) {
        SCOPED_TRACE(language);
        SetLanguage(language);
        panel_t *panel = UI_OpenPanelPage(PANEL_SELECT, "/selection/color/");
        ASSERT_NE(panel, nullptr);
        Settle();
        ASSERT_NE(Record<fill_color_page_t>(panel), nullptr);
        const int32_t shown = panel->page_width;
        // Measured after the language was set, so both the wording and its width belong to the
        // language being tested.
        const int32_t text = R_TextWidth(textSelectionFillToALayerUnderneath, 0,
                                         Str_WideLength(textSelectionFillToALayerUnderneath));
        // The floor and the margins are scaled, while the text is already measured at the
        // interface's size. At 100 % a text of 190 pixels needs 220 and gets the floor of 228; one
        // of 230 needs 260 and gets that. One pixel more is allowed below.
        const int32_t floor = UI_Scale(228), wanted = std::max(floor, text + UI_Scale(30));
        EXPECT_GE(shown, wanted) << "the button's text with its margins";
        EXPECT_LE(shown, wanted + 1) << "wider than its floor or its text";
        if (language == LANGUAGE_ENGLISH) {
            EXPECT_EQ(shown, floor) << "the English text is narrower than the floor";
        }
        // Closing everything makes the next language open a new panel, measured with its own text,
        // instead of meeting the one already laid out.
        CloseAll();
    }
    SetLanguage(LANGUAGE_ENGLISH);
    win_dictionary = saved_dictionary;
}

INSTANTIATE_TEST_SUITE_P(EveryScale, FillColorAtScale, ::testing::Values(0, 1, 2, 3, 4));

// ---- clear and canvas -------------------------------------------------------------------------

TEST_F(PicturePages, TheClearRowsAreEnabledOnlyWhenTheyWouldChangeSomething) {
    OpenDocument("*", true, 200, 100);
    panel_t *panel = UI_OpenPanel(PANEL_CLEAR);
    clear_page_t *page = Record<clear_page_t>(panel);
    ASSERT_NE(page, nullptr);
    Think();
    EXPECT_FALSE(page->row_selection->enabled);
    EXPECT_FALSE(page->row_layer->enabled) << "the new layer holds no tile";
    EXPECT_FALSE(page->row_canvas->enabled) << "an untouched document";
    ASSERT_NE(page->row_selection->value_text, nullptr);
    EXPECT_NE(std::u16string(page->row_selection->value_text->text), u"") << "the key of \"Clear\"";
    PaintRamp(64, 64);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    Think();
    EXPECT_TRUE(page->row_selection->enabled);
    EXPECT_TRUE(page->row_layer->enabled);
    EXPECT_TRUE(page->row_canvas->enabled);
}

TEST_F(PicturePages, TheCanvasPageFramesTheDocumentAndStatesItsSize) {
    OpenDocument("*", true, 300, 1200);
    sv_current_snapshot->unit = UNIT_MILLIMETER;
    panel_t *panel = UI_OpenPanel(PANEL_CANVAS);
    canvas_page_t *page = Record<canvas_page_t>(panel);
    ASSERT_NE(page, nullptr);
    Settle();
    Think();
    EXPECT_EQ(std::u16string(page->info_row->label->text), u"300 x 1200 mm @ 300 ppi");
    // The height is the preview's limit of 400 plus a fixed 34; the infinite canvas test meets the
    // same 34 on top of the lower limit of 100.
    EXPECT_EQ(page->page_height, 400 + 34) << "a tall painting is capped";
    // The camera looks at the middle of the 300 x 1200 document, hence 150 and 600.
    EXPECT_NEAR(page->view->camera.x, 150, 1);
    EXPECT_NEAR(page->view->camera.y, 600, 1);
    EXPECT_GE(page->view->camera.zoom, 0) << "the preview never magnifies";
}

TEST_F(PicturePages, AnInfiniteCanvasPreviewsWhatIsPainted) {
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_CANVAS);
    canvas_page_t *page = Record<canvas_page_t>(panel);
    ASSERT_NE(page, nullptr);
    Think();
    EXPECT_EQ(std::u16string(page->info_row->label->text), u"Infinite canvas @ 300 ppi");
    PaintRamp(64, 32);
    Think();
    // The tolerance accepts 0 to 128, because the view is centred on whole tiles, which can reach
    // beyond the 64 painted pixels.
    EXPECT_NEAR(page->view->camera.x, 64, 64) << "the painted tiles' centre";
    EXPECT_EQ(page->page_height, 100 + 34) << "a wide flat painting keeps the least height";
}

// ---- the interface language's faces ----------------------------------------------------------

// Every face but the Japanese and Chinese ones.
int32_t ResolveWithoutCjk(const char16_t *name, char *out_path, int32_t path_size, int32_t *out_index) {
    for (const char16_t *cjk : {u"meiryo.ttc", u"YuGothM.ttc", u"msyh.ttc", u"msyh.ttf"}) {
        // The comparison ignores case, so a differently written file name is held back as well.
        // Returning 0 tells the renderer that the face was not found; every other name goes on to
        // the normal resolver.
        if (Str_WideCompareNoCase(name, cjk) == 0) {
            return 0;
        }
    }
    return R_ResolveFontFile(name, out_path, path_size, out_index);
}

TEST_F(PicturePages, APageInALanguageWhoseFacesAreMissingIsMeasuredAndOnlyLogged) {
    std::string boxes = Path("message-boxes.log");
    setenv("CORVELLA_MESSAGE_LOG", boxes.c_str(), 1);
    // The resolver has to be in place before the language is set, so that the Japanese faces are
    // looked up through it.
    r_font_resolver = ResolveWithoutCjk;
    R_SetLanguage(LANGUAGE_JAPANESE);
    // Empties the error log, so the text examined below holds only what was told from opening the
    // document onwards.
    TakeErrors();
    OpenDocument("*", true, 200, 100);
    ASSERT_NE(Com_RunAction(ACTION_SELECT_ALL_FRAME), 0);
    panel_t *panel = UI_OpenPanelPage(PANEL_SELECT, "/selection/color/");
    ASSERT_NE(panel, nullptr);
    Settle();
    // Measured while the Japanese setting and the reduced resolver still apply, so it is the
    // substitute face that gives the width. The literal is 28 characters long.
    int32_t text = R_TextWidth(u"Fill to new layer underneath", 0, 28);
    std::string log = TakeErrors();
    // The language, the resolver and the message log are global, so they are put back before the
    // results are checked. The log was already taken, so nothing told during the restoring can
    // count.
    R_SetLanguage(LANGUAGE_ENGLISH);
    r_font_resolver = R_ResolveFontFile;
    TestEnv_RestoreMessageLog();

    EXPECT_GT(text, 0) << "the default face serves";
    EXPECT_GE(panel->width, text + 30);
    EXPECT_EQ(TestEnv_ReadFile(boxes), "") << "a missing face never opens a box";
    size_t told = log.find("Couldn't open font file");
    // Searches for a second message from one character past the first. With no message at all the
    // first result is already npos, so both none and one pass, and only a repeat fails.
    EXPECT_EQ(told == std::string::npos ? told : log.find("Couldn't open font file", told + 1), std::string::npos)
        << "told at most once: " << log;
}

}  // namespace
