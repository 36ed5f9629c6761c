// Base64 of a 16 MiB buffer in both directions, with memcpy of the same buffer as the scale.
#include "core/text/base64.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>

namespace {

constexpr size_t kSize = 16u << 20;

const std::string& input() {
    static const std::string bytes = [] {
        std::string data(kSize, '\0');
        std::mt19937_64 random(42);
        for (auto& c : data) {
            c = static_cast<char>(random());
        }
        return data;
    }();
    return bytes;
}

void Memcpy(benchmark::State& state) {
    const std::string& source = input();
    std::string target(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void Encode(benchmark::State& state) {
    const std::string& source = input();
    for (auto _ : state) {
        std::string encoded = base64::to_base64(source);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void Decode(benchmark::State& state) {
    const std::string encoded = base64::to_base64(input());
    for (auto _ : state) {
        std::string decoded = base64::from_base64(encoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    // Throughput counted in decoded bytes, the same 16 MiB as the other two.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input().size()));
}

} // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Unit(benchmark::kMillisecond);
