// What the two public lookups (postal code, company registration) share: the service's address as
// a setting, the GET with their time-outs, and the reading of a JSON member as text.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/json.h"

namespace talvane {

// The address (scheme and host) of one public service. Set by the program or the tests; otherwise
// the "Host" key of its section of "instalacao.ini" beside the executable, else the default.
// "https://" is put in front when no scheme is given; a trailing "/" is dropped.
class TEnderecoServicoPublico {
public:
    TEnderecoServicoPublico(const char* secaoInstalacao, const char* padrao)
        : secao_(secaoInstalacao), padrao_(padrao) {}

    void Definir(const std::string& host);  // empty: back to the file or the default
    std::string Atual() const;

private:
    const char* secao_;
    const char* padrao_;
    mutable std::mutex m_;
    std::string definido_;
};

// Time-outs of each lookup call, connection and response alike.
inline constexpr long kTempoLimiteConsultaMs = 8000;

// GET of the address; a request that got no answer raises std::runtime_error with
// `mensagemFalha` formatted with the transport's message ("{}" marks where it goes).
HttpResponse GetConsultaPublica(const std::string& url, const char* mensagemFalha);

// The member's text: "" when it is missing or null, a string as it is, any other value its JSON
// text (a number gives its digits).
std::string LerTextoJSON(const JsonValue& objeto, std::string_view membro);

}  // namespace talvane
