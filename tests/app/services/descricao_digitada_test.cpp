// What the company types in an order's description reaches the DPS and comes back from the
// environment's NFS-e as typed: line breaks as line feeds, "|" and backslashes as they stand; the
// DANFSe prints each line of the description on a line of its own.
#include "tests/app/services/nfse_module_norq_fixture.h"

#include "app/services/os_nfse_mapper.h"
#include "infra/xml_document.h"
#include "tests/danfse/danfse_fixture.h"

namespace talvane::testes {
namespace {

// Walks the tree with an explicit stack and returns the content of the first element whose local
// name matches, whatever its namespace prefix. The last child pushed is visited first, so with
// repeated names the result is not the first in document order. The nodes belong to doc, so only
// the text leaves the function.
std::string TextoDoElemento(const std::string& xml, const char* nome) {
    TNorqXmlDocument doc;
    doc.LoadFromXml(xml);
    std::vector<const TNorqXmlNode*> pilha{doc.Root()};
    while (!pilha.empty()) {
        const TNorqXmlNode* n = pilha.back();
        pilha.pop_back();
        if (!n) continue;
        if (n->LocalName() == nome) return n->Content();
        for (const auto& f : n->Childrens()) pilha.push_back(f.get());
    }
    // A visible marker, so that a missing element does not pass for an empty one.
    return "(sem " + std::string(nome) + ")";
}

struct Caso {
    const char* nome;
    std::vector<std::string> itens;  // one description per item of the order
    std::string observacao;
    std::string esperado;  // what follows the order's header line
};

TEST_F(AdaptadorNorq, TypedDescriptionsReachTheDpsAndComeBackAsTyped) {
    const std::string cabecalho = "Ordem de Servico: 77\n";
    // The header line takes 21 characters, so 1979 more bring the whole description to exactly
    // 2000.
    std::string longo(2000 - cabecalho.size(), 'x');
    longo[1000] = '|';
    // CRLF and a lone CR each become one line feed. Breaks at the end of an item are dropped, but
    // blank lines inside it stay. Items are joined by a line feed, and a filled observation
    // follows as an "Obs.: " line.
    const std::vector<Caso> casos = {
        {"LF", {"Linha 1\nLinha 2"}, "", "Linha 1\nLinha 2"},
        {"CRLF", {"Linha 1\r\nLinha 2\r\nLinha 3"}, "", "Linha 1\nLinha 2\nLinha 3"},
        {"CR", {"Linha 1\rLinha 2"}, "", "Linha 1\nLinha 2"},
        {"misturadas", {"a\r\nb\nc\rd"}, "", "a\nb\nc\nd"},
        {"quebras no fim", {"Linha 1\r\n\r\n", "Linha 2\n"}, "Pago", "Linha 1\nLinha 2\nObs.: Pago"},
        {"linhas em branco", {"Linha 1\n\nLinha 3\r\n\r\nLinha 5"}, "", "Linha 1\n\nLinha 3\n\nLinha 5"},
        {"ponto e virgula", {"Item 1; Item 2;"}, "a;b", "Item 1; Item 2;\nObs.: a;b"},
        {"barra vertical", {"Plano A | Plano B"}, "", "Plano A | Plano B"},
        {"barra invertida e n", {"Caminho C:\\notas\\nova"}, "", "Caminho C:\\notas\\nova"},
        {"itens e observacao", {"Instalacao", "Treinamento"}, "Pago", "Instalacao\nTreinamento\nObs.: Pago"},
        {"2000 caracteres com |", {longo}, "", longo},
    };
    // The cases share one peer, so each note takes its own RPS number, from 300 to 310.
    int rps = 300;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TOSCabecalhoNFSe os;
        os.NumeroOS = 77;
        os.Observacao = c.observacao;
        std::vector<TOSServicoNFSe> servicos;
        for (const std::string& d : c.itens) {
            TOSServicoNFSe item;
            item.Descricao = d;
            servicos.push_back(item);
        }
        TNFSeNota n = Nota(std::to_string(rps++));
        n.Servico.Discriminacao = MontarDiscriminacao(os, servicos);

        const TNFSeResultadoEmissao r = contrato->Emitir(config, n);
        ASSERT_TRUE(r.Sucesso) << r.CodigoErro << " " << r.Mensagem;
        const auto emitida = peer.NFSe(r.ChaveNFSe);
        ASSERT_TRUE(emitida);
        // Checks the DPS as the peer holds it, while the callback below checks the description
        // read back from the returned NFS-e.
        EXPECT_EQ(TextoDoElemento(emitida->DpsXml, "xDescServ"), cabecalho + c.esperado);
        modulo->LerDocumento(config, r.XmlRetorno, [&](const TNFSe& lida) {
            EXPECT_EQ(lida.Servico.Discriminacao, cabecalho + c.esperado);
        });

        if (c.esperado.size() > 100) continue;  // wrapped by width, not by its line breaks
        const std::vector<std::string> linhas = SplitLines(cabecalho + c.esperado);
        const std::vector<std::string> pagina = danfse_teste::TextosDaPagina(
            std::string(r.PdfBinario.begin(), r.PdfBinario.end()));
        std::size_t desenhadas = 0;
        const auto escritas = std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) { return !l.empty(); });
        for (const std::string& l : linhas)
            if (!l.empty()) desenhadas += std::count(pagina.begin(), pagina.end(), l);
        // std::count takes whole-text matches, so a line that was joined to another, split or
        // drawn twice changes the sum.
        EXPECT_EQ(desenhadas, static_cast<std::size_t>(escritas));
    }
}

}  // namespace
}  // namespace talvane::testes
