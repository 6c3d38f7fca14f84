// libFuzzer target for the picture header readers and decoders. Arbitrary
// bytes are read as every format in turn: the header reader must refuse
// them or describe a picture, and the decoder must then deliver every row
// of that picture or fail, without touching memory it does not own and
// without taking memory out of proportion (the run's malloc limit catches
// that). Pictures past a million pixels are only read, not decoded: in the
// program their memory is checked before and the helper's limits bound it.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/common/fuzz_corpus.h"
#include "utilities/im_decode.h"

static void CopyFile(const std::string &from, const std::string &to) {
    FILE *in = fopen(from.c_str(), "rb");
    FILE *out = in ? fopen(to.c_str(), "wb") : nullptr;
    char buffer[4096];
    size_t n;
    while (out && (n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        fwrite(buffer, 1, n, out);
    }
    if (out) {
        fclose(out);
    }
    if (in) {
        fclose(in);
    }
}

// Seeds an empty corpus folder with the small valid files of every format
// the tests keep, so the runs reach the pixel data at once.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string folder = FuzzCorpus_EmptyFolder(*argc, *argv);
    if (folder.empty()) {
        return 0;
    }
    DIR *seeds = opendir(CORVELLA_PICTURE_SEEDS);
    while (seeds) {
        struct dirent *e = readdir(seeds);
        if (!e) {
            break;
        }
        if (e->d_name[0] != '.') {
            CopyFile(std::string(CORVELLA_PICTURE_SEEDS) + "/" + e->d_name, folder + "/" + e->d_name);
        }
    }
    if (seeds) {
        closedir(seeds);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int32_t formats[] = {IM_FORMAT_BMP, IM_FORMAT_ICO, IM_FORMAT_JPEG,
                                      IM_FORMAT_PNG, IM_FORMAT_TARGA, IM_FORMAT_TIFF};
    Im_DetectFormat(data, (int64_t)size, u"picture.tga");
    for (int32_t format : formats) {
        im_header_t header;
        if (Im_ReadHeader(data, (int64_t)size, format, &header) != 0) {
            continue;
        }
        if (header.width < 1 || header.height < 1 || header.width > IM_MAX_SIDE || header.height > IM_MAX_SIDE ||
            header.scratch_bytes < 0) {
            abort(); // a header reader let through what it must not
        }
        int64_t pixels = (int64_t)header.width * header.height;
        if (pixels > (1 << 20) || header.scratch_bytes > (256 << 20)) {
            continue;
        }
        uint8_t *out = (uint8_t *)malloc((size_t)pixels * 4);
        im_sink_t sink;
        Im_MemorySink(&sink, out, header.width, header.height);
        if (Im_DecodePicture(data, (int64_t)size, &header, &sink) == 0 && sink.rows != header.height) {
            abort(); // a picture delivered with rows missing
        }
        free(out);
    }
    return 0;
}
