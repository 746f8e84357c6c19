// Routines shared by the forms: reading and writing money, rates and integers typed by the user,
// the catalogue combo box, the municipality search, validity periods, and the patterns every form
// repeats (connection on first use, the log memo, the hourglass, fitting to the screen).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/data/records.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace talvane {

class TNFSeDatabase;

// ---- numbers ----

// The user's number format with "," as the decimal and "." as the thousands separator.
TFormatSettings ConfiguracaoNumerica();

// Money or a rate as typed ("R$ 1.500,00", "2,5 %"). On failure `valor` is 0. With
// `aceitaPontoMilhar`, a text made only of groups of thousands ("1.500") reads as an integer.
bool TentarConverterValor(const std::string& texto, Currency& valor, bool aceitaPontoMilhar);

// The edit's value; on failure focuses the edit and raises with the field's caption.
Currency LerValor(QLineEdit* edit, const std::string& campo, bool aceitaPontoMilhar);
Currency LerValorSimples(QLineEdit* edit, const std::string& campo);
// The settings forms' rates and amounts: the edits show the current number format, so a point
// typed (or shown by a locale that uses it) is the decimal separator; the text after turning the
// first point into a comma is read with the comma as separator whatever the locale, so that what
// the form shows reads back the same. An empty edit is 0; a text that still cannot be read focuses
// the edit and raises rather than being stored as 0.
Currency LerValorConfig(QLineEdit* edit, const char* campo);
// Digits only (no sign), within 32 bits; an empty edit gives `padrao`.
int LerInteiro(QLineEdit* edit, const std::string& campo, int padrao);

// "0.00" with a decimal comma and no thousands separator.
std::string FormatarValor(Currency valor);
std::string FormatarValorOuVazio(Currency valor);  // empty for 0

// ---- catalogue combo box: each item carries the catalogue service id ----

std::string TextoServicoCatalogo(int id, const std::string& descricao);
void PreencherServicosCatalogo(QComboBox* combo, const std::vector<TNFSeServicoCatalogoDB>& servicos);
void SelecionarServicoCatalogo(QComboBox* combo, int id, const std::string& descricao);
int ServicoCatalogoSelecionado(QComboBox* combo);

// ---- municipality and validity period ----

// Looks the municipality up in the statistics institute's directory: by code when only a
// seven-digit code is given, else by name within the state. Fills what it found; `mensagem` tells
// the user the outcome. Errors of the directory are not caught.
bool BuscarMunicipioIBGE(std::string& codigo, std::string& nome, std::string& uf, std::string& mensagem);

// Dates of 0 or less are not set.
std::string TextoVigencia(TDateTime inicio, TDateTime fim);
std::string SituacaoVigencia(TDateTime inicio, TDateTime fim);
std::string SituacaoVigencia(TDateTime inicio, TDateTime fim, TDateTime hoje);

// ---- patterns of the forms ----

// Opens the form's connection with the stored settings unless it is open already (which migrates
// the schema). Raises with a message for the user.
void GarantirConexao(TNFSeDatabase& db);

// Appends "hh:nn:ss text" to a log memo.
void AdicionarLog(QPlainTextEdit* memo, const std::string& texto);

// Logged by the settings forms when no configuration exists yet and the company's data fill the screen.
inline constexpr const char* kNovaConfigDaEmpresa =
    "Dados do prestador lidos do cadastro da Empresa. Salve para criar a configuracao de emissao.";
inline constexpr const char* kSemConexaoBanco = "Sem conexao com o banco. Abra a tela de Conexao/Ambiente primeiro.";

// Saves the configuration that `daTela` reads from a form as the fiscal part of the active one and
// keeps it, with its id, in `salvo`. Without a connection, when the record is refused or when the
// form cannot be read, an error box says why and false comes back.
bool SalvarConfigFiscalDaTela(QWidget* form, TNFSeDatabase& db, const std::function<TNFSeConfigDB()>& daTela,
                              TNFSeConfigDB& salvo);

// Hourglass cursor for the lifetime of the object.
class TCursorEspera {
public:
    TCursorEspera();
    ~TCursorEspera();
    TCursorEspera(const TCursorEspera&) = delete;
    TCursorEspera& operator=(const TCursorEspera&) = delete;
};

// Shrinks a form that is taller or wider than the screen's work area to fit it.
void AjustarAreaDeTrabalho(QWidget* form);
// Centres a top-level form on the screen.
void CentralizarNaTela(QWidget* form);

}  // namespace talvane
