// The colour-track sliders as they are drawn on Mesa: on the RGB, HSV and
// HSL pages of the colour panel, the background page and the three display
// colour pages, every track shows near its two ends and at its middle the
// colour its channel gives there (the colour of the page with that one
// channel run from 0 to 1, or the full hue rainbow). And Tab in a slider's
// value field walks round the three sliders of a page, each field opening
// with its value selected so that what is typed replaces it.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/settings/host.h"
#include "corvella/panels/p_color.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/metric.h"
#include "server/sv_public.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/color.h"
#include "tests/widgets/test_keys.h"

namespace {

struct colour_t {
    float r, g, b;
};

// The reference conversions, from the textbook definitions.
colour_t FromHsv(float h, float s, float v) {
    float hp = fmodf(h, 360.0f) / 60.0f, c = v * s, x = c * (1 - fabsf(fmodf(hp, 2.0f) - 1)), m = v - c;
    const colour_t sextant[6] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
    colour_t out = sextant[(int)hp % 6];
    return {out.r + m, out.g + m, out.b + m};
}

colour_t FromHsl(float h, float s, float l) {
    float c = (1 - fabsf(2 * l - 1)) * s;
    colour_t hue = FromHsv(h, 1, 1);
    return {l + c * (hue.r - 0.5f), l + c * (hue.g - 0.5f), l + c * (hue.b - 0.5f)};
}

colour_t Rainbow(float t) { return FromHsv(360 * t, 1, 1); }

struct track_t {
    int32_t slider;  // in the page's order
    const char *what;
    colour_t (*at)(float t);
};

struct page_tracks_t {
    int32_t panel;
    const char *path;
    std::vector<track_t> tracks;
};

class ColourTracks : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        if (!HasFatalFailure()) {
            R_LoadMedia(0);  // the sliders' pictures
        }
        saved_values = host_values;
        memcpy(saved_colour, color_current, sizeof(saved_colour));
        ui_color_compare = color_compare_t();
        com.paint_override = 0;
    }
    void TearDown() override {
        PanelTest::TearDown();
        host_values = saved_values;
        memcpy(color_current, saved_colour, sizeof(saved_colour));
        com.paint_override = 0;
    }
    // The sliders of a panel's page, in the order they were made.
    std::vector<i_slider_t *> Sliders(panel_t *panel) {
        std::vector<i_slider_t *> out;
        page_t *page = panel ? UI_CurrentPage(panel) : nullptr;
        for (widget_t *w : page && page->widget ? WidgetsOf(page->widget, I_SliderProc) : std::vector<widget_t *>()) {
            out.push_back((i_slider_t *)WG_GetData(w));
        }
        return out;
    }
    // Checks one track on its middle row at its middle and at the inner ends
    // of its two caps. The gradient is drawn through 32 columns, each in the
    // colour of the track at its place, and shades linearly between them.
    void ExpectTrack(const std::vector<screen_pixel_t> &screen, i_slider_t *s, const track_t &track) {
        SCOPED_TRACE(track.what);
        r_image_t *picture = R_GetMedia("cvl_slider_filled.png");
        ASSERT_NE(picture, nullptr);
        WG_UpdateLayout(s->widget);
        const wg_rect_t *r = WG_GetContentRect(s->widget);
        int32_t w = r->x1 - r->x0, d = s->inset, c = metric_slider_picture_margin;
        float left = (float)(d - c), right = (float)(w + c - d), cap = (float)picture->width / 2;
        float columns[32] = {left, left + cap};
        columns[30] = right - cap;
        columns[31] = right;
        for (int j = 2; j < 30; j++) {
            columns[j] = columns[1] + (columns[30] - columns[1]) * (float)(j - 1) / 29;
        }
        auto colour_at = [&](float x) {
            int j = 0;
            while (j < 30 && x >= columns[j + 1]) {
                j++;
            }
            float f = (x - columns[j]) / (columns[j + 1] - columns[j]);
            colour_t a = track.at((columns[j] - left) / (right - left));
            colour_t b = track.at((columns[j + 1] - left) / (right - left));
            return colour_t{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
        };
        int32_t y = r->y0 + s->track_top - c + picture->height / 2;
        for (float at : {columns[1], (left + right) / 2, columns[30] - 1}) {
            int32_t x = (int32_t)at;
            ASSERT_TRUE(r->x0 + x >= 0 && r->x0 + x < 1200 && y >= 0 && y < 800) << "the track is on screen";
            screen_pixel_t got = screen[(size_t)y * 1200 + (size_t)(r->x0 + x)];
            colour_t want = colour_at((float)x + 0.5f);
            float t = ((float)x + 0.5f - left) / (right - left);
            EXPECT_NEAR(got.r, want.r * 255, 3) << "red at t " << t;
            EXPECT_NEAR(got.g, want.g * 255, 3) << "green at t " << t;
            EXPECT_NEAR(got.b, want.b * 255, 3) << "blue at t " << t;
        }
    }
    void ExpectPage(const page_tracks_t &page) {
        SCOPED_TRACE(page.path);
        panel_t *panel = nullptr;
        Open<void>(page.panel, page.path, &panel);
        ASSERT_NE(panel, nullptr);
        ASSERT_STREQ(panel->path, page.path);
        Think(16, 3);  // the page takes its colour
        std::vector<i_slider_t *> sliders = Sliders(panel);
        for (i_slider_t *s : sliders) {
            // Each handle is held a quarter along its track, mid-way through its
            // easing, so that the columns read lie on the bare track.
            s->displayed = 0.25f;
        }
        std::vector<screen_pixel_t> screen = Screen();
        for (const track_t &track : page.tracks) {
            ASSERT_LT(track.slider, (int32_t)sliders.size());
            ASSERT_NE(sliders[track.slider]->color_mode, 0) << track.what;
            ExpectTrack(screen, sliders[track.slider], track);
        }
        UI_ClosePage(UI_CurrentPage(panel));
        Settle();
    }
    host_values_t saved_values;
    float saved_colour[3] = {};
};

TEST_F(ColourTracks, TheColourPagesShowEachChannelRunFromZeroToOne) {
    // Pure red on the RGB page: black to red, red to yellow, red to magenta.
    color_current[0] = 0, color_current[1] = 1, color_current[2] = 0.5f;
    ExpectPage({PANEL_COLOR,
                "/color/rgb/",
                {{0, "Red", [](float t) { return colour_t{t, 0, 0}; }},
                 {1, "Green", [](float t) { return colour_t{1, t, 0}; }},
                 {2, "Blue", [](float t) { return colour_t{1, 0, t}; }}}});
    // Yellow on the HSV page.
    color_current[0] = 60, color_current[1] = 1, color_current[2] = 0.5f;
    ExpectPage({PANEL_COLOR,
                "/color/hsv/",
                {{0, "Hue", Rainbow},
                 {1, "Saturation", [](float t) { return FromHsv(60, t, 1); }},
                 {2, "Value", [](float t) { return FromHsv(60, 1, t); }}}});
    // A muted blue on the HSL page.
    color_current[0] = 200, color_current[1] = 0.5f, color_current[2] = 0.4f;
    ExpectPage({PANEL_COLOR,
                "/color/hsl/",
                {{0, "Hue", Rainbow},
                 {1, "Saturation", [](float t) { return FromHsl(200, t, 0.4f); }},
                 {2, "Lightness", [](float t) { return FromHsl(200, 0.5f, t); }}}});
}

TEST_F(ColourTracks, TheBackgroundPageShowsItsHueSaturationAndValue) {
    OpenDocument("*", true);
    snapshot_t *s = sv_current_snapshot;
    ASSERT_NE(s, nullptr);
    s->backgroundHsv[0] = 120, s->backgroundHsv[1] = 0.5f, s->backgroundHsv[2] = 0.8f;
    ExpectPage({PANEL_LAYER,
                "/layer/background/",
                {{0, "Hue", Rainbow},
                 {1, "Saturation", [](float t) { return FromHsv(120, t, 0.8f); }},
                 {2, "Value", [](float t) { return FromHsv(120, 0.5f, t); }}}});
}

TEST_F(ColourTracks, TheDisplayColourPagesDrawTheirHueAtTheColoursStrengthOrAsAPlainRainbow) {
    const float colour[3] = {300, 0.5f, 0.6f};
    memcpy(host_values.grid_color_v2, colour, sizeof(colour));
    memcpy(host_values.guide_color_v2, colour, sizeof(colour));
    memcpy(host_values.spotlight_color, colour, sizeof(colour));
    auto muted_hue = [](float t) { return FromHsv(360 * t, 0.5f, 0.6f); };
    auto saturation = [](float t) { return FromHsv(300, t, 0.6f); };
    auto value = [](float t) { return FromHsv(300, 0.5f, t); };
    ExpectPage({PANEL_VIEW,
                "/view/grid/color/",
                {{0, "Hue at the grid colour's strength", muted_hue}, {1, "Saturation", saturation}, {2, "Value", value}}});
    ExpectPage({PANEL_VIEW,
                "/view/rulers/color/",
                {{0, "Hue of the guides, a plain rainbow", Rainbow}, {1, "Saturation", saturation}, {2, "Value", value}}});
    ExpectPage({PANEL_VIEW,
                "/view/cursor/spotlight",
                {{0, "Hue at the spotlight's strength", muted_hue}, {1, "Saturation", saturation}, {2, "Value", value}}});
}

TEST_F(ColourTracks, TabInAValueFieldWalksRoundTheThreeSlidersOfAPage) {
    color_current[0] = 0, color_current[1] = 0, color_current[2] = 0;  // black
    auto *record = Open<color_sliders_t>(PANEL_COLOR, "/color/rgb/");
    ASSERT_NE(record, nullptr);
    Think();
    // A click on the red value opens its field with the value selected.
    i_slider_t *red = record->slider[0];
    WG_UpdateLayout(red->widget);
    const wg_rect_t *r = WG_GetContentRect(red->widget);
    Click(r->x1 - red->inset - 8, r->y0 + red->top_margin + red->label_height / 2);
    ASSERT_NE(red->editor, nullptr);
    ASSERT_EQ(WG_GetFocus(), red->editor->widget);
    TestType(u"128");
    auto focused_slider = [&]() -> int32_t {
        for (int32_t i = 0; i < 3; i++) {
            if (record->slider[i]->editor && WG_GetFocus() == record->slider[i]->editor->widget) {
                return i;
            }
        }
        return -1;
    };
    auto selected_text = [&](int32_t i) {
        i_field_t *f = record->slider[i]->editor;
        return f && f->anchor == 0 && f->caret == (int32_t)std::u16string(f->text).size() ? std::u16string(f->text)
                                                                                         : std::u16string(u"-");
    };
    TestKey(KEY_TAB);
    Think();
    ASSERT_EQ(focused_slider(), 1) << "Tab goes on to green";
    EXPECT_EQ(red->editor, nullptr) << "the red field closed";
    EXPECT_EQ(selected_text(1), u"0") << "the green field opens with its value selected";
    TestType(u"64");
    TestKey(KEY_TAB);
    Think();
    ASSERT_EQ(focused_slider(), 2) << "and on to blue";
    TestType(u"255");
    TestKey(KEY_TAB);
    Think();
    ASSERT_EQ(focused_slider(), 0) << "from blue round to red";
    EXPECT_EQ(selected_text(0), u"128");
    TestKey(KEY_TAB, TEST_SHIFT);
    Think();
    ASSERT_EQ(focused_slider(), 2) << "Shift+Tab goes back";
    EXPECT_EQ(selected_text(2), u"255");
    TestKey(KEY_ENTER);
    Think(16, 2);
    EXPECT_EQ(focused_slider(), -1);
    EXPECT_NEAR(record->values[0], 128 / 255.0f, 1e-4f);
    EXPECT_NEAR(record->values[1], 64 / 255.0f, 1e-4f);
    EXPECT_NEAR(record->values[2], 1.0f, 1e-4f);
    float rgb[3];
    Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
    EXPECT_NEAR(rgb[0], 128 / 255.0f, 1e-3f) << "the typed values are the current colour";
    EXPECT_NEAR(rgb[1], 64 / 255.0f, 1e-3f);
    EXPECT_NEAR(rgb[2], 1.0f, 1e-3f);
}

}  // namespace
