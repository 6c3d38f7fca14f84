#include "tests/panels/page_layout.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <map>

#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/i_public.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

#define TEXT_ROOM 2

// The glyph images of every font the renderer chose so far, each with the
// glyph it shows: its blur pad (0 for the glyph itself, more for its
// shadow) and its character.
std::map<int32_t, const r_glyph_t *> GlyphImages(void) {
    std::map<int32_t, const r_glyph_t *> pads;
    for (uint32_t key = 0; key < 512; key++) {
        uint32_t flags = ((key & 7u) << 5) | ((key >> 3) << 25);
        r_font_t *font = R_GetFont(flags);
        for (r_glyph_t *g = font ? font->first_glyph : nullptr; g; g = g->next) {
            if (g->image) {
                pads[g->image->id] = g;
            }
        }
    }
    return pads;
}

// The part of an interface picture that is not transparent, as fractions
// of its size: the rest of its square is no part of what a person sees.
struct opaque_t {
    float x0, y0, x1, y1;
};

opaque_t OpaquePart(const char *name) {
    static std::map<std::string, opaque_t> known;
    auto found = known.find(name);
    if (found != known.end()) {
        return found->second;
    }
    opaque_t part = {0, 0, 1, 1};
    char16_t wide[R_IMAGE_NAME_SIZE];
    Str_Utf8ToWide(wide, name, R_IMAGE_NAME_SIZE);
    int32_t w = 0, h = 0, dpi = 0;
    uint8_t *rgba = (uint8_t *)Im_LoadFile(wide, &w, &h, &dpi, IM_SCALE_ANY);
    if (rgba && w > 0 && h > 0) {
        int32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                if (rgba[4 * ((size_t)y * w + x) + 3] > 24) {
                    x0 = x < x0 ? x : x0, y0 = y < y0 ? y : y0;
                    x1 = x + 1 > x1 ? x + 1 : x1, y1 = y + 1 > y1 ? y + 1 : y1;
                }
            }
        }
        if (x1 > x0 && y1 > y0) {
            part = {(float)x0 / w, (float)y0 / h, (float)x1 / w, (float)y1 / h};
        }
    }
    Mem_Free(rgba);
    known[name] = part;
    return part;
}

struct open_paint_t {
    widget_t *widget;
    int32_t message;
    int32_t start;
    int recorded;  // 0 while an off-screen target takes the drawing
};

struct capture_t {
    widget_t *root = nullptr;
    wg_hook_t pre = nullptr;
    wg_hook_t post = nullptr;
    std::vector<open_paint_t> open;
    struct range_t {
        widget_t *widget;
        int32_t message;
        int32_t start, end;
    };
    std::vector<range_t> ranges;
};
capture_t capture;

bool IsOwnPaint(int32_t message) {
    return message == MSG_PAINT || message == MSG_PAINT_TOP || message == MSG_PAINT_OVERLAY ||
           message == MSG_PAINT_BACKGROUND || message == MSG_PAINT_FRAME;
}

bool Within(widget_t *widget, widget_t *ancestor) {
    for (widget_t *w = widget; w; w = w->parent) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

int32_t PreHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (IsOwnPaint(message)) {
        capture.open.push_back(
            {widget, message, R_GetCommandBufferSize(), r_target == nullptr && Within(widget, capture.root)});
    }
    return capture.pre ? capture.pre(widget, message, a, b, p) : 1;
}

int32_t PostHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (IsOwnPaint(message) && !capture.open.empty()) {
        open_paint_t o = capture.open.back();
        capture.open.pop_back();
        if (o.recorded) {
            capture.ranges.push_back({o.widget, o.message, o.start, R_GetCommandBufferSize()});
        }
    }
    return capture.post ? capture.post(widget, message, a, b, p) : 1;
}

wg_rect_t Intersect(const wg_rect_t &a, const wg_rect_t &b) {
    wg_rect_t r = {a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
                   a.y1 < b.y1 ? a.y1 : b.y1};
    if (r.x1 <= r.x0 || r.y1 <= r.y0) {
        r = {0, 0, 0, 0};
    }
    return r;
}

bool Empty(const wg_rect_t &r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

bool Inside(const wg_rect_t &r, const wg_rect_t &box, int32_t slack) {
    return r.x0 >= box.x0 - slack && r.y0 >= box.y0 - slack && r.x1 <= box.x1 + slack && r.y1 <= box.y1 + slack;
}

bool Same(const wg_rect_t &a, const wg_rect_t &b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The records of one painter's range, turned into painted rectangles.
void ReadRange(const capture_t::range_t &range, const std::map<int32_t, const r_glyph_t *> &glyphs,
               std::vector<painted_t> *out) {
    const uint8_t *buffer = R_GetCommandBuffer();
    int32_t at = range.start;
    while (at + (int32_t)sizeof(int32_t) <= range.end) {
        int32_t kind;
        memcpy(&kind, buffer + at, sizeof(kind));
        if (kind != RC_TRIANGLES && kind != RC_LINES && kind != RC_LINE_STRIP) {
            return;  // a scene of an off-screen target: its coordinates are not the window's
        }
        rc_primitive_t record;
        memcpy(&record, buffer + at, sizeof(record));
        const uint8_t *vertices = buffer + at + sizeof(rc_primitive_t);
        at += (int32_t)sizeof(rc_primitive_t) + 20 * record.vertex_count + 4 * record.index_count;
        if (record.vertex_count < 1) {
            continue;
        }
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        int alpha_low = 255, alpha_high = 0;
        for (int32_t i = 0; i < record.vertex_count; i++) {
            r_vertex_t v;
            memcpy(&v, vertices + 20 * i, sizeof(v));
            x0 = v.x < x0 ? v.x : x0, y0 = v.y < y0 ? v.y : y0;
            x1 = v.x > x1 ? v.x : x1, y1 = v.y > y1 ? v.y : y1;
            alpha_low = v.a < alpha_low ? v.a : alpha_low;
            alpha_high = v.a > alpha_high ? v.a : alpha_high;
        }
        auto glyph = glyphs.find(record.image);
        if (glyph != glyphs.end() && glyph->second->pad != 0) {
            continue;  // the soft shadow under a glyph
        }
        if (alpha_high < 8 && glyph == glyphs.end()) {
            continue;  // drawn but not seen
        }
        painted_t p = {};
        // A glyph not seen: a pulsing dot between pulses, or a glyph faded
        // out at the edge of a text too long for its place.
        p.hidden = alpha_high < 8;
        p.widget = range.widget;
        p.message = range.message;
        p.glyph = glyph != glyphs.end();
        p.character = p.glyph ? glyph->second->character : 0;
        p.font = p.glyph ? glyph->second->font : nullptr;
        p.picture = !p.glyph && record.image > 0 && range.widget->handler == I_IconProc;
        p.faded = alpha_high - alpha_low > 8;
        p.drawn = {(int32_t)(x0 + 0.5f) + record.offset_x, (int32_t)(y0 + 0.5f) + record.offset_y,
                   (int32_t)(x1 + 0.5f) + record.offset_x, (int32_t)(y1 + 0.5f) + record.offset_y};
        if (kind != RC_TRIANGLES) {
            p.drawn.x1++, p.drawn.y1++;  // a line covers the pixels it runs through
        }
        if (Empty(p.drawn)) {
            continue;  // a line of no length, a quad of no height
        }
        i_icon_t *icon = p.picture ? (i_icon_t *)WG_GetData(range.widget) : nullptr;
        r_image_t *image = icon ? icon->image : nullptr;
        if (image && (record.image == image->id || (icon->pressed_image && record.image == icon->pressed_image->id))) {
            opaque_t part = OpaquePart(image->name);
            int32_t w = p.drawn.x1 - p.drawn.x0, h = p.drawn.y1 - p.drawn.y0;
            p.drawn = {p.drawn.x0 + (int32_t)(part.x0 * w), p.drawn.y0 + (int32_t)(part.y0 * h),
                       p.drawn.x0 + (int32_t)(part.x1 * w + 0.99f), p.drawn.y0 + (int32_t)(part.y1 * h + 0.99f)};
        }
        p.clip = {record.clip_x0, record.clip_y0, record.clip_x1, record.clip_y1};
        p.visible = p.hidden ? wg_rect_t{0, 0, 0, 0} : Intersect(p.drawn, p.clip);
        out->push_back(p);
    }
}

std::string Rect(const wg_rect_t &r) {
    char text[64];
    snprintf(text, sizeof(text), "(%d,%d)-(%d,%d)", r.x0, r.y0, r.x1, r.y1);
    return text;
}

std::string Utf8(const char16_t *text) {
    char narrow[1024];
    Str_WideToUtf8(narrow, text, (int)sizeof(narrow));
    return narrow;
}

// The list that scrolls and holds this widget, or null.
widget_t *ScrollingList(widget_t *widget, widget_t *root) {
    for (widget_t *w = widget; w && w != root; w = w->parent) {
        if (w->handler == I_ListProc && (((i_list_t *)WG_GetData(w))->flags & LIST_SCROLL)) {
            return w;
        }
    }
    return nullptr;
}

// A fault once per pair of items, however many glyphs show it.
void Add(std::vector<std::string> *faults, const std::string &fault) {
    for (const std::string &f : *faults) {
        if (f == fault) {
            return;
        }
    }
    faults->push_back(fault);
}

std::vector<std::string> Faults(const std::vector<painted_t> &painted, widget_t *root, bool only_containment) {
    std::vector<std::string> faults;
    for (const painted_t &p : painted) {
        if (!p.glyph && !p.picture) {
            continue;
        }
        const char *what = p.glyph ? "text" : "picture";
        // A text faded out toward an edge, or beyond it, does not fit its
        // place: its ends are cut off for whoever reads it.
        if (!only_containment && p.glyph && (p.faded || (p.hidden && !Inside(p.drawn, p.clip, 0)))) {
            Add(&faults, "text of " + PageLayout_Name(p.widget) + " fades out at an edge, cut off " + Rect(p.drawn));
        }
        if (p.hidden) {
            continue;
        }

        // Inside its own item and inside everything that holds it, up to
        // the panel: text that leaves a box or a list runs over its
        // neighbours even where nothing else is drawn.
        if (!Empty(p.visible)) {
            for (widget_t *w = p.widget; w; w = w->parent) {
                if (!Inside(p.visible, w->rect[WG_BOX_FRAME], 1)) {
                    Add(&faults, std::string(what) + " of " + PageLayout_Name(p.widget) + " reaches outside " +
                                     (w == p.widget ? std::string("its item") : PageLayout_Name(w)) + " " +
                                     Rect(p.visible) + " not in " + Rect(w->rect[WG_BOX_FRAME]));
                    break;
                }
                if (w == root) {
                    break;
                }
            }
        }
        if (only_containment) {
            continue;
        }
        // Cut off: drawn and partly shown. A row partly scrolled out of its
        // list is the list's own business, and a part of a page folded away
        // whole (a row the page hides by growing shorter) is not seen at all.
        widget_t *list = ScrollingList(p.widget, root);
        bool scrolled_out = list && !Inside(p.drawn, list->rect[WG_BOX_FRAME], 0);
        if (!p.faded && !scrolled_out && !Empty(p.visible) && !Same(p.drawn, p.visible)) {
            Add(&faults, std::string(what) + " of " + PageLayout_Name(p.widget) + " is cut off " + Rect(p.drawn) +
                             " shows only " + Rect(p.visible));
        }
        if (!p.glyph) {
            continue;
        }
        // Nothing else draws over or under a text, nor so close that the
        // two read as one: a text keeps a little room around its glyphs.
        int32_t room = TEXT_ROOM;
        wg_rect_t core = {p.visible.x0 - room, p.visible.y0 - room, p.visible.x1 + room, p.visible.y1 + room};
        for (const painted_t &q : painted) {
            // A neighbour's frame band or background is its box, drawn
            // before its content and covered by whatever lies on it; what
            // it draws on top is what can cover a text.
            bool box = q.message == MSG_PAINT_FRAME || q.message == MSG_PAINT_BACKGROUND;
            if (box || Within(q.widget, p.widget) || Within(p.widget, q.widget)) {
                continue;
            }
            wg_rect_t both = Intersect(core, q.visible);
            if (!Empty(both)) {
                Add(&faults, "text of " + PageLayout_Name(p.widget) + " meets " + PageLayout_Name(q.widget) + " at " +
                                 Rect(both));
            }
        }
    }
    return faults;
}

void ScrollAll(widget_t *widget, std::vector<std::pair<i_list_t *, int32_t>> *scrolled) {
    if (widget->handler == I_ListProc && widget->visible) {
        i_list_t *list = (i_list_t *)WG_GetData(widget);
        if ((list->flags & LIST_SCROLL) && I_ListGetHeight(list) > WG_GetHeight(widget)) {
            scrolled->push_back({list, list->scroll});
            // Half a row and a bit: rows stand across the list's top edge.
            list->scroll += WG_GetHeight(widget) / 3 + 7;
            I_ListSetScroll(list, 0);
        }
    }
    for (int32_t i = 0; i < widget->child_count; i++) {
        if (widget->children[i]) {
            ScrollAll(widget->children[i], scrolled);
        }
    }
}

}  // namespace

std::string PageLayout_Name(widget_t *widget) {
    if (widget->handler == I_TextProc) {
        return "\"" + Utf8(((i_text_t *)WG_GetData(widget))->text) + "\"";
    }
    if (widget->handler == I_ButtonProc) {
        return "button \"" + Utf8(((i_button_t *)WG_GetData(widget))->label) + "\"";
    }
    if (widget->handler == I_CheckboxProc) {
        return "checkbox \"" + Utf8(((i_checkbox_t *)WG_GetData(widget))->label) + "\"";
    }
    if (widget->handler == I_IconProc) {
        i_icon_t *icon = (i_icon_t *)WG_GetData(widget);
        return std::string("picture ") + (icon->image ? icon->image->name : "none") + " of " + widget->name;
    }
    return widget->name;
}

std::vector<std::u16string> PageLayout_Texts(widget_t *window, widget_t *root, int32_t gap) {
    std::vector<painted_t> painted = PageLayout_Paint(window, root);
    std::vector<std::u16string> texts;
    const painted_t *last = nullptr;
    for (const painted_t &p : painted) {
        if (!p.glyph || p.hidden || p.character == 0) {
            continue;
        }
        bool same_line = last && last->widget == p.widget && p.drawn.x0 >= last->drawn.x0 &&
                         p.drawn.x0 - last->drawn.x1 <= gap && p.drawn.y1 > last->drawn.y0 &&
                         p.drawn.y0 < last->drawn.y1;
        if (!same_line) {
            texts.emplace_back();
        }
        texts.back() += (char16_t)p.character;
        last = &p;
    }
    return texts;
}

std::vector<painted_t> PageLayout_Paint(widget_t *window, widget_t *root) {
    WG_UpdateLayout(window);
    capture.root = root;
    capture.pre = wg.pre_hook;
    capture.post = wg.post_hook;
    capture.open.clear();
    capture.ranges.clear();
    wg.pre_hook = PreHook;
    wg.post_hook = PostHook;
    R_BeginFrame();
    WG_Paint(window);
    wg.pre_hook = capture.pre;
    wg.post_hook = capture.post;
    std::map<int32_t, const r_glyph_t *> glyphs = GlyphImages();
    std::vector<painted_t> painted;
    for (const capture_t::range_t &range : capture.ranges) {
        ReadRange(range, glyphs, &painted);
    }
    R_EndFrame();
    capture = capture_t{};
    return painted;
}

std::vector<std::string> PageLayout_Faults(widget_t *window, widget_t *root) {
    std::vector<painted_t> painted = PageLayout_Paint(window, root);
    std::vector<std::string> faults = Faults(painted, root, false);
    if (strcasecmp(root->name, "com_panel") != 0) {
        return faults;
    }
    // The panel's own items below its page: none of them may stand on it.
    widget_t *content = UI_GetPanel(root)->content;
    for (const painted_t &p : painted) {
        if (p.widget == root || Within(p.widget, content) || p.message == MSG_PAINT_FRAME) {
            continue;
        }
        wg_rect_t both = Intersect(p.visible, content->rect[WG_BOX_FRAME]);
        if (!Empty(both)) {
            Add(&faults, PageLayout_Name(p.widget) + " of the panel lies over its page at " + Rect(both));
        }
    }
    return faults;
}

std::vector<std::string> PageLayout_ScrolledFaults(widget_t *window, widget_t *root) {
    std::vector<std::pair<i_list_t *, int32_t>> scrolled;
    ScrollAll(root, &scrolled);
    if (scrolled.empty()) {
        return {};
    }
    std::vector<std::string> faults = Faults(PageLayout_Paint(window, root), root, true);
    for (auto &s : scrolled) {
        s.first->scroll = s.second;
        I_ListSetScroll(s.first, 0);
    }
    return faults;
}

std::vector<std::u16string> PageLayout_LatinWords(const std::u16string &text) {
    std::vector<std::u16string> words;
    std::u16string word;
    for (char16_t c : text + u" ") {
        bool latin = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0x17F && c != 0xD7);
        if (latin) {
            word += c;
        } else {
            if (word.size() >= 2) {
                words.push_back(word);
            }
            word.clear();
        }
    }
    return words;
}
