// The ribbon at 200 % in the windows of small screens (1280 x 720, a
// 1024 x 576 screen's 984-pixel window and narrower): the painting tool's
// label and the quick label, read back from the device, never draw into
// each other; where the strip cannot hold what every segment draws, whole
// segments give way instead. The captions of a squeezed ribbon stand in one
// size, read back from the device against the same characters drawn alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/frame/win_init.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/texts/text.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/metric.h"
#include "tests/panels/page_layout.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

namespace {

const int32_t kScreenWidth = 1200, kScreenHeight = 800;

class RibbonRoom : public RibbonTest {
  protected:
    void SetUp() override {
        scale_level = 3;
        RibbonTest::SetUp();
        // The bench's own strip is not the program's ribbon.
        WG_Destroy(ribbon);
        ribbon = nullptr;
        label = nullptr;
        saved_tool = com.selected_tool;
        com.selected_tool = TOOL_PAINT;
        // The labels in the language's own words, as the program shows them.
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        win_dictionary = dictionary_list;
    }
    void TearDown() override {
        com.selected_tool = saved_tool;
        SetLanguage(LANGUAGE_ENGLISH);
        win_language = saved_language;
        win_dictionary = saved_dictionary;
        RibbonTest::TearDown();
    }


    // The ribbon of every tool's label, in each interface language, in the
    // strip of a 1280-pixel window at 200 % and of a 1024-pixel screen's:
    // built, settled, handed to `check` and taken down again.
    template <typename F> void EachToolRibbon(F check) {
        const int32_t languages[] = {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_CHINESE,
                                     LANGUAGE_JAPANESE};
        const int32_t widths[] = {1200, 984};
        const int32_t height = UI_GetRibbonLabelHeight() + 2;
        PlaceWidget(top_bar, 0, 0, kScreenWidth, height);
        for (int32_t language : languages) {
            SetLanguage(language);
            for (int32_t width : widths) {
                for (int32_t tool = TOOL_PAINT; tool <= TOOL_TRANSFORM; tool++) {
                    SCOPED_TRACE(::testing::Message() << "language " << language << ", " << width
                                                      << " pixels, tool " << tool);
                    com.selected_tool = tool;
                    widget_t *strip = UI_CreateRibbon(top_bar);
                    PlaceWidget(strip, 0, 0, width, height);
                    Think(16, 20);
                    check(strip);
                    WG_Destroy(strip);
                }
            }
        }
    }

    int32_t saved_tool = 0;
    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = LANGUAGE_ENGLISH;
};

TEST_F(RibbonRoom, TheTwoLabelsNeverDrawIntoEachOther) {
    struct room_case_t {
        int32_t language;
        int32_t width;  // the ribbon's, in pixels at 200 %
        int32_t tool;
    };
    std::vector<room_case_t> cases = {
        {LANGUAGE_ENGLISH, 1200, TOOL_PAINT}, {LANGUAGE_ENGLISH, 984, TOOL_PAINT},
        {LANGUAGE_ENGLISH, 860, TOOL_PAINT},  {LANGUAGE_ENGLISH, 700, TOOL_PAINT},
        {LANGUAGE_GERMAN, 984, TOOL_PAINT},   {LANGUAGE_JAPANESE, 984, TOOL_PAINT},
        {LANGUAGE_FRENCH, 860, TOOL_PAINT},
    };
    // Every tool's label in the 984-pixel window.
    for (int32_t tool = TOOL_PIXEL; tool <= TOOL_CROP; tool++) {
        cases.push_back({LANGUAGE_GERMAN, 984, tool});
    }
    // An export area whose numbers are long.
    float saved_rect[4];
    memcpy(saved_rect, com.transform.export_rect, sizeof(saved_rect));
    const float rect[4] = {-20000.0f, -20000.0f, 20000.0f, 20000.0f};
    memcpy(com.transform.export_rect, rect, sizeof(rect));
    const int32_t height = UI_GetRibbonLabelHeight() + 2;
    PlaceWidget(top_bar, 0, 0, kScreenWidth, height);
    for (const room_case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << "language " << c.language << ", " << c.width << " pixels, tool "
                                          << c.tool);
        SetLanguage(c.language);
        com.selected_tool = c.tool;
        widget_t *strip = UI_CreateRibbon(top_bar);
        PlaceWidget(strip, 0, 0, c.width, height);
        ribbon_t *r = UI_GetRibbon();
        ASSERT_NE(r, nullptr);
        Think(16, 20);
        ribbon_label_t *context = r->label[r->slot], *quick = r->quick;
        ASSERT_NE(context, nullptr);

        std::vector<screen_pixel_t> both = PaintStill();
        quick->widget->visible = 0;
        std::vector<screen_pixel_t> context_only = PaintStill();
        context->widget->visible = 0;
        std::vector<screen_pixel_t> bare = PaintStill();
        quick->widget->visible = 1;
        std::vector<screen_pixel_t> quick_only = PaintStill();
        context->widget->visible = 1;

        // Inside the frame bands of the strip.
        ink_columns_t left = InkColumns(context_only, bare, c.width, 1, height - 1);
        ink_columns_t right = InkColumns(quick_only, bare, c.width, 1, height - 1);
        ASSERT_TRUE(left.Found()) << "the tool's label shows";
        ASSERT_TRUE(right.Found()) << "the quick label shows";
        EXPECT_LT(left.x1, right.x0) << "the tool's label reaches into the quick label";
        EXPECT_LE(left.x0 + 8, right.x0);
        // What the two draw apart is what they draw together.
        ink_columns_t whole = InkColumns(both, bare, c.width, 1, height - 1);
        EXPECT_EQ(whole.x0, left.x0);
        EXPECT_EQ(whole.x1, right.x1);

        int32_t dropped = 0, fixed_dropped = 0;
        for (ribbon_label_t *l : {context, quick}) {
            for (label_segment_t *s = l->first; s != (label_segment_t *)(void *)&l->first; s = s->next) {
                dropped += s->dropped;
                fixed_dropped += s->dropped && (s->flags & SEGF_FIXED_WIDTH);
                // A field that shows holds its whole number ("-20000").
                if (s->field && s->visible && !s->dropped) {
                    const i_field_t *f = s->field;
                    int32_t text = R_TextWidth(f->text, I_FieldTextFlags(f), Str_WideLength(f->text));
                    EXPECT_GE(WG_GetInnerWidth(f->widget), text + 2 * metric_field_inset)
                        << "a field too narrow for its text";
                }
            }
        }
        EXPECT_EQ(fixed_dropped, 0) << "the tool's icon and the layers button always show";
        if (c.width == 1200) {
            EXPECT_EQ(dropped, 0) << "a strip that holds every segment keeps them all";
        }
        WG_Destroy(strip);
        EXPECT_EQ(UI_GetRibbon(), nullptr);
    }
    memcpy(com.transform.export_rect, saved_rect, sizeof(saved_rect));
}

std::string Utf8(const std::u16string &text) {
    char buffer[4 * UI_SEGMENT_CAPTION_SIZE];
    Str_WideToUtf8(buffer, text.c_str(), (int)sizeof(buffer));
    return buffer;
}

// The rows of a rectangle where a frame has ink that the bare frame lacks:
// how tall what was drawn there stands.
int32_t InkRows(const std::vector<screen_pixel_t> &frame, const std::vector<screen_pixel_t> &bare, const wg_rect_t &r) {
    int32_t top = -1, bottom = -1;
    for (int32_t y = std::max(r.y0, 0); y < std::min(r.y1, kScreenHeight); y++) {
        for (int32_t x = std::max(r.x0, 0); x < std::min(r.x1, kScreenWidth); x++) {
            const screen_pixel_t &a = frame[(size_t)y * kScreenWidth + x], &b = bare[(size_t)y * kScreenWidth + x];
            if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// One shown caption of the ribbon: the characters its segment drew, where,
// and how tall their ink stands on the device.
struct caption_ink_t {
    std::u16string caption;
    std::vector<uint32_t> characters;
    wg_rect_t drawn;
    int32_t height = 0;
    int32_t full = 0, smaller = 0;  // the same characters drawn alone in each caption size
};

std::vector<caption_ink_t> CaptionInks(widget_t *window, widget_t *strip, const std::vector<screen_pixel_t> &frame,
                                       const std::vector<screen_pixel_t> &bare) {
    std::vector<caption_ink_t> inks;
    widget_t *owner = nullptr;
    for (const painted_t &p : PageLayout_Paint(window, strip)) {
        if (!p.glyph || p.hidden || p.message != MSG_PAINT_BACKGROUND || p.widget->handler != UI_LabelSegmentProc) {
            continue;
        }
        if (p.widget != owner) {
            owner = p.widget;
            inks.push_back({UI_GetLabelSegment(owner)->caption, {}, p.drawn});
        }
        wg_rect_t &r = inks.back().drawn;
        r = {std::min(r.x0, p.drawn.x0), std::min(r.y0, p.drawn.y0), std::max(r.x1, p.drawn.x1),
             std::max(r.y1, p.drawn.y1)};
        inks.back().characters.push_back(p.character);
    }
    for (caption_ink_t &ink : inks) {
        ink.height = InkRows(frame, bare, ink.drawn);
    }
    return inks;
}

// The same characters drawn by the renderer in the caption colour on the
// strip's colour, each caption alone, in both caption sizes: how tall each
// stands on the device.
void MeasureAlone(std::vector<caption_ink_t> *inks, const r_color_t &background) {
    const int32_t row = 48, column = kScreenWidth / 2;
    const uint32_t sizes[2] = {TF_CENTER_X, TF_CENTER_X | TF_SMALL};
    const r_color_t color = {0xE7 / 255.0f, 0xE7 / 255.0f, 0xE7 / 255.0f};
    std::vector<screen_pixel_t> frames[2];
    for (int with_text = 0; with_text < 2; with_text++) {
        R_BeginFrame();
        R_DrawRect(0, 0, kScreenWidth, kScreenHeight, &background, 1.0f);
        for (size_t i = 0; with_text && i < inks->size(); i++) {
            const std::vector<uint32_t> &chars = (*inks)[i].characters;
            for (int size = 0; size < 2; size++) {
                int32_t x = size * column + 8;
                for (size_t k = 0; k < chars.size(); k++) {
                    r_glyph_t *g = R_GetGlyph(R_GetFont(sizes[size]), 0, chars[k]);
                    x += R_DrawGlyph(x, (int32_t)(i + 1) * row, &color, 1.0f, g,
                                     k + 1 < chars.size() ? chars[k + 1] : 0, sizes[size]);
                }
            }
        }
        R_EndFrame();
        frames[with_text] = ReadBackFrame();
    }
    for (size_t i = 0; i < inks->size(); i++) {
        const int32_t line = (int32_t)(i + 1) * row;
        (*inks)[i].full = InkRows(frames[1], frames[0], {0, line - 40, column, line + 12});
        (*inks)[i].smaller = InkRows(frames[1], frames[0], {column, line - 40, kScreenWidth, line + 12});
    }
}

// In a squeezed ribbon the captions share one size: where one of them must
// be drawn smaller, all are ("Linie" and "Ebenen" at full size beside
// "Werkzeug" and "Farbe" drawn smaller, Japanese cut to one character beside
// full-size neighbours), and only what still does not fit is cut short;
// where every caption fits they all keep the full size.
TEST_F(RibbonRoom, TheCaptionsOfOneRibbonShareOneSize) {
    struct size_case_t {
        int32_t language;
        int32_t width;
    };
    const size_case_t cases[] = {
        {LANGUAGE_ENGLISH, 1200}, {LANGUAGE_JAPANESE, 1200}, {LANGUAGE_GERMAN, 1200},
        {LANGUAGE_GERMAN, 984},   {LANGUAGE_JAPANESE, 984},  {LANGUAGE_GERMAN, 860},
        {LANGUAGE_JAPANESE, 860}, {LANGUAGE_FRENCH, 860},    {LANGUAGE_ENGLISH, 700},
    };
    const int32_t height = UI_GetRibbonLabelHeight() + 2;
    PlaceWidget(top_bar, 0, 0, kScreenWidth, height);
    for (const size_case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << "language " << c.language << ", " << c.width << " pixels");
        SetLanguage(c.language);
        widget_t *strip = UI_CreateRibbon(top_bar);
        PlaceWidget(strip, 0, 0, c.width, height);
        ribbon_t *r = UI_GetRibbon();
        ASSERT_NE(r, nullptr);
        Think(16, 20);
        std::vector<screen_pixel_t> both = PaintStill();
        r->label[r->slot]->widget->visible = 0;
        r->quick->widget->visible = 0;
        std::vector<screen_pixel_t> bare = PaintStill();
        r->label[r->slot]->widget->visible = 1;
        r->quick->widget->visible = 1;

        std::vector<caption_ink_t> inks = CaptionInks(window, strip, both, bare);
        ASSERT_GT(inks.size(), 5u);
        const wg_rect_t &first = inks[0].drawn;
        const screen_pixel_t &under = bare[(size_t)((first.y0 + first.y1) / 2) * kScreenWidth + first.x0];
        MeasureAlone(&inks, {under.r / 255.0f, under.g / 255.0f, under.b / 255.0f});
        int smaller = 0;
        for (const caption_ink_t &ink : inks) {
            ASSERT_NE(ink.full, ink.smaller) << Utf8(ink.caption);
            EXPECT_TRUE(ink.height == ink.full || ink.height == ink.smaller)
                << "\"" << Utf8(ink.caption) << "\" stands " << ink.height << " pixels tall, " << ink.full
                << " in the caption size and " << ink.smaller << " smaller";
            smaller += ink.height == ink.smaller;
        }
        EXPECT_TRUE(smaller == 0 || smaller == (int)inks.size())
            << smaller << " of the " << inks.size() << " captions drawn smaller";
        if (c.language == LANGUAGE_ENGLISH && c.width == 1200) {
            EXPECT_EQ(smaller, 0) << "a strip with room for every caption draws them at full size";
        }
        WG_Destroy(strip);
    }
}

// The columns of a window rectangle where a frame has ink that the bare
// frame lacks.
ink_columns_t InkIn(const std::vector<screen_pixel_t> &frame, const std::vector<screen_pixel_t> &bare,
                    const wg_rect_t &r) {
    ink_columns_t ink;
    for (int32_t y = std::max(r.y0, 0); y < std::min(r.y1, kScreenHeight); y++) {
        for (int32_t x = std::max(r.x0, 0); x < std::min(r.x1, kScreenWidth); x++) {
            const screen_pixel_t &a = frame[(size_t)y * kScreenWidth + x], &b = bare[(size_t)y * kScreenWidth + x];
            if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24) {
                ink.x0 = std::min(ink.x0, x);
                ink.x1 = std::max(ink.x1, x);
            }
        }
    }
    return ink;
}

// Every combo of every tool's label, in each interface language, in the
// ribbon of a 1280-pixel window at 200 % and of a 1024-pixel screen's: its
// face holds the whole chosen text beside its button, and on the device the
// text's ink stops before the divider, so that neither the divider nor the
// arrow stands over a letter ("新建" under its arrow, the divider between
// its two characters, "px" cut by the unit box's divider).
TEST_F(RibbonRoom, EveryComboShowsItsWholeChoiceBesideItsButton) {
    int combos = 0;
    EachToolRibbon([&](widget_t *strip) {
        std::vector<i_combo_t *> shown;
        for (widget_t *w : WidgetsOf(strip, I_ComboProc)) {
            label_segment_t *s = UI_GetLabelSegment(w->parent);
            if (s && s->visible && !s->dropped && s->holder->visible) {
                shown.push_back((i_combo_t *)w->private_data);
            }
        }
        if (shown.empty()) {
            return;
        }
        std::vector<screen_pixel_t> with_text = PaintStill();
        // The same frame with the faces empty: what differs is the text.
        std::vector<std::vector<i_combo_entry_t>> saved;
        for (i_combo_t *combo : shown) {
            saved.emplace_back(combo->entries, combo->entries + combo->count);
            for (int32_t i = 0; i < combo->count; i++) {
                combo->entries[i].text[0] = 0;
            }
        }
        std::vector<screen_pixel_t> bare = PaintStill();
        for (size_t k = 0; k < shown.size(); k++) {
            std::copy(saved[k].begin(), saved[k].end(), shown[k]->entries);
        }
        for (i_combo_t *combo : shown) {
            combos++;
            const i_combo_entry_t *chosen = nullptr;
            int32_t value = combo->access.get ? combo->access.get(combo->access.key) : *combo->value;
            for (int32_t i = 0; i < combo->count; i++) {
                chosen = combo->entries[i].id == value ? &combo->entries[i] : chosen;
            }
            ASSERT_NE(chosen, nullptr);
            const std::string text = Utf8(chosen->text);
            const wg_rect_t face = *WG_GetFrameRect(combo->widget);
            const int32_t divider = face.x1 - metric_combo_button;
            const int32_t needs = R_TextWidth(chosen->text, TF_CENTER_Y, Str_WideLength(chosen->text));
            EXPECT_GE(divider - face.x0, needs + metric_combo_text_x)
                << "\"" << text << "\" does not fit beside the button of a face " << face.x1 - face.x0
                << " pixels wide";
            ink_columns_t ink = InkIn(with_text, bare, face);
            ASSERT_TRUE(ink.Found()) << "\"" << text << "\" shows";
            EXPECT_GE(ink.x0, face.x0 + metric_combo_text_x / 2) << "\"" << text << "\"";
            EXPECT_LT(ink.x1, divider - 1) << "the divider stands over \"" << text << "\"";
            EXPECT_GE(ink.x1 - ink.x0 + 2, needs * 3 / 4) << "\"" << text << "\" is drawn whole";
        }
    });
    EXPECT_GT(combos, 40) << "the labels' combos were found";
}

// Every number field of every tool's label, focused, in each interface
// language, in the ribbon of a 1280-pixel window at 200 % and of a
// 1024-pixel screen's: its whole value ("214", an A4 page's "3508" pixels)
// stands beside its + and - buttons, which a focused field shows at its
// right end over the text's room.
TEST_F(RibbonRoom, AFocusedNumberFieldShowsItsWholeValueBesideItsButtons) {
    const char16_t *values[] = {u"214", u"3508"};
    int fields = 0;
    EachToolRibbon([&](widget_t *strip) {
        std::vector<i_field_t *> shown;
        for (widget_t *w : WidgetsOf(strip, I_FieldProc)) {
            label_segment_t *s = UI_GetLabelSegment(w->parent);
            i_field_t *f = (i_field_t *)w->private_data;
            if (s && s->field == f && s->visible && !s->dropped && s->holder->visible &&
                (f->flags & FIELD_SPIN_BUTTONS)) {
                shown.push_back(f);
            }
        }
        for (i_field_t *f : shown) {
            for (const char16_t *value : values) {
                SCOPED_TRACE(Utf8(value));
                fields++;
                I_FieldSetText(f, value);
                ASSERT_TRUE(WG_SetFocus(f->widget, 1));
                Think(16, 20);
                ASSERT_EQ(WG_GetFocus(), f->widget);
                ASSERT_TRUE(f->plus->widget->visible) << "a focused field shows its buttons";
                WG_UpdateLayout(window);
                const wg_rect_t field = *WG_GetFrameRect(f->widget);
                const wg_rect_t buttons = *WG_GetFrameRect(f->plus->widget);
                const int32_t text = R_TextWidth(f->text, I_FieldTextFlags(f), Str_WideLength(f->text));
                const int32_t text_x0 = f->widget->rect[WG_BOX_CONTENT].x0 + metric_field_inset;
                EXPECT_LE(text_x0 + text, buttons.x0)
                    << "the buttons stand over the value in a field " << field.x1 - field.x0
                    << " pixels wide, showing \"" << Utf8(f->text) << "\"";
                WG_ClearFocus(f->widget, 0);
                Think(16, 2);
            }
        }
    });
    EXPECT_GT(fields, 40) << "the labels' number fields were found";
}

}  // namespace
