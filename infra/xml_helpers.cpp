/*
 * Cleans up XML and plain text as raw strings, without parsing, and turns a node's content into a
 * typed value. The string helpers each take a view and return a new string, so they can be chained
 * in the order a caller needs; several of them depend on the order of their own replacements.
 * Typed reading trims the content, offers it to an optional hook and only then converts it
 * according to the field type. Text that cannot be converted becomes zero or false for some types
 * and raises EConvertError for others, so callers must know which kind they are reading.
 */
#include "infra/xml_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "infra/xml_document.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

// Shared by the whole program and consulted by LerConteudoTipado before its own conversion; while
// it is unset, the built-in rules apply directly.
TLerConteudoTipadoGancho LerConteudoTipadoGancho;

namespace {

// Base letters of U+00C0..U+017F; a blank where the character is no accented letter.
constexpr std::string_view kBaseLatina =
    "AAAAAA CEEEEIIII NOOOOO OUUUUY  aaaaaa ceeeeiiii nooooo ouuuuy y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHh  IiIiIiIiI   JjKk LlLlLl "
    " LlNnNnNn   OoOoOo  RrRrRrSsSsSsSsTtTt  UuUuUuUuUuUuWwYyYZzZzZz ";
// RemoverAcentos indexes the table with c - 0xC0 and no further check, so it must hold exactly one
// byte per code point, blanks included. U+00E7, for example, is at index 39, a "c".
static_assert(kBaseLatina.size() == 0x180 - 0xC0);

std::string trocado(std::string_view s, std::string_view de, std::string_view para) {
    std::string r(s);
    ReplaceAll(r, de, para);
    return r;
}

// The run time's whole-number reading: optional blanks before, an optional sign, digits.
int paraInteiro(std::string_view s) {
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    // from_chars takes a minus sign but not a plus, so the plus has to go first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "12a", "12 " and a number too large for int all throw, as
    // does an empty text.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

// Meant for parts that may be absent, such as the seconds of "14:30"; a malformed part also counts
// as zero.
int paraInteiroOuZero(std::string_view s) {
    try {
        return paraInteiro(s);
    } catch (const EConvertError&) {
        return 0;
    }
}

// Copy(s, pos, n) with positions from 1: shorter (or empty) past the end.
std::string_view copia(std::string_view s, std::size_t pos1, std::size_t n) {
    // substr throws when the start lies past the end, so this test must come first. For "14:30"
    // with pos1 = 7, 6 >= 5 gives an empty view.
    if (pos1 - 1 >= s.size()) return {};
    return s.substr(pos1 - 1, n);
}

// Never throws: no digits at all, or more than T can hold, gives 0. "3000000000" therefore reads
// as 0 for a 32-bit T but in full for a 64-bit one.
template <typename T>
T digitosComoInteiro(std::string_view texto) {
    const std::string d = DigitsOnly(texto);
    T v = 0;
    const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    if (d.empty() || r.ec != std::errc()) return 0;
    return v;
}

// from_chars ignores the locale, so the separator here must be a point. Unlike paraInteiro, a text
// that is not wholly a number gives 0 and no error.
double decimalInvariante(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return v;
}

// The number of places matters only when the text is a whole number without a separator; otherwise
// the text's own separator decides.
double lerDecimal(const std::string& texto, int casas, bool inteiroSemSeparador) {
    if (texto.empty()) return 0;
    if (inteiroSemSeparador) {
        const auto n = static_cast<std::size_t>(casas);
        // Zeros on the left make sure that there are enough digits for the decimals. With casas =
        // 2, "12345" becomes "123.45" and "5" becomes "05", then ".05".
        std::string p(texto.size() < n ? n - texto.size() : 0, '0');
        p.append(texto);
        const std::size_t inteiros = p.size() - n;
        std::string t;
        t.reserve(p.size() + 1);
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (j == inteiros) t.push_back('.');
            t.push_back(p[j]);
        }
        return decimalInvariante(t);
    }
    // "." and "," both separate decimals; of several, only the last one counts.
    std::string t;
    // "1.234,56" becomes "1234.56", but "1.234" stays 1.234, since a lone separator is always a
    // decimal one. Without any separator the position is npos, which no index equals, and the text
    // passes unchanged.
    const auto ultimo = texto.find_last_of(".,");
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (c == '.' || c == ',') {
            if (i == ultimo) t.push_back('.');
        } else {
            t.push_back(c);
        }
    }
    return decimalInvariante(t);
}

// An unreadable date gives the same 0 as an empty text, so the caller cannot tell them apart.
// Exceptions other than EConvertError still pass through.
double lerDataOuZero(const std::string& texto, std::string_view layout) {
    if (texto.empty()) return 0;
    try {
        return ReadDateTimeByLayout(texto, layout);
    } catch (const EConvertError&) {
        return 0;
    }
}

}  // namespace

// Every decoded unit yields exactly one ASCII byte, so the result is never longer than the input.
// Characters outside the table and invalid sequences each become one blank.
std::string RemoverAcentos(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        i += u.length;
        const char32_t c = u.codePoint;
        if (u.valid && c < 0x80) {
            // Among the controls, only backspace, line feed and carriage return survive; a tab
            // becomes a blank.
            const bool mantem = (c >= 0x20 && c < 0x7F) || c == 0x08 || c == 0x0A || c == 0x0D;
            r.push_back(mantem ? static_cast<char>(c) : ' ');
        } else if (u.valid && c >= 0xC0 && c < 0x180) {
            r.push_back(kBaseLatina[c - 0xC0]);
        } else {
            r.push_back(' ');
        }
    }
    return r;
}

std::string FiltrarTexto(bool retirarEspacos, std::string_view texto, bool retirarAcentos, bool substituirQuebrasLinha,
                         std::string_view quebraLinha) {
    std::string r = retirarAcentos ? RemoverAcentos(texto) : std::string(texto);
    // Kept as typed, but the controls that XML 1.0 cannot carry become blanks, as above.
    if (!retirarAcentos)
        for (char& c : r)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    // Blanks are collapsed before the line breaks are replaced, so blanks that quebraLinha brings
    // in are kept as given, except where the final trim reaches them. The search repeats because a
    // long run can still hold a pair after one replacement.
    if (retirarEspacos)
        while (r.find("  ") != std::string::npos) ReplaceAll(r, "  ", " ");
    if (substituirQuebrasLinha && !TrimView(r).empty()) {
        // The pair must go first; otherwise the lone "\r" rule would turn one CRLF into two
        // breaks.
        ReplaceAll(r, "\r\n", "\n");
        ReplaceAll(r, "\r", "\n");
        if (quebraLinha != "\n") ReplaceAll(r, "\n", quebraLinha);
    }
    return Trim(r);
}

std::string LimparEspacosEntreTags(std::string_view texto) {
    std::string r(texto);
    if (!TrimView(r).empty()) {
        ReplaceAll(r, "\r\n", "\n");
        ReplaceAll(r, "\r", "\n");
        // Breaks are removed, not turned into blanks, so words separated only by a line break are
        // joined.
        ReplaceAll(r, "\n", "");
    }
    // Repeats until the length stops changing, because a run of blanks may need several rounds.
    // Blanks at the edges of an element's text go as well: "<a> x </a>" ends as "<a>x</a>".
    for (;;) {
        const std::size_t antes = r.size();
        ReplaceAll(r, " <", "<");
        ReplaceAll(r, "> ", ">");
        if (r.size() == antes) break;  // each replacement shortens the text
    }
    return r;
}

// "&" and quotes are left alone, so references already in the text are not escaped a second time.
std::string EscaparMenorMaior(std::string_view texto) {
    std::string r = trocado(texto, "<", "&lt;");
    ReplaceAll(r, ">", "&gt;");
    return r;
}

// Not an exact inverse of EscaparMenorMaior: it also restores quotes. "&amp;" stays, so "&amp;lt;"
// does not change.
std::string ReverterEscapes(std::string_view texto) {
    std::string r = trocado(texto, "&lt;", "<");
    ReplaceAll(r, "&gt;", ">");
    ReplaceAll(r, "&quot;", "\"");
    return r;
}

// The opening marker is what makes TNorqXmlNode::SetContent create a CDATA child instead of
// appending plain text.
std::string EnvolverEmCDATA(std::string_view texto) {
    std::string r = "<![CDATA[";
    r.append(texto).append("]]>");
    return r;
}

// Only the markers go; the text between them is kept as it is, with no escaping added.
std::string RemoverCDATA(std::string_view texto) {
    std::string r = trocado(texto, "<![CDATA[", "");
    ReplaceAll(r, "]]>", "");
    return r;
}

// Each prefix in turn, "<p" and then "</p" made "<" and "</" over the whole text: a tag's name loses
// each prefix that starts it when that prefix's turn comes, once per turn. Done in one pass over the
// tags, which gives the same text as long as no prefix holds a "<" or starts with "/" (a removal then
// never makes or unmakes another tag, nor takes a closing tag's "/").
std::string RemoverPrefixosDeTags(std::string_view texto, const std::vector<std::string>& prefixos) {
    if (texto.empty()) return {};
    const auto fogeDaPassada = [](const std::string& p) {
        return p.find('<') != std::string::npos || p.starts_with('/');
    };
    // For such prefixes a removal can create or change another tag, so the replacements are really
    // carried out one after another over the whole text.
    if (std::any_of(prefixos.begin(), prefixos.end(), fogeDaPassada)) {
        std::string r(texto);
        for (const auto& p : prefixos) {
            ReplaceAll(r, "<" + p, "<");
            ReplaceAll(r, "</" + p, "</");
        }
        return r;
    }
    // A name that starts with none of the prefixes' first characters loses nothing more.
    std::array<bool, 256> inicial{};
    // Lets the loop below stop early: if no prefix begins with the name's current first character,
    // no later turn can match either. An empty prefix removes nothing and is left out.
    for (const auto& p : prefixos)
        if (!p.empty()) inicial[static_cast<unsigned char>(p.front())] = true;
    std::string r;
    r.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t menor = texto.find('<', i);
        if (menor == std::string_view::npos) {
            r.append(texto.substr(i));
            break;
        }
        r.append(texto.substr(i, menor + 1 - i));
        std::size_t pos = menor + 1;
        bool fecho = false;  // past the "/" of a closing tag
        // Writes the slash at most once and moves past it. It runs again after a removal because
        // that may bring a slash next to the "<": with prefix "p:", "<p:/p:x>" becomes "</p:x>"
        // and, in the same turn, "</x>".
        auto passarBarra = [&] {
            if (!fecho && pos < texto.size() && texto[pos] == '/') {
                r += '/';
                ++pos;
                fecho = true;
            }
        };
        passarBarra();
        // The list order decides the result. With "ns1:" before "tc:", "<ns1:tc:Nome>" loses both,
        // but "<tc:ns1:Nome>" becomes "<ns1:Nome>", because the turn of "ns1:" has already passed.
        for (const auto& p : prefixos) {
            if (pos >= texto.size() || !inicial[static_cast<unsigned char>(texto[pos])]) break;
            if (!fecho && texto.substr(pos).starts_with(p)) {
                pos += p.size();
                passarBarra();  // the same turn's "</p" sees the tag as it now stands
                if (!fecho) continue;
            }
            if (fecho && texto.substr(pos).starts_with(p)) pos += p.size();
        }
        i = pos;
    }
    return r;
}

// Only names right after "<" or "</" change; attribute names and xmlns declarations keep their
// prefixes. The order of the list matters for names with more than one prefix.
std::string RemoverPrefixosNamespace(std::string_view texto) {
    static const std::vector<std::string> prefixos{"ns1:", "ns2:", "ns3:", "ns4:", "ns5:", "tc:",
                                                   "ii:",  "p1:",  "nfse:", "m:",  "s01:"};
    return RemoverPrefixosDeTags(texto, prefixos);
}

std::string NormalizarTextoRetorno(std::string_view texto) {
    // Line feeds go first so that a "<br>" split by one is still recognised below.
    std::string r = trocado(texto, "\n", "");
    for (std::string_view br : {"<br >", "<br>", "</br>"}) ReplaceAll(r, br, ";");
    for (std::string_view x : {"&#xD;", "&#xd;", "&amp;lt;", "&amp;gt;", "&#13;"}) ReplaceAll(r, x, "");
    ReplaceAll(r, "\t", "");
    ReplaceAll(r, "\n", "");
    ReplaceAll(r, "\r", "");
    return r;
}

// Line breaks in element text become character references, which survive parsing, whereas a
// literal CRLF would be normalised to one line feed. "<a>\n<b/>\r\n</a>\n" gives
// "<a>&#10;<b/>&#13;&#10;</a>".
std::string QuebrasDeLinhaComoReferencias(std::string_view xml) {
    std::string r;
    r.reserve(xml.size() + 16);
    // Number of elements open at this point; zero means outside the root element.
    int profundidade = 0;
    auto quebra = [](char c) { return c == '\r' || c == '\n'; };
    // Copies [i, f) whole, then drops its line breaks (or turns them into blanks).
    auto copiar = [&](std::size_t i, std::size_t f, bool branco) {
        // The old length is kept as an index because the append may reallocate; only the part
        // added after it is edited.
        const std::size_t n = r.size();
        r.append(xml.substr(i, f - i));
        const auto inicio = r.begin() + static_cast<std::ptrdiff_t>(n);
        if (branco)
            std::replace_if(inicio, r.end(), quebra, ' ');
        else
            r.erase(std::remove_if(inicio, r.end(), quebra), r.end());
    };
    // Copies up to and including `fim`.
    auto copiarAte = [&](std::size_t i, std::string_view fim, bool branco) {
        std::size_t f = xml.find(fim, i);
        // Without a terminator the rest of the text counts as part of the construct, and the main
        // loop then ends.
        f = f == std::string_view::npos ? xml.size() : f + fim.size();
        copiar(i, f, branco);
        return f;
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        const char c = xml[i];
        if (c != '<') {
            if (!quebra(c)) {
                // The run of text up to the next tag or line break goes whole.
                std::size_t j = i + 1;
                while (j < xml.size() && xml[j] != '<' && !quebra(xml[j])) ++j;
                r.append(xml.substr(i, j - i));
                i = j;
                continue;
            }
            // Character references are not allowed outside the root element, so breaks there are
            // dropped.
            if (profundidade > 0) r += c == '\n' ? "&#10;" : "&#13;";
            ++i;
            continue;
        }
        const std::string_view resto = xml.substr(i);
        if (resto.starts_with("<!--")) {
            // A reference inside a comment or a CDATA section would stay literal text, so breaks
            // are dropped there instead.
            i = copiarAte(i, "-->", false);
        } else if (resto.starts_with("<![CDATA[")) {
            i = copiarAte(i, "]]>", false);
        } else if (resto.starts_with("<?")) {
            // A blank keeps the parts of the instruction separate where only a line break stood
            // between them.
            i = copiarAte(i, "?>", true);
        } else {
            // A tag, whose attribute values may hold ">" (quotes are followed).
            const bool fechamento = resto.starts_with("</");
            const bool declaracao = resto.starts_with("<!");
            char aspas = 0;
            std::size_t j = i;
            for (; j < xml.size(); ++j) {
                const char t = xml[j];
                if (aspas) {
                    if (t == aspas) aspas = 0;
                } else if (t == '"' || t == '\'') {
                    aspas = t;
                } else if (t == '>') {
                    break;
                }
            }
            copiar(i, j, true);  // the tag, its line breaks as blanks
            if (j < xml.size()) r += '>';
            // An empty element such as "<b/>" opens nothing and must not raise the depth, or
            // breaks after the root would be written as references.
            const bool vazio = j > i && xml[j - 1] == '/';
            if (fechamento)
                --profundidade;
            else if (!declaracao && !vazio)
                ++profundidade;
            i = j + 1;
        }
    }
    return r;
}

// Accepts the null that a list lookup by name gives for an absent attribute and reads it as empty.
std::string LerConteudoAtributo(const TNorqXmlAttribute* atributo) {
    return atributo ? Trim(atributo->Content()) : std::string();
}

// A null node reads like an empty one: empty text, zero or false, depending on the type. The hook
// runs first, with the trimmed text and possibly a null node, and its value counts only if it sets
// tratado.
TNorqValor LerConteudoTipado(const TNorqXmlNode* node, TNorqTipoCampo tipo) {
    const std::string texto = node ? Trim(node->Content()) : std::string();
    const bool inteiroSemSeparador = node ? node->FloatIsIntString : false;

    if (LerConteudoTipadoGancho) {
        bool tratado = false;
        TNorqValor r;
        LerConteudoTipadoGancho(node, tipo, texto, tratado, r);
        if (tratado) return r;
    }

    using T = TNorqTipoCampo;
    switch (tipo) {
        case T::tcStr:
        case T::tcEsp:
        case T::tcStrOrig:
        case T::tcNumStr:
            return texto;
        case T::tcInt:
            return digitosComoInteiro<std::int32_t>(texto);
        case T::tcInt64:
            return digitosComoInteiro<std::int64_t>(texto);
        case T::tcDe1:
        case T::tcDe2:
        case T::tcDe3:
        case T::tcDe4:
        case T::tcDe5:
        case T::tcDe6:
        case T::tcDe7:
        case T::tcDe8:
        case T::tcDe10:
            // The node's FloatIsIntString flag decides whether "12345" in a two-place field is
            // 123.45 or 12345.
            return lerDecimal(texto, CasasDecimaisDoTipo(tipo), inteiroSemSeparador);
        case T::tcHor:
            if (texto.empty()) return 0.0;
            // Reads by position, as in "14:30:05", without checking the separators. Bad hours or
            // minutes raise EConvertError, while missing or bad seconds count as zero.
            return EncodeTime(paraInteiro(copia(texto, 1, 2)), paraInteiro(copia(texto, 4, 2)),
                              paraInteiroOuZero(copia(texto, 7, 2)), 0);
        case T::tcHorCFe:
            if (texto.empty()) return 0.0;
            // The same reading without separators: "143005" gives 14, 30 and 5.
            return EncodeTime(paraInteiro(copia(texto, 1, 2)), paraInteiro(copia(texto, 3, 2)),
                              paraInteiroOuZero(copia(texto, 5, 2)), 0);
        case T::tcDat:
        case T::tcDatHor:
        case T::tcDatCFe:
        case T::tcDatHorCFe:
            return lerDataOuZero(texto, "YYYY/MM/DD");
        case T::tcDatVcto:
            return lerDataOuZero(texto, "DD/MM/YYYY");
        case T::tcDatUSA:
            return lerDataOuZero(texto, "MM/DD/YYYY");
        case T::tcDatBol:
            if (texto.empty()) return 0.0;
            // Day, month and year without separators: "25122024" gives year 2024, month 12, day
            // 25. Unlike the layouts above, a malformed part raises EConvertError.
            return EncodeDate(paraInteiro(copia(texto, 5, 4)), paraInteiro(copia(texto, 3, 2)),
                              paraInteiro(copia(texto, 1, 2)));
        case T::tcBool:
        case T::tcBoolStr:
            if (texto.empty()) return false;
            // Any other text, "1" included, reads as false and not as an error.
            return SameText(texto, "true");
    }
    // Reached only for a field type that no case handles, whatever the text holds.
    throw ENorqException("Node <" + (node ? node->Name() : std::string()) + "> com conteúdo inválido. " + texto);
}

}  // namespace talvane
