/*
 * Settles which host a public lookup uses and performs its GET with common time-outs. The host is
 * worked out again on each call to Atual, so a change to the setting or the ini file reaches the
 * next lookup.
 */
#include "ui/consulta_servico.h"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/pasta_programa.h"
#include "platform/text.h"

namespace talvane {

void TEnderecoServicoPublico::Definir(const std::string& host) {
    std::lock_guard lock(m_);
    definido_ = Trim(host);
}

std::string TEnderecoServicoPublico::Atual() const {
    std::string host;
    {
        // The lock covers just the copy, so the file access below does not hold up other threads.
        std::lock_guard lock(m_);
        host = definido_;
    }
    if (host.empty()) {
        const std::string instalacao = PathJoin(PastaExecutavel(), "instalacao.ini");
        if (FileExists(instalacao)) host = Trim(IniFile(instalacao).ReadString(secao_, "Host"));
    }
    if (host.empty()) host = padrao_;
    if (host.find("://") == std::string::npos) host = "https://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

HttpResponse GetConsultaPublica(const std::string& url, const char* mensagemFalha) {
    HttpClient http;
    http.SetConnectTimeoutMs(kTempoLimiteConsultaMs);
    http.SetResponseTimeoutMs(kTempoLimiteConsultaMs);
    try {
        return http.Get(url);
    } catch (const HttpError& e) {
        throw std::runtime_error(fmt::format(fmt::runtime(mensagemFalha), e.what()));
    }
}

std::string LerTextoJSON(const JsonValue& objeto, std::string_view membro) { return objeto.Get(membro).AsText(); }

}  // namespace talvane
