/*
 * Runs text tests against one renderer started per suite, so whatever a test changes in the fonts,
 * the language or the window scale has to be undone before the next one. MakeMissing fills a
 * static list and installs a resolver that consults it; TearDown puts both back. Records returns
 * pointers into the command buffer itself, so they hold only as long as its contents do.
 */
#include "tests/render/text_fixture.h"

#include "utilities/stringz.h"
#include "utilities/mt_system.h"

std::vector<std::u16string> TextTest::missing;

void TextTest::SetUpTestSuite() {
    home = TestEnv_Home();
    StartRenderer(kTextWidth, kTextHeight, 1);
}

void TextTest::TearDown() {
    RenderTest::TearDown();
    Std_SetClockHook(nullptr);
    // The fonts restart only when one of these differs from its default, and after all four are
    // reset, so they come up in the default state.
    if (!missing.empty() || r_font_resolver != R_ResolveFontFile || R_GetLanguage() != LANGUAGE_ENGLISH ||
        win_scale_level != 1) {
        missing.clear();
        r_font_resolver = R_ResolveFontFile;
        R_SetLanguage(LANGUAGE_ENGLISH);
        win_scale_level = 1;
        RestartFonts();
    }
    // Drains what the test and the font restart printed, so the next test's Log starts empty.
    Log();
}

std::vector<const rc_primitive_t *> TextTest::Records() {
    std::vector<const rc_primitive_t *> records;
    const uint8_t *at = R_GetCommandBuffer();
    const uint8_t *end = at + R_GetCommandBufferSize();
    while (at < end) {
        int32_t kind = *(const int32_t *)at;
        if (kind == RC_BEGIN_SCENE) {
            at += sizeof(rc_begin_scene_t);
        } else if (kind == RC_TRIANGLES || kind == RC_LINES || kind == RC_LINE_STRIP) {
            const rc_primitive_t *record = (const rc_primitive_t *)at;
            records.push_back(record);
            // A vertex takes 20 bytes and an index 4: after the header, 4 vertices and 6 indices
            // fill 104 bytes.
            at += sizeof(rc_primitive_t) + 20 * record->vertex_count + 4 * record->index_count;
        } else {
            at += 4;
        }
    }
    return records;
}

static int32_t ResolveUnlessMissing(const char16_t *name, char *out_path, int32_t path_size, int32_t *out_index) {
    for (const std::u16string &m : TextTest::missing) {
        if (Str_WideCompareNoCase(m.c_str(), name) == 0) {
            return 0;
        }
    }
    return R_ResolveFontFile(name, out_path, path_size, out_index);
}


void TextTest::MakeMissing(std::vector<std::u16string> names) {
    missing = names;
    r_font_resolver = ResolveUnlessMissing;
    RestartFonts();
}

void TextTest::RestartFonts() {
    R_ShutdownFonts();
    R_InitFonts();
}

std::string TextTest::Log() { return TakeConsoleQueue(); }

std::string U8(const char16_t *text) {
    // A UTF-16 unit needs at most 3 bytes in UTF-8.
    char buffer[4096 * 3];
    Str_WideToUtf8(buffer, text, sizeof(buffer));
    return buffer;
}

std::string FileName(const r_font_t *font) { return U8(font->file->name); }

std::u16string U16(const char *utf8) {
    char16_t buffer[4096];
    Str_Utf8ToWide(buffer, utf8, 4096);
    return buffer;
}
