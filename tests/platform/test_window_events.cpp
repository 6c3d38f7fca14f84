// SDL events become the window procedure's messages; no display is needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/sys_window.h"
#include "sys/sys_window_local.h"

namespace {

// Feeds hand-built SDL events to Sys_TranslateEvent and checks the messages that come back: their
// kinds, their order and their fields. The builder functions fill a zeroed SDL_Event, Translate
// copies the resulting messages into values a test can keep, and Kinds cuts them down to their
// codes for comparison. Finger moves are held back until Flush or a later touch event brings them
// out. The translator remembers pressed buttons, an open composition, fingers that are down and
// the last press on the frame, so the order of calls inside a test matters and the fixture resets
// that state first.
const uint32_t OURS = 7;
// The client size handed to every translation. Finger positions are scaled by it, so 0.75 across
// becomes x = 150. The two differ, so that swapped axes would show.
const int WIDTH = 200, HEIGHT = 100;

// A copy of one sys_msg_t that owns its strings, so results of several translations can be held
// and compared side by side. The field order must match the brace lists in Translate and Flush,
// which fill it by position.
struct msg_t {
    int32_t message, a, b, c, x, y;
    sys_pointer_t pointer;
    std::u16string text;
    std::string path;
};

// Runs one event through the translator and copies out the n messages it reports. This is not a
// pure function: the call also advances the translator's remembered state, so a test may call it
// just for that effect. A null text or path becomes an empty string, so a test cannot tell the two
// apart.
std::vector<msg_t> Translate(const SDL_Event &e) {
    sys_msg_t out[SYS_MESSAGES_PER_EVENT];
    int n = Sys_TranslateEvent(&e, OURS, WIDTH, HEIGHT, out, SYS_MESSAGES_PER_EVENT);
    std::vector<msg_t> v;
    for (int i = 0; i < n; i++) {
        const sys_msg_t &m = out[i];
        v.push_back({m.message, m.a, m.b, m.c, m.x, m.y, m.pointer, m.text ? std::u16string(m.text) : u"",
                     m.path ? std::string(m.path) : ""});
    }
    return v;
}

// Ends one pump of touch input and returns the updates for moves that were still held back. An
// empty result means that no finger had a move left to report. Text and path are left empty here,
// not copied.
std::vector<msg_t> Flush() {
    sys_msg_t out[SYS_MESSAGES_PER_EVENT];
    int n = Sys_FlushTouchFrame(out, SYS_MESSAGES_PER_EVENT);
    std::vector<msg_t> v;
    for (int i = 0; i < n; i++) {
        v.push_back({out[i].message, out[i].a, out[i].b, out[i].c, out[i].x, out[i].y, out[i].pointer, u"", ""});
    }
    return v;
}

std::vector<int32_t> Kinds(const std::vector<msg_t> &v) {
    std::vector<int32_t> kinds;
    for (const msg_t &m : v) {
        kinds.push_back(m.message);
    }
    return kinds;
}

SDL_Event WindowEvent(uint8_t kind, int32_t data1 = 0, int32_t data2 = 0, uint32_t window = OURS) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = kind;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// The modifiers travel in the event itself, so a Ctrl combination needs no earlier press of the
// Ctrl key.
SDL_Event Key(uint32_t type, SDL_Keycode sym, SDL_Scancode scan, uint16_t mod = 0, int repeat = 0) {
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = OURS;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    e.key.keysym.mod = mod;
    e.key.repeat = (uint8_t)repeat;
    return e;
}

// n counts the bytes to copy and normally includes the terminator, as in Text("b", 2). Copying by
// count lets a test pass malformed bytes, and a count as large as the array leaves no terminator
// at all. Anything longer is cut to the array's size.
SDL_Event Text(const char *bytes, size_t n) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = OURS;
    memcpy(e.text.text, bytes, n < sizeof(e.text.text) ? n : sizeof(e.text.text));
    return e;
}

// Unlike Text, this always leaves a terminated string, cut short if it does not fit. An empty text
// stands for a composition that was given up.
SDL_Event Editing(const char *text, int start) {
    SDL_Event e = {};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = OURS;
    snprintf(e.edit.text, sizeof(e.edit.text), "%s", text);
    e.edit.start = start;
    return e;
}

// The default which of 0 stands for an ordinary mouse; SDL_TOUCH_MOUSEID marks a press that SDL
// derived from a finger.
SDL_Event Button(uint32_t type, uint8_t button, int x, int y, uint32_t which = 0) {
    SDL_Event e = {};
    e.type = type;
    e.button.windowID = OURS;
    e.button.which = which;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// The coordinates are fractions of the window from 0 to 1, as SDL reports touches, not pixels like
// those of Button.
SDL_Event Finger(uint32_t type, int64_t id, float x, float y) {
    SDL_Event e = {};
    e.type = type;
    e.tfinger.windowID = OURS;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

class WindowEvents : public ::testing::Test {
  protected:
    // Without the reset, a button, finger or composition left open by one test would change the
    // messages of the next.
    void SetUp() override { SysEvent_Reset(); }
};

TEST_F(WindowEvents, WindowEventsOfEachKind) {
    // An empty list means that the event must be swallowed without a message. Gaining or losing
    // the focus gives two messages, and the activation has to come first.
    struct {
        uint8_t kind;
        std::vector<int32_t> messages;
    } table[] = {
        {SDL_WINDOWEVENT_EXPOSED, {SYS_WM_PAINT}},
        {SDL_WINDOWEVENT_MOVED, {SYS_WM_MOVE}},
        {SDL_WINDOWEVENT_SIZE_CHANGED, {SYS_WM_SIZE}},
        {SDL_WINDOWEVENT_MINIMIZED, {SYS_WM_SIZE}},
        {SDL_WINDOWEVENT_MAXIMIZED, {SYS_WM_SIZE}},
        {SDL_WINDOWEVENT_RESTORED, {SYS_WM_SIZE}},
        {SDL_WINDOWEVENT_FOCUS_GAINED, {SYS_WM_ACTIVATE, SYS_WM_SETFOCUS}},
        {SDL_WINDOWEVENT_FOCUS_LOST, {SYS_WM_ACTIVATE, SYS_WM_KILLFOCUS}},
        {SDL_WINDOWEVENT_CLOSE, {SYS_WM_CLOSE}},
        {SDL_WINDOWEVENT_DISPLAY_CHANGED, {SYS_WM_DISPLAYCHANGE}},
        {SDL_WINDOWEVENT_SHOWN, {}},
        {SDL_WINDOWEVENT_ENTER, {}},
    };
    // Every row gets the same 640 and 480 as data, since only the kinds are compared here; the
    // fields are checked one by one below.
    for (const auto &row : table) {
        EXPECT_EQ(Kinds(Translate(WindowEvent(row.kind, 640, 480))), row.messages) << (int)row.kind;
    }
    // A negative coordinate must keep its sign, as for a window partly above the screen.
    auto moved = Translate(WindowEvent(SDL_WINDOWEVENT_MOVED, 10, -20));
    EXPECT_EQ(moved[0].x, 10);
    EXPECT_EQ(moved[0].y, -20);
    auto size = Translate(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480));
    EXPECT_EQ(size[0].a, SYS_SIZE_RESTORED);
    EXPECT_EQ(size[0].x, 640);
    EXPECT_EQ(size[0].y, 480);
    // This event carries no size of its own, so the reported width has to come from the client
    // size given to the translator, which is 200.
    auto maximized = Translate(WindowEvent(SDL_WINDOWEVENT_MAXIMIZED));
    EXPECT_EQ(maximized[0].a, SYS_SIZE_MAXIMIZED);
    EXPECT_EQ(maximized[0].x, WIDTH);
    EXPECT_EQ(Translate(WindowEvent(SDL_WINDOWEVENT_MINIMIZED))[0].a, SYS_SIZE_MINIMIZED);
    // The activation message comes first and holds 1 for focus gained, 0 for focus lost.
    EXPECT_EQ(Translate(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED))[0].a, 1);
    EXPECT_EQ(Translate(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST))[0].a, 0);
}

TEST_F(WindowEvents, EventsOfAnotherWindowGiveNothing) {
    EXPECT_TRUE(Translate(WindowEvent(SDL_WINDOWEVENT_CLOSE, 0, 0, OURS + 1)).empty());
    SDL_Event key = Key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
    // Each kind of event keeps its window number in its own member of the union, so the filter is
    // tried on window, key and button events separately.
    key.key.windowID = OURS + 1;
    EXPECT_TRUE(Translate(key).empty());
    SDL_Event click = Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5);
    // SDL numbers its windows from 1, so 0 means that the event belongs to no window.
    click.button.windowID = 0;
    EXPECT_TRUE(Translate(click).empty());
    // Quitting concerns the whole program and names no window, so it must pass the filter.
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    EXPECT_EQ(Kinds(Translate(quit)), std::vector<int32_t>{SYS_WM_ENDSESSION});
}

TEST_F(WindowEvents, KeysCarryCodesRepeatAndTheControlCharacters) {
    struct {
        const char *what;
        SDL_Event event;
        std::vector<int32_t> messages;
        // The code expected in the character message, or 0 where the key gives none. A Ctrl letter
        // gives its place in the alphabet: C is 3 and Z is 26. With Alt held as well, no character
        // is sent.
        int32_t character;
    } table[] = {
        {"a", Key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A), {SYS_WM_KEYDOWN}, 0},
        {"a released", Key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A), {SYS_WM_KEYUP}, 0},
        {"Backspace", Key(SDL_KEYDOWN, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 8},
        {"Tab", Key(SDL_KEYDOWN, SDLK_TAB, SDL_SCANCODE_TAB), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 9},
        {"Enter", Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 13},
        {"keypad Enter", Key(SDL_KEYDOWN, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 13},
        {"Escape", Key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 27},
        {"Ctrl+C", Key(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 3},
        {"Ctrl+Z held", Key(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z, KMOD_RCTRL, 1), {SYS_WM_KEYDOWN, SYS_WM_CHAR}, 26},
        {"Ctrl+Alt+C", Key(SDL_KEYDOWN, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL | KMOD_LALT), {SYS_WM_KEYDOWN}, 0},
        {"browser back", Key(SDL_KEYDOWN, SDLK_AC_BACK, SDL_SCANCODE_AC_BACK), {SYS_WM_KEYDOWN, SYS_WM_APPCOMMAND},
         0},
        {"browser back held", Key(SDL_KEYDOWN, SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, 0, 1), {SYS_WM_KEYDOWN}, 0},
        {"paste key", Key(SDL_KEYDOWN, SDLK_PASTE, SDL_SCANCODE_PASTE), {SYS_WM_KEYDOWN, SYS_WM_APPCOMMAND}, 0},
    };
    // The kinds are asserted, not merely expected, because the checks below index v[0] and v[1]
    // and would read past the end of a shorter result.
    for (const auto &row : table) {
        auto v = Translate(row.event);
        ASSERT_EQ(Kinds(v), row.messages) << row.what;
        EXPECT_EQ(v[0].a, row.event.key.keysym.sym) << row.what;
        EXPECT_EQ(v[0].b, row.event.key.keysym.scancode) << row.what;
        // A held key still sends its key and control character messages with the repeat mark, but
        // the browser key's command comes from the first press alone.
        EXPECT_EQ(v[0].c, row.event.key.repeat) << row.what;
        if (row.character) {
            EXPECT_EQ(v[1].a, row.character) << row.what;
        }
    }
    EXPECT_EQ(Translate(Key(SDL_KEYDOWN, SDLK_AC_BACK, SDL_SCANCODE_AC_BACK))[1].a, SYS_APPCOMMAND_BROWSER_BACKWARD);
    EXPECT_EQ(Translate(Key(SDL_KEYDOWN, SDLK_PASTE, SDL_SCANCODE_PASTE))[1].a, SYS_APPCOMMAND_PASTE);
}

TEST_F(WindowEvents, TextBecomesUtf16UnitsAndBadBytesAreReplaced) {
    // The four characters take 1, 2, 3 and 4 bytes. In UTF-16 they make five units, because the
    // emoji needs a surrogate pair and so arrives as two messages.
    const char good[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € and an emoji
    auto v = Translate(Text(good, sizeof(good)));
    std::u16string units;
    for (const msg_t &m : v) {
        EXPECT_EQ(m.message, SYS_WM_CHAR);
        units.push_back((char16_t)m.a);
    }
    EXPECT_EQ(units, std::u16string(u"a\u00e9\u20ac\U0001F600"));

    // Each byte that cannot be decoded gives one replacement character of its own, and decoding
    // resumes at the very next byte. So a three-byte sequence cut off after two bytes gives two
    // replacements, and the z behind it survives. The lengths are given explicitly, and the first
    // literal is split so that the b is not taken as part of the hex escape.
    struct {
        std::string bytes;
        std::u16string expected;
    } bad[] = {
        {std::string("a\xff" "b", 3), u"a\ufffdb"},
        {std::string("\xc3", 1), u"\ufffd"},               // cut short at the end
        {std::string("\xe2\x82" "z", 3), u"\ufffd\ufffdz"},  // cut short before a letter
        {std::string("\xc0\xaf", 2), u"\ufffd\ufffd"},     // overlong
        {std::string("\xed\xa0\x80", 3), u"\ufffd\ufffd\ufffd"},  // a surrogate
    };
    for (const auto &row : bad) {
        std::u16string got;
        // The extra byte is the terminator that std::string keeps behind its data.
        for (const msg_t &m : Translate(Text(row.bytes.data(), row.bytes.size() + 1))) {
            got.push_back((char16_t)m.a);
        }
        EXPECT_EQ(got, row.expected);
    }
    // An event whose text fills every byte without a terminator is read
    // only within its bytes.
    char full[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    memset(full, 'x', sizeof(full));
    // One message for each byte shows that the last one is not lost and that nothing behind the
    // array is read as text.
    EXPECT_EQ(Translate(Text(full, sizeof(full))).size(), sizeof(full));
}

TEST_F(WindowEvents, InputMethodCompositionAndResult) {
    auto start = Translate(Editing("\xe3\x81\x8b", 1));  // か
    // The first editing event opens the composition, so a start message comes ahead of the text.
    // The second one below finds it open and sends the text alone.
    ASSERT_EQ(Kinds(start), (std::vector<int32_t>{SYS_WM_IME_STARTCOMPOSITION, SYS_WM_IME_COMPOSITION}));
    EXPECT_EQ(start[1].text, u"\u304b");
    // The start position of the editing event is carried in b.
    EXPECT_EQ(start[1].b, 1);
    auto more = Translate(Editing("\xe3\x81\x8b\xe3\x81\x82", 2));
    ASSERT_EQ(Kinds(more), std::vector<int32_t>{SYS_WM_IME_COMPOSITION});
    // Text that arrives while a composition is open ends it and comes as one result message
    // holding the whole string, not as single characters. The b typed next is a plain character
    // again, which shows that the composition was closed.
    auto result = Translate(Text("\xe5\xae\xb6", 4));  // 家
    ASSERT_EQ(Kinds(result), std::vector<int32_t>{SYS_WM_IME_RESULT});
    EXPECT_EQ(result[0].text, u"\u5bb6");
    EXPECT_EQ(Kinds(Translate(Text("b", 2))), std::vector<int32_t>{SYS_WM_CHAR});

    // A composition given up: the text typed afterwards is plain characters.
    Translate(Editing("x", 1));
    // The empty text is still reported, so that the window can clear what it was showing, and it
    // closes the composition. Otherwise the c below would arrive as a result.
    auto cleared = Translate(Editing("", 0));
    ASSERT_EQ(Kinds(cleared), std::vector<int32_t>{SYS_WM_IME_COMPOSITION});
    EXPECT_EQ(cleared[0].text, u"");
    EXPECT_EQ(Kinds(Translate(Text("c", 2))), std::vector<int32_t>{SYS_WM_CHAR});
}

TEST_F(WindowEvents, WithTheInputMethodOffTextArrivesAsCharacters) {
    Translate(Editing("\xe3\x81\x8b", 1));
    Sys_SetImeEnabled(0);  // drops the open composition
    EXPECT_TRUE(Translate(Editing("\xe3\x81\x8b\xe3\x81\x82", 2)).empty());
    // Five bytes are one three-byte character, the exclamation mark and the terminator, hence two
    // character messages.
    auto typed = Translate(Text("\xe5\xae\xb6!", 5));
    EXPECT_EQ(Kinds(typed), (std::vector<int32_t>{SYS_WM_CHAR, SYS_WM_CHAR}));
    EXPECT_EQ(typed[0].a, 0x5bb6);
    Sys_SetImeEnabled(1);
    // The start message shows that the composition dropped above was not resumed when the input
    // method came back on.
    EXPECT_EQ(Kinds(Translate(Editing("x", 1))),
              (std::vector<int32_t>{SYS_WM_IME_STARTCOMPOSITION, SYS_WM_IME_COMPOSITION}));
}

// The mouse is one pointer, however many buttons are held. The first press sends the down message
// and the last release the up message; presses and releases in between are updates with a changed
// button mask.
TEST_F(WindowEvents, MouseButtonsOpenAndCloseOneContact) {
    auto down = Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20));
    ASSERT_EQ(Kinds(down), std::vector<int32_t>{SYS_WM_POINTERDOWN});
    EXPECT_EQ(down[0].pointer.type, SYS_POINTER_MOUSE);
    EXPECT_EQ(down[0].pointer.buttons, SYS_POINTER_FIRST);
    EXPECT_EQ(down[0].x, 10);
    EXPECT_EQ(down[0].y, 20);
    auto right = Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 11, 20));
    ASSERT_EQ(Kinds(right), std::vector<int32_t>{SYS_WM_POINTERUPDATE});
    EXPECT_EQ(right[0].pointer.buttons, SYS_POINTER_FIRST | SYS_POINTER_SECOND);
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = OURS;
    motion.motion.x = 30;
    motion.motion.y = 40;
    // The motion event's own button state is left at zero, so the two buttons reported here must
    // be remembered from the earlier presses.
    auto moved = Translate(motion);
    ASSERT_EQ(Kinds(moved), std::vector<int32_t>{SYS_WM_POINTERUPDATE});
    EXPECT_EQ(moved[0].pointer.buttons, SYS_POINTER_FIRST | SYS_POINTER_SECOND);
    // Releasing the button that opened the contact does not end it, because the right one is still
    // held.
    auto left_up = Translate(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 30, 40));
    ASSERT_EQ(Kinds(left_up), std::vector<int32_t>{SYS_WM_POINTERUPDATE});
    EXPECT_EQ(left_up[0].pointer.buttons, SYS_POINTER_SECOND);
    auto last_up = Translate(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 30, 40));
    ASSERT_EQ(Kinds(last_up), std::vector<int32_t>{SYS_WM_POINTERUP});
    EXPECT_EQ(last_up[0].pointer.buttons, 0);
    // A release of a button that was never pressed here changes nothing.
    EXPECT_TRUE(Translate(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 30, 40)).empty());
    // Presses SDL made from a finger are left to the touch path.
    EXPECT_TRUE(Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1, SDL_TOUCH_MOUSEID)).empty());
    // The extra button is a command and not a contact, so no pointer message goes with it.
    auto back = Translate(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 1));
    ASSERT_EQ(Kinds(back), std::vector<int32_t>{SYS_WM_APPCOMMAND});
    EXPECT_EQ(back[0].a, SYS_APPCOMMAND_BROWSER_BACKWARD);
}

TEST_F(WindowEvents, WheelNotchesAre120) {
    struct {
        float x, y;
        uint32_t direction;
        std::vector<int32_t> messages;
        // The scroll amount times 120: half a notch gives 60 and two notches the other way give
        // -240. A flipped direction turns the sign round, and no movement on either axis gives no
        // message.
        int32_t delta;
    } table[] = {
        {0, 1, SDL_MOUSEWHEEL_NORMAL, {SYS_WM_MOUSEWHEEL}, 120},
        {0, -2, SDL_MOUSEWHEEL_NORMAL, {SYS_WM_MOUSEWHEEL}, -240},
        {0, 1, SDL_MOUSEWHEEL_FLIPPED, {SYS_WM_MOUSEWHEEL}, -120},
        {0, 0.5f, SDL_MOUSEWHEEL_NORMAL, {SYS_WM_MOUSEWHEEL}, 60},
        {-1, 0, SDL_MOUSEWHEEL_NORMAL, {SYS_WM_MOUSEHWHEEL}, -120},
        {0, 0, SDL_MOUSEWHEEL_NORMAL, {}, 0},
    };
    for (const auto &row : table) {
        SDL_Event e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = OURS;
        // Just the precise amounts are filled in and the whole-number ones stay zero, so the
        // fractions must be read from here.
        e.wheel.preciseX = row.x;
        e.wheel.preciseY = row.y;
        e.wheel.direction = row.direction;
        e.wheel.mouseX = 12;
        e.wheel.mouseY = 34;
        auto v = Translate(e);
        ASSERT_EQ(Kinds(v), row.messages);
        if (!v.empty()) {
            EXPECT_EQ(v[0].a, row.delta);
            EXPECT_EQ(v[0].x, 12);
            EXPECT_EQ(v[0].y, 34);
        }
    }
}

TEST_F(WindowEvents, FingersOfOnePumpShareAnInputFrame) {
    // Both fingers land before any Flush, so they belong to one frame. The first is already
    // reported in it and gets no extra update when the second lands.
    auto first = Translate(Finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f));
    auto second = Translate(Finger(SDL_FINGERDOWN, 3, 0.25f, 0.5f));
    ASSERT_EQ(Kinds(first), std::vector<int32_t>{SYS_WM_POINTERDOWN});
    ASSERT_EQ(Kinds(second), std::vector<int32_t>{SYS_WM_POINTERDOWN});
    EXPECT_EQ(first[0].pointer.type, SYS_POINTER_TOUCH);
    EXPECT_EQ(first[0].pointer.id, 5);
    EXPECT_EQ(first[0].x, WIDTH / 2);
    EXPECT_EQ(first[0].y, HEIGHT / 2);
    EXPECT_EQ(first[0].pointer.frame, second[0].pointer.frame);
    int32_t frame = first[0].pointer.frame;
    EXPECT_TRUE(Flush().empty());  // nothing moved

    // A move of one finger reports every finger that is down, together.
    EXPECT_TRUE(Translate(Finger(SDL_FINGERMOTION, 5, 0.75f, 0.5f)).empty());
    // The flush gives one update per finger in the order they landed, 5 before 3, although only 5
    // moved. Its x is 0.75 of 200, which is 150.
    auto updates = Flush();
    ASSERT_EQ(Kinds(updates), (std::vector<int32_t>{SYS_WM_POINTERUPDATE, SYS_WM_POINTERUPDATE}));
    EXPECT_EQ(updates[0].pointer.frame, updates[1].pointer.frame);
    EXPECT_NE(updates[0].pointer.frame, frame);
    EXPECT_EQ(updates[0].x, 150);
    EXPECT_EQ(updates[1].pointer.id, 3);
    // No move is waiting, so the lift makes a single frame: finger 5 where it stands, then finger
    // 3 going up with no buttons.
    auto up = Translate(Finger(SDL_FINGERUP, 3, 0.25f, 0.5f));
    ASSERT_EQ(Kinds(up), (std::vector<int32_t>{SYS_WM_POINTERUPDATE, SYS_WM_POINTERUP}));
    EXPECT_EQ(up[1].pointer.id, 3);
    EXPECT_EQ(up[1].pointer.buttons, 0);
    Flush();
    Translate(Finger(SDL_FINGERMOTION, 5, 0.1f, 0.1f));
    EXPECT_EQ(Flush().size(), 1u);  // only the finger still down
}

// A pinch as a person makes it: the fingers land in different pumps, and a
// slow frame may hold their last moves and a lift together.
TEST_F(WindowEvents, EveryTouchFrameHoldsEveryFingerAndMovesComeBeforeALift) {
    Translate(Finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f));
    Flush();
    // The second finger's frame holds the first where it is.
    auto land = Translate(Finger(SDL_FINGERDOWN, 3, 0.25f, 0.5f));
    // Finger 5 was reported in a frame that is already closed, so the new frame repeats it as an
    // update at x = 100 before the landing.
    ASSERT_EQ(Kinds(land), (std::vector<int32_t>{SYS_WM_POINTERUPDATE, SYS_WM_POINTERDOWN}));
    EXPECT_EQ(land[0].pointer.id, 5);
    EXPECT_EQ(land[0].x, 100);
    EXPECT_EQ(land[1].pointer.id, 3);
    EXPECT_EQ(land[0].pointer.frame, land[1].pointer.frame);
    Flush();

    // Spread, and one finger lifts, in one pump.
    Translate(Finger(SDL_FINGERMOTION, 5, 0.9f, 0.5f));
    Translate(Finger(SDL_FINGERMOTION, 3, 0.1f, 0.5f));
    // The lift may not overtake the moves still waiting, so it first sends them as a frame of
    // their own. Four messages result: updates for 5 and 3 at x = 180 and 20, then in a new frame
    // an update for 5 and the up for 3.
    auto lift = Translate(Finger(SDL_FINGERUP, 3, 0.1f, 0.5f));
    ASSERT_EQ(Kinds(lift), (std::vector<int32_t>{SYS_WM_POINTERUPDATE, SYS_WM_POINTERUPDATE, SYS_WM_POINTERUPDATE,
                                                 SYS_WM_POINTERUP}));
    // The moves first, as a frame of their own...
    EXPECT_EQ(lift[0].pointer.frame, lift[1].pointer.frame);
    EXPECT_EQ(lift[0].pointer.id, 5);
    EXPECT_EQ(lift[0].x, 180);
    EXPECT_EQ(lift[1].pointer.id, 3);
    EXPECT_EQ(lift[1].x, 20);
    // ...then the lift, with the finger that stays.
    EXPECT_NE(lift[2].pointer.frame, lift[0].pointer.frame);
    EXPECT_EQ(lift[2].pointer.frame, lift[3].pointer.frame);
    EXPECT_EQ(lift[2].pointer.id, 5);
    EXPECT_EQ(lift[3].pointer.id, 3);
    // The lift already sent the moves, so the flush must not report them again.
    EXPECT_TRUE(Flush().empty());
    EXPECT_EQ(Kinds(Translate(Finger(SDL_FINGERUP, 5, 0.9f, 0.5f))), std::vector<int32_t>{SYS_WM_POINTERUP});
    Flush();

    // A tap within one pump: the landing and the lift are two frames.
    auto down = Translate(Finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f));
    // Two landings may share a frame, but a landing and a lift of the same finger may not, even
    // with no Flush between them.
    auto up = Translate(Finger(SDL_FINGERUP, 7, 0.5f, 0.5f));
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(Kinds(up), std::vector<int32_t>{SYS_WM_POINTERUP});
    EXPECT_NE(down[0].pointer.frame, up[0].pointer.frame);
}

TEST_F(WindowEvents, DroppedFilePathPassesThroughWhole) {
    // The path is 609 characters long, so a short fixed buffer on the way would cut it.
    std::string path = "/tmp/" + std::string(600, 'p') + ".png";
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.windowID = OURS;
    // The event borrows the string's own storage, so path must outlive the call and the translator
    // must not free the pointer.
    e.drop.file = path.data();
    auto v = Translate(e);
    ASSERT_EQ(Kinds(v), std::vector<int32_t>{SYS_WM_DROPFILES});
    EXPECT_EQ(v[0].path, path);
}

TEST_F(WindowEvents, PressesTheSystemKeepsForTheFrameBecomeFrameMessages) {
    // The hit test event itself says neither where the press was nor on what part, so the code and
    // position have to be noted just before it. The time, in milliseconds, comes from the event.
    auto press = [](int code, int x, uint32_t time) {
        SysEvent_NoteHitTest(code, x, 5);
        SDL_Event e = WindowEvent(SDL_WINDOWEVENT_HIT_TEST);
        e.common.timestamp = time;
        return Translate(e);
    };
    auto first = press(SYS_HT_CAPTION, 100, 1000);
    ASSERT_EQ(Kinds(first), std::vector<int32_t>{SYS_WM_NCLBUTTONDOWN});
    EXPECT_EQ(first[0].a, SYS_HT_CAPTION);
    // 200 milliseconds later and one pixel away makes a pair. The second press is still sent as a
    // plain press, ahead of the double click.
    auto second = press(SYS_HT_CAPTION, 101, 1200);
    ASSERT_EQ(Kinds(second), (std::vector<int32_t>{SYS_WM_NCLBUTTONDOWN, SYS_WM_NCLBUTTONDBLCLK}));
    EXPECT_EQ(second[1].a, SYS_HT_CAPTION);
    // A third press does not pair with the second.
    EXPECT_EQ(Kinds(press(SYS_HT_CAPTION, 101, 1300)), std::vector<int32_t>{SYS_WM_NCLBUTTONDOWN});
    // Too slow, too far, or another part of the frame: no double click.
    EXPECT_EQ(press(SYS_HT_CAPTION, 100, 5000).size(), 1u);
    // Each press here becomes the one the next is measured against. Exactly SYS_DOUBLE_CLICK_TIME
    // after the last one is already too late.
    EXPECT_EQ(press(SYS_HT_CAPTION, 100, 5000 + SYS_DOUBLE_CLICK_TIME).size(), 1u);
    // In time at 100 milliseconds, but 100 pixels away.
    EXPECT_EQ(press(SYS_HT_CAPTION, 200, 5100 + SYS_DOUBLE_CLICK_TIME).size(), 1u);
    // In time and at the same place, but on the top edge instead of the caption.
    EXPECT_EQ(press(SYS_HT_TOP, 200, 5200 + SYS_DOUBLE_CLICK_TIME).size(), 1u);
}

}  // namespace
