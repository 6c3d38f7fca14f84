// When the engine saves and commits: the save stage and the commit decision
// of the frame, driven by a fake clock and a fake storage transport that
// records every request and answers only when told.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/mt_variable.h"

namespace {

uint32_t fake_now;
uint32_t FakeClock(void) { return fake_now; }

struct Request {
    int type;
    int32_t id;
    int32_t value;  // WRITE: length; COMMIT: vacuum budget
};
std::vector<Request> sent;
std::deque<std::string> replies;
std::vector<std::string *> handed_out;
// When set, the storage answers every WRITE and ECHO as soon as the engine
// looks for replies; the most bytes in flight seen when a WRITE left.
bool answer_at_once;
int64_t most_in_flight;
size_t answered;  // WRITEs of `sent` answered at once

int32_t FakeSend(x9_conn_t *, int32_t length, const void *bytes) {
    msg_t m;
    memset(&m, 0, sizeof(m));
    m.data = (uint8_t *)const_cast<void *>(bytes);
    m.length = m.capacity = length;
    while (m.readpos < m.length) {
        int type = m.data[m.readpos++];
        if (type == dac_EOF) {
            break;
        }
        Request r = {type, 0, 0};
        switch (type) {
            case X9_MSG_WRITE: {
                r.id = Msg_ReadLong(&m);
                Msg_ReadLong(&m);
                r.value = Msg_ReadLong(&m);
                m.readpos += r.value;
                // The engine counts a WRITE as sent once it left.
                int64_t in_flight = SV_Sent(SV_COUNT_BYTES) - SV_Acked(SV_COUNT_BYTES);
                most_in_flight = in_flight > most_in_flight ? in_flight : most_in_flight;
                break;
            }
            case X9_MSG_COMMIT:
                Msg_ReadLong(&m);
                r.value = Msg_ReadLong(&m);
                break;
            case X9_MSG_READ:
                r.id = Msg_ReadLong(&m);
                Msg_ReadLong(&m);
                break;
            case X9_MSG_ECHO:
            case X9_MSG_DELETE:
                r.id = Msg_ReadLong(&m);
                break;
            default:
                break;
        }
        sent.push_back(r);
    }
    return 1;
}
std::string Int(int32_t v) { return std::string((const char *)&v, 4); }

void *FakeReceive(x9_conn_t *, int32_t *out_length) {
    if (answer_at_once && replies.empty() && answered < sent.size()) {
        std::string packet;
        for (; answered < sent.size(); answered++) {
            if (sent[answered].type == X9_MSG_WRITE) {
                packet += (char)X9_REPLY_WRITE + Int(sent[answered].id) + Int(sent[answered].value);
            } else if (sent[answered].type == X9_MSG_ECHO) {
                packet += (char)X9_REPLY_ECHO + Int(sent[answered].id);
            }
        }
        replies.push_back(packet + (char)svc_EOF);
    }
    if (replies.empty()) {
        return nullptr;
    }
    std::string *packet = new std::string(replies.front());
    replies.pop_front();
    *out_length = (int32_t)packet->size();
    handed_out.push_back(packet);
    return packet->data();
}
void FakeFree(x9_conn_t *, void *bytes) {
    for (size_t i = 0; i < handed_out.size(); i++) {
        if (handed_out[i]->data() == bytes) {
            delete handed_out[i];
            handed_out.erase(handed_out.begin() + (long)i);
            return;
        }
    }
    ADD_FAILURE() << "freed a packet never handed out";
}
const x9_ops_t fake_ops = {nullptr, FakeSend, nullptr, FakeReceive, FakeFree, nullptr};

class SaveTest : public EngineTest {
  public:
    void SetUp() override {
        EngineTest::SetUp();
        sent.clear();
        replies.clear();
        answer_at_once = false;
        most_in_flight = 0;
        answered = 0;
        fake_now = 1000000;
        Std_SetClockHook(FakeClock);
        Spin_Lock(&cvar_lock);
        Cvar_Register(&sv_extra_time, "extraTime", "0", 0);
        Cvar_Register(&sv_min_time_slice, "minTimeSlice", "5", 0);
        Cvar_Register(&sv_max_time_slice, "maxTimeSlice", "14", 0);
        Spin_Unlock(&cvar_lock);
        sv.running = 1;
        SV_SetDocumentFile(SV_DocumentPath(), 0);
        sv.time_slice = 9;
        SV_SetLastEchoTime((int32_t)Std_Milliseconds());
        SV_SetLastStatTime((int32_t)Std_Milliseconds());
        sv.frame_clock = (int32_t)Std_Milliseconds();
        MT_SetVariableInt64("auto_save", 1);
        // Everything of the model fixture counts as saved and committed.
        while (sv.dirty_list.next != &sv.dirty_list) {
            SV_MarkClean(sv.dirty_list.next);
        }
        SV_StorageReset(SV_StorageCalls());
        Msg_Init(SV_Packet(), sv.heap);
        SV_UseTransport(&fake_ops, (x9_conn_t *)&sent);
        SV_SendCommit(0, 0);  // nothing to commit: the decision's time is noted
    }
    void TearDown() override {
        Std_SetClockHook(nullptr);
        EngineTest::TearDown();
    }
    int Frame(int32_t flags = 0) {
        fake_now += 16;
        return SV_Frame(nullptr, nullptr, nullptr, nullptr, flags);
    }
    int Count(int type) {
        int n = 0;
        for (const Request &r : sent) {
            n += r.type == type;
        }
        return n;
    }
    // Answers every WRITE sent so far.
    void AckWrites() {
        std::string packet;
        for (const Request &r : sent) {
            if (r.type == X9_MSG_WRITE) {
                packet += (char)X9_REPLY_WRITE + Int(r.id) + Int(r.value);
            }
        }
        packet += (char)svc_EOF;
        replies.push_back(packet);
        sent.clear();
    }
    // A node of the background with a tile, changed now; `side` pixels
    // square are stored.
    int32_t DirtyNode(int32_t side = 4) {
        int32_t id = SV_CreateNode(N_STATE_NEW, background->id, 0, 9);
        const int16_t clear[4] = {0, 0, 0, 16384};
        sv_node_t *node = SV_AllocNode(id, clear, nullptr);
        sv_tile_t *tile = SV_AllocTile();
        node->surface = {tile->pixels, SV_TILE_PITCH, 4, 0, 0, side, side, tile};
        for (int i = 0; i < side * SV_TILE_PITCH; i++) {
            tile->pixels[i] = i % 4 == 3 ? 16384 : 0;
        }
        sv.toc[id].loaded = &node->header;
        sv.toc[id].node = node;
        sv.toc[id].n_state = N_STATE_LOADED;
        sv.frame_clock = (int32_t)Std_Milliseconds();
        SV_MarkDirty(&node->header);
        return id;
    }
};

TEST_F(SaveTest, DirtyBlobsWaitHalfASecondUnlessTheFrameSaysNot) {
    int32_t id = DirtyNode();
    fake_now += 300 - 16;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_WRITE), 0);
    ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
    ASSERT_GE(Count(X9_MSG_WRITE), 1);
    bool node_written = false;
    for (const Request &r : sent) {
        node_written |= r.type == X9_MSG_WRITE && r.id == id;
    }
    EXPECT_TRUE(node_written);
    EXPECT_EQ(sv.dirty_blobs, 0);
    EXPECT_NE(sv.toc[id].flags & TOC_WRITTEN, 0);
    // The digest is the MD5 of the bytes sent.
    uint8_t zero[16] = {0};
    EXPECT_NE(memcmp(sv.toc[id].digest, zero, 16), 0);
}

TEST_F(SaveTest, OldDirtyBlobsAreSavedInAnOrdinaryFrame) {
    DirtyNode();
    fake_now += 500;
    ASSERT_EQ(Frame(), 1);
    EXPECT_GE(Count(X9_MSG_WRITE), 2);  // the node and the head
    EXPECT_EQ(sv.dirty_blobs, 0);
}

TEST_F(SaveTest, NothingIsSavedWhileTooMuchIsInFlightOrWorkIsQueued) {
    DirtyNode();
    fake_now += 1000;
    EngineTest_CountSentTo(SV_COUNT_BYTES, 3500000);
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_WRITE), 0);
    EngineTest_CountAckedTo(SV_COUNT_BYTES, 3500000);
    EngineTest_CommitAnswered();
    // The frame computes queued work before it saves; work counted and not
    // yet done (more than one frame can finish) holds the save stage back.
    sv.work_total += 16;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_WRITE), 0);  // calculating
    sv.work_done = sv.work_total;
    fake_now += 1000;
    ASSERT_EQ(Frame(), 1);
    EXPECT_GT(Count(X9_MSG_WRITE), 0);
}

// Acknowledgements read within the save stage let one frame move more than
// the in-flight limit's worth; none read, the frame stops at the limit.
// Never is more than the limit in flight when a WRITE leaves.
TEST_F(SaveTest, OneFrameMovesWhatTheAcknowledgementsAllowAndNeverMoreThanTheLimit) {
    for (bool at_once : {false, true}) {
        sent.clear();
        answered = 0;
        most_in_flight = 0;
        answer_at_once = at_once;
        EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
        const int32_t nodes = 120;  // 7.8 MB: more than twice the limit
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < nodes; i++) {
            ids.push_back(DirtyNode(SV_TILE_SIZE));
        }
        int64_t before = SV_Sent(SV_COUNT_BYTES);
        ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1) << at_once;
        int64_t moved = SV_Sent(SV_COUNT_BYTES) - before;
        int64_t one = SV_NODE_HEADER + 4 * SV_TILE_SIZE * SV_TILE_SIZE + 1;
        EXPECT_LE(most_in_flight, SV_MAX_IN_FLIGHT) << at_once;
        if (at_once) {
            EXPECT_GE(Count(X9_MSG_WRITE), nodes);
            EXPECT_GE(moved, nodes * one);
        } else {
            EXPECT_GT(moved, SV_MAX_IN_FLIGHT - one);
            EXPECT_LE(moved, SV_MAX_IN_FLIGHT + one);
            AckWrites();
            ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
            while (sv.dirty_blobs > 0) {
                AckWrites();
                ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
            }
        }
        EXPECT_EQ(sv.dirty_blobs, 0) << at_once;
    }
}

TEST_F(SaveTest, CommitsWaitForIdleAndForTheInterval) {
    // The last commit decision was 2 s ago.
    fake_now -= 2000;
    SV_SendCommit(0, 0);
    fake_now += 2000;
    DirtyNode();
    fake_now += 600;
    ASSERT_EQ(Frame(), 1);
    ASSERT_GT(Count(X9_MSG_WRITE), 0);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 1);  // more than 1500 ms since the last commit decision
    AckWrites();
    replies.push_back(std::string(1, (char)X9_REPLY_COMMIT) + (char)svc_EOF);
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 0);
    EXPECT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);

    // A new change: saved after 500 ms, committed only 1500 ms after the
    // last commit.
    sent.clear();
    DirtyNode();
    fake_now += 500;
    ASSERT_EQ(Frame(), 1);
    EXPECT_GT(Count(X9_MSG_WRITE), 0);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 0);
    fake_now += 1000;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 1);
}

TEST_F(SaveTest, TitledDocumentWithoutAutoSaveCommitsOnlyWhenAsked) {
    MT_SetVariableInt64("auto_save", 0);
    DirtyNode();
    fake_now += 5000;
    ASSERT_EQ(Frame(), 1);
    EXPECT_GT(Count(X9_MSG_WRITE), 0);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 0);
    fake_now += 5000;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 0);
    ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 1);
    // An untitled document commits on its own.
    sent.clear();
    SV_SetDocumentFile(SV_DocumentPath(), 1);
    DirtyNode();
    fake_now += 2000;
    ASSERT_EQ(Frame(), 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 1);
}

TEST_F(SaveTest, VacuumBudgetFollowsFileSizeFreeSpaceAndAutoSave) {
    struct Case {
        int32_t size, free_size;
        int auto_save;
        int32_t flags;
        int32_t budget;
    } cases[] = {
        {200000, 120000, 1, 0, 300},     {200000, 120000, 0, SV_FRAME_NO_SAVE_DELAY, 600},
        {600000, 500000, 1, 0, 1000},    {50000, 10000, 1, 0, 25},
        {20000, 19000, 1, 0, 25},        {200000, 120000, 1, SV_FRAME_NO_VACUUM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.budget);
        MT_SetVariableInt64("auto_save", c.auto_save);
        sent.clear();
        DirtyNode();
        SV_NoteStat(c.size, c.free_size);
        fake_now += 2000;
        ASSERT_EQ(Frame(c.flags), 1);
        ASSERT_EQ(Count(X9_MSG_COMMIT), 1);
        for (const Request &r : sent) {
            if (r.type == X9_MSG_COMMIT) {
                EXPECT_EQ(r.value, c.budget);
            }
        }
        SV_NoteStat(c.size, SV_GetFreeSize());  // the STAT reply never came
        AckWrites();
        replies.push_back(std::string(1, (char)X9_REPLY_COMMIT) + (char)svc_EOF);
        ASSERT_EQ(Frame(), 1);
    }
}

TEST_F(SaveTest, UnmappingSavesDirtyNodesAndStopsWhenTheStorageLags) {
    sv.mapped_budget = 0;
    int32_t id = DirtyNode();
    fake_now += 600;
    sv.frame_clock = (int32_t)Std_Milliseconds();
    EngineTest_CountSentTo(SV_COUNT_BYTES, 3100000);
    SV_UnmapLoop(0, 0);
    EXPECT_NE(sv.toc[id].loaded, nullptr);
    EXPECT_EQ(Count(X9_MSG_WRITE), 0);
    EngineTest_CountAckedTo(SV_COUNT_BYTES, 3100000);
    SV_UnmapLoop(0, 0);
    EXPECT_EQ(sv.toc[id].loaded, nullptr);
    EXPECT_EQ(sv.toc[id].n_state, N_STATE_STORED);
    EXPECT_EQ(Count(X9_MSG_WRITE), 1);
    uint8_t zero[16] = {0};
    EXPECT_EQ(memcmp(sv.toc[id].digest, zero, 16), 0);
    EXPECT_EQ(sv.mapped_nodes, 0);
}

int32_t ListLength(const sv_tile_t *tile) {
    int32_t n = 0;
    for (; tile != nullptr; tile = tile->next_free) {
        n++;
    }
    return n;
}

// A long session against a small budget: round after round changes tiles
// never touched before, and the frames unmap the old ones. Loaded tiles stay
// within the budget, free tiles with their pages in within the few kept
// ready, those freed in the last frame and the kept ones, and every other
// free tile has given its pages back to the system.
TEST_F(SaveTest, ManyChangedTilesStayWithinTheBudgetAndGiveTheirPagesBack) {
    const sv_tile_lists_t *lists = SV_TileLists();
    sv.mapped_budget = 120;
    answer_at_once = true;
    const int64_t whole_pages = (int64_t)sizeof(((sv_tile_t *)nullptr)->pixels) / sysconf(_SC_PAGESIZE) - 1;
    for (int round = 0; round < 12; round++) {
        for (int i = 0; i < 80; i++) {
            DirtyNode();
        }
        fake_now += 600;
        // Down to where the frames leave memory once the storage has
        // answered: the nodes saved in a frame go in the next.
        for (int frame = 0; frame < 20 && sv.mapped_nodes > sv.mapped_budget - 50; frame++) {
            ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
        }
        SCOPED_TRACE(round);
        EXPECT_LE(sv.mapped_nodes, sv.mapped_budget);
        EXPECT_LE(sv.tile_count, sv.mapped_budget);
        EXPECT_EQ(ListLength(lists->free_tiles), lists->ready_tiles);
        EXPECT_LE(lists->ready_tiles, SV_PREPARED_TILES);
        EXPECT_EQ(ListLength(lists->returned_tiles), lists->returned_tile_count);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(ListLength(lists->cooling_tiles[i]), lists->cooling_tile_count[i]);
        }
        EXPECT_LE(lists->cooling_tile_count[0] + lists->cooling_tile_count[1], 80) << "no more than a round unmapped";
        EXPECT_EQ(ListLength(lists->warm_tiles), lists->warm_tile_count);
        EXPECT_LE(lists->warm_tile_count, SV_WarmFreeTiles());
    }
    // The tiles ever made are those a round's peak needed: the next round
    // took the ones the last unmapped.
    EXPECT_LE(sv.tile_count + lists->ready_tiles + lists->cooling_tile_count[0] + lists->cooling_tile_count[1] +
                  lists->warm_tile_count + lists->returned_tile_count,
              sv.mapped_budget + 80 + SV_PREPARED_TILES);
    // Frames that take none of them, once a while has passed since one was
    // taken, give the pages of every free tile beyond the ready ones back,
    // each whole page of its pixels.
    int64_t returned_before = lists->tile_pages_returned;
    int32_t resting = lists->cooling_tile_count[0] + lists->cooling_tile_count[1] + lists->warm_tile_count;
    EXPECT_GT(resting, 0);
    fake_now += SV_WARM_TILES_IDLE_MS;
    for (int frame = 0; frame < 2; frame++) {
        ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_EQ(lists->cooling_tiles[0], nullptr);
    EXPECT_EQ(lists->cooling_tiles[1], nullptr);
    EXPECT_EQ(lists->warm_tiles, nullptr);
    EXPECT_GE(lists->tile_pages_returned - returned_before, resting * whole_pages);
    // A tile that gave its pages back serves again, guards and all.
    int32_t returned = lists->returned_tile_count;
    sv_tile_t *tile = SV_AllocTile();
    EXPECT_EQ(lists->returned_tile_count, returned - (lists->ready_tiles == 0));
    tile->pixels[SV_TILE_PITCH * 64] = 1234;
    EXPECT_EQ(tile->pixels[SV_TILE_PITCH * 64], 1234);
    SV_FreeTile(tile);
    EXPECT_EQ(lists->ready_tiles + lists->returned_tile_count,
              ListLength(lists->free_tiles) + ListLength(lists->returned_tiles));
}

// A session that goes on unmapping and taking tiles (a view panning over a
// document larger than the budget, merges and their undo) reuses the tiles
// it freed with their pages in: no page goes back to the system and none is
// faulted in again, round after round, however long the session. Giving a
// tile's pages back stops every processor the program runs on; a session
// whose rounds churned more tiles as its document grew spent ever more of
// each round on it. Once tiles are no longer taken, the pages go back.
TEST_F(SaveTest, TilesTakenAgainRoundAfterRoundKeepTheirPages) {
    const sv_tile_lists_t *lists = SV_TileLists();
    sv.mapped_budget = 400;
    answer_at_once = true;
    ASSERT_GE(SV_WarmFreeTiles(), 80);
    int64_t returned_before = 0;
    for (int round = 0; round < 12; round++) {
        for (int i = 0; i < 80; i++) {
            DirtyNode();
        }
        fake_now += 600;
        for (int frame = 0; frame < 20 && sv.mapped_nodes > sv.mapped_budget - 100; frame++) {
            ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
        }
        if (round == 5) {
            returned_before = lists->tile_pages_returned;  // the budget is full from here on
        }
    }
    EXPECT_EQ(lists->tile_pages_returned, returned_before) << "pages went back while tiles were taken again";
    EXPECT_GT(lists->warm_tile_count, 0);
    fake_now += SV_WARM_TILES_IDLE_MS;
    for (int frame = 0; frame < 3; frame++) {
        ASSERT_EQ(Frame(SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_EQ(lists->warm_tile_count, 0);
    EXPECT_GT(lists->tile_pages_returned, returned_before) << "the pages of the tiles no longer taken stayed";
}

// Undoing a large change before its work is done and then changing again
// (a merge of a big layer undone, then the next stroke) throws the redo
// branch away with its unfinished work: its new nodes go with it, and none
// is given a tile and filled first. The first stroke after such an undo
// waited on that, more of it the larger the layers merged.
TEST_F(SaveTest, ADiscardedRedoBranchTakesNoTileForItsNewNodes) {
    const sv_tile_lists_t *lists = SV_TileLists();
    Paint(1, 0, 0, 64, 64);
    snapshot_t *merge = SV_BeginChange(u"Merge", nullptr, 0);
    QueueRect(merge->layersById[1], 0, 0, 16 * SV_TILE_SIZE, 16 * SV_TILE_SIZE);
    ASSERT_NE(merge->workLinks.first, nullptr);
    SV_Undo();
    int64_t taken = lists->tiles_taken;
    int32_t nodes = CountEntries(BLOB_NODE);
    SV_BeginChange(u"Stroke", nullptr, 0);
    EXPECT_EQ(lists->tiles_taken, taken) << "tiles were taken for nodes of the discarded branch";
    EXPECT_LT(CountEntries(BLOB_NODE), nodes - 200) << "the branch's new nodes stayed";
    EXPECT_EQ(CheckAll(), std::vector<std::string>{});
    EXPECT_EQ(CheckReferenceCounts(), "");
}

// Every tile saved or read is a storage call in the session log; a long
// session keeps only the newer calls, in order, and counts the rest.
TEST_F(SaveTest, TheSessionLogKeepsTheNewerCallsOfALongSession) {
    int32_t before = sv.session_count + sv.session_dropped;
    const int32_t calls = 3 * SV_SESSION_LOG_KEPT + 5;
    for (int32_t i = 0; i < calls; i++) {
        SV_LogSession("WRITE", "NODE", i, 100);
    }
    EXPECT_LE(SV_SessionLogCapacity(), SV_SESSION_LOG_KEPT);
    EXPECT_LE(sv.session_count, SV_SESSION_LOG_KEPT);
    EXPECT_GE(sv.session_count, SV_SESSION_LOG_KEPT / 2);
    EXPECT_EQ(sv.session_count + sv.session_dropped, before + calls);
    for (int32_t i = 0; i < sv.session_count; i++) {
        ASSERT_EQ(sv.session[i].id, calls - sv.session_count + i) << i;
    }
}

// However much memory the machine has, the loaded tiles take a small part
// of it, and more memory never means a smaller budget.
TEST(TileBudget, TakesAboutAThirtiethOfMemoryAtMost) {
    const int32_t sizes[] = {2048, 3000, 3001, 4000, 4001, 6000, 6001, 8000, 8001, 12000, 12001, 16000, 16001, 24000, 65536};
    int32_t last = 0;
    for (int32_t mb : sizes) {
        int32_t budget = SV_BudgetForMemory(mb);
        SCOPED_TRACE(mb);
        EXPECT_LE((int64_t)budget * (int64_t)sizeof(sv_tile_t), (int64_t)mb * 1024000 / 30);
        EXPECT_GE(budget, last);
        EXPECT_GE(budget, 512);
        last = budget;
    }
}

TEST_F(SaveTest, ReplyPacketsCountAcknowledgementsAndStopOnDamage) {
    replies.push_back(std::string(1, (char)X9_REPLY_DELETE) + Int(5) + (char)X9_REPLY_DELETE + Int(6) +
                      (char)X9_REPLY_COMMIT + (char)svc_EOF);
    EngineTest_CountSentTo(SV_COUNT_DELETES, 2);
    EngineTest_CountSentTo(SV_COUNT_COMMITS, 1);
    EXPECT_EQ(SV_ParseLoop(0, 0), 1);
    EXPECT_EQ(SV_Acked(SV_COUNT_DELETES), 2);
    EXPECT_EQ(SV_Acked(SV_COUNT_COMMITS), 1);

    struct Case {
        std::string packet;
        const char *text;
    } cases[] = {
        {std::string(1, (char)X9_REPLY_COMMIT), "Missing svc_EOF message (last type: 0x75)"},
        {std::string(1, (char)X9_REPLY_READ) + Int(3) + Int(0) + Int(2) + "ab", "Missing svc_EOF message (last type: 0x78)"},
        {std::string(1, (char)0x42) + (char)svc_EOF, "Unknown X9 message type 0x42"},
        {std::string(""), "Missing svc_EOF message (last type: 0xFFFFFFFF)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        replies.push_back(c.packet);
        Print_BeginCapture();
        int result = SV_ParseLoop(0, 0);
        char *text = Print_EndCapture();
        EXPECT_EQ(result, 0);
        EXPECT_NE(std::string(text ? text : "").find(c.text), std::string::npos) << (text ? text : "");
        if (text) {
            Mem_Free(text);
        }
    }
    // A READ whose bytes run past the packet stops the engine too.
    replies.push_back(std::string(1, (char)X9_REPLY_READ) + Int(3) + Int(0) + Int(100) + "ab");
    EXPECT_EQ(SV_ParseLoop(0, 0), 0);
    replies.push_back(std::string(1, (char)X9_REPLY_DISCONNECT) + (char)svc_EOF);
    EXPECT_EQ(SV_ParseLoop(0, 0), 0);
}

TEST_F(SaveTest, CommitWithoutWritesIsQueuedOnlyWhenForced) {
    SV_SendCommit(25, 0);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 0);
    SV_CountSent(SV_COUNT_BYTES, 10);
    SV_SendCommit(25, 0);
    SV_SendCommit(25, 0);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 1);
    SV_SendCommit(25, 1);
    EXPECT_EQ(Count(X9_MSG_COMMIT), 2);
}

// A person who paints without pause: in every frame the tool holds saving
// back and the same tile changes again, so the tile never stands still for
// half a second. Over ten seconds of frames the change is still brought to
// a commit every few seconds, always with the tile written before it,
// unless this document commits only when asked or queued work never lets
// the picture be finished.
TEST_F(SaveTest, PaintingThatNeverPausesStillReachesCommits) {
    struct Case {
        const char *name;
        int auto_save;
        int untitled;
        bool work_queued;
        int least, most;  // COMMITs over the ten seconds
    };
    const Case cases[] = {
        {"automatic saving", 1, 0, false, 3, 6},
        {"untitled, automatic saving off", 0, 1, false, 3, 6},
        {"titled, automatic saving off", 0, 0, false, 0, 0},
        {"work that never ends", 1, 0, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        answered = 0;
        answer_at_once = true;
        MT_SetVariableInt64("auto_save", c.auto_save);
        SV_SetDocumentFile(SV_DocumentPath(), c.untitled);
        int32_t id = DirtyNode();
        blob_t *node = &sv.toc[id].node->header;
        for (int frame = 0; frame < 625; frame++) {
            sv.saving_disabled = 1;
            sv.frame_clock = (int32_t)Std_Milliseconds();
            SV_MarkDirty(node);
            if (c.work_queued) {
                sv.work_total = sv.work_done + 16;
            }
            ASSERT_EQ(Frame(), 1);
        }
        sv.saving_disabled = 0;
        sv.work_done = sv.work_total;
        int commits = 0;
        bool written = false;
        for (const Request &r : sent) {
            written |= r.type == X9_MSG_WRITE && r.id == id;
            if (r.type == X9_MSG_COMMIT) {
                EXPECT_TRUE(written) << "a commit without the tile written before it";
                commits++;
            }
        }
        EXPECT_GE(commits, c.least);
        EXPECT_LE(commits, c.most);
        // Start the next case with the document committed.
        while (sv.dirty_list.next != &sv.dirty_list) {
            SV_MarkClean(sv.dirty_list.next);
        }
        EngineTest_CountAckedTo(SV_COUNT_BYTES, SV_Sent(SV_COUNT_BYTES));
        EngineTest_CommitAnswered();
    }
}

}  // namespace
