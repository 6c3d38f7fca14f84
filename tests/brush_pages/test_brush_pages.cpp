// The brush's own pages driven the way their controls drive them: the
// pressure pages with their curve, the stabilizer's steps and clamps, the
// texture page, the option pages that follow their tool, resetting every
// brush, and the debug pages that scan a dab and show the textures. Two
// brushes of our own sit in the brush list, so that a brush switch and the
// "every brush" of the reset page can be seen.
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_scan.h"
#include "brush/br_stamp.h"
#include "brush/br_stroke.h"
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_brush_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "utilities/mem_temp.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/os_job.h"

namespace {

// Each test opens a page through the panel fixture, changes brush parameters or sends the page a
// control's message, and reads back parameters, widget states or panel states. The global br
// points at two fixture-owned brushes linked into one list, first being active at the start. A
// test that switches brushes calls Activate and then lets the page think, because the page takes
// up the new brush there. SetUp saves br and the host settings and TearDown puts them back, so
// edits made through those globals end with the test. The mask has its low 26 bits set and is the
// exposed mask both brushes start with.
const uint32_t kAll = 0x03FFFFFFu;

class BrushPages : public PanelTest {
  protected:
    // The globals are copied before anything here overwrites them. The brushes are made before
    // they are linked and activated, since br then holds their addresses and the addresses of
    // their parameter blocks.
    void SetUp() override {
        PanelTest::SetUp();
        saved_br = br;
        BR_InitTables();
        Make(&first, kAll);
        Make(&second, kAll);
        // This comes after Make has copied the defaults, so second has a size_max of 250 in its
        // parameters and 100 in its defaults. The reset page test still expects all rows grey at
        // the start, so this difference alone must not light a row.
        second.params.size_max = 250;
        // The outer links stay null from the members' empty initialisers, so a walk in either
        // direction ends after two brushes.
        first.next = &second;
        second.prev = &first;
        br.first = &first;
        br.last = &second;
        Activate(&first);
        saved_hosts = host_values;
    }
    // The base teardown runs while br still points at the test's brushes. Their tips are released
    // after it, and only then does br get its old value back; restoring it earlier would change
    // the brushes under panels that may still be open.
    void TearDown() override {
        PanelTest::TearDown();
        for (brush_t *b : {&first, &second}) {
            BR_ReleaseTip(b->tip_a);
            BR_ReleaseTip(b->tip_b);
        }
        br = saved_br;
        host_values = saved_hosts;
        // The tool is not saved by SetUp. The option page tests write it directly, so it is set to
        // a fixed value here for whichever test comes next.
        com.selected_tool = TOOL_PAINT;
    }
    static void Make(brush_t *b, uint32_t exposed) {
        BR_DefaultParams(&b->params, exposed);
        b->params.size = 20;
        b->params.size_min = 1;
        b->params.size_max = 100;
        // The copy is taken after the size fields are set, so a fresh brush equals its defaults.
        // Fields changed before this line would belong to the defaults; fields changed after it
        // count as edits.
        b->defaults = b->params;
        b->tip_a = BR_DefaultTip(0.5f);
        b->tip_b = BR_DefaultTip(0.5f);
    }
    // All four brush pointers and all four parameter pointers move together. A page may read
    // either kind, so a brush pointer left behind would pair one brush with another's parameters.
    // Nothing is sent to open pages, so callers follow up with ThinkPage.
    static void Activate(brush_t *b) {
        br.active = br.paint = br.eraser = br.smudge = b;
        br.params = br.paint_params = br.eraser_params = br.smudge_params = &b->params;
    }
    // A finished round tip built on the job worker, in place of the
    // placeholder: a dab scanned from the placeholder covers nothing.
    static void RealTip(brush_t *b) {
        // Jobs are started on first use, as the tip is built by a worker, and the guard keeps a
        // second call from starting them again.
        if (!job_initialised) {
            OS_InitJobs();
        }
        br_tip_t *tip = nullptr;
        job_t *job = BR_CreateTipJob(0.5f, 0, "");
        // A null result means that the job has not finished. With 20000 tries and a sleep of one
        // millisecond after each failed one, the wait lasts at least 20 seconds before the
        // assertion fails. That failure returns from this helper before the old tip is freed, so
        // the brush keeps its placeholder.
        for (int i = 0; i < 20000 && tip == nullptr; i++) {
            tip = (br_tip_t *)BR_GetTextureResult(job);
            if (tip == nullptr) {
                usleep(1000);
            }
        }
        ASSERT_NE(tip, nullptr) << "the tip job never finished";
        // The placeholder goes before its pointer is overwritten. From the next line on the brush
        // holds the built tip, which TearDown releases like any other tip.
        BR_FreeTip(b->tip_a);
        b->tip_a = tip;
    }
    // A page shown in a mount, the way the options panel shows it.
    template <typename T> T *InMount(const char *path) {
        mount = UI_CreateMount(top_bar);
        UI_SetMountPage(mount, PAGE_FIRST, path);
        Think();
        // The page is looked up after the think and through the mount's current index, so the
        // result belongs to the page now shown. The cast to T is not checked: the path must lead
        // to a page with that record type. Callers that need only the address pass void.
        page_t *page = mount->page[mount->current];
        return page && page->widget ? (T *)WG_GetData(page->widget) : nullptr;
    }
    // Works for any page record whose first member is its page pointer, which is what the double
    // cast reads. Only this page's widget gets the message, so a test can refresh one page without
    // thinking the whole window.
    void ThinkPage(void *record) { WG_Send((*(page_t **)record)->widget, MSG_THINK, 0, 0, nullptr); }
    // Relies on the same layout for controls: the widget pointer has to be the first member of a
    // slider, checkbox or graph. Moving it would make this read something else without a compile
    // error.
    static bool Enabled(void *item) { return (*(widget_t **)item)->enabled != 0; }
    // Compares addresses while walking the circular panel list and reads the state only of a panel
    // found there. A panel already unlinked therefore counts as closing, and its memory is not
    // touched.
    static bool Closing(panel_t *panel) {
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            if (p == panel) {
                return p->state == PANEL_STATE_CLOSING;
            }
        }
        return true;  // gone already
    }

    brush_t first = {}, second = {};
    br_globals_t saved_br = {};
    host_values_t saved_hosts = {};
    mount_t *mount = nullptr;
};

// ---- stabilizer -------------------------------------------------------------------------------

TEST_F(BrushPages, StabilizerStepsAndTypedValuesStayWithinZeroToTen) {
    stabilizer_page_t *page = Open<stabilizer_page_t>(PANEL_OPTIONS, "/options/stabilizer/");
    ASSERT_NE(page, nullptr);
    // Command 1002 steps up, 1003 steps down and 1004 takes the typed text. From 9 a step up gives
    // 10, and from 10 it stays at 10; typing 25 gives 10, typing -3 gives 0, and 7 is kept as it
    // is.
    struct {
        int32_t start;
        int32_t command;
        const char16_t *typed;
        int32_t expected;
    } rows[] = {
        {9, 1002, nullptr, 10}, {10, 1002, nullptr, 10}, {1, 1003, nullptr, 0}, {0, 1003, nullptr, 0},
        {4, 1004, u"25", 10},   {4, 1004, u"-3", 0},     {4, 1004, u"7", 7},    {4, 1004, u"", 0},
    };
    for (const auto &row : rows) {
        // The start value is written straight into the parameters, so no row depends on the result
        // of the one before.
        first.params.stabilizer = row.start;
        Send(page, row.command, 0, row.typed);
        EXPECT_EQ(first.params.stabilizer, row.expected)
            << "from " << row.start << " with " << row.command << " "
            << (row.typed ? std::string(row.typed, row.typed + std::char_traits<char16_t>::length(row.typed)) : "");
    }
    EXPECT_EQ(second.params.stabilizer, second.defaults.stabilizer) << "only the active brush changes";
}

TEST_F(BrushPages, StabilizeRowFollowsTheBrushesOwnStabilizerSwitch) {
    first.params.flags &= ~(uint32_t)BRF_STABILIZER;
    stabilizer_page_t *page = Open<stabilizer_page_t>(PANEL_OPTIONS, "/options/stabilizer/");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->stabilize_row->enabled) << "without its own stabilizer the brush uses the global one";
    EXPECT_FALSE(I_RowIsChecked(page->use_row));

    WG_Send(page->use_row->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_TRUE(first.params.flags & BRF_STABILIZER) << "the check row is bound to the brush's flag";
    ThinkPage(page);
    EXPECT_TRUE(page->stabilize_row->enabled);

    // A brush switch retargets the row and the value cell at once.
    second.params.flags &= ~(uint32_t)BRF_STABILIZER;
    // The value 3 is given to second alone, so the text of the cell further down shows whose
    // stabilizer it reads.
    second.params.stabilizer = 3;
    Activate(&second);
    ThinkPage(page);
    EXPECT_FALSE(page->stabilize_row->enabled);
    EXPECT_FALSE(I_RowIsChecked(page->use_row));
    char16_t *shown = I_CellFormat(page->value_cell);
    EXPECT_EQ(std::u16string(shown), u"3");
    // The formatted text is handed over to the caller, who has to free it.
    locked_Free("test", __LINE__, shown);
}

// ---- pressure pages -----------------------------------------------------------------------------

TEST_F(BrushPages, PressureControlsAreEnabledByExposureAndTheirSwitch) {
    first.params.flags &= ~(uint32_t)BRF_PRESSURE_SIZE;
    pressure_page_t *page = Open<pressure_page_t>(PANEL_OPTIONS_SIZE, "/options/size/");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Enabled(page->checkbox));
    EXPECT_TRUE(Enabled(page->value));
    EXPECT_FALSE(Enabled(page->graph));
    EXPECT_FALSE(Enabled(page->minimum));
    EXPECT_FALSE(Enabled(page->firmness));

    // The click changes the flag itself, which is read straight afterwards. The enabled states are
    // worked out when the page thinks, hence the ThinkPage before they are checked.
    WG_Send(page->checkbox->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_TRUE(first.params.flags & BRF_PRESSURE_SIZE);
    ThinkPage(page);
    EXPECT_TRUE(Enabled(page->graph));
    EXPECT_TRUE(Enabled(page->minimum));
    EXPECT_TRUE(Enabled(page->firmness));
}

TEST_F(BrushPages, OpacityPageOfABrushWithoutMinimumOpacityKeepsOnlyTheValue) {
    // Bit 17 is the exposure of the minimum opacity. The pressure flag is set on the next line so
    // that the switch is on in the parameters while the page has to disable it, which separates
    // the stored flag from the state drawn.
    first.params.exposed &= ~(1u << 17);
    first.params.flags |= BRF_PRESSURE_OPACITY;
    pressure_page_t *page = Open<pressure_page_t>(PANEL_OPTIONS_OPACITY, "/options/opacity/");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Enabled(page->value));
    // The controls have different types, so they go through void pointers; Enabled needs only
    // their first member.
    for (void *item : {(void *)page->checkbox, (void *)page->graph, (void *)page->minimum, (void *)page->firmness}) {
        EXPECT_FALSE(Enabled(item));
    }
    EXPECT_TRUE(I_CheckboxIsChecked(page->checkbox)) << "the brush's flag stays set";
    EXPECT_TRUE(page->checkbox->flags & CHECKBOX_OFF_DISABLED) << "but the disabled switch shows as off";
}

// The curve drawn is the curve the stroke uses: minimum at no pressure,
// full at full pressure, bent by the firmness.
TEST_F(BrushPages, PressureCurveFollowsMinimumAndFirmnessOfEachPage) {
    // Pointers to members let one loop check four pages against their own fields. A page bound to
    // another page's minimum or firmness would fail the parameter checks for its path.
    struct {
        const char *path;
        int32_t panel;
        float brush_params_t::*minimum;
        float brush_params_t::*firmness;
        uint32_t flag;
    } pages[] = {
        {"/options/size/", PANEL_OPTIONS_SIZE, &brush_params_t::min_size, &brush_params_t::firm_size,
         BRF_PRESSURE_SIZE},
        {"/options/opacity/", PANEL_OPTIONS_OPACITY, &brush_params_t::min_opacity, &brush_params_t::firm_opacity,
         BRF_PRESSURE_OPACITY},
        {"/options/flow/", PANEL_OPTIONS, &brush_params_t::min_flow, &brush_params_t::firm_flow, BRF_PRESSURE_FLOW},
        {"/options/interior/", PANEL_OPTIONS, &brush_params_t::min_interior, &brush_params_t::firm_interior,
         BRF_PRESSURE_INTERIOR},
    };
    const float settings[][2] = {{0.0f, 1.0f}, {0.25f, 2.0f}, {0.6f, 0.5f}};
    for (const auto &p : pages) {
        // The switch is turned on before the page opens, because the minimum, firmness and graph
        // are disabled without it.
        first.params.flags |= p.flag;
        panel_t *panel = nullptr;
        pressure_page_t *page = Open<pressure_page_t>(p.panel, p.path, &panel);
        ASSERT_NE(page, nullptr) << p.path;
        for (const auto &s : settings) {
            I_SliderSetValue(page->minimum, s[0]);
            I_SliderSetValue(page->firmness, s[1]);
            EXPECT_FLOAT_EQ(first.params.*p.minimum, s[0]) << p.path;
            EXPECT_FLOAT_EQ(first.params.*p.firmness, s[1]) << p.path;
            // The expected curve is built from the raw settings and not from the brush, so it does
            // not depend on what the sliders stored. Sixteen points are compared, from 0/15 = 0 to
            // 15/15 = 1, so both ends are included.
            br_curve_t curve;
            BR_BuildCurve(&curve, s[0], s[1]);
            for (int i = 0; i <= 15; i++) {
                float x = i / 15.0f;
                EXPECT_NEAR(I_GraphValue(page->graph, x), BR_EvalCurve(x, &curve), 1e-4)
                    << p.path << " at " << x << " minimum " << s[0] << " firmness " << s[1];
            }
        }
        // Two of the four paths use the same panel, so each page is closed and settled before the
        // next one opens.
        UI_ClosePanel(panel, -1);
        Settle();
    }
}

TEST_F(BrushPages, SizeSliderTakesTheRangeOfTheActiveBrush) {
    pressure_page_t *page = Open<pressure_page_t>(PANEL_OPTIONS_SIZE, "/options/size/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->value->maximum, 100);
    Activate(&second);
    ThinkPage(page);
    EXPECT_EQ(page->value->maximum, 250);
    // The value 180 lies above the first brush's maximum of 100 and below the second's 250, so it
    // can be kept only if the slider has really taken the new range. The first brush must stay at
    // its 20.
    I_SliderSetValue(page->value, 180);
    EXPECT_FLOAT_EQ(second.params.size, 180);
    EXPECT_FLOAT_EQ(first.params.size, 20);
}

TEST_F(BrushPages, SizePageAsItsOwnPanelHasNoBackIconAndDoneClosesOnlyATransientPanel) {
    panel_t *panel = nullptr;
    pressure_page_t *page = Open<pressure_page_t>(PANEL_OPTIONS_SIZE, "/options/size/", &panel);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(panel->back_icon->widget->visible);
    Send(page, PRESSURE_CMD_DONE);
    Think();
    EXPECT_FALSE(Closing(panel)) << "a floating panel stays";
    UI_ClosePanel(panel, -1);
    Settle();

    panel_t *hung = UI_CreatePanel(PANEL_OPTIONS_SIZE, nullptr, "/options/size/", 500, 100, PANEL_FLAG_TRANSIENT);
    ASSERT_NE(hung, nullptr);
    Settle();
    // The record is fetched again from the new panel, since the earlier one belonged to the panel
    // just closed.
    page = (pressure_page_t *)WG_GetData(UI_CurrentPage(hung)->widget);
    Send(page, PRESSURE_CMD_DONE);
    EXPECT_TRUE(Closing(hung));
    Settle();
}

TEST_F(BrushPages, PagesInTheMountGoBackToTheParameterList) {
    for (const char *path : {"/options/size/", "/options/flow/", "/options/stabilizer/", "/options/texture/"}) {
        void *record = InMount<void>(path);
        ASSERT_NE(record, nullptr) << path;
        EXPECT_TRUE(mount->back_icon->widget->visible) << path;
        Send(record, BRUSH_SUB_CMD_BACK);
        EXPECT_STREQ(mount->path, "/options/parameter/") << path;
        EXPECT_EQ(mount->slide_direction, PAGE_BACK) << path;
        // The mount is destroyed in each round, so the next path starts in a new mount at the
        // first page and not in one that already shows the parameter list.
        WG_Destroy(mount->widget);
        Think();
    }
}

// ---- texture page -------------------------------------------------------------------------------

TEST_F(BrushPages, TextureSlidersAreEnabledOnlyWhileTheBrushExposesTexture) {
    // Bit 3 is the exposure of texture. Only second loses it, so switching brushes is enough to
    // turn the sliders off.
    second.params.exposed &= ~(1u << 3);
    texture_page_t *page = Open<texture_page_t>(PANEL_OPTIONS, "/options/texture/");
    ASSERT_NE(page, nullptr);
    for (i_slider_t *s : {page->flow, page->texture, page->dampen, page->scale}) {
        EXPECT_TRUE(Enabled(s));
    }
    I_SliderSetValue(page->scale, 3);
    EXPECT_FLOAT_EQ(first.params.grain.scale, 3) << "the scale is the grain's";
    I_SliderSetValue(page->dampen, 2.5f);
    EXPECT_FLOAT_EQ(first.params.dampen, 2.5f);

    Activate(&second);
    ThinkPage(page);
    for (i_slider_t *s : {page->flow, page->texture, page->dampen, page->scale}) {
        EXPECT_FALSE(Enabled(s));
    }
}

// ---- tool option pages ------------------------------------------------------------------------

TEST_F(BrushPages, OptionPagesCloseWhenAnotherToolIsSelected) {
    struct {
        int32_t panel;
        const char *path;
        int32_t own;
        std::vector<int32_t> stay;
        int32_t other;
    } rows[] = {
        {PANEL_LASSO_OPTIONS, "/lasso-options/", TOOL_LASSO, {TOOL_RECTANGLE, TOOL_LASSO}, TOOL_MAGIC},
        {PANEL_LASSO_OPTIONS, "/lasso-options/", TOOL_RECTANGLE, {TOOL_LASSO}, TOOL_PAINT},
        {PANEL_MAGIC_OPTIONS, "/magic-options/", TOOL_MAGIC, {TOOL_MAGIC}, TOOL_LASSO},
        {PANEL_PICKER_OPTIONS, "/picker-options/", TOOL_PICKER, {TOOL_PICKER}, TOOL_PAINT},
    };
    for (const auto &row : rows) {
        // The page's own tool is chosen before opening; otherwise the page would close at its
        // first think. The stay list then goes through tools that must keep it open. In the first
        // row it moves to the rectangle and back, since the lasso and rectangle share one page.
        com.selected_tool = row.own;
        panel_t *panel = nullptr;
        ASSERT_NE(Open<void>(row.panel, row.path, &panel), nullptr) << row.path;
        for (int32_t tool : row.stay) {
            com.selected_tool = tool;
            Think();
            EXPECT_FALSE(Closing(panel)) << row.path << " with tool " << tool;
        }
        com.selected_tool = row.other;
        Think();
        EXPECT_TRUE(Closing(panel)) << row.path << " with tool " << row.other;
        Settle();
    }
}

TEST_F(BrushPages, OptionRowsToggleTheirSettings) {
    // The settings of each page are given in the order of its rows, because the loop below pairs
    // them by position. Adding or moving a row on a page means changing this table too.
    struct {
        int32_t panel;
        const char *path;
        int32_t tool;
        std::vector<int32_t *> settings;
    } pages[] = {
        {PANEL_LASSO_OPTIONS,
         "/lasso-options/",
         TOOL_LASSO,
         {&host_values.auto_fill_selection, &host_values.click_to_deselect}},
        {PANEL_MAGIC_OPTIONS,
         "/magic-options/",
         TOOL_MAGIC,
         {&host_values.magic_all_layers, &host_values.magic_only_alpha}},
        {PANEL_PICKER_OPTIONS,
         "/picker-options/",
         TOOL_PICKER,
         {&host_values.auto_switch_to_paint_tool_v2, &host_values.sample_all_layers, &host_values.sample_opacity}},
    };
    for (const auto &p : pages) {
        com.selected_tool = p.tool;
        panel_t *panel = nullptr;
        void *record = Open<void>(p.panel, p.path, &panel);
        ASSERT_NE(record, nullptr) << p.path;
        page_t *page = *(page_t **)record;
        // The page's list is the page widget's only child.
        widget_t *list_widget = page->widget->children[0];
        ASSERT_NE(list_widget, nullptr);
        i_list_t *list = (i_list_t *)WG_GetData(list_widget);
        size_t index = 0;
        // The rows form a circular list that ends at its own head, and the cast to a row needs the
        // links to be the row's first member. The bound check inside the loop stops a page with
        // extra rows from reading past the table; the count after it catches missing rows.
        for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next, index++) {
            i_row_t *row = (i_row_t *)l;
            ASSERT_LT(index, p.settings.size()) << p.path;
            // The old value is kept because the settings start at whatever the host has. The test
            // asks only that a click inverts them: 0 becomes 1, and a nonzero value becomes 0.
            int32_t before = *p.settings[index];
            EXPECT_EQ(I_RowIsChecked(row), before != 0) << p.path << " row " << index;
            WG_Send(row->widget, MSG_CLICK, 0, 0, nullptr);
            EXPECT_EQ(*p.settings[index], !before) << p.path << " row " << index;
        }
        EXPECT_EQ(index, p.settings.size()) << p.path;
        EXPECT_FALSE(Closing(panel)) << "a floating panel stays after a choice";
        UI_ClosePanel(panel, -1);
        Settle();
    }

    // Hung under a ribbon segment, the panel goes once a switch is chosen.
    com.selected_tool = TOOL_MAGIC;
    panel_t *hung = UI_CreatePanel(PANEL_MAGIC_OPTIONS, nullptr, "/magic-options/", 500, 100,
                                   PANEL_FLAG_TRANSIENT | PANEL_FLAG_UNDER_OPENER);
    ASSERT_NE(hung, nullptr);
    Settle();
    page_t *page = UI_CurrentPage(hung);
    i_list_t *list = (i_list_t *)WG_GetData(page->widget->children[0]);
    WG_Send(((i_row_t *)list->rows.next)->widget, MSG_CLICK, 0, 0, nullptr);
    EXPECT_TRUE(Closing(hung));
    Settle();
}

// ---- brush reset ------------------------------------------------------------------------------

class BrushReset : public BrushPages {
  protected:
    // Thinks first, so the answer reflects the parameters as they are now. The result follows the
    // row ids: everything, parameters, stabilization, textures. A row that is not found counts as
    // disabled.
    std::vector<bool> RowsEnabled() {
        ThinkPage(page);
        std::vector<bool> out;
        for (int32_t id = BRUSH_RESET_EVERYTHING; id <= BRUSH_RESET_TEXTURES; id++) {
            i_row_t *row = I_ListFindRow(page->list, id);
            out.push_back(row && row->enabled);
        }
        return out;
    }
    // The row must exist, as the lookup result is used directly.
    void Click(int32_t id) { WG_Send(I_ListFindRow(page->list, id)->widget, MSG_CLICK, 0, 0, nullptr); }
    brush_reset_page_t *page = nullptr;
};

TEST_F(BrushReset, RowsAreEnabledOnlyWhileSomeBrushDiffersAndGreyOutAfterApplying) {
    panel_t *panel = nullptr;
    page = Open<brush_reset_page_t>(PANEL_BRUSH_RESET, "/brush-reset/", &panel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({false, false, false, false})) << "every brush at its defaults";

    // The brush that is not active differs in its stabilizer and a parameter.
    second.params.stabilizer = second.defaults.stabilizer + 3;
    second.params.size = 77;
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({true, true, true, false}));
    Click(BRUSH_RESET_STABILIZATION);
    EXPECT_EQ(second.params.stabilizer, second.defaults.stabilizer);
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({true, true, false, false}))
        << "the other difference keeps its rows lit";
    EXPECT_FALSE(Closing(panel)) << "the page stays open after a reset";

    first.params.grain.weights[2] += 0.5f;
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({true, true, false, true}));
    Click(BRUSH_RESET_TEXTURES);
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({true, true, false, false}));
    Click(BRUSH_RESET_PARAMETERS);
    EXPECT_FLOAT_EQ(second.params.size, second.defaults.size);
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({false, false, false, false}));

    Send(page, RESET_CMD_DONE);
    EXPECT_TRUE(Closing(panel)) << "Done closes the panel";
    Settle();
}

TEST_F(BrushReset, EverythingCopiesTheWholeDefaultBlock) {
    page = Open<brush_reset_page_t>(PANEL_BRUSH_RESET, "/brush-reset/");
    ASSERT_NE(page, nullptr);
    // Differences that no partial reset touches: the exposed mask, flags
    // outside the reset mask and the deckle descriptor.
    first.params.exposed &= ~(1u << 5);
    first.params.flags ^= BRF_TIME_SPACING;
    second.params.deckle.gamma += 1;
    second.params.flags ^= BRF_STABILIZER;
    // The id is used as an index into the vector, which works only while the ids start at zero.
    EXPECT_TRUE(RowsEnabled()[BRUSH_RESET_EVERYTHING]);
    Click(BRUSH_RESET_EVERYTHING);
    for (brush_t *b : {&first, &second}) {
        // Comparing bytes covers the whole parameter block, including fields no row is named
        // after. For second it also means that size_max has gone from 250 back to 100.
        EXPECT_EQ(memcmp(&b->params, &b->defaults, sizeof(brush_params_t)), 0);
    }
    EXPECT_EQ(RowsEnabled(), std::vector<bool>({false, false, false, false}));
}

// ---- debug brush pages ------------------------------------------------------------------------

TEST_F(BrushPages, ScannedDabCoversItsSizeAroundTheCentre) {
    RealTip(&first);
    std::vector<uint8_t> rgba((size_t)DEBUG_SCAN_SIDE * DEBUG_SCAN_SIDE * 4);
    ASSERT_TRUE(UI_ScanDebugDab(rgba.data(), 100, 40, 0, 1, 1));
    // Reads the first of the four bytes of a pixel, at 4 * (y * side + x). Row 150 and column 150
    // serve as the lines through the centre, and counting nonzero pixels along them gives the
    // dab's width and height.
    auto at = [&](int x, int y) { return rgba[4 * ((size_t)y * DEBUG_SCAN_SIDE + x)]; };
    EXPECT_GT(at(150, 150), 200) << "the centre is covered";
    EXPECT_EQ(at(5, 5), 0);
    int wide = 0, tall = 0;
    for (int i = 0; i < DEBUG_SCAN_SIDE; i++) {
        wide += at(i, 150) > 0;
        tall += at(150, i) > 0;
    }
    EXPECT_NEAR(wide, 100, 6) << "the width follows Size X";
    EXPECT_NEAR(tall, 40, 6) << "the height follows Size Y";
    EXPECT_EQ(br_strokes.first, nullptr) << "the scan's stroke is released";

    // The same buffer is used again, so the scan has to replace what the first one drew. Leftover
    // pixels would keep the width near 100 instead of the 40 expected after the turn.
    ASSERT_TRUE(UI_ScanDebugDab(rgba.data(), 100, 40, 90, 1, 1));
    wide = tall = 0;
    for (int i = 0; i < DEBUG_SCAN_SIDE; i++) {
        wide += at(i, 150) > 0;
        tall += at(150, i) > 0;
    }
    EXPECT_NEAR(wide, 40, 6) << "turned a quarter";
    EXPECT_NEAR(tall, 100, 6);

    // Without an active brush there is nothing to scan, and the call has to report that by
    // returning false.
    br.active = nullptr;
    EXPECT_FALSE(UI_ScanDebugDab(rgba.data(), 100, 40, 0, 1, 1));
}

class DebugPixels : public BrushPages {
  protected:
    void Draw() { PaintFrame(); }
};

TEST_F(DebugPixels, ScanPageScansOnlyWhenAValueChanged) {
    debug_scan_page_t *page = Open<debug_scan_page_t>(PANEL_DEBUG_BRUSH_SCAN, "/debug-brush-scan/");
    ASSERT_NE(page, nullptr);
    Draw();
    // The counter is global, so later checks are relative to this reading.
    int32_t scans = ui_debug_scan_count;
    EXPECT_GE(scans, 1);
    for (int i = 0; i < 5; i++) {
        Draw();
    }
    EXPECT_EQ(ui_debug_scan_count, scans) << "an idle page does not scan again";
    // Each angle is drawn twice: the first frame must scan and the second must not. If the count
    // was 1 before, it is 2 after both frames at 30 degrees and 3 after both at 60.
    for (float angle : {30.0f, 60.0f}) {
        page->angle = angle;
        Draw();
        Draw();
        EXPECT_EQ(ui_debug_scan_count, ++scans) << "one scan per change of the angle";
    }
}

TEST_F(BrushPages, DebugTextureSlidersEditTheDescriptorsOfTheActiveBrush) {
    panel_t *panel = nullptr;
    debug_texture_page_t *page = Open<debug_texture_page_t>(PANEL_DEBUG_BRUSH_DECKLE, "/debug-brush-deckle/", &panel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(panel->page_width, 8 * 2 + 228 * 2 + 512);
    // Column 1's first slider is the scale of the deckle.
    widget_t *column = page->page->widget->children[0];
    ASSERT_NE(column, nullptr);
    i_slider_t *scale = (i_slider_t *)WG_GetData(column->children[0]);
    I_SliderSetValue(scale, 7);
    EXPECT_FLOAT_EQ(first.params.deckle.scale, 7);
    EXPECT_NE(first.params.grain.scale, 7);
    UI_ClosePanel(panel, -1);
    Settle();

    Open<debug_texture_page_t>(PANEL_DEBUG_BRUSH_GRAIN, "/debug-brush-grain/", &panel);
    column = UI_CurrentPage(panel)->widget->children[0];
    scale = (i_slider_t *)WG_GetData(column->children[0]);
    I_SliderSetValue(scale, 4);
    EXPECT_FLOAT_EQ(first.params.grain.scale, 4);
    // The deckle's scale slider accepted 7 above, so the two pages give their scale sliders
    // different ranges.
    EXPECT_EQ(scale->maximum, 5);
}

TEST_F(BrushPages, SmudgePageWithoutAStrokeIsAnEmptySquare) {
    panel_t *panel = nullptr;
    debug_smudge_page_t *page = Open<debug_smudge_page_t>(PANEL_DEBUG_BRUSH_SMUDGE, "/debug-brush-smudge/", &panel);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(panel->page_height, 150);
    // The picture pointer stays null until there is a stroke to show, so code that draws the page
    // has to allow for that.
    EXPECT_EQ(page->picture, nullptr);
}

}  // namespace
