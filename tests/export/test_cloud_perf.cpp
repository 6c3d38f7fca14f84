// The warning before a save into a cloud-synchronised folder (the folder
// read from a fixture ~/.dropbox/info.json, damaged ones included) and the
// performance page's live rows.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_new_file.h"
#include "corvella/panels/p_local.h"
#include "server/sv_database.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_frame.h"
#include "corvella/frame/win_init.h"

namespace {

// Each test starts with a home whose info.json names Dropbox as the personal folder. Dropbox2 sits
// beside it and shares its first letters, so a plain prefix comparison would wrongly count it as
// inside.
class CloudTest : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        cloud = Path("Dropbox");
        mkdir(cloud.c_str(), 0700);
        mkdir((cloud + "/sub").c_str(), 0700);
        mkdir(Path("Dropbox2").c_str(), 0700);
        mkdir(Path(".dropbox").c_str(), 0700);
        Info("{\"personal\": {\"path\": \"" + cloud + "\", \"host\": 1}}");
    }
    void Info(const std::string &json) { TestEnv_WriteFile(Path(".dropbox/info.json"), json); }
    // Only a return of exactly 1 counts as inside.
    bool InCloud(const std::string &path) { return Com_IsInCloudFolder(Wide(path).c_str()) == 1; }
    std::string cloud;
};

TEST_F(CloudTest, OnlyPathsInsideTheNamedFolderCount) {
    // The path through this link does not contain the folder's name, so it counts as inside only
    // if links are resolved.
    symlink(cloud.c_str(), Path("link").c_str());
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {cloud + "/a.cvl", true},
        {cloud + "/sub/./b.cvl", true},
        {cloud + "/sub/../c.cvl", true},
        {Path("link/d.cvl"), true},
        {cloud + "/new folder/e.cvl", true},
        {Path("Dropbox2/f.cvl"), false},
        {cloud + "/../g.cvl", false},
        {Path("h.cvl"), false},
        {"relative/Dropbox/i.cvl", false},
    };
    // The files need not exist, nor even their folder, as with "new folder". Dots are resolved
    // before comparing: sub/../c.cvl stays inside, while Dropbox/../g.cvl ends up next to the
    // folder and is outside.
    for (const auto &c : cases) {
        EXPECT_EQ(InCloud(c.path), c.inside) << c.path;
    }
}

TEST_F(CloudTest, DamagedOrHostileDescriptionsNameNoFolder) {
    // Arrays opened 100000 deep and never closed, which would exhaust the stack of a parser that
    // recursed without a limit.
    std::string deep(100000, '[');
    const std::string cases[] = {
        "",
        "{",
        "[]",
        "null",
        "{\"personal\": 5}",
        "{\"personal\": {\"path\": 5}}",
        "{\"personal\": {\"path\": null}}",
        "{\"personal\": {\"path\": \"Dropbox\"}}",
        "{\"personal\": {\"path\": \"/\"}}",
        "{\"personal\": {\"path\": \"\"}}",
        "{\"Personal\": {\"Path\": \"" + cloud + "\"}}",
        deep,
        "{\"personal\": {\"path\": \"" + cloud + "\"}}" + std::string(70000, ' '),
        std::string("\xff\xfe\x00\x01", 4),
    };
    // Each description must give no folder at all, not merely a wrong one. A relative path is
    // refused, and so is "/", which would otherwise take in every absolute path. Keys match by
    // case, and a valid description followed by 70000 spaces is refused too. The last entry passes
    // its length, 4, because it contains a zero byte that would end it early.
    for (const std::string &json : cases) {
        Info(json);
        char folders[2][4096];
        EXPECT_EQ(Com_ReadCloudFolders(Path(".dropbox/info.json").c_str(), folders), 0) << json.substr(0, 60);
        EXPECT_FALSE(InCloud(cloud + "/a.cvl")) << json.substr(0, 60);
    }
    // With the file gone the answer is the same as for a damaged one: outside.
    unlink(Path(".dropbox/info.json").c_str());
    EXPECT_FALSE(InCloud(cloud + "/a.cvl")) << "no description file";
}

TEST_F(CloudTest, ABusinessFolderCountsToo) {
    mkdir(Path("Work").c_str(), 0700);
    Info("{\"personal\": {\"path\": \"" + cloud + "\"}, \"business\": {\"path\": \"" + Path("Work") + "\"}}");
    // One slot for each of the two accounts, personal and business; the return value is how many
    // were filled.
    char folders[2][4096];
    EXPECT_EQ(Com_ReadCloudFolders(Path(".dropbox/info.json").c_str(), folders), 2);
    EXPECT_TRUE(InCloud(Path("Work/x.cvl")));
}

TEST_F(CloudTest, ASaveIntoTheFolderWaitsForTheUsersAnswer) {
    OpenDocument("*", true);
    std::string target = cloud + "/picture.cvl";
    Com_SaveOrWarn(Wide(target).c_str(), 0);
    panel_t *panel = UI_FindPanel(PANEL_INFO_SAVE_CLOUD);
    ASSERT_NE(panel, nullptr);
    // The length is compared in wide units, as the pending path is kept in that form until the
    // user answers.
    EXPECT_EQ(Str_WideLength(com_pending_save_path), (int)Wide(target).size());
    // Sync runs before the check so that a save already under way would show up as a file.
    Sync();
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0) << "nothing is written before the answer";

    // Accepting the risk writes to the pending path, empties it and starts closing the panel, so
    // the same save cannot be answered twice.
    WG_Send(UI_CurrentPage(panel)->widget, CLOUD_WARNING_CMD_TAKE_RISK, 0, 0, nullptr);
    Sync();
    EXPECT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(com_pending_save_path[0], 0);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

TEST_F(CloudTest, ChoosingAnotherFolderForgetsThePendingPath) {
    OpenDocument("*", true);
    ScopedDialog dialog("");  // the save dialog opened again is cancelled
    std::string target = cloud + "/picture.cvl";
    Com_SaveOrWarn(Wide(target).c_str(), 0);
    panel_t *panel = UI_FindPanel(PANEL_INFO_SAVE_CLOUD);
    ASSERT_NE(panel, nullptr);
    WG_Send(UI_CurrentPage(panel)->widget, CLOUD_WARNING_CMD_CHOOSE_FOLDER, 0, 0, nullptr);
    Sync();
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);
    // The pending path is dropped even though the second dialog was cancelled, so the cloud target
    // is neither written nor remembered.
    EXPECT_EQ(com_pending_save_path[0], 0);
}

TEST_F(CloudTest, SavesElsewhereGoStraightThrough) {
    OpenDocument("*", true);
    std::string target = Path("Dropbox2/picture.cvl");
    Com_SaveOrWarn(Wide(target).c_str(), 0);
    // No warning panel appears, and the file is there after Sync without any answer being sent.
    EXPECT_EQ(UI_FindPanel(PANEL_INFO_SAVE_CLOUD), nullptr);
    Sync();
    struct stat st;
    EXPECT_EQ(stat(target.c_str(), &st), 0);
}

// ---- performance ----------------------------------------------------------------------------

std::string Value(i_row_t *row) {
    char out[256];
    // A row without a value text reads as an empty string, so the comparison fails instead of
    // following a null pointer.
    Str_WideToUtf8(out, row->value_text ? row->value_text->text : u"", sizeof(out));
    return out;
}

TEST_F(ExportTest, PerformanceRowsAreWrittenEachFrameUntilThePageCloses) {
    OpenDocument("*", true);
    panel_t *panel = UI_OpenPanel(PANEL_PERFORMANCE);
    ASSERT_NE(panel, nullptr);
    auto *record = (performance_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    ASSERT_NE(record, nullptr);
    // The frame loop reaches the page through this hook, so calling it below does what one frame
    // would do.
    ASSERT_EQ(win_frame_readouts, UI_WritePerformancePages);

    // Known figures replace the measured ones: a share of 0.125 reads as 12.5%, and 2500 reads as
    // 2.5 MB, a division by 1000.
    win_last_second[WIN_COUNT_FRAMES] = 42;
    win_timer_period = 1;
    win_cpu_share = 0.125;
    SV_NoteStat(2500, SV_GetFreeSize());
    win_frame_readouts();
    EXPECT_EQ(Value(record->fps_row), "42");
    EXPECT_EQ(Value(record->cpu_row), "12.5%");
    EXPECT_EQ(Value(record->database_row), "2.5 MB");
    // Memory use differs from run to run, so only the unit and a value other than zero are
    // checked.
    EXPECT_NE(Value(record->mem_row).find(" MB"), std::string::npos);
    EXPECT_NE(Value(record->mem_row), "0.0 MB");

    // The share is still 0.125 here; the zero period alone turns the row to "not valid".
    win_timer_period = 0;
    win_frame_readouts();
    EXPECT_EQ(Value(record->cpu_row), "not valid") << "no fine timer, no valid share";

    // Closing has to finish before the next readout, since the page's record is not to be written
    // after that; record is not read again either.
    ClosePanels();
    win_last_second[WIN_COUNT_FRAMES] = 7;
    win_frame_readouts();  // a closed page is no longer written (the sanitizer build sees a stale write)
    EXPECT_EQ(UI_FindPanel(PANEL_PERFORMANCE), nullptr);
}

}  // namespace
