// Layered PSD export and PSD reading at full size: 20 layers of 4096 x 4096.
// Beside each, the floor of the same disk: the file's bytes written with
// one fwrite, and read back with fread. Peak memory of a write and of a read
// is measured in a child process that starts small, so that the figure is
// the operation's own and not the benchmark's inputs.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_public.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

namespace {

// The short run only checks that the rows run whole.
const int SIDE = Bench_Short() ? 512 : 4096;
const int LAYERS = 20;
std::string folder;
std::string psd_path, raw_path;
std::vector<im_q14_t *> layers;
im_q14_t *merged;
int64_t file_bytes;

// Layers like a painting's: each covers a band of the canvas with smooth
// colour and some noise, transparent elsewhere; the bottom one is opaque.
im_q14_t *MakeLayer(int index) {
    im_q14_t *p = (im_q14_t *)Mem_Alloc((int64_t)SIDE * SIDE * 8);
    uint32_t seed = 17u + (uint32_t)index;
    int band = SIDE / LAYERS;
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            seed = seed * 1103515245u + 12345u;
            int noise = (seed >> 16) & 7;
            bool inside = index == 0 || (y / band + x / 512) % LAYERS == index || (x + y + index * 97) % 1500 < 300;
            im_rgba8_t c = {(uint8_t)((x >> 4) + noise + index), (uint8_t)((y >> 4) + noise), (uint8_t)(((x + y) >> 5) + noise),
                            (uint8_t)(inside ? (index == 0 ? 255 : 160 + (y & 63)) : 0)};
            p[(int64_t)y * SIDE + x] = Im_PremultiplyPixel(c);
        }
    }
    return p;
}

void MakeInputs(void) {
    if (!layers.empty()) {
        return;
    }
    for (int i = 0; i < LAYERS; i++) {
        layers.push_back(MakeLayer(i));
    }
    merged = MakeLayer(0);
}

int WriteAll(const std::string &path) {
    char16_t wide[MT_MAX_PATH + 1];
    Str_Utf8ToWide(wide, path.c_str(), MT_MAX_PATH + 1);
    psd_writer_t *writer = Psd_Create(wide, SIDE, SIDE, LAYERS, 300);
    if (!writer) {
        return 0;
    }
    for (int i = 0; i < LAYERS; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Layer %d", i + 1);
        Psd_WriteLayerRecord(writer, SIDE, SIDE, 0, 1.0f, LAYER_VISIBLE | (i == 0 ? LAYER_BACKGROUND : 0), 0, 0, i,
                             name, nullptr);
    }
    for (int i = 0; i < LAYERS; i++) {
        Psd_WriteLayerChannels(writer, SIDE, SIDE, layers[i], i);
    }
    Psd_WriteMerged(writer, SIDE, SIDE, merged);
    return Psd_Close(writer);
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

void PsdWrite(benchmark::State &state) {
    MakeInputs();
    for (auto _ : state) {
        if (!WriteAll(psd_path)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    file_bytes = FileSize(psd_path);
    state.SetBytesProcessed(state.iterations() * file_bytes);
    // Pixels in: 8-bit RGBA of every layer and the merged image.
    state.counters["pixel_MB/s"] =
        benchmark::Counter((double)state.iterations() * (LAYERS + 1) * SIDE * SIDE * 4 / 1e6, benchmark::Counter::kIsRate);
    state.counters["file_MB"] = (double)file_bytes / 1e6;
}

// The disk's floor: the same number of bytes, already encoded, in one write.
void FloorWrite(benchmark::State &state) {
    if (file_bytes <= 0) {
        file_bytes = FileSize(psd_path);
    }
    std::vector<char> bytes((size_t)file_bytes, 'x');
    for (auto _ : state) {
        FILE *f = fopen(raw_path.c_str(), "wb");
        bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (!f || fclose(f) != 0 || !ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * file_bytes);
}

void PsdRead(benchmark::State &state) {
    char16_t wide[MT_MAX_PATH + 1];
    Str_Utf8ToWide(wide, psd_path.c_str(), MT_MAX_PATH + 1);
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        void *pixels = Im_ReadPsd(wide, &w, &h, nullptr, 0);
        if (!pixels || w != SIDE || h != SIDE) {
            state.SkipWithError("read failed");
            return;
        }
        Mem_Free(pixels);
    }
    // Only the merged image is read; the layers are skipped by seeking.
    state.counters["pixel_MB/s"] =
        benchmark::Counter((double)state.iterations() * SIDE * SIDE * 4 / 1e6, benchmark::Counter::kIsRate);
}

// The floor for the read: the merged image's share of the file read plainly.
void FloorRead(benchmark::State &state) {
    int64_t share = (int64_t)SIDE * SIDE * 4;
    std::vector<char> bytes((size_t)share);
    for (auto _ : state) {
        FILE *f = fopen(raw_path.c_str(), "rb");
        bool ok = f && fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f) {
            fclose(f);
        }
        if (!ok) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.counters["pixel_MB/s"] = benchmark::Counter((double)state.iterations() * share / 1e6, benchmark::Counter::kIsRate);
}

// Peak resident memory of one operation in a fresh child, in MB, and the
// inputs' share of it for a write (held by the caller in the program too).
double ChildPeak(int write) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        struct rusage start;
        getrusage(RUSAGE_SELF, &start);
        double result = -1;
        if (write) {
            MakeInputs();
            struct rusage inputs;
            getrusage(RUSAGE_SELF, &inputs);
            if (WriteAll(folder + "/child.psd")) {
                struct rusage end;
                getrusage(RUSAGE_SELF, &end);
                result = (end.ru_maxrss - inputs.ru_maxrss) / 1024.0;
            }
        } else {
            char16_t wide[MT_MAX_PATH + 1];
            Str_Utf8ToWide(wide, psd_path.c_str(), MT_MAX_PATH + 1);
            void *pixels = Im_ReadPsd(wide, nullptr, nullptr, nullptr, 0);
            struct rusage end;
            getrusage(RUSAGE_SELF, &end);
            result = pixels ? (end.ru_maxrss - start.ru_maxrss) / 1024.0 : -1;
        }
        ssize_t n = ::write(fds[1], &result, sizeof(result));
        _exit(n == sizeof(result) ? 0 : 1);
    }
    close(fds[1]);
    double result = -1;
    if (read(fds[0], &result, sizeof(result)) != sizeof(result)) {
        result = -1;
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

} // namespace

BENCHMARK(PsdWrite)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1))->Repetitions(Bench_Rounds(3))->UseRealTime();
BENCHMARK(FloorWrite)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1))->Repetitions(Bench_Rounds(3))->UseRealTime();
BENCHMARK(PsdRead)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1))->Repetitions(Bench_Rounds(3))->UseRealTime();
BENCHMARK(FloorRead)->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1))->Repetitions(Bench_Rounds(3))->UseRealTime();

int main(int argc, char **argv) {
    char pattern[] = "/tmp/bench_psd.XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    folder = pattern;
    psd_path = folder + "/layers.psd";
    raw_path = folder + "/floor.bin";
    benchmark::Initialize(&argc, argv);
    // The read needs the file; the first child writes it at full size. The
    // memory figures exclude the layers' own Q14 blocks (20 x 128 MB), which
    // the engine hands to the export job.
    double write_peak = ChildPeak(1);
    rename((folder + "/child.psd").c_str(), psd_path.c_str());
    double read_peak = ChildPeak(0);
    char text[64];
    snprintf(text, sizeof(text), "%.1f", write_peak);
    benchmark::AddCustomContext("psd_write_peak_MB_beyond_inputs", text);
    snprintf(text, sizeof(text), "%.1f", read_peak);
    benchmark::AddCustomContext("psd_read_peak_MB", text);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(psd_path.c_str());
    unlink(raw_path.c_str());
    unlink((folder + "/child.psd").c_str());
    rmdir(folder.c_str());
    return 0;
}
