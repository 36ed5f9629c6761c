// A 1 MiB window near the end of a 1 GiB file: through the resource store in bundle mode,
// through the file layer in directory mode, and as a bare pread of the same bytes. The goal is
// that both stay within 1.5 times the bare read.
//
// The files are made sparse in a temporary directory at start and removed at exit; only the
// last few MiB hold real bytes, so every variant reads the same cached pages.
#include "core/config/settings.h"
#include "core/files/files.h"
#include "core/files/resources.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr int64_t kFileSize = int64_t(1) << 30;
constexpr int64_t kWindow = int64_t(1) << 20;
constexpr int64_t kWindowStart = kFileSize - 2 * kWindow;
constexpr int64_t kFilled = 4 * kWindow;

void appendLittleEndian32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

void writeAt(int fd, const std::string& bytes, off_t at) {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("pwrite failed");
    }
}

// A file of kFileSize bytes at `at` in `fd`, sparse but for its last kFilled bytes.
void writeBigFile(int fd, off_t at) {
    if (::ftruncate(fd, at + kFileSize) != 0) {
        throw std::runtime_error("ftruncate failed");
    }
    std::string tail(static_cast<size_t>(kFilled), '\0');
    for (size_t i = 0; i < tail.size(); ++i) {
        tail[i] = static_cast<char>(i * 131 % 251);
    }
    writeAt(fd, tail, at + kFileSize - kFilled);
}

struct Files {
    std::filesystem::path root;
    std::string plain;  // directory mode: <root>/dir/big.bin
    std::string bundle; // bundle mode: <root>/bundle/resources.cor holding /big.bin

    Files() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        std::filesystem::create_directories(root / "dir");
        std::filesystem::create_directories(root / "bundle");
        plain = (root / "dir/big.bin").string();
        bundle = (root / "bundle/resources.cor").string();

        int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        writeBigFile(fd, 0);
        ::close(fd);

        std::string text =
            R"({"files":{"big.bin":{"size":)" + std::to_string(kFileSize) + R"(,"offset":"0"}}})";
        while (text.size() % 4 != 0) {
            text += ' ';
        }
        std::string header;
        appendLittleEndian32(header, 4);
        appendLittleEndian32(header, static_cast<uint32_t>(8 + text.size()));
        appendLittleEndian32(header, static_cast<uint32_t>(4 + text.size()));
        appendLittleEndian32(header, static_cast<uint32_t>(text.size()));
        header += text;
        fd = ::open(bundle.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        writeAt(fd, header, 0);
        writeBigFile(fd, static_cast<off_t>(header.size()));
        ::close(fd);
    }
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Files& files() {
    static Files instance;
    return instance;
}

void BM_BarePread(benchmark::State& state) {
    int fd = ::open(files().plain.c_str(), O_RDONLY | O_CLOEXEC);
    std::string buffer(static_cast<size_t>(kWindow), '\0');
    for (auto _ : state) {
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), kWindowStart);
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_BarePread);

// What any call that hands back its own copy pays at least: an open, a new buffer, a close.
void BM_OpenPreadClose(benchmark::State& state) {
    for (auto _ : state) {
        int fd = ::open(files().plain.c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<char[]> buffer(new char[kWindow]);
        ssize_t got = ::pread(fd, buffer.get(), kWindow, kWindowStart);
        ::close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_OpenPreadClose);

void BM_DirectoryReadFile(benchmark::State& state) {
    std::string path = files().plain;
    for (auto _ : state) {
        auto result = fs::readFile(path, {kWindowStart, kWindow});
        if (result.data.size() != static_cast<size_t>(kWindow)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(result.data.data());
    }
    state.SetBytesProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_DirectoryReadFile);

void BM_BundleGetFile(benchmark::State& state) {
    settings::__reset();
    std::string executable = (files().root / "bundle/corvane").string();
    settings::setGlobalArgs(nlohmann::json::array({executable, "--res-mode=bundle"}));
    if (!resources::init(settings::getAppPath(), settings::getResourceMode()) ||
        !resources::isBundleMode()) {
        state.SkipWithError("the bundle was not loaded");
        return;
    }
    for (auto _ : state) {
        auto result = resources::getFile("/big.bin", {kWindowStart, kWindow});
        if (result.data.size() != static_cast<size_t>(kWindow)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(result.data.data());
    }
    state.SetBytesProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_BundleGetFile);

} // namespace
