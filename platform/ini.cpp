#include "platform/ini.h"

// Only the 8-bit form is used: our text is UTF-8 already, no wide-character conversion is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <list>

#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Names are mostly ASCII: that prefix is compared here, the rest (from the first other byte, a
// whole unit's start) by CompareText, which gives the same order.
struct NameLess {
    bool operator()(const char* a, const char* b) const {
        for (;; ++a, ++b) {
            const auto x = static_cast<unsigned char>(*a);
            const auto y = static_cast<unsigned char>(*b);
            if ((x | y) >= 0x80) return CompareText(a, b) < 0;
            const unsigned char fx = x >= 'a' && x <= 'z' ? x - 0x20 : x;
            const unsigned char fy = y >= 'a' && y <= 'z' ? y - 0x20 : y;
            if (fx != fy) return fx < fy;
            if (x == 0) return false;
        }
    }
};

using Store = CSimpleIniTempl<char, NameLess, SI_ConvertA<char>>;

// Normalises the text to the reading rules before SimpleIni sees it: UTF-8, lines trimmed of every
// control character (not only blanks and tabs) and no NUL, which would end SimpleIni's parse early.
// The text's own BOM goes here; a U+FEFF that starts the first key stays, since the line break put
// first keeps SimpleIni from taking it for a second BOM.
std::string Prepare(std::string_view text) {
    const std::string utf8 = EnsureUtf8(text);
    std::string out(1, '\n');
    out.reserve(utf8.size() + 1);
    std::size_t start = 0;
    while (start <= utf8.size()) {
        // CR, LF and CR LF all end a line, as SimpleIni itself sees them.
        std::size_t end = utf8.find_first_of("\r\n", start);
        if (end == std::string::npos) end = utf8.size();
        std::string line(TrimView(std::string_view(utf8).substr(start, end - start)));
        std::replace(line.begin(), line.end(), '\0', ' ');
        // An unclosed section header would leave SimpleIni pointing its section name into the
        // following lines; such a line is no header and no key, so it goes.
        if (!line.empty() && line.front() == '[' && line.back() != ']') line.clear();
        out += line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Section names are written trimmed on one line, bytes that are not UTF-8 as the reader would read
// them (CP1252), so that a name can never add lines of its own.
std::string OneLine(std::string_view text) {
    const std::string_view t = TrimView(text);
    std::string out = IsValidUtf8(t) ? std::string(t) : Cp1252ToUtf8(t);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return out;
}

// Keys and values are held as they stand in the text. One that the reader would take for something
// else (a blank at either end, any control character, bytes that are not UTF-8; for a key
// also an "=" or a leading ";", "#" or "[") is written between double quotes, with \\, \" and \xHH
// (upper-case digits) inside. A quoted text reads unquoted only when it is exactly what the writer
// makes of some text, so that values written raw by older versions or by hand (C:\pasta\nova,
// "entre aspas", "C:\temp", \\servidor) read as they always did; no letter escapes, so that a
// quoted Windows path is not one.
enum class Campo { Chave, Valor };

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Quoted(std::string_view text, Campo campo) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(1, '"');
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const char* escape = c == '\\' ? "\\\\" : c == '"' ? "\\\"" : nullptr;
        std::size_t length = 1;
        if (c >= 0x80) {
            const Utf8Unit u = Utf8DecodeAt(text, i);
            length = u.valid ? u.length : 0;
        }
        if (escape) {
            out += escape;
        } else if (length == 0 || IsControl(c) || (campo == Campo::Chave && c == '=')) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            length = 1;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the writer's digits only
}

// The text inside the quotes, or false when the escapes are not the writer's.
bool Unquote(std::string_view quoted, std::string& out) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    const std::string_view inside = quoted.substr(1, quoted.size() - 2);
    out.clear();
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const char c = inside[i];
        if (c == '"') return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == inside.size()) return false;
        switch (inside[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                if (i + 2 >= inside.size()) return false;
                const int hi = HexDigit(inside[i + 1]);
                const int lo = HexDigit(inside[i + 2]);
                if (hi < 0 || lo < 0) return false;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

bool NeedsQuotes(std::string_view text, Campo campo);

// Whether `text` is the writer's quoted form of `plain`.
bool IsQuotedForm(std::string_view text, Campo campo, std::string& plain) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"' && Unquote(text, plain) &&
           NeedsQuotes(plain, campo) && Quoted(plain, campo) == text;
}

bool NeedsQuotes(std::string_view text, Campo campo) {
    if (text.empty()) return false;
    if (static_cast<unsigned char>(text.front()) <= 0x20 || static_cast<unsigned char>(text.back()) <= 0x20) return true;
    if (campo == Campo::Chave &&
        (text.find('=') != std::string_view::npos || text.front() == ';' || text.front() == '#' || text.front() == '['))
        return true;
    if (std::any_of(text.begin(), text.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return true;
    if (!IsValidUtf8(text)) return true;
    std::string plain;
    return IsQuotedForm(text, campo, plain);  // raw, it would read back as another text
}

std::string Encode(std::string_view text, Campo campo) {
    return NeedsQuotes(text, campo) ? Quoted(text, campo) : std::string(text);
}

std::string Decode(const char* stored, Campo campo) {
    if (!stored) return {};
    const std::string_view text(stored);
    std::string plain;
    return IsQuotedForm(text, campo, plain) ? plain : std::string(text);
}

std::string KeyOf(std::string_view key) { return Encode(key, Campo::Chave); }

bool ParseInt(std::string_view text, int& out) {
    text = TrimView(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

struct IniFile::Impl {
    Impl() : store(true, true, false) { store.SetSpaces(false); }
    Store store;
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}

IniFile::IniFile(std::string fileName) : impl_(std::make_unique<Impl>()), fileName_(std::move(fileName)) {
    LoadFromFile(fileName_);
}

IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;
IniFile::~IniFile() = default;

IniFile IniFile::FromText(std::string_view text) {
    IniFile ini;
    ini.LoadFromText(text);
    return ini;
}

void IniFile::LoadFromText(std::string_view text) {
    impl_->store.Reset();
    impl_->store.SetUnicode(true);
    const std::string prepared = Prepare(text);
    if (impl_->store.LoadData(prepared) < 0) throw IniError("Erro ao ler o texto INI");
}

void IniFile::LoadFromLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += '\n';
    }
    LoadFromText(text);
}

void IniFile::LoadFromFile(const std::string& path) {
    if (!FileExists(path)) {
        Clear();
        return;
    }
    LoadFromText(ReadFileText(path));
}

void IniFile::Clear() {
    impl_->store.Reset();
    impl_->store.SetUnicode(true);
}

std::string IniFile::ToText() const {
    std::string out;
    if (impl_->store.Save(out, false) < 0) throw IniError("Erro ao gerar o texto INI");
    // A first key that starts with U+FEFF would be read back as the BOM: a BOM before it keeps it.
    if (HasUtf8Bom(out)) out.insert(0, "\xEF\xBB\xBF");
    return out;
}

std::vector<std::string> IniFile::ToLines() const {
    std::vector<std::string> lines;
    const std::string text = ToText();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void IniFile::SaveToFile(const std::string& path) const { WriteFileText(path, ToText()); }

void IniFile::UpdateFile() const {
    if (fileName_.empty()) throw IniError("Arquivo INI não informado");
    SaveToFile(fileName_);
}

bool IniFile::SectionExists(std::string_view section) const {
    return impl_->store.GetSection(std::string(section).c_str()) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return impl_->store.GetValue(std::string(section).c_str(), KeyOf(key).c_str()) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const char* v = impl_->store.GetValue(std::string(section).c_str(), KeyOf(key).c_str());
    return v ? Decode(v, Campo::Valor) : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const char* v = impl_->store.GetValue(std::string(section).c_str(), KeyOf(key).c_str());
    int out = def;
    if (!v || !ParseInt(Decode(v, Campo::Valor), out)) return def;
    return out;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    const char* v = impl_->store.GetValue(std::string(section).c_str(), KeyOf(key).c_str());
    if (!v) return def;
    const std::string text = Decode(v, Campo::Valor);
    int n = 0;
    if (ParseInt(text, n)) return n != 0;
    if (SameText(TrimView(text), "true")) return true;
    if (SameText(TrimView(text), "false")) return false;
    return def;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string s = OneLine(section);
    if (key.empty()) throw IniError("Chave INI vazia na seção \"" + s + "\"");
    const std::string k = KeyOf(key);
    const std::string v = Encode(value, Campo::Valor);
    // Force-replace drops every earlier value of the key, so a duplicated key ends up single.
    if (impl_->store.SetValue(s.c_str(), k.c_str(), v.c_str(), nullptr, true) < 0)
        throw IniError("Erro ao gravar a chave INI \"" + k + "\"");
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSections() const {
    Store::TNamesDepend names;
    impl_->store.GetAllSections(names);
    names.sort(Store::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& e : names) {
        // An empty unnamed section has no form in the saved text, so it is not listed either.
        if (!*e.pItem && impl_->store.GetSectionSize("") <= 0) continue;
        out.emplace_back(e.pItem);
    }
    return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    Store::TNamesDepend names;
    impl_->store.GetAllKeys(std::string(section).c_str(), names);
    names.sort(Store::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& e : names) out.emplace_back(Decode(e.pItem, Campo::Chave));
    return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const {
    const std::string s(section);
    Store::TNamesDepend names;
    impl_->store.GetAllKeys(s.c_str(), names);
    names.sort(Store::Entry::LoadOrder());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : names)
        out.emplace_back(Decode(e.pItem, Campo::Chave), Decode(impl_->store.GetValue(s.c_str(), e.pItem), Campo::Valor));
    return out;
}

void IniFile::EraseSection(std::string_view section) { impl_->store.Delete(std::string(section).c_str(), nullptr); }

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    impl_->store.Delete(std::string(section).c_str(), KeyOf(key).c_str(), false);
}

}  // namespace talvane
