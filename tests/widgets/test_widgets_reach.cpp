// A number typed over a field's text as a person types it: a click in the
// field places the caret, Control+A then takes the whole text, and what is
// typed replaces it. Driven through the input queue and the keys the
// platform sends to the keyboard target, on a plain field and on the value
// field of an angle slider.
#include <string>

#include "corvella/widgets/metric.h"
#include "tests/widgets/list_fixture.h"
#include "tests/widgets/test_keys.h"
#include "win/win_input.h"

namespace {

class TypingOver : public ListTest {
  protected:
    void SetUp() override {
        ListTest::SetUp();
        Root();
    }
    // A click of the mouse at a window point, one frame for the press and
    // one for the release.
    void ClickAt(int32_t x, int32_t y) {
        Press(x, y);
        Frame();
        Release(x, y);
        Frame();
    }
    // The window x just right of a field's text, where a click leaves the
    // caret at the end.
    int32_t AfterText(i_field_t *f) {
        WG_UpdateLayout(f->widget);
        return WG_GetContentX(f->widget) + metric_field_inset +
               R_TextWidth(f->text, I_FieldTextFlags(f), (int32_t)std::u16string(f->text).size()) + 3;
    }
    int32_t MiddleY(widget_t *w) {
        WG_UpdateLayout(w);
        const wg_rect_t *r = WG_GetContentRect(w);
        return (r->y0 + r->y1) / 2;
    }
};

TEST_F(TypingOver, AClickPlacesTheCaretAndControlATakesTheWholeText) {
    struct {
        const char *what;
        const char16_t *text;
        bool at_start;        // the click lands before the text, else after it
        int32_t modifiers;    // held with A; -1 for no A at all
        int32_t state;        // of the A key
        const char16_t *typed, *after;
    } table[] = {
        {"a click leaves the caret at the end", u"316", false, -1, 0, u"15", u"31615"},
        {"a click leaves the caret at the start", u"316", true, -1, 0, u"15", u"15316"},
        {"control A after a click at the end", u"316", false, TEST_CTRL, 0, u"15", u"15"},
        {"control A after a click at the start", u"316", true, TEST_CTRL, 0, u"15", u"15"},
        {"a repeat of control A alone selects nothing", u"316", false, TEST_CTRL, 1, u"15", u"31615"},
        {"shift and control A", u"316", false, TEST_CTRL | TEST_SHIFT, 0, u"15", u"15"},
        {"the release of control A selects nothing", u"316", false, TEST_CTRL, 2, u"15", u"31615"},
        {"A alone is no shortcut", u"316", false, 0, 0, u"15", u"31615"},
        {"control A in an empty field", u"", false, TEST_CTRL, 0, u"15", u"15"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        i_field_t *f = I_CreateField(root, root, FIELD_NUMBER);
        Place(f->widget, 10, 10, 200, 24);
        I_FieldSetText(f, row.text);
        Frame();
        ClickAt(row.at_start ? WG_GetContentX(f->widget) + 1 : AfterText(f), MiddleY(f->widget));
        ASSERT_EQ(WG_GetFocus(), f->widget);
        int32_t length = (int32_t)std::u16string(row.text).size();
        EXPECT_EQ(f->caret, row.at_start ? 0 : length) << "the click places the caret";
        EXPECT_EQ(f->anchor, f->caret) << "the click selects nothing";
        if (row.modifiers >= 0) {
            TestKey(KEY_A, row.modifiers, row.state);
        }
        TestType(row.typed);
        EXPECT_EQ(std::u16string(f->text), row.after);
        WG_ClearFocus(f->widget, WG_FOCUS_SILENT);
        WG_Destroy(f->widget);
    }
}

// The angle that gave 295 degrees: 316 in an angle slider's value field, a
// click in the field, Control+A and 15 typed make 15, not 31615 wrapped.
TEST_F(TypingOver, FifteenTypedOverAnAngleAfterControlAIsFifteenDegrees) {
    float angle = 316;
    int32_t cursor = 10;
    i_slider_t *s = I_CreateSlider(root, 0, 4, 4, nullptr, &cursor, 0);
    WG_SetLeft(s->widget, WG_EDGE_LEFT, 10);
    WG_SetRight(s->widget, WG_EDGE_WIDTH, 240);
    s->record = &angle;
    s->minimum = 0;
    s->maximum = 360;
    s->format = u"%.0f";
    Frame();
    // A click on the value text opens the field with the value selected.
    WG_UpdateLayout(s->widget);
    const wg_rect_t *r = WG_GetContentRect(s->widget);
    ClickAt(r->x1 - s->inset - 10, r->y0 + metric_slider_label_row / 2);
    ASSERT_NE(s->editor, nullptr);
    i_field_t *f = s->editor;
    ASSERT_EQ(WG_GetFocus(), f->widget);
    EXPECT_EQ(std::u16string(f->text), u"316");
    EXPECT_EQ(f->anchor, 0);
    EXPECT_EQ(f->caret, 3);
    // A second click, in the field after the number, puts the caret there.
    ClickAt(AfterText(f), MiddleY(f->widget));
    EXPECT_EQ(f->anchor, 3);
    EXPECT_EQ(f->caret, 3);
    TestKey(KEY_A, TEST_CTRL);
    TestType(u"15");
    EXPECT_EQ(std::u16string(f->text), u"15");
    TestKey(KEY_ENTER);
    Frame();
    EXPECT_NEAR(angle, 15.0f, 0.001f) << "an angle is stored in steps of a 2^20th of a turn";
    EXPECT_EQ(s->editor, nullptr) << "Enter commits and closes the field";
}

}  // namespace
