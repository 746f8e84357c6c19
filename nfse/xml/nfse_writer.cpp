/*
 * Supplies what layout writers share: default settings drawn from the provider's parameters,
 * document ids, CNPJ/CPF elements, service-list look-ups and the formatting of items, rates and
 * descriptions. The constructor sets the defaults, and the document arrives later through the NFSe
 * pointer, so methods that touch it first check for null. The service list works in two steps that
 * share state: CarregarTabelaServicos chooses the source of the lines, and DescricaoItemServico
 * parses them when a description is first asked for. Producing the XML itself is left to derived
 * classes, as GerarXml here only raises.
 */
#include "nfse/xml/nfse_writer.h"

#include <charconv>
#include <cmath>

#include "infra/exceptions.h"
#include "nfse/engine/provider_interface.h"
#include "nfse/model/conversions.h"
#include "platform/cpf_cnpj.h"
#include "platform/files.h"
#include "platform/text.h"
#include "nfse/xml/tabela_servicos.h"

namespace talvane {

namespace {

// Splits at CR, LF or CRLF. Blank lines in the middle are kept as empty strings, but a final line
// break adds no extra entry: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> Linhas(std::string_view texto) {
    std::vector<std::string> r;
    std::size_t ini = 0;
    while (ini < texto.size()) {
        std::size_t fim = texto.find_first_of("\r\n", ini);
        if (fim == std::string_view::npos) fim = texto.size();
        r.emplace_back(texto.substr(ini, fim - ini));
        // Steps over the LF of a CRLF pair, which would otherwise be taken as the end of a
        // further, empty line.
        if (fim < texto.size() && texto[fim] == '\r' && fim + 1 < texto.size() && texto[fim + 1] == '\n') ++fim;
        ini = fim + 1;
    }
    return r;
}

// Shortest text that reads back as the same double, with the given decimal mark.
std::string NumeroCurto(double v, char separador) {
    // Infinity and NaN have no numeric text that a reader would accept, so they are written as 0.
    if (!std::isfinite(v)) v = 0;
    if (v == 0) v = 0;  // no "-0"
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == '.') c = separador;
    return s;
}

// Returns the text already wrapped in its quotes, so callers add none.
std::string TextoJson(std::string_view s) {
    std::string r = "\"";
    // The unsigned type matters: with a signed char, the bytes of accented UTF-8 letters would be
    // negative, pass the test below 0x20 and be escaped as control characters. As it is, they are
    // copied through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\b': r += "\\b"; break;
            case '\f': r += "\\f"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (c < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    r += "\\u00";
                    r += hex[c >> 4];
                    r += hex[c & 15];
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

}  // namespace

TNFSeWClass::TNFSeWClass(INorqNFSeXProvider& provider) : FProvider(provider) {
    Iniciar();
    // A virtual call inside a constructor runs this class's version, so a derived writer's
    // override does not take effect here; the derived constructor has to apply its own defaults.
    ConfigurarPadroes();
}

TNFSeWClass::~TNFSeWClass() = default;

// Opcoes() casts the base options to TXmlWriterOptions without a check, so an override must return
// that type or one derived from it.
std::unique_ptr<TNorqXmlWriterOptions> TNFSeWClass::CriarOpcoes() { return std::make_unique<TXmlWriterOptions>(); }

// Runs after the member initialisers in the header and overwrites them, so a default changed only
// there has no effect. Calling it again also discards values set since.
void TNFSeWClass::ConfigurarPadroes() {
    FormatoEmissao = TNorqTipoCampo::tcDatHor;
    FormatoCompetencia = TNorqTipoCampo::tcDatHor;

    const TNorqNFSeXConfigParams& params = FProvider.ConfigGeral().Params;
    // The tests below are not exclusive: each one found overwrites the choice before it. With both
    // NaoFormatarItemServico and FormatarItemServicoNaoSeAplica present, the result is
    // filsNaoSeAplica.
    FormatoItemListaServico = TFormatoItemListaServico::filsComFormatacao;
    if (params.TemParametro("NaoFormatarItemServico"))
        FormatoItemListaServico = TFormatoItemListaServico::filsSemFormatacao;
    if (params.TemParametro("NaoFormatarItemServicoSemZeroEsquerda"))
        FormatoItemListaServico = TFormatoItemListaServico::filsSemFormatacaoSemZeroEsquerda;
    if (params.TemParametro("FormatarItemServicoSemZeroEsquerda"))
        FormatoItemListaServico = TFormatoItemListaServico::filsComFormatacaoSemZeroEsquerda;
    if (params.TemParametro("FormatarItemServicoNaoSeAplica"))
        FormatoItemListaServico = TFormatoItemListaServico::filsNaoSeAplica;

    FormatoAliq = params.TemParametro("Aliquota2Casas") ? TNorqTipoCampo::tcDe2 : TNorqTipoCampo::tcDe4;
    DivAliq100 = params.TemParametro("Dividir100");

    NrMinExigISS = 1;
    NrMaxExigISS = 1;
    NrOcorrItemListaServico = 1;
    GerarIDRps = false;
    GerarNSRps = true;

    NrOcorrfinNFSe = 1;
    NrOcorrindFinal = 0;
    NrOcorrcIndOp = 1;
    NrOcorrtpOper = 0;
    NrOcorrindDest = 1;
    NrOcorrCST = 1;
    NrOcorrcCredPres = 0;
    NrOcorrCSTReg = 1;
    NrOcorrtpAmb = 1;
    NrOcorrnNFSe = 1;

    TagIBSCBS = "IBSCBS";
    TagCST = "CST";
    TagCSTReg = "CSTReg";

    GerarDest = true;
    GerarImovel = true;
    GerargReeRepRes = true;
    GerarTribRegular = true;
    GerargDif = true;
    IDNFSeVazio = false;
    IDDPSVazio = false;
    GerarIBSCBSNFSe = false;
    TamMinimo = 1;
}

bool TNFSeWClass::GerarXml() {
    throw ENorqNFSeException(ClassName() + ".GerarXml, não implementado");
}

// Joins the digits of the number with the series as it stands: number "12/3" and series "A" give
// "Rps_123A". It writes the same InfID.ID as GerarIdDeclaracao, so the later call wins.
void TNFSeWClass::GerarIdRps() {
    if (!NFSe) return;
    NFSe->InfID.ID = "Rps_" + DigitsOnly(NFSe->IdentificacaoRps.Numero) + NFSe->IdentificacaoRps.Serie;
}

void TNFSeWClass::GerarIdDeclaracao() {
    if (!NFSe) return;
    NFSe->InfID.ID = "Dec_" + DigitsOnly(NFSe->IdentificacaoRps.Numero) + NFSe->IdentificacaoRps.Serie;
}

// Drops the punctuation but keeps letters as well as digits, since a CNPJ may be alphanumeric;
// filtering with DigitsOnly would shorten such a number below its 14 characters.
std::unique_ptr<TNorqXmlNode> TNFSeWClass::GerarCnpj(std::string_view cnpj) {
    std::string doc;
    for (char c : cnpj)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) doc += c;
    return AdicionarCampo(TNorqTipoCampo::tcStr, "#34", "Cnpj", 14, 14, 1, UpperCase(doc), "CNPJ(MF)");
}

std::unique_ptr<TNorqXmlNode> TNFSeWClass::GerarCpfCnpj(std::string_view documento) {
    std::string doc;
    for (char c : documento)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) doc += c;
    auto no = CriarElemento("CpfCnpj");
    // The length decides the element, and it is measured after the mask is gone: a punctuated CPF
    // has 14 characters, the same as a bare CNPJ, but only 11 once cleaned. Anything of 11 or
    // fewer, even an empty document, goes out as Cpf.
    if (doc.size() > 11)
        Anexar(*no, AdicionarCampo(TNorqTipoCampo::tcStr, "#34", "Cnpj", 14, 14, 1, doc, "CNPJ(MF)"));
    else
        Anexar(*no, AdicionarCampo(TNorqTipoCampo::tcStr, "#34", "Cpf", 11, 11, 1, doc, "CPF"));
    return no;
}

// Every line ends in CRLF, the last one included; with no lines the result is empty.
std::string TNFSeWClass::ConteudoTxt() const {
    std::string r;
    for (const auto& l : FConteudoTxt) {
        r += l;
        r += "\r\n";
    }
    return r;
}

void TNFSeWClass::CarregarTabelaServicos(bool soUmaVez) {
    if (soUmaVez && FTabServicosCarregada) return;
    // The file is consulted only while there are no lines and the embedded list has not been
    // chosen. Lines the owner has put in ParamsTabW are therefore kept, even when soUmaVez is
    // false.
    if (ParamsTabW.empty() && !FTabelaEmbutida) {
        std::string texto;
        const std::string arquivo = Trim(FProvider.ConfigGeral().IniTabServicos);
        if (!arquivo.empty() && FileExists(arquivo)) texto = ReadFileString(arquivo);
        // Reached with no file name, a missing file or an empty one; all three fall back to the
        // embedded list.
        if (texto.empty()) {
            FTabelaEmbutida = true;  // its lines are the process's, never copied
        } else {
            // Our own list is UTF-8; a user's file may still be in the Windows code page.
            ParamsTabW = Linhas(EnsureUtf8(texto));
        }
    }
    // The lines are parsed as INI on the first lookup: the DPS writer loads the list but never
    // looks an item up.
    FTabServicosCarregada = true;
}

// Unless TabServicosExt is on, a list must have been loaded or ParamsTabW filled beforehand;
// otherwise the look-up runs over an empty table.
std::string TNFSeWClass::DescricaoItemServico(std::string_view codigo) {
    const std::string chave = DigitsOnly(codigo);
    if (FProvider.ConfigGeral().TabServicosExt) return DescricaoServicoDoArquivo(chave);
    if (chave.empty()) return {};
    // The embedded list is parsed once per process; other lines on first use, and again when the
    // owner has replaced them since.
    const TTabelaServicosEmbutida& embutida = TabelaServicosEmbutida();
    // ParamsTabW being empty is not enough, as it also is before any load; the flag tells the two
    // cases apart. Lines identical to the embedded ones share its parsed table too.
    if ((ParamsTabW.empty() && FTabelaEmbutida) || ParamsTabW == embutida.Linhas)
        return embutida.Ini.ReadString(chave, "Descricao");
    if (!FTabServicosLida || FLinhasCarregadas != ParamsTabW) {
        FTabServicos.LoadFromLines(ParamsTabW);
        // Keeps a copy of what was parsed, because ParamsTabW is public and can change without
        // notice; comparing against it is how a replacement is detected.
        FLinhasCarregadas = ParamsTabW;
        FTabServicosLida = true;
    }
    if (chave.empty()) return {};
    return FTabServicos.ReadString(chave, "Descricao");
}

void TNFSeWClass::FormatarDiscriminacao() {
    if (!NFSe || NFSe->Servico.ItemServico.Count() == 0) return;
    // Only the tabulated format follows the configured decimal mark. JSON numbers require a point,
    // so that branch passes '.' itself.
    const char sep = Opcoes().DecimalChar;
    std::string r;
    switch (FormatoDiscriminacao) {
        case TFormatoDiscriminacao::fdTabulado: {
            for (const auto& it : NFSe->Servico.ItemServico) {
                r += "[";
                r += "[Descricao=" + it.Descricao + "]";
                r += "[ItemServico=" + it.ItemListaServico + "]";
                r += "[Quantidade=" + NumeroCurto(it.Quantidade, sep) + "]";
                r += "[ValorUnitario=" + NumeroCurto(it.ValorUnitario, sep) + "]";
                r += "[ValorServico=" + NumeroCurto(it.ValorTotal, sep) + "]";
                r += "[ValorBaseCalculo=" + NumeroCurto(it.BaseCalculo, sep) + "]";
                r += "[Aliquota=" + NumeroCurto(it.Aliquota, sep) + "]";
                r += "[DescontoIncondicionado=" + NumeroCurto(it.DescontoIncondicionado, sep) + "]";
                r += "]";
            }
            r = "{" + r + "}";
            break;
        }
        case TFormatoDiscriminacao::fdJson: {
            bool primeiro = true;
            for (const auto& it : NFSe->Servico.ItemServico) {
                if (!primeiro) r += ",";
                primeiro = false;
                r += "{\"Descricao\":" + TextoJson(it.Descricao) + ",\"ItemServico\":" + TextoJson(it.ItemListaServico) +
                     ",\"Quantidade\":" + NumeroCurto(it.Quantidade, '.') +
                     ",\"ValorUnitario\":" + NumeroCurto(it.ValorUnitario, '.') +
                     ",\"ValorServico\":" + NumeroCurto(it.ValorTotal, '.') +
                     ",\"ValorBaseCalculo\":" + NumeroCurto(it.BaseCalculo, '.') +
                     ",\"Aliquota\":" + NumeroCurto(it.Aliquota, '.') + "}";
            }
            r = "[" + r + "]";
            break;
        }
        case TFormatoDiscriminacao::fdConsolidado: {
            const std::string quebra = FProvider.ConfigGeral().QuebradeLinha;
            // The break goes before each description, so the text starts with one: with ";" as the
            // break, items A and B give ";A;B".
            for (const auto& it : NFSe->Servico.ItemServico) r += quebra + it.Descricao;
            break;
        }
        case TFormatoDiscriminacao::fdNenhum:
            // Returns instead of breaking, since the assignment after the switch would replace the
            // existing Discriminacao with an empty text.
            return;
    }
    NFSe->Servico.Discriminacao = r;
}

// The name derives from InfID.ID, so the id has to be set first. Without a document only the
// extension is returned.
std::string TNFSeWClass::ObterNomeArquivo() {
    if (!NFSe) return ".xml";
    return NationalIdBody(NFSe->InfID.ID) + ".xml";
}

// Builds the dotted form first, then strips what the format does not want. "1.01" becomes "0101"
// and then "01.01"; without formatting it is "0101", without the left zero "1.01", and without
// both "101". With filsNaoSeAplica the item is returned untouched.
std::string TNFSeWClass::FormatarItemServico(std::string_view item, TFormatoItemListaServico formato) const {
    std::string r(item);
    if (formato != TFormatoItemListaServico::filsNaoSeAplica) {
        std::string d = DigitsOnly(item);
        if (d.size() > 4) {
            // More than four digits means a three-part code, padded to six: "10701" becomes
            // "010701" and then "01.07.01". The cuts count from the right, so extra digits stay in
            // the first part.
            if (d.size() < 6) d.insert(0, 6 - d.size(), '0');
            const std::size_t n = d.size();
            r = d.substr(0, n - 4) + "." + d.substr(n - 4, 2) + "." + d.substr(n - 2);
        } else {
            if (d.size() < 4) d.insert(0, 4 - d.size(), '0');
            r = d.substr(0, 2) + "." + d.substr(2, 2);
        }
    }
    auto semZero = [](std::string s) {
        // Removes a single zero at most, so "00.00" becomes "0.00".
        if (!s.empty() && s[0] == '0') s.erase(0, 1);
        return s;
    };
    switch (formato) {
        case TFormatoItemListaServico::filsSemFormatacao: return DigitsOnly(r);
        case TFormatoItemListaServico::filsComFormatacaoSemZeroEsquerda: return semZero(r);
        case TFormatoItemListaServico::filsSemFormatacaoSemZeroEsquerda: return semZero(DigitsOnly(r));
        default: return r;
    }
}

void TNFSeWClass::ObterUFNomeMunicipio(int codigo, std::string& uf, std::string& nome) const {
    // Cleared before the check for the list, so the caller never keeps values from an earlier
    // municipality.
    uf.clear();
    nome.clear();
    if (!IniParams) return;
    const std::string secao = std::to_string(codigo);
    uf = IniParams->ReadString(secao, "UF");
    nome = IniParams->ReadString(secao, "Nome");
}

double TNFSeWClass::NormalizarAliquota(bool dividir, double aliquota) const {
    // A value below 1 is read as a fraction and brought to a percentage first, so both notations
    // meet: 0.05 and 5 each give 5, or 0.05 when dividir is set. Zero stays zero.
    if (aliquota < 1) aliquota *= 100;
    if (dividir) aliquota /= 100;
    return aliquota;
}

void TNFSeWClass::Anexar(TNorqXmlNode& pai, std::unique_ptr<TNorqXmlNode> filho) {
    if (filho) pai.AppendChild(std::move(filho));
}

void TNFSeWClass::AlertaOcorrencias(std::string_view ID, std::string_view tag, std::string_view descricao, int maximo) {
    RegistrarAlerta(ID, tag, descricao,
                    "Número de ocorrências maior que o máximo permitido - Máximo " + std::to_string(maximo));
}

}  // namespace talvane
