// The brush options panel and the brush list driven the way their controls
// drive them, on brushes of the tests' own: which parameters a brush shows,
// the options menu's enabled and checked entries, the mount that reopens
// where it was left, and which entries the brush list shows on which path.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/panels/p_brush.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_scratchpad.h"
#include "tests/panels/panel_fixture.h"
#include "win/win_input.h"
#include "win/win_keys.h"

namespace {

// Brushes with chosen exposure masks are put into an emptied brush list, one is made active, and
// the options panel or the brush list is opened to compare its rows, sliders and menu entries with
// what the masks call for. AddBrush has to come before Activate, and both before the panel opens,
// since the pages read the brush through the global br. The saved mount path and the key and focus
// hooks are global too; SetUp takes them over and TearDown puts them back. The values here are
// bits of the exposed mask, and a parameter slider has the index of its bit, so bit 9 belongs to
// slider 9.
enum : uint32_t {
    EXPOSE_SIZE = 1u << 0,
    EXPOSE_OPACITY = 1u << 1,
    EXPOSE_FLOW = 1u << 2,
    EXPOSE_TEXTURE = 1u << 3,
    EXPOSE_HARDNESS = 1u << 7,
    EXPOSE_ANGLE = 1u << 9,
    EXPOSE_SMUDGE = 1u << 14,
    EXPOSE_BLUR = 1u << 15,
    EXPOSE_MIN_SIZE = 1u << 16,
    EXPOSE_MIN_OPACITY = 1u << 17,
    EXPOSE_MIN_FLOW = 1u << 18,
    EXPOSE_MIN_INTERIOR = 1u << 20,
};

int32_t held_keys[3];  // ctrl, alt, other
// Stands in for the keyboard. Keys other than Ctrl and Alt read as released, so keys really held
// on the machine cannot disturb a test.
int32_t HeldKey(int32_t id) { return (id == KEY_CTRL && held_keys[0]) || (id == KEY_ALT && held_keys[1]); }
// Gives the same answer whatever window the desktop has in front, so tests that depend on held
// keys do not need the real focus.
int FocusedWindow(void) { return 1; }

class BrushPanels : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The media have to be loaded because Entries recognises a checked menu row by comparing
        // its icon with a loaded image.
        R_LoadMedia(0);
        saved_br = br;
        // Copied into a string, since opening and leaving pages writes a new path into the global
        // buffer.
        saved_mount_path = ui_options_mount_path;
        // Emptying the list leaves only the entries a test adds, so whole lists of rows can be
        // compared.
        br.first = br.last = nullptr;
        saved_key_hook = win_key_state_hook;
        saved_focus_hook = win_focus_hook;
        held_keys[0] = held_keys[1] = 0;
        win_key_state_hook = HeldKey;
        win_focus_hook = FocusedWindow;
    }
    void TearDown() override {
        // Menus are closed before the base teardown and before br is restored, so none is left
        // open with entries made for a brush of this test.
        I_CloseMenus();
        PanelTest::TearDown();
        br = saved_br;
        UI_CopyPath(ui_options_mount_path, saved_mount_path.c_str());
        win_key_state_hook = saved_key_hook;
        win_focus_hook = saved_focus_hook;
    }

    // A brush of the list at the end, with its parameters at their defaults.
    brush_t *AddBrush(const char *path, const char16_t *name, uint32_t exposed, int32_t group = 0) {
        brushes.emplace_back();
        brush_t *b = &brushes.back();
        // Zeroing the whole brush also ends the strings: the copies of path and name below stop
        // one element short of their buffers and rely on the zero already there.
        memset(b, 0, sizeof(*b));
        BR_DefaultParams(&b->params, exposed);
        b->params.size = 20, b->params.size_min = 1, b->params.size_max = 100;
        b->params.smudge = 0.5f, b->params.blur = 2;
        // Without a curve the size slider works on the plain range from 1 to 100. The brush switch
        // test supplies its own curve to see the slider take it up.
        b->params.size_curve = nullptr, b->params.size_curve_points = 0;
        // Taken after the edits above, so a new brush counts as unchanged. A test that edits
        // parameters and still wants that has to copy them again.
        b->defaults = b->params;
        strncpy(b->path, path, sizeof(b->path) - 1);
        for (int i = 0; name[i] && i < BR_NAME_SIZE - 1; i++) {
            b->name[i] = name[i];
        }
        // Serials start at 1 and grow with each brush. They identify the brush in the list page:
        // they are the ids of its rows and the argument of its choose command.
        b->serial = ++serial;
        b->group = group;
        // The old tail is needed twice, for the back link here and for the forward link on the
        // next line, so br.last is changed only afterwards. For the first brush the tail is null,
        // and br.first is set instead.
        b->prev = br.last;
        (br.last ? br.last->next : br.first) = b;
        br.last = b;
        return b;
    }
    // Makes the brush the active one in the paint slot (or another slot).
    void Activate(brush_t *b, brush_t **slot = &br.paint) {
        // The slots are cleared first, so the brush sits in exactly one of them, and the parameter
        // pointers are then derived from the slots. A test that wants a second slot filled has to
        // fill it after this call.
        br.paint = br.eraser = br.smudge = nullptr;
        *slot = b;
        br.paint_params = br.paint ? &br.paint->params : nullptr;
        br.eraser_params = br.eraser ? &br.eraser->params : nullptr;
        br.smudge_params = br.smudge ? &br.smudge->params : nullptr;
        br.active = b;
        br.params = &b->params;
    }
    // No path is passed, so the panel decides which page its mount shows. Null comes back when
    // there is no page, and callers assert on it before using the record.
    brush_options_page_t *OpenOptions(panel_t **out = nullptr) {
        panel_t *panel = UI_OpenPanel(PANEL_OPTIONS);
        EXPECT_NE(panel, nullptr);
        Settle();
        if (out) {
            *out = panel;
        }
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        return page ? (brush_options_page_t *)WG_GetData(page->widget) : nullptr;
    }
    // The page's handler is checked before its data is cast, because the mount may show another
    // page, such as the size page, with a different record. In that case the result is null.
    static parameters_page_t *Parameters(brush_options_page_t *options) {
        mount_t *mount = options->mount;
        page_t *page = mount->page[mount->current];
        return page && page->widget && page->widget->handler == UI_ParametersPageProc
                   ? (parameters_page_t *)WG_GetData(page->widget)
                   : nullptr;
    }
    // Some parameters have no slider, so a null entry is skipped and not taken for an error. The
    // result is in rising order, which lets tests compare it with a plain list.
    static std::vector<int32_t> Shown(parameters_page_t *record) {
        std::vector<int32_t> shown;
        for (int32_t i = 0; i < BR_PARAM_COUNT; i++) {
            if (record->sliders[i] && record->sliders[i]->widget->visible) {
                shown.push_back(i);
            }
        }
        return shown;
    }

    // A deque keeps its elements in place when it grows at the end. The list links, br and the
    // tests all hold pointers to these brushes, and a vector would invalidate them when it
    // reallocates.
    std::deque<brush_t> brushes;
    int32_t serial = 0;
    br_globals_t saved_br{};
    std::string saved_mount_path;
    win_key_state_fn saved_key_hook = nullptr;
    int (*saved_focus_hook)(void) = nullptr;
};

// ---- the parameter sliders ---------------------------------------------------------------------

TEST_F(BrushPanels, EachBrushShowsTheSlidersOfItsExposedParameters) {
    // The last row sets bits 0 to 15 and expects fourteen sliders, as 4 and 11 have none. In the
    // third row the mask has four bits, but only bit 0 leads to a slider.
    struct {
        uint32_t exposed;
        std::vector<int32_t> shown;
    } rows[] = {
        {EXPOSE_SIZE | EXPOSE_OPACITY | EXPOSE_FLOW, {0, 1, 2}},
        {EXPOSE_SIZE | EXPOSE_HARDNESS | EXPOSE_ANGLE | EXPOSE_SMUDGE, {0, 7, 9, 14}},
        // Pressure minimums have no slider here; dampen (4) and grain scale
        // (11) neither.
        {EXPOSE_SIZE | EXPOSE_MIN_SIZE | (1u << 4) | (1u << 11), {0}},
        {0x0000FFFFu, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}},
    };
    for (const auto &row : rows) {
        brush_t *b = AddBrush("/brush/x", u"X", row.exposed);
        Activate(b);
        brush_options_page_t *options = OpenOptions();
        ASSERT_NE(options, nullptr);
        parameters_page_t *record = Parameters(options);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Shown(record), row.shown) << std::hex << row.exposed;
        // The shown sliders are stacked one under another without gaps.
        int32_t y = -1;
        for (int32_t i : Shown(record)) {
            WG_UpdateLayout(record->sliders[i]->widget);
            int32_t top = WG_GetY(record->sliders[i]->widget);
            EXPECT_GT(top, y);
            y = top;
        }
        // Each round closes the panel, so the next brush is seen by a newly built page. Following
        // a switch without a rebuild is tested separately.
        UI_ClosePanel(options->page->panel, -1);
        Settle();
    }
}

TEST_F(BrushPanels, SmudgeAndBlurShowWhileCtrlAndAltAreHeldOnTheMainWindow) {
    Activate(AddBrush("/brush/x", u"X", EXPOSE_SIZE | EXPOSE_OPACITY));
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    parameters_page_t *record = Parameters(options);
    ASSERT_NE(record, nullptr);
    // Focus is set on the main window explicitly, because the panel just opened may have taken it
    // and the keys would then be ignored.
    WG_SetFocus(window, 0);
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 1}));
    held_keys[0] = 1;
    Think();
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 1})) << "Ctrl alone";
    // The brush exposes neither smudge nor blur, so sliders 14 and 15 can come only from the two
    // keys being held together.
    held_keys[1] = 1;
    Think();
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 1, 14, 15}));
    // The keys count only while the main window holds the keyboard focus.
    WG_SetFocus(options->scratchpad, 0);
    Think();
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 1}));
    WG_SetFocus(window, 0);
    held_keys[0] = held_keys[1] = 0;
    Think();
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 1}));
}

TEST_F(BrushPanels, WarningMarksFollowSmudgeBlurAndAngle) {
    brush_t *b = AddBrush("/brush/x", u"X", EXPOSE_SIZE | EXPOSE_SMUDGE | EXPOSE_BLUR | EXPOSE_ANGLE);
    Activate(b);
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    parameters_page_t *record = Parameters(options);
    ASSERT_NE(record, nullptr);
    auto marked = [&](int32_t i) { return (record->sliders[i]->flags & SLIDER_WARNING) != 0; };
    // Smudge and blur are marked together, and only when both are close to zero: 0.005 with 0.004
    // is marked, while raising either the smudge to 0.02 or the blur to 1 removes both marks. The
    // angle is marked in the fourth row, at roundness 1, but not in the last one, which has the
    // same roundness and names a tip image.
    struct {
        float smudge, blur, roundness;
        const char *tip;
        bool smudge_marks, angle_marks;
    } rows[] = {
        {0.005f, 0.004f, 0.5f, "", true, false},  {0.02f, 0.004f, 0.5f, "", false, false},
        {0.005f, 1.0f, 0.5f, "", false, false},   {0.0f, 0.0f, 1.0f, "", true, true},
        {0.5f, 2.0f, 1.0f, "tip.png", false, false},
    };
    for (const auto &row : rows) {
        b->params.smudge = row.smudge, b->params.blur = row.blur, b->params.roundness = row.roundness;
        strcpy(b->tip_a_name, row.tip);
        // The parameters are written directly, without a slider, so the page has to notice them
        // when it thinks.
        Think();
        EXPECT_EQ(marked(14), row.smudge_marks) << row.smudge << " " << row.blur;
        EXPECT_EQ(marked(15), row.smudge_marks) << row.smudge << " " << row.blur;
        EXPECT_EQ(marked(9), row.angle_marks) << row.roundness << " " << row.tip;
    }
}

TEST_F(BrushPanels, SlidersFollowABrushSwitchWithoutARebuild) {
    brush_t *small = AddBrush("/brush/a", u"Small", EXPOSE_SIZE | EXPOSE_OPACITY);
    brush_t *large = AddBrush("/brush/b", u"Large", EXPOSE_SIZE | EXPOSE_FLOW);
    // The brush stores only the pointer, so the array has to outlive it. The four floats make two
    // points, 0 to 1 and 1 to 500, which is why the point count is 2 and not 4.
    static const float curve[4] = {0.0f, 1.0f, 1.0f, 500.0f};
    large->params.size_min = 1, large->params.size_max = 500;
    large->params.size_curve = curve, large->params.size_curve_points = 2;
    large->params.size = 250;
    Activate(small);
    panel_t *panel = nullptr;
    brush_options_page_t *options = OpenOptions(&panel);
    ASSERT_NE(options, nullptr);
    parameters_page_t *record = Parameters(options);
    ASSERT_NE(record, nullptr);
    i_slider_t *size = record->sliders[0];
    EXPECT_FLOAT_EQ(size->maximum, 100.0f);
    EXPECT_FLOAT_EQ(I_SliderGetValue(size), 20.0f);

    // The switch goes through the program's own selection and not through the fixture's Activate,
    // so the page meets the same change as in real use.
    BR_SelectBrush(large);
    Think();
    EXPECT_EQ(Parameters(options), record) << "the page stays";
    // The slider pointer was taken before the switch. Reading the new maximum, curve and value
    // through it shows that the control itself was updated and not replaced.
    EXPECT_FLOAT_EQ(size->maximum, 500.0f);
    EXPECT_EQ(size->curve_count, 2);
    EXPECT_FLOAT_EQ(I_SliderGetValue(size), 250.0f);
    EXPECT_EQ(Shown(record), (std::vector<int32_t>{0, 2}));
    // The name may be in either of the title's two labels, so both are searched.
    EXPECT_EQ(std::u16string(panel->title->labels[0]->text).find(u"Large") != std::u16string::npos ||
                  std::u16string(panel->title->labels[1]->text).find(u"Large") != std::u16string::npos,
              true)
        << "the title names the new brush";
    // A slider writes into the brush now active.
    I_SliderSetValue(record->sliders[2], 0.25f);
    EXPECT_FLOAT_EQ(large->params.flow, 0.25f);
    EXPECT_NE(small->params.flow, 0.25f);
}

TEST_F(BrushPanels, LabelDoubleClicksOpenOnlyExposedPressurePages) {
    Activate(AddBrush("/brush/x", u"X", EXPOSE_SIZE | EXPOSE_OPACITY | EXPOSE_MIN_SIZE));
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    parameters_page_t *record = Parameters(options);
    ASSERT_NE(record, nullptr);
    WG_Send(record->page->widget, PARAMETERS_CMD_OPACITY, 0, 0, nullptr);  // opacity: min_opacity is not exposed
    EXPECT_STREQ(options->mount->path, "/options/parameter/");
    // The size page opens because its minimum is exposed. The opacity command before it left the
    // path as it was, though opacity itself is exposed, so the minimum's bit decides.
    WG_Send(record->page->widget, PARAMETERS_CMD_SIZE, 0, 0, nullptr);
    EXPECT_STREQ(options->mount->path, "/options/size/");
    EXPECT_EQ(options->mount->slide_direction, PAGE_FORWARD);
}

// ---- the mount ---------------------------------------------------------------------------------

TEST_F(BrushPanels, TheMountReopensWhereItWasLeftWithoutASlide) {
    Activate(AddBrush("/brush/x", u"X", EXPOSE_SIZE));
    panel_t *panel = nullptr;
    brush_options_page_t *options = OpenOptions(&panel);
    ASSERT_NE(options, nullptr);
    EXPECT_STREQ(options->mount->path, "/options/parameter/");
    WG_Send(options->page->widget, BRUSH_OPTIONS_CMD_STABILIZER_PAGE, 0, 0, nullptr);
    Settle();
    Think();
    UI_ClosePanel(panel, -1);
    Settle();
    // The second opening passes no path, so the stabilizer page can only come from the path
    // remembered when the first panel was left.
    options = OpenOptions(&panel);
    ASSERT_NE(options, nullptr);
    EXPECT_STREQ(options->mount->path, "/options/stabilizer/");
    EXPECT_EQ(options->mount->slide_direction, PAGE_FIRST);
}

// ---- the options menu -------------------------------------------------------------------------

struct menu_entry_t {
    // Entries are copied out of the menu, text included, so they can still be checked after the
    // menu has closed.
    std::u16string text;
    bool enabled;
    bool checked;
};

std::vector<menu_entry_t> Entries(i_menu_t *menu) {
    std::vector<menu_entry_t> out;
    // A row does not state whether it is checked; it shows the mark as its icon. Comparing image
    // pointers works because both come from the same loaded media.
    r_image_t *mark = R_GetMedia("cvl_page_checkbox_mark.png");
    for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries; e = e->prev) {
        // Separators have no text to look up and would only add blank entries.
        if (e->row->separator) {
            continue;
        }
        i_row_t *row = e->row;
        out.push_back({row->label ? row->label->text : u"", row->enabled != 0, row->icon && row->icon->image == mark});
    }
    return out;
}

// The result points into the vector passed in, so it must not be used after that vector is
// assigned again. Null means that the menu has no such entry, which is different from one that is
// greyed out.
const menu_entry_t *Find(const std::vector<menu_entry_t> &entries, const std::u16string &text) {
    for (const auto &e : entries) {
        if (e.text == text) {
            return &e;
        }
    }
    return nullptr;
}

TEST_F(BrushPanels, OptionsMenuEnablesAndChecksByTheBrush) {
    brush_t *paint = AddBrush("/brush/x", u"X", EXPOSE_SIZE | EXPOSE_MIN_SIZE | EXPOSE_MIN_FLOW | EXPOSE_TEXTURE);
    paint->params.flags |= BRF_PRESSURE_SIZE;
    paint->params.blend = 13;
    // Copied again after the flag and the blend were edited; otherwise the brush would differ from
    // its defaults and the reset entry would be enabled.
    paint->defaults = paint->params;
    Activate(paint);
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    // The icon is the opener of the menu. The command gets it as an argument, and the menu is
    // later found by it, so both uses need the same widget.
    widget_t *icon = options->mount->menu_icon->widget;
    WG_Send(options->page->widget, BRUSH_OPTIONS_CMD_MENU, 0, 0, icon);
    i_menu_t *menu = I_FindMenuOf(icon);
    ASSERT_NE(menu, nullptr);
    auto entries = Entries(menu);
    // Size and flow are enabled because their minimums are exposed; opacity and interior are
    // listed but grey. The linear hack is not listed at all, since this brush sits in the paint
    // slot.
    struct {
        std::u16string text;
        bool present, enabled, checked;
    } rows[] = {
        {u"Use pressure for size", true, true, true},
        {u"Use pressure for opacity", true, false, false},
        {u"Use pressure for flow", true, true, false},
        {u"Use pressure for interior", true, false, false},
        {u"Set pressure for size...", true, true, false},
        {u"Set pressure for opacity...", true, false, false},
        {u"Set pressure for flow...", true, true, false},
        {u"Set pressure for interior...", true, false, false},
        {u"Set texture...", true, true, false},
        {u"Set stabilizer...", true, true, false},
        {u"Use marker style blending", true, true, true},
        {u"Use linear hack (better color mixing, worse edge blurring)", false, false, false},
        {u"Reset brush", true, false, false},
    };
    for (const auto &row : rows) {
        const menu_entry_t *e = Find(entries, row.text);
        std::string name(row.text.begin(), row.text.end());
        ASSERT_EQ(e != nullptr, row.present) << name;
        if (e) {
            EXPECT_EQ(e->enabled, row.enabled) << name;
            EXPECT_EQ(e->checked, row.checked) << name;
        }
    }
    // A second click on the icon closes the menu instead of opening another.
    WG_Send(options->page->widget, BRUSH_OPTIONS_CMD_MENU, 0, 0, icon);
    EXPECT_EQ(I_FindMenuOf(icon), nullptr);
    // The menu is no longer found by its opener right after the second click, but the list of open
    // menus is checked only after a think, which gives the closing menu time to leave it.
    Think();
    EXPECT_EQ(i_open_menus.next, &i_open_menus);
}

TEST_F(BrushPanels, OptionsMenuFollowsTheMountTheSlotAndTheDefaults) {
    brush_t *smudge = AddBrush("/brush-smudge/", u"Smudge", EXPOSE_SIZE | EXPOSE_MIN_SIZE);
    Activate(smudge, &br.smudge);
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    widget_t *icon = options->mount->menu_icon->widget;
    // The mount shows the size page, its path spelt in capitals.
    UI_SetMountPage(options->mount, PAGE_FORWARD, "/OPTIONS/SIZE/");
    smudge->params.size = 40;  // differs from its default
    WG_Send(options->page->widget, BRUSH_OPTIONS_CMD_MENU, 0, 0, icon);
    auto entries = Entries(I_FindMenuOf(icon));
    ASSERT_NE(Find(entries, u"Set pressure for size..."), nullptr);
    EXPECT_FALSE(Find(entries, u"Set pressure for size...")->enabled);
    EXPECT_EQ(Find(entries, u"Set texture..."), nullptr) << "texture is not exposed";
    const menu_entry_t *hack = Find(entries, u"Use linear hack (better color mixing, worse edge blurring)");
    ASSERT_NE(hack, nullptr) << "the smudge slot's brush offers the linear hack";
    EXPECT_FALSE(hack->checked);
    ASSERT_NE(Find(entries, u"Reset brush"), nullptr);
    EXPECT_TRUE(Find(entries, u"Reset brush")->enabled);
    I_CloseMenus();

    // Running the entry's action puts the brush back to its defaults; the
    // entry turns grey again.
    Com_ExecuteAction(ACTION_BRUSH_RESET, 0, nullptr, nullptr, 0, 0);
    EXPECT_FLOAT_EQ(smudge->params.size, smudge->defaults.size);
    WG_Send(options->page->widget, BRUSH_OPTIONS_CMD_MENU, 0, 0, icon);
    // The entries are a snapshot, so the menu has to be opened and read again after the reset.
    entries = Entries(I_FindMenuOf(icon));
    EXPECT_FALSE(Find(entries, u"Reset brush")->enabled);
}

TEST_F(BrushPanels, TheStripTriesOutTheActiveBrushInItsSlot) {
    brush_t *paint = AddBrush("/brush/x", u"X", EXPOSE_SIZE);
    brush_t *eraser = AddBrush("/brush-eraser/", u"Eraser", EXPOSE_SIZE);
    Activate(paint);
    // Set after Activate, which empties the other slots. Both brushes are now in place while paint
    // is the active one.
    br.eraser = eraser, br.eraser_params = &eraser->params;
    brush_options_page_t *options = OpenOptions();
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->scratchpad, nullptr);
    scratchpad_t *pad = UI_GetScratchpad(options->scratchpad);
    EXPECT_EQ(pad->brush, paint);
    EXPECT_EQ(pad->slot, 1);
    // The active brush and its parameters change together, and the strip has to follow both. It
    // also has to work out the slot from where the brush sits: 1 for paint, 3 for the eraser.
    br.active = eraser, br.params = &eraser->params;
    Think();
    EXPECT_EQ(pad->brush, eraser);
    EXPECT_EQ(pad->params, &eraser->params);
    EXPECT_EQ(pad->slot, 3);
}

// ---- the brush list ----------------------------------------------------------------------------

TEST(BrushList, EntriesDirectlyUnderThePathAreListed) {
    // An entry is listed when its path starts with the page's path, in any case, and the rest is a
    // single name. On the page "/brush/" the entry "/brush/set/ink" leaves "set/ink", which still
    // has a slash, so it is not listed; on "/brush/set/" it leaves "ink" and is. The page's own
    // path leaves nothing and is not listed, and "/brushes/x" fails because the slash is part of
    // the comparison.
    struct {
        const char *entry, *page;
        int32_t listed;
    } rows[] = {
        {"/brush/ink", "/brush/", 1},         {"/BRUSH/Pencil", "/brush/", 1},
        {"/brush/set/ink", "/brush/", 0},     {"/brush/set/ink", "/brush/set/", 1},
        {"/brush/set", "/brush/", 1},         {"/brush-eraser/", "/brush/", 0},
        {"/brush-smudge/", "/brush/", 0},     {"/brushes/x", "/brush/", 0},
        {"/brush/set/deep/x", "/brush/set/", 0}, {"/brush/", "/brush/", 0},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(UI_IsBrushListed(row.entry, row.page), row.listed) << row.entry << " on " << row.page;
    }
}

class BrushListPage : public BrushPanels {
  protected:
    brush_list_page_t *OpenList(const char *path, panel_t **out = nullptr) {
        panel_t *panel = UI_OpenPanelPage(PANEL_BRUSH, path);
        EXPECT_NE(panel, nullptr);
        Settle();
        if (out) {
            *out = panel;
        }
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        // As with the parameters page, the handler is checked before the cast, so a panel that
        // shows another page gives null and not a wrong record.
        return page && page->widget && page->widget->handler == UI_BrushListPageProc
                   ? (brush_list_page_t *)WG_GetData(page->widget)
                   : nullptr;
    }
    // Walks the circular row list from its head, so the texts come out in list order. Rows without
    // a label are kept as blank texts, which keeps the count right.
    static std::vector<std::u16string> Rows(brush_list_page_t *record) {
        std::vector<std::u16string> out;
        for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
            i_row_t *row = (i_row_t *)l;
            out.push_back(row->label ? row->label->text : u"");
        }
        return out;
    }
    static i_row_t *Selected(brush_list_page_t *record) {
        for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
            if (((i_row_t *)l)->selected) {
                return (i_row_t *)l;
            }
        }
        return nullptr;
    }
    void SetUp() override {
        // The base has to run first, because it empties the list that the brushes below are added
        // to.
        BrushPanels::SetUp();
        ink = AddBrush("/brush/ink", u"Ink", EXPOSE_SIZE);
        pencil = AddBrush("/BRUSH/pencil", u"Pencil", EXPOSE_SIZE);
        // The last argument makes this entry a group, which opens a page of its own when chosen.
        // The entries after it cover a direct child, a grandchild that must not show on the
        // group's page, a group without children and a brush of another root.
        set = AddBrush("/brush/set", u"Set", 0, 1);
        AddBrush("/brush/set/chalk", u"Chalk", EXPOSE_SIZE);
        AddBrush("/brush/set/deep/x", u"Deep", EXPOSE_SIZE);
        AddBrush("/brush/none", u"None", 0, 1);
        AddBrush("/brush-eraser/", u"Eraser", EXPOSE_SIZE);
        Activate(ink);
        com.selected_tool = TOOL_PAINT;
    }
    brush_t *ink = nullptr, *pencil = nullptr, *set = nullptr;
};

TEST_F(BrushListPage, ListsTheEntriesOfItsPathInOrder) {
    panel_t *panel = nullptr;
    brush_list_page_t *record = OpenList("/brush/", &panel);
    ASSERT_NE(record, nullptr);
    // The order is that of the brush list and not alphabetical, as None comes last. Pencil is
    // included although its path is spelt in capitals.
    EXPECT_EQ(Rows(record), (std::vector<std::u16string>{u"Ink", u"Pencil", u"Set", u"None"}));
    EXPECT_FALSE(panel->back_icon->widget->visible);
    ASSERT_NE(Selected(record), nullptr);
    EXPECT_EQ(Selected(record)->id, ink->serial);

    // The group opens its own page, titled by the group, with a back icon.
    WG_Send(record->page->widget, BRUSH_LIST_CMD_CHOOSE, set->serial, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/brush/set/");
    // The panel has moved to a new page, so the record is fetched again; the old one belongs to
    // the page that was left.
    record = (brush_list_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    EXPECT_EQ(Rows(record), (std::vector<std::u16string>{u"Chalk"}));
    EXPECT_TRUE(panel->back_icon->widget->visible);
    WG_Send(record->page->widget, BRUSH_LIST_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/brush/");
}

TEST_F(BrushListPage, AnEmptyGroupSaysSo) {
    panel_t *panel = nullptr;
    brush_list_page_t *record = OpenList("/brush/none/", &panel);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(Rows(record).empty());
    EXPECT_TRUE(panel->back_icon->widget->visible);
    bool empty_shown = false;
    for (int32_t i = 0; i < record->page->widget->child_count; i++) {
        auto *text = (i_text_t *)WG_GetData(record->page->widget->children[i]);
        // Children of other kinds have other data behind them, so the text is read only after the
        // handler shows that this is a text widget.
        if (record->page->widget->children[i]->handler == I_TextProc && text) {
            empty_shown = empty_shown || std::u16string(text->text) == u"empty";
        }
    }
    EXPECT_TRUE(empty_shown);
}

TEST_F(BrushListPage, ChoosingABrushSelectsItForThePaintTool) {
    panel_t *panel = nullptr;
    brush_list_page_t *record = OpenList("/brush/", &panel);
    ASSERT_NE(record, nullptr);
    // The flag is added after opening, because only a transient panel closes itself when a choice
    // is made.
    panel->flags |= PANEL_FLAG_TRANSIENT;
    Com_SetTool(TOOL_ERASER, 0);
    // Cleared so that the choice below is not taken for a tap with the eraser end, which is
    // ignored.
    wg.last_pointer.flags = 0;
    Think();
    EXPECT_TRUE(Selected(record)->grey_selected) << "dimmed while another tool is chosen";
    WG_Send(record->page->widget, BRUSH_LIST_CMD_CHOOSE, pencil->serial, 0, nullptr);
    EXPECT_EQ(br.paint, pencil);
    EXPECT_EQ(br.active, pencil);
    EXPECT_EQ(com.selected_tool, TOOL_PAINT);
    // The selection is read right after the command with no think in between, so choosing has to
    // move the selected row itself.
    EXPECT_EQ(Selected(record)->id, pencil->serial);
    EXPECT_FALSE(Selected(record)->grey_selected);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(BrushListPage, TheEraserEndChangesNothingButClosesATransientPanel) {
    panel_t *panel = nullptr;
    brush_list_page_t *record = OpenList("/brush/", &panel);
    ASSERT_NE(record, nullptr);
    panel->flags |= PANEL_FLAG_TRANSIENT;
    Com_SetTool(TOOL_ERASER, 0);
    // The flag is set only around the command and cleared straight after it, as it is global and
    // would change how later clicks are taken.
    wg.last_pointer.flags = WG_POINTER_ERASER;
    WG_Send(record->page->widget, BRUSH_LIST_CMD_CHOOSE, pencil->serial, 0, nullptr);
    wg.last_pointer.flags = 0;
    EXPECT_EQ(br.paint, ink);
    EXPECT_EQ(com.selected_tool, TOOL_ERASER);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(BrushListPage, AGroupPathReopensFromTheSetting) {
    panel_t *panel = nullptr;
    brush_list_page_t *record = OpenList("/brush/", &panel);
    ASSERT_NE(record, nullptr);
    WG_Send(record->page->widget, BRUSH_LIST_CMD_CHOOSE, set->serial, 0, nullptr);
    Settle();
    UI_ClosePanel(panel, -1);
    Settle();
    // Opened without a path this time, so the group's path has to come from what was stored while
    // the first panel was open.
    panel = UI_OpenPanel(PANEL_BRUSH);
    ASSERT_NE(panel, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/brush/set/");
}

}  // namespace
