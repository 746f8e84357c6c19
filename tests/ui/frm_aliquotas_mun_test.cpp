#include "ui/frm_aliquotas_mun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <string>
#include <vector>

#include "app/data/param_municipal_repository.h"
#include "app/services/param_municipal_service.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "tests/ui/cadastro_fixture.h"

namespace talvane {
namespace {

class FrmAliquotasMunTest : public testing_ui::CadastroTest {
protected:
    void Preparar(const std::string& municipio = "3550308") {
        PrepararBanco();
        SemearEmpresa("11.222.333/0001-81", "SP", municipio);
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        SemearConfig(c);
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9010, 'ZZ Consultoria', 'SERVICO', '17.01')");
        Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_ITEM_LISTA_SERVICO) "
             "VALUES (9011, 'ZZ Assessoria', 'SERVICO', '1701')");
    }
    void Aliquota(const char* item, const char* codigo, const char* situacao, const char* aliquota) {
        TNFSeParamMunAliquotaDB a;
        a.Ambiente = "2";
        a.CodigoMunicipio = 3550308;
        a.CodigoServico = CodigoServicoNove(codigo);
        a.ItemLC116 = item;
        a.Situacao = situacao;
        a.Aliquota = StrToCurrInvariant(aliquota);
        a.DtIniVigencia = EncodeDate(2024, 1, 1);
        a.Mensagem = std::string("msg ") + situacao;
        a.Competencia = Today();
        a.ConsultadoEm = EncodeDateTime(2024, 3, 2, 10, 30, 0, 0);
        TNFSeParametroMunicipalRepository(&db_).GravarAliquota(a);
    }
    static QTableWidget* Grade(QWidget& f) { return Achar<QTableWidget>(f, "gridAliquotas"); }
    static std::string Celula(QWidget& f, int linha, int coluna) {
        QTableWidgetItem* item = Grade(f)->item(linha, coluna);
        return item ? item->text().toStdString() : std::string();
    }
    static QComboBox* Situacao(QWidget& f) { return Achar<QComboBox>(f, "cmbSituacao"); }
    static bool Habilitado(QWidget& f, const char* nome) { return Achar<QWidget>(f, nome)->isEnabled(); }
};

TEST_F(FrmAliquotasMunTest, WithoutMunicipalityTheActionsAreDisabled) {
    Preparar("");
    TFrmNFSeServicosMunicipio f;
    EXPECT_EQ(f.windowTitle().toStdString(), "Servicos do municipio (parametrizacao nacional)");
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Rotulo(f, "lblMunicipio"),
              "Municipio do emitente nao informado: confira a configuracao de emissao e o cadastro da Empresa.");
    for (const char* nome : {"btnIniciarVarredura", "btnCancelarVarredura", "btnConsultarConvenio"})
        EXPECT_FALSE(Habilitado(f, nome)) << nome;
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Nenhuma varredura feita para este municipio.");
    EXPECT_EQ(Rotulo(f, "lblStatus"),
              "Nenhum servico consultado ainda para este municipio. Use \"Iniciar varredura\".");
    f.btnIniciarVarreduraClick();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0], "Municipio do emitente nao informado: confira a configuracao de emissao.");
}

TEST_F(FrmAliquotasMunTest, NeverSweptMunicipalityWithCachedRates) {
    Preparar();
    Aliquota("17.01", "170101", "OK", "2");
    Aliquota("01.07", "010701", "SEM_ALIQUOTA", "0");
    Aliquota("07.02", "070201", "ERRO", "0");
    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(Rotulo(f, "lblMunicipio"),
              "Municipio do emitente: 3550308 - ambiente de homologacao. Servico sem aliquota publicada e' rejeitado "
              "na emissao (E0312).");
    EXPECT_EQ(Rotulo(f, "lblConvenio"),
              "Convenio: nao consultado nesta sessao. Clique em \"Consultar convenio\" (consulta real ao Ambiente "
              "Nacional).");
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao"), "Nenhuma varredura feita para este municipio.");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "");
    EXPECT_TRUE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_TRUE(Habilitado(f, "chkIncluirCatalogo"));
    EXPECT_FALSE(Habilitado(f, "btnCancelarVarredura"));
    EXPECT_TRUE(Habilitado(f, "btnConsultarConvenio"));
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());

    ASSERT_EQ(Situacao(f)->count(), 4);
    EXPECT_EQ(Situacao(f)->itemText(0).toStdString(), "Com aliquota (1)");
    EXPECT_EQ(Situacao(f)->itemText(1).toStdString(), "Sem aliquota (1)");
    EXPECT_EQ(Situacao(f)->itemText(2).toStdString(), "Erros (1)");
    EXPECT_EQ(Situacao(f)->itemText(3).toStdString(), "Todos (3)");
    EXPECT_EQ(Situacao(f)->currentIndex(), 0);
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    const std::vector<std::string> linha = {"17.01",
                                            "170101",
                                            "ZZ Assessoria / ZZ Consultoria",  // by description
                                            "2,00%",
                                            "Com aliquota",
                                            FormatDateTime("dd/mm/yyyy", EncodeDate(2024, 1, 1)) + " a atual",
                                            "",
                                            FormatDateTime("dd/mm/yyyy hh:nn", EncodeDateTime(2024, 3, 2, 10, 30, 0, 0)),
                                            "msg OK"};
    for (int c = 0; c < 9; ++c) EXPECT_EQ(Celula(f, 0, c), linha[static_cast<std::size_t>(c)]) << c;
    EXPECT_EQ(Rotulo(f, "lblStatus"), "1 servico(s) exibido(s) de 3 no cache.");

    Situacao(f)->setCurrentIndex(3);
    ASSERT_EQ(Grade(f)->rowCount(), 3);
    EXPECT_EQ(Celula(f, 0, 4), "Sem aliquota");  // code order
    EXPECT_EQ(Celula(f, 0, 3), "-");
    EXPECT_EQ(Celula(f, 0, 5), "-");
    EXPECT_EQ(Celula(f, 1, 4), "Erro na consulta");
    Digitar(f, "edtBusca", "assessoria");
    ASSERT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 1), "170101");
    Digitar(f, "edtBusca", "");
    Clicar(f, "btnRecarregar");
    EXPECT_EQ(Situacao(f)->currentIndex(), 3);  // the chosen filter stays
    EXPECT_EQ(Grade(f)->rowCount(), 3);
}

TEST_F(FrmAliquotasMunTest, WithoutRatesTheFilterStartsOnAll) {
    Preparar();
    Aliquota("01.07", "010701", "SEM_ALIQUOTA", "0");
    TFrmNFSeServicosMunicipio f;
    f.show();
    EXPECT_EQ(Situacao(f)->currentText().toStdString(), "Todos (1)");
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 4), "Sem aliquota");
}

TEST_F(FrmAliquotasMunTest, AnsweringNoStartsNoSweep) {
    Preparar();
    TFrmNFSeServicosMunicipio f;
    f.show();
    Achar<QCheckBox>(f, "chkIncluirCatalogo")->setChecked(true);
    Clicar(f, "btnIniciarVarredura");
    ASSERT_EQ(perguntas.size(), 1u);
    EXPECT_EQ(perguntas[0],
              "A varredura consulta o Sistema Nacional NFS-e (Ambiente Nacional REAL, ambiente de homologacao), com o "
              "certificado da configuracao, um servico por vez: os itens da LC 116 dos servicos cadastrados e todos "
              "os itens da tabela oficial importada (cerca de 200).\r\n\r\nPode levar alguns minutos. Voce pode "
              "fechar esta tela: a varredura continua enquanto o programa estiver aberto.\r\n\r\nIniciar a varredura "
              "do municipio 3550308?");
    EXPECT_EQ(f.IdVarredura(), 0);
    EXPECT_FALSE(f.EmExecucao());
    TNFSeParamMunVarreduraDB v;
    EXPECT_FALSE(TNFSeParametroMunicipalRepository(&db_).UltimaVarredura("2", 3550308, v));
}

TEST_F(FrmAliquotasMunTest, SweepRunningAtOpeningIsFollowedByTheTimerUntilItEnds) {
    Preparar();
    TNFSeParametroMunicipalRepository repo(&db_);
    const int id = repo.IniciarVarredura("2", 3550308, 40, "Consultando");
    repo.AtualizarVarredura(id, kVarreduraExecutando, 10, 4, 1, "Consultando", false);
    TFrmNFSeServicosMunicipio f;
    f.show();
    ASSERT_TRUE(erros.empty()) << erros[0];
    EXPECT_EQ(f.IdVarredura(), id);
    EXPECT_TRUE(f.EmExecucao());
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    EXPECT_EQ(f.TimerAcompanhar()->interval(), 2000);
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao").rfind("Varredura em execucao - Consultando (iniciada ", 0), 0u)
        << Rotulo(f, "lblVarrSituacao");
    EXPECT_EQ(Rotulo(f, "lblVarrContadores"), "Processados: 10 de 40  |  Com aliquota: 4  |  Erros: 1");
    EXPECT_EQ(Achar<QProgressBar>(f, "pbVarredura")->maximum(), 40);
    EXPECT_EQ(Achar<QProgressBar>(f, "pbVarredura")->value(), 10);
    EXPECT_FALSE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_FALSE(Habilitado(f, "chkIncluirCatalogo"));
    EXPECT_TRUE(Habilitado(f, "btnCancelarVarredura"));

    Clicar(f, "btnCancelarVarredura");  // no thread of it in this process
    EXPECT_EQ(Rotulo(f, "lblStatus"), "A varredura nao esta em execucao neste programa.");

    f.tmrAcompanharTimer();  // still running: the timer goes on
    EXPECT_TRUE(f.TimerAcompanhar()->isActive());
    EXPECT_TRUE(f.EmExecucao());

    Aliquota("17.01", "170101", "OK", "2");
    repo.AtualizarVarredura(id, kVarreduraConcluida, 40, 5, 1, "Concluida", true);
    f.tmrAcompanharTimer();
    EXPECT_FALSE(f.TimerAcompanhar()->isActive());
    EXPECT_FALSE(f.EmExecucao());
    EXPECT_EQ(Rotulo(f, "lblVarrSituacao").rfind("Varredura concluida - Concluida (iniciada ", 0), 0u)
        << Rotulo(f, "lblVarrSituacao");
    EXPECT_TRUE(Habilitado(f, "btnIniciarVarredura"));
    EXPECT_FALSE(Habilitado(f, "btnCancelarVarredura"));
    EXPECT_EQ(Situacao(f)->itemText(3).toStdString(), "Todos (1)");  // the rates were reloaded
    EXPECT_EQ(Grade(f)->rowCount(), 1);
    EXPECT_EQ(Celula(f, 0, 1), "170101");
}

}  // namespace
}  // namespace talvane
