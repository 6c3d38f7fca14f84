// The window and the toolkit together: hover that follows widgets moving
// under a still cursor, and a text field typed into and composed in through
// the system's text events, drawn on the window with its caret.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "sys/sys_window.h"
#include "tests/platform/platform_fixture.h"
#include "utilities/standard.h"
#include "win/win_input.h"
#include "win/win_keys.h"
#include "corvella/frame/win_window.h"

namespace {

class ToolkitInput : public PlatformWindow {
  protected:
    void MouseAt(int x, int y) {
        Sys_WarpMouse(x, y);
        ASSERT_TRUE(PumpUntil([&] {
            int mx, my;
            return Sys_GetMouseInWindow(&mx, &my) && mx == x && my == y;
        }));
    }
    // Pumps the window's messages and then the toolkit's input, as a frame
    // does.
    void Frame() {
        Pump();
        WG_PumpInput();
    }
    void PushText(uint32_t type, const char *utf8, int32_t start = 0) {
        SDL_Event e = {};
        e.type = type;
        if (type == SDL_TEXTINPUT) {
            e.text.windowID = SDL_GetWindowID((SDL_Window *)win_window.handle);
            snprintf(e.text.text, sizeof(e.text.text), "%s", utf8);
        } else {
            e.edit.windowID = SDL_GetWindowID((SDL_Window *)win_window.handle);
            snprintf(e.edit.text, sizeof(e.edit.text), "%s", utf8);
            e.edit.start = start;
        }
        SDL_PushEvent(&e);
    }
};

// What the focused widget saw held when each key came.
std::vector<std::pair<int32_t, int32_t>> keys_seen;  // key, Ctrl held

int32_t KeyRecorder(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_KEY && b == 0) {
        keys_seen.push_back({a, Win_IsKeyDown(KEY_CTRL)});
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A quick Ctrl+Z whose four key events all arrive in one batch: the Z finds
// Ctrl held, as it was when the Z went down.
TEST_F(ToolkitInput, KeysHeldAreAsOfTheKeyBeingHandledNotTheEndOfTheBatch) {
    OpenWindow(0, 0, 640, 480);
    widget_t *w = Platform_AddWidget(win_window.root, 0, 0, 100, 100);
    w->handler = KeyRecorder;
    wg.window = win_window.root;
    win_key_state_hook = nullptr;  // the system's own key state, not the core's stand-in
    ASSERT_EQ(WG_SetFocus(w, WG_DEVICE_MOUSE), 1);
    keys_seen.clear();
    const struct {
        uint32_t type;
        SDL_Keycode sym;
        SDL_Scancode code;
    } presses[] = {{SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL},
                   {SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z},
                   {SDL_KEYUP, SDLK_z, SDL_SCANCODE_Z},
                   {SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL},
                   {SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z},
                   {SDL_KEYUP, SDLK_z, SDL_SCANCODE_Z}};
    for (const auto &k : presses) {
        SDL_Event e = {};
        e.type = k.type;
        e.key.windowID = SDL_GetWindowID((SDL_Window *)win_window.handle);
        e.key.keysym.sym = k.sym;
        e.key.keysym.scancode = k.code;
        e.key.state = k.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    ASSERT_TRUE(PumpUntil([&] {
        int zs = 0;
        for (const auto &k : keys_seen) {
            zs += k.first == KEY_Z;
        }
        return zs == 2;
    }));
    std::vector<std::pair<int32_t, int32_t>> zs;
    for (const auto &k : keys_seen) {
        if (k.first == KEY_Z) {
            zs.push_back(k);
        }
    }
    ASSERT_EQ(zs.size(), 2u);
    EXPECT_EQ(zs[0].second, 1) << "Ctrl was held when the first Z went down";
    EXPECT_EQ(zs[1].second, 0) << "and let go before the second";
    EXPECT_EQ(Win_IsKeyDown(KEY_CTRL), 0);
}

TEST_F(ToolkitInput, HoverFollowsWidgetsMovingUnderAStillCursor) {
    OpenWindow(0, 0, 640, 480);
    widget_t *a = Platform_AddWidget(win_window.root, 0, 0, 100, 100);
    widget_t *b = Platform_AddWidget(win_window.root, 200, 0, 300, 100);
    MouseAt(50, 50);
    Frame();
    EXPECT_EQ(a->hover_target, 1);
    EXPECT_EQ(b->hover_target, 0);
    // b slides under the cursor; no mouse input comes.
    WG_SetLeft(b, WG_EDGE_LEFT, 20);
    WG_RaiseToTop(b);
    Platform_ClearQueue();
    WG_PumpInput();
    EXPECT_EQ(b->hover_target, 1) << "the hover follows without an event";
    EXPECT_EQ(a->hover_target, 0);
    // While something holds the pointer the marks stay put.
    wg.pointer_capture = b;
    WG_SetLeft(b, WG_EDGE_LEFT, 200);
    WG_PumpInput();
    EXPECT_EQ(b->hover_target, 1);
    wg.pointer_capture = nullptr;
    WG_PumpInput();
    EXPECT_EQ(a->hover_target, 1);
}

// The window system ends the session in the middle of a frame's messages:
// the stroke whose press and moves came before the end in the same batch,
// still queued for the toolkit, reaches its widget and is finished there
// (the pen never came up), so what it painted is kept.
TEST_F(ToolkitInput, TheWindowSystemsEndTakesAndFinishesTheStrokeBeforeIt) {
    OpenWindow(0, 0, 640, 480);
    widget_t *canvas = Platform_AddWidget(win_window.root, 0, 0, 300, 300);
    canvas->takes_pointer_down = 1;
    MouseAt(50, 50);
    Frame();
    Platform_ClearQueue();
    platform_messages.clear();
    uint32_t ours = SDL_GetWindowID((SDL_Window *)win_window.handle);
    SDL_Event down = {};
    down.button = {SDL_MOUSEBUTTONDOWN, 0, ours, 0, SDL_BUTTON_LEFT, SDL_PRESSED, 1, 0, 50, 50};
    SDL_PushEvent(&down);
    for (int x : {80, 110}) {
        SDL_Event move = {};
        move.motion = {SDL_MOUSEMOTION, 0, ours, 0, SDL_BUTTON_LMASK, x, 50, 30, 0};
        SDL_PushEvent(&move);
    }
    SDL_Event end = {};
    end.type = SDL_QUIT;
    SDL_PushEvent(&end);
    ASSERT_TRUE(PumpUntil([] { return win_quit.quit == 1; }));
    win_quit.quit = 0;
    std::vector<int32_t> seen;
    for (const platform_message_t &m : platform_messages) {
        if (m.widget == canvas &&
            (m.message == MSG_POINTER_DOWN || m.message == MSG_POINTER_DRAG || m.message == MSG_POINTER_UP)) {
            seen.push_back(m.message);
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{MSG_POINTER_DOWN, MSG_POINTER_DRAG, MSG_POINTER_DRAG, MSG_POINTER_UP}));
    EXPECT_EQ(wg.pointer_capture, nullptr);
}

int32_t hover_questions;

int32_t QuestionCounter(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_ACCEPT_POINT) {
        hover_questions++;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

uint32_t hover_clock = 100000;
uint32_t HoverClock(void) { return hover_clock; }

// A window at rest under a still cursor does not work the hover out again
// every frame: only once the toolkit changed, or now and then for a change
// nothing counts, or when the cursor moved.
TEST_F(ToolkitInput, AStillCursorOverAnUnchangedWindowIsNotHitTestedEveryFrame) {
    OpenWindow(0, 0, 640, 480);
    widget_t *a = I_CreateWidget(win_window.root, "counting", QuestionCounter);
    WG_SetLeft(a, WG_EDGE_LEFT, 0);
    WG_SetTop(a, WG_EDGE_TOP, 0);
    WG_SetRight(a, WG_EDGE_WIDTH, 100);
    WG_SetBottom(a, WG_EDGE_HEIGHT, 100);
    MouseAt(50, 50);
    Frame();
    Std_SetClockHook(HoverClock);
    struct restore_t {
        ~restore_t() { Std_SetClockHook(nullptr); }
    } restore;
    Platform_ClearQueue();
    WG_PumpInput();
    ASSERT_EQ(a->hover_target, 1);
    hover_questions = 0;
    for (int frame = 0; frame < 3; frame++) {
        hover_clock += 100;
        WG_PumpInput();
    }
    EXPECT_EQ(hover_questions, 0) << "nothing moved and nothing changed";
    EXPECT_EQ(a->hover_target, 1);
    // A flag set straight on a widget counts as no change: the next check
    // after a while finds it.
    a->visible = 0;
    hover_clock += 100;
    WG_PumpInput();
    EXPECT_EQ(a->hover_target, 1);
    hover_clock += 500;
    WG_PumpInput();
    EXPECT_EQ(a->hover_target, 0) << "the check now and then sees what no count told";
    a->visible = 1;
    WG_MarkChanged();
    hover_clock += 16;
    WG_PumpInput();
    EXPECT_EQ(a->hover_target, 1) << "a change is seen in the next frame";
}

TEST_F(ToolkitInput, ATextFieldTypedAndComposedThroughTheSystemsTextEvents) {
    OpenWindow(0, 0, 640, 480);
    WG_SetBackgroundHex(win_window.root, "#000000");
    wg.window = win_window.root;
    i_field_t *field = I_CreateField(win_window.root, nullptr, 0);
    WG_SetLeft(field->widget, WG_EDGE_LEFT, 20);
    WG_SetTop(field->widget, WG_EDGE_TOP, 20);
    WG_SetRight(field->widget, WG_EDGE_WIDTH, 300);
    WG_SetBottom(field->widget, WG_EDGE_HEIGHT, 30);
    ASSERT_EQ(WG_SetFocus(field->widget, WG_DEVICE_MOUSE), 1);
    EXPECT_EQ(Win_IsImeAssociated(), 1);

    PushText(SDL_TEXTINPUT, "ab");
    ASSERT_TRUE(PumpUntil([&] { return std::u16string(field->text) == u"ab"; }));
    PushText(SDL_TEXTEDITING, "\xe3\x81\x8b", 1);  // か
    ASSERT_TRUE(PumpUntil([&] { return std::u16string(field->text) == u"ab\u304b"; }));
    EXPECT_EQ(field->composition_start, 2);
    EXPECT_EQ(field->composition_end, 3);
    EXPECT_EQ(win_ime_anchor.y, WG_GetContentY(field->widget)) << "the composition window goes to the caret";

    // Drawn on the window: the underline under the composition and the caret
    // after it (the window has the system's focus).
    ASSERT_EQ(Win_HasSystemFocus(), 1);
    field->blink = 0;
    r_frame_memory_t memory = {};
    rb_frame_stats_t stats = {};
    const char *reason = "";
    R_BeginFrame();
    WG_Paint(win_window.root);
    R_EndFrame();
    ASSERT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
    int32_t x0 = WG_GetContentX(field->widget) + metric_field_inset, y0 = WG_GetContentY(field->widget);
    int32_t h = WG_GetInnerHeight(field->widget);
    uint32_t flags = I_FieldTextFlags(field);
    int32_t from = x0 + R_TextWidth(field->text, flags, 2), to = x0 + R_TextWidth(field->text, flags, 3);
    std::vector<uint8_t> row((size_t)(to - from + 8) * 4);
    ASSERT_TRUE(RB_ReadBackBuffer(from - 4, y0 + h - metric_field_inset - 1, to - from + 8, 1, row.data()));
    EXPECT_LT(row[0], 0x80) << "no underline before the composition";
    EXPECT_GT(row[4 * (size_t)((to - from) / 2 + 4)], 0xE0) << "the underline";
    std::vector<uint8_t> caret((size_t)h * 4);
    ASSERT_TRUE(RB_ReadBackBuffer(to, y0, 1, h, caret.data()));
    EXPECT_GT(caret[4 * (size_t)(h / 2)], 0xE0) << "the caret";

    PushText(SDL_TEXTINPUT, "\xe5\xae\xb6");  // 家
    ASSERT_TRUE(PumpUntil([&] { return std::u16string(field->text) == u"ab\u5bb6"; }));
    EXPECT_EQ(field->caret, 3);
    EXPECT_EQ(field->composition_start, field->composition_end);

    // A number field takes the input method off: a composition shows
    // nothing, the typed text arrives as characters and is filtered.
    i_field_t *number = I_CreateField(win_window.root, nullptr, FIELD_NUMBER);
    ASSERT_EQ(WG_SetFocus(number->widget, WG_DEVICE_MOUSE), 1);
    EXPECT_EQ(Win_IsImeAssociated(), 0);
    platform_messages.clear();
    PushText(SDL_TEXTEDITING, "\xef\xbc\x91", 1);  // a full-width 1
    PushText(SDL_TEXTINPUT, "1x2");
    ASSERT_TRUE(PumpUntil([&] { return std::u16string(number->text) == u"12"; }));
    for (const platform_message_t &m : platform_messages) {
        EXPECT_NE(m.message, MSG_IME_COMPOSE);
    }
    Sys_SetImeEnabled(1);
}

}  // namespace
