// Helpers of the tests that damage a document file.
#include "tests/server/damage_fixture.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include "server/storage/se_engine.h"
#include "server/storage/x9_compress.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

// The header holds two slots of 40 bytes from byte 20, so slot 1 starts at byte 60: an 8-byte
// generation, the 8-byte offset of the table, then its 4-byte size. The search starts from -1, so
// generation 0 still counts, and on a tie slot 0 stays. When neither slot qualifies the outputs
// are left as they were, which is why the caller presets them.
void TocExtent(const std::string &file, int64_t *offset, int32_t *size) {
    int64_t best = -1;
    for (int slot = 0; slot < 2; slot++) {
        int64_t generation;
        memcpy(&generation, file.data() + 20 + 40 * slot, 8);
        if (generation > best) {
            best = generation;
            memcpy(offset, file.data() + 20 + 40 * slot + 8, 8);
            memcpy(size, file.data() + 20 + 40 * slot + 16, 4);
        }
    }
}

// Changes the image in memory only; the caller writes it back to disk. The table has its entry
// count at byte 36 and entries of 36 bytes from byte 40, so entry 2 starts 112 bytes into the
// table.
void FlipLastBitOfBlob(std::string &file, int32_t id) {
    int64_t offset = 0;
    int32_t size = 0;
    TocExtent(file, &offset, &size);
    int32_t count;
    memcpy(&count, file.data() + offset + 36, 4);
    for (int32_t i = 0; i < count; i++) {
        const char *entry = file.data() + offset + 40 + 36 * (int64_t)i;
        int32_t entry_id, entry_size;
        int64_t entry_offset;
        memcpy(&entry_id, entry, 4);
        memcpy(&entry_size, entry + 4, 4);
        memcpy(&entry_offset, entry + 8, 8);
        if (entry_id == id) {
            // XOR keeps the file's length and the table's sizes and offsets as they were, and a
            // second call on the same blob restores it.
            file[(size_t)(entry_offset + entry_size - 1)] ^= 1;
            return;
        }
    }
    ADD_FAILURE() << "blob " << id << " is not in the table";
}

// Channel i sits in bits 16i to 16i + 15 and is read as signed. Both ends of the tolerance count:
// a wanted 16384 accepts 16320 to 16448.
bool IsColour(uint64_t packed, const int16_t c[4]) {
    for (int i = 0; i < 4; i++) {
        int32_t v = (int16_t)(uint16_t)(packed >> (16 * i));
        if (v < c[i] - 64 || v > c[i] + 64) {
            return false;
        }
    }
    return true;
}

std::vector<int32_t> ChainOfSteps() {
    std::vector<int32_t> chain;
    // The id checks end the walk at a link that leaves the table. The size check ends it when
    // damaged links form a ring, after one id more than the table has entries, so a result that
    // long means a loop.
    for (int32_t id = sv.root_snapshot_id; id > 0 && id < sv.toc_count && chain.size() <= (size_t)sv.toc_count;
         id = sv.toc[id].next) {
        chain.push_back(id);
    }
    return chain;
}

// Runs the file check; 1 when it passed, what it printed in `out`.
int CheckFile(std::string *out) {
    Print_BeginCapture();
    int passed = SV_FsckAndWait();
    char *text = Print_EndCapture();
    *out = text ? text : "";
    Mem_Free(text);
    return passed;
}

// An ASSERT leaves only this function, so a caller that must not go on has to test for a fatal
// failure itself.
void SaveUnderANewName(void (*save)(const char16_t *path), const std::string &file) {
    save(Wide(file).c_str());
    SV_FlushPacket();
    // The new path, the file in place and the synced status must hold in the same frame. The waits
    // add up to at least 10 seconds (20000 of 500 microseconds) before the loop gives up, and the
    // checks after it then tell which condition was missing.
    for (int i = 0; i < 20000 && !(SV_GetFileState() == SV_FILE_IN_PLACE && Narrow(SV_GetDocumentPath()) == file &&
                                    SV_GetStatus(nullptr) == SV_STATUS_SYNCED);
         i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
        usleep(500);
    }
    ASSERT_EQ(Narrow(SV_GetDocumentPath()), file);
    ASSERT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_EQ(SV_GetStatus(nullptr), SV_STATUS_SYNCED);
}

void DocDamage::FiveSavedSteps(std::vector<int32_t> *chain) {
    // A file left by an earlier run would otherwise still be there when the new document is
    // created.
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    for (const char16_t *name : {u"A", u"B", u"C", u"D"}) {
        AddLayer(name);
    }
    Sync();
    *chain = ChainOfSteps();
    ASSERT_EQ(chain->size(), 5u);
}

void DocDamage::StoreInFile(int32_t id, const std::string &text) {
    void *zone = nullptr;
    se_open_result_t result;
    ASSERT_EQ(Zone.open(&zone, Wide(path).c_str(), 0, &result), 0);
    // The buffer takes the worst-case size first and is then cut to what the compressor returned,
    // because the blob's stored size is taken from the vector. The count of text.size() + 1
    // includes the closing zero.
    std::vector<uint8_t> stored((size_t)X9_CompressBound((int32_t)text.size() + 1, 5));
    stored.resize((size_t)X9_Compress(stored.data(), text.c_str(), (int32_t)text.size() + 1, 5));
    ASSERT_EQ(Zone.write(zone, id, (int32_t)stored.size(), stored.data()), 0);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
}
