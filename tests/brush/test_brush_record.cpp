// The brush record: parameter table, defaults, GUID, checksum, slots, reset
// and the per-brush values in the settings store.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "brush/br_brush.h"
#include "brush/br_extern.h"
#include "tests/brush/brush_test_util.h"
#include "tests/common/test_env.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// Writes the text as it is under the brush's setting name, past BR_SaveBrushParams, so tests can
// plant values a save would not produce. The settings lock is held around the write.
void Store(const brush_t *brush, const char *name, const char *text) {
    char setting[BR_PATH_SIZE];
    BR_SettingName(setting, brush, name);
    char16_t wide[256];
    Str_Utf8ToWide(wide, text, 256);
    Spin_Lock(&settings_lock);
    MT_SetVariable(setting, wide);
    Spin_Unlock(&settings_lock);
}

// Returns a marker text for a missing setting, which keeps it apart from one stored as an empty
// string.
std::string Stored(const brush_t *brush, const char *name) {
    char setting[BR_PATH_SIZE];
    BR_SettingName(setting, brush, name);
    char16_t wide[256];
    if (!MT_GetVariable(setting, wide, 256)) {
        return "<absent>";
    }
    // Three bytes for each of the 256 wide units, the most UTF-8 needs per UTF-16 unit.
    char text[768];
    Str_WideToUtf8(text, wide, sizeof(text));
    return text;
}

// The GUID is part of every setting name, so tests that use the store give each brush its own and
// don't read each other's values.
brush_t *NewBrush(uint32_t exposed, const char *guid) {
    brush_t *brush = BR_CreateBrush(exposed);
    BR_SetBrushGuid(brush, guid);
    return brush;
}

// For tests that touch the settings store: TestEnv_Home runs before each of them. The plain
// BrushRecord tests work on records in memory.
struct BrushSettings : ::testing::Test {
    void SetUp() override { TestEnv_Home(); }
};

TEST(BrushRecord, ParameterTable) {
    const struct {
        int row;
        const char *name;
        size_t offset;
        float min, max;
    } rows[] = {
        {0, "size", offsetof(brush_params_t, size), 1, 1000},
        {1, "opacity", offsetof(brush_params_t, opacity), 0.01f, 1},
        {11, "grain_scale", offsetof(brush_params_t, grain) + offsetof(br_texture_desc_t, scale), 1, 5},
        {12, "deckle_scale", offsetof(brush_params_t, deckle) + offsetof(br_texture_desc_t, scale), 1, 10},
        {13, "resaturation", offsetof(brush_params_t, resaturation), 0, 0.01f},
        {17, "min_opacity", offsetof(brush_params_t, min_opacity), 0, 1},
        {18, "min_flow", offsetof(brush_params_t, min_flow), 0, 1},
        {22, "firm_opacity", offsetof(brush_params_t, firm_opacity), 0.1f, 4},
        {23, "firm_flow", offsetof(brush_params_t, firm_flow), 0.1f, 4},
        {25, "firm_interior", offsetof(brush_params_t, firm_interior), 0.1f, 4},
    };
    // A row's position must equal its index: the row number is also the bit in a brush's exposed
    // mask, so row 11 goes with 1u << 11.
    for (int i = 0; i < BR_PARAM_COUNT; i++) {
        EXPECT_EQ(br_param_defs[i].index, i);
    }
    for (const auto &r : rows) {
        const br_param_def_t &d = br_param_defs[r.row];
        EXPECT_STREQ(d.name, r.name);
        // Texture rows point inside a nested descriptor, so their expected offset is the
        // descriptor's plus the field's.
        EXPECT_EQ((size_t)d.offset, r.offset) << r.name;
        EXPECT_EQ(d.min, r.min) << r.name;
        EXPECT_EQ(d.max, r.max) << r.name;
    }
}

TEST(BrushRecord, NewBrushDefaults) {
    // The interface's scale reaches the brush only through what the program
    // hands over; the global level stays at 96 dpi to show it is not read.
    const int32_t saved_level = win_scale_level;
    win_scale_level = 0;
    for (int level : {0, 3}) {
        // The plus turns the lambda into a function pointer, without which it would share no type
        // with nullptr here.
        br_extern.scale = level >= 3 ? +[](int32_t v) -> int32_t { return v * 2; } : nullptr;
        brush_t *brush = BR_CreateBrush(0x5u);
        const brush_params_t &p = brush->params;
        EXPECT_EQ(p.exposed, 0x5u);
        EXPECT_EQ(p.stabilizer, 1);
        EXPECT_EQ(p.size, 10);
        EXPECT_EQ(p.spacing, 0.1f);
        EXPECT_EQ(p.max_distance, 9999999);
        EXPECT_EQ(p.size_max, 1000);
        EXPECT_EQ(p.stage2_min_distance, 0.5f);
        EXPECT_EQ(p.deckle.type, 0);
        // With the doubling hook the default goes from 4 to 5, and the grain's below from 2 to 3:
        // neither is simply doubled.
        EXPECT_EQ(p.deckle.scale, level >= 3 ? 5 : 4);
        EXPECT_EQ(p.grain.type, 1);
        EXPECT_EQ(p.grain.scale, level >= 3 ? 3 : 2);
        EXPECT_EQ(p.grain.gamma, 0.75f);
        EXPECT_EQ(p.size_curve, br_size_curve_general);
        EXPECT_EQ(p.size_curve_points, 6);
        // Compares raw bytes, so padding has to match as well as the fields.
        EXPECT_EQ(memcmp(&brush->defaults, &brush->params, sizeof(brush_params_t)), 0);
        EXPECT_EQ(brush->deckle->placeholder, 1);
        EXPECT_EQ(memcmp(&brush->grain->desc, &p.grain, sizeof(p.grain)), 0);
        EXPECT_EQ(brush->tip_a->levels[0].width, 8);
        EXPECT_TRUE(BR_IsBrushReady(brush));
        EXPECT_EQ(br.last, brush);
        EXPECT_FALSE(BR_BrushModified(brush));
    }
    // The hook is global; left in place, it would change the defaults of brushes made by later
    // tests.
    br_extern.scale = nullptr;
    win_scale_level = saved_level;
}

TEST(BrushRecord, GuidRoundTripAndBadDigits) {
    brush_t *brush = BR_CreateBrush(0);
    BR_SetBrushGuid(brush, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(brush->guid[0], 0x00);
    // Two digits make one byte, in text order, so byte 5 comes from digits 10 and 11.
    EXPECT_EQ(brush->guid[5], 0x55);
    EXPECT_EQ(brush->guid[15], 0xFF);
    EXPECT_STREQ(BR_BrushGuidString(brush), "00112233445566778899AABBCCDDEEFF");
    char name[BR_PATH_SIZE];
    EXPECT_STREQ(BR_SettingName(name, brush, "size"), "br_00112233445566778899AABBCCDDEEFF/size");

    ReportCatcher catcher;
    BR_SetBrushGuid(brush, "0011223344556677889900aabbccddee");  // lower case does not format back
    auto reports = catcher.Take();
    // Lower-case digits are read without a "Bad GUID" report; the single report comes from the
    // text not matching its upper-case form.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Assert fail in br_brush"), std::string::npos);

    BR_SetBrushGuid(brush, "G011223344556677889900AABBCCDDEZ");
    reports = catcher.Take();
    // G and Z give one report each. The third is expected on top because the text can't format
    // back to what was passed in.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "BR_SetBrushGuid: Bad GUID");
    EXPECT_EQ(reports[1], "BR_SetBrushGuid: Bad GUID");

    BR_SetBrushGuid(brush, "0011");  // short text: every missing digit is bad
    // Four of 32 digits are there, so 28 are bad, plus one report for the text that doesn't format
    // back. Take has emptied the catcher before, so none of the earlier reports count.
    EXPECT_EQ(catcher.Take().size(), 29u);
}

// Every word of the parameter block takes part in the checksum.
TEST(BrushRecord, ChecksumSeesEveryField) {
    brush_t *brush = BR_CreateBrush(~0u);
    uint64_t base = BR_ParamsChecksum(brush);
    EXPECT_EQ(BR_ParamsChecksum(brush), base);
    uint8_t *bytes = (uint8_t *)&brush->params;
    // Changes one bit in the first byte of each four-byte word and puts it back, so each round
    // differs from the base in that bit alone. A pointer field is covered by two such steps on a
    // 64-bit build.
    for (size_t offset = 0; offset < sizeof(brush_params_t); offset += 4) {
        // The pad words are left out of this check only; ChecksumIsCrc64Jones expects the sum to
        // run over the whole block, pads included.
        if (offset == offsetof(brush_params_t, pad0) || offset == offsetof(brush_params_t, pad1)) {
            continue;
        }
        uint8_t saved = bytes[offset];
        bytes[offset] ^= 0x10;
        EXPECT_NE(BR_ParamsChecksum(brush), base) << "offset " << offset;
        bytes[offset] = saved;
    }
    // The sum covers the pointer's own bytes, not the curve points behind it, so pointing to
    // another table is enough to change it.
    brush->params.size_curve = br_size_curve_smudge;
    EXPECT_NE(BR_ParamsChecksum(brush), base);
    brush->params.size_curve = br_size_curve_general;
    // A new generation changes the sum even when every setting is the same; taking it back
    // restores the base value.
    brush->params.generation++;
    EXPECT_NE(BR_ParamsChecksum(brush), base);
    brush->params.generation--;
    EXPECT_EQ(BR_ParamsChecksum(brush), base);
}

TEST(BrushRecord, ChecksumIsCrc64Jones) {
    // A bitwise CRC-64 over the same bytes, written out independently.
    brush_t *brush = BR_CreateBrush(0x3u);
    brush->params.size = 33.5f;
    const uint8_t *bytes = (const uint8_t *)&brush->params;
    // Starts from all ones, takes the low bit first and applies no final inversion. Changing any
    // of these three would give a different sum for the same bytes.
    uint64_t crc = ~0ULL;
    for (size_t i = 0; i < sizeof(brush_params_t); i++) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0x95AC9329AC4BC9B5ULL : 0);
        }
    }
    EXPECT_EQ(BR_ParamsChecksum(brush), crc);
}

TEST(BrushRecord, SelectBrushKeepsTheActiveSlot) {
    brush_t *paint = BR_CreateBrush(0), *eraser = BR_CreateBrush(0), *smudge = BR_CreateBrush(0);
    brush_t *other = BR_CreateBrush(0);
    br.paint = paint;
    br.eraser = eraser;
    br.smudge = smudge;
    const struct {
        brush_t **slot;
        brush_params_t **params;
    } slots[] = {{&br.paint, &br.paint_params}, {&br.eraser, &br.eraser_params}, {&br.smudge, &br.smudge_params}};
    // The slots are filled afresh each round because the round before left `other` in one of them.
    for (const auto &s : slots) {
        br.paint = paint;
        br.eraser = eraser;
        br.smudge = smudge;
        // BR_SelectBrush finds the slot to replace by which one holds the active brush, so the
        // three brushes must differ.
        br.active = *s.slot;
        BR_SelectBrush(other);
        EXPECT_EQ(*s.slot, other);
        // The params pointers shadow the brush pointers and have to move with them, or readers
        // would go on using the old brush's values.
        EXPECT_EQ(*s.params, &other->params);
        EXPECT_EQ(br.active, other);
        EXPECT_EQ(br.params, &other->params);
    }
    EXPECT_EQ(br.paint, paint);  // the last round changed only the smudge slot

    ReportCatcher catcher;
    br.active = nullptr;
    br.paint = paint;
    br.eraser = eraser;
    br.smudge = smudge;
    BR_SelectBrush(other);
    // With no active brush there is no slot to replace: one report is made and the brush still
    // becomes active, but the paint slot keeps its brush.
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_EQ(br.active, other);
    EXPECT_EQ(br.paint, paint);
    // Leaves no active brush behind for the tests that follow.
    memset(&br.active, 0, sizeof(brush_t *));
}

TEST(BrushRecord, ResetAndModified) {
    brush_t *brush = BR_CreateBrush((1u << 0) | (1u << 7));  // size and hardness exposed
    // The defaults are changed first and then copied, so the brush starts out unmodified with a
    // blend and a flag worth resetting.
    brush->defaults.blend = 13;
    brush->defaults.flags = BRF_PRESSURE_SIZE;
    brush->params = brush->defaults;
    EXPECT_FALSE(BR_BrushModified(brush));

    brush->params.spacing = 0.7f;  // not exposed: not a parameter change
    // Only rows in the exposed mask are compared, here size and hardness.
    EXPECT_FALSE(BR_ParamsModified(brush));
    brush->params.hardness = 0.5f;
    EXPECT_TRUE(BR_ParamsModified(brush));
    brush->params.flags &= ~(uint32_t)BRF_PRESSURE_SIZE;
    // Set in the parameters but not in the defaults, to see whether a reset clears it.
    brush->params.flags |= BRF_SCATTER_2D;
    brush->params.blend = 0;
    BR_ResetParams(brush);
    EXPECT_EQ(brush->params.hardness, brush->defaults.hardness);
    // A reset restores the exposed rows only, so the spacing keeps its 0.7.
    EXPECT_EQ(brush->params.spacing, 0.7f);
    EXPECT_EQ(brush->params.blend, 13);
    // The pressure flag comes back from the defaults, while the scatter flag stays set although
    // the defaults lack it: a reset must not copy the whole flags word.
    EXPECT_EQ(brush->params.flags, (uint32_t)(BRF_PRESSURE_SIZE | BRF_SCATTER_2D));
    EXPECT_FALSE(BR_ParamsModified(brush));
    brush->params.size += 0.00005f;  // below the tolerance
    EXPECT_FALSE(BR_ParamsModified(brush));

    brush->params.stabilizer = 5;
    // The stabilizer counts for BR_BrushModified; it has no part in the exposed rows.
    EXPECT_TRUE(BR_BrushModified(brush));
    BR_ResetStabilizer(brush);
    // False although the spacing, the scatter flag and the tiny size change still differ from the
    // defaults: none of them counts as a change.
    EXPECT_FALSE(BR_BrushModified(brush));

    brush->params.grain.light_x = 2;
    // The grain descriptor is compared even though no grain row is exposed on this brush.
    EXPECT_TRUE(BR_TextureModified(brush));
    brush->params.texture = 0.5f;
    BR_ResetTexture(brush);
    EXPECT_FALSE(BR_TextureModified(brush));
    brush->params.deckle.shape = 0.5f;
    // Deckle changes are outside BR_TextureModified, yet the whole-brush check below must see
    // them.
    EXPECT_FALSE(BR_TextureModified(brush));
    EXPECT_TRUE(BR_BrushModified(brush));
}

TEST_F(BrushSettings, SaveWritesExposedRowsAndFlags) {
    // Bits 0 and 11 expose size and grain_scale; opacity, bit 1, is not exposed and so must be
    // absent after the save.
    brush_t *brush = NewBrush((1u << 0) | (1u << 11), "0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A01");
    brush->params.size = 42.5f;
    brush->params.grain.scale = 3;
    brush->params.stabilizer = 7;
    brush->params.flags = BRF_PRESSURE_FLOW | BRF_STABILIZER;
    // Blend 13 is the marker style; it is stored as the switch use_marker_style_blend, not as a
    // number.
    brush->params.blend = 13;
    BR_SaveBrushParams(brush);
    const struct {
        const char *name;
        const char *text;
    } expected[] = {
        {"size", "42.500000"},       {"grain_scale", "3.000000"},  {"opacity", "<absent>"},
        {"stabilizer", "7"},         {"linear_hack_v2", "0"},      {"stabilizer_for_brush", "1"},
        {"pressure_size", "0"},      {"pressure_flow", "1"},       {"pressure_interior", "0"},
        {"use_marker_style_blend", "1"},
    };
    for (const auto &e : expected) {
        // Flags that are off are written as "0" and not left out, so a later load can clear a flag
        // that is on in the defaults.
        EXPECT_EQ(Stored(brush, e.name), e.text) << e.name;
    }
}

TEST_F(BrushSettings, LoadClampsAndSkipsDamagedValues) {
    brush_t *brush = NewBrush(~0u, "0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A02");
    // Size has two ceilings: 5000 is cut to the row's 1000 and then to this 200. It is set in both
    // copies so that the brush is consistent before the load.
    brush->defaults.size_max = 200;  // the smudge preset's ceiling
    brush->params.size_max = 200;
    const struct {
        const char *name;
        const char *text;
        float expected;
        size_t offset;
    } rows[] = {
        {"size", "5000", 200, offsetof(brush_params_t, size)},            // row max 1000, then size_max
        {"opacity", "0", 0.01f, offsetof(brush_params_t, opacity)},       // below the row minimum
        {"flow", "0,25", 0.25f, offsetof(brush_params_t, flow)},          // comma as decimal point
        {"dampen", "abc", 1, offsetof(brush_params_t, dampen)},           // damaged: default stays
        {"angle", "", 0, offsetof(brush_params_t, angle)},                // empty: default stays
        {"spacing", "nan", 0.1f, offsetof(brush_params_t, spacing)},      // not a number
        {"hardness", "1e999", 1, offsetof(brush_params_t, hardness)},     // infinite
        {"roundness", "0.5x", 1, offsetof(brush_params_t, roundness)},    // trailing garbage
        {"smudge", " 0.5 ", 0.5f, offsetof(brush_params_t, smudge)},      // blanks around
        {"blur", "-3", 0, offsetof(brush_params_t, blur)},
        {"deckle_scale", "99", 10, offsetof(brush_params_t, deckle) + offsetof(br_texture_desc_t, scale)},
    };
    // All rows are stored before the one load, so a damaged value must not stop the rows after it
    // from loading.
    for (const auto &r : rows) {
        Store(brush, r.name, r.text);
    }
    BR_LoadBrushParams(brush);
    for (const auto &r : rows) {
        float value;
        // The table has only a byte offset for each field, so the value is copied out of the block
        // as raw bytes.
        memcpy(&value, (const char *)&brush->params + r.offset, sizeof(value));
        EXPECT_FLOAT_EQ(value, r.expected) << r.name << " = \"" << r.text << "\"";
    }
}

TEST_F(BrushSettings, LoadIgnoresRowsTheBrushDoesNotExpose) {
    brush_t *brush = NewBrush(1u << 1, "0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A03");  // opacity only
    Store(brush, "size", "300");
    Store(brush, "opacity", "0.5");
    BR_LoadBrushParams(brush);
    // The stored 300 is ignored, and the size keeps its default of 10.
    EXPECT_EQ(brush->params.size, 10);
    EXPECT_EQ(brush->params.opacity, 0.5f);
    brush->params.size = 77;
    BR_SaveBrushParams(brush);
    // The 77 is not written either: a save leaves the settings of unexposed rows alone, so the
    // earlier text survives.
    EXPECT_EQ(Stored(brush, "size"), "300");  // untouched by the save
}

TEST_F(BrushSettings, FlagsStabilizerAndMarker) {
    const struct {
        const char *what;
        int32_t default_blend;
        const char *marker;  // null: no value
        int32_t blend;
    } markers[] = {
        {"marker without value", 13, nullptr, 13}, {"other without value", 0, nullptr, 0},
        {"switched off", 13, "0", 0},              {"switched on", 0, "1", 13},
        {"damaged", 13, "yes", 13},
    };
    int n = 0;
    for (const auto &m : markers) {
        SCOPED_TRACE(m.what);
        char guid[33];
        // The last two digits are the case number, which gives each case a brush with no settings
        // from the one before. 32 digits and the terminator just fill the buffer.
        snprintf(guid, sizeof(guid), "0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B%02X", n++);
        brush_t *brush = NewBrush(0, guid);
        brush->defaults.blend = m.default_blend;
        brush->params.blend = m.default_blend;
        if (m.marker) {
            Store(brush, "use_marker_style_blend", m.marker);
        }
        BR_LoadBrushParams(brush);
        // "0" gives blend 0 and "1" gives 13, whatever the default was; a missing or damaged value
        // leaves the default's blend.
        EXPECT_EQ(brush->params.blend, m.blend);
    }

    brush_t *brush = NewBrush(0, "0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C");
    brush->defaults.stabilizer = 4;
    brush->params.stabilizer = 9;
    brush->params.flags = BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW;
    Store(brush, "pressure_size", "0");
    Store(brush, "pressure_flow", "x");  // damaged: unchanged
    Store(brush, "pressure_opacity", "2");
    Store(brush, "stabilizer", "3.5");  // damaged: the default's value
    BR_LoadBrushParams(brush);
    // "0" clears the size flag, the damaged text leaves the flow flag on, and "2" sets the opacity
    // flag, as any nonzero number would be expected to.
    EXPECT_EQ(brush->params.flags, (uint32_t)(BRF_PRESSURE_FLOW | BRF_PRESSURE_OPACITY));
    // Unlike a damaged flag, a damaged stabilizer does not keep the current 9 but goes back to the
    // default's 4. A fraction counts as damaged because the field is a whole number.
    EXPECT_EQ(brush->params.stabilizer, 4);
    Store(brush, "stabilizer", "12");
    BR_LoadBrushParams(brush);
    EXPECT_EQ(brush->params.stabilizer, 12);
}

TEST_F(BrushSettings, SaveAndLoadRoundTrip) {
    brush_t *brush = NewBrush(~0u, "0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D0D");
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        // Three eighths of the way up lies strictly inside each range, so clamping on load can't
        // hide a lost value: size becomes 1 + 999 * 0.375 = 375.625.
        const br_param_def_t &d = br_param_defs[row];
        *BR_ParamField(&brush->params, row) = d.min + (d.max - d.min) * 0.375f;
    }
    brush->params.flags = BRF_LINEAR_HACK_V2 | BRF_PRESSURE_BRISTLE;
    brush->params.stabilizer = 6;
    brush_params_t saved = brush->params;
    BR_SaveBrushParams(brush);
    // Wipes the values just saved, so that whatever matches afterwards must have come from the
    // store.
    brush->params = brush->defaults;
    BR_LoadBrushParams(brush);
    for (int row = 0; row < BR_PARAM_COUNT; row++) {
        // The store keeps six decimals, so rounding alone can shift a value by up to half of this
        // tolerance.
        EXPECT_NEAR(*BR_ParamField(&brush->params, row), *BR_ParamField(&saved, row), 1e-6f)
            << br_param_defs[row].name;
    }
    EXPECT_EQ(brush->params.flags, saved.flags);
    EXPECT_EQ(brush->params.stabilizer, 6);
}

}  // namespace
