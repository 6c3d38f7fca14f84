// The export tests' bench: the panels' bench with the job worker running
// (exports and thumbnails are written and read there), helpers to open the
// export page on a rectangle and to let an export finish, and a zenity
// stand-in that records the arguments it was given.
#pragma once

#include <string>

#include "corvella/panels/p_export.h"
#include "tests/panels/panel_fixture.h"

class ExportTest : public PanelTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The export tool selected with this rectangle, and its page opened.
    export_page_t *OpenExportPage(float x0, float y0, float x1, float y1);
    // Engine frames and thinks until no export runs (at most 20 s).
    bool FinishExport();
    // An opaque block on a new layer (or on the layer at this place of the
    // stack, 0 the top), so exports have something to show.
    void PaintSomething(int32_t order_index = -1);
    void ClosePanels();
    static std::u16string Text(i_field_t *field) { return field->text; }
};

// An image file as ImageMagick's identify reads it, in `format`; its
// listing goes into `folder`.
std::string Identify(const std::string &folder, const std::string &path, const char *format);

// Points PATH at a zenity that prints `answer` (an empty answer cancels) and
// writes each argument it got on a line of `args_file` (when given).
struct ZenityStandIn {
    ZenityStandIn(const std::string &answer, const std::string &args_file);
    ~ZenityStandIn();
    std::string old_path;
};
