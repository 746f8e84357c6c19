// Reading a generated sheet of 50,000 rows by 10 columns, beside the floor: inflating the same
// entries and parsing them with libxml2 alone.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/zip_archive.h"
#include "sheets/xlsx_io.h"

namespace {

using namespace talvane;

constexpr int kRows = 50000;
constexpr int kCols = 10;

// The lambda initialises a function-local static, so the workbook is built once, on the first
// call, and both benches read the same file. The process id in the name keeps runs going on at the
// same time apart.
const std::string& SampleFile() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("talvane_bench_sheet_" + std::to_string(getpid()) + ".xlsx"))
                .string();
        TExcelDocument doc;
        TExcelSheet* s = doc.AddSheet("tabela geral");
        for (int r = 1; r <= kRows; ++r) {
            // r % 5000 gives 5,000 distinct texts, each used ten times over the 50,000 rows, while
            // column 2 differs in every row (100001 to 150000).
            s->SetCell(1, r, TExcelCell::Str("item " + std::to_string(r % 5000)));
            s->SetCell(2, r, TExcelCell::Str(std::to_string(100000 + r)));
            s->SetCell(3, r, TExcelCell::DateTime(45000 + r % 365));
            // Seven numbers a row: row 1 gets 4.25 to 10.25.
            for (int c = 4; c <= kCols; ++c) s->SetCell(c, r, TExcelCell::Num(r * 0.25 + c));
        }
        TXlsxIO::SaveToFile(&doc, p);
        std::atexit([] { std::filesystem::remove(SampleFile()); });
        return p;
    }();
    return path;
}

// The peak resident size since the last reset (Linux keeps it as VmHWM and resets it on request).
void ResetPeakRss() {
    malloc_trim(0);  // hand freed heap back first, or the old peak stays resident
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        // Writing 5 sets the peak back to the current resident size; if the file cannot be opened,
        // the old peak stays.
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Scans the status lines until one parses as VmHWM: 51200 kB gives 50 MiB. With no such line the
// result is 0.
double PeakRssMiB() {
    double kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
        std::fclose(f);
    }
    return kib / 1024.0;
}

void BM_XlsxFloor_InflateAndParse(benchmark::State& state) {
    // Fetched before the reset, because the first call builds the whole workbook in memory and
    // that peak must not count as the bench's own.
    const std::string& path = SampleFile();
    ResetPeakRss();
    const double base = PeakRssMiB();
    for (auto _ : state) {
        const ZipArchive archive = ZipArchive::OpenRead(path);
        for (std::size_t i = 0; i < archive.Count(); ++i) {
            const std::vector<std::uint8_t> bytes = archive.Read(i);
            // An entry that does not parse gives a null doc, which xmlFreeDoc accepts, so the loop
            // goes on without a message.
            xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                        nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_COMPACT);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = PeakRssMiB();
    state.counters["peak_growth_MiB"] = PeakRssMiB() - base;
}
BENCHMARK(BM_XlsxFloor_InflateAndParse)->Unit(benchmark::kMillisecond);

void BM_XlsxLoadFromFile(benchmark::State& state) {
    const std::string& path = SampleFile();
    ResetPeakRss();
    const double base = PeakRssMiB();
    for (auto _ : state) {
        // The document goes out of scope within each iteration, so its release is timed too and
        // the peak does not add up over iterations.
        auto doc = TXlsxIO::LoadFromFile(path);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = PeakRssMiB();
    state.counters["peak_growth_MiB"] = PeakRssMiB() - base;
}
BENCHMARK(BM_XlsxLoadFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
