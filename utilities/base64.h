// A resumable Base64 coder (standard alphabet, no line breaks).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct base64_state_t {
    int32_t step;
    uint8_t carry;
    int32_t groups;
};

// Continues from `state`; bytes that do not complete a group stay in it.
// Writes no padding and no terminator; returns the characters written.
int Base64_Encode(const void *data, size_t length, char *out, base64_state_t *state);
// Skips characters outside the alphabet ('=', blanks, line breaks); returns
// the complete bytes written. The byte being assembled stays in the state and
// is written to out[0] on the next call.
int Base64_Decode(const char *text, size_t length, uint8_t *out, base64_state_t *state);
// Base64 of the string's bytes with their terminator (at most the first 512),
// padded with '=' and terminated; `out` holds 685 characters.
char *Base64_EncodeWide(char *out, const char16_t *text);
