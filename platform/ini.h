// INI text held in memory, optionally bound to a file on disk.
//
// Reading rules:
// - lines are trimmed; "[name]" opens a section; other lines split at their first "=" into a key
//   and a value, both trimmed;
// - section and key names compare with letter case ignored (Portuguese letters, as SameText);
// - a key given twice in a section reads as its first value; a section given twice is one section;
// - lines starting with ";" or "#" are comments;
// - odd lines are skipped: a line without "=", a line with an empty key, a line that starts with
//   "[" but does not end with "]";
// - keys before the first section belong to the section named "" (as if under "[]"), which is
//   listed among the sections only while it holds keys;
// - a leading UTF-8 BOM is ignored; text that is not valid UTF-8 is read as CP1252;
// - a key or value that begins and ends with a double quote reads unquoted only when it is exactly
//   what the writer makes of some text (below); any other reads as it stands.
// No text makes loading fail. Writing stores "key=value" lines, and a key or value reads back byte for
// byte. One that would read back as something else is written between double quotes, with \\, \" and
// \xHH (upper-case digits) escapes inside: a blank at either end, any control character, bytes not
// UTF-8, a text that is itself such a quoted form, and for a key also an "=" or a leading ";", "#" or
// "[". Every other is written as it is, so that a Windows path keeps its backslashes and the saved text
// is valid UTF-8. An empty key is refused with IniError. Section names are written trimmed, on one
// line (line breaks become blanks), bytes that are not UTF-8 read as CP1252.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvane {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    IniFile();
    // Bound to a file: its content is read when the file exists (a missing file is an empty INI).
    // Errors reading an existing file raise FileError.
    explicit IniFile(std::string fileName);
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;
    ~IniFile();

    static IniFile FromText(std::string_view text);

    const std::string& FileName() const { return fileName_; }

    // Replace the whole content.
    void LoadFromText(std::string_view text);
    void LoadFromLines(const std::vector<std::string>& lines);
    void LoadFromFile(const std::string& path);  // missing file: empty; FileError on read errors
    void Clear();

    std::string ToText() const;
    std::vector<std::string> ToLines() const;
    void SaveToFile(const std::string& path) const;  // FileError on failure
    // Writes the content to the bound file; IniError when no file is bound.
    void UpdateFile() const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    // Decimal with optional sign, or hexadecimal after "$" or "0x"; anything else, or a value
    // outside the range of int, gives `def`.
    int ReadInteger(std::string_view section, std::string_view key, int def = 0) const;
    // An integer value is true when not 0; "true" / "false" in any letter case are accepted too;
    // anything else gives `def`.
    bool ReadBool(std::string_view section, std::string_view key, bool def = false) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

    // Names in the order they first appeared (new ones at the end).
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // key names
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string fileName_;
};

}  // namespace talvane
