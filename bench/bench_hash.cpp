// Our digests and Base64 beside OpenSSL's on 131,072-byte buffers (the raw
// size of a tile blob), in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <vector>

#include "utilities/base64.h"
#include "utilities/hash.h"

namespace {

// Small enough for the int length that EVP_EncodeBlock takes.
const size_t BUFFER_SIZE = 131072;

// Fills the buffer once and hands the same bytes to every benchmark, so the rows can be compared.
// The generator's start is fixed, and the first byte comes out as 5.
const std::vector<uint8_t> &Input() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(BUFFER_SIZE);
        uint32_t x = 12345;
        for (uint8_t &b : d) {
            x = x * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator modulo 2^32 repeat
            // after very short periods.
            b = (uint8_t)(x >> 24);
        }
        return d;
    }();
    return data;
}

void Ours_MD5(benchmark::State &state) {
    const auto &in = Input();
    uint64_t low, high;
    for (auto _ : state) {
        MD5_Hash(&low, &high, in.data(), in.size());
        // Keeps the compiler from dropping a digest that nobody reads.
        benchmark::DoNotOptimize(low);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// CpuSha selects the code path through the global hash_use_cpu_sha, set before the loop so that
// the switch itself is not timed.
template <int CpuSha> void Ours_SHA1(benchmark::State &state) {
    const auto &in = Input();
    uint8_t digest[20];
    hash_use_cpu_sha = CpuSha;
    for (auto _ : state) {
        SHA1_Hash(digest, in.data(), in.size());
        benchmark::DoNotOptimize(digest);
    }
    // Puts the global back to 1, so the portable variant does not affect whatever runs after it.
    hash_use_cpu_sha = 1;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

template <int CpuSha> void Ours_SHA256(benchmark::State &state) {
    const auto &in = Input();
    uint8_t digest[32];
    hash_use_cpu_sha = CpuSha;
    for (auto _ : state) {
        SHA256_Hash(digest, in.data(), in.size());
        benchmark::DoNotOptimize(digest);
    }
    hash_use_cpu_sha = 1;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void Ours_Base64Encode(benchmark::State &state) {
    const auto &in = Input();
    // Room for the padded text: 131,072 bytes make 43,691 groups of four, 174,764 characters, and
    // the buffer has 174,770.
    std::vector<char> out(in.size() * 4 / 3 + 8);
    for (auto _ : state) {
        // A new state for each pass, so no leftover from the previous buffer is carried into this
        // one.
        base64_state_t s = {};
        int n = Base64_Encode(in.data(), in.size(), out.data(), &s);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// Shared body of the three OpenSSL digests. The context is allocated once outside the loop, and
// EVP_DigestInit_ex restarts it on each pass.
void OpenSsl_Digest(benchmark::State &state, const EVP_MD *md) {
    const auto &in = Input();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void OpenSsl_MD5(benchmark::State &state) { OpenSsl_Digest(state, EVP_md5()); }
void OpenSsl_SHA1(benchmark::State &state) { OpenSsl_Digest(state, EVP_sha1()); }
void OpenSsl_SHA256(benchmark::State &state) { OpenSsl_Digest(state, EVP_sha256()); }

void OpenSsl_Base64Encode(benchmark::State &state) {
    const auto &in = Input();
    // EVP_EncodeBlock also writes a terminating zero, so it needs 174,765 of these 174,770 bytes.
    std::vector<unsigned char> out(in.size() * 4 / 3 + 8);
    for (auto _ : state) {
        int n = EVP_EncodeBlock(out.data(), in.data(), (int)in.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

BENCHMARK(Ours_MD5);
BENCHMARK(OpenSsl_MD5);
// The template argument is not readable in a report, so both variants get explicit names.
BENCHMARK(Ours_SHA1<1>)->Name("Ours_SHA1");
BENCHMARK(Ours_SHA1<0>)->Name("Ours_SHA1_portable");
BENCHMARK(OpenSsl_SHA1);
BENCHMARK(Ours_SHA256<1>)->Name("Ours_SHA256");
BENCHMARK(Ours_SHA256<0>)->Name("Ours_SHA256_portable");
BENCHMARK(OpenSsl_SHA256);
BENCHMARK(Ours_Base64Encode);
BENCHMARK(OpenSsl_Base64Encode);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the processor's SHA support and the OpenSSL mask
// can be added to the report's context, which must happen before the benchmarks run.
int main(int argc, char **argv) {
    __builtin_cpu_init();
    // OpenSSL takes the processor's SHA extensions when CPUID reports them,
    // unless OPENSSL_ia32cap masks them off.
    const char *mask = getenv("OPENSSL_ia32cap");
    benchmark::AddCustomContext("cpu_sha_extensions", __builtin_cpu_supports("sha") ? "yes" : "no");
    // A null pointer cannot become a string, hence the substitute text.
    benchmark::AddCustomContext("OPENSSL_ia32cap", mask ? mask : "(unset)");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
