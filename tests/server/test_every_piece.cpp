// Damage inside a document's table of contents costs the entries it
// touched and nothing more: every other entry's piece opens and keeps its
// bytes, whether or not the save before survives. Two places holding equal
// bytes, as another writer leaves them, are no damage at all. The check of
// the pieces reads the file a bounded run at a time, so the storage answers
// between its reads.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/storage/se_zone.h"
#include "server/sv_composite_point.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/damage_fixture.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"

namespace {

int64_t GetI64(const std::string &f, size_t at) {
    int64_t v;
    memcpy(&v, f.data() + at, 8);
    return v;
}

int32_t GetI32(const std::string &f, size_t at) {
    int32_t v;
    memcpy(&v, f.data() + at, 4);
    return v;
}

void PutI64(std::string &f, size_t at, int64_t v) { memcpy(&f[at], &v, 8); }

// The slot in force and the other one: their tables' offsets and sizes.
struct tables_t {
    int64_t newest_offset, older_offset;
    int32_t newest_size, older_size;
};

tables_t Tables(const std::string &f) {
    int newest = GetI64(f, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE) > GetI64(f, SE_ZONE_SLOT_OFFSET) ? 1 : 0;
    size_t n = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)newest;
    size_t o = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)(1 - newest);
    return {GetI64(f, n + 8), GetI64(f, o + 8), GetI32(f, n + 16), GetI32(f, o + 16)};
}

// Two saves of forty blobs, the newest with a third of them changed.
void TwoSaves(const std::string &path, zone_state_t *older, zone_state_t *newest) {
    unlink(path.c_str());
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    for (int32_t id = 0; id < 40; id++) {
        (*older)[id] = ZoneTest_Blob(100 + (uint64_t)id, 200 + 37 * id);
    }
    *newest = *older;
    for (int32_t id = 0; id < 40; id += 3) {
        (*newest)[id] = ZoneTest_Blob(900 + (uint64_t)id, 150 + 41 * id);
    }
    ZoneTest_Apply(zone, *older);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    ZoneTest_Apply(zone, *newest);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
}

// A run of 600 bytes of the newest table zeroed from its fifth entry on:
// the damaged table opens with exactly the entries the run left whole, and
// the save before gives what its table holds of the rest (with that table
// written over by later commits, nothing). The newest save's pieces are
// never given up for the older ones. Either way the file is kept as it
// is, and the copy the work moves to holds every one of the pieces that
// opened, byte for byte.
TEST(EveryPieceTable, ADamagedNewestTableOpensEveryEntryWhosePieceChecksAndTheSaveBeforeTheRest) {
    const std::string folder = ZoneTest_Folder("every-piece-table");
    const std::string path = folder + "/doc.cvl", copy = folder + "/copy.cvl";
    zone_state_t older, newest;
    ASSERT_NO_FATAL_FAILURE(TwoSaves(path, &older, &newest));
    const std::string saved = ZoneTest_ReadFile(path);
    const tables_t t = Tables(saved);
    ASSERT_EQ(t.newest_size, SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * 40);
    ASSERT_EQ(t.older_size, SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * 40);
    const size_t from = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 4, length = 600;
    // The entries the run leaves whole, by their place in the table (which
    // is in id order).
    zone_state_t whole;
    int32_t index = 0;
    for (const auto &[id, bytes] : newest) {
        size_t begin = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (size_t)index++;
        if (begin + SE_ZONE_ENTRY_SIZE <= from || begin >= from + length) {
            whole[id] = bytes;
        }
    }
    ASSERT_EQ(whole.size(), 40u - 17u);
    for (bool older_gone : {false, true}) {
        SCOPED_TRACE(older_gone ? "the older table written over" : "the older table whole");
        std::string file = saved;
        std::fill(file.begin() + (long)from, file.begin() + (long)(from + length), '\0');
        if (older_gone) {
            std::fill(file.begin() + t.older_offset, file.begin() + t.older_offset + t.older_size, '\0');
        }
        ZoneTest_WriteFile(path, file);
        se_zone_t *zone = nullptr;
        se_open_result_t result = {};
        ASSERT_EQ(ZoneTest_Open(path, 0, &zone, &result), 0);
        EXPECT_EQ(result.is_new, 0);
        // Of the save before, each piece still in the file (the newest
        // commit cut away those that ended it).
        zone_state_t opens = whole;
        for (int32_t i = 0; i < 40 && !older_gone; i++) {
            const size_t entry = (size_t)t.older_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (size_t)i;
            const int32_t id = GetI32(file, entry);
            const int64_t at = GetI64(file, entry + 8);
            const std::string &bytes = older.at(id);
            if (whole.count(id) == 0 && at + bytes.size() <= file.size() &&
                file.compare((size_t)at, bytes.size(), bytes) == 0) {
                opens[id] = bytes;
            }
        }
        if (!older_gone) {
            EXPECT_GT(opens.size(), whole.size() + 10) << "the save before holds little of what the newest lost";
        }
        EXPECT_TRUE(ZoneTest_State(zone) == opens) << "not the pieces expected";
        EXPECT_EQ(result.damaged, 0);
        EXPECT_EQ(result.in_part, 1);
        EXPECT_EQ(Zone.kept(zone), 1);
        EXPECT_EQ(Zone.commit(zone, 0, 0), SE_ERR_DAMAGED);
        unlink(copy.c_str());
        ASSERT_EQ(Zone.copy(zone, ZoneTest_Wide(copy).c_str()), 0);
        EXPECT_EQ(Zone.kept(zone), 0) << "the copy is the work's own";
        ZoneTest_Apply(zone, opens);
        EXPECT_EQ(Zone.commit(zone, 0, 0), 0);
        Zone.close(zone, 0);
        EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "the damaged file was changed";
        zone_state_t moved;
        ASSERT_EQ(ZoneTest_OpenState(copy, &moved), 0);
        EXPECT_TRUE(moved == opens) << "a piece that opened was lost on the way";
    }
}

// Damage of every kind inside the newest table, at every place (flipped
// bytes, a zeroed run, a swap of two runs), the older table written over:
// the file opens, kept as it is, with as many pieces as the damage left
// entries whole, each of them bytes the save wrote; a zeroed run costs
// exactly the entries it touched. (An id the disk changed whose piece
// still checks can stand in the table's order; the engine's check of each
// piece against its place is what finds it.)
TEST(EveryPieceTable, NoDamageInsideTheTableCostsMoreThanTheEntriesItTouched) {
    const std::string folder = ZoneTest_Folder("every-piece-random");
    const std::string path = folder + "/doc.cvl";
    zone_state_t older, newest;
    ASSERT_NO_FATAL_FAILURE(TwoSaves(path, &older, &newest));
    const std::string saved = ZoneTest_ReadFile(path);
    const tables_t t = Tables(saved);
    const size_t entries = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE;
    const size_t span = SE_ZONE_ENTRY_SIZE * 40;
    uint64_t x = 77;
    auto next = [&](size_t n) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return (size_t)((x >> 33) % n);
    };
    for (int round = 0; round < 150; round++) {
        std::string file = saved;
        std::fill(file.begin() + t.older_offset, file.begin() + t.older_offset + t.older_size, '\0');
        std::vector<bool> touched(span, false);
        if (round % 3 == 0) {
            for (int i = 0; i < 40; i++) {
                size_t at = next(span);
                file[entries + at] ^= (char)(1 + next(255));
                touched[at] = true;
            }
        } else if (round % 3 == 1) {
            size_t at = next(span - 100), n = 1 + next(std::min<size_t>(616, span - at));
            std::fill(file.begin() + (long)(entries + at), file.begin() + (long)(entries + at + n), '\0');
            std::fill(touched.begin() + (long)at, touched.begin() + (long)(at + n), true);
        } else {
            size_t n = 1 + next(span / 2 - 1), a = next(span - 2 * n + 1), b = a + n + next(span - a - 2 * n + 1);
            std::swap_ranges(file.begin() + (long)(entries + a), file.begin() + (long)(entries + a + n),
                             file.begin() + (long)(entries + b));
            std::fill(touched.begin() + (long)a, touched.begin() + (long)(a + n), true);
            std::fill(touched.begin() + (long)b, touched.begin() + (long)(b + n), true);
        }
        zone_state_t whole;
        int32_t index = 0;
        for (const auto &[id, bytes] : newest) {
            size_t begin = SE_ZONE_ENTRY_SIZE * (size_t)index++;
            if (std::none_of(touched.begin() + (long)begin, touched.begin() + (long)(begin + SE_ZONE_ENTRY_SIZE),
                             [](bool b) { return b; })) {
                whole[id] = bytes;
            }
        }
        ZoneTest_WriteFile(path, file);
        zone_state_t opened;
        se_zone_t *zone = nullptr;
        int error = ZoneTest_Open(path, 0, &zone);
        if (whole.empty() && error != 0) {
            continue;
        }
        ASSERT_EQ(error, 0) << "round " << round;
        opened = ZoneTest_State(zone);
        EXPECT_EQ(Zone.kept(zone), 1) << "round " << round;
        Zone.close(zone, 0);
        // A table that still reads as a whole keeps its entries, and a
        // piece whose bytes no longer check reads as damaged, alone.
        zone_state_t readable;
        for (const auto &[id, bytes] : opened) {
            if (bytes != "<read error>") {
                readable[id] = bytes;
                // Each id of the document opens with its own piece; an id
                // the document has not (a changed one no entry names) is
                // one the head lists nowhere, let go at the open.
                EXPECT_TRUE(newest.count(id) == 0 || newest.at(id) == bytes)
                    << "round " << round << ": id " << id << " opened with another id's piece";
            }
        }
        EXPECT_GE(readable.size(), whole.size()) << "round " << round;
        if (round % 3 == 1) {
            EXPECT_TRUE(readable == whole) << "round " << round;
        }
        EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "round " << round;
    }
}

// The newest table's entries as they stand: id, size, offset.
struct entry_t {
    int32_t id;
    int32_t size;
    int64_t offset;
};
std::vector<entry_t> Entries(const std::string &f, int64_t table) {
    std::vector<entry_t> out;
    const int32_t count = GetI32(f, (size_t)table + SE_ZONE_TOC_COUNT_AT);
    for (int32_t i = 0; i < count; i++) {
        const size_t at = (size_t)table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (size_t)i;
        out.push_back({GetI32(f, at), GetI32(f, at + 4), GetI64(f, at + 8)});
    }
    return out;
}

void PutI32(std::string &f, size_t at, int32_t v) { memcpy(&f[at], &v, 4); }

// What opened is each id's own piece: of the newest save, or of the save
// before when `older` gives one (an id the document has not, a changed one
// no entry names, is let go by the head's list and may hold anything).
void ExpectOwnPieces(const zone_state_t &opened, const zone_state_t &newest, const zone_state_t *older) {
    for (const auto &[id, bytes] : opened) {
        if (newest.count(id) == 0) {
            continue;
        }
        EXPECT_TRUE(bytes == newest.at(id) || (older != nullptr && older->count(id) && bytes == older->at(id)))
            << "id " << id << " opened with another id's piece";
    }
}

// Two saves (TwoSaves) in a file of their own, its bytes, its tables and
// the newest table's entries.
struct saves_t {
    std::string path;
    zone_state_t older, newest;
    std::string bytes;
    tables_t t;
    std::vector<entry_t> entries;
};
void SavesIn(const char *folder, saves_t *out) {
    out->path = ZoneTest_Folder(folder) + "/doc.cvl";
    ASSERT_NO_FATAL_FAILURE(TwoSaves(out->path, &out->older, &out->newest));
    out->bytes = ZoneTest_ReadFile(out->path);
    out->t = Tables(out->bytes);
    out->entries = Entries(out->bytes, out->t.newest_offset);
}

// The damaged bytes as a document's file, opened: what it holds; it is kept
// as it is (unless its damage reads as a sound table) and left unchanged.
void OpenDamaged(const std::string &path, const std::string &file, zone_state_t *opened, se_open_result_t *result,
                 int kept = 1) {
    ZoneTest_WriteFile(path, file);
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, 0, &zone, result), 0) << "the damaged file was refused";
    *opened = ZoneTest_State(zone);
    EXPECT_EQ(Zone.kept(zone), kept);
    Zone.close(zone, 0);
    EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "the damaged file was changed";
}

// A save of ids with gaps, as deletions leave them (the save before
// written over): a damaged id the order of the table can tell from the
// others is left out, and where two entries could each be the one the disk
// changed (an id named twice, two ids swapped), neither is taken. No id
// ever opens with a piece another id's entry named, and every entry the
// damage did not touch and nothing could mistake opens.
TEST(EveryPieceTable, ADamagedIdAmongIdsWithGapsNeverTakesAnotherIdsPiece) {
    const std::string folder = ZoneTest_Folder("every-piece-gaps");
    const std::string path = folder + "/doc.cvl";
    unlink(path.c_str());
    zone_state_t saved;
    {
        se_zone_t *zone = nullptr;
        ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
        for (int32_t id = 0; id < 90; id++) {
            saved[id] = ZoneTest_Blob(300 + (uint64_t)id, 120 + 13 * id);
        }
        ZoneTest_Apply(zone, saved);
        ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
        for (int32_t id = 1; id < 90; id++) {
            if (id % 3 != 0 || id % 7 == 0) {
                saved.erase(id);
            }
        }
        ZoneTest_Apply(zone, saved);
        ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
        Zone.close(zone, 0);
    }
    std::string clean = ZoneTest_ReadFile(path);
    const tables_t t = Tables(clean);
    std::fill(clean.begin() + t.older_offset, clean.begin() + t.older_offset + t.older_size, '\0');
    const std::vector<entry_t> entries = Entries(clean, t.newest_offset);
    ASSERT_EQ(entries.size(), saved.size());
    const int32_t k = 10;  // the entry the damage changes, in the middle
    auto id_at = [&](int32_t i) { return entries[(size_t)i].id; };
    auto id_field = [&](int32_t i) {
        return (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (size_t)i;
    };
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, int32_t>> ids;  // entry, the id it is changed to
        std::vector<int32_t> lost;                      // entries whose ids do not open
        int kept = 1;                                   // 0: the table still reads as sound
    } cases[] = {
        {"an id raised out of order", {{k, id_at(k) + 1000}}, {k}},
        {"an id raised onto the next one", {{k, id_at(k + 1)}}, {k, k + 1}},
        {"an id lowered onto the one before", {{k, id_at(k - 1)}}, {k - 1, k}},
        {"two ids swapped", {{k, id_at(k + 1)}, {k + 1, id_at(k)}}, {k, k + 1}},
        // Still in order, it names an id the document has not: the head
        // lists it nowhere, and its piece is let go at the open.
        {"an id lowered into the gap before it", {{k, id_at(k) - 1}}, {k}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = clean;
        for (const auto &[entry, id] : c.ids) {
            PutI32(file, id_field(entry), id);
        }
        zone_state_t opened;
        se_open_result_t result = {};
        ASSERT_NO_FATAL_FAILURE(OpenDamaged(path, file, &opened, &result, c.kept));
        ExpectOwnPieces(opened, saved, nullptr);
        for (int32_t i = 0; i < (int32_t)entries.size(); i++) {
            const bool lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
            EXPECT_EQ(opened.count(id_at(i)), lost ? 0u : 1u) << "entry " << i << ", id " << id_at(i);
        }
        if (c.ids.size() == 1 && c.ids[0].second > id_at(k + 1)) {
            EXPECT_EQ(opened.count(c.ids[0].second), 0u) << "an id out of order opened";
        }
    }
}

// What keeps the newest table from reading whole without costing any of
// its pieces (a count that overruns it, an entry whose place lies inside
// another piece): every piece of the newest save opens, the one entry's
// from the save before, and never the save before in its place.
TEST(EveryPieceTable, ANewestTableThatDoesNotReadWholeCostsOnlyWhatNeitherTableGives) {
    saves_t saves;
    ASSERT_NO_FATAL_FAILURE(SavesIn("every-piece-overrun", &saves));
    const tables_t &t = saves.t;
    ASSERT_EQ(saves.entries[5].id, 5);
    ASSERT_TRUE(saves.older.at(5) == saves.newest.at(5)) << "the fixture changed the piece of id 5";
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"a count that overruns the table",
         [&](std::string &f) { PutI32(f, (size_t)t.newest_offset + SE_ZONE_TOC_COUNT_AT, 41); }},
        {"a place inside another piece",
         [&](std::string &f) {
             PutI64(f, (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 5 + 8,
                    saves.entries[20].offset + 10);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = saves.bytes;
        c.damage(file);
        zone_state_t opened;
        se_open_result_t result = {};
        ASSERT_NO_FATAL_FAILURE(OpenDamaged(saves.path, file, &opened, &result));
        EXPECT_TRUE(opened == saves.newest) << "the newest save's pieces did not all open";
        EXPECT_EQ(result.damaged, 0);
        EXPECT_EQ(result.in_part, 1);
    }
}

// Bytes taken out of the file before its tables, or put in: the tables and
// the pieces after those bytes stand a few bytes from where the slots name
// them. The newest table is found there and read; each piece opens with its
// own bytes, found where it was moved to, save those the cut itself took.
TEST(EveryPieceTable, ATableMovedByBytesTakenOutOrPutInBeforeItIsFoundAndRead) {
    saves_t saves;
    ASSERT_NO_FATAL_FAILURE(SavesIn("every-piece-moved", &saves));
    const int64_t at = std::min(saves.t.newest_offset, saves.t.older_offset) - 700;
    ASSERT_GT(at, SE_ZONE_DATA_OFFSET);
    for (int64_t change : {-300, -3988, 211}) {
        SCOPED_TRACE(change);
        std::string file = saves.bytes;
        if (change < 0) {
            file.erase((size_t)(at + change), (size_t)-change);
        } else {
            file.insert((size_t)at, std::string((size_t)change, 'x'));
        }
        // The newest save's pieces the change left whole.
        size_t whole = 0;
        const int64_t from = change < 0 ? at + change : at;
        for (const entry_t &e : saves.entries) {
            whole += e.offset + e.size <= from || e.offset >= at;
        }
        zone_state_t opened;
        se_open_result_t result = {};
        ASSERT_NO_FATAL_FAILURE(OpenDamaged(saves.path, file, &opened, &result));
        EXPECT_EQ(result.in_part, 1);
        ExpectOwnPieces(opened, saves.newest, &saves.older);
        size_t own = 0;
        for (const auto &[id, bytes] : opened) {
            own += saves.newest.count(id) && bytes == saves.newest.at(id);
        }
        EXPECT_GE(own, whole) << "a piece the change left whole did not open";
        EXPECT_GE(whole, 30u);
    }
}

// The newest table's head zeroed in place, while the table of a save
// before the last two, of the same size, lies a few bytes away (a writer's
// leftover after the end): the damaged table is read where it stands, never traded for
// that one, and no id opens with that save's piece.
TEST(EveryPieceTable, ATableDamagedInPlaceIsNeverTradedForAnOldOneInFreeSpace) {
    const std::string path = ZoneTest_Folder("every-piece-stale") + "/doc.cvl";
    unlink(path.c_str());
    zone_state_t first, second, third;
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    for (int32_t id = 0; id < 40; id++) {
        first[id] = ZoneTest_Blob(500 + (uint64_t)id, 100 + 7 * id);
    }
    second = first;
    third = first;
    for (int32_t id = 0; id < 40; id += 2) {
        second[id] = ZoneTest_Blob(600 + (uint64_t)id, 90 + 5 * id);
        third[id] = ZoneTest_Blob(700 + (uint64_t)id, 80 + 3 * id);
    }
    ZoneTest_Apply(zone, first);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    const std::string after_first = ZoneTest_ReadFile(path);
    const tables_t t1 = Tables(after_first);
    const std::string first_table = after_first.substr((size_t)t1.newest_offset, (size_t)t1.newest_size);
    ZoneTest_Apply(zone, second);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    ZoneTest_Apply(zone, third);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    // The first save's table as a writer's leftover after the file's end.
    std::string file = ZoneTest_ReadFile(path) + std::string(64, '\0') + first_table;
    const tables_t t = Tables(file);
    ASSERT_EQ(t.newest_size, t1.newest_size);
    ASSERT_LT((int64_t)file.size() - t.newest_offset, (int64_t)1 << 16);
    std::fill(file.begin() + t.newest_offset, file.begin() + t.newest_offset + SE_ZONE_TOC_HEAD_SIZE, '\0');
    zone_state_t opened;
    se_open_result_t result = {};
    ASSERT_NO_FATAL_FAILURE(OpenDamaged(path, file, &opened, &result));
    ExpectOwnPieces(opened, third, &second);
    EXPECT_TRUE(opened == third) << "not the newest save's pieces";
}

// Another writer stored equal bytes twice, at two places, under two ids
// (a tile of another document equal to one of this one's, put in without
// looking for it): the file opens sound with both, each id reads its bytes,
// the check finds nothing wrong, and saves go on; the next open reads the
// same.
TEST(EveryPieceTable, EqualBytesAtTwoPlacesAreTwoSoundPieces) {
    const std::string folder = ZoneTest_Folder("every-piece-twins");
    const std::string path = folder + "/doc.cvl";
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    zone_state_t state = {{0, ZoneTest_Blob(1, 300)}, {3, ZoneTest_Blob(2, 1000)}, {4, ZoneTest_Blob(1, 300)}};
    ZoneTest_Apply(zone, state);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    std::string file = ZoneTest_ReadFile(path);
    const tables_t t = Tables(file);
    // Id 4's entry, the table's third, names a copy of its bytes after the end.
    const size_t entry = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * 2;
    ASSERT_EQ(GetI32(file, entry), 4);
    PutI64(file, entry + 8, (int64_t)file.size());
    file += state[4];
    ZoneTest_WriteFile(path, file);

    se_open_result_t result = {};
    ASSERT_EQ(ZoneTest_Open(path, 0, &zone, &result), 0);
    EXPECT_EQ(result.damaged, 0);
    EXPECT_TRUE(ZoneTest_State(zone) == state);
    EXPECT_EQ(Zone.verify(zone, INT64_MAX, nullptr), 1);
    EXPECT_EQ(Zone.kept(zone), 0) << "equal bytes at two places were taken for damage";
    state[9] = ZoneTest_Blob(5, 500);
    ZoneTest_Apply(zone, state);
    EXPECT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    zone_state_t again;
    ASSERT_EQ(ZoneTest_OpenState(path, &again), 0);
    EXPECT_TRUE(again == state);
}

// The reads of the file as the check makes them: the largest, in bytes.
const se_zone_io_t *system_io;
int64_t largest_read;

int64_t RecordedRead(int fd, void *buffer, int64_t size, int64_t offset) {
    largest_read = std::max(largest_read, size);
    return system_io->pread(fd, buffer, size, offset);
}

// The check of a file's pieces reads runs of neighbouring pieces at once,
// but never more than about a megabyte: the storage answers nothing while
// a read is under way, and an idle check of a large file must not hold a
// request back for the whole file. Eight megabytes of small pieces, the
// check asked for as little as it may do at a time and then for the rest.
TEST(EveryPieceCheck, TheCheckReadsAboutAMegabyteAtATime) {
    const std::string path = ZoneTest_Folder("every-piece-check") + "/doc.cvl";
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    zone_state_t state;
    for (int32_t id = 0; id < 256; id++) {
        state[id] = ZoneTest_Blob(3000 + (uint64_t)id, 32 << 10);
    }
    ZoneTest_Apply(zone, state);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    system_io = SE_ZoneGetIo();
    se_zone_io_t recording = *system_io;
    recording.pread = RecordedRead;
    ASSERT_EQ(ZoneTest_Open(path, 0, &zone), 0);
    SE_ZoneSetIo(&recording);
    largest_read = 0;
    int done = Zone.verify(zone, 1, nullptr);
    EXPECT_EQ(done, 0) << "the whole file was checked at once";
    EXPECT_GT(largest_read, 0);
    EXPECT_LE(largest_read, (int64_t)1 << 20);
    for (int i = 0; i < 1000 && !done; i++) {
        done = Zone.verify(zone, 1, nullptr);
    }
    EXPECT_EQ(done, 1);
    EXPECT_LE(largest_read, (int64_t)1 << 20);
    SE_ZoneSetIo(nullptr);
    EXPECT_EQ(Zone.kept(zone), 0);
    Zone.close(zone, 0);
}

// ---- through the engine ------------------------------------------------------

const int16_t kRed[4] = {12000, 0, 0, 16384};
const int16_t kClear[4] = {0, 0, 0, 0};

// The stored tiles from the layer's root down to the one under (x, y).
std::vector<int32_t> PathTo(int32_t root, int32_t x, int32_t y) {
    std::vector<int32_t> path;
    int32_t key = SV_KeyFromPoint(x, y);
    for (int32_t id = root, depth = 0; id != 0 && depth <= SV_MAX_DEPTH; depth++) {
        path.push_back(id);
        id = sv.toc[id].children[(key >> (2 * depth)) & 3];
    }
    return path;
}

class EveryPiece : public DocDamage {};

// A small painted document (eight layers, each painted red over sixteen
// tiles of its own) whose older table was written over and 600 bytes of
// whose newest table (the entries of seventeen tiles) the disk zeroed: it
// opens with every layer and every step; each point whose tiles all still
// check shows its paint, each that lost one stands in clear and is named;
// the file is kept as it is, and the first change takes the work to a file
// of its own that holds every piece that checked.
TEST_F(EveryPiece, ADocumentWhoseNewestTableIsDamagedOpensWithEveryPieceThatChecks) {
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE, 1024, 2048), 1);
    const int layers = 8;
    for (int i = 0; i < layers; i++) {
        AddLayer((u"L" + std::u16string(1, (char16_t)(u'0' + i))).c_str());
        SV_BeginChange(u"Paint", nullptr, 0);
        const snapshot_t *s = sv_current_snapshot;
        PaintRect(SV_GetLayerById(s, s->layersById[s->layerOrder[0]]->id), 10, 256 * i + 10, 1000, 256 * i + 250, kRed);
        Sync();
    }
    // A point in each painted tile: its layer and the stored tiles from the
    // layer's root down to the painted one.
    struct point_t {
        int32_t layer, x, y;
        std::vector<int32_t> path;
        bool shows;
    };
    std::vector<point_t> points;
    const snapshot_t *s = sv_current_snapshot;
    for (int i = 0; i < layers; i++) {
        const layer_t *layer = s->layersById[s->layerOrder[layers - 1 - i]];
        ASSERT_EQ(std::u16string(layer->wname), u"L" + std::u16string(1, (char16_t)(u'0' + i)));
        for (int32_t tx = 0; tx < 8; tx++) {
            for (int32_t ty = 0; ty < 2; ty++) {
                int32_t x = 128 * tx + 64, y = 256 * i + 128 * ty + 64;
                points.push_back({layer->id, x, y, PathTo(layer->root, x, y), true});
                ASSERT_GT(points.back().path.size(), 1u);
            }
        }
    }
    std::vector<int32_t> types;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        types.push_back(sv.toc[id].type);
    }
    SV_Shutdown();

    std::string file = TestEnv_ReadFile(path);
    const tables_t t = Tables(file);
    ASSERT_GT(t.older_size, 0);
    std::fill(file.begin() + t.older_offset, file.begin() + t.older_offset + t.older_size, '\0');
    // The first run of seventeen entries that are all tiles: the head and
    // the steps are the subject of other damage.
    const int32_t count = GetI32(file, (size_t)t.newest_offset + SE_ZONE_TOC_COUNT_AT);
    const size_t entries = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE, length = 600;
    const int32_t run = (int32_t)((length + SE_ZONE_ENTRY_SIZE - 1) / SE_ZONE_ENTRY_SIZE);
    int32_t first = -1;
    for (int32_t i = 0; i + run <= count && first < 0; i++) {
        bool tiles = true;
        for (int32_t k = i; k < i + run; k++) {
            int32_t id = GetI32(file, entries + SE_ZONE_ENTRY_SIZE * (size_t)k);
            tiles = tiles && id < (int32_t)types.size() && types[id] == BLOB_NODE;
        }
        first = tiles ? i : -1;
    }
    ASSERT_GE(first, 0) << "no run of tiles in the table";
    std::vector<int32_t> lost;
    for (int32_t k = first; k < first + run; k++) {
        lost.push_back(GetI32(file, entries + SE_ZONE_ENTRY_SIZE * (size_t)k));
    }
    const size_t from = entries + SE_ZONE_ENTRY_SIZE * (size_t)first;
    std::fill(file.begin() + (long)from, file.begin() + (long)(from + length), '\0');
    TestEnv_WriteFile(path, file);
    size_t shown = 0;
    for (point_t &p : points) {
        // The head keeps every reference between tiles: a lost tile above
        // the painted one costs only its own reduced pixels.
        p.shows = std::count(lost.begin(), lost.end(), p.path.back()) == 0;
        shown += p.shows;
    }
    ASSERT_GT(shown, 0u);
    ASSERT_LT(shown, points.size()) << "the damage reached no painted tile";

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_EQ(out.find("could not be read and"), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    for (const point_t &p : points) {
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + p.layer, p.x, p.y), p.shows ? kRed : kClear))
            << p.x << ", " << p.y << (p.shows ? " lost its paint" : " shows what no longer checks");
    }
    sv_file_record_t record;
    SV_GetFileRecord(&record);
    EXPECT_EQ(record.state, SV_FILE_DAMAGED);
    EXPECT_EQ(record.cause, SV_CAUSE_DAMAGED_PIECE);
    AddLayer(u"After");
    Sync();
    EXPECT_FALSE(SV_HasFailed());
    const std::string moved = Narrow(SV_GetDocumentPath());
    EXPECT_NE(moved, path);
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";

    ASSERT_EQ(Init(moved, 0, 0, 0, &out), 1) << out;
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    EXPECT_TRUE(HasLayer(u"After"));
    for (const point_t &p : points) {
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + p.layer, p.x, p.y), p.shows ? kRed : kClear))
            << p.x << ", " << p.y << " in the work's own file";
    }
    SV_Shutdown();
}

// Two layers painted alike hold tiles of equal bytes, stored once; another
// writer stored one of them again at another place (a tile of another
// document equal to this one's) and named it there: the document opens
// in place, sound, shows both layers' paint, and saves go on in it.
TEST_F(EveryPiece, ATileEqualToAnotherAtAnotherPlaceOpensInPlace) {
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE, 512, 256), 1);
    std::vector<int32_t> leaves;
    for (const char16_t *name : {u"A", u"B"}) {
        AddLayer(name);
        SV_BeginChange(u"Paint", nullptr, 0);
        const snapshot_t *s = sv_current_snapshot;
        PaintRect(SV_GetLayerById(s, s->layersById[s->layerOrder[0]]->id), 10, 10, 100, 100, kRed);
        Sync();
        s = sv_current_snapshot;
        leaves.push_back(PathTo(s->layersById[s->layerOrder[0]]->root, 50, 50).back());
    }
    const snapshot_t *s = sv_current_snapshot;
    const int32_t a = s->layersById[s->layerOrder[1]]->id, b = s->layersById[s->layerOrder[0]]->id;
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    const tables_t t = Tables(file);
    const int32_t count = GetI32(file, (size_t)t.newest_offset + SE_ZONE_TOC_COUNT_AT);
    size_t entry[2] = {0, 0};
    for (int32_t k = 0; k < count; k++) {
        size_t at = (size_t)t.newest_offset + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (size_t)k;
        for (int i = 0; i < 2; i++) {
            entry[i] = GetI32(file, at) == leaves[i] ? at : entry[i];
        }
    }
    ASSERT_TRUE(entry[0] != 0 && entry[1] != 0);
    ASSERT_EQ(file.compare(entry[0] + 4, 32, file, entry[1] + 4, 32), 0) << "the painted tiles are not stored once";
    const int64_t offset = GetI64(file, entry[1] + 8);
    const int32_t size = GetI32(file, entry[1] + 4);
    PutI64(file, entry[1] + 8, (int64_t)file.size());
    file += file.substr((size_t)offset, (size_t)size);
    TestEnv_WriteFile(path, file);

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + a, 50, 50), kRed));
    EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + b, 50, 50), kRed));
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    AddLayer(u"After");
    Sync();
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    EXPECT_EQ(Narrow(SV_GetDocumentPath()), path);
    SV_Shutdown();
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_TRUE(HasLayer(u"After"));
    SV_Shutdown();
}

}  // namespace
