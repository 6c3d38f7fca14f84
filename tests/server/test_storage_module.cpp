// The engine's modules start in the table's order and end in the reverse:
// a start that fails at any module ends exactly the ones before it (and a
// module whose own start failed), the shut-down ends them all, each end
// leaves its module as a fresh engine finds it, and the engine starts again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_display.h"
#include "server/sv_local.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "brush/lm_document.h"
#include "utilities/command.h"

namespace {

std::vector<int32_t> ended;
int32_t refused_module = -1;

int RefuseOne(int32_t module) { return module == refused_module; }
void NoteEnd(int32_t module) { ended.push_back(module); }

// The modules from `count` - 1 down to 0: the order their ends run in.
std::vector<int32_t> Reversed(int32_t count) {
    std::vector<int32_t> order;
    for (int32_t m = count - 1; m >= 0; m--) {
        order.push_back(m);
    }
    return order;
}

int32_t ModuleNamed(const char *name) {
    int32_t count = 0;
    const sv_module_t *modules = SV_Modules(&count);
    for (int32_t m = 0; m < count; m++) {
        if (std::string(modules[m].name) == name) {
            return m;
        }
    }
    return -1;
}

// What every module's end leaves, as a fresh engine finds it.
void ExpectEveryModuleAtItsStartState(const char *when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(SV_IsRunning());
    EXPECT_EQ(SV_GetHeap(), nullptr);
    EXPECT_EQ(SV_Connection(), nullptr);
    EXPECT_EQ(SV_Transport(), nullptr);
    EXPECT_EQ(SV_Packet()->data, nullptr);
    for (int kind = SV_COUNT_BYTES; kind <= SV_COUNT_FSCKS; kind++) {
        EXPECT_EQ(SV_Sent(kind), 0) << kind;
        EXPECT_EQ(SV_Acked(kind), 0) << kind;
    }
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    EXPECT_EQ(SV_FileChecks(), 0);
    const sv_tile_lists_t *tiles = SV_TileLists();
    EXPECT_EQ(tiles->free_tiles, nullptr);
    EXPECT_EQ(tiles->warm_tiles, nullptr);
    EXPECT_EQ(tiles->tile_slab, nullptr);
    EXPECT_EQ(tiles->tile_slab_spare, nullptr);
    EXPECT_EQ(SV_AtlasCount(), 0);
    EXPECT_EQ(SV_SessionLogCapacity(), 0);
    EXPECT_EQ(Cmd_Find(sv_storage_commands[0].name), nullptr);
    EXPECT_EQ(lm_document.perspective, nullptr);
    // The display's trees, scratch tiles and quads lay in the heap that went.
    EXPECT_EQ(SV_UnionRootCount(), 0);
    EXPECT_EQ(SV_CompositeScratchCount(), 0);
    EXPECT_EQ(SV_FrameQuadCapacity(), 0);
}

// Paint on the top layer, shown in a view: the display then holds what its
// end has to give back.
void ShowInAView(void) {
    const int16_t red[4] = {16384, 0, 0, 16384};
    PaintRect(sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]], 100, 100, 300, 200, red);
    shown_view_t shown;
    ShowView(&shown, 0.0f, 0.0f, 640, 480, 0.0f);
    ASSERT_EQ(SV_PrepareTiles(), 1);
    // The paint is worked, and the view's tiles composed, over the next frames.
    for (int i = 0; i < 20000 && SV_FrameQuadCapacity() == 0; i++) {
        ASSERT_EQ(SV_Frame(&shown.state, &shown.api, nullptr, nullptr, 0), 1);
        usleep(500);
    }
    EXPECT_EQ(SV_UnionRootCount(), 1);
    EXPECT_GT(SV_CompositeScratchCount(), 0);
    EXPECT_GT(SV_FrameQuadCapacity(), 0);
}

class EngineModules : public DocTest {
  protected:
    void SetUp() override {
        DocTest::SetUp();
        ended.clear();
        refused_module = -1;
        sv_start_hooks = {RefuseOne, NoteEnd};
    }
    void TearDown() override {
        sv_start_hooks = {};
        DocTest::TearDown();
    }
};

TEST_F(EngineModules, EveryStartFailingInTurnEndsTheOnesBeforeItAndTheEngineStartsAgain) {
    int32_t count = 0;
    SV_Modules(&count);
    ASSERT_GT(count, 1);
    for (int32_t m = 0; m < count; m++) {
        SCOPED_TRACE(m);
        ended.clear();
        refused_module = m;
        EXPECT_EQ(Init(path, SV_INIT_CREATE), 0);
        EXPECT_EQ(ended, Reversed(m));
        ExpectEveryModuleAtItsStartState("after a failed start");
        refused_module = -1;
        ended.clear();
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        EXPECT_TRUE(ended.empty());
        Sync();
        SV_Shutdown();
        EXPECT_EQ(ended, Reversed(count));
    }
}

TEST_F(EngineModules, AModuleWhoseOwnStartFailsEndsWithTheOnesBeforeIt) {
    // A picture that cannot be read fails the choice of the file.
    std::string out;
    EXPECT_EQ(Init(home + "/missing.png", 0, 0, 0, &out), 0);
    EXPECT_EQ(ended, Reversed(ModuleNamed("file") + 1));
    ExpectEveryModuleAtItsStartState("after the file could not be chosen");
    EXPECT_FALSE(Exists(path));
}

TEST_F(EngineModules, TheShutDownEndsEveryModuleAndTheDocumentOpensAgain) {
    int32_t count = 0;
    SV_Modules(&count);
    ASSERT_EQ(Init(path, SV_INIT_CREATE, 800, 600), 1);
    AddLayer(u"Kept across the end");
    Sync();
    EXPECT_GT(SV_Sent(SV_COUNT_COMMITS), 0);
    ASSERT_NO_FATAL_FAILURE(ShowInAView());
    SV_Shutdown();
    EXPECT_EQ(ended, Reversed(count));
    ExpectEveryModuleAtItsStartState("after the shut-down");

    ended.clear();
    ASSERT_EQ(Init(path, 0), 1);
    EXPECT_TRUE(HasLayer(u"Kept across the end"));
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_NO_FATAL_FAILURE(ShowInAView());
    SV_Shutdown();
    EXPECT_EQ(ended, Reversed(count));
    ExpectEveryModuleAtItsStartState("after the second shut-down");
}

TEST_F(EngineModules, AFailureOutlivesTheShutDownItBroughtAndTheNextStartForgetsIt) {
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    EXPECT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_FAIL), 0);
    EXPECT_TRUE(SV_HasFailed());
    SV_Shutdown();
    EXPECT_TRUE(SV_HasFailed());
    ASSERT_EQ(Init(path, 0), 1);
    EXPECT_FALSE(SV_HasFailed());
}

}  // namespace
