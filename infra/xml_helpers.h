// Text helpers shared by the XML writers, readers and web-service layers. Texts are UTF-8; every
// character rule counts code points. All replacements replace every occurrence, case-sensitively.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/conversions.h"

namespace talvane {

class TNorqXmlNode;
class TNorqXmlAttribute;

// Accented Latin letters become their base letters; every other character outside printable ASCII
// becomes one blank, except backspace, line feed and carriage return, which stay.
std::string RemoverAcentos(std::string_view texto);

// The filter applied to field values before they are written: accents (optional), repeated blanks
// (optional), line breaks to `quebraLinha` (optional), then blanks and controls trimmed at both ends.
std::string FiltrarTexto(bool retirarEspacos, std::string_view texto, bool retirarAcentos = true,
                         bool substituirQuebrasLinha = true, std::string_view quebraLinha = ";");

std::string LimparEspacosEntreTags(std::string_view texto);
std::string EscaparMenorMaior(std::string_view texto);
std::string ReverterEscapes(std::string_view texto);
std::string EnvolverEmCDATA(std::string_view texto);
std::string RemoverCDATA(std::string_view texto);
std::string RemoverPrefixosDeTags(std::string_view texto, const std::vector<std::string>& prefixos);
// Drops "ns1:" .. "ns5:", "tc:", "ii:", "p1:", "nfse:", "m:" and "s01:" from start and end tags.
std::string RemoverPrefixosNamespace(std::string_view texto);
std::string NormalizarTextoRetorno(std::string_view texto);

// A document on one line that keeps the line breaks of its texts: a line break inside an element's
// text becomes a character reference ("&#10;", "&#13;"), one inside a tag becomes a blank, and one
// outside the root element, in a comment, a CDATA section or a processing instruction is dropped.
std::string QuebrasDeLinhaComoReferencias(std::string_view xml);

// The attribute's Content trimmed; empty without an attribute.
std::string LerConteudoAtributo(const TNorqXmlAttribute* atributo);

// A typed content: text, 32- or 64-bit integer, decimal or date-time (TDateTime), Boolean.
using TNorqValor = std::variant<std::string, std::int32_t, std::int64_t, double, bool>;

// Reads the node's trimmed content by field kind (a missing node gives the kind's empty value).
// The time and eight-digit date kinds let EConvertError through for parts that are not numbers.
TNorqValor LerConteudoTipado(const TNorqXmlNode* node, TNorqTipoCampo tipo);

// Process-wide hook, empty unless set before any reading: called first with the node, the kind and
// the trimmed text; when it sets `tratado`, its result is returned unchanged.
using TLerConteudoTipadoGancho =
    std::function<void(const TNorqXmlNode* node, TNorqTipoCampo tipo, const std::string& texto, bool& tratado,
                       TNorqValor& resultado)>;
extern TLerConteudoTipadoGancho LerConteudoTipadoGancho;

}  // namespace talvane
