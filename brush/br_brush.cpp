// The brush record, its parameter table and its values in the settings store.
#include "brush/br_brush.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brush/br_extern.h"
#include "brush/br_init.h"
#include "utilities/assertion.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

// Keeps the list of brushes and moves their parameters between the live block, the defaults copy
// and named values in the settings store. The table br_param_defs drives most of this: a row gives
// the float's place, its range and its setting name, and the row number is the bit in `exposed`
// that decides whether the row is saved, loaded, reset and compared. BR_CreateBrush fills both
// blocks and links the brush in; its GUID has to be set before a save or load, because it is part
// of each setting's name. BR_SelectBrush then publishes the brush and its live block through `br`.
br_globals_t br;
float br_size_curve_general[BR_SIZE_CURVE_POINTS * 2];
float br_size_curve_smudge[BR_SIZE_CURVE_POINTS * 2];

#define FIELD(f) (int32_t) offsetof(brush_params_t, f)
// Adds the descriptor's place in the block to the float's place in the descriptor, so a nested
// float is reached by one offset like the others.
#define DESC_FIELD(d, f) (int32_t)(offsetof(brush_params_t, d) + offsetof(br_texture_desc_t, f))

// The order matters: moving a row changes which bit of `exposed` stands for it. Each offset must
// lead to a float, because BR_ParamField casts without a check. Settings are found by name, so
// renaming a row cuts it off from values already stored.
const br_param_def_t br_param_defs[BR_PARAM_COUNT] = {
    {0, FIELD(size), 1, 1000, "size"},
    {1, FIELD(opacity), 0.01f, 1, "opacity"},
    {2, FIELD(flow), 0.01f, 1, "flow"},
    {3, FIELD(texture), 0, 1, "texture"},
    {4, FIELD(dampen), 1, 4, "dampen"},
    {5, FIELD(jagged), 0, 1, "jagged"},
    {6, FIELD(interior), 0, 1, "interior"},
    {7, FIELD(hardness), 0, 1, "hardness"},
    {8, FIELD(roundness), 0.1f, 1, "roundness"},
    {9, FIELD(angle), 0, 360, "angle"},
    {10, FIELD(spacing), 0.01f, 2, "spacing"},
    {11, DESC_FIELD(grain, scale), 1, 5, "grain_scale"},
    {12, DESC_FIELD(deckle, scale), 1, 10, "deckle_scale"},
    {13, FIELD(resaturation), 0, 0.01f, "resaturation"},
    {14, FIELD(smudge), 0, 0.99f, "smudge"},
    {15, FIELD(blur), 0, 6, "blur"},
    {16, FIELD(min_size), 0, 1, "min_size"},
    {17, FIELD(min_opacity), 0, 1, "min_opacity"},
    {18, FIELD(min_flow), 0, 1, "min_flow"},
    {19, FIELD(min_bristle), 0, 1, "min_bristle"},
    {20, FIELD(min_interior), 0, 1, "min_interior"},
    {21, FIELD(firm_size), 0.1f, 4, "firm_size"},
    {22, FIELD(firm_opacity), 0.1f, 4, "firm_opacity"},
    {23, FIELD(firm_flow), 0.1f, 4, "firm_flow"},
    {24, FIELD(firm_bristle), 0.1f, 4, "firm_bristle"},
    {25, FIELD(firm_interior), 0.1f, 4, "firm_interior"},
};

namespace {

// The last serial given out. It is raised before use, so the first brush gets 1.
int32_t brush_serial;

// The flags stored beside the rows, each as 0 or 1 under its own name.
struct flag_name_t {
    const char *name;
    uint32_t flag;
};
const flag_name_t flag_names[] = {
    {"linear_hack_v2", BRF_LINEAR_HACK_V2},       {"stabilizer_for_brush", BRF_STABILIZER},
    {"pressure_size", BRF_PRESSURE_SIZE},         {"pressure_flow", BRF_PRESSURE_FLOW},
    {"pressure_opacity", BRF_PRESSURE_OPACITY},   {"pressure_bristle", BRF_PRESSURE_BRISTLE},
    {"pressure_interior", BRF_PRESSURE_INTERIOR},
};

const float octave_weights[6] = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};

uint64_t crc64_table[256];

// Runs each byte value through eight steps of the bitwise CRC, low bit first, so that
// BR_ParamsChecksum needs one look-up per byte.
void BuildCrc64Table(void) {
    for (int i = 0; i < 256; i++) {
        uint64_t crc = (uint64_t)i;
        for (int k = 0; k < 8; k++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
        }
        crc64_table[i] = crc;
    }
}

// The terminating 0 gives -1 like any other non-digit, which is how BR_SetBrushGuid notices a text
// that is too short.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The stored text of a setting as 8-bit text; 0 when it does not exist.
int ReadText(const char *name, char *text, int size) {
    char16_t wide[SETTING_VALUE_SIZE];
    if (!MT_GetVariable(name, wide, SETTING_VALUE_SIZE)) {
        return 0;
    }
    // A value that can't be converted still counts as present but reads as empty text, which
    // ReadFloat and ReadInt then refuse for having no digits.
    if (Str_WideToUtf8(text, wide, size) < 0) {
        text[0] = 0;
    }
    return 1;
}

// A stored number must be a whole number text (a ',' counts as the decimal
// point) and finite; anything else is damaged and read as absent.
int ReadFloat(const char *name, float *out) {
    // One UTF-16 unit takes at most three bytes in UTF-8, hence the factor.
    char text[SETTING_VALUE_SIZE * 3];
    if (!ReadText(name, text, (int)sizeof(text))) {
        return 0;
    }
    for (char *p = text; *p; p++) {
        if (*p == ',') {
            *p = '.';
        }
    }
    char *end = nullptr;
    double value = strtod(text, &end);
    if (end == text) {
        return 0;
    }
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    // Trailing blanks were skipped above, so "12 " passes and "12px" does not. strtod also accepts
    // "inf" and "nan", which the second test turns away.
    if (*end || !isfinite(value)) {
        return 0;
    }
    *out = (float)value;
    // A finite double can still become infinite as a float, as 1e300 does. *out is already written
    // by then, so callers must go by the result.
    return isfinite(*out) ? 1 : 0;
}

int ReadInt(const char *name, int32_t *out) {
    char text[SETTING_VALUE_SIZE * 3];
    if (!ReadText(name, text, (int)sizeof(text))) {
        return 0;
    }
    char *end = nullptr;
    long long value = strtoll(text, &end, 10);
    if (end == text) {
        return 0;
    }
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    // On overflow strtoll returns the nearest long long limit, which lies outside the int32_t
    // range and so fails here as well.
    if (*end || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    *out = (int32_t)value;
    return 1;
}

// The text is formatted and widened before the lock is taken, so the spin lock is held for the
// store's update alone.
void WriteInt(const char *name, int32_t value) {
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    char16_t wide[32];
    Str_Utf8ToWide(wide, text, 32);
    Spin_Lock(&settings_lock);
    MT_SetVariable(name, wide);
    Spin_Unlock(&settings_lock);
}

// A NaN fails both comparisons and comes back unchanged; ReadFloat keeps it from getting here.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// The result points into the block, so writing through it changes the parameter in place. The row
// must lie within 0 to BR_PARAM_COUNT - 1.
float *BR_ParamField(brush_params_t *params, int32_t row) {
    return (float *)((char *)params + br_param_defs[row].offset);
}

void BR_DefaultParams(brush_params_t *p, uint32_t exposed) {
    // Clears the pad words along with the rest, which the raw-byte checksum depends on. Members
    // not set below, such as flags, blend, texture and smudge, start at 0.
    memset(p, 0, sizeof(*p));
    p->stabilizer = 1;
    p->exposed = exposed;
    p->size = 10;
    p->flow = 1;
    p->opacity = 1;
    p->dampen = 1;
    p->jagged = 1;
    p->interior = 1;
    p->hardness = 1;
    p->roundness = 1;
    p->spacing = 0.1f;
    p->min_distance = 0.5f;
    p->max_distance = 9999999;
    p->scatter_count = 1;
    p->blur = 1;
    p->size_min = 1;
    p->size_max = 1000;
    p->firm_size = p->firm_flow = p->firm_opacity = p->firm_bristle = p->firm_interior = 1;
    p->stage2_size = 1;
    p->stage2_tip = 1;
    p->stage2_scatter_count = 1;
    p->stage2_min_distance = 0.5f;
    p->stage2_max_distance = 9999999;
    p->stage2_spacing = 0.1f;
    p->stage2_opacity = 1;
    p->stage2_flow = 1;

    // The starting texture scales follow the interface: deckle 5 and grain 3 when it is large,
    // otherwise 4 and 2. Defaults made under different scales can therefore differ.
    int large = BR_IsLargeInterface();
    br_texture_desc_t *d = &p->deckle;
    d->type = 0;
    d->scale = large ? 5 : 4;
    d->shape = 0.09f;
    d->exponent = 1;
    memcpy(d->weights, octave_weights, sizeof(octave_weights));
    d->in_low = 0;
    d->in_high = 1;
    d->out_low = 0;
    d->out_high = 1;
    d->gamma = 1;

    br_texture_desc_t *g = &p->grain;
    g->type = 1;
    g->scale = large ? 3 : 2;
    g->shape = 0.12f;
    g->exponent = 3.4f;
    memcpy(g->weights, octave_weights, sizeof(octave_weights));
    g->light_x = 1.8f;
    g->light_y = 2.9f;
    g->in_low = 0;
    g->in_high = 0.65f;
    g->out_low = 0;
    g->out_high = 0.5f;
    g->gamma = 0.75f;

    // The block holds the address of a shared curve. Copies of the block share its points, and a
    // change to the points doesn't alter the checksum.
    p->size_curve = br_size_curve_general;
    p->size_curve_points = BR_SIZE_CURVE_POINTS;
}

brush_t *BR_CreateBrush(uint32_t exposed) {
    brush_t *brush = (brush_t *)Mem_Alloc((int64_t)sizeof(brush_t));
    memset(brush, 0, sizeof(brush_t));
    BR_DefaultParams(&brush->params, exposed);
    brush->serial = ++brush_serial;
    brush->load_time = (int32_t)Std_Milliseconds();
    // The tips take the complement of hardness: with the default of 1, both are asked for with 0.
    // The parameters must be filled in before this point, as the tips and textures are built from
    // them.
    brush->tip_a = BR_DefaultTip(1.0f - brush->params.hardness);
    brush->tip_b = BR_DefaultTip(1.0f - brush->params.stage2_tip);
    brush->deckle = BR_AllocTexture(&brush->params.deckle);
    brush->grain = BR_AllocTexture(&brush->params.grain);
    int32_t small = BR_Scale(20);
    int32_t large = BR_Scale(30);
    brush->spiral_small = BR_CreateImage("SPIRAL-SMALL", small, small, 1);
    brush->spiral_large = BR_CreateImage("SPIRAL-LARGE", large, large, 1);
    // From here on the brush equals its defaults. Later edits to params are measured against this
    // copy by the modified tests and undone from it by the resets.
    brush->defaults = brush->params;

    brush->prev = br.last;
    if (br.last) {
        br.last->next = brush;
    } else {
        br.first = brush;
    }
    br.last = brush;
    return brush;
}

void BR_SetBrushGuid(brush_t *brush, const char *text) {
    int ended = 0;
    for (int i = 0; i < 32; i++) {
        // After the terminator no more of the text is read, so a short string isn't overrun; each
        // missing digit is reported and stored as 0.
        char c = ended ? 0 : text[i];
        if (!c) {
            ended = 1;
        }
        int digit = HexDigit(c);
        if (digit < 0) {
            Win_ReportAssert("BR_SetBrushGuid: Bad GUID");
            digit = 0;
        }
        // Two digits make a byte, the high half first: "A5" gives 0xA5. The even digit assigns the
        // whole byte and so clears an earlier GUID before the odd digit is merged in.
        if (i & 1) {
            brush->guid[i / 2] = (uint8_t)(brush->guid[i / 2] | digit);
        } else {
            brush->guid[i / 2] = (uint8_t)(digit << 4);
        }
    }
    // BR_BrushGuidString writes upper case, so this holds only for exactly 32 upper-case digits.
    ASSERT(strcmp(BR_BrushGuidString(brush), text) == 0);
}

// The text lives in one static buffer that the next call overwrites, so a caller who needs two
// GUIDs at once must copy the first.
const char *BR_BrushGuidString(const brush_t *brush) {
    static char text[33];
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; i++) {
        text[2 * i] = digits[brush->guid[i] >> 4];
        text[2 * i + 1] = digits[brush->guid[i] & 15];
    }
    text[32] = 0;
    return text;
}

// Returns the caller's buffer so that the call can stand as an argument. A name that doesn't fit
// is cut off at BR_PATH_SIZE - 1 characters.
char *BR_SettingName(char *buffer, const brush_t *brush, const char *name) {
    snprintf(buffer, BR_PATH_SIZE, "br_%s/%s", BR_BrushGuidString(brush), name);
    return buffer;
}

void BR_SaveBrushParams(brush_t *brush) {
    char name[BR_PATH_SIZE];
    brush_params_t *p = &brush->params;
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        // A hidden row is not written, so whatever the store already holds for it stays there.
        if (p->exposed & (1u << row)) {
            MT_SetVariableFloat(BR_SettingName(name, brush, br_param_defs[row].name), *BR_ParamField(p, row));
        }
    }
    WriteInt(BR_SettingName(name, brush, "stabilizer"), p->stabilizer);
    for (const flag_name_t &flag : flag_names) {
        WriteInt(BR_SettingName(name, brush, flag.name), (p->flags & flag.flag) ? 1 : 0);
    }
    // Of the blend only "is it 13" is stored; other values are written as 0 and load as 0.
    WriteInt(BR_SettingName(name, brush, "use_marker_style_blend"), p->blend == 13 ? 1 : 0);
}

void BR_LoadBrushParams(brush_t *brush) {
    char name[BR_PATH_SIZE];
    brush_params_t *p = &brush->params;
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        if (!(p->exposed & (1u << row))) {
            continue;
        }
        float value;
        // A missing or damaged value leaves the row as it was. A number outside the table's range
        // is pulled to the nearer end: a stored opacity of 3 loads as 1.
        if (ReadFloat(BR_SettingName(name, brush, br_param_defs[row].name), &value)) {
            *BR_ParamField(p, row) = Clamp(value, br_param_defs[row].min, br_param_defs[row].max);
        }
    }
    for (const flag_name_t &flag : flag_names) {
        int32_t value;
        if (ReadInt(BR_SettingName(name, brush, flag.name), &value)) {
            if (value) {
                p->flags |= flag.flag;
            } else {
                p->flags &= ~flag.flag;
            }
        }
    }
    int32_t stabilizer;
    // Unlike the rows and flags, a stabilizer that can't be read falls back to the default instead
    // of keeping its current value.
    p->stabilizer = ReadInt(BR_SettingName(name, brush, "stabilizer"), &stabilizer) ? stabilizer
                                                                                      : brush->defaults.stabilizer;
    int32_t marker;
    if (ReadInt(BR_SettingName(name, brush, "use_marker_style_blend"), &marker)) {
        p->blend = marker ? 13 : 0;
    } else {
        p->blend = brush->defaults.blend == 13 ? 13 : 0;
    }
    // The brush's own limits can be tighter than the table's 1 to 1000, and they apply even if no
    // size was loaded. Should they cross, size_max wins.
    p->size = fminf(p->size_max, fmaxf(p->size_min, p->size));
}

void BR_SelectBrush(brush_t *brush) {
    BR_PrepareBrush(brush);
    // The slot that equals br.active is the tool in use and receives the new brush. The tests must
    // therefore run before br.active changes below. While all the pointers are still null, the
    // paint slot matches first.
    if (br.paint == br.active) {
        br.paint = brush;
        br.paint_params = &brush->params;
    } else if (br.eraser == br.active) {
        br.eraser = brush;
        br.eraser_params = &brush->params;
    } else if (br.smudge == br.active) {
        br.smudge = brush;
        br.smudge_params = &brush->params;
    } else {
        BUG();
    }
    br.active = brush;
    br.params = &brush->params;
}

void BR_ResetParams(brush_t *brush) {
    brush_params_t *p = &brush->params;
    brush_params_t *d = &brush->defaults;
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        if (p->exposed & (1u << row)) {
            *BR_ParamField(p, row) = *BR_ParamField(d, row);
        }
    }
    // Takes the masked bits from the defaults and keeps the others. BRF_STABILIZER is outside the
    // mask and is left to BR_ResetStabilizer.
    p->flags = (p->flags & ~(uint32_t)BRF_RESET_MASK) | (d->flags & BRF_RESET_MASK);
    p->blend = d->blend;
}

void BR_ResetStabilizer(brush_t *brush) {
    brush->params.stabilizer = brush->defaults.stabilizer;
    brush->params.flags = (brush->params.flags & ~(uint32_t)BRF_STABILIZER) | (brush->defaults.flags & BRF_STABILIZER);
}

// Changes parameters only: brush->grain, the texture built from them, stays as it is.
void BR_ResetTexture(brush_t *brush) {
    brush->params.texture = brush->defaults.texture;
    brush->params.grain = brush->defaults.grain;
}

int BR_ParamsModified(const brush_t *brush) {
    brush_params_t *p = (brush_params_t *)&brush->params;
    brush_params_t *d = (brush_params_t *)&brush->defaults;
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        // Differences up to 0.0001 count as equal. For resaturation, whose range ends at 0.01,
        // that is a hundredth of the range.
        if ((p->exposed & (1u << row)) && fabsf(*BR_ParamField(p, row) - *BR_ParamField(d, row)) > 0.0001f) {
            return 1;
        }
    }
    return p->blend != d->blend || ((p->flags ^ d->flags) & BRF_RESET_MASK) != 0;
}

// The strength has a tolerance of 0.001, but the grain is compared byte for byte, so the smallest
// change in one of its floats counts.
int BR_TextureModified(const brush_t *brush) {
    return fabsf(brush->params.texture - brush->defaults.texture) > 0.001f ||
           memcmp(&brush->params.grain, &brush->defaults.grain, sizeof(br_texture_desc_t)) != 0;
}

// Adds what BR_ParamsModified leaves out: the stabilizer with its flag, and both textures. Fields
// that none of these tests read, such as kind and generation, don't count as a change.
int BR_BrushModified(const brush_t *brush) {
    return BR_ParamsModified(brush) || brush->params.stabilizer != brush->defaults.stabilizer ||
           ((brush->params.flags ^ brush->defaults.flags) & BRF_STABILIZER) != 0 || BR_TextureModified(brush) ||
           memcmp(&brush->params.deckle, &brush->defaults.deckle, sizeof(br_texture_desc_t)) != 0;
}

uint64_t BR_ParamsChecksum(const brush_t *brush) {
    // Entry 0 is zero even in a finished table, so entry 1 shows whether it has been built.
    if (!crc64_table[1]) {
        BuildCrc64Table();
    }
    const uint8_t *bytes = (const uint8_t *)&brush->params;
    // Starting from all ones makes leading zero bytes count. The bytes include the size_curve
    // address, so sums are comparable within one run of the program but not across runs.
    uint64_t crc = ~0ULL;
    for (size_t i = 0; i < sizeof(brush_params_t); i++) {
        crc = crc64_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

int BR_IsBrushReady(const brush_t *brush) {
    return !brush->deferred && !brush->tip_a_job && !brush->tip_b_job && !brush->deckle_job && !brush->grain_job;
}

int BR_ExposesRow(const brush_t *brush, const char *name) {
    for (int i = 0; i < BR_PARAM_COUNT; i++) {
        if (!strcmp(br_param_defs[i].name, name)) {
            return (brush->params.exposed >> i) & 1;
        }
    }
    // An unknown name gives the same answer as a hidden row.
    return 0;
}
