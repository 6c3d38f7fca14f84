// Text tests on the headless renderer: a window large enough for lines of
// text, the recorded glyph quads read from the command buffer, and a way to
// make font files missing through the font resolver.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "corvella/render/r_font_local.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "tests/render/render_fixture.h"

class TextTest : public RenderTest {
  public:
    static constexpr int32_t kTextWidth = 480;
    static constexpr int32_t kTextHeight = 240;
    static void SetUpTestSuite();
    // Font files the resolver is told do not exist.
    static std::vector<std::u16string> missing;

  protected:
    void TearDown() override;
    // The primitive records of the frame being recorded, in order.
    std::vector<const rc_primitive_t *> Records();
    void MakeMissing(std::vector<std::u16string> names);
    // Stops and starts the fonts again (so a missing face is told again).
    void RestartFonts();
    // The console output since the last call.
    std::string Log();
};

// The face of a font, as FreeType sees it.
inline FT_Face Face(const r_font_t *font) { return (FT_Face)font->face; }
// The file name a font was loaded from.
std::string FileName(const r_font_t *font);
// A UTF-16 text from UTF-8.
std::u16string U16(const char *utf8);
std::string U8(const char16_t *text);
