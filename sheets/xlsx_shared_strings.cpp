/*
 * Converts the shared-string table to and from its XML part, and plain text to and from the
 * "_xHHHH_" escapes. Reading streams the "si" elements, decodes each one and appends it even when
 * the text repeats, so that list positions match the positions in the part. Writing goes the other
 * way: each text is escaped first and then handed to the sink, which adds the XML escaping. The
 * list gives a text by its position, while the map gives the first position of a text.
 */
#include "sheets/xlsx_shared_strings.h"

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/text.h"
#include "sheets/xlsx_package.h"
#include "sheets/xlsx_text_out.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

using namespace xlsx_detail;

namespace xlsx_detail {

namespace {

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// The code unit of an "_xHHHH_" escape at `pos`, or -1.
int EscapeAt(std::string_view text, std::size_t pos) {
    // An escape is exactly 7 bytes. The length test has to come first: it keeps the fixed offsets
    // and the digit loop in range, and answers -1 for a position at the very end of the text.
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
    int value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = HexValue(text[i]);
        if (h < 0) return -1;
        // For "_x005F_" the value runs 0, 0, 5, 5 * 16 + 15 = 95, the code of "_".
        value = value * 16 + h;
    }
    return value;
}

}  // namespace

std::string EncodeXString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Unit u = Utf8DecodeAt(text, i);
        if (!u.valid) {  // read as Windows-1252, as any text from outside
            out += Cp1252ToUtf8(text.substr(i, 1));
            ++i;
            continue;
        }
        const char32_t cp = u.codePoint;
        // A literal "_x0041_" goes out as "_x005F_x0041_". Only its first underscore is replaced;
        // decoding restores that one and copies "x0041_" as it stands.
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF)
            out += fmt::format("_x{:04X}_", static_cast<unsigned>(cp));
        else if (cp == '_' && EscapeAt(text, i) >= 0)
            out += "_x005F_";
        else
            out.append(text.substr(i, u.length));
        i += u.length;
    }
    return out;
}

std::string DecodeXString(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        int unit = EscapeAt(text, i);
        if (unit < 0) {
            out.push_back(text[i++]);
            continue;
        }
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        std::size_t taken = 7;
        // Characters above U+FFFF take two escapes, a high half and a low half: "_xD83D__xDE00_"
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and 14 bytes are consumed.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = EscapeAt(text, i + 7);
            // The -1 of a missing second escape also fails this test. Just the underscore is
            // copied, so scanning resumes inside the lone half and still finds an escape after it.
            if (low < 0xDC00 || low > 0xDFFF) {  // a lone half stays as written
                out.push_back(text[i++]);
                continue;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<std::uint32_t>(low - 0xDC00);
            taken = 14;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.push_back(text[i++]);
            continue;
        }
        AppendUtf8(out, static_cast<char32_t>(cp));
        i += taken;
    }
    return out;
}

}  // namespace xlsx_detail

const std::string& TSharedStrings::GetItem(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw std::out_of_range("Índice de texto compartilhado fora do intervalo: " + std::to_string(AIndex));
    return FList[static_cast<std::size_t>(AIndex)];
}

int TSharedStrings::IndexOfOrAdd(const std::string& S) {
    auto it = FMap.find(S);
    if (it != FMap.end()) return it->second;
    const int index = Count();
    FList.push_back(S);
    FMap.emplace(S, index);
    return index;
}

void TSharedStrings::Append(std::string S) {
    // Must precede the push: Count() is still the position the new text will get, and S has not
    // been moved from yet.
    FMap.try_emplace(S, Count());
    FList.push_back(std::move(S));
}

std::unique_ptr<TSharedStrings> TSharedStrings::FromXml(std::string_view Xml) {
    auto table = std::make_unique<TSharedStrings>();
    // As a stream: one "si" in memory at a time.
    StreamPart(
        Xml, "xl/sharedStrings.xml",
        [](int, std::string_view qname, std::string_view) { return qname == "si" ? TStreamStep::Expand : TStreamStep::Skip; },
        [&](int, const xmlNode* si) {
            if (const xmlNode* t = FirstChildNamed(si, "t")) {
                table->Append(DecodeXString(ElementText(t)));
                return;
            }
            // Runs are joined before decoding, so a pair of halves split between two runs still
            // becomes one character. An "si" with neither child adds an empty text, which keeps
            // later positions right.
            std::string text;
            ForEachChildNamed(si, "r", [&](const xmlNode* r) { text += ElementText(FirstChildNamed(r, "t")); });
            table->Append(DecodeXString(text));
        });
    return table;
}

std::string TSharedStrings::ToXml() const {
    TTextSink out;
    WriteXml(out);
    return out.Take();
}

void TSharedStrings::WriteXml(TTextSink& out) const {
    const std::string count = std::to_string(FList.size());
    out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst");
    out.Attr("xmlns", kNsMain);
    out.Attr("count", count);
    out.Attr("uniqueCount", count);
    if (FList.empty()) {
        out.Put("/>\n");
        return;
    }
    out.Put(">\n");
    for (const std::string& s : FList) {
        out.Put("  <si>\n    <t");
        if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) out.Attr("xml:space", "preserve");
        // Has to happen before Text(), which would turn a control character into U+FFFD for good.
        const std::string text = EncodeXString(s);
        if (text.empty()) {
            out.Put("/>\n");
        } else {
            out.Put('>');
            out.Text(text);
            out.Put("</t>\n");
        }
        out.Put("  </si>\n");
    }
    out.Put("</sst>\n");
}

}  // namespace talvane
