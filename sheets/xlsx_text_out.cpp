#include "sheets/xlsx_text_out.h"

#include "platform/text.h"
#include "sheets/xlsx_io.h"

namespace talvane::xlsx_detail {

std::string XmlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Unit u = Utf8DecodeAt(text, i);
        if (!u.valid) {
            out += Cp1252ToUtf8(text.substr(i, 1));
            i += 1;
            continue;
        }
        const char32_t cp = u.codePoint;
        const bool allowed = cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
        if (allowed)
            out.append(text.substr(i, u.length));
        else
            AppendUtf8(out, U'\uFFFD');
        i += u.length;
    }
    return out;
}

void TTextSink::Text(std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': Put("&amp;"); break;
            case '<': Put("&lt;"); break;
            case '>': Put("&gt;"); break;
            case '\r': Put("&#13;"); break;
            default: Put(c);
        }
    }
    if (file_ != nullptr && buf_.size() >= kFlushAt) Flush();
}

void TTextSink::AttrValue(std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': Put("&amp;"); break;
            case '<': Put("&lt;"); break;
            case '>': Put("&gt;"); break;
            case '"': Put("&quot;"); break;
            case '\n': Put("&#10;"); break;
            case '\r': Put("&#13;"); break;
            case '\t': Put("&#9;"); break;
            default: Put(c);
        }
    }
}

void TTextSink::TextElement(int level, std::string_view name, std::string_view text) {
    Indent(level);
    Put('<');
    Put(name);
    if (text.empty()) {
        Put("/>\n");
        return;
    }
    Put('>');
    Text(text);
    Put("</");
    Put(name);
    Put(">\n");
}

void TTextSink::Flush() {
    if (file_ == nullptr || buf_.empty()) return;
    if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
        throw EXlsxError("Falha ao gravar uma parte do arquivo xlsx no disco.");
    buf_.clear();
}

}  // namespace talvane::xlsx_detail
