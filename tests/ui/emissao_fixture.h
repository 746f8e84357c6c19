// Shared by the emission forms' tests: a migrated database named by the test's database.ini, with
// the company, an active fiscal configuration that passes the emission checks and one order; a
// recording engine in place of the national one; scripted message boxes and confirmations.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/db_query.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "platform/files.h"
#include "platform/format_settings.h"
#include "tests/app/data/repo_fixture.h"
#include "tests/app/services/issuing_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/frm_emissao_revisao.h"

namespace talvane::testing_ui {

// Swaps process-wide hooks for recording ones so a test can drive emission forms and read back
// what they did. SetUp saves the number and date format, the module factory and the review
// services, then installs its own; TearDown puts them back. A test that needs data calls
// PrepararBanco after SetUp, adjusts the rows or the scripted replies, and then runs the form.
// What the form shows or asks ends up in the public vectors, and its engine calls reach modulo.
class EmissaoTest : public PastaExecutavelTemporaria {
protected:
    // The key and the visible order number differ, so code that mixes them up finds no row.
    static constexpr int kIdOS = 10;
    static constexpr int kNumeroOS = 1234;

    void SetUp() override {
        PastaExecutavelTemporaria::SetUp();
        formato_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Brazilian());

        TDialogos d = testing_ui::DialogosGravados(avisos, erros);
        // Each question adds one entry to both vectors, so padroesSim[i] tells whether Yes was the
        // default of perguntas[i]. resposta is read when the question is asked, so a test may
        // change it between steps.
        d.SimNao = [this](QWidget*, const std::string& t, TBotaoPadrao padrao) {
            perguntas.push_back(t);
            padroesSim.push_back(padrao == TBotaoPadrao::Sim);
            return resposta;
        };
        dialogos_ = std::make_unique<TDialogosTemporarios>(d);

        fabricaAntes_ = FabricaModuloEmissao();
        servicosAntes_ = ServicosConferencia();
        modulo = std::make_shared<testing::ModuloGravador>();
        // Hands out the same recorder on each call, so replies set beforehand are seen by the
        // form. modulosCriados therefore counts requests to the factory, not distinct objects.
        FabricaModuloEmissao() = [this] {
            ++modulosCriados;
            return std::shared_ptr<INFSeModule>(modulo);
        };
    }
    void TearDown() override {
        // The installed factory captures this fixture, so it must be replaced before the fixture
        // is destroyed.
        FabricaModuloEmissao() = fabricaAntes_;
        ServicosConferencia() = servicosAntes_;
        // A test that never called PrepararBanco has no open connection here.
        if (db.Connected()) db.Close();
        dialogos_.reset();
        SetFormatSettings(formato_);
        PastaExecutavelTemporaria::TearDown();
    }

    // The database, the settings file that names it, and what an emission needs.
    void PrepararBanco(bool comOrdem = true) {
        AbrirBancoDoTeste(db);
        config = SemearEmissor(db);
        if (comOrdem) {
            Ordem(kIdOS, kNumeroOS, "CLIENTE LTDA");
            // One line of 1000 with quantity 1 agrees with the totals of 1000 that Ordem writes.
            Linha(100, kIdOS, "Consultoria", "1000");
        }
        modulo->RespostaEmissao.NumeroNFSe = "77";
        modulo->RespostaEmissao.ChaveNFSe = "35503082211222333000181000000000000126010000000001";
        modulo->RespostaEmissao.Protocolo = "P1";
    }

    void Exec(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.ExecSQL();
    }
    // Reads the first column of the first row; the two markers keep a missing row and a NULL apart
    // from an empty string.
    std::string Texto(const std::string& sql) {
        DbQuery q(db);
        q.SetSQL(sql, false);
        q.Open();
        if (q.Eof()) return "<no row>";
        return q.Field(0).IsNull() ? "<null>" : q.Field(0).AsString();
    }
    // An empty abertura is stored as NULL, any other value as a quoted literal. The totals stay at
    // 1000 whatever lines are added.
    void Ordem(int id, int numero, const std::string& cliente, const std::string& abertura = "2026-03-05") {
        Exec("INSERT INTO OS_CABECALHO (ID_OS_CABECALHO, C_NRO_OS, C_NOME_TIPO_OS, C_DT_ABERTURA, C_TOTAL_SERVICOS, "
             "C_LIQUIDO_SERVICOS, C_NOME_PARTICIPANTE, C_CNPJ_CPF, C_ENDERECO, C_NRO_ENDERECO, C_BAIRRO, C_CIDADE, "
             "C_COD_CID_IBGE, C_ESTADO, C_CEP) VALUES (" +
             std::to_string(id) + ", " + std::to_string(numero) + ", 'SERVICO', " + (abertura.empty() ? std::string("NULL") : "'" + abertura + "'") + ", 1000, 1000, '" +
             cliente + "', '11.222.333/0001-81', 'RUA A', '10', 'CENTRO', 'SAO PAULO', '3550308', 'SP', '01001000')");
    }
    // os takes the order's key, such as kIdOS, not its number. valor goes into the SQL unquoted,
    // so it needs a decimal point even under the Brazilian format.
    void Linha(int id, int os, const char* descricao, const char* valor) {
        Exec("INSERT INTO OS_CP_SERVICOS (ID_OS_CP_SERVICOS, ID_OS_CABECALHO, ID_OS_SERVICO, C_DESCRICAO, C_VALOR, "
             "C_QUANTIDADE) VALUES (" +
             std::to_string(id) + ", " + std::to_string(os) + ", 0, '" + descricao + "', " + valor + ", 1)");
    }

    static QPushButton* Botao(QWidget& f, const char* nome) { return Achar<QPushButton>(f, nome); }
    static std::string Rotulo(QWidget& f, const char* nome) { return Achar<QLabel>(f, nome)->text().toStdString(); }
    // Log lines without their "hh:nn:ss " time.
    static std::vector<std::string> Log(QWidget& f) {
        std::vector<std::string> linhas;
        // Blank lines are dropped first; mid(9) then skips eight time characters and a space, so
        // "12:34:56 Pronto" gives "Pronto".
        for (const QString& l :
             Achar<QPlainTextEdit>(f, "mmoLog")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            linhas.push_back(l.mid(9).toStdString());
        return linhas;
    }

    std::vector<std::string> erros, avisos, perguntas;
    std::vector<bool> padroesSim;
    bool resposta = true;
    std::shared_ptr<testing::ModuloGravador> modulo;
    int modulosCriados = 0;
    TNFSeConfigDB config;
    DbConnection db;

private:
    std::unique_ptr<TDialogosTemporarios> dialogos_;
    TFormatSettings formato_;
    TNFSeFabricaModuloNFSe fabricaAntes_;
    TServicosConferencia servicosAntes_;
};

}  // namespace talvane::testing_ui
