// Test fixtures of the xlsx tests: temporary folders, and zip packages written and read with libzip
// directly, so that reader tests do not depend on our writer and writer tests not on our reader.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace talvane::sheets_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Owns a folder for the life of the object. Copying is disabled because two owners would delete
// the same folder, the first while the second still uses it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers keep the folders of tests running at the same time apart.
        path_ = std::filesystem::temp_directory_path() / ("talvane_sheets_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error code overload reports failure without throwing, which matters in a destructor;
        // a folder that cannot be removed is left behind.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Only builds the path; the file need not exist and is not created.
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes the entries in the order given and replaces an archive already at that path. Names and
// data are not checked, so tests can build broken packages. Throws std::runtime_error when libzip
// refuses a step.
inline void WriteZip(const std::string& path, const Entries& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : entries) {
        // The source frees its copy when the archive is closed (it takes no buffer for an empty entry).
        void* copy = nullptr;
        if (!data.empty()) {
            // Allocated with malloc because libzip releases the buffer with free.
            copy = std::malloc(data.size());
            std::memcpy(copy, data.data(), data.size());
        }
        // The last argument hands the buffer to the source. libzip reads it only when the archive
        // is closed, so it has to outlive this loop step.
        zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
        // The archive takes over the source only if the add succeeds. After a failure it still
        // belongs to this function and is freed here; a null source is accepted by
        // zip_source_free.
        if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed: " + name);
        }
    }
    // The file is really written here. When closing fails the archive stays open, so it must be
    // discarded to release it.
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close failed");
    }
}

// Entries in archive order, with their contents.
inline Entries ReadZip(const std::string& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) throw std::runtime_error("zip_open failed: " + path);
    Entries out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        // The size is that of the uncompressed data, so the buffer holds the whole entry in one
        // read.
        std::string data(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (f != nullptr) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        // The name belongs to the archive and is copied into a string before the archive is
        // closed.
        out.emplace_back(st.name, std::move(data));
    }
    zip_close(z);
    return out;
}

// With duplicate names the first entry wins. A missing one throws, so a test fails with the name
// instead of comparing an empty text.
inline std::string EntryText(const Entries& entries, const std::string& name) {
    for (const auto& [n, data] : entries)
        if (n == name) return data;
    throw std::runtime_error("no entry " + name);
}

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The values are pasted in without escaping, so callers pass text that is valid in an XML
// attribute.
inline std::string Rel(const std::string& id, const std::string& typeName, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelTypeBase + typeName + "\" Target=\"" + target + "\"/>";
}

inline std::string RelsXml(const std::string& rels) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships xmlns=\"") + kPkgRelNs + "\">" +
           rels + "</Relationships>";
}

// A workbook whose sheet elements are given as raw XML, with the prefix r bound.
inline std::string WorkbookXml(const std::string& sheets) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook xmlns=\"") + kMainNs +
           "\" xmlns:r=\"" + kRelNs + "\"><sheets>" + sheets + "</sheets></workbook>";
}

// The body is raw XML for the inside of the worksheet element, and may use r: attributes since the
// prefix is bound here.
inline std::string WorksheetXml(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"") + kMainNs +
           "\" xmlns:r=\"" + kRelNs + "\">" + body + "</worksheet>";
}

inline std::string SharedStringsXml(const std::string& items) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"") + kMainNs + "\">" + items +
           "</sst>";
}

// One sheet, with shared strings and styles when given (empty: the part is left out).
inline Entries OneSheetPackage(const std::string& sheetXml, const std::string& sharedStrings = {},
                               const std::string& styles = {}) {
    // The id must equal the r:id in the workbook's sheet element below. Targets are relative to
    // xl/, so "worksheets/sheet1.xml" means the entry "xl/worksheets/sheet1.xml".
    std::string rels = Rel("rId1", "worksheet", "worksheets/sheet1.xml");
    if (!sharedStrings.empty()) rels += Rel("rId2", "sharedStrings", "sharedStrings.xml");
    if (!styles.empty()) rels += Rel("rId3", "styles", "styles.xml");
    Entries e{{"xl/workbook.xml", WorkbookXml("<sheet name=\"Dados\" sheetId=\"1\" r:id=\"rId1\"/>")},
              {"xl/_rels/workbook.xml.rels", RelsXml(rels)},
              {"xl/worksheets/sheet1.xml", sheetXml}};
    // Added under the same condition as its relationship above, so that neither appears without
    // the other.
    if (!sharedStrings.empty()) e.emplace_back("xl/sharedStrings.xml", sharedStrings);
    if (!styles.empty()) e.emplace_back("xl/styles.xml", styles);
    return e;
}

}  // namespace talvane::sheets_test
