// The DANFSe of a note that the loopback national environment issued adds up: read back from the PDF
// by an independent extractor (poppler's pdftotext), its net value is the service value less the
// discounts and the withholdings it prints, and those are the NFS-e's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/emissao_os_service.h"
#include "app/services/sugestao_service.h"
#include "app/services/test_seed.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/app/services/nfse_module_norq_fixture.h"

namespace talvane::testes {
namespace {

// The PDF's text lines in content order.
std::vector<std::string> LinhasDoPdf(const std::vector<std::uint8_t>& pdf, const fs::path& pasta) {
    const std::string arquivo = (pasta / "danfse.pdf").string();
    std::ofstream(arquivo, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()),
                                                   static_cast<std::streamsize>(pdf.size()));
    const std::string cmd = "pdftotext -q -enc UTF-8 -raw '" + arquivo + "' - 2>&1";
    std::string saida;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << saida;
    }
    std::vector<std::string> linhas;
    std::istringstream in(saida);
    for (std::string l; std::getline(in, l);) linhas.push_back(l);
    return linhas;
}

// The amount printed under a label ("1.234,56" read as cents), -1 when the label is missing, 0 for "-".
long long ValorSob(const std::vector<std::string>& linhas, const std::string& rotulo) {
    for (std::size_t i = 0; i + 1 < linhas.size(); ++i) {
        if (linhas[i] != rotulo) continue;
        const std::string& v = linhas[i + 1];
        if (v == "-") return 0;
        long long c = 0;
        bool digito = false;
        for (char ch : v)
            if (ch >= '0' && ch <= '9') {
                c = c * 10 + (ch - '0');
                digito = true;
            } else if (ch != '.' && ch != ',') {
                return -2;
            }
        return digito ? c : -2;
    }
    return -1;
}

long long CentavosDoXml(const std::string& xml, const std::string& tag) {
    const std::size_t i = xml.find("<" + tag + ">");
    if (i == std::string::npos) return 0;
    const std::size_t a = i + tag.size() + 2;
    const std::string v = xml.substr(a, xml.find('<', a) - a);
    long long c = 0;
    for (char ch : v)
        if (ch >= '0' && ch <= '9') c = c * 10 + (ch - '0');
    return c;
}

TEST_F(AdaptadorNorq, TheDanfseOfAnIssuedNoteWithWithholdingsAddsUp) {
    auto& s = nota.Servico;
    s.ValorServicos = Currency::FromRaw(125000000);  // 12.500,00
    s.DescontoIncondicionado = Currency::FromRaw(5000000);
    s.DescontoCondicionado = Currency::FromRaw(2500000);
    s.CSTPisCofins = "01";
    s.AliquotaPis = Currency::FromRaw(6500);
    s.AliquotaCofins = Currency::FromRaw(30000);
    s.ValorPis = Currency::FromRaw(780000);     // 78,00
    s.ValorCofins = Currency::FromRaw(3600000);  // 360,00
    s.ValorCsll = Currency::FromRaw(1200000);    // 120,00
    s.ValorIr = Currency::FromRaw(1800000);      // 180,00
    s.ValorInss = Currency::FromRaw(13200000);   // 1.320,00
    s.ISSRetido = true;
    s.ResponsavelRetencao = 1;
    const TNFSeResultadoEmissao r = contrato->Emitir(config, nota);
    ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
    ASSERT_GT(r.PdfBinario.size(), 5u);

    // The NFS-e: the ISS at the municipality's published rate on the base, every withholding counted.
    const std::string& nfse = r.XmlRetorno;
    const long long vServ = 1250000, descIncond = 50000, descCond = 25000;
    const long long vBC = vServ - descIncond;
    const long long vISSQN = vBC * 2 / 100;  // 2% published by the municipality
    EXPECT_EQ(CentavosDoXml(nfse, "vBC"), vBC) << nfse;
    EXPECT_EQ(CentavosDoXml(nfse, "pAliqAplic"), 200);
    EXPECT_EQ(CentavosDoXml(nfse, "vISSQN"), vISSQN);
    const long long retencoes = 7800 + 36000 + 12000 + 18000 + 132000 + vISSQN;
    EXPECT_EQ(CentavosDoXml(nfse, "vTotalRet"), retencoes);
    EXPECT_EQ(CentavosDoXml(nfse, "vLiq"), vServ - descIncond - descCond - retencoes);

    // The DANFSe prints those values, and they add up.
    const auto linhas = LinhasDoPdf(r.PdfBinario, pasta);
    const long long servico = ValorSob(linhas, "Valor da Operação / Serviço");
    const long long incondicionado = ValorSob(linhas, "Desconto Incondicionado");
    const long long condicionado = ValorSob(linhas, "Desconto Condicionado");
    const long long retido = ValorSob(linhas, "Total das Retenções (ISSQN / Federais)");
    const long long liquido = ValorSob(linhas, "Valor Líquido da NFS-e");
    std::string texto;
    for (const auto& l : linhas) texto += l + "\n";
    EXPECT_EQ(servico, vServ) << texto;
    EXPECT_EQ(incondicionado, descIncond) << texto;
    EXPECT_EQ(condicionado, descCond) << texto;
    EXPECT_EQ(retido, retencoes) << texto;
    EXPECT_EQ(liquido, servico - incondicionado - condicionado - retido) << texto;
    EXPECT_EQ(ValorSob(linhas, "ISSQN Apurado"), vISSQN) << texto;
    EXPECT_EQ(ValorSob(linhas, "BC ISSQN"), vBC) << texto;
}

// A user's order from an empty database, the company withholding federal taxes by its fiscal
// settings: the net value the review shows is the one the environment's NFS-e states and the DANFSe
// prints, every withholding counted.
class EstradaRetencoes : public talvane::testing::RepoTest {
protected:
    void SetUp() override {
        RepoTest::SetUp();
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        const std::string lista = tmp.File("NorqNFSeXServicos.ini");
        WriteFileText(lista, peer.ListaMunicipiosIni());
        modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());

        TEmpresaDB empresa;
        empresa.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        empresa.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        empresa.InscricaoMunicipal = "1234567";
        empresa.CodigoMunicipio = "4106902";
        empresa.UF = "PR";
        empresa.Cidade = "CURITIBA";
        TEmpresaRepository(&db).Salvar(empresa);

        idOS = CriarOSTeste(&db);  // "Criar OS teste": the default settings and a service of 250,00
        TNFSeConfigDB c;
        ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(c));
        c.Config.CNPJ = testsupport::TestPki::kCnpjEmpresa;
        c.Config.RazaoSocial = testsupport::TestPki::kRazaoEmpresa;
        c.Config.IM = "1234567";
        c.Config.CodigoMunicipio = "4106902";
        c.Config.UF = "PR";
        c.Config.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
        c.Config.CertificadoSenha = testsupport::TestPki::kSenha;
        c.Config.DiretorioXml = tmp.File("xml");
        c.Config.DiretorioPdf = tmp.File("pdf");
        c.Config.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        c.Config.Timeout = 60000;
        c.RetemFederais = true;  // PIS 0,65 %, COFINS 3 %, CSLL 1 %, IRRF 1,5 %: the settings' rates
        TNFSeConfigRepository(&db).Salvar(c);
    }
    void TearDown() override {
        peer.Parar();
        SetTimeZoneSettings(fuso_);
        RepoTest::TearDown();
    }

    testsupport::NationalEnvPeer peer;
    std::shared_ptr<TModuloNorqTeste> modulo;
    int idOS = 0;
    TTimeZoneSettings fuso_;
};

TEST_F(EstradaRetencoes, TheReviewTheNFSeAndTheDanfseStateTheSameNetValue) {
    // What the review shows: PIS 1,62 (0,65 % of 250,00 is 1,625, ties to even), COFINS 7,50, CSLL
    // 2,50; the IRRF of 3,75 is dispensed.
    // The decisions of a review in which nothing was changed.
    const TNFSeNotaDecisoes decisoes = TNFSeNotaDecisoes::Nova();
    const TNFSeSugestaoResultado revisao = TNFSeSugestaoService(&db).SugerirParaOS(idOS, decisoes, false);
    ASSERT_TRUE(revisao.PodeTransmitir) << revisao.TextoAlertas();
    EXPECT_EQ(revisao.ValorLiquido, Currency::FromRaw(2383800)) << revisao.TextoAlertas();

    const TNFSeEmissaoOSResultado r = TNFSeEmissaoOSService(&db, modulo).EmitirOS(idOS, decisoes);
    ASSERT_TRUE(r.Resultado.Sucesso) << r.Resultado.CodigoErro << " " << r.Resultado.Mensagem;
    ASSERT_EQ(peer.Emitidas().size(), 1u);
    const std::string dps = peer.Emitidas()[0].DpsXml;
    EXPECT_EQ(CentavosDoXml(dps, "vRetCSLL"), 1162) << dps;
    EXPECT_EQ(dps.find("<vPis>"), std::string::npos) << "no own debit on the order road: " << dps;
    EXPECT_NE(dps.find("<tpRetPisCofins>3</tpRetPisCofins>"), std::string::npos) << dps;

    const std::string& nfse = r.Resultado.XmlRetorno;
    const long long liquido = revisao.ValorLiquido.Raw() / 100;
    EXPECT_EQ(CentavosDoXml(nfse, "vTotalRet"), 1162) << nfse;
    EXPECT_EQ(CentavosDoXml(nfse, "vLiq"), liquido) << nfse;

    const auto linhas = LinhasDoPdf(r.Resultado.PdfBinario, tmp.Path());
    std::string texto;
    for (const auto& l : linhas) texto += l + "\n";
    EXPECT_EQ(ValorSob(linhas, "Valor Líquido da NFS-e"), liquido) << texto;
    EXPECT_EQ(ValorSob(linhas, "Contribuições Sociais - Retidas"), 1162) << texto;
    EXPECT_EQ(ValorSob(linhas, "Total das Retenções (ISSQN / Federais)"), 1162) << texto;
}

}  // namespace
}  // namespace talvane::testes
