// Base of the engine's XML writers: one document built field by field. Every value goes through
// AdicionarCampo, which formats it by its field kind, checks length and occurrence and turns each
// problem into an alert line; a bad value never raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "infra/conversions.h"
#include "infra/xml_document.h"

namespace talvane {

// The value of a field. Dates and date-times travel as TDateTime (a double): the field kind says how
// a number is read.
class TNorqValorCampo {
public:
    TNorqValorCampo() = default;
    TNorqValorCampo(std::string v) : valor_(std::move(v)) {}
    TNorqValorCampo(std::string_view v) : valor_(std::string(v)) {}
    TNorqValorCampo(const char* v) : valor_(std::string(v ? v : "")) {}
    TNorqValorCampo(int v) : valor_(static_cast<std::int64_t>(v)) {}
    TNorqValorCampo(std::int64_t v) : valor_(v) {}
    TNorqValorCampo(double v) : valor_(v) {}

    bool Nulo() const { return std::holds_alternative<std::monostate>(valor_); }
    const std::string* Texto() const { return std::get_if<std::string>(&valor_); }
    const std::int64_t* Inteiro() const { return std::get_if<std::int64_t>(&valor_); }
    const double* Numero() const { return std::get_if<double>(&valor_); }

private:
    std::variant<std::monostate, std::string, std::int64_t, double> valor_;
};

class TNorqXmlWriterOptions {
public:
    virtual ~TNorqXmlWriterOptions() = default;

    char DecimalChar = '.';
    bool SomenteValidar = false;
    bool RetirarEspacos = true;
    bool RetirarAcentos = true;
    bool IdentarXML = false;
    bool SuprimirDecimais = false;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    std::string QuebraLinha = ";";
};

class TNorqXmlWriter {
public:
    virtual ~TNorqXmlWriter();
    TNorqXmlWriter(const TNorqXmlWriter&) = delete;
    TNorqXmlWriter& operator=(const TNorqXmlWriter&) = delete;

    std::vector<std::string> ListaDeAlertas;
    std::string PrefixoPadrao;

    TNorqXmlDocument& Document() { return *FDocument; }
    const TNorqXmlDocument& Document() const { return *FDocument; }

    // A detached element of Document, named PrefixoPadrao + ":" + tag when a prefix is set.
    virtual std::unique_ptr<TNorqXmlNode> CriarElemento(std::string_view tag, std::string_view aNamespace = {},
                                                        std::string_view prefix = {});

    // Formats, checks and (unless SomenteValidar) creates the element of one field; nothing for an
    // occurrence below 0 or an optional empty value. The caller appends what it gets.
    virtual std::unique_ptr<TNorqXmlNode> AdicionarCampo(TNorqTipoCampo tipo, std::string_view ID,
                                                         std::string_view tag, int min, int max, int ocorrencia,
                                                         const TNorqValorCampo& valor,
                                                         std::string_view descricao = {}, bool limparTexto = true,
                                                         std::string_view atributo = {});

    virtual bool GerarXml() = 0;

    void RegistrarAlerta(std::string_view ID, std::string_view tag, std::string_view descricao,
                         std::string_view mensagem);

    // CPF for 1 to 11 letters and digits, CNPJ otherwise (the empty document included).
    std::unique_ptr<TNorqXmlNode> AdicionarCampoCNPJCPF(std::string_view IDCNPJ, std::string_view IDCPF,
                                                        std::string_view documento, bool obrigatorio = true,
                                                        bool preencherZeros = true);

    virtual std::string ObterNomeArquivo() { return {}; }

protected:
    // Derived constructors call Iniciar() once they can answer CriarOpcoes (a base constructor
    // cannot reach the derived factory).
    TNorqXmlWriter();
    void Iniciar();
    virtual std::unique_ptr<TNorqXmlWriterOptions> CriarOpcoes() = 0;
    TNorqXmlWriterOptions& OpcoesBase() { return *FOpcoes; }
    const TNorqXmlWriterOptions& OpcoesBase() const { return *FOpcoes; }
    // Empties the document and gives it back its save options.
    void LimparDocumento();

private:
    std::unique_ptr<TNorqXmlWriterOptions> FOpcoes;
    std::unique_ptr<TNorqXmlDocument> FDocument;
};

// Decimal text with exactly `casas` places: the value taken to 15 significant digits, then rounded
// half away from zero; never "-0.00".
std::string FormatarDecimalCampo(double valor, int casas, char separador = '.');

}  // namespace talvane
