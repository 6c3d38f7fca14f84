// The keyword tables of the document's text blobs: each maps names to values,
// names compared without regard to case, first row wins.
#pragma once

#include <stdint.h>

struct sv_keyword_t {
    int32_t value;
    const char *name;
};

extern const sv_keyword_t sv_snap_flags[];
extern const int32_t sv_snap_flag_count;
extern const sv_keyword_t sv_units[];
extern const int32_t sv_unit_count;
extern const sv_keyword_t sv_guide_types[];
extern const int32_t sv_guide_type_count;
extern const sv_keyword_t sv_layer_flags[];
extern const int32_t sv_layer_flag_count;
extern const sv_keyword_t sv_grid_styles[];
extern const int32_t sv_grid_style_count;
extern const sv_keyword_t sv_blend_modes[];
extern const int32_t sv_blend_mode_count;

// The name of the first row with the value, or null.
const char *SV_KeywordName(const sv_keyword_t *table, int32_t count, int32_t value);
// 1 and the value of the first row with the name, or 0.
int SV_KeywordValue(const sv_keyword_t *table, int32_t count, const char *name, int32_t *out_value);
// -1 for a name without a row.
int32_t SV_LayerFlagFromName(const char *name);
