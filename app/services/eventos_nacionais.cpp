/*
 * Holds a fixed table of event codes and answers two questions from it: the list of codes with
 * descriptions, and the group of one code. Both functions walk the same table, so a row added
 * there reaches both.
 */
#include "app/services/eventos_nacionais.h"

#include <iterator>

namespace talvane {

namespace {

struct TipoEvento {
    const char* Codigo;
    const char* Descricao;
    const char* Grupo;
};

// Row order is the order in which TiposEventoNacional returns the types. Codes are text and must
// be unique, since GrupoEvento stops at the first match.
constexpr TipoEvento kTiposEvento[] = {
    {"101101", "Cancelamento de NFS-e", "CANCELAMENTO"},
    {"105102", "Cancelamento de NFS-e por Substituição", "CANCELAMENTO"},
    {"101103", "Solicitação de Análise Fiscal para Cancelamento de NFS-e", "CANCELAMENTO"},
    {"105104", "Cancelamento de NFS-e Deferido por Análise Fiscal", "CANCELAMENTO"},
    {"105105", "Cancelamento de NFS-e Indeferido por Análise Fiscal", "CANCELAMENTO"},
    {"202201", "Manifestação de NFS-e - Confirmação do Prestador", "CONFIRMACAO"},
    {"203202", "Manifestação de NFS-e - Confirmação do Tomador", "CONFIRMACAO"},
    {"204203", "Manifestação de NFS-e - Confirmação do Intermediário", "CONFIRMACAO"},
    {"205204", "Confirmação Tácita", "CONFIRMACAO"},
    {"202205", "Manifestação de NFS-e - Rejeição do Prestador", "REJEICAO"},
    {"203206", "Manifestação de NFS-e - Rejeição do Tomador", "REJEICAO"},
    {"204207", "Manifestação de NFS-e - Rejeição do Intermediário", "REJEICAO"},
    {"205208", "Anulação da Rejeição", "REJEICAO"},
    {"305101", "Cancelamento de NFS-e por Ofício", "OFICIO"},
    {"305102", "Bloqueio de NFS-e por Ofício", "OFICIO"},
    {"305103", "Desbloqueio de NFS-e por Ofício", "OFICIO"},
};

}  // namespace

std::vector<TNFSeEventoTipoInfo> TiposEventoNacional() {
    std::vector<TNFSeEventoTipoInfo> r;
    r.reserve(std::size(kTiposEvento));
    for (const auto& t : kTiposEvento) r.push_back({t.Codigo, t.Descricao});
    return r;
}

// Compares the number as decimal text: 305102 becomes "305102" and gives "OFICIO", while 999999
// matches no row and falls through to "EVENTO".
std::string GrupoEvento(int codigo) {
    const std::string texto = std::to_string(codigo);
    for (const auto& t : kTiposEvento)
        if (texto == t.Codigo) return t.Grupo;
    return "EVENTO";
}

}  // namespace talvane
