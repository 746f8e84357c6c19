// gzip round trips and Base64 of 1 MiB through the platform layers, each beside its baseline: the
// raw zlib calls and a plain encoding loop. Every platform run also reports "x_baseline", its time
// per call divided by the baseline's (1.0 = as fast).
#include "platform/base64.h"
#include "platform/compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace {

// Each benchmark hands Measure a call without arguments, and the platform ones add the plain call
// that does the same work on the same input. Measure times the loop first and the baseline
// afterwards, so the ratio comes from a single run and the baseline stays outside the loop. The
// inputs are function-local statics built from fixed seeds on first use and reused from then on.
// After timing, the Base64 platform benchmarks also check their results against the plain
// encoder's text or the original bytes.
constexpr std::size_t kSize = 1u << 20;

// Invoice-like XML: repetitive tags around changing numbers, compressing much as real payloads do.
const std::string& XmlMiB() {
    static const std::string text = [] {
        std::string s;
        // The fixed seed gives the same text in every run, so times and packed sizes stay
        // comparable.
        std::mt19937 random(42);
        while (s.size() < kSize) {
            s += "<item><cServ>" + std::to_string(random() % 100000) + "</cServ><vServ>" +
                 std::to_string(random() % 1000000) + ".00</vServ><xDesc>Servico prestado</xDesc></item>\n";
        }
        // The last item usually runs past the limit; cutting it may leave a broken element, which
        // does not matter to a compressor.
        s.resize(kSize);
        return s;
    }();
    return text;
}

// Bytes covering the whole 0 to 255 range, so the Base64 runs meet every alphabet character.
const std::string& RandomMiB() {
    static const std::string bytes = [] {
        std::string s(kSize, '\0');
        std::mt19937 random(7);
        for (auto& c : s) c = static_cast<char>(random());
        return s;
    }();
    return bytes;
}

// The baseline's time per call, over at least a twentieth of a second.
double SecondsPerCall(const std::function<void()>& call) {
    call();  // warm caches and allocations
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    double elapsed = 0;
    do {
        call();
        ++calls;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.05 || calls < 3);
    return elapsed / calls;
}

// Runs the measured loop and reports bytes per second and the ratio to the baseline call.
void Measure(benchmark::State& state, const std::function<void()>& call, const std::function<void()>& baseline,
             const char* label) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) call();
    // This is wall time for the whole loop divided by its iterations, the same clock and unit as
    // SecondsPerCall, which the ratio depends on.
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
    state.SetLabel(label);
    // An empty function marks a benchmark that is itself the baseline, so it reports no ratio.
    // With 6 ms here against 4 ms for the baseline, the counter is 1.5.
    if (baseline) state.counters["x_baseline"] = ours / SecondsPerCall(baseline);
}

// --- gzip -----------------------------------------------------------------------------------

void RawZlibRoundTrip() {
    const std::string& input = XmlMiB();
    z_stream d{};
    // Window bits of 15 select the largest window, and adding 16 makes zlib write a gzip header
    // and trailer instead of its own format. The inflate side needs the same 16 to accept them.
    deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case packed size, so one Z_FINISH call can complete the stream
    // without a loop that refills the output.
    std::string packed(deflateBound(&d, input.size()), '\0');
    d.next_in = reinterpret_cast<const Bytef*>(input.data());
    d.avail_in = static_cast<uInt>(input.size());
    d.next_out = reinterpret_cast<Bytef*>(packed.data());
    d.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&d, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // Drops the unused tail of the worst-case buffer, so that inflate is given only the bytes
    // deflate produced.
    packed.resize(d.total_out);
    deflateEnd(&d);

    z_stream i{};
    inflateInit2(&i, 15 + 16);
    // The unpacked size is known here, so the output fits exactly and a single inflate call
    // reaches the end of the stream.
    std::string out(input.size(), '\0');
    i.next_in = reinterpret_cast<const Bytef*>(packed.data());
    i.avail_in = static_cast<uInt>(packed.size());
    i.next_out = reinterpret_cast<Bytef*>(out.data());
    i.avail_out = static_cast<uInt>(out.size());
    if (inflate(&i, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
    inflateEnd(&i);
    benchmark::DoNotOptimize(out.data());
}

void TalvaneGZipRoundTrip() {
    std::string out = talvane::Decompress(talvane::GZipCompress(XmlMiB()));
    benchmark::DoNotOptimize(out.data());
}

void BM_GZipRoundTrip_RawZlib(benchmark::State& state) { Measure(state, RawZlibRoundTrip, {}, "raw zlib calls"); }
void BM_GZipRoundTrip_Talvane(benchmark::State& state) {
    Measure(state, TalvaneGZipRoundTrip, RawZlibRoundTrip, "platform layer vs raw zlib");
    // Compresses once more outside the timed loop; 0.25 would mean that the packed text takes a
    // quarter of the input.
    state.counters["packed_share"] = static_cast<double>(talvane::GZipCompress(XmlMiB()).size()) / kSize;
}
BENCHMARK(BM_GZipRoundTrip_RawZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GZipRoundTrip_Talvane)->Unit(benchmark::kMillisecond);

// --- Base64 ---------------------------------------------------------------------------------

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The textbook loop: three bytes in, four characters out.
std::string PlainEncode(const std::string& in) {
    std::string out;
    // Rounds up to whole groups of three: 1,048,576 bytes make 349,526 groups and 1,398,104
    // characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The cast through unsigned char matters where char is signed: a byte of 0x80 or more
        // would otherwise extend its sign over the neighbouring bytes' bits.
        const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16) |
                       (static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. A lone "A" (65)
    // gives the indexes 16 and 16, hence "QQ==".
    if (i < in.size()) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string PlainDecode(const std::string& in) {
    static const auto table = [] {
        std::array<int, 256> t{};
        // -1 marks characters outside the alphabet, since 0 is the valid value of "A".
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
        return t;
    }();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : in) {
        const int v = table[static_cast<unsigned char>(c)];
        // Skips padding and line breaks alike; the count of characters left at the end then tells
        // how many bytes remain.
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            // Four characters fill 24 bits, and each cast keeps the low eight of the shifted
            // value.
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // Three characters carry 18 bits, of which the last two are filler: "QUI=" gives 66824, and
    // the shifts by 10 and 2 yield "AB".
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    } else if (count == 2) {
        // Two characters carry 12 bits with four of filler: "QQ==" gives 1040, and 1040 >> 4 is
        // 65, "A".
        out += static_cast<char>(bits >> 4);
    }
    return out;
}

const std::string& EncodedMiB() {
    static const std::string text = PlainEncode(RandomMiB());
    return text;
}

void PlainEncodeCall() { benchmark::DoNotOptimize(PlainEncode(RandomMiB()).data()); }
void TalvaneEncodeCall() { benchmark::DoNotOptimize(talvane::Base64Encode(std::string_view(RandomMiB())).data()); }
void PlainDecodeCall() { benchmark::DoNotOptimize(PlainDecode(EncodedMiB()).data()); }
void TalvaneDecodeCall() { benchmark::DoNotOptimize(talvane::Base64Decode(EncodedMiB()).data()); }

void BM_Base64Encode_PlainLoop(benchmark::State& state) { Measure(state, PlainEncodeCall, {}, "plain loop"); }
void BM_Base64Encode_Talvane(benchmark::State& state) {
    Measure(state, TalvaneEncodeCall, PlainEncodeCall, "platform layer vs plain loop");
    // Checked after the timed loop, so the extra encoding costs the measurement nothing; a
    // mismatch turns the result into an error.
    if (talvane::Base64Encode(std::string_view(RandomMiB())) != EncodedMiB()) state.SkipWithError("encodings differ");
}
void BM_Base64Decode_PlainLoop(benchmark::State& state) { Measure(state, PlainDecodeCall, {}, "plain loop"); }
void BM_Base64Decode_Talvane(benchmark::State& state) {
    Measure(state, TalvaneDecodeCall, PlainDecodeCall, "platform layer vs plain loop");
    if (talvane::Base64Decode(EncodedMiB()) != RandomMiB()) state.SkipWithError("decodings differ");
}
BENCHMARK(BM_Base64Encode_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_Talvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_Talvane)->Unit(benchmark::kMillisecond);

}  // namespace
