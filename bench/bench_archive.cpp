// Reading a 64 MiB file: as a compressed archive member (LZ decode + descramble), as a
// stored member (descramble), as a plain file through the file-access table, and with
// raw read(2) calls as cat does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/archive_files.h"
#include "file/file_access.h"

namespace {

// Each read case must deliver exactly 64 << 20 = 67,108,864 bytes per iteration, otherwise it is
// flagged with "short read".
constexpr size_t kMemberSize = 64u << 20;
// Read buffer size: one pass over a member takes 64 MiB / 64 KiB = 1024 full chunks.
constexpr size_t kChunk = 64u << 10;

// Builds one temporary tree holding src/data/big.bin, a packed archive and a stored archive of
// src/data. Ok turns true only after the last step succeeds, and every benchmark skips when it is
// false.
struct Fixture {
    std::string Dir;
    bool Ok = false;

    Fixture()
    {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and non-empty. mkdtemp rewrites the XXXXXX in place,
        // which is why the string's buffer is passed.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_archive_XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        // Dir stays empty when mkdtemp fails, so the destructor then deletes nothing.
        Dir = tmpl;
        // Text-like data: runs of words with some noise, so the LZ code has work to do.
        std::vector<char> data(kMemberSize);
        // The seed is fixed, so every run writes the same 64 MiB.
        uint32_t x = 12345;
        static const char* words[] = {"enemy ", "bullet ", "stage ", "boss ", "score ", "wave "};
        for (size_t i = 0; i < data.size();) {
            x = x * 1103515245u + 12345u;
            // When the top four bits are zero (about 1 step in 16), a single noise byte is taken
            // from bits 16 to 23. Otherwise a whole word is appended.
            if ((x >> 28) == 0) {
                data[i++] = static_cast<char>(x >> 16);
                continue;
            }
            // The word is picked by (x >> 16) % 6. The bound on i can cut the last word short, so
            // the vector is filled exactly.
            for (const char* w = words[(x >> 16) % 6]; *w && i < data.size(); ++w) data[i++] = *w;
        }
        ::mkdir((Dir + "/src").c_str(), 0755);
        ::mkdir((Dir + "/src/data").c_str(), 0755);
        FILE* f = std::fopen((Dir + "/src/data/big.bin").c_str(), "wb");
        if (!f) return;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        const std::string tool = TrapackPath();
        ::mkdir((Dir + "/packed").c_str(), 0755);
        ::mkdir((Dir + "/stored").c_str(), 0755);
        // packed/ holds only data.tra, so reading packed/data/big.bin can only succeed through the
        // archive.
        if (Run("'" + tool + "' '" + Dir + "/src/data' '" + Dir + "/packed/data.tra'") != 0) return;
        // The same folder is packed with -s into stored/, which gives the stored-member case its
        // own archive.
        if (Run("'" + tool + "' -s '" + Dir + "/src/data' '" + Dir + "/stored/data.tra'") != 0) return;
        Ok = true;
    }
    // FTW_DEPTH visits a folder's contents before the folder, so remove() finds each folder
    // already empty. FTW_PHYS keeps links from being followed.
    ~Fixture()
    {
        if (!Dir.empty()) {
            ::nftw(
                Dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }
    // std::system returns a wait status. The exit code is given for a normal exit, and -1 for
    // anything else, such as a signal.
    static int Run(const std::string& cmd)
    {
        const int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    // TRAPACK overrides the path. Otherwise two levels are cut from this binary's path, e.g.
    // /b/bench/bench_archive gives /b/tools/trapack/trapack. readlink does not terminate its
    // output, so its length n is used, and a failure (-1) yields an empty string.
    static std::string TrapackPath()
    {
        if (const char* env = std::getenv("TRAPACK")) return env;
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string d(self, n > 0 ? static_cast<size_t>(n) : 0);
        d = d.substr(0, d.rfind('/'));
        d = d.substr(0, d.rfind('/'));
        return d + "/tools/trapack/trapack";
    }
};

// The local static builds the 64 MiB fixture once, on first use, and shares it across the read
// benchmarks.
Fixture& Data()
{
    static Fixture fixture;
    return fixture;
}

void ReadThroughTable(benchmark::State& state, const std::string& name)
{
    Fixture& fx = Data();
    if (!fx.Ok) {
        state.SkipWithError("could not make the fixture (is trapack built?)");
        return;
    }
    // Archive access is started before the archive-aware table is installed and shut down after
    // the loop.
    StartupArchiveAccess();
    SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        const FileAccessHandle f = OpenFileForRead((fx.Dir + name).c_str(), 0, 1);
        // A handle of 0 means the open failed; the loop stops rather than reading from it.
        if (f == 0) {
            state.SkipWithError("open failed");
            break;
        }
        size_t total = 0;
        int n;
        while ((n = ReadFileData(buf.data(), 1, kChunk, f)) > 0) total += static_cast<size_t>(n);
        CloseReadFile(f);
        if (total != kMemberSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    ShutdownArchiveAccess();
    // Bytes per iteration times iterations lets the library report throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMemberSize));
}

void BM_ArchiveCompressedMember(benchmark::State& state) { ReadThroughTable(state, "/packed/data/big.bin"); }
void BM_ArchiveStoredMember(benchmark::State& state) { ReadThroughTable(state, "/stored/data/big.bin"); }
void BM_PlainFileThroughTable(benchmark::State& state) { ReadThroughTable(state, "/src/data/big.bin"); }

// Baseline without the file-access table: plain open/read/close on the same source file.
void BM_RawRead(benchmark::State& state)
{
    Fixture& fx = Data();
    if (!fx.Ok) {
        state.SkipWithError("could not make the fixture");
        return;
    }
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        const int fd = ::open((fx.Dir + "/src/data/big.bin").c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
        ::close(fd);
        if (total != kMemberSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMemberSize));
}

// A plain file nine folders deep whose last folder stands beside 3,000 others: opening it
// through the archive-aware set looks for an archive for each folder of its path.
struct DeepFixture {
    std::string Dir, File;
    bool Ok = false;
    // Builds Dir/level1/…/level9/stage1.scr. The 3,000 siblings go into level8 just before level9
    // is made, so level9 shares its parent with them.
    DeepFixture()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_deep_XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        Dir = tmpl;
        std::string path = Dir;
        for (int level = 1; level <= 9; ++level) {
            if (level == 9) {
                for (int i = 0; i < 3000; ++i) ::mkdir((path + "/sibling" + std::to_string(i)).c_str(), 0755);
            }
            path += "/level" + std::to_string(level);
            ::mkdir(path.c_str(), 0755);
        }
        File = path + "/stage1.scr";
        FILE* f = std::fopen(File.c_str(), "wb");
        if (!f) return;
        // A tiny file is enough, since only the open and close are timed.
        std::fputs("10 20\r\n", f);
        std::fclose(f);
        Ok = true;
    }
    ~DeepFixture()
    {
        if (!Dir.empty()) {
            ::nftw(
                Dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }
};

// Times one open and close per iteration through the given table. The fixture is made once, on
// first call, and shared by both variants.
void OpenDeepPlainFile(benchmark::State& state, const FileAccessFunctionTable* table)
{
    static DeepFixture fx;
    if (!fx.Ok) {
        state.SkipWithError("could not make the fixture");
        return;
    }
    StartupArchiveAccess();
    SetFileAccessFunctions(table);
    for (auto _ : state) {
        const FileAccessHandle f = OpenFileForRead(fx.File.c_str(), 0, 1);
        if (f == 0) {
            state.SkipWithError("open failed");
            break;
        }
        CloseReadFile(f);
    }
    // The archive-aware table is put back, so the next benchmark does not inherit the plain one.
    SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    ShutdownArchiveAccess();
}

void BM_OpenDeepPlainFile_PlainTable(benchmark::State& state) { OpenDeepPlainFile(state, GetPlainFileFunctions()); }
void BM_OpenDeepPlainFile_ArchiveAware(benchmark::State& state)
{
    OpenDeepPlainFile(state, GetArchiveAwareFileFunctions());
}

// The open cases report microseconds. The read cases report milliseconds of wall time, so file I/O
// waits count.
BENCHMARK(BM_OpenDeepPlainFile_PlainTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenDeepPlainFile_ArchiveAware)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveCompressedMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveStoredMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileThroughTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
