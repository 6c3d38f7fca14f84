// The container format, its edge cases, damaged files, copy and rename.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "server/storage/se_zone.h"
#include "tests/server/zone_fixture.h"
#include "utilities/hash.h"
#include "utilities/print.h"
#include "win/win_misc.h"

// Exercises the zone storage on real files: blobs are written under integer ids, committed,
// reopened, and compared both as a map from id to bytes and as raw file bytes. The byte helpers
// read and rewrite header slots and the table, so the tests can check the layout apart from the
// zone code and turn a good document into damaged ones. MakeDocument and GappedZone supply the
// starting files, and the sharing, copy and rename tests add child processes that try to open a
// file or hold it locked. An open zone keeps its file locked, so a test closes it before reopening
// the path, or opens a copy instead.
static std::string Hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps both indexes within 0 to 15. With a signed char, a byte such as 0x84
    // would be negative and its shift would index before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

static std::string Unhex(const std::string &hex) {
    std::string out;
    // Takes two digits per byte; the bound i + 1 drops an odd last digit. A pair that does not
    // start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    }
    return out;
}

// Writes the low byte first, so 100 becomes 64 00 00 00 in hex. The bytes must already exist in
// the string, since indexing does not grow it. The cast to unsigned gives negative values their
// two's complement bytes: -1 becomes four bytes of ff.
static void PutI32(std::string &bytes, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) {
        bytes[at + i] = (char)((uint32_t)v >> (8 * i));
    }
}

static void PutI64(std::string &bytes, size_t at, int64_t v) {
    for (int i = 0; i < 8; i++) {
        bytes[at + i] = (char)((uint64_t)v >> (8 * i));
    }
}

// Reads from the highest byte down, undoing PutI32. The cast to unsigned char stops a byte of 0x80
// or more from being sign-extended over the bits already gathered.
static int32_t GetI32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) {
        v = (v << 8) | (unsigned char)bytes[at + i];
    }
    return (int32_t)v;
}

// Joins two 32-bit halves, low half first. Each half goes through uint32_t before it is widened;
// otherwise a low half with its top bit set would extend its sign and fill the high half with
// ones.
static int64_t GetI64(const std::string &bytes, size_t at) {
    return (int64_t)((uint64_t)(uint32_t)GetI32(bytes, at) | ((uint64_t)(uint32_t)GetI32(bytes, at + 4) << 32));
}

// Rewrites a header slot with a valid digest.
static void PutSlot(std::string &file, int slot, int64_t generation, int64_t offset, int32_t size) {
    // Slot 0 starts at byte 20 and slot 1 at byte 60. Within a slot lie the generation at 0, the
    // offset at 8, the size at 16 and the digest at 20.
    size_t at = 20 + 40 * slot;
    PutI64(file, at, generation);
    PutI64(file, at + 8, offset);
    PutI32(file, at + 16, size);
    uint8_t digest[20];
    // The digest covers the 20 bytes of the three fields, so it has to be computed after they are
    // written. That lets a test plant a bad offset or size that passes the digest check and
    // reaches the checks behind it.
    SHA1_Hash(digest, file.data() + at, 20);
    file.replace(at + 20, 20, std::string((const char *)digest, 20));
}

// The three fields a slot's digest covers. The digest itself is left out, so nothing read through
// this type has been verified.
struct slot_t {
    int64_t generation, offset;
    int32_t size;
};

static slot_t GetSlot(const std::string &file, int slot) {
    size_t at = 20 + 40 * slot;
    return {GetI64(file, at), GetI64(file, at + 8), GetI32(file, at + 16)};
}

// Picks the slot with the greater generation, and slot 0 when they are equal. It does not look at
// the digests, so on a damaged file its answer can differ from the slot the zone chooses.
static int CurrentSlot(const std::string &file) {
    return GetSlot(file, 1).generation > GetSlot(file, 0).generation ? 1 : 0;
}

// A committed file with a few blobs, two of them equal.
static std::string MakeDocument(const std::string &path, zone_state_t *out_state) {
    se_zone_t *zone;
    // EXPECT is used here because the ASSERT macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    zone_state_t state;
    state[0] = ZoneTest_Blob(1, 300);
    state[3] = ZoneTest_Blob(2, 1000);
    state[4] = ZoneTest_Blob(1, 300);
    state[7] = ZoneTest_Blob(3, 50);
    ZoneTest_Apply(zone, state);
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    // The zone is closed before the bytes are read, so callers get the file as it is left on disk
    // and can open the path again at once.
    Zone.close(zone, 0);
    if (out_state) {
        *out_state = state;
    }
    return ZoneTest_ReadFile(path);
}

TEST(ZoneFormat, NewFileIsTheFixed140Bytes) {
    std::string path = ZoneTest_Folder("new") + "/a.cvl";
    se_zone_t *zone;
    // Both fields start as 7, so the checks below pass only if the open really writes them.
    se_open_result_t result = {7, 7};
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone, &result));
    EXPECT_EQ(1, result.is_new);
    EXPECT_EQ(0, result.reserved);
    // A new file starts with slot 1 current at generation 1. The first commit therefore goes to
    // slot 0 with generation 2, which the commit test below relies on.
    EXPECT_EQ(1, zone->current_slot);
    EXPECT_EQ(1, zone->generation);
    Zone.close(zone, 0);
    std::string expected = Unhex(
        "43766c207a6f6e6520666f726d617420310000000000000000000000000000000000000000000000"
        "6768033e216468247bd031a0a2d9876d79818f8f0100000000000000640000000000000028000000"
        "840a2bd1f99eb834be8767dd59ceffcaeb07a8dc");
    // The header is 20 + 2 * 40 = 100 bytes, and slot 1 points at byte 100 with size 40. These 40
    // zero bytes are that empty table, which brings the file to 140 bytes.
    expected += std::string(40, '\0');
    EXPECT_EQ(Hex(expected), Hex(ZoneTest_ReadFile(path)));

    // Without the create flag a missing file is not made.
    std::string missing = ZoneTest_Folder("new") + "/missing.cvl";
    EXPECT_EQ(ERR_COULD_NOT_OPEN_FILE, ZoneTest_Open(missing, 0, &zone));
    EXPECT_NE(0, access(missing.c_str(), F_OK));
    // An existing document reopens as not new and keeps its bytes.
    std::string doc = ZoneTest_Folder("new") + "/doc.cvl";
    std::string bytes = MakeDocument(doc, nullptr);
    // The create flag on an existing document must open it rather than start it afresh. Comparing
    // the bytes after the close also shows that opening and closing without a commit leaves the
    // file as it was.
    ASSERT_EQ(0, ZoneTest_Open(doc, SE_OPEN_CREATE, &zone, &result));
    EXPECT_EQ(0, result.is_new);
    Zone.close(zone, 0);
    EXPECT_EQ(bytes, ZoneTest_ReadFile(doc));
}

TEST(ZoneFormat, CommitWritesTableSortedByIdAndOtherSlot) {
    std::string path = ZoneTest_Folder("toc") + "/a.cvl";
    zone_state_t state;
    std::string file = MakeDocument(path, &state);
    slot_t slot = GetSlot(file, CurrentSlot(file));
    EXPECT_EQ(0, CurrentSlot(file));
    EXPECT_EQ(2, slot.generation);
    // A table takes 40 bytes plus 40 for each blob id, here 200 for four ids. Ids 0 and 4 share
    // their bytes but still have an entry each.
    ASSERT_EQ(40 + 40 * 4, slot.size);
    ASSERT_LE(slot.offset + slot.size, (int64_t)file.size());
    EXPECT_EQ(4, GetI32(file, slot.offset + 36));
    int32_t ids[4] = {0, 3, 4, 7};
    for (int i = 0; i < 4; i++) {
        // Entries are 36 bytes apart and start 40 bytes into the table: id at 0, size at 4, offset
        // at 8 and digest at 16. The offset counts from the start of the file, not from the table.
        size_t at = slot.offset + 40 + 36 * i;
        EXPECT_EQ(ids[i], GetI32(file, at));
        EXPECT_EQ((int32_t)state[ids[i]].size(), GetI32(file, at + 4));
        int64_t offset = GetI64(file, at + 8);
        EXPECT_EQ(state[ids[i]], file.substr(offset, state[ids[i]].size()));
        uint8_t digest[20];
        SHA1_Hash(digest, state[ids[i]].data(), state[ids[i]].size());
        EXPECT_EQ(std::string((const char *)digest, 20), file.substr(at + 16, 20));
    }
    // Equal contents share one extent.
    EXPECT_EQ(GetI64(file, slot.offset + 40 + 8), GetI64(file, slot.offset + 40 + 36 * 2 + 8));
    // The entries end at 40 + 36 * 4 = 184, while the table is 200 bytes long. The 16 bytes left
    // over, four for each entry, must be zero.
    EXPECT_EQ(std::string(16, '\0'), file.substr(slot.offset + 40 + 36 * 4, 16));
    // The file ends at the last extent.
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneEdges, EqualContentsUnderTwoIdsAddOneExtent) {
    std::string path = ZoneTest_Folder("dedup") + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    std::string blob = ZoneTest_Blob(9, 5000);
    se_zone_stats_t before, after;
    SE_ZoneStats(zone, &before);
    ASSERT_EQ(0, Zone.write(zone, 1, (int32_t)blob.size(), blob.data()));
    ASSERT_EQ(0, Zone.write(zone, 2, (int32_t)blob.size(), blob.data()));
    SE_ZoneStats(zone, &after);
    // The counts are taken before any commit, so the second write itself has to find the equal
    // contents and reuse the extent.
    EXPECT_EQ(before.used_blocks + 1, after.used_blocks);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    // This compares pointers: both ids refer to the same extent object, not to two extents with
    // equal fields. The check after the reopen asks the same of the table as it is rebuilt from
    // the file.
    EXPECT_EQ(zone->blob_table[1], zone->blob_table[2]);
    Zone.close(zone, 0);
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
    EXPECT_EQ(zone->blob_table[1], zone->blob_table[2]);
    zone_state_t state = ZoneTest_State(zone);
    EXPECT_EQ(blob, state[1]);
    EXPECT_EQ(blob, state[2]);
    Zone.close(zone, 0);
}

TEST(ZoneEdges, DeletingTheLastExtentShrinksTheFile) {
    std::string path = ZoneTest_Folder("shrink") + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    std::string small = ZoneTest_Blob(1, 100), big = ZoneTest_Blob(2, 20000);
    ASSERT_EQ(0, Zone.write(zone, 0, (int32_t)small.size(), small.data()));
    ASSERT_EQ(0, Zone.write(zone, 1, (int32_t)big.size(), big.data()));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    int64_t grown = (int64_t)ZoneTest_ReadFile(path).size();
    ASSERT_EQ(0, Zone.remove(zone, 1));
    EXPECT_EQ(0, Zone.in_use(zone, 1));
    // The first commit's table cannot go into the blob's space (it is still
    // part of the committed state); the next one can, and the file is cut
    // back after it.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(0, Zone.commit(zone, 0, 0));
        int64_t end = 0;
        // The extents form a ring closed by the list head inside the zone, so the walk stops on
        // coming back to the head. The end is taken from the last node visited, which relies on
        // the list being in order of offset.
        for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
            end = e->offset + e->size;
        }
        EXPECT_EQ(end, (int64_t)ZoneTest_ReadFile(path).size());
    }
    std::string file = ZoneTest_ReadFile(path);
    // The removed blob had 20000 bytes. Asking for a cut of more than 19000 leaves some room for
    // tables that now lie elsewhere.
    EXPECT_LT((int64_t)file.size(), grown - 19000);
    Zone.close(zone, 0);
    zone_state_t state;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &state));
    EXPECT_EQ((zone_state_t{{0, small}}), state);
}

// An empty blob takes no space at the start of the data, where another blob
// may start too: the file still opens, to both blobs.
TEST(ZoneEdges, AnEmptyBlobWhereAnotherBlobStartsReopens) {
    std::string path = ZoneTest_Folder("empty") + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    zone_state_t state;
    state[3] = ZoneTest_Blob(1, 300);
    ZoneTest_Apply(zone, state);
    // Two commits free the first table's 40 bytes at the start of the data.
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    // This blob has exactly the 40 bytes of the freed first table, so it fills that hole, and the
    // empty blob can be placed at the same offset.
    state[1] = ZoneTest_Blob(2, 40);
    state[2] = "";
    ZoneTest_Apply(zone, state);
    // These two checks make sure the layout under test really came about. If placement changed and
    // the blobs landed elsewhere, the reopen below would pass without having met two extents with
    // one offset.
    ASSERT_EQ(SE_ZONE_DATA_OFFSET, zone->blob_table[1]->offset);
    ASSERT_EQ(SE_ZONE_DATA_OFFSET, zone->blob_table[2]->offset);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &back));
    EXPECT_EQ(state, back);
}

// Builds a file with a gap near the start and returns the zone open on it.
static se_zone_t *GappedZone(const std::string &path, zone_state_t *state) {
    se_zone_t *zone;
    EXPECT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    // The last blob is small enough to fit the hole that deleting blob 1 opens.
    for (int i = 0; i < 6; i++) {
        (*state)[i] = ZoneTest_Blob(100 + i, i == 5 ? 500 : 1000 + 100 * i);
    }
    // The blobs have 1000, 1100, 1200, 1300, 1400 and 500 bytes. Removing id 1 opens a hole of
    // 1100 bytes, which can hold only the 500 of id 5 out of those that lie after it.
    ZoneTest_Apply(zone, *state);
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.remove(zone, 1);
    // The expected state drops the id together with the zone, so callers can compare the two
    // directly.
    state->erase(1);
    // The hole counts as free only once a commit without blob 1 is on disk; until then the
    // committed table still names it. The zone is returned open, and the caller has to close it.
    EXPECT_EQ(0, Zone.commit(zone, 0, 0));
    return zone;
}

// Tables of one size alternate between two places at the end of the file:
// the space the previous table leaves stays for the next one, so steady
// commits stop changing the file's size; closing cuts that space.
TEST(ZoneEdges, SteadyCommitsKeepTheFileSizeAndCloseCutsTheSpareTail) {
    std::string path = ZoneTest_Folder("tail") + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    zone_state_t state;
    for (int32_t id = 0; id < 200; id++) {
        state[id] = ZoneTest_Blob((uint64_t)id + 1, 300);
    }
    ZoneTest_Apply(zone, state);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    std::vector<int64_t> sizes;
    for (int round = 0; round < 12; round++) {
        // Steps of 37 modulo 200 give 0, 37, 74, 111, 148, 185, 22 and so on, twelve different ids
        // spread over the file.
        int32_t id = (round * 37) % 200;
        // Seeds from 1000 up do not repeat the seeds 1 to 200 used above, so the new contents are
        // not meant to share an old extent. Keeping the size at 300 means a replaced blob's space
        // suits a later one.
        state[id] = ZoneTest_Blob(1000 + (uint64_t)round, 300);
        ASSERT_EQ(0, Zone.write(zone, id, (int32_t)state[id].size(), state[id].data()));
        ASSERT_EQ(0, Zone.commit(zone, 0, 0));
        std::string file = ZoneTest_ReadFile(path);
        sizes.push_back((int64_t)file.size());
        // The open file is locked: a copy shows what a fresh open reads.
        ZoneTest_WriteFile(path + ".copy", file);
        zone_state_t back;
        ASSERT_EQ(0, ZoneTest_OpenState(path + ".copy", &back)) << round;
        EXPECT_EQ(state, back) << round;
    }
    // After the first rounds settle, the size no longer moves.
    for (size_t i = 4; i < sizes.size(); i++) {
        // Four rounds are allowed for settling; each later size is held to that of round 3.
        EXPECT_EQ(sizes[3], sizes[i]) << i;
    }
    // The end of the last extent is worked out while the zone is open, because the list belongs to
    // the zone and the file size after the close is compared with it.
    int64_t end = 0;
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        end = e->offset + e->size;
    }
    // A table for 200 ids takes 8040 bytes. Before the close the file must reach past the last
    // extent, but by no more than two tables, 16080 bytes.
    int64_t table = 40 + 40 * 200;
    EXPECT_GT(sizes.back(), end);
    EXPECT_LE(sizes.back(), end + 2 * table);
    Zone.close(zone, 0);
    EXPECT_EQ(end, (int64_t)ZoneTest_ReadFile(path).size());
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneEdges, VacuumBudgetZeroMovesNothingAndOneMovesTheLastBlob) {
    std::string folder = ZoneTest_Folder("vacuum");
    zone_state_t state;
    se_zone_t *zone = GappedZone(folder + "/a.cvl", &state);
    std::map<int32_t, int64_t> before;
    for (auto &kv : state) {
        // The offsets are noted after GappedZone has committed, so the next commit, with a budget
        // of 0, is the only thing that could have moved a blob before the comparison.
        before[kv.first] = zone->blob_table[kv.first]->offset;
    }
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    for (auto &kv : state) {
        EXPECT_EQ(before[kv.first], zone->blob_table[kv.first]->offset) << kv.first;
    }
    // The blob at the greatest offset moves into the first gap that holds it.
    int32_t last = -1;
    int64_t last_offset = -1;
    // Looks up the blob with the greatest offset instead of naming an id, so the test does not
    // depend on how the blobs were placed.
    for (auto &kv : state) {
        if (zone->blob_table[kv.first]->offset > last_offset) {
            last_offset = zone->blob_table[kv.first]->offset;
            last = kv.first;
        }
    }
    // A budget of 1 allows one move. The blob must end up at a lower offset, and the loop below
    // checks that no other blob went with it.
    ASSERT_EQ(0, Zone.commit(zone, 1, 0));
    EXPECT_LT(zone->blob_table[last]->offset, last_offset);
    for (auto &kv : state) {
        if (kv.first != last) {
            EXPECT_EQ(before[kv.first], zone->blob_table[kv.first]->offset) << kv.first;
        }
    }
    EXPECT_EQ(state, ZoneTest_State(zone));
    // A second run finds no gap that holds the new last blob before it.
    std::map<int32_t, int64_t> now;
    for (auto &kv : state) {
        now[kv.first] = zone->blob_table[kv.first]->offset;
    }
    // Even with a large budget the commit must come to an end and keep the contents, both in the
    // open zone and after a reopen.
    ASSERT_EQ(0, Zone.commit(zone, 1000, 0));
    EXPECT_EQ(state, ZoneTest_State(zone));
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/a.cvl", &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneEdges, ReadErrorsAndIds) {
    std::string path = ZoneTest_Folder("read") + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    int32_t size;
    void *bytes;
    EXPECT_EQ(ERR_INVALID_BLOB_ID, Zone.read(zone, -1, &size, &bytes));
    // An id that could exist but holds nothing gives a different error from one out of range. That
    // covers 1000000 as well, which lies far beyond the present table and must not be used as an
    // index into it.
    EXPECT_EQ(ERR_COULD_NOT_FIND_BLOB, Zone.read(zone, 0, &size, &bytes));
    EXPECT_EQ(ERR_COULD_NOT_FIND_BLOB, Zone.read(zone, 1000000, &size, &bytes));
    EXPECT_EQ(ERR_INVALID_BLOB_ID, Zone.write(zone, -3, 1, "x"));
    EXPECT_EQ(ERR_INVALID_BLOB_ID, Zone.write(zone, SV_MAX_BLOB_ID + 1, 1, "x"));
    EXPECT_NE(0, Zone.write(zone, 1, -5, "x"));
    // Removing an id that is negative or holds nothing counts as success, so a caller need not ask
    // in_use first.
    EXPECT_EQ(0, Zone.remove(zone, -1));
    EXPECT_EQ(0, Zone.remove(zone, 99999));
    EXPECT_EQ(0, Zone.in_use(zone, -1));
    // An empty blob reads as no bytes.
    ASSERT_EQ(0, Zone.write(zone, 5, 0, nullptr));
    ASSERT_EQ(0, Zone.read(zone, 5, &size, &bytes));
    EXPECT_EQ(0, size);
    // The buffer that read hands out goes back through Zone.free, for an empty blob too.
    Zone.free(zone, bytes);
    EXPECT_EQ(64, zone->blob_table_size);
    // Id 200 does not fit in 64 places, so the write has to enlarge the table first; it ends up
    // with 256.
    ASSERT_EQ(0, Zone.write(zone, 200, 3, "abc"));
    EXPECT_EQ(256, zone->blob_table_size);
    // A blob whose bytes someone else cut from the file reads short: that
    // blob is damaged, and the zone goes on for the others.
    ASSERT_EQ(0, Zone.write(zone, 6, 3000, ZoneTest_Blob(5, 3000).data()));
    // Leaves 10 of the blob's 3000 bytes in the file. The zone's own records still give the full
    // size, so only the read can notice.
    ASSERT_EQ(0, ftruncate(zone->file, zone->blob_table[6]->offset + 10));
    EXPECT_EQ(ERR_FILE_IS_CORRUPT, Zone.read(zone, 6, &size, &bytes));
    ASSERT_EQ(0, Zone.read(zone, 5, &size, &bytes));
    Zone.free(zone, bytes);
    // Cut by someone else, the file is no longer the zone's to delete.
    Zone.close(zone, 1);
    EXPECT_EQ(0, access(path.c_str(), F_OK));
}

TEST(ZoneEdges, StatAndInfo) {
    std::string path = ZoneTest_Folder("info") + "/a.cvl";
    zone_state_t state;
    se_zone_t *zone = GappedZone(path, &state);
    int32_t size, free_size;
    ASSERT_EQ(0, Zone.stat(zone, &size, &free_size));
    int64_t file_size = (int64_t)ZoneTest_ReadFile(path).size();
    int64_t used = 0;
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        used += e->size;
    }
    // Both figures are whole units of 1024 bytes, rounded down. The free figure is rounded after
    // the subtraction, so it need not equal the difference of two rounded sizes.
    EXPECT_EQ(file_size / 1024, size);
    EXPECT_EQ((file_size - used) / 1024, free_size);
    se_zone_stats_t s;
    SE_ZoneStats(zone, &s);
    // Free: the first table (40 bytes), the hole of blob 1 and the space of
    // the table before the last; no slack after a commit.
    EXPECT_EQ(6, s.used_blocks);  // five blobs and the table
    // The hole of blob 1 has 1000 + 100 * 1 = 1100 bytes and is the greatest; the first table's 40
    // bytes are the least. The six-entry table took 40 + 40 * 6 = 280 bytes and lies between them.
    EXPECT_EQ(3, s.free_blocks);
    EXPECT_EQ(1100, s.max_free);
    EXPECT_EQ(40, s.min_free);
    EXPECT_EQ(0, s.slack);
    char text[1024];
    ASSERT_EQ(0, Zone.info(zone, sizeof(text), text));
    char expected[1024];
    // The text divides the already rounded 1024-byte units by 1000 to get MB, so the expected
    // string has to round in the same order. The percentage is guarded because a file under 1024
    // bytes has size 0.
    snprintf(expected, sizeof(expected),
             "             Type: Zone\n"
             "             Size: %.2f MB\n"
             "           Vacuum: %.2f MB (%.1f%%)\n"
             "      Slack Space: 0.00 MB\n"
             "    # Used Blocks: 6\n"
             "    # Free Blocks: 3\n"
             "   Max Free Block: 1100 bytes\n"
             "   Avg Free Block: %.0f bytes\n"
             "   Min Free Block: 40 bytes\n",
             (double)(file_size / 1024) / 1000.0, free_size / 1000.0, size < 1 ? 0.0 : 100.0 * free_size / size,
             (double)(file_size - used) / 3);
    EXPECT_STREQ(expected, text);
    // The text stays within the capacity.
    char small[40];
    // Filling the buffer first makes a write past the capacity visible. A capacity of 30 includes
    // the terminator: 29 characters, the zero at index 29, and index 30 still holding x.
    memset(small, 'x', sizeof(small));
    ASSERT_EQ(0, Zone.info(zone, 30, small));
    EXPECT_EQ(29u, strlen(small));
    EXPECT_EQ('x', small[30]);
    Zone.close(zone, 0);
}

TEST(ZoneEdges, WriteErrorsMapByName) {
    // Pairs each errno with the code callers get. An errno of 0 gives -1009, the same as EIO, so a
    // failed call that left no errno is still reported as an error and not as success.
    struct {
        int error_number, code;
    } cases[] = {
        {ENOSPC, -1054}, {ENOENT, -1029}, {E2BIG, -1020}, {ENOEXEC, -1030}, {EBADF, -1022},  {ECHILD, -1018},
        {EAGAIN, -1019}, {ENOMEM, -1031}, {EACCES, -1021}, {EEXIST, -1025}, {EXDEV, -1034},  {EINVAL, -1027},
        {EMFILE, -1028}, {EDOM, -1024},   {ERANGE, -1033}, {EDEADLOCK, -1023}, {EILSEQ, -1026}, {EIO, -1009},
        {0, -1009},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.code, SE_ZoneErrnoToError(c.error_number)) << c.error_number;
    }
}

// ---------------------------------------------------------------------------
// Damaged files

// A failed allocation is an assertion report; in the child it must end the
// child, not start the program again.
static int EndChild(const char *text) {
    // _exit leaves at once, without the exit handlers inherited from the parent. Status 9 differs
    // from the 0 that the callers expect, so a reported assertion fails the test.
    _exit(9);
}

// Runs f in a forked child and returns its result as the exit status, so f should return small
// numbers, with 0 for success. The hook and any limits set in the child do not touch the parent. A
// child ended by a signal gives 255.
template <typename F> static int InChildForDamage(F f) {
    pid_t pid = fork();
    if (pid == 0) {
        win_assert_hook = EndChild;
        // With exit instead, the child would run the test program's exit handlers and could write
        // out buffered output a second time.
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Damage that refuses the file gives its code; damage inside the table the
// sound slot names costs only the entries it touched: the file opens with
// the ids `opens` lists (of MakeDocument's 0, 3, 4 and 7), kept as it is.
struct damage_t {
    const char *name;
    // Changes the file image in place. The functions capture nothing, so they convert to a plain
    // pointer, and they find their targets through TocAt in the image they are given.
    void (*apply)(std::string &file);
    int error;
    // Read only when the open succeeds, so the cases that expect an error leave it empty.
    std::vector<int32_t> opens;
};

// Takes the table's place from the current slot, so it follows any change made to that slot. A
// case that edits both the table and its slot therefore writes the table first.
static size_t TocAt(const std::string &file) {
    return (size_t)GetSlot(file, CurrentSlot(file)).offset;
}

// Keeps the generation and renews the digest, so the slot remains current and valid while its
// offset or size is wrong.
static void SetCurrentSlot(std::string &file, int64_t offset, int32_t size) {
    int slot = CurrentSlot(file);
    PutSlot(file, slot, GetSlot(file, slot).generation, offset, size);
}

// In the good document the entries are for ids 0, 3, 4 and 7, in that order. TocAt + 40 + 36 is
// thus the entry of id 3, with its size 4 bytes in and its offset 8 bytes in. Ids 0 and 4 name the
// same extent, so a wrong offset for 4 costs that id and leaves 0 readable.
static const damage_t damages[] = {
    // With their table whole, damaged slots leave it to be opened (kept as
    // it is); without it there is nothing to open.
    {"both slots and the table damaged",
     [](std::string &f) {
         // Bytes 25 and 65 are the sixth bytes of the two generations. Flipping the same bit in
         // both breaks each digest but keeps generation 2 above 1, so TocAt still finds the table
         // to zero on the next line.
         f[25] ^= 1;
         f[65] ^= 1;
         std::fill(f.begin() + (long)TocAt(f), f.begin() + (long)TocAt(f) + 40 + 40 * 4, 0);
     },
     ERR_FILE_IS_CORRUPT_1},
    {"equal generations", [](std::string &f) { PutSlot(f, 1, GetSlot(f, 0).generation, 100, 40); },
     ERR_FILE_IS_CORRUPT_1},
    {"cut inside the header", [](std::string &f) { f.resize(50); }, ERR_FILE_IS_CORRUPT_1},
    {"empty file", [](std::string &f) { f.clear(); }, ERR_FILE_IS_CORRUPT_1},
    {"table smaller than 40", [](std::string &f) { SetCurrentSlot(f, TocAt(f), 39); }, ERR_FILE_IS_CORRUPT_2},
    {"table size below 40 + 40 n", [](std::string &f) { SetCurrentSlot(f, TocAt(f), 40 + 40 * 4 - 1); },
     ERR_FILE_IS_CORRUPT_2},
    {"table size above 40 + 40 n", [](std::string &f) { SetCurrentSlot(f, TocAt(f), 40 + 40 * 4 + 40); },
     ERR_FILE_IS_CORRUPT_2},
    {"table zeroed", [](std::string &f) { std::fill(f.begin() + TocAt(f), f.begin() + TocAt(f) + 40 + 40 * 4, 0); },
     ERR_FILE_IS_CORRUPT_2},
    {"table offset beyond the file", [](std::string &f) { SetCurrentSlot(f, 1 << 30, 200); }, ERR_FILE_IS_CORRUPT_2},
    {"table offset negative", [](std::string &f) { SetCurrentSlot(f, -4000000000000ll, 200); },
     ERR_FILE_IS_CORRUPT_2},
    {"table offset in the header", [](std::string &f) { SetCurrentSlot(f, 20, 200); }, ERR_FILE_IS_CORRUPT_2},
    {"negative count", [](std::string &f) { PutI32(f, TocAt(f) + 36, -1); }, 0, {0, 3, 4, 7}},
    {"huge count", [](std::string &f) { PutI32(f, TocAt(f) + 36, INT32_MAX); }, 0, {0, 3, 4, 7}},
    {"count that overflows 32 bits",
     [](std::string &f) {
         PutI32(f, TocAt(f) + 36, 53687092);  // 40 x n wraps to a small number in 32 bits
         // Worked out in 64 bits, the table would need 40 + 40 * 53687092 = 2147483720 bytes, 73
         // more than INT32_MAX. Even the largest size a slot can state is too small for this
         // count.
         SetCurrentSlot(f, TocAt(f), INT32_MAX);
     },
     ERR_FILE_IS_CORRUPT_2},
    {"count within size but entries beyond the file",
     [](std::string &f) {
         PutI32(f, TocAt(f) + 36, 50000000);
         // 40 + 40 * 50000000 is exactly 2000000040, so count and slot size agree with each other.
         // Only a comparison with the real length of the file can refuse this one.
         SetCurrentSlot(f, TocAt(f), 2000000040);
     },
     ERR_FILE_IS_CORRUPT_2},
    {"negative id", [](std::string &f) { PutI32(f, TocAt(f) + 40, -7); }, 0, {3, 4, 7}},
    {"huge id", [](std::string &f) { PutI32(f, TocAt(f) + 40 + 36, INT32_MAX); }, 0, {0, 4, 7}},
    {"id named twice", [](std::string &f) { PutI32(f, TocAt(f) + 40 + 36, 0); }, 0, {0, 4, 7}},
    {"same digest at another offset", [](std::string &f) { PutI64(f, TocAt(f) + 40 + 36 * 2 + 8, 100); }, 0,
     {0, 3, 7}},
    {"negative size", [](std::string &f) { PutI32(f, TocAt(f) + 40 + 36 + 4, -100); }, 0, {0, 4, 7}},
    {"size beyond the file", [](std::string &f) { PutI32(f, TocAt(f) + 40 + 36 + 4, INT32_MAX); }, 0, {0, 4, 7}},
    {"offset in the header", [](std::string &f) { PutI64(f, TocAt(f) + 40 + 36 + 8, 60); }, 0, {0, 4, 7}},
    {"offset negative", [](std::string &f) { PutI64(f, TocAt(f) + 40 + 36 + 8, INT64_MIN); }, 0, {0, 4, 7}},
    {"offset near the top", [](std::string &f) { PutI64(f, TocAt(f) + 40 + 36 + 8, INT64_MAX - 10); }, 0,
     {0, 4, 7}},
    {"overlapping extents",
     [](std::string &f) { PutI64(f, TocAt(f) + 40 + 36 * 3 + 8, GetI64(f, TocAt(f) + 40 + 36 + 8) + 1); }, 0,
     {0, 3, 4}},
    {"table entries beyond the end", [](std::string &f) { f.resize(TocAt(f) + 40 + 36 * 4 - 1); }, ERR_FILE_IS_CORRUPT_2},
    {"table tail beyond the end", [](std::string &f) { f.resize(f.size() - 1); }, ERR_FILE_IS_CORRUPT_3},
};

TEST(ZoneDamage, EachDamageGivesItsCode) {
    std::string folder = ZoneTest_Folder("damage");
    std::string good = MakeDocument(folder + "/good.cvl", nullptr);
    // The table is the last extent of a freshly committed document.
    ASSERT_EQ(TocAt(good) + 40 + 40 * 4, good.size());
    zone_state_t state;
    // A second document with the same contents supplies the expected blobs, from which each case
    // picks the ids it lists.
    MakeDocument(folder + "/state.cvl", &state);
    for (const damage_t &d : damages) {
        SCOPED_TRACE(d.name);
        std::string file = good;
        d.apply(file);
        std::string path = folder + "/bad.cvl";
        ZoneTest_WriteFile(path, file);
        se_zone_t *zone = nullptr;
        se_open_result_t result = {};
        // Passing the create flag makes the check stricter: even the empty file has to be refused
        // rather than treated as new.
        EXPECT_EQ(d.error, ZoneTest_Open(path, SE_OPEN_CREATE, &zone, &result));
        // The pointer starts as null for each case, so a refused open must not leave a zone behind
        // in it.
        EXPECT_EQ(d.error == 0, zone != nullptr);
        if (zone != nullptr) {
            zone_state_t opened;
            for (int32_t id : d.opens) {
                opened[id] = state[id];
            }
            EXPECT_TRUE(ZoneTest_State(zone) == opened) << "not the entries whose pieces check";
            EXPECT_EQ(result.is_new, 0);
            EXPECT_EQ(Zone.kept(zone), 1);
            // The commit is refused although nothing was written since the open. A kept zone takes
            // no commit, because a new table would drop the entries that could not be read.
            EXPECT_EQ(Zone.commit(zone, 0, 0), SE_ERR_DAMAGED);
            Zone.close(zone, 0);
        }
        // The create flag never writes over an existing file, nor a kept one.
        EXPECT_EQ(Hex(file), Hex(ZoneTest_ReadFile(path)));
    }
}

// The same table with the address space capped: a count, id or size taken
// from the file without its bound would ask for gigabytes and fail here.
TEST(ZoneDamage, NoDamageAllocatesBeyondTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the cap";
#else
    std::string folder = ZoneTest_Folder("bounded");
    std::string good = MakeDocument(folder + "/good.cvl", nullptr);
    // The cap cannot be tried in the test process itself, since lowering the hard limit would last
    // for the tests after it. Assertions made in a child do not reach the parent either, so the
    // outcome comes back as a status.
    int status = InChildForDamage([&] {
        // 256u << 20 is 268435456 bytes, or 256 MiB, set as both the soft and the hard limit on
        // address space.
        struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        for (const damage_t &d : damages) {
            std::string file = good;
            d.apply(file);
            ZoneTest_WriteFile(folder + "/bad.cvl", file);
            se_zone_t *zone = nullptr;
            if (ZoneTest_Open(folder + "/bad.cvl", 0, &zone) != d.error) {
                return 1;
            }
            if (zone != nullptr) {
                Zone.close(zone, 0);
            }
        }
        return 0;
    });
    EXPECT_EQ(0, status);
#endif
}

TEST(ZoneDamage, DamagedNewerSlotFallsBackToTheOlderOne) {
    std::string folder = ZoneTest_Folder("fallback");
    std::string path = folder + "/a.cvl";
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, SE_OPEN_CREATE, &zone));
    // The first commit goes to slot 0 as generation 2 and the second to slot 1 as generation 3, so
    // the newer state is the one in slot 1, which is checked before the damage starts.
    zone_state_t first = {{0, ZoneTest_Blob(1, 700)}};
    ZoneTest_Apply(zone, first);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    zone_state_t second = {{0, ZoneTest_Blob(2, 800)}, {1, ZoneTest_Blob(3, 900)}};
    ZoneTest_Apply(zone, second);
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.close(zone, 0);
    std::string file = ZoneTest_ReadFile(path);
    ASSERT_EQ(1, CurrentSlot(file));
    ASSERT_GT(GetSlot(file, 1).generation, GetSlot(file, 0).generation);
    // The bytes hit are 60, 73, 86 and 99: the first of slot 1's generation, one in its offset,
    // one in its digest and the digest's last. Each has to make the slot fail its check, whichever
    // part it lies in.
    for (int byte = 60; byte < 100; byte += 13) {
        std::string damaged = file;
        damaged[byte] ^= 0x10;
        ZoneTest_WriteFile(path, damaged);
        zone_state_t state;
        ASSERT_EQ(0, ZoneTest_OpenState(path, &state)) << byte;
        // The older slot is of use only if the second commit left the first table and the old
        // contents of id 0 in place. Space named by the previous commit must therefore not be
        // reused by the commit that replaces it.
        EXPECT_EQ(first, state) << byte;
    }
}

TEST(ZoneDamage, TruncationAndAppendedJunk) {
    std::string folder = ZoneTest_Folder("truncate");
    zone_state_t state;
    std::string good = MakeDocument(folder + "/good.cvl", &state);
    std::string path = folder + "/bad.cvl";
    // Cuts every 7 bytes through the first 200, where the header lies, then every 61. The table
    // ends the file, so each cut loses at least its last byte and none of these files may open.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 200 ? 7 : 61)) {
        ZoneTest_WriteFile(path, good.substr(0, cut));
        se_zone_t *zone = nullptr;
        int error = ZoneTest_Open(path, 0, &zone);
        EXPECT_TRUE(error == ERR_FILE_IS_CORRUPT_1 || error == ERR_FILE_IS_CORRUPT_2 ||
                    error == ERR_FILE_IS_CORRUPT_3)
            << cut << " " << error;
    }
    // Bytes after the last extent belong to nothing the table names, so they must not stop the
    // file from opening.
    ZoneTest_WriteFile(path, good + ZoneTest_Blob(77, 5000));
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(path, &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneDamage, RandomBitFlipsNeverCrash) {
    std::string folder = ZoneTest_Folder("flips");
    zone_state_t state;
    std::string good = MakeDocument(folder + "/good.cvl", &state);
    std::string path = folder + "/bad.cvl";
    uint64_t x = 12345;
    int opened = 0;
    for (int round = 0; round < 1500; round++) {
        std::string file = good;
        int flips = 1 + round % 4;
        for (int i = 0; i < flips; i++) {
            // A fixed seed gives the same flips on each run, so a failing round can be repeated.
            // The unsigned product wraps modulo 2^64 by definition.
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            size_t at = (size_t)((x >> 33) % file.size());
            // The position comes from the bits above 33 and the bit number from bits 20 to 22. Two
            // flips in one round may hit the same bit and cancel out.
            file[at] ^= (char)(1 << ((x >> 20) & 7));
        }
        ZoneTest_WriteFile(path, file);
        se_zone_t *zone = nullptr;
        se_open_result_t result;
        int error = ZoneTest_Open(path, 0, &zone, &result);
        if (error == 0) {
            opened++;
            // The blobs have to be read before kept is asked, since a flip inside a blob's
            // contents shows only when that blob is read.
            ZoneTest_State(zone);  // every blob the table names is read, or found damaged
            // A file whose slot failed its check, or one a blob of which
            // did not read as written, takes nothing.
            int kept = Zone.kept(zone);
            // A budget of 1000 lets the commit move blobs as well, so files that were found whole
            // go through the vacuum too.
            EXPECT_EQ(kept ? SE_ERR_DAMAGED : 0, Zone.commit(zone, 1000, 0));
            Zone.close(zone, 0);
            if (kept) {
                EXPECT_TRUE(ZoneTest_ReadFile(path) == file);
            }
            continue;
        }
        EXPECT_TRUE(error == ERR_FILE_IS_CORRUPT_1 || error == ERR_FILE_IS_CORRUPT_2 ||
                    error == ERR_FILE_IS_CORRUPT_3)
            << error;
    }
    // Guards the test itself: if each damaged file were refused, the branch for opened files would
    // not have run.
    EXPECT_GT(opened, 0);
}

// ---------------------------------------------------------------------------
// Sharing, copy and rename

// Runs a function in a child process and returns its exit status.
template <typename F> static int InChild(F f) {
    // Works as InChildForDamage does: status 0 from f means success, and 255 means that a signal
    // ended the child.
    pid_t pid = fork();
    if (pid == 0) {
        win_assert_hook = EndChild;
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Holds a file open and locked in a child process until told to stop.
struct holder_t {
    pid_t pid;
    // The write end of a pipe. Closing it is the signal to stop, so it must stay open for as long
    // as the file should be held.
    int stop;
};

static holder_t HoldInChild(const std::string &path) {
    int ready[2], stop[2];
    EXPECT_EQ(0, pipe(ready));
    EXPECT_EQ(0, pipe(stop));
    pid_t pid = fork();
    if (pid == 0) {
        win_assert_hook = EndChild;
        // The child has to close its own copy of the write end. While it held one, its read below
        // would not see the end of the pipe, and Release would wait for good.
        close(stop[1]);
        se_zone_t *zone;
        char c = (char)(ZoneTest_Open(path, 0, &zone) == 0 ? 'y' : 'n');
        if (write(ready[1], &c, 1) != 1) {
            _exit(2);
        }
        // Blocks until the parent closes its end, when read returns 0. The zone is left open all
        // this time, which keeps the file locked.
        if (read(stop[0], &c, 1) < 0) {
            _exit(3);
        }
        // Ends without closing the zone; the system drops the lock along with the process.
        _exit(0);
    }
    char c = 0;
    // Waits for the child's answer, so the file is known to be locked before the test goes on.
    EXPECT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ('y', c);
    close(ready[0]);
    close(ready[1]);
    close(stop[0]);
    return {pid, stop[1]};
}

static void Release(holder_t h) {
    close(h.stop);
    // Waiting for the child matters: once this returns, the process and its lock are gone and the
    // file can be opened again.
    waitpid(h.pid, nullptr, 0);
}

TEST(ZoneSharing, ASecondProcessIsRefused) {
    std::string path = ZoneTest_Folder("share") + "/a.cvl";
    zone_state_t state;
    std::string bytes = MakeDocument(path, &state);
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(path, 0, &zone));
    EXPECT_EQ(0, InChild([&] {
                  se_zone_t *other;
                  // Both ways of opening are tried, because the create flag must not get round the
                  // lock or start the file afresh.
                  int a = ZoneTest_Open(path, 0, &other);
                  int b = ZoneTest_Open(path, SE_OPEN_CREATE, &other);
                  return a == ERR_COULD_NOT_OPEN_FILE && b == ERR_COULD_NOT_OPEN_FILE ? 0 : 1;
              }));
    Zone.close(zone, 0);
    EXPECT_EQ(bytes, ZoneTest_ReadFile(path));
    EXPECT_EQ(0, InChild([&] {
                  se_zone_t *other;
                  return ZoneTest_Open(path, 0, &other);
              }));
}

TEST(ZoneCopy, CopyReplacesAFreeTargetAndWorksOnTheCopy) {
    std::string folder = ZoneTest_Folder("copy");
    zone_state_t state;
    MakeDocument(folder + "/a.cvl", &state);
    ZoneTest_WriteFile(folder + "/b.cvl", "old contents");
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(folder + "/a.cvl", 0, &zone));
    // Written but not committed: the copy carries it too.
    std::string extra = ZoneTest_Blob(50, 4000);
    ASSERT_EQ(0, Zone.write(zone, 20, (int32_t)extra.size(), extra.data()));
    // Taken after the uncommitted write, so the comparison at the end shows that the copy and the
    // later commit left the source file as it was at this moment.
    std::string original = ZoneTest_ReadFile(folder + "/a.cvl");
    ASSERT_EQ(0, Zone.copy(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    // After a copy the zone goes on with the new file, so the commit below belongs to b.cvl. The
    // source still opens to the state of its last commit, without id 20.
    EXPECT_EQ(ZoneTest_Wide(folder + "/b.cvl"), std::u16string(zone->path));
    ASSERT_EQ(0, Zone.commit(zone, 10, 0));
    Zone.close(zone, 0);
    EXPECT_EQ(original, ZoneTest_ReadFile(folder + "/a.cvl"));
    zone_state_t copy, source;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/b.cvl", &copy));
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/a.cvl", &source));
    EXPECT_EQ(state, source);
    state[20] = extra;
    EXPECT_EQ(state, copy);
    // No temporary file is left behind.
    EXPECT_EQ(0, InChild([&] { return system(("test $(ls '" + folder + "' | wc -l) -eq 2").c_str()) == 0 ? 0 : 1; }));
}

TEST(ZoneCopy, NeverReplacesAFileHeldOpenOrItself) {
    std::string folder = ZoneTest_Folder("copyheld");
    zone_state_t state, other_state;
    MakeDocument(folder + "/a.cvl", &state);
    std::string other = MakeDocument(folder + "/b.cvl", &other_state);
    holder_t holder = HoldInChild(folder + "/b.cvl");
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(folder + "/a.cvl", 0, &zone));
    EXPECT_EQ(ERR_COULD_REPLACE_EXISTING_FILE, Zone.copy(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    EXPECT_EQ(ERR_COULD_REPLACE_EXISTING_FILE, Zone.copy(zone, ZoneTest_Wide(folder + "/a.cvl").c_str()));
    // This spelling differs from the zone's own path but names the same file, so comparing the
    // path texts would not be enough to refuse it.
    EXPECT_EQ(ERR_COULD_REPLACE_EXISTING_FILE, Zone.copy(zone, ZoneTest_Wide(folder + "/./a.cvl").c_str()));
    Release(holder);
    EXPECT_EQ(other, ZoneTest_ReadFile(folder + "/b.cvl"));
    // The zone goes on with its own file.
    ASSERT_EQ(0, Zone.write(zone, 30, 3, "abc"));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/a.cvl", &back));
    state[30] = "abc";
    EXPECT_EQ(state, back);
    // A path beyond 260 units is refused, not cut.
    ASSERT_EQ(0, ZoneTest_Open(folder + "/a.cvl", 0, &zone));
    // The path is refused before the zone changes its file; it is closed afterwards as usual.
    std::string long_path = folder + "/" + std::string(300, 'x') + ".cvl";
    EXPECT_EQ(ERR_INVALID_FILE_NAME, Zone.copy(zone, ZoneTest_Wide(long_path).c_str()));
    EXPECT_EQ(ERR_INVALID_FILE_NAME, Zone.rename(zone, ZoneTest_Wide(long_path).c_str()));
    Zone.close(zone, 0);
}

TEST(ZoneRename, ReplacesAFreeTargetAndKeepsTheFileOnFailure) {
    std::string folder = ZoneTest_Folder("rename");
    zone_state_t state;
    MakeDocument(folder + "/untitled.cvl", &state);
    ZoneTest_WriteFile(folder + "/named.cvl", "old");
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(folder + "/untitled.cvl", 0, &zone));
    // Into a folder that does not exist: the old name stays and works.
    EXPECT_EQ(ERR_COULD_NOT_FIND_FILE_OR_DIRECTORY,
              Zone.rename(zone, ZoneTest_Wide(folder + "/nowhere/x.cvl").c_str()));
    // A failed rename must leave both the recorded path and the open file usable, which the write
    // and commit that follow confirm.
    EXPECT_EQ(ZoneTest_Wide(folder + "/untitled.cvl"), std::u16string(zone->path));
    ASSERT_EQ(0, Zone.write(zone, 40, 3, "def"));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    state[40] = "def";
    ASSERT_EQ(0, Zone.rename(zone, ZoneTest_Wide(folder + "/named.cvl").c_str()));
    EXPECT_NE(0, access((folder + "/untitled.cvl").c_str(), F_OK));
    // Still locked under its new name.
    EXPECT_EQ(0, InChild([&] {
                  se_zone_t *other;
                  return ZoneTest_Open(folder + "/named.cvl", 0, &other) == ERR_COULD_NOT_OPEN_FILE ? 0 : 1;
              }));
    // Writing after the rename shows that the zone still has the right file under its new name.
    ASSERT_EQ(0, Zone.write(zone, 41, 3, "ghi"));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    state[41] = "ghi";
    // Renaming to its own name changes nothing.
    ASSERT_EQ(0, Zone.rename(zone, ZoneTest_Wide(folder + "/named.cvl").c_str()));
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/named.cvl", &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneRename, NeverReplacesAFileHeldOpen) {
    std::string folder = ZoneTest_Folder("renameheld");
    zone_state_t state, other_state;
    MakeDocument(folder + "/a.cvl", &state);
    std::string other = MakeDocument(folder + "/b.cvl", &other_state);
    holder_t holder = HoldInChild(folder + "/b.cvl");
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(folder + "/a.cvl", 0, &zone));
    // A rename onto a held file gives a different code from the one copy gives in the same
    // situation.
    EXPECT_EQ(ERR_FILE_ALREADY_EXIST, Zone.rename(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    Release(holder);
    EXPECT_EQ(other, ZoneTest_ReadFile(folder + "/b.cvl"));
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/a.cvl", &back));
    EXPECT_EQ(state, back);
}

TEST(ZoneRename, AcrossFileSystemsCopiesThenRemovesTheSource) {
    std::string folder = ZoneTest_Folder("xdev");
    zone_state_t state;
    MakeDocument(folder + "/a.cvl", &state);
    ZoneTest_WriteFile(folder + "/b.cvl", "old");
    se_zone_t *zone;
    ASSERT_EQ(0, ZoneTest_Open(folder + "/a.cvl", 0, &zone));
    ZoneTest_InstallFaults();
    // The first rename is the move itself; the copy's own rename must work.
    struct once_t {
        static int Rename(const char *from, const char *to) {
            // The counter lasts as long as the process. The first call reports that the target is
            // on another file system, and later ones go to the system's rename.
            static int calls = 0;
            if (calls++ == 0) {
                errno = EXDEV;
                return -1;
            }
            return se_zone_system_io.rename(from, to);
        }
    };
    // Starts from the table of calls now in use and replaces only rename, so the other calls stay
    // as they were installed.
    se_zone_io_t io = *SE_ZoneGetIo();
    io.rename = once_t::Rename;
    SE_ZoneSetIo(&io);
    ASSERT_EQ(0, Zone.rename(zone, ZoneTest_Wide(folder + "/b.cvl").c_str()));
    ZoneTest_RemoveFaults();
    EXPECT_NE(0, access((folder + "/a.cvl").c_str(), F_OK));
    // The zone must now be working on the copied file. The source is gone, so a write that went
    // there would not show up when b.cvl is reopened.
    ASSERT_EQ(0, Zone.write(zone, 50, 2, "zz"));
    ASSERT_EQ(0, Zone.commit(zone, 0, 0));
    state[50] = "zz";
    Zone.close(zone, 0);
    zone_state_t back;
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/b.cvl", &back));
    EXPECT_EQ(state, back);

    // When the copy fails, the source stays where it was.
    ASSERT_EQ(0, ZoneTest_Open(folder + "/b.cvl", 0, &zone));
    ZoneTest_InstallFaults();
    // The rename error sends the zone to the copy, and the failing read then breaks that copy. The
    // rename as a whole has to fail without leaving a c.cvl.
    zone_fault.rename_errno = EXDEV;
    zone_fault.fail_read_at = 1;
    EXPECT_NE(0, Zone.rename(zone, ZoneTest_Wide(folder + "/c.cvl").c_str()));
    ZoneTest_RemoveFaults();
    EXPECT_NE(0, access((folder + "/c.cvl").c_str(), F_OK));
    Zone.close(zone, 0);
    ASSERT_EQ(0, ZoneTest_OpenState(folder + "/b.cvl", &back));
    EXPECT_EQ(state, back);
}
