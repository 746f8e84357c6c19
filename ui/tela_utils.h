// Routines shared by the forms: reading and writing money, rates and integers typed by the user,
// the catalogue combo box, the municipality search, validity periods, and the patterns every form
// repeats (connection on first use, the log memo, the hourglass, fitting to the screen).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/banco_tela.h"
#include "app/services/configuracao_service.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/format_settings.h"

#include <QMargins>

class QComboBox;
class QScrollArea;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace talvane {

struct TIBGEMunicipio;

class TNFSeDatabase;

// ---- numbers ----

// The user's number format with "," as the decimal and "." as the thousands separator.
TFormatSettings ConfiguracaoNumerica();

// The one reader of typed money and rates. Every rule removes the first "R$" and every blank, and
// reads "1.500,00", "1500,00" and "1500.00" alike (with a comma, dots are thousands; without one,
// the first dot is the decimal point). The rules differ in a text made only of groups of thousands
// ("1.500": money reads 1500, a rate 1,5), in the sign, the "%" and a dot after the comma.
struct TRegraValor {
    bool PontoMilhar = true;             // "1.500" is one thousand five hundred
    bool AceitaNegativo = true;          // else a negative amount is unreadable
    bool RemovePercentual = true;        // "2,5 %" reads 2,5
    bool RecusaPontoAposVirgula = true;  // "1,500.00" is unreadable; else its dots are dropped (1,5)
};
inline constexpr TRegraValor kRegraDinheiro{true, true, true, true};
inline constexpr TRegraValor kRegraTaxa{false, true, true, true};
// Amounts that cannot be negative (a suggested price).
inline constexpr TRegraValor kRegraDinheiroPositivo{true, false, true, true};
// The emission review's fields, money and rates alike: "%" is not removed and a dot after the comma
// is dropped like any other.
inline constexpr TRegraValor kRegraConferencia{true, true, false, false};

// An empty text is 0 and reads. On failure `valor` is 0.
bool LerValorDigitado(const std::string& texto, TRegraValor regra, Currency& valor);
// The edit's value under `regra`; on failure focuses the edit and raises "Valor invalido em ..."
// with the field's caption and the text as typed.
Currency LerValorDoEdit(QLineEdit* edit, const std::string& campo, TRegraValor regra);

// Money or a rate as typed ("R$ 1.500,00", "2,5 %"). On failure `valor` is 0. With
// `aceitaPontoMilhar`, a text made only of groups of thousands ("1.500") reads as an integer.
bool TentarConverterValor(const std::string& texto, Currency& valor, bool aceitaPontoMilhar);

// The edit's value; on failure focuses the edit and raises with the field's caption.
Currency LerValor(QLineEdit* edit, const std::string& campo, bool aceitaPontoMilhar);
Currency LerValorSimples(QLineEdit* edit, const std::string& campo);
// The settings forms' rates (money fields there use LerValorDoEdit with kRegraDinheiro); an empty
// edit is 0.
Currency LerValorConfig(QLineEdit* edit, const char* campo);
// Digits only (no sign), within 32 bits; an empty edit gives `padrao`.
int LerInteiro(QLineEdit* edit, const std::string& campo, int padrao);

// Two decimals with the Brazilian separators: 1.500,00; -0,50. Every screen shows money this way
// (and reads it back: "." before the comma is read as thousands).
std::string FormatarValor(Currency valor);
std::string FormatarValorOuVazio(Currency valor);  // empty for 0
// The environment a note goes to (1 = production), as the confirmations of irreversible acts name it.
std::string TextoAmbienteNFSe(int ambiente);
// A rate with its own decimals (up to four) and a decimal comma: 2,9; 0,65; 5.
std::string FormatarTaxa(Currency valor);

// A money cell of a grid: right-aligned, as amounts are read.
void AlinharValor(QTableWidgetItem* item);

// ---- dates: dd/mm/aaaa on every screen ----

// The day as dd/mm/aaaa; empty for a date not set (0 or less).
std::string TextoData(TDateTime data);
// dd/mm/aaaa hh:mm (with the seconds when asked); empty for a date not set.
std::string TextoDataHora(TDateTime data, bool segundos = false);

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
// The municipalities of `lista` named `nome` as people type names (letter case and accents aside);
// when none is, and `parcial`, those whose name holds it.
std::vector<const TIBGEMunicipio*> MunicipiosComONome(const std::vector<TIBGEMunicipio>& lista,
                                                      const std::string& nome, bool parcial);
// What a message adds when the answer came from the program's copy of the IBGE table.
std::string OrigemMunicipio(bool daLista);

// Dates of 0 or less are not set.
std::string TextoVigencia(TDateTime inicio, TDateTime fim);
std::string SituacaoVigencia(TDateTime inicio, TDateTime fim);
std::string SituacaoVigencia(TDateTime inicio, TDateTime fim, TDateTime hoje);

// ---- patterns of the forms ----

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

// Columns as wide as their contents and headers (a very long text is cut at a limit), the last
// one taking the width left.
void AjustarColunasAoConteudo(QTableWidget* grade);

// The form's designed size, kept (property "tamanhoProjetado") and fitted at once to the screen's
// work area (AjustarAreaDeTrabalho); each time it is shown, the window with its title bar is kept
// inside the work area.
void DimensionarNaTela(QWidget* form, int largura, int altura);

// Shrinks a form whose window (with its title bar and borders) is taller or wider than the screen's
// work area to fit it.
void AjustarAreaDeTrabalho(QWidget* form);
// The room the window manager takes around a top-level form: its frame once shown, else an allowance
// for a usual title bar and borders.
QMargins MolduraDaJanela(const QWidget* form);
// The scroll area keeps the width of its content's minimum (up to the screen's), so only vertical
// scrolling is ever needed to reach a field or a button.
void LarguraDoConteudo(QScrollArea* rolagem);
// Centres a top-level form on the screen.
void CentralizarNaTela(QWidget* form);

}  // namespace talvane
