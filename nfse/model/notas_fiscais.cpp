/*
 * Moves notes between XML text and TNFSe documents, names and saves their files, finds them by key
 * and hands them to the DANFSE component for printing. Reading and writing the XML is the
 * provider's work, so one must be selected before a note is generated or loaded; printing likewise
 * needs a DANFSE component. The loaders of the list all end in LoadFromString, which appends one
 * note per call, and a batch text is first cut into single notes. The searches sort the list in
 * place, so an index taken before a search may point to another note afterwards.
 */
#include "nfse/model/notas_fiscais.h"

#include <array>
#include <charconv>

#include "infra/exceptions.h"
#include "infra/xml_helpers.h"
#include "nfse/engine/danfse_binding.h"
#include "nfse/engine/provider_interface.h"
#include "platform/files.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Returns a view into the caller's text, which must outlive it. A text shorter than the mark is
// fine, since substr clips at the end.
std::string_view SemBom(std::string_view s) {
    if (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
    return s;
}

// Asked for on each use and not kept, so a provider changed on the component takes effect at the
// next call. It throws before the note is touched.
INorqNFSeXProvider& ProvedorDe(TNorqNFSeXDono& dono) {
    INorqNFSeXProvider* p = dono.Provider();
    if (p == nullptr) throw ENorqNFSeException("Nenhum provedor selecionado");
    return *p;
}

// Left-filled with "0" to n characters, or cut to its first n.
std::string Ajustado(std::string_view s, std::size_t n) {
    // Works on bytes. With n = 5, "123" becomes "00123" and "1234567" becomes "12345".
    if (s.size() >= n) return std::string(s.substr(0, n));
    return std::string(n - s.size(), '0') + std::string(s);
}

// Fixed widths of 14, 5 and 15 make a 34-byte key, so one text comparison orders by issuer, then
// series, then number. Series "1" and number "42" give "00001" and "000000000000042". Values that
// differ only past the cut compare as equal.
std::string ChaveCnpjCpfSerieRps(const TNFSe& n) {
    return Ajustado(n.Prestador.IdentificacaoPrestador.CpfCnpj, 14) + Ajustado(n.IdentificacaoRps.Serie, 5) +
           Ajustado(n.IdentificacaoRps.Numero, 15);
}

// Compares instead of subtracting: a 64-bit difference could overflow or lose its sign when
// narrowed to int.
int Comparar(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::string ComBarraFinal(std::string s) {
    s = Trim(s);
    return IncludeTrailingPathDelimiter(s);
}

// The order is a priority, not a position: the first entry found anywhere in the text wins.
// Wrappers such as "<CompNfse>" stand before "<Nfse>", so the cut falls at the wrapper and not at
// the element inside it. "<nfdok " ends in a space because that tag carries attributes.
const std::array<std::string_view, 17> kInicios = {
    "<CompNfse>", "<ComplNfse>",   "<NFS-e>",      "<Nfse>",       "<nfse>",      "<Nota>",
    "<NFe>",      "<nfdok ",       "<nfs>",        "<nfeRpsNotaFiscal>", "<notasFiscais>", "<notaFiscal>",
    "<NOTA>",     "<NOTA_FISCAL>", "<tcCompNfse>", "<notafiscal>", "<NFSE>"};
// The same elements in the same order as kInicios. The loop that cuts the notes tries them in this
// order, so the wrapper's closing tag is preferred to that of an inner element.
const std::array<std::string_view, 17> kFins = {
    "</CompNfse>", "</ComplNfse>",   "</NFS-e>",      "</Nfse>",       "</nfse>",      "</Nota>",
    "</NFe>",      "</nfdok>",       "</nfs>",        "</nfeRpsNotaFiscal>", "</notasFiscais>", "</notaFiscal>",
    "</NOTA>",     "</NOTA_FISCAL>", "</tcCompNfse>", "</notafiscal>", "</NFSE>"};

std::string RemoverTexto(std::string s, std::string_view alvo) {
    // The target must not be empty: find would match it forever and the loop would not end.
    for (std::size_t p = s.find(alvo); p != std::string::npos; p = s.find(alvo, p)) s.erase(p, alvo.size());
    return s;
}

}  // namespace

bool DeclaraUTF8(std::string_view xml) {
    // The limit keeps the test to the declaration, so the same words further down in the document
    // do not count. The usual declaration with version and encoding takes 38 characters.
    const std::string inicio = LowerCase(Utf8Left(xml, 50));
    const std::size_t enc = inicio.find("encoding");
    // The 8 skips the word "encoding" itself, so "utf-8" must come after it.
    return enc != std::string::npos && inicio.find("utf-8", enc + 8) != std::string::npos;
}

std::string RemoverDeclaracaoXml(std::string_view xml) {
    const std::size_t ini = xml.find("<?");
    if (ini == std::string_view::npos) return std::string(xml);
    // Starting two characters on keeps the question mark of "<?" from being taken as part of the
    // closing "?>".
    const std::size_t fim = xml.find("?>", ini + 2);
    if (fim == std::string_view::npos) return std::string(xml);
    std::string r(xml.substr(0, ini));
    r.append(xml.substr(fim + 2));
    return r;
}

std::string ComDeclaracaoUTF8(std::string_view xml) {
    if (DeclaraUTF8(xml)) return std::string(xml);
    // The new declaration goes to the very front, where XML requires it, even if the old one had
    // text before it.
    return std::string(kDeclaracaoXmlUTF8) + RemoverDeclaracaoXml(xml);
}

// ---- TNotaFiscal ----------------------------------------------------------------------------------

TNotaFiscal::TNotaFiscal(TNorqNFSeXDono& AOwner) : FOwner(AOwner) {}

std::string TNotaFiscal::GerarXML() {
    INorqNFSeXProvider& p = ProvedorDe(FOwner);
    p.GerarXml(FNFSe, XmlRps, FAlertas);
    return XmlRps;
}

bool TNotaFiscal::LerXML(const std::string& AXML) {
    INorqNFSeXProvider& p = ProvedorDe(FOwner);
    // The starting kind decides where the text goes when the reader sets none: to XmlRps.
    TtpXML tipo = TtpXML::txmlRPS;
    std::string lido;
    const bool r = p.LerXML(AXML, FNFSe, tipo, lido);
    // The text is kept as it came, not as the reader cleaned it: a stored NFS-e must still match its
    // signature.
    switch (tipo) {
        // The text is stored whatever the reader returned, so a stored text alone does not prove a
        // successful read; the result does.
        case TtpXML::txmlNFSe: FXmlNfse = AXML; break;
        case TtpXML::txmlEspelho: XmlEspelho = AXML; break;
        default: XmlRps = AXML; break;
    }
    return r;
}

std::string TNotaFiscal::XmlNfse() const {
    // An empty text stays empty; otherwise a note without an NFS-e would return a lone declaration
    // and look filled.
    if (FXmlNfse.empty()) return FXmlNfse;
    return ComDeclaracaoUTF8(FXmlNfse);
}

void TNotaFiscal::SetXmlNfse(const std::string& Value) {
    LerXML(Value);
    // LerXML may have filed the text under another kind, so it is set here in any case. If LerXML
    // throws, this line is not reached and the earlier text remains.
    FXmlNfse = Value;
}

std::string TNotaFiscal::CalcularNomeArquivoCompleto(const std::string& NomeArquivo, const std::string& PathArquivo) {
    std::string nome = NomeArquivo;
    if (nome.empty()) {
        const std::string id = FOwner.GetNumID(&FNFSe);
        if (id.empty()) throw ENorqNFSeException("ID Inválido. Impossível Salvar XML");
        // LoadFromFile and LoadFromLoteNfse look for this ending to recognise a DPS file, so the
        // three must change together. An identifier "123" gives "123-rps.xml".
        nome = id + "-rps.xml";
    }
    std::string pasta;
    if (PathArquivo.empty()) {
        // Chooses the date handed to GetPathRPS: that of the document's RPS or the current one, as
        // configured.
        const TDateTime data = FOwner.ConfiguracaoNFSe().EmissaoPathNFSe ? FNFSe.DataEmissaoRps : Now();
        pasta = ComBarraFinal(FOwner.GetPathRPS(data, FNFSe.Prestador.IdentificacaoPrestador.CpfCnpj,
                                                FNFSe.Prestador.IdentificacaoPrestador.InscricaoEstadual));
    } else {
        pasta = ComBarraFinal(PathArquivo);
    }
    return pasta + nome;
}

bool TNotaFiscal::GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo, TtpXML aTipo) {
    // Needed for both kinds, because the utf8 flag below is taken from XmlRps even when the NFS-e
    // text is the one saved.
    if (XmlRps.empty()) GerarXML();
    const bool utf8 = XmlRps.find('<') != std::string::npos && XmlRps.find('>') != std::string::npos;
    if (aTipo == TtpXML::txmlNFSe) {
        // A given name gets ".xml" only if it has no extension: "nota" becomes "nota.xml", while
        // "nota.txt" is kept.
        if (NomeArquivo.empty())
            NomeArq = FOwner.GetNumID(&FNFSe) + "-nfse.xml";
        else
            NomeArq = ExtractFileExt(NomeArquivo).empty() ? NomeArquivo + ".xml" : NomeArquivo;
        return FOwner.Gravar(NomeArq, FXmlNfse, PathArquivo, utf8);
    }
    NomeArqRps = CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
    // The path argument is empty because NomeArqRps already contains the folder.
    return FOwner.Gravar(NomeArqRps, XmlRps, "", utf8);
}

bool TNotaFiscal::GravarStream(std::string& AStream) {
    if (XmlRps.empty()) GerarXML();
    if (FXmlNfse.empty()) FXmlNfse = XmlRps;
    AStream = FXmlNfse;
    return true;
}

TNorqNFSeXDANFSeClass& TNotaFiscal::DANFSeParaImprimir() {
    TNorqNFSeXDANFSeClass* d = FOwner.DANFSE();
    if (d == nullptr) throw ENorqNFSeException("Componente DANFSE não associado.");
    // Set before each print, because the component belongs to the owner and may still hold an
    // earlier provider.
    d->Provedor = FOwner.ConfiguracaoNFSe().Provedor;
    return *d;
}

void TNotaFiscal::Imprimir() {
    TNorqNFSeXDANFSeClass& d = DANFSeParaImprimir();
    // Code 1 is production; any other value prints as a test document.
    d.Producao = FOwner.ConfiguracaoNFSe().AmbienteCodigo == 1 ? TnfseSimNao::snSim : TnfseSimNao::snNao;
    d.ImprimirDANFSe(&FNFSe);
}

void TNotaFiscal::ImprimirPDF() {
    TNorqNFSeXDANFSeClass& d = DANFSeParaImprimir();
    d.Producao = FOwner.ConfiguracaoNFSe().AmbienteCodigo == 1 ? TnfseSimNao::snSim : TnfseSimNao::snNao;
    d.ImprimirDANFSePDF(&FNFSe);
}

void TNotaFiscal::ImprimirPDF(std::string& AStream) {
    TNorqNFSeXDANFSeClass& d = DANFSeParaImprimir();
    // Emptied only after the component was found, so a missing one throws and leaves the caller's
    // text intact.
    AStream.clear();
    d.ImprimirDANFSePDF(AStream, &FNFSe);
}

// ---- TNotasFiscais --------------------------------------------------------------------------------

TNotasFiscais::TNotasFiscais(TNorqNFSeXDono& AOwner) : FOwner(AOwner) {}

// Passes the list's owner on, so a note uses the same provider and configuration as the list.
TNotaFiscal& TNotasFiscais::New() { return TOwningObjectList<TNotaFiscal>::New(FOwner); }

void TNotasFiscais::GerarNFSe() {
    for (int i = 0; i < Count(); ++i) Items(i).GerarXML();
}

bool TNotasFiscais::GravarXML(const std::string& PathNomeArquivo) {
    const std::string nome = ExtractFileName(PathNomeArquivo);
    const std::string pasta = ExtractFilePath(PathNomeArquivo);
    bool r = true;
    // Stops at the first note that fails; those before it are already saved. With an empty
    // argument each note gets its own name from its identifier.
    for (int i = 0; i < Count() && r; ++i) r = Items(i).GravarXML(nome, pasta, TtpXML::txmlNFSe);
    return r;
}

// Common path of the three searches: sort when needed, fill a throwaway note with the wanted key
// and look it up with the comparer that sorted the list. The array must hold as many texts as
// preencher reads. The returned note still belongs to the list.
TNotaFiscal* TNotasFiscais::Procurar(TChaveOrdenacaoNotas chave, const Comparer& comparar,
                                     void (*preencher)(TNotaFiscal&, const std::string*), const std::string* valores) {
    if (Empty()) return nullptr;
    // Being sorted is not enough, as the order may belong to another key. After FindByRps, a
    // FindByNFSe finds the list sorted but FChave at Rps, and sorts again.
    if (!Sorted() || FChave != chave) {
        Sort(comparar);
        FChave = chave;
    }
    TNotaFiscal sonda(FOwner);
    preencher(sonda, valores);
    const int i = Search(sonda, comparar);
    return i < 0 ? nullptr : &Items(i);
}

TNotaFiscal* TNotasFiscais::FindByRps(const std::string& ANumRPS) {
    return Procurar(
        TChaveOrdenacaoNotas::Rps,
        [](const TNotaFiscal& a, const TNotaFiscal& b) {
            // Compared as integers, so leading zeros do not matter: "0042" finds "42".
            return Comparar(IntegerOrZero(a.NFSe().IdentificacaoRps.Numero),
                            IntegerOrZero(b.NFSe().IdentificacaoRps.Numero));
        },
        [](TNotaFiscal& n, const std::string* v) { n.NFSe().IdentificacaoRps.Numero = v[0]; }, &ANumRPS);
}

TNotaFiscal* TNotasFiscais::FindByNFSe(const std::string& ANumNFSe) {
    return Procurar(
        TChaveOrdenacaoNotas::NFSe,
        [](const TNotaFiscal& a, const TNotaFiscal& b) {
            return Comparar(IntegerOrZero(a.NFSe().Numero), IntegerOrZero(b.NFSe().Numero));
        },
        [](TNotaFiscal& n, const std::string* v) { n.NFSe().Numero = v[0]; }, &ANumNFSe);
}

TNotaFiscal* TNotasFiscais::FindByCnpjCpfSerieRps(const std::string& CnpjCpf, const std::string& Serie,
                                                  const std::string& ANumRPS) {
    // The order must match the indexes 0, 1 and 2 read by the filling function below.
    const std::string valores[3] = {CnpjCpf, Serie, ANumRPS};
    return Procurar(
        TChaveOrdenacaoNotas::CnpjCpfSerieRps,
        [](const TNotaFiscal& a, const TNotaFiscal& b) {
            // Both sides pass through the same padding, so series "1" finds a note stored with
            // "00001".
            return ChaveCnpjCpfSerieRps(a.NFSe()).compare(ChaveCnpjCpfSerieRps(b.NFSe()));
        },
        [](TNotaFiscal& n, const std::string* v) {
            n.NFSe().Prestador.IdentificacaoPrestador.CpfCnpj = v[0];
            n.NFSe().IdentificacaoRps.Serie = v[1];
            n.NFSe().IdentificacaoRps.Numero = v[2];
        },
        valores);
}

bool TNotasFiscais::LoadFromString(std::string_view AXMLString, bool AGerarNFSe) {
    // The text stays UTF-8: reducing it to an 8-bit code page would lose characters of a stored
    // legal document.
    const std::string texto(SemBom(AXMLString));
    TNotaFiscal& nota = New();
    nota.LerXML(texto);
    // Writes XmlRps anew from the document just read; the stored NFS-e text is not affected.
    if (AGerarNFSe) nota.GerarXML();
    return Count() > 0;
}

bool TNotasFiscais::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarNFSe) {
    if (!FileExists(CaminhoArquivo)) throw ENorqException("Arquivo: " + CaminhoArquivo + " não encontrado.");
    const std::string texto = ReadFileString(CaminhoArquivo);
    // Marks where the new notes start, so that notes loaded earlier keep their file names.
    const int antes = Count();
    const bool r = LoadFromString(texto, AGerarNFSe);
    if (r) {
        const bool rps = CaminhoArquivo.find("-rps.xml") != std::string::npos;
        for (int i = antes; i < Count(); ++i) {
            if (rps)
                Items(i).NomeArqRps = CaminhoArquivo;
            else
                Items(i).NomeArq = CaminhoArquivo;
        }
    }
    return r;
}

bool TNotasFiscais::LoadFromStream(std::string_view AStream, bool AGerarNFSe) {
    return LoadFromString(AStream, AGerarNFSe);
}

bool TNotasFiscais::LoadFromLoteNfseString(std::string_view AXMLString) {
    std::string xml(SemBom(AXMLString));
    // Most start marks have no room for attributes. Removing these declarations lets an opening
    // tag that carried them match as a bare "<CompNfse>".
    xml = RemoverTexto(xml, " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    xml = RemoverTexto(xml, " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"");
    xml = LimparEspacosEntreTags(RemoverPrefixosNamespace(xml));

    for (std::string_view inicio : kInicios) {
        const std::size_t p = xml.find(inicio);
        if (p != std::string::npos) {
            // Drops the batch's header, so the first note starts at position 0.
            xml.erase(0, p);
            break;
        }
    }

    bool r = false;
    // Each turn cuts one note off the front. For "<Nota>A</Nota><Nota>B</Nota></Lote>" the first
    // closing tag is at 7 and has 7 characters, so the first 14 form a note; the second turn does
    // the same, and "</Lote>" ends the loop for lack of a known closing tag.
    for (;;) {
        std::size_t fim = std::string::npos;
        std::size_t tamanho = 0;
        for (std::string_view f : kFins) {
            // Starting at 1 passes over a closing tag at the very front, which would otherwise
            // become a note of its own.
            const std::size_t p = xml.find(f, 1);
            if (p != std::string::npos) {
                fim = p;
                tamanho = f.size();
                break;
            }
        }
        if (fim == std::string::npos) break;
        const std::string nota = xml.substr(0, fim + tamanho);
        r = LoadFromString(nota, false);
        xml = Trim(std::string_view(xml).substr(fim + tamanho));
    }
    return r;
}

bool TNotasFiscais::LoadFromLoteNfseStream(std::string_view AStream) { return LoadFromLoteNfseString(AStream); }

bool TNotasFiscais::LoadFromLoteNfse(const std::string& CaminhoArquivo) {
    if (!FileExists(CaminhoArquivo)) throw ENorqException("Arquivo: " + CaminhoArquivo + " não encontrado.");
    const std::string texto = ReadFileString(CaminhoArquivo);
    const int antes = Count();
    const bool r = LoadFromString(SemBom(texto), true);
    const bool rps = CaminhoArquivo.find("-rps.xml") != std::string::npos;
    // An RPS note keeps the path it came from, while an issued one gets the identifier-based name
    // that GravarXML uses by default.
    for (int i = antes; i < Count(); ++i) {
        if (rps)
            Items(i).NomeArqRps = CaminhoArquivo;
        else
            Items(i).NomeArq = FOwner.GetNumID(&Items(i).NFSe()) + "-nfse.xml";
    }
    return r;
}

TNorqNFSeXDANFSeClass& TNotasFiscais::DANFSeParaImprimir() {
    TNorqNFSeXDANFSeClass* d = FOwner.DANFSE();
    if (d == nullptr) throw ENorqNFSeException("Componente DANFSE não associado.");
    return *d;
}

// Passes null where a single note passes its own document, so the call names no particular note.
void TNotasFiscais::Imprimir() { DANFSeParaImprimir().ImprimirDANFSe(nullptr); }

void TNotasFiscais::ImprimirPDF() { DANFSeParaImprimir().ImprimirDANFSePDF(nullptr); }

void TNotasFiscais::ImprimirPDF(std::string& AStream) {
    TNorqNFSeXDANFSeClass& d = DANFSeParaImprimir();
    // As in the single note, the check comes first, so the caller's text survives a missing
    // component.
    AStream.clear();
    d.ImprimirDANFSePDF(AStream, nullptr);
}

}  // namespace talvane
