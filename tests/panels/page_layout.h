// Where a panel's widgets really draw, read back from the frame's own render
// commands: every glyph and picture that a widget's painters recorded, with
// the clip it was recorded under. From that the check finds what a person
// sees as a broken page: text drawn outside its item (or outside a list
// or box that holds it), text or a picture cut off by an edge, and text
// that another item draws over or under.
#pragma once

#include <string>
#include <vector>

#include "corvella/widgets/wg_public.h"

struct r_font_t;

struct painted_t {
    widget_t *widget;  // whose painter recorded it
    int32_t message;   // the paint message it was recorded in (MSG_PAINT...)
    int glyph;         // a glyph of text (its soft shadow is not kept)
    uint32_t character; // the glyph's character; 0 for a picture or a shape
    const r_font_t *font; // the font whose glyph it is; null for a picture or a shape
    int picture;       // the picture of an icon item
    int faded;         // its corners differ in opacity: faded toward an edge
    int hidden;        // a glyph drawn wholly transparent
    wg_rect_t drawn;   // where it was drawn, before the clip
    wg_rect_t clip;    // the clip it was recorded under
    wg_rect_t visible; // what the clip left of it; empty when nothing
};

// What one frame of the window painted inside `root`, in paint order.
std::vector<painted_t> PageLayout_Paint(widget_t *window, widget_t *root);

// The texts one frame draws inside `root`, each a run of glyphs one widget
// drew on one line without a gap wider than `gap` pixels (a word space is
// narrower), without its spaces, which draw no glyph.
std::vector<std::u16string> PageLayout_Texts(widget_t *window, widget_t *root, int32_t gap);

// The faults of `root` (a panel's widget) in one painted frame, each a line
// that names the items by their text or their creation place. Of a panel,
// also whatever of its footer (buttons, wide button, text) lies over the
// area its page is shown in.
std::vector<std::string> PageLayout_Faults(widget_t *window, widget_t *root);

// The same after every list under `root` that scrolls has been scrolled a
// little way down, so that rows stand half out of it: the rows must stay
// inside the list. The lists are scrolled back afterwards.
std::vector<std::string> PageLayout_ScrolledFaults(widget_t *window, widget_t *root);

// The runs of two or more Latin letters in a text (an "x" between two
// numbers is no word): what a page in Chinese or Japanese shows only of
// names.
std::vector<std::u16string> PageLayout_LatinWords(const std::u16string &text);

// A readable name of a widget: its text for a text item, else its creation
// place.
std::string PageLayout_Name(widget_t *widget);
