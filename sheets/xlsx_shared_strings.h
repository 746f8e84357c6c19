// The workbook's shared-string table: cells of type "s" refer to a 0-based position.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/keyed_hash.h"

namespace talvane {

namespace xlsx_detail {
class TTextSink;
}

class TSharedStrings {
public:
    int Count() const { return static_cast<int>(FList.size()); }
    // std::out_of_range outside 0 .. Count() - 1.
    const std::string& GetItem(int AIndex) const;
    // The first position of S, or S appended.
    int IndexOfOrAdd(const std::string& S);
    // Always appends; the lookup keeps the first position of each text.
    void Append(std::string S);

    // Entries follow the "si" elements: a plain "t", or the "t" of each rich-text run concatenated.
    static std::unique_ptr<TSharedStrings> FromXml(std::string_view Xml);
    std::string ToXml() const;
    void WriteXml(xlsx_detail::TTextSink& out) const;

private:
    std::vector<std::string> FList;
    // Keyed: the texts of a read file could be chosen to collide under a fixed-seed hash.
    std::unordered_map<std::string, int, TKeyedTextHash, std::equal_to<>> FMap;
};

namespace xlsx_detail {

// Texts of cells and comments escape what XML cannot carry as "_xHHHH_" (a UTF-16 code unit in
// hexadecimal): control characters other than tab, line feed and carriage return, U+FFFE and U+FFFF,
// and the "_" that starts a literal text looking like such an escape ("_x005F_"). Bytes that are not
// UTF-8 are read as Windows-1252.
std::string EncodeXString(std::string_view text);
std::string DecodeXString(std::string_view text);

}  // namespace xlsx_detail

}  // namespace talvane
