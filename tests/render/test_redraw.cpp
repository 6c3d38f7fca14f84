// What a frame costs once it is drawn: a lock that overwrites its rectangle
// reads nothing back, and a frame that changes part of the window draws only
// that part, with the pixels a whole redraw would give.
#include "tests/render/render_fixture.h"

#include <functional>

#include "corvella/render/win_d3d_local.h"

class RedrawTest : public RenderTest {
  protected:
    void TearDown() override {
        RB_ForgetFrame();
        RenderTest::TearDown();
    }
    // The frame of `state`, drawn as the paint step draws it (the hash and
    // the uploads decide; forced: drawn whole): its pixels.
    std::vector<rgba_t> Frame(const std::function<void()> &state, int32_t force = 0) {
        R_BeginFrame();
        state();
        R_EndFrame();
        R_SubmitFrame(&memory, force, &stats, &reason);
        return ReadBack();
    }
    int64_t Redrawn() const {
        return (int64_t)(stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0);
    }
};

// Each lock writes a colour of its own into its rectangle; what lies around
// the rectangle keeps what the image held.
TEST_F(RedrawTest, ADiscardLockReadsNothingBackAndAPartialLockKeepsWhatLiesAround) {
    const rgba_t fill = {10, 20, 30, 255};
    r_image_t *image = Image("locked", 16, 16, fill, ATLAS_UNIQUE);
    struct row_t {
        const char *what;
        int32_t flags;
        int32_t x, y, w, h;
        int32_t read_backs;
        uint8_t shade;
    } rows[] = {
        {"the whole image with discard", RB_LOCK_DISCARD, 0, 0, 16, 16, 0, 40},
        {"a part, read back", 0, 4, 4, 8, 6, 1, 80},
        {"a part with discard", RB_LOCK_DISCARD, 1, 9, 5, 5, 0, 120},
        {"a tile-sized corner with discard", RB_LOCK_DISCARD, 12, 0, 4, 16, 0, 160},
    };
    std::vector<uint8_t> expected = Read(image);
    for (const row_t &row : rows) {
        int32_t before = Gx_LockReadBacks(RB_Device());
        int32_t pitch = 0;
        void *bits = nullptr;
        ASSERT_TRUE(RB_LockImageEx(image->id, row.x, row.y, row.w, row.h, row.flags, &pitch, &bits)) << row.what;
        EXPECT_EQ(Gx_LockReadBacks(RB_Device()) - before, row.read_backs) << row.what;
        for (int32_t y = 0; y < row.h; y++) {
            uint8_t *line = (uint8_t *)bits + (int64_t)y * pitch;
            for (int32_t x = 0; x < row.w; x++) {
                const uint8_t *held = &expected[4 * ((size_t)(row.y + y) * 16 + row.x + x)];
                if (row.read_backs) {
                    // Bytes B, G, R, A of what the image held.
                    EXPECT_EQ(line[4 * x + 2], held[0]) << row.what;
                    EXPECT_EQ(line[4 * x + 0], held[2]) << row.what;
                }
                line[4 * x + 0] = row.shade;
                line[4 * x + 1] = row.shade;
                line[4 * x + 2] = (uint8_t)(row.shade + 1);
                line[4 * x + 3] = 255;
            }
        }
        RB_UnlockImage(image->id);
        for (int32_t y = row.y; y < row.y + row.h; y++) {
            for (int32_t x = row.x; x < row.x + row.w; x++) {
                uint8_t *p = &expected[4 * ((size_t)y * 16 + x)];
                p[0] = (uint8_t)(row.shade + 1);
                p[1] = row.shade;
                p[2] = row.shade;
                p[3] = 255;
            }
        }
        EXPECT_EQ(Read(image), expected) << row.what;
    }
}

// Each case draws a state, then a second state that differs in a part of the
// window, compared with the same second state drawn whole.
TEST_F(RedrawTest, APartlyDrawnFrameHasThePixelsOfAWholeOne) {
    r_image_t *outline = Image("outline", 6, 6, {250, 250, 250, 160});
    r_image_t *picture = Image("picture", 8, 8, {0, 0, 200, 255});
    r_image_t *target = R_CreateRenderTarget("redraw-target", 16, 16);
    ASSERT_NE(target, nullptr);
    images.push_back(target);
    const r_color_t grey = {0.3f, 0.3f, 0.3f}, green = {0.1f, 0.8f, 0.2f}, red = {0.9f, 0.1f, 0.1f};

    struct state_t {
        int32_t outline_x = 10;
        int32_t dot_x = -1;          // a dot drawn into the target, -1: none
        int32_t extra_rect = 0;      // a rectangle more in the middle of the frame
        uint8_t picture_blue = 200;  // the picture's pixels, uploaded when they change
    };
    auto draw = [&](const state_t &s) {
        return [&, s] {
            // The target: cleared and filled once, then only dots drawn into it.
            if (s.dot_x >= 0) {
                R_SetRenderTarget(target, 0);
                R_SetClip(nullptr);
                R_DrawRect(s.dot_x, 5, 2, 2, &red, 1.0f);
                R_SetRenderTarget(nullptr, 0);
                R_SetClip(nullptr);
            }
            R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
            if (s.extra_rect) {
                R_DrawRect(30, 4, 8, 8, &red, 0.5f);
            }
            R_DrawRect(2, 30, 20, 10, &green, 1.0f);
            // The target magnified twice, filtered.
            R_DrawImageStretched(30, 14, 32, 32, target, nullptr, 1.0f);
            R_DrawImage(40, 2, picture, nullptr, 1.0f, 0);
            R_DrawImage(s.outline_x, 20, outline, nullptr, 1.0f, 0);
        };
    };
    auto upload = [&](uint8_t blue) {
        std::vector<rgba_t> pixels(64, rgba_t{0, 0, blue, 255});
        R_UploadImage(picture, 8, 8, 8, pixels.data(), IMG_RGBA8);
    };
    struct row_t {
        const char *what;
        std::function<void(state_t &)> change;
    } rows[] = {
        {"the outline moves", [](state_t &s) { s.outline_x = 13; }},
        {"a dot is drawn into the target", [](state_t &s) { s.dot_x = 9; }},
        {"a primitive comes in the middle", [](state_t &s) { s.extra_rect = 1; }},
        {"a picture is uploaded again", [](state_t &s) { s.picture_blue = 90; }},
    };
    for (const row_t &row : rows) {
        // The target starts white, drawn whole.
        R_BeginFrame();
        R_SetRenderTarget(target, 1);
        R_SetClip(nullptr);
        R_DrawRect(0, 0, 16, 16, &green, 1.0f);
        R_SetRenderTarget(nullptr, 0);
        R_SetClip(nullptr);
        R_EndFrame();
        ASSERT_EQ(R_SubmitFrame(&memory, 1, &stats, &reason), 1);
        upload(200);
        state_t first;
        Frame(draw(first));
        Frame(draw(first));
        state_t second = first;
        row.change(second);
        if (second.picture_blue != first.picture_blue) {
            upload(second.picture_blue);
        }
        std::vector<rgba_t> partly = Frame(draw(second));
        EXPECT_GT(Redrawn(), 0) << row.what;
        EXPECT_LT(Redrawn(), (int64_t)kWidth * kHeight / 2) << row.what << ": drawn whole";
        std::vector<rgba_t> whole = Frame(draw(second), 1);
        ASSERT_EQ(Redrawn(), (int64_t)kWidth * kHeight) << row.what;
        for (int32_t i = 0; i < kWidth * kHeight; i++) {
            ASSERT_EQ(partly[i], whole[i]) << row.what << ": pixel " << i % kWidth << ", " << i / kWidth;
        }
    }
}

// Two changes near each other with an unchanged primitive between them in
// the list that lies far away: a key press changes the tool bar's button
// and the ribbon, and everything painted between them in the list stays.
// Only what changed is drawn again, with the pixels of a whole redraw.
TEST_F(RedrawTest, WhatLiesBetweenTwoChangesInTheListIsNotDrawnAgain) {
    const r_color_t grey = {0.3f, 0.3f, 0.3f}, green = {0.1f, 0.8f, 0.2f}, red = {0.9f, 0.1f, 0.1f};
    auto draw = [&](int32_t marks, const r_color_t *second) {
        return [&, marks, second] {
            R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
            for (int32_t m = 0; m < marks; m++) {
                R_DrawRect(2 + 3 * m, 2, 2, 4, &red, 1.0f);
            }
            R_DrawRect(40, 28, 20, 14, &green, 1.0f);
            R_DrawRect(3, 8, 5, 3, second, 0.7f);
        };
    };
    Frame(draw(1, &green), 1);
    Frame(draw(1, &green));
    // One mark more (the list shifts) and the last rectangle's colour.
    std::vector<rgba_t> partly = Frame(draw(2, &red));
    EXPECT_GT(Redrawn(), 0);
    EXPECT_LT(Redrawn(), (int64_t)kWidth * kHeight / 8) << stats.redrawn.x0 << "," << stats.redrawn.y0 << " - "
                                                         << stats.redrawn.x1 << "," << stats.redrawn.y1;
    std::vector<rgba_t> whole = Frame(draw(2, &red), 1);
    for (int32_t i = 0; i < kWidth * kHeight; i++) {
        ASSERT_EQ(partly[i], whole[i]) << "pixel " << i % kWidth << ", " << i / kWidth;
    }
    // And back: the mark gone again.
    Frame(draw(2, &red));
    partly = Frame(draw(1, &green));
    EXPECT_LT(Redrawn(), (int64_t)kWidth * kHeight / 8);
    whole = Frame(draw(1, &green), 1);
    for (int32_t i = 0; i < kWidth * kHeight; i++) {
        ASSERT_EQ(partly[i], whole[i]) << "pixel " << i % kWidth << ", " << i / kWidth;
    }
}

// Changes in opposite corners (a tool bar's button and the ribbon's far
// end): the window between them is not drawn again, and where the parts
// would overlap they are drawn as one, so no pixel blends twice.
TEST_F(RedrawTest, ChangesFarApartAreDrawnAsSeparateParts) {
    const r_color_t grey = {0.3f, 0.3f, 0.3f}, green = {0.1f, 0.8f, 0.2f}, red = {0.9f, 0.1f, 0.1f};
    struct row_t {
        const char *what;
        int32_t x0, y0, x1, y1;  // the two changed rectangles' corners
        int64_t most;            // pixels the frame may draw again
    } rows[] = {
        {"opposite corners", 2, 2, kWidth - 10, kHeight - 10, (int64_t)kWidth * kHeight / 8},
        {"overlapping", 10, 10, 14, 12, (int64_t)kWidth * kHeight / 8},
    };
    for (const row_t &row : rows) {
        auto draw = [&](const r_color_t *colour) {
            return [&, colour] {
                R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
                R_DrawRect(row.x0, row.y0, 8, 6, colour, 0.6f);
                R_DrawRect(kWidth / 2 - 10, kHeight / 2 - 10, 20, 20, &green, 0.5f);
                R_DrawRect(row.x1, row.y1, 8, 6, colour, 0.6f);
            };
        };
        Frame(draw(&green), 1);
        Frame(draw(&green));
        std::vector<rgba_t> partly = Frame(draw(&red));
        EXPECT_GT(stats.redrawn_pixels, 0) << row.what;
        EXPECT_LT(stats.redrawn_pixels, row.most) << row.what;
        std::vector<rgba_t> whole = Frame(draw(&red), 1);
        for (int32_t i = 0; i < kWidth * kHeight; i++) {
            ASSERT_EQ(partly[i], whole[i]) << row.what << ": pixel " << i % kWidth << ", " << i / kWidth;
        }
    }
}

// An upload the frame does not show draws nothing again; what the replay
// cannot follow (a reset) is not left to the last frame's pixels.
TEST_F(RedrawTest, AResetDrawsTheWholeFrame) {
    const r_color_t blue = {0.1f, 0.2f, 0.9f};
    r_image_t *unseen = Image("unseen", 4, 4, {1, 2, 3, 255});
    auto state = [&] { R_DrawRect(0, 0, kWidth, kHeight, &blue, 1.0f); };
    std::vector<rgba_t> first = Frame(state, 1);
    std::vector<rgba_t> pixels(16, rgba_t{9, 9, 9, 255});
    R_UploadImage(unseen, 4, 4, 4, pixels.data(), IMG_RGBA8);
    Frame(state);
    EXPECT_STREQ(reason, "Upload");
    EXPECT_EQ(Redrawn(), 0) << "an upload of a picture not shown draws nothing again";
    R_Resize(kWidth + 2, kHeight);
    R_Resize(kWidth, kHeight);
    std::vector<rgba_t> after = Frame(state);
    EXPECT_EQ(Redrawn(), (int64_t)kWidth * kHeight);
    EXPECT_EQ(after, first);
}

// Frames whose changes lie where the changed rectangle is easily missed:
// a primitive drawn at an offset, lines that light pixels beside their
// points, a picture magnified with filtering at a fraction of a pixel, a
// canvas tile whose slot is written, a back buffer cleared by the frame.
// Each change is drawn partly and then whole: the pixels are the same.
TEST_F(RedrawTest, ChangesAtOffsetsLinesTilesAndClearsAreDrawnAsAWholeRedrawDrawsThem) {
    const r_color_t grey = {0.3f, 0.3f, 0.3f}, red = {0.9f, 0.1f, 0.1f}, blue = {0.1f, 0.2f, 0.9f};
    r_image_t *picture = Image("magnified", 4, 4, {250, 240, 10, 255});
    // The tile slot's pixels: one colour over its top-left corner.
    auto write_tile = [&](uint8_t shade) {
        int32_t pitch = 0;
        void *pixels = nullptr;
        ASSERT_EQ(RB_LockImage(-7, 0, 0, 16, 16, &pitch, &pixels), 1);
        for (int32_t y = 0; y < 16; y++) {
            uint8_t *row = (uint8_t *)pixels + (int64_t)y * pitch;
            for (int32_t x = 0; x < 16; x++) {
                row[4 * x] = shade;
                row[4 * x + 1] = (uint8_t)(255 - shade);
                row[4 * x + 2] = 40;
                row[4 * x + 3] = 255;
            }
        }
        RB_UnlockImage(-7);
    };
    auto tile = [] {
        rc_primitive_t *record = R_BeginPrimitive(RC_TRIANGLES, RF_POINT_MIN | RF_POINT_MAG, nullptr, 4, 6);
        record->image = -7;
        r_vertex_t *v = R_PrimitiveVertices(record);
        float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; i++) {
            v[i] = {40 + corners[i][0] * 12, 30 + corners[i][1] * 12, corners[i][0] * 12 / 128.0f,
                    corners[i][1] * 12 / 128.0f, 255, 255, 255, 255};
        }
        const uint32_t quad[6] = {0, 1, 3, 1, 2, 3};
        memcpy(R_PrimitiveIndices(record), quad, sizeof(quad));
    };
    struct row_t {
        const char *what;
        std::function<void(int32_t step)> draw;  // the frame of a step
        std::function<void(int32_t step)> before;
        int partly;  // the change is drawn without the rest of the frame
    } rows[] = {
        {"a rectangle drawn at an offset moves",
         [&](int32_t step) {
             R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
             r_point_t offset = {30, 20};
             R_SetOffset(&offset);
             R_DrawRect(2 + step * 3, 3, 6, 6, &red, 1.0f);
             R_SetOffset(nullptr);
         },
         nullptr, 1},
        {"lines on and between pixel centres move",
         [&](int32_t step) {
             R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
             R_DrawLine(10.0f + step, 10.0f, 22.0f + step, 10.0f, &red, 1.0f, 0);
             R_DrawLine(30.0f, 8.0f + step, 30.0f, 20.0f + step, &blue, 1.0f, 0);
             R_DrawLine(12.5f, 16.5f + step, 26.5f, 22.5f + step, &red, 1.0f, 0);
         },
         nullptr, 1},
        {"a filtered picture at a fraction of a pixel moves",
         [&](int32_t step) {
             R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
             r_vertex_t v[4] = {{10.4f + step * 7, 12.6f, 0, 0, 255, 255, 255, 255},
                                {23.7f + step * 7, 12.6f, 1, 0, 255, 255, 255, 255},
                                {23.7f + step * 7, 25.2f, 1, 1, 255, 255, 255, 255},
                                {10.4f + step * 7, 25.2f, 0, 1, 255, 255, 255, 255}};
             const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
             R_DrawIndexedTriangles(4, 6, v, quad, picture, 0);
         },
         nullptr, 1},
        {"a canvas tile's slot is written",
         [&](int32_t) {
             R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f);
             tile();
         },
         [&](int32_t step) { write_tile((uint8_t)(60 + 50 * step)); }, 1},
        {"a frame that clears the back buffer moves a square",
         [&](int32_t step) {
             R_SetRenderTarget(nullptr, 1);
             R_SetClip(nullptr);
             R_DrawRect(4, 4, kWidth - 8, kHeight - 8, &grey, 1.0f);
             R_DrawRect(8 + step * 5, 10, 6, 6, &red, 1.0f);
         },
         nullptr, 0},
    };
    for (const row_t &row : rows) {
        for (int32_t step = 0; step < 4; step++) {
            if (row.before) {
                row.before(step);
            }
            std::vector<rgba_t> partly = Frame([&] { row.draw(step); }, step == 0);
            if (step > 0 && row.partly) {
                EXPECT_LT(Redrawn(), (int64_t)kWidth * kHeight / 2) << row.what << ": drawn whole";
            }
            std::vector<rgba_t> whole = Frame([&] { row.draw(step); }, 1);
            for (int32_t i = 0; i < kWidth * kHeight; i++) {
                ASSERT_EQ(partly[i], whole[i]) << row.what << ", step " << step << ": pixel " << i % kWidth << ", "
                                               << i / kWidth;
            }
        }
    }
}

// What lets the changed rectangle stop short: a primitive lights no pixel
// further than one beyond its points' box. The rectangle drawn again for a
// primitive added to an unchanged frame is that box with a margin; every
// pixel the primitive changes lies inside it with a pixel to spare on each
// side, so a margin one pixel narrower would still draw every one of them.
TEST_F(RedrawTest, APrimitiveLightsNoPixelMoreThanOneBeyondItsPointsBox) {
    const r_color_t grey = {0.3f, 0.3f, 0.3f}, red = {0.9f, 0.1f, 0.1f};
    r_image_t *picture = Image("spread", 4, 4, {250, 240, 10, 255});
    auto quad = [&](float x0, float y0, float x1, float y1, r_image_t *image) {
        r_vertex_t v[4] = {{x0, y0, 0, 0, 255, 255, 255, 255},
                           {x1, y0, 1, 0, 255, 255, 255, 255},
                           {x1, y1, 1, 1, 255, 255, 255, 255},
                           {x0, y1, 0, 1, 255, 255, 255, 255}};
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        R_DrawIndexedTriangles(4, 6, v, indices, image, 0);
    };
    struct row_t {
        const char *what;
        std::function<void()> draw;
    } rows[] = {
        {"a rectangle", [&] { R_DrawRect(20, 14, 9, 7, &red, 1.0f); }},
        {"a line along a row of pixel edges", [&] { R_DrawLine(12.0f, 20.0f, 40.0f, 20.0f, &red, 1.0f, 0); }},
        {"a line through pixel centres", [&] { R_DrawLine(12.5f, 20.5f, 40.5f, 20.5f, &red, 1.0f, 0); }},
        {"a column line", [&] { R_DrawLine(30.0f, 8.0f, 30.0f, 36.0f, &red, 1.0f, 0); }},
        {"a slanted line", [&] { R_DrawLine(14.3f, 9.7f, 44.6f, 31.2f, &red, 1.0f, 0); }},
        {"a thick line", [&] { R_DrawLine(14.0f, 12.0f, 44.0f, 30.0f, &red, 1.0f, RF_THICK); }},
        {"a thicker line", [&] { R_DrawLine(14.0f, 30.0f, 44.0f, 12.0f, &red, 1.0f, RF_THICKER); }},
        {"a filtered picture at fractions of a pixel", [&] { quad(17.4f, 11.6f, 33.7f, 29.2f, picture); }},
        {"a filtered picture shrunk", [&] { quad(20.5f, 15.5f, 22.5f, 17.5f, picture); }},
        {"a triangle", [&] { R_DrawTriangle(16, 10, 40, 18, 22, 34, &red, 1.0f); }},
    };
    auto background = [&] { R_DrawRect(0, 0, kWidth, kHeight, &grey, 1.0f); };
    for (const row_t &row : rows) {
        std::vector<rgba_t> before = Frame(background, 1);
        Frame(background);
        Frame([&] {
            background();
            row.draw();
        });
        r_rect_t redrawn = stats.redrawn;
        ASSERT_GT(Redrawn(), 0) << row.what;
        ASSERT_LT(Redrawn(), (int64_t)kWidth * kHeight / 2) << row.what;
        std::vector<rgba_t> after = Frame(
            [&] {
                background();
                row.draw();
            },
            1);
        int32_t lit = 0;
        for (int32_t i = 0; i < kWidth * kHeight; i++) {
            if (after[i] == before[i]) {
                continue;
            }
            lit++;
            int32_t x = i % kWidth, y = i / kWidth;
            EXPECT_TRUE(x > redrawn.x0 && x < redrawn.x1 - 1 && y > redrawn.y0 && y < redrawn.y1 - 1)
                << row.what << ": pixel " << x << ", " << y << " lies at the edge of or outside " << redrawn.x0 << ","
                << redrawn.y0 << " - " << redrawn.x1 << "," << redrawn.y1;
        }
        EXPECT_GT(lit, 0) << row.what;
    }
}
