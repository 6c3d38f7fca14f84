// A document opens on the steps the person chose: a step still in the
// making when the engine last committed (an adjustment's preview, a
// transform, a canvas resize) is not listed at the next open, and the
// document opens on the step it began from; once chosen and stored, it is
// listed as any other step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

namespace {

// The names of the steps the history lists, oldest first, and the current one.
struct steps_t {
    std::vector<std::u16string> listed;
    std::u16string current;
};

steps_t Steps(void) {
    steps_t steps;
    std::vector<int32_t> ids(SV_ListSteps(nullptr, 0));
    ids.resize(SV_ListSteps(ids.data(), (int32_t)ids.size()));
    for (int32_t id : ids) {
        const snapshot_t *s = SV_GetSnapshot(id);
        if (s != nullptr && !(SV_GetStepFlags(id) & (SNAP_HIDDEN | SNAP_ZOMBIE))) {
            steps.listed.push_back(s->wtext);
        }
    }
    steps.current = sv_current_snapshot ? sv_current_snapshot->wtext : u"";
    return steps;
}

class KeptSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        MT_CreateFolders();
        MT_SetVariableInt64("last_snapshot_limit", 30);
        MT_SetVariableInt64("auto_save", 1);
        path = TestEnv_Home() + "/steps.cvl";
        flags_at_start = print_flags;
        Print_SetFlags(PRINT_NO_STDOUT);
    }
    void TearDown() override {
        if (SV_IsRunning()) {
            SV_Shutdown();
        }
        Print_SetFlags(flags_at_start);
    }
    int Init(int32_t flags) {
        const float hsv[3] = {0.0f, 0.0f, 1.0f};
        return SV_Init(Wide(path).c_str(), 256, 256, UNIT_PIXEL, 300, hsv, 64, flags);
    }
    // Engine frames until every change is computed, written and committed.
    void Sync() {
        for (int i = 0; i < 20000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            usleep(500);
        }
        ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
    }
    std::string path;
    int32_t flags_at_start = 0;
};

struct making_t {
    const char *what;
    std::vector<const char *> begun;  // the step in the making, up to a commit of the file
    const char *chosen;               // the person's word that ends it
    const char16_t *name;             // the step it makes
};

TEST_F(KeptSteps, AStepInTheMakingIsNotListedAtTheNextOpenAndAChosenOneIs) {
    const making_t cases[] = {
        {"adjustment", {".adjustActive Brighter", ".adjustValue 0.5 1"}, ".adjustCommit", u"Brighter"},
        {"transform", {".transformInit", ".transformDelta 10 20"}, ".transformCommit", u"Transform"},
        {"resize", {".resizeInit", ".resizeDelta -10 -10 10 10"}, ".resizeCommit", u"Resize canvas"},
    };
    for (const making_t &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool stored : {false, true}) {
            SCOPED_TRACE(stored ? "chosen and stored" : "cut short");
            unlink(path.c_str());
            ASSERT_EQ(Init(SV_INIT_CREATE), 1);
            Cmd_Execute("drawJuliaSet 128 128");
            ASSERT_NO_FATAL_FAILURE(Sync());
            steps_t before = Steps();
            ASSERT_EQ(before.current, u"Julia set");
            // The file takes the step while it is still being made.
            for (const char *line : c.begun) {
                Cmd_Execute(line);
            }
            ASSERT_NO_FATAL_FAILURE(Sync());
            // The person chooses it; the program ends before that is
            // stored, or after.
            Cmd_Execute(c.chosen);
            if (stored) {
                ASSERT_NO_FATAL_FAILURE(Sync());
            }
            SV_Shutdown();

            ASSERT_EQ(Init(0), 1);
            steps_t after = Steps();
            if (stored) {
                EXPECT_EQ(after.current, c.name);
                EXPECT_EQ(after.listed.size(), before.listed.size() + 1);
            } else {
                EXPECT_EQ(after.current, before.current);
                EXPECT_EQ(after.listed, before.listed);
            }
            SV_Shutdown();
        }
    }
}

}  // namespace
