// The drawing calls: which records each writes, with what geometry, and
// what degenerate input does.
#include "tests/render/render_fixture.h"

#include <math.h>

#include "utilities/mt_system.h"

namespace {

// Holds copies of a primitive's vertices and indices instead of pointers into the command buffer,
// so a record taken in one frame can still be compared after BeginFrame and further drawing.
struct Record {
    int32_t kind;
    uint32_t flags;
    int32_t image;
    std::vector<r_vertex_t> vertices;
    std::vector<uint32_t> indices;
};

// The primitive records written since the frame began.
std::vector<Record> Records(void) {
    std::vector<Record> records;
    // The buffer opens with the begin-scene command, so the walk starts just behind it.
    const uint8_t *p = R_GetCommandBuffer() + sizeof(rc_begin_scene_t);
    const uint8_t *end = R_GetCommandBuffer() + R_GetCommandBufferSize();
    while (p < end) {
        const rc_primitive_t *header = (const rc_primitive_t *)p;
        // Commands of other kinds are stepped over four bytes at a time until a kind in the
        // primitive range turns up, so their sizes need not be known here. This needs commands
        // that start on four-byte steps, and the primitive kinds, RC_LINES among them, numbered
        // without a gap between RC_TRIANGLES and RC_LINE_STRIP.
        if (header->kind < RC_TRIANGLES || header->kind > RC_LINE_STRIP) {
            p += 4;
            continue;
        }
        Record record;
        record.kind = header->kind;
        record.flags = header->flags;
        record.image = header->image;
        // The vertices follow the header directly and the 32-bit indices follow the vertices, with
        // no padding, so both counts are needed to find where the next command begins.
        const r_vertex_t *v = (const r_vertex_t *)(header + 1);
        record.vertices.assign(v, v + header->vertex_count);
        const uint32_t *i = (const uint32_t *)(v + header->vertex_count);
        record.indices.assign(i, i + header->index_count);
        records.push_back(record);
        p = (const uint8_t *)(i + header->index_count);
    }
    return records;
}

// A white, opaque vertex at texture coordinate (0, 0). Tests can then tell a colour or opacity set
// by the drawing call from the one passed in.
r_vertex_t V(float x, float y) { return {x, y, 0, 0, 255, 255, 255, 255}; }

}  // namespace

class PrimitiveTest : public RenderTest {};

TEST_F(PrimitiveTest, QuadsAndRectangles) {
    R_DrawQuad(5, 5, 5, 20, 0, 0, 1, 1, nullptr, nullptr, 1, 0);  // no width
    R_DrawQuad(5, 5, 20, 5, 0, 0, 1, 1, nullptr, nullptr, 1, 0);  // no height
    EXPECT_TRUE(Records().empty());

    // R_DrawRect takes a width and height where R_DrawQuad takes the opposite corner, so 10, 10,
    // 5, 5 ends at (15, 15). With no image to name, the record refers to the white one.
    R_DrawRect(10, 10, 5, 5, nullptr, 1);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const Record &r = records[0];
    EXPECT_EQ(r.kind, RC_TRIANGLES);
    EXPECT_EQ(r.image, R_WhiteImage()->id);
    ASSERT_EQ(r.vertices.size(), 4u);
    // Each row is x, y, u, v. The corners run clockwise on screen from the top left, an order the
    // other tests rely on when they take vertex 0 as the top left and vertex 2 as the bottom
    // right.
    const float corners[4][4] = {{10, 10, 0, 0}, {15, 10, 1, 0}, {15, 15, 1, 1}, {10, 15, 0, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r.vertices[i].x, corners[i][0]);
        EXPECT_EQ(r.vertices[i].y, corners[i][1]);
        EXPECT_EQ(r.vertices[i].u, corners[i][2]);
        EXPECT_EQ(r.vertices[i].v, corners[i][3]);
    }
    // Two triangles that share the diagonal from the top right (1) to the bottom left (3).
    EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));

    BeginFrame();
    // Mirroring swaps u between the left and right corners: the left gets 0.75 and the right 0.25.
    // The flag also stays in the record.
    R_DrawQuad(0, 0, 4, 4, 0.25f, 0, 0.75f, 1, nullptr, nullptr, 1, RF_MIRROR_U);
    records = Records();
    EXPECT_EQ(records[0].vertices[0].u, 0.75f);
    EXPECT_EQ(records[0].vertices[1].u, 0.25f);
    EXPECT_EQ(records[0].flags, (uint32_t)RF_MIRROR_U);
}

TEST_F(PrimitiveTest, ColourBytesAreClamped) {
    // The values pin down the rounding: 0.5 * 255 = 127.5 must go down to 127, while 0.0039 * 255
    // = 0.99 must go up to 1, so neither plain truncation nor rounding halves up passes both. NaN
    // needs its own case because it fails every ordered comparison, and converting it to an
    // integer is undefined.
    struct Case {
        float value;
        uint8_t byte;
    } cases[] = {{0, 0}, {1, 255}, {0.5f, 127}, {1.5f, 255}, {-0.2f, 0}, {NAN, 0}, {0.0039f, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(R_ColorByte(c.value), c.byte) << c.value;
    }
    // Each channel is clamped by itself, and so is the opacity of 7, before they reach the vertex:
    // 2 becomes 255 and -1 becomes 0.
    const r_color_t bright = {2.0f, -1.0f, 0.5f};
    R_DrawRect(0, 0, 1, 1, &bright, 7.0f);
    r_vertex_t v = Records()[0].vertices[0];
    EXPECT_EQ(v.r, 255);
    EXPECT_EQ(v.g, 0);
    EXPECT_EQ(v.a, 255);
}

TEST_F(PrimitiveTest, ImagesAtTheirSizeCentredRotatedAndStretched) {
    r_image_t *image = Image("primitive-image", 10, 6, {255, 0, 0, 255});
    // The position is the centre: half of 10 x 6 is 5 and 3, so the top left lands at (45, 47).
    R_DrawImageCentered(50, 50, image, nullptr, 1, 0);
    Record centred = Records()[0];
    EXPECT_EQ(centred.vertices[0].x, 45);
    EXPECT_EQ(centred.vertices[0].y, 47);
    EXPECT_EQ(centred.vertices[2].x, 55);

    BeginFrame();
    // At an opacity this close to zero no record is written at all, so the next Records() call
    // sees the second image alone.
    R_DrawImageRotated(20, 20, 45, image, 0.0005f);
    EXPECT_TRUE(Records().empty());
    R_DrawImageRotated(20, 20, 90, image, 1);
    Record turned = Records()[0];
    // A quarter turn counterclockwise on screen: the top-left corner (-5, -3)
    // goes to (-3, 5) around the centre.
    EXPECT_NEAR(turned.vertices[0].x, 17, 1e-4);
    // The centre (20, 20) plus (-3, 5) gives (17, 25). The tolerance is there because the sine and
    // cosine of a quarter turn are not exact in floating point.
    EXPECT_NEAR(turned.vertices[0].y, 25, 1e-4);
    // Texture coordinates stay with their corners; the rotation moves positions only.
    EXPECT_EQ(turned.vertices[0].u, 0);
    EXPECT_EQ(turned.vertices[2].u, 1);
    EXPECT_EQ(turned.indices, (std::vector<uint32_t>{0, 1, 3, 1, 2, 3}));
}

TEST_F(PrimitiveTest, StretchingIntoHalfTheWidthShowsTheLeftHalf) {
    // Columns of grey from 0 to 230 in steps of 10 over 24 pixels.
    std::vector<uint8_t> ramp(24 * 4 * 4);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 24; x++) {
            uint8_t *p = &ramp[(y * 24 + x) * 4];
            p[0] = p[1] = p[2] = (uint8_t)(10 * x);
            p[3] = 255;
        }
    }
    r_image_t *image = R_CreateImage("ramp", 24, 4, ramp.data(), ATLAS_UI, IMG_RGBA8);
    images.push_back(image);
    // The image is cut at the given width, not squeezed into it: pixel 5 must show column 5, grey
    // 50, where squeezing 24 columns into 12 would show 100 or more.
    R_DrawImageStretched(0, 0, 12, 4, image, nullptr, 1);
    ASSERT_TRUE(Draw());
    for (int x = 0; x < 12; x++) {
        EXPECT_EQ(Pixel(x, 1).r, 10 * x) << x;
    }
}

TEST_F(PrimitiveTest, LineListsStripsAndOutlines) {
    r_vertex_t square[4] = {V(0, 0), V(10, 0), V(10, 10), V(0, 10)};
    R_DrawLines(4, square, nullptr, RF_CLOSED);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, RC_LINES);
    // A line list needs two indices for each segment, so inner points appear twice, and RF_CLOSED
    // adds the pair 3, 0. The flag is used up in doing so and does not reach the record.
    EXPECT_EQ(records[0].indices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));
    EXPECT_EQ(records[0].flags & RF_CLOSED, 0u);

    BeginFrame();
    R_DrawLines(4, square, nullptr, RF_CLOSED | RF_OUTLINE_BLACK | RF_NO_HALF_PIXEL | RF_POINT_MIN);
    records = Records();
    ASSERT_EQ(records.size(), 17u);  // eight passes from each of the two calls, then the lines
    // The eight neighbours of a pixel, without (0, 0). Records 0 to 7 and 8 to 15 go through them
    // in the same order, hence i % 8 below. The point at (10, 10) lies at (9, 9) in the first
    // pass.
    const float offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(records[i].kind, RC_LINES);
        EXPECT_EQ(records[i].flags, (uint32_t)RF_NO_HALF_PIXEL);
        EXPECT_EQ(records[i].vertices[2].x, 10 + offsets[i % 8][0]) << i;
        EXPECT_EQ(records[i].vertices[2].y, 10 + offsets[i % 8][1]) << i;
        EXPECT_EQ(records[i].vertices[0].r, 0);
        EXPECT_EQ(records[i].vertices[0].a, 32);
    }
    // The real lines come last and so lie on top of the faint passes, with their own opacity and
    // the closing segment: four segments, eight indices.
    EXPECT_EQ(records[16].indices.size(), 8u);
    EXPECT_EQ(records[16].vertices[0].a, 255);

    // The blue outline of the canvas view, asked for through R_DrawLine, is
    // an outline and not a thick line.
    BeginFrame();
    const r_color_t white = {1, 1, 1};
    R_DrawLine(0, 0, 8, 0, &white, 1, RF_OUTLINE_BLUE | RF_NO_HALF_PIXEL);
    records = Records();
    ASSERT_EQ(records.size(), 17u);
    EXPECT_EQ(records[0].vertices[0].b, 153);
    EXPECT_EQ(records[16].kind, RC_LINES);

    BeginFrame();
    R_DrawLines(4, square, nullptr, RF_STRIP);
    records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, RC_LINE_STRIP);
    // A strip takes one index for each point; neighbours are joined by the record's kind, not by
    // repeated indices.
    EXPECT_EQ(records[0].indices, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(PrimitiveTest, ThickLines) {
    // Expected positions are built from the scaled metric, so the test does not depend on the
    // current scale level.
    const int32_t half = Metric_Scale(1, win_scale_level);
    // A straight run of three points: ends reach past their points by the
    // half width; the inner point is twice as wide.
    r_vertex_t run[3] = {V(10, 20), V(20, 20), V(30, 20)};
    R_DrawLines(3, run, nullptr, RF_THICK | RF_STRIP | RF_OUTLINE_WHITE);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 1u);  // no outline, no strip
    const Record &r = records[0];
    EXPECT_EQ(r.kind, RC_TRIANGLES);
    // Two vertices for each point, one on either side of the line. The two segments between them
    // take two triangles each, which makes the 12 indices below.
    ASSERT_EQ(r.vertices.size(), 6u);
    EXPECT_FLOAT_EQ(r.vertices[0].x, 10.0f - half);
    EXPECT_FLOAT_EQ(r.vertices[0].y, 20.0f - half);
    EXPECT_FLOAT_EQ(r.vertices[1].y, 20.0f + half);
    EXPECT_FLOAT_EQ(r.vertices[2].y, 20.0f - 2 * half);
    EXPECT_FLOAT_EQ(r.vertices[5].x, 30.0f + half);
    EXPECT_EQ(r.indices.size(), 12u);

    // Repeated points (segments of no length) are left out: no position is
    // not a number.
    BeginFrame();
    // A segment of no length has no direction, and scaling it to unit length would divide zero by
    // zero. Without the repeats three points remain, (0, 0), (10, 0) and (10, 10), hence six
    // vertices.
    r_vertex_t repeated[5] = {V(0, 0), V(0, 0), V(10, 0), V(10, 0), V(10, 10)};
    R_DrawLines(5, repeated, nullptr, RF_THICKER);
    records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].vertices.size(), 6u);
    for (const r_vertex_t &v : records[0].vertices) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
    }
    // The right angle gets its exact mitre at (10 + 2, 0 - 2) for metric 2.
    const int32_t thicker = Metric_Scale(2, win_scale_level);
    EXPECT_FLOAT_EQ(records[0].vertices[2].x, 10.0f + thicker);
    EXPECT_FLOAT_EQ(records[0].vertices[2].y, 0.0f - thicker);

    BeginFrame();
    // One point, or two equal ones, leaves no segment to thicken, so neither call writes a record.
    R_DrawLines(1, run, nullptr, RF_THICK);
    r_vertex_t same[2] = {V(3, 3), V(3, 3)};
    R_DrawLines(2, same, nullptr, RF_THICK);
    EXPECT_TRUE(Records().empty());
}

TEST_F(PrimitiveTest, PolygonsAreFansAndNeedThreeVertices) {
    r_vertex_t pentagon[5] = {V(0, 0), V(10, 0), V(12, 8), V(5, 12), V(-2, 8)};
    R_DrawPolygon(5, pentagon, nullptr, 0);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Every triangle starts at vertex 0, so n vertices give n - 2 triangles: here 3, with 9
    // indices.
    EXPECT_EQ(records[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));

    BeginFrame();
    // The count comes from the list itself: the four vertices before the null pointer are drawn.
    R_DrawPolygonV(nullptr, 0, &pentagon[0], &pentagon[1], &pentagon[2], &pentagon[3], (const r_vertex_t *)nullptr);
    records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].vertices.size(), 4u);
    EXPECT_EQ(records[0].vertices[3].y, 12);

    BeginFrame();
    ReportCatcher catcher;
    // Too few vertices is reported once and draws nothing, unlike a line without length, which is
    // dropped with no report expected.
    R_DrawPolygon(2, pentagon, nullptr, 0);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_TRUE(Records().empty());
}

// Notes each position it is asked about and makes a colour out of it, so a test can check both the
// order of the calls and which position coloured which vertex.
static float FieldColour(r_color_t *out, float x, float y, void *data) {
    std::vector<std::pair<float, float>> *seen = (std::vector<std::pair<float, float>> *)data;
    seen->push_back({x, y});
    out->r = x / 100.0f;
    out->g = 0;
    out->b = y / 100.0f;
    return 1;
}

TEST_F(PrimitiveTest, ColorFieldGrid) {
    std::vector<std::pair<float, float>> seen;
    // A step of zero or less must be turned away before the grid is sized, since the column and
    // row counts divide by it. The callback is not called either.
    R_DrawColorField(10, 20, 25, 10, 0, nullptr, FieldColour, &seen);
    R_DrawColorField(10, 20, 25, 10, -3, nullptr, FieldColour, &seen);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(seen.empty());

    // Step 10 over 25 x 10: columns (25 + 20) / 10 = 4 at 0, 10, 20, 25; rows
    // (10 + 20) / 10 = 3 at 0, 10, 10.
    R_DrawColorField(10, 20, 25, 10, 10, nullptr, FieldColour, &seen);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].vertices.size(), 12u);
    // Four columns and three rows of vertices enclose 3 x 2 cells of two triangles each. The last
    // column and row are held to the field's edge, so the second row of cells has no height: both
    // of its rows lie at y = 30.
    EXPECT_EQ(records[0].indices.size(), 3u * 2 * 6);
    EXPECT_EQ(records[0].vertices[3].x, 35);
    EXPECT_FLOAT_EQ(records[0].vertices[3].u, 1.0f);
    EXPECT_FLOAT_EQ(records[0].vertices[1].u, 0.4f);
    EXPECT_EQ(records[0].vertices[8].y, 30);
    EXPECT_EQ(records[0].vertices[4].y, 30);
    // The callback gets positions on the screen, not within the field: vertex 3 is at 10 + 25 =
    // 35, which makes its red 0.35.
    EXPECT_EQ(seen[3], (std::pair<float, float>{35, 20}));
    EXPECT_EQ(records[0].vertices[3].r, R_ColorByte(0.35f));
    // With four vertices in a row, vertex 4 lies below vertex 0. The cell is split from its top
    // left (0) to its bottom right (5), the other diagonal from the one a quad uses.
    EXPECT_EQ(std::vector<uint32_t>(records[0].indices.begin(), records[0].indices.begin() + 6),
              (std::vector<uint32_t>{0, 1, 5, 0, 5, 4}));
}

TEST_F(PrimitiveTest, RoundedRectangleCells) {
    const r_color_t top = {1, 0, 0}, bottom = {0, 0, 1};
    // The radii go clockwise from the top left, as the corner records do. The largest, 8, sets the
    // size of all four corner cells, so the square top corners get cells as well.
    R_DrawRoundedRect(0, 0, 40, 20, 0, 0, 8, 8, &top, &bottom, 1, 0);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 9u);
    // t = 8 for all four corners; the top ones with the bevel of radius 0.
    EXPECT_EQ(records[0].image, R_BevelImage(8, 0)->id);
    EXPECT_EQ(records[1].image, R_BevelImage(8, 0)->id);
    EXPECT_EQ(records[2].image, R_BevelImage(8, 8)->id);
    EXPECT_EQ(records[3].image, R_BevelImage(8, 8)->id);
    const Record &top_left = records[0];
    EXPECT_EQ(top_left.vertices[2].x, 8);
    EXPECT_EQ(top_left.vertices[2].y, 8);
    EXPECT_EQ(top_left.vertices[0].u, 0);  // texture (0, 0) at the outer corner
    EXPECT_EQ(top_left.vertices[2].u, 1);
    // One bevel picture serves all corners by turning its texture coordinates: its (0, 0) must lie
    // on the outer corner, which is vertex 2 here and vertex 0 at the top left.
    const Record &bottom_right = records[2];
    EXPECT_EQ(bottom_right.vertices[2].x, 40);
    EXPECT_EQ(bottom_right.vertices[2].u, 0);
    EXPECT_EQ(bottom_right.vertices[2].v, 0);
    // Row colours: the top, at t / h, at (h - t) / h, the bottom.
    EXPECT_EQ(top_left.vertices[0].r, 255);
    // The lower edge of the corner cell is 8 / 20 = 0.4 of the way down, so red has faded from 1
    // to 0.6. Colours blend over the height of the whole rectangle, not of each cell.
    EXPECT_EQ(top_left.vertices[3].r, R_ColorByte(1.0f - 8.0f / 20.0f));
    EXPECT_EQ(bottom_right.vertices[2].b, 255);
    EXPECT_EQ(records[8].image, R_WhiteImage()->id);
    EXPECT_EQ(records[8].vertices[0].x, 8);
    EXPECT_EQ(records[8].vertices[2].x, 32);

    BeginFrame();
    R_DrawRoundedRect(0, 0, 40, 20, 4, 4, 4, 4, &top, &bottom, 1, RF_ROUNDED_FRAME);
    records = Records();
    ASSERT_EQ(records.size(), 8u);  // the inside stays empty
    for (const Record &r : records) {
        // The inside would be the cell from (4, 4) to x = 36, which is 40 - 4.
        EXPECT_FALSE(r.vertices[0].x == 4 && r.vertices[0].y == 4 && r.vertices[2].x == 36);
    }

    BeginFrame();
    R_DrawRoundedRect(0, 0, 0, 20, 4, 4, 4, 4, &top, &bottom, 1, 0);
    R_DrawRoundedRect(0, 0, 10, 10, 0, 0, 0, 0, nullptr, nullptr, 1, 0);
    EXPECT_EQ(Records().size(), 1u);  // nothing for no width; a square corner is the centre alone
}

TEST_F(PrimitiveTest, ShadowPatchesAroundAQuad) {
    r_image_t *shadow = R_ShadowImage(4, 8);
    ASSERT_NE(shadow, nullptr);
    // The arguments after the size are a shift down of 3 and a spread of 2: the sides move out to
    // 98 and 152, and 3 is added to y alone. The spread quad is 54 x 34, so its smaller side is
    // the 34 used below.
    R_DrawShadowRect(100, 100, 50, 30, 3, 2, shadow, 0.5f);
    std::vector<Record> records = Records();
    ASSERT_EQ(records.size(), 8u);
    // R = min(side of the shadow / 2, the sides of the spread quad) / 2.
    float r = (float)(int32_t)(fminf(shadow->width / 2.0f, 34.0f) / 2.0f);
    const Record &corner = records[0];
    EXPECT_EQ(corner.image, shadow->id);
    EXPECT_FLOAT_EQ(corner.vertices[0].x, 98 - r);
    EXPECT_FLOAT_EQ(corner.vertices[0].y, 98 - r + 3);
    EXPECT_FLOAT_EQ(corner.vertices[2].x, 98 + r);
    EXPECT_EQ(corner.vertices[0].u, 0);
    // A corner patch shows one quarter of the shadow picture, u from 0 to 0.5. The opposite corner
    // uses the same quarter mirrored, with 0 again at its outer side.
    EXPECT_EQ(corner.vertices[2].u, 0.5f);
    EXPECT_EQ(corner.vertices[0].a, R_ColorByte(0.5f));
    EXPECT_EQ(corner.vertices[0].r, 0);
    const Record &opposite = records[2];  // the bottom-right corner
    EXPECT_FLOAT_EQ(opposite.vertices[2].x, 152 + r);
    EXPECT_EQ(opposite.vertices[2].u, 0);
    EXPECT_EQ(opposite.vertices[0].u, 0.5f);
    const Record &top = records[4];  // the top edge joins the first two corners
    EXPECT_FLOAT_EQ(top.vertices[0].x, 98 + r);
    EXPECT_FLOAT_EQ(top.vertices[1].x, 152 - r);
    // Both ends of the edge take the middle column of the picture, which is stretched along the
    // side whatever its length.
    EXPECT_EQ(top.vertices[0].u, 0.5f);
    EXPECT_EQ(top.vertices[1].u, 0.5f);

    BeginFrame();
    ReportCatcher catcher;
    // A missing shadow image is reported once and nothing is drawn.
    R_DrawShadowRect(0, 0, 10, 10, 0, 0, nullptr, 1);
    EXPECT_EQ(catcher.Take().size(), 1u);
    EXPECT_TRUE(Records().empty());
}

TEST_F(PrimitiveTest, EveryRecordCarriesTheTopClipEntry) {
    r_rect_t clip = {1, 2, 30, 40};
    R_SetClip(&clip);
    r_point_t offset = {7, 9};
    R_SetOffset(&offset);
    R_DrawRect(0, 0, 2, 2, nullptr, 1);
    // The header is read directly because Record does not keep the clip and offset. Setting them
    // must add nothing to the buffer, or the primitive would not follow the begin-scene command.
    // The clip holds edges and not a size: its last value, 40, comes back as y1.
    const rc_primitive_t *header = (const rc_primitive_t *)(R_GetCommandBuffer() + sizeof(rc_begin_scene_t));
    EXPECT_EQ(header->clip_x0, 1);
    EXPECT_EQ(header->clip_y1, 40);
    EXPECT_EQ(header->offset_x, 7);
    EXPECT_EQ(header->offset_y, 9);
}

// The variadic form draws what the array form draws over the same points.
TEST_F(PrimitiveTest, LinesFromAListOfPointersEndedByNull) {
    r_vertex_t a = V(1, 2), b = V(5, 2), c = V(5, 9);
    R_DrawLinesV(nullptr, RF_CLOSED, &a, &b, &c, nullptr);
    // Must be taken before BeginFrame, which starts the commands afresh.
    std::vector<Record> from_list = Records();
    BeginFrame();
    const r_vertex_t points[3] = {a, b, c};
    R_DrawLines(3, points, nullptr, RF_CLOSED);
    std::vector<Record> from_array = Records();
    ASSERT_EQ(from_list.size(), 1u);
    ASSERT_EQ(from_array.size(), 1u);
    EXPECT_EQ(from_list[0].kind, from_array[0].kind);
    EXPECT_EQ(from_list[0].indices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
    ASSERT_EQ(from_list[0].vertices.size(), 3u);
    EXPECT_EQ(from_list[0].vertices[2].y, 9);

    BeginFrame();
    R_DrawLinesV(nullptr, RF_THICK, &a, &b, nullptr);
    std::vector<Record> thick = Records();
    ASSERT_EQ(thick.size(), 1u);
    EXPECT_EQ(thick[0].kind, RC_TRIANGLES);

    BeginFrame();
    // A list of one point, or one that ends at once, has no segment and writes nothing.
    R_DrawLinesV(nullptr, 0, &a, nullptr);
    R_DrawLinesV(nullptr, 0, nullptr);
    EXPECT_TRUE(Records().empty());
}

// One outline pass: the lines moved by the offset, faint in the outline
// colour on the white image, with no flag but the half-pixel one.
TEST_F(PrimitiveTest, OneOutlinePassMovesTheLinesByItsOffset) {
    const r_vertex_t lines[3] = {V(0, 0), V(10, 0), V(10, 10)};
    const uint32_t indices[4] = {0, 1, 1, 2};
    const struct {
        uint32_t flags;
        uint8_t rgb;
        uint8_t blue;
    } colours[] = {
        {RF_OUTLINE_WHITE, 255, 255},
        {RF_OUTLINE_BLACK, 0, 0},
        {RF_OUTLINE_BLUE, 0, 153},
    };
    for (const auto &c : colours) {
        BeginFrame();
        // The input vertices are white and opaque, so the black and blue cases and the opacity of
        // 32 show that the pass replaces the colour. The indices go through unchanged: closing the
        // line is left to the caller.
        R_DrawOutlinePass(3, 4, lines, indices, c.flags | RF_NO_HALF_PIXEL | RF_POINT_MIN, 2, -3);
        std::vector<Record> records = Records();
        ASSERT_EQ(records.size(), 1u);
        const Record &r = records[0];
        EXPECT_EQ(r.kind, RC_LINES);
        EXPECT_EQ(r.flags, (uint32_t)RF_NO_HALF_PIXEL);
        EXPECT_EQ(r.image, R_WhiteImage()->id);
        EXPECT_EQ(r.indices, (std::vector<uint32_t>{0, 1, 1, 2}));
        ASSERT_EQ(r.vertices.size(), 3u);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(r.vertices[i].x, lines[i].x + 2);
            EXPECT_EQ(r.vertices[i].y, lines[i].y - 3);
            EXPECT_EQ(r.vertices[i].r, c.rgb);
            EXPECT_EQ(r.vertices[i].b, c.blue);
            EXPECT_EQ(r.vertices[i].a, 32);
        }
    }
}
