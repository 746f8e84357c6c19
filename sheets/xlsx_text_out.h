// Parts written as text, in the layout libxml2 gives an indented document (two blanks per level, an
// element holding only text on one line), so that a worksheet of any size streams to its file
// instead of growing a tree in memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace talvane::xlsx_detail {

enum class TXmlEscape { None, Text, Attribute };

// The one routine that every text written into a part passes (the sink's texts and attribute values,
// and XmlOut's): bytes that are not UTF-8 are read as Windows-1252, as the program reads any text
// from outside; code points XML 1.0 does not allow (controls other than tab, line feed and carriage
// return; U+FFFE, U+FFFF) become U+FFFD; markup is escaped as libxml2 escapes it, or not at all for
// XmlOut, whose libxml2 tree escapes it. Texts of cells and comments keep the disallowed characters
// through EncodeXString first.
void AppendXmlText(std::string& out, std::string_view text, TXmlEscape escape);
std::string XmlChars(std::string_view text);

// Where a part's text goes: a file, flushed as it grows, or (without one) a text kept whole.
class TTextSink {
public:
    explicit TTextSink(std::FILE* file = nullptr) : file_(file) {}
    TTextSink(const TTextSink&) = delete;
    TTextSink& operator=(const TTextSink&) = delete;

    void Put(std::string_view s) {
        buf_.append(s);
        if (file_ != nullptr && buf_.size() >= kFlushAt) Flush();
    }
    void Put(char c) { buf_.push_back(c); }
    void Indent(int level) { buf_.append(static_cast<std::size_t>(level) * 2, ' '); }
    // Element text / attribute value, through AppendXmlText.
    void Text(std::string_view s);
    void AttrValue(std::string_view s);
    // ` name="value"`
    void Attr(std::string_view name, std::string_view value) {
        Put(' ');
        Put(name);
        Put("=\"");
        AttrValue(value);
        Put('"');
    }
    // An element holding only a text, on its own line.
    void TextElement(int level, std::string_view name, std::string_view text);
    // Raises EXlsxError when the file cannot be written.
    void Flush();
    std::string Take() { return std::move(buf_); }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::FILE* file_;
    std::string buf_;
};

}  // namespace talvane::xlsx_detail
