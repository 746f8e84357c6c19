// The published schema package the program carries and its installation at start-up.
#include "ui/schemas_publicados.h"
#include "app/services/configuracao_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/connection_settings.h"
#include "app/data/database.h"
#include "app/data/nfse_config_repository.h"
#include "app/services/conferencia_inicial.h"
#include "platform/main_thread.h"
#include "platform/files.h"
#include "tests/support/project_files.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dialogos.h"
#include "ui/frm_menu_main.h"
#include "ui/inicializacao.h"

namespace talvane {
namespace {

namespace fs = std::filesystem;

const std::string kRestrita = "ProducaoRestrita-20261020/PadraoNacional/1.01";

// Every schema file of the project's copy of `versao` (a version folder relative to the schema
// folder, or a version of the production package), by name.
fs::path Relativa(const std::string& versao) {
    return versao.find('/') == std::string::npos ? fs::path("PadraoNacional") / versao : fs::path(versao);
}

std::vector<std::string> ArquivosDoProjeto(const std::string& versao) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(testsupport::SchemasDir() / Relativa(versao)))
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// The files in `pasta`, by name (hidden leftovers included).
std::vector<std::string> Arquivos(const fs::path& pasta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// `pasta` holds the project's copy of the version folder, byte for byte.
void ConfereCopia(const fs::path& pasta, const std::string& versao) {
    SCOPED_TRACE(versao);
    const fs::path instalada = pasta / Relativa(versao);
    ASSERT_EQ(Arquivos(instalada), ArquivosDoProjeto(versao));
    for (const std::string& nome : ArquivosDoProjeto(versao))
        EXPECT_EQ(ReadFileString((instalada / nome).string()),
                  ReadFileString((testsupport::SchemasDir() / Relativa(versao) / nome).string()))
            << nome;
}

class SchemasPublicadosTest : public testing_ui::PastaExecutavelTemporaria {
protected:
    std::vector<std::string> informacoes, erros;
};

TEST_F(SchemasPublicadosTest, TheProgramCarriesThePublishedPackagesAsTheProjectKeepsThem) {
    const std::vector<std::string> todas{"PadraoNacional/1.00", "PadraoNacional/1.01", kRestrita};
    EXPECT_EQ(VersoesSchemasPublicados(), todas);
    const fs::path pasta = fs::path(Pasta()) / "S";
    EXPECT_EQ(InstalarSchemasPublicados(pasta.string()), todas);
    ConfereCopia(pasta, "1.00");
    ConfereCopia(pasta, "1.01");
    ConfereCopia(pasta, kRestrita);
    // Both packages say versao="1.01" with the same file names: each keeps its own folder.
    EXPECT_NE(ReadFileString((pasta / "PadraoNacional/1.01/tiposComplexos_v1.01.xsd").string()),
              ReadFileString((pasta / kRestrita / "tiposComplexos_v1.01.xsd").string()));
    // Nothing left aside.
    EXPECT_EQ(Arquivos(pasta), (std::vector<std::string>{"PadraoNacional", "ProducaoRestrita-20261020"}));
    EXPECT_EQ(Arquivos(pasta / "PadraoNacional"), (std::vector<std::string>{"1.00", "1.01"}));
    EXPECT_EQ(Arquivos(pasta / "ProducaoRestrita-20261020/PadraoNacional"), (std::vector<std::string>{"1.01"}));
    // Installed once: a second start writes nothing.
    EXPECT_TRUE(InstalarSchemasPublicados(pasta.string()).empty());
    // The published package keeps its TSSerieDPS pattern as published: the loader mends it in memory.
    EXPECT_NE(ReadFileString((pasta / "PadraoNacional/1.01/tiposSimples_v1.01.xsd").string())
                  .find("value=\"^0{0,4}\\d{1,5}$\""),
              std::string::npos);
}

TEST_F(SchemasPublicadosTest, APackageOfTheUsersTakesPrecedence) {
    const fs::path pasta = fs::path(Pasta()) / "S";
    // A 1.01 package of the user's (another file set), and an empty 1.00 folder with a note in it.
    const std::string proprio = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>";
    WriteFileText((pasta / "PadraoNacional/1.01/DPS_v1.01.xsd").string(), proprio, true);
    WriteFileText((pasta / "PadraoNacional/1.00/LEIAME.txt").string(), "pasta do usuario", true);
    // And a package of 20/10/2026 of the user's.
    WriteFileText((pasta / kRestrita / "DPS_v1.01.xsd").string(), proprio, true);
    EXPECT_EQ(InstalarSchemasPublicados(pasta.string()), (std::vector<std::string>{"PadraoNacional/1.00"}));
    EXPECT_EQ(Arquivos(pasta / kRestrita), (std::vector<std::string>{"DPS_v1.01.xsd"}));
    EXPECT_EQ(ReadFileString((pasta / kRestrita / "DPS_v1.01.xsd").string()), proprio);
    EXPECT_EQ(Arquivos(pasta / "PadraoNacional/1.01"), (std::vector<std::string>{"DPS_v1.01.xsd"}));
    EXPECT_EQ(ReadFileString((pasta / "PadraoNacional/1.01/DPS_v1.01.xsd").string()), proprio);
    std::vector<std::string> esperados = ArquivosDoProjeto("1.00");
    esperados.push_back("LEIAME.txt");
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(Arquivos(pasta / "PadraoNacional/1.00"), esperados);
    EXPECT_EQ(ReadFileString((pasta / "PadraoNacional/1.00/LEIAME.txt").string()), "pasta do usuario");
}

TEST_F(SchemasPublicadosTest, AFolderThatCannotBeWrittenRaisesAndWritesNothing) {
    WriteFileText(Pasta() + "arquivo", "não é pasta");
    EXPECT_THROW(InstalarSchemasPublicados(Pasta() + "arquivo/Schemas/"), std::runtime_error);
    EXPECT_EQ(ReadFileString(Pasta() + "arquivo"), "não é pasta");
    EXPECT_TRUE(InstalarSchemasPublicados("").empty());
}

// A start as the program makes it: the check keeps its connection and the menu's background pass,
// which takes it over, installs the schemas before it settles anything.
void PartirComOMenu() {
    ASSERT_TRUE(VerificarBancoDeDados([] {}, true));
    TFrmMenuMain menu;
    menu.IniciarConferencia(&InstalarSchemasNaPasta);
    testing_ui::AguardarFimDaConferencia();
}

// First start: the database is created and the packages land in "Schemas" beside the executable;
// once the emission settings name another folder, a start installs there.
TEST_F(SchemasPublicadosTest, FirstStartInstallsIntoTheProgramsSchemaFolder) {
    TDialogosTemporarios silencio(testing_ui::DialogosGravados(informacoes, erros));
    PartirComOMenu();
    ConfereCopia(fs::path(Pasta()) / "Schemas", "1.00");
    ConfereCopia(fs::path(Pasta()) / "Schemas", "1.01");
    ConfereCopia(fs::path(Pasta()) / "Schemas", kRestrita);

    const std::string outra = Pasta() + "outros schemas";
    {
        TNFSeDBConnectionConfig conexao;
        ASSERT_TRUE(LerConfigBanco(conexao));
        TNFSeDatabase db;
        db.ConfigureFirebird(conexao.Database, conexao.UserName, conexao.Password, conexao.Server, conexao.Port,
                             conexao.CharacterSet);
        db.Connect();
        EXPECT_EQ(PastaSchemasDoPrograma(db.Connection()), Pasta() + "Schemas/");
        TNFSeConfigDB c = TNFSeConfigDB::Empty();
        c.Ativo = true;
        c.Config.DiretorioSchemas = outra;
        TNFSeConfigRepository(&db.Connection()).Salvar(c);
        db.Commit();
        EXPECT_EQ(PastaSchemasDoPrograma(db.Connection()), outra + "/");
    }
    PartirComOMenu();
    ConfereCopia(outra, "1.01");
    ConfereCopia(outra, kRestrita);
}

}  // namespace
}  // namespace talvane
