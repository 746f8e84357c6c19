// Fiscal rules of the municipal service tax (ISS) and of the IBS/CBS classification that several
// parts of the application apply. Free functions without state: nothing is read from the database
// and nothing raises; a check answers true or false with the message of the first rule that fails.
#pragma once

#include <string>

#include "platform/currency.h"  // NormalizarAliquotaPercentual
#include "platform/datetime.h"

namespace talvane {

std::string ApenasDigitos(const std::string& texto);
// The rate as given (callers normalise first): 0 to 5 %.
bool ValidarAliquotaISS(const std::string& campo, double aliquota, std::string& mensagem);

std::string DescricaoExigibilidade(int codigo);
bool ValidarExigibilidade(int exigibilidade, bool issRetido, const std::string& numBeneficio,
                          const std::string& numProcesso, int tipoImunidade, int codigoPaisResultado,
                          std::string& mensagem);
bool ValidarEventoItem12(const std::string& codigoServico, const std::string& eventoNome,
                         const std::string& eventoId, TDateTime dataInicio, TDateTime dataFim,
                         const std::string& cep, const std::string& logradouro, const std::string& numero,
                         const std::string& bairro, std::string& mensagem);
// The digits, left-padded with zeros to 30; no digits gives empty; longer inputs stay as they are.
std::string FormatarNumeroProcesso(const std::string& texto);
std::string DescricaoImunidade(int tipo);
// Rewrites the four values (digits only; the CST trimmed) before checking them; empty values pass.
bool ValidarIBSCBS(std::string& nbs, std::string& cst, std::string& classTrib, std::string& indOp,
                   std::string& mensagem);
// Six digits: item, sub-item, breakdown ("7.02", "702", "0702" all give "070201"); otherwise empty.
std::string NormalizarCodigoTributacaoNacional(const std::string& codigo);
// The municipality where the ISS is due (LC 116, art. 3) and the reason of the choice.
int DeterminarLocalIncidencia(const std::string& codigoServico, int municipioPrestador, int municipioPrestacao,
                              int municipioTomador, std::string& motivo);

}  // namespace talvane
