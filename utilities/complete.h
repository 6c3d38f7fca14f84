// Tab completion of the console's input line.
#pragma once
#include <stdint.h>

#define COMPLETE_LINE_SIZE 256
#define COMPLETE_POOL_BYTES 39999
#define COMPLETE_POOL_NAMES 3999

// Completes `line` (at most 255 characters) in place. cursor and anchor are
// equal when nothing is selected; a selection left by an earlier completion
// makes the next call cycle to the following name.
void Complete_Line(char *line, int32_t *cursor, int32_t *anchor);
