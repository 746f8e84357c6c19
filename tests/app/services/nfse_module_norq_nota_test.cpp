// The configuration and the document as the engine holds them at the moment of the emission, for the
// cases of the note and the configuration that change what the engine is given.
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

// Runs Emitir up to the point where the engine would send, then hands the filled component to the
// test. Nothing is emitted, so the checks concern what the adapter wrote into the engine and not
// what the environment answers.
class AdaptadorNorqDocumento : public AdaptadorNorq {
protected:
    // Emits with the engine's emission replaced by a look at the filled component.
    void Olhar(const TNFSeConfig& c, const TNFSeNota& n, const std::function<void(TNorqNFSeX&)>& olhar) {
        // Without this flag, an Emitir that refuses the note before reaching the emission would
        // skip olhar and its checks, and the test would pass with nothing verified. The code and
        // message of the result then tell why it stopped.
        bool visto = false;
        // Holds references to visto and olhar, so it serves the Emitir call below and no later
        // one; each Olhar installs its own.
        modulo->EmissaoSimulada = [&](TNorqNFSeX& comp) {
            olhar(comp);
            visto = true;
        };
        const auto r = contrato->Emitir(c, n);
        ASSERT_TRUE(visto) << r.CodigoErro << " " << r.Mensagem;
    }
    void OlharNota(const TNFSeNota& n, const std::function<void(const TNFSe&)>& olhar) {
        Olhar(config, n, [&](TNorqNFSeX& comp) {
            // ASSERT returns from this lambda alone, so visto still becomes true and the test goes
            // on; what it prevents is reading index 0 of an empty list.
            ASSERT_EQ(comp.NotasFiscais().Count(), 1);
            olhar(comp.NotasFiscais()[0].NFSe());
        });
    }
};

TEST_F(AdaptadorNorqDocumento, ConfigurationAsTheEngineHoldsIt) {
    struct Caso {
        std::string versao;
        int ambiente;
        TLayoutNFSe layout;
        TNorqTipoAmbiente tipo;
    };
    // Blanks around the version are ignored, so " 1.00 " selects the v1 layout, while the unlisted
    // "1.0" and the empty version end at v101. Environment 1 gives production; 0, like 2, gives
    // homologation, so an unset value does not reach production.
    for (const auto& caso : std::vector<Caso>{{" 1.00 ", 1, TLayoutNFSe::lnfsPadraoNacionalv1, TNorqTipoAmbiente::taProducao},
                                              {"1.01", 2, TLayoutNFSe::lnfsPadraoNacionalv101, TNorqTipoAmbiente::taHomologacao},
                                              {"1.0", 0, TLayoutNFSe::lnfsPadraoNacionalv101, TNorqTipoAmbiente::taHomologacao},
                                              {"", 2, TLayoutNFSe::lnfsPadraoNacionalv101, TNorqTipoAmbiente::taHomologacao}}) {
        // A fresh copy for each case, so that no version or environment carries over to the next.
        TNFSeConfig c = config;
        c.VersaoDF = caso.versao;
        c.Ambiente = caso.ambiente;
        Olhar(c, nota, [&](TNorqNFSeX& comp) {
            auto& cfg = comp.Configuracoes();
            EXPECT_EQ(cfg.Geral().LayoutNFSe(), caso.layout) << caso.versao;
            EXPECT_EQ(cfg.WebServices().Ambiente(), caso.tipo) << caso.ambiente;
            EXPECT_EQ(cfg.Geral().CodigoMunicipio(), 4106902);
            EXPECT_NE(comp.Provider(), nullptr);
            EXPECT_FALSE(cfg.Geral().ConsultaLoteAposEnvio());
            EXPECT_EQ(cfg.Geral().Emitente().CNPJ, "11222333000181");
            EXPECT_EQ(cfg.Geral().Emitente().InscMun, "1234567");
            EXPECT_EQ(cfg.WebServices().UF(), "PR");
            EXPECT_EQ(cfg.WebServices().SSLType(), TSSLType::LT_TLSv1_2);
            // Config() assigns no retry count or intervals, whereas the 60000 of TimeOut is the
            // value it does assign.
            EXPECT_EQ(cfg.WebServices().Tentativas(), 5);
            EXPECT_EQ(cfg.WebServices().IntervaloTentativas(), 3000u);
            EXPECT_EQ(cfg.WebServices().AguardarConsultaRet(), 3000u);
            EXPECT_EQ(cfg.WebServices().TimeOut(), 60000);
            EXPECT_TRUE(cfg.Arquivos().NomeLongoNFSe());
            // The adapter ends the directory with a slash: Config() gives ".../xml" and the engine
            // holds ".../xml/", the same for both paths.
            EXPECT_EQ(cfg.Arquivos().PathSalvar(), (pasta / "xml").string() + "/");
            EXPECT_EQ(cfg.Arquivos().PathNFSe(), (pasta / "xml").string() + "/");
            EXPECT_TRUE(cfg.Certificados().VerificarValidade());
            // The cast proves which DANFSE class is attached; the ASSERT must come before
            // TipoDANFSE is read, since a failed cast yields null.
            auto* danfse = dynamic_cast<TNorqNFSeXDANFSeFPDF*>(comp.DANFSE());
            ASSERT_NE(danfse, nullptr);
            EXPECT_EQ(danfse->TipoDANFSE, TTipoDANFSE::tpPadraoNacional);
        });
    }
    // The municipal registration reaches the engine's issuer also when the DPS omits it.
    TNFSeConfig c = config;
    c.OmitirIMNaDPS = true;
    Olhar(c, nota, [&](TNorqNFSeX& comp) {
        EXPECT_EQ(comp.Configuracoes().Geral().Emitente().InscMun, "1234567");
        EXPECT_EQ(comp.NotasFiscais()[0].NFSe().Prestador.IdentificacaoPrestador.InscricaoMunicipal, "");
    });
}

TEST_F(AdaptadorNorqDocumento, ServiceItemRateAndTaxation) {
    struct Caso {
        const char* item;
        const char* esperado;
    };
    // Dots are dropped and a four-digit item gets "01" appended: "1401" and "14.01.01" both become
    // 140101. Five digits fit neither form and give an empty item, although the note's
    // CodigoServico still holds 01.01.01.
    for (const auto& caso : std::vector<Caso>{{"1401", "140101"}, {"14.01.01", "140101"}, {"14011", ""}}) {
        TNFSeNota n = nota;
        n.Servico.ItemListaServico = caso.item;
        OlharNota(n, [&](const TNFSe& d) { EXPECT_EQ(d.Servico.ItemListaServico, caso.esperado) << caso.item; });
    }

    // The rate goes only to a Simples Nacional optant withholding ISS under exigibility 0 or 7.
    struct Taxa {
        int exigibilidade;
        bool optante, retido;
        bool comAliquota;
        TtribISSQN trib;
    };
    // Row by row, one condition changes: the second drops the optant, the fourth has exigibility
    // 2, which stays a taxable operation yet loses the rate. Exigibility 1 becomes non-incidence
    // and 3 an export.
    for (const auto& t : std::vector<Taxa>{{0, true, true, true, TtribISSQN::tiOperacaoTributavel},
                                           {0, false, true, false, TtribISSQN::tiOperacaoTributavel},
                                           {7, true, true, true, TtribISSQN::tiOperacaoTributavel},
                                           {2, true, true, false, TtribISSQN::tiOperacaoTributavel},
                                           {1, true, true, false, TtribISSQN::tiNaoIncidencia},
                                           {3, true, false, false, TtribISSQN::tiExportacao}}) {
        TNFSeNota n = nota;
        n.Servico.ExigibilidadeISS = t.exigibilidade;
        n.OptanteSimplesNacional = t.optante;
        n.Servico.ISSRetido = t.retido;
        // Set in all rows on purpose of the check below: 105 must arrive for the export,
        // exigibility 3, and be 0 for the others.
        n.Servico.PaisResultado = 105;
        n.Servico.IBSCBSNBS = "1.1503.10.00";  // an export names its NBS
        OlharNota(n, [&](const TNFSe& d) {
            const auto& v = d.Servico.Valores;
            EXPECT_DOUBLE_EQ(v.Aliquota, t.comAliquota ? 5.0 : 0.0) << t.exigibilidade;
            EXPECT_DOUBLE_EQ(v.tribMun.pAliq, t.comAliquota ? 5.0 : 0.0) << t.exigibilidade;
            EXPECT_EQ(v.tribMun.tribISSQN, t.trib) << t.exigibilidade;
            // The withholding follows ISSRetido by itself: with exigibility 2 the note is still
            // marked as withheld by the taker although its rate is 0.
            EXPECT_EQ(v.IssRetido, t.retido ? TnfseSituacaoTributaria::stRetencao : TnfseSituacaoTributaria::stNormal);
            EXPECT_EQ(v.tribMun.tpRetISSQN, t.retido ? TtpRetISSQN::trRetidoPeloTomador : TtpRetISSQN::trNaoRetido);
            EXPECT_EQ(v.tribMun.cPaisResult, t.exigibilidade == 3 ? 105 : 0);
        });
    }

    // Suspension, benefit, federal taxes and the IBS/CBS group.
    TNFSeNota n = nota;
    n.Servico.ExigibilidadeISS = 6;
    // Punctuation is dropped and the digits are filled with zeros on the left: "12/345" ends in
    // 12345. The benefit below also keeps its digits alone, "BM-77" becoming 77.
    n.Servico.NumProcessoSuspensao = "12/345";
    n.Servico.NumBeneficioMunicipal = "BM-77";
    n.Servico.BMReducaoBCPercentual = Currency::FromRaw(100000);
    n.Servico.CSTPisCofins = "01";
    n.Servico.ValorPis = Currency::FromRaw(98000);  // 0,70 % of 1.400,00
    n.Servico.ValorCsll = Currency::FromRaw(150000);
    n.Servico.ValorInss = Currency::FromRaw(1650000);
    // 100.00 off the 1,500.00 of the service leaves the 1,400.00 used for the PIS above.
    n.Servico.ValorDeducoes = Currency::FromRaw(1000000);
    n.Servico.IBSCBSCST = "000";
    n.Servico.IBSCBSClassTrib = "000001";
    n.Servico.IBSCBSNBS = "1.1501.30.00";
    OlharNota(n, [&](const TNFSe& d) {
        const auto& v = d.Servico.Valores;
        EXPECT_EQ(v.tribMun.tpSusp, TtpSusp::tsProcessoAdm);
        EXPECT_EQ(v.tribMun.nProcesso, "000000000000000000000000012345");
        EXPECT_EQ(v.tribMun.nBM, "77");
        EXPECT_DOUBLE_EQ(v.tribMun.pRedBCBM, 10.0);
        EXPECT_EQ(v.tribFed.CST, TCST::cst01);
        // The note states no own debit: no base, rates nor vPis; the withheld PIS and CSLL are vRetCSLL.
        EXPECT_DOUBLE_EQ(v.tribFed.vBCPisCofins, 0);
        EXPECT_DOUBLE_EQ(v.tribFed.pAliqPis, 0);
        // The retention type follows from which amounts are present: PIS and CSLL are filled in
        // and no COFINS is given.
        EXPECT_EQ(v.tribFed.tpRetPisCofins, TtpRetPisCofins::trPisCsllRetidoCofinsNaoRetido);
        EXPECT_DOUBLE_EQ(v.tribFed.vRetCP, 165.0);
        // Withholdings are no estimate of the tax burden: the approximate taxes are the service's.
        EXPECT_EQ(v.totTrib.indTotTrib, TindTotTrib::indSim);
        EXPECT_DOUBLE_EQ(v.totTrib.pTotTribFed, 13.45);
        EXPECT_DOUBLE_EQ(v.totTrib.vTotTribFed, 0);
        EXPECT_DOUBLE_EQ(v.tribFed.vPis, 0);
        EXPECT_DOUBLE_EQ(v.ValorPis, 0);
        // PIS 9.80 plus CSLL 15.00 makes 24.80, held in both CSLL fields, while the two PIS fields
        // stay 0 so that the amount is not stated twice.
        EXPECT_DOUBLE_EQ(v.tribFed.vRetCSLL, 24.8);
        EXPECT_DOUBLE_EQ(v.ValorCsll, 24.8);
        EXPECT_EQ(d.IBSCBS.valores.trib.gIBSCBS.CST, TCSTIBSCBS::cst000);
        EXPECT_EQ(d.IBSCBS.valores.trib.gIBSCBS.cClassTrib, "000001");
        EXPECT_EQ(d.Servico.CodigoNBS, "115013000");
        EXPECT_EQ(d.Servico.Discriminacao, "Desenvolvimento de sistema\nParcela 1 de 3");
        EXPECT_EQ(d.IdentificacaoRps.Serie, "1");
        EXPECT_EQ(d.Tomador.Endereco.UF, "SP");
        EXPECT_EQ(d.Tomador.Endereco.CEP, "01310200");
        EXPECT_EQ(d.Tomador.IdentificacaoTomador.CpfCnpj, "11444777000161");
    });

    // A MEI (which has no deduction nor benefit) goes as opSimpNac, with no special regime.
    TNFSeNota mei = nota;
    // The test changes nothing else in the note: regime 5 alone must turn into osnOptanteMEI, and
    // it is not passed on as a special regime.
    mei.RegimeEspecialTributacao = 5;
    OlharNota(mei, [&](const TNFSe& d) {
        EXPECT_EQ(d.RegimeEspecialTributacao, TnfseRegimeEspecialTributacao::retNenhum) << "MEI is opSimpNac";
        EXPECT_EQ(d.OptanteSN, TOptanteSN::osnOptanteMEI);
    });
}

TEST_F(AdaptadorNorqDocumento, ForeignTakerTradeAndPlaceOfService) {
    TNFSeNota n = nota;
    // The note keeps its domestic CNPJ and municipality code from Nota(); the checks below show
    // that both are left out for a taker abroad, whereas the CEP is not.
    n.Tomador.Exterior = true;
    n.Tomador.CodigoPais = 249;
    n.Tomador.MotivoNaoNIF = 2;
    n.Tomador.CidadeExterior = " Lisboa ";
    n.Servico.ComExtInformar = true;
    // ComExtInformar alone does not fill the group. The link 9 set below stays out while the
    // currency is 0, and arrives as vpDesconhecido in the second look, where the currency is 978.
    n.Servico.ComExtMoeda = 0;
    n.Servico.ComExtVinculo = 9;
    // With no digits to read, the municipality of incidence falls back to the company's 4106902
    // from the configuration.
    n.Servico.CodigoMunicipioPrestacao = "x";
    OlharNota(n, [&](const TNFSe& d) {
        EXPECT_EQ(d.Tomador.TomadorExterior, TnfseSimNao::snSim);
        EXPECT_EQ(d.Tomador.IdentificacaoTomador.CpfCnpj, "");
        EXPECT_EQ(d.Tomador.IdentificacaoTomador.cNaoNIF, TNaoNIF::tnnNaoExigencia);
        EXPECT_EQ(d.Tomador.Endereco.CodigoPais, 249);
        EXPECT_EQ(d.Tomador.Endereco.CodigoMunicipio, "");
        EXPECT_EQ(d.Tomador.Endereco.xMunicipio, "Lisboa");
        EXPECT_EQ(d.Tomador.Endereco.CEP, "01310200") << "the domestic value stays when none is given";
        EXPECT_EQ(d.Servico.comExt.vincPrest, TvincPrest{}) << "currency 0: the group is not set";
        EXPECT_EQ(d.Servico.MunicipioIncidencia, 4106902);
        EXPECT_EQ(d.Servico.CodigoMunicipio, "") << "a place of service without digits is left untouched";
    });
    // Continues with the same note, so the foreign taker and link 9 still hold and the changes
    // below are what makes the results differ.
    n.Servico.ComExtMoeda = 978;
    n.Servico.ComExtMecTomador = 26;
    n.Tomador.NIF = " PT123 ";
    n.Servico.CodigoMunicipioPrestacao = "3550308";
    OlharNota(n, [&](const TNFSe& d) {
        EXPECT_EQ(d.Tomador.IdentificacaoTomador.Nif, "PT123");
        EXPECT_EQ(d.Servico.comExt.vincPrest, TvincPrest::vpDesconhecido);
        EXPECT_EQ(d.Servico.comExt.mecAFComexT, TmecAFComexT::matsZPE);
        EXPECT_EQ(d.Servico.comExt.tpMoeda, 978);
        // One place of service feeds three fields, two as numbers and one as text; compare the "x"
        // case, which filled the incidence alone from the company.
        EXPECT_EQ(d.Servico.MunicipioIncidencia, 3550308);
        EXPECT_EQ(d.Servico.CodigoMunicipioLocalPrestacao, 3550308);
        EXPECT_EQ(d.Servico.CodigoMunicipio, "3550308");
    });
}

// The alphanumeric CNPJ of the company, the taker and the intermediary reaches the DPS as typed, its
// lower-case letters in upper case and the mask dropped, and names the DPS; a CPF stays a CPF.
TEST_F(AdaptadorNorqDocumento, AlphanumericCnpjsReachTheDpsAsTyped) {
    TNFSeConfig c = config;
    c.CNPJ = "12.ABC.345/01DE-35";
    c.CertificadoCaminho = testsupport::TestPki::Get().Alphanumeric().pfx.string();
    TNFSeNota n = nota;
    n.Tomador.CPFCNPJ = "ab.222.333/0001-36";
    n.Intermediario.RazaoSocial = "Intermediaria Ltda";
    // Already in the final form, 14 characters without mask, so it must pass through unchanged,
    // next to the masked lower-case one of the taker.
    n.Intermediario.CPFCNPJ = "A1B2C3D4E5F668";
    Olhar(c, n, [&](TNorqNFSeX& comp) {
        EXPECT_EQ(comp.Configuracoes().Geral().Emitente().CNPJ, "12ABC34501DE35");
        TNotaFiscal& nf = comp.NotasFiscais()[0];
        EXPECT_EQ(nf.NFSe().Prestador.IdentificacaoPrestador.CpfCnpj, "12ABC34501DE35");
        EXPECT_EQ(nf.NFSe().Tomador.IdentificacaoTomador.CpfCnpj, "AB222333000136");
        EXPECT_EQ(nf.NFSe().Intermediario.Identificacao.CpfCnpj, "A1B2C3D4E5F668");
        const std::string xml = nf.GerarXML();
        // The literals join into one string, split here by part: DPS with municipality 4106902 and
        // a 2, the CNPJ, series 1 padded to 00001 and RPS 42 padded with zeros. The letters of the
        // CNPJ must survive in the identifier as well as in the tags below.
        EXPECT_NE(xml.find("Id=\"DPS41069022" "12ABC34501DE35" "00001" "000000000000042\""), std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<prest><CNPJ>12ABC34501DE35</CNPJ>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<toma><CNPJ>AB222333000136</CNPJ>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<interm><CNPJ>A1B2C3D4E5F668</CNPJ>"), std::string::npos) << xml;
        // Read after GerarXML, so it also covers the generation: the letters in the three CNPJs
        // raise no alert.
        EXPECT_EQ(nf.Alertas(), "");
    });
    // The company in c keeps its alphanumeric CNPJ; only the taker changes. Once the mask is off,
    // 529.982.247-25 has 11 digits and must go under the CPF tag, not the CNPJ one.
    n.Tomador.CPFCNPJ = "529.982.247-25";
    Olhar(c, n, [&](TNorqNFSeX& comp) {
        const std::string xml = comp.NotasFiscais()[0].GerarXML();
        EXPECT_NE(xml.find("<toma><CPF>52998224725</CPF>"), std::string::npos) << xml;
    });
}

}  // namespace
}  // namespace talvane::testes
