// Zip archives over libzip, read into memory and written from memory; nothing touches the disk
// beyond the archive file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace talvane {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Archives come from outside (downloaded spreadsheets), so what one may make us hold is bounded.
struct ZipLimits {
    std::uint64_t maxEntrySize = 256ull * 1024 * 1024;  // bytes of one inflated entry
    std::uint64_t maxEntries = 100000;
};

class ZipArchive {
public:
    static ZipArchive OpenRead(const std::string& path, ZipLimits limits = {});
    // The archive keeps its own copy of the bytes.
    static ZipArchive OpenBytes(std::span<const std::uint8_t> bytes, ZipLimits limits = {});
    static ZipArchive OpenBytes(std::string_view bytes, ZipLimits limits = {});
    // Creates (or replaces) the file; nothing is written until Close.
    static ZipArchive Create(const std::string& path);

    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    // An archive being written that was not closed is discarded, so no half-written file is left.
    ~ZipArchive();

    bool IsOpen() const { return archive_ != nullptr; }
    bool IsWriting() const { return writing_; }

    std::size_t Count() const;
    std::string Name(std::size_t index) const;
    std::vector<std::string> Names() const;
    // First entry whose name equals `name` with the letters A-Z compared regardless of case.
    std::optional<std::size_t> IndexOf(std::string_view name) const;
    bool Has(std::string_view name) const { return IndexOf(name).has_value(); }

    std::vector<std::uint8_t> Read(std::size_t index) const;
    // An absent entry is an error.
    std::vector<std::uint8_t> Read(std::string_view name) const;

    // Adds the bytes as a deflated entry; a name already in the archive is an error.
    void Add(std::string_view name, std::span<const std::uint8_t> data);
    void Add(std::string_view name, std::string_view data);
    // Adds the file's bytes as a deflated entry. The file is read when the archive is closed, a
    // piece at a time, so it must stay until then.
    void AddFile(std::string_view name, const std::string& path);

    // Writes the archive (when creating) and releases it; a second call does nothing.
    void Close();

private:
    ZipArchive(zip* archive, bool writing, ZipLimits limits, std::string path);
    void RequireOpen() const;

    zip* archive_ = nullptr;
    bool writing_ = false;
    ZipLimits limits_;
    std::string path_;  // for messages
};

}  // namespace talvane
