#include "sheets/xlsx_shared_strings.h"

#include <stdexcept>

#include "sheets/xlsx_package.h"
#include "sheets/xlsx_xml.h"

namespace talvane {

using namespace xlsx_detail;

const std::string& TSharedStrings::GetItem(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count())
        throw std::out_of_range("Indice de texto compartilhado fora do intervalo: " + std::to_string(AIndex));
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
    FMap.try_emplace(S, Count());
    FList.push_back(std::move(S));
}

std::unique_ptr<TSharedStrings> TSharedStrings::FromXml(std::string_view Xml) {
    auto table = std::make_unique<TSharedStrings>();
    const XmlPart part = XmlPart::Parse(Xml, "xl/sharedStrings.xml");
    ForEachChildNamed(part.Root(), "si", [&](const xmlNode* si) {
        if (const xmlNode* t = FirstChildNamed(si, "t")) {
            table->Append(ElementText(t));
            return;
        }
        std::string text;
        ForEachChildNamed(si, "r", [&](const xmlNode* r) { text += ElementText(FirstChildNamed(r, "t")); });
        table->Append(std::move(text));
    });
    return table;
}

std::string TSharedStrings::ToXml() const {
    XmlOut out("sst", kNsMain);
    const std::string count = std::to_string(FList.size());
    out.Attr(out.Root(), "count", count);
    out.Attr(out.Root(), "uniqueCount", count);
    for (const std::string& s : FList) {
        xmlNode* t = out.AddText(out.Add(out.Root(), "si"), "t", s);
        if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) out.PreserveSpace(t);
    }
    return out.ToText();
}

}  // namespace talvane
