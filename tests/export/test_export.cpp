// The export page on documents of the real image engine: numbered names that
// never overwrite, the proportion lock, every format written at the size
// asked for and read back by ImageMagick, and the export dialog through a
// stand-in zenity.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <thread>
#include <vector>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_export.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_label_local.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/export/export_fixture.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "win/win_export.h"
#include "utilities/mt_path.h"

namespace {

// ---- numbered names ---------------------------------------------------------------------

struct NameCase {
    const char *document;  // "*" for an untitled one
    const char *first;
    const char *second;
};

class ExportNames : public ExportTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExportNames, FollowTheDocumentAndNeverTakeAnExistingName) {
    const NameCase &c = GetParam();
    OpenDocument(c.document, true);
    std::string folder = Path("out");
    mkdir(folder.c_str(), 0700);
    char16_t path[261];
    ASSERT_EQ(1, UI_MakeExportPath(path, Wide(folder).c_str(), u"png"));
    EXPECT_EQ(Narrow(path), folder + "/" + c.first);
    TestEnv_WriteFile(Narrow(path), "taken");
    ASSERT_EQ(1, UI_MakeExportPath(path, Wide(folder + "/").c_str(), u"png"));
    EXPECT_EQ(Narrow(path), folder + "/" + c.second);
}

INSTANTIATE_TEST_SUITE_P(Table, ExportNames,
                         ::testing::Values(NameCase{"Cat.cvl", "Cat-0001.png", "Cat-0002.png"},
                                           NameCase{"My cat.cvl", "My cat 0001.png", "My cat 0002.png"},
                                           NameCase{"sketch.2 final.cvl", "sketch.2 final 0001.png",
                                                    "sketch.2 final 0002.png"},
                                           NameCase{"sketch.2.cvl", "sketch.2.0001.png", "sketch.2.0002.png"},
                                           NameCase{"*", "export-0001.png", "export-0002.png"}));

TEST_F(ExportTest, EveryNumberTakenIsRefusedAndNothingIsOverwritten) {
    OpenDocument("*", true);
    std::string folder = Path("full");
    mkdir(folder.c_str(), 0700);
    for (int n = 1; n <= 9999; n++) {
        char name[64];
        snprintf(name, sizeof(name), "/export-%04d.png", n);
        std::ofstream(folder + name) << "mine";
    }
    char16_t path[261] = u"";
    EXPECT_EQ(0, UI_MakeExportPath(path, Wide(folder).c_str(), u"png"));
    EXPECT_NE(TakeErrors().find("is taken"), std::string::npos);
    EXPECT_EQ(TestEnv_ReadFile(folder + "/export-9999.png"), "mine");

    // A folder so long that no numbered name fits is refused too, not cut,
    // and the person reads why and the way on.
    std::u16string deep = Wide(folder) + u"/" + std::u16string(240, u'd');
    EXPECT_EQ(0, UI_MakeExportPath(path, deep.c_str(), u"png"));
    const std::string told = TakeErrors();
    EXPECT_NE(told.find(std::to_string(MT_PATH_SIZE - 1)), std::string::npos) << told;
    EXPECT_NE(told.find(Narrow(textPathLimitExportNamedHelp)), std::string::npos) << told;
}

// ---- the page -----------------------------------------------------------------------------

TEST_F(ExportTest, ProportionLockFollowsTheRectangleAndClampsSides) {
    OpenDocument("*", true);
    export_page_t *page = OpenExportPage(0, 0, 400, 300);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Text(page->width_field), u"400");
    EXPECT_EQ(Text(page->height_field), u"300");

    struct Row {
        const char16_t *typed;
        int32_t command;
        const char16_t *kept;
        const char16_t *other;
    } rows[] = {
        {u"1000", 1002, u"1000", u"750"}, {u"1001", 1002, u"1001", u"751"},  // 750.75 rounds up
        {u"0", 1002, u"1", u"1"},         {u"250000", 1002, u"100000", u"75000"},
        {u"600", 1003, u"600", u"800"},   {u"-5", 1003, u"1", u"1"},
    };
    for (const Row &r : rows) {
        // A field commits its own text buffer, which the page rewrites.
        i_field_t *field = r.command == EXPORT_CMD_WIDTH ? page->width_field : page->height_field;
        i_field_t *other = r.command == EXPORT_CMD_WIDTH ? page->height_field : page->width_field;
        I_FieldSetText(field, r.typed);
        WG_Send(page->widget, r.command, 0, field->capacity, field->text);
        EXPECT_EQ(Text(field), r.kept) << Narrow(r.typed);
        EXPECT_EQ(Text(other), r.other) << Narrow(r.typed);
    }
    WG_Send(page->widget, EXPORT_CMD_PROPORTIONS, 0, 0, nullptr);
    EXPECT_EQ(host_values.export_prop, 0);
    I_FieldSetText(page->width_field, u"200");
    WG_Send(page->widget, EXPORT_CMD_WIDTH, 0, page->width_field->capacity, page->width_field->text);
    EXPECT_EQ(Text(page->height_field), u"1");
    WG_Send(page->widget, EXPORT_CMD_PROPORTIONS, 0, 0, nullptr);
    EXPECT_EQ(Text(page->height_field), u"150");
}

// The area changes while the page is up: typed into the ribbon's Width or
// Height, or dragged by a handle on the canvas. The page's size and
// proportions follow the area, so the file is the new area at its own
// proportions rather than squeezed into the size shown for the old one,
// also when Export is pressed before the page thinks again.
TEST_F(ExportTest, ThePageFollowsAnAreaChangedWhileItIsUp) {
    OpenDocument("*", true, 1000, 800);
    PaintSomething();
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, nullptr, folder), nullptr);
    struct Case {
        const char *name;
        int32_t locked;
        bool thinks;
        int32_t width, height;
    } cases[] = {
        {"locked, taller", 1, true, 614, 300},
        {"locked, pressed at once", 1, false, 614, 300},
        {"free, narrower", 0, true, 300, 164},
        {"locked, smaller both ways", 1, true, 200, 90},
    };
    int32_t number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_values.export_prop = c.locked;
        export_page_t *page = OpenExportPage(0, 0, 614, 164);
        ASSERT_NE(page, nullptr);
        Settle();
        ASSERT_EQ(Text(page->width_field), u"614");
        ASSERT_EQ(Text(page->height_field), u"164");
        // What the ribbon's fields commit.
        UI_CommitExportRect(0, 0, c.width, c.height);
        if (c.thinks) {
            Think();
            EXPECT_EQ(Text(page->width_field), Wide(std::to_string(c.width)));
            EXPECT_EQ(Text(page->height_field), Wide(std::to_string(c.height)));
        }
        WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
        ASSERT_TRUE(FinishExport());
        char name[32];
        snprintf(name, sizeof(name), "/export-%04d.png", ++number);
        std::string file = Narrow(folder) + name;
        EXPECT_EQ(Identify(home.path, file, "%w %h"), std::to_string(c.width) + " " + std::to_string(c.height));
        ClosePanels();
    }
}

TEST_F(ExportTest, JpegShowsTheQualityRowAndOtherFormatsCutItOff) {
    OpenDocument("*", true);
    host_values.export_format = 0;
    export_page_t *page = OpenExportPage(0, 0, 100, 100);
    Settle();
    int32_t png_height = page->page->panel->page_height;
    host_values.export_format = EXPORT_FORMAT_JPG;
    Think();
    Settle();
    int32_t jpg_height = page->page->panel->page_height;
    EXPECT_GT(jpg_height, png_height);
    host_values.export_format = 5;
    Think();
    Settle();
    EXPECT_EQ(page->page->panel->page_height, png_height);
}

TEST_F(ExportTest, ChoosingAnotherToolClosesThePage) {
    OpenDocument("*", true);
    export_page_t *page = OpenExportPage(0, 0, 100, 100);
    com.selected_tool = TOOL_PAINT;
    Think();
    EXPECT_EQ(page->page->panel->state, PANEL_STATE_CLOSING);
}

TEST_F(ExportTest, EveryFormatIsWrittenAtTheAskedSizeIntoTheExportFolder) {
    OpenDocument("*", true);
    PaintSomething();
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, nullptr, folder), nullptr);
    host_values.export_location = 0;
    const char *extensions[] = {"png", "jpg", "tga", "bmp", "psd", "tif"};
    for (int32_t format = 0; format < EXPORT_FORMAT_COUNT; format++) {
        host_values.export_format = format;
        export_page_t *page = OpenExportPage(0, 0, 80, 60);
        I_FieldSetText(page->width_field, u"40");
        I_FieldSetText(page->height_field, u"30");
        WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
        ASSERT_TRUE(FinishExport());
        std::string file = Narrow(folder) + "/export-0001." + extensions[format];
        ASSERT_EQ(access(file.c_str(), F_OK), 0) << file;
        if (format == 4) {
            // The merged image first, then the layers with pixels, each
            // scaled to the asked size.
            EXPECT_EQ(Identify(home.path, file, "%w %h %l|\n"), "40 30 |\n40 30 Background|\n40 30 Layer 2|\n");
        } else {
            EXPECT_EQ(Identify(home.path, file, "%w %h"), "40 30") << file;
        }
        ClosePanels();
    }
}

// ---- the export dialog ---------------------------------------------------------------------

TEST_F(ExportTest, TypeIndexTableAndItsExtensions) {
    struct Row {
        const char16_t *extension;
        int32_t index;
        const char16_t *default_extension;
    } rows[] = {{u"psd", 6, u"psd"}, {u"jpg", 2, u"jpg"}, {u"tga", 3, u"tga"}, {u"bmp", 4, u"bmp"},
                {u"png", 5, u"png"}, {u"tif", 7, u"tif"}, {u"PSD", 5, u"png"}, {u"webp", 5, u"png"}};
    for (const Row &r : rows) {
        EXPECT_EQ(Win_ExportTypeIndex(r.extension), r.index) << Narrow(r.extension);
        EXPECT_EQ(std::u16string(Win_ExportTypeExtension(Win_ExportTypeIndex(r.extension))), r.default_extension);
    }
}

TEST_F(ExportTest, DialogLocationExportsWhereTheUserChose) {
    OpenDocument("*", true);
    std::string chosen = Path("picked/drawing");
    mkdir(Path("picked").c_str(), 0700);
    std::string args = Path("zenity-args.txt");
    ZenityStandIn dialog(chosen, args);
    host_values.export_location = EXPORT_LOCATION_FOLDER;
    host_values.export_format = 4;
    export_page_t *page = OpenExportPage(0, 0, 64, 48);
    WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
    ASSERT_TRUE(FinishExport());
    // The type's extension is added to a name typed without one.
    EXPECT_EQ(Identify(home.path, chosen + ".psd[0]", "%w %h"), "64 48");

    std::string seen = TestEnv_ReadFile(args);
    EXPECT_NE(seen.find("--title=Export\n"), std::string::npos) << seen;
    // Debian's zenity refuses an OK label on a file selection (status 255).
    EXPECT_EQ(seen.find("--ok-label"), std::string::npos) << seen;
    // The first export opens in the person's pictures folder (home where
    // there is none).
    EXPECT_NE(seen.find("--filename=" + home.path + "/\n"), std::string::npos) << seen;
    // The format's type comes first, so the dialog opens on it; TIFF is offered.
    size_t first = seen.find("--file-filter=");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(seen.compare(first, 24, "--file-filter=PSD | *.ps"), 0) << seen;
    EXPECT_NE(seen.find("--file-filter=TIFF | *.tiff *.tif"), std::string::npos) << seen;

    // The next one opens where the last one went; with a pictures folder,
    // that folder is where a first one of a session would open.
    char16_t out[WIN_EXPORT_PATH] = u"";
    ASSERT_EQ(Win_ExportDialog(out, u"png"), 1);
    EXPECT_NE(TestEnv_ReadFile(args).find("--filename=" + Path("picked") + "/\n"), std::string::npos)
        << TestEnv_ReadFile(args);
    ASSERT_EQ(rename(Path("picked").c_str(), Path("moved").c_str()), 0);
    mkdir((home.path + "/Pictures").c_str(), 0700);
    ASSERT_EQ(Win_ExportDialog(out, u"png"), 1);
    EXPECT_NE(TestEnv_ReadFile(args).find("--filename=" + home.path + "/Pictures/\n"), std::string::npos)
        << TestEnv_ReadFile(args);
}

// One limit for a path wherever it is used: the export dialog takes a path
// of 260 units as Save as and Open do (a document saved under a name is
// exported under it); one unit more is refused whole by each, with why and
// the way on for what was asked.
TEST_F(ExportTest, DialogPathsOverTheOneLimitAreRefusedWithTheWayOn) {
    const std::string folder = Path("");
    static const char16_t filter[] = u"All Files\0*.*\0";
    struct dialog_t {
        const char *what;
        int (*ask)(char16_t *out);
        const char16_t *const *help;
    } dialogs[] = {
        {"export", [](char16_t *out) { return Win_ExportDialog(out, u"png"); }, &textPathLimitExportHelp},
        {"save as", [](char16_t *out) { return Win_SaveFileDialog(out, nullptr, u"Save as", filter, u"png"); },
         &textPathLimitSaveHelp},
        {"open", [](char16_t *out) { return Win_OpenFileDialog(out, u"Open", filter, u"png"); },
         &textPathLimitOpenHelp},
    };
    TakeErrors();  // what the start printed
    for (size_t length : {(size_t)255, (size_t)256, (size_t)MT_PATH_SIZE - 1, (size_t)MT_PATH_SIZE}) {
        const std::string name = folder + std::string(length - folder.size() - 4, 'a') + ".png";
        ASSERT_EQ(name.size(), length);
        TestEnv_WriteFile(name, "");  // what Open takes is a file that is there
        const bool fits = length < MT_PATH_SIZE;
        for (const dialog_t &dialog : dialogs) {
            SCOPED_TRACE(std::string(dialog.what) + ", " + std::to_string(length) + " units");
            ZenityStandIn stand_in(name, "");
            char16_t out[MT_PATH_SIZE] = u"";
            EXPECT_EQ(dialog.ask(out), fits ? 1 : 0);
            EXPECT_EQ(Narrow(out), fits ? name : "");
            const std::string told = TakeErrors();
            if (fits) {
                EXPECT_EQ(told, "");
                continue;
            }
            std::string why = Narrow(textPathOverLimit);
            why.replace(why.find("%ls"), 3, name);
            why.replace(why.find("%i"), 2, std::to_string(MT_PATH_SIZE - 1));
            EXPECT_NE(told.find(why), std::string::npos) << told;
            EXPECT_NE(told.find(Narrow(*dialog.help)), std::string::npos) << told;
        }
        unlink(name.c_str());
    }
}

// ---- a PSD written as it is sampled ------------------------------------------------------

// A document for the PSD writer: a background, a hidden layer smaller than
// the picture and off its corner, an opaque one and the merged picture, all
// of rows unlike each other (opaque, translucent and empty pixels).
struct psd_case_t {
    std::vector<std::vector<im_q14_t>> pixels;
    psd_export_t *record = nullptr;

    psd_case_t() {
        record = (psd_export_t *)calloc(1, sizeof(psd_export_t));
        record->dpi = 144;
        record->width = record->target_width = 203;
        record->height = record->target_height = 150;
        record->layer_count = 3;
        Str_Utf8ToWide(record->path, "unused", MT_MAX_PATH + 1);
        const int32_t boxes[4][4] = {{0, 0, 203, 150}, {17, 9, 101, 77}, {0, 0, 203, 150}, {0, 0, 203, 150}};
        const int32_t flags[3] = {PSD_LAYER_BACKGROUND | PSD_LAYER_VISIBLE, 0, PSD_LAYER_VISIBLE};
        for (int32_t i = 0; i < 4; i++) {
            int32_t w = boxes[i][2], h = boxes[i][3];
            std::vector<im_q14_t> picture((size_t)w * h);
            for (int32_t y = 0; y < h; y++) {
                for (int32_t x = 0; x < w; x++) {
                    int16_t a = (int16_t)((x / 9 + y + i) % 3 == 0 ? 0 : (x + 7 * y) % 2 ? 16384 : 4000 + x * 40);
                    picture[(size_t)y * w + x] = {(int16_t)(a * ((x * 13 + i) % 64) / 64), (int16_t)(a / (1 + y % 5)),
                                                  (int16_t)(a * (y % 3) / 2), a};
                }
            }
            pixels.push_back(picture);
            if (i < 3) {
                psd_layer_t *layer = &record->layers[i];
                layer->left = boxes[i][0], layer->top = boxes[i][1], layer->width = w, layer->height = h;
                layer->flags = flags[i];
                layer->opacity = 0.5f + 0.25f * i;
                snprintf(layer->name, PSD_NAME_BYTES, "Layer %d", i);
            }
        }
    }
    ~psd_case_t() { free(record); }

    // Blocks of the writer's heap, which a job that owns them frees.
    void GiveBlocks(psd_export_t *to) {
        for (int32_t i = 0; i < 4; i++) {
            size_t bytes = pixels[i].size() * sizeof(im_q14_t);
            im_q14_t *block = (im_q14_t *)Mem_Alloc((int64_t)bytes);
            memcpy(block, pixels[i].data(), bytes);
            (i < 3 ? to->layers[i].pixels : to->merged) = block;
        }
    }
    int32_t Height(int32_t i) const { return i < 3 ? record->layers[i].height : record->height; }
};

// Rows published a few at a time from another thread, as the engine samples
// them: the file has the bytes of one written from pixels that were all in
// from the start, and nothing is written before the last row comes. A
// cancelled export writes nothing.
TEST_F(ExportTest, APsdWrittenAsItIsSampledHasTheBytesOfOneWrittenAtOnce) {
    psd_case_t document;
    std::string whole = Path("whole.psd"), streamed = Path("streamed.psd"), cancelled = Path("cancelled.psd");
    psd_export_t *record = (psd_export_t *)malloc(sizeof(psd_export_t));
    memcpy(record, document.record, sizeof(*record));
    Str_Utf8ToWide(record->path, whole.c_str(), MT_MAX_PATH + 1);
    document.GiveBlocks(record);
    int32_t written = 0;
    Im_PsdExportJob(record, &written);
    ASSERT_EQ(written, 1);

    for (int cancel = 0; cancel < 2; cancel++) {
        memcpy(record, document.record, sizeof(*record));
        Str_Utf8ToWide(record->path, (cancel ? cancelled : streamed).c_str(), MT_MAX_PATH + 1);
        document.GiveBlocks(record);
        psd_export_t blocks = *record;  // the caller keeps the blocks of a job writing as sampled
        psd_progress_t progress = {};
        progress.more = Std_CreateEvent();
        record->progress = &progress;
        std::atomic<int> ended{0};
        int32_t result = -1;
        std::thread job([&] {
            Im_PsdExportJob(record, &result);
            ended = 1;
        });
        for (int32_t step = 1; step <= 10; step++) {
            for (int32_t i = 0; i < 4; i++) {
                int32_t rows = document.Height(i) * step / 10 - (step == 10 && i == 3 ? 1 : 0);
                __atomic_store_n(&progress.rows[i], rows, __ATOMIC_RELEASE);
            }
            Im_PsdProgressed(&progress);
        }
        EXPECT_EQ(ended, 0) << "the job waits for the merged picture's last row";
        EXPECT_NE(access((cancel ? cancelled : streamed).c_str(), F_OK), 0) << "nothing written before every row";
        if (cancel) {
            __atomic_store_n(&progress.cancelled, 1, __ATOMIC_RELEASE);
        } else {
            __atomic_store_n(&progress.rows[3], document.Height(3), __ATOMIC_RELEASE);
        }
        Im_PsdProgressed(&progress);
        job.join();
        Std_DestroyEvent(progress.more);
        for (int32_t i = 0; i < 3; i++) {
            Mem_Free(blocks.layers[i].pixels);
        }
        Mem_Free(blocks.merged);
        EXPECT_EQ(result, cancel ? 0 : 1);
    }
    free(record);
    std::string expected = TestEnv_ReadFile(whole);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(TestEnv_ReadFile(streamed) == expected) << "the files differ";
    EXPECT_NE(access(cancelled.c_str(), F_OK), 0) << "a cancelled export wrote its file";
}

}  // namespace
