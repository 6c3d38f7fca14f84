// The notice at 200 % on the canvas of a small window (a 1024 x 576
// screen's): a message wider than the canvas is not cut off at its ends;
// the box keeps inside the canvas, the title goes on on a line of its own
// and a second line that still does not fit ends in an ellipsis. Read back
// from the device.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/stringz.h"

namespace {

const int32_t kScreenWidth = 1200;
// The canvas of a 984-pixel window at 200 %, between the tool bar and the
// ruler.
const int32_t kCanvasWidth = 858, kCanvasHeight = 400;

const char16_t *const kSettingsError =
    u"Error: Settings are not saved: the folder of /home/painter/.config/Corvella/v1.settings is missing. "
    u"Once that is done, settings you change are saved again; until then, changed settings last only until "
    u"Corvella closes.";

class NoticeRoom : public RoomTest {
  protected:
    void SetUp() override {
        RoomTest::SetUp();
        PlaceWidget(view_widget, 0, 0, kCanvasWidth, kCanvasHeight);
        canvas_widget = UI_CreateCanvas(view_widget);
        WG_UpdateLayout(window);
        c = (canvas_t *)WG_GetData(canvas_widget);
    }
    void TearDown() override {
        UI_ForgetCanvas();
        RoomTest::TearDown();
    }
    // Shows a notice and waits until it has faded in.
    void Show(const char16_t *title, const char16_t *second_line) {
        UI_ShowNotice(title, second_line, 100000, 0);
        for (int i = 0; i < 30 && c->notice_fade < 1.0f; i++) {
            Think(16);
        }
        ASSERT_EQ(c->notice_fade, 1.0f);
    }

    widget_t *canvas_widget = nullptr;
    canvas_t *c = nullptr;
};

// The notice's yellow on the screen, and the text's dark ink inside it.
struct box_t {
    int32_t x0 = kScreenWidth, x1 = -1, y0 = 800, y1 = -1;
    int32_t ink_x1 = -1, ink_rows = 0;
};

box_t NoticeOnScreen(const std::vector<screen_pixel_t> &s) {
    box_t box;
    for (int32_t y = 0; y < 800; y++) {
        for (int32_t x = 0; x < kScreenWidth; x++) {
            const screen_pixel_t &p = s[(size_t)y * kScreenWidth + x];
            if (abs(p.r - 0xFE) < 8 && abs(p.g - 0xD5) < 8 && abs(p.b - 0x55) < 8) {
                box.x0 = x < box.x0 ? x : box.x0;
                box.x1 = x > box.x1 ? x : box.x1;
                box.y0 = y < box.y0 ? y : box.y0;
                box.y1 = y > box.y1 ? y : box.y1;
            }
        }
    }
    // The close icon's square at the top right is no text, nor is what shows
    // past the rounded corners.
    const int32_t close = UI_Scale(40), corner = UI_Scale(4);
    for (int32_t y = box.y0 + corner; y <= box.y1 - corner; y++) {
        int inked = 0;
        for (int32_t x = box.x0; x <= box.x1 - (y < box.y0 + close ? close : 0); x++) {
            const screen_pixel_t &p = s[(size_t)y * kScreenWidth + x];
            if (p.r + p.g + p.b < 3 * 110) {
                box.ink_x1 = x > box.ink_x1 ? x : box.ink_x1;
                inked = 1;
            }
        }
        box.ink_rows += inked;
    }
    return box;
}

std::u16string Shown(const i_text_t *item) { return std::u16string(item->text); }

TEST_F(NoticeRoom, ALongNoticeKeepsInsideTheCanvas) {
    WG_UpdateLayout(window);
    const wg_rect_t canvas = *WG_GetFrameRect(canvas_widget);
    const std::u16string told = kSettingsError;

    Show(kSettingsError, nullptr);
    box_t one = NoticeOnScreen(Screen());
    ASSERT_GE(one.x1, one.x0) << "no notice on the screen";
    EXPECT_GT(one.x0, canvas.x0) << "the box is cut at the canvas's left";
    EXPECT_LT(one.x1, canvas.x1 - 1) << "the box is cut at the canvas's right";
    EXPECT_LT(one.ink_x1, one.x1 - UI_Scale(20)) << "the text runs to the box's end";
    // The title's lines, whole.
    std::u16string lines = Shown(c->notice_title) + u"\n" + Shown(c->notice_more);
    std::u16string joined = lines;
    for (char16_t &ch : joined) {
        ch = ch == u'\n' ? u' ' : ch;
    }
    EXPECT_EQ(joined, told);
    EXPECT_GE(std::count(lines.begin(), lines.end(), u'\n'), 2) << "three lines at least";
    EXPECT_EQ(Shown(c->notice_text), u"");
    int32_t one_line = UI_Scale(40);
    EXPECT_GT(one.y1 - one.y0 + 1, one_line) << "the box grew by the title's second line";
    // A hide names the notice as it was told.
    UI_HideNotice(kSettingsError);
    EXPECT_LT(c->notice_rate, 0.0f);

    // Two parts: the title whole on its lines, the second line shortened.
    Show(u"The held work outgrew the room kept for the end", kSettingsError);
    box_t two = NoticeOnScreen(Screen());
    EXPECT_GT(two.x0, canvas.x0);
    EXPECT_LT(two.x1, canvas.x1 - 1);
    EXPECT_LT(two.ink_x1, two.x1 - UI_Scale(20));
    std::u16string second = Shown(c->notice_text);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), u'\u2026') << "a cut line says so";
    EXPECT_EQ(told.compare(0, second.size() - 1, second, 0, second.size() - 1), 0) << "it keeps its start";

    // On a canvas with room the same notice is one line again.
    PlaceWidget(view_widget, 0, 0, 1080, kCanvasHeight);
    WG_UpdateLayout(window);
    Show(u"Short", nullptr);
    EXPECT_EQ(Shown(c->notice_more), u"");
    EXPECT_FALSE(c->notice_more->widget->visible);
    PlaceWidget(view_widget, 0, 0, kCanvasWidth, kCanvasHeight);
    WG_UpdateLayout(window);
    Think(16);
    EXPECT_EQ(Shown(c->notice_title), u"Short") << "a notice that fits stays as it is";
    PlaceWidget(view_widget, 0, 0, 1080, kCanvasHeight);
    Show(kSettingsError, nullptr);
    PlaceWidget(view_widget, 0, 0, kCanvasWidth, kCanvasHeight);
    WG_UpdateLayout(window);
    Think(16);
    WG_UpdateLayout(window);
    box_t narrowed = NoticeOnScreen(Screen());
    EXPECT_GT(narrowed.x0, canvas.x0) << "a canvas that narrows while the notice shows fits it again";
    EXPECT_LT(narrowed.x1, canvas.x1 - 1);
}

// A German save refused for a name that holds quote marks of its own: the
// name stands whole on one line, every line breaks at a space, and the way
// on (Datei > Speichern unter) is all there, not cut into letters and
// shortened to an ellipsis.
TEST_F(NoticeRoom, ANameHoldingQuoteMarksLeavesTheWayOnWhole) {
    const std::u16string name = u"„q\"uo'te Zeichnung.cvl“";
    const std::u16string told = u"Error: Corvella konnte das Dokument nicht als " + name +
                                u" in „/home/painter/Bilder“ speichern: du darfst dort nicht schreiben. Deine "
                                u"Arbeit bleibt, wie sie war. Wähle mit Datei > Speichern unter einen anderen "
                                u"Ordner.";
    Show(told.c_str(), nullptr);
    const std::u16string lines = Shown(c->notice_title) + u"\n" + Shown(c->notice_more);
    std::u16string joined = lines;
    for (char16_t &ch : joined) {
        ch = ch == u'\n' ? u' ' : ch;
    }
    EXPECT_EQ(joined, told) << "the notice is shown whole";
    EXPECT_EQ(joined.find(u'\u2026'), std::u16string::npos) << "nothing is cut off";
    size_t start = 0;
    bool named = false;
    for (size_t end = lines.find(u'\n'); start < lines.size(); end = lines.find(u'\n', start)) {
        std::u16string line = lines.substr(start, end == std::u16string::npos ? end : end - start);
        named = named || line.find(name) != std::u16string::npos;
        size_t next = end == std::u16string::npos ? lines.size() : end + 1;
        if (next < lines.size()) {
            // The break fell where the told text had a space.
            size_t at = told.find(line) + line.size();
            EXPECT_EQ(told[at], u' ') << "a word cut at the end of \"" << std::string(line.begin(), line.end()) << "\"";
        }
        start = next;
    }
    EXPECT_TRUE(named) << "the name stands whole on one line";
}

}  // namespace
