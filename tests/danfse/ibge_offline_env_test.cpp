// The DANFSe asks the engine's municipality directory for names. Tests never wait on the network:
// the shared directory answers from its cache only (none exists beside the test program), so a
// layout without its own stand-in prints the codes, as offline.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "danfse/danfse_nacional.h"
#include "infra/ibge_directory.h"
#include "platform/files.h"

namespace talvane {
namespace {

class DiretorioSemRede : public ::testing::Environment {
public:
    void SetUp() override { ObterInstanciaIBGE("").SetConsultarServico(false); }
};

[[maybe_unused]] ::testing::Environment* const kDiretorioSemRede =
    ::testing::AddGlobalTestEnvironment(new DiretorioSemRede);

TEST(DANFSeDiretorioMunicipios, DefaultLookupIsTheEnginesDirectory) {
    // The default lookup is the shared directory in the executable's folder, under the cache file's
    // current name: a cache file of a name of our own there, removed afterwards.
    TNorqIBGE& ibge = ObterInstanciaIBGE("");
    const std::string antes = ibge.CacheArquivo();
    const std::string arquivo = ExecutableFolder() + "talvane_danfse_ibge_" + std::to_string(::getpid()) + ".txt";
    WriteFileText(arquivo, "3550308\tSP\tSão Paulo\n");
    ibge.SetCacheArquivo(arquivo);
    ibge.Limpar();
    TNorqDANFSeFPDFPadraoNacional layout;
    ASSERT_TRUE(layout.ConsultaMunicipio);
    std::string uf, nome;
    EXPECT_TRUE(layout.ConsultaMunicipio(3550308, uf, nome));
    EXPECT_EQ(uf, "SP");
    EXPECT_EQ(nome, "São Paulo");
    uf = "x";
    nome = "y";
    EXPECT_FALSE(layout.ConsultaMunicipio(3304557, uf, nome));  // not cached, service off
    EXPECT_EQ(uf, "");
    EXPECT_EQ(nome, "");
    EXPECT_FALSE(layout.ConsultaMunicipio(123, uf, nome));
    std::remove(arquivo.c_str());
    ibge.SetCacheArquivo(antes);
    ibge.Limpar();
}

}  // namespace
}  // namespace talvane
