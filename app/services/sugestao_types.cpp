/*
 * Records alerts on a taxation suggestion and turns its typed fields and alerts into flat lists
 * and text for display. AdicionarAlerta changes the result, adding to Alertas and withdrawing the
 * permission to transmit on an error; the other methods read it. Campos passes the typed fields
 * through the Info overloads, while the error and alert texts follow the order in which the alerts
 * were added.
 */
#include "app/services/sugestao_types.h"

#include "platform/currency.h"
#include "platform/text.h"

namespace talvane {
namespace {

// The break goes before every line but the first, so the text has no trailing break and an empty
// list gives an empty string.
std::string JuntarLinhasCRLF(const std::vector<std::string>& linhas) {
    std::string r;
    for (std::size_t i = 0; i < linhas.size(); ++i) r += (i ? "\r\n" : "") + linhas[i];
    return r;
}

TNFSeCampoSugeridoInfo Info(const char* nome, const TNFSeCampoInteiro& c) {
    return {nome, std::to_string(c.Valor), c.Origem, c.Editavel, c.Descricao};
}
TNFSeCampoSugeridoInfo Info(const char* nome, const TNFSeCampoTexto& c) {
    return {nome, c.Valor, c.Origem, c.Editavel, c.Descricao};
}
// Shows at least two and at most four decimals: 2 keeps two zeros, 2.125 shows three places.
TNFSeCampoSugeridoInfo Info(const char* nome, const TNFSeCampoValor& c) {
    return {nome, FormatCurr("0.00##", c.Valor), c.Origem, c.Editavel, c.Descricao};
}

}  // namespace

std::string NomeNivelAlerta(TNFSeAlertaNivel nivel) {
    switch (nivel) {
        case TNFSeAlertaNivel::anAviso:
            return "aviso";
        case TNFSeAlertaNivel::anErro:
            return "erro";
        default:
            return "info";
    }
}

// An error only ever clears PodeTransmitir. Pushing one straight into Alertas would leave the note
// marked as transmissible.
void TNFSeSugestaoResultado::AdicionarAlerta(TNFSeAlertaNivel nivel, const std::string& campo,
                                             const std::string& mensagem) {
    Alertas.push_back({nivel, campo, mensagem});
    if (nivel == TNFSeAlertaNivel::anErro) PodeTransmitir = false;
}

std::vector<TNFSeCampoSugeridoInfo> TNFSeSugestaoResultado::Campos() const {
    std::vector<TNFSeCampoSugeridoInfo> c = {
        Info("tomador_tipo", TomadorTipo),
        Info("tomador_im", TomadorInscricaoMunicipal),
        Info("item_lc116", ItemLC116),
        Info("cod_cnae", CodigoCNAE),
        Info("cod_tribut_mun", CodigoTributacaoMunicipio),
        Info("cod_servico", CodigoServico),
        Info("cod_mun_prestacao", CodigoMunicipioPrestacao),
        Info("exigibilidade_iss", ExigibilidadeISS),
        Info("pais_resultado", PaisResultado),
    };
    // These seven entries go in the middle of the list: tipo_imunidade is at index 9 without them
    // and at 16 with them. Find a field by Nome, not by position.
    if (ComExtInformar) {
        c.push_back(Info("comext_modo", ComExtModo));
        c.push_back(Info("comext_vinculo", ComExtVinculo));
        c.push_back(Info("comext_moeda", ComExtMoeda));
        c.push_back(Info("comext_mec_prest", ComExtMecPrestador));
        c.push_back(Info("comext_mec_toma", ComExtMecTomador));
        c.push_back(Info("comext_mov_bens", ComExtMovBens));
        c.push_back(Info("comext_mdic", ComExtMDIC));
    }
    // Paired with Retencoes by index, so this order must follow TNFSeRetencaoFederal; otherwise a
    // withheld amount would appear under another tax's key.
    const std::array<const char*, 5> retencoes = {"valor_ir", "valor_csll", "valor_pis", "valor_cofins", "valor_inss"};
    c.push_back(Info("tipo_imunidade", TipoImunidade));
    c.push_back(Info("num_beneficio", NumBeneficio));
    c.push_back(Info("bm_red_bc_perc", BMReducaoBCPercentual));
    c.push_back(Info("aliq_iss", AliquotaISS));
    c.push_back(Info("iss_retido", ISSRetido));
    c.push_back(Info("iss_resp_retencao", ResponsavelRetencao));
    c.push_back(Info("valor_deducoes", ValorDeducoes));
    for (std::size_t i = 0; i < retencoes.size(); ++i) c.push_back(Info(retencoes[i], Retencoes[i]));
    c.push_back(Info("cst_pis_cofins", CSTPisCofins));
    c.push_back(Info("cod_nbs", IBSCBSNBS));
    c.push_back(Info("ibscbs_cst", IBSCBSCST));
    c.push_back(Info("ibscbs_class_trib", IBSCBSClassTrib));
    c.push_back(Info("ibscbs_ind_op", IBSCBSIndOp));
    // ExigeEvento is a plain flag without origin or editability of its own, so these are fixed
    // here.
    c.push_back({"exige_evento", ExigeEvento ? "S" : "N", "servico", false,
                 "Servico do item 12: a DPS exige o grupo Atividade/Evento"});
    return c;
}

std::vector<std::string> TNFSeSugestaoResultado::Erros() const {
    std::vector<std::string> r;
    for (const auto& a : Alertas)
        if (a.Nivel == TNFSeAlertaNivel::anErro) r.push_back(a.Mensagem);
    return r;
}

std::string TNFSeSugestaoResultado::MensagemErros() const { return JuntarLinhasCRLF(Erros()); }

// The level must match exactly: asking for anAviso does not find an error. An alert with an empty
// Campo is found only with an empty key.
bool TNFSeSugestaoResultado::TemAlerta(const std::string& ACampo, TNFSeAlertaNivel ANivel) const {
    for (const auto& a : Alertas)
        if (a.Nivel == ANivel && (ACampo.empty() || SameText(a.Campo, ACampo))) return true;
    return false;
}

// Gives lines such as "[erro] aliq_iss: text", or "[erro] text" when the alert has no field.
std::string TNFSeSugestaoResultado::TextoAlertas() const {
    std::vector<std::string> linhas;
    for (const auto& a : Alertas)
        linhas.push_back("[" + NomeNivelAlerta(a.Nivel) + "] " + (a.Campo.empty() ? "" : a.Campo + ": ") + a.Mensagem);
    return JuntarLinhasCRLF(linhas);
}

}  // namespace talvane
