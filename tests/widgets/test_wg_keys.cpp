// The keys and finger taps as the canvas sees them, from the toolkit alone:
// a held or latched key counts only while the main window has the keyboard
// and the program the system's focus, and the tap bookkeeping keeps each
// finger count's times from the pointer cancel that begins a gesture.
#include <string.h>

#include "corvella/widgets/vi_keys.h"
#include "corvella/widgets/wg_taps.h"
#include "tests/widgets/widget_fixture.h"
#include "win/win_input.h"
#include "win/win_keys.h"

namespace {

bool held[KEY_COUNT];
bool focused = true;

int32_t HeldKey(int32_t id) { return id >= 0 && id < KEY_COUNT && held[id]; }
int SystemFocus(void) { return focused ? 1 : 0; }

class CanvasKeys : public WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        memset(held, 0, sizeof(held));
        focused = true;
        win_key_state_hook = HeldKey;
        win_focus_hook = SystemFocus;
        root = MakeRoot(200, 200);
        window = Make(root, "window");
        wg.window = window;
    }
    void TearDown() override {
        win_key_state_hook = nullptr;
        win_focus_hook = nullptr;
        memset(key_latch, 0, sizeof(key_latch));
        memset(&wg_taps, 0, sizeof(wg_taps));
        WidgetTest::TearDown();
    }
    widget_t *root = nullptr;
    widget_t *window = nullptr;
};

TEST_F(CanvasKeys, AKeyCountsOnlyWhileTheMainWindowHasTheKeyboard) {
    held[KEY_CTRL] = true;
    EXPECT_EQ(VI_IsKeyDown(KEY_CTRL), 1);
    EXPECT_EQ(VI_GetModifierKeys(), 2);
    widget_t *field = Make(window, "field");
    ASSERT_EQ(WG_SetFocus(field, 0), 1);  // typing into a panel's field
    EXPECT_EQ(VI_IsKeyDown(KEY_CTRL), 0);
    EXPECT_EQ(VI_GetModifierKeys(), 0);
    ASSERT_EQ(WG_SetFocus(window, 0), 1);
    focused = false;  // another program has the system's focus
    EXPECT_EQ(VI_IsKeyDown(KEY_CTRL), 0);
    focused = true;
    wg.window = nullptr;  // no main window yet
    EXPECT_EQ(VI_IsKeyDown(KEY_CTRL), 0);
}

TEST_F(CanvasKeys, LatchedKeysCountAsHeldAndModifiersCombine) {
    key_latch[KEY_SHIFT] = 1;  // the side bar's latched key
    held[KEY_ALT] = true;
    EXPECT_EQ(VI_IsKeyDown(KEY_SHIFT), 1);
    EXPECT_EQ(VI_GetModifierKeys(), 1 | 4);
    key_latch[KEY_SHIFT] = 0;
    EXPECT_EQ(VI_GetModifierKeys(), 4);
    // Ids outside the table are never down, latched bytes or not.
    memset(key_latch, 1, sizeof(key_latch));
    EXPECT_EQ(VI_IsKeyDown(-1), 0);
    EXPECT_EQ(VI_IsKeyDown(KEY_COUNT), 0);
    EXPECT_EQ(VI_IsKeyDown(KEY_TAP5), 1);
}

struct tap_case_t {
    const char *name;
    int32_t fingers;
    int32_t begin_after;  // ms after the pointer cancel
    int32_t landed;       // WG_TapLandedTogether
};

TEST_F(CanvasKeys, TapsLandTogetherWithinTheirTimeOfTheGesturesStart) {
    const tap_case_t cases[] = {
        {"three at once", 3, 150, 1},
        {"three late", 3, 250, 0},
        {"four just in time", 4, WG_TAP_MS - 1, 1},
        {"four on the limit", 4, WG_TAP_MS, 0},
        {"five", 5, 10, 1},
    };
    for (const tap_case_t &t : cases) {
        const int32_t start = 100000;
        WG_NoteTapMessage(MSG_POINTER_CANCEL, start);
        for (int32_t n = 1; n <= t.fingers; n++) {
            WG_NoteTapMessage(MSG_TOUCH1_BEGIN + 3 * (n - 1), start + t.begin_after);
        }
        WG_NoteTapMessage(MSG_TOUCH1_END + 3 * (t.fingers - 1), start + 400);
        EXPECT_EQ(wg_taps.cancel_time, start) << t.name;
        EXPECT_EQ(wg_taps.max_fingers, t.fingers) << t.name;
        EXPECT_EQ(wg_taps.tap_begin_time[t.fingers - 3], start + t.begin_after) << t.name;
        EXPECT_EQ(wg_taps.tap_end_time[t.fingers - 3], start + 400) << t.name;
        EXPECT_EQ(WG_TapLandedTogether(t.fingers), t.landed) << t.name;
    }
    // Two or six fingers are no tap.
    EXPECT_EQ(WG_TapLandedTogether(2), 0);
    EXPECT_EQ(WG_TapLandedTogether(6), 0);
}

TEST_F(CanvasKeys, ACancelOrTheGesturesEndForgetsTheTaps) {
    WG_NoteTapMessage(MSG_POINTER_CANCEL, 1000);
    WG_NoteTapMessage(MSG_TOUCH4_BEGIN, 1050);
    WG_NoteTapMessage(MSG_TOUCH3_BEGIN, 1060);  // a finger lifted: the most stays
    WG_NoteTapMessage(MSG_TOUCH3_END, 1200);
    WG_NoteTapMessage(MSG_WHEEL, 1300);  // not a touch: nothing changes
    EXPECT_EQ(wg_taps.max_fingers, 4);
    EXPECT_EQ(wg_taps.tap_begin_time[0], 1060);
    EXPECT_EQ(wg_taps.tap_begin_time[1], 1050);
    EXPECT_EQ(wg_taps.tap_end_time[0], 1200);
    WG_ClearTaps();
    EXPECT_EQ(wg_taps.max_fingers, 0);
    for (int32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(wg_taps.tap_begin_time[slot], 0) << slot;
        EXPECT_EQ(wg_taps.tap_end_time[slot], 0) << slot;
    }
    EXPECT_EQ(wg_taps.cancel_time, 1000);  // the gesture's start stays until the next cancel
    WG_NoteTapMessage(MSG_TOUCH5_BEGIN, 1400);
    WG_NoteTapMessage(MSG_POINTER_CANCEL, 2000);
    EXPECT_EQ(wg_taps.max_fingers, 0);
    EXPECT_EQ(wg_taps.tap_begin_time[2], 0);
    EXPECT_EQ(wg_taps.cancel_time, 2000);
}

}  // namespace
