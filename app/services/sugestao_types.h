// The question and the answer of the taxation suggestion for one service order: every tax field of
// the note with its proposed value, where the value came from and whether the user may change it,
// plus alerts at three levels and the verdict on whether the note may be transmitted. Field keys
// such as "aliq_iss" are shared by the fields, the alerts and the review form.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/data/records.h"
#include "app/services/param_mun_consulta.h"
#include "platform/currency.h"
#include "platform/datetime.h"

namespace talvane {

enum class TNFSeAlertaNivel { anInfo, anAviso, anErro };

// "info", "aviso", "erro".
std::string NomeNivelAlerta(TNFSeAlertaNivel nivel);

struct TNFSeSugestaoAlerta {
    TNFSeAlertaNivel Nivel = TNFSeAlertaNivel::anInfo;
    std::string Campo;  // field or subject key; empty for the configuration or the order as a whole
    std::string Mensagem;
};

template <typename T>
struct TNFSeCampoSugerido {
    T Valor{};
    std::string Origem;  // "padrao", "config", "servico", "cliente", "empresa", "regra_iss", ...
    bool Editavel = false;
    std::string Descricao;

    void Definir(T valor, std::string origem, bool editavel, std::string descricao) {
        Valor = std::move(valor);
        Origem = std::move(origem);
        Editavel = editavel;
        Descricao = std::move(descricao);
    }
};

using TNFSeCampoInteiro = TNFSeCampoSugerido<int>;
using TNFSeCampoTexto = TNFSeCampoSugerido<std::string>;
using TNFSeCampoValor = TNFSeCampoSugerido<Currency>;

// A flat view of one field for display.
struct TNFSeCampoSugeridoInfo {
    std::string Nome;
    std::string Valor;
    std::string Origem;
    bool Editavel = false;
    std::string Descricao;
};

struct TNFSeSugestaoEntrada {
    int IdOSCabecalho = 0;
    int IdParticipante = 0;  // only without an order
    int IdOSServicos = 0;    // without an order, or when the order does not load
    Currency ValorServicos;
    Currency DescontoIncondicionado;
    TDateTime DataEmissao = 0;  // competence date; 0 = today
    bool ConsultarMunicipio = false;
    TNFSeNotaDecisoes Decisoes;

    static TNFSeSugestaoEntrada Empty() {
        TNFSeSugestaoEntrada e;
        e.Decisoes = TNFSeNotaDecisoes::Vazia();
        return e;
    }
};

struct TNFSeSugestaoResultado {
    bool TemConfig = false;
    bool OptanteSimples = false;
    bool Mei = false;
    int CodigoMunicipioEmitente = 0;
    std::string UFEmitente;
    bool TomadorEncontrado = false;
    std::string TomadorNome;
    std::string TomadorDocumento;
    TNFSeCampoInteiro TomadorTipo;
    int TomadorCodigoMunicipio = 0;
    bool TomadorExterior = false;
    int TomadorCodigoPais = 0;
    TNFSeCampoTexto TomadorInscricaoMunicipal;
    bool ServicoEncontrado = false;
    int IdOSServicos = 0;
    TNFSeCampoTexto ItemLC116;
    TNFSeCampoTexto CodigoCNAE;
    TNFSeCampoTexto CodigoTributacaoMunicipio;
    TNFSeCampoTexto CodigoServico;
    std::string CodigoTributacaoNacional;
    Currency ValorServicos;
    Currency DescontoIncondicionado;
    TNFSeCampoInteiro CodigoMunicipioPrestacao;
    TNFSeCampoInteiro ExigibilidadeISS;
    TNFSeCampoInteiro PaisResultado;
    bool ComExtInformar = false;
    TNFSeCampoInteiro ComExtModo;
    TNFSeCampoInteiro ComExtVinculo;
    TNFSeCampoInteiro ComExtMoeda;
    TNFSeCampoInteiro ComExtMecPrestador;
    TNFSeCampoInteiro ComExtMecTomador;
    TNFSeCampoInteiro ComExtMovBens;
    TNFSeCampoInteiro ComExtMDIC;
    TNFSeCampoInteiro TipoImunidade;
    TNFSeCampoTexto NumBeneficio;
    TNFSeCampoValor BMReducaoBCPercentual;
    TNFSeCampoValor AliquotaISS;
    TNFSeCampoInteiro ISSRetido;
    TNFSeCampoInteiro ResponsavelRetencao;
    TNFSeCampoValor ValorDeducoes;
    std::array<TNFSeCampoValor, 5> Retencoes;  // indexed by TNFSeRetencaoFederal
    TNFSeCampoTexto CSTPisCofins;
    TNFSeCampoTexto IBSCBSNBS;
    TNFSeCampoTexto IBSCBSCST;
    TNFSeCampoTexto IBSCBSClassTrib;
    TNFSeCampoTexto IBSCBSIndOp;
    bool ExigeEvento = false;
    int MunicipioIncidencia = 0;
    std::string MotivoIncidencia;
    TNFSeParamMunConsulta ParametroMunicipal;
    bool TemRegraISS = false;
    TNFSeRegraISSDB RegraISS;
    bool TemRegraRetencao = false;
    TNFSeRegraRetencaoDB RegraRetencao;
    TNFSeTributacaoNota Tributacao;
    Currency BaseCalculo;
    Currency ValorISS;
    Currency ValorLiquido;
    bool AliquotaEnviadaNaDPS = false;
    std::vector<TNFSeSugestaoAlerta> Alertas;
    bool PodeTransmitir = true;  // kept equal to "no alert of level anErro" by AdicionarAlerta

    TNFSeCampoValor& Retencao(TNFSeRetencaoFederal r) { return Retencoes[static_cast<std::size_t>(r)]; }
    const TNFSeCampoValor& Retencao(TNFSeRetencaoFederal r) const { return Retencoes[static_cast<std::size_t>(r)]; }

    void AdicionarAlerta(TNFSeAlertaNivel nivel, const std::string& campo, const std::string& mensagem);

    // One element per suggested field, in the review form's order; the foreign-trade fields only
    // when that group is due.
    std::vector<TNFSeCampoSugeridoInfo> Campos() const;
    std::vector<std::string> Erros() const;
    std::string MensagemErros() const;
    // Case is ignored in the key; an empty key matches any alert of the level.
    bool TemAlerta(const std::string& ACampo, TNFSeAlertaNivel ANivel) const;
    std::string TextoAlertas() const;
};

}  // namespace talvane
