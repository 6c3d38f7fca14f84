// The colour panel as the pen meets it: the wheel's shapes and the way a
// press near a marker never makes the colour jump (on the triangle, on the
// ring and across 0/360 degrees), drags past an edge that stay on the shape,
// the square's value-0 row, the disc's pickable centre, the slider pages
// that keep a grey's hue, the hex field's parse table, and the wheel as it
// is drawn.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "corvella/panels/p_color.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "tests/panels/panel_fixture.h"
#include "win/win_clipboard.h"
#include "utilities/mt_system.h"
#include "utilities/color.h"

namespace {

void SetColor(float h, float s, float l) {
    color_current[0] = h, color_current[1] = s, color_current[2] = l;
}

// Where the wheel draws the marker of the current colour, in wheel units.
void MarkerPoint(float out[2]) {
    float a[2], b[2], c[2];
    UI_WheelTriangleCorner(0, a);
    UI_WheelTriangleCorner(1, b);
    UI_WheelTriangleCorner(2, c);
    float l = color_current[2], cx = (1 - fabsf(2 * l - 1)) * color_current[1];
    out[0] = a[0] + (b[0] - a[0]) * cx;
    out[1] = a[1] + (c[1] - a[1]) * l;
}

// A point on the ring's middle at a pointer hue (clockwise, 0 at the right).
void RingPoint(float hue, float out[2]) {
    float r = (1 + UI_WheelRingInner()) / 2, radians = hue * (float)(M_PI / 180.0);
    out[0] = r * cosf(radians), out[1] = r * sinf(radians);
}

class ColorGeometry : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_level = win_scale_level;
        win_scale_level = 0;
        for (int i = 0; i < 3; i++) saved[i] = color_current[i];
    }
    void TearDown() override {
        win_scale_level = saved_level;
        for (int i = 0; i < 3; i++) color_current[i] = saved[i];
    }
    int32_t saved_level = 0;
    float saved[3] = {};
    color_wheel_t wheel = {};
};

TEST_F(ColorGeometry, RingRadiusAndTriangleCornersAreBlackPureHueAndWhite) {
    EXPECT_NEAR(UI_WheelRingInner(), 0.8365f, 1e-4f);
    struct {
        int32_t corner;
        float tx, tl, saturation;
    } corners[] = {{0, 0, 0, 0}, {1, 1, 0.5f, 1}, {2, 0, 1, 0}};
    for (const auto &c : corners) {
        float p[2], tx, tl;
        UI_WheelTriangleCorner(c.corner, p);
        EXPECT_NEAR(sqrtf(p[0] * p[0] + p[1] * p[1]), UI_WheelRingInner(), 1e-5f) << c.corner;
        UI_WheelTriangleCoords(p[0], p[1], &tx, &tl);
        EXPECT_NEAR(tx, c.tx, 1e-5f) << c.corner;
        EXPECT_NEAR(tl, c.tl, 1e-5f) << c.corner;
        EXPECT_NEAR(UI_WheelSaturation(tx, tl), c.saturation, 1e-4f) << c.corner;
    }
    // Black sits at the bottom of the screen, white at the top.
    float black[2], white[2];
    UI_WheelTriangleCorner(0, black);
    UI_WheelTriangleCorner(2, white);
    EXPECT_GT(black[1], 0.0f);
    EXPECT_LT(white[1], 0.0f);
}

TEST_F(ColorGeometry, MaskTests) {
    float e = UI_WheelRingInner();
    // Wheel units as the mask generator passes them: mirrored both ways.
    auto at = [](float x, float y) { return std::pair<float, float>((1 - x) / 2, (1 - y) / 2); };
    struct {
        const char *what;
        int32_t (*test)(float, float);
        float x, y;
        int32_t inside;
    } cases[] = {
        {"disc centre pinhole", UI_InsideColorDisk, 0, 0, 0},
        {"disc near centre", UI_InsideColorDisk, 0.02f, 0, 1},
        {"disc rim", UI_InsideColorDisk, 0.99f, 0, 1},
        {"disc outside", UI_InsideColorDisk, 0.8f, 0.8f, 0},
        {"fill centre", UI_InsideWheelFill, 0, 0, 1},
        {"ring middle", UI_InsideWheelRing, 0, (1 + e) / 2, 1},
        {"ring inside its edge", UI_InsideWheelRing, -(e - 0.01f), 0, 0},
        {"ring outer edge", UI_InsideWheelRing, 1.0f, 0, 0},
        {"triangle centre", UI_InsideWheelTriangle, 0, 0, 1},
        {"triangle left of its side", UI_InsideWheelTriangle, -e / 2 - 0.02f, 0, 0},
        {"triangle past the hue corner", UI_InsideWheelTriangle, e - 0.01f, 0.1f, 0},
    };
    for (const auto &c : cases) {
        auto uv = at(c.x, c.y);
        EXPECT_EQ(c.test(uv.first, uv.second), c.inside) << c.what;
    }
}

TEST_F(ColorGeometry, HueFromAngleWrapsBothWays) {
    EXPECT_NEAR(UI_HueFromAngle(0), 0, 1e-3f);
    EXPECT_NEAR(UI_HueFromAngle(-90), 270, 1e-3f);
    EXPECT_NEAR(UI_HueFromAngle(360), 0, 1e-3f);
    EXPECT_NEAR(UI_HueFromAngle(365), 5, 1e-3f);
    EXPECT_LT(UI_HueFromAngle(359.9999f), 360.0f);
}

TEST_F(ColorGeometry, PressOnTheTriangleMarkerDoesNotJumpAndDragsByTheMovement) {
    SetColor(100, 0.5f, 0.4f);
    float m[2];
    MarkerPoint(m);
    // Slightly off the marker, as a pen lands.
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, m[0] + 0.03f, m[1] - 0.02f));
    EXPECT_EQ(wheel.drag, WHEEL_DRAG_TRIANGLE);
    UI_ColorWheelDrag(&wheel, m[0] + 0.03f, m[1] - 0.02f);
    EXPECT_NEAR(color_current[1], 0.5f, 1e-4f);
    EXPECT_NEAR(color_current[2], 0.4f, 1e-4f);
    EXPECT_EQ(color_current[0], 100.0f);
    // Moving up brightens by the movement, not to where the pen is.
    UI_ColorWheelDrag(&wheel, m[0] + 0.03f, m[1] - 0.12f);
    float c[2], a[2];
    UI_WheelTriangleCorner(2, c);
    UI_WheelTriangleCorner(0, a);
    EXPECT_NEAR(color_current[2], 0.4f + 0.1f / (a[1] - c[1]), 1e-3f);

    // A press inside the triangle away from the marker jumps there.
    SetColor(100, 0.5f, 0.4f);
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, 0, 0));
    UI_ColorWheelDrag(&wheel, 0, 0);
    EXPECT_NEAR(color_current[2], 0.5f, 1e-4f);
    EXPECT_NEAR(color_current[1], 1.0f / 3.0f, 1e-3f);
}

TEST_F(ColorGeometry, DragsOutsideTheTriangleStayOnItsNearestEdge) {
    float e = UI_WheelRingInner();
    struct {
        const char *what;
        float x, y;
        float saturation, lightness;
    } cases[] = {
        {"past the pure-hue corner", 1.5f, 0, 1, 0.5f},
        {"left of the grey side, half-way", -1.5f, 0, 0, 0.5f},
        {"below the black corner", -e / 2, 1.5f, 0, 0},
        {"above the white corner", -e / 2, -1.5f, 0, 1},
    };
    for (const auto &c : cases) {
        SetColor(30, 0.5f, 0.5f);
        ASSERT_TRUE(UI_ColorWheelPress(&wheel, 0, 0)) << c.what;
        ASSERT_EQ(wheel.drag, WHEEL_DRAG_TRIANGLE);
        UI_ColorWheelDrag(&wheel, c.x, c.y);
        EXPECT_NEAR(color_current[1], c.saturation, 2e-3f) << c.what;
        EXPECT_NEAR(color_current[2], c.lightness, 2e-3f) << c.what;
        EXPECT_EQ(color_current[0], 30.0f) << c.what;
    }
}

TEST_F(ColorGeometry, RingPressNearTheHueDoesNotJumpAndWrapsAcrossZero) {
    float p[2];
    // Within 3.7 degrees of the marker, on the far side of the 0/360 seam.
    SetColor(359, 0.5f, 0.5f);
    RingPoint(1.5f, p);
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, p[0], p[1]));
    EXPECT_EQ(wheel.drag, WHEEL_DRAG_RING);
    UI_ColorWheelDrag(&wheel, p[0], p[1]);
    EXPECT_NEAR(color_current[0], 359, 2e-3f);
    // Dragging 3 degrees on clockwise wraps to 2, not past 360.
    RingPoint(4.5f, p);
    UI_ColorWheelDrag(&wheel, p[0], p[1]);
    EXPECT_NEAR(color_current[0], 2, 2e-3f);
    // And back across the seam the other way.
    RingPoint(-2.5f, p);
    UI_ColorWheelDrag(&wheel, p[0], p[1]);
    EXPECT_NEAR(color_current[0], 355, 2e-3f);

    // Farther than 3.7 degrees: the hue jumps under the pen.
    SetColor(10, 0.5f, 0.5f);
    RingPoint(90, p);
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, p[0], p[1]));
    UI_ColorWheelDrag(&wheel, p[0], p[1]);
    EXPECT_NEAR(color_current[0], 90, 2e-3f);
}

TEST_F(ColorGeometry, PressesInsideTheRingOutsideTheTriangleAndBeyondTheWheel) {
    SetColor(10, 0.5f, 0.5f);
    // Up to 15 pixels inside the ring still grabs the ring.
    float e = UI_WheelRingInner(), inner = e - 10.0f * 2 / 208;
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, -inner, 0));
    EXPECT_EQ(wheel.drag, WHEEL_DRAG_RING);
    // Deeper, beside the triangle, is ignored.
    EXPECT_FALSE(UI_ColorWheelPress(&wheel, -0.6f, 0));
    // Beyond 1.05 of the wheel drags nothing.
    ASSERT_TRUE(UI_ColorWheelPress(&wheel, 1.06f, 0));
    EXPECT_EQ(wheel.drag, WHEEL_DRAG_NOTHING);
    UI_ColorWheelDrag(&wheel, 1.06f, 0);
    EXPECT_EQ(color_current[0], 10.0f);
}

TEST_F(ColorGeometry, SquareValueZeroIsBlackAndTheMarkerFollowsOutsideChanges) {
    float h = 40, s = 0.5f, l = 0.5f;
    color_square_t square = {};
    square.hue = &h, square.saturation = &s, square.lightness = &l;
    square.last_saturation = square.last_lightness = -1;
    for (float x : {0.0f, 0.3f, 1.0f}) {
        UI_ColorSquareSet(&square, x, 1.0f, 0);
        EXPECT_EQ(l, 0.0f) << x;
    }
    // Pure hue at the top right corner.
    UI_ColorSquareSet(&square, 1, 0, 0);
    EXPECT_NEAR(s, 1, 1e-5f);
    EXPECT_NEAR(l, 0.5f, 1e-5f);
    // Shift holds the axis of the smaller movement since the press.
    square.press_x = 0.2f, square.press_y = 0.2f;
    UI_ColorSquareSet(&square, 0.6f, 0.25f, 1);
    EXPECT_EQ(square.pos_y, 0.2f);
    EXPECT_EQ(square.pos_x, 0.6f);
    // Someone else sets white: the marker goes to the top left.
    s = 0.3f, l = 1.0f;
    UI_ColorSquareFollow(&square);
    EXPECT_NEAR(square.pos_x, 0, 1e-5f);
    EXPECT_NEAR(square.pos_y, 0, 1e-5f);
}

// ---- on the panels' bench ---------------------------------------------------------------------------

class ColorPanel : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        ui_color_compare = color_compare_t();
        com.paint_override = 0;
    }
    panel_t *Open(const char *path) {
        panel_t *panel = UI_OpenPanelPage(PANEL_COLOR, path);
        Settle();
        return panel;
    }
    // The colour footer of the RGB page, opened and settled.
    widget_t *RgbFooter() {
        auto *record = Record<color_sliders_t>(Open("/color/rgb/"));
        return record ? record->footer : nullptr;
    }
    widget_t *DiskUnderWindow(float *x, float *y, int32_t *changed) {
        widget_t *w = I_CreateWidget(window, WG_HERE, UI_ColorDiskProc);
        auto *d = (color_disk_t *)I_AttachData(w, sizeof(color_disk_t));
        d->widget = w, d->x = x, d->y = y, d->changed = changed, d->gamma = 1;
        PlaceWidget(w, 10, 10, 228, 228);
        WG_UpdateLayout(w);
        return w;
    }
};

TEST_F(ColorPanel, DiscCentreIsPickableAndANearPressKeepsItsOffset) {
    float x = 0.5f, y = 0, moved = 0;
    int32_t changed = 0;
    widget_t *w = DiskUnderWindow(&x, &y, &changed);
    EXPECT_EQ(WG_Send(w, MSG_ACCEPT_POINT, 114, 114, nullptr), 1);
    EXPECT_EQ(WG_Send(w, MSG_ACCEPT_POINT, 2, 2, nullptr), 0);
    // The marker of x 0.5 sits at 8 + 1.5 x 106 = 167: 5 pixels off keeps x.
    WG_Send(w, MSG_POINTER_DOWN, 172, 114, nullptr);
    EXPECT_NEAR(x, 0.5f, 1e-5f);
    EXPECT_EQ(changed, 1);
    // Farther than 8 pixels jumps under the pen.
    WG_Send(w, MSG_POINTER_DOWN, 114 + 53, 114 - 53, nullptr);
    EXPECT_NEAR(x, 0.5f, 1e-5f);
    EXPECT_NEAR(y, -0.5f, 1e-5f);
    // Dragging out of the disc keeps the value on its rim.
    WG_Send(w, MSG_POINTER_DRAG, 500, 114, nullptr);
    moved = sqrtf(x * x + y * y);
    EXPECT_NEAR(moved, 1, 1e-5f);
    WG_Destroy(w);  // before the values it binds go
}

TEST_F(ColorPanel, OpensOnTheWheelAndTheRootListLeadsToEachPage) {
    panel_t *panel = UI_OpenPanel(PANEL_COLOR);
    Settle();
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->path, "/color/wheel/");
    ASSERT_NE(Record<color_wheel_page_t>(panel), nullptr);
    // Back goes to the root list, and a row opens its page.
    WG_Send(UI_CurrentPage(panel)->widget, COLOR_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/color/");
    for (const char *path : {"/color/square/", "/color/rgb/", "/color/hsv/", "/color/hsl/", "/color/wheel/"}) {
        WG_Send(UI_CurrentPage(panel)->widget, COLOR_CMD_LEAVE, 0, 0, (void *)path);
        Settle();
        EXPECT_STREQ(panel->path, path);
        WG_Send(UI_CurrentPage(panel)->widget, COLOR_CMD_BACK, 0, 0, nullptr);
        Settle();
    }
}

TEST_F(ColorPanel, FirstPressCapturesTheCompareColourUntilThePanelIsLeft) {
    SetColor(120, 0.5f, 0.5f);
    panel_t *panel = Open("/color/hsl/");
    widget_t *page = UI_CurrentPage(panel)->widget;
    WG_Send(page, MSG_CHILD_POINTER_DOWN, 0, 0, nullptr);
    SetColor(200, 0.2f, 0.3f);
    WG_Send(page, MSG_CHILD_POINTER_DOWN, 0, 0, nullptr);
    EXPECT_EQ(ui_color_compare.captured, 1);
    EXPECT_EQ(ui_color_compare.shown, 1.0f);
    EXPECT_EQ(ui_color_compare.colour[0], 120.0f);
    UI_ClosePanel(panel, -1);
    Settle();
    EXPECT_EQ(ui_color_compare.captured, 0);
}

TEST_F(ColorPanel, WheelModesBlockTheWheelAndEndWithThePage) {
    com.selected_tool = TOOL_PAINT;
    panel_t *panel = Open("/color/wheel/");
    auto *record = Record<color_wheel_page_t>(panel);
    ASSERT_NE(record, nullptr);
    widget_t *page = UI_CurrentPage(panel)->widget;
    Think();
    EXPECT_TRUE(record->eraser_icon->widget->enabled);
    WG_Send(page, COLOR_CMD_ERASER, 0, 0, nullptr);
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_ERASE);
    EXPECT_EQ(WG_Send(page, MSG_CHILD_POINT, 50, 50, record->wheel), 0);
    WG_Send(page, COLOR_CMD_ERASER, 0, 0, nullptr);
    EXPECT_EQ(com.paint_override, 0);
    EXPECT_EQ(WG_Send(page, MSG_CHILD_POINT, 50, 50, record->wheel), 1);
    // A click on the page itself ends a mode.
    WG_Send(page, COLOR_CMD_BLUR, 0, 0, nullptr);
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_BLUR);
    WG_Send(page, MSG_CLICK, 0, 0, nullptr);
    EXPECT_EQ(com.paint_override, 0);
    // The pixel tool has no eraser or blur; the picker stays.
    com.selected_tool = TOOL_PAINT + 1;
    Think();
    EXPECT_FALSE(record->eraser_icon->widget->enabled);
    EXPECT_FALSE(record->blur_icon->widget->enabled);
    EXPECT_TRUE(record->picker_icon->widget->enabled);
    // Leaving the page ends the mode it showed.
    WG_Send(page, COLOR_CMD_PICKER, 0, 0, nullptr);
    EXPECT_EQ(com.paint_override, COM_OVERRIDE_PICK);
    WG_Send(page, COLOR_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_EQ(com.paint_override, 0);
}

TEST_F(ColorPanel, HsvPageKeepsAGreysHueAndRgbPageStoresHueZero) {
    SetColor(200, 0.6f, 0.5f);
    panel_t *panel = Open("/color/hsv/");
    auto *record = Record<color_sliders_t>(panel);
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_NEAR(record->values[0], 200, 1e-3f);
    // Saturation dragged to 0: the hue stays on the page and in the colour.
    record->values[1] = 0;
    record->edited = 1;
    Think(16, 3);
    EXPECT_NEAR(record->values[0], 200, 1e-3f);
    EXPECT_NEAR(color_current[0], 200, 1e-3f);
    EXPECT_EQ(color_current[1], 0.0f);
    // A change elsewhere that gives the same grey leaves the sliders alone.
    color_current[0] = 50;
    Think(16, 2);
    EXPECT_NEAR(record->values[0], 200, 1e-3f);
    // A real change elsewhere is taken.
    SetColor(0, 1, 0.5f);
    Think();
    EXPECT_NEAR(record->values[1], 1, 1e-4f);
    EXPECT_NEAR(record->values[2], 1, 1e-4f);

    WG_Send(UI_CurrentPage(panel)->widget, COLOR_CMD_BACK, 0, 0, nullptr);
    Settle();
    WG_Send(UI_CurrentPage(panel)->widget, COLOR_CMD_LEAVE, 0, 0, (void *)"/color/rgb/");
    Settle();
    auto *rgb = Record<color_sliders_t>(panel);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(rgb->model, COLOR_MODEL_RGB);
    rgb->values[0] = rgb->values[1] = rgb->values[2] = 0.4f;
    rgb->edited = 1;
    Think();
    EXPECT_EQ(color_current[0], 0.0f);
    EXPECT_EQ(color_current[1], 0.0f);
    EXPECT_NEAR(color_current[2], 0.4f, 1e-5f);
}

TEST_F(ColorPanel, TypedHexCodesOfEveryFormAndMalformedOnesGiveWhite) {
    widget_t *footer = RgbFooter();
    ASSERT_NE(footer, nullptr);
    auto *f = (color_footer_t *)WG_GetData(footer);
    struct {
        const char16_t *typed;
        float r, g, b;
    } cases[] = {
        {u"F00", 1, 0, 0},        {u"FF0000", 1, 0, 0},   {u"#F00", 1, 0, 0},        {u"#ff0000", 1, 0, 0},
        {u"0xff0000", 1, 0, 0},   {u"1a2", 0x11 / 255.0f, 0xAA / 255.0f, 0x22 / 255.0f},
        {u"FF", 1, 1, 1},         {u"FF00000", 1, 1, 1},  {u"#FF00GG", 1, 1, 1},     {u"", 1, 1, 1},
        {u"#", 1, 1, 1},          {u"0x", 1, 1, 1},       {u"##F00", 1, 1, 1},
    };
    for (const auto &c : cases) {
        SetColor(220, 0.6f, 0.5f);
        WG_Send(footer, COLOR_FOOTER_FIELD, 0, 0, nullptr);
        ASSERT_NE(f->field, nullptr);
        WG_ClearFocus(f->field->widget, WG_FOCUS_SILENT);  // a focused field keeps its text
        I_FieldSetText(f->field, c.typed);
        WG_Send(footer, COLOR_FOOTER_ENTER, 0, 0, nullptr);
        float rgb[3];
        Color_HslToRgb(rgb, color_current[0], color_current[1], color_current[2]);
        std::string what(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed));
        EXPECT_NEAR(rgb[0], c.r, 1e-4f) << what;
        EXPECT_NEAR(rgb[1], c.g, 1e-4f) << what;
        EXPECT_NEAR(rgb[2], c.b, 1e-4f) << what;
        WG_Send(footer, COLOR_FOOTER_FIELD_GONE, 0, 0, nullptr);
        EXPECT_EQ(f->field, nullptr);
        Think();
    }
    // The label shows the new code.
    SetColor(0, 1, 0.5f);
    Think();
    EXPECT_EQ(std::u16string(f->code->text), u"#FF0000");
}

// ---- what the wheel page draws ----------------------------------------------------------------------

using pixel_t = screen_pixel_t;

class ColorPixels : public ColorPanel {};

TEST_F(ColorPixels, WheelShowsTheHueRingAndTheTriangleOfTheCurrentHue) {
    SetColor(120, 0.0f, 0.5f);  // green hue, marker away from the corners
    panel_t *panel = Open("/color/wheel/");
    auto *record = Record<color_wheel_page_t>(panel);
    ASSERT_NE(record, nullptr);
    std::vector<pixel_t> p = Screen();
    const wg_rect_t *r = WG_GetContentRect(record->wheel);
    float half = (float)(r->x1 - r->x0) / 2, cx = (float)r->x0 + half, cy = (float)r->y0 + half;
    auto at = [&](float x, float y) { return p[(size_t)lroundf(cy + y * half) * 1200 + (size_t)lroundf(cx + x * half)]; };
    float mid = (1 + UI_WheelRingInner()) / 2;
    // The ring: red at the right, and clockwise (down on screen) green at 120.
    pixel_t red = at(mid, 0);
    EXPECT_GT(red.r, 230);
    EXPECT_LT(red.g, 40);
    pixel_t green = at(mid * cosf(2.0944f), mid * sinf(2.0944f));
    EXPECT_GT(green.g, 230);
    EXPECT_LT(green.r, 40);
    // The triangle near its pure-hue corner shows the current hue; near the
    // top corner white, near the bottom corner black.
    float b[2], c[2], a[2];
    UI_WheelTriangleCorner(1, b);
    UI_WheelTriangleCorner(2, c);
    UI_WheelTriangleCorner(0, a);
    pixel_t hue = at(b[0] - 0.08f, b[1]);
    EXPECT_GT(hue.g, 180);
    EXPECT_LT(hue.r, 80);
    pixel_t white = at(c[0] + 0.02f, c[1] + 0.06f);
    EXPECT_GT(white.r, 200);
    EXPECT_GT(white.b, 200);
    pixel_t black = at(a[0] + 0.02f, a[1] - 0.06f);
    EXPECT_LT(black.g, 60);
}

// A ring press keeps the hue (the drag moves it by the pointer's movement)
// only below 3.7 degrees from the marker; from there on the hue jumps under
// the pen. Both sides of the marker, and across 0/360 both ways.
TEST_F(ColorGeometry, RingPressKeepsTheHueOnlyBelow3Point7DegreesFromTheMarker) {
    struct {
        float hue, pointer;
        bool keeps;
    } cases[] = {
        {100, 103.6f, true}, {100, 103.8f, false}, {100, 96.4f, true},  {100, 96.2f, false},
        {1, 357.4f, true},   {1, 357.2f, false},   {358, 1.6f, true},   {358, 1.8f, false},
        {200, 200, true},    {200, 210, false},
    };
    for (const auto &c : cases) {
        SetColor(c.hue, 0.5f, 0.5f);
        float p[2];
        RingPoint(c.pointer, p);
        ASSERT_TRUE(UI_ColorWheelPress(&wheel, p[0], p[1])) << c.hue << " " << c.pointer;
        ASSERT_EQ(wheel.drag, WHEEL_DRAG_RING) << c.hue << " " << c.pointer;
        UI_ColorWheelDrag(&wheel, p[0], p[1]);
        EXPECT_NEAR(color_current[0], c.keeps ? c.hue : c.pointer, 2e-3f) << c.hue << " " << c.pointer;
    }
}

// "Copy" in the footer puts the six hex digits of the shown code on the
// clipboard, without the "#" the label shows.
class ColorFooterCopy : public ColorPanel {
  protected:
    void TearDown() override {
        Win_ClipboardShutdown();
        ColorPanel::TearDown();
    }
};

TEST_F(ColorFooterCopy, CopyPutsTheSixDigitsWithoutTheHashOnTheClipboard) {
    widget_t *footer = RgbFooter();
    ASSERT_NE(footer, nullptr);
    auto *f = (color_footer_t *)WG_GetData(footer);
    struct {
        float r, g, b;
        const char16_t *digits;
    } cases[] = {
        {1, 0, 0, u"FF0000"},
        {0x1A / 255.0f, 0xAB / 255.0f, 0x0C / 255.0f, u"1AAB0C"},
        {0, 0, 0, u"000000"},
        {1, 1, 1, u"FFFFFF"},
    };
    for (const auto &c : cases) {
        const float rgb[3] = {c.r, c.g, c.b};
        Color_RgbToHsl(color_current, rgb);
        Think();
        ASSERT_EQ(std::u16string(f->code->text), u"#" + std::u16string(c.digits));
        Win_ClipboardSetText(u"untouched", 9);
        ASSERT_EQ(WG_Send(footer, COLOR_FOOTER_COPY, 0, 0, nullptr), 1);
        EXPECT_EQ(std::u16string(Win_ClipboardGetText()), std::u16string(c.digits));
    }
}

}  // namespace
