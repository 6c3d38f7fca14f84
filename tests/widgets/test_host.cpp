// The settings registry against the real settings store in a private home.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "brush/lm_main.h"
#include "corvella/settings/host.h"
#include "sys/sys_registry.h"
#include "tests/common/test_env.h"
#include "tests/widgets/widget_test_env.h"
#include "utilities/color.h"
#include "utilities/mt_variable.h"

namespace {

std::u16string W(const std::string &s) {
    std::u16string w;
    for (unsigned char c : s) {
        w.push_back(c);
    }
    return w;
}

std::string N(const std::u16string &w) {
    std::string s;
    for (char16_t c : w) {
        s.push_back((char)c);
    }
    return s;
}

// Stores a text straight into the key, as another window or a hand edit would.
void StoreRaw(const char *name, const char *text) { ASSERT_EQ(Sys_RegistryWrite(W(name).c_str(), W(text).c_str()), 0); }

// The key's own text of a value, past this process's cache; "<absent>" when
// the key lacks it.
std::string KeyText(const char *name) {
    char16_t buffer[1024];
    if (Sys_RegistryRead(W(name).c_str(), buffer, 1024) != 0) {
        return "<absent>";
    }
    return N(buffer);
}

host_setting_t *Find(const char *name) {
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        if (strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

// The variable's value, ints as "%d" and every float with five decimals.
std::string ValueText(const host_setting_t *s) {
    char text[256];
    switch (s->kind) {
    case SETTING_INT:
    case SETTING_BOOL:
        snprintf(text, sizeof(text), "%d", *(int32_t *)s->variable);
        break;
    case SETTING_FLOAT:
        snprintf(text, sizeof(text), "%.5f", (double)*(float *)s->variable);
        break;
    case SETTING_COLOR: {
        const float *c = (const float *)s->variable;
        snprintf(text, sizeof(text), "%.5f %.5f %.5f", (double)c[0], (double)c[1], (double)c[2]);
        break;
    }
    case SETTING_DOUBLE:
        snprintf(text, sizeof(text), "%.5f", *(double *)s->variable);
        break;
    default:
        return "?";
    }
    return text;
}

int KindSize(int32_t kind) { return kind == SETTING_COLOR ? 12 : kind == SETTING_DOUBLE ? 8 : 4; }

class SettingsRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        WidgetTest_InitHunk();
        ForgetCache();
        Host_RegisterSettings();
    }
    void TearDown() override {
        Host_ShutdownSettings();
        ForgetCache();
    }
    // This process's store cache outlives a test; every name is dropped from
    // it (and from this test's empty key), so a test sees only its own key.
    void ForgetCache() {
        static const char *names[HOST_SETTING_COUNT + 1];
        static int count;
        if (!count) {
            Host_RegisterSettings();
            for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
                names[count++] = s->name;
            }
            Host_ShutdownSettings();
            names[count++] = "paint_cursor";
        }
        for (int i = 0; i < count; i++) {
            MT_DeleteVariable(names[i]);
        }
    }
    // A new run of the program on the same key: defaults, an empty cache, and
    // the settings registered again. Dropping the cache drops the values from
    // the key too, so the key's file is put back afterwards.
    void Restart() {
        Host_ShutdownSettings();
        std::string file = TestEnv_ReadFile(KeyFile());
        ForgetCache();
        TestEnv_WriteFile(KeyFile(), file);
        Host_RegisterSettings();
    }
    static std::string KeyFile() {
        char path[4096];
        EXPECT_EQ(Sys_RegistryPath(path, sizeof(path)), 0);
        return path;
    }
    ScopedHome home;
};

struct load_case_t {
    const char *name;
    const char *stored;
    const char *loaded;
};

TEST_F(SettingsRegistry, LoadReadsEachKindAndEnforcesTheRanges) {
    static const load_case_t cases[] = {
        // Floats: not above 1 (or not a number) becomes 1; ',' reads as '.'.
        {"file_width", "0.5", "1.00000"},
        {"file_width", "-3", "1.00000"},
        {"file_height", "abc", "1.00000"},
        {"file_width", "1500,5", "1500.50000"},
        {"grid_alpha", "0,75", "0.75000"},
        {"zoom_in_limit", "-4.5", "-4.50000"},
        {"pressure_min", "-0.5", "0.00000"},
        {"pressure_max", "3", "1.00000"},
        {"pressure_min", "nan", "0.00000"},
        {"wheel_sensitvity", "nan", "0.00000"},
        // Ints: the leading integer, then the clamps.
        {"file_unit", "7", "3"},
        {"file_unit", "-2", "0"},
        {"export_quality", "letters", "0"},
        {"export_quality", "101", "100"},
        {"export_quality", "-5", "0"},
        {"smooth_filter", "51", "50"},
        {"normal_filter", "-1", "0"},
        {"normal_filter", "11", "10"},
        {"last_snapshot_limit", "1", "2"},
        {"last_snapshot_limit", "5000", "1000"},
        {"last_snapshot_limit", "none", "2"},
        {"corvella_window_x", "-123", "-123"},
        {"side_margins_size", "20px", "20"},
        // Bools: exactly 0 or 1.
        {"show_rulers", "7", "1"},
        {"show_rulers", "-1", "1"},
        {"show_rulers", "0", "0"},
        {"auto_save", "x", "0"},
        // Colours: three tokens, a missing one reads 0; the two paint colours
        // wrap their hue and clamp the rest, the others keep what they read.
        {"color_primary", "-10 2 -1", "350.00003 1.00000 0.00000"},
        {"color_primary", "220 0.6 0.5", "219.99985 0.60000 0.50000"},
        {"color_secondary", "120", "119.99989 0.00000 0.00000"},
        {"color_secondary", "360 x 0,25", "0.00000 0.00000 0.25000"},
        {"grid_color_v2", "400 2 -3", "40.00000 1.00000 0.00000"},
        {"last_background_v2", "", "0.00000 0.00000 0.00000"},
        // The double.
        {"last_grid_size", "12.25", "12.25000"},
        {"last_grid_size", "big", "0.00000"},
        // A value no page would store never reaches a document, a page or
        // the view: it is brought into what they can hold.
        {"last_unit", "-9", "0"},
        {"last_unit", "4", "3"},
        {"last_unit", "2", "2"},
        {"last_resolution", "0", "1"},
        {"last_resolution", "-300", "1"},
        {"last_resolution", "2000000000", "9600"},
        {"file_resolution", "-1", "1"},
        {"file_resolution", "7777777", "100000"},
        {"side_margins_size", "-40", "1"},
        {"side_margins_size", "99999", "50"},
        {"bucket_spread", "-100", "-20"},
        {"bucket_blur", "100000", "20"},
        {"bucket_blur", "-1", "0"},
        {"stylus_mapping", "9", "2"},
        {"last_background_v2", "-30 5 nan", "330.00000 1.00000 0.00000"},
        {"file_background_v2", "720 -1 2", "0.00000 0.00000 1.00000"},
        {"spotlight_color", "60 1 1", "60.00000 1.00000 1.00000"},
        {"canvas_board_color", "inf 0 0.5", "0.00000 0.00000 0.60000"},
        {"grid_alpha", "7", "1.00000"},
        {"spotlight_alpha", "-1", "0.00000"},
        {"fill_opacity", "2.5", "1.00000"},
        {"magic_threshold", "-0.5", "0.00000"},
        {"pressure_firm", "3", "1.00000"},
        {"hold_for_line_normal_time", "0", "0.10000"},
        {"hold_for_line_perspective_time", "1e9", "5.00000"},
        {"zoom_in_limit", "-1000", "-6.00000"},
        {"zoom_out_limit", "1000", "4.00000"},
        {"file_width", "inf", "1000.00000"},
        {"wheel_sensitvity", "-inf", "1.00000"},
        {"last_grid_size", "inf", "-1.00000"},
    };
    for (const load_case_t &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = \"" + c.stored + "\"");
        Restart();
        StoreRaw(c.name, c.stored);
        Host_LoadSettings();
        host_setting_t *s = Find(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ValueText(s), c.loaded);
    }
}

TEST_F(SettingsRegistry, EmptyStoreKeepsEveryDefault) {
    Host_LoadSettings();
    int count = 0;
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next, count++) {
        SCOPED_TRACE(s->name);
        if (strcmp(s->name, "color_primary") == 0) {
            // The default hue lies between two steps of the hue grid.
            EXPECT_EQ(ValueText(s), "219.99985 0.60000 0.50000");
            continue;
        }
        EXPECT_EQ(memcmp(s->variable, s->initial, (size_t)KindSize(s->kind)), 0);
    }
    EXPECT_EQ(count, HOST_SETTING_COUNT);
    EXPECT_EQ(host_paint_cursor, 10);
    EXPECT_EQ(host_values.corvella_window_x, -9999999);
    EXPECT_EQ(host_values.last_snapshot_limit, 30);
    EXPECT_EQ(lm_smooth_filter, 10);
}

TEST_F(SettingsRegistry, PaintCursorIsStoredByName) {
    struct {
        const char *stored;  // null: absent
        int32_t id;
    } cases[] = {{"ARROW", 12}, {"brush", 11}, {"Cross", 13}, {"contour", 10}, {"pen", 10}, {"", 10}, {nullptr, 10}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        Restart();
        host_paint_cursor = 13;
        if (c.stored) {
            StoreRaw("paint_cursor", c.stored);
        }
        Host_LoadSettings();
        EXPECT_EQ(host_paint_cursor, c.id);
    }
    host_paint_cursor = 11;
    Host_SaveSettings();
    EXPECT_EQ(KeyText("paint_cursor"), "brush");
}

TEST_F(SettingsRegistry, SaveWritesTheTextOfEachKindInOneReplacement) {
    int64_t writes = Sys_RegistryWriteCount();
    Host_SaveSettings();
    EXPECT_EQ(Sys_RegistryWriteCount() - writes, 1);
    EXPECT_EQ(KeyText("last_grid_size"), "-1.000000");
    EXPECT_EQ(KeyText("color_primary"), "220.000000 0.600000 0.500000");
    EXPECT_EQ(KeyText("corvella_window_x"), "-9999999");
    EXPECT_EQ(KeyText("show_name"), "1");
    EXPECT_EQ(KeyText("file_width"), "1000.000000");
    EXPECT_EQ(KeyText("wheel_sensitvity"), "1.000000");
    EXPECT_EQ(KeyText("paint_cursor"), "contour");
    int stored = 0;
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        stored += KeyText(s->name) != "<absent>";
    }
    EXPECT_EQ(stored, HOST_SETTING_COUNT);

    // Nothing changed: nothing is written.
    writes = Sys_RegistryWriteCount();
    Host_SaveSettings();
    EXPECT_EQ(Sys_RegistryWriteCount() - writes, 0);
    host_values.left_handed = 1;
    lm_pressure_max = 0.5f;
    Host_SaveSettings();
    EXPECT_EQ(Sys_RegistryWriteCount() - writes, 1);
    EXPECT_EQ(KeyText("left_handed"), "1");
    EXPECT_EQ(KeyText("pressure_max"), "0.500000");
}

// Every variable moved off its default to a value in range.
void ChangeEverySetting() {
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next) {
        switch (s->kind) {
        case SETTING_INT:
            *(int32_t *)s->variable += 2;
            break;
        case SETTING_BOOL:
            *(int32_t *)s->variable ^= 1;
            break;
        case SETTING_FLOAT: {
            // A fraction at its top moves down instead.
            float *f = (float *)s->variable;
            *f = *f == 1.0f ? 0.875f : *f + 0.125f;
            break;
        }
        case SETTING_COLOR: {
            float *c = (float *)s->variable;
            c[0] = Host_QuantizeHue(c[0] + 37.3f);
            c[1] = 0.25f;
            c[2] = 0.75f;
            break;
        }
        case SETTING_DOUBLE:
            *(double *)s->variable += 0.5;
            break;
        }
    }
    host_paint_cursor = 12;
}

TEST_F(SettingsRegistry, EverySettingSurvivesSaveAndLoad) {
    Host_LoadSettings();
    ChangeEverySetting();
    std::string saved[HOST_SETTING_COUNT];
    uint8_t bytes[HOST_SETTING_COUNT][16];
    int i = 0;
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next, i++) {
        saved[i] = ValueText(s);
        memcpy(bytes[i], s->variable, (size_t)KindSize(s->kind));
    }
    Host_SaveSettings();
    Restart();
    EXPECT_NE(ValueText(Find("export_quality")), saved[43]);  // the defaults are back
    Host_LoadSettings();
    i = 0;
    for (host_setting_t *s = host_settings.next; s != &host_settings; s = s->next, i++) {
        SCOPED_TRACE(s->name);
        EXPECT_EQ(ValueText(s), saved[i]);
        EXPECT_EQ(memcmp(s->variable, bytes[i], (size_t)KindSize(s->kind)), 0);
    }
    EXPECT_EQ(host_paint_cursor, 12);
    // The values read back are the values written: the next save writes nothing.
    int64_t writes = Sys_RegistryWriteCount();
    Host_SaveSettings();
    EXPECT_EQ(Sys_RegistryWriteCount() - writes, 0);
}

TEST_F(SettingsRegistry, HueWrapsToTheNearestStep) {
    struct {
        float in;
        const char *out;
    } cases[] = {
        {-10, "350.00003"},  {360, "0.00000"},       {220, "219.99985"},   {0, "0.00000"},
        {540, "180.00000"}, {-0.0001f, "0.00000"},  {359.9999f, "0.00000"}, {1e30f, "0.00000"},
        {-1e30f, "0.00000"}, {NAN, "0.00000"},       {INFINITY, "0.00000"},
    };
    for (auto &c : cases) {
        char text[64];
        snprintf(text, sizeof(text), "%.5f", (double)Host_QuantizeHue(c.in));
        EXPECT_STREQ(text, c.out) << c.in;
    }
    // A hue read back from its own saved text keeps its value.
    unsigned seed = 12345;
    int drifted = 0;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        float h = Host_QuantizeHue((float)((seed >> 8) % 1440000) / 1000.0f - 720.0f);
        char text[64];
        snprintf(text, sizeof(text), "%f", (double)h);
        drifted += Host_QuantizeHue(strtof(text, nullptr)) != h;
    }
    EXPECT_EQ(drifted, 0);
}

TEST_F(SettingsRegistry, HueKeepsItsValueThroughRepeatedRuns) {
    color_current[0] = 123.456f;
    host_values.color_secondary[0] = -33.3f;
    Host_SaveSettings();
    float first[2] = {};
    for (int run = 0; run < 3; run++) {
        Restart();
        Host_LoadSettings();
        if (run == 0) {
            first[0] = color_current[0];
            first[1] = host_values.color_secondary[0];
        }
        EXPECT_EQ(color_current[0], first[0]) << run;
        EXPECT_EQ(host_values.color_secondary[0], first[1]) << run;
        Host_SaveSettings();
    }
}

TEST_F(SettingsRegistry, ValueStoredDirectlyByAnotherModuleIsNotOverwritten) {
    Host_LoadSettings();
    Host_SaveSettings();
    // The image engine remembers the unit and the grid itself.
    MT_SetVariableInt64("last_unit", 2);
    MT_SetVariableInt64("last_grid_style", 1);
    Host_SaveSettings();
    EXPECT_EQ(KeyText("last_unit"), "2");
    EXPECT_EQ(host_values.last_unit, 2);
    EXPECT_EQ(host_values.last_grid_style, 1);
    // A change made through the registry's variable is written.
    host_values.last_unit = 3;
    Host_SaveSettings();
    EXPECT_EQ(KeyText("last_unit"), "3");
    // A direct store beyond a range is clamped like a loaded value.
    MT_SetVariableInt64("export_quality", 500);
    Host_SaveSettings();
    EXPECT_EQ(host_values.export_quality, 100);
    Host_SaveSettings();
    EXPECT_EQ(KeyText("export_quality"), "100");
}

// Runs `change` in a second process of this program that shares the key,
// then saves there, as another window would.
template <typename F>
void InOtherWindow(F change) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        change();
        Host_SaveSettings();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SettingsRegistry, TwoWindowsKeepEachOthersChanges) {
    Host_LoadSettings();
    Host_SaveSettings();
    // Both windows run on the full key; each changes one setting.
    InOtherWindow([] {
        host_values.left_handed = 1;
        lm_smooth_filter = 20;
    });
    host_values.snap_zoom = 0;
    Host_SaveSettings();
    EXPECT_EQ(KeyText("left_handed"), "1");
    EXPECT_EQ(KeyText("smooth_filter"), "20");
    EXPECT_EQ(KeyText("snap_zoom"), "0");
}

TEST_F(SettingsRegistry, FirstSaveOnAnEmptyKeyKeepsAnotherWindowsValues) {
    // This window starts on an empty key and has not saved yet when another
    // window saves its own changes.
    Host_LoadSettings();
    InOtherWindow([] { host_values.show_rulers = 0; });
    host_values.flip_ribbon = 1;
    Host_SaveSettings();
    EXPECT_EQ(KeyText("show_rulers"), "0");
    EXPECT_EQ(host_values.show_rulers, 0);
    EXPECT_EQ(KeyText("flip_ribbon"), "1");
    EXPECT_EQ(KeyText("show_name"), "1");  // the defaults of this window land too
}

TEST_F(SettingsRegistry, ProgramFaultsAreReportedAndSkipped) {
    ReportCatcher catcher;
    static int32_t odd_variable = 5;
    static host_setting_t odd = {};
    odd.kind = 9;
    odd.name = "odd_kind";
    odd.variable = &odd_variable;
    odd.prev = host_settings.prev;
    odd.next = &host_settings;
    host_settings.prev->next = &odd;
    host_settings.prev = &odd;
    StoreRaw("odd_kind", "7");
    Host_LoadSettings();
    EXPECT_EQ(odd_variable, 5);
    host_paint_cursor = 99;
    Host_SaveSettings();
    EXPECT_EQ(KeyText("odd_kind"), "7");
    EXPECT_EQ(KeyText("paint_cursor"), "Unknown");
    std::vector<std::string> reports = catcher.Take();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].rfind("Found a bug at host @ ", 0), 0u);
    EXPECT_EQ(reports[1].rfind("Found a bug at host @ ", 0), 0u);
    EXPECT_EQ(reports[2].rfind("Found a bug at cursor @ ", 0), 0u);
    MT_DeleteVariable("odd_kind");
}

}  // namespace
