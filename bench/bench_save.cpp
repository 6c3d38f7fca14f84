// A big document from start to saved, through the headless engine driver
// (the engine, its storage thread and the container file as the program
// runs them): create a document, import ten different 4000 x 4000 noise
// pictures as layers and run until the file holds everything. Reported:
// the wall time, the saving's part of it (from the last import read until
// the file holds everything: pasting the pictures into tiles, writing and
// committing them), the driver's peak memory and the file's size, beside
// the disk's own floor for that many bytes (written and flushed once)
// measured in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

extern char **environ;

namespace {

// The short run only checks that the rows run whole.
const int SIDE = Bench_Short() ? 500 : 4000;
const int LAYERS = 10;

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        const char *base = getenv("CORVELLA_BENCH_DIR");
        std::string pattern = std::string(base ? base : "/var/tmp") + "/cv-bench-save-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        folder = mkdtemp(buffer.data());
    }
    return folder;
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    }
}

// A 24-bit BMP of noise; every picture its own.
std::string NoisePicture(int index) {
    std::string path = Folder() + "/noise" + std::to_string(index) + ".bmp";
    size_t row = (size_t)SIDE * 3;
    size_t pixels = row * SIDE;
    std::vector<uint8_t> b(54 + pixels);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 2, (uint32_t)b.size());
    PutU32(b, 10, 54);
    PutU32(b, 14, 40);
    PutU32(b, 18, SIDE);
    PutU32(b, 22, SIDE);
    b[26] = 1;
    b[28] = 24;
    PutU32(b, 34, (uint32_t)pixels);
    uint64_t x = 0x9E3779B97F4A7C15ull * (uint64_t)(index + 1);
    for (size_t i = 54; i + 8 <= b.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&b[i], &x, 8);
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size()) {
        abort();
    }
    fclose(f);
    return path;
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// Writes that many bytes in 4 MB pieces and flushes once. The bytes are
// noise, as the document's are: a disk that compresses or drops repeated
// blocks would write a run of one byte faster than any document.
double DiskFloor(int64_t bytes) {
    std::string path = Folder() + "/floor.bin";
    std::vector<uint8_t> noise((size_t)bytes);
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&noise[i], &x, 8);
    }
    const int64_t piece = (int64_t)4 << 20;
    double t0 = Now();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t at = 0; at < bytes; at += piece) {
        size_t n = (size_t)std::min<int64_t>(piece, bytes - at);
        if (write(fd, noise.data() + at, n) != (ssize_t)n) {
            abort();
        }
    }
    fdatasync(fd);
    close(fd);
    double seconds = Now() - t0;
    unlink(path.c_str());
    return seconds;
}

void BM_SaveBigDocument(benchmark::State &state) {
    std::vector<std::string> pictures;
    for (int i = 0; i < LAYERS; i++) {
        pictures.push_back(NoisePicture(i));
    }
    std::string document = Folder() + "/big.cvl";
    double total = 0, saving = 0, floor = 0;
    int64_t size = 0, peak_kb = 0;
    for (auto _ : state) {
        unlink(document.c_str());
        int in[2];
        if (pipe(in) != 0) {
            abort();
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        int out[2];
        if (pipe(out) != 0) {
            abort();
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv = {(char *)CVLENGINE_PATH, (char *)"run", (char *)document.c_str(),
                                    (char *)"--create", nullptr};
        double t0 = Now();
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        std::string lines;
        for (const std::string &p : pictures) {
            lines += "import " + p + "\n";
        }
        lines += "mark\n";
        if (write(in[1], lines.data(), lines.size()) != (ssize_t)lines.size()) {
            abort();
        }
        // "sync" runs frames until the file holds everything.
        const char *sync = "sync\n";
        if (write(in[1], sync, strlen(sync)) != (ssize_t)strlen(sync)) {
            abort();
        }
        close(in[1]);
        // The driver prints MARK once the last import was read; the rest
        // of its output is drained until it ends.
        double t1 = 0;
        std::string printed;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
            printed.append(buffer, (size_t)n);
            if (t1 == 0 && printed.find("MARK\n") != std::string::npos) {
                t1 = Now();
            }
        }
        close(out[0]);
        int status = 0;
        rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the engine driver failed");
            break;
        }
        double t2 = Now();
        total = t2 - t0;
        saving = t1 > 0 ? t2 - t1 : 0;
        peak_kb = usage.ru_maxrss;
        size = FileSize(document);
        state.SetIterationTime(total);
        floor = DiskFloor(size);
    }
    state.counters["total_s"] = total;
    state.counters["peak_MiB"] = (double)peak_kb / 1024.0;
    state.counters["file_MB"] = (double)size / 1e6;
    state.counters["disk_floor_s"] = floor;
    state.counters["total_over_floor"] = floor > 0 ? total / floor : 0;
    state.counters["save_s"] = saving;
    state.counters["save_over_floor"] = floor > 0 ? saving / floor : 0;
    unlink(document.c_str());
    for (const std::string &p : pictures) {
        unlink(p.c_str());
    }
    rmdir(Folder().c_str());
}

BENCHMARK(BM_SaveBigDocument)->Iterations(Bench_Rounds(1))->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
