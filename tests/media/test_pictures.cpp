// The interface pictures the program carries: every listed picture at every
// scale is in the internal table at its size and loads through the image
// loader, and the pictures keep the geometry that the code drawing them
// relies on (slider margins, cursor hot spots and tints, the magnifier, the
// brush-slider rows, the flat tip).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"

namespace {

struct variant_t {
    std::string file;  // "cvl_arrow_down@2x.png"
    int32_t width, height;
};

struct picture_t {
    std::string name;  // "arrow_down"
    std::vector<variant_t> variants;
};

// pictures.list, read the way the build reads it.
std::vector<picture_t> ReadList(void) {
    static const std::map<std::string, std::vector<std::pair<std::string, int>>> kinds = {
        {"all", {{"", 100}, {"@1.25x", 125}, {"@1.5x", 150}, {"@2x", 200}, {"@2.5x", 250}}},
        {"cursor", {{"", 100}, {"@2x", 200}}},
        {"no25", {{"", 100}, {"@1.25x", 125}, {"@1.5x", 150}, {"@2x", 200}}},
        {"plain", {{"", 100}}},
    };
    std::vector<picture_t> out;
    FILE *f = fopen(CORVELLA_MEDIA_LIST, "r");
    if (!f) {
        return out;
    }
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        char name[128], kind[32];
        int w, h;
        if (line[0] < 'a' || line[0] > 'z' || sscanf(line, "%127s %d %d %31s", name, &w, &h, kind) != 4) {
            continue;
        }
        picture_t p{name, {}};
        for (const auto &v : kinds.at(kind)) {
            p.variants.push_back({"cvl_" + p.name + v.first + ".png", w * v.second / 100, h * v.second / 100});
        }
        out.push_back(p);
    }
    fclose(f);
    return out;
}

std::u16string W(const std::string &text) { return std::u16string(text.begin(), text.end()); }

struct image_t {
    int32_t w = 0, h = 0;
    std::vector<im_rgba8_t> px;
    const im_rgba8_t &at(int x, int y) const { return px[(size_t)y * w + x]; }
};

// The picture of that exact file name (a variant named directly).
image_t Load(const std::string &file, int32_t flags = 0) {
    image_t image;
    im_rgba8_t *pixels = (im_rgba8_t *)Im_LoadFile(W(file).c_str(), &image.w, &image.h, nullptr, flags);
    if (pixels) {
        image.px.assign(pixels, pixels + (size_t)image.w * image.h);
        Mem_Free(pixels);
    }
    return image;
}

const picture_t *Find(const std::vector<picture_t> &list, const std::string &name) {
    for (const picture_t &p : list) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

TEST(Pictures, EveryListedPictureIsInTheTableAtEveryScale) {
    std::vector<picture_t> list = ReadList();
    ASSERT_GE(list.size(), 194u);
    std::set<std::string> expected_rows, png_rows;
    for (const picture_t &p : list) {
        for (const variant_t &v : p.variants) {
            SCOPED_TRACE(v.file);
            std::string key = v.file;
            for (char &c : key) {
                c = (c == '.' || c == '@') ? '_' : c;
            }
            expected_rows.insert(key);
            int64_t size = 0;
            int32_t w = -1, h = -1;
            const void *bytes = Im_OpenSource(W(v.file).c_str(), &size, &w, &h, 0);
            ASSERT_NE(bytes, nullptr);
            EXPECT_GT(size, 0);
            if (w == 0) {
                png_rows.insert(v.file);
            } else {
                EXPECT_EQ(w, v.width);
                EXPECT_EQ(h, v.height);
            }
            // Whatever the row holds, the loader gives the picture at its size,
            // and no picture is blank.
            image_t image = Load(v.file);
            ASSERT_EQ(image.w, v.width);
            ASSERT_EQ(image.h, v.height);
            int visible = 0;
            for (const im_rgba8_t &q : image.px) {
                visible += q.a > 0;
            }
            EXPECT_GT(visible, 0);
        }
    }
    // Only pictures too large to pack are kept as PNG files.
    const std::set<std::string> large = {"cvl_cursor_mag_edge@2x.png", "cvl_cursor_mag_mask@2x.png",
                                         "cvl_rotate_pivot@2.5x.png", "cvl_rotate_pivot_shadow@2.5x.png",
                                         "cvl_tip_flat_brush.png"};
    EXPECT_EQ(png_rows, large);
    // And the table holds nothing else.
    std::set<std::string> rows;
    for (const im_internal_t *row = im_internal_table; row->name; row++) {
        EXPECT_TRUE(rows.insert(row->name).second) << row->name;
    }
    EXPECT_EQ(rows, expected_rows);
}

// Loading by the plain name picks the variant of the interface scale.
TEST(Pictures, TheScaleLevelPicksTheVariant) {
    const struct {
        int32_t level, flags, side;
        const char *printed;
    } cases[] = {
        {0, 0x3E, 16, "...loaded internal cvl_arrow_down.png\n"},
        {1, 0x3E, 20, "...loaded internal cvl_arrow_down@1.25x.png\n"},
        {3, 0x3E, 32, "...loaded internal cvl_arrow_down@2x.png\n"},
        {4, 0x3E, 40, "...loaded internal cvl_arrow_down@2.5x.png\n"},
        {4, 0x12, 32, "...loaded internal cvl_arrow_down@2x.png\n"},
        {2, 0x12, 16, "...loaded internal cvl_arrow_down.png\n"},
    };
    int32_t saved = win_scale_level;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        win_scale_level = c.level;
        Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
        TakeConsoleQueue();
        image_t image = Load("cvl_arrow_down.png", c.flags);
        EXPECT_EQ(image.w, c.side);
        EXPECT_EQ(TakeConsoleQueue(), c.printed);
    }
    win_scale_level = saved;
}

// The slider draws its pictures from metric 4 above and left of the track
// and takes the handle's height from the picture less twice that margin.
TEST(Pictures, SliderPicturesKeepATransparentMarginOfMetricFour) {
    std::vector<picture_t> list = ReadList();
    for (const char *name : {"slider_handle_rest", "slider_handle_down", "slider_handle_color_1",
                             "slider_handle_color_2", "slider_filled", "slider_unfilled"}) {
        const picture_t *p = Find(list, name);
        ASSERT_NE(p, nullptr) << name;
        for (size_t k = 0; k < p->variants.size(); k++) {
            const variant_t &v = p->variants[k];
            SCOPED_TRACE(v.file);
            image_t image = Load(v.file);
            ASSERT_EQ(image.w, v.width);
            // The variants run over the scale levels 0 to 4 (96 to 240 dpi).
            static const int32_t dpi[5] = {96, 120, 144, 192, 240};
            int32_t margin = 4 * dpi[k] / 96;
            int inside = 0;
            for (int y = 0; y < image.h; y++) {
                for (int x = 0; x < image.w; x++) {
                    bool edge = x < margin || y < margin || x >= image.w - margin || y >= image.h - margin;
                    if (edge) {
                        EXPECT_EQ(image.at(x, y).a, 0) << x << "," << y;
                    } else {
                        inside += image.at(x, y).a > 0;
                    }
                }
            }
            EXPECT_GT(inside, 0);
        }
    }
}

TEST(Pictures, CursorsHaveTheirHotSpotOnTheDrawing) {
    // The hot spots of the cursor table, in the 32-pixel design.
    const struct {
        const char *name;
        int x, y;
    } cursors[] = {
        {"paint_brush", 4, 4},  {"paint_arrow", 5, 4}, {"paint_cross", 15, 15}, {"eyedropper", 4, 4},
        {"bucket", 6, 24},      {"lock_2", 19, 4},     {"lock", 5, 4},          {"move", 5, 4},
        {"rect", 5, 4},         {"magic", 5, 4},       {"lasso", 5, 4},         {"ruler", 5, 5},
        {"plus", 5, 4},         {"minus", 5, 4},       {"slice", 5, 4},         {"crop", 16, 15},
        {"gradient", 5, 4},     {"hand_open", 16, 15}, {"hand_close", 16, 15},  {"zoom", 16, 15},
        {"rotate", 16, 16},     {"size", 16, 16},      {"no", 16, 15},          {"expose", 13, 13},
    };
    for (const auto &c : cursors) {
        for (int scale = 1; scale <= 2; scale++) {
            std::string file = std::string("cvl_cursor_") + c.name + (scale == 2 ? "@2x.png" : ".png");
            SCOPED_TRACE(file);
            image_t image = Load(file);
            ASSERT_EQ(image.w, 32 * scale);
            // The pixel under the hot spot (or one beside it) is drawn.
            int best = 0;
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    best = std::max(best, (int)image.at(c.x * scale + dx, c.y * scale + dy).a);
                }
            }
            EXPECT_GT(best, 100);
        }
    }
    // The two tinted cursors have the part that takes the colour: pixels
    // that are not grey. Every other pixel of theirs is grey.
    for (const char *file : {"cvl_cursor_paint_brush.png", "cvl_cursor_eyedropper.png"}) {
        image_t image = Load(file);
        int coloured = 0;
        for (const im_rgba8_t &q : image.px) {
            coloured += q.a > 128 && !(q.r == q.g && q.g == q.b);
        }
        EXPECT_GT(coloured, 10) << file;
    }
}

TEST(Pictures, MagnifierPicturesAreSquareAndAlike) {
    for (const char *suffix : {"", "@2x"}) {
        image_t edge = Load(std::string("cvl_cursor_mag_edge") + suffix + ".png");
        image_t mask = Load(std::string("cvl_cursor_mag_mask") + suffix + ".png");
        EXPECT_EQ(edge.w, edge.h);
        EXPECT_EQ(mask.w, edge.w);
        EXPECT_EQ(mask.h, edge.h);
        // The mask is opaque in the middle and clear in the corners.
        EXPECT_EQ(mask.at(mask.w / 2, mask.h / 2).a, 255);
        EXPECT_EQ(mask.at(0, 0).a, 0);
    }
}

// The ribbon stamps the brush-slider handles at fixed rows per scale level:
// the tracks of the picture must lie there, from value 0 to value 1.
TEST(Pictures, BrushSliderTracksLieOnTheRibbonsRows) {
    const struct {
        const char *suffix;
        int x0, x1, y[3];
    } rows[] = {
        {"", 7, 25, {8, 16, 24}},         {"@1.25x", 8, 31, {10, 20, 30}}, {"@1.5x", 10, 38, {12, 24, 36}},
        {"@2x", 14, 50, {16, 32, 48}},    {"@2.5x", 17, 63, {21, 41, 61}},
    };
    for (const auto &r : rows) {
        image_t image = Load(std::string("cvl_ribbon_sliders") + r.suffix + ".png");
        SCOPED_TRACE(r.suffix);
        for (int y : r.y) {
            for (int x : {r.x0, (r.x0 + r.x1) / 2, r.x1}) {
                EXPECT_GT(image.at(x, y).a, 0) << x << "," << y;
            }
            // Between two tracks the picture is clear.
            EXPECT_EQ(image.at(r.x0, y - (r.y[1] - r.y[0]) / 2).a, 0);
        }
    }
}

TEST(Pictures, TheFlatTipIsACoverageMask) {
    image_t tip = Load("cvl_tip_flat_brush.png");
    ASSERT_GT((int64_t)tip.w * tip.h, 65536);
    // Its alpha is the mask: not opaque everywhere, wider than tall, and
    // centred, since the dab is centred on the picture.
    int64_t opaque = 0, covered = 0;
    int min_x = tip.w, max_x = -1, min_y = tip.h, max_y = -1;
    for (int y = 0; y < tip.h; y++) {
        for (int x = 0; x < tip.w; x++) {
            int a = tip.at(x, y).a;
            opaque += a == 255;
            if (a > 16) {
                covered++;
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
        }
    }
    EXPECT_LT(opaque, (int64_t)tip.w * tip.h);
    EXPECT_GT(covered, (int64_t)tip.w * tip.h / 8);
    EXPECT_GT(max_x - min_x, 3 * (max_y - min_y));
    EXPECT_NEAR((min_x + max_x) / 2.0, tip.w / 2.0, 3);
    EXPECT_NEAR((min_y + max_y) / 2.0, tip.h / 2.0, 3);
}

}  // namespace
