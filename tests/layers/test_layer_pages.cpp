// The layer panel on documents of the real image engine: selecting rows
// (click, Ctrl, Shift), showing, renaming and deleting layers, the details'
// opacity and blend mode as one undo step per drag, the thumbnails'
// framing, and the background page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_layer.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_font_local.h"
#include "corvella/shell/ui_bubble.h"
#include "server/sv_public.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

namespace {

class LayerPages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        if (!HasFatalFailure()) {
            R_LoadMedia(0);  // the cells' pictures
            ASSERT_NE(R_FindImage("cvl_page_visible.png"), nullptr);
            OpenDocument("*", true, width, height);
        }
    }

    // A new layer on top, selected alone.
    int32_t Add(const char16_t *name) {
        snapshot_t *s = SV_BeginChange(u"Create", nullptr, 0);
        layer_t *layer = SV_CreateLayer(s, 0, name, 0);
        EXPECT_NE(layer, nullptr);
        return layer ? layer->id : 0;
    }

    layer_t *Layer(int32_t id) { return SV_GetLayerById(sv_current_snapshot, id); }

    // Undo steps behind the current snapshot.
    int Steps() {
        int n = 0;
        for (snapshot_t *s = SV_GetPrevSnapshot(sv_current_snapshot); s; s = SV_GetPrevSnapshot(s)) {
            n++;
        }
        return n;
    }

    // The names of the selected top-level layers, top first.
    std::u16string Selected() {
        std::u16string out;
        snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; i < s->layerCount; i++) {
            layer_t *layer = s->layersById[s->layerOrder[i]];
            if (layer->group == layer->id && (layer->flags & LAYER_SELECTED)) {
                out += out.empty() ? u"" : u",";
                out += layer->wname;
            }
        }
        return out;
    }

    // Only the listed layers (by name) selected.
    void SelectOnly(std::vector<std::u16string> names) {
        snapshot_t *s = SV_BeginChange(u"Pick", nullptr, 0);
        for (int32_t i = 0; i < s->layerCount; i++) {
            layer_t *layer = s->layersById[s->layerOrder[i]];
            layer->flags &= ~LAYER_SELECTED;
            for (const auto &n : names) {
                if (n == layer->wname) {
                    layer->flags |= LAYER_SELECTED;
                }
            }
        }
    }

    layer_page_t *OpenLayerPage() {
        panel = UI_OpenPanel(PANEL_LAYER);
        EXPECT_NE(panel, nullptr);
        Settle();
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        return page && page->widget ? (layer_page_t *)WG_GetData(page->widget) : nullptr;
    }

    void Command(layer_page_t *record, int32_t command, int32_t layer_id, const void *p = nullptr) {
        WG_Send(record->widget, command, 0, layer_id, (void *)p);
    }

    // The rows' layer names from the top, and which are highlighted.
    std::u16string Rows(layer_page_t *record, std::u16string *highlighted = nullptr) {
        std::u16string out;
        for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
            i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
            layer_t *layer = Layer(row->value);
            out += out.empty() ? u"" : u",";
            out += layer ? layer->wname : u"?";
            if (highlighted && row->selected) {
                *highlighted += highlighted->empty() ? u"" : u",";
                *highlighted += layer ? layer->wname : u"?";
            }
        }
        return out;
    }

    i_cell_t *Cell(layer_page_t *record, int32_t layer_id, int32_t cell_id) {
        i_row_t *row = I_ListFindRow(record->list, layer_id);
        if (!row || !row->array || !row->array->first) {
            return nullptr;
        }
        i_cell_t *c = row->array->first;
        do {
            if (c->id == cell_id) {
                return c;
            }
            c = c->next;
        } while (c != row->array->first);
        return nullptr;
    }

    layer_details_t *Details(layer_page_t *record) {
        widget_t *slot = record->slots[record->details_slot];
        for (int32_t i = 0; i < slot->child_count; i++) {
            widget_t *w = slot->children[i];
            if (w && !w->destroy_requested && w->handler == UI_LayerDetailsProc) {
                return (layer_details_t *)WG_GetData(w);
            }
        }
        return nullptr;
    }

    int32_t width = 0, height = 0;
    panel_t *panel = nullptr;
};

TEST_F(LayerPages, RowsFollowTheStackTopFirstAndHighlightTheSelection) {
    Add(u"A");
    int32_t b = Add(u"B");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    std::u16string highlighted;
    EXPECT_EQ(Rows(record, &highlighted), u"B,A,Layer 1,Background");
    EXPECT_EQ(highlighted, u"B");
    // Moving a layer and adding one show on the next think.
    snapshot_t *s = SV_BeginChange(u"Move", nullptr, 0);
    SV_SwapLayers(s->layersById[b], SV_LayerBelow(s->layersById[b]));
    Add(u"C");
    Think();
    EXPECT_EQ(Rows(record), u"C,A,B,Layer 1,Background");
    SV_Undo();
    SV_Undo();
    Think();
    EXPECT_EQ(Rows(record), u"B,A,Layer 1,Background");
}

TEST_F(LayerPages, SelectTable) {
    struct row_t {
        std::vector<std::u16string> before;
        const char16_t *click;
        int32_t modifiers;  // 1 Shift, 2 Ctrl
        const char16_t *after;
        int steps;  // new undo steps
    } rows[] = {
        {{u"B"}, u"B", 0, u"B", 0},                        // the only selected layer: nothing at all
        {{u"B"}, u"A", 0, u"A", 1},                        // a plain click selects alone
        {{u"B", u"A"}, u"B", 0, u"B", 1},                  // one of several: selects it alone
        {{u"B"}, u"A", 2, u"B,A", 1},                      // Ctrl adds
        {{u"B"}, u"B", 2, u"", 1},                         // Ctrl on the only one leaves none
        {{u"C"}, u"A", 1, u"C,B,A", 1},                    // Shift takes the range downwards
        {{u"A"}, u"C", 1, u"C,B,A", 1},                    // and upwards
        {{u"C", u"Background"}, u"B", 1, u"C,B,Background", 1},  // others stay selected
    };
    std::vector<int32_t> ids = {Add(u"A"), Add(u"B"), Add(u"C")};
    for (const row_t &row : rows) {
        SelectOnly(row.before);
        int before = Steps();
        int32_t id = 0;
        for (int32_t candidate : ids) {
            id = Layer(candidate)->wname == std::u16string(row.click) ? candidate : id;
        }
        UI_SelectLayer(id, row.modifiers);
        EXPECT_EQ(Selected(), row.after) << "click with modifiers " << row.modifiers;
        EXPECT_EQ(Steps() - before, row.steps) << "click with modifiers " << row.modifiers;
    }
}

TEST_F(LayerPages, RowClicksSelectAndSuccessiveSelectionsShareOneStep) {
    int32_t a = Add(u"A"), b = Add(u"B");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    int before = Steps();
    Command(record, LAYER_CMD_SELECT, a);
    Command(record, LAYER_CMD_SELECT, b);
    Command(record, LAYER_CMD_SELECT, a);
    EXPECT_EQ(Selected(), u"A");
    EXPECT_EQ(Steps() - before, 1);
    Think();
    std::u16string highlighted;
    Rows(record, &highlighted);
    EXPECT_EQ(highlighted, u"A");
    // The eye hides and shows as an undo step of its own.
    Command(record, LAYER_CMD_TOGGLE_VISIBLE, b);
    EXPECT_FALSE(Layer(b)->flags & LAYER_VISIBLE);
    EXPECT_EQ(Steps() - before, 2);
    Think();
    EXPECT_EQ(Cell(record, b, 3)->id, 3);
    EXPECT_EQ(Cell(record, b, 1)->image, R_FindImage("cvl_page_invisible.png"));
    SV_Undo();
    EXPECT_TRUE(Layer(b)->flags & LAYER_VISIBLE);
}

TEST_F(LayerPages, RenameKeepsTheFirstLineWithoutQuotesAndAtMost63Characters) {
    int32_t a = Add(u"A");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    std::u16string long_name(70, u'x');
    struct row_t {
        std::u16string typed, kept;
    } rows[] = {
        {u"Sky", u"Sky"},
        {u"Sky\nand sea", u"Sky"},
        {u"a \"quoted\" name", u"a  quoted  name"},
        {long_name, std::u16string(63, u'x')},
        {u"\nnothing", u""},
    };
    for (const row_t &row : rows) {
        int before = Steps();
        Command(record, LAYER_CMD_RENAMED, a, row.typed.c_str());
        EXPECT_EQ(std::u16string(Layer(a)->wname), row.kept);
        EXPECT_EQ(Steps() - before, 1);
    }
    Think();
    i_cell_t *name = Cell(record, a, 3);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name->own_text), u"");
    // The name's script picks the font: kana wins over ideographs.
    EXPECT_EQ(UI_LayerNameTextFlags(u"Sky"), 3072u);
    EXPECT_EQ(UI_LayerNameTextFlags(u"空"), 3072u | 0x20000000u);
    EXPECT_EQ(UI_LayerNameTextFlags(u"空ひ"), TF_CENTER_X | TF_CENTER_Y | TF_JAPANESE);
    EXPECT_EQ(UI_LayerNameTextFlags(u"한"), 3072u | 0x10000000u);
    // Each script the name holds sets its own flag; kana take the
    // ideographs' away.
    EXPECT_EQ(UI_LayerNameTextFlags(u"韓國한글"), 3072u | 0x10000000u | 0x20000000u);
    EXPECT_EQ(UI_LayerNameTextFlags(u"Layer ひ 한"), 3072u | 0x40000000u | 0x10000000u);
    EXPECT_EQ(UI_LayerNameTextFlags(u"空ひ 한"), 3072u | 0x40000000u | 0x10000000u);
}

// A name's glyphs come from the face its scripts ask for: a name that mixes
// Hangul and ideographs is drawn whole in the Chinese face, which the font
// choice takes before the Korean one; kana make it the Japanese face.
TEST_F(LayerPages, ANameThatMixesScriptsIsDrawnInTheFaceItsFlagsChoose) {
    const int32_t kName = 3;
    const struct {
        const char16_t *name;
        const char *face;
    } rows[] = {
        {u"韓國한글", "msyh.ttc"}, {u"한글", "malgunbd.ttf"}, {u"空", "msyh.ttc"}, {u"ひ空한", "meiryo.ttc"}};
    std::vector<int32_t> ids;
    for (const auto &row : rows) {
        ids.push_back(Add(row.name));
    }
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Think(16, 3);
    const std::vector<painted_t> painted = PageLayout_Paint(window, panel->widget);
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(rows[i].face);
        i_cell_t *name = Cell(record, ids[i], kName);
        ASSERT_NE(name, nullptr);
        std::u16string drawn;
        for (const painted_t &p : painted) {
            if (p.widget != name->widget || !p.glyph || p.hidden) {
                continue;
            }
            drawn += (char16_t)p.character;
            ASSERT_NE(p.font, nullptr);
            char face[256];
            ASSERT_GE(Str_WideToUtf8(face, p.font->file->name, (int)sizeof(face)), 0);
            EXPECT_STREQ(face, rows[i].face) << "the glyph of U+" << std::hex << p.character;
        }
        EXPECT_TRUE(drawn == rows[i].name) << "the name is drawn whole";
    }
}

TEST_F(LayerPages, DeleteSelectsTheNeighbourAndRefusesALockedLayer) {
    int32_t a = Add(u"A"), b = Add(u"B");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    // The selected top layer goes; the one below it takes the selection.
    int before = Steps();
    Command(record, LAYER_CMD_DELETE, b);
    EXPECT_EQ(Layer(b), nullptr);
    EXPECT_EQ(Selected(), u"A");
    EXPECT_EQ(Steps() - before, 1);
    Think();
    EXPECT_EQ(Rows(record), u"A,Layer 1,Background");

    // A locked layer stays, with the notice and no step.
    Layer(a)->flags |= LAYER_PIXEL_LOCK;
    fake.notices.clear();
    before = Steps();
    Command(record, LAYER_CMD_DELETE, a);
    EXPECT_NE(Layer(a), nullptr);
    EXPECT_EQ(Steps(), before);
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"You can't delete a locked layer");
    Think();
    EXPECT_EQ(Cell(record, a, 5)->image, R_FindImage("cvl_page_locked.png"));

    // Deleting an unselected layer leaves the selection alone.
    Layer(a)->flags &= ~LAYER_PIXEL_LOCK;
    int32_t first = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[1]]->id;  // "Layer 1"
    Command(record, LAYER_CMD_DELETE, first);
    EXPECT_EQ(Selected(), u"A");
}

TEST_F(LayerPages, AnEmptyBackgroundOffersItsColourPageInsteadOfDelete) {
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    layer_t *background = SV_GetBackgroundLayer(sv_current_snapshot);
    i_cell_t *end = Cell(record, background->id, 4);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->image, R_FindImage("cvl_page_arrow_right.png"));
    EXPECT_EQ(end->click_command[0], LAYER_CMD_BACKGROUND);
    layer_t *top = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]];
    EXPECT_EQ(Cell(record, top->id, 4)->click_command[0], LAYER_CMD_DELETE);
    // The arrow leads to the background page, and its back icon returns.
    Command(record, LAYER_CMD_BACKGROUND, background->id);
    Settle();
    EXPECT_STREQ(panel->path, "/layer/background/");
    page_t *page = UI_CurrentPage(panel);
    WG_Send(page->widget, BACKGROUND_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/layer/");
}

TEST_F(LayerPages, AnOpacityOrBlendDragIsOneStepForEverySelectedLayerButTheBackground) {
    Add(u"A");
    Add(u"B");
    SelectOnly({u"B", u"A", u"Background"});
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Settle();
    layer_details_t *d = Details(record);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::u16string(Layer(d->layer_id)->wname), u"B");
    int before = Steps();
    for (float v : {0.9f, 0.7f, 0.5f, 1.5f, 0.25f}) {  // a drag, one value per frame
        d->opacity = v;
        d->opacity_changed = 1;
        Think();
    }
    EXPECT_EQ(Steps() - before, 1);
    snapshot_t *s = sv_current_snapshot;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        float expected = (layer->flags & LAYER_BACKGROUND) || !(layer->flags & LAYER_SELECTED) ? 1.0f : 0.25f;
        EXPECT_FLOAT_EQ(layer->opacity, expected) << (int)i;
    }
    for (int32_t mode : {1, 2, 9}) {
        d->blend = mode;
        d->blend_changed = 1;
        Think();
    }
    EXPECT_EQ(Steps() - before, 2);
    EXPECT_EQ(Layer(d->layer_id)->blend, 9);
    EXPECT_EQ(SV_GetBackgroundLayer(sv_current_snapshot)->blend, 0);
    // Undo moves the controls back on the next think.
    SV_Undo();
    Think();
    EXPECT_EQ(d->blend, 0);
    EXPECT_FLOAT_EQ(d->opacity, 0.25f);
    SV_Undo();
    Think();
    EXPECT_FLOAT_EQ(d->opacity, 1.0f);
}

TEST_F(LayerPages, DetailsSlideInTheDirectionOfTheSelectionAndAskForOneWhenNone) {
    int32_t a = Add(u"A");
    int32_t b = Add(u"B");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    UI_SelectLayer(a, 0);  // lower in the stack
    Think();
    EXPECT_EQ(record->slide, 4);
    Settle();
    Think(16, 40);
    EXPECT_EQ(record->slide, 0);
    UI_SelectLayer(b, 0);  // higher
    Think();
    EXPECT_EQ(record->slide, 3);
    Think(16, 40);
    UI_SelectLayer(b, 2);  // Ctrl: nothing selected
    Think();
    widget_t *slot = record->slots[record->details_slot];
    i_text_t *text = nullptr;
    for (int32_t i = 0; i < slot->child_count; i++) {
        widget_t *w = slot->children[i];
        text = w && !w->destroy_requested && w->handler == I_TextProc ? (i_text_t *)WG_GetData(w) : text;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text->text), u"Please select a layer...");
    EXPECT_EQ(record->slide, 4);
}

// The hover preview on a clock of the test's own: each think lasts as long
// as the clock moves, and what it shows is read back from the device.
uint32_t preview_clock = 100000;
uint32_t PreviewClock() { return preview_clock; }

class LayerPreview : public LayerPages {
  protected:
    void SetUp() override {
        LayerPages::SetUp();
        Std_SetClockHook(PreviewClock);
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        LayerPages::TearDown();
        UI_ForgetBubbles();
    }
    void Step(int32_t ms, int32_t times = 1) {
        for (int32_t i = 0; i < times; i++) {
            preview_clock += (uint32_t)ms;
            Think(ms);
        }
    }
    // Every bubble, also one fading out, which its owner no longer finds.
    static int Bubbles() {
        int n = 0;
        for (bubble_t *b = ui_bubbles.next; b != &ui_bubbles; b = b->next) {
            n++;
        }
        return n;
    }
    const wg_rect_t RowRect(layer_page_t *record, int32_t id) {
        WG_UpdateLayout(window);
        return *WG_GetFrameRect(I_ListFindRow(record->list, id)->widget);
    }
    void Hover(layer_page_t *record, int32_t id) {
        const wg_rect_t r = RowRect(record, id);
        WG_UpdateHover((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        Step(16);
    }
    // The mean difference per pixel and channel between two frames over a rectangle.
    static double Difference(const std::vector<screen_pixel_t> &a, const std::vector<screen_pixel_t> &b,
                             const wg_rect_t &r) {
        double sum = 0;
        int64_t n = 0;
        for (int32_t y = r.y0; y < r.y1; y++) {
            for (int32_t x = r.x0; x < r.x1; x++) {
                const screen_pixel_t &p = a[(size_t)y * 1200 + x], &q = b[(size_t)y * 1200 + x];
                sum += abs(p.r - q.r) + abs(p.g - q.g) + abs(p.b - q.b);
                n += 3;
            }
        }
        return n ? sum / (double)n : 0;
    }
    // The frame with the bubble and without it.
    void Frames(bubble_t *b, std::vector<screen_pixel_t> *with, std::vector<screen_pixel_t> *without) {
        *with = PaintStill();
        b->widget->visible = 0;
        *without = PaintStill();
        b->widget->visible = 1;
    }
    // The rows where the bubble's edge that faces the list is not its frame
    // band's dark grey: the hat, which covers it there. Gives their middle,
    // or -1.
    static int32_t HatMiddle(const std::vector<screen_pixel_t> &with, const wg_rect_t &bubble, int32_t *rows) {
        int32_t first = -1, last = -1, x = bubble.x1 - 1;
        *rows = 0;
        // Not the rounded corners.
        for (int32_t y = bubble.y0 + 8; y < bubble.y1 - 8; y++) {
            const screen_pixel_t &p = with[(size_t)y * 1200 + x];
            if (abs(p.r - 0x27) + abs(p.g - 0x27) + abs(p.b - 0x27) > 3 * 16) {
                first = first < 0 ? y : first;
                last = y;
                (*rows)++;
            }
        }
        return first < 0 ? -1 : (first + last + 1) / 2;
    }
};

TEST_F(LayerPreview, ARowRestedOnGetsABubbleThatFadesInPointsAtItGlidesAndFadesOut) {
    std::vector<int32_t> ids;
    for (const char16_t *name : {u"A", u"B", u"C", u"D", u"E", u"F"}) {
        ids.push_back(Add(name));
    }
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Step(16, 3);
    const int32_t a = ids[4], b = ids[0];  // the second row, and the sixth

    // Not before the pointer has rested 650 ms on the row.
    Hover(record, a);
    int32_t rested = 0;
    while (rested < 2000 && !UI_FindBubble(record->widget)) {
        Step(16);
        rested += 16;
    }
    bubble_t *bubble = UI_FindBubble(record->widget);
    ASSERT_NE(bubble, nullptr);
    EXPECT_GT(rested, 650 - 16);
    EXPECT_LE(rested, 650 + 32);
    EXPECT_EQ(record->preview_layer, a);
    EXPECT_EQ(bubble->mode, 1) << "it glides";
    EXPECT_EQ(bubble->width, 180);
    EXPECT_EQ(bubble->height, 180);

    // It fades in: half way after 64 ms, whole after 130.
    EXPECT_LT(bubble->opacity, 0.2f);
    Step(16, 4);
    std::vector<screen_pixel_t> with, without;
    Frames(bubble, &with, &without);
    WG_UpdateLayout(window);
    const wg_rect_t box = *WG_GetFrameRect(bubble->widget);
    const double half = Difference(with, without, box);
    Step(16, 6);
    EXPECT_EQ(bubble->opacity, 1.0f);
    Frames(bubble, &with, &without);
    const double whole = Difference(with, without, box);
    EXPECT_GT(half, 0.1 * whole) << "it shows half way in";
    EXPECT_LT(half, 0.9 * whole) << "but not yet whole";

    // Beside the list, to its left (the panel stands in the middle of the
    // window), centred on the row, its hat pointing at the row.
    WG_UpdateLayout(window);
    const wg_rect_t list = *WG_GetFrameRect(record->list->widget);
    wg_rect_t shown = *WG_GetFrameRect(bubble->widget);
    EXPECT_EQ(bubble->side, 3);
    EXPECT_LE(shown.x1, list.x0);
    wg_rect_t row = RowRect(record, a);
    EXPECT_NEAR((shown.y0 + shown.y1) / 2, (row.y0 + row.y1) / 2, 1);
    int32_t hat_rows = 0;
    int32_t hat = HatMiddle(with, shown, &hat_rows);
    ASSERT_GE(hat, 0) << "no hat on the side that faces the list";
    EXPECT_NEAR(hat, (row.y0 + row.y1) / 2, 1) << "the hat points at the row";
    EXPECT_GE(hat_rows, 3);
    EXPECT_LE(hat_rows, 16) << "a hat, not the bubble's whole side";

    // Another row takes it over at once, and it glides there: 24 % of the
    // way in 20 ms.
    Hover(record, b);
    EXPECT_EQ(record->preview_layer, b);
    ASSERT_EQ(UI_FindBubble(record->widget), bubble) << "one bubble carries the thumbnails";
    const double from = bubble->current_y, to = bubble->target_y;
    ASSERT_GT(to - from, 100.0) << "four rows down";
    Step(20);
    EXPECT_NEAR(bubble->current_y, from + 0.24 * (to - from), 0.5);
    Step(16, 40);
    EXPECT_NEAR(bubble->current_y, to, 0.5);
    Frames(bubble, &with, &without);
    WG_UpdateLayout(window);
    shown = *WG_GetFrameRect(bubble->widget);
    row = RowRect(record, b);
    hat = HatMiddle(with, shown, &hat_rows);
    EXPECT_NEAR(hat, (row.y0 + row.y1) / 2, 1) << "the hat points at the new row";

    // Off the list it fades out rather than vanish.
    WG_UpdateHover(5, 790);
    Step(16);
    ASSERT_EQ(Bubbles(), 1) << "gone at once";
    EXPECT_EQ(UI_FindBubble(record->widget), nullptr) << "closing";
    EXPECT_EQ(bubble->rate, -6.25f);
    Step(16, 3);
    ASSERT_EQ(Bubbles(), 1);
    Frames(bubble, &with, &without);
    const double fading = Difference(with, without, box);
    EXPECT_GT(fading, 0.05 * whole);
    EXPECT_LT(fading, 0.9 * whole);
    Step(16, 10);
    EXPECT_EQ(Bubbles(), 0) << "gone after 160 ms";
}

TEST_F(LayerPages, ARightClickSelectsAloneAndOpensTheMenuWithMixedChecks) {
    int32_t a = Add(u"A");
    int32_t b = Add(u"B");
    int32_t c = Add(u"C");
    SelectOnly({u"B", u"C"});
    Layer(b)->flags &= ~LAYER_VISIBLE;
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    // On a selected layer the selection stays; "Visible" is mixed.
    Command(record, LAYER_CMD_ROW_MENU, c);
    EXPECT_EQ(Selected(), u"C,B");
    i_menu_t *menu = I_FindMenuOf(I_ListFindRow(record->list, c)->widget);
    ASSERT_NE(menu, nullptr);
    i_menu_entry_t *visible = nullptr;
    for (i_menu_entry_t *e = menu->entries.next; e != &menu->entries; e = e->next) {
        visible = e->row && e->row->label && std::u16string(e->row->label->text) == u"Visible" ? e : visible;
    }
    ASSERT_NE(visible, nullptr);
    EXPECT_EQ(visible->command, ACTION_LAYER_SHOW);
    EXPECT_EQ(visible->row->icon->image, R_GetMedia("cvl_page_checkbox_dash.png"));
    // The same click again closes it; on an unselected layer it selects that one alone.
    Command(record, LAYER_CMD_ROW_MENU, c);
    Think();
    EXPECT_EQ(I_FindMenuOf(I_ListFindRow(record->list, c)->widget), nullptr);
    Command(record, LAYER_CMD_ROW_MENU, a);
    EXPECT_EQ(Selected(), u"A");
    EXPECT_NE(I_FindMenuOf(I_ListFindRow(record->list, a)->widget), nullptr);
    I_CloseMenus();
}

TEST_F(LayerPages, DraggingARowSelectsItsLayerAndMovesIt) {
    int32_t a = Add(u"A");
    Add(u"B");
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Command(record, LAYER_CMD_DRAG_UP, a);  // dragged up past three quarters of a row
    EXPECT_EQ(Selected(), u"A");
    Think();
    EXPECT_EQ(Rows(record), u"A,B,Layer 1,Background");
    Command(record, LAYER_CMD_DRAG_DOWN, a);
    Command(record, LAYER_CMD_DRAG_DOWN, a);
    Think();
    EXPECT_EQ(Rows(record), u"B,Layer 1,A,Background");
}

class FixedCanvas : public LayerPages {
  protected:
    void SetUp() override {
        width = 800;
        height = 400;
        LayerPages::SetUp();
    }
};

TEST_F(FixedCanvas, ThumbnailsFrameTheCanvasAndFollowTheMainViewsMirror) {
    widget_t *strip = UI_CreateLayerStrip(window, 1, 1);
    PlaceWidget(strip, 10, 10, 100, 100);
    UI_RefreshLayerStrip(strip);
    layer_strip_t *s = (layer_strip_t *)WG_GetData(strip);
    int32_t mins[2], maxs[2];
    ASSERT_TRUE(Com_GetCanvasBounds(mins, maxs));
    EXPECT_FLOAT_EQ(s->view->camera.x, (float)(mins[0] + maxs[0]) / 2);
    EXPECT_FLOAT_EQ(s->view->camera.y, (float)(mins[1] + maxs[1]) / 2);
    EXPECT_NEAR(s->view->camera.zoom, 3.0f, 0.001f);  // 800 over 100 pixels
    EXPECT_EQ(s->view->layer, 1);
    EXPECT_EQ(s->view->widget->hit_testable, 0);
    com.camera.flip_x = -1;
    com.camera.rotation = 30;
    Think();
    EXPECT_EQ(s->view->camera.flip_x, -1.0f);
    EXPECT_EQ(s->view->camera.rotation, 0.0f);
    com.camera.flip_x = 1;
    com.camera.rotation = 0;
}

TEST_F(LayerPages, AThumbnailNeverEnlargesAnEmptyLayer) {
    widget_t *strip = UI_CreateLayerStrip(window, 1, 1);
    PlaceWidget(strip, 10, 10, 4000, 4000);
    UI_RefreshLayerStrip(strip);
    EXPECT_EQ(((layer_strip_t *)WG_GetData(strip))->view->camera.zoom, 0.0f);
}

TEST_F(LayerPages, BackgroundColourIsOneStepPerDragAndTransparentIsNoStep) {
    panel = UI_OpenPanelPage(PANEL_LAYER, "/layer/background/");
    ASSERT_NE(panel, nullptr);
    Settle();
    background_page_t *record = (background_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    ASSERT_NE(record, nullptr);
    int before = Steps();
    for (float hue : {10.0f, 20.0f, 200.0f}) {
        record->colour[0] = hue;
        record->colour[1] = 0.5f;
        record->colour_changed = 1;
        Think();
    }
    EXPECT_EQ(Steps() - before, 1);
    EXPECT_NEAR(sv_current_snapshot->backgroundHsv[0], 200.0f, 0.01f);
    EXPECT_NEAR(sv_current_snapshot->backgroundHsv[1], 0.5f, 0.01f);

    record->transparent = 1;
    record->visibility_changed = 1;
    Think();
    EXPECT_TRUE(SV_IsBackgroundHidden(sv_current_snapshot));
    EXPECT_EQ(record->transparent, 1);
    EXPECT_EQ(Steps() - before, 1);

    // A locked background refuses the colour, and the sliders snap back.
    SV_GetBackgroundLayer(sv_current_snapshot)->flags |= LAYER_PIXEL_LOCK;
    fake.notices.clear();
    record->colour[0] = 90;
    record->colour_changed = 1;
    Think();
    ASSERT_EQ(fake.notices.size(), 1u);
    EXPECT_EQ(fake.notices[0].title, u"You can't edit a locked layer");
    EXPECT_NEAR(record->colour[0], 200.0f, 0.01f);
    EXPECT_EQ(Steps() - before, 1);

    // Undo brings the colour back on the page, but not the background.
    SV_Undo();
    Think();
    EXPECT_NEAR(record->colour[0], sv_current_snapshot->backgroundHsv[0], 0.01f);
    EXPECT_NE(record->colour[0], 200.0f);
    EXPECT_TRUE(SV_IsBackgroundHidden(sv_current_snapshot));
    EXPECT_EQ(record->transparent, 1);
    SV_Redo();
    EXPECT_TRUE(SV_IsBackgroundHidden(sv_current_snapshot));
    // Unticked, it shows again in every step.
    record->transparent = 0;
    record->visibility_changed = 1;
    Think();
    EXPECT_FALSE(SV_IsBackgroundHidden(sv_current_snapshot));
    SV_Undo();
    EXPECT_FALSE(SV_IsBackgroundHidden(sv_current_snapshot));
}

// A layer chosen with Ctrl+Tab or Shift+Ctrl+Tab where the list does not
// show it is scrolled into view, walking down the whole stack and up again.
TEST_F(LayerPages, ALayerChosenByKeyOutOfViewIsScrolledIntoView) {
    for (int i = 0; i < 40; i++) {
        Add((u"Layer " + std::u16string(1, (char16_t)(u'A' + i % 26)) + (i >= 26 ? u"2" : u"")).c_str());
    }
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->list->flags & LIST_SCROLL) << "the list is longer than the window";
    auto selected_in_view = [&](std::string *where) {
        Think(16, 60);  // the list glides to its place
        WG_UpdateLayout(window);
        widget_t *list = record->list->widget;
        const int32_t shown = list->size[WG_BOX_CONTENT].height;
        for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
            i_row_t *row = (i_row_t *)((char *)l - offsetof(i_row_t, links));
            if (row->selected) {
                // Where the row is drawn: its place in the content, moved by
                // the list's scroll as it stands now.
                int32_t top = (int32_t)row->current_offset + list->children_offset_y;
                *where = "row " + std::to_string(top) + ".." + std::to_string(top + row->height) + " in 0.." +
                         std::to_string(shown);
                return top >= 0 && top + row->height <= shown;
            }
        }
        *where = "no row selected";
        return false;
    };
    std::string where;
    ASSERT_TRUE(selected_in_view(&where)) << where;
    for (int i = 0; i < 41; i++) {
        Com_RunAction(ACTION_LAYER_SELECT_NEXT);
        EXPECT_TRUE(selected_in_view(&where)) << "Ctrl+Tab " << i + 1 << ": " << where;
    }
    EXPECT_EQ(Selected(), u"Background");
    for (int i = 0; i < 41; i++) {
        Com_RunAction(ACTION_LAYER_SELECT_PREV);
        EXPECT_TRUE(selected_in_view(&where)) << "Shift+Ctrl+Tab " << i + 1 << ": " << where;
    }
}

// The list reopens where it was left, every time, though the rows are made
// one by one as the page is built; a list that has become shorter since
// opens as far down as it goes.
TEST_F(LayerPages, TheListReopensWhereItWasLeft) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 30; i++) {
        ids.push_back(Add((u"Layer " + std::u16string(1, (char16_t)(u'A' + i % 26)) + (i >= 26 ? u"2" : u"")).c_str()));
    }
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->list->flags & LIST_SCROLL) << "the list is longer than the window";
    const int32_t left_at = 360;
    record->list->scroll = left_at;  // as a drag of the scroll bar leaves it
    I_ListSetScroll(record->list, 0);
    Think(16, 30);
    ASSERT_EQ(record->list->scroll, left_at);
    WG_UpdateLayout(window);
    const int32_t visible = record->list->widget->size[WG_BOX_CONTENT].height;
    for (int round = 1; round <= 3; round++) {
        CloseAll();
        record = OpenLayerPage();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->list->scroll, left_at) << "opening " << round;
        EXPECT_EQ(record->list->widget->children_offset_y, -left_at) << "shown from there at once, opening " << round;
        Think(16, 30);
        EXPECT_EQ(record->list->scroll, left_at) << "after opening " << round;
        EXPECT_EQ(record->list->widget->children_offset_y, -left_at) << "after opening " << round;
    }
    CloseAll();
    // Rows for half the distance left behind below the window's end.
    const size_t keep = (size_t)((visible + left_at / 2) / 34 + 1) - 2;  // the first layer and the background
    ASSERT_LT(keep, ids.size());
    snapshot_t *s = SV_BeginChange(u"Delete", nullptr, 0);
    for (size_t i = 0; i < ids.size() - keep; i++) {
        SV_RemoveLayer(SV_GetLayerById(s, ids[i]));
    }
    record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Think(16, 30);
    WG_UpdateLayout(window);
    const int32_t most = I_ListGetHeight(record->list) - record->list->widget->size[WG_BOX_CONTENT].height;
    ASSERT_GT(most, 0) << "still taller than the window";
    ASSERT_LT(most, left_at);
    // Bound as the page is built, before the panel settles a pixel lower.
    EXPECT_GE(record->list->scroll, most - 1);
    EXPECT_LE(record->list->scroll, most);
}

// A long name (31 characters, the name editor takes 63) keeps its start in
// its row and ends in an ellipsis before the row's delete button, rather
// than run under it.
TEST_F(LayerPages, ALongNameEndsInAnEllipsisBeforeTheDeleteButton) {
    const int32_t kName = 3, kEnd = 4;  // the name's and the end button's cells
    int32_t id = Add(u"Background sketch for the cover");
    ASSERT_EQ(Str_WideLength(Layer(id)->wname), 31);
    layer_page_t *record = OpenLayerPage();
    ASSERT_NE(record, nullptr);
    Think(16, 3);
    i_cell_t *name = Cell(record, id, kName), *end = Cell(record, id, kEnd);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(end, nullptr);
    const wg_rect_t cell = *WG_GetContentRect(name->widget), button = *WG_GetFrameRect(end->widget);
    int glyphs = 0, dots = 0;
    for (const painted_t &p : PageLayout_Paint(window, panel->widget)) {
        if (p.widget != name->widget || !p.glyph || p.hidden) {
            continue;
        }
        glyphs++;
        dots += p.character == 0x2026;
        EXPECT_LE(p.drawn.x1, cell.x1 + 1) << "a letter beyond the name's cell";
        EXPECT_LE(p.drawn.x1, button.x0) << "a letter under the delete button";
    }
    EXPECT_GT(glyphs, 5) << "the name shows its start";
    EXPECT_EQ(dots, 1) << "and ends in an ellipsis";
}

}  // namespace
