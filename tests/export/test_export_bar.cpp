// The export bar: its facts about each file, one card per unchanged file,
// cards going when their files change or vanish, overflow at the right end,
// and "Delete file", which asks first, takes a file or a flat folder, and
// never deletes through a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "corvella/shell/ui_export_bar.h"
#include "corvella/shell/ui_local.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/im_write.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"

namespace {

class ExportBar : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        ui.export_bar = UI_CreateExportBar(window);
        PlaceWidget(ui.export_bar, 0, 740, 1200, 52);
        saved_confirm = ui_export_bar_confirm;
    }
    void TearDown() override {
        ui_export_bar_confirm = saved_confirm;
        UI_ForgetExportBar();
        ExportTest::TearDown();
    }
    int Cards() {
        int n = 0;
        for (export_bar_item_t *i = ui_export_items.next; i != &ui_export_items; i = i->next) {
            n++;
        }
        return n;
    }
    std::u16string Info() { return ui_export_items.next->info_label->text; }
    void Add(const std::string &path, int32_t exported = 1) {
        UI_AddExportBarItem(Wide(path).c_str(), exported);
    }
    void Write(const std::string &path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }
    int32_t (*saved_confirm)(const char16_t *) = nullptr;
};

TEST_F(ExportBar, SizeTexts) {
    struct Row {
        int64_t bytes;
        const char16_t *text;
    } rows[] = {{0, u"0 B"},          {1023, u"1023 B"},           {1024, u"1.0 KB"},
                {2000, u"2.0 KB"},    {1023999, u"1000.0 KB"},      {5000000, u"4.9 MB"}};
    for (const Row &r : rows) {
        char16_t text[64];
        UI_ExportBarSizeText(text, 64, r.bytes);
        EXPECT_EQ(std::u16string(text), r.text) << r.bytes;
    }
}

TEST_F(ExportBar, InfoLineByKindOfFile) {
    Write(Path("notes.bin"), 2000);
    Add(Path("notes.bin"));
    EXPECT_EQ(Info(), u"2.0 KB");
    EXPECT_EQ(std::u16string(ui_export_items.next->name_label->text), u"notes.bin");
    EXPECT_EQ(ui.export_bar_shown, 1);

    std::ofstream(Path("three.txt")) << "a\nb\nc";
    Add(Path("three.txt"));
    EXPECT_EQ(Info(), u"3 lines (5 B)");

    mkdir(Path("folder").c_str(), 0700);
    Write(Path("folder/a"), 1);
    Write(Path("folder/b"), 1);
    Add(Path("folder"));
    EXPECT_EQ(Info(), u"2 files");

    // A picture shows the loading text until its thumbnail arrives, then its size.
    OpenDocument("*", true);
    PaintSomething();
    export_page_t *page = OpenExportPage(0, 0, 50, 40);
    WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
    ASSERT_TRUE(FinishExport());
    ClosePanels();
    char16_t folder[261];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, u"export-0001.png", folder), nullptr);
    Add(std::string(folder, folder + Str_WideLength(folder)));
    EXPECT_EQ(Info().rfind(u"Loading thumbnail", 0), 0u);
    for (int i = 0; i < 2000 && ui_export_items.next->job != nullptr; i++) {
        Think(1);
        usleep(1000);
    }
    EXPECT_EQ(Info().rfind(u"50x40 (", 0), 0u) << std::string(Info().begin(), Info().end());
    EXPECT_NE(ui_export_items.next->thumbnail, nullptr);
}

// At twice the size the thumbnail is an image item that fills the type
// icon's place, its picture drawn at that size rather than a small one in
// the corner.
class ExportBarAtTwice : public ExportBar {
  public:
    ExportBarAtTwice() { scale_level = 3; }
};

TEST_F(ExportBarAtTwice, TheThumbnailFillsTheIconsPlace) {
    std::vector<im_rgba8_t> red(64 * 48, im_rgba8_t{255, 0, 0, 255});
    std::string file = Path("red.png");
    ASSERT_EQ(Im_WriteFile(Wide(file).c_str(), 64, 48, 100, 72, red.data()), 1);
    Add(file);
    export_bar_item_t *item = ui_export_items.next;
    for (int i = 0; i < 2000 && item->job != nullptr; i++) {
        Think(1);
        usleep(1000);
    }
    Think(1);
    ASSERT_NE(item->thumbnail, nullptr);
    EXPECT_EQ(item->icon, nullptr) << "the type icon gave way";
    const i_image_t *record = (const i_image_t *)WG_GetDataSized(item->thumbnail, (int32_t)sizeof(i_image_t));
    ASSERT_NE(record->image, nullptr);
    const int32_t side = UI_Scale(30);
    EXPECT_EQ(side, 60);
    EXPECT_EQ(record->image->width, side);
    EXPECT_EQ(record->image->height, side);
    WG_UpdateLayout(window);
    EXPECT_EQ(WG_GetWidth(item->thumbnail), side);
    EXPECT_EQ(WG_GetHeight(item->thumbnail), side);
    EXPECT_EQ(Info().rfind(u"64x48 (", 0), 0u);
}

TEST_F(ExportBar, OneCardPerUnchangedFileAndStaleCardsGo) {
    std::string file = Path("a.bin");
    Write(file, 10);
    Add(file);
    Add(file);
    EXPECT_EQ(Cards(), 1);

    // Changed since: the new card replaces the old one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
    Add(file);
    EXPECT_EQ(Cards(), 1);

    // Deleted behind the program's back: gone within 90 frames.
    unlink(file.c_str());
    Think(16, 90);
    EXPECT_EQ(Cards(), 0);
    EXPECT_EQ(ui.export_bar_shown, 0);
}

TEST_F(ExportBar, CardsThatNoLongerFitDropOffTheOldEnd) {
    for (int i = 0; i < 8; i++) {
        std::string file = Path("f" + std::to_string(i) + ".bin");
        Write(file, 1);
        Add(file);
        Think(16, 40);
    }
    // 1200 pixels less the reserve of 40 hold five cards of 220.
    EXPECT_EQ(Cards(), 5);
    EXPECT_EQ(std::u16string(ui_export_items.next->name_label->text), u"f7.bin");
    EXPECT_EQ(std::u16string(ui_export_items.prev->name_label->text), u"f3.bin");
}

TEST_F(ExportBar, DeleteAsksFirstAndTakesFilesAndFlatFolders) {
    static int asked;
    static int answer;
    asked = 0;
    ui_export_bar_confirm = [](const char16_t *) -> int32_t {
        asked++;
        return answer;
    };
    std::string file = Path("keep.bin");
    Write(file, 3);
    Add(file);
    widget_t *card = ui_export_items.next->widget;
    answer = 0;
    WG_Send(card, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "refused: kept";
    answer = 1;
    WG_Send(card, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(Cards(), 0);

    // An exported folder goes with its files, after the same question.
    mkdir(Path("flat").c_str(), 0700);
    Write(Path("flat/a.png"), 1);
    Write(Path("flat/b.png"), 1);
    Add(Path("flat"));
    EXPECT_EQ(Info(), u"2 files");
    asked = 0;
    WG_Send(ui_export_items.next->widget, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_NE(access(Path("flat").c_str(), F_OK), 0);
    EXPECT_EQ(Cards(), 0);

    // A subfolder is not entered: its folder stays, the files beside it go.
    mkdir(Path("tree").c_str(), 0700);
    mkdir(Path("tree/inner").c_str(), 0700);
    Write(Path("tree/top.bin"), 1);
    Write(Path("tree/inner/deep.bin"), 1);
    Add(Path("tree"));
    WG_Send(ui_export_items.next->widget, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
    EXPECT_NE(access(Path("tree/top.bin").c_str(), F_OK), 0);
    EXPECT_EQ(access(Path("tree/inner/deep.bin").c_str(), F_OK), 0);

    // Never through a link, and never the home folder or '/'.
    mkdir(Path("target").c_str(), 0700);
    Write(Path("target/kept.bin"), 1);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("target/kept.bin").c_str(), Path("file_link").c_str()), 0);
    for (const std::string &path : {Path("link"), Path("file_link"), home.path, std::string("/")}) {
        Add(path);
        asked = 0;
        WG_Send(ui_export_items.next->widget, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
        EXPECT_EQ(asked, 0) << path;
    }
    EXPECT_EQ(access(Path("target/kept.bin").c_str(), F_OK), 0);
    EXPECT_EQ(access(Path("link").c_str(), F_OK), 0);

    // The real question is the confirmation panel: its button deletes.
    ui_export_bar_confirm = saved_confirm;
    std::string other = Path("other.bin");
    Write(other, 3);
    Add(other);
    WG_Send(ui_export_items.next->widget, EXPORT_BAR_CMD_DELETE, 0, 0, nullptr);
    panel_t *confirm = UI_FindPanel(PANEL_CONFIRM);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(access(other.c_str(), F_OK), 0) << "nothing before the answer";
    WG_Send(UI_CurrentPage(confirm)->widget, CONFIRM_CMD_CONFIRM, 0, 0, nullptr);
    EXPECT_NE(access(other.c_str(), F_OK), 0);
}

TEST_F(ExportBar, DroppedFilesAreRemovedNotDeleted) {
    std::string file = Path("dropped.bin");
    Write(file, 3);
    Add(file, 0);
    WG_Send(ui_export_items.next->widget, EXPORT_BAR_CMD_REMOVE, 0, 0, nullptr);
    EXPECT_EQ(Cards(), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

}  // namespace
