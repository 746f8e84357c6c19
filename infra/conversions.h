// Enumerations shared by every fiscal-document layer and their code conversions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "infra/code_tables.h"

namespace talvane {

// Kind of a field of the XML writers and readers; the order is part of the contract.
enum class TNorqTipoCampo : std::uint8_t {
    // Ordinals start at 0 here and run to 25 for tcDatBol, as an assertion near the end of the
    // header requires. A new kind put in the middle would shift the number of each kind after it,
    // so code that stored or compared ordinals would read another kind.
    tcStr,
    tcInt,
    tcInt64,
    tcDat,
    tcDatHor,
    tcEsp,
    tcDe1,
    tcDe2,
    tcDe3,
    tcDe4,
    tcDe5,
    tcDe6,
    tcDe7,
    tcDe8,
    tcDe10,
    tcHor,
    tcDatCFe,
    tcHorCFe,
    tcDatVcto,
    tcDatHorCFe,
    tcBool,
    tcStrOrig,
    tcNumStr,
    tcDatUSA,
    tcBoolStr,
    tcDatBol
};

// The decimal places of the tcDe kinds (tcDe1 .. tcDe8 and tcDe10); -1 for every other kind.
constexpr int CasasDecimaisDoTipo(TNorqTipoCampo tipo) noexcept {
    // Each decimal kind is spelled out because ordinal arithmetic breaks at the gap: tcDe8 is
    // ordinal 13 and 13 - 5 gives 8, but tcDe10 is ordinal 14 and would give 9 instead of 10.
    switch (tipo) {
        case TNorqTipoCampo::tcDe1: return 1;
        case TNorqTipoCampo::tcDe2: return 2;
        case TNorqTipoCampo::tcDe3: return 3;
        case TNorqTipoCampo::tcDe4: return 4;
        case TNorqTipoCampo::tcDe5: return 5;
        case TNorqTipoCampo::tcDe6: return 6;
        case TNorqTipoCampo::tcDe7: return 7;
        case TNorqTipoCampo::tcDe8: return 8;
        case TNorqTipoCampo::tcDe10: return 10;
        // Using -1 rather than 0 keeps a kind outside the tcDe group apart from a real number of
        // places; callers must test for it before using the result as a precision.
        default: return -1;
    }
}

// The ordinals are one less than the codes: taProducao is 0 with code "1", taHomologacao is 1 with
// code "2". A zero-initialised value therefore means production, and a cast to a number does not
// give the code.
enum class TNorqTipoAmbiente : std::uint8_t { taProducao, taHomologacao };

// The ordinals run opposite to the codes: tiSim is 0 but is written "1", tiNao is 1 but is written
// "0". Casting to an integer or bool inverts the meaning, so go through TabelaTIndicador. A
// zero-initialised value is tiSim.
enum class TIndicador : std::uint8_t { tiSim, tiNao };

enum class TtpEnteGov : std::uint8_t {
    tcgNenhum,
    tcgUniao,
    tcgEstados,
    tcgDistritoFederal,
    tcgMunicipios,
    tcgConsorcioPublico,
    tcgComiteGestorIBS
};

// The digits in a name are the code, not the ordinal: cst200 is ordinal 4 and cst830 is ordinal
// 18. A new code belongs at the same position here and in TabelaTCSTIBSCBS, because the assertion
// below expects both in one order.
enum class TCSTIBSCBS : std::uint8_t {
    cstNenhum,
    cst000,
    cst010,
    cst011,
    cst200,
    cst220,
    cst221,
    cst222,
    cst400,
    cst410,
    cst510,
    cst515,
    cst550,
    cst620,
    cst800,
    cst810,
    cst811,
    cst820,
    cst830
};

// cp01 to cp13 have ordinals 1 to 13, but the written code has two digits, so printing the ordinal
// of cp01 gives "1" where the table has "01".
enum class TcCredPres : std::uint8_t {
    cpNenhum,
    cp01,
    cp02,
    cp03,
    cp04,
    cp05,
    cp06,
    cp07,
    cp08,
    cp09,
    cp10,
    cp11,
    cp12,
    cp13
};

// Ordinals run from 0 to 8 while the codes run from "1" to "9": teSVCAN is ordinal 5 and its code
// is "6".
enum class TNorqTipoEmissao : std::uint8_t {
    teNormal,
    teContingencia,
    teSCAN,
    teDPEC,
    teFSDA,
    teSVCAN,
    teSVCRS,
    teSVCSP,
    teOffLine
};

// The 96 values, 0 to 95, fit the one-byte base type. Appending an event leaves the existing
// numbers alone, while inserting one earlier renumbers those after it and fails the assertion on
// teCancVinculoPgto.
enum class TNorqTipoEvento : std::uint8_t {
    teNaoMapeado,
    teCCe,
    teCancelamento,
    teManifDestConfirmacao,
    teManifDestCiencia,
    teManifDestDesconhecimento,
    teManifDestOperNaoRealizada,
    teEncerramento,
    teEPEC,
    teInclusaoCondutor,
    teMultiModal,
    teRegistroPassagem,
    teRegistroPassagemBRId,
    teEPECNFe,
    teRegistroCTe,
    teRegistroPassagemNFeCancelado,
    teRegistroPassagemNFeRFID,
    teCTeCancelado,
    teMDFeCancelado,
    teVistoriaSuframa,
    tePedProrrog1,
    tePedProrrog2,
    teCanPedProrrog1,
    teCanPedProrrog2,
    teEventoFiscoPP1,
    teEventoFiscoPP2,
    teEventoFiscoCPP1,
    teEventoFiscoCPP2,
    teRegistroPassagemNFe,
    teConfInternalizacao,
    teCTeAutorizado,
    teMDFeAutorizado,
    tePrestDesacordo,
    teGTV,
    teMDFeAutorizado2,
    teNaoEmbarque,
    teMDFeCancelado2,
    teMDFeAutorizadoComCTe,
    teRegPasNfeProMDFe,
    teRegPasNfeProMDFeCte,
    teRegPasAutMDFeComCte,
    teCancelamentoMDFeAutComCTe,
    teAverbacaoExportacao,
    teAutCteComplementar,
    teCancCteComplementar,
    teCTeSubstituicao,
    teCTeAnulacao,
    teLiberacaoEPEC,
    teLiberacaoPrazoCanc,
    teAutorizadoRedespacho,
    teautorizadoRedespIntermed,
    teAutorizadoSubcontratacao,
    teautorizadoServMultimodal,
    teCancSubst,
    teAlteracaoPoltrona,
    // This value and the six after it, up to tePagamentoOperacao (ordinals 55 to 61), have no row
    // in the folder-name table.
    teComprEntrega,
    teCancComprEntrega,
    teInclusaoDFe,
    teAutorizadoSubstituicao,
    teAutorizadoAjuste,
    // Not the same event as teLiberacaoPrazoCanc: that one is ordinal 48 and has a folder name,
    // this one is ordinal 60 and has none.
    teLiberacaoPrazoCancelado,
    tePagamentoOperacao,
    teExcessoBagagem,
    teEncerramentoFisco,
    teComprEntregaNFe,
    teCancComprEntregaNFe,
    teAtorInteressadoNFe,
    teComprEntregaCTe,
    teCancComprEntregaCTe,
    teConfirmaServMDFe,
    teAlteracaoPagtoServMDFe,
    teCancPrestDesacordo,
    teInsucessoEntregaCTe,
    teCancInsucessoEntregaCTe,
    // Unlike the CTe pair just above, this value and its cancellation have no row in the
    // folder-name table.
    teInsucessoEntregaNFe,
    teCancInsucessoEntregaNFe,
    teConcFinanceira,
    teCancConcFinanceira,
    teRegistroPassagemMDFe,
    teCancGenerico,
    tePagIntegLibCredPresAdq,
    teImporALCZFM,
    tePerecPerdaRouboFurtoTranspContratFornec,
    teFornecNaoRealizPagAntec,
    teSolicApropCredPres,
    teDestItemConsPessoal,
    tePerecPerdaRouboFurtoTranspContratAqu,
    teAceiteDebitoApuracaoNotaCredito,
    teImobilizacaoItem,
    teSolicApropCredCombustivel,
    teSolicApropCredBensServicos,
    teManifPedTransfCredIBSSucessao,
    teManifPedTransfCredCBSSucessao,
    teAtualizacaoDataPrevisaoEntrega,
    teVinculoPgto,
    teCancVinculoPgto
};

// ---- code tables (constexpr; shared with the layers that read and write the same codes) ----

inline constexpr std::array<TNorqCodigo<TNorqTipoAmbiente>, 2> TabelaTNorqTipoAmbiente{{
    {TNorqTipoAmbiente::taProducao, "1"},
    {TNorqTipoAmbiente::taHomologacao, "2"},
}};

inline constexpr std::array<TNorqCodigo<TIndicador>, 2> TabelaTIndicador{{
    {TIndicador::tiSim, "1"},
    {TIndicador::tiNao, "0"},
}};

inline constexpr std::array<TNorqCodigo<TtpEnteGov>, 7> TabelaTtpEnteGov{{
    {TtpEnteGov::tcgNenhum, ""},
    {TtpEnteGov::tcgUniao, "1"},
    {TtpEnteGov::tcgEstados, "2"},
    {TtpEnteGov::tcgDistritoFederal, "3"},
    {TtpEnteGov::tcgMunicipios, "4"},
    {TtpEnteGov::tcgConsorcioPublico, "5"},
    {TtpEnteGov::tcgComiteGestorIBS, "6"},
}};

inline constexpr std::array<TNorqCodigo<TCSTIBSCBS>, 19> TabelaTCSTIBSCBS{{
    {TCSTIBSCBS::cstNenhum, ""},
    {TCSTIBSCBS::cst000, "000"},
    {TCSTIBSCBS::cst010, "010"},
    {TCSTIBSCBS::cst011, "011"},
    {TCSTIBSCBS::cst200, "200"},
    {TCSTIBSCBS::cst220, "220"},
    {TCSTIBSCBS::cst221, "221"},
    {TCSTIBSCBS::cst222, "222"},
    {TCSTIBSCBS::cst400, "400"},
    {TCSTIBSCBS::cst410, "410"},
    {TCSTIBSCBS::cst510, "510"},
    {TCSTIBSCBS::cst515, "515"},
    {TCSTIBSCBS::cst550, "550"},
    {TCSTIBSCBS::cst620, "620"},
    {TCSTIBSCBS::cst800, "800"},
    {TCSTIBSCBS::cst810, "810"},
    {TCSTIBSCBS::cst811, "811"},
    {TCSTIBSCBS::cst820, "820"},
    {TCSTIBSCBS::cst830, "830"},
}};

inline constexpr std::array<TNorqCodigo<TcCredPres>, 14> TabelaTcCredPres{{
    {TcCredPres::cpNenhum, ""},
    {TcCredPres::cp01, "01"},
    {TcCredPres::cp02, "02"},
    {TcCredPres::cp03, "03"},
    {TcCredPres::cp04, "04"},
    {TcCredPres::cp05, "05"},
    {TcCredPres::cp06, "06"},
    {TcCredPres::cp07, "07"},
    {TcCredPres::cp08, "08"},
    {TcCredPres::cp09, "09"},
    {TcCredPres::cp10, "10"},
    {TcCredPres::cp11, "11"},
    {TcCredPres::cp12, "12"},
    {TcCredPres::cp13, "13"},
}};

inline constexpr std::array<TNorqCodigo<TNorqTipoEmissao>, 9> TabelaTNorqTipoEmissao{{
    {TNorqTipoEmissao::teNormal, "1"},
    {TNorqTipoEmissao::teContingencia, "2"},
    {TNorqTipoEmissao::teSCAN, "3"},
    {TNorqTipoEmissao::teDPEC, "4"},
    {TNorqTipoEmissao::teFSDA, "5"},
    {TNorqTipoEmissao::teSVCAN, "6"},
    {TNorqTipoEmissao::teSVCRS, "7"},
    {TNorqTipoEmissao::teSVCSP, "8"},
    {TNorqTipoEmissao::teOffLine, "9"},
}};

// Folder names of events; values absent here have no text.
namespace detail_evento {
using E = TNorqTipoEvento;
// Row position and ordinal part ways after teAlteracaoPoltrona: it is row 54 and ordinal 54, while
// teExcessoBagagem is row 55 and ordinal 62. Search by value, not by index. The 85 rows are the 96
// events less 11 without text. Some texts differ from the enumerator name, such as
// "VinculoPagamento" for teVinculoPgto and "CancelamentoPorSubstituicao" for teCancSubst, so a
// folder name cannot be derived from the identifier.
inline constexpr std::array<TNorqCodigo<E>, 85> Tabela{{
    {E::teNaoMapeado, "NaoMapeado"},
    {E::teCCe, "CCe"},
    {E::teCancelamento, "Cancelamento"},
    {E::teManifDestConfirmacao, "ManifDestConfirmacao"},
    {E::teManifDestCiencia, "ManifDestCiencia"},
    {E::teManifDestDesconhecimento, "ManifDestDesconhecimento"},
    {E::teManifDestOperNaoRealizada, "ManifDestOperNaoRealizada"},
    {E::teEncerramento, "Encerramento"},
    {E::teEPEC, "EPEC"},
    {E::teInclusaoCondutor, "InclusaoCondutor"},
    {E::teMultiModal, "MultiModal"},
    {E::teRegistroPassagem, "RegistroPassagem"},
    {E::teRegistroPassagemBRId, "RegistroPassagemBRId"},
    {E::teEPECNFe, "EPECNFe"},
    {E::teRegistroCTe, "RegistroCTe"},
    {E::teRegistroPassagemNFeCancelado, "RegistroPassagemNFeCancelado"},
    {E::teRegistroPassagemNFeRFID, "RegistroPassagemNFeRFID"},
    {E::teCTeCancelado, "CTeCancelado"},
    {E::teMDFeCancelado, "MDFeCancelado"},
    {E::teVistoriaSuframa, "VistoriaSuframa"},
    {E::tePedProrrog1, "PedProrrog1"},
    {E::tePedProrrog2, "PedProrrog2"},
    {E::teCanPedProrrog1, "CanPedProrrog1"},
    {E::teCanPedProrrog2, "CanPedProrrog2"},
    {E::teEventoFiscoPP1, "EventoFiscoPP1"},
    {E::teEventoFiscoPP2, "EventoFiscoPP2"},
    {E::teEventoFiscoCPP1, "EventoFiscoCPP1"},
    {E::teEventoFiscoCPP2, "EventoFiscoCPP2"},
    {E::teRegistroPassagemNFe, "RegistroPassagemNFe"},
    {E::teConfInternalizacao, "ConfInternalizacao"},
    {E::teCTeAutorizado, "CTeAutorizado"},
    {E::teMDFeAutorizado, "MDFeAutorizado"},
    {E::tePrestDesacordo, "PrestDesacordo"},
    {E::teGTV, "GTV"},
    {E::teMDFeAutorizado2, "MDFeAutorizado2"},
    {E::teNaoEmbarque, "NaoEmbarque"},
    {E::teMDFeCancelado2, "MDFeCancelado2"},
    {E::teMDFeAutorizadoComCTe, "MDFeAutorizadoComCTe"},
    {E::teRegPasNfeProMDFe, "RegPasNfeProMDFe"},
    {E::teRegPasNfeProMDFeCte, "RegPasNfeProMDFeCte"},
    {E::teRegPasAutMDFeComCte, "RegPasAutMDFeComCte"},
    {E::teCancelamentoMDFeAutComCTe, "CancelamentoMDFeAutComCTe"},
    {E::teAverbacaoExportacao, "AverbacaoExportacao"},
    {E::teAutCteComplementar, "AutCteComplementar"},
    {E::teCancCteComplementar, "CancCteComplementar"},
    {E::teCTeSubstituicao, "CTeSubstituicao"},
    {E::teCTeAnulacao, "CTeAnulacao"},
    {E::teLiberacaoEPEC, "LiberacaoEPEC"},
    {E::teLiberacaoPrazoCanc, "LiberacaoPrazoCanc"},
    {E::teAutorizadoRedespacho, "AutorizadoRedespacho"},
    {E::teautorizadoRedespIntermed, "AutorizadoRedespIntermed"},
    {E::teAutorizadoSubcontratacao, "AutorizadoSubcontratacao"},
    {E::teautorizadoServMultimodal, "AutorizadoServMultimodal"},
    {E::teCancSubst, "CancelamentoPorSubstituicao"},
    {E::teAlteracaoPoltrona, "AlteracaoPoltrona"},
    {E::teExcessoBagagem, "ExcessoBagagem"},
    {E::teEncerramentoFisco, "EncerramentoFisco"},
    {E::teComprEntregaNFe, "ComprEntregaNFe"},
    {E::teCancComprEntregaNFe, "CancComprEntregaNFe"},
    {E::teAtorInteressadoNFe, "AtorInteressadoNFe"},
    {E::teComprEntregaCTe, "ComprEntregaCTe"},
    {E::teCancComprEntregaCTe, "CancComprEntregaCTe"},
    {E::teCancPrestDesacordo, "CancPrestDesacordo"},
    {E::teInsucessoEntregaCTe, "InsucessoEntregaCTe"},
    {E::teCancInsucessoEntregaCTe, "CancInsucessoEntregaCTe"},
    {E::teConcFinanceira, "ConcFinanceira"},
    {E::teCancConcFinanceira, "CancConcFinanceira"},
    {E::teRegistroPassagemMDFe, "RegistroPassagemMDFe"},
    {E::teCancGenerico, "CancGenerico"},
    {E::tePagIntegLibCredPresAdq, "PagIntegLibCredPresAdq"},
    {E::teImporALCZFM, "ImporALCZFM"},
    {E::tePerecPerdaRouboFurtoTranspContratFornec, "PerecPerdaRouboFurtoTranspContratFornec"},
    {E::teFornecNaoRealizPagAntec, "FornecNaoRealizPagAntec"},
    {E::teSolicApropCredPres, "SolicApropCredPres"},
    {E::teDestItemConsPessoal, "DestItemConsPessoal"},
    {E::tePerecPerdaRouboFurtoTranspContratAqu, "PerecPerdaRouboFurtoTranspContratAqu"},
    {E::teAceiteDebitoApuracaoNotaCredito, "AceiteDebitoApuracaoNotaCredito"},
    {E::teImobilizacaoItem, "ImobilizacaoItem"},
    {E::teSolicApropCredCombustivel, "SolicApropCredCombustivel"},
    {E::teSolicApropCredBensServicos, "SolicApropCredBensServicos"},
    {E::teManifPedTransfCredIBSSucessao, "ManifPedTransfCredIBSSucessao"},
    {E::teManifPedTransfCredCBSSucessao, "ManifPedTransfCredCBSSucessao"},
    {E::teAtualizacaoDataPrevisaoEntrega, "AtualizacaoDataPrevisaoEntrega"},
    {E::teVinculoPgto, "VinculoPagamento"},
    {E::teCancVinculoPgto, "CancVinculoPgto"},
}};
}  // namespace detail_evento
// A reference, not a copy, so both names denote one table; the nested namespace keeps the short
// alias E out of talvane.
inline constexpr const auto& TabelaTNorqTipoEvento = detail_evento::Tabela;

// Rows of these five tables stand in enum order, so row 4 of TabelaTCSTIBSCBS, counting from 0, is
// cst200, ordinal 4. A table that fails TabelaPorOrdinal stops the build. The event table stays
// out of this check because it skips values.
static_assert(TabelaPorOrdinal(TabelaTIndicador) && TabelaPorOrdinal(TabelaTtpEnteGov) &&
              TabelaPorOrdinal(TabelaTCSTIBSCBS) && TabelaPorOrdinal(TabelaTcCredPres) &&
              TabelaPorOrdinal(TabelaTNorqTipoAmbiente));
// Catches an event added or removed before the last one. Two events swapped in the middle keep the
// total and still pass.
static_assert(static_cast<int>(TNorqTipoEvento::teCancVinculoPgto) == 95);
// Holds tcDatBol at 25, so inserting a field kind before it fails the build.
static_assert(static_cast<int>(TNorqTipoCampo::tcDatBol) == 25);

// ---- conversions ----

std::string TNorqTipoAmbienteParaCodigo(TNorqTipoAmbiente v);
std::string TIndicadorParaCodigo(TIndicador v);
std::string TtpEnteGovParaCodigo(TtpEnteGov v);
std::string TCSTIBSCBSParaCodigo(TCSTIBSCBS v);
std::string TcCredPresParaCodigo(TcCredPres v);

// Exact (case-sensitive, untrimmed) code to value; an unknown code raises ENorqException.
TIndicador CodigoParaTIndicador(std::string_view s);
TtpEnteGov CodigoParaTtpEnteGov(std::string_view s);
// Leading zeros are part of the code: "010" gives cst010 while "10" raises ENorqException, so a
// caller must not pass the code through a number.
TCSTIBSCBS CodigoParaTCSTIBSCBS(std::string_view s);
// Needs both digits: "01" gives cp01, "1" raises.
TcCredPres CodigoParaTcCredPres(std::string_view s);

std::string TipoEmissaoParaCodigo(TNorqTipoEmissao v);
// Reads the same table as TNorqTipoAmbienteParaCodigo, where taProducao is "1" and taHomologacao
// is "2"; the two functions differ in the helper that does the lookup.
std::string TipoAmbienteParaCodigo(TNorqTipoAmbiente v);
// Eleven events have no row in TabelaTNorqTipoEvento, so code that builds a folder from the result
// cannot count on a name for each event.
std::string TipoEventoParaTexto(TNorqTipoEvento v);

}  // namespace talvane
