// The first pages over a document whose file was found damaged while it
// opened: they name what the storage found (the part read damaged, or the
// header), as the file's record gives it, never an older save that did not
// open.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/frame/win_start.h"
#include "server/storage/se_zone.h"
#include "server/sv_database.h"
#include "server/sv_file.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/damage_fixture.h"
#include "tests/server/paint_rect.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win_version.h"

namespace {

std::vector<std::string> shown;

std::string N(const char16_t *text) {
    char buffer[4096];
    return text && Str_WideToUtf8(buffer, text, sizeof(buffer)) >= 0 ? buffer : "<none>";
}

std::u16string W(const std::string &text) {
    char16_t buffer[4096];
    return Str_Utf8ToWide(buffer, text.c_str(), 4096) < 0 ? u"" : buffer;
}

void RecordPanel(int32_t id) { shown.push_back("panel " + std::to_string(id)); }
void RecordMessage(const char16_t *title, const char16_t *text) { shown.push_back(N(title) + ": " + N(text)); }

void ShowStartPagesOf(const std::string &path) {
    com_shell_t saved = com_shell;
    com_shell.panels.UI_OpenPanel = RecordPanel;
    com_shell.panels.UI_ShowMessage = RecordMessage;
    const int32_t own = Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    win_document_t d = {};
    Str_WideCopy(d.path, W(path).c_str(), MT_PATH_SIZE);
    shown.clear();
    Win_OpenStartPages(own, &d);
    com_shell = saved;
}

const float white[3] = {0.0f, 0.0f, 1.0f};

int InitOn(const std::string &path, int32_t flags) {
    return SV_Init(W(path).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, flags);
}

void SavedLayer(const char16_t *name) {
    snapshot_t *s = SV_BeginChange(u"Layer", nullptr, 0);
    ASSERT_NE(SV_CreateLayer(s, 0, name, 0), nullptr);
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
}

// A sound newest save holding a picture; one byte of one of its tiles
// changed on the disk, read while the document opens: the start page names
// that part (its layer and step), and the newest save is what opened.
TEST(StartPagesOfADamagedPart, TheStartNamesTheTileReadDamagedNotAnOlderSave) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/picture.cvl";
    unlink(path.c_str());
    ASSERT_EQ(InitOn(path, SV_INIT_CREATE), 1);
    ASSERT_NO_FATAL_FAILURE(SavedLayer(u"Before"));
    // The picture: one opaque tile imported as a layer of its own.
    const int32_t side = 128;
    im_q14_t *pixels = (im_q14_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, (int64_t)side * side * 8);
    for (int32_t i = 0; i < side * side; i++) {
        pixels[i].r = 9000;
        pixels[i].g = (int16_t)(i % 16384);
        pixels[i].b = 3000;
        pixels[i].a = 16384;
    }
    SV_ImportImageAsLayer(u"picture.png", side, side, pixels, 0, 0);
    for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    const snapshot_t *s = sv_current_snapshot;
    const layer_t *picture = s->layersById[s->layerOrder[0]];
    const std::string layer = N(picture->wname), step = N(s->wtext);
    int32_t tile = picture->root;
    for (int32_t depth = 0; depth < SV_MAX_DEPTH && tile != 0; depth++) {
        int32_t next = 0;
        for (int c = 0; c < 4 && next == 0; c++) {
            next = sv.toc[tile].children[c];
        }
        tile = next != 0 ? next : tile;
        if (next == 0) {
            break;
        }
    }
    ASSERT_EQ(sv.toc[tile].depth, SV_MAX_DEPTH);
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, tile);
    TestEnv_WriteFile(path, file);

    ASSERT_EQ(InitOn(path, SV_INIT_LOAD_ALL), 1);
    ShowStartPagesOf(path);
    const std::string told = "Part of the document is damaged: Part of the layer \"" + layer + "\" in the step \"" +
                             step + "\" of \"picture.cvl\" is damaged on the disk and shows as clear. The file is "
                                    "kept as it is: to go on with this work, save it under a new name.";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    for (const std::string &page : shown) {
        EXPECT_EQ(page.find("save before it"), std::string::npos) << page;
    }
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was written";
}

// Both header slots torn while the table is whole: the start says the
// header is damaged and the newest save that reads whole opened, by the
// time of its last change.
TEST(StartPagesOfADamagedPart, TheStartNamesADamagedHeader) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/header.cvl";
    unlink(path.c_str());
    ASSERT_EQ(InitOn(path, SV_INIT_CREATE), 1);
    ASSERT_NO_FATAL_FAILURE(SavedLayer(u"Before"));
    ASSERT_NO_FATAL_FAILURE(SavedLayer(u"Newest"));
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    file[SE_ZONE_SLOT_OFFSET + 30] ^= 0x44;
    file[SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE + 30] ^= 0x44;
    TestEnv_WriteFile(path, file);

    ASSERT_EQ(InitOn(path, 0), 1);
    ShowStartPagesOf(path);
    char when[64];
    Std_FormatTime(when, sizeof(when), SV_GetNewestStepTime());
    const std::string told = std::string("The file's header is damaged: The header of \"header.cvl\" is damaged, so "
                                         "Corvella opened the newest save it could read whole, with the changes up "
                                         "to ") +
                             when + ". The file is kept as it is: to go on with this work, save it under a new name.";
    EXPECT_EQ(shown, std::vector<std::string>{told});
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was written";
}

// A painted document of several layers and steps, each saved, whose two
// tables lost 600 bytes each: it opens in part, with steps left out and
// tiles standing in. The start's one page names both the steps and the
// tiles, and never says the work is as it was.
TEST(StartPagesOfADamagedPart, AnOpenInPartNamesTheTilesThatStandInBesideTheSteps) {
    std::string home = TestEnv_Home();
    const std::string path = home + "/painted.cvl";
    unlink(path.c_str());
    ASSERT_EQ(InitOn(path, SV_INIT_CREATE), 1);
    for (int32_t i = 0; i < 14; i++) {
        snapshot_t *s = SV_BeginChange(u"Paint", nullptr, 0);
        layer_t *layer = i % 3 == 0 ? SV_CreateLayer(s, 0, nullptr, 0) : SV_GetActiveLayerOrTop();
        ASSERT_NE(layer, nullptr);
        const int16_t color[4] = {(int16_t)(2000 + i * 700), 1000, 1000, 16384};
        const int32_t x = (i * 67) % 312, y = (i * 131) % 352;
        PaintRect(layer, x, y, x + 200, y + 160, color);
        for (int n = 0; n < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; n++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
        ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    }
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    for (int slot = 0; slot < 2; slot++) {
        int64_t table = 0;
        memcpy(&table, file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot + 8, 8);
        const size_t from = (size_t)table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 3;
        ASSERT_LT(from + 600, file.size());
        std::fill(file.begin() + (long)from, file.begin() + (long)from + 600, '\0');
    }
    TestEnv_WriteFile(path, file);

    ASSERT_EQ(InitOn(path, 0), 1);
    ShowStartPagesOf(path);
    const int32_t tiles = SV_DamagedTiles();
    ASSERT_GT(tiles, 0) << "no tile stands in: the damage tests nothing";
    ASSERT_TRUE(SV_WasRepaired());
    const std::string title = "The document is damaged: Part of \"painted.cvl\" is damaged (";
    const std::string named = std::to_string(tiles) +
                              (tiles == 1 ? " tile could not be read and shows" : " tiles could not be read and show") +
                              " as clear, on the background in its colour";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(title, 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("history step"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(named), std::string::npos) << shown[0];
    for (const std::string &page : shown) {
        EXPECT_EQ(page.find("as it was"), std::string::npos) << page;
    }
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was written";
}

}  // namespace
