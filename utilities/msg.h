// Growable byte buffers for the storage protocol and the document's text
// blobs, and the program's one text tokenizer.
#pragma once
#include <stdint.h>

struct mem_heap_t;

#define MSG_TOKEN_SIZE 256
#define MSG_MAX_CAPACITY (1 << 30)

// Tokenizer flags.
#define TOKEN_NEWLINE_IS_BLANK 1
#define TOKEN_BRACES 2
#define TOKEN_NO_COMMENTS 4

struct msg_t {
    int32_t readpos;
    int32_t capacity;
    int32_t length;
    int32_t overflow;
    uint8_t *data;
    // Null for a buffer over memory its owner provides: it cannot grow.
    mem_heap_t *heap;
    char token[MSG_TOKEN_SIZE];
};

void Msg_Init(msg_t *msg, mem_heap_t *heap);
int Msg_Reserve(msg_t *msg, int32_t n);
void Msg_WriteByte(msg_t *msg, int value);
void Msg_WriteLong(msg_t *msg, int32_t value);
// Does not reserve: call Msg_Reserve first.
void Msg_WriteData(msg_t *msg, int32_t size, const void *bytes);
void Msg_WriteWideString(msg_t *msg, const char16_t *text);
void Msg_Printf(msg_t *msg, const char *format, ...) __attribute__((format(printf, 2, 3)));

int32_t Msg_ReadLong(msg_t *msg);
const char *Msg_ReadString(msg_t *msg);
// The string lies in the data when it is 2-byte aligned there; an unaligned
// one is copied to a per-thread buffer that the next unaligned read reuses.
const char16_t *Msg_ReadWideString(msg_t *msg);

// 1 when the data ends in a zero byte inside its length, which the token
// readers require. Data from outside (a document's blob) must pass this test
// before it reaches them: they report an assertion otherwise.
int Msg_IsTerminated(const msg_t *msg);
const char *Msg_ReadToken(msg_t *msg, int lines);
// The same token where it stands in the data, not copied: its length in
// *out_length (0 where Msg_ReadToken gives an empty token); not ended by a
// zero byte. Readers of long texts take their words so.
const char *Msg_ReadWord(msg_t *msg, int lines, int32_t *out_length);
// Reads a token across lines: null when it is `word` (case-sensitive), else
// the token read, for the parser's message.
const char *Msg_ExpectToken(msg_t *msg, const char *word);
void Msg_SkipLine(msg_t *msg);
// Skips to the end of the block whose "{" has just been read; returns the
// first character of the last token read ('}' or 0).
int Msg_SkipBlock(msg_t *msg);

// Reads one token of at most 255 characters from *cursor into token (256
// bytes) and advances the cursor. The text must end in a zero byte.
char *Str_ParseToken(char *token, const char **cursor, int flags);
