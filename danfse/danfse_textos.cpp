// Text rules of the national DANFSe: every value the page prints passes through one of these.
#include <charconv>

#include "danfse/danfse_nacional.h"
#include "infra/ibge_directory.h"
#include "nfse/model/conversions.h"
#include "nfse/model/texto_campo.h"
#include "platform/cpf_cnpj.h"
#include "platform/currency.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::string_view kTraco = "-";
constexpr std::string_view kCRLF = "\r\n";

// Text made only of spaces counts as missing, so a padded field prints the dash just as an empty
// one does.
bool Branco(std::string_view s) { return TrimView(s).empty(); }

// Strict conversion: after trimming, the whole text must be a number. "3550308" gives 3550308,
// while "", "35x" and a number too large for int all give 0, so callers cannot tell a failure from
// a real zero.
int ComoInteiro(std::string_view s) {
    const std::string_view t = TrimView(s);
    int n = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return n;
}

// The round trip through Windows-1252 limits the text to that code page. A character it lacks
// cannot come through unchanged.
std::string PeloCodigo(std::string_view s) { return Cp1252ToUtf8(Utf8ToCp1252(s)); }

// Every occurrence of the marker, in any letter case (ASCII and Latin-1 letters), becomes `para`.
std::string SubstituirSemCaixa(std::string_view s, std::string_view marcador, std::string_view para) {
    // Both texts are compared as code points, so position i is always a whole letter and an
    // accented one is never split between its UTF-8 bytes.
    const std::u32string texto = Utf8ToU32(s);
    const std::u32string alvo = Utf8ToU32(marcador);
    // An empty marker would match at every position without moving i forward, and the loop below
    // would never end.
    if (alvo.empty()) return std::string(s);
    auto igual = [&](std::size_t i) {
        // Must come before the comparison loop, which would otherwise read past the end when the
        // marker is longer than what is left of the text.
        if (i + alvo.size() > texto.size()) return false;
        for (std::size_t k = 0; k < alvo.size(); ++k)
            if (UpperCaseCodePoint(texto[i + k]) != UpperCaseCodePoint(alvo[k])) return false;
        return true;
    };
    std::string out;
    // Collects the code points between two markers. It is written out before each replacement to
    // keep the order, and once more after the loop for the tail.
    std::u32string pedaco;
    for (std::size_t i = 0; i < texto.size();) {
        if (igual(i)) {
            out += U32ToUtf8(pedaco);
            pedaco.clear();
            out += para;
            // Skips the whole marker, so matches never overlap. The replacement goes straight to
            // the output and is not searched again, which lets it contain the marker itself.
            i += alvo.size();
        } else {
            pedaco += texto[i++];
        }
    }
    out += U32ToUtf8(pedaco);
    return out;
}

}  // namespace

bool ConsultarMunicipioNoDiretorio(int codigo, std::string& uf, std::string& nome) {
    // Adapts the directory lookup to the TConsultaMunicipio signature, so it can be the default of
    // ConsultaMunicipio and a caller can put another lookup in its place.
    return ConsultarMunicipioPorCodigo(codigo, uf, "", nome, false);
}

bool TNorqDANFSeFPDFPadraoNacional::ConsultarMunicipio(int codigo, std::string& uf, std::string& nome) const {
    // Cleared first so that a lookup that writes nothing cannot leave text from an earlier call in
    // the caller's strings.
    uf.clear();
    nome.clear();
    // Calling an empty std::function throws, so a caller that removes the lookup gets "not found"
    // instead. A lookup that succeeds without a name also counts as not found, since the callers
    // print the name.
    if (!ConsultaMunicipio) return false;
    return ConsultaMunicipio(codigo, uf, nome) && !nome.empty();
}

std::string TNorqDANFSeFPDFPadraoNacional::TextoOuTraco(std::string_view texto) const {
    if (Branco(texto)) return std::string(kTraco);
    return PeloCodigo(texto);
}

std::string TNorqDANFSeFPDFPadraoNacional::Truncar(std::string_view texto, int n) {
    // The limit n includes the ellipsis: with n = 40, a text of 45 characters keeps its first 37
    // and gains "...", while one of exactly 40 stays whole. Lengths are in characters, not bytes,
    // so accents do not shorten the result. An n of 3 or less leaves no room for text before the
    // dots and turns cutting off.
    if (n > 3 && Utf8Length(texto) > static_cast<std::size_t>(n))
        return Utf8Left(texto, static_cast<std::size_t>(n - 3)) + "...";
    return std::string(texto);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarMonetario(double valor) const {
    // The pattern fixes the grouping and two decimals, while the separators come from
    // FormatSettings. With "." for thousands and "," for decimals, 1234.5 prints "1.234,50".
    return FormatFloat("#,##0.00", valor, FormatSettings);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarPercentual(double valor) const {
    // The value is already a percentage and is not multiplied: 5 prints as 5 with two decimals and
    // the sign, not as 500.
    return FormatarMonetario(valor) + "%";
}

std::string TNorqDANFSeFPDFPadraoNacional::MonetarioOuTraco(double valor) const {
    // Only an exact zero becomes the dash. A negative value or a tiny fraction is still formatted
    // as a number.
    return valor == 0 ? std::string(kTraco) : FormatarMonetario(valor);
}

std::string TNorqDANFSeFPDFPadraoNacional::PercentualOuTraco(double valor) const {
    return valor == 0 ? std::string(kTraco) : FormatarPercentual(valor);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarCodigoTributacaoNacional(std::string_view codigo) {
    const std::string t = Trim(codigo);
    // Six digits are split in pairs, so "010701" becomes "01.07.01". The DigitsOnly test keeps a
    // six-character text with letters or dots from being cut up.
    if (t.size() == 6 && DigitsOnly(t) == t) return t.substr(0, 2) + "." + t.substr(2, 2) + "." + t.substr(4, 2);
    return t;
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarNBS(std::string_view nbs) {
    const std::string t = Trim(nbs);
    // Nine digits are split 1-4-2-2, so "123456789" becomes "1.2345.67.89".
    if (t.size() == 9 && DigitsOnly(t) == t)
        return t.substr(0, 1) + "." + t.substr(1, 4) + "." + t.substr(5, 2) + "." + t.substr(7, 2);
    return t;
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarDataHora(TDateTime valor) const {
    // Zero or less means the date was never filled in. In the pattern below, "nn" is minutes,
    // because "mm" is the month.
    if (valor <= 0) return std::string(kTraco);
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", valor, FormatSettings);
}

namespace {
// The CPF or CNPJ wins when both documents are present. The NIF is printed with its label and
// without formatting, because foreign numbers have no common shape.
std::string Documento(std::string_view cpfCnpj, std::string_view nif) {
    if (!Branco(cpfCnpj)) return FormatCpfCnpj(cpfCnpj);
    if (!Branco(nif)) return "NIF: " + std::string(nif);
    return std::string(kTraco);
}
}  // namespace

std::string TNorqDANFSeFPDFPadraoNacional::DocumentoParticipante(const TIdentificacao* id) const {
    if (!id) return std::string(kTraco);
    return Documento(id->CpfCnpj, id->Nif);
}

std::string TNorqDANFSeFPDFPadraoNacional::DocumentoParticipante(const TDadosdaPessoa* pessoa) const {
    if (!pessoa) return std::string(kTraco);
    return Documento(pessoa->CNPJCPF, pessoa->NIF);
}

std::string TNorqDANFSeFPDFPadraoNacional::TelefoneContato(const TContato* contato) const {
    if (!contato) return std::string(kTraco);
    const std::string escrito = Trim(contato->DDD + " " + contato->Telefone);
    // A Brazilian number as it is written: "(dd) nnnn-nnnn", "(dd) nnnnn-nnnn", without the area code
    // "nnnn-nnnn"; anything else (a foreign number) as the NFS-e has it.
    const std::string d = DigitsOnly(escrito);
    // A "+" marks an international number, which stays as written even when it happens to have 10
    // or 11 digits and would fit the Brazilian pattern.
    if (d.empty() || escrito.find('+') != std::string::npos) return escrito;
    // The hyphen goes before the last four digits, whatever the length of the first part. It needs
    // at least four digits, which the length tests below guarantee.
    const auto numero = [](const std::string& n) { return n.substr(0, n.size() - 4) + "-" + n.substr(n.size() - 4); };
    // The first two digits are the area code and the rest goes to numero: "11987654321" becomes
    // "(11) 98765-4321", and "1133334444" becomes "(11) 3333-4444".
    if (d.size() == 10 || d.size() == 11) return "(" + d.substr(0, 2) + ") " + numero(d.substr(2));
    if (d.size() == 8 || d.size() == 9) return numero(d);
    return escrito;
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarCEP(std::string_view cep) const {
    const std::string d = DigitsOnly(cep);
    // Punctuation is dropped before counting, so "01310100" and "01310-100" both print
    // "01.310-100". Any other number of digits prints the text as it came, or the dash when it is
    // blank.
    if (d.size() == 8) return d.substr(0, 2) + "." + d.substr(2, 3) + "-" + d.substr(5, 3);
    return TextoOuTraco(cep);
}

std::string TNorqDANFSeFPDFPadraoNacional::CodigoMunicipioCEP(const TEndereco* e) const {
    if (!e) return std::string(kTraco);
    // Each half brings its own dash, so an address with neither value prints "- / -" and the
    // reader can see which of the two is missing.
    return TextoOuTraco(e->CodigoMunicipio) + " / " + FormatarCEP(e->CEP);
}

namespace {
// Blank parts are skipped together with their comma: "Rua A" with "10", "" and "Centro" gives "Rua
// A, 10, Centro".
std::string JuntarNaoBrancosComVirgula(std::string_view base, std::initializer_list<std::string_view> partes) {
    std::string s = Trim(base);
    for (std::string_view p : partes)
        if (!Branco(p)) s += ", " + std::string(p);
    return s;
}
}  // namespace

std::string TNorqDANFSeFPDFPadraoNacional::EnderecoCompleto(const TEndereco* e) const {
    if (!e) return std::string(kTraco);
    return Truncar(TextoOuTraco(JuntarNaoBrancosComVirgula(e->Endereco, {e->Numero, e->Complemento, e->Bairro})), 77);
}

std::string TNorqDANFSeFPDFPadraoNacional::MunicipioUF(const TEndereco* e, std::string_view nome) const {
    if (!e) return std::string(kTraco);
    // The sources go from the most to the least direct: the name given by the caller, the name in
    // the address, the directory by code, and finally the bare code. The directory may have to go
    // to a remote service, so it is asked only when the note carries no name.
    if (!Branco(nome)) return Truncar(UpperCase(nome) + " / " + e->UF, 37);
    if (!Branco(e->xMunicipio)) return Truncar(UpperCase(e->xMunicipio) + " / " + e->UF, 37);
    if (!Branco(e->CodigoMunicipio)) {
        std::string uf, municipio;
        // The state written in the address wins over the one from the directory. A code that is
        // not a number is looked up as 0, and if that finds nothing the code prints as it was
        // written.
        if (ConsultarMunicipio(ComoInteiro(e->CodigoMunicipio), uf, municipio))
            return Truncar(UpperCase(municipio) + " / " + (!e->UF.empty() ? e->UF : uf), 37);
        return e->CodigoMunicipio + " / " + e->UF;
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::UFDoMunicipio(std::string_view codigo) const {
    const std::string alvo = Trim(codigo);
    // Also guards every NFSe access below. An empty code must not go on, because it would match a
    // party whose own code is blank.
    if (alvo.empty() || !NFSe) return {};
    // The parties of the note often share the municipality being asked about, so their addresses
    // can give the state without a directory lookup. The first address with the code decides, even
    // if its state is blank. An empty result tells the caller to look elsewhere.
    if (Trim(NFSe->Prestador.Endereco.CodigoMunicipio) == alvo) return Trim(NFSe->Prestador.Endereco.UF);
    if (TomadorIdentificado() && Trim(NFSe->Tomador.Endereco.CodigoMunicipio) == alvo)
        return Trim(NFSe->Tomador.Endereco.UF);
    if (IntermediarioIdentificado() && Trim(NFSe->Intermediario.Endereco.CodigoMunicipio) == alvo)
        return Trim(NFSe->Intermediario.Endereco.UF);
    return {};
}

std::string TNorqDANFSeFPDFPadraoNacional::MunicipioUFDestinatario(const Tender* e) const {
    if (!e) return std::string(kTraco);
    if (!Branco(e->DescricaoMunicipio)) return Truncar(UpperCase(e->DescricaoMunicipio) + " / " + e->UF, 37);
    // A nonzero cMun marks a national address. With zero, the foreign address in endExt is tried
    // instead.
    if (e->endNac.cMun != 0) {
        std::string uf, municipio;
        if (ConsultarMunicipio(e->endNac.cMun, uf, municipio))
            return Truncar(UpperCase(municipio) + " / " + (!e->endNac.UF.empty() ? e->endNac.UF : uf), 37);
        return std::to_string(e->endNac.cMun) + " / " + e->endNac.UF;
    }
    const TendExt& x = e->endExt;
    // One filled field is enough to treat the address as foreign. CodigoMunicipioCEPDestinatario
    // uses the same test, so both fields agree on the kind of address; change them together.
    if (!Branco(x.xCidade) || !Branco(x.xEstProvReg) || !Branco(x.cEndPost))
        return Truncar(x.xCidade + " / " + x.xEstProvReg, 37);
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::CodigoMunicipioCEPDestinatario(const Tender* e) const {
    if (!e) return std::string(kTraco);
    if (e->endNac.cMun != 0) return std::to_string(e->endNac.cMun) + " / " + FormatarCEP(e->endNac.CEP);
    const TendExt& x = e->endExt;
    // A foreign address has no municipality code, so only its postal code is printed, without the
    // CEP formatting.
    if (!Branco(x.xCidade) || !Branco(x.xEstProvReg) || !Branco(x.cEndPost)) return TextoOuTraco(x.cEndPost);
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::EnderecoDestinatario(const Tender* e) const {
    if (!e) return std::string(kTraco);
    return Truncar(TextoOuTraco(JuntarNaoBrancosComVirgula(e->xLgr, {e->nro, e->xCpl, e->xBairro})), 77);
}

std::string TNorqDANFSeFPDFPadraoNacional::ChaveAcessoTexto() const {
    if (!NFSe) return std::string(kTraco);
    const std::string d = NationalIdBody(NFSe->infNFSe.ID);
    // Only a body of exactly 50 characters is accepted as the key. Anything else falls back to the
    // ChaveAcesso field, and then to the dash.
    if (d.size() == 50) return d;
    if (!Branco(NFSe->ChaveAcesso)) return NFSe->ChaveAcesso;
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::SituacaoTexto() const {
    // The events of a note outrank the status it was issued with.
    if (Cancelada) return "NFS-e Cancelada";
    if (Substituida) return "NFS-e Substituída";
    return NFSe ? Truncar(DescricaoSituacaoNFSe(NFSe->infNFSe.cStat), 40) : std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::FinalidadeTexto() const {
    return NFSe ? DescricaoFinalidadeNFSe(NFSe->IBSCBS.finNFSe) : std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::EmitenteTexto() const {
    if (!NFSe) return std::string(kTraco);
    // There is no default case: a value outside the enumeration leaves the switch and prints the
    // dash.
    switch (NFSe->tpEmit) {
        case TtpEmit::tePrestador: return "Prestador";
        case TtpEmit::teTomador: return "Tomador";
        case TtpEmit::teIntermediario: return "Intermediário";
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::AmbienteGeradorTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (NFSe->infNFSe.ambGer) {
        case TambGer::agPrefeitura: return "Prefeitura Municipal";
        case TambGer::agSistemaNacional: return "Sefin Nacional NFS-e";
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::OptanteSNTexto() const {
    if (NFSe && NFSe->OptanteSN == TOptanteSN::osnNaoOptante) return "Não Optante";
    if (NFSe && NFSe->OptanteSN == TOptanteSN::osnOptanteMEI) return "Optante - Microempreendedor Individual (MEI)";
    return "Optante - MicroEmpresa EPP";
}

std::string TNorqDANFSeFPDFPadraoNacional::RegimeApuracaoSNTexto() const {
    // The regime is printed only for a note marked osnOptanteMEEPP. For the others the dash is
    // printed even if RegimeApuracaoSN holds a value.
    if (!NFSe || NFSe->OptanteSN != TOptanteSN::osnOptanteMEEPP) return std::string(kTraco);
    if (NFSe->RegimeApuracaoSN == TRegimeApuracaoSN::raFederaisMunicipalpeloSN) return "Federais e Municipal pelo SN";
    if (NFSe->RegimeApuracaoSN == TRegimeApuracaoSN::raFederaisSN) return "Federais pelo SN";
    return "Federais e Municipal fora SN";
}

std::string TNorqDANFSeFPDFPadraoNacional::DescricaoServicoTexto() const {
    if (!NFSe || Branco(NFSe->Servico.Discriminacao)) return std::string(kTraco);
    std::string s = TextoNaPagina(NFSe->Servico.Discriminacao);
    // The provider's own line-break marker is replaced before the cut, so the limit of 1297 counts
    // the text as it will be printed and a marker is never cut in half. A blank marker means the
    // provider has none.
    if (!Branco(QuebraDeLinha)) s = SubstituirSemCaixa(s, QuebraDeLinha, kQuebraNaPagina);
    return Truncar(s, 1297);
}

std::string TNorqDANFSeFPDFPadraoNacional::TributosAproximadosTexto() const {
    std::string s = "Totais Aproximados dos Tributos cfe. Lei nº 12.741/2012: ";
    if (!NFSe) return s + "não informados";
    const TNFSe& n = *NFSe;
    const TtotTrib& t = n.Servico.Valores.totTrib;
    // Both helpers read s by reference and return the introduction followed by the figures, so
    // each exit of the method gives a complete sentence.
    auto valores = [&](double fed, double est, double mun) {
        return s + "Federais: R$ " + FormatarMonetario(fed) + "; Estaduais: R$ " + FormatarMonetario(est) +
               "; Municipais: R$ " + FormatarMonetario(mun);
    };
    auto percentuais = [&](double fed, double est, double mun) {
        return s + "Federais: " + FormatarPercentual(fed) + "; Estaduais: " + FormatarPercentual(est) +
               "; Municipais: " + FormatarPercentual(mun);
    };
    // The DPS states the taxes in one of its forms: values, percentages, the Simples Nacional
    // percentage, or none at all.
    if (t.vTotTribFed > 0 || t.vTotTribEst > 0 || t.vTotTribMun > 0)
        return valores(t.vTotTribFed, t.vTotTribEst, t.vTotTribMun);
    // One figure above zero selects the form, and the other two are then printed as zero. Amounts
    // are tested before percentages, so a note with both prints the amounts.
    if (t.pTotTribFed > 0 || t.pTotTribEst > 0 || t.pTotTribMun > 0)
        return percentuais(t.pTotTribFed, t.pTotTribEst, t.pTotTribMun);
    if (t.pTotTribSN > 0) return s + "Simples Nacional: " + FormatarPercentual(t.pTotTribSN);
    // The note's general tax-burden fields are used only when totTrib has no figure at all, again
    // amounts first and percentages second.
    if (n.ValorCargaTributaria > 0 || n.ValorCargaTributariaEstadual > 0 || n.ValorCargaTributariaMunicipal > 0)
        return valores(n.ValorCargaTributaria, n.ValorCargaTributariaEstadual, n.ValorCargaTributariaMunicipal);
    if (n.PercentualCargaTributaria > 0 || n.PercentualCargaTributariaEstadual > 0 ||
        n.PercentualCargaTributariaMunicipal > 0)
        return percentuais(n.PercentualCargaTributaria, n.PercentualCargaTributariaEstadual,
                           n.PercentualCargaTributariaMunicipal);
    // The "not informed" flag is read last, so any figure found above outranks it. Without the
    // flag, the three percentages are printed as zero.
    if (t.indTotTrib == TindTotTrib::indNao) return s + "não informados";
    return percentuais(0, 0, 0);
}

std::string TNorqDANFSeFPDFPadraoNacional::InformacoesComplementaresTexto() const {
    std::string s;
    if (NFSe) {
        // A value's own lines, in whichever form they came, are parted like the box's lines.
        auto linha = [&](std::string_view rotulo, std::string_view valor) {
            // A blank value drops its label too. Each entry ends with a CRLF, which serves as a
            // provisional separator until it is replaced below.
            if (!Branco(valor)) s += std::string(rotulo) + " " + TextoNaPagina(valor) + std::string(kCRLF);
        };
        linha("Inf. Cont.:", PeloCodigo(NFSe->OutrasInformacoes));
        linha("NFS-e Subst.:", NFSe->NfseSubstituida);
        linha("Doc. Ref.:", NFSe->refNF);
        linha("Inf. A. T. Mun.:", PeloCodigo(NFSe->InformacoesComplementares));
    }
    // Added even when there is no note, so the text is never empty.
    s += TributosAproximadosTexto() + std::string(kCRLF);
    // After this step and the trim, the last entry still ends in " |": "a\r\nb\r\n" becomes "a | b
    // |", and the next line removes those two characters to leave "a | b". The size test there
    // keeps size() - 2 from wrapping around.
    ReplaceAll(s, kCRLF, " | ");
    s = Trim(s);
    if (Utf8Length(s) > 1 && s.size() >= 2 && s.compare(s.size() - 2, 2, " |") == 0) s.erase(s.size() - 2);
    return Truncar(s, 2197);
}

bool TNorqDANFSeFPDFPadraoNacional::TomadorIdentificado() const {
    if (!NFSe) return false;
    const TDadosTomador& t = NFSe->Tomador;
    // The three texts are joined so that one test covers them: any of them with content is enough
    // to identify the party.
    return !Branco(t.IdentificacaoTomador.CpfCnpj + t.IdentificacaoTomador.Nif + t.RazaoSocial);
}

bool TNorqDANFSeFPDFPadraoNacional::DestinatarioIdentificado() const {
    if (!NFSe) return false;
    const TDadosdaPessoa& d = NFSe->IBSCBS.dest;
    return !Branco(d.CNPJCPF + d.NIF + d.xNome);
}

bool TNorqDANFSeFPDFPadraoNacional::DestinatarioEhTomador() const {
    // TomadorIdentificado must stay first: it is false without a note, and the short circuit then
    // keeps NFSe from being dereferenced on the next line. A recipient with data of its own
    // overrides the indicator.
    return TomadorIdentificado() && !DestinatarioIdentificado() &&
           NFSe->IBSCBS.indDest == TindDest::idTomadorAdquirenteDestinatarioIguais;
}

bool TNorqDANFSeFPDFPadraoNacional::IntermediarioIdentificado() const {
    if (!NFSe) return false;
    const TDadosIntermediario& i = NFSe->Intermediario;
    return !Branco(i.Identificacao.CpfCnpj + i.RazaoSocial);
}

// Every taxation type but "not subject" prints the municipal block: immunity and export have fields
// of their own in it.
bool TNorqDANFSeFPDFPadraoNacional::TemISSQN() const {
    return NFSe && NFSe->Servico.Valores.tribMun.tribISSQN != TtribISSQN::tiNaoIncidencia;
}

// ---- identification and taxes ----

namespace {

// Zero means "not stated", so the second value stands in for the first. The two are never added,
// which matters where the same amount may appear in two places of the note.
double Primeiro(double a, double b) { return a != 0 ? a : b; }


}  // namespace

std::string TNorqDANFSeFPDFPadraoNacional::CompetenciaTexto() const {
    if (!NFSe || NFSe->Competencia <= 0) return std::string(kTraco);
    return FormatDateTime("dd/mm/yyyy", NFSe->Competencia, FormatSettings);
}

std::string TNorqDANFSeFPDFPadraoNacional::TipoTributacaoISSQNTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (NFSe->Servico.Valores.tribMun.tribISSQN) {
        case TtribISSQN::tiOperacaoTributavel: return "Operação Tributável";
        case TtribISSQN::tiImunidade: return "Imunidade";
        case TtribISSQN::tiExportacao: return "Exportação de Serviço";
        case TtribISSQN::tiNaoIncidencia: return "Não Incidência";
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::IncidenciaISSQNTexto() const {
    if (!NFSe) return std::string(kTraco);
    const TNFSe& n = *NFSe;
    // Code and name are resolved separately, each from infNFSe first and then from the service, so
    // one may come from either source.
    int codigo = n.infNFSe.cLocIncid != 0 ? n.infNFSe.cLocIncid : n.Servico.MunicipioIncidencia;
    std::string nome = Trim(n.infNFSe.xLocIncid);
    if (nome.empty()) nome = Trim(n.Servico.xMunicipioIncidencia);
    std::string uf = codigo != 0 ? UFDoMunicipio(std::to_string(codigo)) : std::string();
    // The directory only fills gaps. A state or name already found in the note is kept.
    if (codigo != 0 && (uf.empty() || nome.empty())) {
        std::string ufDir, nomeDir;
        if (ConsultarMunicipio(codigo, ufDir, nomeDir)) {
            if (uf.empty()) uf = ufDir;
            if (nome.empty()) nome = nomeDir;
        }
    }
    const TtribMun& m = n.Servico.Valores.tribMun;
    std::string pais = "BR";
    // The country changes only for an export whose result country is given. Codes 0 and 1058 both
    // leave "BR".
    if (m.tribISSQN == TtribISSQN::tiExportacao && m.cPaisResult != 0 && m.cPaisResult != 1058) {
        pais = PaisParaSigla(m.cPaisResult);
        if (Branco(pais)) pais = std::to_string(m.cPaisResult);
    }
    // With no municipality to show, a foreign country stands alone. Otherwise the three parts are
    // always printed, with a dash for a missing one, as in "- / - / BR".
    if (nome.empty() && uf.empty() && pais != "BR") return pais;
    return Truncar(TextoOuTraco(UpperCase(nome)) + " / " + TextoOuTraco(uf) + " / " + pais, 42);
}

std::string TNorqDANFSeFPDFPadraoNacional::RegimeEspecialTexto() const {
    if (!NFSe) return std::string(kTraco);
    using R = TnfseRegimeEspecialTributacao;
    switch (NFSe->RegimeEspecialTributacao) {
        case R::retNenhum: return "Nenhum";
        case R::retCooperativa: return "Ato Cooperado (Cooperativa)";
        case R::retEstimativa: return "Estimativa";
        case R::retMicroempresaMunicipal: return "Microempresa Municipal";
        case R::retNotarioRegistrador: return "Notário ou Registrador";
        case R::retISSQNAutonomos: return "Profissional Autônomo";
        case R::retSociedadeProfissionais: return "Sociedade de Profissionais";
        case R::retOutros: return "Outros";
        // Regimes without a text here leave the switch to try the provider's description, so this
        // default must not return.
        default: break;
    }
    // A regime of another layout: the provider's words for it, when it has any.
    if (FDadosAux && !Branco(FDadosAux->RegimeEspecialDescricao)) return Truncar(FDadosAux->RegimeEspecialDescricao, 27);
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::ImunidadeTexto() const {
    // The kind of immunity counts only when the taxation type is immunity; a leftover tpImunidade
    // on another type prints the dash.
    if (!NFSe || NFSe->Servico.Valores.tribMun.tribISSQN != TtribISSQN::tiImunidade) return std::string(kTraco);
    std::string t;
    switch (NFSe->Servico.Valores.tribMun.tpImunidade) {
        case TtpImunidade::timNenhum: return std::string(kTraco);
        case TtpImunidade::timImunidade: t = "Imunidade (tipo não informado na nota de origem)"; break;
        case TtpImunidade::timPatrimonio: t = "Patrimônio, renda ou serviços, uns dos outros"; break;
        case TtpImunidade::timTemplos: t = "Templos de qualquer culto"; break;
        case TtpImunidade::timPatrimonioPartidos:
            t = "Patrimônio, renda ou serviços dos partidos políticos, entidades sindicais, de educação e de "
                "assistência social";
            break;
        case TtpImunidade::timLivros: t = "Livros, jornais, periódicos e o papel destinado a sua impressão"; break;
        case TtpImunidade::timFonogramas: t = "Fonogramas e videofonogramas musicais produzidos no Brasil"; break;
    }
    return Truncar(t, 40);
}

std::string TNorqDANFSeFPDFPadraoNacional::SuspensaoTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (NFSe->Servico.Valores.tribMun.tpSusp) {
        // Both texts exceed the 40 characters of the field and are cut to "Exigibilidade Suspensa
        // por Decisão Ju..." and "Exigibilidade Suspensa por Processo A...", which can still be
        // told apart.
        case TtpSusp::tsDecisaoJudicial: return Truncar("Exigibilidade Suspensa por Decisão Judicial", 40);
        case TtpSusp::tsProcessoAdm: return Truncar("Exigibilidade Suspensa por Processo Administrativo", 40);
        case TtpSusp::tsNenhum: break;
    }
    return std::string(kTraco);
}

namespace {
// The benefit's type as the NFS-e states it ("1" to "4"), or as the DPS named it.
int TipoBeneficio(const TNFSe& n) {
    const std::string t = Trim(n.infNFSe.valores.tpBM);
    // Only a single character from "1" to "4" is taken, and subtracting '0' turns it into the
    // number. Any other text falls back to the DPS's enumeration, and 0 means no benefit.
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '4') return t[0] - '0';
    switch (n.Servico.Valores.tribMun.tpBM) {
        case TtpBM::tbIsencao: return 1;
        case TtpBM::tbReducaoBCperc: return 2;
        case TtpBM::tbReducaoBCvalor: return 3;
        case TtpBM::tbAliquota: return 4;
        case TtpBM::tbNenhum: break;
    }
    return 0;
}
}  // namespace

std::string TNorqDANFSeFPDFPadraoNacional::BeneficioMunicipalTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (TipoBeneficio(*NFSe)) {
        case 1: return "Isenção";
        case 2: return "Redução da BC em Percentual";
        case 3: return "Redução da BC em Valor";
        case 4: return "Alíquota Diferenciada";
        default: break;
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::CalculoBMTexto() const {
    if (!NFSe) return std::string(kTraco);
    const double v = Primeiro(NFSe->infNFSe.valores.vCalcBM, NFSe->Servico.Valores.tribMun.vRedBCBM);
    // A benefit with a type but no amount prints a formatted zero. The dash is kept for a note
    // that has neither.
    if (v == 0 && TipoBeneficio(*NFSe) == 0) return std::string(kTraco);
    return FormatarMonetario(v);
}

std::string TNorqDANFSeFPDFPadraoNacional::DeducoesReducoesTexto() const {
    if (!NFSe) return std::string(kTraco);
    // The computed deduction replaces the declared one, and vCalcReeRepRes is then added. With
    // vCalcDR 100, ValorDeducoes 100 and vCalcReeRepRes 50 the result is 150, not 250.
    const double v = SomarMoeda({Primeiro(NFSe->infNFSe.valores.vCalcDR, NFSe->Servico.Valores.ValorDeducoes),
                                 NFSe->infNFSe.IBSCBS.valores.vCalcReeRepRes});
    return v == 0 ? std::string(kTraco) : FormatarMonetario(v);
}

bool TNorqDANFSeFPDFPadraoNacional::ISSQNRetido() const {
    if (!NFSe) return false;
    const TValores& v = NFSe->Servico.Valores;
    // The withholding may be recorded in either of two fields, and one of them is enough.
    return v.tribMun.tpRetISSQN != TtpRetISSQN::trNaoRetido || v.IssRetido == TnfseSituacaoTributaria::stRetencao;
}

std::string TNorqDANFSeFPDFPadraoNacional::RetencaoISSQNTexto() const {
    if (!NFSe) return std::string(kTraco);
    // The intermediary has to be tested first, because ISSQNRetido is also true for it and would
    // name the tomador.
    if (NFSe->Servico.Valores.tribMun.tpRetISSQN == TtpRetISSQN::trRetidoPeloIntermediario)
        return "Retido pelo Intermediário";
    return ISSQNRetido() ? "Retido pelo Tomador" : "Não Retido";
}

namespace {
using RPC = TtpRetPisCofins;
TtpRetPisCofins TipoRetencao(const TNFSe& n) { return n.Servico.Valores.tribFed.tpRetPisCofins; }
}  // namespace

// vRetCSLL as the note states it: since NT 007 the withheld PIS, COFINS and CSLL together. An older
// note keeps what it says (its vPis and vCofins print on their own lines).
double TNorqDANFSeFPDFPadraoNacional::ContribuicoesSociaisRetidas() const {
    if (!NFSe) return 0;
    const TValores& v = NFSe->Servico.Valores;
    return Primeiro(v.tribFed.vRetCSLL, v.ValorCsll);
}

std::string TNorqDANFSeFPDFPadraoNacional::DescricaoContribuicoesRetidasTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (TipoRetencao(*NFSe)) {
        case RPC::trpiscofinscsllNaoRetido: return "PIS/COFINS/CSLL Não Retidos";
        case RPC::trpcRetido: return "PIS/COFINS Retidos";
        case RPC::trpcNaoRetido: return "PIS/COFINS Não Retidos";
        case RPC::trpiscofinscsllRetido: return "PIS/COFINS/CSLL Retidos";
        case RPC::trpiscofinsRetidocsllNaoRetido: return "PIS/COFINS Retidos, CSLL Não Retido";
        case RPC::trPisRetidoCofinsCsllNaoRetido: return "PIS Retido, COFINS/CSLL Não Retido";
        case RPC::trCofinsRetidoPisCsllNaoRetido: return "COFINS Retido, PIS/CSLL Não Retido";
        case RPC::trCofinsCsllRetidoPisNaoRetido: return "PIS Não Retido, COFINS/CSLL Retidos";
        case RPC::trCsllRetidoPisCofinsNaoRetido: return "PIS/COFINS Não Retidos, CSLL Retido";
        case RPC::trPisCsllRetidoCofinsNaoRetido: return "COFINS Não Retido, PIS/CSLL Retidos";
        case RPC::trVazio: break;
    }
    return std::string(kTraco);
}

double TNorqDANFSeFPDFPadraoNacional::TotalRetencoes() const {
    if (!NFSe) return 0;
    // A stated total is used as it is; the parts are added up only when it is absent.
    if (NFSe->infNFSe.valores.vTotalRet > 0) return NFSe->infNFSe.valores.vTotalRet;
    const TValores& v = NFSe->Servico.Valores;
    // Each tax takes one of its two possible fields, so none is counted twice, and ISS enters only
    // when withheld. With INSS 110, IR 15, contributions 46.50 and ISS 50, the total is 221.50
    // with ISS withheld and 171.50 without.
    return SomarMoeda({Primeiro(v.tribFed.vRetCP, v.ValorInss), Primeiro(v.tribFed.vRetIRRF, v.ValorIr),
                       ContribuicoesSociaisRetidas(),
                       ISSQNRetido() ? Primeiro(NFSe->infNFSe.valores.ValorIss, v.ValorIss) : 0});
}

double TNorqDANFSeFPDFPadraoNacional::TotalIBSCBS() const {
    if (!NFSe) return 0;
    const TtotCIBS& t = NFSe->infNFSe.IBSCBS.totCIBS;
    return SomarMoeda({t.gIBS.vIBSTot, t.gCBS.vCBS});
}

double TNorqDANFSeFPDFPadraoNacional::LiquidoMaisIBSCBS() const {
    if (!NFSe) return 0;
    const double vTotNF = NFSe->infNFSe.IBSCBS.totCIBS.vTotNF;
    if (vTotNF != 0) return vTotNF;
    const double liquido = NFSe->Servico.Valores.ValorLiquidoNfse;
    // The first day of 2027 already follows the new rule. With a net value of 1000 and taxes of
    // 10, a 2026 note gives 1000 and a 2027 one 1010. A competence that was not filled in is below
    // the limit and gives the net value alone.
    const bool porFora = NFSe->Competencia >= EncodeDate(2027, 1, 1);
    return porFora ? SomarMoeda({liquido, TotalIBSCBS()}) : liquido;
}

bool TNorqDANFSeFPDFPadraoNacional::ImprimePisCofins() const {
    // Without a note or a competence the line is still printed. The limit is the same date that
    // LiquidoMaisIBSCBS uses.
    return !NFSe || NFSe->Competencia <= 0 || NFSe->Competencia < EncodeDate(2027, 1, 1);
}


}  // namespace talvane
