// The keywords of the head's text and their lookups, which the snapshot
// texts' tables share.
#include <strings.h>

#include "server/format/sv_format.h"

// Both lookups scan the caller's table from row 0, so row order settles ties and a count of 0
// finds nothing.
#define COUNT(table) (int32_t)(sizeof(table) / sizeof(table[0]))

// PEGGED carries no bit: a head that names it still parses, but it adds 0 to the step's flags.
const sv_keyword_t sv_snap_flags[] = {
    {SNAP_FIRST, "FIRST"}, {SNAP_ZOMBIE, "ZOMBIE"}, {SNAP_HIDDEN, "HIDDEN"}, {SNAP_TEMP, "TEMP"}, {0, "PEGGED"},
};
const int32_t sv_snap_flag_count = COUNT(sv_snap_flags);

const char *SV_KeywordName(const sv_keyword_t *table, int32_t count, int32_t value) {
    for (int32_t i = 0; i < count; i++) {
        // Whole values are compared, not bits: 5 (FIRST and HIDDEN together) matches no row here.
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    return nullptr;
}

int SV_KeywordValue(const sv_keyword_t *table, int32_t count, const char *name, int32_t *out_value) {
    for (int32_t i = 0; i < count; i++) {
        if (strcasecmp(table[i].name, name) == 0) {
            *out_value = table[i].value;
            return 1;
        }
    }
    // *out_value is left untouched on a miss.
    return 0;
}
