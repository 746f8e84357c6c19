// A reduced engine component, an exchange object and a provider for the provider framework's tests.
// The provider records which steps ran, in order, and can be told to fail at any of them; the
// exchange answers canned replies or raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "infra/configuracoes.h"
#include "infra/dfe_component.h"
#include "infra/exceptions.h"
#include "infra/ssl.h"
#include "nfse/engine/engine_owner.h"
#include "nfse/engine/provider_proprio.h"
#include "nfse/engine/webservice_base.h"
#include "nfse/engine/webservice_responses.h"
#include "nfse/model/notas_fiscais.h"
#include "nfse/xml/dps_writer_nacional.h"
#include "nfse/xml/nfse_reader_nacional.h"
#include "platform/files.h"

namespace talvane::provtest {

namespace fs = std::filesystem;

// Ties a folder on disk to the lifetime of an object, so a test gets an empty place to write and
// leaves nothing behind even when it stops at a fatal assertion.
class PastaTemporaria {
public:
    PastaTemporaria() {
        // The object's address separates two folders alive at the same time in one process, and
        // the seed is added to it. Neither is unique over time, so the name can come up again in a
        // later run.
        caminho = fs::temp_directory_path() /
                  ("talvane-prov-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // A folder of the same name may be left from a run that did not finish; its files would
        // otherwise be taken for output of the present test.
        fs::remove_all(caminho);
        fs::create_directories(caminho);
    }
    ~PastaTemporaria() {
        // The overload with an error code does not throw on a file system failure, which matters
        // because an exception leaving a destructor ends the program. The error itself is ignored.
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    fs::path caminho;
};

// Plays both owner roles in one object, the one the provider talks to and the one the webservice
// talks to, so both sides share the same folder, status and record of saved files.
class DonoTeste : public TNorqNFSeXDono, public INorqNFSeXWebserviceDono {
public:
    // Members are built in declaration order, whatever order is written here: raiz comes first and
    // the configurations after it, so the body can derive the paths from raiz.
    explicit DonoTeste(const fs::path& pasta) : raiz(pasta.string()), notas(*this) {
        config.PathSalvar = raiz;
        config.PathSchemas = raiz + "/schemas/";
        config.xProvedor = "PadraoNacional";
        config.Provedor = TnfseProvedor::proPadraoNacional;
        config.CodigoMunicipio = 3550308;
        wsConfig.PathSalvar = config.PathSalvar;
        // dfe has a configuration of its own, and Gravar, GravarBytes and ValidarPasta go through
        // that one. It needs the same root as config, or saving would work against another folder
        // than the paths handed out below.
        dfe.Configuracoes().Arquivos().SetPathSalvar(raiz);
        wsConfig.GeralSalvar = false;
    }

    // TNorqNFSeXDono
    TNotasFiscais& NotasFiscais() override { return notas; }
    TWebServices& WebService() override { return webServices; }
    // Hands out a plain pointer while provedor keeps the ownership. It is null until a test
    // assigns a provider.
    INorqNFSeXProvider* Provider() override { return provedor.get(); }
    TDFeSSL& SSL() override { return ssl; }
    TStatusNorqNFSe Status() const override { return status; }
    // Keeps the current status and appends it to the history, so a test can compare the whole
    // sequence and not just the final state. Setting the same status twice gives two entries.
    void SetStatus(TStatusNorqNFSe v) override {
        status = v;
        statuses.push_back(v);
    }
    std::string GetNumID(const TNFSe* n) override {
        if (n == nullptr) throw ENorqNFSeException("Não foi informado o objeto TNFSe para gerar a chave!");
        // Number and series are joined with no separator and no cleaning: number 42 with series 1
        // gives "421".
        return n->IdentificacaoRps.Numero + n->IdentificacaoRps.Serie;
    }
    // The component base's writer and the confined byte writer: the configuration issue's rules.
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                bool ConteudoEhUTF8) override {
        // Recorded before writing, so an attempt that raises is listed as well.
        gravados.push_back({NomeArquivo, ConteudoEhUTF8});
        return dfe.Gravar(NomeArquivo, ConteudoXML, aPath, ConteudoEhUTF8);
    }
    void GravarBytes(const std::string& NomeCompleto, std::string_view Conteudo) override {
        // Bytes carry no text encoding, so the flag is stored as false; a test can tell them from
        // a text saved as UTF-8.
        gravados.push_back({NomeCompleto, false});
        GravarArquivoConfinado(dfe.Configuracoes().Arquivos(), NomeCompleto, Conteudo);
    }
    // Returned by value: a caller that keeps the result does not see later changes to config.
    TNFSeXConfiguracao ConfiguracaoNFSe() override { return config; }
    // The date and the last argument are ignored, so the folder depends on the kind and the CNPJ
    // alone, for example raiz + "/rps/11222333000181". This makes expected paths independent of
    // the day the test runs. The other three path methods follow the same rule.
    std::string GetPathRPS(TDateTime, const std::string& CNPJ, const std::string&) override {
        return raiz + "/rps/" + CNPJ;
    }
    std::string GetPathNFSe(TDateTime, const std::string& CNPJ, const std::string&) override {
        return raiz + "/nfse/" + CNPJ;
    }
    std::string GetPathEvento(TDateTime, const std::string& CNPJ, const std::string&) override {
        return raiz + "/evento/" + CNPJ;
    }
    std::string GetPathCan(TDateTime, const std::string& CNPJ, const std::string&) override {
        return raiz + "/can/" + CNPJ;
    }

    // INorqNFSeXWebserviceDono
    const TNFSeXWebserviceConfig& ConfigWebservice() const override { return wsConfig; }
    TtpRetorno RetornoConsultaNFSe() const override { return TtpRetorno::trXml; }
    const TNorqDFeOnTransmit& OnTransmit() const override { return onTransmit; }
    const TNorqDFeOnTransmitError& OnTransmitError() const override { return onTransmitError; }
    // Reports the log message as not handled, so the caller goes on as if no log handler had dealt
    // with it.
    void FazerLog(const std::string&, bool& Tratado) override { Tratado = false; }
    // Does not return. The text is kept and the original exception passed as second argument is
    // dropped.
    void GerarException(const std::string& Msg, const std::exception*) override { throw ENorqDFeException(Msg); }
    // The webservice side saves through this shorter form; it forwards to the other overload as
    // UTF-8, so its files appear in gravados too.
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath) override {
        return Gravar(NomeArquivo, ConteudoXML, aPath, true);
    }

    void ValidarPasta(const std::string& pasta) const override { dfe.Configuracoes().Arquivos().ValidarPasta(pasta); }

    // The name is stored as the caller passed it, which need not be the full path of the file on
    // disk.
    struct Gravado {
        std::string nome;
        bool utf8;
    };

    std::string raiz;
    TNorqDFe dfe;
    TNFSeXConfiguracao config;
    TNFSeXWebserviceConfig wsConfig;
    // Receives *this while the members declared after it, such as webServices and provedor, do not
    // exist yet. On destruction the order is reversed, so the provider goes before the notes and
    // the responses.
    TNotasFiscais notas;
    TWebServices webServices;
    std::shared_ptr<INorqNFSeXProvider> provedor;
    TDFeSSL ssl;
    TStatusNorqNFSe status = TStatusNorqNFSe::stNFSeIdle;
    std::vector<TStatusNorqNFSe> statuses;
    std::vector<Gravado> gravados;
    TNorqDFeOnTransmit onTransmit;
    TNorqDFeOnTransmitError onTransmitError;
};

// What the exchange objects of one test saw.
struct Trafego {
    // The four lists grow together, one entry per request, so the same index in each describes the
    // same request.
    std::vector<std::string> operacoes;  // request operation names
    std::vector<std::string> prefixos;
    std::vector<std::string> pastas;
    std::vector<std::string> corpos;
    // One canned reply serves whatever operation is called; a test that needs another answer sets
    // it before the call.
    std::string resposta = "<ok/>";
    std::string html = "<html/>";
    bool falhar = false;  // the request raises
};

// Keeps its record in a Trafego owned by the test, not in itself. The provider makes a new client
// whenever it needs one, and the record has to survive them.
class ClienteTeste : public TNorqNFSeXWebservice {
public:
    ClienteTeste(INorqNFSeXWebserviceDono& dono, TMetodo m, Trafego& t) : TNorqNFSeXWebservice(dono, m, "", ""), t(t) {}

// Gives each operation a body that drops the first argument and reports its own name, so a test
// can see which operation the provider chose. A name with no matching virtual in the base fails to
// compile because of override.
#define CLIENTE_OP(Nome)                                                                \
    std::string Nome(const std::string&, const std::string& msg) override { return Responder(#Nome, msg); }
    CLIENTE_OP(Recepcionar)
    CLIENTE_OP(ConsultarLote)
    CLIENTE_OP(ConsultarSituacao)
    CLIENTE_OP(ConsultarNFSePorRps)
    CLIENTE_OP(ConsultarNFSe)
    CLIENTE_OP(ConsultarNFSePorChave)
    CLIENTE_OP(ConsultarNFSePorFaixa)
    CLIENTE_OP(ConsultarNFSeServicoPrestado)
    CLIENTE_OP(ConsultarNFSeServicoTomado)
    CLIENTE_OP(ConsultarLinkNFSe)
    CLIENTE_OP(Cancelar)
    CLIENTE_OP(GerarNFSe)
    CLIENTE_OP(RecepcionarSincrono)
    CLIENTE_OP(SubstituirNFSe)
    CLIENTE_OP(GerarToken)
    CLIENTE_OP(TesteEnvio)
    CLIENTE_OP(EnviarEvento)
    CLIENTE_OP(ConsultarEvento)
    CLIENTE_OP(ConsultarDFe)
    CLIENTE_OP(ConsultarParam)
    CLIENTE_OP(ConsultarSeqRps)
    CLIENTE_OP(ObterDANFSE)
#undef CLIENTE_OP

protected:
    // Returns the message as it came, with no envelope around it.
    std::string DefinirMsgEnvio(const std::string& m, const std::string&, const std::string&,
                                const std::vector<std::string>&) override {
        return m;
    }

private:
    // The request is recorded before the failure is raised, so a test of a failed exchange can
    // still check what was about to be sent.
    std::string Responder(const char* nome, const std::string& msg) {
        t.operacoes.push_back(nome);
        t.prefixos.push_back(Prefixo());
        t.pastas.push_back(Path());
        t.corpos.push_back(msg);
        // The text has the internal error, the HTTP error and the URL on separate lines, so code
        // that splits such a message has something realistic to work on.
        if (t.falhar) throw ENorqDFeException("Erro Interno: 111\r\nErro HTTP: 0\r\nURL: https://x/");
        return t.resposta;
    }
    Trafego& t;
};

// A provider whose steps say what they do: each records its name; a step named in `falhaEm` adds the
// error "T<step>"; a step named in `excecaoEm` raises.
class ProvedorTeste : public TNorqNFSeProviderProprio {
public:
    // The owner arrives twice: the base takes the interface pointer, while the concrete reference
    // gives access to the recorded status and serves as the owner of the clients created here.
    ProvedorTeste(TNorqNFSeXDono* dono, DonoTeste& d, Trafego& t) : TNorqNFSeProviderProprio(dono), d(d), t(t) {}

    std::vector<std::string> passos;
    // Step names are the family followed by the stage, such as "EmiteAssinar", or "Schema" for the
    // validation. The empty default matches no step, so nothing fails unless a test asks for it.
    std::string falhaEm;
    std::string excecaoEm;
    bool clienteFalhaAoCriar = false;
    std::vector<TMetodo> metodosCliente;
    std::vector<TMetodo> metodosSchema;

    std::unique_ptr<TNorqNFSeXWebservice> NovoCliente(TMetodo m) override {
        // Recorded before the possible failure, so the list shows which method was asked for even
        // when no client came out of it.
        metodosCliente.push_back(m);
        if (clienteFalhaAoCriar) throw ENorqDFeException("URL não informada");
        return std::make_unique<ClienteTeste>(d, m, t);
    }

    // These are the real national writer and reader, but GerarXml and LerXML below answer by
    // themselves and do not go through them.
    std::unique_ptr<TNFSeWClass> NovoEscritor(TNFSe&) override { return std::make_unique<TNFSeW_PadraoNacional>(*this); }
    std::unique_ptr<TNFSeRClass> NovoLeitor(TNFSe&) override { return std::make_unique<TNFSeR_PadraoNacional>(*this); }

    void ConferirSchema(TNFSeWebserviceResponse& R, TMetodo m) override {
        metodosSchema.push_back(m);
        // An error added by the step does not keep the base validation from running afterwards; an
        // exception raised by it does.
        Passo("Schema", R);
        TNorqNFSeXProvider::ConferirSchema(R, m);
    }

    // The smallest document that still carries the number, so a test can tell notes apart in a
    // batch. The fixed alert text lets it follow where alerts end up.
    bool GerarXml(TNFSe& n, std::string& xml, std::string& alertas) override {
        xml = "<Rps><Numero>" + n.IdentificacaoRps.Numero + "</Numero></Rps>";
        alertas = "sem alertas";
        return true;
    }
    // Reads <Numero> and <nNFSe>; a text with "<NFSe" is an NFS-e, with "<Espelho" a mirror.
    bool LerXML(const std::string& xml, TNFSe& n, TtpXML& tipo, std::string& lido) override {
        // Returns the text between the first opening tag and the closing tag after it, or an empty
        // text if the tag is absent. The 2 stands for "<" and ">": in "<Numero>42</Numero>" a is
        // 0, the content starts at 8, b is 10, and 10 - 0 - 6 - 2 leaves two characters, "42".
        auto campo = [&](const std::string& tag) {
            const auto a = xml.find("<" + tag + ">");
            if (a == std::string::npos) return std::string();
            const auto b = xml.find("</" + tag + ">", a);
            return xml.substr(a + tag.size() + 2, b - a - tag.size() - 2);
        };
        // A missing or empty element leaves the value the note already had.
        if (!campo("Numero").empty()) n.IdentificacaoRps.Numero = campo("Numero");
        if (!campo("nNFSe").empty()) n.Numero = campo("nNFSe");
        // The order decides for a text that contains both marks: it is an NFS-e. "<nNFSe>" does
        // not count as one because a letter stands between "<" and "NFSe". A text with neither
        // mark is taken for an RPS.
        tipo = xml.find("<NFSe") != std::string::npos      ? TtpXML::txmlNFSe
               : xml.find("<Espelho") != std::string::npos ? TtpXML::txmlEspelho
                                                           : TtpXML::txmlRPS;
        // The prefix makes the cleaned text differ from the input, so a test can tell which of the
        // two the caller goes on to use. It is set even when the result is false.
        lido = "limpo:" + xml;
        return xml.find('<') != std::string::npos;
    }

// Writes the three stages of one family. Preparar sets its message even after an error was added,
// but not when the step raises. Assinar goes on to the own-layout signing of the base class.
// Resposta just records, so the canned reply is not interpreted. The adjacent literals join,
// giving names such as "EmitePreparar".
#define PASSOS_TESTE(Familia, Tipo)                                              \
    void Familia##Preparar(Tipo& R) override {                                   \
        Passo(#Familia "Preparar", R);                                           \
        R.ArquivoEnvio = "<msg>" #Familia "</msg>";                              \
    }                                                                            \
    void Familia##Assinar(Tipo& R) override {                                    \
        Passo(#Familia "Assinar", R);                                            \
        TNorqNFSeProviderProprio::Familia##Assinar(R);                           \
    }                                                                            \
    void Familia##Resposta(Tipo& R) override { Passo(#Familia "Resposta", R); }
    PASSOS_TESTE(Emite, TNFSeEmiteResponse)
    PASSOS_TESTE(ConsultaSituacao, TNFSeConsultaSituacaoResponse)
    PASSOS_TESTE(ConsultaLoteRps, TNFSeConsultaLoteRpsResponse)
    PASSOS_TESTE(ConsultaNFSeporRps, TNFSeConsultaNFSeporRpsResponse)
    PASSOS_TESTE(ConsultaLinkNFSe, TNFSeConsultaLinkNFSeResponse)
    PASSOS_TESTE(CancelaNFSe, TNFSeCancelaNFSeResponse)
    PASSOS_TESTE(SubstituiNFSe, TNFSeSubstituiNFSeResponse)
    PASSOS_TESTE(GerarToken, TNFSeGerarTokenResponse)
    PASSOS_TESTE(EnviarEvento, TNFSeEnviarEventoResponse)
    PASSOS_TESTE(ConsultarEvento, TNFSeConsultarEventoResponse)
    PASSOS_TESTE(ConsultarDFe, TNFSeConsultarDFeResponse)
    PASSOS_TESTE(ConsultarParam, TNFSeConsultarParamResponse)
    PASSOS_TESTE(ConsultarSeqRps, TNFSeConsultarSeqRpsResponse)
    PASSOS_TESTE(ObterDANFSE, TNFSeObterDANFSEResponse)
#undef PASSOS_TESTE

    // The NFS-e consultation keeps the own-layout dispatch; its kind steps record themselves.
    void ConsultaNFSePorChavePreparar(TNFSeConsultaNFSeResponse& R) override {
        Passo("PorChavePreparar", R);
        // This body differs from the "<faixa/>" of the range query, so the recorded traffic shows
        // which kind of consultation was dispatched.
        R.ArquivoEnvio = "<chave/>";
    }
    void ConsultaNFSePorChaveResposta(TNFSeConsultaNFSeResponse& R) override { Passo("PorChaveResposta", R); }
    void ConsultaNFSePorFaixaPreparar(TNFSeConsultaNFSeResponse& R) override {
        Passo("PorFaixaPreparar", R);
        R.ArquivoEnvio = "<faixa/>";
    }
    void ConsultaNFSePorFaixaResposta(TNFSeConsultaNFSeResponse& R) override { Passo("PorFaixaResposta", R); }

    // Name and status are stored first, so a step that fails or raises still counts as having run.
    // If one step is named in both settings the exception wins. An added error does not stop
    // anything here: the step returns normally and its caller decides whether to continue.
    void Passo(const std::string& nome, TNFSeWebserviceResponse& R) {
        passos.push_back(nome);
        statusNoPasso[nome] = d.status;
        if (nome == excecaoEm) throw std::runtime_error("quebrou em " + nome);
        if (nome == falhaEm) {
            auto& e = R.Erros.New();
            e.Codigo = "T" + nome;
            e.Descricao = "falhou";
        }
    }
    // The status seen on entering each step, by step name; a step that runs twice keeps the later
    // one.
    std::map<std::string, TStatusNorqNFSe> statusNoPasso;

private:
    DonoTeste& d;
    Trafego& t;
};

}  // namespace talvane::provtest
