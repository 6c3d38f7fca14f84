#include "server/sv_file.h"

#include <strings.h>

#include "server/sv_local.h"
#include "utilities/blend.h"

#define COUNT(table) (int32_t)(sizeof(table) / sizeof(table[0]))

const sv_keyword_t sv_snap_flags[] = {
    {SNAP_FIRST, "FIRST"}, {SNAP_ZOMBIE, "ZOMBIE"}, {SNAP_HIDDEN, "HIDDEN"}, {SNAP_TEMP, "TEMP"}, {0, "PEGGED"},
};
const int32_t sv_snap_flag_count = COUNT(sv_snap_flags);

const sv_keyword_t sv_units[] = {
    {UNIT_PIXEL, "PIXEL"}, {UNIT_INCH, "INCH"}, {UNIT_MILLIMETER, "MILLIMETER"}, {UNIT_CENTIMETER, "CENTIMETER"},
};
const int32_t sv_unit_count = COUNT(sv_units);

const sv_keyword_t sv_guide_types[] = {{GUIDE_HORIZONTAL, "HORIZONTAL"}, {GUIDE_VERTICAL, "VERTICAL"}};
const int32_t sv_guide_type_count = COUNT(sv_guide_types);

const sv_keyword_t sv_layer_flags[] = {
    {LAYER_BACKGROUND, "BACKGROUND"}, {LAYER_COLLAPSED, "COLLAPSED"},   {LAYER_SELECTED, "SELECTED"},
    {LAYER_VISIBLE, "VISIBLE"},       {LAYER_CLIPPED, "CLIPPED"},       {LAYER_PIXEL_LOCK, "PIXEL_LOCK"},
    {LAYER_ALPHA_LOCK, "ALPHA_LOCK"},
};
const int32_t sv_layer_flag_count = COUNT(sv_layer_flags);

const sv_keyword_t sv_grid_styles[] = {
    {GRID_LINES, "LINES"}, {GRID_LINES_VERT, "LINES_VERT"}, {GRID_LINES_HORZ, "LINES_HORZ"},
};
const int32_t sv_grid_style_count = COUNT(sv_grid_styles);

const sv_keyword_t sv_blend_modes[] = {
    {BLEND_NORMAL, "NORMAL"},         {BLEND_MULTIPLY, "MULTIPLY"},     {BLEND_SCREEN, "SCREEN"},
    {BLEND_OVERLAY, "OVERLAY"},       {BLEND_LIGHTEN, "LIGHTEN"},       {BLEND_DARKEN, "DARKEN"},
    {BLEND_COLOR_DODGE, "COLOR_DODGE"}, {BLEND_COLOR_BURN, "COLOR_BURN"}, {BLEND_COLOR, "COLOR"},
    {BLEND_CVL_DODGE, "CVL_DODGE"},   {BLEND_CVL_BURN, "CVL_BURN"},     {BLEND_ERASE, "ERASE"},
    {BLEND_MASK, "MASK"},
};
const int32_t sv_blend_mode_count = COUNT(sv_blend_modes);

const char *SV_KeywordName(const sv_keyword_t *table, int32_t count, int32_t value) {
    for (int32_t i = 0; i < count; i++) {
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
    return 0;
}

int32_t SV_LayerFlagFromName(const char *name) {
    int32_t value;
    return SV_KeywordValue(sv_layer_flags, sv_layer_flag_count, name, &value) ? value : -1;
}
