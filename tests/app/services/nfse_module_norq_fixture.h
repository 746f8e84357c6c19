// The engine adapter against the loopback national environment: a module that points each engine
// component at the peer (municipality list, test CA) and a configuration and note that the peer
// accepts. Tests reach the adapter only through INFSeModule.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include "app/services/nfse_module_norq.h"
#include "platform/datetime.h"
#include "tests/support/national_env_peer.h"
#include "tests/support/test_pki.h"

namespace talvane::testes {

namespace fs = std::filesystem;

// Overrides two hooks of the real adapter, so a call through INFSeModule still runs the adapter's
// own code around them. EmissaoSimulada and SemFusoFixo are read when a hook runs, so a test sets
// them before the call they should affect.
class TModuloNorqTeste : public TNFSeModuleNorq {
public:
    TModuloNorqTeste(std::string lista, std::string ca) : FLista(std::move(lista)), FCa(std::move(ca)) {}
    // When set, replaces the engine's emission (answers the environment cannot be made to give).
    std::function<void(TNorqNFSeX&)> EmissaoSimulada;
    // Leaves the engine's time zone as the adapter sets it.
    bool SemFusoFixo = false;

    // An XML document read by the document list of a component configured as for a call.
    void LerDocumento(const TNFSeConfig& cfg, const std::string& xml, const std::function<void(const TNFSe&)>& olhar) {
        auto c = CriarComponente();
        ConfigurarComponente(cfg, c->NFSe());
        // ASSERT leaves LerDocumento, not the test that called it: if the XML does not load or
        // holds other than one document, olhar is not run and the caller goes on with a failure
        // recorded. The count also guards index 0 below.
        ASSERT_TRUE(c->NFSe().NotasFiscais().LoadFromString(xml));
        ASSERT_EQ(c->NFSe().NotasFiscais().Count(), 1);
        olhar(c->NFSe().NotasFiscais()[0].NFSe());
    }

protected:
    void PrepararComponente(TNorqNFSeX& c) override {
        c.Configuracoes().Arquivos().SetIniServicos(FLista);
        c.SSL().SetCABundle(FCa);
        if (!SemFusoFixo) c.Configuracoes().WebServices().TimeZoneConf() = {TTimeZoneMode::tzFixo, "-03:00"};
    }
    void ExecutarEmissao(TNorqNFSeX& c, const std::string& lote) override {
        // An empty std::function is false, so by default the engine's own emission runs. The base
        // class is named in that branch because a plain ExecutarEmissao would call this override
        // again without end.
        if (EmissaoSimulada)
            EmissaoSimulada(c);
        else
            TNFSeModuleNorq::ExecutarEmissao(c, lote);
    }

private:
    std::string FLista, FCa;
};

// Gives each test a started peer, an emptied directory, an adapter, a configuration and a note.
// The time zone set here goes beyond the fixture, so SetUp saves the previous one first and
// TearDown puts it back.
class AdaptadorNorq : public ::testing::Test {
protected:
    void SetUp() override {
        fuso_ = GetTimeZoneSettings();
        SetTimeZoneSettings({TTimeZoneMode::tzFixo, "-03:00"});
        peer.Iniciar();
        // Process id and test name keep test processes running side by side out of each other's
        // files; remove_all then clears what an earlier run with the same id may have left.
        pasta = fs::temp_directory_path() / ("talvane-adapter-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        lista = (pasta / "NorqNFSeXServicos.ini").string();
        // The unnamed stream is destroyed at the end of this statement, so the list is closed and
        // complete before the module receives its path.
        std::ofstream(lista, std::ios::binary) << peer.ListaMunicipiosIni();
        modulo = std::make_shared<TModuloNorqTeste>(lista, testsupport::TestPki::Get().Ca().certPem.string());
        modulo->SetOnLog([this](const std::string& nivel, const std::string& msg) { log.push_back({nivel, msg}); });
        // Both pointers share one object: a hook set through modulo takes effect on calls made
        // through contrato.
        contrato = modulo;
        config = Config();
        nota = Nota("42");
    }
    void TearDown() override {
        SetTimeZoneSettings(fuso_);
        // With an error_code a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(pasta, ec);
    }

    TNFSeConfig Config() const {
        TNFSeConfig c = TNFSeConfig::Empty();
        c.Ambiente = 2;
        c.CNPJ = "11.222.333/0001-81";
        c.IM = "1234567";
        c.RazaoSocial = "EMPRESA TESTE TALVANE LTDA";
        c.Email = "fiscal@empresa.com.br";
        c.Fone = "(41) 3333-4444";
        // Belongs with the CNPJ above: the alphanumeric CNPJ test replaces both together.
        c.CertificadoCaminho = testsupport::TestPki::Get().Company().pfx.string();
        c.CertificadoSenha = testsupport::TestPki::kSenha;
        c.CodigoMunicipio = "4106902";
        c.UF = "PR";
        c.VersaoDF = "1.01";
        c.SerieRPS = "1";
        c.NumeroLote = 7;
        c.SalvarGerados = true;
        c.DiretorioXml = (pasta / "xml").string();
        c.DiretorioPdf = (pasta / "pdf").string();
        c.DiretorioSchemas = std::string(TALVANE_SCHEMAS_DIR);
        c.Timeout = 60000;  // generous: the machine may be busy
        return c;
    }

    static TNFSeNota Nota(const std::string& rps) {
        TNFSeNota n = TNFSeNota::Empty();
        n.NumeroRPS = rps;
        n.SerieRPS = "1";
        n.DataEmissao = EncodeDateTime(2026, 1, 15, 10, 30, 0, 0);
        n.Competencia = EncodeDate(2026, 1, 15);
        n.NaturezaOperacao = 1;
        auto& t = n.Tomador;
        t.TipoPessoa = "J";
        t.CPFCNPJ = "11.444.777/0001-61";
        t.RazaoSocial = "Cliente Ação & Cia Ltda";
        t.Email = "contas@cliente.com.br";
        t.Telefone = "(11) 5555-6666";
        t.Endereco.Logradouro = "Avenida Paulista";
        t.Endereco.Numero = "1578";
        t.Endereco.Bairro = "Bela Vista";
        t.Endereco.CodigoMunicipio = "3550308";
        t.Endereco.UF = "sp";
        t.Endereco.CEP = "01310-200";
        auto& s = n.Servico;
        s.CodigoServico = "01.01.01";
        s.ItemListaServico = "0101";
        s.Discriminacao = "Desenvolvimento de sistema\r\nParcela 1 de 3";
        // Raw currency has four decimals: 15000000 is 1,500.00, and the rate of 50000 below is
        // 5.0.
        s.ValorServicos = Currency::FromRaw(15000000);
        s.Aliquota = Currency::FromRaw(50000);
        s.TributosAproximados.Federal = Currency::FromDouble(13.45);  // a company outside the Simples states them
        return n;
    }

    // Level and fragment must match in the same entry, the level exactly and the fragment anywhere
    // in the message; an empty fragment accepts any message of that level.
    bool Logou(const std::string& nivel, const std::string& trecho) const {
        for (const auto& [n, m] : log)
            if (n == nivel && m.find(trecho) != std::string::npos) return true;
        return false;
    }

    testsupport::NationalEnvPeer peer;
    fs::path pasta;
    std::string lista;
    std::shared_ptr<TModuloNorqTeste> modulo;
    std::shared_ptr<INFSeModule> contrato;
    TNFSeConfig config;
    TNFSeNota nota;
    std::vector<std::pair<std::string, std::string>> log;
    TTimeZoneSettings fuso_;
};

}  // namespace talvane::testes
