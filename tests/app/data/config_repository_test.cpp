/*
 * Exercises the fiscal configuration's data layer: null-tolerant field readers and parameter
 * writers, record defaults, validation, the company and configuration rows, number reservation and
 * the values kept per station. The database tests write through a repository or raw SQL and check
 * through the other way, so a repository that merely agrees with itself does not pass. They work
 * on the fixture's connection, and the concurrency tests open further connections to the same
 * database file. In the station tests the data protection folder chosen last decides whose store
 * is read and written, so the order of station switches, loads and saves is part of what is
 * tested.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <chrono>
#include <thread>

#include "app/data/certificado_estacao.h"
#include "app/data/connection_settings.h"
#include "app/data/empresa_repository.h"
#include "app/data/nfse_config_repository.h"
#include "platform/files.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using testing::RepoTest;

// Lets expected amounts be written as decimal text, such as "0.65", beside the values they are
// compared with.
Currency C(const char* text) { return StrToCurrInvariant(text); }

TEST_F(RepoTest, FieldReadersTolerateNullsAndReadFlags) {
    DbQuery q(db);
    // RDB$DATABASE holds one row, so the select yields one record with a case per column. The
    // casts give the nulls a type, so each reader meets a null of the kind it reads.
    q.SetSQL(
        "SELECT 'S' AS A, ' s ' AS B, '1' AS C1, 'N' AS D, '0' AS E, '' AS F, CAST(NULL AS VARCHAR(1)) AS G, "
        "CAST(NULL AS INTEGER) AS I, CAST(NULL AS NUMERIC(15,2)) AS M, CAST(NULL AS TIMESTAMP) AS T, "
        "CAST(12.3456 AS NUMERIC(15,4)) AS M2, 7 AS I2 FROM RDB$DATABASE");
    q.Open();
    // The stored flag is compared without blanks or case, so ' s ' is true, and '1' is accepted
    // beside 'S'. Empty and null read as false.
    const std::pair<const char*, bool> flags[] = {{"A", true},  {"B", true},  {"C1", true}, {"D", false},
                                                  {"E", false}, {"F", false}, {"G", false}};
    for (const auto& [col, v] : flags) EXPECT_EQ(CampoBooleano(q, col), v) << col;
    EXPECT_EQ(CampoTexto(q, "G"), "");
    // The two integer readers differ in what null becomes: 0 here and -1 below, for columns where
    // 0 is a real value and absence must stay distinguishable.
    EXPECT_EQ(CampoInteiro(q, "I"), 0);
    EXPECT_EQ(CampoInteiroOuMenosUm(q, "I"), -1);
    EXPECT_EQ(CampoInteiroOuMenosUm(q, "I2"), 7);
    EXPECT_EQ(CampoMoeda(q, "M"), Currency());
    // Four decimals survive the reading, so rates are not cut to the two decimals of an amount.
    EXPECT_EQ(CampoMoeda(q, "M2"), C("12.3456"));
    EXPECT_EQ(CampoDataHora(q, "T"), 0.0);
    // Tolerance covers null values, not wrong names: a misspelled column fails loudly instead of
    // reading as empty.
    EXPECT_ANY_THROW(CampoTexto(q, "NO_SUCH_COLUMN"));
}

TEST_F(RepoTest, ParameterWritersWriteTypedNulls) {
    DbQuery q(db);
    q.SetSQL(
        "SELECT CAST(:I AS INTEGER) AS I, CAST(:J AS INTEGER) AS J, CAST(:D AS TIMESTAMP) AS D, "
        "CAST(:E AS TIMESTAMP) AS E, CAST(:T AS VARCHAR(10)) AS T, CAST(:U AS VARCHAR(10)) AS U FROM RDB$DATABASE");
    // The null marker of the integer writer is -1, so 0 is written as a real 0. This mirrors
    // CampoInteiroOuMenosUm, which turns a null back into -1.
    ParamInteiroOuNulo(q, "I", 0);
    ParamInteiroOuNulo(q, "J", -1);
    const TDateTime when = EncodeDateTime(2026, 3, 4, 12, 30, 0, 0);
    ParamDataOuNulo(q, "D", when);
    // A date of 0 stands for no date and is written as null, where CampoDataHora reads a null back
    // as 0.0.
    ParamDataOuNulo(q, "E", 0);
    // Text is trimmed before it is written, and text of blanks alone becomes null rather than an
    // empty string.
    ParamTextoOuNulo(q, "T", "  ab  ");
    ParamTextoOuNulo(q, "U", "   ");
    q.Open();
    EXPECT_EQ(q.Field("I").AsInteger(), 0);
    EXPECT_FALSE(q.Field("I").IsNull());
    EXPECT_TRUE(q.Field("J").IsNull());
    // The date parameter carries the day alone: 12:30 went in, and midnight of the same day comes
    // back although the column is a TIMESTAMP.
    EXPECT_EQ(q.Field("D").AsDateTime(), EncodeDate(2026, 3, 4));
    EXPECT_TRUE(q.Field("E").IsNull());
    EXPECT_EQ(q.Field("T").AsString(), "ab");
    EXPECT_TRUE(q.Field("U").IsNull());
    EXPECT_EQ(BoolParaSN(true), "S");
    EXPECT_EQ(BoolParaSN(false), "N");
}

TEST(RecordsTest, EmptyValues) {
    // These defaults are what a new configuration starts from, and other tests here build on them.
    // Where 0 is a valid choice, as for TipoImunidade, -1 marks that nothing was chosen.
    const auto cfg = TNFSeConfigDB::Empty();
    EXPECT_EQ(cfg.Config.Ambiente, 2);
    EXPECT_EQ(cfg.Config.VersaoDF, "1.01");
    EXPECT_EQ(cfg.Config.SerieRPS, "1");
    EXPECT_TRUE(cfg.Config.SalvarGerados);
    EXPECT_EQ(cfg.Config.NumeroLote, 1);
    EXPECT_EQ(cfg.Config.Timeout, 30000);
    EXPECT_EQ(cfg.AliquotaPIS, C("0.65"));
    EXPECT_EQ(cfg.AliquotaINSS, C("11"));
    EXPECT_EQ(cfg.TipoImunidade, -1);
    EXPECT_EQ(cfg.NaturezaOperacao, 1);
    EXPECT_TRUE(cfg.Ativo);

    // Vazia and Nova differ in Informada, which tells a note without decisions from one whose
    // decisions were given. In the empty one the choices hold -1, except PaisResultado, where 0
    // means none.
    const auto d = TNFSeNotaDecisoes::Vazia();
    EXPECT_FALSE(d.Informada);
    EXPECT_EQ(d.PaisResultado, 0);
    EXPECT_EQ(d.ComExtModo, -1);
    EXPECT_EQ(d.ISSRetido, -1);
    auto n = TNFSeNotaDecisoes::Nova();
    EXPECT_TRUE(n.Informada);
    // Setting a retention stores the amount and raises its presence flag together. The flag is
    // read through the plain index 3, which ties the enumerator's position to the array.
    n.DefinirRetencao(TNFSeRetencaoFederal::rfCOFINS, C("3.5"));
    EXPECT_TRUE(n.TemRetencao[3]);
    EXPECT_EQ(n.Retencao[TNFSeRetencaoFederal::rfCOFINS], C("3.5"));

    auto s = TNFSeServicoCatalogoDB::Empty();
    EXPECT_TRUE(s.Ativo);
    s.Valor = C("150");
    // With no ValorPadrao the suggestion falls back to Valor, 150. Once ValorPadrao is 120 it
    // wins, though Valor is still 150.
    EXPECT_EQ(s.ValorSugerido(), C("150"));
    s.ValorPadrao = C("120");
    EXPECT_EQ(s.ValorSugerido(), C("120"));

    EXPECT_EQ(TNFSeParticipanteDB::Empty().MotivoNaoNIF, -1);
    EXPECT_EQ(TNFSeRegraISSDB::Empty().Prioridade, 1);
    EXPECT_EQ(TNFSeRegraISSDB::Empty().ExigibilidadeISS, -1);
    // A new retention rule takes effect on the day it is created, so its start date follows the
    // clock instead of being a fixed or zero date.
    EXPECT_EQ(TNFSeRegraRetencaoDB::Empty().DtInicioVigencia, Today());

    auto r = TNFSeResultadoEmissao::Ok();
    // The successful result is filled first so that the assignment below shows a failure carrying
    // nothing over: neither number nor PDF bytes may survive it.
    r.NumeroNFSe = "1";
    r.PdfBinario = {1, 2};
    r = TNFSeResultadoEmissao::Falha(TNFSeDesfecho::Desconhecido, "X", "y");
    EXPECT_TRUE(r.NumeroNFSe.empty());
    EXPECT_TRUE(r.PdfBinario.empty());
    EXPECT_TRUE(TNFSeResultadoParametroMunicipal::Ok().Mensagem.empty());
    EXPECT_EQ(TNFSeConfig::Empty().GetAmbienteEnum(), TNFSeAmbiente::naHomologacao);
}

// With a null connection the constructors and the save throw, while the two readers answer false,
// so a caller that only asks for data needs no handler but a save cannot be lost silently.
TEST(RepositoryConnectionTest, MissingConnectionIsRefused) {
    try {
        TNFSeConfigRepository r(nullptr);
        // FAIL records the failure and returns from the test, so a constructor that accepts null
        // cannot end up in the handler below.
        FAIL();
    } catch (const std::runtime_error& e) {
        // The exact text is compared, which is why this case uses try and catch where EXPECT_THROW
        // would check the type alone.
        EXPECT_STREQ(e.what(), "Conexao FireDAC nao informada.");
    }
    EXPECT_THROW(TEmpresaRepository(nullptr), std::runtime_error);
    TNFSeConfigDB c;
    EXPECT_FALSE(LerConfigFiscalAtiva(nullptr, c));
    std::vector<std::uint8_t> b;
    std::string s;
    EXPECT_FALSE(LerCertificadoEmpresa(nullptr, b, s));
    EXPECT_THROW(GravarConfigFiscal(nullptr, c), std::runtime_error);
}

TEST(ConfigFacadeTest, FiscalValidationReportsTheFirstProblem) {
    // A configuration that passes is the base of the cases below: since it gives an empty message,
    // whatever a case reports comes from its own change. The CNPJ is accepted with its
    // punctuation.
    auto ok = TNFSeConfigDB::Empty();
    ok.Config.CNPJ = "11.222.333/0001-81";
    ok.Config.CodigoMunicipio = "3550308";
    ok.Config.UF = "SP";
    ok.Config.IM = "123";
    ASSERT_EQ(ValidarConfigFiscal(ok), "");
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(TNFSeConfigDB&);
        std::string message;
    };
    // An empty message means the change is accepted. Limits are tried from both sides: regime 9
    // passes and 10 fails, a rate of 100 passes and 100.01 fails. The bad CNPJ differs from the
    // valid one in its last check digit, 2 instead of 1, the municipality code has six digits
    // instead of seven, and " S " is one letter once trimmed.
    const Case cases[] = {
        {[](TNFSeConfigDB& c) { c.Config.Ambiente = 0; }, "Informe o ambiente de emissão."},
        {[](TNFSeConfigDB& c) { c.Config.CNPJ = "  "; },
         "CNPJ do prestador não encontrado. Cadastre o CNPJ na Empresa antes de salvar a configuração fiscal."},
        {[](TNFSeConfigDB& c) { c.Config.CNPJ = "11222333000182"; },
         "O CNPJ do prestador (cadastro da Empresa) é inválido. Corrija o cadastro da Empresa antes de continuar."},
        {[](TNFSeConfigDB& c) { c.Config.CodigoMunicipio = "355030"; },
         "Código IBGE do município da Empresa está ausente ou inválido (deve ter 7 dígitos)."},
        {[](TNFSeConfigDB& c) { c.Config.UF = " S "; }, "UF da Empresa não informada no cadastro da Empresa."},
        {[](TNFSeConfigDB& c) { c.Config.IM = " "; },
         "Inscrição municipal não informada (nem na configuração fiscal, nem no cadastro da Empresa)."},
        {[](TNFSeConfigDB& c) { c.NaturezaOperacao = 7; },
         "Natureza da operação inválida (deve ser um valor de 1 a 6 do Padrão Nacional ABRASF)."},
        {[](TNFSeConfigDB& c) { c.RegimeEspecialTributacao = -1; },
         "Regime especial de tributação inválido (deve ser um valor de 0 a 9 da lista da configuração fiscal)."},
        {[](TNFSeConfigDB& c) { c.RegimeEspecialTributacao = 10; },
         "Regime especial de tributação inválido (deve ser um valor de 0 a 9 da lista da configuração fiscal)."},
        {[](TNFSeConfigDB& c) { c.RegimeEspecialTributacao = 9; }, ""},
        {[](TNFSeConfigDB& c) { c.RegimeApuracaoSN = 4; },
         "Regime de apuração do Simples Nacional inválido (deve ser 1, 2 ou 3)."},
        {[](TNFSeConfigDB& c) { c.SNAliquotaEfetiva = Currency::FromDouble(100.01); },
         "Alíquota efetiva do Simples Nacional inválida (deve ser de 0 a 100%)."},
        {[](TNFSeConfigDB& c) { c.SNAliquotaEfetiva = Currency::FromInteger(100); }, ""},
        // Regime 6 without Simples: only this first problem, though the CRT disagrees too.
        {[](TNFSeConfigDB& c) {
             c.RegimeEspecialTributacao = 6;
             c.EmpresaRegimeTributario = 3;
         },
         "Regime especial \"ME-EPP Simples Nacional\" (6) exige que \"Optante Simples Nacional\" esteja marcado."},
        {[](TNFSeConfigDB& c) {
             c.IBSCBSClassTrib = "000001";
             // Punctuation does not count: "1.0101.01" has seven digits where nine are required.
             // The code matters here because the line above fills the class code that makes it
             // mandatory.
             c.IBSCBSNBS = "1.0101.01";
         },
         "Codigo NBS (9 digitos) nao informado ou invalido: obrigatorio sempre que o cClassTrib do IBS/CBS esta "
         "preenchido. Use \"Buscar tabela oficial...\" para preencher NBS/cClassTrib juntos."},
        {[](TNFSeConfigDB& c) { c.EmpresaRegimeTributario = 4; },
         "Incoerencia entre o regime tributario da Empresa (CRT) e a configuracao fiscal:\r\n"
         "Empresa e MEI (CRT=4), mas o regime especial de tributacao configurado nao e \"MEI\".\r\n"
         "Corrija o regime tributario na tela da Empresa ou os campos de regime especial/Simples Nacional nesta "
         "configuracao antes de salvar."},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so the changes do not pile up and the order of the table
        // does not matter.
        auto cfg = ok;
        c.change(cfg);
        EXPECT_EQ(ValidarConfigFiscal(cfg), c.message);
    }
    // The same blank registration that the table above refuses is accepted once the configuration
    // says to leave it out of the DPS.
    auto omit = ok;
    omit.Config.IM = "";
    omit.Config.OmitirIMNaDPS = true;
    EXPECT_EQ(ValidarConfigFiscal(omit), "");
    // The coherence check does not stop at the first conflict. CRT 3 clashes with both the Simples
    // mark and special regime 5, so two sentences come back, joined by one line break with none at
    // the end. ValidarConfigFiscal puts its heading and closing advice around this text.
    auto crt3 = ok;
    crt3.EmpresaRegimeTributario = 3;
    crt3.OptanteSimplesNacional = true;
    crt3.RegimeEspecialTributacao = 5;
    EXPECT_EQ(ValidarCoerenciaRegime(crt3),
              "Empresa esta no Regime Normal (CRT=3), mas a configuracao fiscal marca \"Simples Nacional\".\r\n"
              "Empresa esta no Regime Normal (CRT=3), mas o regime especial de tributacao configurado e de "
              "MEI/Simples Nacional.");
    auto crt2 = ok;
    crt2.EmpresaRegimeTributario = 2;
    // The CRT number is part of the sentence: ConfigurationRoundTrip gets the same wording with
    // CRT=1, so 1 and 2 are handled alike and differ in the text alone.
    EXPECT_EQ(ValidarCoerenciaRegime(crt2),
              "Empresa e optante do Simples Nacional (CRT=2), mas a configuracao fiscal nao marca \"Simples\".");
    TNFSeDBConnectionConfig banco;
    // A path of blanks counts as missing, so it is refused here rather than when a connection is
    // tried.
    banco.Database = "  ";
    EXPECT_EQ(ValidarConfigBanco(banco), "Informe o caminho do banco de dados.");
}

TEST(ConfigFacadeTest, FatorR) {
    // A zero first amount is the divisor, so the result is defined as zero instead of a division
    // error.
    EXPECT_EQ(CalcularFatorR(Currency(), C("1000")), Currency());
    EXPECT_EQ(CalcularFatorR(C("100000"), C("28000")), C("28"));
    // The result is a percentage rounded to four decimals: 27999.99 of 100000 is 27.99999 and
    // becomes 28.0000, while 27999 gives 27.999 and stays below. Rounding can therefore decide the
    // annex chosen further down.
    EXPECT_EQ(CalcularFatorR(C("100000"), C("27999.99")), C("28"));
    EXPECT_EQ(CalcularFatorR(C("100000"), C("27999")), C("27.999"));
    EXPECT_EQ(CalcularFatorR(C("100000"), C("0.05")), C("0"));       // 0.00005: tie to even
    EXPECT_EQ(CalcularFatorR(C("100000"), C("0.15")), C("0.0002"));  // 0.00015: tie to even
    // The limit of 28 is inclusive: exactly 28 gives annex 3, and the nearest lower value tried,
    // 27.999, gives 5.
    EXPECT_EQ(AnexoPorFatorR(C("28")), 3);
    EXPECT_EQ(AnexoPorFatorR(C("27.999")), 5);
}

// Supplies a company and a configuration that are complete enough to save. Tests take a fresh copy
// from the builders and change it, so a change in one place does not leak into another.
class ConfigRepoTest : public RepoTest {
protected:
    // The registration 998877 differs from the 12345 in Config(), which lets a test tell which row
    // supplied the value loaded. The CRT of 1 is also deliberate: Config() does not mark Simples,
    // so the pair is incoherent and validation reports it.
    TEmpresaDB Empresa() {
        auto e = TEmpresaDB::Empty();
        e.RazaoSocial = "Empresa Teste Ltda";
        e.NomeFantasia = "Teste";
        e.CNPJ = "11.222.333/0001-81";
        e.InscricaoMunicipal = "998877";
        e.CodigoMunicipio = "3550308";
        e.UF = "SP";
        e.Cidade = "Sao Paulo";
        e.RegimeTributario = 1;
        return e;
    }
    // Several values are chosen to show what saving does to them: the validity has a time of day
    // that is dropped, the NBS has blanks that are trimmed, and an immunity type of 0 must not be
    // confused with the -1 of no choice. CNPJ, UF and municipality are left unset because loading
    // takes them from the company row.
    TNFSeConfigDB Config() {
        auto c = TNFSeConfigDB::Empty();
        c.Config.IM = "12345";
        c.Config.CertificadoSenha = "segredo";
        c.Config.DiretorioXml = "/tmp/xml";
        c.Config.Timeout = 15000;
        c.CodigoServicoPadrao = "010101";
        c.AliquotaISS = C("2.5");
        c.SNRBT12 = C("100000.25");
        c.SNAliquotaEfetiva = C("6.54");
        c.CertificadoValidade = EncodeDateTime(2027, 5, 6, 10, 0, 0, 0);
        c.IBSCBSNBS = " 101010101 ";
        c.CSTPisCofins = "01";
        c.TipoImunidade = 0;
        c.ExigibilidadeISS = 2;
        return c;
    }
};

TEST_F(ConfigRepoTest, CompanyInsertUpdateAndGuardedRow) {
    TEmpresaRepository repo(&db);
    TEmpresaDB e;
    EXPECT_FALSE(repo.Existe());
    // On an empty table loading answers false rather than throwing, so a first start needs no
    // special handling.
    EXPECT_FALSE(repo.Carregar(e));
    repo.Salvar(Empresa());
    ASSERT_TRUE(repo.Carregar(e));
    EXPECT_EQ(e.RazaoSocial, "Empresa Teste Ltda");
    EXPECT_EQ(e.CNPJ, "11.222.333/0001-81");
    EXPECT_EQ(e.RegimeTributario, 1);
    EXPECT_FALSE(e.TemCertificado);
    auto changed = Empresa();
    changed.RazaoSocial = " Outra ";  // written unchanged, not trimmed
    // The second save finds the existing row and updates it. The count of 1 below shows that no
    // second company was inserted.
    repo.Salvar(changed);
    ASSERT_TRUE(repo.Carregar(e));
    EXPECT_EQ(e.RazaoSocial, " Outra ");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMPRESA"), 1);

    // A shared database with a second company row: only the row that was read is changed.
    Exec("INSERT INTO EMPRESA (C_RAZAOSOCIAL, C_CNPJ) VALUES ('Segunda', '99')");
    changed.RazaoSocial = "Terceira";
    repo.Salvar(changed);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMPRESA WHERE C_RAZAOSOCIAL = 'Segunda'"), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMPRESA WHERE C_RAZAOSOCIAL = 'Terceira'"), 1);
    // The certificate save is held to one row too: without that the count below would be 2.
    repo.SalvarCertificado({1, 2, 3}, "x");
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMPRESA WHERE C_ARQUIVO_CERTIFICADO IS NOT NULL"), 1);
}

TEST_F(ConfigRepoTest, CompanyCertificate) {
    TEmpresaRepository repo(&db);
    // The certificate lives in the company's row, so it cannot be saved before that row exists.
    // The count afterwards shows that the refusal did not leave a half-filled company behind.
    try {
        repo.SalvarCertificado({1}, "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Cadastro da Empresa nao encontrado. Salve os dados da Empresa antes de cadastrar o certificado.");
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMPRESA"), 0);
    repo.Salvar(Empresa());
    // The bytes include 0x00 and 0xff, which would be cut or converted if the column were handled
    // as text.
    const std::vector<std::uint8_t> pfx = {0x30, 0x82, 0x00, 0xff, 0x10};
    // Sixty characters make any shortening between saving and reading visible.
    const std::string longPassword(60, 'p');
    repo.SalvarCertificado(pfx, longPassword);
    std::vector<std::uint8_t> bytes;
    std::string senha;
    ASSERT_TRUE(repo.CarregarCertificado(bytes, senha));
    EXPECT_EQ(bytes, pfx);
    EXPECT_EQ(senha, longPassword);
    // Searching from position 0 backwards makes this a starts-with test: the column must hold the
    // protected form, marked by its prefix, not the password itself.
    EXPECT_EQ(Text("SELECT C_SENHA_CERTIFICADO FROM EMPRESA").rfind("DPAPI1:", 0), 0u);
    TEmpresaDB e;
    repo.Carregar(e);
    EXPECT_TRUE(e.TemCertificado);

    // Empty bytes remove the certificate and store null, not a zero-length value, yet the password
    // given with them is kept.
    repo.SalvarCertificado({}, "kept");
    EXPECT_EQ(Text("SELECT C_ARQUIVO_CERTIFICADO FROM EMPRESA"), "<null>");
    // The answer reports the certificate alone. Both outputs are still set on false: bytes, filled
    // by the load above, is emptied, and the password is delivered.
    EXPECT_FALSE(repo.CarregarCertificado(bytes, senha));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(senha, "kept");

    // A stored password without the prefix is taken as plain text. It is read in place of "kept",
    // the password last saved through the repository, and the configuration repository reads the
    // same company columns.
    Exec("UPDATE EMPRESA SET C_SENHA_CERTIFICADO = 'plain', C_ARQUIVO_CERTIFICADO = X'01'");
    TNFSeConfigRepository cfg(&db);
    ASSERT_TRUE(cfg.CarregarCertificadoEmpresa(bytes, senha));
    EXPECT_EQ(senha, "plain");
}

TEST_F(ConfigRepoTest, ConfigurationRoundTrip) {
    TEmpresaRepository(&db).Salvar(Empresa());
    TNFSeConfigRepository repo(&db);
    // Config() carries no row id yet, so this save inserts and returns the new id.
    const int id = repo.Salvar(Config());
    ASSERT_GT(id, 0);
    EXPECT_EQ(Text("SELECT C_CERTIFICADO_SENHA FROM NFSE_CONFIG").rfind("DPAPI1:", 0), 0u);
    EXPECT_EQ(Text("SELECT C_PADRAO FROM NFSE_CONFIG"), "PADRAO_NACIONAL");

    TNFSeConfigDB c;
    ASSERT_TRUE(repo.CarregarAtiva(c));
    EXPECT_EQ(c.IdNFSeConfig, id);
    EXPECT_EQ(c.Config.Ambiente, 2);
    // The company's identity comes from the EMPRESA row at load time. A correction there therefore
    // reaches the next load without the configuration being saved again.
    EXPECT_EQ(c.Config.CNPJ, "11.222.333/0001-81");
    EXPECT_EQ(c.Config.RazaoSocial, "Empresa Teste Ltda");
    EXPECT_EQ(c.Config.IM, "12345");
    EXPECT_EQ(c.Config.CodigoMunicipio, "3550308");
    EXPECT_EQ(c.Config.UF, "SP");
    EXPECT_EQ(c.Config.CertificadoSenha, "segredo");
    EXPECT_EQ(c.Config.DiretorioXml, "/tmp/xml");
    EXPECT_EQ(c.Config.Timeout, 15000);
    // What is loaded is the next lot, the stored counter plus one. With nothing issued yet that is
    // 1.
    EXPECT_EQ(c.Config.NumeroLote, 1);
    EXPECT_TRUE(c.Config.SalvarGerados);
    EXPECT_FALSE(c.Config.OmitirIMNaDPS);
    EXPECT_EQ(c.CodigoServicoPadrao, "010101");
    EXPECT_EQ(c.AliquotaISS, C("2.5"));
    EXPECT_EQ(c.AliquotaPIS, C("0.65"));
    EXPECT_EQ(c.SNRBT12, C("100000.25"));
    EXPECT_EQ(c.SNAliquotaEfetiva, C("6.54"));
    // The validity was given as 10:00 on 6 May 2027 and comes back as the date alone.
    EXPECT_EQ(c.CertificadoValidade, EncodeDate(2027, 5, 6));
    EXPECT_EQ(c.IBSCBSNBS, "101010101");
    EXPECT_EQ(c.TipoImunidade, 0);
    EXPECT_EQ(c.ExigibilidadeISS, 2);
    EXPECT_EQ(c.EmpresaCidadeNome, "Sao Paulo");
    EXPECT_EQ(c.EmpresaRegimeTributario, 1);
    EXPECT_FALSE(c.EmpresaTemCertificadoProprio);
    // A configuration can be saved and loaded although it fails validation: the repository does
    // not call for coherence, so the caller has to validate first.
    EXPECT_EQ(ValidarConfigFiscal(c),
              "Incoerencia entre o regime tributario da Empresa (CRT) e a configuracao fiscal:\r\n"
              "Empresa e optante do Simples Nacional (CRT=1), mas a configuracao fiscal nao marca \"Simples\".\r\n"
              "Corrija o regime tributario na tela da Empresa ou os campos de regime especial/Simples Nacional "
              "nesta configuracao antes de salvar.");

    // Update: immunity out of range and omitted registration; the counters are never written.
    Exec("UPDATE NFSE_CONFIG SET C_ULTIMO_RPS = 41, C_ULTIMO_LOTE = 7");
    // An immunity type of 6 is not refused but stored as null, and loads again as -1, the mark of
    // no choice.
    c.TipoImunidade = 6;
    c.SNAliquotaEfetiva = Currency();
    c.Config.OmitirIMNaDPS = true;
    c.Config.IM = "";
    // The load above filled in the row's id, so this save updates that row and returns the same
    // id.
    EXPECT_EQ(repo.Salvar(c), id);
    EXPECT_EQ(Text("SELECT C_TIPO_IMUNIDADE FROM NFSE_CONFIG"), "<null>");
    EXPECT_EQ(Text("SELECT C_INFORMAR_IM_DPS FROM NFSE_CONFIG"), "N");
    EXPECT_EQ(Scalar("SELECT C_ULTIMO_RPS FROM NFSE_CONFIG"), 41);
    EXPECT_NE(Text("SELECT C_DT_ALTERACAO FROM NFSE_CONFIG"), "<null>");
    ASSERT_TRUE(repo.CarregarAtiva(c));
    EXPECT_EQ(c.TipoImunidade, -1);
    EXPECT_EQ(c.SNAliquotaEfetiva, Currency());
    EXPECT_TRUE(c.Config.OmitirIMNaDPS);
    EXPECT_EQ(c.Config.IM, "998877");  // the company's registration when the configuration's is blank
    // The raw update set the last lot to 7, so 8 is next. The save in between carried the old
    // NumeroLote of 1 and did not write it to the counter.
    EXPECT_EQ(c.Config.NumeroLote, 8);
    EXPECT_EQ(repo.PreverProximoRPS(id), 42);

    // An id with no row behind it gives 0 instead of an id, so a caller must check the result to
    // know that the update found its row.
    c.IdNFSeConfig = id + 100;
    EXPECT_EQ(repo.Salvar(c), 0);
}

TEST_F(ConfigRepoTest, ActiveConfigurationEdgeCases) {
    TNFSeConfigRepository repo(&db);
    TNFSeConfigDB c;
    EXPECT_FALSE(repo.CarregarAtiva(c));
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE) VALUES (5, 'S', 1)");
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE, C_TIMEOUT, C_ULTIMO_LOTE, "
         "C_INFORMAR_IM_DPS) VALUES (3, 'S', 2, NULL, NULL, 'n')");
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE) VALUES (1, 'N', 1)");
    // Row 3 is chosen over row 5, which was inserted earlier, and over row 1, whose id is lower
    // but which is inactive. Several active rows are therefore not an error.
    ASSERT_TRUE(repo.CarregarAtiva(c));  // no company row
    EXPECT_EQ(c.IdNFSeConfig, 3);
    // A null timeout in the row loads as 0. The 30000 of an empty record is not put back in its
    // place.
    EXPECT_EQ(c.Config.Timeout, 0);
    EXPECT_EQ(c.Config.NumeroLote, 1);
    // The column says whether to inform the registration and the field whether to omit it, so the
    // sense is reversed on loading. A lower-case 'n' counts as no.
    EXPECT_TRUE(c.Config.OmitirIMNaDPS);
    EXPECT_EQ(c.Config.CNPJ, "");
    EXPECT_EQ(c.Config.CodigoMunicipio, "");
    EXPECT_EQ(ValidarConfigFiscal(c),
              "CNPJ do prestador não encontrado. Cadastre o CNPJ na Empresa antes de salvar a configuração fiscal.");
    // A null counter is treated as 0: the first reservation returns 1 and writes 1 to the row.
    EXPECT_EQ(repo.ReservarProximoLote(3), 1);
    EXPECT_EQ(Scalar("SELECT C_ULTIMO_LOTE FROM NFSE_CONFIG WHERE ID_NFSE_CONFIG = 3"), 1);
}

// The DPS layout of each environment: the default of each until one is stored, then the stored one,
// read with the active configuration of that environment.
TEST_F(ConfigRepoTest, DpsLayoutPerEnvironment) {
    TNFSeConfigRepository repo(&db);
    EXPECT_EQ(repo.CarregarLeiaute(1), "20260209");
    EXPECT_EQ(repo.CarregarLeiaute(2), "20261020");
    EXPECT_EQ(repo.CarregarLeiaute(0), "20261020");  // anything but production is restricted production
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_ATIVO, C_AMBIENTE) VALUES (3, 'S', 1)");
    TNFSeConfigDB c;
    // The row was inserted for environment 1, so the load picks that environment's layout, not the
    // default of environment 2.
    ASSERT_TRUE(repo.CarregarAtiva(c));
    EXPECT_EQ(c.Config.LeiauteDPS, "20260209");

    repo.GravarLeiaute(1, "20261020", "E1235");
    EXPECT_EQ(repo.CarregarLeiaute(1), "20261020");
    EXPECT_EQ(repo.CarregarLeiaute(2), "20261020");
    ASSERT_TRUE(repo.CarregarAtiva(c));
    EXPECT_EQ(c.Config.LeiauteDPS, "20261020");
    repo.GravarLeiaute(2, "20260209", "USUARIO");
    repo.GravarLeiaute(1, "20260209", "E1235");
    EXPECT_EQ(repo.CarregarLeiaute(1), "20260209");
    EXPECT_EQ(repo.CarregarLeiaute(2), "20260209");
    // Three writes leave two rows: a second write for an environment replaces its layout instead
    // of adding an entry.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_LEIAUTE_AMBIENTE"), 2);
    // A layout outside the known ones is refused on writing, whereas an unknown value already in
    // the table, as below, does not make reading fail.
    EXPECT_THROW(repo.GravarLeiaute(1, "20261124", "USUARIO"), std::invalid_argument);
    // A value no program wrote reads as the environment's default.
    Exec("UPDATE NFSE_LEIAUTE_AMBIENTE SET C_LEIAUTE = 'X' WHERE C_AMBIENTE = 1");
    EXPECT_EQ(repo.CarregarLeiaute(1), "20260209");
    ASSERT_TRUE(repo.CarregarAtiva(c));
    EXPECT_EQ(c.Config.LeiauteDPS, "20260209");
}

TEST_F(ConfigRepoTest, ReservationsCountUpAndRollbackGivesTheNumberBack) {
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_AMBIENTE) VALUES (1, 2)");
    TNFSeConfigRepository repo(&db);
    // Predicting does not consume a number: the reservation that follows gets the same 1.
    EXPECT_EQ(repo.PreverProximoRPS(1), 1);
    EXPECT_EQ(repo.ReservarProximoRPS(1), 1);
    EXPECT_EQ(repo.ReservarProximoRPS(1), 2);
    // Inside an open transaction a reservation belongs to it. Numbers 3 of the RPS and 1 of the
    // lot are undone by the rollback, so the next reservation returns 3 again and leaves no gap.
    db.Transaction().StartTransaction();
    EXPECT_EQ(repo.ReservarProximoRPS(1), 3);
    EXPECT_EQ(repo.ReservarProximoLote(1), 1);
    db.Transaction().Rollback();
    EXPECT_EQ(repo.ReservarProximoRPS(1), 3);
    // Zero means there is no such configuration. Real numbers start at 1, so it cannot be mistaken
    // for one.
    EXPECT_EQ(repo.ReservarProximoRPS(99), 0);
    EXPECT_EQ(repo.PreverProximoRPS(99), 0);
}

TEST_F(ConfigRepoTest, ConcurrentReservationsNeverRepeatOrSkip) {
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_AMBIENTE) VALUES (1, 2)");
    // The threads below work through their own connections. The fixture's is opened again after
    // both have ended, to read the final counter.
    db.Close();
    constexpr int kPorThread = 200;
    // Each thread writes to its own slot and the slots are read after the joins, so no lock is
    // needed.
    std::vector<int> numeros[2];
    std::string falhas[2];
    // An exception that leaves a thread function ends the whole process, so the worker catches it
    // and leaves its text for the main thread to check.
    auto worker = [&](int t) {
        try {
            DbConnection c;
            c.Params().Set("Database", DatabaseFile());
            c.Params().Set("User_Name", "SYSDBA");
            c.Params().Set("CharacterSet", "WIN1252");
            c.Open();
            for (int i = 0; i < kPorThread; ++i) {
                c.Transaction().StartTransaction();
                // The number is taken inside the transaction that is committed after the pause, so
                // the other thread regularly meets a locked row or a counter that has just
                // changed.
                numeros[t].push_back(TNFSeConfigRepository(&c).ReservarProximoRPS(1));
                // The row stays locked a moment, as while the emission writes its document.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                c.Transaction().Commit();
            }
        } catch (const std::exception& e) {
            falhas[t] = e.what();
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(falhas[0], "");
    EXPECT_EQ(falhas[1], "");
    std::vector<int> todos = numeros[0];
    todos.insert(todos.end(), numeros[1].begin(), numeros[1].end());
    std::sort(todos.begin(), todos.end());
    // The size is checked first because the loop below indexes 400 entries. After sorting, a
    // repeated or skipped number would shift the rest away from 1, 2, 3 up to 400.
    ASSERT_EQ(todos.size(), 2u * kPorThread);
    for (int i = 0; i < 2 * kPorThread; ++i) ASSERT_EQ(todos[i], i + 1);  // distinct and gap-free
    db.Open();
    EXPECT_EQ(Scalar("SELECT C_ULTIMO_RPS FROM NFSE_CONFIG"), 2 * kPorThread);
}

TEST_F(ConfigRepoTest, ReservationWaitingForAnotherTransactionTakesTheNextNumber) {
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_AMBIENTE) VALUES (1, 2)");
    DbConnection other;
    other.Params().Set("Database", DatabaseFile());
    other.Params().Set("User_Name", "SYSDBA");
    other.Params().Set("CharacterSet", "WIN1252");
    other.Open();
    // This transaction takes number 1 and stays open, which keeps the row locked until the commit
    // near the end of the test.
    db.Transaction().StartTransaction();
    EXPECT_EQ(TNFSeConfigRepository(&db).ReservarProximoRPS(1), 1);
    int segundo = -1;
    std::string falha;
    // The second reservation blocks until the first transaction ends, so it needs a thread of its
    // own while this one watches and then commits.
    std::thread t([&] {
        try {
            other.Transaction().StartTransaction();
            segundo = TNFSeConfigRepository(&other).ReservarProximoRPS(1);  // waits for the row
            other.Transaction().Commit();
        } catch (const std::exception& e) {
            falha = e.what();
        }
    });
    // Until the other reservation waits for the row: its statement is running, seen from a third
    // attachment (each look in a new transaction: the monitoring tables are a per-transaction snapshot).
    const std::int64_t dono = Scalar("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    DbConnection observador;
    observador.Params().Set("Database", DatabaseFile());
    observador.Params().Set("User_Name", "SYSDBA");
    observador.Params().Set("CharacterSet", "WIN1252");
    observador.Open();
    bool esperando = false;
    // The deadline turns a reservation that does not wait into a failed expectation after 60
    // seconds instead of an endless loop.
    for (const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !esperando && std::chrono::steady_clock::now() < limite;) {
        observador.Transaction().StartTransaction();
        DbQuery q(observador);
        // State 1 marks a running statement. This query's own text contains the words it searches
        // for, so without excluding its own connection it would find itself. The holder's
        // connection is excluded too, which leaves the waiting one.
        q.SetSQL("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                 "AND MON$ATTACHMENT_ID <> " + std::to_string(dono) + " AND MON$SQL_TEXT CONTAINING 'UPDATE NFSE_CONFIG'",
                 false);
        q.Open();
        esperando = q.Field(0).AsInt64() > 0;
        q.Close();
        // Ending the transaction discards its snapshot, without which the next look would see the
        // same statements again.
        observador.Transaction().Commit();
        if (!esperando) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    observador.Close();
    // A non-fatal check is needed here: returning early would destroy a thread that has not been
    // joined, which ends the process, and would leave the row locked.
    EXPECT_TRUE(esperando) << "the other reservation never waited for the row";
    db.Transaction().Commit();  // the waiting reservation meets an update conflict and runs again
    // Both segundo and falha are written by the thread, so they may be read only after this join.
    t.join();
    EXPECT_EQ(falha, "");
    // The waiting reservation must count from the committed 1. A counter value read before the
    // wait would have produced 1 again.
    EXPECT_EQ(segundo, 2);
    other.Close();
}

// Another station keeps the row locked past the lock wait: a clear refusal, no number taken.
TEST_F(ConfigRepoTest, ReservationBehindALongLockFailsClearlyAndTakesNoNumber) {
    Exec("INSERT INTO NFSE_CONFIG (ID_NFSE_CONFIG, C_AMBIENTE) VALUES (1, 2)");
    DbConnection other;
    other.Params().Set("Database", DatabaseFile());
    other.Params().Set("User_Name", "SYSDBA");
    other.Params().Set("CharacterSet", "WIN1252");
    other.Open();
    other.Transaction().StartTransaction();
    EXPECT_EQ(TNFSeConfigRepository(&other).ReservarProximoRPS(1), 1);  // held, not committed

    db.Transaction().StartTransaction();
    const auto start = std::chrono::steady_clock::now();
    std::string falha;
    try {
        // The row is held by the other connection on this same thread, so nothing can release it
        // during the call: it can end only by giving up.
        TNFSeConfigRepository(&db).ReservarProximoRPS(1);
    } catch (const std::runtime_error& e) {
        falha = e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // Only the beginning is compared, since what follows "Detalhe: " comes from the error
    // underneath.
    EXPECT_EQ(falha.rfind("Nao foi possivel reservar o proximo numero de RPS: outra estacao mantem a "
                          "configuracao fiscal bloqueada. Tente novamente.\r\nDetalhe: ", 0),
              0u)
        << falha;
    EXPECT_LT(waited, std::chrono::seconds(30));  // the lock wait is bounded, no retry loop behind it
    db.Transaction().Rollback();

    other.Transaction().Rollback();
    other.Close();
    // Both transactions were rolled back, so number 1 is free again. Getting it shows that neither
    // the held nor the refused reservation used it up.
    EXPECT_EQ(TNFSeConfigRepository(&db).ReservarProximoRPS(1), 1);
}

TEST_F(ConfigRepoTest, ServiceConfigurationOfActiveServicesOnly) {
    // The active flag of service 900 is null and counts as active. An explicit 'N', as on 901,
    // switches a service off.
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_TIPO, C_NFSE_CODIGO_SERVICO, "
         "C_NFSE_ALIQUOTA_ISS, C_NFSE_ISS_RETIDO, C_NFSE_ATIVO) VALUES (900, 'X', 'SERVICO', '0107', 3.25, 'S', NULL)");
    Exec("INSERT INTO OS_SERVICOS (ID_OS_SERVICOS, C_DESCRICAO, C_NFSE_ATIVO) VALUES (901, 'Y', 'N')");
    TNFSeConfigRepository repo(&db);
    TNFSeServicoConfigDB s;
    ASSERT_TRUE(repo.CarregarServicoConfig(900, s));
    EXPECT_EQ(s.IdOSServicos, 900);
    EXPECT_EQ(s.CodigoServico, "0107");
    EXPECT_EQ(s.AliquotaISS, C("3.25"));
    EXPECT_TRUE(s.ISSRetido);
    EXPECT_TRUE(s.Ativo);
    // The record still holds service 900 at this point. The refused load empties it, so a caller
    // cannot go on with the previous service's values.
    EXPECT_FALSE(repo.CarregarServicoConfig(901, s));
    EXPECT_EQ(s.IdOSServicos, 0);
    EXPECT_EQ(s.Descricao, "");
}

// Stations of one office on this database: each is its own user key (folder). The shared row holds the
// values of the station that saved last; each station reads its own.
class CertificadoPorEstacaoTest : public ConfigRepoTest {
protected:
    // Switching the folder makes the process act as another station. It stays in force until the
    // next call, so a load or save belongs to the station named last.
    void Estacao(const char* qual) { SetDataProtectionFolder(tmp.File(std::string("estacao-") + qual)); }
    // Loading is not passive: a station's first load copies the shared row's values into its own
    // store. A call here can therefore decide what the station sees later, even when its result is
    // ignored.
    TNFSeConfigDB Ativa() {
        TNFSeConfigDB c;
        EXPECT_TRUE(TNFSeConfigRepository(&db).CarregarAtiva(c));
        return c;
    }
    // Works on its own copy of the configuration, so the path and password set here do not reach
    // the caller's record.
    void Salvar(TNFSeConfigDB c, const char* caminho, const char* senha) {
        c.Config.CertificadoCaminho = caminho;
        c.Config.CertificadoSenha = senha;
        TNFSeConfigRepository(&db).Salvar(c);
    }
    // The first flag says that a password exists which this station cannot open, and the second
    // that the path came from the shared row rather than from the station's own store.
    static void Confere(const TNFSeConfigDB& c, const char* caminho, const char* senha, bool deOutra, bool compartilhado) {
        EXPECT_EQ(c.Config.CertificadoCaminho, caminho);
        EXPECT_EQ(c.Config.CertificadoSenha, senha);
        EXPECT_EQ(c.Config.CertificadoSenhaDeOutraEstacao, deOutra);
        EXPECT_EQ(c.Config.CertificadoCaminhoCompartilhado, compartilhado);
    }
};

TEST_F(CertificadoPorEstacaoTest, EachStationIssuesWithItsOwnPathAndPassword) {
    TEmpresaRepository(&db).Salvar(Empresa());
    Estacao("a");
    Salvar(Config(), "/a/cert.pfx", "senha-a");
    Confere(Ativa(), "/a/cert.pfx", "senha-a", false, false);
    // The protected text is kept so that it can be compared unchanged after station b's save,
    // which station a's password must survive.
    const std::string senhaDaLinha = Text("SELECT C_CERTIFICADO_SENHA FROM NFSE_CONFIG");

    // Station b reads a's path and cannot open a's password: it is told so.
    Estacao("b");
    TNFSeConfigDB b = Ativa();
    Confere(b, "/a/cert.pfx", "", true, true);
    // A save of b's other settings leaves the password b could not open for those who can.
    b.AliquotaISS = C("3");
    // This save carries an empty password together with the flag that it belongs to another
    // station. Writing it as an ordinary blank would erase the password for those able to open it.
    TNFSeConfigRepository(&db).Salvar(b);
    EXPECT_EQ(Text("SELECT C_CERTIFICADO_SENHA FROM NFSE_CONFIG"), senhaDaLinha);
    Confere(Ativa(), "/a/cert.pfx", "", true, true);

    // b gives its own; the row now holds b's, and a keeps reading its own.
    Salvar(Ativa(), "/b/empresa.pfx", "senha-b");
    Confere(Ativa(), "/b/empresa.pfx", "senha-b", false, false);
    EXPECT_EQ(Text("SELECT C_CERTIFICADO_CAMINHO FROM NFSE_CONFIG"), "/b/empresa.pfx");
    Estacao("a");
    const TNFSeConfigDB a = Ativa();
    // The row now holds b's path and password, so these values can come only from a's own store.
    Confere(a, "/a/cert.pfx", "senha-a", false, false);
    EXPECT_EQ(a.AliquotaISS, C("3"));  // what is not a station's own stays shared

    // The store is the user's alone and holds no password in the clear.
    for (const char* qual : {"a", "b"}) {
        SCOPED_TRACE(qual);
        const std::string arquivo = tmp.File(std::string("estacao-") + qual + "/estacao.ini");
        struct stat st {};
        ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string texto = ReadFileString(arquivo);
        // Both passwords begin with "senha-", so one search covers either station. The next check
        // makes sure a protected password is present, since an empty file would pass this one too.
        EXPECT_EQ(texto.find("senha-"), std::string::npos) << texto;
        EXPECT_NE(texto.find("DPAPI1:"), std::string::npos) << texto;
    }
}

TEST_F(CertificadoPorEstacaoTest, WhatAStationCouldOpenBeforeIsKeptForIt) {
    // Saved by a version without the store: a's values are only in the row.
    TEmpresaRepository(&db).Salvar(Empresa());
    Estacao("a");
    Salvar(Config(), "/a/cert.pfx", "senha-a");
    // The path depends on the current station, so this removes a's store and leaves the shared row
    // as the sole source of its values.
    std::filesystem::remove(ArquivoCertificadosEstacao());
    Confere(Ativa(), "/a/cert.pfx", "senha-a", false, false);  // copied into a's store here

    Estacao("b");
    Salvar(Ativa(), "/b/cert.pfx", "senha-b");
    Estacao("a");
    // By now b's save has replaced the row's values. What a reads was preserved by its load before
    // b saved; without that load it would be gone.
    Confere(Ativa(), "/a/cert.pfx", "senha-a", false, false);

    // Another database is another entry: nothing of this one is used there.
    TNFSeConfigRepository(&db).Salvar(Ativa());
    // This connection is not opened: the identity is built from its parameters, so no second
    // database has to exist.
    DbConnection outro;
    outro.Params().Set("Database", tmp.File("outro.fdb"));
    TCertificadoEstacao nada;
    EXPECT_FALSE(LerCertificadoEstacao(IdentidadeBanco(outro), kCertificadoEmissao, nada));
    TCertificadoEstacao deste;
    ASSERT_TRUE(LerCertificadoEstacao(IdentidadeBanco(db), kCertificadoEmissao, deste));
    EXPECT_EQ(deste.Caminho, "/a/cert.pfx");
}

// The folders and the CA file are each station's own, as its certificate: the shared row's values
// (the last save's) are only a station's first default.
TEST_F(CertificadoPorEstacaoTest, EachStationKeepsItsOwnFoldersAndCAFile) {
    TEmpresaRepository(&db).Salvar(Empresa());
    // Puts the four paths under one root, so a single prefix tells whose values a station is
    // reading.
    const auto pastas = [](TNFSeConfigDB c, const std::string& raiz) {
        c.Config.DiretorioXml = raiz + "/xml";
        c.Config.DiretorioPdf = raiz + "/pdf";
        c.Config.DiretorioSchemas = raiz + "/Schemas";
        c.Config.ArquivoCA = raiz + "/ac.pem";
        return c;
    };
    // The folders read alone (the start's reading) are the ones the whole configuration gives.
    const auto confere = [this](const TNFSeConfigDB& c, const std::string& raiz) {
        TNFSeConfig so = TNFSeConfig::Empty();
        // The assertion returns from this lambda alone, not from the test, so the steps after a
        // failed call still run.
        ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarPastasAtiva(so));
        // The constant reference gives both pointers in the list below the same type, which the
        // loop needs to deduce its list.
        const TNFSeConfig& lida = so;
        for (const TNFSeConfig* p : {&c.Config, &lida}) {
            EXPECT_EQ(p->DiretorioXml, raiz + "/xml");
            EXPECT_EQ(p->DiretorioPdf, raiz + "/pdf");
            EXPECT_EQ(p->DiretorioSchemas, raiz + "/Schemas");
            EXPECT_EQ(p->ArquivoCA, raiz + "/ac.pem");
        }
    };
    Estacao("a");
    Salvar(pastas(Config(), "/a"), "/a/cert.pfx", "senha-a");
    // Station b starts from the shared values and keeps them as its own.
    Estacao("b");
    confere(Ativa(), "/a");
    Estacao("c");
    // This first load matters later: c now owns "/a" and must still have it near the end, after
    // the row has changed several times.
    confere(Ativa(), "/a");
    Estacao("a");
    // The row now says "/a2", but b took "/a" as its own on its first load and keeps it.
    TNFSeConfigRepository(&db).Salvar(pastas(Ativa(), "/a2"));
    Estacao("b");
    confere(Ativa(), "/a");
    TNFSeConfigRepository(&db).Salvar(pastas(Ativa(), "/b"));
    EXPECT_EQ(Text("SELECT C_DIRETORIO_XML FROM NFSE_CONFIG"), "/b/xml");
    confere(Ativa(), "/b");
    Estacao("a");
    confere(Ativa(), "/a2");
    // Another save of a's (its other settings) leaves b's folders as b keeps them.
    TNFSeConfigDB a = Ativa();
    a.AliquotaISS = C("4");
    // This save does two things: the new rate goes to the shared row, where b sees 4, and a's
    // folders become the row's values, which is why station e starts from "/a2" below.
    TNFSeConfigRepository(&db).Salvar(a);
    Estacao("b");
    const TNFSeConfigDB b = Ativa();
    confere(b, "/b");
    EXPECT_EQ(b.AliquotaISS, C("4"));
    Estacao("c");
    confere(Ativa(), "/a");
    // A station whose first reading is of the folders alone keeps the shared ones (a's, the last
    // save's) as its own too.
    Estacao("e");
    TNFSeConfig primeira = TNFSeConfig::Empty();
    ASSERT_TRUE(TNFSeConfigRepository(&db).CarregarPastasAtiva(primeira));
    EXPECT_EQ(primeira.DiretorioSchemas, "/a2/Schemas");
    Estacao("b");
    // The row moves to "/b3" so that the next check can tell e's kept "/a2" from a fresh reading
    // of the row.
    TNFSeConfigRepository(&db).Salvar(pastas(Ativa(), "/b3"));
    Estacao("e");
    confere(Ativa(), "/a2");
    Estacao("b");
    // Puts the row and b's store back to "/b", which the last check of this test expects station d
    // to inherit.
    TNFSeConfigRepository(&db).Salvar(pastas(Ativa(), "/b"));

    // An empty folder kept is a value (the program's default place), not "none kept".
    Estacao("b");
    TNFSeConfigDB vazia = Ativa();
    vazia.Config.DiretorioPdf.clear();
    TNFSeConfigRepository(&db).Salvar(vazia);
    EXPECT_EQ(Ativa().Config.DiretorioPdf, "");
    Estacao("d");
    // Station d has no store yet and inherits the row as b left it: an empty PDF folder, taken as
    // it stands, beside "/b/xml".
    EXPECT_EQ(Ativa().Config.DiretorioPdf, "");
    EXPECT_EQ(Ativa().Config.DiretorioXml, "/b/xml");
}

TEST_F(CertificadoPorEstacaoTest, TheCompanysCertificatePasswordIsKeptPerStation) {
    TEmpresaRepository(&db).Salvar(Empresa());
    const std::vector<std::uint8_t> pfx = {0x30, 0x82, 0x01};
    std::vector<std::uint8_t> bytes;
    std::string senha;
    Estacao("a");
    TEmpresaRepository(&db).SalvarCertificado(pfx, "senha-a");
    Estacao("b");
    // Success means the certificate was found, not that its password could be opened: b gets a's
    // bytes with an empty password and must ask for its own.
    ASSERT_TRUE(TEmpresaRepository(&db).CarregarCertificado(bytes, senha));
    EXPECT_EQ(senha, "");
    TEmpresaRepository(&db).SalvarCertificado(pfx, "senha-b");
    ASSERT_TRUE(TEmpresaRepository(&db).CarregarCertificado(bytes, senha));
    EXPECT_EQ(senha, "senha-b");
    Estacao("a");
    // The column now holds b's password, so "senha-a" comes from a's store, while the certificate
    // bytes are the row's and shared by both.
    ASSERT_TRUE(TEmpresaRepository(&db).CarregarCertificado(bytes, senha));
    EXPECT_EQ(senha, "senha-a");
    EXPECT_EQ(bytes, pfx);
}

TEST(IdentidadeBancoTest, TheDatabaseAsTheStationReachesIt) {
    struct Caso {
        const char *servidor, *porta, *banco, *identidade;
    };
    // Without a server the identity is "local" with port 0. With one, the host is lower-cased and
    // a missing port or "0" becomes Firebird's 3050, so different spellings of one server give one
    // identity. The path or alias keeps its case, as "/Empresa.FDB" shows.
    const Caso casos[] = {
        {"", "", "/dados/dorvale.fdb", "local:0:/dados/dorvale.fdb"},
        {"Servidor", "", "/var/lib/firebird/empresa.fdb", "servidor:3050:/var/lib/firebird/empresa.fdb"},
        {"192.168.0.10", "3051", "empresa", "192.168.0.10:3051:empresa"},
        {"srv", "0", "/Empresa.FDB", "srv:3050:/Empresa.FDB"},
    };
    for (const Caso& c : casos) {
        DbConnection db;
        db.Params().Set("Database", c.banco);
        // Empty entries are left unset, so the cases cover an absent parameter rather than one set
        // to an empty string.
        if (*c.servidor) db.Params().Set("Server", c.servidor);
        if (*c.porta) db.Params().Set("Port", c.porta);
        EXPECT_EQ(IdentidadeBanco(db), c.identidade);
    }
}

}  // namespace
}  // namespace talvane
