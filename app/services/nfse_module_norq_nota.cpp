// The note as the engine's document: a normalized copy of the application's note written into the
// TNFSe of a fresh document of the engine's list, from which the national writer makes the DPS.
#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include <array>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "app/services/nfse_textos_dps.h"
#include "app/services/sugestao_service.h"
#include "infra/conversions.h"

namespace talvane {

using norq::DefinirEnumeracao;
using norq::DefinirEnumeracaoPosicao;
using norq::DefinirTexto;
using norq::Dinheiro;

std::string LimparQuebrasTexto(const std::string& ATexto) {
    std::string r;
    r.reserve(ATexto.size());
    for (std::size_t i = 0; i < ATexto.size(); ++i) {
        if (ATexto[i] == '\r') {
            r += '\n';
            if (i + 1 < ATexto.size() && ATexto[i + 1] == '\n') ++i;
        } else {
            r += ATexto[i];
        }
    }
    return Trim(r);
}

std::string TipoRetencaoPisCofins(bool APis, bool ACofins, bool ACsll) {
    if (APis && ACofins && ACsll) return "trpiscofinscsllRetido";
    if (APis && ACofins) return "trpiscofinsRetidocsllNaoRetido";
    if (APis && ACsll) return "trPisCsllRetidoCofinsNaoRetido";
    if (ACofins && ACsll) return "trCofinsCsllRetidoPisNaoRetido";
    if (APis) return "trPisRetidoCofinsCsllNaoRetido";
    if (ACofins) return "trCofinsRetidoPisCsllNaoRetido";
    if (ACsll) return "trCsllRetidoPisCofinsNaoRetido";
    return "trpiscofinscsllNaoRetido";
}

TPisCofinsProprio PisCofinsProprioCompleto(const TNFSeServico& AServico) {
    TPisCofinsProprio p = AServico.PisCofinsProprio;
    if (!p.Informado()) return p;
    if (p.Base <= Currency()) p.Base = AServico.ValorServicos - AServico.ValorDeducoes - AServico.DescontoIncondicionado;
    if (p.ValorPis <= Currency()) p.ValorPis = CentavosDePercentual(p.Base, p.AliquotaPis);
    if (p.ValorCofins <= Currency()) p.ValorCofins = CentavosDePercentual(p.Base, p.AliquotaCofins);
    return p;
}

TNFSeNota NormalizarNota(const TNFSeNota& ANota, const TNFSeConfig& AConfig) {
    TNFSeNota n = ANota;
    if (!TemTexto(n.SerieRPS)) n.SerieRPS = AConfig.SerieRPS;
    if (n.DataEmissao <= 0) n.DataEmissao = Today();
    if (n.Competencia <= 0) n.Competencia = n.DataEmissao;
    if (!TemTexto(n.Servico.ItemListaServico)) n.Servico.ItemListaServico = Trim(n.Servico.CodigoServico);
    n.Tomador.CPFCNPJ = NormalizarCPFCNPJ(n.Tomador.CPFCNPJ);
    n.Tomador.Endereco.UF = NormalizarUF(n.Tomador.Endereco.UF);
    FormaSimplesNosCamposDPS(n);
    return n;
}

std::string UFDoEmitente(const TNFSeConfig& AConfig) {
    const std::string uf = UFDoCodigoIBGE(SomenteDigitos(AConfig.CodigoMunicipio));
    return uf.empty() ? NormalizarUF(AConfig.UF) : uf;
}

namespace {

// The IBS/CBS situation of the value name "cst" + three digits; unchanged for another name.
void DefinirCSTIBSCBS(TCSTIBSCBS& alvo, const std::string& nome) {
    for (int i = 1; i <= static_cast<int>(TCSTIBSCBS::cst830); ++i) {
        const auto v = static_cast<TCSTIBSCBS>(i);
        if (SameText("cst" + TCSTIBSCBSParaCodigo(v), Trim(nome))) {
            alvo = v;
            return;
        }
    }
}

void PreencherPrestador(const TNFSeConfig& cfg, TNFSe& d) {
    const std::string im = cfg.OmitirIMNaDPS ? std::string{} : cfg.IM;
    DefinirTexto(d.Prestador.IdentificacaoPrestador.CpfCnpj, NormalizarCPFCNPJ(cfg.CNPJ));
    DefinirTexto(d.Prestador.IdentificacaoPrestador.InscricaoMunicipal, im);
    DefinirTexto(d.Prestador.RazaoSocial, cfg.RazaoSocial);
    DefinirTexto(d.Prestador.Contato.Email, FormaSimplesDeTexto(cfg.Email));
    DefinirTexto(d.Prestador.Contato.Telefone, SomenteDigitos(cfg.Fone));
    // The issuer's address does not reach the DPS (the issuer is the emitter); its state dates it.
    DefinirTexto(d.Prestador.Endereco.UF, UFDoEmitente(cfg));
}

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
    if (norq::TextoParaInt64(SomenteDigitos(s.ObraCIB), cib) && cib > 0 && cib <= 99999999)
        cc.Cib = static_cast<int>(cib);
    if (!cc.CodigoObra.empty() || cc.Cib > 0) DefinirTexto(cc.inscImobFisc, Trim(s.ObraInscricaoImobiliaria));
}

void PreencherTomador(const TNFSeNota& n, TNFSe& d) {
    const TNFSeTomador& t = n.Tomador;
    auto& id = d.Tomador.IdentificacaoTomador;
    auto& end = d.Tomador.Endereco;
    DefinirTexto(id.CpfCnpj, NormalizarCPFCNPJ(t.CPFCNPJ));
    DefinirTexto(id.InscricaoMunicipal, t.InscricaoMunicipal);
    DefinirEnumeracao(d.Tomador.AtualizaTomador, "snNao");
    DefinirEnumeracao(d.Tomador.TomadorExterior, "snNao");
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
        DefinirEnumeracao(d.Tomador.TomadorExterior, "snSim");
        // Clearing is the one write of an empty value.
        id.CpfCnpj.clear();
        id.InscricaoMunicipal.clear();
        end.CodigoMunicipio.clear();
        if (TemTexto(t.NIF)) {
            DefinirTexto(id.Nif, Trim(t.NIF));
        } else {
            DefinirEnumeracao(id.cNaoNIF, t.MotivoNaoNIF == 1   ? "tnnDispensado"
                                          : t.MotivoNaoNIF == 2 ? "tnnNaoExigencia"
                                                                : "tnnNaoInformado");
        }
        end.CodigoPais = t.CodigoPais;
        DefinirTexto(end.CEP, Trim(t.CodigoPostalExterior));
        DefinirTexto(end.xMunicipio, Trim(t.CidadeExterior));
        DefinirTexto(end.UF, Trim(t.EstadoExterior));
    }

    DefinirTexto(d.Tomador.Contato.Email, t.Email);
    DefinirTexto(d.Tomador.Contato.Telefone, SomenteDigitos(t.Telefone));
}

constexpr std::array<const char*, 27> kMecAFComexT = {
    "matsDesconhecido",    "matsNenhum",        "matsAdmPublica",         "matsAlugueis",
    "matsArredondamento",  "matsComissao",      "matsDespesas",           "matsEventosFIFASubsidiaria",
    "matsEventosFIFA",     "matsFretes",        "matsMaterialAeronautico", "matsPromocaoBens",
    "matsPromocaoTuristicos", "matsPromocaoBrasilExt", "matsPromocaoServicoExt", "matsRECINE",
    "matsRECOPA",          "matsPatentes",      "matsREICOMP",            "matsREIDI",
    "matsREPENEC",         "matsREPES",         "matsRETAERO",            "matsRETID",
    "matsRoyalties",       "matsServicosAvaliacao", "matsZPE"};

}  // namespace

template <std::size_t N>
static const char* PorPosicao(const std::array<const char*, N>& nomes, int posicao, const char* outro) {
    return posicao >= 0 && static_cast<std::size_t>(posicao) < N ? nomes[static_cast<std::size_t>(posicao)] : outro;
}

// The settings' special regime (0 to 9) as the engine's value. MEI (5) and ME/EPP (6) are Simples
// Nacional options carried by opSimpNac; the national layout has no special regime for them.
static const char* NomeRegimeEspecial(int ARegime) {
    constexpr std::array<const char*, 10> regimes = {
        "retNenhum", "retMicroempresaMunicipal", "retEstimativa", "retSociedadeProfissionais", "retCooperativa",
        "retNenhum", "retNenhum", "retNotarioRegistrador", "retISSQNAutonomos", "retOutros"};
    return PorPosicao(regimes, ARegime, "retNenhum");
}

namespace {

void PreencherServico(const TNFSeConfig& cfg, const TNFSeNota& n, TNFSe& d) {
    const TNFSeServico& s = n.Servico;
    auto& sv = d.Servico;
    auto& v = sv.Valores;
    auto& mun = v.tribMun;
    auto& fed = v.tribFed;
    auto& tot = v.totTrib;
    const int exig = s.ExigibilidadeISS;
    const bool condicaoAliquota = (exig == 0 || exig == 7) && n.OptanteSimplesNacional && s.ISSRetido;

    std::string item = SomenteDigitos(s.ItemListaServico);
    if (item.size() == 4) item += "01";
    if (item.size() == 6) sv.ItemListaServico = item;
    DefinirTexto(sv.CodigoCnae, SomenteDigitos(s.CodigoCNAE));
    if (const std::string nbs = SomenteDigitos(s.IBSCBSNBS); nbs.size() == 9) sv.CodigoNBS = nbs;
    DefinirTexto(sv.Discriminacao, LimparQuebrasTexto(s.Discriminacao));
    if (TemTexto(s.CodigoMunicipioPrestacao))
        DefinirTexto(sv.CodigoMunicipio, SomenteDigitos(s.CodigoMunicipioPrestacao));
    else
        DefinirTexto(sv.CodigoMunicipio, SomenteDigitos(cfg.CodigoMunicipio));
    sv.CodigoPais = 1058;

    // The withheld PIS, COFINS and CSLL go together as vRetCSLL; vPis and vCofins are the company's own
    // debit. The model's values follow the DPS, as a reading of it leaves them.
    const Currency zero{};
    const bool pisRetido = s.ValorPis > zero, cofinsRetido = s.ValorCofins > zero, csllRetido = s.ValorCsll > zero;
    const Currency contribuicoesRetidas = s.ValorPis + s.ValorCofins + s.ValorCsll;
    const TPisCofinsProprio proprio = PisCofinsProprioCompleto(s);

    v.ValorServicos = Dinheiro(s.ValorServicos);
    v.ValorDeducoes = Dinheiro(s.ValorDeducoes);
    v.ValorPis = Dinheiro(proprio.ValorPis);
    v.ValorCofins = Dinheiro(proprio.ValorCofins);
    v.ValorInss = Dinheiro(s.ValorInss);
    v.ValorIr = Dinheiro(s.ValorIr);
    v.ValorCsll = Dinheiro(contribuicoesRetidas);
    v.OutrasRetencoes = Dinheiro(s.OutrasRetencoes);
    v.DescontoIncondicionado = Dinheiro(s.DescontoIncondicionado);
    v.DescontoCondicionado = Dinheiro(s.DescontoCondicionado);
    if (condicaoAliquota) v.Aliquota = Dinheiro(s.Aliquota);
    v.AliquotaDeducoes = 0;
    DefinirEnumeracao(v.IssRetido, s.ISSRetido ? "stRetencao" : "stNormal");

    // tpRetPisCofins, which says what vRetCSLL holds, lives in the piscofins group, whose CST is
    // required: a note without a CST that withholds any of the three states CST 00 ("nenhum").
    std::string cst = Trim(s.CSTPisCofins);
    if (cst.empty() && (pisRetido || cofinsRetido || csllRetido)) cst = "00";
    if (!cst.empty()) {
        DefinirEnumeracao(fed.CST, "cst" + cst);
        if (proprio.Informado()) {
            fed.vBCPisCofins = Dinheiro(proprio.Base);
            fed.pAliqPis = Dinheiro(proprio.AliquotaPis);
            fed.pAliqCofins = Dinheiro(proprio.AliquotaCofins);
            fed.vPis = Dinheiro(proprio.ValorPis);
            fed.vCofins = Dinheiro(proprio.ValorCofins);
        }
        DefinirEnumeracao(fed.tpRetPisCofins, TipoRetencaoPisCofins(pisRetido, cofinsRetido, csllRetido));
    }
    if (s.ValorInss > Currency{}) fed.vRetCP = Dinheiro(s.ValorInss);

    mun.cPaisResult = exig == 3 ? s.PaisResultado : 0;
    DefinirEnumeracao(mun.tribISSQN, exig == 1   ? "tiNaoIncidencia"
                                     : exig == 3 ? "tiExportacao"
                                     : exig == 4 ? "tiImunidade"
                                                 : "tiOperacaoTributavel");
    if (exig == 4) {
        constexpr std::array<const char*, 6> imunidades = {"timImunidade", "timPatrimonio", "timTemplos",
                                                           "timPatrimonioPartidos", "timLivros", "timFonogramas"};
        DefinirEnumeracao(mun.tpImunidade, PorPosicao(imunidades, s.TipoImunidade, "timImunidade"));
    } else {
        DefinirEnumeracao(mun.tpImunidade, "timNenhum");
    }
    if ((exig == 5 || exig == 6) && TemTexto(s.NumProcessoSuspensao)) {
        DefinirEnumeracao(mun.tpSusp, exig == 5 ? "tsDecisaoJudicial" : "tsProcessoAdm");
        std::string processo = SomenteDigitos(s.NumProcessoSuspensao);
        if (processo.size() < 30) processo.insert(0, 30 - processo.size(), '0');
        DefinirTexto(mun.nProcesso, processo);
    }

    if (s.ComExtInformar && s.ComExtMoeda > 0) {
        auto& ce = sv.comExt;
        constexpr std::array<const char*, 5> modos = {"mpDesconhecido", "mpTransfronteirico", "mpConsumoBrasil",
                                                      "mpMovimentoTempPessoasFisicas", "mpConsumoExterior"};
        DefinirEnumeracao(ce.mdPrestacao, PorPosicao(modos, s.ComExtModo, "mpDesconhecido"));
        constexpr std::array<const char*, 7> vinculos = {"vpSemVinculo", "vpControlada", "vpControladora",
                                                         "vpColigada",   "vpMatriz",     "vpFilial",
                                                         "vpOutro"};
        DefinirEnumeracao(ce.vincPrest,
                          s.ComExtVinculo == 9 ? "vpDesconhecido" : PorPosicao(vinculos, s.ComExtVinculo, "vpSemVinculo"));
        ce.tpMoeda = s.ComExtMoeda;
        ce.vServMoeda = Dinheiro(s.ComExtValorMoeda);
        constexpr std::array<const char*, 9> mecP = {"mapsDesconhecido", "mapsNenhum",   "mapsACC",
                                                     "mapsACE",          "mapsBNDESPos", "mapsBNDESPre",
                                                     "mapsFGE",          "mapsPROEXEqual", "mapsPROEXFinanc"};
        DefinirEnumeracao(ce.mecAFComexP, PorPosicao(mecP, s.ComExtMecPrestador, "mapsNenhum"));
        DefinirEnumeracao(ce.mecAFComexT, PorPosicao(kMecAFComexT, s.ComExtMecTomador, "matsNenhum"));
        constexpr std::array<const char*, 4> bens = {"mtDesconhecido", "mtNao", "mtVincDeclImport",
                                                     "mtVincDeclExport"};
        DefinirEnumeracao(ce.movTempBens, PorPosicao(bens, s.ComExtMovBens, "mtNao"));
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
        if (s.BMReducaoBCValor > Currency{})
            mun.vRedBCBM = Dinheiro(s.BMReducaoBCValor);
        else if (s.BMReducaoBCPercentual > Currency{})
            mun.pRedBCBM = Dinheiro(s.BMReducaoBCPercentual);
    }

    DefinirEnumeracao(mun.tpRetISSQN, !s.ISSRetido                  ? "trNaoRetido"
                                      : s.ResponsavelRetencao == 2 ? "trRetidoPeloIntermediario"
                                                                   : "trRetidoPeloTomador");
    if (condicaoAliquota) mun.pAliq = Dinheiro(s.Aliquota);

    fed.vRetIRRF = Dinheiro(s.ValorIr);
    fed.vRetCSLL = Dinheiro(contribuicoesRetidas);
    // The approximate taxes as the company gave them; without them the note says "not informed".
    // Withholdings are no estimate of the tax burden, and zeros would state a burden of zero.
    // An ME/EPP states its effective Simples rate when it has one.
    const TTributosAproximados& aprox = s.TributosAproximados;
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
    if (TemTexto(s.IBSCBSCST)) DefinirCSTIBSCBS(d.IBSCBS.valores.trib.gIBSCBS.CST, "cst" + Trim(s.IBSCBSCST));
}

}  // namespace

void TNFSeModuleNorq::PreencherNota(const TNFSeConfig& AConfig, const TNFSeNota& ANota, TNorqNFSeX& AComponente) {
    TNFSeNota entrada = ANota;
    // A note dated by day only (the contract's empty note is dated "today") is issued now, at the
    // clock of the issuer's state as the DPS states its offset; the competence never comes after it.
    if (entrada.DataEmissao <= 0 || entrada.DataEmissao == DateOf(entrada.DataEmissao)) {
        const TDateTime agora =
            NowAtTimeZone(AComponente.Configuracoes().WebServices().TimeZoneConf(), UFDoEmitente(AConfig));
        entrada.DataEmissao = agora;
        if (entrada.Competencia > DateOf(agora)) entrada.Competencia = DateOf(agora);
    }
    const TNFSeNota n = NormalizarNota(entrada, AConfig);
    const std::string lote = std::to_string(AConfig.NumeroLote);
    TNotasFiscais& lista = AComponente.NotasFiscais();
    lista.Clear();
    lista.NumeroLote = lote;
    TNFSe& d = lista.New().NFSe();

    DefinirEnumeracao(d.Producao, AConfig.GetAmbienteEnum() == TNFSeAmbiente::naProducao ? "snSim" : "snNao");
    // The digits of the municipality: a code typed with punctuation passes the validator but would
    // make the DPS invalid.
    DefinirTexto(d.cLocEmi, SomenteDigitos(AConfig.CodigoMunicipio));
    DefinirTexto(d.Numero, n.NumeroRPS);
    DefinirTexto(d.NumeroLote, lote);
    DefinirTexto(d.verAplic, norq::kVerAplic);
    DefinirEnumeracao(d.tpEmit, "tePrestador");
    if (n.NaturezaOperacao >= 1 && n.NaturezaOperacao <= 6)
        DefinirEnumeracao(d.NaturezaOperacao, "no" + std::to_string(n.NaturezaOperacao));
    DefinirEnumeracao(d.RegimeEspecialTributacao, NomeRegimeEspecial(n.RegimeEspecialTributacao));
    DefinirEnumeracao(d.OptanteSN, n.RegimeEspecialTributacao == 5 ? "osnOptanteMEI"
                                   : n.OptanteSimplesNacional      ? "osnOptanteMEEPP"
                                                                   : "osnNaoOptante");
    constexpr std::array<const char*, 3> apuracoes = {"raFederaisMunicipalpeloSN", "raFederaisSN",
                                                      "raFederaisMunicipalforaSN"};
    DefinirEnumeracao(d.RegimeApuracaoSN, PorPosicao(apuracoes, n.RegimeApuracaoSN - 1, "raFederaisMunicipalpeloSN"));
    d.IdentificacaoRps.Numero = n.NumeroRPS;
    d.IdentificacaoRps.Serie = n.SerieRPS;
    DefinirEnumeracao(d.IdentificacaoRps.Tipo, "trRPS");
    d.DataEmissao = n.DataEmissao;
    d.DataEmissaoRps = n.DataEmissao;
    d.Competencia = n.Competencia;

    PreencherPrestador(AConfig, d);
    PreencherTomador(n, d);
    PreencherIntermediario(n, d);
    PreencherServico(AConfig, n, d);
    PreencherObra(n.Servico, d);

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
