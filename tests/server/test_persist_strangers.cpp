// Other programs and the open document's file: deleted, moved away or
// replaced under it, or written into. The engine notices before it writes
// anything more, says so, keeps every change and never writes into the
// other program's file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mt_path.h"
#include "utilities/print.h"
#include "utilities/standard.h"

namespace {

using DocOtherPrograms = DocTest;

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

// Runs the engine as the window does (saving when due, not at once) until
// everything is saved where the document now is.
bool RunUntilSaved() {
    for (int i = 0; i < 40000; i++) {
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, 0)) {
            return false;
        }
        if (SV_GetStatus(nullptr) == SV_STATUS_SYNCED) {
            return true;
        }
        usleep(500);
    }
    return false;
}

// A document whose file is deleted or moved away while it is open: the
// engine notices before it writes anything more, says what happened and
// what Save will do, and no longer calls the document saved; saving it again
// under its name keeps every change.
TEST_F(DocOtherPrograms, ADocumentWhoseFileWentAwayIsSavedAgainWithItsWork) {
    const char *gone = "\"doc.cvl\" was deleted or moved away while it was open. Your work is still here: Save puts "
                       "it back.";
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "moved away");
        std::string away = home + "/away.cvl";
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        Sync();
        TakeLastError();
        if (deleted) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
        }
        // With nothing else waiting: closing must still ask.
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        EXPECT_FALSE(SV_IsSynchronized()) << "a lost file counts as saved";
        snapshot_t *s = sv_current_snapshot;
        s->viewPosition[0] = 1000 + deleted;
        SV_MarkDirty(&s->header);
        SV_MarkDirty(&sv_head);
        int64_t written = SV_Sent(SV_COUNT_BYTES);
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        }
        EXPECT_EQ(SV_Sent(SV_COUNT_BYTES), written) << "written into the lost file";
        EXPECT_FALSE(SV_IsSynchronized());
        // News of the work, not a failure.
        EXPECT_EQ(TakeNews(), gone);
        EXPECT_EQ(TakeLastError(), "");

        SV_Rename(Wide(path).c_str());
        Sync();
        EXPECT_EQ(Narrow(SV_DocumentPath()), path);
        SV_Shutdown();
        ASSERT_EQ(Init(path, 0), 1);
        EXPECT_EQ(sv_current_snapshot->viewPosition[0], 1000 + deleted);
        SV_Shutdown();
        unlink(path.c_str());
        unlink(away.c_str());
    }
}

// Another program puts a new file in the place of the open document (a
// copy moved over its name, as editors and sync tools save; or the file
// moved away and a new one written under the name). The file the storage
// holds then has no name left, and a crash would take every change since
// with it: from the first look that finds the new file, the work goes on in
// a file of its own in the recovery folder, under the document's name, with
// every change, saved there as it comes, so that what a crash leaves there
// holds it. The stranger's file is never written. When the recovery folder
// takes no file, the work stays in memory and Save asks where to keep it.
TEST_F(DocOtherPrograms, WorkWhoseFileWasReplacedGoesOnInAFileOfItsOwn) {
    enum { MOVED_OVER, WRITTEN_AFTER_A_MOVE };
    const struct {
        const char *name;
        int how;
        bool recovery_refuses;
    } cases[] = {{"a new file moved over its name", MOVED_OVER, false},
                 {"moved away, a new file written under its name", WRITTEN_AFTER_A_MOVE, false},
                 {"moved over, the recovery folder refusing", MOVED_OVER, true}};
    const char *taken = "Another program put a new file in the place of \"doc.cvl\" while it was open; that file is "
                        "left as it is. Your work is still here: Save asks where to keep it.";
    Print_SetFlags(print_flags | PRINT_ERRORS);
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_RECOVERY, u"", folder), nullptr);
    std::string recovery = Narrow(folder);
    while (!recovery.empty() && recovery.back() == '/') {
        recovery.pop_back();
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string away = home + "/away.cvl", again = home + "/again.cvl", crashed = home + "/crashed.cvl";
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        AddLayer(u"Saved");
        Sync();
        TakeLastError();
        if (c.how == MOVED_OVER) {
            ZoneTest_WriteFile(away, "a stranger's file");
            ASSERT_EQ(rename(away.c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), away.c_str()), 0);
            ZoneTest_WriteFile(path, "a stranger's file");
        }
        if (c.recovery_refuses) {
            ASSERT_EQ(rename(recovery.c_str(), (recovery + ".away").c_str()), 0);
            ZoneTest_WriteFile(recovery, "not a folder");
        }
        AddLayer(u"Not saved yet");
        if (c.recovery_refuses) {
            for (int i = 0; i < 20000 && SV_GetFileState() != SV_FILE_LOST; i++) {
                ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
                usleep(200);
            }
            ASSERT_EQ(SV_GetFileState(), SV_FILE_LOST);
            int64_t written = SV_Sent(SV_COUNT_BYTES);
            for (int i = 0; i < 10; i++) {
                ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
            }
            EXPECT_EQ(SV_Sent(SV_COUNT_BYTES), written) << "written into the file without a name";
            EXPECT_FALSE(SV_IsSynchronized());
            EXPECT_EQ(TakeNews(), taken);
            EXPECT_EQ(TakeLastError().find(taken), std::string::npos) << "told as a failure";
            ASSERT_EQ(unlink(recovery.c_str()), 0);
            ASSERT_EQ(rename((recovery + ".away").c_str(), recovery.c_str()), 0);
            SV_Rename(Wide(again).c_str());
            Sync();
            EXPECT_EQ(Narrow(SV_DocumentPath()), again);
            EXPECT_EQ(SV_IsSynchronized(), 1);
            TestEnv_WriteFile(crashed, TestEnv_ReadFile(again));
        } else {
            ASSERT_TRUE(RunUntilKeptElsewhere()) << TakeLastError();
            const std::string kept = Narrow(SV_DocumentPath());
            EXPECT_EQ(kept, recovery + "/doc.cvl");
            // Named by the document, and found through Save or the next
            // start: the hidden folder it went to is not spelled out.
            EXPECT_EQ(TakeNews(), "Your work on \"doc.cvl\" goes on in a file of its own: Save asks where to keep "
                                  "it, and if Corvella ends before that, its next start offers it. Another program "
                                  "put a new file in its place while it was open; that file is left as it is.");
            EXPECT_EQ(TakeLastError(), "") << "news, not a failure";
            EXPECT_EQ(SV_HasFileName(), 0) << "Save must ask where to keep it";
            // The next change is saved there as it comes; the file as a
            // crash leaves it, before anything else runs.
            AddLayer(u"After the move");
            ASSERT_TRUE(RunUntilSaved());
            TestEnv_WriteFile(crashed, TestEnv_ReadFile(kept));
        }
        SV_Shutdown();
        EXPECT_EQ(ZoneTest_ReadFile(path), "a stranger's file");
        std::string out;
        ASSERT_EQ(Init(crashed, 0, 0, 0, &out), 1) << out;
        EXPECT_TRUE(HasLayer(u"Saved"));
        EXPECT_TRUE(HasLayer(u"Not saved yet"));
        EXPECT_EQ(HasLayer(u"After the move"), !c.recovery_refuses);
        SV_Shutdown();
        for (const std::string &f : {path, away, again, crashed, recovery + "/doc.cvl"}) {
            unlink(f.c_str());
        }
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
    EXPECT_NE(TakeNews().find("\"doc.cvl\" was deleted or moved away while it was open"), std::string::npos);
    Std_SetClockHook(nullptr);
    SV_Shutdown();
}

// Another program writes over the open document (a copy of another file
// over it, as a sync or a second editor does): the work the engine holds,
// saved or not, goes to a new file in the recovery folder, the person is
// told that it goes on, by the document's name and where Save and the next
// start find it (news, not a failure, and not the hidden folder's path),
// and the document goes on there under its own name, taking the
// next change as an untitled document does; the stranger's file is never
// written. An untitled document, itself in the recovery folder, is kept
// under a new untitled name there.
TEST_F(DocOtherPrograms, WorkInAFileAnotherProgramWroteIntoGoesOnInTheRecoveryFolder) {
    Print_SetFlags(print_flags | PRINT_ERRORS);
    for (bool untitled : {false, true}) {
        SCOPED_TRACE(untitled ? "untitled" : "named");
        ASSERT_EQ(Init(untitled ? "*" : path, SV_INIT_CREATE), 1);
        std::string document = Narrow(SV_DocumentPath());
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
        EXPECT_EQ(TakeLastError(), "");
        std::string said = TakeNews();
        const std::string name = document.substr(document.rfind('/') + 1);
        EXPECT_EQ(said, "Your work on \"" + name + "\" goes on in a file of its own: Save asks where to keep it, and "
                        "if Corvella ends before that, its next start offers it. Another program changed the file "
                        "while it was open, so nothing more was written into it.");
        std::string kept = Narrow(SV_DocumentPath());
        EXPECT_NE(kept, document);
        // A named document's work is kept under its name, an untitled one's
        // under a new untitled name.
        EXPECT_NE(kept.find(untitled ? "/Recovery/untitled-" : "/Recovery/" + name), std::string::npos) << kept;
        EXPECT_EQ(said.find(kept), std::string::npos) << said;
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
        EXPECT_EQ(Narrow(SV_DocumentPath()), chosen);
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
