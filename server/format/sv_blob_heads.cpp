// One reader of a head's text and one of a tile's head, for the engine and
// the storage thread alike: a blob the engine takes from a head is one the
// storage keeps, and a piece the storage finds fitting its place is one the
// engine reads there.
#include "server/format/sv_format.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/im_pixel.h"
#include "utilities/print.h"

#define MAX_REFCOUNT 1000000000

static int Fail(sv_head_reader_t *r, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(r->why, sizeof(r->why), format, args);
    va_end(args);
    return 0;
}

// A word of the text, where it stands: not ended by a zero byte.
struct word_t {
    const char *text;
    int32_t length;
};

static int Is(word_t word, const char *what) {
    return word.length == (int32_t)strlen(what) && memcmp(word.text, what, (size_t)word.length) == 0;
}

// The next word as the tokenizer finds it, not copied: across lines, with
// braces as words of their own, when `lines`; else on this line only, empty
// at its end. The storage thread reads a line per blob at every save.
static word_t Word(sv_head_reader_t *r, int lines) {
    word_t word;
    word.text = Msg_ReadWord(r->msg, lines, &word.length);
    return word;
}

// The word with its zero byte, for the texts that name it.
static const char *Text(sv_head_reader_t *r, word_t word) {
    memcpy(r->word, word.text, (size_t)word.length);
    r->word[word.length] = 0;
    return r->word;
}

// A decimal number as strtoll reads it from the word's start (a sign, then
// digits up to the first other character; none is 0), held within 10^18:
// every bound it is checked against lies far below.
static int64_t ToInt(word_t word) {
    int32_t i = 0;
    int negative = word.length > 0 && word.text[0] == '-';
    if (word.length > 0 && (word.text[0] == '-' || word.text[0] == '+')) {
        i = 1;
    }
    int64_t v = 0;
    for (; i < word.length && word.text[i] >= '0' && word.text[i] <= '9'; i++) {
        v = v < 100000000000000000ll ? v * 10 + (word.text[i] - '0') : 1000000000000000000ll;
    }
    return negative ? -v : v;
}

static int32_t IntWord(sv_head_reader_t *r) {
    int64_t v = ToInt(Word(r, 0));
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

static int StartsWithDigit(word_t word) { return word.length > 0 && word.text[0] >= '0' && word.text[0] <= '9'; }

int SV_HeadBegin(sv_head_reader_t *r, msg_t *msg) {
    memset(r, 0, offsetof(sv_head_reader_t, word));
    r->word[0] = 0;
    r->msg = msg;
    r->damaged = 1;
    if (!Msg_IsTerminated(msg)) {
        return Fail(r, "Text data is not zero-terminated");
    }
    const char *token = Msg_ExpectToken(msg, "head");
    if (token != nullptr) {
        return Fail(r, "expected \"head\" got \"%s\"", token);
    }
    if ((token = Msg_ExpectToken(msg, "version")) != nullptr) {
        return Fail(r, "expected \"version\" got \"%s\"", token);
    }
    token = Msg_ReadToken(msg, 0);
    word_t word = {token, (int32_t)strlen(token)};
    if (!StartsWithDigit(word)) {
        return Fail(r, "expected file-version got \"%s\"", token);
    }
    int64_t version = ToInt(word);
    if (version < 10) {
        r->damaged = 0;
        r->refusal = ERR_FILE_VERSION_IS_TOO_OLD;
        return Fail(r, "This file is too old to be compatible with this version of Corvella");
    }
    if (version > SV_HEAD_VERSION) {
        r->damaged = 0;
        r->refusal = ERR_DOWNLOAD_LATEST_VERSION;
        return Fail(r, "Please download the latest version of Corvella to open this file (open the Software Update "
                       "panel under the Help menu inside Corvella or visit the website)");
    }
    r->version = (int32_t)version;
    if ((token = Msg_ExpectToken(msg, "{")) != nullptr) {
        return Fail(r, "expected \"{\" got \"%s\"", token);
    }
    return 1;
}

// The rest of a table line after its "T".
static int ReadTableLine(sv_head_reader_t *r) {
    sv_table_line_t *line = &r->line;
    memset(line, 0, sizeof(*line));
    word_t word = Word(r, 0);
    if (!StartsWithDigit(word)) {
        return Fail(r, "Expected toc ID");
    }
    int64_t id = ToInt(word);
    if (id > 1000000000 || id > SV_MAX_BLOB_ID) {
        return Fail(r, "Bad blob id: %i", (int32_t)(id > INT32_MAX ? INT32_MAX : id));
    }
    line->id = (int32_t)id;
    // The head is listed once; any other id listed twice is the engine's to find.
    if (id == 0 && r->heads_listed++) {
        return Fail(r, "Bad blob id: %i", 0);
    }
    int64_t refcount = ToInt(Word(r, 0));
    // The letter as far as the texts name it.
    word_t letter = Word(r, 0);
    letter.length = letter.length > 3 ? 3 : letter.length;
    if (Is(letter, "H")) {
        line->type = BLOB_HEAD;
    } else if (Is(letter, "S")) {
        line->type = BLOB_SNAP;
        line->prev = IntWord(r);
        for (word_t name = Word(r, 0); name.length > 0; name = Word(r, 0)) {
            int32_t flag;
            if (!SV_KeywordValue(sv_snap_flags, sv_snap_flag_count, Text(r, name), &flag)) {
                return Fail(r, "Unknown snapshot flag \"%s\"", r->word);
            }
            line->snap_flags |= flag;
        }
    } else if (Is(letter, "N") || Is(letter, "L") || Is(letter, "NL")) {
        int children = Is(letter, "N");
        line->type = BLOB_NODE;
        line->layer = IntWord(r);
        if (line->layer < 1 || line->layer > SV_MAX_LAYERS) {
            return Fail(r, "layer index out of range: %i", line->layer);
        }
        for (int i = 0; i < 4 && children; i++) {
            line->children[i] = IntWord(r);
            if (line->children[i] < 0 || line->children[i] > 1000000000) {
                return Fail(r, "Bad blob id: %i", line->children[i]);
            }
        }
        for (int i = 0; i < 4; i++) {
            int32_t v = IntWord(r);
            if (v < 0 || v > SV_TILE_SIZE) {
                return Fail(r, "Bad content box (%i)", v);
            }
            line->box[i] = (uint8_t)v;
        }
    } else if (Is(letter, "P")) {
        line->type = BLOB_PIC;
        refcount = 0;
    } else {
        return Fail(r, "Unknown blob type \"%s\"", Text(r, letter));
    }
    if ((refcount < 1 && line->type != BLOB_PIC) || refcount > MAX_REFCOUNT) {
        return Fail(r, "Bad reference counter: %i", (int32_t)(refcount < INT32_MIN ? INT32_MIN : refcount));
    }
    line->refcount = (int32_t)refcount;
    if ((line->type == BLOB_HEAD) != (id == 0)) {
        return Fail(r, "Unknown blob type \"%s\"", Text(r, letter));
    }
    return 1;
}

int SV_HeadNext(sv_head_reader_t *r) {
    word_t word = Word(r, 1);
    // A line per blob: its word first.
    if (word.length == 1 && (word.text[0] == 'T' || word.text[0] == 't')) {
        return ReadTableLine(r) ? SV_HEAD_LINE : SV_HEAD_FAILED;
    }
    if (word.length == 0) {
        Fail(r, "Unexpected end of head bracket");
        return SV_HEAD_FAILED;
    }
    if (Is(word, "}")) {
        return SV_HEAD_END;
    }
    if (Is(word, "logscaleDflt")) {
        Word(r, 0);
        return SV_HEAD_IGNORED;
    }
    if (Is(word, "snapshotCap")) {
        r->value = IntWord(r);
        return SV_HEAD_CAP;
    }
    if (Is(word, "current")) {
        r->value = IntWord(r);
        return SV_HEAD_CURRENT;
    }
    if (Is(word, "root")) {
        r->value = IntWord(r);
        return SV_HEAD_ROOT;
    }
    Fail(r, "Unknown head token \"%s\"", Text(r, word));
    return SV_HEAD_FAILED;
}

// ---------------------------------------------------------------------------
// A tile's head

static int32_t ReadInt32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static int Why(char *why, int size, const char *format, ...) {
    if (why != nullptr && size > 0) {
        va_list args;
        va_start(args, format);
        vsnprintf(why, (size_t)size, format, args);
        va_end(args);
    }
    return 0;
}

static int32_t Clamped(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

int SV_ReadTileHead(const uint8_t *data, int64_t n, sv_tile_head_t *h, char *why, int size) {
    if (n == 0) {
        return Why(why, size, "Empty blob (size is zero)");
    }
    if (n < SV_NODE_HEADER) {
        return Why(why, size, "Too few pixels in node");
    }
    int depth = data[3];
    h->coding = data[2];
    h->channels = data[4];
    if (data[0] != 0x4E) {
        return Why(why, size, "Bad node magic (%X)", data[0]);
    }
    if (data[1] != 1) {
        return Why(why, size, "Bad node version (%i)", data[1]);
    }
    if (depth != 8) {
        return Why(why, size, "Funny bit depth (%i)", depth);
    }
    if (h->channels != 4 && h->channels != 1) {
        return Why(why, size, "Funny number of channels (%i)", h->channels);
    }
    int32_t x0 = ReadInt32(data + 5), y0 = ReadInt32(data + 9);
    int32_t width = ReadInt32(data + 13), height = ReadInt32(data + 17);
    if (width < 1 || width > SV_TILE_SIZE) {
        return Why(why, size, "Funny width (%i)", width);
    }
    if (height < 1 || height > SV_TILE_SIZE) {
        return Why(why, size, "Funny height (%i)", height);
    }
    if (x0 < 0) {
        return Why(why, size, "Funny min-x (%i)", x0);
    }
    if (y0 < 0) {
        return Why(why, size, "Funny min-y (%i)", y0);
    }
    if ((int64_t)x0 + width > SV_TILE_SIZE) {
        return Why(why, size, "Funny max-x (%i)", Clamped((int64_t)x0 + width));
    }
    if ((int64_t)y0 + height > SV_TILE_SIZE) {
        return Why(why, size, "Funny max-y (%i)", Clamped((int64_t)y0 + height));
    }
    h->x0 = x0;
    h->y0 = y0;
    h->width = width;
    h->height = height;
    for (int i = 0; i < 4; i++) {
        h->clear[i] = Q14_FROM_8[data[21 + i]];
    }
    if (h->clear[3] > 16384) {
        return Why(why, size, "Funny clear alpha (%i)", h->clear[3]);
    }
    for (int i = 0; i < 3; i++) {
        if (h->clear[i] < 0 || h->clear[i] > h->clear[3]) {
            return Why(why, size, "Funny clear color");
        }
    }
    return 1;
}

int SV_TileCodingKnown(const sv_tile_head_t *h) {
    return (h->coding == 1 && h->channels == 4) || (h->coding == 0 && (h->channels == 4 || h->channels == 1));
}

int64_t SV_TileBytes(const sv_tile_head_t *h) {
    return (int64_t)SV_NODE_HEADER + (int64_t)h->channels * h->width * h->height;
}

int SV_TileFitsItsBox(const uint8_t box[4], int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (box[0] >= box[2] || box[1] >= box[3]) {
        return box[0] == SV_TILE_SIZE && box[1] == SV_TILE_SIZE && box[2] == 0 && box[3] == 0 && x0 == 0 &&
               y0 == 0 && x1 == 1 && y1 == 1;
    }
    return x0 == box[0] && y0 == box[1] && x1 == box[2] && y1 == box[3];
}
