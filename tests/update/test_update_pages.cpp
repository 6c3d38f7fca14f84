// The update panel's pages on the panel bench: which page a build list
// leads to, what the offer says, the download's pages, "Not now", and the
// version history and welcome pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_dialog.h"
#include "corvella/app/com_update.h"
#include "corvella/panels/p_version.h"
#include "corvella/panels/p_local.h"
#include "tests/update/update_pages_fixture.h"

namespace {

using namespace update_pages_test;

TEST_F(UpdatePages, TheEntryPageWaitsForAListThenAnswers) {
    DT_FreeBuildList();
    panel_t *panel = OpenUpdate();
    EXPECT_STREQ(panel->path, "/update/");
    EXPECT_TRUE(Has(Texts(panel), u"Checking for updates"));
    Think(16, 5);
    EXPECT_STREQ(panel->path, "/update/");

    DT_SetBuildList(("<Key>" + NewerKey(0) + "</Key><Key>" + NewerKey(-1) + "</Key>").c_str());
    Think();
    Settle();
    EXPECT_STREQ(panel->path, "/update//2D/");
    EXPECT_TRUE(Has(Texts(panel), u"You are running the latest version of Corvella"));
}

TEST_F(UpdatePages, WhatTheOfferSays) {
    struct Case {
        std::string keys;
        int32_t device;
        std::string chosen;
        bool preview;
    } cases[] = {
        // A stable build is offered before a newer preview, without a warning.
        {"<Key>" + NewerKey(1) + "</Key><Key>" + NewerKey(5, "preview") + "</Key>", 0, NewerKey(1), false},
        {"<Key>" + NewerKey(5, "preview") + "</Key>", 0, NewerKey(5, "preview"), true},
        // A rollout build: a new version inside its group, a preview outside.
        {"<Key>" + NewerKey(2, "p10q3") + "</Key>", 7, NewerKey(2, "p10q3"), false},
        {"<Key>" + NewerKey(2, "p10q3") + "</Key>", 8, NewerKey(2, "p10q3"), true},
        {"<Key>" + NewerKey(2, "p0q3") + "</Key>", 7, NewerKey(2, "p0q3"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        DT_SetDeviceNumber(c.device);
        DT_SetBuildList(c.keys.c_str());
        panel_t *panel = OpenUpdate();
        ASSERT_STREQ(panel->path, "/update//2/");
        EXPECT_EQ(std::string(ui_chosen_build), c.chosen);
        std::u16string texts = Texts(panel);
        EXPECT_EQ(Has(texts, u"A new preview version of Corvella is available"), c.preview);
        EXPECT_EQ(Has(texts, u"A new version of Corvella is available"), !c.preview);
        EXPECT_EQ(Has(texts, u"Warning: preview version is not fully tested yet"), c.preview);
        EXPECT_TRUE(Has(texts, u"Would you like to update now?"));
        UI_ClosePanel(panel, -1);
        Settle();
    }
    DT_SetDeviceNumber(0);
}

TEST_F(UpdatePages, NotNowClosesAndDismissesTheHint) {
    DT_SetBuildList(("<Key>" + NewerKey(1) + "</Key>").c_str());
    panel_t *panel = OpenUpdate();
    ASSERT_STREQ(panel->path, "/update//2/");
    Press(panel, UPDATE_OFFER_CMD_NOT_NOW);
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_UPDATE), nullptr);
    EXPECT_EQ(ui.update_hint_dismissed, 1);
    EXPECT_EQ(dt_download.state, DT_DOWNLOAD_IDLE);
}

TEST_F(UpdatePages, UpdatePressedTwiceDownloadsOnceThenAsksForARestart) {
    PublishedBuild b = Build(NewerKey(1), std::string(200000, 'b'));
    Publish({b});
    service.Hold(DT_ENDPOINT_PATH + b.key);
    panel_t *panel = OpenUpdate();
    ASSERT_STREQ(panel->path, "/update//2/");
    Press(panel, UPDATE_OFFER_CMD_UPDATE);
    EXPECT_STREQ(panel->path, "/update//3/");
    EXPECT_TRUE(Has(Texts(panel), u"Downloading..."));
    // The panel is opened again while the download runs: the offer shows
    // again, and Update only shows the progress.
    UI_ClosePanel(panel, -1);
    Settle();
    panel = OpenUpdate();
    ASSERT_EQ(dt_download.state, DT_DOWNLOAD_RUNNING);
    ASSERT_STREQ(panel->path, "/update//2/");
    Press(panel, UPDATE_OFFER_CMD_UPDATE);
    EXPECT_STREQ(panel->path, "/update//3/");
    service.Release();
    FollowDownload();
    EXPECT_EQ(dt_download.state, DT_DOWNLOAD_DONE);
    EXPECT_EQ(service.Hits(DT_ENDPOINT_PATH + b.key), 1);
    panel = UI_FindPanel(PANEL_UPDATE);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(Has(Texts(panel), u"A new update is available, please restart Corvella"));
    // Every later opening goes straight to the restart message.
    UI_ClosePanel(panel, -1);
    Settle();
    panel = OpenUpdate();
    EXPECT_STREQ(panel->path, "/update//4/");
    EXPECT_TRUE(Has(Texts(panel), u"A new update is available, please restart Corvella"));
}

TEST_F(UpdatePages, AFailedDownloadShowsTheErrorAndCanBeTriedAgain) {
    PublishedBuild b = Build(NewerKey(1), std::string(50000, 'c'));
    b.signature = Sign("something else");
    Publish({b});
    panel_t *panel = OpenUpdate();
    Press(panel, UPDATE_OFFER_CMD_UPDATE);
    FollowDownload();
    EXPECT_STREQ(panel->path, "/update//4E/");
    EXPECT_TRUE(Has(Texts(panel), u"Error: Couldn't download update"));
    EXPECT_TRUE(FolderNames().empty());
    // The error page's button leads to the proxy dialog.
    ASSERT_NE(panel->button1, nullptr);
    int32_t dialogs = DT_CountOpenDialogs();
    Press(panel, UPDATE_ERROR_CMD_PROXY);
    EXPECT_EQ(DT_CountOpenDialogs(), dialogs + 1);
    if (DT_CurrentDialog()) {
        DT_DismissDialog(DT_CurrentDialog(), 0, 0);
    }
    Settle();

    b.signature = Sign(std::string(50000, 'c'));
    Publish({b});
    UI_ClosePanel(panel, -1);
    Settle();
    panel = OpenUpdate();
    Press(panel, UPDATE_OFFER_CMD_UPDATE);
    FollowDownload();
    EXPECT_EQ(dt_download.state, DT_DOWNLOAD_DONE);
    EXPECT_STREQ(panel->path, "/update//3/");
}

TEST_F(UpdatePages, VersionHistoryNewestFirstAndItsChangeLogs) {
    panel_t *panel = UI_OpenPanel(PANEL_VERSION);
    Settle();
    page_t *page = UI_CurrentPage(panel);
    ASSERT_NE(page, nullptr);
    WG_Send(page->widget, VERSION_CMD_OPEN, 0, 0, (void *)"/version/19/");
    Settle();
    EXPECT_STREQ(panel->path, "/version/19/");
    // The last release has a web page: its link row opens it through the opener.
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_LOG_CMD_LINK, 0, 0, nullptr);
    char expected[1024];
    ASSERT_NE(UI_VersionWebAddress(&ui_version_table[19], expected, sizeof(expected)), nullptr);
    EXPECT_EQ(opened, expected);
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_LOG_CMD_BACK, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, "/version/");
    // A release without a web page opens nothing; a path outside the table goes nowhere.
    opened.clear();
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_CMD_OPEN, 0, 0, (void *)"/version/0/");
    Settle();
    EXPECT_STREQ(panel->path, "/version/0/");
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_LOG_CMD_LINK, 0, 0, nullptr);
    EXPECT_EQ(opened, "");
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_LOG_CMD_BACK, 0, 0, nullptr);
    Settle();
    WG_Send(UI_CurrentPage(panel)->widget, VERSION_CMD_OPEN, 0, 0, (void *)"/elsewhere/");
    Settle();
    EXPECT_STREQ(panel->path, "/version/");
}

TEST_F(UpdatePages, TheWelcomePageLeadsToThisBuildsChangeLog) {
    panel_t *panel = UI_OpenPanel(PANEL_NEW_VERSION);
    Settle();
    WG_Send(UI_CurrentPage(panel)->widget, NEW_VERSION_CMD_CHANGES, 0, 0, nullptr);
    Settle();
    EXPECT_STREQ(panel->path, ui_version_table[UI_VERSION_COUNT - 1].page_path);
}

// The history lists the releases newest first: the table's last record in
// the top row, its first in the bottom one, each row leading to its own
// change log and showing its version and date.
TEST_F(UpdatePages, VersionHistoryRowsRunFromTheNewestReleaseDown) {
    panel_t *panel = UI_OpenPanel(PANEL_VERSION);
    Settle();
    page_t *page = UI_CurrentPage(panel);
    ASSERT_NE(page, nullptr);
    std::vector<widget_t *> lists = WidgetsOf(page->widget, I_ListProc);
    ASSERT_EQ(lists.size(), 1u);
    auto *list = (i_list_t *)WG_GetData(lists[0]);
    std::vector<const i_row_t *> rows;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        rows.push_back((const i_row_t *)l);
    }
    ASSERT_EQ(rows.size(), (size_t)UI_VERSION_COUNT);
    for (int32_t i = 0; i < UI_VERSION_COUNT; i++) {
        const i_row_t *row = rows[(size_t)i];
        const version_record_t &v = ui_version_table[UI_VERSION_COUNT - 1 - i];
        ASSERT_NE(row->key, nullptr) << i;
        EXPECT_STREQ(row->key, v.page_path) << i;
        std::u16string label(row->label->text), date(row->value_text->text);
        EXPECT_EQ(std::string(label.begin(), label.end()), v.version_text) << i;
        EXPECT_EQ(std::string(date.begin(), date.end()), v.release_date) << i;
        if (i > 0) {
            EXPECT_GT(row->target_offset, rows[(size_t)i - 1]->target_offset) << i;
        }
    }
}

}  // namespace
