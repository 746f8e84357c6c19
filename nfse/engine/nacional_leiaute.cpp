#include "nfse/engine/nacional_leiaute.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "nfse/model/conversions.h"
#include "platform/text.h"

namespace talvane {

namespace {

// An element of one layout only; an empty parent stands for any.
struct TElementoExclusivo {
    std::string_view pai;
    std::string_view nome;
};

constexpr TElementoExclusivo kSo20261020[] = {
    {"infDPS", "finNFSe"}, {"", "vAjusteBC"},   {"", "pAjusteBCISSQN"}, {"", "vAjusteBCISSQN"},
    {"", "docAjusteBC"},   {"", "tpAjusteBC"},  {"", "xTpAjusteBC"},    {"", "vTotDoc"},
    {"", "vAjusteAplic"},  {"trib", "CST"},     {"trib", "cClassTrib"}, {"imovel", "cMun"},
    {"", "gUnidImob"},     {"", "bensMoveis"},  {"", "vCalcAjusteBCISSQN"},
};

constexpr TElementoExclusivo kSo20260209[] = {
    {"IBSCBS", "finNFSe"},   {"", "vDedRed"},     {"", "pDR"},
    {"", "vDR"},             {"", "docDedRed"},   {"", "tpDedRed"},
    {"", "vDedutivelRedutivel"}, {"", "vDeducaoReducao"}, {"", "xDescOutDed"},
    {"", "gReeRepRes"},      {"gIBSCBS", "CST"},  {"gIBSCBS", "cClassTrib"},
    {"", "NFSeMun"},         {"", "NFNFS"},       {"", "nDocFisc"},
};

template <std::size_t N>
bool Exclusivo(const TElementoExclusivo (&lista)[N], std::string_view pai, std::string_view nome) {
    for (const auto& e : lista)
        if (e.nome == nome && (e.pai.empty() || e.pai == pai)) return true;
    return false;
}

// The layout that holds `nome` (a child of `pai`) while the other does not.
std::optional<TLeiauteNacional> LeiauteDoElemento(std::string_view pai, std::string_view nome) {
    const bool novo = Exclusivo(kSo20261020, pai, nome);
    const bool antigo = Exclusivo(kSo20260209, pai, nome);
    if (novo == antigo) return std::nullopt;
    return novo ? TLeiauteNacional::lnac20261020 : TLeiauteNacional::lnac20260209;
}

// A name as the validator quotes it, without a namespace ("http://...:vDedRed" or "nfse:vDedRed").
std::string SemNamespace(std::string nome) {
    nome = Trim(nome);
    if (const auto p = nome.rfind(':'); p != std::string::npos) nome = nome.substr(p + 1);
    return nome;
}

// The text quoted right after the first of `marcas` found (case-insensitive) at or after `de`; empty
// when none is there.
std::string CitadoApos(const std::string& texto, const std::string& minusculo,
                       std::initializer_list<std::string_view> marcas, std::size_t de = 0) {
    for (std::string_view m : marcas) {
        const auto p = minusculo.find(m, de);
        if (p == std::string::npos) continue;
        const auto inicio = p + m.size();
        const auto fim = texto.find('\'', inicio);
        if (fim == std::string::npos) continue;
        return texto.substr(inicio, fim - inicio);
    }
    return {};
}

}  // namespace

TLeiauteNacional LeiauteDaDps(std::string_view dps) {
    const auto fin = dps.find("finNFSe>");
    const auto loc = dps.find("cLocEmi>");
    return fin != std::string_view::npos && loc != std::string_view::npos && fin < loc ? TLeiauteNacional::lnac20261020
                                                                                        : TLeiauteNacional::lnac20260209;
}

std::optional<TLeiauteNacional> LeiautePedidoPeloErroDeSchema(std::string_view texto) {
    const std::string t(texto);
    const std::string m = LowerCase(t);
    // The validator's sentences, in English and in Portuguese: "The element 'pai' has invalid child
    // element 'filho'. List of possible elements expected: 'a, b'", "... has incomplete content. List
    // of possible elements expected: 'a'", "The 'filho' element is not declared".
    const std::string pai = SemNamespace(CitadoApos(t, m, {"element '", "elemento '"}));
    std::string recusado = SemNamespace(CitadoApos(t, m, {"invalid child element '", "elemento filho inválido '",
                                                          "elemento filho invalido '"}));
    if (recusado.empty()) {
        if (const auto p = m.find("' element is not declared"); p != std::string::npos) {
            const auto inicio = t.rfind('\'', p == 0 ? 0 : p - 1);
            if (inicio != std::string::npos && inicio < p) recusado = SemNamespace(t.substr(inicio + 1, p - inicio - 1));
        }
    }
    std::vector<std::string> esperados;
    const std::string lista = CitadoApos(t, m, {"expected: '", "esperados: '", "esperado: '"});
    for (std::size_t i = 0; i <= lista.size();) {
        const auto virgula = std::min(lista.find(',', i), lista.size());
        if (std::string nome = SemNamespace(lista.substr(i, virgula - i)); !nome.empty()) esperados.push_back(nome);
        i = virgula + 1;
    }

    std::optional<TLeiauteNacional> pedido;
    bool conflito = false;
    auto votar = [&](TLeiauteNacional l) {
        if (pedido && *pedido != l) conflito = true;
        pedido = l;
    };
    for (const std::string& e : esperados)
        if (auto l = LeiauteDoElemento(pai, e)) votar(*l);
    if (!recusado.empty())
        if (auto l = LeiauteDoElemento(pai, recusado)) votar(OutroLeiaute(*l));
    if (conflito) return std::nullopt;
    return pedido;
}

}  // namespace talvane
