/*
 * Lets issuing tests run without a real engine: a recording module implements the engine
 * interface, returns whatever answer the test put in, and keeps copies of what it was asked. The
 * fixture's SetUp prepares the base fixture first, then the module, then one company and one
 * configuration in the database, so a test body starts with modulo and idConfig filled. A test
 * sets the Resposta fields, runs the code it wants with modulo, then compares Chamadas and the
 * last recorded arguments, or reads the stored outcome through Eventos and Status. Nothing clears
 * the recorder between calls: Chamadas grows, while the other records hold the latest call.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/documento_repository.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/nfse_module.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane::testing {

// An engine that answers what the test put in and remembers what it was asked.
class ModuloGravador : public INFSeModule {
public:
    // Answers start as successes and stay in force until the test replaces them, so a test sets
    // just the one it wants to differ.
    TNFSeResultadoEmissao RespostaEmissao = TNFSeResultadoEmissao::Ok();
    TNFSeResultadoConsulta RespostaConsulta = TNFSeResultadoConsulta::Ok();
    TNFSeResultadoCancelamento RespostaCancelamento = TNFSeResultadoCancelamento::Ok();
    TNFSeResultadoConsultaEvento RespostaEvento = TNFSeResultadoConsultaEvento::Ok();
    bool RespostaPDF = true;
    std::vector<std::uint8_t> PdfGerado{'%', 'P', 'D', 'F'};
    std::string ErroPDF;
    std::function<void()> AoEmitir;  // runs inside Emitir (may raise)

    std::vector<std::string> Chamadas;
    // Shared by Emitir, Consultar, Cancelar, ConsultarEvento and GerarPDF, so it shows the latest
    // of those five. It is a copy and stays readable after the caller's object is gone.
    TNFSeConfig UltimaConfig;
    TNFSeNota UltimaNota;
    TNFSeConsulta UltimaConsulta;
    TNFSeCancelamento UltimoCancelamento;
    TNFSeConsultaEvento UltimaConsultaEvento;
    std::string UltimoXmlPDF;
    bool UltimoCancelada = false;
    bool UltimoSubstituida = false;

    TNFSeResultadoEmissao Emitir(const TNFSeConfig& c, const TNFSeNota& n) override {
        Chamadas.push_back("Emitir");
        UltimaConfig = c;
        UltimaNota = n;
        // By now the call and its arguments are recorded, so they can still be checked when the
        // progress callback or AoEmitir throws.
        if (FOnProgress) FOnProgress("engine");
        if (AoEmitir) AoEmitir();
        // Read after AoEmitir has run, so the hook can still change the answer of this same call.
        return RespostaEmissao;
    }
    TNFSeResultadoConsulta Consultar(const TNFSeConfig& c, const TNFSeConsulta& q) override {
        Chamadas.push_back("Consultar");
        UltimaConfig = c;
        UltimaConsulta = q;
        return RespostaConsulta;
    }
    TNFSeResultadoCancelamento Cancelar(const TNFSeConfig& c, const TNFSeCancelamento& q) override {
        Chamadas.push_back("Cancelar");
        UltimaConfig = c;
        UltimoCancelamento = q;
        return RespostaCancelamento;
    }
    TNFSeResultadoConsultaEvento ConsultarEvento(const TNFSeConfig& c, const TNFSeConsultaEvento& q) override {
        Chamadas.push_back("ConsultarEvento");
        UltimaConfig = c;
        UltimaConsultaEvento = q;
        return RespostaEvento;
    }
    bool GerarPDF(const TNFSeConfig& c, const std::string& xml, bool cancelada, bool substituida,
                  std::vector<std::uint8_t>& pdf, std::string& erro) override {
        Chamadas.push_back("GerarPDF");
        UltimaConfig = c;
        UltimoXmlPDF = xml;
        UltimoCancelada = cancelada;
        UltimoSubstituida = substituida;
        // With RespostaPDF false the caller's buffer keeps what it held, while erro is overwritten
        // in both cases.
        if (RespostaPDF) pdf = PdfGerado;
        erro = ErroPDF;
        return RespostaPDF;
    }
    TNFSeResultadoParametroMunicipal ConsultarParametroMunicipal(const TNFSeConfig&,
                                                                 const TNFSeConsultaParametroMunicipal&) override {
        Chamadas.push_back("ConsultarParametroMunicipal");
        return TNFSeResultadoParametroMunicipal::Ok();
    }
    bool ConsultarParametroMunicipalLote(const TNFSeConfig&, const std::vector<TNFSeConsultaParametroMunicipal>&,
                                         const TNFSeParametroMunicipalItemEvent&, std::string&) override {
        // Reports success without calling the item callback or touching the error text; the name
        // is all that is recorded.
        Chamadas.push_back("ConsultarParametroMunicipalLote");
        return true;
    }
    TNFSeResultadoValidacao Validar(const TNFSeConfig&, const TNFSeNota&) override {
        Chamadas.push_back("Validar");
        return TNFSeResultadoValidacao::Ok();
    }
    const TNFSeLogEvent& GetOnLog() const override { return FOnLog; }
    void SetOnLog(TNFSeLogEvent v) override { FOnLog = std::move(v); }
    const TNFSeProgressEvent& GetOnProgress() const override { return FOnProgress; }
    void SetOnProgress(TNFSeProgressEvent v) override { FOnProgress = std::move(v); }
    std::shared_ptr<INFSeEventSink> GetEventSink() const override { return FSink; }
    void SetEventSink(std::shared_ptr<INFSeEventSink> v) override { FSink = std::move(v); }

    TNFSeLogEvent FOnLog;
    TNFSeProgressEvent FOnProgress;
    std::shared_ptr<INFSeEventSink> FSink;
};

// A migrated database with an active fiscal configuration that passes the contract's checks.
class IssuingTest : public RepoTest {
protected:
    void SetUp() override {
        // Must come first: the tmp folder and the db used below belong to the base fixture.
        RepoTest::SetUp();
        modulo = std::make_shared<ModuloGravador>();
        TNFSeConfigDB c = TNFSeConfigDB::Empty();
        c.Config.CNPJ = "11222333000181";
        c.Config.RazaoSocial = "PRESTADORA EXEMPLO LTDA";
        c.Config.IM = "12345";
        c.Config.CodigoMunicipio = "3550308";
        c.Config.UF = "SP";
        c.Config.CertificadoCaminho = tmp.File("cert.pfx");
        c.Config.CertificadoSenha = "segredo";
        c.Config.DiretorioXml = tmp.File("xml");
        c.CodigoServicoPadrao = "010701";
        c.ItemListaServico = "01.07";
        c.AliquotaISS = Currency::FromInteger(2);
        TEmpresaDB empresa;
        // The company row takes its identity from the configuration, so the two records agree on
        // CNPJ, name, registration, city code and state.
        empresa.RazaoSocial = c.Config.RazaoSocial;
        empresa.CNPJ = c.Config.CNPJ;
        empresa.InscricaoMunicipal = c.Config.IM;
        empresa.CodigoMunicipio = c.Config.CodigoMunicipio;
        empresa.UF = c.Config.UF;
        empresa.Cidade = "SAO PAULO";
        TEmpresaRepository(&db).Salvar(empresa);
        // The file has to exist, because the configuration check reports a certificate path that
        // leads nowhere.
        WriteFileText(c.Config.CertificadoCaminho, "not read by the recording engine");
        TNFSeConfigRepository repo(&db);
        idConfig = repo.Salvar(c);
    }

    // The argument is what follows FROM, so it may carry a WHERE clause after the table name.
    std::int64_t Count(const std::string& sql) { return Scalar("SELECT COUNT(*) FROM " + sql); }

    // Gives one "type/status/code/message" text per event in id order, so a test can compare the
    // whole history at once. An empty column leaves its slashes in place, and a document without
    // events gives an empty vector.
    std::vector<std::string> Eventos(int id) {
        std::vector<std::string> r;
        DbQuery q(db);
        q.SetSQL("SELECT C_TIPO_EVENTO, C_STATUS, C_CODIGO, C_MENSAGEM FROM NFSE_EVENTO WHERE ID_NFSE_DOCUMENTO = :ID "
                 "ORDER BY ID_NFSE_EVENTO");
        q.Param("ID").SetInteger(id);
        for (q.Open(); !q.Eof(); q.Next())
            r.push_back(q.Field(0).AsString() + "/" + q.Field(1).AsString() + "/" + q.Field(2).AsString() + "/" +
                        q.Field(3).AsString());
        return r;
    }
    std::string Status(int id) {
        return Text("SELECT C_STATUS FROM NFSE_DOCUMENTO WHERE ID_NFSE_DOCUMENTO = " + std::to_string(id));
    }

    // Kept under its concrete type so the test can reach the recorded fields, which the engine
    // interface does not offer.
    std::shared_ptr<ModuloGravador> modulo;
    int idConfig = 0;
};

}  // namespace talvane::testing
