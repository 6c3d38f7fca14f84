// Other programs and the open document's file: deleted, moved away or
// replaced under it, or written into. The engine notices before it writes
// anything more, says so, keeps every change and never writes into the
// other program's file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/print.h"
#include "utilities/standard.h"

namespace {

using DocOtherPrograms = DocTest;

// A document whose file is deleted, moved away or replaced by another file
// while it is open: the engine notices before it writes anything more, says
// what happened and what Save will do, and no longer calls the document
// saved; saving it again (under its name, or another one when a stranger
// took the name) keeps every change and leaves the stranger's file alone.
TEST_F(DocOtherPrograms, ADocumentWhoseFileWentAwayIsSavedAgainWithItsWork) {
    enum { DELETED, MOVED, REPLACED, REPLACED_AT_ONCE };
    struct Case {
        const char *name;
        int how;
        const char *said;
    };
    const char *gone = "\"doc.cvl\" was deleted or moved away while it was open. Your work is still here: Save puts "
                       "it back.";
    const char *taken = "Another program put a new file in the place of \"doc.cvl\" while it was open; that file is "
                        "left as it is. Your work is still here: Save asks where to keep it.";
    const Case cases[] = {{"deleted", DELETED, gone},
                          {"moved away", MOVED, gone},
                          {"replaced", REPLACED, taken},
                          {"a new file moved over its name", REPLACED_AT_ONCE, taken}};
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string away = home + "/away.cvl", again = home + "/again.cvl";
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        Sync();
        TakeLastError();
        if (c.how == DELETED) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else if (c.how == REPLACED_AT_ONCE) {
            ZoneTest_WriteFile(away, "a stranger's file");
            ASSERT_EQ(rename(away.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
        }
        if (c.how == REPLACED) {
            ZoneTest_WriteFile(path, "a stranger's file");
        }
        const bool replaced = c.how == REPLACED || c.how == REPLACED_AT_ONCE;
        // With nothing else waiting: closing must still ask.
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        EXPECT_FALSE(SV_IsSynchronized()) << "a lost file counts as saved";
        snapshot_t *s = sv_current_snapshot;
        s->viewPosition[0] = 1000 + c.how;
        SV_MarkDirty(&s->header);
        SV_MarkDirty(&sv_head);
        int64_t written = SV_Storage()->sent[SV_COUNT_BYTES];
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        EXPECT_EQ(SV_Storage()->sent[SV_COUNT_BYTES], written) << "written into the lost file";
        EXPECT_FALSE(SV_IsSynchronized());
        EXPECT_EQ(TakeLastError(), std::string("Error: ") + c.said + "\n");

        std::string target = replaced ? again : path;
        SV_Rename(Wide(target).c_str());
        Sync();
        EXPECT_EQ(Narrow(sv.document_path), target);
        SV_Shutdown();
        if (replaced) {
            EXPECT_EQ(ZoneTest_ReadFile(path), "a stranger's file");
        }
        ASSERT_EQ(Init(target, 0), 1);
        EXPECT_EQ(sv_current_snapshot->viewPosition[0], 1000 + c.how);
        SV_Shutdown();
        unlink(path.c_str());
        unlink(away.c_str());
        unlink(again.c_str());
    }
}

// The clock the engine reads while a test holds it still.
uint32_t held_clock = 100000;
uint32_t HeldClock(void) { return held_clock; }

// An idle document's file is looked at every quarter of a second, not in
// every frame; a document with something to write is looked at in every
// frame before its writes, and a file deleted while the document sits idle
// is still noticed within the quarter second.
TEST_F(DocOtherPrograms, AnIdleDocumentsFileIsLookedAtEveryQuarterSecond) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    Sync();
    TakeLastError();
    Std_SetClockHook(HeldClock);
    auto frames = [](int n) {
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
    };
    frames(1);
    int32_t checks = SV_FileChecks();
    frames(20);
    EXPECT_EQ(SV_FileChecks(), checks) << "looked at in every idle frame";
    held_clock += 249;
    frames(5);
    EXPECT_EQ(SV_FileChecks(), checks);
    held_clock += 1;
    frames(5);
    EXPECT_EQ(SV_FileChecks(), checks + 1);

    // Something to write: a look in every frame until it is written.
    snapshot_t *s = sv_current_snapshot;
    s->viewPosition[0] = 77;
    SV_MarkDirty(&s->header);
    SV_MarkDirty(&sv_head);
    checks = SV_FileChecks();
    frames(1);
    EXPECT_EQ(SV_FileChecks(), checks + 1);

    // Back to idle, then the file goes away.
    Std_SetClockHook(nullptr);
    Sync();
    Std_SetClockHook(HeldClock);
    frames(2);
    ASSERT_EQ(unlink(path.c_str()), 0);
    frames(3);
    EXPECT_EQ(TakeLastError(), "");
    held_clock += 250;
    frames(1);
    EXPECT_NE(TakeLastError().find("\"doc.cvl\" was deleted or moved away while it was open"), std::string::npos);
    Std_SetClockHook(nullptr);
    SV_Shutdown();
}

// Runs the engine until the work moved away from the file another program
// wrote into is saved where it went; false when the engine stopped or the
// move never came.
bool RunUntilKeptElsewhere() {
    for (int i = 0; i < 20000; i++) {
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, 0)) {
            return false;
        }
        if (SV_WasMovedAfterChange() && SV_GetStatus(nullptr) == SV_STATUS_SYNCED) {
            return true;
        }
        usleep(500);
    }
    return false;
}

// Another program writes over the open document (a copy of another file
// over it, as a sync or a second editor does): the work the engine holds,
// saved or not, goes to a new file in the recovery folder, the person is
// told where, and the document goes on there under its own name, taking the
// next change as an untitled document does; the stranger's file is never
// written. An untitled document, itself in the recovery folder, is kept
// under a new untitled name there.
TEST_F(DocOtherPrograms, WorkInAFileAnotherProgramWroteIntoGoesOnInTheRecoveryFolder) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (bool untitled : {false, true}) {
        SCOPED_TRACE(untitled ? "untitled" : "named");
        ASSERT_EQ(Init(untitled ? "*" : path, SV_INIT_CREATE), 1);
        std::string document = Narrow(sv.document_path);
        AddLayer(u"Saved");
        Sync();
        TakeLastError();
        const std::string theirs = ZoneTest_Blob(9, 3000);
        FILE *f = fopen(document.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ftruncate(fileno(f), 0), 0);
        ASSERT_EQ(fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
        fclose(f);
        AddLayer(u"Not saved yet");
        ASSERT_TRUE(RunUntilKeptElsewhere()) << TakeLastError();
        std::string said = TakeLastError();
        const std::string name = document.substr(document.rfind('/') + 1);
        EXPECT_NE(said.find("Another program changed \"" + name + "\" while it was open"), std::string::npos) << said;
        std::string kept = Narrow(sv.document_path);
        EXPECT_NE(kept, document);
        // A named document's work is kept under its name, an untitled one's
        // under a new untitled name.
        EXPECT_NE(kept.find(untitled ? "/Recovery/untitled-" : "/Recovery/" + name), std::string::npos) << kept;
        EXPECT_NE(said.find(kept), std::string::npos) << said;
        // There it has no place of the person's choosing, and its next
        // change is saved there as an untitled document's is.
        EXPECT_EQ(SV_HasFileName(), 0);
        AddLayer(u"After the move");
        Sync();
        EXPECT_EQ(SV_IsSynchronized(), 1);
        EXPECT_EQ(SV_HasFailed(), 0);
        // Save as takes it where the person chooses.
        const std::string chosen = home + "/chosen.cvl";
        SV_Rename(Wide(chosen).c_str());
        Sync();
        EXPECT_EQ(Narrow(sv.document_path), chosen);
        EXPECT_EQ(SV_IsSynchronized(), 1);
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(document) == theirs) << "their file was written";
        std::string out;
        ASSERT_EQ(Init(chosen, 0, 0, 0, &out), 1) << out;
        EXPECT_TRUE(HasLayer(u"Saved"));
        EXPECT_TRUE(HasLayer(u"Not saved yet"));
        EXPECT_TRUE(HasLayer(u"After the move"));
        SV_Shutdown();
        unlink(chosen.c_str());
        unlink(kept.c_str());
        unlink(document.c_str());
    }
}

}  // namespace
