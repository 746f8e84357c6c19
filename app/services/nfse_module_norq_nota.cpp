// The note as the engine's document: a normalized copy of the application's note written into the
// TNFSe of a fresh document of the engine's list, from which the national writer makes the DPS.
#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/conversions.h"
#include "nfse/model/notas_fiscais.h"
#include "nfse/model/texto_campo.h"
#include <array>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "app/services/nfse_textos_dps.h"
#include "app/services/sugestao_service.h"
#include "infra/conversions.h"

namespace talvane {

using norq::DefinirTexto;
using norq::Dinheiro;

// Hands the text to TextoNoDps as the kind of field that keeps line breaks. PreencherServico
// passes the service description through here before writing it.
std::string LimparQuebrasTexto(const std::string& ATexto) {
    return TextoNoDps(ATexto, TTipoTextoCampo::ttComQuebraDeLinha, {});
}

// Turns three independent withholding flags into the single code the DPS takes. The tests run from
// the most specific combination down: if the single-tax tests came first, a note withholding PIS
// and CSLL would stop at "PIS only" and its CSLL would go unstated. PIS and CSLL without COFINS
// gives trPisCsllRetidoCofinsNaoRetido, and no flag at all gives the last value.
TtpRetPisCofins TipoRetencaoPisCofins(bool APis, bool ACofins, bool ACsll) {
    using T = TtpRetPisCofins;
    if (APis && ACofins && ACsll) return T::trpiscofinscsllRetido;
    if (APis && ACofins) return T::trpiscofinsRetidocsllNaoRetido;
    if (APis && ACsll) return T::trPisCsllRetidoCofinsNaoRetido;
    if (ACofins && ACsll) return T::trCofinsCsllRetidoPisNaoRetido;
    if (APis) return T::trPisRetidoCofinsCsllNaoRetido;
    if (ACofins) return T::trCofinsRetidoPisCsllNaoRetido;
    if (ACsll) return T::trCsllRetidoPisCofinsNaoRetido;
    return T::trpiscofinscsllNaoRetido;
}

// Completes the company's own PIS/COFINS debit on a copy, so the service passed in stays as it
// was. A debit that was not informed comes back untouched, without a derived base, which lets
// callers still test Informado() on the result.
TPisCofinsProprio PisCofinsProprioCompleto(const TNFSeServico& AServico) {
    TPisCofinsProprio p = AServico.PisCofinsProprio;
    if (!p.Informado()) return p;
    // The base has to be settled first because both values below are computed from it. Services of
    // 1,000.00 with deductions of 100.00 and an unconditional discount of 50.00 give a base of
    // 850.00. Zero or a negative amount counts as missing here and in the next two lines, while a
    // positive amount given by the company is kept.
    if (p.Base <= Currency()) p.Base = AServico.ValorServicos - AServico.ValorDeducoes - AServico.DescontoIncondicionado;
    if (p.ValorPis <= Currency()) p.ValorPis = CentavosDePercentual(p.Base, p.AliquotaPis);
    if (p.ValorCofins <= Currency()) p.ValorCofins = CentavosDePercentual(p.Base, p.AliquotaCofins);
    return p;
}

// Works on a copy: defaults come first, then the clean-up of the document number and state, and
// FormaSimplesNosCamposDPS last, so that it also sees the values the defaults put in.
TNFSeNota NormalizarNota(const TNFSeNota& ANota, const TNFSeConfig& AConfig) {
    TNFSeNota n = ANota;
    if (!TemTexto(n.SerieRPS)) n.SerieRPS = AConfig.SerieRPS;
    if (n.DataEmissao <= 0) n.DataEmissao = Today();
    // Depends on the line above: a note with neither date takes the competence from the issue date
    // just filled in, not from zero.
    if (n.Competencia <= 0) n.Competencia = n.DataEmissao;
    if (!TemTexto(n.Servico.ItemListaServico)) n.Servico.ItemListaServico = Trim(n.Servico.CodigoServico);
    n.Tomador.CPFCNPJ = NormalizarCPFCNPJ(n.Tomador.CPFCNPJ);
    n.Tomador.Endereco.UF = NormalizarUF(n.Tomador.Endereco.UF);
    FormaSimplesNosCamposDPS(n);
    return n;
}

// The state derived from the municipality's IBGE code wins over the one typed in the settings,
// which serves only when the code yields none. PreencherNota also uses the result to pick the time
// zone of the issue date, so a wrong state shifts the note's clock as well as the issuer's
// address.
std::string UFDoEmitente(const TNFSeConfig& AConfig) {
    const std::string uf = UFDoCodigoIBGE(SomenteDigitos(AConfig.CodigoMunicipio));
    return uf.empty() ? NormalizarUF(AConfig.UF) : uf;
}

namespace {

// The IBS/CBS situation of the value name "cst" + three digits; unchanged for another name.
void DefinirCSTIBSCBS(TCSTIBSCBS& alvo, const std::string& nome) {
    // Scans the enumeration by ordinal, so it relies on the values being contiguous and on cst830
    // being the last one. A value added after cst830 would never be found unless this bound moves
    // too. Ordinal 0 is skipped and can't be selected by name.
    for (int i = 1; i <= static_cast<int>(TCSTIBSCBS::cst830); ++i) {
        const auto v = static_cast<TCSTIBSCBS>(i);
        if (SameText("cst" + TCSTIBSCBSParaCodigo(v), Trim(nome))) {
            alvo = v;
            return;
        }
    }
}

void PreencherPrestador(const TNFSeConfig& cfg, TNFSe& d) {
    // An omitted municipal registration travels as an empty text, so the call below is the same in
    // both cases.
    const std::string im = cfg.OmitirIMNaDPS ? std::string{} : cfg.IM;
    DefinirTexto(d.Prestador.IdentificacaoPrestador.CpfCnpj, NormalizarCPFCNPJ(cfg.CNPJ));
    DefinirTexto(d.Prestador.IdentificacaoPrestador.InscricaoMunicipal, im);
    DefinirTexto(d.Prestador.RazaoSocial, cfg.RazaoSocial);
    DefinirTexto(d.Prestador.Contato.Email, FormaSimplesDeTexto(cfg.Email));
    DefinirTexto(d.Prestador.Contato.Telefone, SomenteDigitos(cfg.Fone));
    // The issuer's address does not reach the DPS (the issuer is the emitter); its state dates it.
    DefinirTexto(d.Prestador.Endereco.UF, UFDoEmitente(cfg));
}

// The name decides whether there is an intermediary: with a blank RazaoSocial nothing is written,
// even if the other fields are filled.
void PreencherIntermediario(const TNFSeNota& n, TNFSe& d) {
    const TNFSeIntermediario& i = n.Intermediario;
    if (!TemTexto(i.RazaoSocial)) return;
    DefinirTexto(d.Intermediario.Identificacao.CpfCnpj, NormalizarCPFCNPJ(i.CPFCNPJ));
    DefinirTexto(d.Intermediario.Identificacao.InscricaoMunicipal, Trim(i.InscricaoMunicipal));
    DefinirTexto(d.Intermediario.RazaoSocial, Trim(i.RazaoSocial));
    DefinirTexto(d.Intermediario.Contato.Email, Trim(i.Email));
}

void PreencherObra(const TNFSeServico& s, TNFSe& d) {
    auto& cc = d.ConstrucaoCivil;
    DefinirTexto(cc.CodigoObra, Trim(s.ObraCodigo));
    std::int64_t cib = 0;
    // The CIB is accepted only from 1 to 99999999, which also makes the narrowing to int lossless.
    // Punctuation is dropped first, so "1234567-8" is read as 12345678. A value outside the range
    // leaves the field as the new document had it.
    if (norq::TextoParaInt64(SomenteDigitos(s.ObraCIB), cib) && cib > 0 && cib <= 99999999)
        cc.Cib = static_cast<int>(cib);
    // The property registration only accompanies a work already identified by its code or CIB. It
    // is tested on the document's fields, after both were written, so a rejected CIB doesn't
    // count.
    if (!cc.CodigoObra.empty() || cc.Cib > 0) DefinirTexto(cc.inscImobFisc, Trim(s.ObraInscricaoImobiliaria));
}

// Fills the customer as a national one first and then, for a foreign customer, overwrites or
// clears what doesn't apply. The foreign block must stay after the national fields, or the country
// code and postal code would revert to the national form.
void PreencherTomador(const TNFSeNota& n, TNFSe& d) {
    const TNFSeTomador& t = n.Tomador;
    auto& id = d.Tomador.IdentificacaoTomador;
    auto& end = d.Tomador.Endereco;
    DefinirTexto(id.CpfCnpj, NormalizarCPFCNPJ(t.CPFCNPJ));
    DefinirTexto(id.InscricaoMunicipal, t.InscricaoMunicipal);
    d.Tomador.AtualizaTomador = TnfseSimNao::snNao;
    d.Tomador.TomadorExterior = TnfseSimNao::snNao;
    DefinirTexto(d.Tomador.RazaoSocial, t.RazaoSocial);

    DefinirTexto(end.Endereco, t.Endereco.Logradouro);
    DefinirTexto(end.Numero, t.Endereco.Numero);
    DefinirTexto(end.Complemento, t.Endereco.Complemento);
    DefinirTexto(end.Bairro, t.Endereco.Bairro);
    DefinirTexto(end.CodigoMunicipio, t.Endereco.CodigoMunicipio);
    DefinirTexto(end.UF, t.Endereco.UF);
    DefinirTexto(end.CEP, SomenteDigitos(t.Endereco.CEP));
    // Without its IBGE code a national address can't be written: the layout then takes none.
    if (TemTexto(t.Endereco.CodigoMunicipio)) end.CodigoPais = 1058;

    if (t.Exterior) {
        d.Tomador.TomadorExterior = TnfseSimNao::snSim;
        // Clearing is the one write of an empty value.
        id.CpfCnpj.clear();
        // Both registrations and the municipality code were written above from the national
        // fields, and a foreign customer must not carry them.
        id.InscricaoMunicipal.clear();
        end.CodigoMunicipio.clear();
        // A foreign customer states either a NIF or the reason for having none, not both. Reasons
        // 1 and 2 have their own values; 0 and every other number become "not informed".
        if (TemTexto(t.NIF)) {
            DefinirTexto(id.Nif, Trim(t.NIF));
        } else {
            id.cNaoNIF = t.MotivoNaoNIF == 1   ? TNaoNIF::tnnDispensado
                         : t.MotivoNaoNIF == 2 ? TNaoNIF::tnnNaoExigencia
                                               : TNaoNIF::tnnNaoInformado;
        }
        end.CodigoPais = t.CodigoPais;
        // Trimmed only, unlike the national CEP: keeping just the digits would turn a postal code
        // such as "SW1A 1AA" into "11".
        DefinirTexto(end.CEP, Trim(t.CodigoPostalExterior));
        DefinirTexto(end.xMunicipio, Trim(t.CidadeExterior));
        DefinirTexto(end.UF, Trim(t.EstadoExterior));
    }

    DefinirTexto(d.Tomador.Contato.Email, t.Email);
    DefinirTexto(d.Tomador.Contato.Telefone, SomenteDigitos(t.Telefone));
}

using M = TmecAFComexT;
// The position in this table is the number the application stores, from 0 to 26, so the order is
// part of the data's meaning. Inserting or sorting entries would silently change the mechanism of
// existing notes: 7 must remain matsEventosFIFASubsidiaria and 8 matsEventosFIFA.
constexpr std::array<M, 27> kMecAFComexT = {
    M::matsDesconhecido,       M::matsNenhum,            M::matsAdmPublica,         M::matsAlugueis,
    M::matsArredondamento,     M::matsComissao,          M::matsDespesas,           M::matsEventosFIFASubsidiaria,
    M::matsEventosFIFA,        M::matsFretes,            M::matsMaterialAeronautico, M::matsPromocaoBens,
    M::matsPromocaoTuristicos, M::matsPromocaoBrasilExt, M::matsPromocaoServicoExt, M::matsRECINE,
    M::matsRECOPA,             M::matsPatentes,          M::matsREICOMP,            M::matsREIDI,
    M::matsREPENEC,            M::matsREPES,             M::matsRETAERO,            M::matsRETID,
    M::matsRoyalties,          M::matsServicosAvaliacao, M::matsZPE};

// The value at a position of the application's numbering, or `outro` outside it.
template <typename E, std::size_t N>
constexpr E PorPosicao(const std::array<E, N>& valores, int posicao, E outro) {
    // Negative positions are accepted on purpose: callers with numbering that starts at 1 pass the
    // value minus one, so an unset 0 arrives as -1 and gets `outro`.
    return posicao >= 0 && static_cast<std::size_t>(posicao) < N ? valores[static_cast<std::size_t>(posicao)] : outro;
}

// The settings' special regime (0 to 9) as the engine's value. MEI (5) and ME/EPP (6) are Simples
// Nacional options carried by opSimpNac; the national layout has no special regime for them.
TnfseRegimeEspecialTributacao RegimeEspecial(int ARegime) {
    using R = TnfseRegimeEspecialTributacao;
    // Positions 5 and 6 hold retNenhum to keep the later regimes in place: 7 is still the notary,
    // 8 the self-employed and 9 "others".
    constexpr std::array<R, 10> regimes = {R::retNenhum,        R::retMicroempresaMunicipal,  R::retEstimativa,
                                           R::retSociedadeProfissionais, R::retCooperativa, R::retNenhum,
                                           R::retNenhum,        R::retNotarioRegistrador,     R::retISSQNAutonomos,
                                           R::retOutros};
    return PorPosicao(regimes, ARegime, R::retNenhum);
}

}  // namespace

namespace {

// Writes the service, its values and its taxes. Several amounts go to two places, the general
// values (`v`) and the municipal or federal group (`mun`, `fed`), so a change to one copy needs
// the same change in the other. Optional groups are touched only when their key field is present.
void PreencherServico(const TNFSeConfig& cfg, const TNFSeNota& n, TNFSe& d) {
    const TNFSeServico& s = n.Servico;
    auto& sv = d.Servico;
    auto& v = sv.Valores;
    auto& mun = v.tribMun;
    auto& fed = v.tribFed;
    auto& tot = v.totTrib;
    const int exig = s.ExigibilidadeISS;
    // The ISS rate is stated only when all three conditions hold: exigibility 0 or 7, a Simples
    // Nacional issuer and ISS withheld. With exigibility 0 and no withholding, the rate typed in
    // the note is left out of both v.Aliquota and mun.pAliq.
    const bool condicaoAliquota = (exig == 0 || exig == 7) && n.OptanteSimplesNacional && s.ISSRetido;

    std::string item = SomenteDigitos(s.ItemListaServico);
    // A four-digit item gets the national subdivision "01": "14.01" becomes "1401" and then
    // "140101". Only a result of exactly six digits is written; any other length leaves the field
    // unset.
    if (item.size() == 4) item += "01";
    if (item.size() == 6) sv.ItemListaServico = item;
    DefinirTexto(sv.CodigoCnae, SomenteDigitos(s.CodigoCNAE));
    if (const std::string nbs = SomenteDigitos(s.IBSCBSNBS); nbs.size() == 9) sv.CodigoNBS = nbs;
    DefinirTexto(sv.Discriminacao, LimparQuebrasTexto(s.Discriminacao));
    // The service's own municipality comes first and the issuer's is the fallback. PreencherNota
    // applies the same preference to the municipality of incidence, so both places should change
    // together.
    if (TemTexto(s.CodigoMunicipioPrestacao))
        DefinirTexto(sv.CodigoMunicipio, SomenteDigitos(s.CodigoMunicipioPrestacao));
    else
        DefinirTexto(sv.CodigoMunicipio, SomenteDigitos(cfg.CodigoMunicipio));
    sv.CodigoPais = 1058;

    // The withheld PIS, COFINS and CSLL go together as vRetCSLL; vPis and vCofins are the company's own
    // debit. The model's values follow the DPS, as a reading of it leaves them.
    const Currency zero{};
    // In the application's service these three amounts are withholdings; the company's own debit
    // lives apart, in PisCofinsProprio. The flags pick the withholding code and the sum below is
    // the amount that goes with it.
    const bool pisRetido = s.ValorPis > zero, cofinsRetido = s.ValorCofins > zero, csllRetido = s.ValorCsll > zero;
    const Currency contribuicoesRetidas = s.ValorPis + s.ValorCofins + s.ValorCsll;
    const TPisCofinsProprio proprio = PisCofinsProprioCompleto(s);

    v.ValorServicos = Dinheiro(s.ValorServicos);
    v.ValorDeducoes = Dinheiro(s.ValorDeducoes);
    v.ValorPis = Dinheiro(proprio.ValorPis);
    v.ValorCofins = Dinheiro(proprio.ValorCofins);
    v.ValorInss = Dinheiro(s.ValorInss);
    v.ValorIr = Dinheiro(s.ValorIr);
    // Carries the sum of the three, not CSLL alone: 6.50 of PIS, 30.00 of COFINS and 10.00 of CSLL
    // give 46.50. fed.vRetCSLL receives the same sum further down.
    v.ValorCsll = Dinheiro(contribuicoesRetidas);
    v.OutrasRetencoes = Dinheiro(s.OutrasRetencoes);
    v.DescontoIncondicionado = Dinheiro(s.DescontoIncondicionado);
    v.DescontoCondicionado = Dinheiro(s.DescontoCondicionado);
    if (condicaoAliquota) v.Aliquota = Dinheiro(s.Aliquota);
    v.AliquotaDeducoes = 0;
    v.IssRetido = s.ISSRetido ? TnfseSituacaoTributaria::stRetencao : TnfseSituacaoTributaria::stNormal;

    // tpRetPisCofins, which says what vRetCSLL holds, lives in the piscofins group, whose CST is
    // required: a note without a CST that withholds any of the three states CST 00 ("nenhum").
    std::string cst = Trim(s.CSTPisCofins);
    if (cst.empty() && (pisRetido || cofinsRetido || csllRetido)) cst = "00";
    if (!cst.empty()) {
        // A code the table lacks leaves the model's value.
        bool ok = false;
        if (const TCST v = CodigoParaTCST(ok, cst); ok) fed.CST = v;
        // Base, rates and values of the own debit go in as a set. A note that only withholds gets
        // the CST and the withholding code without them.
        if (proprio.Informado()) {
            fed.vBCPisCofins = Dinheiro(proprio.Base);
            fed.pAliqPis = Dinheiro(proprio.AliquotaPis);
            fed.pAliqCofins = Dinheiro(proprio.AliquotaCofins);
            fed.vPis = Dinheiro(proprio.ValorPis);
            fed.vCofins = Dinheiro(proprio.ValorCofins);
        }
        fed.tpRetPisCofins = TipoRetencaoPisCofins(pisRetido, cofinsRetido, csllRetido);
    }
    if (s.ValorInss > Currency{}) fed.vRetCP = Dinheiro(s.ValorInss);

    mun.cPaisResult = exig == 3 ? s.PaisResultado : 0;
    // Only 1, 3 and 4 leave the taxable case. Suspended exigibility (5 and 6) therefore stays a
    // taxable operation here, and the suspension is stated separately in tpSusp.
    mun.tribISSQN = exig == 1   ? TtribISSQN::tiNaoIncidencia
                    : exig == 3 ? TtribISSQN::tiExportacao
                    : exig == 4 ? TtribISSQN::tiImunidade
                                : TtribISSQN::tiOperacaoTributavel;
    if (exig == 4) {
        using I = TtpImunidade;
        constexpr std::array<I, 6> imunidades = {I::timImunidade,          I::timPatrimonio, I::timTemplos,
                                                 I::timPatrimonioPartidos, I::timLivros,     I::timFonogramas};
        mun.tpImunidade = PorPosicao(imunidades, s.TipoImunidade, I::timImunidade);
    } else {
        mun.tpImunidade = TtpImunidade::timNenhum;
    }
    if ((exig == 5 || exig == 6) && TemTexto(s.NumProcessoSuspensao)) {
        mun.tpSusp = exig == 5 ? TtpSusp::tsDecisaoJudicial : TtpSusp::tsProcessoAdm;
        std::string processo = SomenteDigitos(s.NumProcessoSuspensao);
        // Pads the process number with zeros on the left up to 30 digits: a 20-digit number gets
        // ten zeros in front. A longer number is not cut.
        if (processo.size() < 30) processo.insert(0, 30 - processo.size(), '0');
        DefinirTexto(mun.nProcesso, processo);
    }

    // Foreign trade data needs both the flag and a currency code; without either, the whole group
    // stays as the new document has it.
    if (s.ComExtInformar && s.ComExtMoeda > 0) {
        auto& ce = sv.comExt;
        using P = TmdPrestacao;
        constexpr std::array<P, 5> modos = {P::mpDesconhecido, P::mpTransfronteirico, P::mpConsumoBrasil,
                                            P::mpMovimentoTempPessoasFisicas, P::mpConsumoExterior};
        ce.mdPrestacao = PorPosicao(modos, s.ComExtModo, P::mpDesconhecido);
        using V = TvincPrest;
        constexpr std::array<V, 7> vinculos = {V::vpSemVinculo, V::vpControlada, V::vpControladora, V::vpColigada,
                                               V::vpMatriz,     V::vpFilial,     V::vpOutro};
        // 9 is tested apart because the table ends at 6: through PorPosicao it would fall outside
        // and read as "no link" instead of "unknown".
        ce.vincPrest =
            s.ComExtVinculo == 9 ? V::vpDesconhecido : PorPosicao(vinculos, s.ComExtVinculo, V::vpSemVinculo);
        ce.tpMoeda = s.ComExtMoeda;
        ce.vServMoeda = Dinheiro(s.ComExtValorMoeda);
        using A = TmecAFComexP;
        constexpr std::array<A, 9> mecP = {A::mapsDesconhecido, A::mapsNenhum,     A::mapsACC,
                                           A::mapsACE,          A::mapsBNDESPos,   A::mapsBNDESPre,
                                           A::mapsFGE,          A::mapsPROEXEqual, A::mapsPROEXFinanc};
        ce.mecAFComexP = PorPosicao(mecP, s.ComExtMecPrestador, A::mapsNenhum);
        ce.mecAFComexT = PorPosicao(kMecAFComexT, s.ComExtMecTomador, TmecAFComexT::matsNenhum);
        using B = TMovTempBens;
        constexpr std::array<B, 4> bens = {B::mtDesconhecido, B::mtNao, B::mtVincDeclImport, B::mtVincDeclExport};
        ce.movTempBens = PorPosicao(bens, s.ComExtMovBens, B::mtNao);
        DefinirTexto(ce.nDI, Trim(s.ComExtNumDI));
        DefinirTexto(ce.nRE, Trim(s.ComExtNumRE));
        ce.mdic = s.ComExtMDIC == 1 ? 1 : 0;
    }

    if (TemTexto(s.EventoNome)) {
        auto& ev = sv.Evento;
        DefinirTexto(ev.xNome, Trim(s.EventoNome));
        ev.dtIni = s.EventoDtIni;
        ev.dtFim = s.EventoDtFim;
        DefinirTexto(ev.idAtvEvt, Trim(s.EventoId));
        // The event is identified by its Id or by its address. With an Id, the address fields are
        // ignored even if filled.
        if (!TemTexto(s.EventoId)) {
            DefinirTexto(ev.Endereco.CEP, SomenteDigitos(s.EventoCEP));
            DefinirTexto(ev.Endereco.Endereco, Trim(s.EventoLogradouro));
            DefinirTexto(ev.Endereco.Numero, Trim(s.EventoNumero));
            DefinirTexto(ev.Endereco.Complemento, Trim(s.EventoComplemento));
            DefinirTexto(ev.Endereco.Bairro, Trim(s.EventoBairro));
        }
    }

    if (TemTexto(s.NumBeneficioMunicipal)) {
        DefinirTexto(mun.nBM, SomenteDigitos(s.NumBeneficioMunicipal));
        // The reduction is stated as an amount or as a percentage, never both, and the amount wins
        // when the note has the two.
        if (s.BMReducaoBCValor > Currency{})
            mun.vRedBCBM = Dinheiro(s.BMReducaoBCValor);
        else if (s.BMReducaoBCPercentual > Currency{})
            mun.pRedBCBM = Dinheiro(s.BMReducaoBCPercentual);
    }

    // ISSRetido rules: without it the responsible party is ignored. With it, 2 means the
    // intermediary and any other number, including an unset 0, means the customer.
    mun.tpRetISSQN = !s.ISSRetido                  ? TtpRetISSQN::trNaoRetido
                     : s.ResponsavelRetencao == 2 ? TtpRetISSQN::trRetidoPeloIntermediario
                                                  : TtpRetISSQN::trRetidoPeloTomador;
    if (condicaoAliquota) mun.pAliq = Dinheiro(s.Aliquota);

    fed.vRetIRRF = Dinheiro(s.ValorIr);
    fed.vRetCSLL = Dinheiro(contribuicoesRetidas);
    // The approximate taxes as the company gave them; without them the note says "not informed".
    // Withholdings are no estimate of the tax burden, and zeros would state a burden of zero.
    // An ME/EPP states its effective Simples rate when it has one.
    const TTributosAproximados& aprox = s.TributosAproximados;
    // Regime 5 is excluded because an MEI may also be flagged as a Simples optant, the same
    // precedence PreencherNota gives it in OptanteSN. This rate doesn't depend on the approximate
    // taxes below, so a note can carry it with or without them.
    if (n.RegimeEspecialTributacao != 5 && n.OptanteSimplesNacional && n.AliquotaEfetivaSN > Currency{})
        tot.pTotTribSN = Dinheiro(n.AliquotaEfetivaSN);
    if (aprox.Informados()) {
        tot.indTotTrib = TindTotTrib::indSim;
        tot.pTotTribFed = Dinheiro(aprox.Federal);
        tot.pTotTribEst = Dinheiro(aprox.Estadual);
        tot.pTotTribMun = Dinheiro(aprox.Municipal);
    } else {
        tot.indTotTrib = TindTotTrib::indNao;
    }

    if (TemTexto(s.IBSCBSIndOp)) DefinirTexto(d.IBSCBS.cIndOp, s.IBSCBSIndOp);
    if (TemTexto(s.IBSCBSClassTrib)) DefinirTexto(d.IBSCBS.valores.trib.gIBSCBS.cClassTrib, s.IBSCBSClassTrib);
    // The prefix builds the name that DefinirCSTIBSCBS compares: "000" is looked up as "cst000".
    if (TemTexto(s.IBSCBSCST)) DefinirCSTIBSCBS(d.IBSCBS.valores.trib.gIBSCBS.CST, "cst" + Trim(s.IBSCBSCST));
}

}  // namespace

// Settles the dates, normalizes the note, replaces the engine's list with a single new document
// and fills it: header first, then the parties, service and construction work, and last the
// municipality of incidence. The list is cleared on each call, so whatever is needed from the
// previous note must be read before. The caller's note is not changed.
void TNFSeModuleNorq::PreencherNota(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNorqNFSeX& AComponente) {
    TNFSeNota entrada = ANota;
    // A note dated by day only (the contract's empty note is dated "today") is issued now, at the
    // clock of the issuer's state as the DPS states its offset; the competence never comes after it.
    if (entrada.DataEmissao <= 0 || entrada.DataEmissao == DateOf(entrada.DataEmissao)) {
        // Must come before NormalizarNota, which would fill a missing date with today's date and
        // no time. A date equal to its own DateOf has no time part, so a note issued exactly at
        // midnight is also treated as dated by day only.
        const TDateTime agora =
            NowAtTimeZone(AComponente.Configuracoes().WebServices().TimeZoneConf(), UFDoEmitente(AConfig));
        entrada.DataEmissao = agora;
        // Near midnight the issuer's state may still be on the previous day: with a competence of
        // 1 April and a local clock at 23:30 on 31 March, the competence becomes 31 March. A
        // missing competence passes through here and is filled by NormalizarNota.
        if (entrada.Competencia > DateOf(agora)) entrada.Competencia = DateOf(agora);
    }
    const TNFSeNota n = NormalizarNota(entrada, AConfig);
    const std::string lote = std::to_string(AConfig.NumeroLote);
    TNotasFiscais& lista = AComponente.NotasFiscais();
    lista.Clear();
    lista.NumeroLote = lote;
    // `d` refers to the document inside the list, so everything written below lands in the
    // engine's own note; the list must not be cleared while it is in use.
    TNFSe& d = lista.New().NFSe();

    d.Producao = AConfig.GetAmbienteEnum() == TNFSeAmbiente::naProducao ? TnfseSimNao::snSim : TnfseSimNao::snNao;
    // The digits of the municipality: a code typed with punctuation passes the validator but would
    // make the DPS invalid.
    DefinirTexto(d.cLocEmi, SomenteDigitos(AConfig.CodigoMunicipio));
    DefinirTexto(d.Numero, n.NumeroRPS);
    DefinirTexto(d.NumeroLote, lote);
    DefinirTexto(d.verAplic, norq::kVerAplic);
    d.tpEmit = TtpEmit::tePrestador;
    using N = TnfseNaturezaOperacao;
    constexpr std::array<N, 6> naturezas = {N::no1, N::no2, N::no3, N::no4, N::no5, N::no6};
    // The application counts from 1, the table from 0: 3 gives no3. A number outside 1 to 6 keeps
    // the value the new document came with.
    d.NaturezaOperacao = PorPosicao(naturezas, n.NaturezaOperacao - 1, d.NaturezaOperacao);
    d.RegimeEspecialTributacao = RegimeEspecial(n.RegimeEspecialTributacao);
    // MEI is tested first, so regime 5 prevails whether or not the note is flagged as a Simples
    // optant.
    d.OptanteSN = n.RegimeEspecialTributacao == 5 ? TOptanteSN::osnOptanteMEI
                  : n.OptanteSimplesNacional      ? TOptanteSN::osnOptanteMEEPP
                                                  : TOptanteSN::osnNaoOptante;
    using R = TRegimeApuracaoSN;
    constexpr std::array<R, 3> apuracoes = {R::raFederaisMunicipalpeloSN, R::raFederaisSN,
                                            R::raFederaisMunicipalforaSN};
    // Also numbered from 1; an unset 0 becomes -1 and takes the first regime, with federal and
    // municipal taxes both under Simples.
    d.RegimeApuracaoSN = PorPosicao(apuracoes, n.RegimeApuracaoSN - 1, R::raFederaisMunicipalpeloSN);
    d.IdentificacaoRps.Numero = n.NumeroRPS;
    d.IdentificacaoRps.Serie = n.SerieRPS;
    d.IdentificacaoRps.Tipo = TTipoRPS::trRPS;
    d.DataEmissao = n.DataEmissao;
    d.DataEmissaoRps = n.DataEmissao;
    d.Competencia = n.Competencia;

    PreencherPrestador(AConfig, d);
    PreencherTomador(n, d);
    PreencherIntermediario(n, d);
    PreencherServico(AConfig, n, d);
    PreencherObra(n.Servico, d);

    // Starts from the issuer's municipality and changes only if the service's own code can be read
    // and fits an int, the limit that keeps the cast from altering it. Both fields below receive
    // the same result.
    int incidencia = norq::NumeroDosDigitos(AConfig.CodigoMunicipio);
    if (TemTexto(n.Servico.CodigoMunicipioPrestacao)) {
        std::int64_t v = 0;
        if (norq::TextoParaInt64(SomenteDigitos(n.Servico.CodigoMunicipioPrestacao), v) && v <= INT32_MAX)
            incidencia = static_cast<int>(v);
    }
    d.Servico.MunicipioIncidencia = incidencia;
    d.Servico.CodigoMunicipioLocalPrestacao = incidencia;
}

}  // namespace talvane
