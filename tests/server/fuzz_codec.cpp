// libFuzzer target for the blob decoder: arbitrary bytes are a stored blob
// read from a damaged document. Decoding must either fail or give exactly
// the raw size the header declares, without touching memory past the output
// (sized exactly, so the address sanitizer sees any overrun) or the input.
// Each input is also encoded with a type chosen from its size and must come
// back unchanged. The head of a blob (its first bytes, decoded alone) is
// refused or is what the whole decoding begins with, written into exactly
// the bytes asked for.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/storage/x9_compress.h"

static void WriteSeed(const std::string &folder, const std::string &name, const std::vector<uint8_t> &raw, int type) {
    std::vector<uint8_t> blob((size_t)X9_CompressBound((int32_t)raw.size(), type));
    int32_t size = X9_Compress(blob.data(), raw.data(), (int32_t)raw.size(), type);
    if (size < 0) {
        abort();
    }
    std::string path = folder + "/" + name + "-type" + std::to_string(type);
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(blob.data(), 1, (size_t)size, f);
        fclose(f);
    }
}

static bool FolderIsEmpty(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        return true;
    }
    bool empty = true;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Gives an empty corpus folder (the first argument that is not an option)
// a valid blob of every type to start from, so the runs reach the stages
// behind the header checks at once.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string folder;
    for (int i = 1; i < *argc; i++) {
        if ((*argv)[i][0] != '-') {
            folder = (*argv)[i];
            break;
        }
    }
    if (folder.empty() || !FolderIsEmpty(folder)) {
        return 0;
    }
    mkdir(folder.c_str(), 0755);
    std::vector<uint8_t> text, tile(2048), runs;
    const char *line = "snap {\n\tlayer 3 \"Sky\" opacity 0.75\n}\n";
    for (int i = 0; i < 6; i++) {
        text.insert(text.end(), line, line + strlen(line));
    }
    for (size_t i = 0; i < tile.size(); i++) {
        tile[i] = (i / 8) % 16 < 9 ? 0 : (uint8_t)(i * 37);
    }
    for (int i = 0; i < 40; i++) {
        runs.insert(runs.end(), (size_t)(i % 20), 0);
        runs.push_back((uint8_t)i);
    }
    // Long enough for the decoder's pair table, short enough once coded.
    std::vector<uint8_t> skewed(12000);
    for (size_t i = 0; i < skewed.size(); i++) {
        skewed[i] = i % 7 == 0 ? (uint8_t)(i % 5) : 0;
    }
    WriteSeed(folder, "skewed", skewed, 4);
    WriteSeed(folder, "skewed", skewed, 6);
    for (int type = 1; type <= 6; type++) {
        WriteSeed(folder, "text", text, type);
        WriteSeed(folder, "tile", tile, type);
        WriteSeed(folder, "runs", runs, type);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t declared = X9_RawSize(data, (int64_t)size);
    if (declared < 0) {
        uint8_t none[1];
        if (X9_Decompress(none, data, (int64_t)size) != -1) {
            abort();
        }
    } else {
        uint8_t *out = (uint8_t *)malloc(declared > 0 ? (size_t)declared : 1);
        int32_t result = X9_Decompress(out, data, (int64_t)size);
        if (result != -1 && result != declared) {
            abort();
        }
        const int32_t want = 57;
        uint8_t *head = (uint8_t *)malloc(want);
        int32_t got = X9_DecompressHead(head, want, data, (int64_t)size);
        int32_t expected = declared < want ? declared : want;
        if (got != -1 && (got != expected || (result == declared && got > 0 && memcmp(head, out, (size_t)got) != 0))) {
            abort();
        }
        free(head);
        free(out);
    }

    // Repeated up to four times, so that long inputs reach the decoder's
    // paths for long blocks.
    int type = 1 + (int)(size % 6);
    std::vector<uint8_t> raw;
    for (size_t k = 0; k < 1 + size % 4; k++) {
        raw.insert(raw.end(), data, data + size);
    }
    int32_t n = (int32_t)raw.size();
    uint8_t *blob = (uint8_t *)malloc((size_t)X9_CompressBound(n, type));
    int32_t stored = X9_Compress(blob, raw.data(), n, type);
    uint8_t *back = (uint8_t *)malloc(n > 0 ? (size_t)n : 1);
    if (stored < 0 || X9_RawSize(blob, stored) != n || X9_Decompress(back, blob, stored) != n ||
        (n > 0 && memcmp(back, raw.data(), (size_t)n) != 0)) {
        abort();
    }
    int32_t want = n < 57 ? n : 57;
    if (X9_DecompressHead(back, 57, blob, stored) != want || (want > 0 && memcmp(back, raw.data(), (size_t)want) != 0)) {
        abort();
    }
    free(back);
    free(blob);
    return 0;
}
