/*
 * Prepares and checks the note's texts before they go into the DPS, and puts the engine's schema
 * errors into Portuguese. Both the conversion and the check walk the note through
 * ParaCadaTextoSimplesDaNota, so they cover the same fields. The check applies the plain form to a
 * copy first and therefore reports only what the conversion can't solve. The schema translation is
 * separate: it takes a libxml2 message apart by its fixed phrases and returns it unchanged when
 * its form isn't recognised.
 */
#include "app/services/nfse_textos_dps.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/text.h"

namespace talvane {

namespace {

std::string Mensagem(const char* tag, const char* rotulo, const std::string& caractere) {
    const Utf8Unit u = Utf8DecodeAt(caractere, 0);
    // The code point is shown only when the text is exactly one valid character, as in "€" with
    // (U+20AC). An invalid byte arrives here already written as an escape such as \x80, which is
    // four characters long, so it gets no code.
    const std::string codigo =
        u.valid && u.length == caractere.size() ? fmt::format(" (U+{:04X})", static_cast<unsigned>(u.codePoint)) : "";
    return fmt::format("Campo \"{}\" ({}): o caractere \"{}\"{} não pode ser enviado ao Ambiente "
                       "Nacional, que só aceita letras, números e a pontuação comum neste campo. Troque-o ou "
                       "remova-o.",
                       rotulo, tag, caractere, codigo);
}

}  // namespace

std::string FormaSimplesDeTexto(std::string_view texto) {
    std::string r;
    r.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        const std::string_view unidade = texto.substr(i, u.length);
        i += u.length;
        if (!u.valid) {
            // Invalid bytes are copied as they are, not dropped, so that the later check can still
            // find and report them.
            r += unidade;
            continue;
        }
        switch (u.codePoint) {
            case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
                r += '-';
                break;
            case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
                r += '"';
                break;
            case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
                r += '\'';
                break;
            case 0x2026:
                // One character becomes three here, so the text can gain characters: "Sala 2…"
                // turns into "Sala 2...".
                r += "...";
                break;
            default:
                r += unidade;
        }
    }
    return r;
}

std::string PrimeiroCaractereForaDoPadrao(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size()) {
        const Utf8Unit u = Utf8DecodeAt(texto, i);
        // An invalid byte is returned as readable text, for example \xE9 for a lone 0xE9, because
        // the raw byte would make the error message itself invalid UTF-8.
        if (!u.valid) return fmt::format("\\x{:02X}", static_cast<unsigned char>(texto[i]));
        if (u.codePoint > 0xFF) return std::string(texto.substr(i, u.length));
        i += u.length;
    }
    return {};
}

namespace {

// The text between `inicio` and the next `fim` after it, or empty.
std::string Entre(const std::string& texto, const std::string& inicio, const std::string& fim,
                  std::size_t de = 0) {
    const std::size_t a = texto.find(inicio, de);
    if (a == std::string::npos) return {};
    // The search for the end starts after the whole opening text, so a quote that belongs to the
    // opening isn't taken for the closing one.
    const std::size_t b = texto.find(fim, a + inicio.size());
    if (b == std::string::npos) return {};
    return texto.substr(a + inicio.size(), b - a - inicio.size());
}

// "{namespace}name" to "name".
std::string SemNamespace(std::string nome) {
    const std::size_t f = nome.find('}');
    return f == std::string::npos ? nome : nome.substr(f + 1);
}

// The element names of libxml2's "Expected is ( a, b )." list.
std::string Esperados(const std::string& mensagem) {
    // libxml2 words the list differently for one and for several candidates, so both forms are
    // tried. "( {ns}a, {ns}b )" comes out as "a", "b", each name in quotes and without its
    // namespace.
    std::string lista = Entre(mensagem, "Expected is ( ", " )");
    if (lista.empty()) lista = Entre(mensagem, "Expected is one of ( ", " )");
    std::string r;
    std::size_t i = 0;
    while (i < lista.size()) {
        std::size_t v = lista.find(',', i);
        if (v == std::string::npos) v = lista.size();
        const std::string nome = SemNamespace(Trim(lista.substr(i, v - i)));
        if (!nome.empty()) r += (r.empty() ? "\"" : ", \"") + nome + "\"";
        i = v + 1;
    }
    return r;
}

}  // namespace

std::string MotivoSchemaEmPortugues(const std::string& ADescricao) {
    const std::size_t seta = ADescricao.find(" --> ");
    if (seta == std::string::npos) return ADescricao;
    const std::string resto = ADescricao.substr(seta + 5);
    const std::size_t traco = resto.find(" - ");
    if (traco == std::string::npos) return ADescricao;
    // Text that isn't a number gives 0, which falls to the default case below.
    const int codigo = std::atoi(resto.substr(0, traco).c_str());
    const std::string mensagem = Trim(resto.substr(traco + 3));
    const std::string campo = SemNamespace(Entre(mensagem, "Element '", "'"));
    if (campo.empty()) return ADescricao;
    // The value is quoted in one of two ways depending on the error, "The value 'x'" or "': 'x' is
    // not a valid value". If neither is present, the sentence simply leaves the value out. For "
    // --> 1840 - Element 'tpAmb': ... The value '3' ...", campo is tpAmb and the reason reads: o
    // valor "3" não é um dos códigos aceitos.
    std::string valor = Entre(mensagem, "The value '", "'");
    if (valor.empty()) valor = Entre(mensagem, "': '", "' is not a valid value");
    const std::string comValor = valor.empty() ? std::string() : " \"" + valor + "\"";
    // libxml2's codes: 1824/1825 datatype, 1830-1832 length, minimum and maximum length, 1839
    // pattern, 1840 enumeration, 1871 element content.
    std::string motivo;
    switch (codigo) {
        case 1840: motivo = "o valor" + comValor + " não é um dos códigos aceitos"; break;
        case 1830: motivo = "o valor" + comValor + " não tem o tamanho exato que o campo exige"; break;
        case 1831: motivo = "o valor" + comValor + " é mais curto que o mínimo do campo"; break;
        case 1832: motivo = "o valor" + comValor + " é mais longo que o máximo do campo"; break;
        case 1839: case 1824: case 1825:
            motivo = "o valor" + comValor + " não tem o formato que o campo aceita (caracteres, dígitos ou tamanho)";
            break;
        case 1871:
            // Code 1871 covers both a missing child and an element out of place, and only the
            // message text tells them apart. In the first case campo names the parent and the
            // expected list names what is absent.
            if (mensagem.find("Missing child element") != std::string::npos)
                motivo = "falta " + (Esperados(mensagem).empty() ? std::string("um campo obrigatório")
                                                                 : "o campo " + Esperados(mensagem));
            else
                motivo = "o campo não era esperado nesta posição" +
                         (Esperados(mensagem).empty() ? std::string() : " (esperado: " + Esperados(mensagem) + ")");
            break;
        default: motivo = "o conteúdo não segue o leiaute nacional (erro " + std::to_string(codigo) + ")"; break;
    }
    return "A DPS não passou na validação do leiaute nacional, campo \"" + campo + "\": " + motivo + ".";
}

void FormaSimplesNosCamposDPS(TNFSeNota& ANota) {
    ParaCadaTextoSimplesDaNota(ANota, [](const char*, const char*, std::string& texto) {
        texto = FormaSimplesDeTexto(texto);
    });
}

// Returns at most one sentence per text, naming its first bad character, so a field with several
// needs more than one round of correction. An empty list means nothing was found. The issuer's
// e-mail is checked apart because it comes from the settings, not from the note.
std::vector<std::string> ConferirTextosSimples(const TNFSeConfig& AConfig, const TNFSeNota& ANota) {
    std::vector<std::string> erros;
    auto conferir = [&erros](const char* tag, const char* rotulo, const std::string& texto) {
        const std::string c = PrimeiroCaractereForaDoPadrao(FormaSimplesDeTexto(texto));
        if (!c.empty()) erros.push_back(Mensagem(tag, rotulo, c));
    };
    conferir("email", "E-mail do prestador", AConfig.Email);
    ParaCadaTextoSimplesDaNota(ANota, conferir);
    return erros;
}

}  // namespace talvane
