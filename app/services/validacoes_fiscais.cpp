/*
 * Validates the tax data of a service note, normalises its codes, describes them in words and
 * finds the municipality where the ISS is due. The validators share one contract: they clear
 * mensagem, store the first problem found and return true exactly when it stays empty. The event
 * check and the choice of municipality both start from NormalizarCodigoTributacaoNacional, so they
 * accept a service code with or without punctuation and in its short form. No state is kept
 * between calls.
 */
#include "app/services/validacoes_fiscais.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {
namespace {

// Tests the text as it stands: punctuation makes it fail, whereas ApenasDigitos would drop it.
bool DigitosExatos(const std::string& texto, std::size_t n) {
    return texto.size() == n && std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Contem(std::initializer_list<std::string_view> lista, std::string_view v) {
    return std::find(lista.begin(), lista.end(), v) != lista.end();
}

}  // namespace

std::string ApenasDigitos(const std::string& texto) { return DigitsOnly(texto); }

// The rate is in percent and both limits are allowed: 0 and 5 pass, 5.01 is refused.
bool ValidarAliquotaISS(const std::string& campo, double aliquota, std::string& mensagem) {
    mensagem.clear();
    if (aliquota < 0) {
        mensagem = "Campo \"" + campo + "\": a aliquota do ISS nao pode ser negativa.";
        return false;
    }
    if (aliquota > 5) {
        mensagem = "Campo \"" + campo + "\": aliquota do ISS de " + FormatFloat("0.00", aliquota) +
                   "% acima do maximo de 5% (LC 116, art. 8o). Informe em percentual, ex.: 2,00 para 2%.";
        return false;
    }
    return true;
}

std::string DescricaoExigibilidade(int codigo) {
    // The position is the code, the same one that ValidarExigibilidade switches on, so the order
    // must not change.
    static constexpr std::array<const char*, 8> nomes = {
        "Exigivel",  "Nao incidencia", "Isencao", "Exportacao", "Imunidade", "Suspensa por decisao judicial",
        "Suspensa por processo administrativo", "ISS fixo"};
    if (codigo >= 0 && codigo < 8) return nomes[static_cast<std::size_t>(codigo)];
    return "Desconhecida (" + std::to_string(codigo) + ")";
}

bool ValidarExigibilidade(int exigibilidade, bool issRetido, const std::string& numBeneficio,
                          const std::string& numProcesso, int tipoImunidade, int codigoPaisResultado,
                          std::string& mensagem) {
    mensagem.clear();
    const std::string nbm = Trim(numBeneficio);
    // A benefit number is checked whenever it is given, whatever the exigibility; only code 2
    // makes it compulsory. Surrounding spaces are tolerated, punctuation is not.
    if (!nbm.empty() && !DigitosExatos(nbm, 14)) {
        mensagem = "Numero do beneficio municipal (nBM) deve ter 14 digitos (IBGE do municipio + tipo + sequencial).";
        return false;
    }
    if (exigibilidade < 0 || exigibilidade > 7) {
        mensagem = "Exigibilidade do ISS invalida: " + std::to_string(exigibilidade) + ".";
        return false;
    }
    // Codes 0 and 7 have no further conditions and fall to the default.
    switch (exigibilidade) {
        case 1:
            if (issRetido) mensagem = "Exigibilidade \"Nao incidencia\" nao admite ISS retido.";
            break;
        case 2:
            if (nbm.empty())
                mensagem =
                    "Exigibilidade \"Isencao\" exige o numero do beneficio municipal (nBM) cadastrado pelo "
                    "municipio no Sistema Nacional.";
            break;
        case 3:
            // 1058 is the code of Brazil, and zero or less means no country. The country is tested
            // before the withholding, so with both wrong the message is about the country.
            if (codigoPaisResultado <= 0 || codigoPaisResultado == 1058)
                mensagem = "Exigibilidade \"Exportacao\" exige o pais (fora do Brasil) onde o resultado do servico "
                           "se verifica.";
            else if (issRetido)
                mensagem = "Exigibilidade \"Exportacao\" nao admite ISS retido.";
            break;
        case 4:
            if (issRetido)
                mensagem = "Exigibilidade \"Imunidade\" nao admite ISS retido.";
            else if (tipoImunidade < 1 || tipoImunidade > 5)
                // Type 0, "not informed", is refused by the national environment.
                mensagem = "Exigibilidade \"Imunidade\" exige o tipo de imunidade (1 a 5).";
            break;
        case 5:
        case 6: {
            // Only digits count, so a punctuated number is accepted. The limit of 30 is the width
            // to which FormatarNumeroProcesso pads.
            const std::string digitos = ApenasDigitos(numProcesso);
            if (digitos.empty())
                mensagem = std::string("Exigibilidade suspensa exige o numero do processo ") +
                           (exigibilidade == 5 ? "judicial" : "administrativo") + ".";
            else if (digitos.size() > 30)
                mensagem = "Numero do processo com mais de 30 digitos.";
            break;
        }
        default:
            break;
    }
    return mensagem.empty();
}

bool ValidarEventoItem12(const std::string& codigoServico, const std::string& eventoNome,
                         const std::string& eventoId, TDateTime dataInicio, TDateTime dataFim,
                         const std::string& cep, const std::string& logradouro, const std::string& numero,
                         const std::string& bairro, std::string& mensagem) {
    mensagem.clear();
    // Other items need no event data. "12.13" becomes "121301" and is checked; a code that cannot
    // be normalised gives an empty string and passes as not being item 12.
    if (NormalizarCodigoTributacaoNacional(codigoServico).substr(0, 2) != "12") return true;
    // The order is name, dates, then identification. A date of zero or less counts as missing, and
    // equal dates are accepted for a one-day event. An event identifier is enough by itself;
    // without it the whole address is required, with a CEP of eight digits after punctuation is
    // dropped.
    if (Trim(eventoNome).empty())
        mensagem = "Servico do item 12 (eventos): informe o nome do evento/atividade.";
    else if (dataInicio <= 0 || dataFim <= 0)
        mensagem = "Servico do item 12 (eventos): informe as datas de inicio e fim do evento.";
    else if (dataInicio > dataFim)
        mensagem = "Atividade/evento: a data de fim e' anterior a de inicio.";
    else if (Trim(eventoId).empty() &&
             (ApenasDigitos(cep).size() != 8 || Trim(logradouro).empty() || Trim(numero).empty() ||
              Trim(bairro).empty()))
        mensagem = "Atividade/evento: informe o identificador do evento ou o endereco (CEP, logradouro, numero e "
                   "bairro).";
    return mensagem.empty();
}

std::string FormatarNumeroProcesso(const std::string& texto) {
    const std::string d = ApenasDigitos(texto);
    // An empty number stays empty instead of becoming thirty zeros, and one that is too long is
    // returned uncut, for ValidarExigibilidade to report. A number of 20 digits gets 10 zeros in
    // front.
    if (d.empty() || d.size() >= 30) return d;
    return std::string(30 - d.size(), '0') + d;
}

std::string DescricaoImunidade(int tipo) {
    static constexpr std::array<const char*, 6> nomes = {
        "Imunidade (tipo nao informado)",
        "Patrimonio, renda ou servicos, uns dos outros (CF, art. 150, VI, a)",
        "Templos de qualquer culto (CF, art. 150, VI, b)",
        "Partidos, sindicatos, educacao e assistencia social sem fins lucrativos (CF, art. 150, VI, c)",
        "Livros, jornais, periodicos e papel (CF, art. 150, VI, d)",
        "Fonogramas e videofonogramas musicais nacionais (CF, art. 150, VI, e)"};
    // Type 0 has a description here although ValidarExigibilidade refuses it for immunity.
    if (tipo >= 0 && tipo < 6) return nomes[static_cast<std::size_t>(tipo)];
    return "Tipo de imunidade invalido";
}

// The four codes are rewritten in place, even when the result is false, so the caller goes on with
// the cleaned values. Each is optional: an empty one passes.
bool ValidarIBSCBS(std::string& nbs, std::string& cst, std::string& classTrib, std::string& indOp,
                   std::string& mensagem) {
    mensagem.clear();
    // Dropping punctuation lets "1.1501.30.00" pass as the nine digits 115013000.
    nbs = ApenasDigitos(nbs);
    // Only trimmed, so a CST containing other characters fails against the list instead of being
    // silently reduced to its digits.
    cst = Trim(cst);
    classTrib = ApenasDigitos(classTrib);
    indOp = ApenasDigitos(indOp);
    if (!nbs.empty() && nbs.size() != 9)
        mensagem = "Codigo NBS deve ter 9 digitos.";
    else if (!cst.empty() && !Contem({"000", "010", "011", "200", "220", "221", "222", "400", "410", "510", "515",
                                      "550", "620", "800", "810", "811", "820", "830"},
                                     cst))
        mensagem = "CST do IBS/CBS invalido. Valores aceitos: 000, 010, 011, 200, 220, 221, 222, 400, 410, 510, 515, "
                   "550, 620, 800, 810, 811, 820, 830.";
    else if (!classTrib.empty() && classTrib.size() != 6)
        mensagem = "Classificacao tributaria do IBS/CBS (cClassTrib) deve ter 6 digitos.";
    else if (!indOp.empty() && indOp.size() != 6)
        mensagem = "Indicador da operacao do IBS/CBS (cIndOp) deve ter 6 digitos.";
    return mensagem.empty();
}

std::string NormalizarCodigoTributacaoNacional(const std::string& codigo) {
    std::string d = ApenasDigitos(codigo);
    // Three digits mean that the leading zero was lost. This must come before the next step, which
    // completes a four-digit item with "01": "7.10" gives "710", "0710" and then "071001". Six
    // digits stay as they are; any other length gives an empty string.
    if (d.size() == 3) d = "0" + d;
    if (d.size() == 4) d += "01";
    return d.size() == 6 ? d : std::string();
}

int DeterminarLocalIncidencia(const std::string& codigoServico, int municipioPrestador, int municipioPrestacao,
                              int municipioTomador, std::string& motivo) {
    // Set first so that every path that falls back to the provider's municipality already has its
    // reason; the other branches replace it together with the result.
    motivo = "estabelecimento do prestador (LC 116, art. 3o, caput)";
    const std::string item = NormalizarCodigoTributacaoNacional(codigoServico).substr(0, 4);
    if (item.empty()) return municipioPrestador;
    // Without a known taker municipality these items match no later list either and end at the
    // provider's.
    if (municipioTomador > 0 && Contem({"0422", "0423", "0509", "1004", "1501", "1509"}, item)) {
        motivo = "domicilio do tomador (LC 116, art. 3o, XXIII a XXV)";
        return municipioTomador;
    }
    // All of item 12 except 12.13 is taxed where it is performed: "12.07" gives item "1207" and
    // matches, while "1213" goes on to the provider.
    if (municipioPrestacao > 0 && item.compare(0, 2, "12") == 0 && item != "1213") {
        motivo = "local da prestacao (LC 116, art. 3o, XV)";
        return municipioPrestacao;
    }
    // The comparison uses only the four-digit item, so "07.10.02" matches as "0710". With provider
    // 3550308 and place 3304557 the answer is 3304557; with place 0 it is 3550308.
    if (municipioPrestacao > 0 &&
        Contem({"0305", "0702", "0704", "0705", "0709", "0710", "0711", "0712", "0716", "0717", "0718", "0719",
                "1101", "1102", "1104", "1601", "1602", "1705", "1710", "2001", "2002", "2003", "2201"},
               item)) {
        motivo = "local da prestacao (LC 116, art. 3o)";
        return municipioPrestacao;
    }
    return municipioPrestador;
}

}  // namespace talvane
