// Writing 100,000 rows of 10 columns: row by row through the stream writer, the in-memory model
// saved whole, and, for comparison, openpyxl's write-only mode on the same rows (run as a child
// process when python3-openpyxl is installed). Memory is the peak resident size's growth over the
// write; the stream writer should stay within a few times openpyxl's.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sheets/xlsx_io.h"

namespace {

using namespace talvane;

constexpr int kRows = 100000;
constexpr int kCols = 10;

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("talvane_bench_") + name + "_" + std::to_string(getpid()) + ".xlsx"))
        .string();
}

void ResetPeakRss() {
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double ProcStatusMiB(const char* key) {
    double kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::string fmt = std::string(key) + ": %lf kB";
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, fmt.c_str(), &kib) == 1) break;
        std::fclose(f);
    }
    return kib / 1024.0;
}

// The same row as the openpyxl script below writes: two texts (one of 5,000 repeated), a date and
// seven numbers.
TExcelRow Row(int r) {
    TExcelRow row;
    row.SetCell(1, TExcelCell::Str("item " + std::to_string(r % 5000)));
    row.SetCell(2, TExcelCell::Str(std::to_string(100000 + r)));
    row.SetCell(3, TExcelCell::DateTime(45000 + r % 365));
    for (int c = 4; c <= kCols; ++c) row.SetCell(c, TExcelCell::Num(r * 0.25 + c));
    return row;
}

void Report(benchmark::State& state, double base) {
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["peak_growth_MiB"] = ProcStatusMiB("VmHWM") - base;
}

void BM_XlsxStreamWriter100k(benchmark::State& state) {
    const std::string path = TempPath("stream");
    ResetPeakRss();
    const double base = ProcStatusMiB("VmRSS");
    for (auto _ : state) {
        TXlsxStreamWriter w(path);
        w.AddSheet("Dados");
        for (int r = 1; r <= kRows; ++r) w.AppendRow(r, Row(r));
        w.Close();
    }
    Report(state, base);
    std::filesystem::remove(path);
}
BENCHMARK(BM_XlsxStreamWriter100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_XlsxSaveToFileModel100k(benchmark::State& state) {
    const std::string path = TempPath("model");
    ResetPeakRss();
    const double base = ProcStatusMiB("VmRSS");
    for (auto _ : state) {
        TExcelDocument doc;
        TExcelSheet* s = doc.AddSheet("Dados");
        for (int r = 1; r <= kRows; ++r) s->Rows[r] = Row(r);
        TXlsxIO::SaveToFile(&doc, path);
    }
    Report(state, base);
    std::filesystem::remove(path);
}
BENCHMARK(BM_XlsxSaveToFileModel100k)->Unit(benchmark::kMillisecond)->Iterations(1);

// openpyxl's write-only mode on the same rows; its own peak growth over the write, as it reports it.
void BM_OpenpyxlWriteOnly100k(benchmark::State& state) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3-openpyxl is not installed");
        return;
    }
    const std::string script = TempPath("openpyxl") + ".py", out = TempPath("openpyxl"), report = out + ".txt";
    std::ofstream(script) << R"(import sys, datetime, resource, openpyxl
def rss():
    for line in open('/proc/self/status'):
        if line.startswith('VmRSS:'):
            return int(line.split()[1])
base = rss()
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Dados')
epoch = datetime.datetime(1899, 12, 30)
for r in range(1, 100001):
    ws.append(['item %d' % (r % 5000), str(100000 + r), epoch + datetime.timedelta(days=45000 + r % 365)] +
              [r * 0.25 + c for c in range(4, 11)])
wb.save(sys.argv[1])
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) / 1024.0)
)";
    double growth = 0;
    for (auto _ : state) {
        const int rc = std::system(("/usr/bin/python3 " + script + " " + out + " >" + report).c_str());
        if (rc != 0) {
            state.SkipWithError("openpyxl failed");
            break;
        }
        std::ifstream(report) >> growth;
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["peak_growth_MiB"] = growth;
    std::filesystem::remove(script);
    std::filesystem::remove(out);
    std::filesystem::remove(report);
}
BENCHMARK(BM_OpenpyxlWriteOnly100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
