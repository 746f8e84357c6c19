/*
 * Makes text fit for XML and gathers a part's output in a buffer. The sink's text and attribute
 * methods pass through AppendXmlText into that buffer. With a file, the buffer is written out once
 * it reaches 64 KiB, and a last Flush is needed after the final piece because no destructor does
 * it; without a file it grows until Take.
 */
#include "sheets/xlsx_text_out.h"

#include "platform/text.h"
#include "sheets/xlsx_io.h"

namespace talvane::xlsx_detail {

void AppendXmlText(std::string& out, std::string_view text, TXmlEscape escape) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const Utf8Unit u = Utf8DecodeAt(text, i);
            if (!u.valid) {
                // Only this byte is converted and decoding resumes at the next one, so valid UTF-8
                // after a stray byte survives.
                out += Cp1252ToUtf8(text.substr(i, 1));
                i += 1;
            } else {
                if (u.codePoint == 0xFFFE || u.codePoint == 0xFFFF)
                    AppendUtf8(out, U'\uFFFD');
                else
                    out.append(text.substr(i, u.length));
                i += u.length;
            }
            continue;
        }
        ++i;
        const char c = static_cast<char>(byte);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            AppendUtf8(out, U'\uFFFD');
            continue;
        }
        if (escape == TXmlEscape::None) {
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A parser turns a raw carriage return into a line feed, hence the reference even in
            // element text. In attributes it also turns line feeds and tabs into blanks, so those
            // are escaped there too.
            case '\r': out += "&#13;"; break;
            case '"': out += escape == TXmlEscape::Attribute ? "&quot;" : "\""; break;
            case '\n': out += escape == TXmlEscape::Attribute ? "&#10;" : "\n"; break;
            case '\t': out += escape == TXmlEscape::Attribute ? "&#9;" : "\t"; break;
            default: out.push_back(c);
        }
    }
}

std::string XmlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendXmlText(out, text, TXmlEscape::None);
    return out;
}

void TTextSink::Text(std::string_view s) {
    AppendXmlText(buf_, s, TXmlEscape::Text);
    if (file_ != nullptr && buf_.size() >= kFlushAt) Flush();
}

// Does not test the flush limit; the next Text or string Put does.
void TTextSink::AttrValue(std::string_view s) { AppendXmlText(buf_, s, TXmlEscape::Attribute); }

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
    // Without a file the text must stay in the buffer for Take.
    if (file_ == nullptr || buf_.empty()) return;
    if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
        throw EXlsxError("Falha ao gravar uma parte do arquivo xlsx no disco.");
    buf_.clear();
}

}  // namespace talvane::xlsx_detail
