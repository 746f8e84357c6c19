/*
 * Loads XML text into Arquivo and turns nodes of the parsed tree into typed values. The typed
 * shortcuts hand a node to the virtual ObterConteudo together with a field kind, then bring the
 * variant it returns to a plain C++ type through the local helpers. An override of ObterConteudo
 * therefore changes what all the shortcuts return. A missing child travels as a null pointer, so
 * derived readers can ask for a value without testing for its presence first.
 */
#include "nfse/xml/xml_reader.h"

#include <istream>
#include <iterator>

#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

// A conversion hook may answer with another alternative than the kind's own.
std::string comoTexto(const TNorqValor& v) {
    if (auto* t = std::get_if<std::string>(&v)) return *t;
    return {};
}

std::int32_t comoInteiro(const TNorqValor& v) {
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto* l = std::get_if<std::int64_t>(&v)) return static_cast<std::int32_t>(*l);
    return 0;
}

// LerData relies on this too, since a TDateTime is a double; a text or an empty alternative gives
// 0.
double comoDecimal(const TNorqValor& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
    if (auto* l = std::get_if<std::int64_t>(&v)) return static_cast<double>(*l);
    return 0;
}

}  // namespace

TNorqXmlReader::TNorqXmlReader() : FDocument(std::make_unique<TNorqXmlDocument>()) {}

TNorqXmlReader::~TNorqXmlReader() = default;

TNorqValor TNorqXmlReader::ObterConteudo(const TNorqXmlNode* node, TNorqTipoCampo tipo) const {
    return LerConteudoTipado(node, tipo);
}

// CR, LF and CR LF each end one line, and a last line without a break gains one: "a\rb" becomes
// "a\r\nb\r\n", while an empty file stays empty.
bool TNorqXmlReader::CarregarArquivo(const std::string& caminho) {
    const std::string texto = ReadFileText(caminho);
    std::string r;
    r.reserve(texto.size() + 64);
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fim = texto.find_first_of("\r\n", i);
        if (fim == std::string::npos) {
            r.append(texto, i, std::string::npos);
            r.append("\r\n");
            break;
        }
        r.append(texto, i, fim - i);
        r.append("\r\n");
        i = fim + 1;
        // A CR LF pair is one break; without this step its LF would add a blank line.
        if (texto[fim] == '\r' && i < texto.size() && texto[i] == '\n') ++i;
    }
    Arquivo = std::move(r);
    return true;
}

bool TNorqXmlReader::CarregarArquivo(std::istream& stream) {
    Arquivo.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return true;
}

std::string TNorqXmlReader::ObterCNPJCPF(const TNorqXmlNode* node) const {
    if (!node) return {};
    std::string r = comoTexto(ObterConteudo(node->Childrens().Find("CNPJ"), TNorqTipoCampo::tcStr));
    // Trim only decides the fallback here: a blank CNPJ moves on to CPF.
    if (Trim(r).empty()) r = comoTexto(ObterConteudo(node->Childrens().Find("CPF"), TNorqTipoCampo::tcStr));
    return r;
}

// Null in gives null out, so lookups can be nested without checks between the levels.
const TNorqXmlNode* TNorqXmlReader::Filho(const TNorqXmlNode* pai, std::string_view nome) {
    return pai ? pai->Childrens().FindAnyNs(nome) : nullptr;
}

std::string TNorqXmlReader::LerTexto(const TNorqXmlNode* pai, std::string_view nome) const {
    return comoTexto(ObterConteudo(Filho(pai, nome), TNorqTipoCampo::tcStr));
}

std::string TNorqXmlReader::LerTexto(const TNorqXmlNode* no) const {
    return comoTexto(ObterConteudo(no, TNorqTipoCampo::tcStr));
}

int TNorqXmlReader::LerInteiro(const TNorqXmlNode* pai, std::string_view nome) const {
    return comoInteiro(ObterConteudo(Filho(pai, nome), TNorqTipoCampo::tcInt));
}

double TNorqXmlReader::LerDecimal(const TNorqXmlNode* pai, std::string_view nome, TNorqTipoCampo tipo) const {
    return comoDecimal(ObterConteudo(Filho(pai, nome), tipo));
}

TDateTime TNorqXmlReader::LerData(const TNorqXmlNode* pai, std::string_view nome, TNorqTipoCampo tipo) const {
    return comoDecimal(ObterConteudo(Filho(pai, nome), tipo));
}

}  // namespace talvane
