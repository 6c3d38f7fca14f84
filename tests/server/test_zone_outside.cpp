// The container file when something outside the program turns against it.
// Another program writes into the open file: the next change notices it,
// whatever the write was, and nothing is written into the file, cut from it
// or copied out of it as the document; a copy or a move takes what is still
// the document's own. A save slot fails its check: the save before it
// opens, and the file takes nothing until the document goes on in a copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/storage/se_zone.h"
#include "tests/server/zone_fixture.h"
#include "utilities/print.h"

namespace {

// Opens a document committed several times, each with a new blob 9, until
// its last commit left room at the end for the next table (which closing
// cuts away).
se_zone_t *WorkedDocument(const std::string &path, zone_state_t *state) {
    unlink(path.c_str());
    se_zone_t *zone = nullptr;
    EXPECT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    if (!zone) {
        return nullptr;
    }
    state->clear();
    for (int32_t id = 0; id < 8; id++) {
        (*state)[id] = ZoneTest_Blob(1 + id, 1500);
    }
    ZoneTest_Apply(zone, *state);
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    for (int round = 0; round < 16 && !zone->tail_kept; round++) {
        (*state)[9] = ZoneTest_Blob(100 + round, 9);
        ZoneTest_Apply(zone, *state);
        EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    }
    EXPECT_TRUE(zone->tail_kept);
    return zone;
}

// What another program does to the file, through a file of its own; the
// bytes it changed, [from, to).
enum { COPIED_OVER, MIDDLE_SAME_SIZE, MIDDLE_TIME_PUT_BACK, SAME_BYTES_AGAIN };
struct stranger_t {
    const char *name;
    int how;
};

void WriteAsAnotherProgram(const std::string &path, int how, int64_t *from, int64_t *to) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    *from = *to = 0;
    if (how == COPIED_OVER) {
        std::string other = ZoneTest_Blob(77, 3000);
        ASSERT_EQ(0, ftruncate(fd, 0));
        ASSERT_EQ((ssize_t)other.size(), pwrite(fd, other.data(), other.size(), 0));
        *to = INT64_MAX;
    } else if (how == MIDDLE_SAME_SIZE || how == MIDDLE_TIME_PUT_BACK) {
        // The mark, the slots and the size stay as they were.
        std::string block(4096, 'x');
        *from = st.st_size / 2 - 2048;
        *to = *from + 4096;
        ASSERT_GT(*from, 100);
        ASSERT_EQ(4096, pwrite(fd, block.data(), block.size(), *from));
        if (how == MIDDLE_TIME_PUT_BACK) {
            // As a tool that copies in place and keeps the source's time.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(0, futimens(fd, times));
        }
    } else {
        char bytes[512];
        ASSERT_EQ(512, pread(fd, bytes, sizeof(bytes), 100));
        ASSERT_EQ(512, pwrite(fd, bytes, sizeof(bytes), 100));
    }
    close(fd);
}

// The blobs whose bytes lie outside [from, to).
zone_state_t Untouched(se_zone_t *zone, const zone_state_t &state, int64_t from, int64_t to) {
    zone_state_t kept;
    for (const auto &kv : state) {
        const se_extent_t *e = zone->blob_table[kv.first];
        if (e->offset + e->size <= from || e->offset >= to) {
            kept[kv.first] = kv.second;
        }
    }
    return kept;
}

}  // namespace

// Every change the zone can make to its file meets the write first, each on
// its own: a guard that is missing lets that one change through.
TEST(ZoneStrangers, AWriteByAnotherProgramIsNoticedBeforeAnyChange) {
    enum { WRITE, COMMIT, CLOSE, CLOSE_DELETING, COPY, RENAME };
    const struct {
        const char *name;
        int op;
    } ops[] = {{"a write alone", WRITE},   {"a commit alone", COMMIT},  {"a close alone", CLOSE},
               {"a close that deletes", CLOSE_DELETING}, {"a copy alone", COPY}, {"a rename alone", RENAME}};
    const stranger_t strangers[] = {{"a copy over it", COPIED_OVER},
                                    {"4 KB in the middle, the size and the first bytes kept", MIDDLE_SAME_SIZE},
                                    {"4 KB in the middle, the file's time put back", MIDDLE_TIME_PUT_BACK},
                                    {"the same bytes written again", SAME_BYTES_AGAIN}};
    std::string folder = ZoneTest_Folder("strangers");
    std::string path = folder + "/doc.cvl", elsewhere = folder + "/elsewhere.cvl";
    for (const auto &stranger : strangers) {
        for (const auto &op : ops) {
            SCOPED_TRACE(std::string(stranger.name) + ", then " + op.name);
            unlink(elsewhere.c_str());
            zone_state_t state;
            se_zone_t *zone = WorkedDocument(path, &state);
            ASSERT_NE(zone, nullptr);
            int64_t from, to;
            WriteAsAnotherProgram(path, stranger.how, &from, &to);
            ASSERT_FALSE(HasFatalFailure());
            zone_state_t intact = Untouched(zone, state, from, to);
            const std::string theirs = ZoneTest_ReadFile(path);
            std::string blob = ZoneTest_Blob(500, 2000);
            switch (op.op) {
            case WRITE:
                EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.write(zone, 20, (int32_t)blob.size(), blob.data()));
                break;
            case COMMIT:
                EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.commit(zone, 10, 0));
                break;
            case CLOSE:
            case CLOSE_DELETING:
                break;
            case COPY:
                EXPECT_EQ(0, Zone.copy(zone, ZoneTest_Wide(elsewhere).c_str()));
                break;
            case RENAME:
                EXPECT_EQ(0, Zone.rename(zone, ZoneTest_Wide(elsewhere).c_str()));
                break;
            }
            if (op.op == COPY || op.op == RENAME) {
                // As it stands, the new file opens to it: a crash now loses
                // nothing more.
                zone_state_t as_it_stands;
                ZoneTest_WriteFile(folder + "/as-it-stands.cvl", ZoneTest_ReadFile(elsewhere));
                EXPECT_EQ(0, ZoneTest_OpenState(folder + "/as-it-stands.cvl", &as_it_stands));
                EXPECT_TRUE(as_it_stands == intact);
                // What was still the document's own goes on in a file of its
                // own, committed there at once.
                zone_state_t found = ZoneTest_State(zone);
                EXPECT_TRUE(found == intact) << found.size() << " blobs, " << intact.size() << " intact";
                EXPECT_EQ(0, Zone.write(zone, 20, (int32_t)blob.size(), blob.data()));
                EXPECT_EQ(0, Zone.commit(zone, 10, 0));
                intact[20] = blob;
            }
            Zone.close(zone, op.op == CLOSE_DELETING);
            EXPECT_TRUE(ZoneTest_ReadFile(path) == theirs) << "their file was changed";
            if (op.op == COPY || op.op == RENAME) {
                zone_state_t found;
                ASSERT_EQ(0, ZoneTest_OpenState(elsewhere, &found));
                EXPECT_TRUE(found == intact);
            }
        }
    }
}

// An untitled document's file is deleted when it closes; a file that took
// its name meanwhile (the document's own moved away) is another program's.
TEST(ZoneStrangers, AFileThatTookTheNameIsNotDeletedWithTheDocument) {
    std::string folder = ZoneTest_Folder("took-the-name");
    std::string path = folder + "/untitled.cvl", away = folder + "/away.cvl";
    zone_state_t state;
    se_zone_t *zone = WorkedDocument(path, &state);
    ASSERT_NE(zone, nullptr);
    ASSERT_EQ(0, rename(path.c_str(), away.c_str()));
    ZoneTest_WriteFile(path, "another program's file");
    Zone.close(zone, 1);
    EXPECT_EQ(ZoneTest_ReadFile(path), "another program's file");
}

// Where the system gives no watch (or cannot see a write, as on another
// machine's file system), the file's time of last change still tells.
TEST(ZoneStrangers, WithoutAWatchTheFilesTimeTellsOfAWrite) {
    std::string path = ZoneTest_Folder("unwatched") + "/doc.cvl";
    zone_state_t state;
    se_zone_t *zone = WorkedDocument(path, &state);
    ASSERT_NE(zone, nullptr);
    ASSERT_GE(zone->watch, 0);
    close(zone->watch);
    zone->watch = -1;
    int64_t from, to;
    WriteAsAnotherProgram(path, MIDDLE_SAME_SIZE, &from, &to);
    const std::string theirs = ZoneTest_ReadFile(path);
    std::string blob = ZoneTest_Blob(500, 2000);
    EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.write(zone, 20, (int32_t)blob.size(), blob.data()));
    EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.commit(zone, 10, 0));
    Zone.close(zone, 0);
    EXPECT_TRUE(ZoneTest_ReadFile(path) == theirs);
}

// Where the system gives no watch at all (its watches used up), a write
// that keeps the size and the first bytes and puts the file's time back
// is still found before anything is made lasting: a commit is refused, a
// write too (its blocks summed again with the stranger's bytes in them,
// the commit after it would pass), a copy takes only what is still the
// document's own, and a close, even one that deletes an untitled
// document, leaves the file as the stranger left it.
TEST(ZoneStrangers, WithoutAnyWatchAWriteThatPutsTheTimeBackIsFoundBeforeACommit) {
    enum { COMMIT, WRITE, COPY, CLOSE, CLOSE_DELETING };
    const struct {
        const char *name;
        int op;
    } ops[] = {{"a commit", COMMIT},
               {"a write, then a commit", WRITE},
               {"a copy", COPY},
               {"a close", CLOSE},
               {"a close that deletes", CLOSE_DELETING}};
    std::string folder = ZoneTest_Folder("watches-used-up");
    std::string path = folder + "/doc.cvl", elsewhere = folder + "/elsewhere.cvl";
    ZoneTest_InstallFaults();
    zone_fault.no_watch = 1;
    for (const auto &op : ops) {
        SCOPED_TRACE(op.name);
        unlink(elsewhere.c_str());
        zone_state_t state;
        se_zone_t *zone = WorkedDocument(path, &state);
        ASSERT_NE(zone, nullptr);
        EXPECT_LT(zone->watch, 0);
        int64_t from, to;
        WriteAsAnotherProgram(path, MIDDLE_TIME_PUT_BACK, &from, &to);
        ASSERT_FALSE(HasFatalFailure());
        zone_state_t intact = Untouched(zone, state, from, to);
        ASSERT_LT(intact.size(), state.size()) << "the stranger's write missed every blob";
        const std::string theirs = ZoneTest_ReadFile(path);
        if (op.op == COMMIT) {
            EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.commit(zone, 10, 0));
        } else if (op.op == WRITE) {
            std::string blob = ZoneTest_Blob(500, 2000);
            EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.write(zone, 20, (int32_t)blob.size(), blob.data()));
            EXPECT_EQ(SE_ERR_FILE_CHANGED, Zone.commit(zone, 10, 0));
        } else if (op.op == COPY) {
            EXPECT_EQ(0, Zone.copy(zone, ZoneTest_Wide(elsewhere).c_str()));
            EXPECT_TRUE(ZoneTest_State(zone) == intact);
            // The copy is the zone's own, watched the same way: its own
            // writes and commits pass.
            std::string blob = ZoneTest_Blob(500, 70000);
            EXPECT_EQ(0, Zone.write(zone, 20, (int32_t)blob.size(), blob.data()));
            EXPECT_EQ(0, Zone.commit(zone, 10, 0));
            intact[20] = blob;
        }
        Zone.close(zone, op.op == CLOSE_DELETING);
        EXPECT_TRUE(ZoneTest_ReadFile(path) == theirs) << "their file was changed";
        if (op.op == COPY) {
            zone_state_t found;
            ASSERT_EQ(0, ZoneTest_OpenState(elsewhere, &found));
            EXPECT_TRUE(found == intact);
        }
    }
    ZoneTest_RemoveFaults();
}

// Closes the zone and tears its newest slot (a byte flipped, so its digest
// fails); the file's bytes as torn.
static std::string CloseAndTearNewestSlot(se_zone_t *zone, const std::string &path, int at) {
    int newest = zone->current_slot;
    Zone.close(zone, 0);
    std::string file = ZoneTest_ReadFile(path);
    file[SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * newest + at] ^= 0x5A;
    ZoneTest_WriteFile(path, file);
    return file;
}

// The newest slot torn (a crash while it was written, or damage): the save
// before it opens, and the person must be told; the file is kept exactly as
// it is until the document goes on in a copy, which then takes the work.
TEST(ZoneDamage, ADamagedNewestSlotOpensTheSaveBeforeItAndTakesNothing) {
    std::string folder = ZoneTest_Folder("damaged-slot");
    std::string path = folder + "/doc.cvl", copy = folder + "/copy.cvl";
    zone_state_t before, newest;
    se_zone_t *zone = nullptr;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    before[0] = ZoneTest_Blob(1, 700);
    before[1] = ZoneTest_Blob(2, 900);
    ZoneTest_Apply(zone, before);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    newest = before;
    newest[2] = ZoneTest_Blob(3, 500);
    ZoneTest_Apply(zone, newest);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    const std::string file = CloseAndTearNewestSlot(zone, path, 12);

    se_open_result_t result;
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone, &result));
    EXPECT_EQ(1, result.damaged);
    EXPECT_EQ(0, result.is_new);
    EXPECT_TRUE(ZoneTest_State(zone) == before);
    std::string blob = ZoneTest_Blob(4, 300);
    EXPECT_EQ(SE_ERR_DAMAGED, Zone.write(zone, 3, (int32_t)blob.size(), blob.data()));
    EXPECT_EQ(SE_ERR_DAMAGED, Zone.commit(zone, 10, 0));
    // Saved under a new name: a copy, the damaged file staying where it is.
    EXPECT_EQ(0, Zone.rename(zone, ZoneTest_Wide(copy).c_str()));
    EXPECT_EQ(0, Zone.write(zone, 3, (int32_t)blob.size(), blob.data()));
    EXPECT_EQ(0, Zone.commit(zone, 10, 0));
    Zone.close(zone, 0);
    EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "the damaged file was changed";
    zone_state_t found;
    ASSERT_EQ(0, ZoneTest_OpenState(copy, &found));
    zone_state_t expected = before;
    expected[3] = blob;
    EXPECT_TRUE(found == expected);
    // A sound file opens as it always did.
    ASSERT_EQ(0, ZoneTest_Open(copy, 0, &zone, &result));
    EXPECT_EQ(0, result.damaged);
    Zone.close(zone, 0);
}

// A document committed once keeps, in its other slot, the empty table it
// began with: with the newest slot torn, the table that slot named still
// reads whole and opens, kept as it is; with that table gone too there is
// no save to open, and the file is refused. Neither is ever taken for a new
// file that a new document is written over.
TEST(ZoneDamage, AFileWhoseOnlySaveIsTornOpensThatSaveOrIsRefusedAndKept) {
    std::string path = ZoneTest_Folder("torn-only") + "/doc.cvl";
    unlink(path.c_str());
    se_zone_t *zone = nullptr;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    zone_state_t state = {{0, ZoneTest_Blob(1, 5000)}, {1, ZoneTest_Blob(2, 7000)}};
    ZoneTest_Apply(zone, state);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    const std::string file = CloseAndTearNewestSlot(zone, path, 30);
    for (int flags : {0, SE_OPEN_CREATE}) {
        se_open_result_t result = {};
        ASSERT_EQ(0, ZoneTest_Open(path, flags, &zone, &result));
        EXPECT_EQ(1, result.damaged);
        EXPECT_EQ(0, result.is_new);
        EXPECT_TRUE(ZoneTest_State(zone) == state);
        Zone.close(zone, 0);
        EXPECT_TRUE(ZoneTest_ReadFile(path) == file);
    }
    // The table gone as well: every byte from the first blob on zeroed.
    std::string gone = file;
    std::fill(gone.begin() + SE_ZONE_DATA_OFFSET + 40, gone.end(), '\0');
    ZoneTest_WriteFile(path, gone);
    for (int flags : {0, SE_OPEN_CREATE}) {
        se_open_result_t result;
        EXPECT_EQ(ERR_FILE_IS_CORRUPT_1, ZoneTest_Open(path, flags, &zone, &result));
        EXPECT_TRUE(ZoneTest_ReadFile(path) == gone);
    }
}
