// SDL events to window messages.
//
// The window procedure reads the messages of the system the program was
// written for, so this file rebuilds what that system adds on its own: a
// character for the control keys, one pointer stream in which the first
// pressed button opens and the last released one closes a contact, touch
// contacts reported together per input frame, the application commands of
// media keys, and a caption double click that the window system never shows
// the program. Text from the system is read only within its event's bytes.
#include <SDL.h>
#include <string.h>

#include "sys/sys_window.h"
#include "sys/sys_window_local.h"

namespace {

enum { MAX_FINGERS = 16, TEXT_UNITS = SDL_TEXTEDITINGEVENT_TEXT_SIZE + 1 };

struct finger_t {
    int64_t id;
    int32_t x;
    int32_t y;
    int32_t moved;     // moved since it was last reported
    int32_t reported;  // has a message in the open input frame
};

struct translate_t {
    int32_t buttons;       // mouse buttons held, SYS_POINTER_*
    int32_t composing;     // an input method composition is open
    int32_t ime_off;       // compositions are not shown: text comes as characters
    finger_t fingers[MAX_FINGERS];
    int32_t finger_count;
    int32_t frame;         // the open input frame of the touch contacts
    int32_t frame_used;    // a landing or a lift is in it
    char16_t text[TEXT_UNITS];
    // The last hit test and the last press on the frame.
    int32_t hit_code;
    int32_t hit_x;
    int32_t hit_y;
    int32_t press_code;
    uint32_t press_time;
    int32_t press_x;
    int32_t press_y;
    int32_t press_valid;
};

translate_t t;

// UTF-8 of at most `size` bytes to UTF-16; every byte that does not start a
// valid sequence becomes U+FFFD. Returns the units written (terminator not
// counted).
int DecodeText(char16_t *out, int capacity, const char *text, size_t size) {
    const unsigned char *s = (const unsigned char *)text;
    size_t n = strnlen(text, size);
    size_t i = 0;
    int count = 0;
    while (i < n && count < capacity - 1) {
        unsigned c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        int ok = len > 0 && i + (size_t)len <= n;
        for (int k = 1; ok && k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = 0;
            } else {
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
            ok = 0;
        }
        if (!ok) {
            out[count++] = 0xFFFD;
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            if (count + 2 > capacity - 1) {
                break;
            }
            cp -= 0x10000;
            out[count++] = (char16_t)(0xD800 + (cp >> 10));
            out[count++] = (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out[count++] = (char16_t)cp;
        }
        i += (size_t)len;
    }
    out[count] = 0;
    return count;
}

struct writer_t {
    sys_msg_t *out;
    int max;
    int count;
    uint32_t time;
};

sys_msg_t *Add(writer_t *w, int32_t message) {
    if (w->count >= w->max) {
        return nullptr;
    }
    sys_msg_t *m = &w->out[w->count++];
    memset(m, 0, sizeof(*m));
    m->message = message;
    m->time = w->time;
    return m;
}

void AddSimple(writer_t *w, int32_t message, int32_t a) {
    sys_msg_t *m = Add(w, message);
    if (m) {
        m->a = a;
    }
}

void AddSize(writer_t *w, int32_t kind, int width, int height) {
    sys_msg_t *m = Add(w, SYS_WM_SIZE);
    if (m) {
        m->a = kind;
        m->x = width;
        m->y = height;
    }
}

void AddPointer(writer_t *w, int32_t message, int32_t type, int32_t id, int32_t x, int32_t y, int32_t buttons) {
    sys_msg_t *m = Add(w, message);
    if (m) {
        m->x = x;
        m->y = y;
        m->pointer.type = type;
        m->pointer.id = id;
        m->pointer.frame = t.frame;
        m->pointer.buttons = buttons;
    }
}

void WindowEvent(writer_t *w, const SDL_WindowEvent &e, int width, int height) {
    switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
        Add(w, SYS_WM_PAINT);
        break;
    case SDL_WINDOWEVENT_MOVED: {
        sys_msg_t *m = Add(w, SYS_WM_MOVE);
        if (m) {
            m->x = e.data1;
            m->y = e.data2;
        }
        break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        int kind = SysWindow_CurrentSizeKind();
        if (kind != SYS_SIZE_MINIMIZED) {
            AddSize(w, kind, e.data1, e.data2);
        }
        break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
        AddSize(w, SYS_SIZE_MINIMIZED, 0, 0);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        AddSize(w, SYS_SIZE_MAXIMIZED, width, height);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        AddSize(w, SYS_SIZE_RESTORED, width, height);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        AddSimple(w, SYS_WM_ACTIVATE, 1);
        Add(w, SYS_WM_SETFOCUS);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        AddSimple(w, SYS_WM_ACTIVATE, 0);
        Add(w, SYS_WM_KILLFOCUS);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        Add(w, SYS_WM_CLOSE);
        break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        Add(w, SYS_WM_DISPLAYCHANGE);
        break;
    case SDL_WINDOWEVENT_HIT_TEST: {
        // The system took this press for a move or a resize of the window.
        AddSimple(w, SYS_WM_NCLBUTTONDOWN, t.hit_code);
        int dx = t.hit_x - t.press_x, dy = t.hit_y - t.press_y;
        int near = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) <= 4;
        if (t.press_valid && t.press_code == t.hit_code && near &&
            (uint32_t)(w->time - t.press_time) < SYS_DOUBLE_CLICK_TIME) {
            AddSimple(w, SYS_WM_NCLBUTTONDBLCLK, t.hit_code);
            t.press_valid = 0;  // a third press starts a new pair
        } else {
            t.press_valid = 1;
            t.press_code = t.hit_code;
            t.press_time = w->time;
            t.press_x = t.hit_x;
            t.press_y = t.hit_y;
        }
        break;
    }
    default:
        break;
    }
}

int ButtonBit(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return SYS_POINTER_FIRST;
    case SDL_BUTTON_RIGHT:
        return SYS_POINTER_SECOND;
    case SDL_BUTTON_MIDDLE:
        return SYS_POINTER_THIRD;
    }
    return 0;
}

int AppCommandOfKey(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_AC_BACK:
        return SYS_APPCOMMAND_BROWSER_BACKWARD;
    case SDL_SCANCODE_AC_FORWARD:
        return SYS_APPCOMMAND_BROWSER_FORWARD;
    case SDL_SCANCODE_AC_HOME:
        return SYS_APPCOMMAND_BROWSER_HOME;
    case SDL_SCANCODE_UNDO:
        return SYS_APPCOMMAND_UNDO;
    case SDL_SCANCODE_AGAIN:
        return SYS_APPCOMMAND_REDO;
    case SDL_SCANCODE_CUT:
        return SYS_APPCOMMAND_CUT;
    case SDL_SCANCODE_COPY:
        return SYS_APPCOMMAND_COPY;
    case SDL_SCANCODE_PASTE:
        return SYS_APPCOMMAND_PASTE;
    case SDL_SCANCODE_HELP:
        return SYS_APPCOMMAND_HELP;
    default:
        return 0;
    }
}

// The character the system of the original program makes from a key that
// text input never reports: Backspace, Tab, Enter, Escape and Ctrl with a
// letter. 0 for any other key.
int ControlCharacter(SDL_Keycode sym, uint16_t mod) {
    switch (sym) {
    case SDLK_BACKSPACE:
        return 8;
    case SDLK_TAB:
        return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return 13;
    case SDLK_ESCAPE:
        return 27;
    default:
        break;
    }
    if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && sym >= SDLK_a && sym <= SDLK_z) {
        return (int)(sym - SDLK_a) + 1;
    }
    return 0;
}

void KeyEvent(writer_t *w, const SDL_KeyboardEvent &e) {
    int down = e.type == SDL_KEYDOWN;
    sys_msg_t *m = Add(w, down ? SYS_WM_KEYDOWN : SYS_WM_KEYUP);
    if (m) {
        m->a = e.keysym.sym;
        m->b = e.keysym.scancode;
        m->c = e.repeat ? 1 : 0;
    }
    if (!down) {
        return;
    }
    int c = ControlCharacter(e.keysym.sym, e.keysym.mod);
    if (c) {
        AddSimple(w, SYS_WM_CHAR, c);
    }
    int command = AppCommandOfKey(e.keysym.scancode);
    if (command && !e.repeat) {
        AddSimple(w, SYS_WM_APPCOMMAND, command);
    }
}

finger_t *FindFinger(int64_t id) {
    for (int i = 0; i < t.finger_count; i++) {
        if (t.fingers[i].id == id) {
            return &t.fingers[i];
        }
    }
    return nullptr;
}

void NextFrame(void) {
    t.frame++;
    t.frame_used = 0;
    for (int i = 0; i < t.finger_count; i++) {
        t.fingers[i].reported = 0;
    }
}

void ReportFinger(writer_t *w, finger_t *f) {
    AddPointer(w, SYS_WM_POINTERUPDATE, SYS_POINTER_TOUCH, (int32_t)f->id, f->x, f->y, SYS_POINTER_FIRST);
    f->moved = 0;
    f->reported = 1;
}

// Moves not reported yet make a frame of their own that holds every finger,
// older than whatever comes after them: a finger's last moves before it
// lifts are heard, and a landing frame does not mix with them.
void ReportMoves(writer_t *w) {
    int moved = 0;
    for (int i = 0; i < t.finger_count; i++) {
        moved |= t.fingers[i].moved;
    }
    if (!moved) {
        return;
    }
    if (t.frame_used) {
        NextFrame();
    }
    for (int i = 0; i < t.finger_count; i++) {
        ReportFinger(w, &t.fingers[i]);
    }
    NextFrame();
}

// A landing or a lift is reported as the system the program was written for
// reports it: in a frame that holds every other finger down as well, so a
// second finger landing later joins the first in one gesture and a lift
// leaves the fingers that stay. Fingers landing one after another with
// nothing between them share a frame.
void FingerEvent(writer_t *w, const SDL_TouchFingerEvent &e, int width, int height) {
    int32_t x = (int32_t)(e.x * (float)width);
    int32_t y = (int32_t)(e.y * (float)height);
    int32_t id = (int32_t)e.fingerId;
    finger_t *f = FindFinger(e.fingerId);
    if (e.type == SDL_FINGERMOTION) {
        if (f) {
            f->x = x;
            f->y = y;
            f->moved = 1;
        }
        return;
    }
    ReportMoves(w);
    int down = e.type == SDL_FINGERDOWN;
    if ((down && f) || (!down && f && f->reported)) {
        NextFrame();  // one contact changes at most once in a frame
    }
    // The fingers that stay come first: the landing then joins them.
    t.frame_used = 1;
    for (int i = 0; i < t.finger_count; i++) {
        if (&t.fingers[i] != f && !t.fingers[i].reported) {
            ReportFinger(w, &t.fingers[i]);
        }
    }
    if (down) {
        if (!f && t.finger_count < MAX_FINGERS) {
            f = &t.fingers[t.finger_count++];
            f->id = e.fingerId;
        }
        if (f) {
            f->x = x;
            f->y = y;
            f->moved = 0;
            f->reported = 1;
        }
        AddPointer(w, SYS_WM_POINTERDOWN, SYS_POINTER_TOUCH, id, x, y, SYS_POINTER_FIRST);
    } else {
        AddPointer(w, SYS_WM_POINTERUP, SYS_POINTER_TOUCH, id, x, y, 0);
        if (f) {
            *f = t.fingers[--t.finger_count];
        }
    }
}

}  // namespace

void SysEvent_NoteHitTest(int code, int x, int y) {
    t.hit_code = code;
    t.hit_x = x;
    t.hit_y = y;
}

void SysEvent_Reset(void) { memset(&t, 0, sizeof(t)); }

void Sys_SetImeEnabled(int on) {
    t.ime_off = !on;
    if (t.ime_off && t.composing) {
        t.composing = 0;
        if (SDL_WasInit(SDL_INIT_VIDEO)) {
            SDL_ClearComposition();
        }
    }
}

int Sys_TranslateEvent(const void *event, uint32_t window_id, int width, int height, sys_msg_t *out, int max) {
    const SDL_Event &e = *(const SDL_Event *)event;
    writer_t w = {out, max, 0, e.common.timestamp};
    switch (e.type) {
    case SDL_WINDOWEVENT:
        if (e.window.windowID == window_id) {
            WindowEvent(&w, e.window, width, height);
        }
        break;
    case SDL_DISPLAYEVENT:
        AddSimple(&w, SYS_WM_DISPLAYCHANGE, 1);
        break;
    case SDL_QUIT:
        Add(&w, SYS_WM_ENDSESSION);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (e.key.windowID == window_id) {
            KeyEvent(&w, e.key);
        }
        break;
    case SDL_TEXTINPUT:
        if (e.text.windowID == window_id) {
            int n = DecodeText(t.text, TEXT_UNITS, e.text.text, sizeof(e.text.text));
            if (t.composing) {
                t.composing = 0;
                sys_msg_t *m = Add(&w, SYS_WM_IME_RESULT);
                if (m) {
                    m->text = t.text;
                }
            } else {
                for (int i = 0; i < n; i++) {
                    AddSimple(&w, SYS_WM_CHAR, t.text[i]);
                }
            }
        }
        break;
    case SDL_TEXTEDITING:
        if (e.edit.windowID == window_id && !t.ime_off) {
            int n = DecodeText(t.text, TEXT_UNITS, e.edit.text, sizeof(e.edit.text));
            if (n > 0 && !t.composing) {
                t.composing = 1;
                Add(&w, SYS_WM_IME_STARTCOMPOSITION);
            }
            if (t.composing) {
                sys_msg_t *m = Add(&w, SYS_WM_IME_COMPOSITION);
                if (m) {
                    m->text = t.text;
                    m->b = e.edit.start;
                }
            }
            if (n == 0) {
                t.composing = 0;  // given up: text that follows is typed text
            }
        }
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.windowID == window_id && e.motion.which != SDL_TOUCH_MOUSEID) {
            AddPointer(&w, SYS_WM_POINTERUPDATE, SYS_POINTER_MOUSE, 1, e.motion.x, e.motion.y, t.buttons);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.windowID == window_id && e.button.which != SDL_TOUCH_MOUSEID) {
            int down = e.type == SDL_MOUSEBUTTONDOWN;
            if (e.button.button == SDL_BUTTON_X1 || e.button.button == SDL_BUTTON_X2) {
                if (down) {
                    AddSimple(&w, SYS_WM_APPCOMMAND,
                              e.button.button == SDL_BUTTON_X1 ? SYS_APPCOMMAND_BROWSER_BACKWARD
                                                               : SYS_APPCOMMAND_BROWSER_FORWARD);
                }
                break;
            }
            int bit = ButtonBit(e.button.button);
            if (!bit) {
                break;
            }
            int before = t.buttons;
            t.buttons = down ? (before | bit) : (before & ~bit);
            int32_t message = down ? (before ? SYS_WM_POINTERUPDATE : SYS_WM_POINTERDOWN)
                                   : (t.buttons ? SYS_WM_POINTERUPDATE : SYS_WM_POINTERUP);
            if (before != t.buttons) {
                AddPointer(&w, message, SYS_POINTER_MOUSE, 1, e.button.x, e.button.y, t.buttons);
            }
        }
        break;
    case SDL_MOUSEWHEEL:
        if (e.wheel.windowID == window_id && e.wheel.which != SDL_TOUCH_MOUSEID) {
            int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            // One notch is 120 as the program counts it; smooth wheels give
            // parts of a notch.
            int dy = (int)(e.wheel.preciseY * 120.0f) * flip;
            int dx = (int)(e.wheel.preciseX * 120.0f) * flip;
            if (dy) {
                sys_msg_t *m = Add(&w, SYS_WM_MOUSEWHEEL);
                if (m) {
                    m->a = dy;
                    m->x = e.wheel.mouseX;
                    m->y = e.wheel.mouseY;
                }
            }
            if (dx) {
                sys_msg_t *m = Add(&w, SYS_WM_MOUSEHWHEEL);
                if (m) {
                    m->a = dx;
                    m->x = e.wheel.mouseX;
                    m->y = e.wheel.mouseY;
                }
            }
        }
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        if (e.tfinger.windowID == 0 || e.tfinger.windowID == window_id) {
            FingerEvent(&w, e.tfinger, width, height);
        }
        break;
    case SDL_DROPFILE:
        if (e.drop.file && (e.drop.windowID == 0 || e.drop.windowID == window_id)) {
            sys_msg_t *m = Add(&w, SYS_WM_DROPFILES);
            if (m) {
                m->path = e.drop.file;
                SDL_GetMouseState(&m->x, &m->y);
            }
        }
        break;
    default:
        break;
    }
    return w.count;
}

int Sys_FlushTouchFrame(sys_msg_t *out, int max) {
    writer_t w = {out, max, 0, SDL_GetTicks()};
    ReportMoves(&w);
    if (t.frame_used) {
        NextFrame();
    }
    return w.count;
}
