// The text field: one line of UTF-16 text with a caret and a selection
// anchor, typed, pasted, composed by the input method, filtered, scrolled.
// What must never happen: an index that points past the text or into the
// middle of a surrogate pair, a character the field's filter refuses getting
// in by any road, or a password whose bullets and caret drift apart. Every
// change of the text goes through Insert and Delete, which keep the buffer
// terminated and large enough; every index is made valid by ValidIndex
// before it is stored; caret moves step over whole characters; the bullets
// are rebuilt from the text, one per character, whenever they are shown.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/color.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_input.h"
#include "win/win_keys.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"

// Counted in UTF-16 units with the terminator, so a new field holds 63 units before Reserve has to
// grow it.
#define FIELD_CAPACITY 64
// The blink counter runs from 0 to 799 and the caret is drawn while it is below BLINK_SHOWN.
// Setting the counter to 0 after an edit or a move therefore shows the caret at once.
#define BLINK_PERIOD 800
#define BLINK_SHOWN 400
#define KEYBOARD_CHECK_FRAMES 20
#define FIELD_CLIP_TAG 0x0046ED01u
#define BULLET 0x2022

// Filters of what may be typed or pasted.
#define FIELD_FILTERS (FIELD_8BIT | FIELD_NAME_CHARS | FIELD_HEX | FIELD_NUMBER)

// The letter keys of the editing shortcuts.
enum { KEY_C = KEY_A + 2, KEY_V = KEY_A + 21, KEY_X = KEY_A + 23 };
enum { MOD_SHIFT = 1, MOD_CONTROL = 2 };

static int IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static int IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Steps over whole characters of a UTF-16 text: a surrogate pair is one.
static int SplitsPair(const char16_t *s, int32_t i) { return i > 0 && IsLow(s[i]) && IsHigh(s[i - 1]); }

// Counts UTF-16 units, not characters, and is measured anew at each call. No length is stored, so
// writing a terminator at text[0] is all it takes to empty the field.
static int32_t Length(const i_field_t *f) { return Str_WideLength(f->text); }

// An index from 0 to the length, moved back to the start of a surrogate
// pair it would split.
static int32_t ValidIndex(const i_field_t *f, int32_t index) {
    int32_t length = Length(f);
    // With a text of one letter and one surrogate pair (length 3), -4 gives 0, 9 gives 3, and 2,
    // the middle of the pair, gives 1.
    index = index < 0 ? 0 : index > length ? length : index;
    if (index < length && SplitsPair(f->text, index)) {
        index--;
    }
    return index;
}


// Takes a bare string rather than a field, because HitTest steps through the shown text, which may
// be the bullets. Half a pair standing alone counts as one step.
static int32_t PrevBoundary(const char16_t *s, int32_t i) {
    if (i <= 0) {
        return 0;
    }
    return i - ((i >= 2 && IsLow(s[i - 1]) && IsHigh(s[i - 2])) ? 2 : 1);
}

static int32_t NextChar(const i_field_t *f, int32_t i) {
    int32_t length = Length(f);
    if (i >= length) {
        return length;
    }
    // Reading one unit past i is within the buffer: i is below the length, so at worst that unit
    // is the terminator, which is no low surrogate.
    return i + ((IsHigh(f->text[i]) && IsLow(f->text[i + 1])) ? 2 : 1);
}

static int32_t PrevChar(const i_field_t *f, int32_t i) { return PrevBoundary(f->text, i); }

// ---- the buffer ------------------------------------------------------------------

static void Reserve(i_field_t *f, int32_t length, int32_t n) {
    // The comparison is strict to leave room for the terminator. At capacity 64, 60 units plus 3
    // still fit, while 60 plus 4 do not and lead to a buffer of 128.
    if (length + n < f->capacity) {
        return;
    }
    int32_t capacity = 2;
    while (capacity <= length + n) {
        capacity *= 2;
    }
    // The buffer may move here, so a pointer into f->text taken before an insertion, such as the
    // one Shown returns, must not be used after it.
    f->text = (char16_t *)Heap_LockedRealloc(f->widget->heap, "i_field", 381, f->text,
                                             (int64_t)capacity * (int64_t)sizeof(char16_t));
    f->capacity = capacity;
}

// Takes n units of s, which needs no terminator but must not lie in the field's own buffer, since
// Reserve may move that. The index must be from 0 to the length. Caret and anchor are left as they
// were; the caller sets them afterwards.
static void Insert(i_field_t *f, int32_t at, const char16_t *s, int32_t n) {
    if (n <= 0) {
        return;
    }
    int32_t length = Length(f);
    Reserve(f, length, n);
    // The extra unit carries the terminator along. Inserting 2 units at 1 into "abcd" moves "bcd"
    // and its terminator, 4 units, from 1 to 3.
    memmove(f->text + at + n, f->text + at, (size_t)(length - at + 1) * sizeof(char16_t));
    memcpy(f->text + at, s, (size_t)n * sizeof(char16_t));
}

// Cuts a range that reaches past the end and ignores one that is empty or starts outside the text.
// Like Insert it leaves caret and anchor alone, and the capacity never shrinks.
static void Delete(i_field_t *f, int32_t at, int32_t n) {
    int32_t length = Length(f);
    if (at < 0 || n <= 0 || at >= length) {
        return;
    }
    if (at + n > length) {
        n = length - at;
    }
    // Deleting 2 units at 1 from "abcd" moves "d" and the terminator, 2 units, down to 1, leaving
    // "ad".
    memmove(f->text + at, f->text + at + n, (size_t)(length - at - n + 1) * sizeof(char16_t));
}

// The new text must not be the field's own buffer, because the first step empties it. Caret,
// anchor and composition still hold their old values afterwards, so the caller has to set them for
// the new text.
static void Replace(i_field_t *f, const char16_t *text) {
    f->text[0] = 0;
    Insert(f, 0, text, Str_WideLength(text));
}

static void SetCaretAndAnchor(i_field_t *f, int32_t index) {
    f->caret = f->anchor = ValidIndex(f, index);
}

// The anchor may lie on either side of the caret, so the range is sorted first: anchor 5 and caret
// 2 delete 2 to 5 and leave both at 2. Without a selection nothing is removed and the result is 0.
static int DeleteSelection(i_field_t *f) {
    int32_t from = f->anchor < f->caret ? f->anchor : f->caret;
    int32_t to = f->anchor < f->caret ? f->caret : f->anchor;
    Delete(f, from, to - from);
    SetCaretAndAnchor(f, from);
    return to > from;
}

static void CopySelection(const i_field_t *f) {
    int32_t from = f->anchor < f->caret ? f->anchor : f->caret;
    int32_t to = f->anchor < f->caret ? f->caret : f->anchor;
    // A password never leaves the field in the clear.
    if (to > from && !(f->flags & FIELD_PASSWORD)) {
        Win_ClipboardSetText(f->text + from, to - from);
    }
}

// The caret goes to the end rather than the start, so a later UpdateScroll brings the end of a
// long text into view.
static void SelectAll(i_field_t *f) {
    f->anchor = 0;
    f->caret = Length(f);
}

// The copy is what Ctrl+Z and Escape bring back. It is renewed when the focus arrives, when it is
// lost and after a spin that computes a number.
static void SaveRevert(i_field_t *f) { I_CopyText(f->revert, I_FIELD_REVERT, f->text); }

static void RestoreRevert(i_field_t *f) {
    Replace(f, f->revert);
    SelectAll(f);
    // The composition range referred to the text just replaced, so it is emptied along with it.
    f->composition_start = f->composition_end = 0;
}

// ---- what may be typed ----------------------------------------------------------------

static int Accepts(int32_t flags, char16_t c) {
    // Each filter flag that is set must let the unit through, so several flags together accept
    // only what they have in common. With none set, every unit passes.
    if ((flags & FIELD_8BIT) && c > 0xFF) {
        return 0;
    }
    int digit = c >= '0' && c <= '9';
    int letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The test against 0x7F has to come before strchr, which converts its argument to char: 0x0121
    // would otherwise be found as '!' (0x21).
    if ((flags & FIELD_NAME_CHARS) && !digit && !letter && (c > 0x7F || !strchr("!#$&()*+-./:=?@[]^_`{|}~", c))) {
        return 0;
    }
    if ((flags & FIELD_HEX) && !digit && c != '#' && !((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
        return 0;
    }
    // Only the characters are judged, not the shape of the number, so "1-2,," passes as well.
    if ((flags & FIELD_NUMBER) && !digit && c != ',' && c != '-' && c != '.') {
        return 0;
    }
    return 1;
}

// A text from outside (the clipboard, the input method) goes in whole or
// not at all.
static int AcceptsAll(int32_t flags, const char16_t *text) {
    // An empty text is accepted, so pasting one still deletes the selection in InsertAtCaret.
    for (; *text; text++) {
        if (!Accepts(flags, *text)) {
            return 0;
        }
    }
    return 1;
}

// ---- what is shown -------------------------------------------------------------------

// The text as shown: a password is one bullet per character, so a
// surrogate pair is one bullet and the bullets never run out.
static const char16_t *Shown(i_field_t *f) {
    // The result is either the text itself or the bullet buffer, so it holds until the text
    // changes or the bullets are rebuilt.
    if (!(f->flags & FIELD_PASSWORD)) {
        return f->text;
    }
    int32_t length = Length(f);
    // One bullet stands for at least one unit, so length + 1 units are enough. Taking the text's
    // capacity when that is larger saves a new allocation at each typed character.
    if (f->masked_capacity < length + 1) {
        f->masked_capacity = f->capacity > length + 1 ? f->capacity : length + 1;
        f->masked = (char16_t *)Heap_LockedRealloc(f->widget->heap, "i_field", 400, f->masked,
                                                   (int64_t)f->masked_capacity * (int64_t)sizeof(char16_t));
    }
    int32_t n = 0;
    for (int32_t i = 0; i < length; i = NextChar(f, i)) {
        f->masked[n++] = BULLET;
    }
    f->masked[n] = 0;
    return f->masked;
}

// Text index to shown index and back.
static int32_t ShownIndex(const i_field_t *f, int32_t index) {
    if (!(f->flags & FIELD_PASSWORD)) {
        return index;
    }
    // For a password of a letter, a surrogate pair and another letter, text index 3 (after the
    // pair) becomes bullet index 2.
    int32_t n = 0;
    for (int32_t i = 0; i < index; i = NextChar(f, i)) {
        n++;
    }
    return n;
}

static int32_t TextIndex(const i_field_t *f, int32_t shown) {
    if (!(f->flags & FIELD_PASSWORD)) {
        return ValidIndex(f, shown);
    }
    // The reverse walk: bullet index 2 of a letter, a pair and a letter leads back to text index
    // 3. NextChar stops at the length, so a count that is too large gives the end of the text.
    int32_t i = 0;
    for (int32_t n = 0; n < shown; n++) {
        i = NextChar(f, i);
    }
    return i;
}

// Measuring and painting both take their flags from here. If they used different ones, the caret,
// the selection and the pointer hits would no longer line up with the drawn text.
uint32_t I_FieldTextFlags(const i_field_t *f) {
    uint32_t flags = TF_CENTER_Y;
    if (f->flags & FIELD_MONOSPACE) {
        flags |= TF_MONO;
    }
    if (f->flags & FIELD_FONT_KOREAN) {
        flags |= TF_KOREAN;
    }
    if (f->flags & FIELD_FONT_CHINESE) {
        flags |= TF_CHINESE;
    }
    if (f->flags & FIELD_FONT_JAPANESE) {
        flags |= TF_JAPANESE;
    }
    // Without FIELD_FONT_AUTO the owner's choice stands. With it the keyboard language adds its
    // script and then the text's own script is added too; either one drops the monospace flag.
    if (!(f->flags & FIELD_FONT_AUTO)) {
        return flags;
    }
    switch (Win_GetKeyboardLanguage()) {
    case LANGUAGE_KOREAN:
        flags = (flags & ~TF_MONO) | TF_KOREAN;
        break;
    case LANGUAGE_CHINESE:
        flags = (flags & ~TF_MONO) | TF_CHINESE;
        break;
    case LANGUAGE_JAPANESE:
        flags = (flags & ~TF_MONO) | TF_JAPANESE;
        break;
    }
    uint32_t script = R_ScriptFlagsOf(f->text);
    if (script) {
        flags = (flags & ~TF_MONO) | script;
    }
    return flags;
}

// The x of a text index from the start of the text, in pixels.
static int32_t XOf(i_field_t *f, int32_t index) {
    // Scroll and inset are not included. A caller that draws adds the inset and subtracts the
    // scroll, as Paint does with its origin.
    return R_TextWidth(Shown(f), I_FieldTextFlags(f), ShownIndex(f, index));
}

static int32_t TextInset(const i_field_t *f) {
    return f->style == 2 ? 0 : f->style == 1 ? 2 * metric_field_inset : metric_field_inset;
}

static int FieldHasFocus(const i_field_t *f) { return WG_GetFocus() == f->widget; }

// Tied to the focus, so the room left for the text changes when the focus comes or goes.
static int SpinButtonsShown(const i_field_t *f) { return (f->flags & FIELD_SPIN_BUTTONS) && FieldHasFocus(f); }

// What the buttons at the right end take from the text's room.
static int32_t RightInset(const i_field_t *f) {
    // Spin buttons go before the clear button: a focused field that has both gives up only the
    // spin width.
    if (SpinButtonsShown(f)) {
        return metric_field_spin_width;
    }
    return (f->flags & FIELD_CLEAR_BUTTON) ? metric_field_clear_width : 0;
}

// The caret index under the pointer x of the content box: the largest
// index whose x, less half the advance of the character before it, is not
// right of the pointer. An index inside a surrogate pair answers as the
// index after the pair, so it is never the result.
static int32_t HitTest(i_field_t *f, int32_t x) {
    const char16_t *shown = Shown(f);
    uint32_t flags = I_FieldTextFlags(f);
    // Turns the pointer's x into a distance from the start of the text, undoing the scroll and the
    // inset that Paint applies.
    int32_t xt = x + f->scroll - TextInset(f);
    int32_t shown_length = ShownIndex(f, Length(f));
    int32_t lo = 0, hi = shown_length;  // lo is accepted
    while (lo < hi) {
        // Rounding up is what lets the search end: with lo 0 and hi 1 it tries 1, while rounding
        // down would try 0, accept it and repeat without end.
        int32_t m = (lo + hi + 1) / 2;
        int32_t end = m < shown_length && SplitsPair(shown, m) ? m + 1 : m;
        int32_t at = R_TextWidth(shown, flags, end);
        int32_t before = R_TextWidth(shown, flags, PrevBoundary(shown, end));
        // With characters 10 pixels wide, index 2 has its x at 20 and is accepted from 15 on. A
        // pointer at 14 therefore gives index 1 and one at 15 gives index 2.
        if (xt >= at - (at - before) / 2) {
            lo = m;
        } else {
            hi = m - 1;
        }
    }
    // The search ran over shown indices, so for a password the result is a count of bullets that
    // must be turned back into a text index.
    return TextIndex(f, lo);
}

// Keeps the caret at least one step away from both edges of the room, and has to be called after
// each change of text or caret. The layout is brought up to date first because the width is read
// from it.
static void UpdateScroll(i_field_t *f) {
    if (!(f->flags & FIELD_SCROLL)) {
        f->scroll = 0;
        return;
    }
    WG_UpdateLayout(f->widget);
    int32_t w = f->widget->size[WG_BOX_CONTENT].width - RightInset(f);
    int32_t step = w / 4 < metric_field_scroll_step ? w / 4 : metric_field_scroll_step;
    // With a step of 0 the second loop below would never move the scroll and never end.
    if (step < 1) {
        return;  // no room to show a caret in
    }
    int32_t caret_x = XOf(f, f->caret);
    // The left margin gives way at the start of the text, where the scroll is already 0.
    while (caret_x - f->scroll < step && f->scroll > 0) {
        f->scroll = f->scroll - step > 0 ? f->scroll - step : 0;
    }
    // In a room of 100 with a step of 25, a caret at 90 exceeds 75, so the scroll becomes 25 and
    // the caret shows at 65. As a step is at most a quarter of the room, this cannot push the
    // caret back into the left margin.
    while (caret_x - f->scroll > w - step) {
        f->scroll += step;
    }
}

static void SendCommand(i_field_t *f, int32_t command) {
    // Command 0 means the owner did not ask to be told. The message carries the field's own buffer
    // and its capacity, not a copy. The scroll is brought up to date in either case.
    if (command && f->notify) {
        WG_Send(f->notify, command, 0, f->capacity, f->text);
    }
    UpdateScroll(f);
}

// Hex wins over number when both flags are set. Kinds 2 and 3 are the ones for which
// OnScreenKeyboardShown also asks the keypad hook.
static int32_t KeyboardKind(const i_field_t *f) { return (f->flags & FIELD_HEX) ? 3 : (f->flags & FIELD_NUMBER) ? 2 : 1; }

static void AskForKeyboard(i_field_t *f, int32_t cause) {
    // Only a pen or a touch whose own flag is set asks for the keyboard; focus given by any other
    // cause leaves the kind as it is.
    if ((cause == WG_DEVICE_PEN && (f->flags & FIELD_KEYBOARD_PEN)) ||
        (cause == WG_DEVICE_TOUCH && (f->flags & FIELD_KEYBOARD_TOUCH))) {
        f->widget->keyboard_kind = KeyboardKind(f);
    }
}

// ---- editing ------------------------------------------------------------------------

static int IsBoundary(const i_field_t *f, char16_t c) {
    // A password's bullets have no words.
    return !(f->flags & FIELD_PASSWORD) && (c == ' ' || c == '@');
}

// Skips the separators left of the caret first and then the word. In "foo bar", 7 goes to 4 and 4
// goes to 0. In a password nothing separates words, so the step goes to the start.
static int32_t PrevWord(const i_field_t *f, int32_t i) {
    while (i > 0 && IsBoundary(f, f->text[i - 1])) {
        i = PrevChar(f, i);
    }
    while (i > 0 && !IsBoundary(f, f->text[i - 1])) {
        i = PrevChar(f, i);
    }
    return i;
}

// Takes the opposite order to PrevWord, first the rest of the word and then the separators, so
// both stop at the start of a word. In "foo bar", 0 goes to 4 and 4 to the end, 7.
static int32_t NextWord(const i_field_t *f, int32_t i) {
    int32_t length = Length(f);
    while (i < length && !IsBoundary(f, f->text[i])) {
        i = NextChar(f, i);
    }
    while (i < length && IsBoundary(f, f->text[i])) {
        i = NextChar(f, i);
    }
    return i;
}

static int32_t CaretLeft(const i_field_t *f, int control) { return control ? PrevWord(f, f->caret) : PrevChar(f, f->caret); }

static int32_t CaretRight(const i_field_t *f, int control) { return control ? NextWord(f, f->caret) : NextChar(f, f->caret); }

// The selection must go first: that puts the caret at the start of the deleted range, which is
// where the insertion belongs. No filter is applied here, so callers test the text beforehand.
static void InsertAtCaret(i_field_t *f, const char16_t *s, int32_t n) {
    DeleteSelection(f);
    Insert(f, f->caret, s, n);
    SetCaretAndAnchor(f, f->caret + n);
}

// A character typed. A surrogate pair arrives as two units: the high half
// waits for the low one, and a half without its partner is dropped.
static void TypeUnit(i_field_t *f, int32_t a) {
    char16_t c = (char16_t)a;
    if (IsHigh(c)) {
        // A refused high half stores 0, which makes the low half that follows count as one without
        // a partner, so the whole pair is dropped.
        f->pending_high = Accepts(f->flags, c) ? c : 0;
        return;
    }
    char16_t unit[2] = {c, 0};
    int32_t n = 1;
    if (IsLow(c)) {
        if (!f->pending_high) {
            return;
        }
        unit[0] = f->pending_high;
        unit[1] = c;
        n = 2;
    }
    // Cleared for any unit that gets this far, so a high half followed by an ordinary character is
    // forgotten and cannot join a later low half.
    f->pending_high = 0;
    if (!Accepts(f->flags, c)) {
        return;
    }
    InsertAtCaret(f, unit, n);
    f->blink = 0;
    UpdateScroll(f);
}

static void Paste(i_field_t *f) {
    const char16_t *text = Win_ClipboardGetText();
    // Tested before InsertAtCaret, so a refused paste leaves the selection as well as the text
    // untouched.
    if (!AcceptsAll(f->flags, text)) {
        return;
    }
    InsertAtCaret(f, text, Str_WideLength(text));
    UpdateScroll(f);
}

static void Spin(i_field_t *f, int up) {
    if (!FieldHasFocus(f)) {
        WG_SetFocus(f->widget, 0);
    }
    char narrow[256];
    Str_WideToNarrow(narrow, f->text, sizeof(narrow));
    char16_t spun[256];
    // The float flag is looked at first and wins if both are set. Text that is no number counts as
    // 0, so spinning an empty integer field up gives 1.
    if (f->flags & FIELD_SPIN_FLOAT) {
        float value = Str_ToFloat(narrow) + (up ? 1.0f : -1.0f);
        MT_SnPrintfWide(spun, 256, u"%f", (double)value);
    } else if (f->flags & FIELD_SPIN_INT) {
        long long value = strtoll(narrow, nullptr, 10) + (up ? 1 : -1);
        // The sum is made in 64 bits so that it can pass the 32-bit range and be cut: 2147483647
        // spun up stays 2147483647 instead of wrapping to a negative number.
        value = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
        MT_SnPrintfWide(spun, 256, u"%i", (int32_t)value);
    } else {
        // Without a numeric flag the field leaves the meaning of the step to the owner and does
        // not change its text itself.
        SendCommand(f, up ? f->spin_up_command : f->spin_down_command);
        f->blink = 0;
        return;
    }
    Replace(f, spun);
    // A spun number is handed over at once through the command for a lost focus, although the
    // field keeps the focus. The new value then becomes the one Escape goes back to.
    SendCommand(f, f->focus_lost_command);
    SelectAll(f);
    SaveRevert(f);
    f->blink = 0;
    UpdateScroll(f);
}

static void Clear(i_field_t *f) {
    f->text[0] = 0;
    // All four indices go to 0 with the text, since none may point past it. The revert copy is
    // kept, so Ctrl+Z can still bring back what was cleared.
    f->caret = f->anchor = f->composition_start = f->composition_end = 0;
    f->blink = 0;
    SendCommand(f, f->clear_command);
}

// ---- keys ------------------------------------------------------------------------------

static void MoveCaret(i_field_t *f, int32_t index, int extend) {
    // The step starts from the caret, not from the edge of a selection. With extend the anchor
    // stays and the range between the two is selected; without it any selection collapses onto the
    // new caret.
    f->caret = ValidIndex(f, index);
    if (!extend) {
        f->anchor = f->caret;
    }
}

// Three ways out: shortcuts with Control return early, the keys handled in the switch mostly end
// in the shared blink reset and scroll update, and Escape and unknown keys return without them.
static void Key(i_field_t *f, int32_t key, int32_t state) {
    int32_t modifiers = Win_GetModifiers();
    int control = (modifiers & MOD_CONTROL) != 0, shift = (modifiers & MOD_SHIFT) != 0;
    // A held key repeats moves and deletions. Enter, Tab and Escape test for the press alone, so
    // holding them acts once.
    int act = state == KEY_PRESS || state == KEY_REPEAT;
    if (control && act && (key == KEY_A || key == KEY_C || key == KEY_X || key == KEY_V || key == KEY_Z)) {
        if (key == KEY_A) {
            // What is typed next replaces the whole text, wherever a click
            // left the caret. Only the press selects: an owner that takes
            // the press for a meaning of its own (the console copies its
            // lines) keeps the field's text as it was while the keys are held.
            if (state == KEY_PRESS) {
                SelectAll(f);
                f->blink = 0;
                UpdateScroll(f);
            }
        } else if (key == KEY_C) {
            CopySelection(f);
        } else if (key == KEY_X) {
            if (!(f->flags & FIELD_PASSWORD)) {  // a cut password would be lost, not moved
                CopySelection(f);
                DeleteSelection(f);
                UpdateScroll(f);
            }
        } else if (key == KEY_V) {
            Paste(f);
        } else {
            RestoreRevert(f);
            UpdateScroll(f);
        }
        return;
    }
    switch (key) {
    case KEY_UP:
    case KEY_DOWN:
        if (act) {
            // Sent to the field itself as the command its plus and minus buttons carry, so keys
            // and buttons share the one path through Spin.
            WG_Send(f->widget, key == KEY_UP ? FIELD_CMD_SPIN_UP : FIELD_CMD_SPIN_DOWN, 0, 0, nullptr);
        }
        break;
    case KEY_LEFT:
    case KEY_RIGHT:
        if (act) {
            MoveCaret(f, key == KEY_LEFT ? CaretLeft(f, control) : CaretRight(f, control), shift);
        }
        break;
    case KEY_HOME:
    case KEY_END:
        if (act) {
            MoveCaret(f, key == KEY_HOME ? 0 : Length(f), shift);
        }
        break;
    case KEY_DELETE:
    case KEY_BACKSPACE:
        if (!act) {
            return;
        }
        // With "abc" and the caret at 1, Delete moves the anchor to 2 and DeleteSelection then
        // removes "b". An existing selection is deleted as it is, without taking a neighbour
        // along.
        if (f->anchor == f->caret) {
            // The character (or word) beside the caret becomes the selection.
            f->anchor = key == KEY_DELETE ? CaretRight(f, control) : CaretLeft(f, control);
        }
        DeleteSelection(f);
        break;
    case KEY_ENTER:
        if (state == KEY_PRESS) {
            // The owner gets the text before the focus is given up, so focus handling cannot come
            // in between.
            SendCommand(f, f->enter_command);
            WG_ClearFocus(f->widget, 0);
        }
        break;
    case KEY_TAB:
        if (state == KEY_PRESS && f->tab_root) {
            // Shift steps back through the cycle. If no widget is found for the index, nothing is
            // sent and the focus stays here.
            int32_t step = Win_IsKeyDown(KEY_SHIFT) ? -1 : 1;
            widget_t *next = WG_FindByTabIndex(f->tab_root, f->tab_index + step);
            if (next) {
                // Tab keeps what was typed: a field whose focus loss does
                // not hand its text over hands it over as Return would,
                // before the field it leaves shows its value again.
                if (!f->focus_lost_command && Str_WideCompare(f->text, f->revert) != 0) {
                    SendCommand(f, f->enter_command);
                }
                WG_SetFocus(next, 0);
            }
        }
        break;
    case KEY_ESCAPE:
        if (state == KEY_PRESS) {
            // The old text is restored first, so the escape command further down hands over the
            // restored text and not what was being typed.
            RestoreRevert(f);
            WG_ClearFocus(f->widget, WG_FOCUS_SILENT);
            if (f->escape_command && f->notify) {
                WG_Send(f->notify, f->escape_command, 0, f->capacity, f->text);
            }
        }
        return;
    default:
        return;
    }
    f->blink = 0;
    UpdateScroll(f);
}

// ---- input method -------------------------------------------------------------------

static int32_t Clamped(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static void ImeStart(i_field_t *f) {
    // The composition starts out as the selected range, so the first composed text replaces the
    // selection. With nothing selected the range is empty at the caret.
    f->composition_start = f->anchor < f->caret ? f->anchor : f->caret;
    f->composition_end = f->anchor < f->caret ? f->caret : f->anchor;
    WG_UpdateLayout(f->widget);
    const wg_rect_t *content = &f->widget->rect[WG_BOX_CONTENT];
    win_ime_anchor.x = content->x0 + XOf(f, f->caret);
    win_ime_anchor.y = content->y0;
    win_ime_anchor.height = content->y1 - content->y0;
}

// The composition replaces its range from the first changed character on.
static void ImeCompose(i_field_t *f, int32_t first, int32_t cursor, const char16_t *text) {
    // The stored range is cut to the present length before use, as the text may have changed since
    // the last composition message.
    int32_t length = Length(f);
    int32_t start = Clamped(f->composition_start, 0, length);
    int32_t end = Clamped(f->composition_end, start, length);
    int32_t n = Str_WideLength(text);
    first = Clamped(first, 0, n);
    // With start 2, end 5, a text of 4 units and first 1, from is 3: units 3 to 5 are deleted, the
    // last 3 units go in and the composition then ends at 6, which is start plus 4.
    int32_t from = Clamped(start + first, start, end);
    Delete(f, from, end - from);
    Insert(f, from, text + first, n - first);
    f->composition_start = start;
    f->composition_end = from + (n - first);
    // The cursor counts from the start of the composition and is held within its text. Setting the
    // anchor too keeps the composition from showing as a selection.
    SetCaretAndAnchor(f, start + Clamped(cursor, 0, n));
    UpdateScroll(f);
}

static void ImeResult(i_field_t *f, const char16_t *text) {
    int32_t length = Length(f);
    int32_t start = Clamped(f->composition_start, 0, length);
    int32_t end = Clamped(f->composition_end, start, length);
    // The composed text is removed whether or not the result is accepted, so a refused result
    // leaves nothing of the composition behind.
    Delete(f, start, end - start);
    int32_t n = AcceptsAll(f->flags, text) ? Str_WideLength(text) : 0;
    Insert(f, start, text, n);
    // An empty range behind the inserted text ends the composition: Paint marks it only while the
    // end lies beyond the start.
    f->composition_start = f->composition_end = start + n;
    SetCaretAndAnchor(f, start + n);
    UpdateScroll(f);
}

// ---- think and paint ----------------------------------------------------------------------

// Spin button sizes stay even at the small scales and odd at the large
// ones, so the plus and the minus split the field's height evenly.
static int32_t SpinRounded(int32_t v) {
    // Both branches round up by at most one: 7 becomes 8 at scale level 2, and 8 becomes 9 at
    // level 3.
    int odd = v & 1;
    if (win_scale_level <= 2) {
        return odd ? v + 1 : v;
    }
    return odd ? v : v + 1;
}

// May be null, which counts as no keypad; it is tested before the call and asked only for keyboard
// kinds 2 and 3.
int32_t (*i_field_keypad_open)(void);

// A keyboard the person dismissed is asked for again at the next press:
// the kind goes back to none while none shows.
static int OnScreenKeyboardShown(const widget_t *w) {
    int keypad = (w->keyboard_kind == 2 || w->keyboard_kind == 3) && i_field_keypad_open && i_field_keypad_open();
    return keypad || Win_IsInputPaneShown();
}

static void Think(i_field_t *f, int32_t ms) {
    widget_t *w = f->widget;
    int focused = FieldHasFocus(f);
    // Asked only on every twentieth frame and only while focused, so a dismissed keyboard may go
    // unnoticed for a few frames.
    if (focused && win_frame_count % KEYBOARD_CHECK_FRAMES == 0 && !OnScreenKeyboardShown(w)) {
        w->keyboard_kind = 0;
    }
    WG_UpdateLayout(w);
    // One value serves as the bottom of the plus and the top of the minus, so the two buttons meet
    // without a gap. The layout is updated just before because the height is read from it.
    int32_t half = SpinRounded(w->size[WG_BOX_CONTENT].height / 2);
    WG_SetBottom(f->plus->widget, WG_EDGE_TOP, half);
    WG_SetTop(f->minus->widget, WG_EDGE_TOP, half);
    int spin = SpinButtonsShown(f);
    f->plus->widget->visible = f->minus->widget->visible = spin;
    f->clear->widget->visible = (f->flags & FIELD_CLEAR_BUTTON) != 0;
    const char *frame = f->valid ? "#606060" : "#EE6060";
    WG_SetFrameColorHex(w, frame);
    WG_SetFrameColorHex(f->plus->widget, frame);
    WG_SetFrameColorHex(f->minus->widget, frame);
    // The clear button looks bright while there is text to clear and dim when the field is empty.
    r_color_t tint = I_HexColor(f->text[0] ? "#EEEEEE" : "#666666");
    f->clear->tint[0] = tint.r;
    f->clear->tint[1] = tint.g;
    f->clear->tint[2] = tint.b;
    // The remainder keeps the counter within one period however long the frame took: 790 plus 20
    // goes on at 10.
    f->blink = (f->blink + ms) % BLINK_PERIOD;
}

static void Paint(i_field_t *f) {
    widget_t *w = f->widget;
    int32_t width = w->size[WG_BOX_CONTENT].width, height = w->size[WG_BOX_CONTENT].height;
    int32_t g = TextInset(f);
    int32_t text_height = height - 2 * g;
    int32_t right = RightInset(f);
    const char16_t *shown = Shown(f);
    uint32_t flags = I_FieldTextFlags(f);
    R_PushClip(FIELD_CLIP_TAG);
    // The clip is narrowed only when the text is wider than its room or is scrolled; otherwise
    // nothing reaches the buttons or the edge.
    if (R_TextWidth(shown, flags, ShownIndex(f, Length(f))) > width - right || f->scroll != 0) {
        const wg_rect_t *content = &w->rect[WG_BOX_CONTENT];
        const wg_rect_t *clip = &w->clip[WG_BOX_CONTENT];
        // Takes whichever edge lies further left, the room before the buttons or the clip already
        // in force, so the text never shows outside the field's visible part.
        int32_t x1 = content->x1 - right < clip->x1 ? content->x1 - right : clip->x1;
        r_rect_t r = {clip->x0, clip->y0, x1, clip->y1};
        R_SetClip(&r);
    }
    // The x of text index 0. It turns negative once the scroll exceeds the inset, and adding it to
    // an XOf result gives the place to draw.
    int32_t origin = g - f->scroll;
    int32_t from = f->anchor < f->caret ? f->anchor : f->caret;
    int32_t to = f->anchor < f->caret ? f->caret : f->anchor;
    if (to > from) {
        int32_t x0 = origin + XOf(f, from), x1 = origin + XOf(f, to);
        int32_t radius = f->style == 2 ? 0 : metric_field_radius - metric_field_line;
        r_color_t selection = I_HexColor("#3E6699");
        R_DrawRoundedRect(x0, g, x1 - x0, text_height, radius, radius, radius, radius, &selection, &selection, 1.0f,
                          0);
    }
    int korean_block = 0;
    if (f->composition_end > f->composition_start) {
        int32_t x0 = origin + XOf(f, f->composition_start), x1 = origin + XOf(f, f->composition_end);
        // True when the composition is exactly one character and the keyboard is Korean. That
        // character gets a filled block, which also takes the caret's place; other compositions
        // are underlined.
        korean_block = NextChar(f, f->composition_start) == f->composition_end &&
                       Win_GetKeyboardLanguage() == LANGUAGE_KOREAN;
        if (korean_block) {
            r_color_t red = I_HexColor("#FF0000");
            R_DrawRect(x0, g, x1 - x0, text_height, &red, 1.0f);
        } else {
            r_color_t white = {1, 1, 1};
            R_DrawRect(x0, g + text_height - metric_field_line, x1 - x0, metric_field_line, &white, 1.0f);
        }
    }
    // The placeholder is placed by the inset alone, without the scroll. Selection and composition
    // marks were drawn before this point so that the text lies on top of them.
    if (!f->text[0] && f->placeholder[0]) {
        r_color_t grey = I_HexColor("#666666");
        R_DrawText(g, g, width, text_height, &grey, 1.0f, f->placeholder, flags);
    } else {
        r_color_t color = w->enabled ? r_color_t{1, 1, 1} : I_HexColor("#888888");
        // The box starts further left by the scroll, so its width grows by the same amount to keep
        // its right end in place.
        R_DrawText(origin, g, width + f->scroll, text_height, &color, 1.0f, shown, flags);
    }
    // The caret needs the field's focus, the system's focus, an enabled widget and the shown part
    // of the blink, so a window in the background shows none.
    if (FieldHasFocus(f) && Win_HasSystemFocus() && w->enabled && f->blink < BLINK_SHOWN && !korean_block) {
        int32_t inset = f->style == 2 ? 0 : metric_field_line;
        r_color_t white = {1, 1, 1};
        R_DrawRect(origin + XOf(f, f->caret), g + inset, 1, text_height - 2 * inset, &white, 1.0f);
    }
    R_PopClip(FIELD_CLIP_TAG);
}

// ---- the handler -------------------------------------------------------------------------

int32_t I_FieldProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_field_t *f = I_DATA(i_field_t, widget);
    // The widget has this handler from I_CreateWidget on, but its field only after I_AttachData,
    // so a message in between finds no data.
    if (!f) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_KEY:
        if (widget->enabled) {
            Key(f, a, b);
        }
        break;
    case MSG_CHAR:
        // Control characters and 127 are not typed; editing keys such as Backspace and Enter act
        // through MSG_KEY instead.
        if (a >= 32 && a != 127 && widget->enabled) {
            TypeUnit(f, a);
        }
        break;
    case MSG_IME_START:
        ImeStart(f);
        break;
    case MSG_IME_COMPOSE:
        ImeCompose(f, a, b, p ? (const char16_t *)p : u"");
        break;
    case MSG_IME_RESULT:
        ImeResult(f, p ? (const char16_t *)p : u"");
        break;
    case MSG_POINTER_DOWN: {
        int32_t device = p ? ((const wg_pointer_t *)p)->device : 0;
        f->focus_cause = device;
        // A press that brings the focus only places the caret. Dragging selects only after a press
        // on a field that was already focused.
        if (FieldHasFocus(f)) {
            AskForKeyboard(f, device);
            f->selecting = 1;
        } else {
            WG_SetFocus(widget, device);
            f->selecting = 0;
        }
        SetCaretAndAnchor(f, HitTest(f, a));
        f->blink = 0;
        UpdateScroll(f);
        break;
    }
    case MSG_POINTER_DRAG:
        if (f->selecting) {
            // Only the caret follows the pointer. The anchor stays where the press put it, and the
            // range between them is the selection.
            f->caret = HitTest(f, a);
            UpdateScroll(f);
        }
        break;
    case MSG_DESTROY:
        Heap_LockedFree(f->text);
        f->text = nullptr;
        // The bullet buffer exists only if a password has been shown, while the text is allocated
        // with the field.
        if (f->masked) {
            Heap_LockedFree(f->masked);
            f->masked = nullptr;
        }
        break;
    case MSG_THINK:
        Think(f, a);
        break;
    case MSG_FOCUS_IN:
        f->focus_cause = a;
        AskForKeyboard(f, a);
        SendCommand(f, f->focus_in_command);
        // A filtered field keeps the input method off: its compositions
        // would bring in what the filter refuses.
        Win_AssociateIme((f->flags & FIELD_FILTERS) == 0);
        // Taken after the owner's command, so Escape goes back to the text as that command left
        // it.
        SaveRevert(f);
        SelectAll(f);
        f->blink = 0;
        UpdateScroll(f);
        break;
    case MSG_FOCUS_LOST:
        SendCommand(f, f->focus_lost_command);
        // The text just handed over becomes the new one to go back to.
        SaveRevert(f);
        break;
    case MSG_FOCUS_OUT:
        widget->keyboard_kind = 0;
        SendCommand(f, f->focus_out_command);
        Win_AssociateIme(0);
        // Everything that makes sense only with the focus is dropped here: the selection
        // collapses, the composition ends and a waiting high surrogate is forgotten, so it cannot
        // pair with a unit typed at the next visit.
        f->anchor = f->caret;
        f->focus_cause = 0;
        f->composition_start = f->composition_end = 0;
        f->pending_high = 0;
        break;
    case MSG_PAINT:
        Paint(f);
        break;
    case FIELD_CMD_SPIN_UP:
    case FIELD_CMD_SPIN_DOWN:
        Spin(f, message == FIELD_CMD_SPIN_UP);
        break;
    case FIELD_CMD_CLEAR:
        Clear(f);
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- creation and the owner's calls ---------------------------------------------------------

static i_icon_t *SpinButton(widget_t *field, const char *picture, int32_t command, int32_t width) {
    i_icon_t *icon = I_CreateIcon(field, R_GetMedia(picture), ICON_CENTER_X | ICON_CENTER_Y, 0);
    // With the field as target and one of its own commands as id, the icon's command ends up in
    // I_FieldProc.
    icon->widget->command_target = field;
    icon->widget->command_id = command;
    WG_SetLeft(icon->widget, WG_EDGE_RIGHT, width);
    return icon;
}

static void SpinLook(i_icon_t *icon, int bottom_band) {
    widget_t *w = icon->widget;
    r_color_t tint = I_HexColor("#EEEEEE");
    icon->tint[0] = tint.r;
    icon->tint[1] = tint.g;
    icon->tint[2] = tint.b;
    w->frame_width[WG_SIDE_LEFT] = 1;
    // Only the plus asks for this line, which divides it from the minus below.
    w->frame_width[WG_SIDE_BOTTOM] = bottom_band ? 1 : 0;
    WG_InvalidateLayout(w);
    I_SetGradient(w, "#3A3A3A", "#373737");
    WG_SetFrameColorHex(w, "#606060");
}

i_field_t *I_CreateField(widget_t *parent, widget_t *notify, int32_t flags) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_field.cpp:937", I_FieldProc);
    widget->flags |= WG_FLAG_TEXT_INPUT;
    widget->cursor_id = 4;
    WG_SetFrameWidth(widget, 1);
    // Caret, anchor, scroll, bullet buffer and its capacity are not set here, so the attached data
    // has to start out as zeros.
    i_field_t *f = (i_field_t *)I_AttachData(widget, sizeof(i_field_t));
    f->widget = widget;
    f->flags = flags;
    f->notify = notify ? notify : parent;
    f->capacity = FIELD_CAPACITY;
    // Size and capacity must name the same number of units, and the terminator has to be written
    // before anything measures the text.
    f->text = (char16_t *)Heap_LockedMalloc(widget->heap, "i_field", 937, FIELD_CAPACITY * (int64_t)sizeof(char16_t));
    f->text[0] = 0;
    f->valid = 1;
    int32_t spin_width = SpinRounded(metric_field_spin_width);
    f->plus = SpinButton(widget, "cvl_field_plus.png", FIELD_CMD_SPIN_UP, spin_width);
    SpinLook(f->plus, 1);
    f->minus = SpinButton(widget, "cvl_field_minus.png", FIELD_CMD_SPIN_DOWN, spin_width);
    SpinLook(f->minus, 0);
    f->clear = SpinButton(widget, "cvl_field_clear.png", FIELD_CMD_CLEAR, metric_field_clear_width);
    // Comes last because it also sets the corners of the plus and the minus, which must exist by
    // then.
    I_FieldSetStyle(f, 0);
    return f;
}

i_field_t *I_ToggleField(i_field_t **slot, widget_t *parent, widget_t *notify, int32_t flags) {
    // The old widget is only marked for destruction, but the slot is emptied at once, so the next
    // call creates a new field. Null tells the caller that the field was closed.
    if (*slot) {
        (*slot)->widget->destroy_requested = 1;
        *slot = nullptr;
        return nullptr;
    }
    *slot = I_CreateField(parent, notify, flags);
    return *slot;
}

void I_FieldSetText(i_field_t *field, const char16_t *text) {
    // While the person is in the field the call does nothing, so an owner that refreshes its
    // values does not overwrite what is being typed.
    if (FieldHasFocus(field)) {
        return;
    }
    Replace(field, text ? text : u"");
    int32_t length = Length(field);
    // The caret stays where it was if the new text is long enough: a caret at 5 goes to 3 when the
    // text now has 3 units. The selection collapses onto it.
    SetCaretAndAnchor(field, field->caret < length ? field->caret : length);
    field->composition_start = field->composition_end = field->caret;
    UpdateScroll(field);
}

void I_FieldPrintf(i_field_t *field, const char16_t *format, ...) {
    char16_t text[256];
    va_list args;
    va_start(args, format);
    MT_VsnPrintfWide(text, 256, format, args);
    va_end(args);
    // Ends the text whatever the formatter did at the limit, so at most 255 units reach the field.
    text[255] = 0;
    I_FieldSetText(field, text);
}

void I_FieldSetStyle(i_field_t *field, int32_t style) {
    widget_t *w = field->widget;
    field->style = style;
    // Style 2 has no frame, no rounding and no background. The buttons sit at the right end, so
    // the plus takes the upper right corner and the minus the lower one.
    int boxed = style != 2;
    int32_t radius = boxed ? metric_field_radius : 0;
    WG_SetFrameWidth(w, boxed ? 1 : 0);
    WG_SetRadius(w, radius);
    if (boxed) {
        I_SetGradient(w, "#2B2B2B", "#323232");
    } else {
        w->flags &= ~(uint32_t)WG_FLAG_BACKGROUND;
    }
    field->plus->widget->radius[WG_CORNER_TOP_RIGHT] = radius;
    field->minus->widget->radius[WG_CORNER_BOTTOM_RIGHT] = radius;
    WG_InvalidateLayout(field->plus->widget);
    WG_InvalidateLayout(field->minus->widget);
}

// The anchor is left alone, so moving the caret by itself selects what lies between them. To place
// the caret without a selection the anchor must be set to the same index. The scroll is not
// updated.
void I_FieldSetCaret(i_field_t *field, int32_t index) { field->caret = ValidIndex(field, index); }

void I_FieldSetAnchor(i_field_t *field, int32_t index) { field->anchor = ValidIndex(field, index); }

void I_FieldSetTabCycle(i_field_t *field, widget_t *root, int32_t index, int32_t count) {
    field->tab_root = root;
    field->tab_index = index;
    field->widget->tab_index = index;
    // Without a root the count is 0 and the Tab key does nothing in Key.
    field->widget->tab_count = root ? count : 0;
}

// The transformations work on the whole text (the digest reads up to 4095
// units of it); only what is handed back is cut to the result's room.
const char16_t *I_FieldGetText(i_field_t *field, int32_t options) {
    // One buffer serves all fields, so calls must not overlap. The caller gets the field's own
    // result buffer, which holds until the next call for the same field.
    static char16_t work[4096];
    I_CopyText(work, 4096, field->text);
    if (options & FIELD_TEXT_TRIM) {
        // For " ab " the start is 1 and the end 3, so 2 units move to the front. A text of spaces
        // only has start and end meet and becomes empty. Other white space is kept.
        int32_t start = 0, end = Str_WideLength(work);
        while (work[start] == ' ') {
            start++;
        }
        while (end > start && work[end - 1] == ' ') {
            end--;
        }
        memmove(work, work + start, (size_t)(end - start) * sizeof(char16_t));
        work[end - start] = 0;
    }
    // The options run in a fixed order and the later one wins: lower with upper gives upper. Words
    // turns "john SMITH" into "John Smith".
    for (char16_t *c = work; *c; c++) {
        if (options & FIELD_TEXT_LOWER) {
            *c = Str_WideCharLower(*c);
        }
        if (options & FIELD_TEXT_UPPER) {
            *c = Str_WideCharUpper(*c);
        }
        if (options & FIELD_TEXT_WORDS) {
            *c = (c == work || c[-1] == ' ') ? Str_WideCharUpper(*c) : Str_WideCharLower(*c);
        }
    }
    if (options & FIELD_TEXT_NAME) {
        Str_WideCapitalizeName(work);
    }
    // The digest is made after trimming and changing case, so these options alter it. Units above
    // 0xFF are hashed as '?', the others as one byte.
    if (options & FIELD_TEXT_SHA256) {
        char narrow[4096];
        int32_t n = 0;
        for (; n < 4095 && work[n]; n++) {
            narrow[n] = work[n] > 0xFF ? '?' : (char)work[n];
        }
        uint8_t digest[32];
        SHA256_Hash(digest, narrow, (size_t)n);
        for (int i = 0; i < 32; i++) {
            // Each byte writes two digits and a terminator, which the next byte overwrites. The 32
            // bytes fill units 0 to 63, and the text ends at 64.
            MT_SnPrintfWide(work + 2 * i, 3, u"%.2x", digest[i]);
        }
        work[64] = 0;
    }
    I_CopyText(field->result, I_FIELD_RESULT, work);
    return field->result;
}
