/*
 * Puts a document into its starting state and builds the public query link of an issued note. The
 * constructor runs the reset, so a new document and a cleared one agree on the fields it covers.
 * The link is made in two stages: the caller's empty parameters are first completed from the
 * document, then the placeholders of the chosen URL template are replaced by them. The emission
 * date comes last, because its placeholder carries its own format.
 */
#include "nfse/model/nfse.h"

#include "platform/cpf_cnpj.h"
#include "platform/format_settings.h"
#include "platform/text.h"

namespace talvane {

// Runs in the constructor after the member initializers, so the enumerators chosen here win over
// the {} defaults of the header.
void TNFSe::Clear() {
    NomeArq.clear();
    IdentificacaoRps.Tipo = TTipoRPS::trRPS;
    DataEmissao = 0;
    NaturezaOperacao = TnfseNaturezaOperacao::no1;
    RegimeEspecialTributacao = TnfseRegimeEspecialTributacao::retNenhum;
    OptanteSimplesNacional = TnfseSimNao::snNao;
    OptanteMEISimei = TnfseSimNao::snNao;
    IncentivadorCultural = TnfseSimNao::snNao;
    StatusRps = TStatusRPS::srNormal;
    RpsSubstituido.Numero.clear();
    RpsSubstituido.Serie.clear();
    RpsSubstituido.Tipo = TTipoRPS::trRPS;
    SituacaoNfse = TStatusNFSe::snNormal;
    NfseCancelamento.DataHora = 0;
    NfseSubstituidora.clear();
    Numero.clear();
    CodigoVerificacao.clear();
    Competencia = 0;
    NfseSubstituida.clear();
    OutrasInformacoes.clear();
    InformacoesComplementares.clear();
    ValorCredito = 0;
    TipoEmissao = TTipoEmissao::teNormalNFSe;
    EmpreitadaGlobal = TEmpreitadaGlobal::EgOutros;
    ModeloNFSe.clear();
    Canhoto = TnfseCanhoto::tcNenhum;
    LogradouLocalPrestacaoServico = TLogradouroLocalPrestacaoServico::llpTomador;
    Servico.ItemServico.Clear();
    Servico.Deducao.Clear();
    CondicaoPagamento.Parcelas.Clear();
    Quartos.Clear();
    email.Clear();
    Despesa.Clear();
    Genericos.Clear();
    verAplic.clear();
    OptanteSN = TOptanteSN::osnNaoOptante;
    RegimeApuracaoSN = TRegimeApuracaoSN::raFederaisMunicipalpeloSN;
}

std::string TNFSe::LinkNFSe(TLinkNFSeParam* param) const {
    if (param == nullptr) return {};
    TLinkNFSeParam& p = *param;
    // The values are written into the caller's struct and stay there. A parameter used again for
    // another document must have these texts emptied first, or the link keeps the first document's
    // data.
    if (p.CodVerificacao.empty()) p.CodVerificacao = CodigoVerificacao;
    if (p.NumNFSe.empty()) p.NumNFSe = Numero;
    if (p.ChaveAcesso.empty()) p.ChaveAcesso = ChaveAcesso;
    // The net value of the note is used, not the gross service value.
    if (p.ValorServico.empty()) p.ValorServico = FloatToStr(Servico.Valores.ValorLiquidoNfse);
    if (p.CNPJ.empty()) p.CNPJ = Prestador.IdentificacaoPrestador.CpfCnpj;
    if (p.InscMun.empty()) p.InscMun = Prestador.IdentificacaoPrestador.InscricaoMunicipal;
    if (p.ID.empty()) p.ID = infNFSe.ID;

    std::string link = p.Ambiente != 0 ? p.HomLinkURL : p.ProLinkURL;
    ReplaceAll(link, "%CodVerif%", p.CodVerificacao);
    // The closing percent sign is part of each placeholder, so the shorter %CodVerif% cannot match
    // inside this one.
    ReplaceAll(link, "%CodVerifSoAlfanum%", LettersAndDigitsOnly(p.CodVerificacao));
    ReplaceAll(link, "%NumeroNFSe%", p.NumNFSe);
    ReplaceAll(link, "%ChaveAcesso%", p.ChaveAcesso);
    ReplaceAll(link, "%ValorServico%", p.ValorServico);
    ReplaceAll(link, "%Cnpj%", p.CNPJ);
    ReplaceAll(link, "%CnpjComMascara%", FormatCpfCnpj(p.CNPJ));
    ReplaceAll(link, "%InscMunic%", p.InscMun);
    std::string municipio;
    // Lowers only the ASCII letters, by arithmetic, so the result does not depend on the locale;
    // other bytes pass unchanged.
    for (char c : LettersAndDigitsOnly(p.xMunicipio))
        municipio += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    ReplaceAll(link, "%xMunicipio%", municipio);
    ReplaceAll(link, "%ID%", p.ID);

    constexpr std::string_view marca = "%DataEmissao:";
    const std::size_t inicio = link.find(marca);
    if (inicio != std::string::npos) {
        // Searching after the 13 characters of the marker avoids finding its own opening percent
        // sign. For "%DataEmissao:YYYYMMDD%" at position 0, fim is 21 and the format is the 8
        // characters from 13 on. Without a closing sign the text stays as it is.
        const std::size_t fim = link.find('%', inicio + marca.size());
        if (fim != std::string::npos) {
            const std::string placeholder = link.substr(inicio, fim - inicio + 1);
            std::string formato = link.substr(inicio + marca.size(), fim - inicio - marca.size());
            // Reached with "%DataEmissao:%", which gives no format.
            if (formato.empty()) formato = "DD/MM/YYYY";
            TFormatSettings fs = FormatSettings();
            // Fixed separators in a local copy keep the link independent of the machine's regional
            // settings and leave the global settings alone.
            fs.DateSeparator = '/';
            fs.TimeSeparator = ':';
            ReplaceAll(link, placeholder, FormatDateTime(formato, DateOf(DataEmissao), fs));
        }
    }
    return link;
}

}  // namespace talvane
