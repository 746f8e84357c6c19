/*
 * Runs the tax suggestion service against a real test database and checks the suggested values,
 * where each came from and the alerts raised. The fixture keeps one fiscal configuration and one
 * service mapping in memory; tests change those records, and a helper stores both before asking
 * for a suggestion, so a change takes effect at the next call. Rules, orders and table rows go
 * straight to the database and stay there for the remaining calls of the same test. Alerts are
 * matched by level, field and the start of the message, and an error-level alert is what blocks
 * transmission.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/data/nfse_config_repository.h"
#include "app/data/participante_repository.h"
#include "app/data/servico_repository.h"
#include "app/services/regras_repository.h"
#include "app/services/sugestao_service.h"
#include "platform/format_settings.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using N = TNFSeAlertaNivel;
using RF = TNFSeRetencaoFederal;

constexpr int kEmissor = 5208707;  // Goiania, GO
constexpr int kServico = 9101;

Currency C(double v) { return Currency::FromDouble(v); }

// Base scenario: a company in Goiania, a 2% ISS rate in the configuration, an active service under
// item 17.01 and two takers in the same city. Tests start from this and alter just the fields they
// are about.
class SuggestionTest : public testing::RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        saved_ = FormatSettings();
        // Expected messages contain amounts and dates in Brazilian form, such as 3,00%, so the
        // process-wide format is replaced here and put back in TearDown.
        SetFormatSettings(TFormatSettings::Brazilian());
        // Clearing the table first leaves the row inserted next as the single company, so its
        // state and municipality are the ones the checks see.
        Exec("DELETE FROM EMPRESA");
        Exec("INSERT INTO EMPRESA (C_RAZAOSOCIAL, C_CNPJ, C_CID_IBGE, C_UF) VALUES ('Empresa', '11222333000181', "
             "'5208707', 'GO')");
        // cfg and serv are only filled in memory here; Sugerir writes them, which lets a test edit
        // them without running any SQL.
        cfg = TNFSeConfigDB::Empty();
        cfg.Config.CertificadoNumeroSerie = "AB12";
        cfg.AliquotaISS = C(2);
        cfg.ExigibilidadeISS = 0;
        // The catalogue row must exist before the fiscal mapping is saved for the same id, because
        // the mapping describes this service.
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO) VALUES (" + std::to_string(kServico) +
             ", 'Consultoria')");
        serv = TNFSeServicoCatalogoDB::Empty();
        serv.IdOSServicos = kServico;
        serv.ItemListaServico = "17.01";
        serv.Ativo = true;
        pj = Participante("Cliente PJ", "11222333000181");
        pf = Participante("Cliente PF", "52998224725");
    }
    void TearDown() override {
        // The format is global to the process, so leaving it changed would leak into tests of
        // other fixtures.
        SetFormatSettings(saved_);
        RepoTest::TearDown();
    }
    // Stores a domestic taker located in the issuer's own city and returns the new id. The
    // document decides the taker type: 14 digits give a company, 11 a natural person.
    int Participante(const std::string& nome, const std::string& doc) {
        TNFSeParticipanteDB p = TNFSeParticipanteDB::Empty();
        p.Nome = nome;
        p.CnpjCpf = doc;
        p.CodigoMunicipio = "5208707";
        p.UF = "GO";
        return TNFSeParticipanteRepository(&db).Salvar(p);
    }
    // Persists the current cfg and serv, then runs a fresh service on a note holding just taker,
    // service, amount and decisions. By default no municipal rate source is supplied and no
    // decision is made. Tests needing other inputs, such as a discount, must save both records
    // themselves and build the entry by hand.
    TNFSeSugestaoResultado Sugerir(int participante, double valor, TNFSeFonteAliquotaMunicipal fonte = {},
                                   const TNFSeNotaDecisoes& d = TNFSeNotaDecisoes::Vazia()) {
        // The id is kept in cfg so that a later call in the same test saves under the row already
        // stored.
        cfg.IdNFSeConfig = TNFSeConfigRepository(&db).Salvar(cfg);
        TNFSeServicoRepository(&db).SalvarMapeamentoFiscal(serv);
        TNFSeSugestaoEntrada e = TNFSeSugestaoEntrada::Empty();
        e.IdParticipante = participante;
        e.IdOSServicos = kServico;
        e.ValorServicos = C(valor);
        e.Decisoes = d;
        return TNFSeSugestaoService(&db, std::move(fonte)).Sugerir(e);
    }
    // Matches level and field exactly and the message by prefix, since rfind with position 0 can
    // succeed only at the start. An empty campo finds just alerts without a field, unlike
    // TemAlerta, where an empty field matches any.
    static bool Tem(const TNFSeSugestaoResultado& r, N nivel, const std::string& campo, const std::string& inicio) {
        for (const auto& a : r.Alertas)
            if (a.Nivel == nivel && a.Campo == campo && a.Mensagem.rfind(inicio, 0) == 0) return true;
        return false;
    }
    // Builds a rule for the issuer's municipality, in force since 2000 so that it covers today's
    // notes. It is not stored: the caller sets what the rule decides and then inserts it.
    TNFSeRegraISSDB RegraISS() {
        TNFSeRegraISSDB r = TNFSeRegraISSDB::Empty();
        r.MunicipioEmissor = kEmissor;
        r.DtInicioVigencia = EncodeDate(2000, 1, 1);
        return r;
    }

    TFormatSettings saved_;
    TNFSeConfigDB cfg;
    TNFSeServicoCatalogoDB serv;
    int pj = 0, pf = 0;
};

// The connection is checked in the constructor, before any query. ADD_FAILURE is reached only when
// nothing is thrown, which would otherwise pass unnoticed.
TEST_F(SuggestionTest, MissingConnectionRaises) {
    try {
        TNFSeSugestaoService s(nullptr);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Conexao FireDAC nao informada.");
    }
}

// The reference case without errors: 2% of 1000 gives an ISS of 20, and the net value stays 1000
// because the tax is not withheld.
TEST_F(SuggestionTest, CleanNoteCanBeTransmittedAndIsRepeatable) {
    const auto r = Sugerir(pj, 1000);
    EXPECT_TRUE(r.TemConfig);
    EXPECT_EQ(r.CodigoMunicipioEmitente, kEmissor);
    EXPECT_EQ(r.TomadorTipo.Valor, 2);
    EXPECT_EQ(r.TomadorTipo.Descricao, "Pessoa juridica");
    EXPECT_EQ(r.CodigoTributacaoNacional, "170101");
    EXPECT_EQ(r.AliquotaISS.Valor, C(2));
    EXPECT_EQ(r.AliquotaISS.Origem, "config");
    EXPECT_EQ(r.ValorISS, C(20));
    EXPECT_EQ(r.ValorLiquido, C(1000));
    EXPECT_TRUE(r.PodeTransmitir) << r.TextoAlertas();
    EXPECT_TRUE(Tem(r, N::anInfo, "aliq_iss", "Prestador nao optante do Simples"));
    EXPECT_EQ(r.CSTPisCofins.Valor, "01");
    // A second run saves the same records again and must produce identical text, so neither alert
    // order nor wording may depend on earlier calls.
    EXPECT_EQ(r.TextoAlertas(), Sugerir(pj, 1000).TextoAlertas());
}

// The state is derived from the first two digits of the IBGE code, 52 being GO, and compared with
// the registered one. A mismatch is a warning and leaves transmission allowed.
TEST_F(SuggestionTest, StatesThatDoNotMatchTheMunicipality) {
    Exec("UPDATE EMPRESA SET C_UF = 'SP'");
    Exec("UPDATE PARTICIPANTE SET C_ESTADO = 'MG'");
    const auto r = Sugerir(pj, 1000);
    EXPECT_TRUE(Tem(r, N::anAviso, "", "No cadastro da empresa a UF (SP) nao corresponde ao municipio IBGE 5208707 (GO)."))
        << r.TextoAlertas();
    EXPECT_TRUE(Tem(r, N::anAviso, "cliente_uf",
                    "No cadastro do tomador a UF (MG) nao corresponde ao municipio IBGE 5208707 (GO)."));
    EXPECT_TRUE(r.PodeTransmitir);
    EXPECT_EQ(UFDoCodigoIBGE("5300108"), "DF");
    // 34 is not a state prefix, and the next code has six digits instead of seven; both give an
    // empty state rather than a guess.
    EXPECT_EQ(UFDoCodigoIBGE("3400000"), "");
    EXPECT_EQ(UFDoCodigoIBGE("520870"), "");
}

TEST_F(SuggestionTest, CertificateAndOrderChecks) {
    cfg.Config.CertificadoNumeroSerie = "";
    Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, ID_PARTICIPANTE) VALUES (77, 1234, " +
         std::to_string(pj) + ")");
    // Two lines of the same service, 901 and 902, still count as two linked services and give an
    // error.
    for (int i = 1; i <= 2; ++i)
        Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_QUANTIDADE, C_UNITARIO, "
             "C_VALOR) VALUES (" + std::to_string(900 + i) + ", 77, " + std::to_string(kServico) + ", 1, 10, 10)");
    // SugerirParaOS is called directly, so the records that Sugerir would normally store have to
    // be saved here first.
    cfg.IdNFSeConfig = TNFSeConfigRepository(&db).Salvar(cfg);
    TNFSeServicoRepository(&db).SalvarMapeamentoFiscal(serv);
    const auto r = TNFSeSugestaoService(&db).SugerirParaOS(77, TNFSeNotaDecisoes::Vazia(), false);
    EXPECT_FALSE(r.PodeTransmitir);
    EXPECT_TRUE(Tem(r, N::anErro, "", "Certificado digital nao configurado na configuracao fiscal."));
    EXPECT_TRUE(Tem(r, N::anErro, "servico_id", "OS 1234 possui 2 servicos vinculados"));

    cfg.Config.CertificadoNumeroSerie = "AB12";
    // The expiry date is inclusive: a certificate expiring today still works, and one that expired
    // yesterday blocks transmission.
    cfg.CertificadoValidade = Today();
    EXPECT_FALSE(Tem(Sugerir(pj, 1000), N::anErro, "", "O certificado digital venceu"));
    cfg.CertificadoValidade = Today() - 1;
    const auto vencido = Sugerir(pj, 1000);
    EXPECT_TRUE(Tem(vencido, N::anErro, "",
                    "O certificado digital venceu em " + DateToStr(Today() - 1) + ": atualize-o na configuracao."));
    EXPECT_FALSE(vencido.PodeTransmitir);
}

// A foreign taker outranks the ISS rule: the stored rule says 0, yet the suggestion is 3 with the
// taker as its origin, the ISS falls to zero and the foreign trade group is requested.
TEST_F(SuggestionTest, TakerTypesAndAbroad) {
    EXPECT_EQ(Sugerir(pf, 1000).TomadorTipo.Valor, 1);
    TNFSeParticipanteDB ext = TNFSeParticipanteDB::Empty();
    ext.Nome = "Foreign Co";
    ext.Exterior = true;
    ext.CodigoPais = 249;
    ext.NIF = "X1";
    ext.CidadeExterior = "Miami";
    ext.EstadoExterior = "FL";
    ext.CodigoPostalExterior = "33101";
    const int idExt = TNFSeParticipanteRepository(&db).Salvar(ext);
    TNFSeRegraISSDB regra = RegraISS();
    regra.ExigibilidadeISS = 0;
    TNFSeRegraISSRepository(&db).Inserir(regra);
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    // The amount in foreign currency comes from the user's decision, as the taker's record does
    // not hold it.
    d.ComExtValorMoeda = C(100);
    const auto r = Sugerir(idExt, 1000, {}, d);
    EXPECT_EQ(r.TomadorTipo.Valor, 4);
    EXPECT_EQ(r.ExigibilidadeISS.Valor, 3);
    EXPECT_EQ(r.ExigibilidadeISS.Origem, "cliente");
    EXPECT_TRUE(r.ComExtInformar);
    EXPECT_EQ(r.Tributacao.PaisResultado, 249);
    EXPECT_EQ(r.ValorISS, Currency());
    // The foreign trade fields bring the list to 34; a domestic note has 27.
    EXPECT_EQ(r.Campos().size(), 34u);
    EXPECT_TRUE(r.PodeTransmitir) << r.TextoAlertas();
}

// Fixes the precedence of rates: an ISS rule beats the rate published by the municipality, which
// beats the service's own. The losing rate is still reported, as information against the service
// and as a warning against the rule.
TEST_F(SuggestionTest, RateFromRulePublishedOrService) {
    // Stands in for the municipal lookup and answers 2% for whatever code is asked, so the test
    // needs no network.
    auto publicada = [](int, const std::string& codigo, TDateTime, bool) {
        TNFSeParamMunConsulta p;
        p.Status = "ok";
        p.Aliquota = C(2);
        p.CodigoServico = codigo;
        return p;
    };
    serv.AliquotaISS = C(3);
    const auto semRegra = Sugerir(pj, 1000, publicada);
    EXPECT_EQ(semRegra.AliquotaISS.Valor, C(2));
    EXPECT_EQ(semRegra.AliquotaISS.Origem, "municipio");
    EXPECT_TRUE(Tem(semRegra, N::anInfo, "aliq_iss", "O cadastro do servico tem 3,00%, mas o municipio publicou 2,00%"));

    TNFSeRegraISSDB regra = RegraISS();
    // The rule's 3% equals the service's rate, so the origin is what proves that the rule was
    // used.
    regra.AliquotaISS = C(3);
    TNFSeRegraISSRepository(&db).Inserir(regra);
    const auto comRegra = Sugerir(pj, 1000, publicada);
    EXPECT_EQ(comRegra.AliquotaISS.Valor, C(3));
    EXPECT_EQ(comRegra.AliquotaISS.Origem, "regra_iss");
    EXPECT_TRUE(Tem(comRegra, N::anAviso, "aliq_iss", "A aliquota sugerida (3,00%, regra de ISS) difere"));

    // The rule stored above still applies here, so the missing publication is warned about even
    // though a rate is available.
    auto semAliquota = [](int, const std::string&, TDateTime, bool) {
        TNFSeParamMunConsulta p;
        p.Status = "sem_aliquota";
        p.Mensagem = "Nada.";
        return p;
    };
    EXPECT_TRUE(Tem(Sugerir(pj, 1000, semAliquota), N::anAviso, "item_lc116",
                    "O municipio 5208707 nao publicou no Sistema Nacional NFS-e aliquota para o servico 17.01 (cTribNac "
                    "170101) em "));
}

TEST_F(SuggestionTest, FederalWithholdingsAndDispensations) {
    serv.RetemFederais = true;
    serv.AliquotaIR = C(1.5);
    serv.AliquotaPIS = C(0.0001);  // the configuration's rates fill the rest below
    struct Case {
        double valor;
        double pis, cofins, csll, ir;
        double esperadoIR, esperadoPIS;
        const char* alerta;  // key of the expected dispensation info, or empty
    };
    // IR is compared with the 10.00 minimum alone: 500 at 1.5% gives 7.50 and is dispensed. PIS,
    // COFINS and CSLL are compared as a sum: 200 at 4.65% gives 9.30 and is dispensed, while 300
    // gives 13.95, so a PIS of 1.95 is kept although small by itself.
    const Case cases[] = {
        {1000, 0, 0, 0, 1.5, 15, 0, ""},
        {500, 0, 0, 0, 1.5, 0, 0, "valor_ir"},
        {200, 0.65, 3, 1, 0, 0, 0, "valor_pis"},
        {300, 0.65, 3, 1, 0, 0, 1.95, ""},
        // Cents of the exact product, rounded once and half-even.
        {1000.77, 0.65, 3, 1, 0, 0, 6.51, ""},  // 6.505005
        {1001.67, 0, 0, 0, 1.5, 15.03, 0, ""},  // 15.02505
        {1001.53, 0.6525, 3, 1, 0, 0, 6.53, ""},  // 6.53498325: a four-decimal rate
        {1000, 0.6525, 3, 1, 0, 0, 6.52, ""},     // 6.525: the tie goes to the even cent
    };
    for (const Case& k : cases) {
        serv.AliquotaIR = C(k.ir);
        serv.AliquotaPIS = C(k.pis);
        serv.AliquotaCOFINS = C(k.cofins);
        serv.AliquotaCSLL = C(k.csll);
        // The configuration's rates are zeroed so that a rate of zero in a case really means no
        // rate.
        cfg.AliquotaIR = cfg.AliquotaPIS = cfg.AliquotaCOFINS = cfg.AliquotaCSLL = Currency();
        const auto r = Sugerir(pj, k.valor);
        EXPECT_EQ(r.Retencao(RF::rfIRRF).Valor, C(k.esperadoIR)) << k.valor;
        EXPECT_EQ(r.Retencao(RF::rfPIS).Valor, C(k.esperadoPIS)) << k.valor;
        // An empty key means that no dispensation is looked for; it does not assert that there is
        // none.
        if (*k.alerta) {
            EXPECT_TRUE(r.TemAlerta(k.alerta, N::anInfo)) << k.valor << r.TextoAlertas();
        }
    }
    serv.RetemFederais = false;
    serv.RetemINSS = true;
    serv.AliquotaINSS = C(11);
    // The limit itself is withheld: 11% of 90.91 rounds to 10.00 and stays, while 90.82 rounds to
    // 9.99 and becomes zero.
    EXPECT_EQ(Sugerir(pj, 90.91).Retencao(RF::rfINSS).Valor, C(10));
    const auto baixo = Sugerir(pj, 90.82);  // 9,99
    EXPECT_EQ(baixo.Retencao(RF::rfINSS).Valor, Currency());
    EXPECT_TRUE(Tem(baixo, N::anInfo, "valor_inss", "INSS de R$ 9,99 dispensado"));
}

// A withholding rule is found and reported for a natural person but not applied. An amount the
// user decides is respected, with a warning.
TEST_F(SuggestionTest, NaturalPersonIgnoresWithholdingRule) {
    TNFSeRegraRetencaoDB regra = TNFSeRegraRetencaoDB::Empty();
    regra.MunicipioEmissor = kEmissor;
    regra.DtInicioVigencia = EncodeDate(2000, 1, 1);
    regra.ReterIRRF = true;
    regra.AliquotaIRRF = C(1.5);
    const int id = TNFSeRegraRetencaoRepository(&db).Inserir(regra);
    const auto r = Sugerir(pf, 1000);
    EXPECT_TRUE(r.TemRegraRetencao);
    EXPECT_EQ(r.Retencao(RF::rfIRRF).Valor, Currency());
    EXPECT_TRUE(Tem(r, N::anInfo, "valor_pis", "Regra de retencao #" + std::to_string(id) + " ignorada: tomador pessoa"));
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    d.DefinirRetencao(RF::rfIRRF, C(15));
    const auto decidido = Sugerir(pf, 1000, {}, d);
    EXPECT_TRUE(Tem(decidido, N::anAviso, "valor_pis", "Tomador pessoa fisica normalmente nao retem"));
    EXPECT_EQ(decidido.Tributacao.Retencoes[RF::rfIRRF], C(15));
}

// For a Simples issuer the rate goes into the DPS only when the ISS is withheld. It is then
// checked: 1.5% is below the 2% minimum and warns, and zero is an error that blocks the note.
TEST_F(SuggestionTest, SimplesNationalRateInDps) {
    cfg.OptanteSimplesNacional = true;
    const auto semRetencao = Sugerir(pj, 1000);
    EXPECT_FALSE(semRetencao.AliquotaEnviadaNaDPS);
    EXPECT_TRUE(Tem(semRetencao, N::anInfo, "aliq_iss", "Emitente do Simples Nacional sem retencao"));
    EXPECT_EQ(semRetencao.CSTPisCofins.Valor, "");
    serv.ISSRetido = true;
    cfg.AliquotaISS = C(1.5);
    const auto baixa = Sugerir(pj, 1000);
    EXPECT_TRUE(baixa.AliquotaEnviadaNaDPS);
    EXPECT_TRUE(Tem(baixa, N::anAviso, "aliq_iss", "Aliquota de 1,50% abaixo do minimo de 2%"));
    cfg.AliquotaISS = Currency();
    const auto zero = Sugerir(pj, 1000);
    EXPECT_TRUE(Tem(zero, N::anErro, "aliq_iss", "Informe a aliquota do ISS."));
    EXPECT_FALSE(zero.PodeTransmitir);
}

// The base is 1000 less the 100 discount and 100 of deductions, 800, then reduced by 40% to 480;
// 5% of that is 24. The net value is 1000 - 100 - 24 = 876, since deductions lower the base but
// not what is paid.
TEST_F(SuggestionTest, BaseIssAndNetValue) {
    TNFSeNotaDecisoes d = TNFSeNotaDecisoes::Nova();
    d.TemValorDeducoes = true;
    d.ValorDeducoes = C(100);
    d.TemNumBeneficio = true;
    // The benefit number begins with the issuer's municipality, 5208707; one that begins with
    // another code is warned about below.
    d.NumBeneficio = "52087070100012";
    d.TemBMReducaoBCPercentual = true;
    d.BMReducaoBCPercentual = C(40);
    d.TemAliquotaISS = true;
    d.AliquotaISS = C(5);
    d.ISSRetido = 1;
    cfg.IdNFSeConfig = TNFSeConfigRepository(&db).Salvar(cfg);
    TNFSeServicoRepository(&db).SalvarMapeamentoFiscal(serv);
    TNFSeSugestaoEntrada e = TNFSeSugestaoEntrada::Empty();
    e.IdParticipante = pj;
    e.IdOSServicos = kServico;
    e.ValorServicos = C(1000);
    e.DescontoIncondicionado = C(100);
    e.Decisoes = d;
    const auto r = TNFSeSugestaoService(&db).Sugerir(e);
    EXPECT_EQ(r.BaseCalculo, C(480));
    EXPECT_EQ(r.ValorISS, C(24));
    EXPECT_EQ(r.ValorLiquido, C(876));
    EXPECT_EQ(r.Tributacao.ResponsavelRetencao, 1);
    EXPECT_TRUE(r.Tributacao.ISSRetido);

    d.NumBeneficio = "35503080100012";  // another municipality's benefit
    e.Decisoes = d;
    EXPECT_TRUE(Tem(TNFSeSugestaoService(&db).Sugerir(e), N::anAviso, "num_beneficio", "O beneficio 35503080100012"));
    d.TemNumBeneficio = false;  // a reduction without a benefit number is dropped
    e.Decisoes = d;
    EXPECT_EQ(TNFSeSugestaoService(&db).Sugerir(e).BaseCalculo, C(800));
}

TEST_F(SuggestionTest, IbsCbsAndEventChecks) {
    serv.IBSCBSCST = "200";
    serv.IBSCBSClassTrib = "000001";
    serv.IBSCBSNBS = "114021000";
    serv.IBSCBSIndOp = "100301";
    // Class 000001 goes with CST 000, so pairing it with 200 is an error.
    EXPECT_TRUE(Tem(Sugerir(pj, 1000), N::anErro, "ibscbs_cst", "CST 200 incompativel com o cClassTrib 000001"));

    // Replacing the whole record also clears the IBS/CBS codes set above, which is why the missing
    // classification is reported next. Item 12 additionally demands event data, and its absence is
    // an error.
    serv = TNFSeServicoCatalogoDB::Empty();
    serv.IdOSServicos = kServico;
    serv.ItemListaServico = "12.01";
    serv.Ativo = true;
    const auto evento = Sugerir(pj, 1000);
    EXPECT_TRUE(evento.ExigeEvento);
    EXPECT_TRUE(Tem(evento, N::anErro, "evento_nome", "Servico do item 12 (eventos): informe o nome"));
    EXPECT_TRUE(Tem(evento, N::anInfo, "ibscbs_class_trib", "Sem classificacao IBS/CBS"));
}

// The official table is used only when it gives a single answer for the item. The NBS code is
// stored with dots and suggested without them.
TEST_F(SuggestionTest, OfficialTableWithTwoCombinations) {
    Exec("INSERT INTO NFSE_TAB_CORRELACAO_META (ID_META) VALUES (1)");
    Exec("INSERT INTO NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB, C_ITEM_LC116, C_NBS, C_CINDOP, C_CCLASSTRIB) VALUES "
         "(1, '17.01', '1.1402.10.00', '100301', '000001')");
    const auto uma = Sugerir(pj, 1000);
    EXPECT_EQ(uma.IBSCBSClassTrib.Valor, "000001");
    EXPECT_EQ(uma.IBSCBSCST.Valor, "000");
    EXPECT_EQ(uma.IBSCBSNBS.Valor, "114021000");
    EXPECT_EQ(uma.IBSCBSClassTrib.Origem, "tabela_oficial");
    EXPECT_FALSE(uma.TemAlerta("ibscbs_class_trib", N::anAviso)) << uma.TextoAlertas();
    // This row differs from the first only in the NBS code, yet that is enough to make the match
    // ambiguous, so nothing is suggested and the user is told why.
    Exec("INSERT INTO NFSE_TAB_CLASSTRIB (ID_TAB_CLASSTRIB, C_ITEM_LC116, C_NBS, C_CINDOP, C_CCLASSTRIB) VALUES "
         "(2, '17.01', '1.1402.20.00', '100301', '000001')");
    const auto duas = Sugerir(pj, 1000);
    EXPECT_TRUE(Tem(duas, N::anInfo, "ibscbs_class_trib", "O item LC116 17.01 tem mais de uma classificacao"));
    EXPECT_TRUE(Tem(duas, N::anInfo, "ibscbs_class_trib", "Sem classificacao IBS/CBS"));
}

}  // namespace
}  // namespace talvane
