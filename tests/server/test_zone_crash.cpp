// A committed document must survive every failure: an error at any write or
// sync, a crash at any point (with unsynced writes lost, reordered or torn),
// and a process killed at random while it works.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "server/storage/se_zone.h"
#include "tests/server/zone_fixture.h"
#include "utilities/print.h"
#include "win/win_misc.h"

namespace {

struct rng_t {
    uint64_t x;
    uint32_t Next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (uint32_t)(x >> 16);
    }
    int Below(int n) { return (int)(Next() % (uint32_t)n); }
};

// One step of a random workload; the same seed gives the same steps, so a
// parent can follow what a child does without being told.
enum { STEP_WRITE, STEP_DELETE, STEP_COMMIT };
struct step_t {
    int kind;
    int32_t id;
    std::string bytes;
    int budget;
};

step_t NextStep(rng_t &rng) {
    step_t s;
    int r = rng.Below(100);
    if (r < 60) {
        s.kind = STEP_WRITE;
        s.id = rng.Below(40);
        // A few contents repeat, so equal blobs share extents.
        uint64_t seed = rng.Below(4) == 0 ? 1000 + rng.Below(6) : rng.Next();
        int size = seed >= 1000 && seed < 1006 ? 200 + (int)(seed - 1000) * 900 : rng.Below(12000);
        s.bytes = ZoneTest_Blob(seed, size);
    } else if (r < 80) {
        s.kind = STEP_DELETE;
        s.id = rng.Below(40);
    } else {
        s.kind = STEP_COMMIT;
        int b = rng.Below(4);
        s.budget = b == 3 ? 50 : b;
    }
    return s;
}

void ApplyToModel(zone_state_t &state, const step_t &s) {
    if (s.kind == STEP_WRITE) {
        state[s.id] = s.bytes;
    } else if (s.kind == STEP_DELETE) {
        state.erase(s.id);
    }
}

int ApplyToZone(se_zone_t *zone, const step_t &s) {
    if (s.kind == STEP_WRITE) {
        return Zone.write(zone, s.id, (int32_t)s.bytes.size(), s.bytes.data());
    } else if (s.kind == STEP_DELETE) {
        return Zone.remove(zone, s.id);
    }
    return Zone.commit(zone, s.budget, 0);
}

// A committed document whose free space lies between extents, so that new
// data and the vacuum both reuse space the previous state gave up.
zone_state_t MakeFragmented(const std::string &path, uint64_t seed) {
    se_zone_t *zone;
    EXPECT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    rng_t rng = {seed};
    zone_state_t state;
    for (int i = 0; i < 16; i++) {
        state[i] = ZoneTest_Blob(rng.Next(), 200 + rng.Below(5000));
    }
    ZoneTest_Apply(zone, state);
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    for (int i = 0; i < 16; i += 3) {
        Zone.remove(zone, i);
        state.erase(i);
    }
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.close(zone, 0);
    return state;
}

// The change every fault test makes: new blobs, a rewrite, a delete, a
// repeated content, then a commit that also vacuums.
zone_state_t Change(const zone_state_t &before, uint64_t seed) {
    rng_t rng = {seed};
    zone_state_t after = before;
    after[1] = ZoneTest_Blob(rng.Next(), 100 + rng.Below(3000));
    after[20] = ZoneTest_Blob(rng.Next(), 100 + rng.Below(3000));
    after[21] = after[20];
    after[22] = ZoneTest_Blob(rng.Next(), 10 + rng.Below(600));
    after.erase(2);
    after.erase(4);
    return after;
}

const int CHANGE_BUDGET = 3;

}  // namespace

TEST(ZoneFaults, AnErrorAtAnyWriteOrSyncKeepsACommittedState) {
    std::string folder = ZoneTest_Folder("faults");
    std::string path = folder + "/a.cvl";
    int errors[] = {EIO, ENOSPC};
    for (int error_number : errors) {
        for (uint64_t seed = 1; seed <= 3; seed++) {
            unlink(path.c_str());
            zone_state_t s0 = MakeFragmented(path, seed);
            zone_state_t s1 = Change(s0, seed);
            std::string committed = ZoneTest_ReadFile(path);
            int succeeded = 0;
            for (int fail_at = 1; fail_at < 100 && !succeeded; fail_at++) {
                ZoneTest_WriteFile(path, committed);
                se_zone_t *zone;
                ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
                ZoneTest_InstallFaults();
                zone_fault.fail_at = fail_at;
                zone_fault.fail_errno = error_number;
                int failed_write = 0;
                for (auto &kv : s0) {
                    if (!s1.count(kv.first)) {
                        Zone.remove(zone, kv.first);
                    }
                }
                for (auto &kv : s1) {
                    int error = Zone.write(zone, kv.first, (int32_t)kv.second.size(), kv.second.data());
                    if (error) {
                        EXPECT_EQ(SE_ZoneErrnoToError(error_number), error);
                        failed_write = 1;
                        break;
                    }
                }
                int commit_error = failed_write ? 1 : Zone.commit(zone, CHANGE_BUDGET, 0);
                ZoneTest_RemoveFaults();
                Zone.close(zone, 0);
                zone_state_t found;
                ASSERT_EQ(0, ZoneTest_OpenState(path, &found)) << fail_at;
                if (commit_error == 0) {
                    EXPECT_EQ(s1, found) << "fail_at " << fail_at;
                    succeeded = 1;
                } else {
                    EXPECT_TRUE(found == s0 || found == s1) << "fail_at " << fail_at;
                    if (failed_write) {
                        EXPECT_EQ(s0, found) << "fail_at " << fail_at;
                    }
                }
            }
            EXPECT_TRUE(succeeded);
        }
    }
}

TEST(ZoneFaults, TheZoneRecoversFromAFailedWriteOrCommit) {
    std::string path = ZoneTest_Folder("recover") + "/a.cvl";
    zone_state_t s0 = MakeFragmented(path, 7);
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
    std::string blob = ZoneTest_Blob(99, 7000);
    // A full disk: the write reports it and the id keeps what it had.
    ZoneTest_InstallFaults();
    zone_fault.fail_at = 1;
    zone_fault.fail_errno = ENOSPC;
    EXPECT_EQ(ERR_DISK_IS_FULL, Zone.write(zone, 1, (int32_t)blob.size(), blob.data()));
    ZoneTest_RemoveFaults();
    EXPECT_EQ(s0, ZoneTest_State(zone));
    // The same content written again must really be written, not matched
    // to the space that never received it.
    ASSERT_EQ(0, Zone.write(zone, 1, (int32_t)blob.size(), blob.data()));
    zone_state_t s1 = s0;
    s1[1] = blob;
    EXPECT_EQ(s1, ZoneTest_State(zone));
    // A commit that fails at its table, its slot or a sync can be retried.
    for (int fail_at = 1; fail_at <= 3; fail_at++) {
        ZoneTest_InstallFaults();
        zone_fault.fail_at = fail_at;
        zone_fault.fail_errno = ENOSPC;
        EXPECT_NE(0, Zone.commit(zone, 0, 0));
        ZoneTest_RemoveFaults();
    }
    ASSERT_EQ(0, Zone.commit(zone, 5, 0));
    Zone.close(zone, 0);
    zone_state_t found;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &found));
    EXPECT_EQ(s1, found);
}

TEST(ZoneFaults, AFailedReadAbortsTheVacuumAndTheCopy) {
    std::string folder = ZoneTest_Folder("readfail");
    std::string path = folder + "/a.cvl";
    zone_state_t s0 = MakeFragmented(path, 11);
    std::string committed = ZoneTest_ReadFile(path);
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
    // Its pieces checked first, as before any change of a file it opened.
    ASSERT_EQ(1, Zone.verify(zone, INT64_MAX, nullptr));
    // The vacuum's first read fails: nothing is published.
    ZoneTest_InstallFaults();
    zone_fault.fail_read_at = 1;
    EXPECT_EQ(ERR_COULD_NOT_READ_FILE, Zone.commit(zone, 1000, 0));
    ZoneTest_RemoveFaults();
    EXPECT_EQ(committed, ZoneTest_ReadFile(path));
    // A read that fails halfway through a copy is not the end of the file.
    std::string big = ZoneTest_Blob(5, 600000);
    ASSERT_EQ(0, Zone.write(zone, 30, (int32_t)big.size(), big.data()));
    ZoneTest_InstallFaults();
    zone_fault.fail_read_at = 2;
    EXPECT_EQ(ERR_COULD_NOT_READ_FILE, Zone.copy(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    ZoneTest_RemoveFaults();
    EXPECT_NE(0, access((folder + "/b.cvl").c_str(), F_OK));
    EXPECT_EQ(ZoneTest_Wide(path), std::u16string(zone->path));
    // The zone is still sound: both now succeed.
    ASSERT_EQ(0, Zone.commit(zone, 1000, 0));
    ASSERT_EQ(0, Zone.copy(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    Zone.close(zone, 0);
    s0[30] = big;
    zone_state_t found;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/b.cvl", &found));
    EXPECT_EQ(s0, found);
}

// ---------------------------------------------------------------------------
// Crash images: what the disk may hold when the machine stops after some
// operations. Everything before the last sync is there; of what came after,
// any subset may be there, in any order, and a write may be cut at a sector.

namespace {

void ApplyOp(std::string &image, const zone_op_t &op) {
    if (op.kind == ZOP_WRITE) {
        if (image.size() < op.offset + op.bytes.size()) {
            image.resize(op.offset + op.bytes.size(), '\0');
        }
        image.replace(op.offset, op.bytes.size(), op.bytes);
    } else if (op.kind == ZOP_TRUNCATE) {
        image.resize(op.offset, '\0');
    }
}

struct crash_check_t {
    std::string path;
    zone_state_t s0, s1;
    int images;
};

// Opens one image; it must hold exactly one of the two states.
void CheckImage(crash_check_t &c, const std::string &image, int must_be, const char *what, size_t point) {
    ZoneTest_WriteFile(c.path, image);
    zone_state_t found;
    int error = ZoneTest_OpenState(c.path, &found);
    c.images++;
    ASSERT_EQ(0, error) << what << " at op " << point;
    if (must_be == 0) {
        EXPECT_EQ(c.s0, found) << what << " at op " << point;
    } else if (must_be == 1) {
        EXPECT_EQ(c.s1, found) << what << " at op " << point;
    } else {
        EXPECT_TRUE(found == c.s0 || found == c.s1) << what << " at op " << point;
    }
}

}  // namespace

TEST(ZoneCrash, EveryCrashPointOpensToTheOldOrTheNewState) {
    std::string folder = ZoneTest_Folder("crash");
    for (uint64_t seed = 1; seed <= 4; seed++) {
        crash_check_t c;
        c.path = folder + "/image.cvl";
        c.images = 0;
        std::string path = folder + "/a.cvl";
        unlink(path.c_str());
        c.s0 = MakeFragmented(path, seed * 31);
        c.s1 = Change(c.s0, seed);
        std::string baseline = ZoneTest_ReadFile(path);
        se_zone_t *zone;
        ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
        ZoneTest_InstallFaults();
        zone_fault.record_fd = zone->file;
        ZoneTest_Apply(zone, c.s1);
        ASSERT_EQ(0, Zone.commit(zone, CHANGE_BUDGET, 0));
        std::vector<zone_op_t> log = zone_fault.log;
        ZoneTest_RemoveFaults();
        Zone.close(zone, 0);

        // Where the slot is written and where it is known to be on disk.
        size_t slot_write = log.size(), slot_synced = log.size();
        for (size_t i = 0; i < log.size(); i++) {
            if (log[i].kind == ZOP_WRITE && log[i].offset >= 20 && log[i].offset < 100) {
                slot_write = i;
            }
        }
        for (size_t i = slot_write; i < log.size(); i++) {
            if (log[i].kind == ZOP_SYNC) {
                slot_synced = i;
                break;
            }
        }
        ASSERT_LT(slot_synced, log.size());
        // Before the slot write, the table and all data were synced.
        ASSERT_EQ(ZOP_SYNC, log[slot_write - 1].kind);

        rng_t rng = {seed};
        for (size_t point = 0; point <= log.size(); point++) {
            std::string durable = baseline;
            size_t last_sync = 0;
            for (size_t i = 0; i < point; i++) {
                if (log[i].kind == ZOP_SYNC) {
                    last_sync = i + 1;
                }
            }
            for (size_t i = 0; i < last_sync; i++) {
                ApplyOp(durable, log[i]);
            }
            std::vector<const zone_op_t *> pending;
            for (size_t i = last_sync; i < point; i++) {
                pending.push_back(&log[i]);
            }
            int must_be = point <= slot_write ? 0 : point > slot_synced ? 1 : -1;
            CheckImage(c, durable, must_be, "unsynced writes lost", point);
            // Subsets of the unsynced operations, in their order and reversed.
            size_t n = pending.size();
            int subsets = n <= 6 ? (1 << n) : 64;
            for (int k = 1; k < subsets; k++) {
                uint32_t mask = n <= 6 ? (uint32_t)k : rng.Next();
                std::string image = durable;
                int reversed = k & 1;
                for (size_t j = 0; j < n; j++) {
                    size_t at = reversed ? n - 1 - j : j;
                    if (mask & (1u << (at % 32))) {
                        ApplyOp(image, *pending[at]);
                    }
                }
                CheckImage(c, image, must_be, "some unsynced writes", point);
            }
            // The last write torn at each 512-byte boundary it crosses.
            if (n > 0 && pending[n - 1]->kind == ZOP_WRITE) {
                const zone_op_t &last = *pending[n - 1];
                std::string before = durable;
                for (size_t j = 0; j + 1 < n; j++) {
                    ApplyOp(before, *pending[j]);
                }
                int64_t end = last.offset + (int64_t)last.bytes.size();
                int64_t step = ((end - last.offset) / 512 / 16 + 1) * 512;
                for (int64_t cut = (last.offset / 512 + 1) * 512; cut < end; cut += step) {
                    std::string image = before;
                    zone_op_t part = {ZOP_WRITE, last.offset, last.bytes.substr(0, (size_t)(cut - last.offset))};
                    ApplyOp(image, part);
                    CheckImage(c, image, must_be, "torn last write", point);
                }
                // A slot write lands whole or not at all within its sector,
                // but a torn slot must still leave the old state.
                if (last.offset >= 20 && last.offset < 100) {
                    for (size_t keep = 1; keep < last.bytes.size(); keep += 7) {
                        std::string image = before;
                        zone_op_t part = {ZOP_WRITE, last.offset, last.bytes.substr(0, keep)};
                        ApplyOp(image, part);
                        CheckImage(c, image, -1, "torn slot", point);
                    }
                }
            }
        }
        EXPECT_GT(c.images, 20);
    }
}

// ---------------------------------------------------------------------------
// A child works on the document until it is killed; the file it leaves must
// open to the last commit it acknowledged or to the one it was making.

namespace {

int EndChild(const char *text) {
    _exit(9);
}

[[noreturn]] void ChildWork(const std::string &path, uint64_t seed, int ack) {
    // An assertion must end the child, not start the program again.
    win_assert_hook = EndChild;
    se_zone_t *zone;
    if (ZoneTest_Open(path, SE_OPEN_CREATE, &zone) != 0) {
        _exit(2);
    }
    // The parent kills only once the file exists (a file killed while being
    // created is not a committed document yet).
    char opened = 'O';
    if (write(ack, &opened, 1) != 1) {
        _exit(4);
    }
    rng_t rng = {seed};
    for (;;) {
        step_t s = NextStep(rng);
        if (ApplyToZone(zone, s) != 0) {
            _exit(3);
        }
        if (s.kind == STEP_COMMIT) {
            char c = 1;
            if (write(ack, &c, 1) != 1) {
                _exit(4);
            }
        }
    }
}

}  // namespace

// Reads one byte from the child; 0 when the child ended or sent nothing for a
// minute (a loaded machine is slow, never that slow).
static int ReadByte(int fd, char *out) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) {
        return 0;
    }
    return read(fd, out, 1) == 1;
}

TEST(ZoneCrash, KilledAtRandomTheDocumentHoldsAnAcknowledgedCommit) {
    std::string path = ZoneTest_Folder("kill") + "/a.cvl";
    unlink(path.c_str());
    zone_state_t start;  // what the file held when the child began
    rng_t timing = {4242};
    int total_acks = 0, awaited_acks = 0, in_flight_found = 0;
    const int ROUNDS = 200;
    for (int round = 0; round < ROUNDS; round++) {
        uint64_t seed = 1000 + round;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            ChildWork(path, seed, fds[1]);
        }
        close(fds[1]);
        // The kill lands at a random point of the work, but only after the
        // file exists and after a chosen number of commits: how far the
        // child gets must not depend on how busy the machine is.
        char c = 0;
        bool started = ReadByte(fds[0], &c) && c == 'O';
        int acks = 0, wait_for = timing.Below(4);
        while (started && acks < wait_for && ReadByte(fds[0], &c)) {
            acks++;
        }
        awaited_acks += wait_for;
        usleep(timing.Below(15000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "round " << round << ": the child never opened the file";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);
        ASSERT_EQ(acks, wait_for) << "round " << round;
        char buffer[256];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
            acks += (int)got;
        }
        close(fds[0]);
        total_acks += acks;

        // The committed states the child's steps lead to.
        std::vector<zone_state_t> commits = {start};
        zone_state_t model = start;
        rng_t rng = {seed};
        while ((int)commits.size() < acks + 2) {
            step_t s = NextStep(rng);
            ApplyToModel(model, s);
            if (s.kind == STEP_COMMIT) {
                commits.push_back(model);
            }
        }
        zone_state_t found;
        ASSERT_EQ(0, ZoneTest_OpenState(path, &found)) << "round " << round;
        ASSERT_TRUE(found == commits[acks] || found == commits[acks + 1])
            << "round " << round << " after " << acks << " acknowledged commits";
        in_flight_found += found == commits[acks + 1] && commits[acks + 1] != commits[acks];
        start = found;
    }
    EXPECT_GE(total_acks, awaited_acks);
    EXPECT_GT(awaited_acks, 0);
    printf("acknowledged commits %d, in-flight commit found %d times\n", total_acks, in_flight_found);
}

// Everything a zone knows that decides what it does next: its slot, its
// extents in file order, which extent each id names, and its statistics.
static std::string ZoneImage(se_zone_t *zone, int32_t ids) {
    std::string image = "generation " + std::to_string(zone->generation) + " slot " +
                        std::to_string(zone->current_slot) + "\n";
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        char digest[41];
        for (int i = 0; i < 20; i++) {
            snprintf(digest + 2 * i, 3, "%02x", e->digest[i]);
        }
        image += std::to_string(e->offset) + "+" + std::to_string(e->size) + " " + digest + " refs " +
                 std::to_string(e->refs) + "\n";
    }
    for (int32_t id = 0; id < ids; id++) {
        if (Zone.in_use(zone, id)) {
            image += "id " + std::to_string(id) + " at " + std::to_string(zone->blob_table[id]->offset) + "\n";
        }
    }
    char info[512];
    Zone.info(zone, sizeof(info), info);
    return image + info;
}

// Closes the zone; a fresh open of its file must give every blob it held.
static void CloseAndExpectTheFileHoldsIt(se_zone_t *zone, const std::string &path) {
    zone_state_t expected = ZoneTest_State(zone);
    Zone.close(zone, 0);
    zone_state_t found;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &found));
    EXPECT_EQ(expected, found);
}

// A commit keeps its state in memory instead of reading the file back, so
// after every commit (also one retried after a failure) the zone must be
// what a fresh open of its file gives, and go on exactly as that would.
TEST(ZoneFaults, TheStateAfterACommitEqualsAFreshOpenOfTheFile) {
    std::string folder = ZoneTest_Folder("fresh");
    std::string path = folder + "/a.cvl", copy = folder + "/copy.cvl";
    MakeFragmented(path, 13);
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
    rng_t rng = {77};
    int commits = 0, retried = 0;
    while (commits < 60) {
        step_t s = NextStep(rng);
        if (s.kind == STEP_COMMIT && rng.Below(4) == 0) {
            // A failed table, sync or slot write first; the retry succeeds.
            ZoneTest_InstallFaults();
            zone_fault.fail_at = 1 + rng.Below(3);
            zone_fault.fail_errno = ENOSPC;
            EXPECT_NE(0, Zone.commit(zone, s.budget, 0));
            ZoneTest_RemoveFaults();
            retried++;
        }
        ASSERT_EQ(0, ApplyToZone(zone, s));
        if (s.kind != STEP_COMMIT) {
            continue;
        }
        commits++;
        ZoneTest_WriteFile(copy, ZoneTest_ReadFile(path));
        se_zone_t *fresh;
        ASSERT_EQ(0, ZoneTest_Open(copy, 0, &fresh));
        ASSERT_EQ(ZoneImage(fresh, 64), ZoneImage(zone, 64)) << "commit " << commits;
        // The same next steps on both: new content goes into the same gap,
        // a repeated content finds its extent, the vacuum moves the same.
        step_t next[3] = {NextStep(rng), NextStep(rng), {STEP_COMMIT, 0, "", rng.Below(3)}};
        zone_state_t now = ZoneTest_State(zone);
        next[1] = {STEP_WRITE, 41, now.empty() ? std::string("x") : now.begin()->second, 0};
        for (const step_t &n : next) {
            ASSERT_EQ(0, ApplyToZone(fresh, n));
        }
        ASSERT_EQ(0, ApplyToZone(zone, next[0]));
        ASSERT_EQ(0, ApplyToZone(zone, next[1]));
        // The main zone commits the same step too, so both files still agree.
        ASSERT_EQ(0, ApplyToZone(zone, next[2]));
        EXPECT_EQ(ZoneImage(fresh, 64), ZoneImage(zone, 64)) << "after commit " << commits;
        Zone.close(fresh, 1);
    }
    EXPECT_GT(retried, 0);
    CloseAndExpectTheFileHoldsIt(zone, path);
}

// In order, the gaps the free-space index holds, each node's largest gap
// checked on the way.
static int64_t IndexGaps(const se_extent_t *n, std::vector<std::pair<int64_t, int64_t>> &out) {
    if (!n) {
        return 0;
    }
    int64_t left = IndexGaps(n->gap_left, out);
    out.push_back({n->offset + n->size, n->gap});
    int64_t right = IndexGaps(n->gap_right, out);
    int64_t largest = std::max(n->gap, std::max(left, right));
    EXPECT_EQ(largest, n->gap_max) << "node at " << n->offset;
    return largest;
}

// The index holds exactly the free space between the extents of the list
// (those of the committed state and those written since), which never
// overlap one another.
static void ExpectIndexMatchesList(se_zone_t *zone, int step) {
    std::vector<std::pair<int64_t, int64_t>> gaps, indexed;
    const se_extent_t *head = &zone->extents;
    for (const se_extent_t *e = head; e->next != head; e = e->next) {
        int64_t end = e->offset + e->size;
        ASSERT_LE(end, e->next->offset) << "step " << step;
        if (e->next->offset > end) {
            gaps.push_back({end, e->next->offset - end});
        }
    }
    IndexGaps(zone->gaps, indexed);
    ASSERT_EQ(gaps, indexed) << "step " << step;
}

// Many ids, shared and empty contents, bursts that rewrite most ids, failed
// commits and every vacuum budget: after each step the free-space index
// follows the list, and after each commit the zone is what a fresh open of
// its file gives (which also checks every entry of the kept table).
TEST(ZoneFaults, TheFreeSpaceIndexAndTheKeptTableFollowEveryChange) {
    std::string folder = ZoneTest_Folder("index");
    std::string path = folder + "/a.cvl", copy = folder + "/copy.cvl";
    const int32_t ids = 300;
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    rng_t rng = {2024};
    int commits = 0, rewrites = 0;
    for (int step = 0; commits < 120; step++) {
        int r = rng.Below(100);
        if (r < 55) {
            int32_t id = rng.Below(ids);
            int shared = rng.Below(5) == 0;
            uint64_t seed = shared ? 7000 + rng.Below(8) : rng.Next();
            int size = shared ? (int)(seed - 7000) * 700 : 1 + rng.Below(6000);
            std::string blob = ZoneTest_Blob(seed, size);
            ASSERT_EQ(0, Zone.write(zone, id, (int32_t)blob.size(), blob.data()));
        } else if (r < 80) {
            Zone.remove(zone, rng.Below(ids));
        } else if (r < 82) {
            // Right after a commit, every id changes at once: more than
            // the kept table follows entry by entry.
            ASSERT_EQ(0, Zone.commit(zone, 0, 0));
            for (int32_t id = 0; id < ids; id++) {
                if (Zone.in_use(zone, id)) {
                    std::string blob = ZoneTest_Blob(rng.Next(), 1 + rng.Below(3000));
                    ASSERT_EQ(0, Zone.write(zone, id, (int32_t)blob.size(), blob.data()));
                }
            }
            rewrites++;
        } else {
            static const int budgets[] = {0, 1, 3, 25, 1000};
            int budget = budgets[rng.Below(5)];
            if (rng.Below(5) == 0) {
                ZoneTest_InstallFaults();
                zone_fault.fail_at = 1 + rng.Below(4);
                zone_fault.fail_errno = EIO;
                Zone.commit(zone, budget, 0);
                ZoneTest_RemoveFaults();
                ExpectIndexMatchesList(zone, step);
            }
            ASSERT_EQ(0, Zone.commit(zone, budget, 0)) << "step " << step;
            commits++;
            ZoneTest_WriteFile(copy, ZoneTest_ReadFile(path));
            se_zone_t *fresh;
            ASSERT_EQ(0, ZoneTest_Open(copy, 0, &fresh));
            ASSERT_EQ(ZoneImage(fresh, ids), ZoneImage(zone, ids)) << "step " << step;
            ExpectIndexMatchesList(fresh, step);
            Zone.close(fresh, 1);
        }
        ExpectIndexMatchesList(zone, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(rewrites, 0);
    CloseAndExpectTheFileHoldsIt(zone, path);
}
