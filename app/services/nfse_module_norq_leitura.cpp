// Readers of the engine's answer shared by every operation of the adapter: the error and alert
// lines, the NFS-e's number, key and verification code, the signed XML of the call and the DANFSe.
#include "danfse/danfse_component.h"
#include "nfse/engine/norq_nfsex.h"
#include "nfse/model/notas_fiscais.h"
#include <optional>

#include "app/data/nfse_helpers.h"
#include "app/services/nfse_module_norq.h"
#include "app/services/nfse_module_norq_detail.h"
#include "app/services/nfse_textos_dps.h"
#include "infra/exceptions.h"
#include "app/data/nfse_config_repository.h"
#include "nfse/engine/nacional_conferencia.h"
#include "nfse/engine/nacional_leiaute.h"
#include "nfse/model/conversions.h"
#include "nfse/engine/nacional_rest.h"
#include "nfse/engine/provider_nacional.h"
#include "platform/files.h"

namespace talvane {

namespace {

void AdicionarItens(std::string& texto, const TNFSeEventoCollection& itens, const char* prefixo) {
    for (const auto& item : itens) {
        std::string linha = std::string(prefixo) + ": ";
        if (TemTexto(item->Codigo)) linha += item->Codigo + " - ";
        // The schema's refusal reads as the field and its reason in Portuguese.
        linha += Trim(item->Codigo) == "X800" ? MotivoSchemaEmPortugues(item->Descricao) : item->Descricao;
        if (TemTexto(item->Correcao)) linha += " Correção: " + item->Correcao;
        if (!texto.empty()) texto += "\r\n";
        texto += linha;
    }
}

// The first of the texts that is not blank.
std::string Primeiro(std::initializer_list<const std::string*> textos) {
    for (const std::string* t : textos)
        if (t && TemTexto(*t)) return *t;
    return {};
}

}  // namespace

std::string LerMensagensRetorno(const TNFSeWebserviceResponse& AResposta) {
    std::string texto;
    AdicionarItens(texto, AResposta.Erros, "Erro");
    AdicionarItens(texto, AResposta.Alertas, "Alerta");
    // The responses offer no "Mensagem" or "Msg" to fall back on.
    return texto;
}

bool TemAssinatura(const std::string& ATexto) {
    return TemTexto(ATexto) &&
           (ATexto.find("<Signature") != std::string::npos || ATexto.find(":Signature") != std::string::npos);
}

namespace norq {

bool LerSucesso(const TNFSeWebserviceResponse& r) { return r.Sucesso; }

bool TemErro(const TNFSeWebserviceResponse& r, const std::string& codigo) {
    for (const auto& e : r.Erros)
        if (Trim(e->Codigo) == codigo) return true;
    return false;
}

int StatusHttp(TNorqNFSeX& c) {
    auto* p = dynamic_cast<TNorqNFSeProviderPadraoNacional*>(c.Provider());
    return p ? p->StatusHttp() : 0;
}

bool RejeicaoDoAmbiente(const TNFSeWebserviceResponse& r, int status) {
    if (status < 400 || status > 499) return false;
    for (const auto& e : r.Erros) {
        const std::string codigo = Trim(e->Codigo);
        // Only the API's own codes (a letter and digits, as "E0014") tell of the document. The
        // engine's ("X..."), a reply that was not JSON ("E9999") and a gateway's or proxy's own
        // JSON ("400", "BadRequest") say nothing of it.
        const bool nacional = codigo.size() >= 4 && codigo.size() <= 6 && codigo[0] >= 'A' && codigo[0] <= 'Z' &&
                              codigo.find_first_not_of("0123456789", 1) == std::string::npos;
        if (nacional && codigo[0] != 'X' && codigo != "E9999") return true;
    }
    return false;
}

std::string IdDpsDe(const std::string& dps) { return TemTexto(dps) ? IdDoElemento(dps, "infDPS") : std::string(); }

TLeiauteNacional LeiauteDaConfig(const TNFSeConfig& c) {
    return LeiauteValido(Trim(c.LeiauteDPS), c.Ambiente) == kLeiaute20261020 ? TLeiauteNacional::lnac20261020
                                                                             : TLeiauteNacional::lnac20260209;
}

std::optional<TLeiauteNacional> LeiautePedidoPorE1235(TNorqNFSeX& c, const TNFSeWebserviceResponse& r,
                                                      const std::string& dps) {
    if (!TemTexto(dps) || LerSucesso(r) || !RejeicaoDoAmbiente(r, StatusHttp(c))) return std::nullopt;
    std::optional<TLeiauteNacional> pedido;
    for (const auto& e : r.Erros) {
        if (Trim(e->Codigo) != "E1235") continue;
        const auto l = LeiautePedidoPeloErroDeSchema(e->Descricao + " " + e->Correcao);
        if (!l || (pedido && *pedido != *l)) return std::nullopt;
        pedido = l;
    }
    if (!pedido || *pedido == LeiauteDaDps(dps)) return std::nullopt;
    return pedido;
}

std::string CodigoDoLeiaute(TLeiauteNacional leiaute) { return TLeiauteNacionalParaCodigo(leiaute); }


TNFSeLocalizada LocalizarNFSePorDps(TNorqNFSeX& c, const std::string& idDps, const std::string& dpsEnviada,
                                    const std::vector<std::string>& dpsAnteriores) {
    TNFSeLocalizada r;
    r.Situacao = TSituacaoLocalizada::Falhou;
    c.ConsultarDPSPorChave(idDps);
    const auto& porDps = c.WebService().ConsultaNFSeporRps;
    r.Comunicacao = porDps.Comunicacao;
    if (!porDps.Sucesso) {
        r.Mensagem = LerMensagensRetorno(porDps);
        if (!TemTexto(r.Mensagem)) r.Mensagem = "A consulta da DPS não teve resposta.";
        return r;
    }
    const std::string chave = Trim(porDps.idNota);
    if (chave.empty()) {
        r.Situacao = TSituacaoLocalizada::Inexistente;
        r.Mensagem = "Nenhuma NFS-e foi emitida para a DPS " + idDps + " no Ambiente Nacional.";
        return r;
    }
    if (!ChaveNFSeValida(chave)) {
        r.Mensagem = "A consulta da DPS devolveu uma chave de acesso inválida: " + chave;
        return r;
    }
    c.ConsultarNFSePorChave(chave);
    const auto& porChave = c.WebService().ConsultaNFSe;
    r.Comunicacao = porChave.Comunicacao;
    if (!porChave.Sucesso) {
        r.AssinanteRecusado = TemErro(porChave, kAssinanteDaNFSeRecusado);
        r.Mensagem = LerMensagensRetorno(porChave);
        if (!TemTexto(r.Mensagem)) r.Mensagem = "A consulta da NFS-e " + chave + " não teve resposta.";
        return r;
    }
    const std::string xml = porChave.XmlRetorno();
    std::string motivo;
    // Number and key come from the element whose signature was verified, never from the text. The
    // note is the attempt's when it holds any DPS the attempt sent under this Id, the row's last
    // one or an earlier one, whichever of them is kept.
    std::vector<std::string> candidatas;
    if (TemTexto(dpsEnviada)) candidatas.push_back(dpsEnviada);
    for (const std::string& anterior : dpsAnteriores)
        if (TemTexto(anterior) && anterior != dpsEnviada && IdDpsDe(anterior) == idDps) candidatas.push_back(anterior);
    TNFSeConferida conferida;
    bool confere = false;
    // Rows from before the DPS were kept: only the Id can be compared.
    if (candidatas.empty()) confere = ConferirNFSeRetornada(xml, "", idDps, c.SSL().RaizesDoAmbiente(), motivo, &conferida);
    for (const std::string& dps : candidatas) {
        std::string esteMotivo;
        if (ConferirNFSeRetornada(xml, dps, idDps, c.SSL().RaizesDoAmbiente(), esteMotivo, &conferida)) {
            confere = true;
            motivo.clear();
            r.DpsDaNota = dps;
            break;
        }
        if (motivo.empty()) motivo = esteMotivo;
    }
    if (!confere || conferida.Chave != chave) {
        if (motivo.empty()) motivo = "a chave da NFS-e difere da chave informada para a DPS.";
        r.Mensagem = "A NFS-e " + chave + " localizada para a DPS não confere: " + motivo;
        return r;
    }
    r.Situacao = TSituacaoLocalizada::Encontrada;
    r.Chave = chave;
    r.Numero = conferida.Numero;
    r.Xml = xml;
    return r;
}

std::string ObterNumero(TNorqNFSeX& c) {
    TNotaFiscal* nota = PrimeiraNota(c);
    if (!nota) return {};
    return Primeiro({&c.WebService().Emite.NumeroNota, &nota->NFSe().Numero});
}

std::string ObterChave(TNorqNFSeX& c) {
    TNotaFiscal* nota = PrimeiraNota(c);
    if (!nota) return {};
    const TNFSe& d = nota->NFSe();
    return Primeiro({&d.infNFSe.ID, &d.ChaveAcesso, &d.CodigoVerificacao});
}

std::string ObterCodigoVerificacao(TNorqNFSeX& c) {
    TNotaFiscal* nota = PrimeiraNota(c);
    if (!nota) return {};
    return Primeiro({&nota->NFSe().CodigoVerificacao, &c.WebService().Emite.CodigoVerificacao});
}

std::string ObterLinkConsultaNFSe(TNorqNFSeX& c) { return Primeiro({&c.WebService().ConsultaNFSe.Link}); }
std::string ObterLinkConsultaLinkNFSe(TNorqNFSeX& c) { return Primeiro({&c.WebService().ConsultaLinkNFSe.Link}); }

std::string ObterSituacao(TNorqNFSeX& c) {
    TNotaFiscal* nota = PrimeiraNota(c);
    return nota ? std::to_string(nota->NFSe().Situacao) : std::string{};
}

std::string NomeArquivoPrimeiraNota(TNorqNFSeX& c) {
    TNotaFiscal* nota = PrimeiraNota(c);
    return nota ? nota->NomeArq : std::string{};
}

namespace {

// File times come from the kernel's coarse clock, a few milliseconds behind the clock that noted the
// start: a file written right after the start may carry a time just before it.
constexpr TDateTime kFolgaRelogioArquivos = 50.0 / 86400000.0;

std::optional<std::string> LerArquivoAssinado(const std::string& caminho) {
    if (caminho.empty() || !FileExists(caminho)) return std::nullopt;
    try {
        std::string texto = ReadFileText(caminho);
        if (TemAssinatura(texto)) return texto;
    } catch (const std::exception&) {
        // An unreadable file is simply not the signed XML.
    }
    return std::nullopt;
}

}  // namespace

bool CapturarXmlAssinado(const TNFSeConfig& cfg, TNorqNFSeX& c, std::string& xml, std::string& caminho,
                         TDateTime inicio) {
    xml.clear();
    caminho.clear();
    TNotaFiscal* nota = PrimeiraNota(c);
    if (!nota) return false;

    // The document's own file (the document offers GravarXML only with parameters, so there is no
    // second try after asking it to save).
    const std::string arquivo = NomeArquivoPrimeiraNota(c);
    if (auto texto = LerArquivoAssinado(arquivo)) {
        xml = std::move(*texto);
        caminho = arquivo;
        return true;
    }
    // Of the signed-XML properties only the emission's XmlEnvio exists.
    if (const std::string& envio = c.WebService().Emite.XmlEnvio(); TemAssinatura(envio)) {
        xml = envio;
        return true;
    }
    if (std::string gerado = nota->GerarXML(); TemAssinatura(gerado)) {
        xml = std::move(gerado);
        return true;
    }
    if (!cfg.SalvarGerados) return false;

    const std::string pasta = NormalizarDiretorio(cfg.DiretorioXml);
    if (pasta.empty()) return false;
    std::optional<FileEntry> melhor;
    std::string melhorTexto;
    for (const FileEntry& f : ListFiles(pasta, "*.xml")) {
        if (f.lastWriteLocal < inicio - kFolgaRelogioArquivos) continue;
        if (melhor && f.lastWrite <= melhor->lastWrite) continue;
        if (auto texto = LerArquivoAssinado(f.path)) {
            melhor = f;
            melhorTexto = std::move(*texto);
        }
    }
    if (!melhor) return false;
    xml = std::move(melhorTexto);
    caminho = melhor->path;
    return true;
}

bool SalvarXmlCapturado(const TNFSeConfig& cfg, const std::string& xml, std::string& caminho) {
    if (!caminho.empty() && FileExists(caminho)) return true;
    if (!TemTexto(xml)) return false;
    const std::string pasta = NormalizarDiretorio(cfg.DiretorioXml);
    if (pasta.empty()) return false;
    const std::string nome = pasta + "nfse_" + CarimboHora() + ".xml";
    WriteFileUtf8Bom(nome, xml, true);
    caminho = nome;
    return true;
}

bool GerarPdfDoResultado(const TNFSeConfig& cfg, TNorqNFSeX& c, std::vector<std::uint8_t>& pdf, std::string& nome,
                         std::string& erro) {
    try {
        GerarPdfDANFSe(cfg, c, pdf, true, nome);
        return true;
    } catch (const std::exception& e) {
        pdf.clear();
        nome.clear();
        erro = e.what();
        return false;
    }
}

void GerarPdfDANFSe(const TNFSeConfig& cfg, TNorqNFSeX& c, std::vector<std::uint8_t>& pdf, bool salvar,
                    std::string& nome) {
    pdf.clear();
    nome.clear();
    auto* danfse = dynamic_cast<TNorqNFSeXDANFSeFPDF*>(c.DANFSE());
    if (!danfse) return;

    std::string pasta;
    if (salvar) {
        pasta = NormalizarDiretorio(TemTexto(cfg.DiretorioPdf) ? cfg.DiretorioPdf : cfg.DiretorioXml);
        if (!pasta.empty() && !ForceDirectories(pasta))
            throw ENorqException("Nao foi possivel criar a pasta: " + pasta);
    }

    std::string fluxo;
    if (c.NotasFiscais().Count() > 0) danfse->ImprimirDANFSePDF(fluxo, nullptr);
    if (!fluxo.empty()) {
        pdf.assign(fluxo.begin(), fluxo.end());
        // The document model has no NumeroNFSe, so the name is always the time stamp.
        nome = "nfse_" + CarimboHora() + ".pdf";
        if (!pasta.empty()) {
            try {
                WriteFileBytes(pasta + nome, fluxo);
                nome = pasta + nome;
            } catch (const std::exception&) {
                // The bytes still come back; the name stays bare.
            }
        }
        return;
    }
    TNotaFiscal* nota = PrimeiraNota(c);
    if (pasta.empty() || !nota) return;
    danfse->SetPathPDF(pasta);
    const TDateTime desde = Now();
    danfse->ImprimirDANFSePDF(&nota->NFSe());
    std::optional<FileEntry> melhor;
    for (const FileEntry& f : ListFiles(pasta, "*.pdf")) {
        if (f.lastWriteLocal < desde - kFolgaRelogioArquivos) continue;
        if (!melhor || f.lastWrite > melhor->lastWrite) melhor = f;
    }
    if (!melhor) return;
    pdf = ReadFileBytes(melhor->path);
    nome = melhor->path;
}

}  // namespace norq
}  // namespace talvane
