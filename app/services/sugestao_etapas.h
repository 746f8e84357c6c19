// The steps of the taxation suggestion, in the order TNFSeSugestaoService::Sugerir runs them. Each
// step reads what the earlier ones left in the state and adds its fields and alerts to the result;
// the steps that need the database or the published rate take them as arguments, the others work on
// the state alone.
#pragma once

#include <string>
#include <vector>

#include "app/data/db_connection.h"
#include "app/data/records.h"
#include "app/services/param_mun_consulta.h"
#include "app/services/sugestao_types.h"

namespace talvane {

// The taker as the suggestion reads it, from the order or from the participant.
struct TNFSeSugestaoTomador {
    std::string Nome, Documento, Email, UF, Inscricao, NIF, CidadeExterior, EstadoExterior, CodigoPostalExterior;
    int CodigoMunicipio = 0;
    bool Exterior = false;
    int CodigoPais = 0;
    int MotivoNaoNIF = 0;
};

// What one step hands to the next: the inputs read, and the effective values (the suggestion
// overridden by the user's decisions) the later steps and the resulting taxation use.
struct TNFSeSugestaoEstado {
    TNFSeSugestaoEntrada Entrada = TNFSeSugestaoEntrada::Empty();
    TDateTime Competencia = 0;
    TNFSeSugestaoResultado R;

    TNFSeConfigDB Cfg = TNFSeConfigDB::Empty();
    bool TemCertificado = false;
    int IdServico = 0;
    Currency Valor, Desconto;
    bool TemTomador = false;
    TNFSeSugestaoTomador Tomador;
    TNFSeServicoCatalogoDB Serv = TNFSeServicoCatalogoDB::Empty();
    std::string Item;
    Currency AliqServico, AliqConfig;
    int TipoTomador = 2;
    int LocalPrestacao = 0;
    std::vector<int> Regimes;
    int MunTomador = 0;
    int ExigEfetiva = 0;
    bool Exterior = false;
    int PaisEfetivo = 0;
    bool Tributavel = true;
    int ImunidadeEfetiva = 0;
    std::string BeneficioEfetivo, ProcessoEfetivo;
    Currency ReducaoPercEfetiva, ReducaoValorEfetiva;
    Currency AliqPublicada, Aliq, AliqEfetiva;
    std::string AliqOrigem;
    bool RetidoEfetivo = false;
    int ResponsavelEfetivo = 0;
    Currency DeducoesEfetivas;
    TNFSeValoresRetencao Aliquotas, Efetivos;
    Currency TotalRetido;
    bool FederaisEfetivos = false;
    std::string NBS, CST, ClassTrib, IndOp;

    const TNFSeNotaDecisoes& D() const { return Entrada.Decisoes; }
};

namespace sugestao {

void Configuracao(TNFSeSugestaoEstado& s, DbConnection& c);
void OrdemOuParticipante(TNFSeSugestaoEstado& s, DbConnection& c);
void Servico(TNFSeSugestaoEstado& s, DbConnection& c);
void Tomador(TNFSeSugestaoEstado& s);
void LocalPrestacao(TNFSeSugestaoEstado& s);
void RegraISS(TNFSeSugestaoEstado& s, DbConnection& c);
// Exigibility (configuration, rule, a taker abroad), the country of the result, foreign trade.
void Exigibilidade(TNFSeSugestaoEstado& s);
// Immunity and the municipal benefit with its base reduction (dropped without a benefit number).
void ImunidadeEBeneficio(TNFSeSugestaoEstado& s);
void AliquotaPublicada(TNFSeSugestaoEstado& s, const TNFSeFonteAliquotaMunicipal& fonte);
void AliquotaISS(TNFSeSugestaoEstado& s);
// Whether the taker withholds the ISS and who is responsible: rule, service, configuration, decision.
void RetencaoISS(TNFSeSugestaoEstado& s);
// The rule's deductions (value plus a percentage of the value after the discount), or the decision's.
void Deducoes(TNFSeSugestaoEstado& s);
// The applicable withholding rule, read from the database (the rates themselves come next).
void RegraRetencao(TNFSeSugestaoEstado& s, DbConnection& c);
// Rates and amounts of IRRF, CSLL, PIS, COFINS and INSS, the dispensations, the user's amounts.
void RetencoesFederais(TNFSeSugestaoEstado& s);
void CSTPisCofins(TNFSeSugestaoEstado& s);
// The IBS/CBS classification: service, configuration or the official table, and its checks.
void IBSCBS(TNFSeSugestaoEstado& s, DbConnection& c);
void ConferirValores(TNFSeSugestaoEstado& s);
void ConferirEventoExigibilidadeBeneficio(TNFSeSugestaoEstado& s);
void AliquotaNaDPS(TNFSeSugestaoEstado& s);
void ConferirRestante(TNFSeSugestaoEstado& s);
// Base after deductions and reduction, ISS and net value.
void BaseISSLiquido(TNFSeSugestaoEstado& s);
void Tributacao(TNFSeSugestaoEstado& s);

}  // namespace sugestao
}  // namespace talvane
