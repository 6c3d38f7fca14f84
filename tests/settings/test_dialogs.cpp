// The dialog frame and the proxy dialog on the core's test bench: the
// opening and closing animation through the think pass (its clock is the
// milliseconds each think is given), one current dialog at a time, the
// place above an on-screen keyboard, and the proxy stored as typed.
#include <gtest/gtest.h>

#include "corvella/app/com_dialog.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_public.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/spin.h"
#include "utilities/mt_variable.h"

namespace {

class Dialogs : public PanelTest {
  protected:
    void TearDown() override {
        // Every dialog goes with the tree.
        PanelTest::TearDown();
        DT_ForgetDialogs();
    }
    void ThinkAll(int32_t ms, int32_t times = 1) {
        for (int32_t i = 0; i < times; i++) {
            WG_ThinkRecursive(WG_GetRoot(), ms);
        }
    }
    static std::u16string Setting(const char *name) {
        char16_t value[256];
        return MT_GetVariable(name, value, 256) ? std::u16string(value) : u"(none)";
    }
};

TEST(DialogAnimation, OpensIn15FramesOf20MsAndCountsLongStepsAs32) {
    dt_dialog_t d = {};
    d.state = DT_OPENING;
    d.slide = 35;
    int32_t x = 0, y = 0;
    int frames = 0;
    while (d.shown < 1.0f && frames < 100) {
        DT_DialogThink(&d, 20, 1000, 800, 300, 200, 0, &x, &y);
        frames++;
        // It rises from 35 pixels below its place, never below that.
        EXPECT_GE(y, 300);
        EXPECT_LE(y, 335);
    }
    EXPECT_EQ(frames, 15);
    EXPECT_EQ(x, 350);
    EXPECT_EQ(y, 300);

    dt_dialog_t slow = {};
    slow.state = DT_OPENING;
    DT_DialogThink(&slow, 100, 1000, 800, 300, 200, 0, &x, &y);
    EXPECT_FLOAT_EQ(slow.progress, 3.5f * 0.032f);

    // A delay holds the animation; closing runs linearly down to 0.
    dt_dialog_t closing = {};
    closing.state = DT_CLOSING;
    closing.progress = 1.0f;
    closing.delay = 675;
    DT_DialogThink(&closing, 500, 1000, 800, 300, 200, 0, &x, &y);
    EXPECT_FLOAT_EQ(closing.progress, 1.0f);
    DT_DialogThink(&closing, 200, 1000, 800, 300, 200, 0, &x, &y);
    EXPECT_FLOAT_EQ(closing.progress, 1.0f - 4.0f * 0.032f);
}

TEST(DialogAnimation, MovesAboveTheInputPaneButNeverAboveTheTop) {
    struct case_t {
        int32_t frame_height, pane, y;
    };
    const case_t cases[] = {
        {200, 0, 300},    // centred
        {200, 400, 200},  // moved up to end where the pane starts
        {700, 400, 0},    // taller than the space left: at the top
    };
    for (const case_t &c : cases) {
        dt_dialog_t d = {};
        d.progress = 1.0f;
        d.state = DT_OPENING;
        int32_t x = 0, y = -1;
        DT_DialogThink(&d, 16, 1000, 800, 300, c.frame_height, c.pane, &x, &y);
        EXPECT_EQ(y, c.y) << c.frame_height << " " << c.pane;
    }
}

TEST_F(Dialogs, ASecondDialogDismissesTheFirstAndTheBackdropFollows) {
    i_text_t *title = nullptr;
    widget_t *content = nullptr;
    dt_dialog_t *first = DT_CreateDialog(&title, &content);
    EXPECT_EQ(DT_CurrentDialog(), first);
    ThinkAll(20, 5);
    EXPECT_GT(first->shown, 0.0f);
    dt_dialog_t *second = DT_CreateDialog(&title, &content);
    EXPECT_EQ(DT_CurrentDialog(), second);
    EXPECT_EQ(first->state, DT_CLOSING);
    EXPECT_EQ(first->delay, 0);
    EXPECT_EQ(first->widget->interactive, 0);
    EXPECT_EQ(DT_CountOpenDialogs(), 2);
    ThinkAll(20, 30);
    // The first is gone; the second stands fully shown, alone.
    EXPECT_EQ(DT_CountOpenDialogs(), 1);
    EXPECT_FLOAT_EQ(second->shown, 1.0f);
    DT_DismissDialog(second, 35, 0);
    ThinkAll(20, 30);
    EXPECT_EQ(DT_CountOpenDialogs(), 0);
    EXPECT_EQ(DT_CurrentDialog(), nullptr);
}

TEST_F(Dialogs, TheProxyIsStoredTrimmedWithItsCase) {
    struct case_t {
        const char16_t *typed;
        const char16_t *stored;
        int32_t command;  // the Save button's, or Enter's in the field
    };
    const case_t cases[] = {
        {u"  HTTP://User:PaSS@Proxy.Example:8080/Path  ", u"HTTP://User:PaSS@Proxy.Example:8080/Path", DT_CMD_SAVE},
        {u"   ", u"", DT_CMD_SAVE},
    };
    int done = 0;
    static int *counter;
    counter = &done;
    for (const case_t &c : cases) {
        DT_OpenProxyDialog([] { (*counter)++; });
        dt_dialog_t *dialog = DT_CurrentDialog();
        ASSERT_NE(dialog, nullptr);
        widget_t *content = dialog->content;
        i_field_t *field = nullptr;
        i_button_t *button = nullptr;
        for (int32_t i = 0; i < content->child_count; i++) {
            widget_t *child = content->children[i];
            if (child->handler == I_FieldProc) {
                field = (i_field_t *)child->private_data;
            } else if (child->handler == I_ButtonProc) {
                button = (i_button_t *)child->private_data;
            }
        }
        ASSERT_NE(field, nullptr);
        ASSERT_NE(button, nullptr);
        WG_ClearFocus(field->widget, WG_FOCUS_SILENT);
        I_FieldSetText(field, c.typed);
        ThinkAll(20, 20);
        WG_Send(content, c.command, 0, 0, nullptr);
        EXPECT_EQ(Setting("proxy"), c.stored);
        EXPECT_EQ(std::u16string(button->label), u"Saved");
        EXPECT_EQ(button->toggled, 1);
        // It waits 675 ms before it rises away.
        EXPECT_EQ(dialog->state, DT_CLOSING);
        EXPECT_EQ(dialog->slide, -35);
        ThinkAll(25, 26);
        EXPECT_FLOAT_EQ(dialog->progress, 1.0f);
        ThinkAll(25, 40);
        EXPECT_EQ(DT_CountOpenDialogs(), 0);
    }
    EXPECT_EQ(done, 2);

    // The close button's command stores nothing.
    Spin_Lock(&settings_lock);
    MT_SetVariable("proxy", u"http://kept:3128");
    Spin_Unlock(&settings_lock);
    DT_OpenProxyDialog(nullptr);
    WG_Send(DT_CurrentDialog()->content, DT_CMD_CLOSE, 0, 0, nullptr);
    EXPECT_EQ(Setting("proxy"), u"http://kept:3128");
    EXPECT_EQ(DT_CurrentDialog(), nullptr);
}

}  // namespace
