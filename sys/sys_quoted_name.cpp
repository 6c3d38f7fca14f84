// Quoted names: the rule every line breaker follows.
#include "sys/sys_quoted_name.h"

int Sys_IsCjk(uint32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

static int OneOf(const char16_t *marks, uint32_t c) {
    for (const char16_t *m = marks; *m; m++) {
        if (c == *m) {
            return 1;
        }
    }
    return 0;
}

// German opens a name with „ and closes it with “, the mark that opens one
// in Chinese and English: what a mark does depends on the name it is in.
// A name may hold any of these marks itself (a file named q"uo'te.cvl), so
// no mark inside a name opens or closes anything: a mark opens a name only
// where a word may begin, and the name ends at the last of its closing
// marks that a word may end at, before the next name opens. A mark that
// finds no such end is no name's, and the words after it break as any do.
static char16_t CloserOf(char16_t opener) {
    static const char16_t pairs[][2] = {{u'"', u'"'}, {u'“', u'”'}, {u'„', u'“'},
                                        {u'«', u'»'}, {u'「', u'」'}, {u'『', u'』'}};
    for (const auto &pair : pairs) {
        if (opener == pair[0]) {
            return pair[1];
        }
    }
    return 0;
}

static int IsQuoteMark(uint32_t c) { return OneOf(u"\"“”„«»「」『』‘’", c); }

static int IsSpaceOrEnd(uint32_t c) { return c == 0 || c == ' ' || c == '\n' || c == 0xA0 || c == 0x202F; }

// The closing mark of the name that opens at `at`, 0 when none opens there.
static char16_t NameOpensAt(const char16_t *text, int32_t at) {
    char16_t closer = CloserOf(text[at]);
    uint32_t before = at > 0 ? text[at - 1] : 0;
    if (!closer || !(IsSpaceOrEnd(before) || Sys_IsCjk(before) || IsQuoteMark(before) || OneOf(u"([{", before))) {
        return 0;
    }
    // A straight mark with a space after it closes a name, it opens none.
    return text[at] == '"' && IsSpaceOrEnd(text[at + 1]) ? 0 : closer;
}

static int WordMayEndBefore(uint32_t c) {
    return IsSpaceOrEnd(c) || Sys_IsCjk(c) || IsQuoteMark(c) || OneOf(u".,;:!?)]}…", c);
}

// Where the name that opens at `at` with `closer` ends: the index of its
// closing mark, -1 when it has none on its line.
static int32_t NameEnd(const char16_t *text, int32_t at, char16_t closer) {
    int32_t end = -1;
    for (int32_t i = at + 1; text[i] && text[i] != '\n'; i++) {
        if (end >= 0 && NameOpensAt(text, i)) {
            break;
        }
        if (text[i] == closer && WordMayEndBefore(text[i + 1])) {
            end = i;
        }
    }
    return end;
}

int32_t Sys_QuotedNameEnd(const char16_t *text, int32_t at) {
    char16_t closer = NameOpensAt(text, at);
    return closer ? NameEnd(text, at, closer) : -1;
}
