// gzip and zlib compression over zlib, and decompression of data whose framing (gzip, zlib, or the
// first entry of a zip) is recognised by its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvane {

class CompressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CompressionFraming { Unknown, GZip, ZLib, Zip };

// Decompressed data usually comes from outside (web-service replies), so its size is bounded.
inline constexpr std::size_t kMaxDecompressedSize = 64u * 1024 * 1024;

// Levels are zlib's: -1 (its default), 0 (stored) to 9 (best).
std::string GZipCompress(std::string_view data, int level = -1);
std::string GZipCompress(std::span<const std::uint8_t> data, int level = -1);
std::string ZLibCompress(std::string_view data, int level = -1);
std::string ZLibCompress(std::span<const std::uint8_t> data, int level = -1);

// gzip: 1F 8B 08; zlib: a deflate header whose check bits hold (78 9C, 78 DA, 78 01, ...);
// zip: a local file header "PK\3\4".
CompressionFraming DetectFraming(std::string_view data);

// Decompresses gzip (every member of a multi-member file), zlib or the first entry of a zip
// (stored or deflated). Unknown framing, damaged or truncated data and output beyond `maxSize`
// raise CompressionError; bytes after the end of the compressed stream are ignored.
std::string Decompress(std::string_view data, std::size_t maxSize = kMaxDecompressedSize);
std::string Decompress(std::span<const std::uint8_t> data, std::size_t maxSize = kMaxDecompressedSize);

}  // namespace talvane
