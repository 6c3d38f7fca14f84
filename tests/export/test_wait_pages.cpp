// The tools' waiting pages: they close themselves once the work is done,
// and closing one earlier cancels the work it waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_select_all.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/os_job.h"
#include "utilities/stringz.h"

namespace {

TEST_F(ExportTest, ClosingTheMagicWandPageCancelsTheFlood) {
    OpenDocument("*", true);
    PaintSomething();
    sv_tool_input.wand_click[0] = 20.0f;
    sv_tool_input.wand_click[1] = 20.0f;
    SV_BeginMagicWand(0, 0, 10);
    ASSERT_NE(SV_GetFloodKind(), 0);
    panel_t *panel = UI_OpenPanel(PANEL_WAIT_MAGIC_WAND);
    Think();
    EXPECT_NE(panel->state, PANEL_STATE_CLOSING) << "stays while the flood runs";
    ClosePanels();
    EXPECT_EQ(SV_GetFloodKind(), 0);
}

TEST_F(ExportTest, WaitingPagesCloseThemselvesWhenNothingRuns) {
    OpenDocument("*", true);
    for (int32_t id : {PANEL_WAIT_PAINT_BUCKET, PANEL_WAIT_SELECT_ALL, PANEL_WAIT_CLIPBOARD}) {
        panel_t *panel = UI_OpenPanel(id);
        ASSERT_NE(panel, nullptr);
        Think();
        // Closing or already gone: either way no longer found.
        EXPECT_EQ(UI_FindPanel(id), nullptr) << id;
        ClosePanels();
    }
}

// The waiting page moves an export's sampling on by itself (a think runs
// engine frames), and the file it leads to has the same bytes as one made
// by the ordinary engine frames alone.
TEST_F(ExportTest, TheExportWaitingPageSamplesAndTheFileStaysTheSame) {
    OpenDocument("*", true);
    PaintSomething();
    const int32_t mins[2] = {0, 0}, maxs[2] = {300, 200};
    for (const char *extension : {"png", "psd"}) {
        std::string bytes[2];
        for (int by_page = 0; by_page < 2; by_page++) {
            std::string file = Path(std::string(by_page ? "page." : "frames.") + extension);
            char16_t path[MT_MAX_PATH + 1];
            ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
            if (std::string(extension) == "psd") {
                SV_BeginExportPsd(path, mins, maxs, 300, 200, 72);
            } else {
                SV_BeginExportImage(path, mins, maxs, 300, 200, 72);
            }
            ASSERT_EQ(SV_GetSampleState(), 1) << extension;
            if (by_page) {
                ASSERT_NE(UI_OpenPanel(PANEL_WAIT_EXPORT), nullptr);
                int32_t frames = sv.frame_counter;
                Think();
                EXPECT_GT(sv.frame_counter, frames) << "a think of the page runs engine frames while it samples";
                for (int i = 0; i < 20000 && SV_GetSampleState() == 1; i++) {
                    Think();
                }
                ASSERT_NE(SV_GetSampleState(), 1) << "sampled by the page's thinks alone";
            }
            ASSERT_TRUE(FinishExport());
            ClosePanels();
            bytes[by_page] = TestEnv_ReadFile(file);
            ASSERT_FALSE(bytes[by_page].empty()) << file;
        }
        EXPECT_TRUE(bytes[0] == bytes[1]) << extension << ": the files differ";
    }
}

// Holds the job worker until released, so a file waits to be written.
std::atomic<int> worker_released;

void HoldTheWorker(void *, void *) { worker_released.wait(0); }

// What the waiting page says while the file is written: "Resizing" only when
// the file is written at another size than the pixels were sampled at. A PSD
// is sampled into one rectangle per layer and the merged picture.
TEST_F(ExportTest, TheExportWaitingPageSaysResizingOnlyWhenTheFileIsResized) {
    OpenDocument("*", true);
    PaintSomething();
    const int32_t mins[2] = {0, 0}, maxs[2] = {300, 200};
    struct row_t {
        const char *extension;
        int32_t width, height;
        const char *says;
    } rows[] = {
        {"psd", 300, 200, "Writing file to disk"},
        {"psd", 150, 100, "Resizing and writing file to disk"},
        {"png", 300, 200, "Writing file to disk"},
        {"png", 150, 100, "Resizing and writing file to disk"},
    };
    for (const row_t &row : rows) {
        std::string file = Path(std::string("says.") + row.extension);
        char16_t path[MT_MAX_PATH + 1];
        ASSERT_GE(Str_Utf8ToWide(path, file.c_str(), MT_MAX_PATH + 1), 0);
        worker_released = 0;
        job_t *hold = OS_StartJob(OS_CreateJob(HoldTheWorker, 0, 0));
        if (std::string(row.extension) == "psd") {
            SV_BeginExportPsd(path, mins, maxs, row.width, row.height, 72);
        } else {
            SV_BeginExportImage(path, mins, maxs, row.width, row.height, 72);
        }
        panel_t *panel = UI_OpenPanel(PANEL_WAIT_EXPORT);
        ASSERT_NE(panel, nullptr);
        for (int i = 0; i < 20000 && SV_GetSampleState() == 1; i++) {
            Think();
        }
        ASSERT_EQ(SV_GetSampleState(), 2) << row.extension << ": the file waits for the worker";
        Think();
        std::set<std::string> texts;
        for (widget_t *w : WidgetsOf(UI_CurrentPage(panel)->widget, I_TextProc)) {
            char utf8[4096];
            ASSERT_GE(Str_WideToUtf8(utf8, ((i_text_t *)WG_GetData(w))->text, (int)sizeof(utf8)), 0);
            texts.insert(utf8);
        }
        bool found = false;
        for (const std::string &text : texts) {
            found = found || text.rfind(row.says, 0) == 0;
        }
        EXPECT_TRUE(found) << row.extension << " " << row.width << "x" << row.height << ": no \"" << row.says << "\"";
        worker_released = 1;
        worker_released.notify_all();
        ASSERT_TRUE(FinishExport());
        while (!OS_FinishJob(hold, nullptr)) {
            Think(1);
        }
        ClosePanels();
    }
}

}  // namespace
