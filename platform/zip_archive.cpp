/*
 * Wraps a libzip handle in a movable owner that either reads an existing archive or builds a new
 * one. The open functions obtain the handle and pass it to the private constructor, which checks
 * the entry count when reading. Reads by name resolve to an index first, then inflate the entry in
 * chunks under the size limit. Additions only queue sources in the handle; Close makes libzip
 * write them out, while destroying or overwriting an unclosed object discards them. A null handle
 * means closed or moved from, and libzip failures surface as ZipError with its message text.
 */
#include "platform/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace talvane {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes outside A-Z must match exactly, so "XL/Book.xml" equals "xl/book.xml" while accented
// letters in different case do not match.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Builds a temporary error object because zip_open reports a bare code. The text is copied into
// the string before zip_error_fini releases the object that may own it.
std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string ErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// libzip releases buffers it is given with free(); an empty one is passed as no buffer at all,
// which libzip neither reads nor frees.
void* CopyForLibzip(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    void* copy = std::malloc(bytes.size());
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// libzip writes no file for an archive without entries; the format's own empty archive is just
// the end-of-central-directory record.
void WriteEmptyArchive(const std::string& path) {
    // Elements not listed are zero-initialised, which completes the 22-byte record.
    static constexpr char kEndRecord[22] = {'P', 'K', 5, 6};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kEndRecord, sizeof kEndRecord);
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is still reported.
    out.close();
    if (!out) throw ZipError(fmt::format("Falha ao gravar o arquivo zip {}", path));
}

// Lets a unique_ptr close the entry on each way out of Read, the exceptions included.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// Takes ownership of the handle. The entry limit applies to reading only; an archive being created
// starts empty and is not checked.
ZipArchive::ZipArchive(zip* archive, bool writing, ZipLimits limits, std::string path)
    : archive_(archive), writing_(writing), limits_(limits), path_(std::move(path)) {
    if (writing_) return;
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits_.maxEntries) {
        // The destructor does not run for an object whose constructor throws, so the handle has to
        // be released here.
        zip_discard(archive_);
        archive_ = nullptr;
        throw ZipError(fmt::format("Arquivo zip com entradas demais ({}, limite {}): {}", entries,
                                   limits_.maxEntries, path_));
    }
}

ZipArchive ZipArchive::OpenRead(const std::string& path, ZipLimits limits) {
    std::error_code ec;
    // With the error_code overload a failed lookup yields false instead of throwing, so a folder
    // or an unreachable path ends in the same message as a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ZipError(fmt::format("Arquivo zip não encontrado: {}", path));
    }
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        throw ZipError(fmt::format("Arquivo zip inválido ou corrompido ({}): {}", ErrorText(code), path));
    }
    return ZipArchive(archive, false, limits, path);
}

ZipArchive ZipArchive::OpenBytes(std::span<const std::uint8_t> bytes, ZipLimits limits) {
    // An empty source would pass for a new, empty archive.
    if (bytes.empty()) throw ZipError("Arquivo zip inválido ou corrompido (vazio): (memória)");
    void* copy = CopyForLibzip(bytes);

    zip_error_t error;
    zip_error_init(&error);
    // The 1 hands the copy to the source, which frees it with itself. If creation fails there is
    // no owner yet, hence the explicit free below.
    zip_source_t* source = zip_source_buffer_create(copy, bytes.size(), 1, &error);
    if (source == nullptr) {
        std::free(copy);
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError(fmt::format("Falha ao abrir o zip em memória: {}", text));
    }
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // A failed open does not consume the source. Freeing it also frees the copied bytes, so
        // the copy must not be freed again here. After a successful open the archive owns both.
        zip_source_free(source);
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError(fmt::format("Arquivo zip inválido ou corrompido ({}): (memória)", text));
    }
    zip_error_fini(&error);
    return ZipArchive(archive, false, limits, "(memória)");
}

ZipArchive ZipArchive::OpenBytes(std::string_view bytes, ZipLimits limits) {
    return OpenBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), limits);
}

ZipArchive ZipArchive::Create(const std::string& path) {
    int code = 0;
    // ZIP_TRUNCATE makes libzip ignore what an existing file holds, so the new archive starts with
    // no entries instead of adding to the old ones.
    zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw ZipError(fmt::format("Não foi possível criar o arquivo zip {}: {}", path, ErrorText(code)));
    }
    return ZipArchive(archive, true, ZipLimits{}, path);
}

// Leaves the other object with a null handle: its destructor then does nothing, and calls on it
// that need the archive throw from RequireOpen.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      writing_(other.writing_),
      limits_(other.limits_),
      path_(std::move(other.path_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        // Entries queued in the archive being replaced are dropped unwritten; call Close first to
        // keep them.
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        writing_ = other.writing_;
        limits_ = other.limits_;
        path_ = std::move(other.path_);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
}

// Guards the methods that pass the handle to libzip. Close, the destructor and move assignment
// test for null themselves, since a closed archive is a normal state for them.
void ZipArchive::RequireOpen() const {
    if (archive_ == nullptr) throw ZipError(fmt::format("Arquivo zip já fechado: {}", path_));
}

std::size_t ZipArchive::Count() const {
    RequireOpen();
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    return entries < 0 ? 0 : static_cast<std::size_t>(entries);
}

// The returned string is a copy, because libzip's pointer belongs to the archive. An index past
// the last entry gives null there and becomes a ZipError here.
std::string ZipArchive::Name(std::size_t index) const {
    RequireOpen();
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) {
        throw ZipError(fmt::format("Entrada {} inexistente no zip: {}", index, path_));
    }
    return name;
}

std::vector<std::string> ZipArchive::Names() const {
    std::vector<std::string> names;
    const std::size_t count = Count();
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) names.push_back(Name(i));
    return names;
}

// Scans from index 0, so among names differing only in case the lowest index wins. The cost grows
// with the entry count; a caller reading one entry repeatedly can keep the index.
std::optional<std::size_t> ZipArchive::IndexOf(std::string_view name) const {
    const std::size_t count = Count();
    for (std::size_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(archive_, i, ZIP_FL_ENC_GUESS);
        if (entry != nullptr && EqualsIgnoringAsciiCase(entry, name)) return i;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> ZipArchive::Read(std::string_view name) const {
    const auto index = IndexOf(name);
    if (!index) throw ZipError(fmt::format("Entrada não encontrada no zip: {}", name));
    return Read(*index);
}

std::vector<std::uint8_t> ZipArchive::Read(std::size_t index) const {
    // Fetching the name first also checks that the archive is open and the index exists, before
    // anything else uses them.
    const std::string name = Name(index);
    // Builds the exception without throwing it, since the limit is tested twice: on the declared
    // size and on the bytes produced.
    const auto tooLarge = [&] {
        return ZipError(fmt::format("Entrada \"{}\" do zip excede o limite de {} bytes", name,
                                    limits_.maxEntrySize));
    };

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
        throw ZipError(fmt::format("Falha ao ler a entrada \"{}\" do zip: {}", name,
                                   ErrorText(zip_get_error(archive_))));
    }
    // The size is used only when libzip marks the field as valid. An entry of exactly maxEntrySize
    // bytes is accepted.
    if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > limits_.maxEntrySize) throw tooLarge();

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
    if (!file) {
        throw ZipError(fmt::format("Falha ao ler a entrada \"{}\" do zip: {}", name,
                                   ErrorText(zip_get_error(archive_))));
    }

    std::vector<std::uint8_t> bytes;
    // The declared size only sizes the first allocation: it may lie, so the cap is also checked
    // on what actually comes out of the inflater.
    if ((st.valid & ZIP_STAT_SIZE) != 0) bytes.reserve(static_cast<std::size_t>(st.size));
    std::array<std::uint8_t, 64 * 1024> chunk;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            throw ZipError(fmt::format("Falha ao ler a entrada \"{}\" do zip: {}", name,
                                       ErrorText(zip_file_get_error(file.get()))));
        }
        if (n == 0) break;
        // Tested before the insert, so the vector never holds more than the limit. With a limit of
        // 100000, a first chunk of 65536 bytes passes and a further 34465 would make 100001, so it
        // throws.
        if (bytes.size() + static_cast<std::uint64_t>(n) > limits_.maxEntrySize) throw tooLarge();
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    return bytes;
}

// Copies the data, so the caller's buffer may go away once this returns although the entry is
// compressed only in Close.
void ZipArchive::Add(std::string_view name, std::span<const std::uint8_t> data) {
    RequireOpen();
    if (!writing_) throw ZipError(fmt::format("Arquivo zip aberto só para leitura: {}", path_));
    const std::string entryName(name);
    if (entryName.empty()) throw ZipError("Nome de entrada do zip vazio");

    void* copy = CopyForLibzip(data);
    zip_source_t* source = zip_source_buffer(archive_, copy, data.size(), copy != nullptr ? 1 : 0);
    if (source == nullptr) {
        std::free(copy);
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName,
                                   ErrorText(zip_get_error(archive_))));
    }
    const zip_int64_t index = zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes the source only when the add succeeds. After a failure it is still
        // ours, and freeing it releases the copied data too.
        zip_source_free(source);
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName,
                                   ErrorText(zip_get_error(archive_))));
    }
    // The final 0 selects the default compression level, not an absence of compression.
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName,
                                   ErrorText(zip_get_error(archive_))));
    }
}

void ZipArchive::AddFile(std::string_view name, const std::string& path) {
    RequireOpen();
    if (!writing_) throw ZipError(fmt::format("Arquivo zip aberto só para leitura: {}", path_));
    const std::string entryName(name);
    if (entryName.empty()) throw ZipError("Nome de entrada do zip vazio");
    // Start 0 with length 0 means the whole file. Only the path is given here, so trouble reading
    // the contents appears as an error from Close.
    zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, 0);
    if (source == nullptr)
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName, ErrorText(zip_get_error(archive_))));
    const zip_int64_t index = zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName, ErrorText(zip_get_error(archive_))));
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        throw ZipError(fmt::format("Falha ao adicionar \"{}\" ao zip: {}", entryName, ErrorText(zip_get_error(archive_))));
}

void ZipArchive::Add(std::string_view name, std::string_view data) {
    Add(name, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Each path sets the handle to null before returning or throwing, so neither a second call nor the
// destructor touches it again. After a failure the archive cannot be retried and has to be built
// anew.
void ZipArchive::Close() {
    if (archive_ == nullptr) return;
    if (!writing_) {
        // Nothing was changed in a read-only archive, so it is released without going through the
        // write step.
        zip_discard(archive_);
        archive_ = nullptr;
        return;
    }
    if (zip_get_num_entries(archive_, 0) == 0) {
        zip_discard(archive_);
        archive_ = nullptr;
        WriteEmptyArchive(path_);
        return;
    }
    if (zip_close(archive_) != 0) {
        // A failed zip_close leaves the handle allocated. The message has to be copied before the
        // discard, which destroys the error it comes from.
        std::string text = ErrorText(zip_get_error(archive_));
        zip_discard(archive_);
        archive_ = nullptr;
        throw ZipError(fmt::format("Falha ao gravar o arquivo zip {}: {}", path_, text));
    }
    archive_ = nullptr;
}

}  // namespace talvane
