// Reading a sheet of 100,000 rows by 10 columns (two texts, one of 5,000 repeated, a date and seven
// numbers), by LoadFromFile and by openpyxl's read-only mode keeping every row's values, each in a
// fresh process of its own so that both are measured alike: CPU time (user + system) and peak
// resident size, as the kernel reports them for the child, side by side with their ratios. The
// reader should stay within 2x of openpyxl in both.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sheets/xlsx_io.h"

extern char** environ;

namespace {

using namespace talvane;

constexpr int kRows = 100000;
constexpr int kCols = 10;
constexpr const char* kLoadEnv = "TALVANE_BENCH_XLSX_LOAD";

// The child's side: started again as this program with the variable set, it loads and leaves.
[[maybe_unused]] const bool kIsLoadChild = [] {
    const char* file = std::getenv(kLoadEnv);
    if (file == nullptr) return false;
    const auto doc = TXlsxIO::LoadFromFile(file);
    std::size_t cells = 0;
    for (const auto& [r, row] : doc->SheetByIndex(0)->Rows) cells += row.Cells.size();
    std::_Exit(cells == static_cast<std::size_t>(kRows) * kCols ? 0 : 3);
}();

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("talvane_bench_" + name + "_" + std::to_string(getpid())))
        .string();
}

struct TChildCost {
    bool ok = false;
    double cpuSeconds = 0;
    double peakMiB = 0;
};

TChildCost RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> a, ev;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) ev.push_back(const_cast<char*>(s.c_str()));
    ev.push_back(nullptr);
    pid_t pid = 0;
    TChildCost cost;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), ev.data()) != 0) return cost;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

const std::string& SampleFile() {
    static const std::string path = [] {
        const std::string p = TempPath("reader_100k") + ".xlsx";
        TXlsxStreamWriter w(p);
        w.AddSheet("tabela geral");
        for (int r = 1; r <= kRows; ++r) {
            TExcelRow row;
            row.SetCell(1, TExcelCell::Str("item " + std::to_string(r % 5000)));
            row.SetCell(2, TExcelCell::Str(std::to_string(100000 + r)));
            row.SetCell(3, TExcelCell::DateTime(45000 + r % 365));
            for (int c = 4; c <= kCols; ++c) row.SetCell(c, TExcelCell::Num(r * 0.25 + c));
            w.AppendRow(r, row);
        }
        w.Close();
        std::atexit([] { std::filesystem::remove(SampleFile()); });
        return p;
    }();
    return path;
}

void BM_XlsxRead100kBesideOpenpyxlReadOnly(benchmark::State& state) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3-openpyxl is not installed");
        return;
    }
    const std::string& file = SampleFile();
    const std::string script = TempPath("reader_openpyxl") + ".py";
    std::ofstream(script) << R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = [r for r in wb.worksheets[0].iter_rows(values_only=True)]
sys.exit(0 if len(rows) == 100000 and all(len(r) == 10 for r in rows) else 3)
)";
    TChildCost ours, theirs;
    for (auto _ : state) {
        ours = RunChild({"/proc/self/exe"}, {std::string(kLoadEnv) + "=" + file});
        theirs = RunChild({"/usr/bin/python3", script, file}, {});
        if (!ours.ok || !theirs.ok) {
            state.SkipWithError(!ours.ok ? "LoadFromFile failed" : "openpyxl failed");
            break;
        }
    }
    std::filesystem::remove(script);
    state.counters["ours_cpu_s"] = ours.cpuSeconds;
    state.counters["openpyxl_cpu_s"] = theirs.cpuSeconds;
    state.counters["cpu_ratio"] = theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0;
    state.counters["ours_peak_MiB"] = ours.peakMiB;
    state.counters["openpyxl_peak_MiB"] = theirs.peakMiB;
    state.counters["peak_ratio"] = theirs.peakMiB > 0 ? ours.peakMiB / theirs.peakMiB : 0;
}
BENCHMARK(BM_XlsxRead100kBesideOpenpyxlReadOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
