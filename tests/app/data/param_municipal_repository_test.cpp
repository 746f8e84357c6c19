/*
 * Runs the municipal parameter repository against a real migrated database and checks what comes
 * back, sometimes reading the columns directly because the repository turns a null into an empty
 * or zero value. Rates are saved, read and listed by environment, municipality and service code.
 * Sweep runs are started first, and the id this returns is what later updates address. Each test
 * has its own database, so counts start from an empty table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/data/param_municipal_repository.h"
#include "tests/app/data/repo_fixture.h"

namespace talvane {
namespace {

using ParamMunRepoTest = testing::RepoTest;

Currency C(const char* text) { return StrToCurrInvariant(text); }

// A complete, valid rate; the tests change just the fields whose handling they check.
TNFSeParamMunAliquotaDB Rate(const std::string& codigo, const std::string& situacao, const char* aliquota) {
    TNFSeParamMunAliquotaDB a;
    a.Ambiente = "2";
    a.CodigoMunicipio = 3550308;
    a.CodigoServico = codigo;
    a.ItemLC116 = "01.07";
    a.Situacao = situacao;
    a.Aliquota = C(aliquota);
    a.Incidencia = "Local do prestador";
    a.DtIniVigencia = EncodeDateTime(2026, 1, 1, 10, 0, 0, 0);
    a.Competencia = EncodeDate(2026, 3, 1);
    a.ConsultadoEm = EncodeDateTime(2026, 3, 2, 8, 30, 0, 0);
    a.Mensagem = "ok";
    return a;
}

TEST_F(ParamMunRepoTest, RatesAreUpsertedAndListed) {
    TNFSeParametroMunicipalRepository repo(&db);
    TNFSeParamMunAliquotaDB a;
    EXPECT_FALSE(repo.LerAliquota("2", 3550308, "010701000", a));
    repo.GravarAliquota(Rate("010701000", "OK", "2"));
    // Same environment, municipality and service as the first, so saving it must overwrite: the
    // count stays 1 and the rate reads 5. The blank item is stored as null and read back as an
    // empty string, and the zero date comes back as 0.
    auto second = Rate("010701000", "OK", "5");
    second.ItemLC116 = "  ";
    second.DtIniVigencia = 0;
    repo.GravarAliquota(second);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM NFSE_PARAM_MUN_ALIQUOTA"), 1);
    ASSERT_TRUE(repo.LerAliquota("2", 3550308, "010701000", a));
    EXPECT_GT(a.IdNFSeParamMunAliquota, 0);
    EXPECT_EQ(a.Ambiente, "2");
    EXPECT_EQ(a.Aliquota, C("5"));
    EXPECT_EQ(a.ItemLC116, "");
    EXPECT_EQ(Text("SELECT C_ITEM_LC116 FROM NFSE_PARAM_MUN_ALIQUOTA"), "<null>");
    EXPECT_EQ(a.DtIniVigencia, 0.0);
    EXPECT_EQ(a.Competencia, EncodeDate(2026, 3, 1));
    EXPECT_EQ(a.ConsultadoEm, EncodeDateTime(2026, 3, 2, 8, 30, 0, 0));

    // With SEM_ALIQUOTA the rate of 3 is not kept: the column is null and reads back as zero.
    auto sem = Rate("010101000", "SEM_ALIQUOTA", "3");
    // 1500 characters are cut to 1000, and the 400 of the next field to 300. The accented letter
    // at the end falls beyond the cut in both.
    sem.Mensagem = std::string(1499, 'm') + "é";
    sem.Incidencia = std::string(399, 'i') + "ç";
    sem.ConsultadoEm = 0;
    const TDateTime antes = Now();
    repo.GravarAliquota(sem);
    ASSERT_TRUE(repo.LerAliquota("2", 3550308, "010101000", a));
    EXPECT_EQ(a.Aliquota, Currency());
    EXPECT_EQ(Text("SELECT C_ALIQUOTA FROM NFSE_PARAM_MUN_ALIQUOTA WHERE C_COD_SERVICO = '010101000'"), "<null>");
    EXPECT_EQ(a.Mensagem, std::string(1000, 'm'));
    EXPECT_EQ(a.Incidencia, std::string(300, 'i'));
    // A zero query time is replaced by the current time on saving. Date values count days, so
    // multiplying by 86400 gives seconds.
    EXPECT_LT(std::abs(a.ConsultadoEm - antes) * 86400.0, 5.0);
    repo.GravarAliquota(Rate("020101000", "ERRO", "1"));
    // Shares its service code with a rate of the first municipality, so a listing or deletion that
    // ignored the municipality would show.
    auto other = Rate("010101000", "OK", "1");
    other.CodigoMunicipio = 3304557;
    repo.GravarAliquota(other);

    // The status filter ignores case and surrounding spaces, and a blank one means no filter. The
    // full list comes in order of service code, not of insertion.
    auto ok = repo.ListarAliquotas("2", 3550308, " ok ");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].CodigoServico, "010701000");
    auto all = repo.ListarAliquotas("2", 3550308, " ");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].CodigoServico, "010101000");
    EXPECT_EQ(all[1].CodigoServico, "010701000");
    EXPECT_EQ(all[2].CodigoServico, "020101000");
    EXPECT_TRUE(repo.ListarAliquotas("1", 3550308, "").empty());

    repo.ExcluirAliquotas("2", 3550308);
    EXPECT_TRUE(repo.ListarAliquotas("2", 3550308, "").empty());
    EXPECT_EQ(repo.ListarAliquotas("2", 3304557, "").size(), 1u);
}

TEST_F(ParamMunRepoTest, SweepRuns) {
    TNFSeParametroMunicipalRepository repo(&db);
    TNFSeParamMunVarreduraDB v;
    EXPECT_FALSE(repo.UltimaVarredura("2", 3550308, v));
    const int a = repo.IniciarVarredura("2", 3550308, 40, "Iniciada");
    const int b = repo.IniciarVarredura("2", 3550308, 10, "Outra");
    repo.IniciarVarredura("2", 3304557, 5, "Outro municipio");
    ASSERT_GT(b, a);
    // Finishing the older run must not make it the latest. The lookup still returns b, untouched,
    // and passes over the newer run of the other municipality.
    repo.AtualizarVarredura(a, "CONCLUIDA", 40, 30, 2, std::string(1200, 'x'), true);
    ASSERT_TRUE(repo.UltimaVarredura("2", 3550308, v));
    EXPECT_EQ(v.IdNFSeParamMunVarredura, b);
    EXPECT_EQ(v.Situacao, "EXECUTANDO");
    EXPECT_EQ(v.Total, 10);
    EXPECT_EQ(v.Processados, 0);
    EXPECT_GT(v.IniciadoEm, 0.0);
    EXPECT_EQ(v.FinalizadoEm, 0.0);
    // The last argument, not the status, decides whether the end time is written: this run is
    // interrupted and still has none, while the first run, updated with true, has one.
    repo.AtualizarVarredura(b, "INTERROMPIDA", 3, 1, 1, "Parada", false);
    ASSERT_TRUE(repo.UltimaVarredura("2", 3550308, v));
    EXPECT_EQ(v.Situacao, "INTERROMPIDA");
    EXPECT_EQ(v.Encontrados, 1);
    EXPECT_EQ(v.FinalizadoEm, 0.0);
    EXPECT_EQ(Text("SELECT CHAR_LENGTH(C_MENSAGEM) FROM NFSE_PARAM_MUN_VARREDURA WHERE ID_NFSE_PARAM_MUN_VARREDURA = " +
                   std::to_string(a)),
              "1000");
    EXPECT_NE(Text("SELECT C_FINALIZADO_EM FROM NFSE_PARAM_MUN_VARREDURA WHERE ID_NFSE_PARAM_MUN_VARREDURA = " +
                   std::to_string(a)),
              "<null>");
}

}  // namespace
}  // namespace talvane
