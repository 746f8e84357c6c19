/*
 * Checks the catalogue of national events at its size and both ends, then the group that each
 * sampled code falls into.
 */
#include "app/services/eventos_nacionais.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace talvane {
namespace {

TEST(EventosNacionaisTest, CatalogueAndGroups) {
    const auto tipos = TiposEventoNacional();
    ASSERT_EQ(tipos.size(), 16u);
    EXPECT_EQ(tipos[0].Codigo, "101101");
    EXPECT_EQ(tipos[0].Descricao, "Cancelamento de NFS-e");
    EXPECT_EQ(tipos[1].Descricao, "Cancelamento de NFS-e por Substituição");
    EXPECT_EQ(tipos[15].Codigo, "305103");
    EXPECT_EQ(tipos[15].Descricao, "Desbloqueio de NFS-e por Ofício");
    // The last three codes belong to no type and must fall into "EVENTO"; -101101 shows that the
    // sign counts, since 101101 is a cancellation.
    const std::pair<int, const char*> grupos[] = {
        {101101, "CANCELAMENTO"}, {105102, "CANCELAMENTO"}, {105105, "CANCELAMENTO"},
        {202201, "CONFIRMACAO"},  {205204, "CONFIRMACAO"},  {203206, "REJEICAO"},
        {205208, "REJEICAO"},     {305101, "OFICIO"},       {305103, "OFICIO"},
        {0, "EVENTO"},            {999999, "EVENTO"},       {-101101, "EVENTO"},
    };
    for (const auto& [codigo, grupo] : grupos) EXPECT_EQ(GrupoEvento(codigo), grupo) << codigo;
    // A type added to the catalogue without a group of its own fails here.
    for (const auto& t : tipos) EXPECT_NE(GrupoEvento(std::stoi(t.Codigo)), "EVENTO") << t.Codigo;
}

}  // namespace
}  // namespace talvane
