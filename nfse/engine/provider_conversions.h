// The provider's layout codes of the document model's enumerations, with the descriptions the
// printed NFS-e shows. These are the answers of the provider base; a provider whose layout codes a
// value differently replaces just that conversion in its own class (the national provider replaces
// the three of the special tax regime).
//
// To code: the code paired with the value, empty when the value has none. To value: the first code
// equal to the text with letter case ignored, ok true; otherwise the enumeration's first value with ok
// false, and the caller decides what a miss means. An empty code is a real code where a table has
// one. Descriptions: empty for a value not described. Nothing here raises or keeps state.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "infra/code_tables.h"
#include "nfse/model/enums.h"

namespace talvane {

namespace detail_provedor {
using SL = TSituacaoLoteRps;
using SN = TnfseSimNao;
using SNO = TnfseSimNaoOpc;
using RET = TnfseRegimeEspecialTributacao;
using ST = TnfseSituacaoTributaria;
using RT = TnfseResponsavelRetencao;
using TP = TTipoPessoa;
using EXI = TnfseExigibilidadeISS;
using TR = TTipoRPS;
using STR = TSituacaoTrib;
using TT = TTributacao;
using TD = TTipoDeducao;
using DP = TDeducaoPor;
using TTR = TTipoTributacaoRPS;
using CP = TnfseCondicaoPagamento;
using SR = TStatusRPS;
using DR = TtpDedRed;
}  // namespace detail_provedor

// Values without a code are absent from their table; the description travels with the code.
inline constexpr std::array<TNorqCodigo<TSituacaoLoteRps>, 4> TabelaTSituacaoLoteRps{{
    {detail_provedor::SL::sLoteNaoRecibo, "1", "Lote Não Recebido"},
    {detail_provedor::SL::sLoteNaoProcessado, "2", "Lote Não Processado"},
    {detail_provedor::SL::sLoteProcessadoErro, "3", "Lote Processado com Erro"},
    {detail_provedor::SL::sLoteProcessadoSucesso, "4", "Lote Processado com Sucesso"},
}};

// The empty text reads as snNao; snNao is still written "2" (the last entry of a value is its code).
inline constexpr std::array<TNorqCodigo<TnfseSimNao>, 3> TabelaTnfseSimNao{{
    {detail_provedor::SN::snSim, "1", "Sim"},
    {detail_provedor::SN::snNao, "", "Não"},
    {detail_provedor::SN::snNao, "2", "Não"},
}};

// The empty text is a code of its own here, paired with snoNenhum, so it reads with ok true and is
// written back unchanged. Keep that entry: without it an omitted answer would become a miss. The
// entries carry no description, and no description conversion exists for this type.
inline constexpr std::array<TNorqCodigo<TnfseSimNaoOpc>, 3> TabelaTnfseSimNaoOpc{{
    {detail_provedor::SNO::snoSim, "1"},
    {detail_provedor::SNO::snoNao, "2"},
    {detail_provedor::SNO::snoNenhum, ""},
}};

// The empty code belongs to retNenhum, so an absent regime is a valid reading and not a miss. The
// remaining codes run from "1" to "14", and each description repeats its code in front: retImune
// is written "10" and described as "10 - Imune". A changed code therefore needs its description
// changed too.
inline constexpr std::array<TNorqCodigo<TnfseRegimeEspecialTributacao>, 15> TabelaTnfseRegimeEspecialTributacao{{
    {detail_provedor::RET::retNenhum, ""},
    {detail_provedor::RET::retMicroempresaMunicipal, "1", "1 - Microempresa municipal"},
    {detail_provedor::RET::retEstimativa, "2", "2 - Estimativa"},
    {detail_provedor::RET::retSociedadeProfissionais, "3", "3 - Sociedade de profissionais"},
    {detail_provedor::RET::retCooperativa, "4", "4 - Cooperativa"},
    {detail_provedor::RET::retMicroempresarioIndividual, "5", "5 - Microempresário Individual (MEI)"},
    {detail_provedor::RET::retMicroempresarioEmpresaPP, "6",
     "6 - Microempresário e Empresa de Pequeno Porte (ME EPP)"},
    {detail_provedor::RET::retLucroReal, "7", "7 - Lucro Real"},
    {detail_provedor::RET::retLucroPresumido, "8", "8 - Lucro Presumido"},
    {detail_provedor::RET::retSimplesNacional, "9", "9 - Simples Nacional"},
    {detail_provedor::RET::retImune, "10", "10 - Imune"},
    {detail_provedor::RET::retEmpresaIndividualRELI, "11", "11 - Empresa Individual de Resp. Limitada (EIRELI)"},
    {detail_provedor::RET::retEmpresaPP, "12", "12 - Empresa de Pequeno Porte (EPP)"},
    {detail_provedor::RET::retMicroEmpresario, "13", "13 - Microempresário"},
    {detail_provedor::RET::retOutros, "14", "14 - Outros/Sem Vinculo"},
}};

// stNenhum takes the empty code, which makes an empty text a hit. The descriptions of the first
// two entries answer yes or no instead of naming the value: stRetencao is described as "1 - Sim"
// and stNormal as "2 - Nao".
inline constexpr std::array<TNorqCodigo<TnfseSituacaoTributaria>, 4> TabelaTnfseSituacaoTributaria{{
    {detail_provedor::ST::stRetencao, "1", "1 - Sim"},
    {detail_provedor::ST::stNormal, "2", "2 - Nao"},
    {detail_provedor::ST::stSubstituicao, "3", "3 - Substituicao"},
    {detail_provedor::ST::stNenhum, ""},
}};

// rtPrestador and rtNenhum share the empty code, which reads as rtPrestador. The numbers of the
// descriptions differ from the codes.
inline constexpr std::array<TNorqCodigo<TnfseResponsavelRetencao>, 4> TabelaTnfseResponsavelRetencao{{
    {detail_provedor::RT::rtTomador, "1", "1 - Tomador"},
    {detail_provedor::RT::rtPrestador, "", "3 - Prestador"},
    {detail_provedor::RT::rtIntermediario, "2", "2 - Intermediário"},
    {detail_provedor::RT::rtNenhum, ""},
}};

// No entry has an empty code, so an empty text is a miss here. Mind that "1" is
// tpPFNaoIdentificada and the plain tpPF is "2"; the three values starting with tpPJ take "3" to
// "5".
inline constexpr std::array<TNorqCodigo<TTipoPessoa>, 5> TabelaTTipoPessoa{{
    {detail_provedor::TP::tpPFNaoIdentificada, "1"},
    {detail_provedor::TP::tpPF, "2"},
    {detail_provedor::TP::tpPJdoMunicipio, "3"},
    {detail_provedor::TP::tpPJforaMunicipio, "4"},
    {detail_provedor::TP::tpPJforaPais, "5"},
}};

// Codes and description prefixes agree throughout, from "1" to "8", and have to be edited
// together. There is no empty code, so a missing text comes back with ok false and must not be
// taken for exiExigivel without that check.
inline constexpr std::array<TNorqCodigo<TnfseExigibilidadeISS>, 8> TabelaTnfseExigibilidadeISS{{
    {detail_provedor::EXI::exiExigivel, "1", "1 - Exigível"},
    {detail_provedor::EXI::exiNaoIncidencia, "2", "2 - Não Incidência"},
    {detail_provedor::EXI::exiIsencao, "3", "3 - Isenção"},
    {detail_provedor::EXI::exiExportacao, "4", "4 - Exportação"},
    {detail_provedor::EXI::exiImunidade, "5", "5 - Imunidade"},
    {detail_provedor::EXI::exiSuspensaDecisaoJudicial, "6", "6 - Suspensa Decisao Judicial"},
    {detail_provedor::EXI::exiSuspensaProcessoAdministrativo, "7", "7 - Suspensa Processo Administrativo"},
    {detail_provedor::EXI::exiISSFixo, "8", "8 - ISS Fixo"},
}};

// trNone has the real code "0", so "0" reads with ok true while an empty text is a miss. Its place
// at the end has no effect: the order of entries matters only where a code or a value occurs
// twice, and neither does here.
inline constexpr std::array<TNorqCodigo<TTipoRPS>, 4> TabelaTTipoRPS{{
    {detail_provedor::TR::trRPS, "1"},
    {detail_provedor::TR::trNFConjugada, "2"},
    {detail_provedor::TR::trCupom, "3"},
    {detail_provedor::TR::trNone, "0"},
}};

// The codes are written in lower case exactly as they stand here, while reading ignores case: "IS"
// gives tsIsenta, which is then written as "is".
inline constexpr std::array<TNorqCodigo<TSituacaoTrib>, 5> TabelaTSituacaoTrib{{
    {detail_provedor::STR::tsTributadaNoPrestador, "tp"},
    {detail_provedor::STR::tsTibutadaNoTomador, "tt"},
    {detail_provedor::STR::tsIsenta, "is"},
    {detail_provedor::STR::tsImune, "im"},
    {detail_provedor::STR::tsNaoTributada, "nt"},
}};

// The letters "F", "M", "N" and "T" also occur in TabelaTTipoTributacaoRPS with other values. "F"
// is ttImune here and ttTribforaMun there, so a text must go to the conversion of its own field;
// the wrong one would still answer with ok true.
inline constexpr std::array<TNorqCodigo<TTributacao>, 9> TabelaTTributacao{{
    {detail_provedor::TT::ttIsentaISS, "C", "C - Isenta de ISS"},
    {detail_provedor::TT::ttNaoIncidencianoMunic, "E", "E - Não Incidência no Município"},
    {detail_provedor::TT::ttImune, "F", "F - Imune"},
    {detail_provedor::TT::ttExigibilidadeSusp, "K", "K - Exigibilidade Susp.Dec.J/Proc.A"},
    {detail_provedor::TT::ttNaoTributavel, "N", "N - Não Tributável"},
    {detail_provedor::TT::ttTributavel, "T", "T - Tributável"},
    {detail_provedor::TT::ttTributavelFixo, "G", "G - Tributável Fixo"},
    {detail_provedor::TT::ttTributavelSN, "H", "H - Tributável S.N."},
    {detail_provedor::TT::ttMEI, "M", "M - Micro Empreendedor Individual(MEI)"},
}};

// Codes out of declaration order, and tdSubEmpreitada without one.
inline constexpr std::array<TNorqCodigo<TTipoDeducao>, 7> TabelaTTipoDeducao{{
    {detail_provedor::TD::tdNenhum, "1"},
    {detail_provedor::TD::tdMateriais, "2"},
    {detail_provedor::TD::tdValor, "4"},
    {detail_provedor::TD::tdVeiculacao, "6"},
    {detail_provedor::TD::tdPercentual, "3"},
    {detail_provedor::TD::tdPercMateriais, "5"},
    {detail_provedor::TD::tdIntermediacao, "7"},
}};

// The codes are whole words, written with the capital letter shown. Reading accepts "valor" as
// well as "Valor", but no shortened form. The empty code makes an omitted text read as dpNenhum
// with ok true.
inline constexpr std::array<TNorqCodigo<TDeducaoPor>, 3> TabelaTDeducaoPor{{
    {detail_provedor::DP::dpNenhum, ""},
    {detail_provedor::DP::dpPercentual, "Percentual"},
    {detail_provedor::DP::dpValor, "Valor"},
}};

// The letters come in pairs, the ttTribnoMun value first and its ttTribforaMun counterpart second:
// "T" and "F", "A" and "B", "M" and "N", "X" and "V". ttExpServicos, "P", has no counterpart.
// Swapping the letters of a pair would still read and write consistently while sending the
// opposite meaning, so such a slip shows no error here.
inline constexpr std::array<TNorqCodigo<TTipoTributacaoRPS>, 9> TabelaTTipoTributacaoRPS{{
    {detail_provedor::TTR::ttTribnoMun, "T"},
    {detail_provedor::TTR::ttTribforaMun, "F"},
    {detail_provedor::TTR::ttTribnoMunIsento, "A"},
    {detail_provedor::TTR::ttTribforaMunIsento, "B"},
    {detail_provedor::TTR::ttTribnoMunImune, "M"},
    {detail_provedor::TTR::ttTribforaMunImune, "N"},
    {detail_provedor::TTR::ttTribnoMunSuspensa, "X"},
    {detail_provedor::TTR::ttTribforaMunSuspensa, "V"},
    {detail_provedor::TTR::ttExpServicos, "P"},
}};

// The last two codes are out of sequence: cpCartaoCredito is "5" and cpCartaoDebito is "4". A code
// can't be worked out by counting entries, and putting the numbers in order would exchange the two
// cards.
inline constexpr std::array<TNorqCodigo<TnfseCondicaoPagamento>, 5> TabelaTnfseCondicaoPagamento{{
    {detail_provedor::CP::cpAVista, "1"},
    {detail_provedor::CP::cpNaApresentacao, "2"},
    {detail_provedor::CP::cpAPrazo, "3"},
    {detail_provedor::CP::cpCartaoCredito, "5"},
    {detail_provedor::CP::cpCartaoDebito, "4"},
}};

// Neither code is empty, so a document without a status reads as a miss, and it is for the caller
// to decide whether that counts as srNormal.
inline constexpr std::array<TNorqCodigo<TStatusRPS>, 2> TabelaTStatusRPS{{
    {detail_provedor::SR::srNormal, "1"},
    {detail_provedor::SR::srCancelado, "2"},
}};

// tpDedRed of the national DPS.
inline constexpr std::array<TNorqCodigo<TtpDedRed>, 16> TabelaTtpDedRed{{
    {detail_provedor::DR::drAlimentacao, "1"},
    {detail_provedor::DR::drMateriais, "2"},
    {detail_provedor::DR::drProducaoExt, "3"},
    {detail_provedor::DR::drReembolso, "4"},
    {detail_provedor::DR::drRepasseConsorciado, "5"},
    {detail_provedor::DR::drRepassePlanoSaude, "6"},
    {detail_provedor::DR::drServicos, "7"},
    {detail_provedor::DR::drSubEmpreitada, "8"},
    {detail_provedor::DR::drProfissionalParceiro, "9"},
    {detail_provedor::DR::drOutrasDeducoes, "99"},
    // tpAjusteBC of the layout of 20261020 adds these (and drops 1, 3 and 4).
    {detail_provedor::DR::drRepasseCorretores, "101"},
    {detail_provedor::DR::drRepasseTurismo, "102"},
    {detail_provedor::DR::drProducaoExtPublicidade, "103"},
    {detail_provedor::DR::drMidiaPublicidade, "104"},
    {detail_provedor::DR::drGlosaSaude, "105"},
    {detail_provedor::DR::drOutrosReembolsos, "199"},
}};

// The natures that have a description (63 of them); the code of a nature is not here.
inline constexpr std::array<TNorqCodigo<TnfseNaturezaOperacao>, 63> TabelaDescricaoTnfseNaturezaOperacao{{
    {TnfseNaturezaOperacao::no1, "", "1 - Tributação no município"},
    {TnfseNaturezaOperacao::no2, "", "2 - Tributação fora do município"},
    {TnfseNaturezaOperacao::no3, "", "3 - Isenção"},
    {TnfseNaturezaOperacao::no4, "", "4 - Imune"},
    {TnfseNaturezaOperacao::no5, "", "5 - Exigibilidade susp. por decisão judicial"},
    {TnfseNaturezaOperacao::no6, "", "6 - Exigibilidade susp. por proced. adm."},
    {TnfseNaturezaOperacao::no51, "", "5.1 - Tributacao No Municipio com retenção de ISS"},
    {TnfseNaturezaOperacao::no52, "", "9 - Tributacao No Municipio Sem Retenção de ISS"},
    {TnfseNaturezaOperacao::no58, "", "5.8 - Não tributável"},
    {TnfseNaturezaOperacao::no59, "", "7 - Simples Nacional (Dentro Estado)"},
    {TnfseNaturezaOperacao::no61, "", "6.1 - Tributacao No Municipio Com Retenção de ISS"},
    {TnfseNaturezaOperacao::no62, "", "6.2 - Tributacao No Municipio Sem Retenção de ISS"},
    {TnfseNaturezaOperacao::no63, "", "6.3 - Tributação fora do municipio com retenção de ISS"},
    {TnfseNaturezaOperacao::no64, "", "6.4 - Tributacao fora do municipio sem retenção de ISS"},
    {TnfseNaturezaOperacao::no68, "", "6.8 - Não tributável"},
    {TnfseNaturezaOperacao::no69, "", "8 - Simples Nacional (Fora Estado)"},
    {TnfseNaturezaOperacao::no78, "", "7.8 - Não tributável"},
    {TnfseNaturezaOperacao::no79, "", "7.9 - Imposto recolhido pelo regime único de arrecadação"},
    {TnfseNaturezaOperacao::no101, "", "101 - ISS devido no município"},
    {TnfseNaturezaOperacao::no103, "", "103 - ISENTO"},
    {TnfseNaturezaOperacao::no106, "", "106 - ISS FIXO"},
    {TnfseNaturezaOperacao::no107, "", "107 - ISS devido para o Municipio (Simples Nacional)"},
    {TnfseNaturezaOperacao::no108, "", "108 - ISS devido para outro Muinicipio (Simples Nacional)"},
    {TnfseNaturezaOperacao::no110, "", "110 - ISS retido pelo tomador devido para outros municipios (Simples Nacional)"},
    {TnfseNaturezaOperacao::no111, "", "111 - ISS RECOLHIDO NO PROJETO"},
    {TnfseNaturezaOperacao::no112, "", "112 - ISS NÃO TRIBUTÁVEL"},
    {TnfseNaturezaOperacao::no113, "", "113 - Nota Eletronica Avulsa"},
    {TnfseNaturezaOperacao::no114, "", "104 - ISS devido para origem prestado outro Município"},
    {TnfseNaturezaOperacao::no115, "", "115 - ISS devido para municipio, prestado em outro municipio"},
    {TnfseNaturezaOperacao::no121, "", "121 - ISS Fixo (Sociedade de Profissionais)"},
    {TnfseNaturezaOperacao::no201, "", "201 - ISS retido pelo tomador ou intermediário do serviço"},
    {TnfseNaturezaOperacao::no301, "", "301 - Operação imune, isenta ou não tributada"},
    {TnfseNaturezaOperacao::no305, "", "305 - Imunidade Tributária"},
    {TnfseNaturezaOperacao::no501, "", "501 - ISS devido no município (Simples Nacional)"},
    {TnfseNaturezaOperacao::no511, "", "511 - Prestação de serviço no município - iss mensal sem retenção na fonte"},
    {TnfseNaturezaOperacao::no512, "", "512 - Prestação de serviço no município - iss mensal com retenção na fonte"},
    {TnfseNaturezaOperacao::no515, "", "515 - Prestação de serviço iss distribuido por rateio com retenção na fonte"},
    {TnfseNaturezaOperacao::no521, "", "521 - Construção civil - no município - iss mensal sem retenção na fonte"},
    {TnfseNaturezaOperacao::no522, "", "522 - Construção civil - no município - iss mensal com retenção na fonte"},
    {TnfseNaturezaOperacao::no539, "", "539 - Prestacao de serviço - recolhimento antecipado"},
    {TnfseNaturezaOperacao::no541, "", "541 - MEI (Simples Nacional)"},
    {TnfseNaturezaOperacao::no549, "", "549 - Prestacao de serviço - isento ou imune - nao tributavel"},
    {TnfseNaturezaOperacao::no601, "", "601 - ISS retido pelo tomador ou intermediário do serviço (Simples Nacional)"},
    {TnfseNaturezaOperacao::no611, "", "611 - Prestação de serviço em outro município - iss mensal sem retenção na fonte"},
    {TnfseNaturezaOperacao::no612, "", "612 - Prestação de serviço em outro município - iss mensal com retenção na fonte"},
    {TnfseNaturezaOperacao::no613, "",
     "613 - Prestação de serviço em outro município - iss mensal devido no local da prestaçâo"},
    {TnfseNaturezaOperacao::no615, "",
     "615 - Prestação de serviço em outro município - devido em outro município - semretenção na fonte"},
    {TnfseNaturezaOperacao::no621, "", "621 - Construção civil - outro município - iss mensal sem retenção na fonte"},
    {TnfseNaturezaOperacao::no622, "", "622 - Construção civil - em outro município - iss mensal com retenção na fonte"},
    {TnfseNaturezaOperacao::no701, "", "701 - Operação imune, isenta ou não tributada (Simples Nacional)"},
    {TnfseNaturezaOperacao::no711, "", "711 - Prestação de serviço para o exterior - iss mensal sem retenção na fonte"},
    {TnfseNaturezaOperacao::no712, "", "712 - Prestação de serviço para o exterior - iss mensal com retenção na fonte"},
    {TnfseNaturezaOperacao::no901, "", "901 - ISS retido ou sujeito à substituição tributária devido no município"},
    {TnfseNaturezaOperacao::no902, "",
     "902 - ISS retido ou sujeito à substituição tributária devido para outro município"},
    {TnfseNaturezaOperacao::no911, "",
     "911 - Prestação de serviço não enquadrada nas situações anteriores - sem retenção"},
    {TnfseNaturezaOperacao::no912, "",
     "912 - Prestação de serviço não enquadrada nas situações anteriores - com retenção"},
    {TnfseNaturezaOperacao::no921, "", "921 - ISS a ser recolhido pelo prestador do serviço"},
    {TnfseNaturezaOperacao::no931, "", "931 - Serviço imune, isento ou não tributado"},
    {TnfseNaturezaOperacao::no951, "",
     "951 - ISS retido ou sujeito à substituição tributária no município (prestador optante pelo Simples "
     "Nacional)"},
    {TnfseNaturezaOperacao::no952, "",
     "952 - ISS retido ou sujeito à substituição tributária, devido para outro município (prestador optante "
     "pelo Simples"},
    {TnfseNaturezaOperacao::no971, "",
     "971 - ISS a ser recolhido pelo prestador do serviço (prestador optante pelo Simples Nacional)"},
    {TnfseNaturezaOperacao::no981, "",
     "981 - Serviço imune, isento ou não tributado (prestador optante pelo Simples Nacional)"},
    {TnfseNaturezaOperacao::no991, "",
     "991 - Nota Fiscal de Serviços Avulsa (ISS pago antecipadamente pelo prestador)"},
}};

// The base answers of the provider's 42 conversions, in the order of the provider interface. They are
// static members, not free functions, so that a provider's override of the same name reaches them
// only by this qualified name and can never call itself by accident.
struct TNorqNFSeXConversoesBase {
    // Gives the bare number, for example "3" for sLoteProcessadoErro; the wording comes from
    // SituacaoLoteRpsToDescr.
    static std::string SituacaoLoteRpsToStr(TSituacaoLoteRps t);
    // ok is purely an output: it is set on a hit and on a miss, so its earlier content doesn't
    // matter. "4" gives sLoteProcessadoSucesso with ok true, while "5" leaves ok false.
    static TSituacaoLoteRps StrToSituacaoLoteRps(bool& ok, std::string_view s);
    // Takes the value, not the received code. To describe a reply, read its code first: "3"
    // becomes sLoteProcessadoErro, which gives "Lote Processado com Erro".
    static std::string SituacaoLoteRpsToDescr(TSituacaoLoteRps t);

    // The result for snNao depends on the order of its two entries in the table; with them
    // exchanged it would be written as an empty text instead of "2".
    static std::string SimNaoToStr(TnfseSimNao t);
    // Only "1", "2" and the empty text are known. Other spellings of yes and no, such as "S" or
    // "0", are misses.
    static TnfseSimNao StrToSimNao(bool& ok, std::string_view s);
    // Both entries of snNao carry the same description, so the answer is "Não" whichever of them
    // the search settles on. Change the two together.
    static std::string SimNaoDescricao(TnfseSimNao t);

    // An empty result is the proper code of snoNenhum and no sign of failure, so a caller that
    // leaves out empty elements leaves this one out too.
    static std::string SimNaoOpcToStr(TnfseSimNaoOpc t);
    static TnfseSimNaoOpc StrToSimNaoOpc(bool& ok, std::string_view s);

    static std::string RegimeEspecialTributacaoToStr(TnfseRegimeEspecialTributacao t);
    // Codes are compared as whole texts, not as numbers: "1" gives retMicroempresaMunicipal and is
    // not confused with "10" to "14", while "01" is a miss.
    static TnfseRegimeEspecialTributacao StrToRegimeEspecialTributacao(bool& ok, std::string_view s);
    // The number is already part of the text, as in "7 - Lucro Real", so printing the code in
    // front of it would show it twice. retNenhum gives an empty text.
    static std::string RegimeEspecialTributacaoDescricao(TnfseRegimeEspecialTributacao t);

    static std::string SituacaoTributariaToStr(TnfseSituacaoTributaria t);
    // Reads codes, not descriptions: "1" gives stRetencao, but "Sim" and "1 - Sim" are misses.
    static TnfseSituacaoTributaria StrToSituacaoTributaria(bool& ok, std::string_view s);
    // stNenhum has no description, so a printed field stays blank for it.
    static std::string SituacaoTributariaDescricao(TnfseSituacaoTributaria t);

    // rtPrestador and rtNenhum both give an empty text. A caller that must tell them apart has to
    // test the value before converting it.
    static std::string ResponsavelRetencaoToStr(TnfseResponsavelRetencao t);
    // Only "1" and "2" name a party explicitly. The "3" seen in the description of rtPrestador is
    // not a code, so reading "3" is a miss.
    static TnfseResponsavelRetencao StrToResponsavelRetencao(bool& ok, std::string_view s);
    // Separates the two values that share a code: rtPrestador gives "3 - Prestador" and rtNenhum
    // an empty text.
    static std::string ResponsavelRetencaoDescricao(TnfseResponsavelRetencao t);

    // The number in the text can differ from the one in the value's name: no52 gives a text
    // starting with "9", no59 one with "7", no69 one with "8" and no114 one with "104". Don't
    // derive a code from the description or the reverse.
    static std::string NaturezaOperacaoDescricao(TnfseNaturezaOperacao t);

    static std::string TipoPessoaToStr(TTipoPessoa t);
    // On a miss the returned value is simply the first of the enumeration, so storing it without
    // testing ok would record a person type that the text never stated.
    static TTipoPessoa StrToTipoPessoa(bool& ok, std::string_view s);

    static std::string ExigibilidadeISSToStr(TnfseExigibilidadeISS t);
    static TnfseExigibilidadeISS StrToExigibilidadeISS(bool& ok, std::string_view s);
    // Gives number and wording together, for example "8 - ISS Fixo" for exiISSFixo.
    static std::string ExigibilidadeISSDescricao(TnfseExigibilidadeISS t);

    static std::string TipoRPSToStr(TTipoRPS t);
    // "0" is a successful reading of trNone, whereas an empty text fails; testing ok keeps the two
    // cases apart.
    static TTipoRPS StrToTipoRPS(bool& ok, std::string_view s);

    static std::string SituacaoTribToStr(TSituacaoTrib t);
    // Needs the two-letter code: "tt" gives tsTibutadaNoTomador, while "t" alone is a miss.
    static TSituacaoTrib StrToSituacaoTrib(bool& ok, std::string_view s);

    static std::string TributacaoToStr(TTributacao t);
    static TTributacao StrToTributacao(bool& ok, std::string_view s);
    // The text starts with the letter that TributacaoToStr gives, as in "G - Tributável Fixo".
    static std::string TributacaoDescricao(TTributacao t);

    static std::string TipoDeducaoToStr(TTipoDeducao t);
    // Codes of the two percentage values sit between the others: "3" is tdPercentual and "5" is
    // tdPercMateriais, while "4" is tdValor. No text can yield tdSubEmpreitada as a hit.
    static TTipoDeducao StrToTipoDeducao(bool& ok, std::string_view s);

    // dpNenhum gives an empty text, the same as a value without an entry would.
    static std::string DeducaoPorToStr(TDeducaoPor t);
    static TDeducaoPor StrToDeducaoPor(bool& ok, std::string_view s);

    static std::string TipoTributacaoRPSToStr(TTipoTributacaoRPS t);
    // Ignores case, so "x" reads as ttTribnoMunSuspensa, but it has no entry for an empty text,
    // which is a miss.
    static TTipoTributacaoRPS StrToTipoTributacaoRPS(bool& ok, std::string_view s);

    static std::string CondicaoPagToStr(TnfseCondicaoPagamento t);
    // "4" gives cpCartaoDebito and "5" gives cpCartaoCredito; an empty text is a miss and not
    // cpAVista.
    static TnfseCondicaoPagamento StrToCondicaoPag(bool& ok, std::string_view s);

    static std::string StatusRPSToStr(TStatusRPS t);
    static TStatusRPS StrToStatusRPS(bool& ok, std::string_view s);

    // The table holds the codes of both layouts and the function takes no layout argument, so
    // choosing a value that the target layout accepts is up to the caller. drOutrasDeducoes gives
    // "99" and drOutrosReembolsos "199".
    static std::string tpDedRedToStr(TtpDedRed t);
    // Accepts codes of either layout without saying which one they came from. There is no empty
    // code, and the gaps are misses: "100" and "106" leave ok false.
    static TtpDedRed StrTotpDedRed(bool& ok, std::string_view s);
};

}  // namespace talvane
