// The engine's modules start in the table's order and end in the reverse:
// a start that fails at any module ends exactly the ones before it (and a
// module whose own start failed), the shut-down ends them all, and the
// start after any of those ends does what the process's first start did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_display.h"
#include "server/sv_local.h"
#include "server/storage/x9_daemon.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "brush/lm_document.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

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

// What a start sends the storage thread before its first frame, by kind:
// the same from every start of a new document, however the engine's last
// run ended.
std::vector<int64_t> SentByTheStart(void) {
    std::vector<int64_t> sent;
    for (int kind = SV_COUNT_BYTES; kind <= SV_COUNT_FSCKS; kind++) {
        sent.push_back(SV_Sent(kind));
        sent.push_back(SV_Acked(kind));
    }
    return sent;
}

// A start after an end behaves as the first start of the process: a new
// document starts with the link's counts and the file's state where the
// first start had them, the engine's commands answer once, and one view
// shown makes one display tree. What an end left behind would show here.
void ExpectAStartAsTheFirst(const std::string &fresh, const char *when) {
    SCOPED_TRACE(when);
    static std::vector<int64_t> first_start;
    EXPECT_FALSE(SV_IsRunning());
    EXPECT_EQ(SV_GetHeap(), nullptr) << "the engine's memory outlived it";
    EXPECT_EQ(Cmd_Find(sv_storage_commands[0].name), nullptr) << "the engine's commands outlived it";
    unlink(fresh.c_str());
    const float white[3] = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(SV_Init(Wide(fresh).c_str(), 800, 600, UNIT_PIXEL, 300, white, 64, SV_INIT_CREATE), 1);
    if (first_start.empty()) {
        first_start = SentByTheStart();
    }
    EXPECT_EQ(SentByTheStart(), first_start) << "the link's counts went on from the last run";
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    EXPECT_EQ(SV_FileChecks(), 0);
    EXPECT_NE(Cmd_Find(sv_storage_commands[0].name), nullptr);
    AddLayer(u"Painted after the end");
    ASSERT_NO_FATAL_FAILURE(ShowInAView());
    SV_Shutdown();
    unlink(fresh.c_str());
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
        refused_module = -1;
        ExpectAStartAsTheFirst(home + "/fresh.cvl", "after a failed start");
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
    ExpectAStartAsTheFirst(home + "/fresh.cvl", "after the file could not be chosen");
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
    ExpectAStartAsTheFirst(home + "/fresh.cvl", "after the shut-down");

    ended.clear();
    ASSERT_EQ(Init(path, 0), 1);
    EXPECT_TRUE(HasLayer(u"Kept across the end"));
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_NO_FATAL_FAILURE(ShowInAView());
    SV_Shutdown();
    EXPECT_EQ(ended, Reversed(count));
    ExpectAStartAsTheFirst(home + "/fresh.cvl", "after the second shut-down");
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

// What the storage says is told apart by the kind of its reply, never by
// how its text begins: the text of a fault is the log's, and the person
// reads that the storage failed; its words for the person are shown as they
// come.
TEST_F(EngineModules, TheStoragesFaultsAndItsWordsForThePersonAreToldApartByTheirReply) {
    const struct {
        int type;
        const char *text;
        bool shown;  // the person reads the text itself
    } cases[] = {
        {X9_REPLY_ERROR, "X9: Could not commit (Disk is full)\n", false},
        {X9_REPLY_ERROR, "Couldn't open file \"a.cvl\" (Unknown file format)\n", false},
        {X9_REPLY_WORDS, "Corvella could not write your work into the document's file: the disk is full.", true},
        {X9_REPLY_WORDS, "X9: words that begin as a fault's do", true},
    };
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    Print_SetFlags(print_flags | PRINT_ERRORS | PRINT_NO_STDOUT);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Heap_LockedFree(Print_TakeLastError());
        std::string bytes = std::string(c.text) + '\0';
        msg_t reply = {};
        reply.data = (uint8_t *)bytes.data();
        reply.length = reply.capacity = (int32_t)bytes.size();
        EXPECT_EQ(SV_ParseIncomingMessage(c.type, &reply, c.type - X9_REPLY_CLONE), 1);
        char *last = Print_TakeLastError();
        std::string read = last != nullptr ? last : "";
        Heap_LockedFree(last);
        if (c.shown) {
            EXPECT_NE(read.find(c.text), std::string::npos) << read;
        } else {
            EXPECT_EQ(read.find(c.text), std::string::npos) << read;
            EXPECT_NE(read.find("storage met a fault of its own"), std::string::npos) << read;
        }
    }
    SV_Shutdown();
}

}  // namespace
