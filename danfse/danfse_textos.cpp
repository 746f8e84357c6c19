// Text rules of the national DANFSe: every value the page prints passes through one of these.
#include <charconv>

#include "danfse/danfse_nacional.h"
#include "infra/ibge_directory.h"
#include "nfse/model/conversions.h"
#include "platform/cpf_cnpj.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane {

namespace {

constexpr std::string_view kTraco = "-";
constexpr std::string_view kCRLF = "\r\n";

bool Branco(std::string_view s) { return TrimView(s).empty(); }

int ComoInteiro(std::string_view s) {
    const std::string_view t = TrimView(s);
    int n = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return n;
}

std::string PeloCodigo(std::string_view s) { return Cp1252ToUtf8(Utf8ToCp1252(s)); }

// Every occurrence of the marker, in any letter case (ASCII and Latin-1 letters), becomes `para`.
std::string SubstituirSemCaixa(std::string_view s, std::string_view marcador, std::string_view para) {
    const std::u32string texto = Utf8ToU32(s);
    const std::u32string alvo = Utf8ToU32(marcador);
    if (alvo.empty()) return std::string(s);
    auto igual = [&](std::size_t i) {
        if (i + alvo.size() > texto.size()) return false;
        for (std::size_t k = 0; k < alvo.size(); ++k)
            if (UpperCaseCodePoint(texto[i + k]) != UpperCaseCodePoint(alvo[k])) return false;
        return true;
    };
    std::string out;
    std::u32string pedaco;
    for (std::size_t i = 0; i < texto.size();) {
        if (igual(i)) {
            out += U32ToUtf8(pedaco);
            pedaco.clear();
            out += para;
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
    return ConsultarMunicipioPorCodigo(codigo, uf, "", nome, false);
}

bool TNorqDANFSeFPDFPadraoNacional::ConsultarMunicipio(int codigo, std::string& uf, std::string& nome) const {
    uf.clear();
    nome.clear();
    if (!ConsultaMunicipio) return false;
    return ConsultaMunicipio(codigo, uf, nome) && !nome.empty();
}

std::string TNorqDANFSeFPDFPadraoNacional::TextoOuTraco(std::string_view texto) const {
    if (Branco(texto)) return std::string(kTraco);
    return PeloCodigo(texto);
}

std::string TNorqDANFSeFPDFPadraoNacional::Truncar(std::string_view texto, int n) {
    if (n > 3 && Utf8Length(texto) > static_cast<std::size_t>(n))
        return Utf8Left(texto, static_cast<std::size_t>(n - 3)) + "...";
    return std::string(texto);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarMonetario(double valor) const {
    return FormatFloat("#,##0.00", valor, FormatSettings);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarPercentual(double valor) const {
    return FormatarMonetario(valor) + "%";
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarDataHora(TDateTime valor) const {
    if (valor <= 0) return std::string(kTraco);
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", valor, FormatSettings);
}

namespace {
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
    return Trim(contato->DDD + " " + contato->Telefone);
}

std::string TNorqDANFSeFPDFPadraoNacional::FormatarCEP(std::string_view cep) const {
    const std::string d = DigitsOnly(cep);
    if (d.size() == 8) return d.substr(0, 2) + "." + d.substr(2, 3) + "-" + d.substr(5, 3);
    return TextoOuTraco(cep);
}

std::string TNorqDANFSeFPDFPadraoNacional::CodigoMunicipioCEP(const TEndereco* e) const {
    if (!e) return std::string(kTraco);
    return TextoOuTraco(e->CodigoMunicipio) + " / " + FormatarCEP(e->CEP);
}

namespace {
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
    if (!Branco(nome)) return Truncar(UpperCase(nome) + " / " + e->UF, 37);
    if (!Branco(e->xMunicipio)) return Truncar(UpperCase(e->xMunicipio) + " / " + e->UF, 37);
    if (!Branco(e->CodigoMunicipio)) {
        std::string uf, municipio;
        if (ConsultarMunicipio(ComoInteiro(e->CodigoMunicipio), uf, municipio))
            return Truncar(UpperCase(municipio) + " / " + (!e->UF.empty() ? e->UF : uf), 37);
        return e->CodigoMunicipio + " / " + e->UF;
    }
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::UFDoMunicipio(std::string_view codigo) const {
    const std::string alvo = Trim(codigo);
    if (alvo.empty() || !NFSe) return {};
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
    if (e->endNac.cMun != 0) {
        std::string uf, municipio;
        if (ConsultarMunicipio(e->endNac.cMun, uf, municipio))
            return Truncar(UpperCase(municipio) + " / " + (!e->endNac.UF.empty() ? e->endNac.UF : uf), 37);
        return std::to_string(e->endNac.cMun) + " / " + e->endNac.UF;
    }
    const TendExt& x = e->endExt;
    if (!Branco(x.xCidade) || !Branco(x.xEstProvReg) || !Branco(x.cEndPost))
        return Truncar(x.xCidade + " / " + x.xEstProvReg, 37);
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::CodigoMunicipioCEPDestinatario(const Tender* e) const {
    if (!e) return std::string(kTraco);
    if (e->endNac.cMun != 0) return std::to_string(e->endNac.cMun) + " / " + FormatarCEP(e->endNac.CEP);
    const TendExt& x = e->endExt;
    if (!Branco(x.xCidade) || !Branco(x.xEstProvReg) || !Branco(x.cEndPost)) return TextoOuTraco(x.cEndPost);
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::EnderecoDestinatario(const Tender* e) const {
    if (!e) return std::string(kTraco);
    return Truncar(TextoOuTraco(JuntarNaoBrancosComVirgula(e->xLgr, {e->nro, e->xCpl, e->xBairro})), 77);
}

std::string TNorqDANFSeFPDFPadraoNacional::ChaveAcessoTexto() const {
    if (!NFSe) return std::string(kTraco);
    const std::string d = DigitsOnly(NFSe->infNFSe.ID);
    if (d.size() == 50) return d;
    if (!Branco(NFSe->ChaveAcesso)) return NFSe->ChaveAcesso;
    return std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::SituacaoTexto() const {
    return NFSe ? DescricaoSituacaoNFSe(NFSe->infNFSe.cStat) : std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::FinalidadeTexto() const {
    return NFSe ? DescricaoFinalidadeNFSe(NFSe->IBSCBS.finNFSe) : std::string(kTraco);
}

std::string TNorqDANFSeFPDFPadraoNacional::EmitenteTexto() const {
    if (!NFSe) return std::string(kTraco);
    switch (NFSe->tpEmit) {
        case TtpEmit::tePrestador: return "Prestador";
        case TtpEmit::teTomador: return "Tomador";
        case TtpEmit::teIntermediario: return "Intermediario";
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
    if (!NFSe || NFSe->OptanteSN != TOptanteSN::osnOptanteMEEPP) return std::string(kTraco);
    if (NFSe->RegimeApuracaoSN == TRegimeApuracaoSN::raFederaisMunicipalpeloSN) return "Federais e Municipal pelo SN";
    if (NFSe->RegimeApuracaoSN == TRegimeApuracaoSN::raFederaisSN) return "Federais pelo SN";
    return "Federais e Municipal fora SN";
}

std::string TNorqDANFSeFPDFPadraoNacional::DescricaoServicoTexto() const {
    if (!NFSe || Branco(NFSe->Servico.Discriminacao)) return std::string(kTraco);
    std::string s = Trim(NFSe->Servico.Discriminacao);
    ReplaceAll(s, kCRLF, "\n");
    ReplaceAll(s, "\r", "\n");
    ReplaceAll(s, "\n", kCRLF);
    if (!Branco(QuebraDeLinha)) s = SubstituirSemCaixa(s, QuebraDeLinha, kCRLF);
    return Truncar(s, 1297);
}

std::string TNorqDANFSeFPDFPadraoNacional::TributosAproximadosTexto() const {
    std::string s = "Totais Aproximados dos Tributos cfe. Lei no. 12.741/2012: ";
    if (!NFSe) return s;
    const TNFSe& n = *NFSe;
    if (n.ValorCargaTributaria > 0 || n.ValorCargaTributariaEstadual > 0 || n.ValorCargaTributariaMunicipal > 0)
        return s + "Federais: R$ " + FormatarMonetario(n.ValorCargaTributaria) + "; Estaduais: R$ " +
               FormatarMonetario(n.ValorCargaTributariaEstadual) + "; Municipais: R$ " +
               FormatarMonetario(n.ValorCargaTributariaMunicipal);
    return s + "Federais: " + FormatarPercentual(n.PercentualCargaTributaria) +
           "; Estaduais: " + FormatarPercentual(n.PercentualCargaTributariaEstadual) +
           "; Municipais: " + FormatarPercentual(n.PercentualCargaTributariaMunicipal);
}

std::string TNorqDANFSeFPDFPadraoNacional::InformacoesComplementaresTexto() const {
    std::string s;
    if (NFSe) {
        auto linha = [&](std::string_view rotulo, std::string_view valor) {
            if (!Branco(valor)) s += std::string(rotulo) + " " + std::string(valor) + std::string(kCRLF);
        };
        linha("Inf. Cont.:", PeloCodigo(NFSe->OutrasInformacoes));
        linha("NFS-e Subst.:", NFSe->NfseSubstituida);
        linha("Doc. Ref.:", NFSe->refNF);
        linha("Inf. A. T. Mun.:", PeloCodigo(NFSe->InformacoesComplementares));
    }
    s += TributosAproximadosTexto() + std::string(kCRLF);
    ReplaceAll(s, kCRLF, " | ");
    s = Trim(s);
    if (Utf8Length(s) > 1 && s.size() >= 2 && s.compare(s.size() - 2, 2, " |") == 0) s.erase(s.size() - 2);
    return Truncar(s, 2197);
}

bool TNorqDANFSeFPDFPadraoNacional::TomadorIdentificado() const {
    if (!NFSe) return false;
    const TDadosTomador& t = NFSe->Tomador;
    return !Branco(t.IdentificacaoTomador.CpfCnpj + t.IdentificacaoTomador.Nif + t.RazaoSocial);
}

bool TNorqDANFSeFPDFPadraoNacional::DestinatarioIdentificado() const {
    if (!NFSe) return false;
    const TDadosdaPessoa& d = NFSe->IBSCBS.dest;
    return !Branco(d.CNPJCPF + d.NIF + d.xNome);
}

bool TNorqDANFSeFPDFPadraoNacional::DestinatarioEhTomador() const {
    return TomadorIdentificado() && !DestinatarioIdentificado() &&
           NFSe->IBSCBS.indDest == TindDest::idTomadorAdquirenteDestinatarioIguais;
}

bool TNorqDANFSeFPDFPadraoNacional::IntermediarioIdentificado() const {
    if (!NFSe) return false;
    const TDadosIntermediario& i = NFSe->Intermediario;
    return !Branco(i.Identificacao.CpfCnpj + i.RazaoSocial);
}

bool TNorqDANFSeFPDFPadraoNacional::TemISSQN() const { return NFSe && NFSe->Servico.Valores.ValorIss > 0; }

}  // namespace talvane
