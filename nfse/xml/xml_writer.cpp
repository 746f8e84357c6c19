/*
 * Builds an XML document one field at a time and collects validation alerts on the way.
 * AdicionarCampo turns a loosely typed value into text according to the field kind, decides
 * whether it counts as empty, checks its length, and then returns a detached element or null. The
 * local conversion helpers answer a value they cannot read with nothing, zero or false instead of
 * failing. AdicionarCampoCNPJCPF picks the tag from the length of the document and then goes
 * through AdicionarCampo. Iniciar has to run first, because it creates the options and the
 * document that the other methods use.
 */
#include "nfse/xml/xml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "infra/xml_helpers.h"
#include "nfse/model/texto_campo.h"
#include "platform/cpf_cnpj.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

namespace {

// Also serves as a marker: AdicionarCampo looks for this text in the message to leave off the
// value suffix.
const char* const kNenhumValor = "Nenhum valor informado";
const char* const kMenorMinimo = "Tamanho menor que o mínimo permitido";
const char* const kMaiorMaximo = "Tamanho maior que o máximo permitido";
const char* const kConteudoInvalido = "Conteúdo inválido";

// Counts characters, not bytes, and never cuts: a text already at or above tamanho comes back
// unchanged.
std::string PreencherEsquerda(std::string texto, int tamanho, char c = '0') {
    const auto atual = static_cast<long>(Utf8Length(texto));
    if (atual < tamanho) texto.insert(0, static_cast<std::size_t>(tamanho - atual), c);
    return texto;
}

// What the value reads as in an alert suffix.
std::string TextoSimples(const TNorqValorCampo& v) {
    // The text kinds of AdicionarCampo start from this function as well, so a number given to them
    // is written as text and a null value reads as empty.
    if (const auto* s = v.Texto()) return *s;
    if (const auto* i = v.Inteiro()) return std::to_string(*i);
    if (const auto* d = v.Numero()) return FloatToStr(*d);
    return {};
}

// A text that is an integer (optional sign, digits, blanks around); nothing otherwise.
std::optional<std::int64_t> LerInteiro(std::string_view texto) {
    const std::string t = Trim(texto);
    if (t.empty()) return std::nullopt;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A sign with no digits after it is not a number.
    if (i == t.size()) return std::nullopt;
    std::int64_t r = 0;
    const std::int64_t limite = std::numeric_limits<std::int64_t>::max() / 10;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        if (r > limite) return std::nullopt;
        r = r * 10 + (t[i] - '0');
    }
    return t[0] == '-' ? -r : r;
}

std::optional<std::int64_t> ComoInteiro(const TNorqValorCampo& v) {
    if (const auto* i = v.Inteiro()) return *i;
    if (const auto* d = v.Numero()) {
        // The bound stays just under the int64 maximum of about 9.22e18, because llround has no
        // defined result for a value that does not fit.
        if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) return std::nullopt;
        // Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
        return static_cast<std::int64_t>(std::llround(*d));
    }
    if (const auto* s = v.Texto()) return LerInteiro(*s);
    return std::nullopt;
}

std::optional<double> ComoNumero(const TNorqValorCampo& v) {
    if (const auto* d = v.Numero()) {
        if (!std::isfinite(*d)) return std::nullopt;
        return *d;
    }
    if (const auto* i = v.Inteiro()) return static_cast<double>(*i);
    if (const auto* s = v.Texto()) {
        // The invariant format is tried first; only a text it refuses gets a second reading with a
        // comma as decimal separator.
        if (auto r = TryStrToFloatInvariant(*s)) return r;
        TFormatSettings virgula = TFormatSettings::Invariant();
        virgula.DecimalSeparator = ',';
        return TryStrToFloat(*s, virgula);
    }
    return std::nullopt;
}

// Zero stands for "no date": null values, texts that are not ISO 8601 and non-finite numbers all
// end there, and AdicionarCampo treats it as empty.
TDateTime ComoData(const TNorqValorCampo& v) {
    if (const auto* d = v.Numero()) return std::isfinite(*d) ? *d : 0;
    if (const auto* i = v.Inteiro()) return static_cast<double>(*i);
    if (const auto* s = v.Texto()) {
        if (auto r = TryIso8601ToLocal(Trim(*s))) return *r;
    }
    return 0;
}

bool ComoBooleano(const TNorqValorCampo& v) {
    if (const auto* i = v.Inteiro()) return *i != 0;
    if (const auto* d = v.Numero()) return *d != 0;
    if (const auto* s = v.Texto()) {
        const std::string t = Trim(*s);
        // Apart from "true" and "1", a text reads as false, including the "S" that tcBoolStr
        // writes.
        return SameText(t, "true") || t == "1";
    }
    return false;
}

}  // namespace

std::string FormatarDecimalCampo(double valor, int casas, char separador) {
    // An infinity or NaN would print without an exponent, and the digit split below depends on
    // finding the 'e'.
    if (!std::isfinite(valor)) valor = 0;
    // 15 significant digits first, as the value is meant; then half away from zero on them.
    // to_chars, not printf: the process locale (pt_BR under the program) would write "," here.
    char buf[40];
    *std::to_chars(buf, buf + sizeof buf - 1, valor, std::chars_format::scientific, 14).ptr = '\0';
    const std::string_view t(buf);
    const bool negativo = t[0] == '-';
    std::string digitos;
    std::size_t i = negativo ? 1 : 0;
    for (; i < t.size() && t[i] != 'e'; ++i)
        if (t[i] != '.') digitos += t[i];
    const int expoente = std::atoi(buf + i + 1);
    // value = 0.<digitos> x 10^(expoente + 1)
    int ponto = expoente + 1;
    // Number of leading digits that survive at this precision. For 1.005 with 2 places the digits
    // are 100500000000000 and ponto is 1, so 3 are kept; the next one is 5, and 100 rounds up to
    // 101, giving 1.01.
    const long manter = static_cast<long>(ponto) + casas;
    // The value lies more than one place below the last decimal: 0.0004 with 2 places has ponto -3
    // and manter -1, so it becomes 0.00. At exactly 0 no digit is kept, but the first one can
    // still round up, as 0.005 does to 0.01.
    if (manter < 0) {
        digitos.clear();
    } else if (manter < static_cast<long>(digitos.size())) {
        const bool sobe = digitos[static_cast<std::size_t>(manter)] >= '5';
        digitos.resize(static_cast<std::size_t>(manter));
        if (sobe) {
            std::size_t n = digitos.size();
            while (n > 0 && digitos[n - 1] == '9') digitos[--n] = '0';
            // The carry ran through all the kept digits, so the number grows by one position:
            // 9.995 with 2 places keeps 999, turns it into 1000 and moves ponto from 1 to 2,
            // giving 10.00.
            if (n == 0) {
                digitos.insert(digitos.begin(), '1');
                ++ponto;
            } else {
                ++digitos[n - 1];
            }
        }
    }
    std::string inteira, fracao;
    // Large values have more integer positions than the 15 digits available; the remaining ones
    // are filled with zeros.
    for (int k = 0; k < ponto; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        inteira += idx < digitos.size() ? digitos[idx] : '0';
    }
    if (inteira.empty()) inteira = "0";
    const auto nz = inteira.find_first_not_of('0');
    inteira = nz == std::string::npos ? "0" : inteira.substr(nz);
    for (int k = 0; k < casas; ++k) {
        // A negative index is a zero between the separator and the first digit: 0.05 has ponto -1,
        // so its first decimal is 0 and its second is the 5.
        const long idx = static_cast<long>(ponto) + k;
        fracao += (idx >= 0 && idx < static_cast<long>(digitos.size())) ? digitos[static_cast<std::size_t>(idx)] : '0';
    }
    // Tested on the rounded digits rather than on valor, so that -0.004 with 2 places loses its
    // sign too.
    const bool zero = inteira == "0" && fracao.find_first_not_of('0') == std::string::npos;
    std::string r = (negativo && !zero) ? "-" : "";
    r += inteira;
    if (casas > 0) {
        r += separador;
        r += fracao;
    }
    return r;
}

TNorqXmlWriter::TNorqXmlWriter() = default;

TNorqXmlWriter::~TNorqXmlWriter() = default;

// Until this has run, FOpcoes and FDocument are null, while AdicionarCampo, RegistrarAlerta,
// CriarElemento and Document() all go through them.
void TNorqXmlWriter::Iniciar() {
    FOpcoes = CriarOpcoes();
    FDocument = std::make_unique<TNorqXmlDocument>();
    FDocument->SaveOptions = TSaveOptions{xso::NoDecl, xso::NoEmpty};
}

// Keeps the same document object, so references obtained from Document() still refer to it;
// ListaDeAlertas is not touched. The save options must match the ones set in Iniciar.
void TNorqXmlWriter::LimparDocumento() {
    FDocument->Clear();
    FDocument->SaveOptions = TSaveOptions{xso::NoDecl, xso::NoEmpty};
}

std::unique_ptr<TNorqXmlNode> TNorqXmlWriter::CriarElemento(std::string_view tag, std::string_view aNamespace,
                                                            std::string_view prefix) {
    if (PrefixoPadrao.empty()) return FDocument->CreateElement(tag, aNamespace, prefix);
    return FDocument->CreateElement(PrefixoPadrao + ":" + std::string(tag), aNamespace, prefix);
}

void TNorqXmlWriter::RegistrarAlerta(std::string_view ID, std::string_view tag, std::string_view descricao,
                                     std::string_view mensagem) {
    // A blank message means there is nothing to report, which lets AdicionarCampo call this
    // without a test.
    if (Trim(mensagem).empty()) return;
    // With the default format, tag "Serie", ID "#5" and description "Numero", a missing value
    // gives "TAG:Serie ID:#5/Serie(Numero) - Nenhum valor informado."
    std::string linha = FOpcoes->FormatoAlerta;
    ReplaceAll(linha, "%TAG%", tag);
    ReplaceAll(linha, "%ID%", ID);
    ReplaceAll(linha, "%MSG%", mensagem);
    ReplaceAll(linha, "%DESCRICAO%", Trim(descricao));
    // The writer keeps no nesting level: the tag stands for it.
    ReplaceAll(linha, "%TAGNIVEL%", tag);
    ListaDeAlertas.push_back(std::move(linha));
}

std::unique_ptr<TNorqXmlNode> TNorqXmlWriter::AdicionarCampo(TNorqTipoCampo tipo, std::string_view IDIn,
                                                             std::string_view tagIn, int min, int max,
                                                             int ocorrencia, const TNorqValorCampo& valor,
                                                             std::string_view descricao, bool limparTexto,
                                                             std::string_view atributoIn) {
    // A negative occurrence leaves the field out before any check, so it raises no alert either.
    if (ocorrencia < 0) return nullptr;
    const std::string ID = Trim(IDIn);
    const std::string tag = Trim(tagIn);
    const std::string atributo = Trim(atributoIn);
    const TNorqXmlWriterOptions& op = *FOpcoes;

    std::string texto;
    bool vazio = false;
    const int casas = CasasDecimaisDoTipo(tipo);

    switch (tipo) {
        case TNorqTipoCampo::tcStr:
            texto = Trim(TextoSimples(valor));
            vazio = texto.empty();
            break;
        case TNorqTipoCampo::tcStrOrig:
            texto = TextoSimples(valor);
            vazio = texto.empty();
            break;
        case TNorqTipoCampo::tcNumStr:
            texto = Trim(TextoSimples(valor));
            // Taken before the padding: with min 5 an empty value turns into "00000" but still
            // counts as empty.
            vazio = texto.empty();
            texto = PreencherEsquerda(std::move(texto), min);
            break;
        case TNorqTipoCampo::tcInt:
        case TNorqTipoCampo::tcInt64: {
            auto n = ComoInteiro(valor);
            // A number outside the 32-bit range is handled like an unreadable one and becomes 0.
            if (n && tipo == TNorqTipoCampo::tcInt &&
                (*n > std::numeric_limits<std::int32_t>::max() || *n < std::numeric_limits<std::int32_t>::min()))
                n.reset();
            const std::int64_t v = n.value_or(0);
            texto = PreencherEsquerda(std::to_string(v), min);
            // Zero counts as empty only when the field is optional; with an occurrence of 1 it is
            // written as a real value.
            vazio = v == 0 && ocorrencia == 0;
            break;
        }
        case TNorqTipoCampo::tcDe1:
        case TNorqTipoCampo::tcDe2:
        case TNorqTipoCampo::tcDe3:
        case TNorqTipoCampo::tcDe4:
        case TNorqTipoCampo::tcDe5:
        case TNorqTipoCampo::tcDe6:
        case TNorqTipoCampo::tcDe7:
        case TNorqTipoCampo::tcDe8:
        case TNorqTipoCampo::tcDe10: {
            const double v = ComoNumero(valor).value_or(0.0);
            // Whole values lose their decimals under this option, others keep them: with tcDe2,
            // 2.0 gives "2" and 2.5 gives "2.50". The bound keeps the cast to int64 in range.
            if (op.SuprimirDecimais && v == std::trunc(v) && std::fabs(v) < 9.2e18)
                texto = std::to_string(static_cast<std::int64_t>(v));
            else
                texto = FormatarDecimalCampo(v, casas, op.DecimalChar);
            // Callers give the limits in digits; the decimal separator takes one character more,
            // so a max of 15 allows 16.
            if (!op.SuprimirDecimais) {
                ++min;
                ++max;
            }
            texto = PreencherEsquerda(std::move(texto), min);
            vazio = v == 0 && ocorrencia == 0;
            break;
        }
        case TNorqTipoCampo::tcDat:
        case TNorqTipoCampo::tcDatCFe:
        case TNorqTipoCampo::tcDatVcto:
        case TNorqTipoCampo::tcDatHor:
        case TNorqTipoCampo::tcDatHorCFe:
        case TNorqTipoCampo::tcDatUSA:
        case TNorqTipoCampo::tcDatBol: {
            const TDateTime d = ComoData(valor);
            // Only the day part decides, so a value holding just a time, such as 0.5, is an empty
            // date.
            vazio = std::trunc(d) == 0;
            if (!vazio) {
                const TDateTimeParts p = DecodeDateTime(d);
                switch (tipo) {
                    case TNorqTipoCampo::tcDat: texto = fmt::format("{:04}-{:02}-{:02}", p.Year, p.Month, p.Day); break;
                    case TNorqTipoCampo::tcDatCFe: texto = fmt::format("{:04}{:02}{:02}", p.Year, p.Month, p.Day); break;
                    case TNorqTipoCampo::tcDatVcto:
                    case TNorqTipoCampo::tcDatBol:
                        texto = fmt::format("{:02}/{:02}/{:04}", p.Day, p.Month, p.Year);
                        break;
                    case TNorqTipoCampo::tcDatUSA: texto = fmt::format("{:02}/{:02}/{:04}", p.Month, p.Day, p.Year); break;
                    case TNorqTipoCampo::tcDatHorCFe:
                        texto = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                                            p.Second);
                        break;
                    // Only tcDatHor arrives here, as every other kind of the outer case has its
                    // own branch.
                    default:
                        texto = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.Year, p.Month, p.Day, p.Hour,
                                            p.Minute, p.Second);
                        break;
                }
            }
            break;
        }
        case TNorqTipoCampo::tcHor:
        case TNorqTipoCampo::tcHorCFe: {
            const TDateTimeParts p = DecodeDateTime(ComoData(valor));
            // Midnight counts as empty, because it cannot be told apart from a missing value here.
            vazio = p.Hour == 0 && p.Minute == 0 && p.Second == 0;
            texto = tipo == TNorqTipoCampo::tcHor ? fmt::format("{:02}:{:02}:{:02}", p.Hour, p.Minute, p.Second)
                                                  : fmt::format("{:02}{:02}{:02}", p.Hour, p.Minute, p.Second);
            break;
        }
        case TNorqTipoCampo::tcBool:
            texto = ComoBooleano(valor) ? "true" : "false";
            vazio = false;
            break;
        case TNorqTipoCampo::tcBoolStr:
            texto = ComoBooleano(valor) ? "S" : "N";
            vazio = false;
            break;
        case TNorqTipoCampo::tcEsp:
            texto = Trim(TextoSimples(valor));
            vazio = texto.empty();
            // Registered at once and apart from mensagem, so a field can raise this alert and a
            // length alert as well.
            if (!IsNonEmptyDigits(texto)) RegistrarAlerta(ID, tag, descricao, kConteudoInvalido);
            break;
    }

    // Measured in characters ("Ação" is 4, though 6 bytes) and before the text is cleaned below,
    // so the alerts describe the text as formatted.
    const auto tamanho = static_cast<long>(Utf8Length(texto));
    std::string mensagem;
    // This message needs an occurrence of 1 and a min above 0; a required field with min 0 may be
    // empty without it.
    if (ocorrencia == 1 && vazio && min > 0)
        mensagem = kNenhumValor;
    else if (tamanho < min && tamanho > 1)
        mensagem = kMenorMinimo;
    if (tamanho > max) mensagem = kMaiorMaximo;
    // The suffix shows the value as the caller gave it, not the padded or formatted text.
    if (!mensagem.empty() && mensagem.find(kNenhumValor) == std::string::npos && !vazio)
        mensagem += " [" + TextoSimples(valor) + "]";
    RegistrarAlerta(ID, tag, descricao, mensagem);

    // The alerts are already registered at this point, so validation alone yields the same list as
    // a full build.
    if (op.SomenteValidar) return nullptr;
    // A required but empty field becomes a bare element: neither padding zeros nor the attribute
    // are written.
    if (ocorrencia == 1 && vazio) return CriarElemento(tag);
    if (ocorrencia == 1 || !vazio) {
        auto no = CriarElemento(tag);
        // Every text field but the service description is one line in the schema (TSString).
        const std::string conteudo =
            limparTexto ? TextoNoDps(FiltrarTexto(op.RetirarEspacos, texto, op.RetirarAcentos, false),
                                     TTipoTextoCampo::ttUmaLinha, op.QuebraLinha)
                        : texto;
        // A text node of its own: the content is data, never markup or a CDATA marker.
        if (!conteudo.empty()) no->SetText(conteudo);
        if (!atributo.empty()) {
            // Splits at the first '=' only, so "a=b=c" sets attribute a to "b=c"; without an '='
            // the attribute gets an empty value.
            const auto igual = atributo.find('=');
            if (igual == std::string::npos)
                no->SetAttribute(atributo, "");
            else
                no->SetAttribute(Trim(std::string_view(atributo).substr(0, igual)),
                                 Trim(std::string_view(atributo).substr(igual + 1)));
        }
        return no;
    }
    return nullptr;
}

std::unique_ptr<TNorqXmlNode> TNorqXmlWriter::AdicionarCampoCNPJCPF(std::string_view IDCNPJ, std::string_view IDCPF,
                                                                    std::string_view documento, bool obrigatorio,
                                                                    bool preencherZeros) {
    // Letters are kept along with digits; only the other characters go, so "123.456.789-09"
    // becomes 11 characters and is taken as a CPF.
    std::string doc = LettersAndDigitsOnly(documento);
    const int ocorrencia = obrigatorio ? 1 : 0;
    std::unique_ptr<TNorqXmlNode> r;
    if (!doc.empty() && doc.size() <= 11) {
        if (preencherZeros && doc.size() != 11) doc = PreencherEsquerda(std::move(doc), 11);
        r = AdicionarCampo(TNorqTipoCampo::tcStr, IDCPF, "CPF", 0, 11, ocorrencia, doc, "", true);
        if (!ValidateCpf(doc)) RegistrarAlerta(IDCPF, "CPF", "CPF", kConteudoInvalido);
    } else {
        // A required empty document becomes fourteen zeros, while an optional empty one stays
        // empty and yields no element. A longer document is cut here, so it does not reach the
        // length check of AdicionarCampo.
        if (preencherZeros && (obrigatorio || !doc.empty()) && doc.size() != 14) {
            if (doc.size() < 14)
                doc = PreencherEsquerda(std::move(doc), 14);
            else
                doc.resize(14);
        }
        r = AdicionarCampo(TNorqTipoCampo::tcStr, IDCNPJ, "CNPJ", 0, 14, ocorrencia, doc, "", true);
        if (!doc.empty() && !ValidateCnpj(doc)) RegistrarAlerta(IDCNPJ, "CNPJ", "CNPJ", kConteudoInvalido);
    }
    // Reached with such a length only when preencherZeros is false, since padding and cutting
    // leave 0, 11 or 14 characters.
    if (doc.size() != 0 && doc.size() != 11 && doc.size() != 14)
        RegistrarAlerta(std::string(IDCNPJ) + "-" + std::string(IDCPF), "CNPJ-CPF", "CNPJ/CPF", kConteudoInvalido);
    return r;
}

}  // namespace talvane
