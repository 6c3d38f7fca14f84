// Engine status, the small queries and the session log.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_path.h"

using StatusTest = EngineTest;

// Puts `count` node objects on the dirty list (the head is dirty too).
static void DirtyNodes(EngineTest *t, int count) {
    for (int i = 0; i < count; i++) {
        // Steps of 128 give each leaf a place of its own: nine calls use x = 0, 128 and so on up
        // to 1024.
        int32_t leaf = t->AddPath(t->background->root, i * 128, 0);
        sv_link_t link = {};
        SV_CreateNodeObject(leaf, &link);
    }
}

TEST_F(StatusTest, StatusFollowsWorkSavingAndTheStorageThread) {
    DirtyNodes(this, 9);
    // -1 is no valid progress, so the 0 expected below must have been written by the call.
    float progress = -1;
    // 9 nodes and the head.
    EXPECT_EQ(sv.dirty_blobs, 10);
    EXPECT_EQ(SV_GetStatus(&progress), SV_STATUS_DIRTY);
    EXPECT_FLOAT_EQ(progress, 0.0f);
    // The blobs are gathered before the first is marked clean, so the walk does not follow the
    // next pointer of a blob whose state has changed.
    std::vector<blob_t *> dirty;
    for (blob_t *b = sv.dirty_list.next; b != &sv.dirty_list; b = b->next) {
        dirty.push_back(b);
    }
    for (int i = 0; i < 6; i++) {
        SV_MarkClean(dirty[i]);
    }
    EXPECT_EQ(SV_GetStatus(&progress), SV_STATUS_DIRTY);
    // Six of the ten blobs that were dirty are now clean: 6 / 10 = 0.6.
    EXPECT_FLOAT_EQ(progress, 0.6f);
    // Dirty blobs decide the status before the counters do, so the last four must be clean before
    // the cases below can show anything else.
    for (size_t i = 6; i < dirty.size(); i++) {
        SV_MarkClean(dirty[i]);
    }
    struct {
        const char *what;
        // sent and acked are indexed by count kind: bytes, DELETEs, COMMITs, RENAMEs, CLONEs.
        // committed holds the bytes and DELETEs already sent when the commit goes out.
        int64_t sent[5], acked[5], committed[2];
        int status;
    } cases[] = {
        {"written and acknowledged, not committed", {100, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, {0, 0}, SV_STATUS_UNCOMMITTED},
        {"a DELETE since the commit", {100, 1, 1, 0, 0}, {100, 1, 1, 0, 0}, {100, 0}, SV_STATUS_UNCOMMITTED},
        {"a COMMIT not yet answered", {100, 1, 1, 0, 0}, {100, 1, 0, 0, 0}, {100, 1}, SV_STATUS_PENDING},
        {"a RENAME not yet answered", {100, 1, 1, 1, 0}, {100, 1, 1, 0, 0}, {100, 1}, SV_STATUS_PENDING},
        {"a CLONE not yet answered", {100, 1, 1, 1, 1}, {100, 1, 1, 1, 0}, {100, 1}, SV_STATUS_PENDING},
        {"all answered and committed", {100, 1, 1, 1, 1}, {100, 1, 1, 1, 1}, {100, 1}, SV_STATUS_SYNCED},
    };
    for (auto &c : cases) {
        // The commit went out when the case's committed bytes and DELETEs
        // were sent; what the case counts beyond them came after it.
        for (int32_t kind = SV_COUNT_BYTES; kind <= SV_COUNT_CLONES; kind++) {
            // Acknowledged drops before sent here, and sent rises before acknowledged below, so
            // acknowledged does not exceed sent on the way from one case to the next.
            EngineTest_CountAckedTo(kind, 0);
            EngineTest_CountSentTo(kind, 0);
        }
        EngineTest_CountSentTo(SV_COUNT_BYTES, c.committed[0]);
        EngineTest_CountSentTo(SV_COUNT_DELETES, c.committed[1]);
        // The commit covers what is counted as sent at this moment. In the second case that is 100
        // bytes and 0 DELETEs; the count then rises to 1, so one DELETE lies outside the commit
        // and the status is uncommitted although everything is answered.
        SV_SendCommit(0, 1);
        for (int32_t kind = SV_COUNT_BYTES; kind <= SV_COUNT_CLONES; kind++) {
            EngineTest_CountSentTo(kind, c.sent[kind]);
            EngineTest_CountAckedTo(kind, c.acked[kind]);
        }
        // Without dirty blobs the call leaves progress alone, so the -1 must survive.
        progress = -1;
        EXPECT_EQ(SV_GetStatus(&progress), c.status) << c.what;
        EXPECT_FLOAT_EQ(progress, -1.0f) << c.what;
    }
    // The counters still hold the last case, all answered and committed, so the running flag alone
    // decides the answer here.
    EXPECT_EQ(SV_IsSynchronized(), 0);  // the engine does not run
    sv.running = 1;
    EXPECT_EQ(SV_IsSynchronized(), 1);
    // Acknowledged beyond sent is a fault.
    EngineTest_CountAckedTo(SV_COUNT_RENAMES, 5);
    // One RENAME was sent in the last case, so five acknowledged must give exactly one report. The
    // catcher has to exist before the call that reports.
    ReportCatcher catcher;
    SV_GetStatus(nullptr);
    EXPECT_EQ(catcher.Take().size(), 1u);
}

TEST_F(StatusTest, FileNameOnlyForATitledRunningDocument) {
    SV_SetDocumentFile(u"/home/user/a.cvl", SV_InRecovery());
    char16_t buffer[MT_PATH_SIZE];
    EXPECT_EQ(SV_GetFileName(buffer), 0);  // not running
    sv.running = 1;
    // The path stays the same and the flag alone changes: while it is 1, a running document with a
    // path still has no file name.
    SV_SetDocumentFile(SV_DocumentPath(), 1);
    EXPECT_EQ(SV_GetFileName(buffer), 0);
    EXPECT_EQ(SV_HasFileName(), 0);
    SV_SetDocumentFile(SV_DocumentPath(), 0);
    EXPECT_EQ(SV_GetFileName(buffer), 1);
    EXPECT_EQ(std::u16string(buffer), u"/home/user/a.cvl");
    // A null buffer asks just whether there is a name.
    EXPECT_EQ(SV_GetFileName(nullptr), 1);
}

TEST_F(StatusTest, UntouchedDocument) {
    EXPECT_EQ(SV_IsUntouchedDocument(), 0);  // one layer
    snapshot_t *s = SV_BeginChange(u"New", nullptr, 0);
    layer_t *top = SV_CreateLayer(s, 0, nullptr, 0);
    EXPECT_EQ(SV_IsUntouchedDocument(), 1);
    top->flags &= ~LAYER_VISIBLE;
    EXPECT_EQ(SV_IsUntouchedDocument(), 0);
    // Visibility comes back in the same step, so the alpha lock is the one thing left that can
    // make the document touched.
    top->flags |= LAYER_VISIBLE | LAYER_ALPHA_LOCK;
    EXPECT_EQ(SV_IsUntouchedDocument(), 0);
    top->flags &= ~LAYER_ALPHA_LOCK;
    Paint(top->id, 0, 0, 5, 5);
    EXPECT_EQ(SV_IsUntouchedDocument(), 0);
}

TEST_F(StatusTest, RequestCountersAndPointSelection) {
    SV_SendRequest(3, SV_REQ_CALC);
    SV_SendRequest(17, SV_REQ_CALC);
    SV_SendRequest(31, SV_REQ_VIEW);
    EXPECT_EQ(SV_CountCalcRequests(), 2);
    EXPECT_EQ(SV_CountViewRequests(), 1);
    EXPECT_EQ(SV_CountMiscRequests(), 0);
    EXPECT_EQ(SV_IsPointSelected(-0.5f, 3.2f), 0);  // no selection
    // The last two numbers are the far corner, not a size: a width of 10 from -1 would end before
    // x = 9 and miss the point at 9.9.
    sv_current_snapshot->selection = SH_RectShape(-1, 0, 10, 10);
    EXPECT_EQ(SV_IsPointSelected(-0.5f, 3.2f), 1);  // pixel (-1, 3)
    // Coordinates round down, not toward zero: -1.5 becomes pixel -2, outside, where truncation
    // would give -1, inside.
    EXPECT_EQ(SV_IsPointSelected(-1.5f, 3.2f), 0);
    EXPECT_EQ(SV_IsPointSelected(9.9f, 9.9f), 1);
    // The far edge is excluded: 9.9 falls in pixel 9, but 10.0 is pixel 10.
    EXPECT_EQ(SV_IsPointSelected(10.0f, 5.0f), 0);
    SH_ReleaseShape(sv_current_snapshot->selection);
    // Cleared so that the snapshot does not keep a pointer to the released shape.
    sv_current_snapshot->selection = nullptr;
    EXPECT_STREQ(SV_BlobTypeName(0), "HEAD");
    EXPECT_STREQ(SV_BlobTypeName(1), "SNAP");
    EXPECT_STREQ(SV_BlobTypeName(background->root), "NODE");
    EXPECT_STREQ(SV_BlobTypeName(-5), "UNKNOWN");
    EXPECT_STREQ(SV_BlobTypeName(30), "UNKNOWN");
}

// The callback takes nothing but the text, so the test gets its copy through this variable.
static std::u16string shown;
static void Show(const char16_t *text) { shown = text; }

TEST_F(StatusTest, ShowMessageFormatsThroughTheCallback) {
    sv_show_message = Show;
    SV_ShowMessage(u"%i layers of %ls", 3, u"Sky");
    EXPECT_EQ(shown, u"3 layers of Sky");
    sv_show_message = nullptr;
    SV_ShowMessage(u"nobody listens");
}

TEST_F(StatusTest, SessionLogGrowsByDoublingAndWritesTheFile) {
    MT_CreateFolders();
    sv_log_session = 1;
    for (int i = 0; i < 1500; i++) {
        // The clock counts milliseconds and the log prints seconds since its first entry: 100001
        // becomes 0.001.
        sv.frame_clock = 100000 + i;
        SV_LogSession(i == 2 ? "COMMIT" : "WRITE", i == 2 ? "" : "NODE", (int32_t)(0x80000000u | (uint32_t)i), i * 10);
        // The 1024th entry just fills the first block; the next one doubles it to 2048, which
        // holds all 1500.
        if (i == 1023) {
            EXPECT_EQ(SV_SessionLogCapacity(), 1024);
        }
    }
    EXPECT_EQ(sv.session_count, 1500);
    EXPECT_EQ(SV_SessionLogCapacity(), 2048);
    EXPECT_EQ(sv.session[7].id, 7);  // top bit cleared
    EXPECT_EQ(sv.session[7].size, 70);
    SV_CloseSessionLog();
    char16_t path16[MT_PATH_SIZE];
    char path[1024];
    ASSERT_NE(MT_GetPathEx(PATH_LOG, u"session.txt", path16), nullptr);
    Str_WideToUtf8(path, path16, sizeof(path));
    std::string text = TestEnv_ReadFile(path);
    std::vector<std::string> lines;
    // A line counts when its newline is found, so a last line cut short would be missing from the
    // 1500.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 1500u);
    EXPECT_EQ(lines[0], "0.000     WRITE    NODE     id:0       size:0");
    EXPECT_EQ(lines[1], "0.001     WRITE    NODE     id:1       size:10");
    // A COMMIT line shows dashes in place of the id 2 and size 20 passed with it.
    EXPECT_EQ(lines[2], "0.002     COMMIT   ------------------------------------");
    EXPECT_EQ(lines[1499], "1.499     WRITE    NODE     id:1499    size:14990");
}

TEST_F(StatusTest, PanicClosesTheSessionLogSoItsLinesReachTheDisk) {
    MT_CreateFolders();
    sv_log_session = 1;
    char16_t path16[MT_PATH_SIZE];
    char path[1024];
    ASSERT_NE(MT_GetPathEx(PATH_LOG, u"session.txt", path16), nullptr);
    Str_WideToUtf8(path, path16, sizeof(path));
    // The panic ends its process, so it runs in a child while the parent lives on to read the
    // file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SV_LogSession("OPEN", "", 0, 0);
        SV_LogSession("WRITE", "SNAP", 1, 120);
        // The panic ends the process without flushing open streams.
        Win_SetPanicProcess(1);
        Win_PanicHandler("test panic");
    }
    int status = 0;
    // The file is complete once the child has ended, so the wait must come before the read.
    waitpid(child, &status, 0);
    std::string text = TestEnv_ReadFile(path);
    EXPECT_NE(text.find("WRITE    SNAP     id:1       size:120\n"), std::string::npos) << text;
}

TEST_F(StatusTest, CockpitTextCountsSnapshotsNodesAndWork) {
    Paint(1, 0, 0, 300, 10);
    snapshot_t *s = SV_BeginChange(u"x", nullptr, 0);
    QueueRect(s->layersById[1], 0, 0, 1, 1);
    sv.toc[1].snap_flags |= SNAP_ZOMBIE;
    // 2500 prints as 2.50 MB, so the text divides by 1000; 1024 would give 2.44.
    SV_NoteStat(2500, SV_GetFreeSize());
    sv.time_slice = 9;
    char text[2048];
    SV_CockpitText(text, sizeof(text));
    EXPECT_NE(strstr(text, "...file:       2.50 MB\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "...snaps:      3\n"), nullptr) << text;
    // The zombie is still counted among the three snapshots above.
    EXPECT_NE(strstr(text, ".....zombie:   1\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "...timeslice:  9 ms\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "...work0:      1\n"), nullptr) << text;
    EXPECT_NE(strstr(text, "...work4:      1\n"), nullptr) << text;
    // The queued rectangle runs after the text is taken, because the work lines must still show it
    // waiting.
    Work();
}
