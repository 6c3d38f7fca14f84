// Base64 encoding and decoding.
#include "utilities/base64.h"

#include <string.h>

// Converts between bytes and Base64 text piece by piece. Encoder and decoder each step through a
// group one input unit at a time and leave the position and the unfinished bits in the caller's
// state, so a later call resumes mid-group. A stream begins with a zeroed state, and a state must
// stay with one direction, because the two coders give the step and carry different meanings. The
// wide-string function runs the encoder once on a local state and then adds the padding itself.
static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding covers '+' (43) to '{' (123); -1 marks characters to skip.
static const int8_t DECODE['{' - '+' + 1] = {
    62, -1, -1, -1, 63,                                                  // + , - . /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61,                              // 0-9
    -1, -1, -1, -1, -1, -1, -1,                                          // : ; < = > ? @
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,  // A-Q
    17, 18, 19, 20, 21, 22, 23, 24, 25,                                  // R-Z
    -1, -1, -1, -1, -1, -1,                                              // [ \ ] ^ _ `
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,  // a-q
    43, 44, 45, 46, 47, 48, 49, 50, 51,                                  // r-z
    -1,                                                                  // {
};

int Base64_Encode(const void *data, size_t length, char *out, base64_state_t *state) {
    const uint8_t *p = (const uint8_t *)data;
    const uint8_t *end = p + length;
    char *o = out;
    int step = state->step;
    unsigned carry = state->carry;
    while (p < end) {
        unsigned b = *p++;
        switch (step) {
        case 0:
            *o++ = ALPHABET[b >> 2];
            // The carry is already shifted to the top of the next index. For "Man", 77 gives index
            // 19 and carry 16; 97 gives 16 | 6 = 22 and carry 4; 110 gives 4 | 1 = 5 and then 46:
            // "TWFu".
            carry = (b & 3) << 4;
            step = 1;
            break;
        case 1:
            *o++ = ALPHABET[carry | (b >> 4)];
            carry = (b & 15) << 2;
            step = 2;
            break;
        default:
            *o++ = ALPHABET[carry | (b >> 6)];
            *o++ = ALPHABET[b & 63];
            carry = 0;
            step = 0;
            state->groups++;
            break;
        }
    }
    state->step = step;
    state->carry = (uint8_t)carry;
    return (int)(o - out);
}

// Only complete bytes are stored in `out`; the one being assembled lives in
// the state, so an output block sized for the complete bytes is enough.
int Base64_Decode(const char *text, size_t length, uint8_t *out, base64_state_t *state) {
    uint8_t *o = out;
    int step = state->step;
    unsigned carry = state->carry;
    for (size_t i = 0; i < length; i++) {
        unsigned c = (unsigned char)text[i];
        // This range test must precede the table lookup, as it keeps the index within 0..80.
        if (c < '+' || c > '{') {
            continue;
        }
        int v = DECODE[c - '+'];
        if (v < 0) {
            // Skipping '=' leaves the step as it was, so separately padded texts each need a fresh
            // state.
            continue;
        }
        switch (step) {
        case 0:
            carry = (unsigned)v << 2;
            step = 1;
            break;
        case 1:
            *o++ = (uint8_t)(carry | ((unsigned)v >> 4));
            carry = ((unsigned)v & 15) << 4;
            step = 2;
            break;
        case 2:
            *o++ = (uint8_t)(carry | ((unsigned)v >> 2));
            carry = ((unsigned)v & 3) << 6;
            step = 3;
            break;
        default:
            *o++ = (uint8_t)(carry | (unsigned)v);
            carry = 0;
            step = 0;
            break;
        }
    }
    state->step = step;
    state->carry = (uint8_t)carry;
    return (int)(o - out);
}

char *Base64_EncodeWide(char *out, const char16_t *text) {
    size_t units = 0;
    while (text[units]) {
        units++;
    }
    // The count includes the two-byte terminator, which is cut off once the text has more than 255
    // units.
    size_t bytes = 2 * units + 2;
    if (bytes > 512) {
        bytes = 512;
    }
    base64_state_t state = {};
    int n = Base64_Encode(text, bytes, out, &state);
    // The leftover bits still sit in the carry. At the 512-byte limit, 170 groups give 680
    // characters, and the last two bytes give three more and one '='.
    if (state.step == 1) {
        out[n++] = ALPHABET[state.carry];
        out[n++] = '=';
        out[n++] = '=';
    } else if (state.step == 2) {
        out[n++] = ALPHABET[state.carry];
        out[n++] = '=';
    }
    out[n] = 0;
    return out;
}
