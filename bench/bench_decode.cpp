// FreeImage decode of a 4096 x 4096 PNG into Q14 pixels: time and the
// process's peak resident memory.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_mt_file.h"

namespace {

const int SIDE = 4096;
std::string png_path;

double PeakMegabytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A picture with smooth gradients and some noise, so that the file is
// neither trivially small nor incompressible, like a painting.
bool MakePng(const std::string &path) {
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FIBITMAP *bitmap = FreeImage_Allocate(SIDE, SIDE, 32);
    uint32_t seed = 1;
    for (int y = 0; y < SIDE; y++) {
        BYTE *line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < SIDE; x++) {
            seed = seed * 1103515245 + 12345;
            int noise = (seed >> 16) & 7;
            line[4 * x + FI_RGBA_RED] = (BYTE)((x >> 4) + noise);
            line[4 * x + FI_RGBA_GREEN] = (BYTE)((y >> 4) + noise);
            line[4 * x + FI_RGBA_BLUE] = (BYTE)(((x + y) >> 5) + noise);
            line[4 * x + FI_RGBA_ALPHA] = (BYTE)(x < SIDE / 2 ? 255 : 128 + (y >> 5));
        }
    }
    bool ok = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_DEFAULT_COMPRESSION);
    FreeImage_Unload(bitmap);
    Spin_Unlock(&freeimage_lock);
    return ok;
}

void DecodeQ14(benchmark::State &state) {
    char16_t path[(MT_MAX_PATH + 1)];
    Str_Utf8ToWide(path, png_path.c_str(), (MT_MAX_PATH + 1));
    double before = PeakMegabytes();
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        void *pixels = Im_LoadFile(path, &w, &h, nullptr, IM_Q14);
        if (!pixels || w != SIDE || h != SIDE) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        Mem_Free(pixels);
    }
    state.counters["peak_rss_MB"] = PeakMegabytes();
    state.counters["peak_rss_before_MB"] = before;
    state.counters["q14_block_MB"] = SIDE * (double)SIDE * 8 / (1024 * 1024);
    state.SetItemsProcessed(state.iterations() * (int64_t)SIDE * SIDE);
}

} // namespace

int main(int argc, char **argv) {
    char folder[] = "/tmp/cv_bench_decode_XXXXXX";
    if (!mkdtemp(folder)) {
        return 1;
    }
    png_path = std::string(folder) + "/big.png";
    if (!MakePng(png_path)) {
        return 1;
    }
    benchmark::RegisterBenchmark("FreeImage_PNG_4096x4096_to_Q14", DecodeQ14)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->Repetitions(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(png_path.c_str());
    rmdir(folder);
    return 0;
}
