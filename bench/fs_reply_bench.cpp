// Where the server's time goes in filesystem.readBinaryFile of a 100 MiB file, stage by stage,
// beside the floor of each: reading (beside one pread of the whole file), Base64 encoding
// (beside a memcpy of the same bytes), and serialising the reply (the runtime's writer beside
// the JSON library's). The WebSocket framing and the client's side are measured by
// bench/filesystem_api.mjs.
#include "api/fs/api.h"
#include "core/files/files.h"
#include "core/text/base64.h"
#include "core/text/json_text.h"
#include "kit/kit.h"
#include "server/router.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr size_t kSize = 100u << 20;

const std::string& file() {
    static const std::string path = [] {
        std::string name = std::filesystem::temp_directory_path() / "corvane-fs-reply-bench.bin";
        std::atexit([] { std::filesystem::remove(file()); });
        std::string bytes(kSize, '\0');
        uint32_t seed = 1;
        for (auto& byte : bytes) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<char>(seed >> 24);
        }
        std::ofstream(name, std::ios::binary) << bytes;
        return name;
    }();
    return path;
}

const std::string& content() {
    static const std::string bytes = fs::readFile(file()).data;
    return bytes;
}

const nlohmann::json& reply() {
    static const nlohmann::json value = {{"returnValue", base64::to_base64(content())},
                                         {"success", true}};
    return value;
}

void setBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void ReadFloor_Pread(benchmark::State& state) {
    file(); // made before the clock runs
    std::string buffer(kSize, '\0');
    for (auto _ : state) {
        int fd = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::pread(fd, buffer.data(), kSize, 0));
        ::close(fd);
    }
    setBytes(state, kSize);
}

void Read_FileLayer(benchmark::State& state) {
    file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fs::readFile(file()).data.size());
    }
    setBytes(state, kSize);
}

void EncodeFloor_Memcpy(benchmark::State& state) {
    content();
    std::string copy(kSize, '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), content().data(), kSize);
        benchmark::ClobberMemory();
    }
    setBytes(state, kSize);
}

void Encode_Base64(benchmark::State& state) {
    content();
    for (auto _ : state) {
        benchmark::DoNotOptimize(base64::to_base64(content()).size());
    }
    setBytes(state, kSize);
}

void Serialise_Runtime(benchmark::State& state) {
    reply(); // built before the clock runs
    for (auto _ : state) {
        benchmark::DoNotOptimize(helpers::jsonToString(reply()).size());
    }
    setBytes(state, kSize);
}

void Serialise_JsonLibrary(benchmark::State& state) {
    reply();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            reply().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size());
    }
    setBytes(state, kSize);
}

// The whole of the server's work before the framing: the check of the call against the
// method's row, the controller and the reply's text.
void Controller_ReadBinaryFile(benchmark::State& state) {
    nlohmann::json input{{"path", file()}};
    const kit::Method& row = router::getMethodMap().at("filesystem.readBinaryFile");
    content(); // the file in the page cache, as the other stages have it
    for (auto _ : state) {
        kit::Call call(row, input);
        kit::check(call);
        benchmark::DoNotOptimize(helpers::jsonToString(row.controller(call)).size());
    }
    setBytes(state, kSize);
}

} // namespace

BENCHMARK(ReadFloor_Pread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Read_FileLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncodeFloor_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Encode_Base64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Serialise_Runtime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Serialise_JsonLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Controller_ReadBinaryFile)->Unit(benchmark::kMillisecond)->UseRealTime();
