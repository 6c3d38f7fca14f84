// Helpers of the tests that damage a document file the way a disk, a cut
// copy or a faulty writer would: where a blob lies in the newest save,
// damage to its bytes, and a head written with its table changed.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/server/persist_fixture.h"
#include "utilities/msg.h"

// The table of contents the header slot with the greater generation names.
void TocExtent(const std::string &file, int64_t *offset, int32_t *size);
// Flips the last bit of the blob `id` of the newest save (a failure when the
// save does not list it).
void FlipLastBitOfBlob(std::string &file, int32_t id);
// Whether a sampled pixel (four Q14 channels, packed) is the colour, give
// or take what the pixel format rounds.
bool IsColour(uint64_t packed, const int16_t c[4]);
// The steps of the open document from the first, as far as the chain goes.
std::vector<int32_t> ChainOfSteps();
// Runs the file check; 1 when it passed, what it printed in `out`.
int CheckFile(std::string *out);
// Saves the document under `file` (SV_Rename: Save on the close page;
// SV_SendClone: Save as) and frames until the work goes on there with
// everything stored.
void SaveUnderANewName(void (*save)(const char16_t *path), const std::string &file);

// The head as the engine writes it, with its table changed by `damage` for
// that one writing; the engine's own state is put back, so that nothing
// else reaches the file.
template <typename F> std::string DamagedHead(F damage) {
    std::vector<toc_entry_t> saved(sv.toc, sv.toc + sv.toc_count);
    int32_t current = sv.current_snapshot_id, root = sv.root_snapshot_id;
    damage();
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    SV_WriteHead(&msg, nullptr);
    std::string text((const char *)msg.data, (size_t)msg.length - 1);
    std::copy(saved.begin(), saved.end(), sv.toc);
    sv.current_snapshot_id = current;
    sv.root_snapshot_id = root;
    return text;
}

class DocDamage : public DocTest {
  public:
    // A new document of five saved steps, the newest holding the layers A
    // to D over the background; the steps from the first.
    void FiveSavedSteps(std::vector<int32_t> *chain);
    // Stores a blob's text as it stands and commits it.
    void Store(int32_t id, const std::string &text) {
        SV_SendWrite(id, 5, (int32_t)text.size() + 1, text.c_str());
        SV_SendCommit(0, 1);
        Sync();
    }
    // The same into the file of the shut-down engine, as a faulty writer
    // would commit it: past the storage, which commits no head the engine
    // cannot read.
    void StoreInFile(int32_t id, const std::string &text);
};
