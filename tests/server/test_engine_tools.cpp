// Import of pictures into layers, and sampling for the clipboard and for
// exported files read back by ImageMagick: layers of known pixels made by
// the calculation loop, read through the engine's own compositor.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_file.h"
#include "server/sv_sample.h"
#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "tests/common/test_x11.h"
#include "tests/server/engine_fixture.h"
#include "tests/server/persist_fixture.h"
#include "brush/sh_main.h"
#include "brush/sh_span.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"
#include "win/win_clipboard.h"
#include "utilities/mt_system.h"

namespace {
std::vector<std::u16string> messages;
std::vector<std::u16string> written;

// The pixels of the documents below, all opaque: a layer is a flat colour
// of its id, the gradient a colour of its canvas position.
im_q14_t LayerColour(int32_t id) { return {Q14_FROM_8[(id * 40) & 255], Q14_FROM_8[(id * 90) & 255], Q14_FROM_8[77], Q14_ONE}; }
im_q14_t Gradient(int32_t x, int32_t y) {
    return {Q14_FROM_8[(x * 3 + 256 * 4) & 255], Q14_FROM_8[(y * 5 + 256 * 4) & 255], Q14_FROM_8[200], Q14_ONE};
}
void Put(int16_t *out, im_q14_t p) {
    out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
}
const im_q14_t PAPER = {Q14_ONE, Q14_ONE, Q14_ONE, Q14_ONE};
}  // namespace

namespace {

void CatchMessage(const char16_t *text) { messages.push_back(text); }
void CatchWritten(const char16_t *path) { written.push_back(path); }

class EngineTools : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        SH_InitSpanCache();
        home = TestEnv_Home();
        memset(&sv_sample, 0, sizeof(sv_sample));
        messages.clear();
        written.clear();
        sv_show_message = CatchMessage;
        cmd_written_file_hook = CatchWritten;
        sv.running = 1;
        int16_t paper[4] = {PAPER.r, PAPER.g, PAPER.b, PAPER.a};
        memcpy(sv_current_snapshot->clearColor, paper, sizeof(paper));
        static bool jobs;
        if (!jobs) {
            OS_InitJobs();
            jobs = true;
        }
    }
    void TearDown() override {
        sv_show_message = nullptr;
        cmd_written_file_hook = nullptr;
        EngineTest::TearDown();
    }

    // A layer whose content is the whole 128 x 128 tile holding each point,
    // in the layer's colour; the layer as it is in the current step.
    layer_t *ContentLayer(int32_t flags, std::initializer_list<std::pair<int32_t, int32_t>> points) {
        int32_t id = AddLayer(sv_current_snapshot, flags)->id;
        for (auto [x, y] : points) {
            int32_t x0 = x & ~127, y0 = y & ~127;
            PaintPixels(id, x0, y0, x0 + 128, y0 + 128, [id](int32_t, int32_t, int16_t *out) { Put(out, LayerColour(id)); });
        }
        return sv_current_snapshot->layersById[id];
    }
    // A visible layer of the gradient over a rectangle.
    layer_t *GradientLayer(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        int32_t id = AddLayer(sv_current_snapshot, LAYER_VISIBLE)->id;
        PaintPixels(id, x0, y0, x1, y1, [](int32_t x, int32_t y, int16_t *out) { Put(out, Gradient(x, y)); });
        return sv_current_snapshot->layersById[id];
    }

    // Runs the frame stage until the job has ended (the writing job included).
    void RunSampling() {
        for (int i = 0; i < 5000 && sv_sample.kind != SAMPLE_NONE; i++) {
            SV_SampleLoop(0, 0);
            if (sv_sample.kind != SAMPLE_NONE) {
                usleep(1000);
            }
        }
        ASSERT_EQ(SAMPLE_NONE, sv_sample.kind);
    }

    std::u16string Path(const char *name) {
        char16_t wide[300];
        Str_Utf8ToWide(wide, (home + "/" + name).c_str(), 300);
        return wide;
    }

    std::string home;
};

// ---------------------------------------------------------------------------
// Import

TEST_F(EngineTools, ImportNamesTheLayerAfterTheFile) {
    struct Case {
        const char16_t *path;
        const char16_t *name;
    } cases[] = {
        {u"/pictures/photo.final.png", u"photo.final"},
        {u"/pictures/plain", u"plain"},
        {u"relative/scan.TIFF", u"scan"},
        {u"/a.b/noext", u"noext"},
        {u"/pictures/.hidden", u".hidden"},
        {u"/pictures/a-very-long-name-that-goes-on-and-on-well-beyond-what-a-layer-keeps-0123456789.png",
         u"a-very-long-name-that-goes-on-and-on-well-beyond-what-a-layer-k"},
    };
    for (const Case &c : cases) {
        int32_t before = sv.current_snapshot_id;
        im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, 3 * 2 * 8);
        Print_BeginCapture();
        SV_ImportImageAsLayer(c.path, 3, 2, pixels, -10, 20);
        char *printed = Print_EndCapture();
        snapshot_t *snapshot = sv_current_snapshot;
        EXPECT_NE(before, sv.current_snapshot_id) << "one undoable change";
        EXPECT_EQ(std::u16string(u"Import"), std::u16string(snapshot->wtext));
        layer_t *top = snapshot->layersById[snapshot->layerOrder[0]];
        ASSERT_NE(nullptr, top);
        EXPECT_EQ(std::u16string(c.name), std::u16string(top->wname)) << Narrow(c.path);
        EXPECT_NE(nullptr, strstr(printed, ("Imported 3x2 pixels to \"" + Narrow(c.name) + "\"").c_str())) << printed;
        Heap_LockedFree(printed);
        // One paste link over exactly the block, clipped by neither frame
        // nor selection, owning the pixels.
        sv_link_t *link = snapshot->workLinks.last;
        if (link != nullptr) {
            EXPECT_EQ(top->id, link->layer_id);
            EXPECT_EQ(SV_LINK_NO_FRAME | SV_LINK_NO_SELECTION, link->flags & 0x18000);
            EXPECT_EQ(-10, link->bounds[0]);
            EXPECT_EQ(20, link->bounds[1]);
            EXPECT_EQ(-7, link->bounds[2]);
            EXPECT_EQ(22, link->bounds[3]);
            EXPECT_EQ(pixels, link->data);
            EXPECT_EQ(SV_KernelPastePixels, link->row_kernel);
        }
        Work();
    }
}

TEST_F(EngineTools, LoadingRefusesPhotoshopAndReportsUnreadableFiles) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(nullptr, SV_LoadImportImage(u"/nowhere/layers.PSD", &w, &h));
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::u16string(u"Corvella can't import Photoshop files"), messages[0]);

    Print_BeginCapture();
    EXPECT_EQ(nullptr, SV_LoadImportImage(Path("missing.png").c_str(), &w, &h));
    char *printed = Print_EndCapture();
    EXPECT_NE(nullptr, strstr(printed, "Importing file failed"));
    Heap_LockedFree(printed);

    ASSERT_EQ(0, TestX11_Run({"/usr/bin/convert", "-size", "4x3", "xc:rgba(0,0,255,0.50196)", "PNG32:" + home + "/in.png"}));
    im_q14_t *pixels = SV_LoadImportImage(Path("in.png").c_str(), &w, &h);
    ASSERT_NE(nullptr, pixels);
    EXPECT_EQ(4, w);
    EXPECT_EQ(3, h);
    EXPECT_EQ(Q14_FROM_8[128], pixels[11].a);
    EXPECT_EQ(pixels[11].a, pixels[11].b);  // premultiplied
    Heap_LockedFree(pixels);
}

// ---------------------------------------------------------------------------
// Image export

TEST_F(EngineTools, ExportedImageHoldsTheCompositeAndGrowsProgress) {
    EXPECT_FLOAT_EQ(1.0f, SV_GetSampleProgress());
    int32_t mins[2] = {-70, 30}, maxs[2] = {130, 95};  // 200 x 65: two tiles across
    layer_t *layer = GradientLayer(mins[0], mins[1], maxs[0], maxs[1]);
    // The node under the first tile has work queued: that tile waits.
    int32_t key = SV_KeyFromPoint(-10, 40), busy = layer->root;
    for (int32_t d = 0; d < SV_MAX_DEPTH; d++) {
        busy = sv.toc[busy].children[(key >> (2 * d)) & 3];
    }
    ASSERT_NE(busy, 0);
    sv.toc[busy].work[1]++;
    std::u16string path = Path("out.png");
    SV_BeginExportImage(path.c_str(), mins, maxs, 200, 65, 72);
    ASSERT_EQ(SAMPLE_IMAGE, sv_sample.kind);
    EXPECT_FLOAT_EQ(0.0f, SV_GetSampleProgress());
    SV_SampleLoop(0, 0);
    EXPECT_FLOAT_EQ(0.5f, SV_GetSampleProgress());
    EXPECT_EQ(SAMPLE_IMAGE, sv_sample.kind);
    sv.toc[busy].work[1]--;
    RunSampling();
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(path, written[0]);

    std::string rgba = TestX11_MagickRgba(home, Narrow(path));
    ASSERT_EQ(200u * 65 * 4, rgba.size());
    for (int32_t y = 0; y < 65; y += 7) {
        for (int32_t x = 0; x < 200; x += 3) {
            im_rgba8_t expected = Im_UnpremultiplyPixel(Gradient(mins[0] + x, mins[1] + y));
            const unsigned char *got = (const unsigned char *)rgba.data() + ((size_t)y * 200 + x) * 4;
            ASSERT_EQ(expected.r, got[0]) << x << "," << y;
            ASSERT_EQ(expected.g, got[1]) << x << "," << y;
            ASSERT_EQ(expected.b, got[2]) << x << "," << y;
            ASSERT_EQ(255, got[3]);
        }
    }
}

TEST_F(EngineTools, ExportsShowAHiddenBackgroundOnlyWhereTheFormatHasNoAlpha) {
    // Where nothing is painted a PNG keeps the transparency of a hidden
    // background, a JPEG shows the background colour.
    background->flags &= ~LAYER_VISIBLE;
    int32_t mins[2] = {0, 0}, maxs[2] = {10, 10};
    SV_BeginExportImage(Path("out.png").c_str(), mins, maxs, 10, 10, 72);
    RunSampling();
    std::string png = TestX11_MagickRgba(home, home + "/out.png");
    ASSERT_EQ(10u * 10 * 4, png.size());
    EXPECT_EQ(0, (unsigned char)png[3]);
    SV_BeginExportImage(Path("out.jpg").c_str(), mins, maxs, 10, 10, 72);
    RunSampling();
    EXPECT_EQ(2u, written.size());
    std::string jpg = TestX11_MagickRgba(home, home + "/out.jpg");
    ASSERT_EQ(10u * 10 * 4, jpg.size());
    EXPECT_GE((unsigned char)jpg[0], 250);
    EXPECT_GE((unsigned char)jpg[1], 250);
    EXPECT_EQ(255, (unsigned char)jpg[3]);

    SV_BeginExportImage(u"/no/such/folder/out.png", mins, maxs, 10, 10, 72);
    RunSampling();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(messages[0].rfind(u"Couldn't write file \"out.png\"\n\n", 0), 0u) << messages[0].size();
    EXPECT_NE(messages[0].find(u"\"/no/such/folder\": its folder does not exist."), std::u16string::npos);
    EXPECT_EQ(2u, written.size());
}

TEST_F(EngineTools, OversizedExportsAreRefusedBeforeTheyStart) {
    int32_t mins[2] = {0, 0}, maxs[2] = {30001, 10};
    SV_BeginExportImage(Path("wide.png").c_str(), mins, maxs, 30001, 10, 72);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::u16string(u"The current layer is too big to fit in file"), messages[0]);

    messages.clear();
    maxs[0] = 20001;
    SV_BeginExportPsd(Path("wide.psd").c_str(), mins, maxs, 20001, 10, 72);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::u16string(u"The current layer is too big to fit in file"), messages[0]);

    // More than the machine holds: scaled layers each span the whole
    // 20000 x 20000 rectangle (3.2 GB apiece).
    messages.clear();
    int64_t available = Win_GetAvailableMemory();
    int64_t per_rect = 20000LL * 20000 * 8;
    int64_t layers = available / per_rect + 2;
    if (available <= 0 || layers > 250) {
        GTEST_SKIP() << "too much memory on this machine to exceed it";
    }
    for (int64_t i = 0; i < layers; i++) {
        ContentLayer(0, {{(int32_t)i * 128, 0}});
    }
    maxs[0] = maxs[1] = 20000;
    SV_BeginExportPsd(Path("huge.psd").c_str(), mins, maxs, 1000, 1000, 72);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    EXPECT_EQ(0, sv_sample.rect_count);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].rfind(u"Not enough memory for this export: it needs ", 0));
}

// Under a limit on the process's memory (a container's, prlimit's) an export
// that does not fit in the room left is refused at once, the text says that
// memory is missing and how much, and no file is begun. What must fit is
// more than the sampled rows: the writer holds each layer's packed channels
// beside them, and the engine reads tiles to sample; an export whose rows
// alone fitted ran the program out of memory half way.
TEST_F(EngineTools, AnExportBeyondTheRoomUnderAMemoryLimitSaysMemoryAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    for (int32_t i = 0; i < 3; i++) {
        ContentLayer(0, {{0, 0}, {6000, 6000}});
    }
    // Four rectangles of 6016 x 6016 (three layers and the merged image):
    // 1105 MiB of rows, 552 MiB more of packed channels at worst.
    int32_t mins[2] = {0, 0}, maxs[2] = {6016, 6016};
    const int rows_mb = 4 * 6016 * 6016 / (1 << 20) * 8, packed_mb = rows_mb / 2;
    for (int room_mb : {512, 1400}) {
        SCOPED_TRACE(std::to_string(room_mb) + " MiB of room");
        messages.clear();
        std::u16string path = Path("limited.psd");
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        struct rlimit limit = {(rlim_t)TestEnv_AddressSpace() + ((rlim_t)room_mb << 20), saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        SV_BeginExportPsd(path.c_str(), mins, maxs, 6016, 6016, 72);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        bool refused = sv_sample.kind == SAMPLE_NONE;
        if (!refused) {
            SV_CancelSample();
        }
        EXPECT_TRUE(refused) << "begun where it cannot end";
        EXPECT_EQ(0, sv_sample.rect_count);
        ASSERT_EQ(1u, messages.size());
        char text[512];
        ASSERT_GE(Str_WideToUtf8(text, messages[0].c_str(), sizeof(text)), 0);
        int needed = 0, free_mb = 0;
        ASSERT_EQ(
            sscanf(text, "Not enough memory for this export: it needs %d MB, with %d MB free.", &needed, &free_mb), 2)
            << text;
        EXPECT_GE(needed, rows_mb + packed_mb);
        EXPECT_LE(free_mb, room_mb);
        EXPECT_NE(std::string(text).find("give Corvella more memory"), std::string::npos) << text;
        EXPECT_NE(access((home + "/limited.psd").c_str(), F_OK), 0) << "a file was begun";
    }
#endif
}

#if !defined(__SANITIZE_ADDRESS__)
// The memory an image export needs, read from its refusal under a limit
// that holds none (MB, as the text says; -1 when it was not refused).
int NeededForExport(const std::u16string &path, const int32_t mins[2], const int32_t maxs[2], int32_t width,
                    int32_t height) {
    messages.clear();
    struct rlimit saved;
    if (getrlimit(RLIMIT_AS, &saved) != 0) {
        return -1;
    }
    struct rlimit limit = {(rlim_t)TestEnv_AddressSpace() + (16 << 20), saved.rlim_max};
    setrlimit(RLIMIT_AS, &limit);
    SV_BeginExportImage(path.c_str(), mins, maxs, width, height, 72);
    setrlimit(RLIMIT_AS, &saved);
    int needed = -1, free_mb = 0;
    char text[512];
    if (sv_sample.kind == SAMPLE_NONE && messages.size() == 1 &&
        Str_WideToUtf8(text, messages[0].c_str(), sizeof(text)) >= 0 &&
        sscanf(text, "Not enough memory for this export: it needs %d MB, with %d MB free.", &needed, &free_mb) != 2) {
        needed = -1;
    }
    if (sv_sample.kind != SAMPLE_NONE) {
        SV_CancelSample();
    }
    return needed;
}
#endif

// A picture is encoded whole into memory before any of it is written (and a
// JPEG from a copy of the pixels in the library's own layout): an export is
// weighed with that file, or under a limit where the sampled rows fitted
// and the file did not, the export ran out of memory half way. Of the same
// part of the canvas, an export at its size needs the file's bytes more than
// one scaled down to a few pixels; and under a limit with the room it says
// it needs, it is written whole.
TEST_F(EngineTools, AnImageExportIsWeighedWithTheFileItsEncoderHolds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#else
    const int32_t side = 2048;
    GradientLayer(0, 0, side, side);
    int32_t mins[2] = {0, 0}, maxs[2] = {side, side};
    struct Case {
        const char *name;
        int bytes;  // a pixel of the file
    } cases[] = {{"whole.png", 4}, {"whole.jpg", 3}, {"whole.tga", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = Path(c.name);
        int whole = NeededForExport(path, mins, maxs, side, side);
        int small = NeededForExport(path, mins, maxs, 8, 8);
        ASSERT_GT(small, 0) << "not refused";
        EXPECT_GE(whole - small, (int)((int64_t)side * side * c.bytes >> 20)) << "the file is not weighed";

        messages.clear();
        written.clear();
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        struct rlimit limit = {(rlim_t)TestEnv_AddressSpace() + ((rlim_t)whole << 20), saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        SV_BeginExportImage(path.c_str(), mins, maxs, side, side, 72);
        bool begun = sv_sample.kind == SAMPLE_IMAGE;
        RunSampling();
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        EXPECT_TRUE(begun) << (messages.empty() ? "" : Narrow(messages[0]));
        EXPECT_EQ(1u, written.size()) << (messages.empty() ? "" : Narrow(messages[0]));
        std::string listing = home + "/listing.txt";
        ASSERT_EQ(0, TestX11_Run({"/usr/bin/identify", "-format", "%w %h", home + "/" + c.name}, "", listing));
        EXPECT_EQ("2048 2048", TestEnv_ReadFile(listing));
    }
#endif
}

// ---------------------------------------------------------------------------
// PSD export

TEST_F(EngineTools, PsdExportWritesEachLayerAndRefusesForeignBlendModes) {
    layer_t *a = ContentLayer(LAYER_VISIBLE, {{10, 10}});
    layer_t *b = ContentLayer(0, {{200, 10}});  // hidden: exported, marked hidden
    a = sv_current_snapshot->layersById[a->id];
    Str_WideCopy(a->wname, u"Ink \u4e00", 64);
    Str_WideCopy(b->wname, u"Wash", 64);
    b->blend = BLEND_CVL_DODGE;

    int32_t mins[2] = {0, 0}, maxs[2] = {300, 100};
    std::u16string path = Path("out.psd");
    SV_BeginExportPsd(path.c_str(), mins, maxs, 300, 100, 72);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::u16string(u"Photoshop doesn't support blend mode 'Cvl Dodge'"), messages[0]);
    EXPECT_NE(0, access(Narrow(path).c_str(), F_OK)) << "nothing is written";

    b->blend = BLEND_MULTIPLY;
    SV_BeginExportPsd(path.c_str(), mins, maxs, 300, 100, 72);
    ASSERT_EQ(SAMPLE_PSD, sv_sample.kind);
    ASSERT_EQ(4, sv_sample.rect_count);
    RunSampling();
    ASSERT_EQ(1u, written.size());

    // Each layer at its own content rectangle cut to the export: the
    // background whole, a at its tile, b at its tile.
    std::string listing = home + "/listing.txt";
    ASSERT_EQ(0, TestX11_Run({"/usr/bin/identify", "-format", "%w %h %X %Y %l\n", Narrow(path)}, "", listing));
    std::string text = TestEnv_ReadFile(listing);
    EXPECT_NE(std::string::npos, text.find("300 100 +0 +0")) << text;
    EXPECT_NE(std::string::npos, text.find("128 100 +0 +0 Ink ?")) << text;
    EXPECT_NE(std::string::npos, text.find("128 100 +128 +0 Wash")) << text;

    // The merged image is the composite: "Ink" over the paper, the hidden
    // "Wash" left out.
    std::string merged = TestX11_MagickRgba(home, Narrow(path) + "[0]");
    ASSERT_EQ(300u * 100 * 4, merged.size());
    im_rgba8_t ink_colour = Im_UnpremultiplyPixel(LayerColour(a->id));
    EXPECT_EQ(ink_colour.r, (unsigned char)merged[(50 * 300 + 50) * 4]);
    EXPECT_EQ(ink_colour.g, (unsigned char)merged[(50 * 300 + 50) * 4 + 1]);
    EXPECT_EQ(255, (unsigned char)merged[(50 * 300 + 150) * 4]);
    EXPECT_EQ(255, (unsigned char)merged[(50 * 300 + 150) * 4 + 1]);
    // The layer "Ink" alone is its own colour.
    std::string ink = TestX11_MagickRgba(home, Narrow(path) + "[2]");
    ASSERT_EQ(128u * 100 * 4, ink.size());
    EXPECT_EQ(ink_colour.r, (unsigned char)ink[0]);
    EXPECT_EQ(ink_colour.g, (unsigned char)ink[1]);
}

// With as many reads waiting as the sampling allows, tiles whose blobs are
// all in memory are still sampled (the limit holds back new reads only, and
// the frame does not idle until replies come), and the file is the one an
// export without waiting reads writes.
TEST_F(EngineTools, AtTheReadLimitTilesInMemoryAreStillSampled) {
    ContentLayer(LAYER_VISIBLE, {{10, 10}});
    GradientLayer(100, 20, 260, 90);
    int32_t mins[2] = {0, 0}, maxs[2] = {300, 100};
    // Room in the table for the reads below.
    ASSERT_EQ(0, SV_GrowToc(sv.toc_count + 128, 1));
    std::string bytes[2];
    for (int waiting = 0; waiting < 2; waiting++) {
        std::u16string path = Path(waiting ? "waiting.psd" : "plain.psd");
        SV_BeginExportPsd(path.c_str(), mins, maxs, 300, 100, 72);
        ASSERT_EQ(SAMPLE_PSD, sv_sample.kind);
        // Reads of blobs nobody holds, one over the limit.
        std::vector<int32_t> marked;
        for (int32_t id = sv.toc_count - 1; waiting && id > 0 && (int32_t)marked.size() < 76; id--) {
            if (sv.toc[id].type == BLOB_NULL && !SV_IsRequestedAs(id, SV_REQ_CALC)) {
                SV_NoteRequested(id, SV_REQ_CALC);
                marked.push_back(id);
            }
        }
        ASSERT_EQ(waiting ? 76 : 0, (int)marked.size());
        ASSERT_EQ(waiting ? 76 : 0, SV_CountCalcRequests());
        SV_SampleLoop(0, 0);
        EXPECT_EQ(1.0f, SV_GetSampleProgress()) << "every tile is in memory and sampled in one pass";
        for (int32_t id : marked) {
            SV_ClearRequested(id);
        }
        RunSampling();
        bytes[waiting] = TestEnv_ReadFile(Narrow(path));
        ASSERT_FALSE(bytes[waiting].empty());
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the files differ";
}

TEST_F(EngineTools, ScaledPsdExportSpansEveryLayerOverTheWholeImage) {
    ContentLayer(LAYER_VISIBLE, {{10, 10}});
    int32_t mins[2] = {0, 0}, maxs[2] = {300, 100};
    SV_BeginExportPsd(Path("scaled.psd").c_str(), mins, maxs, 150, 50, 72);
    ASSERT_EQ(3, sv_sample.rect_count);  // background, layer, merged
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(300, sv_sample.rects[i].width);
        EXPECT_EQ(100, sv_sample.rects[i].height);
    }
    RunSampling();
    std::string listing = home + "/listing.txt";
    ASSERT_EQ(0, TestX11_Run({"/usr/bin/identify", "-format", "%w %h\n", Narrow(Path("scaled.psd"))}, "", listing));
    EXPECT_EQ("150 50\n150 50\n150 50\n", TestEnv_ReadFile(listing));
}

// ---------------------------------------------------------------------------
// Copy and paste through the clipboard

class EngineClipboard : public EngineTools {
  public:
    static void SetUpTestSuite() { have_display = TestX11_StartXvfb() && access("/usr/bin/xclip", X_OK) == 0; }
    static void TearDownTestSuite() {
        Win_ClipboardShutdown();
        TestX11_StopXvfb();
    }
    void SetUp() override {
        EngineTools::SetUp();
        if (!have_display) {
            GTEST_SKIP() << "no Xvfb or xclip";
        }
    }
    static bool have_display;
};
bool EngineClipboard::have_display;

TEST_F(EngineClipboard, CopiedLayerPastesBackAsItWas) {
    layer_t *layer = ContentLayer(LAYER_VISIBLE | LAYER_SELECTED | LAYER_ALPHA_LOCK, {{10, 10}});
    Str_WideCopy(layer->wname, u"Sketch", 64);
    layer->blend = BLEND_SCREEN;
    layer->opacity = 0.5f;
    SV_BeginCopyToClipboard(0);
    ASSERT_EQ(SAMPLE_CLIPBOARD, sv_sample.kind);
    RunSampling();

    // Another program gets the layer's pixels as PNG.
    std::string png = TestX11_XclipOut(home, "image/png");
    TestEnv_WriteFile(home + "/copy.png", png);
    std::string rgba = TestX11_MagickRgba(home, home + "/copy.png");
    ASSERT_EQ(128u * 128 * 4, rgba.size());
    im_rgba8_t expected = Im_UnpremultiplyPixel(LayerColour(layer->id));
    EXPECT_EQ(expected.r, (unsigned char)rgba[0]);
    EXPECT_EQ(expected.g, (unsigned char)rgba[1]);

    // Pasted while the view still shows the place: same place and properties.
    sv.view_position[0] = 64.5f;
    sv.view_position[1] = 3.0f;
    SV_BeginChange(u"Paste image", nullptr, 0);
    ASSERT_EQ(1, SV_PasteFromClipboard(nullptr));
    snapshot_t *snapshot = sv_current_snapshot;
    layer_t *pasted = snapshot->layersById[snapshot->layerOrder[0]];
    EXPECT_EQ(std::u16string(u"Sketch"), std::u16string(pasted->wname));
    EXPECT_EQ(BLEND_SCREEN, pasted->blend);
    EXPECT_FLOAT_EQ(0.5f, pasted->opacity);
    EXPECT_EQ(LAYER_VISIBLE | LAYER_ALPHA_LOCK, pasted->flags & (LAYER_VISIBLE | LAYER_PIXEL_LOCK | LAYER_ALPHA_LOCK));
    sv_link_t *link = snapshot->workLinks.last;
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(0, link->bounds[0]);
    EXPECT_EQ(0, link->bounds[1]);
    EXPECT_EQ(128, link->bounds[2]);
    SV_CalcLoop(0);
    im_q14_t colour = LayerColour(layer->id);
    std::vector<int16_t> want = {colour.r, colour.g, colour.b, colour.a};
    for (auto [x, y] : {std::pair<int32_t, int32_t>{0, 0}, {127, 127}, {64, 3}}) {
        EXPECT_EQ(LayerPixel(pasted, x, y), want) << x << "," << y;
    }
    EXPECT_EQ(LayerPixel(pasted, -1, 0), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_EQ(LayerPixel(pasted, 128, 0), (std::vector<int16_t>{0, 0, 0, 0}));

    // With the view elsewhere it is centred in the view.
    sv.view_position[0] = 1000.9f;
    sv.view_position[1] = -500.2f;
    SV_BeginChange(u"Paste image", nullptr, 0);
    ASSERT_EQ(1, SV_PasteFromClipboard(nullptr));
    link = sv_current_snapshot->workLinks.last;
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(1000 - 64, link->bounds[0]);
    EXPECT_EQ(-500 - 64, link->bounds[1]);
    Work();
}

TEST_F(EngineClipboard, APictureThatCannotBeTakenIsNamedAndNothingIsPasted) {
    struct Case {
        const char *name;
        const char *target;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"a PNG wider than any picture", "image/png",
         TestPng_Rgba(30001, 1, std::string(1, '\0')), "the picture is too big"},
        {"a damaged PNG", "image/png", "\x89PNG\r\n\x1a\n" + std::string(40, 'x'), "it could not be read"},
        {"a damaged bitmap file", "image/bmp", "BM" + std::string(60, '\x7f'), "it could not be read"},
    };
    int32_t old_flags = print_flags;
    Print_SetFlags(old_flags | PRINT_ERRORS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestX11_XclipIn(home, c.target, c.bytes));
        Heap_LockedFree(Print_TakeLastError());
        int32_t layers = sv_current_snapshot->layerCount;
        SV_BeginChange(u"Paste image", nullptr, 0);
        EXPECT_EQ(0, SV_PasteFromClipboard(nullptr));
        EXPECT_EQ(layers, sv_current_snapshot->layerCount);
        char *error = Print_TakeLastError();
        EXPECT_EQ(std::string(error ? error : ""),
                  std::string("Error: Couldn't paste the picture on the clipboard: ") + c.reason +
                      ". Copy it again in the program it comes from and paste it again, or save it there as a PNG "
                      "file and choose File > Import.\n");
        Heap_LockedFree(error);
    }
    Print_SetFlags(old_flags);
}

TEST_F(EngineClipboard, CutOfASelectionCopiesItsAreaAndClearsIt) {
    layer_t *layer = ContentLayer(LAYER_VISIBLE | LAYER_SELECTED, {{10, 10}});
    int32_t id = layer->id;
    snapshot_t *before = sv_current_snapshot;
    before->selection = SH_RectShape(20, 30, 60, 50);
    SV_BeginCopyToClipboard(1);
    ASSERT_EQ(SAMPLE_CLIPBOARD, sv_sample.kind);
    EXPECT_EQ(1, sv_sample.selection);
    RunSampling();

    int64_t size = 0;
    void *block = Win_ClipboardGetData(WIN_CLIPBOARD_PRIVATE, Win_ClipboardMaxImageBytes(), &size);
    ASSERT_NE(nullptr, block);
    win_clip_private_t header;
    im_q14_t *pixels = Win_ClipboardReadPrivate(block, size, &header);
    Win_ClipboardFreeData(block);
    ASSERT_NE(nullptr, pixels);
    EXPECT_EQ(std::u16string(u"Copy"), std::u16string(header.name));
    EXPECT_EQ(CLIP_USE_NAME | CLIP_USE_POSITION, header.flags);
    EXPECT_EQ(20, header.x);
    EXPECT_EQ(30, header.y);
    EXPECT_EQ(40, header.width);
    EXPECT_EQ(20, header.height);
    // Inside the selection the layer's own pixels, untouched.
    im_q14_t expected = LayerColour(id);
    EXPECT_EQ(expected.r, pixels[10 * 40 + 20].r);
    EXPECT_EQ(expected.a, pixels[10 * 40 + 20].a);
    Heap_LockedFree(pixels);

    // The cut: a hidden temporary step that clears, then "Cut" without the
    // selection.
    snapshot_t *after = sv_current_snapshot;
    EXPECT_EQ(std::u16string(u"Cut"), std::u16string(after->wtext));
    EXPECT_EQ(nullptr, after->selection);
    EXPECT_EQ(before, SV_GetPrevSnapshot(after)) << "one undo step";
    snapshot_t *temp = nullptr;
    for (int32_t i = 1; i < sv.toc_count; i++) {
        snapshot_t *s = sv.toc[i].type == BLOB_SNAP ? SV_GetSnapshot(i) : nullptr;
        if (s != nullptr && std::u16string(s->wtext) == u"Cut temp") {
            temp = s;
        }
    }
    ASSERT_NE(nullptr, temp);
    EXPECT_EQ(SNAP_TEMP | SNAP_HIDDEN, sv.toc[temp->header.id].snap_flags & (SNAP_TEMP | SNAP_HIDDEN));
    // Its one link clears the layer, clipped by the selection.
    sv_link_t *clear = temp->workLinks.first;
    ASSERT_NE(nullptr, clear);
    EXPECT_EQ(SV_KernelFillClear, clear->row_kernel);
    EXPECT_EQ(id, clear->layer_id);
    EXPECT_EQ(SV_LINK_NO_INVERTED_SELECTION | SV_LINK_NO_GROW, clear->flags & 0x3FFFF);
    Work();
}

// The clipboard without a display to offer on, for the life of the record:
// every offer fails, as when the X server refuses the selection.
struct NoDisplayForTheClipboard {
    NoDisplayForTheClipboard() {
        const char *display = getenv("DISPLAY");
        saved = display != nullptr ? display : "";
        Win_ClipboardShutdown();
        unsetenv("DISPLAY");
    }
    ~NoDisplayForTheClipboard() { setenv("DISPLAY", saved.c_str(), 1); }
    std::string saved;
};

// A cut whose copy never reached the clipboard takes nothing away: the
// selected pixels stay in the layer, no step is made and the selection is
// left for another try.
TEST_F(EngineClipboard, ACutWhoseCopyNeverReachedTheClipboardLeavesThePixels) {
    layer_t *layer = ContentLayer(LAYER_VISIBLE | LAYER_SELECTED, {{10, 10}});
    int32_t id = layer->id;
    snapshot_t *before = sv_current_snapshot;
    before->selection = SH_RectShape(20, 30, 60, 50);
    {
        NoDisplayForTheClipboard refused;
        SV_BeginCopyToClipboard(1);
        ASSERT_EQ(SAMPLE_CLIPBOARD, sv_sample.kind);
        RunSampling();
    }
    Work();
    EXPECT_EQ(before, sv_current_snapshot) << "a step was made for a cut that did not happen";
    EXPECT_NE(nullptr, sv_current_snapshot->selection);
    const layer_t *now = sv_current_snapshot->layersById[id];
    ASSERT_NE(nullptr, now);
    im_q14_t colour = LayerColour(id);
    std::vector<int16_t> want = {colour.r, colour.g, colour.b, colour.a};
    for (auto [x, y] : {std::pair<int32_t, int32_t>{20, 30}, {40, 40}, {59, 49}}) {
        EXPECT_EQ(LayerPixel(now, x, y), want) << x << "," << y;
    }
}

TEST_F(EngineClipboard, TooWideLayerIsNotCopied) {
    ContentLayer(LAYER_VISIBLE | LAYER_SELECTED, {{0, 0}, {16000, 0}});
    SV_BeginCopyToClipboard(0);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(std::u16string(u"The current layer is too big to fit in clipboard"), messages[0]);
    // A cut without a selection does nothing at all.
    messages.clear();
    SV_BeginCopyToClipboard(1);
    EXPECT_EQ(SAMPLE_NONE, sv_sample.kind);
    EXPECT_TRUE(messages.empty());
}

TEST_F(EngineClipboard, PicturesOfOtherProgramsArePlacedByTheRules) {
    // A private block written by another process: position dropped.
    std::string block(WIN_CLIPBOARD_HEADER + 3 * 8, '\0');
    int32_t header[7] = {3, 1, 500, 600, CLIP_USE_NAME | CLIP_USE_POSITION, 0, 0};
    memcpy(&block[0], header, sizeof(header));
    const char16_t name[] = u"Theirs";
    memcpy(&block[28], name, sizeof(name));
    uint32_t other = (uint32_t)getpid() + 1;
    memcpy(&block[540], &other, 4);
    ASSERT_TRUE(TestX11_XclipIn(home, WIN_CLIPBOARD_PRIVATE, block));
    sv.view_position[0] = 501.0f;  // the copied place is even in view
    sv.view_position[1] = 600.5f;
    SV_BeginChange(u"Paste image", nullptr, 0);
    ASSERT_EQ(1, SV_PasteFromClipboard(nullptr));
    snapshot_t *snapshot = sv_current_snapshot;
    EXPECT_EQ(std::u16string(u"Theirs"), std::u16string(snapshot->layersById[snapshot->layerOrder[0]]->wname));
    sv_link_t *link = snapshot->workLinks.last;
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(501 - 1, link->bounds[0]) << "odd width: centre minus (w - 1) / 2";
    EXPECT_EQ(600, link->bounds[1]);
    Work();

    // A PNG into a bounded canvas of exactly its size: at the frame's corner.
    ASSERT_EQ(0, TestX11_Run({"/usr/bin/convert", "-size", "40x30", "xc:red", "PNG32:" + home + "/red.png"}));
    ASSERT_TRUE(TestX11_XclipIn(home, "image/png", TestEnv_ReadFile(home + "/red.png")));
    snapshot = SV_BeginChange(u"Paste image", nullptr, 0);
    snapshot->frameSet = 1;
    snapshot->frameMins[0] = -20;
    snapshot->frameMins[1] = 7;
    snapshot->frameMaxs[0] = 20;
    snapshot->frameMaxs[1] = 37;
    ASSERT_EQ(1, SV_PasteFromClipboard(nullptr));
    layer_t *top = snapshot->layersById[snapshot->layerOrder[0]];
    EXPECT_EQ(0u, std::u16string(top->wname).rfind(u"Clipboard", 0)) << Narrow(top->wname);
    link = snapshot->workLinks.last;
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(-20, link->bounds[0]);
    EXPECT_EQ(7, link->bounds[1]);
    Work();

    // Damaged data from another program pastes nothing.
    std::string damaged = block;
    int32_t huge = 0x7FFFFFFF;
    memcpy(&damaged[4], &huge, 4);
    ASSERT_TRUE(TestX11_XclipIn(home, WIN_CLIPBOARD_PRIVATE, damaged));
    snapshot = SV_BeginChange(u"Paste image", nullptr, 0);
    int32_t layers = snapshot->layerCount;
    EXPECT_EQ(0, SV_PasteFromClipboard(nullptr));
    EXPECT_EQ(layers, snapshot->layerCount);
}

}  // namespace

namespace {

// Formats that keep transparency take the composite as it is.
TEST(SampleJob, ExportCompositeModeFollowsTheFileType) {
    struct Case {
        int32_t kind;
        const char16_t *path;
        int32_t mode;
    } cases[] = {
        {SAMPLE_IMAGE, u"/tmp/picture.PNG", 0}, {SAMPLE_IMAGE, u"/tmp/picture.jpg", 1},
        {SAMPLE_IMAGE, u"/tmp/a.b/picture.Tif", 0}, {SAMPLE_IMAGE, u"/tmp/picture.bmp", 1},
        {SAMPLE_CLIPBOARD, u"/tmp/picture.jpg", 0}, {SAMPLE_NONE, u"", 0},
    };
    for (const Case &c : cases) {
        sv_sample.kind = c.kind;
        Str_WideCopy(sv_sample.path, c.path, MT_MAX_PATH + 1);
        EXPECT_EQ(SV_ExportCompositeMode(), c.mode);
        EXPECT_EQ(SV_GetSampleState(), c.kind == SAMPLE_NONE ? 0 : 1);
    }
    sv_sample.kind = SAMPLE_NONE;
}

}  // namespace
