/*
 * Tests the issuing contract from the inside out: the validators alone, then the log file, then
 * the module base that uses both. The validator tables start from a valid configuration or note,
 * change one thing and compare the whole message list, so wording and order both count. The module
 * tests derive a small engine from the base, call the public operations, and look at the result,
 * the announced stages, the log lines and how many times the engine was reached. Log settings
 * outlive a single test, so the fixtures that may turn the log on switch it off again in TearDown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/services/nfse_logger.h"
#include "app/services/nfse_module.h"
#include "app/services/nfse_validator.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/format_settings.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// A folder that lives as long as the object. The process id keeps test processes running side by
// side apart, and the counter separates objects of one process: process 4321 gets
// talvane_contract_4321_0, then talvane_contract_4321_1.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("talvane_contract_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Ends in a slash, so callers append a file name directly.
    std::string Str() const { return path_.string() + "/"; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Passes ValidarConfig as long as certPath names an existing file. The batch number and time-out
// come from Empty(); a default-constructed TNFSeConfig fails on both, as the "vazia" case shows.
TNFSeConfig ConfigOk(const std::string& certPath) {
    TNFSeConfig c = TNFSeConfig::Empty();
    c.CNPJ = "11222333000181";
    c.RazaoSocial = "Empresa";
    c.IM = "123";
    c.CodigoMunicipio = "5291703";
    c.UF = "GO";
    c.CertificadoCaminho = certPath;
    c.CertificadoSenha = "x";
    return c;
}

// Starts from Empty() because that supplies the emission date and competence, which a
// default-constructed note lacks. The value of 0.01 sits just above the zero that the validator
// refuses.
TNFSeNota NotaOk() {
    TNFSeNota n = TNFSeNota::Empty();
    n.NumeroRPS = "1";
    n.SerieRPS = "1";
    n.Tomador.RazaoSocial = "Cliente";
    n.Tomador.CPFCNPJ = "12345678901";
    n.Servico.CodigoServico = "010101";
    n.Servico.Discriminacao = "Servico";
    n.Servico.ValorServicos = Currency::FromDouble(0.01);
    n.Servico.TributosAproximados.Federal = Currency::FromDouble(13.45);
    return n;
}

class ValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The validator looks for the file but does not need a real certificate in it, so one
        // letter is enough.
        cert_ = dir_.Str() + "cert.pfx";
        WriteFileText(cert_, "x");
    }
    TempDir dir_;
    std::string cert_;
};

// Messages are collected, not cut off at the first problem, and their order is part of the
// expectation. Masks are ignored: "11.222.333/0001-00" counts as 14 digits and "52.917-03" as the
// seven digits 5291703, while "abc" has no digits and gets the length message. An empty city code
// gets a message of its own.
TEST_F(ValidatorTest, ConfigChecksInOrder) {
    struct Case {
        const char* nome;
        std::function<void(TNFSeConfig&)> mudar;
        std::vector<std::string> esperado;
    };
    // Nothing creates this file, and the folder is new, so the path is sure to be absent. Lambdas
    // in the table capture it by reference, so it has to outlive the loop.
    const std::string missing = dir_.Str() + "nao_existe.pfx";
    const std::vector<Case> cases = {
        {"ok", [](TNFSeConfig&) {}, {}},
        {"cnpj com mascara", [](TNFSeConfig& c) { c.CNPJ = "11.222.333/0001-00"; }, {}},
        {"cnpj 13", [](TNFSeConfig& c) { c.CNPJ = "1122233300010"; }, {"CNPJ do emitente inválido ou não informado."}},
        {"omitir im", [](TNFSeConfig& c) { c.IM = " "; c.OmitirIMNaDPS = true; }, {}},
        {"sem im", [](TNFSeConfig& c) { c.IM = " "; }, {"Inscrição municipal do emitente não informada."}},
        {"municipio abc", [](TNFSeConfig& c) { c.CodigoMunicipio = "abc"; },
         {"Código do município deve ter 7 dígitos (código IBGE)."}},
        {"municipio mascara", [](TNFSeConfig& c) { c.CodigoMunicipio = "52.917-03"; }, {}},
        {"sem municipio", [](TNFSeConfig& c) { c.CodigoMunicipio = ""; },
         {"Código do município do emitente não informado."}},
        {"sem certificado", [](TNFSeConfig& c) { c.CertificadoCaminho = " "; c.CertificadoSenha = ""; },
         {"Informe CertificadoCaminho ou CertificadoNumeroSerie."}},
        {"so numero de serie",
         [](TNFSeConfig& c) { c.CertificadoCaminho = ""; c.CertificadoSenha = ""; c.CertificadoNumeroSerie = "AB"; },
         {}},
        {"arquivo ausente sem senha", [&](TNFSeConfig& c) { c.CertificadoCaminho = missing; c.CertificadoSenha = " "; },
         {"Arquivo do certificado não encontrado: " + missing, "Senha do certificado não informada."}},
        // What another station kept in the shared settings: the user is told what to do on this one.
        {"caminho e senha de outra estacao",
         [&](TNFSeConfig& c) {
             c.CertificadoCaminho = missing;
             c.CertificadoSenha = "";
             // Sets both flags at once. The first adds advice to the missing-file message; the
             // second replaces the plain missing-password message with one that explains where the
             // password was saved.
             c.CertificadoCaminhoCompartilhado = c.CertificadoSenhaDeOutraEstacao = true;
         },
         {"Arquivo do certificado não encontrado: " + missing +
              " (caminho gravado por outra estação). Nesta estação, abra \"Configuracoes de emissao\" no menu, "
              "clique em \"Usar certificado da Empresa\" e salve.",
          "A senha do certificado foi gravada por outra estação (ou outro usuário) e não abre nesta. Abra "
          "\"Configuracoes de emissao\" no menu, digite a senha do certificado e salve: ela fica guardada nesta "
          "estação."}},
        {"lote e timeout", [](TNFSeConfig& c) { c.NumeroLote = 0; c.Timeout = -1; },
         {"Número do lote deve ser maior que zero.", "Timeout deve ser maior que zero."}},
        {"vazia", [](TNFSeConfig& c) { c = TNFSeConfig(); },
         {"CNPJ do emitente inválido ou não informado.", "Razão social do emitente não informada.",
          "Inscrição municipal do emitente não informada.", "Código do município do emitente não informado.",
          "UF do emitente não informada.", "Informe CertificadoCaminho ou CertificadoNumeroSerie.",
          "Número do lote deve ser maior que zero.", "Timeout deve ser maior que zero."}},
    };
    for (const Case& k : cases) {
        // A fresh valid configuration per case keeps one case's change from leaking into the next.
        TNFSeConfig c = ConfigOk(cert_);
        k.mudar(c);
        const TNFSeResultadoValidacao r = ValidarConfig(c);
        EXPECT_EQ(r.Mensagens, k.esperado) << k.nome;
        // An empty expected list stands for success, so the flag and the messages have to agree.
        EXPECT_EQ(r.Sucesso, k.esperado.empty()) << k.nome;
        if (!r.Sucesso) {
            EXPECT_EQ(r.CodigoErro, "CONFIG_INVALIDA");
            EXPECT_EQ(r.Mensagem, "Configuração inválida.");
        }
    }
}

// Covers rules that depend on another field: either service code is enough, a taker may be left
// out but not half filled, and one abroad needs a NIF or a reason instead of a CPF/CNPJ. The
// "vazia" case therefore lists seven problems and none about the taker.
TEST_F(ValidatorTest, NoteChecks) {
    struct Case {
        const char* nome;
        std::function<void(TNFSeNota&)> mudar;
        std::vector<std::string> esperado;
    };
    // The NBS code is checked only when the class code is filled. With "000001" present, "12345"
    // has five digits and fails, while "1.1402.10.00" has nine once the dots are dropped and
    // passes; without a class code even "1" is accepted.
    const std::string nbs =
        "Código NBS (9 dígitos) não informado ou inválido: obrigatório sempre que o cClassTrib do IBS/CBS está "
        "preenchido. Configure-o na tela \"Reforma Tributária (IBS/CBS)\".";
    const std::vector<Case> cases = {
        {"ok", [](TNFSeNota&) {}, {}},
        {"valor zero", [](TNFSeNota& n) { n.Servico.ValorServicos = Currency(); },
         {"Valor dos serviços deve ser maior que zero."}},
        {"item lista basta", [](TNFSeNota& n) { n.Servico.CodigoServico = ""; n.Servico.ItemListaServico = "7.02"; }, {}},
        {"sem codigo", [](TNFSeNota& n) { n.Servico.CodigoServico = " "; },
         {"Informe CodigoServico ou ItemListaServico."}},
        {"documento 12", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = "123456789012"; },
         {"CPF/CNPJ do tomador inválido ou não informado."}},
        // No taker at all is a note of its own (the reception rules ask for one with a withholding);
        // a taker named by half is not.
        {"sem tomador", [](TNFSeNota& n) { n.Tomador = TNFSeTomador{}; }, {}},
        {"tomador so com nome", [](TNFSeNota& n) { n.Tomador.CPFCNPJ = " "; },
         {"CPF/CNPJ do tomador inválido ou não informado."}},
        {"tomador so com documento", [](TNFSeNota& n) { n.Tomador.RazaoSocial = " "; },
         {"Razão social do tomador não informada."}},
        // A taker abroad has no CPF/CNPJ: its NIF or the reason for none names it.
        {"exterior sem NIF nem motivo", [](TNFSeNota& n) { n.Tomador.Exterior = true; n.Tomador.CPFCNPJ = ""; },
         {"Tomador no exterior: informe o NIF (número de identificação fiscal no país do tomador) ou o motivo de "
          "não tê-lo (dispensado ou não exigido) no cadastro do cliente."}},
        {"exterior com NIF", [](TNFSeNota& n) { n.Tomador.Exterior = true; n.Tomador.CPFCNPJ = ""; n.Tomador.NIF = "X1"; },
         {}},
        {"exterior dispensado do NIF",
         [](TNFSeNota& n) { n.Tomador.Exterior = true; n.Tomador.CPFCNPJ = ""; n.Tomador.MotivoNaoNIF = 1; }, {}},
        {"classtrib sem nbs", [](TNFSeNota& n) { n.Servico.IBSCBSClassTrib = "000001"; n.Servico.IBSCBSNBS = "12345"; },
         {nbs}},
        {"classtrib com nbs", [](TNFSeNota& n) { n.Servico.IBSCBSClassTrib = "000001"; n.Servico.IBSCBSNBS = "1.1402.10.00"; },
         {}},
        {"nbs sem classtrib", [](TNFSeNota& n) { n.Servico.IBSCBSNBS = "1"; }, {}},
        {"vazia", [](TNFSeNota& n) { n = TNFSeNota(); },
         {"Número do RPS não informado.", "Série do RPS não informada.", "Data de emissão não informada.",
          "Competência não informada.", "Informe CodigoServico ou ItemListaServico.",
          "Discriminação do serviço não informada.", "Valor dos serviços deve ser maior que zero."}},
    };
    for (const Case& k : cases) {
        TNFSeNota n = NotaOk();
        k.mudar(n);
        const TNFSeResultadoValidacao r = ValidarNota(n);
        EXPECT_EQ(r.Mensagens, k.esperado) << k.nome;
        if (!r.Sucesso) { EXPECT_EQ(r.CodigoErro, "NOTA_INVALIDA"); }
    }
}

TEST(Validator, QueriesCancellationsAndEvents) {
    TNFSeConsulta q;
    // A series without a number does not identify a note, so this query still counts as having no
    // identifier.
    q.SerieRPS = "1";
    EXPECT_EQ(ValidarConsulta(q).Mensagens,
              std::vector<std::string>{"Informe ao menos um identificador para consulta."});
    q.Protocolo = "P";
    q.PeriodoInicial = 10;
    // Zero means no end date. A start of 10 is therefore accepted against an end of 0, but refused
    // below against an end of 9.
    q.PeriodoFinal = 0;
    EXPECT_TRUE(ValidarConsulta(q).Sucesso);
    q.PeriodoFinal = 9;
    const auto rq = ValidarConsulta(q);
    EXPECT_EQ(rq.CodigoErro, "CONSULTA_INVALIDA");
    EXPECT_EQ(rq.Mensagens, std::vector<std::string>{"PeriodoInicial não pode ser maior que PeriodoFinal."});

    TNFSeCancelamento c;
    c.Motivo = "m";
    c.ChaveAcesso = "k";
    // The reason text and key are already filled, so the single message comes from the code: 3 is
    // refused, and 9 below is accepted.
    c.CodigoMotivo = 3;
    const auto rc = ValidarCancelamento(c);
    EXPECT_EQ(rc.CodigoErro, "CANCELAMENTO_INVALIDO");
    EXPECT_EQ(rc.Mensagem, "Dados insuficientes para cancelamento.");
    EXPECT_EQ(rc.Mensagens.size(), 1u);
    c.CodigoMotivo = 9;
    EXPECT_TRUE(ValidarCancelamento(c).Sucesso);
    // A blank request gives three messages at once, which shows that this validator also collects
    // its findings.
    EXPECT_EQ(ValidarCancelamento(TNFSeCancelamento()).Mensagens.size(), 3u);

    // Both missing fields are reported, the key before the event type.
    const auto re = ValidarConsultaEvento(TNFSeConsultaEvento());
    EXPECT_EQ(re.CodigoErro, "CONSULTA_EVENTO_INVALIDA");
    EXPECT_EQ(re.Mensagens,
              (std::vector<std::string>{"Chave de acesso da NFS-e não informada.",
                                        "Tipo do evento não informado (obrigatório - a consulta sem tipo não é "
                                        "aceita pelo ambiente nacional)."}));
}

// Combining appends the second list to the first, so the argument order decides what the user
// reads first. The source codes are replaced by VALIDACAO even when just one side failed, as the
// a-with-ok pair shows; two successes stay a success.
TEST(Validator, CombiningKeepsOrderAndCode) {
    const auto a = TNFSeResultadoValidacao::Falha("CONFIG_INVALIDA", "x", {"a1", "a2"});
    const auto b = TNFSeResultadoValidacao::Falha("NOTA_INVALIDA", "y", {"b1"});
    const auto ok = TNFSeResultadoValidacao::Ok();
    const auto ab = CombinarValidacoes(a, b);
    EXPECT_EQ(ab.CodigoErro, "VALIDACAO");
    EXPECT_EQ(ab.Mensagem, "Foram encontrados erros de validação.");
    EXPECT_EQ(ab.Mensagens, (std::vector<std::string>{"a1", "a2", "b1"}));
    const auto aok = CombinarValidacoes(a, ok);
    EXPECT_EQ(aok.CodigoErro, "VALIDACAO");
    EXPECT_EQ(aok.Mensagens, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(CombinarValidacoes(ok, ok).Sucesso);
}

// ---- log file ---------------------------------------------------------------------------------

class LogTest : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the log is off by the time its folder is removed, and the
    // next test does not inherit the setting.
    void TearDown() override { ConfigurarLog("", false); }
    TempDir dir_;
};

TEST_F(LogTest, LineFormatAndFileName) {
    const std::string linha = FormatarLinhaLog("Info", "Olá\nmundo");
    // The bracketed time takes 10 characters and "[INFO] " another 7, so the message starts at
    // index 17 and a line with any message has at least 18.
    ASSERT_GE(linha.size(), 18u);
    EXPECT_EQ(linha[0], '[');
    // Starting at index 9, the closing bracket of the time, leaves the clock out of the
    // comparison. The level is put in capitals and the line break inside the message is kept.
    EXPECT_EQ(linha.substr(9), "][INFO] Olá\nmundo");
    EXPECT_EQ(linha[3], FormatSettings().TimeSeparator);

    ConfigurarLog(dir_.Str(), true);
    EXPECT_EQ(NomeArquivoLog(), dir_.Str() + "NFSe_" + FormatDateTime("yyyymmdd", Now()) + ".log");
    // With no folder given, the log goes next to the executable.
    ConfigurarLog("", true);
    EXPECT_EQ(NomeArquivoLog(), PathJoin(ExecutableFolder(), "NFSe_" + FormatDateTime("yyyymmdd", Now()) + ".log"));
}

TEST_F(LogTest, OffWritesNothingOnWritesLinesAndMissingFolderIsSilent) {
    ConfigurarLog(dir_.Str(), false);
    GravarLog("INFO", "antes");
    const std::string arquivo = dir_.Str() + "NFSe_" + FormatDateTime("yyyymmdd", Now()) + ".log";
    // With the log off, not even an empty file may appear.
    EXPECT_FALSE(FileExists(arquivo));

    ConfigurarLog(dir_.Str(), true);
    GravarLog("warn", "um");
    GravarLog("ERROR", "dois");
    const std::string texto = ReadFileString(arquivo);
    EXPECT_NE(texto.find("][WARN] um\r\n"), std::string::npos);
    // The time of day varies but its width does not, so comparing sizes with a zeroed clock proves
    // that the file holds these two lines and nothing else.
    EXPECT_EQ(texto.size(), std::string("[00:00:00][WARN] um\r\n[00:00:00][ERROR] dois\r\n").size());
    // The file must not start with a UTF-8 byte-order mark.
    EXPECT_NE(texto.compare(0, 3, "\xEF\xBB\xBF"), 0);

    // This folder does not exist. Logging is a side activity, so the lost line must not raise an
    // error in the operation that wrote it.
    ConfigurarLog(dir_.Str() + "nao/existe/", true);
    EXPECT_NO_THROW(GravarLog("INFO", "perdida"));
    // A folder with a NUL is unusable, not the folder before the NUL.
    ConfigurarLog(dir_.Str() + std::string("a\0b", 3), true);
    EXPECT_NO_THROW(GravarLog("INFO", "perdida"));
    EXPECT_FALSE(FileExists(dir_.Str() + "a"));
}

// The lines of one call go in one write: in order, each whole, all at one time of day written with
// the process's time separator.
TEST_F(LogTest, TheLinesOfOneCallGoTogetherInOrder) {
    const TFormatSettings antes = FormatSettings();
    // Puts the process-wide format settings back on every way out, including the early return of a
    // failed ASSERT. It holds a reference, so antes must be declared before it and thus be
    // destroyed after it.
    struct Repor {
        const TFormatSettings& fs;
        ~Repor() { SetFormatSettings(fs); }
    } repor{antes};
    TFormatSettings fs = antes;
    fs.TimeSeparator = '.';
    SetFormatSettings(fs);
    ConfigurarLog(dir_.Str(), true);
    // An empty list is no write at all, so the file is not created.
    GravarLinhasLog("norq", {});
    EXPECT_FALSE(FileExists(NomeArquivoLog()));

    // Includes an empty text, which still gets its own time and level, and a tab and an accent,
    // which must reach the file unchanged.
    const std::vector<std::string> linhas{"um", "", "três\tquatro", "cinco"};
    GravarLinhasLog("norq", linhas);
    const std::string texto = ReadFileString(NomeArquivoLog());
    // Guards the fixed positions read below; a shorter text would make them invalid.
    ASSERT_GE(texto.size(), 10u);
    const std::string hora = texto.substr(0, 10);
    for (std::size_t i : {1, 2, 4, 5, 7, 8}) EXPECT_TRUE(hora[i] >= '0' && hora[i] <= '9') << hora;
    EXPECT_EQ(hora[0], '[');
    EXPECT_EQ(hora[3], '.');
    EXPECT_EQ(hora[6], '.');
    EXPECT_EQ(hora[9], ']');
    std::string esperado;
    // The time of the first line is expected on all of them. Reading the clock again for each line
    // could break this match when the second changes in the middle of the call.
    for (const auto& l : linhas) esperado += hora + "[NORQ] " + l + "\r\n";
    EXPECT_EQ(texto, esperado);
}

// The day's file is kept open between lines: each line is in the file as soon as it is written, a
// file removed meanwhile is made again by the next line, and another folder gets the lines after it.
TEST_F(LogTest, LinesFollowTheFolderAndAFileRemoved) {
    TempDir outra;
    ConfigurarLog(dir_.Str(), true);
    const std::string arquivo = NomeArquivoLog();
    GravarLog("INFO", "um");
    EXPECT_NE(ReadFileString(arquivo).find("] um\r\n"), std::string::npos);
    // The writer may still hold this file open. On Linux a removed file goes on accepting writes
    // through an open handle, so the writer has to notice the removal or "dois" would vanish with
    // it.
    std::filesystem::remove(arquivo);
    GravarLog("INFO", "dois");
    ASSERT_TRUE(FileExists(arquivo));
    // The absence of "um" proves that the file was made anew.
    EXPECT_EQ(ReadFileString(arquivo).find("] um"), std::string::npos);
    EXPECT_NE(ReadFileString(arquivo).find("] dois\r\n"), std::string::npos);

    ConfigurarLog(outra.Str(), true);
    GravarLog("INFO", "tres");
    EXPECT_EQ(ReadFileString(arquivo).find("tres"), std::string::npos);
    EXPECT_NE(ReadFileString(NomeArquivoLog()).find("] tres\r\n"), std::string::npos);
    ConfigurarLog(dir_.Str(), true);
    GravarLog("INFO", "quatro");
    // The bracket after the line end shows that another line follows "dois" directly: returning to
    // the first folder appended to its file and did not start it over.
    EXPECT_NE(ReadFileString(arquivo).find("] dois\r\n[") , std::string::npos);
    EXPECT_NE(ReadFileString(arquivo).find("] quatro\r\n"), std::string::npos);
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    ConfigurarLog(dir_.Str(), true);
    // Long lines make it likelier that two threads overlap, so a line written in pieces would show
    // up mixed with another.
    const std::string longa(4000, 'x');
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) GravarLog("INFO", std::to_string(t) + longa);
        });
    // All writers must be finished before the file is read, or the count below would depend on
    // timing.
    for (auto& t : ts) t.join();
    const std::string texto = ReadFileString(NomeArquivoLog());
    std::size_t linhas = 0, pos = 0;
    while (pos < texto.size()) {
        const std::size_t fim = texto.find("\r\n", pos);
        // A tail without a line end means a broken line; the ASSERT also stops the loop from going
        // on with an invalid position.
        ASSERT_NE(fim, std::string::npos);
        const std::string l = texto.substr(pos, fim - pos);
        // 17 characters of time and level, 1 digit for the thread and 4000 of filler make 4018. A
        // line of another length was split or merged.
        EXPECT_EQ(l.size(), 17u + 1 + longa.size());
        EXPECT_EQ(l.substr(18), longa);
        ++linhas;
        pos = fim + 2;
    }
    // Four threads with 50 lines each.
    EXPECT_EQ(linhas, 200u);
}

// ---- module base --------------------------------------------------------------------------------

class FakeModule : public TNFSeModuleBase {
public:
    // Makes emission, PDF and batch throw; the other operations ignore it.
    bool lancar = false;
    // Counts how often the base class reached the engine. It rises before any throw, so zero means
    // that the base stopped the call first.
    int chamadas = 0;

protected:
    void DoEmitir(const TNFSeConfig&, const TNFSeNota&, TNFSeResultadoEmissao& r) override {
        ++chamadas;
        if (lancar) throw std::runtime_error("falhou no envio");
        r = TNFSeResultadoEmissao::Ok();
        r.NumeroNFSe = "42";
    }
    void DoConsultar(const TNFSeConfig&, const TNFSeConsulta&, TNFSeResultadoConsulta& r) override {
        ++chamadas;
        r = TNFSeResultadoConsulta::Ok();
    }
    void DoCancelar(const TNFSeConfig&, const TNFSeCancelamento&, TNFSeResultadoCancelamento& r) override {
        ++chamadas;
        r = TNFSeResultadoCancelamento::Ok();
    }
    void DoConsultarEvento(const TNFSeConfig&, const TNFSeConsultaEvento&, TNFSeResultadoConsultaEvento& r) override {
        ++chamadas;
        r = TNFSeResultadoConsultaEvento::Ok();
    }
    bool DoGerarPDF(const TNFSeConfig&, const std::string&, bool, bool, std::vector<std::uint8_t>& pdf,
                    std::string& erro) override {
        ++chamadas;
        // Thrown before pdf and erro are touched, so whatever the caller finds in them afterwards
        // was put there by the base class.
        if (lancar) throw std::runtime_error("pdf quebrou");
        pdf = {'%', 'P'};
        erro.clear();
        return true;
    }
    void DoConsultarParametroMunicipal(const TNFSeConfig&, const TNFSeConsultaParametroMunicipal&,
                                       TNFSeResultadoParametroMunicipal& r) override {
        ++chamadas;
        r = TNFSeResultadoParametroMunicipal::Ok();
    }
    void DoConsultarParametroMunicipalLote(const TNFSeConfig&, const std::vector<TNFSeConsultaParametroMunicipal>& qs,
                                           const TNFSeParametroMunicipalItemEvent& onItem) override {
        ++chamadas;
        bool parar = false;
        // Reports item 0 before a possible failure, whatever the queries hold, so a test can check
        // that a reported item survives the exception.
        onItem(0, TNFSeResultadoParametroMunicipal::Ok(), parar);
        // Two or more queries fail even without lancar, so the batch size alone chooses between
        // success and failure.
        if (lancar || qs.size() > 1) throw std::runtime_error("lote interrompido");
    }
};

class Sink : public INFSeEventSink {
public:
    // Log lines and stages share one list, so their relative order can be checked; the fixture's
    // callbacks keep them apart.
    std::vector<std::string> eventos;
    void NotificarLog(const std::string& n, const std::string& m) override { eventos.push_back("log:" + n + ":" + m); }
    void NotificarProgresso(const std::string& e) override { eventos.push_back("prog:" + e); }
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        cert_ = dir_.Str() + "cert.pfx";
        WriteFileText(cert_, "x");
        mod_ = std::make_shared<FakeModule>();
        // Both callbacks write into the fixture's own vectors, which add up over all calls of a
        // test and are not cleared between them.
        mod_->SetOnLog([this](const std::string& n, const std::string& m) { logs_.push_back(n + ":" + m); });
        mod_->SetOnProgress([this](const std::string& e) { etapas_.push_back(e); });
    }
    void TearDown() override { ConfigurarLog("", false); }
    TempDir dir_;
    std::string cert_;
    std::shared_ptr<FakeModule> mod_;
    std::vector<std::string> logs_, etapas_;
};

TEST_F(ModuleTest, EmissionValidatesConfigFirstThenRuns) {
    TNFSeConfig c = ConfigOk(cert_);
    c.CNPJ = "";
    TNFSeNota n = NotaOk();
    n.NumeroRPS = "";
    const auto r = mod_->Emitir(c, n);
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "VALIDACAO");
    // Configuration and note are both checked, and the result carries the messages joined by CRLF,
    // configuration first.
    EXPECT_EQ(r.Mensagem, "CNPJ do emitente inválido ou não informado.\r\nNúmero do RPS não informado.");
    EXPECT_EQ(etapas_, std::vector<std::string>{"Validando emissão"});
    // The engine must not be reached with invalid data.
    EXPECT_EQ(mod_->chamadas, 0);

    const auto ok = mod_->Emitir(ConfigOk(cert_), NotaOk());
    EXPECT_TRUE(ok.Sucesso);
    EXPECT_EQ(ok.NumeroNFSe, "42");
    // The first entry is left from the refused call, which never got to the execution stage; the
    // last two belong to the successful one.
    EXPECT_EQ(etapas_, (std::vector<std::string>{"Validando emissão", "Validando emissão", "Executando emissão"}));
    // Refused input is an answer to the caller, not an error for the log.
    EXPECT_TRUE(logs_.empty());
}

TEST_F(ModuleTest, ExceptionBecomesResultAndOneErrorLine) {
    ConfigurarLog(dir_.Str(), true);
    auto sink = std::make_shared<Sink>();
    mod_->SetEventSink(sink);
    mod_->lancar = true;
    const auto r = mod_->Emitir(ConfigOk(cert_), NotaOk());
    EXPECT_FALSE(r.Sucesso);
    EXPECT_EQ(r.CodigoErro, "EXCEPTION");
    EXPECT_EQ(r.Mensagem, "falhou no envio");
    EXPECT_EQ(logs_, std::vector<std::string>{"ERROR:falhou no envio"});
    // The sink is told the same things as the callbacks, and setting it does not silence them.
    EXPECT_EQ(sink->eventos, (std::vector<std::string>{"prog:Validando emissão", "prog:Executando emissão",
                                                       "log:ERROR:falhou no envio"}));
    const std::string texto = ReadFileString(NomeArquivoLog());
    // Equal size means exactly one line in the file: the exception is logged once, not once per
    // listener.
    EXPECT_EQ(texto.size(), std::string("[00:00:00][ERROR] falhou no envio\r\n").size());
    EXPECT_NE(texto.find("[ERROR] falhou no envio\r\n"), std::string::npos);
}

TEST_F(ModuleTest, FailingLogCallbackDoesNotEscapeTheContract) {
    mod_->lancar = true;
    // The failure of the log callback must be swallowed while the first error is being reported,
    // and the result must still tell that first error.
    mod_->SetOnLog([](const std::string&, const std::string&) { throw std::runtime_error("log quebrado"); });
    TNFSeResultadoEmissao r;
    EXPECT_NO_THROW(r = mod_->Emitir(ConfigOk(cert_), NotaOk()));
    EXPECT_EQ(r.CodigoErro, "EXCEPTION");
    EXPECT_EQ(r.Mensagem, "falhou no envio");
    std::vector<std::uint8_t> pdf;
    std::string erro;
    // A blank configuration is enough here because PDF generation does not validate it. The same
    // broken callback must not escape this operation either.
    EXPECT_NO_THROW(EXPECT_FALSE(mod_->GerarPDF(TNFSeConfig(), "<x/>", false, false, pdf, erro)));
    EXPECT_EQ(erro, "pdf quebrou");
}

TEST_F(ModuleTest, OtherOperationsUseTheirValidatorsAndStages) {
    TNFSeConsulta q;
    q.ChaveAcesso = "k";
    EXPECT_TRUE(mod_->Consultar(ConfigOk(cert_), q).Sucesso);
    // The configuration is valid, so the refusal comes from the blank request itself.
    const auto rc = mod_->Cancelar(ConfigOk(cert_), TNFSeCancelamento());
    EXPECT_EQ(rc.CodigoErro, "VALIDACAO");
    EXPECT_EQ(rc.Mensagem.find("Motivo do cancelamento não informado."), 0u);
    TNFSeConsultaEvento e;
    e.ChaveAcesso = "k";
    e.TipoEvento = "101101";
    EXPECT_TRUE(mod_->ConsultarEvento(ConfigOk(cert_), e).Sucesso);
    // Cancellation shows a validation stage but no execution stage, which fits the two engine
    // calls counted below for three operations.
    EXPECT_EQ(etapas_, (std::vector<std::string>{"Validando consulta", "Executando consulta", "Validando cancelamento",
                                                 "Validando consulta de evento", "Executando consulta de evento"}));
    EXPECT_EQ(mod_->chamadas, 2);
    const auto v = mod_->Validar(TNFSeConfig(), NotaOk());
    EXPECT_EQ(v.CodigoErro, "VALIDACAO");
    // Validar gives the general sentence in Mensagem, unlike the operations above, which put the
    // joined findings there.
    EXPECT_EQ(v.Mensagem, "Foram encontrados erros de validação.");
}

TEST_F(ModuleTest, PdfNeedsXmlNotConfig) {
    // Both outputs start with old content, so the checks below prove that the call clears them.
    std::vector<std::uint8_t> pdf{1, 2};
    std::string erro = "velho";
    // XML made of blanks and line ends counts as missing.
    EXPECT_FALSE(mod_->GerarPDF(TNFSeConfig(), " \r\n\t", false, false, pdf, erro));
    EXPECT_EQ(erro, "XML da NFS-e não informado.");
    EXPECT_TRUE(pdf.empty());
    EXPECT_TRUE(mod_->GerarPDF(TNFSeConfig(), "<NFSe/>", false, false, pdf, erro));
    EXPECT_EQ(pdf.size(), 2u);
    mod_->lancar = true;
    EXPECT_FALSE(mod_->GerarPDF(TNFSeConfig(), "<NFSe/>", false, false, pdf, erro));
    EXPECT_EQ(erro, "pdf quebrou");
    // The buffer held two bytes from the previous success; a failure must not leave that older PDF
    // in the caller's hands.
    EXPECT_TRUE(pdf.empty());
    // The exception is logged, but the missing XML is not.
    EXPECT_EQ(logs_, std::vector<std::string>{"ERROR:pdf quebrou"});
    EXPECT_TRUE(etapas_.empty());
}

TEST_F(ModuleTest, MunicipalParameterChecks) {
    struct Case {
        TNFSeTipoParametroMunicipal tipo;
        const char* municipio;
        const char* servico;
        const char* codigo;  // empty: success
    };
    // The agreement query needs no service code, while the rate query does. Masks are dropped
    // before counting: "07.02.01" gives six digits and "52.917-03" seven, but "529170" is one
    // digit short.
    const Case cases[] = {
        {TNFSeTipoParametroMunicipal::tpmConvenio, "5291703", "", ""},
        {TNFSeTipoParametroMunicipal::tpmAliquota, "5291703", "", "PARAM_SERVICO_INVALIDO"},
        {TNFSeTipoParametroMunicipal::tpmAliquota, "52.917-03", "07.02.01", ""},
        {TNFSeTipoParametroMunicipal::tpmAliquota, "529170", "070201", "PARAM_MUNICIPIO_INVALIDO"},
    };
    for (const Case& k : cases) {
        TNFSeConsultaParametroMunicipal q;
        q.Tipo = k.tipo;
        q.CodigoMunicipio = k.municipio;
        q.CodigoServico = k.servico;
        const auto r = mod_->ConsultarParametroMunicipal(ConfigOk(cert_), q);
        EXPECT_EQ(r.CodigoErro, k.codigo) << k.municipio << " " << k.servico;
        EXPECT_EQ(r.Sucesso, std::string(k.codigo).empty());
    }
    TNFSeConsultaParametroMunicipal q;
    q.CodigoMunicipio = "5291703";
    q.CodigoServico = "070201";
    // The query itself is well formed, so the error can come only from the blank configuration.
    const auto r = mod_->ConsultarParametroMunicipal(TNFSeConfig(), q);
    EXPECT_EQ(r.CodigoErro, "CONFIG_INVALIDA");
    EXPECT_EQ(r.Mensagem.find("CNPJ do emitente inválido ou não informado.\r\nRazão social"), 0u);
    // These first two entries belong to the first table case, which passed validation and went on
    // to the engine.
    EXPECT_EQ(etapas_.front(), "Validando consulta de parametros municipais");
    EXPECT_EQ(etapas_[1], "Consultando parametros municipais");
}

TEST_F(ModuleTest, BatchWithBadConfigNeverCallsItemAndExceptionKeepsReportedItems) {
    int itens = 0;
    auto onItem = [&](int, const TNFSeResultadoParametroMunicipal&, bool&) { ++itens; };
    std::string erro;
    // Two queries are given, but the configuration is checked before any of them, so the callback
    // stays silent.
    EXPECT_FALSE(mod_->ConsultarParametroMunicipalLote(TNFSeConfig(), {{}, {}}, onItem, erro));
    EXPECT_EQ(erro.find("CNPJ do emitente inválido ou não informado.\r\n"), 0u);
    EXPECT_EQ(itens, 0);
    EXPECT_TRUE(mod_->ConsultarParametroMunicipalLote(ConfigOk(cert_), {{}}, onItem, erro));
    // The error text of the refused call above must be gone after a success.
    EXPECT_TRUE(erro.empty());
    EXPECT_FALSE(mod_->ConsultarParametroMunicipalLote(ConfigOk(cert_), {{}, {}}, onItem, erro));
    EXPECT_EQ(erro, "lote interrompido");
    // One item from the successful batch and one reported before the exception: a failure does not
    // take back what was already delivered.
    EXPECT_EQ(itens, 2);
    EXPECT_EQ(logs_, std::vector<std::string>{"ERROR:lote interrompido"});
    // Batches announce no stages, whether they are refused, succeed or break off.
    EXPECT_TRUE(etapas_.empty());
}

}  // namespace
}  // namespace talvane
