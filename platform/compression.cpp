/*
 * Packs bytes into gzip or zlib and expands gzip, zlib or zip data, working on whole buffers in
 * memory. Both compressors share one deflate loop and differ only in the window bits they pass.
 * Decompress picks a routine by the first bytes; those for gzip, zlib and deflated zip entries
 * drive an Inflater, whose Run reports how much input it used so that the caller can look at what
 * follows the stream. Inflated output is measured against maxSize before it is kept, so a small
 * input cannot grow without bound.
 */
#include "platform/compression.h"

#include "platform/zip_archive.h"

// next_in as a pointer to const, so input is never cast to writable.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <new>

#include <fmt/format.h>

namespace talvane {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// zlib takes the wrapper from the window bits: 15 is the largest window, 16 more selects gzip, and
// a negative value means raw deflate with no header or checksum, as zip entries hold it.
constexpr int kGZipWindow = 15 + 16;
constexpr int kZLibWindow = 15;
constexpr int kRawWindow = -15;

const Bytef* AsBytes(std::string_view data) { return reinterpret_cast<const Bytef*>(data.data()); }

std::string_view AsText(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Does no bounds check: the caller must know that d holds at + 2 bytes. The casts to unsigned char
// keep bytes from 0x80 up from being sign-extended into the other half.
std::uint16_t Le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}

// Low half first: the bytes 50 4B 03 04 give 0x4B50 and 0x0403, hence 0x04034B50. Needs at + 4
// bytes in d.
std::uint32_t Le32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(Le16(d, at)) | (static_cast<std::uint32_t>(Le16(d, at + 2)) << 16);
}

CompressionError Truncated() { return CompressionError("Dados compactados truncados"); }

// zlib may leave its message null, so a null detail is replaced by a general text.
CompressionError Damaged(const char* detail) {
    return CompressionError(fmt::format("Dados compactados inválidos: {}", detail ? detail : "erro do zlib"));
}

CompressionError TooLarge(std::size_t maxSize) {
    return CompressionError(fmt::format("Dados descompactados excedem o limite de {} bytes", maxSize));
}

std::string Deflate(std::string_view data, int level, int windowBits) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw CompressionError(fmt::format("Nível de compactação inválido: {}", level));
    }
    // deflateBound gives the worst case for a single pass, so the growth inside the loop is seldom
    // needed; the spare tail is cut off at the end.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    const Bytef* next = AsBytes(data);
    std::size_t remaining = data.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // zlib counts in uInt, so input beyond UINT_MAX bytes is handed over in slices, the next
        // one only when the last is used up.
        if (zs.avail_in == 0 && remaining > 0) {
            const auto take = static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
            zs.next_in = next;
            zs.avail_in = take;
            next += take;
            remaining -= take;
        }
        if (zs.avail_out == 0) {
            // Resizing may move the buffer, so the write position is kept as an offset and
            // next_out is rebuilt from it.
            const auto used = static_cast<std::size_t>(zs.next_out - reinterpret_cast<Bytef*>(out.data()));
            out.resize(out.size() * 2 + kChunk);
            zs.next_out = reinterpret_cast<Bytef*>(out.data()) + used;
            zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
        }
        // Z_FINISH is given once the last slice is handed over and on every later turn, since
        // remaining stays 0. Empty input starts with it and still yields a valid stream.
        rc = deflate(&zs, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
            // z_stream has no destructor, so its state is released by hand before the throw.
            deflateEnd(&zs);
            throw CompressionError("Falha ao compactar os dados");
        }
    }
    out.resize(static_cast<std::size_t>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Owns one zlib inflate state, released in the destructor also when Run throws. Copying is deleted
// because two owners would free the same state.
class Inflater {
public:
    explicit Inflater(int windowBits) {
        const int rc = inflateInit2(&zs_, windowBits);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        if (rc != Z_OK) throw CompressionError("Falha ao iniciar a descompactação");
    }
    ~Inflater() { inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // After the end of a stream the state takes no new one until it is reset; the window bits
    // chosen at construction are kept.
    void Reset() { inflateReset(&zs_); }

    // Inflates one stream from the start of `in`, appending to `out`; returns the input bytes used.
    std::size_t Run(std::string_view in, std::string& out, std::size_t maxSize) {
        std::array<char, kChunk> buffer;
        // Set only once: inflate advances next_in itself and the input is contiguous, so later
        // slices just renew avail_in.
        zs_.next_in = AsBytes(in);
        zs_.avail_in = 0;
        std::size_t remaining = in.size();
        for (;;) {
            if (zs_.avail_in == 0 && remaining > 0) {
                const auto take = static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX));
                zs_.avail_in = take;
                remaining -= take;
            }
            zs_.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs_.avail_out = static_cast<uInt>(buffer.size());
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            const std::size_t produced = buffer.size() - zs_.avail_out;
            // Tested before appending, and by subtraction so that the sum cannot overflow. With
            // maxSize 100 and 90 bytes in out, 10 more pass and 11 throw. The min covers an out
            // already past the limit.
            if (produced > maxSize - std::min(out.size(), maxSize)) throw TooLarge(maxSize);
            out.append(buffer.data(), produced);
            if (rc == Z_STREAM_END) break;
            if (rc == Z_MEM_ERROR) throw std::bad_alloc();
            if (rc == Z_NEED_DICT) throw Damaged("dicionário exigido");
            // Z_BUF_ERROR only says that no progress was possible. It can come when the input ran
            // out just as the buffer filled; the next check then reports the truncation.
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw Damaged(zs_.msg);
            // Room left in the output buffer means inflate has taken all the input it could.
            if (zs_.avail_in == 0 && remaining == 0 && zs_.avail_out != 0) throw Truncated();
        }
        // Leaves out both the input never handed over and what inflate left unread: of 100 bytes
        // with a stream ending at 80, avail_in is 20 and the result is 80.
        return in.size() - remaining - zs_.avail_in;
    }

private:
    z_stream zs_{};
};

// The members share one out, so maxSize bounds their total and not each of them. Trailing bytes
// that do not start like gzip, such as zero padding, end the loop without an error.
std::string InflateGZip(std::string_view data, std::size_t maxSize) {
    std::string out;
    Inflater inflater(kGZipWindow);
    std::size_t at = 0;
    // Concatenated gzip members form one file: each is inflated in turn.
    for (;;) {
        at += inflater.Run(data.substr(at), out, maxSize);
        if (DetectFraming(data.substr(at)) != CompressionFraming::GZip) break;
        inflater.Reset();
    }
    return out;
}

std::string InflateZLib(std::string_view data, std::size_t maxSize) {
    std::string out;
    Inflater inflater(kZLibWindow);
    inflater.Run(data, out, maxSize);
    return out;
}

// Raw deflate and stored entries carry no checksum that inflate could verify, so the zip CRC is
// compared here. The running value is fed in slices because crc32 takes a uInt length; empty
// output gives 0.
void CheckCrc(const std::string& out, std::uint32_t expected) {
    uLong actual = crc32(0L, Z_NULL, 0);
    std::string_view rest(out);
    while (!rest.empty()) {
        const auto take = static_cast<uInt>(std::min<std::size_t>(rest.size(), UINT_MAX));
        actual = crc32(actual, AsBytes(rest), take);
        rest.remove_prefix(take);
    }
    if (static_cast<std::uint32_t>(actual) != expected) throw Damaged("CRC da entrada zip não confere");
}

// The first entry as its local header describes it, so that an archive cut short (or streamed,
// with sizes in a trailing descriptor) still gives its first entry.
std::string InflateZipFirstEntry(std::string_view data, std::size_t maxSize) {
    constexpr std::size_t kHeader = 30;
    constexpr std::uint16_t kEncrypted = 0x0001;
    constexpr std::uint16_t kDescriptor = 0x0008;
    if (data.size() < kHeader) throw Truncated();
    const std::uint16_t flags = Le16(data, 6);
    const std::uint16_t method = Le16(data, 8);
    const std::uint32_t crc = Le32(data, 14);
    const std::uint32_t compressedSize = Le32(data, 18);
    // The name and the extra field, whose lengths are at 26 and 28, lie between the fixed header
    // and the data: an 8-byte name and no extra field put the data at 38.
    const std::size_t start = kHeader + Le16(data, 26) + Le16(data, 28);
    if (start > data.size()) throw Truncated();
    if ((flags & kEncrypted) != 0) throw CompressionError("Entrada zip criptografada");

    if (method == 8) {
        std::string out;
        Inflater inflater(kRawWindow);
        // The compressed size in the header is not needed here, as a deflate stream marks its own
        // end; used then tells where a descriptor would begin.
        const std::size_t used = inflater.Run(data.substr(start), out, maxSize);
        std::uint32_t expected = crc;
        if ((flags & kDescriptor) != 0) {
            std::size_t at = start + used;
            // The signature before the descriptor is optional, so it is skipped only when present.
            if (data.size() >= at + 4 && Le32(data, at) == 0x08074b50) at += 4;
            // CRC and both sizes: a descriptor cut short means the archive was cut short.
            if (data.size() < at + 12) throw Truncated();
            expected = Le32(data, at);
        }
        CheckCrc(out, expected);
        return out;
    }
    if (method == 0) {
        if ((flags & kDescriptor) != 0 || compressedSize == 0xFFFFFFFFu) {
            // A stored entry of unknown length: only the central directory can tell where it ends.
            try {
                const ZipArchive zip = ZipArchive::OpenBytes(data, ZipLimits{maxSize, 1u << 20});
                if (zip.Count() == 0) throw CompressionError("Arquivo zip sem entradas");
                const auto bytes = zip.Read(std::size_t{0});
                return std::string(bytes.begin(), bytes.end());
            } catch (const ZipError& e) {
                // Turned into CompressionError so that callers of Decompress need not know
                // ZipError.
                throw CompressionError(fmt::format("Dados compactados inválidos: {}", e.what()));
            }
        }
        if (compressedSize > maxSize) throw TooLarge(maxSize);
        // start is at most data.size() by the check above, so the subtraction cannot wrap.
        if (data.size() - start < compressedSize) throw Truncated();
        std::string out(data.substr(start, compressedSize));
        CheckCrc(out, crc);
        return out;
    }
    throw CompressionError(fmt::format("Método de compactação da entrada zip não suportado: {}", method));
}

}  // namespace

std::string GZipCompress(std::string_view data, int level) { return Deflate(data, level, kGZipWindow); }
std::string GZipCompress(std::span<const std::uint8_t> data, int level) {
    return GZipCompress(AsText(data), level);
}
std::string ZLibCompress(std::string_view data, int level) { return Deflate(data, level, kZLibWindow); }
std::string ZLibCompress(std::span<const std::uint8_t> data, int level) {
    return ZLibCompress(AsText(data), level);
}

// The three signatures exclude each other, so the order of the tests does not matter: the low four
// bits of the first byte are F for gzip, 8 for zlib and 0 for "P". Fewer than two bytes, or a zip
// that does not open with a local file header, give Unknown.
CompressionFraming DetectFraming(std::string_view data) {
    if (data.size() < 2) return CompressionFraming::Unknown;
    const auto b0 = static_cast<unsigned char>(data[0]);
    const auto b1 = static_cast<unsigned char>(data[1]);
    if (b0 == 0x1F && b1 == 0x8B && data.size() >= 3 && static_cast<unsigned char>(data[2]) == 8) {
        return CompressionFraming::GZip;
    }
    // zlib: method 8, a window of at most 32 KiB, and the header as a multiple of 31.
    if ((b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0) return CompressionFraming::ZLib;
    if (data.size() >= 4 && data.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return CompressionFraming::Zip;
    return CompressionFraming::Unknown;
}

std::string Decompress(std::string_view data, std::size_t maxSize) {
    switch (DetectFraming(data)) {
        case CompressionFraming::GZip: return InflateGZip(data, maxSize);
        case CompressionFraming::ZLib: return InflateZLib(data, maxSize);
        case CompressionFraming::Zip: return InflateZipFirstEntry(data, maxSize);
        case CompressionFraming::Unknown: break;
    }
    throw CompressionError("Dados compactados em formato não reconhecido (esperado gzip, zlib ou zip)");
}

std::string Decompress(std::span<const std::uint8_t> data, std::size_t maxSize) {
    return Decompress(AsText(data), maxSize);
}

}  // namespace talvane
