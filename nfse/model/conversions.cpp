/*
 * Converts the document model's enums to and from their textual codes and names, and offers a few
 * text helpers for notes and XML. Most conversions are stamped out by two macros over one table
 * per enum; the handwritten ones cover a single direction, a default value or a description.
 * Lenient readers report an unknown code through an ok flag, while strict ones have no flag and
 * pass the enum's name to the helper along with the code. The tag extractor first searches the
 * text for the bare tag name and, when asked, falls back to a search for the name with a namespace
 * prefix.
 */
#include "nfse/model/conversions.h"

#include <charconv>
#include <sstream>

#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

// Checked at compile time: a listed table that stops satisfying TabelaPorOrdinal breaks the build
// instead of giving wrong conversions at run time.
static_assert(TabelaPorOrdinal(TabelaTcMotivoEmisTI) && TabelaPorOrdinal(TabelaTnfseNaturezaOperacao) &&
              TabelaPorOrdinal(TabelaTLogradouroLocalPrestacaoServico) &&
              TabelaPorOrdinal(TabelaTIdLocalIncidencia) && TabelaPorOrdinal(TabelaTServicoAPIPadraoNacional) &&
              TabelaPorOrdinal(TabelaTfinNFSe) && TabelaPorOrdinal(TabelaTindFinal) &&
              TabelaPorOrdinal(TabelaTindDest) && TabelaPorOrdinal(TabelaTtipoChaveDFe) &&
              TabelaPorOrdinal(TabelaTtpReeRepRes) && TabelaPorOrdinal(TabelaTtpOperGovNFSe) &&
              TabelaPorOrdinal(TabelaTLeiauteNacional));
// The counts are fixed here on purpose of the check: a change in the number of values of either
// enum stops the build until this line is changed too.
static_assert(QuantidadeDeValores<TnfseProvedor> == 146 && QuantidadeDeValores<TnfseNaturezaOperacao> == 114);

// Defines both directions for an enum E. The table must be named Tabela followed by E, because the
// name is pasted together; the reader hands the caller's ok flag on to the lookup.
#define NFSE_PAR_LENIENTE(E)                                                                     \
    std::string E##ParaCodigo(E valor) { return EnumeradoParaTexto(valor, Tabela##E); }         \
    E CodigoPara##E(bool& ok, std::string_view codigo) { return TextoParaEnumerado(ok, codigo, Tabela##E); }
// The same pair without an ok flag. The enum's name goes along as text (#E), so renaming an enum
// also changes the text the helper receives.
#define NFSE_PAR_ESTRITO(E)                                                                       \
    std::string E##ParaCodigo(E valor) { return EnumeradoParaCodigoEstrito(valor, Tabela##E); } \
    E CodigoPara##E(std::string_view codigo) { return CodigoParaEnumeradoEstrito(codigo, Tabela##E, #E); }

NFSE_PAR_LENIENTE(TtpEmit)
NFSE_PAR_LENIENTE(TOptanteSN)
NFSE_PAR_LENIENTE(TRegimeApuracaoSN)
NFSE_PAR_LENIENTE(TcMotivo)
NFSE_PAR_LENIENTE(TmdPrestacao)
NFSE_PAR_LENIENTE(TvincPrest)
NFSE_PAR_LENIENTE(TmecAFComexP)
NFSE_PAR_LENIENTE(TmecAFComexT)
NFSE_PAR_LENIENTE(TMovTempBens)
NFSE_PAR_LENIENTE(Tcateg)
NFSE_PAR_LENIENTE(Tobjeto)
NFSE_PAR_LENIENTE(TcategVeic)
NFSE_PAR_LENIENTE(Trodagem)
NFSE_PAR_LENIENTE(TtribISSQN)
NFSE_PAR_LENIENTE(TtpImunidade)
NFSE_PAR_LENIENTE(TtpRetISSQN)
NFSE_PAR_LENIENTE(TtpSusp)
NFSE_PAR_LENIENTE(TtpBM)
NFSE_PAR_LENIENTE(TCST)
NFSE_PAR_LENIENTE(TtpRetPisCofins)
NFSE_PAR_LENIENTE(TindTotTrib)
NFSE_PAR_LENIENTE(TNaoNIF)
NFSE_PAR_LENIENTE(TambGer)
NFSE_PAR_LENIENTE(TtpEmis)
NFSE_PAR_LENIENTE(TprocEmi)
NFSE_PAR_LENIENTE(TVersaoNFSe)
NFSE_PAR_ESTRITO(TcMotivoEmisTI)

NFSE_PAR_LENIENTE(TStatusNFSe)
NFSE_PAR_LENIENTE(TTipoEmissao)
NFSE_PAR_LENIENTE(TEmpreitadaGlobal)
NFSE_PAR_LENIENTE(TnfseCanhoto)
NFSE_PAR_LENIENTE(TRegRec)
NFSE_PAR_LENIENTE(TFrmRec)
NFSE_PAR_LENIENTE(TnfseFrete)
NFSE_PAR_LENIENTE(TOperacao)
NFSE_PAR_LENIENTE(TTipoLancamento)
NFSE_PAR_LENIENTE(TLocalPrestacao)
NFSE_PAR_LENIENTE(TUnidade)
NFSE_PAR_LENIENTE(TCSTPis)
NFSE_PAR_LENIENTE(TtpConsulta)
NFSE_PAR_ESTRITO(TnfseNaturezaOperacao)
NFSE_PAR_ESTRITO(TIdLocalIncidencia)

NFSE_PAR_LENIENTE(TtpEvento)

NFSE_PAR_ESTRITO(TfinNFSe)
NFSE_PAR_ESTRITO(TLeiauteNacional)

TLeiauteNacional OutroLeiaute(TLeiauteNacional valor) {
    // Works as a switch between two layouts: any value other than lnac20260209 yields
    // lnac20260209, so a third layout would need a rule of its own.
    return valor == TLeiauteNacional::lnac20260209 ? TLeiauteNacional::lnac20261020 : TLeiauteNacional::lnac20260209;
}

std::string PastaDoPacote(TLeiauteNacional valor) {
    // The folder ends in a slash so that it can be put straight in front of a file name; the other
    // layout adds nothing to the path.
    return valor == TLeiauteNacional::lnac20261020 ? "ProducaoRestrita-20261020/" : "";
}
NFSE_PAR_ESTRITO(TindDest)
NFSE_PAR_ESTRITO(TtipoChaveDFe)
NFSE_PAR_ESTRITO(TtpReeRepRes)

#undef NFSE_PAR_LENIENTE
#undef NFSE_PAR_ESTRITO

TtpPeriodo CodigoParaTtpPeriodo(bool& ok, std::string_view codigo) {
    // Written out because just the reading direction is defined here, while the macros define
    // both.
    return TextoParaEnumerado(ok, codigo, TabelaTtpPeriodo);
}

TtpRetorno CodigoParaTtpRetorno(bool& ok, std::string_view codigo) {
    return TextoParaEnumerado(ok, codigo, TabelaTtpRetorno);
}

TLogradouroLocalPrestacaoServico CodigoParaTLogradouroLocalPrestacaoServico(std::string_view codigo) {
    return CodigoParaEnumeradoEstrito(codigo, TabelaTLogradouroLocalPrestacaoServico,
                                      "TLogradouroLocalPrestacaoServico");
}

std::string DescricaoTipoEvento(TtpEvento valor) { return EnumeradoParaDescricao(valor, TabelaTtpEvento); }

std::string NomeParamMunic(TParamMunic valor) { return EnumeradoParaTexto(valor, TabelaTParamMunic); }

TServicoAPIPadraoNacional ServicoAPIPadraoNacionalDoNome(std::string_view nome) {
    return CodigoParaEnumeradoEstrito(nome, TabelaTServicoAPIPadraoNacional, "TServicoAPIPadraoNacional");
}

std::string DescricaoSituacaoNFSe(int cStat) {
    switch (cStat) {
        case 100: return "NFS-e Gerada";
        case 101: return "NFS-e de Substituição Gerada";
        case 102: return "NFS-e de Decisão Judicial";
        case 103: return "NFS-e Avulsa";
        // An unlisted status comes back as its number, so 104 gives "104" and the result is not
        // empty.
        default: return std::to_string(cStat);
    }
}

std::string TindFinalParaCodigo(TindFinal valor) { return EnumeradoParaCodigoEstrito(valor, TabelaTindFinal); }

TindFinal CodigoParaTindFinal(std::string_view codigo) {
    // Only the test for emptiness trims; a code with blanks around it is still unknown.
    if (TrimView(codigo).empty()) return TindFinal::ifNao;
    return CodigoParaEnumeradoEstrito(codigo, TabelaTindFinal, "TindFinal");
}

std::string TtpOperGovNFSeParaCodigo(TtpOperGovNFSe valor) {
    return EnumeradoParaCodigoEstrito(valor, TabelaTtpOperGovNFSe);
}

// The comparison is exact, with no trimming or case folding. When the code is unknown, valor keeps
// what the caller had in it.
bool TentarCodigoParaTtpOperGovNFSe(std::string_view codigo, TtpOperGovNFSe& valor) {
    for (const auto& e : TabelaTtpOperGovNFSe) {
        if (e.Codigo == codigo) {
            valor = e.Valor;
            return true;
        }
    }
    return false;
}

TtpOperGovNFSe CodigoParaTtpOperGovNFSe(std::string_view codigo) {
    TtpOperGovNFSe v{};
    // Counts on LancarValorStringInvalido not returning; otherwise the value-initialised v would
    // pass for a value that was read.
    if (!TentarCodigoParaTtpOperGovNFSe(codigo, v)) LancarValorStringInvalido("TtpOperGovNFSe", codigo);
    return v;
}

std::string DescricaoFinalidadeNFSe(TfinNFSe valor) { return EnumeradoParaDescricao(valor, TabelaTfinNFSe); }

TnfseProvedor ProvedorDoNome(std::string_view nome) {
    // The caller gives the name without the "pro" of the enum value. An unknown name yields
    // proNenhum, so the result alone does not tell it from a request for that value.
    bool ok = false;
    const TnfseProvedor p = ValorDoNome<TnfseProvedor>(ok, "pro" + std::string(nome));
    return ok ? p : TnfseProvedor::proNenhum;
}

std::string DescricaoServicoDoArquivo(std::string_view codigo) {
    const std::string arquivo = IncludeTrailingPathDelimiter(ExecutableFolder()) + "TabServicos.txt";
    // An empty code has to be turned away here, since find would match it at the start of every
    // line and the first line with text would be returned whole.
    if (codigo.empty() || !FileExists(arquivo)) return {};
    std::istringstream in(ReadFileText(arquivo));
    std::string linha;
    while (std::getline(in, linha)) {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        // The code may stand anywhere in the line. What is left after removing its first
        // occurrence is the description: "0107 Suporte" with code "0107" gives "Suporte".
        const auto p = linha.find(codigo);
        if (p == std::string::npos) continue;
        linha.erase(p, codigo.size());
        std::string r = Trim(linha);
        // A line holding nothing but the code has no description, so the search goes on to the
        // next lines.
        if (!r.empty()) return r;
    }
    return {};
}

namespace {

// The number's decimal text filled on the left with "0" to 'largura', or cut to its first digits.
std::string NumeroComLargura(std::int64_t n, std::size_t largura) {
    // With width 2, 7 becomes "07" and 123 becomes "12": a number that is too long loses its last
    // digits without any error.
    std::string s = std::to_string(n);
    if (s.size() > largura) return s.substr(0, largura);
    return std::string(largura - s.size(), '0') + s;
}

// 1-based position of 'sub' in 's' from 1-based 'desde', 0 when absent.
std::size_t Pos(std::string_view sub, std::string_view s, std::size_t desde = 1) {
    // A start one past the end is still accepted, as find allows it; the test also keeps desde - 1
    // from wrapping when desde is 0.
    if (desde == 0 || desde > s.size() + 1) return 0;
    const auto p = s.find(sub, desde - 1);
    return p == std::string_view::npos ? 0 : p + 1;
}

// The first element named exactly 'nome' (letter case ignored, followed by a blank or ">"), with
// or without its tags; empty when there is none.
std::string ExtrairElemento(std::string_view xml, std::string_view nome, bool incluirTags) {
    // The search runs on lower-case copies but the result is cut from the original text, so
    // LowerCase must keep the length in bytes for the positions to agree.
    const std::string texto = LowerCase(xml);
    const std::string n = LowerCase(nome);
    std::size_t inicio = std::string::npos;
    for (std::size_t p = texto.find("<" + n); p != std::string::npos; p = texto.find("<" + n, p + 1)) {
        const std::size_t depois = p + 1 + n.size();
        // The character after the name decides whether it is complete: searching "ns:id" passes
        // over "<ns:idade>" and goes on to the next candidate.
        if (depois < texto.size() && (texto[depois] == ' ' || texto[depois] == '>')) {
            inicio = p;
            break;
        }
    }
    if (inicio == std::string::npos) return {};
    const std::size_t fimAbertura = texto.find('>', inicio);
    if (fimAbertura == std::string::npos) return {};
    const std::string fecho = "</" + n + ">";
    const std::size_t fim = texto.find(fecho, fimAbertura + 1);
    if (fim == std::string::npos) return {};
    if (incluirTags) return std::string(xml.substr(inicio, fim + fecho.size() - inicio));
    return std::string(xml.substr(fimAbertura + 1, fim - fimAbertura - 1));
}

}  // namespace

std::string MontarNumeroLongoNFSe(int codigoUF, std::string_view cnpj, int modelo, TDateTime dataEmissao,
                                  std::int64_t numero) {
    const TDateTimeParts d = DecodeDateTime(dataEmissao);
    std::string r = NumeroComLargura(codigoUF, 2);
    r += NumeroComLargura(d.Year % 100, 2);
    r += NumeroComLargura(d.Month, 2);
    // The CNPJ goes in as given, neither padded nor checked. With 14 characters the result has 2 +
    // 2 + 2 + 14 + 2 + 15 = 37.
    r += cnpj;
    r += NumeroComLargura(modelo, 2);
    r += NumeroComLargura(numero, 15);
    return r;
}

std::string ExtrairConteudoTag(std::string_view xml, std::string_view tag, bool incluirTags, bool comPrefixo) {
    const std::string nome(tag);
    // Positions from here on are 1-based and 0 means absent. Letter case counts in this search,
    // unlike in ExtrairElemento.
    std::size_t inicio = Pos("<" + nome, xml);
    std::size_t fim = 0;
    if (inicio > 0) {
        if (incluirTags) {
            const std::size_t p = Pos("/" + nome, xml);
            // fim ends up two past the closing ">", to suit the subtraction at the end. In
            // "<a>x</a>" the "/a" is at 6, so fim is 6 + 1 + 3 = 10 and the length 10 - 1 - 1 = 8,
            // the whole element.
            if (p > 0) fim = p + nome.size() + 3;
        } else {
            const std::size_t gt = Pos(">", xml, inicio);
            inicio = gt > 0 ? gt + 1 : 0;
            // Here fim is the position of the "/", and the final subtraction also drops the "<"
            // before it. In "<a>x</a>" inicio is 4 and fim 6, which leaves one character, "x".
            fim = Pos("/" + nome + ">", xml);
        }
    }
    // Reached when the bare name gave no end position, whether its opening or its closing tag was
    // not found.
    if (fim == 0 && comPrefixo) {
        const std::size_t dp = Pos(":" + nome, xml);
        if (dp <= 1) return {};
        // the prefix: the characters before the ':' back to, not including, the nearest '<'
        std::size_t a = dp;  // 1-based position of the prefix's first character
        while (a > 1 && xml[a - 2] != '<') --a;
        // For tag "Id" in "<ns2:Id>5</ns2:Id>", dp is 5 and a walks back to 2, so the prefix is
        // "ns2" and the element looked for is "ns2:Id".
        const std::string prefixo(xml.substr(a - 1, dp - a));
        return ExtrairElemento(xml, prefixo + ":" + nome, incluirTags);
    }
    // Covers an absent tag, an empty element and a closing tag found ahead of the opening one. It
    // also keeps the unsigned length below from wrapping: "<a></a>" has inicio 4 and fim 5.
    if (inicio == 0 || fim <= inicio + 1) return {};
    return std::string(xml.substr(inicio - 1, fim - inicio - 1));
}

}  // namespace talvane
