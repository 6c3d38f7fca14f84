// Messages: byte buffers written and read field by field, for the engine's
// connection and the stored texts.
#include "utilities/msg.h"

#include <stdarg.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/assertion.h"
#include "utilities/mt_sprintf.h"

static const char empty_string[1] = {0};
static const char16_t empty_wide[1] = {0};

// Unaligned wide strings are handed out from here; protocol strings are paths
// and names, far below this size.
#define WIDE_COPY_UNITS 4096
static thread_local char16_t wide_copy[WIDE_COPY_UNITS];

void Msg_Init(msg_t *msg, mem_heap_t *heap) {
    msg->readpos = 0;
    msg->capacity = 256;
    msg->length = 0;
    msg->overflow = 0;
    msg->heap = heap;
    msg->token[0] = 0;
    Spin_Lock(&heap_lock);
    msg->data = (uint8_t *)Malloc(heap, __FILE__, __LINE__, 256);
    Spin_Unlock(&heap_lock);
}

int Msg_Reserve(msg_t *msg, int32_t n) {
    if (n < 0) {
        return 0;
    }
    int64_t need = (int64_t)msg->length + n;
    if (need <= msg->capacity) {
        return 1;
    }
    if (!msg->heap || need > MSG_MAX_CAPACITY) {
        return 0;
    }
    int64_t capacity = 2;
    while (capacity < need) {
        capacity *= 2;
    }
    Spin_Lock(&heap_lock);
    uint8_t *data = (uint8_t *)Malloc(msg->heap, __FILE__, __LINE__, capacity);
    Spin_Unlock(&heap_lock);
    if (msg->length > 0) {
        memcpy(data, msg->data, (size_t)msg->length);
    }
    if (msg->data) {
        Spin_Lock(&heap_lock);
        Free(msg->data);
        Spin_Unlock(&heap_lock);
    }
    msg->data = data;
    msg->capacity = (int32_t)capacity;
    return 1;
}

void Msg_WriteByte(msg_t *msg, int value) {
    if (!Msg_Reserve(msg, 1)) {
        msg->overflow = 1;
        return;
    }
    msg->data[msg->length++] = (uint8_t)value;
}

void Msg_WriteLong(msg_t *msg, int32_t value) {
    if (!Msg_Reserve(msg, 4)) {
        msg->overflow = 1;
        return;
    }
    uint32_t v = (uint32_t)value;
    uint8_t *p = msg->data + msg->length;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    msg->length += 4;
}

void Msg_WriteData(msg_t *msg, int32_t size, const void *bytes) {
    // Callers reserve first; a write that would still run past the block is
    // refused rather than allowed to corrupt the heap.
    if (size <= 0) {
        return;
    }
    if ((int64_t)msg->length + size > msg->capacity) {
        msg->overflow = 1;
        BUG();
        return;
    }
    memcpy(msg->data + msg->length, bytes, (size_t)size);
    msg->length += size;
}

void Msg_WriteWideString(msg_t *msg, const char16_t *text) {
    int64_t units = 0;
    while (text[units]) {
        units++;
    }
    int64_t bytes = 2 * units + 2;
    if (bytes > MSG_MAX_CAPACITY || !Msg_Reserve(msg, (int32_t)bytes)) {
        msg->overflow = 1;
        return;
    }
    memcpy(msg->data + msg->length, text, (size_t)bytes);
    msg->length += (int32_t)bytes;
}

void Msg_Printf(msg_t *msg, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = MT_VaPrintf(format, args);
    va_end(args);
    size_t n = strlen(text);
    if (n + 1 > MSG_MAX_CAPACITY || !Msg_Reserve(msg, (int32_t)(n + 1))) {
        msg->overflow = 1;
    } else {
        memcpy(msg->data + msg->length, text, n);
        msg->length += (int32_t)n;
        // Keeps the text terminated for a reader; the next write overwrites it.
        msg->data[msg->length] = 0;
    }
    Mem_Free(text);
}

int32_t Msg_ReadLong(msg_t *msg) {
    if (msg->readpos < 0 || (int64_t)msg->readpos + 4 > msg->length) {
        return -1;
    }
    const uint8_t *p = msg->data + msg->readpos;
    msg->readpos += 4;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// The terminator must lie inside the data too: past the length there is
// nothing of the message to read.
const char *Msg_ReadString(msg_t *msg) {
    if (msg->readpos < 0 || msg->readpos >= msg->length) {
        return empty_string;
    }
    const char *start = (const char *)msg->data + msg->readpos;
    const void *end = memchr(start, 0, (size_t)(msg->length - msg->readpos));
    if (!end) {
        return empty_string;
    }
    msg->readpos += (int32_t)((const char *)end - start) + 1;
    return start;
}

const char16_t *Msg_ReadWideString(msg_t *msg) {
    if (msg->readpos < 0 || (int64_t)msg->readpos + 2 > msg->length) {
        return empty_wide;
    }
    const uint8_t *start = msg->data + msg->readpos;
    int32_t left = msg->length - msg->readpos;
    int32_t units = -1;
    for (int32_t i = 0; 2 * i + 2 <= left; i++) {
        if (start[2 * i] == 0 && start[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    if (units < 0) {
        return empty_wide;
    }
    const char16_t *result;
    if (((uintptr_t)start & 1) == 0) {
        result = (const char16_t *)(const void *)start;
    } else {
        if (units >= WIDE_COPY_UNITS) {
            return empty_wide;
        }
        memcpy(wide_copy, start, (size_t)units * 2 + 2);
        result = wide_copy;
    }
    msg->readpos += 2 * units + 2;
    return result;
}

int Msg_IsTerminated(const msg_t *msg) {
    return msg->data && msg->length > 0 && msg->length <= msg->capacity && msg->data[msg->length - 1] == 0;
}

static inline const char *FindToken(const char **cursor, int flags, int32_t *out_length);

// Finds one token where it stands; refuses (an empty token) data that is
// not terminated, so the tokenizer never runs past the block.
static const char *FindWord(msg_t *msg, int flags, int32_t *out_length) {
    *out_length = 0;
    if (!Msg_IsTerminated(msg)) {
        ASSERT(!"message text must end in a zero byte");
        return "";
    }
    if (msg->readpos < 0 || msg->readpos >= msg->length) {
        return "";
    }
    const char *cursor = (const char *)msg->data + msg->readpos;
    const char *word = FindToken(&cursor, flags, out_length);
    msg->readpos = (int32_t)(cursor - (const char *)msg->data);
    return word;
}

// Reads one token into the message's token buffer.
static const char *ReadToken(msg_t *msg, int flags) {
    int32_t length;
    const char *word = FindWord(msg, flags, &length);
    memcpy(msg->token, word, (size_t)length);
    msg->token[length] = 0;
    return msg->token;
}

const char *Msg_ReadToken(msg_t *msg, int lines) {
    return ReadToken(msg, lines ? TOKEN_NEWLINE_IS_BLANK | TOKEN_BRACES : 0);
}

const char *Msg_ReadWord(msg_t *msg, int lines, int32_t *out_length) {
    return FindWord(msg, lines ? TOKEN_NEWLINE_IS_BLANK | TOKEN_BRACES : 0, out_length);
}

const char *Msg_ExpectToken(msg_t *msg, const char *word) {
    const char *token = ReadToken(msg, TOKEN_NEWLINE_IS_BLANK | TOKEN_BRACES);
    return strcmp(token, word) == 0 ? nullptr : token;
}

void Msg_SkipLine(msg_t *msg) {
    while (ReadToken(msg, 0)[0]) {
    }
}

int Msg_SkipBlock(msg_t *msg) {
    int depth = 1;
    int last = 0;
    while (depth > 0) {
        const char *token = ReadToken(msg, TOKEN_NEWLINE_IS_BLANK | TOKEN_BRACES);
        last = (unsigned char)token[0];
        if (!last) {
            break;
        }
        if (last == '{') {
            depth++;
        } else if (last == '}') {
            depth--;
        }
    }
    return last;
}

// The one tokenizer: where the next token lies, from *cursor, which it
// moves past the token. The token is `*out_length` characters at the result
// (a quoted one without its quotes, every token cut at MSG_TOKEN_SIZE - 1);
// 0 of them at the end of the stream, of the line, or of the block.
// Whether a character goes on a plain word: any above the blank but a brace.
static const struct word_chars_t {
    uint8_t on[256];
    constexpr word_chars_t() : on() {
        for (int c = 33; c < 256; c++) {
            on[c] = c != '{' && c != '}';
        }
    }
} word_chars;

static inline const char *FindToken(const char **cursor, int flags, int32_t *out_length) {
    const unsigned char *p = (const unsigned char *)*cursor;
    int32_t n = 0;
    *out_length = 0;
    // Skipping phase.
    for (;;) {
        unsigned c = *p;
        if (c == ' ' || c == '\t') {
            p++;
            continue;
        }
        // Most tokens are plain words: straight to them.
        if (word_chars.on[c] && c != '"' && c != '/') {
            break;
        }
        if (c == 0) {
            *cursor = (const char *)p;
            return (const char *)p;
        }
        if (c == '\t' || c == '\r' || c == ' ') {
            p++;
            continue;
        }
        if (c == '\n') {
            if (flags & TOKEN_NEWLINE_IS_BLANK) {
                p++;
                continue;
            }
            *cursor = (const char *)p;
            return (const char *)p;
        }
        if ((c == '{' || c == '}') && !(flags & TOKEN_BRACES)) {
            *cursor = (const char *)p;
            return (const char *)p;
        }
        if (c == '/' && !(flags & TOKEN_NO_COMMENTS)) {
            if (p[1] == '/') {
                while (*p && *p != '\n') {
                    p++;
                }
                continue;
            }
            if (p[1] == '*') {
                // The search starts at the '*' of the opening, so "/*/" closes.
                p++;
                while (*p && !(p[0] == '*' && p[1] == '/')) {
                    p++;
                }
                p += *p ? 2 : 0;
                continue;
            }
        }
        break;
    }
    unsigned c = *p;
    const unsigned char *start = p;
    if (c == '{' || c == '}') {
        *out_length = 1;
        *cursor = (const char *)(p + 1);
        return (const char *)start;
    }
    if (c == '"' && p[1] == '"' && p[2] == '"') {
        p += 3;
        start = p;
        while (p[n] && n < MSG_TOKEN_SIZE - 1 && !(p[n] == '"' && p[n + 1] == '"' && p[n + 2] == '"')) {
            n++;
        }
        p += n;
        if (p[0] == '"' && p[1] == '"' && p[2] == '"') {
            p += 3;
        }
        *out_length = n;
        *cursor = (const char *)p;
        return (const char *)start;
    }
    if (c == '"') {
        p++;
        start = p;
        while (p[n] && p[n] != '"' && p[n] != '\n' && n < MSG_TOKEN_SIZE - 1) {
            n++;
        }
        p += n;
        if (*p == '"') {
            p++;
        }
        *out_length = n;
        *cursor = (const char *)p;
        return (const char *)start;
    }
    if (c > 32) {
        while (word_chars.on[p[n]] && n < MSG_TOKEN_SIZE - 1) {
            n++;
        }
        *out_length = n;
        *cursor = (const char *)(p + n);
        return (const char *)start;
    }
    // Any other control character ends the token stream where it stands.
    *cursor = (const char *)p;
    return (const char *)p;
}

char *Str_ParseToken(char *token, const char **cursor, int flags) {
    int32_t length;
    const char *at = FindToken(cursor, flags, &length);
    memcpy(token, at, (size_t)length);
    token[length] = 0;
    return token;
}
