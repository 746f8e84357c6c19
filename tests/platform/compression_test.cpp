/*
 * Exercises compression to gzip and zlib, and a Decompress that recognizes gzip, zlib and zip data
 * by its first bytes. The helpers build zip data by hand or through the zip libraries, so that
 * headers can be given flags, deferred sizes or wrong checksums. The tests then go from valid
 * input to unknown, truncated, damaged and oversized input, where a CompressionError is expected;
 * ErrorOf turns it into text for comparison. Several tests patch bytes at fixed positions, so they
 * depend on the header layout LocalEntry writes.
 */
#include "platform/compression.h"

#include "platform/zip_archive.h"

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace talvane {
namespace {

using namespace std::string_literals;

const std::string kText = "<NFSe>Olá, São Paulo</NFSe>";
// The same text compressed by another implementation (mtime 0).
const std::string kForeignGZip =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xf1\x73\x0b\x4e\xb5\xf3\xcf\x39\xbc\x50\x47\x21\xf8"
    "\xf0\xe2\x7c\x85\x80\xc4\xd2\x9c\x7c\x1b\x7d\xb0\x30\x00\x7e\x3e\x6c\x90\x1d\x00\x00\x00"s;
// The s suffix keeps the full length of the literal; built from a plain pointer, a string would
// end at the first zero byte.
const std::string kForeignZLib =
    "\x78\x9c\xb3\xf1\x73\x0b\x4e\xb5\xf3\xcf\x39\xbc\x50\x47\x21\xf8\xf0\xe2\x7c\x85\x80\xc4\xd2\x9c"
    "\x7c\x1b\x7d\xb0\x30\x00\x9f\x76\x0a\x70"s;

// Random bytes hardly compress, so the compressed stream stays about as long as the input. The
// seed makes them the same on every run.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

std::uint32_t Crc(std::string_view s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The lowest bytes of the value, least significant first, as zip headers store numbers: Le(20, 2)
// gives 14 00 in hexadecimal. Higher bytes are dropped.
std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Raw deflate of the data: a zlib stream without its 2-byte header and 4-byte check.
std::string RawDeflate(std::string_view data) {
    const std::string z = ZLibCompress(data);
    // The 6 is the sum of the 2 bytes skipped in front and the 4 left off at the end.
    return z.substr(2, z.size() - 6);
}

// One zip local entry, sizes and CRC either in the header or in a trailing descriptor, the way
// streaming writers produce them.
std::string LocalEntry(const std::string& name, std::string_view content, bool deflated,
                       bool descriptor, std::uint16_t extraFlags = 0) {
    const std::string payload = deflated ? RawDeflate(content) : std::string(content);
    // Bit 3 announces a trailing descriptor. The caller can add others, such as bit 0, which marks
    // an encrypted entry.
    const std::uint16_t flags = static_cast<std::uint16_t>((descriptor ? 0x0008 : 0) | extraFlags);
    // The order fixes the positions other code here patches: flags at 6, method at 8, CRC at 14,
    // the two sizes at 18 and 22. The method is 8 for deflate and 0 for stored.
    std::string s = "PK\x03\x04"s + Le(20, 2) + Le(flags, 2) + Le(deflated ? 8 : 0, 2) + Le(0, 4);
    if (descriptor) {
        // With a descriptor, the CRC and both sizes are zero here and their real values follow the
        // payload.
        s += Le(0, 4) + Le(0, 4) + Le(0, 4);
    } else {
        s += Le(Crc(content), 4) + Le(static_cast<std::uint32_t>(payload.size()), 4) +
             Le(static_cast<std::uint32_t>(content.size()), 4);
    }
    s += Le(static_cast<std::uint32_t>(name.size()), 2) + Le(0, 2) + name + payload;
    if (descriptor) {
        s += "PK\x07\x08"s + Le(Crc(content), 4) + Le(static_cast<std::uint32_t>(payload.size()), 4) +
             Le(static_cast<std::uint32_t>(content.size()), 4);
    }
    return s;
}

// A whole archive written by the zip layer: first entry the text, second another.
std::string ZipFile(std::string_view first) {
    // The process id keeps test processes running at the same time from writing the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("talvane_compression_" + std::to_string(::getpid()) + ".zip");
    ZipArchive zip = ZipArchive::Create(path.string());
    zip.Add("nfse.xml", first);
    zip.Add("second.txt", std::string_view("other"));
    // Closing writes the archive out, so it has to come before the file is read back.
    zip.Close();
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

// A stored first entry whose local header defers its sizes to a descriptor: only the central
// directory tells where it ends.
std::string StoredArchiveWithDeferredSizes(std::string_view first) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("talvane_compression_stored_" + std::to_string(::getpid()) + ".zip");
    int code = 0;
    zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // The last argument, 0, leaves the buffer with the caller. libzip reads it only in zip_close,
    // so first must stay valid until then.
    zip_source_t* source = zip_source_buffer(zip, first.data(), first.size(), 0);
    const zip_int64_t index = zip_file_add(zip, "nfse.xml", source, 0);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_close(zip);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    // Sets the descriptor bit in the flags, then clears the 12 bytes of the CRC and both sizes.
    // The central directory at the end of the file keeps the true values.
    bytes[6] = static_cast<char>(bytes[6] | 0x08);
    bytes.replace(14, 12, std::string(12, '\0'));
    return bytes;
}

// The message of the CompressionError, or a text matching no expected message when nothing is
// thrown. Any other exception passes through and fails the test.
std::string ErrorOf(std::string_view data, std::size_t maxSize = kMaxDecompressedSize) {
    try {
        Decompress(data, maxSize);
    } catch (const CompressionError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Compression, RoundTripsInBothFramings) {
    const std::string inputs[] = {"", "a", kText, RandomBytes(1 << 20, 1), std::string(3u << 20, 'x')};
    for (const std::string& input : inputs) {
        const std::string gz = GZipCompress(input);
        const std::string z = ZLibCompress(input);
        EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08"s);
        EXPECT_EQ(DetectFraming(gz), CompressionFraming::GZip);
        EXPECT_EQ(DetectFraming(z), CompressionFraming::ZLib);
        EXPECT_EQ(Decompress(gz), input) << input.size();
        EXPECT_EQ(Decompress(z), input) << input.size();

        // zlib's own one-shot reader accepts what we write.
        std::string back(input.size() + 1, '\0');
        // In and out: the capacity before the call, the length written after it. The buffer has
        // one byte more than the input so that it is not empty for the empty input.
        uLongf backSize = back.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize,
                             reinterpret_cast<const Bytef*>(z.data()), z.size()),
                  Z_OK);
        EXPECT_EQ(back.substr(0, backSize), input);
    }
    // Round trips alone would also pass if the data were merely stored; 3 MiB of one letter must
    // really shrink.
    EXPECT_LT(GZipCompress(std::string(3u << 20, 'x')).size(), 10000u);
    EXPECT_EQ(Decompress(GZipCompress(kText, 0)), kText);
    EXPECT_EQ(Decompress(ZLibCompress(kText, 9)), kText);
    // Levels 0 and 9 work above, and 10 is refused with an exception.
    EXPECT_THROW(GZipCompress(kText, 10), CompressionError);
}

TEST(Compression, ReadsEveryFramingByItsFirstBytes) {
    struct Case {
        const char* what;
        std::string data;
        std::string expected;
    };
    // Consecutive gzip members are joined, while other bytes after a complete stream are ignored,
    // even if they look like the start of a gzip. From a zip only the first entry is returned. The
    // entries made by LocalEntry have no central directory, so their own header or descriptor must
    // be enough to find the end.
    const Case cases[] = {
        {"foreign gzip", kForeignGZip, kText},
        {"foreign zlib", kForeignZLib, kText},
        {"two gzip members", GZipCompress("abc"s) + GZipCompress(kText), "abc" + kText},
        {"gzip then junk", GZipCompress(kText) + "junk", kText},
        {"zlib then junk", ZLibCompress(kText) + "\x1f\x8b\x08", kText},
        {"zip archive, first entry", ZipFile(kText), kText},
        {"zip deflated, sizes in header", LocalEntry("a.xml", kText, true, false), kText},
        {"zip deflated, descriptor", LocalEntry("a.xml", kText, true, true) + LocalEntry("b", "x", true, true), kText},
        {"zip stored, sizes in header", LocalEntry("a.xml", kText, false, false), kText},
        {"zip stored, sizes deferred", StoredArchiveWithDeferredSizes(kText), kText},
        {"zip empty deflated entry", LocalEntry("a.xml", "", true, false), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decompress(c.data), c.expected) << c.what;
    }
    const std::string bytes = GZipCompress(kText);
    EXPECT_EQ(Decompress(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())), kText);
}

TEST(Compression, UnknownFramingIsRefused) {
    // The first two bytes of a zlib stream, read as one big-endian number, must be a multiple of
    // 31: 0x789C is 30876, or 31 × 996, while 0x789D leaves 1 and 0x799C leaves 8. The zip case is
    // an end record alone, an archive without entries.
    const std::string cases[] = {
        "", "\x1f", "\x1f\x8b", "<NFSe/>", "{\"erro\":1}", RawDeflate(kText), "PK\x05\x06"s + std::string(18, '\0'),
        "\x78\x9d" /* check bits wrong */, "\x79\x9c",
    };
    for (const std::string& data : cases) {
        EXPECT_NE(ErrorOf(data).find("formato não reconhecido"), std::string::npos) << data;
    }
}

// Every proper prefix of a valid stream must fail cleanly: a reply cut by the network.
TEST(Compression, TruncatedDataIsAnError) {
    const std::string streams[] = {
        GZipCompress(kText), ZLibCompress(kText), GZipCompress(RandomBytes(100000, 2)),
        LocalEntry("a.xml", kText, true, false), LocalEntry("a.xml", kText, true, true),
        LocalEntry("a.xml", kText, false, false),
    };
    for (const std::string& stream : streams) {
        // The limit leaves the whole stream out, and n = 0 tests the empty text. Long streams are
        // cut every 997 bytes, which gives about a hundred prefixes for the 100000 random bytes
        // instead of one for each byte.
        for (std::size_t n = 0; n < stream.size(); n += (stream.size() > 1000 ? 997 : 1)) {
            EXPECT_THROW(Decompress(stream.substr(0, n)), CompressionError) << n << " of " << stream.size();
        }
    }
    EXPECT_EQ(ErrorOf(GZipCompress(kText).substr(0, 20)), "Dados compactados truncados");
    // The gzip trailer (CRC and length) is part of the stream.
    const std::string gz = GZipCompress(kText);
    // Cuts half of the 8-byte trailer, leaving the CRC but not the length.
    EXPECT_EQ(ErrorOf(gz.substr(0, gz.size() - 4)), "Dados compactados truncados");
}

TEST(Compression, DamagedDataIsAnError) {
    std::string badCrc = GZipCompress(kText);
    // The trailer is 4 bytes of CRC and 4 of length, so the sixth byte from the end lies in the
    // CRC. In zlib the checksum comes last, so its final byte is changed below.
    badCrc[badCrc.size() - 6] ^= 0x01;
    std::string badAdler = ZLibCompress(kText);
    badAdler.back() ^= 0x01;
    std::string badZipCrc = LocalEntry("a.xml", kText, true, false);
    badZipCrc[14] ^= 0x01;
    std::string badStoredCrc = LocalEntry("a.xml", kText, false, false);
    badStoredCrc[14] ^= 0x01;
    // The gzip header is valid and only the compressed data is random. Where decoding stops
    // depends on that data, so the case expects just the common beginning of the messages.
    std::string noise = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"s + RandomBytes(200, 3);
    std::string methodUnknown = LocalEntry("a.xml", kText, true, false);
    // The low byte of the method field; the number appears in the expected message.
    methodUnknown[8] = 12;

    struct Case {
        const char* what;
        std::string data;
        const char* message;
    };
    const Case cases[] = {
        {"gzip crc", badCrc, "Dados compactados inválidos"},
        {"zlib adler", badAdler, "Dados compactados inválidos"},
        {"zip deflated crc", badZipCrc, "CRC da entrada zip não confere"},
        {"zip stored crc", badStoredCrc, "CRC da entrada zip não confere"},
        {"gzip noise", noise, "Dados compactados"},
        {"zip encrypted", LocalEntry("a.xml", kText, true, false, 0x0001), "Entrada zip criptografada"},
        {"zip method", methodUnknown, "Método de compactação da entrada zip não suportado: 12"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(ErrorOf(c.data).find(c.message), std::string::npos) << c.what << ": " << ErrorOf(c.data);
    }
}

TEST(Compression, OutputBeyondTheCapIsRefused) {
    // 1 << 20 is the 1048576 of the expected message. The stored entry exceeds it by a single
    // byte.
    const std::size_t cap = 1u << 20;
    const std::string big(8u << 20, '\0');
    const std::string exact(cap, 'y');
    const std::string bombs[] = {
        GZipCompress(big), ZLibCompress(big), GZipCompress("x"s) + GZipCompress(big),
        LocalEntry("bomb", big, true, false), LocalEntry("bomb", big, true, true),
        LocalEntry("bomb", std::string(cap + 1, 'z'), false, false),
    };
    for (const std::string& bomb : bombs) {
        EXPECT_EQ(ErrorOf(bomb, cap), "Dados descompactados excedem o limite de 1048576 bytes");
    }
    // The cap is inclusive: exactly cap bytes are accepted, and the same data with cap - 1 is
    // refused.
    EXPECT_EQ(Decompress(GZipCompress(exact), cap).size(), cap);
    EXPECT_EQ(Decompress(LocalEntry("e", exact, false, false), cap).size(), cap);
    EXPECT_THROW(Decompress(GZipCompress(exact), cap - 1), CompressionError);
    EXPECT_THROW(Decompress(ZipFile(std::string(cap + 1, 'z')), cap), CompressionError);
}

}  // namespace
}  // namespace talvane
