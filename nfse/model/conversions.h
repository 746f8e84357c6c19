// Codes of the NFS-e document: the tables between the model's enumerations and the codes of the
// national XML (and of the other layouts), and the named conversions over them.
//
// Lenient pairs (XParaCodigo / CodigoParaX(ok, code)) compare codes without regard to letter case,
// never raise, and give the enumeration's first value with ok false for an unknown code. Strict
// pairs compare exactly and raise ENorqException "Valor string inválido para X: <code>".
// All functions are free of state and safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "infra/code_tables.h"
#include "nfse/model/enums.h"
#include "platform/datetime.h"

namespace talvane {

// A code table whose entry i pairs the value of ordinal i with codigos[i]; fewer codes than values
// leave the last values without a code.
template <EnumeracaoNomeada E, std::size_t N>
constexpr std::array<TNorqCodigo<E>, N> TabelaDeCodigos(const std::string_view (&codigos)[N]) {
    static_assert(N <= QuantidadeDeValores<E>);
    std::array<TNorqCodigo<E>, N> r{};
    for (std::size_t i = 0; i < N; ++i) r[i] = {static_cast<E>(i), codigos[i], {}};
    return r;
}

template <EnumeracaoNomeada E, std::size_t N>
constexpr std::array<TNorqCodigo<E>, N> TabelaDeCodigos(const std::string_view (&codigos)[N],
                                                        const std::string_view (&descricoes)[N]) {
    auto r = TabelaDeCodigos<E>(codigos);
    for (std::size_t i = 0; i < N; ++i) r[i].Descricao = descricoes[i];
    return r;
}

// ---- national DPS and NFS-e (lenient) ----

inline constexpr auto TabelaTtpEmit = TabelaDeCodigos<TtpEmit>({"1", "2", "3"});
inline constexpr auto TabelaTOptanteSN = TabelaDeCodigos<TOptanteSN>({"1", "2", "3"});
inline constexpr auto TabelaTRegimeApuracaoSN = TabelaDeCodigos<TRegimeApuracaoSN>({"1", "2", "3"});
inline constexpr auto TabelaTcMotivo = TabelaDeCodigos<TcMotivo>({"01", "02", "03", "04", "05", "99"});
inline constexpr auto TabelaTmdPrestacao = TabelaDeCodigos<TmdPrestacao>({"0", "1", "2", "3", "4", ""});
inline constexpr auto TabelaTvincPrest =
    TabelaDeCodigos<TvincPrest>({"0", "1", "2", "3", "4", "5", "6", "9"});
inline constexpr auto TabelaTmecAFComexP =
    TabelaDeCodigos<TmecAFComexP>({"00", "01", "02", "03", "04", "05", "06", "07", "08"});
inline constexpr auto TabelaTmecAFComexT = TabelaDeCodigos<TmecAFComexT>(
    {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13",
     "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26"});
inline constexpr auto TabelaTMovTempBens = TabelaDeCodigos<TMovTempBens>({"0", "1", "2", "3"});
inline constexpr auto TabelaTcateg = TabelaDeCodigos<Tcateg>({"1", "2", "3", "4", "5"});
inline constexpr auto TabelaTobjeto = TabelaDeCodigos<Tobjeto>({"1", "2", "3", "4", "5", "6"});
inline constexpr auto TabelaTcategVeic = TabelaDeCodigos<TcategVeic>(
    {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10"});
inline constexpr auto TabelaTrodagem = TabelaDeCodigos<Trodagem>({"1", "2"});
inline constexpr auto TabelaTtribISSQN = TabelaDeCodigos<TtribISSQN>({"1", "2", "3", "4"});
inline constexpr auto TabelaTtpImunidade =
    TabelaDeCodigos<TtpImunidade>({"", "0", "1", "2", "3", "4", "5"});
inline constexpr auto TabelaTtpRetISSQN = TabelaDeCodigos<TtpRetISSQN>({"1", "2", "3"});
inline constexpr auto TabelaTtpSusp = TabelaDeCodigos<TtpSusp>({"", "1", "2"});
inline constexpr auto TabelaTtpBM = TabelaDeCodigos<TtpBM>({"1", "2", "3", "4", ""});
inline constexpr auto TabelaTCST = TabelaDeCodigos<TCST>(
    {"",   "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "49",
     "50", "51", "52", "53", "54", "55", "56", "60", "61", "62", "63", "64",
     "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"});
inline constexpr auto TabelaTtpRetPisCofins =
    TabelaDeCodigos<TtpRetPisCofins>({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ""});
inline constexpr auto TabelaTindTotTrib = TabelaDeCodigos<TindTotTrib>({"0", "1"});
inline constexpr auto TabelaTNaoNIF = TabelaDeCodigos<TNaoNIF>({"0", "1", "2"});
inline constexpr auto TabelaTambGer = TabelaDeCodigos<TambGer>({"1", "2"});
inline constexpr auto TabelaTtpEmis = TabelaDeCodigos<TtpEmis>({"1", "2"});
inline constexpr auto TabelaTprocEmi = TabelaDeCodigos<TprocEmi>({"1", "2", "3"});
inline constexpr auto TabelaTVersaoNFSe = TabelaDeCodigos<TVersaoNFSe>(
    {"1.00", "1.01", "1.02", "1.03", "2.00", "2.01", "2.02", "2.03", "2.04", "3.02"});

// strict
inline constexpr auto TabelaTcMotivoEmisTI = TabelaDeCodigos<TcMotivoEmisTI>({"", "1", "2", "3", "4"});

// ---- other layouts ----

inline constexpr auto TabelaTStatusNFSe = TabelaDeCodigos<TStatusNFSe>({"1", "2", "3"});
inline constexpr auto TabelaTTipoEmissao = TabelaDeCodigos<TTipoEmissao>({"N", "C"});
inline constexpr auto TabelaTEmpreitadaGlobal = TabelaDeCodigos<TEmpreitadaGlobal>({"1", "2"});
inline constexpr auto TabelaTnfseCanhoto = TabelaDeCodigos<TnfseCanhoto>({"0", "1", "2"});
inline constexpr auto TabelaTRegRec =
    TabelaDeCodigos<TRegRec>({"", "00", "02", "03", "04", "07", "08", "09", "11", "12"});
inline constexpr auto TabelaTFrmRec =
    TabelaDeCodigos<TFrmRec>({"", "00", "01", "03", "04", "05", "06", "07"});
inline constexpr auto TabelaTnfseFrete = TabelaDeCodigos<TnfseFrete>({"0", "1"});
inline constexpr auto TabelaTOperacao = TabelaDeCodigos<TOperacao>({"A", "B", "C", "D", "J"});
inline constexpr auto TabelaTTipoLancamento = TabelaDeCodigos<TTipoLancamento>({"N", "T", "P", "R", "C"});
inline constexpr auto TabelaTLocalPrestacao = TabelaDeCodigos<TLocalPrestacao>({"1", "2"});
inline constexpr auto TabelaTUnidade = TabelaDeCodigos<TUnidade>({"1", "2", "3", "4", "5", "6", "7"});
inline constexpr auto TabelaTCSTPis = TabelaDeCodigos<TCSTPis>(
    {"",   "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "49",
     "50", "51", "52", "53", "54", "55", "56", "60", "61", "62", "63", "64",
     "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"});
inline constexpr auto TabelaTtpConsulta =
    TabelaDeCodigos<TtpConsulta>({"1", "2", "3", "4", "5", "6", "7"});
inline constexpr auto TabelaTtpPeriodo = TabelaDeCodigos<TtpPeriodo>({"1", "2"});
inline constexpr auto TabelaTtpRetorno = TabelaDeCodigos<TtpRetorno>({"XML", "PDF"});

// strict; the nature's code is its number ("noNenhum" has the empty code)
namespace detail_natureza {
constexpr std::string_view Codigo(std::string_view nome) { return nome == "noNenhum" ? "" : nome.substr(2); }
constexpr auto Montar() {
    std::array<TNorqCodigo<TnfseNaturezaOperacao>, QuantidadeDeValores<TnfseNaturezaOperacao>> r{};
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = {static_cast<TnfseNaturezaOperacao>(i), Codigo(NomesDosValores<TnfseNaturezaOperacao>[i]), {}};
    return r;
}
}  // namespace detail_natureza
inline constexpr auto TabelaTnfseNaturezaOperacao = detail_natureza::Montar();
inline constexpr auto TabelaTLogradouroLocalPrestacaoServico =
    TabelaDeCodigos<TLogradouroLocalPrestacaoServico>({"1", "2"});
inline constexpr auto TabelaTIdLocalIncidencia =
    TabelaDeCodigos<TIdLocalIncidencia>({"0", "1", "2", "3", "4", "5", "6", "7"});

// ---- events, API services and IBS/CBS of the DPS ----

// teNenhum (the last value) has neither code nor description.
inline constexpr auto TabelaTtpEvento = TabelaDeCodigos<TtpEvento>(
    {"e101101", "e105102", "e101103", "e105104", "e105105", "e202201", "e203202", "e204203",
     "e205204", "e202205", "e203206", "e204207", "e205208", "e305101", "e305102", "e305103"},
    {"Cancelamento de NFS-e",
     "Cancelamento de NFS-e por Substituição",
     "Solicitação de Análise Fiscal para Cancelamento de NFS-e",
     "Cancelamento de NFS-e Deferido por Análise Fiscal",
     "Cancelamento de NFS-e Indeferido por Análise Fiscal",
     "Manifestação de NFS-e - Confirmação do Prestador",
     "Manifestação de NFS-e - Confirmação do Tomador",
     "Manifestação de NFS-e - Confirmação do Intermediário",
     "Confirmação Tácita",
     "Manifestação de NFS-e - Rejeição do Prestador",
     "Manifestação de NFS-e - Rejeição do Tomador",
     "Manifestação de NFS-e - Rejeição do Intermediário",
     "Anulação da Rejeição",
     "Cancelamento de NFS-e por Ofício",
     "Bloqueio de NFS-e por Ofício",
     "Desbloqueio de NFS-e por Ofício"});
inline constexpr auto TabelaTParamMunic = TabelaDeCodigos<TParamMunic>(
    {"Aliquota", "HistoricoAliquota", "Convenio", "RegimesEspeciais", "Retencoes", "Beneficios"});
inline constexpr auto TabelaTServicoAPIPadraoNacional = TabelaDeCodigos<TServicoAPIPadraoNacional>(
    {"ConsultarNFSeRPS", "ConsultarNFSePorChave", "EnviarEvento", "ConsultarEvento", "ConsultarDFe",
     "ConsultarParam", "ObterDANFSE"});

// strict
inline constexpr auto TabelaTfinNFSe =
    TabelaDeCodigos<TfinNFSe>({"0", "1", "2"}, {"Regular", "Crédito", "Débito"});
inline constexpr auto TabelaTindFinal = TabelaDeCodigos<TindFinal>({"1", "0"});
inline constexpr auto TabelaTindDest = TabelaDeCodigos<TindDest>({"0", "1"});
inline constexpr auto TabelaTtipoChaveDFe = TabelaDeCodigos<TtipoChaveDFe>({"1", "2", "3", "9"});
inline constexpr auto TabelaTtpReeRepRes = TabelaDeCodigos<TtpReeRepRes>({"01", "02", "03", "04", "99"});
inline constexpr auto TabelaTtpOperGovNFSe =
    TabelaDeCodigos<TtpOperGovNFSe>({"", "1", "2", "3", "4", "5"});
inline constexpr auto TabelaTLeiauteNacional = TabelaDeCodigos<TLeiauteNacional>({"20260209", "20261020"});

// ---- named conversions ----

#define NFSE_PAR_LENIENTE(E)             \
    std::string E##ParaCodigo(E valor); \
    E CodigoPara##E(bool& ok, std::string_view codigo);
#define NFSE_PAR_ESTRITO(E)              \
    std::string E##ParaCodigo(E valor); \
    E CodigoPara##E(std::string_view codigo);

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
TtpPeriodo CodigoParaTtpPeriodo(bool& ok, std::string_view codigo);
TtpRetorno CodigoParaTtpRetorno(bool& ok, std::string_view codigo);
NFSE_PAR_ESTRITO(TnfseNaturezaOperacao)
TLogradouroLocalPrestacaoServico CodigoParaTLogradouroLocalPrestacaoServico(std::string_view codigo);
NFSE_PAR_ESTRITO(TIdLocalIncidencia)

NFSE_PAR_LENIENTE(TtpEvento)
std::string DescricaoTipoEvento(TtpEvento valor);
std::string NomeParamMunic(TParamMunic valor);
TServicoAPIPadraoNacional ServicoAPIPadraoNacionalDoNome(std::string_view nome);
std::string DescricaoSituacaoNFSe(int cStat);

NFSE_PAR_ESTRITO(TfinNFSe)
NFSE_PAR_ESTRITO(TindFinal)
NFSE_PAR_ESTRITO(TindDest)
NFSE_PAR_ESTRITO(TtipoChaveDFe)
NFSE_PAR_ESTRITO(TtpReeRepRes)
NFSE_PAR_ESTRITO(TtpOperGovNFSe)
bool TentarCodigoParaTtpOperGovNFSe(std::string_view codigo, TtpOperGovNFSe& valor);
NFSE_PAR_ESTRITO(TLeiauteNacional)
// The other of the two layouts.
TLeiauteNacional OutroLeiaute(TLeiauteNacional valor);
// The schema folder of a layout's package, relative to the program's schema folder: "" for the
// production package of 09/02/2026 (as it always lay), "ProducaoRestrita-20261020/" for the other.
std::string PastaDoPacote(TLeiauteNacional valor);
std::string DescricaoFinalidadeNFSe(TfinNFSe valor);

#undef NFSE_PAR_LENIENTE
#undef NFSE_PAR_ESTRITO

// ---- countries and currencies ----

struct TPaisSigla {
    int Pais;  // central bank's country code
    std::string_view Sigla;
};
struct TSiglaPais {
    std::string_view Sigla;
    int Pais;
    int CodigoISO;  // ISO 3166-1 numeric
};
struct TMoedaISO {
    int Moeda;      // central bank's currency code
    int CodigoISO;  // ISO 4217 numeric
};

// Central bank's country code to ISO 3166-1 alpha-2, sorted by country code.
std::span<const TPaisSigla> TabelaPaisParaSigla() noexcept;
// ISO 3166-1 alpha-2 to country code and ISO numeric code; no column repeats.
std::span<const TSiglaPais> TabelaSiglaParaPais() noexcept;
// The currency pairs that count (of the central bank's duplicated codes only the first row).
std::span<const TMoedaISO> TabelaMoedas() noexcept;

// The two-letter code of a country code; a code only the reverse table holds (a country read from a
// document) is still written back. Empty when unknown.
std::string PaisParaSigla(int pais);
// Exact (letter case counts, no trimming); 0 when unknown.
int SiglaParaPais(std::string_view sigla);
int PaisParaCodigoISO(int pais);
int CodigoISOParaPais(int codigoISO);
int MoedaParaCodigoISO(int moeda);

// ---- utilities ----

// "pro" + name looked up among the provider value names, letter case ignored; proNenhum otherwise.
TnfseProvedor ProvedorDoNome(std::string_view nome);

// Description of a service item from "TabServicos.txt" beside the executable; empty when absent.
std::string DescricaoServicoDoArquivo(std::string_view codigo);

// State (2) + issue date "YYMM" + CNPJ as given + model (2) + number (15).
std::string MontarNumeroLongoNFSe(int codigoUF, std::string_view cnpj, int modelo, TDateTime dataEmissao,
                                  std::int64_t numero);

// Text of the first element named 'tag' (with its tags or only its content); with 'comPrefixo' a
// prefixed element is tried when the bare name is not found.
std::string ExtrairConteudoTag(std::string_view xml, std::string_view tag, bool incluirTags, bool comPrefixo);

}  // namespace talvane
