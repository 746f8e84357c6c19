// A realistic issued NFS-e and readers of the PDFs the DANFSe writes: page count, the text strings of
// the (deflated) content streams as WinAnsi bytes, and the rectangles drawn.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nfse/model/nfse.h"
#include "platform/compression.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace talvane::danfse_teste {

// A number token of a PDF content stream, read in the file's own form ("." whatever the locale).
inline bool NumeroPdf(std::string_view tok, double& v) {
    // The whole token has to be a number: 12.5 passes, 12.5x and an empty token do not. On false v
    // may still hold a partial reading, so use it only on true.
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    return !tok.empty() && r.ec == std::errc() && r.ptr == tok.data() + tok.size();
}

inline constexpr std::string_view kChave = "35503082212345678000199000000000000125030000012345";

// Tests count on these exact values and also on the gaps, such as the taker without an address
// complement, so a change here can break tests elsewhere.
inline void PreencherNota(TNFSe& n) {
    n.infNFSe.ID = "NFS" + std::string(kChave);
    n.ChaveAcesso = std::string(kChave);
    n.infNFSe.cStat = 100;
    n.infNFSe.ambGer = TambGer::agSistemaNacional;
    n.infNFSe.xLocEmi = "São José dos Campos";
    n.infNFSe.UFLocEmi = "SP";
    n.infNFSe.xLocPrestacao = "São José dos Campos";
    n.infNFSe.xLocIncid = "São José dos Campos";
    n.infNFSe.valores.vTotalRet = 0;
    n.Numero = "125";
    n.Producao = TnfseSimNao::snSim;
    n.IdentificacaoRps.Numero = "42";
    n.IdentificacaoRps.Serie = "900";
    n.DataEmissao = EncodeDateTime(2025, 3, 25, 14, 30, 5, 0);
    n.DataEmissaoRps = EncodeDateTime(2025, 3, 25, 14, 29, 0, 0);
    n.Competencia = EncodeDate(2025, 3, 1);
    n.tpEmit = TtpEmit::tePrestador;
    n.OptanteSN = TOptanteSN::osnOptanteMEEPP;
    n.RegimeApuracaoSN = TRegimeApuracaoSN::raFederaisMunicipalpeloSN;

    auto& p = n.Prestador;
    p.RazaoSocial = "Oficina Técnica Paraíba Ltda";
    p.IdentificacaoPrestador.CpfCnpj = "12345678000199";
    p.IdentificacaoPrestador.InscricaoMunicipal = "778899";
    p.Endereco.Endereco = "Rua das Acácias";
    p.Endereco.Numero = "120";
    p.Endereco.Complemento = "Sala 4";
    p.Endereco.Bairro = "Jardim Aquarius";
    p.Endereco.CodigoMunicipio = "3549904";
    p.Endereco.UF = "SP";
    p.Endereco.CEP = "12246000";
    p.Contato.DDD = "12";
    p.Contato.Telefone = "39001234";
    p.Contato.Email = "Fiscal@Oficina.example";

    auto& t = n.Tomador;
    t.RazaoSocial = "Padaria Pão Quente ME";
    t.IdentificacaoTomador.CpfCnpj = "11222333000181";
    t.Endereco.Endereco = "Avenida Brasil";
    t.Endereco.Numero = "900";
    t.Endereco.Bairro = "Centro";
    t.Endereco.CodigoMunicipio = "3550308";
    t.Endereco.xMunicipio = "São Paulo";
    t.Endereco.UF = "SP";
    t.Endereco.CEP = "01310-100";
    t.Contato.Email = "compras@padaria.example";

    auto& s = n.Servico;
    s.ItemListaServico = "140101";
    s.xItemListaServico = "Lubrificação, limpeza, lustração, revisão, carga e recarga, conserto";
    s.CodigoTributacaoMunicipio = "001";
    s.CodigoNBS = "120012100";
    s.CodigoMunicipio = "3549904";
    s.Discriminacao = "Revisão completa do compressor\r\nTroca de óleo e filtros";
    auto& v = s.Valores;
    // The amounts agree with each other: 2 percent of 1234.50 is 24.69, and with nothing withheld
    // the net value equals the service value.
    v.ValorServicos = 1234.5;
    v.BaseCalculo = 1234.5;
    v.Aliquota = 2;
    v.ValorIss = 24.69;
    v.ValorLiquidoNfse = 1234.5;
    v.IssRetido = TnfseSituacaoTributaria::stNormal;
    n.ValorCargaTributaria = 150.25;
    n.ValorCargaTributariaMunicipal = 24.69;
    n.OutrasInformacoes = "Pedido 778";
}

// ---- PDF reading ----

inline int ContarPaginas(const std::string& pdf) {
    int n = 0;
    // The pattern also matches the page tree node, /Type /Pages. The character after its 11
    // characters tells them apart: an s means the tree and is not counted.
    for (std::size_t p = pdf.find("/Type /Page"); p != std::string::npos; p = pdf.find("/Type /Page", p + 1))
        if (p + 11 >= pdf.size() || pdf[p + 11] != 's') ++n;
    return n;
}

// The content of every stream, inflated when it is deflated.
inline std::vector<std::string> Fluxos(const std::string& pdf) {
    std::vector<std::string> r;
    std::size_t p = 0;
    while ((p = pdf.find("stream", p)) != std::string::npos) {
        // The word endstream contains stream too; such a hit is skipped, as it opens nothing.
        if (p >= 3 && pdf.compare(p - 3, 3, "end") == 0) {
            p += 6;
            continue;
        }
        std::size_t ini = p + 6;
        // The line end after the keyword, CR LF or LF, is not part of the data.
        if (ini < pdf.size() && pdf[ini] == '\r') ++ini;
        if (ini < pdf.size() && pdf[ini] == '\n') ++ini;
        const std::size_t fim = pdf.find("endstream", ini);
        // A stream without its end stops the scan, and the ones already read are returned.
        if (fim == std::string::npos) break;
        std::string dados = pdf.substr(ini, fim - ini);
        // Data that looks like zlib but does not inflate is kept as raw bytes, so one odd stream
        // does not lose the rest.
        try {
            if (DetectFraming(dados) == CompressionFraming::ZLib) dados = Decompress(dados);
        } catch (const CompressionError&) {
        }
        r.push_back(std::move(dados));
        // Skips the 9 characters of endstream; the bytes in between are not searched, so the word
        // stream inside data opens nothing.
        p = fim + 9;
    }
    return r;
}

// Literal strings "( ... )" of a content stream, unescaped: the WinAnsi bytes that were shown.
inline std::vector<std::string> Literais(const std::string& conteudo) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < conteudo.size(); ++i) {
        if (conteudo[i] != '(') continue;
        std::string s;
        // Counts open parentheses, since PDF allows balanced ones unescaped inside a string: (a
        // (b) c) yields a (b) c.
        int nivel = 1;
        for (++i; i < conteudo.size() && nivel > 0; ++i) {
            char c = conteudo[i];
            if (c == '\\' && i + 1 < conteudo.size()) {
                char e = conteudo[++i];
                if (e >= '0' && e <= '7') {
                    int v = 0;
                    int k = 0;
                    // An octal escape has up to three digits: \351 gives 3*64 + 5*8 + 1 = 233,
                    // which is é in WinAnsi.
                    while (k < 3 && i < conteudo.size() && conteudo[i] >= '0' && conteudo[i] <= '7') {
                        v = v * 8 + (conteudo[i] - '0');
                        ++i;
                        ++k;
                    }
                    // The digit loop stops one past the escape, and the for loop adds one more, so
                    // step back.
                    --i;
                    s += static_cast<char>(v);
                } else if (e == 'n') s += '\n';
                else if (e == 'r') s += '\r';
                else if (e == 't') s += '\t';
                else s += e;
                continue;
            }
            if (c == '(') ++nivel;
            // The closing parenthesis of the string ends it before being appended; inner ones go
            // on to the next line.
            if (c == ')' && --nivel == 0) break;
            s += c;
        }
        r.push_back(std::move(s));
    }
    return r;
}

// Every text the page shows, as UTF-8, one string per line drawn.
inline std::vector<std::string> TextosDaPagina(const std::string& pdf) {
    std::vector<std::string> r;
    // Goes through all streams in the buffer, so with several PDFs joined together the caller
    // first cuts out the one it wants.
    for (const std::string& f : Fluxos(pdf))
        for (std::string& l : Literais(f)) r.push_back(Cp1252ToUtf8(l));
    return r;
}

// Looks inside one drawn string at a time; a phrase that wraps onto a second line is not found.
inline bool TemTexto(const std::vector<std::string>& textos, std::string_view utf8) {
    for (const auto& t : textos)
        if (t.find(utf8) != std::string::npos) return true;
    return false;
}

// Kept exactly as the operands stand in the stream, with no transformation matrix applied.
struct TRetangulo {
    double x, y, w, h;
};

// The "re" operators of the content streams, in points.
inline std::vector<TRetangulo> Retangulos(const std::string& pdf) {
    std::vector<TRetangulo> r;
    for (const std::string& f : Fluxos(pdf)) {
        // Operands come before their operator, so numbers pile up until a word appears: 10 20 30
        // 40 re yields one rectangle, and any other word empties the list.
        std::vector<double> nums;
        std::size_t i = 0;
        while (i < f.size()) {
            while (i < f.size() && (f[i] == ' ' || f[i] == '\n' || f[i] == '\r')) ++i;
            std::size_t j = i;
            while (j < f.size() && f[j] != ' ' && f[j] != '\n' && f[j] != '\r') ++j;
            const std::string tok = f.substr(i, j - i);
            i = j;
            if (tok.empty()) continue;
            if (tok == "re" && nums.size() >= 4) {
                const std::size_t k = nums.size();
                r.push_back({nums[k - 4], nums[k - 3], nums[k - 2], nums[k - 1]});
                nums.clear();
                continue;
            }
            double v = 0;
            if (NumeroPdf(tok, v))
                nums.push_back(v);
            else
                nums.clear();
        }
    }
    return r;
}

// Whether a content stream sets the fill (text) colour to r, g, b (0..255) with "rg".
inline bool UsaCorDePreenchimento(const std::string& pdf, int r, int g, int b) {
    for (const std::string& f : Fluxos(pdf)) {
        for (std::size_t p = f.find(" rg"); p != std::string::npos; p = f.find(" rg", p + 1)) {
            // Goes back to the start of the line, because the components are read as its first
            // three tokens; the colour therefore has to open its line.
            std::size_t ini = f.rfind('\n', p);
            ini = ini == std::string::npos ? 0 : ini + 1;
            double c[3];
            const std::string_view linha(f.data() + ini, p - ini);
            std::size_t pos = 0, lidos = 0;
            for (; lidos < 3; ++lidos) {
                const std::size_t inicio = linha.find_first_not_of(' ', pos);
                if (inicio == std::string_view::npos) break;
                // For the last number find returns npos, and min turns that into the end of the
                // line.
                const std::size_t fim = std::min(linha.find(' ', inicio), linha.size());
                if (!NumeroPdf(linha.substr(inicio, fim - inicio), c[lidos])) break;
                pos = fim;
            }
            if (lidos != 3) continue;
            // The file holds fractions of 1 in rounded decimals, so each is scaled back and may
            // differ by less than half a step: 0.502 * 255 = 128.01 matches 128.
            if (std::abs(c[0] * 255 - r) < 0.5 && std::abs(c[1] * 255 - g) < 0.5 && std::abs(c[2] * 255 - b) < 0.5)
                return true;
        }
    }
    return false;
}

// A PNG of w x h grey pixels, written with zlib.
inline std::string PngCinza(int w, int h) {
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    // Writes one PNG chunk: the length counts the data alone, while the CRC covers the type and
    // the data.
    auto bloco = [&](std::string& png, const char* tipo, const std::string& dados) {
        be32(png, static_cast<std::uint32_t>(dados.size()));
        std::string td = std::string(tipo, 4) + dados;
        png += td;
        be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()),
                                                   static_cast<uInt>(td.size()))));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, static_cast<std::uint32_t>(w));
    be32(ihdr, static_cast<std::uint32_t>(h));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, greyscale
    bloco(png, "IHDR", ihdr);
    std::string bruto;
    for (int y = 0; y < h; ++y) {
        // Each row begins with filter type 0, meaning none, so a 2 x 2 image has 2 * (1 + 2) = 6
        // bytes before compression.
        bruto += '\0';
        bruto += std::string(static_cast<std::size_t>(w), '\x80');
    }
    bloco(png, "IDAT", ZLibCompress(bruto));
    bloco(png, "IEND", "");
    return png;
}

}  // namespace talvane::danfse_teste
