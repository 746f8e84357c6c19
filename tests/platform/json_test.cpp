#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/format_settings.h"
#include "tests/support/growth.h"

namespace talvane {
namespace {

const char* const kReply = R"({
  "tipoAmbiente": 2,
  "versaoAplicativo": "SefinNacional_1.0",
  "dataHoraProcessamento": "2024-03-05T10:20:30.123-03:00",
  "idDps": "DPS355030810000000000000000100000000000001",
  "chaveAcesso": "",
  "valor": 1234.56785,
  "valorTexto": "10,5",
  "nsu": 42,
  "nsuTexto": "43",
  "ativo": true,
  "nada": null,
  "erros": [
    {"Codigo": "E0001", "Descricao": "Falha", "Complemento": ""},
    {"codigo": "E0002", "descricao": "Outra"}
  ],
  "erro": {"codigo": "E0003"}
})";

TEST(JsonTest, MembersByExactNameAsText) {
    const JsonValue r = JsonValue::Parse(kReply);
    ASSERT_TRUE(r.IsObject());
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"versaoAplicativo", "SefinNacional_1.0"},
        {"tipoAmbiente", "2"},           // numbers as their text
        {"valor", "1234.56785"},
        {"ativo", "true"},
        {"chaveAcesso", ""},            // empty value
        {"nada", ""},                   // null
        {"ausente", ""},                // absent
        {"TIPOAMBIENTE", ""},           // names are exact
        {"erro", R"({"codigo":"E0003"})"},  // objects as compact JSON
    };
    for (const auto& c : cases) EXPECT_EQ(r.Text(c.name), c.text) << c.name;
    EXPECT_TRUE(r.Has("chaveAcesso"));
    EXPECT_FALSE(r.Has("ChaveAcesso"));
    EXPECT_EQ(r.GetIgnoreCase("IDDPS").AsText(), "DPS355030810000000000000000100000000000001");
    EXPECT_TRUE(r.Get("ausente").IsNull());
    EXPECT_EQ(r.Names().front(), "tipoAmbiente");  // order as written
    EXPECT_EQ(r.Pairs().size(), r.Count());
}

TEST(JsonTest, ArraysOfObjects) {
    const JsonValue r = JsonValue::Parse(kReply);
    const JsonValue erros = r.Get("erros");
    ASSERT_TRUE(erros.IsArray());
    ASSERT_EQ(erros.Count(), 2u);
    EXPECT_EQ(erros.Item(0).Text("Codigo"), "E0001");
    EXPECT_EQ(erros.Item(1).Text("codigo"), "E0002");
    EXPECT_EQ(erros.Item(1).Text("Codigo"), "");
    EXPECT_TRUE(erros.Item(2).IsNull());  // beyond the end
    EXPECT_EQ(erros.Items().size(), 2u);
    // Other kinds answer as empty containers.
    EXPECT_EQ(r.Get("erro").Count(), 1u);
    EXPECT_EQ(r.Get("nsu").Count(), 0u);
    EXPECT_TRUE(r.Get("nsu").Item(0).IsNull());
    EXPECT_TRUE(r.Get("versaoAplicativo").Get("x").IsNull());
    EXPECT_EQ(r.Get("erros").Text("Codigo"), "");
}

TEST(JsonTest, IntegersAndAmounts) {
    const JsonValue r = JsonValue::Parse(kReply);
    EXPECT_EQ(r.Integer("nsu"), 42);
    EXPECT_EQ(r.Integer("nsuTexto"), 43);
    EXPECT_EQ(r.Integer("versaoAplicativo", -1), -1);
    EXPECT_EQ(r.Integer("ausente", 7), 7);
    EXPECT_DOUBLE_EQ(r.Amount("valor"), 1234.5678);  // ties to even at the fourth decimal
    EXPECT_DOUBLE_EQ(r.Amount("valorTexto"), 10.5);
    EXPECT_EQ(r.Amount("versaoAplicativo"), 0.0);
    EXPECT_EQ(r.Amount("ausente"), 0.0);
    EXPECT_EQ(r.Amount("ativo"), 0.0);

    const JsonValue n = JsonValue::Parse(
        R"({"a":0.00005,"b":0.00015,"c":-2.5,"d":"1.23456","e":"1.234,5","f":12.9,"g":-12.9,)"
        R"("h":1e300,"i":18446744073709551615,"j":" 5 ","k":"5x","l":"+7"})");
    EXPECT_DOUBLE_EQ(n.Amount("a"), 0.0);     // tie: to the even 0.0000
    EXPECT_DOUBLE_EQ(n.Amount("b"), 0.0002);  // tie: to the even 0.0002
    EXPECT_DOUBLE_EQ(n.Amount("c"), -2.5);
    EXPECT_DOUBLE_EQ(n.Amount("d"), 1.2346);
    EXPECT_EQ(n.Amount("e"), 0.0);            // thousands marks are not read
    EXPECT_EQ(n.Integer("f"), 12);            // integer part
    EXPECT_EQ(n.Integer("g"), -12);
    EXPECT_EQ(n.Integer("h", -1), -1);        // out of range
    EXPECT_EQ(n.Integer("i", -1), -1);
    EXPECT_EQ(n.Integer("j"), 5);
    EXPECT_EQ(n.Integer("k", -1), -1);
    EXPECT_EQ(n.Integer("l"), 7);
}

TEST(JsonTest, DateReaders) {
    const JsonValue d = JsonValue::Parse(
        R"({"iso":"2024-03-05T10:20:30","isoZ":"2024-03-05T13:20:30Z","dia":"2024-03-05",)"
        R"("diaHora":"2024-03-05T00:00:00","br":"05/03/2024 10:20:30","brTraco":"05-03-2024 10:20:30",)"
        R"("vazio":"","ruim":"05/13/2024","n":5})");
    EXPECT_DOUBLE_EQ(d.DateTimeIso("iso"), EncodeDateTime(2024, 3, 5, 10, 20, 30));
    // With an offset: moved to the computer's zone.
    const auto utc = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{13} +
                     std::chrono::minutes{20} + std::chrono::seconds{30};
    EXPECT_NEAR(d.DateTimeIso("isoZ"), SysTimeToLocal(utc), 1e-9);
    EXPECT_DOUBLE_EQ(d.DateIso("dia"), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(d.DateIso("diaHora"), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(d.DateTimeDayFirst("br"), EncodeDateTime(2024, 3, 5, 10, 20, 30));
    EXPECT_DOUBLE_EQ(d.DateTimeDayFirst("brTraco"), EncodeDateTime(2024, 3, 5, 10, 20, 30));
    for (const char* empty : {"vazio", "ausente"}) {
        EXPECT_EQ(d.DateTimeIso(empty), 0.0);
        EXPECT_EQ(d.DateIso(empty), 0.0);
        EXPECT_EQ(d.DateTimeDayFirst(empty), 0.0);
    }
    EXPECT_THROW(d.DateTimeDayFirst("ruim"), EConvertError);
    EXPECT_THROW(d.DateTimeIso("br"), EConvertError);
    EXPECT_THROW(d.DateIso("br"), EConvertError);
    EXPECT_THROW(d.DateTimeDayFirst("iso"), EConvertError);
    EXPECT_THROW(d.DateIso("n"), EConvertError);
}

TEST(JsonTest, MalformedJsonRaisesAClearError) {
    const std::string bad[] = {
        "", "   ", "{", "{\"a\":}", "{\"a\":1,}", "[1,2", "{'a':1}", "{\"a\":1} x", "nul", "{\"a\":\"\\u12\"}",
        "{\"a\":01}", std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& t : bad) {
        SCOPED_TRACE(t.substr(0, 20));
        try {
            (void)JsonValue::Parse(t);
            FAIL() << "parsed";
        } catch (const JsonError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("JSON inválido", 0), 0u) << e.what();
        }
    }
    // Depth within the limit is fine.
    EXPECT_NO_THROW(JsonValue::Parse(std::string(500, '[') + std::string(500, ']')));
}

TEST(JsonTest, ForeignBytesAndBom) {
    const JsonValue cp = JsonValue::Parse("{\"nome\":\"Jos\xE9\"}");  // CP1252, not UTF-8
    EXPECT_EQ(cp.Text("nome"), "José");
    EXPECT_EQ(JsonValue::Parse("\xEF\xBB\xBF{\"a\":\"ç\"}").Text("a"), "ç");
    EXPECT_EQ(JsonValue::Parse(R"({"a":"\u00e7\ud83d\ude00"})").Text("a"), "ç\xF0\x9F\x98\x80");
    EXPECT_TRUE(JsonValue::Parse("[]").IsArray());
    EXPECT_TRUE(JsonValue::Parse("\"s\"").IsString());
}

TEST(JsonTest, BuildingKeepsEmptyValuesAndOrder) {
    JsonValue body;
    body.AddPair("dpsXmlGZipB64", "H4sI/w==");
    body.AddPair("vazio", "");
    body.AddPair("cp", std::string_view("a\xE7"));
    EXPECT_EQ(body.ToJson(), R"({"dpsXmlGZipB64":"H4sI/w==","vazio":"","cp":"aç"})");

    JsonValue o = JsonValue::NewObject();
    o.AddInteger("n", -3).AddNumber("x", 0.1).AddBool("b", false).AddNull("z").AddNumber("inf", 1.0 / 0.0);
    o.AddPair("n", "troca");  // replaced in place
    JsonValue items = JsonValue::NewArray();
    JsonValue item;
    item.AddPair("Descricao", "Serviço \"A\"\n");
    items.Append(item).AppendText("t");
    o.AddPair("itens", items);
    EXPECT_EQ(o.ToJson(),
              R"({"n":"troca","x":0.1,"b":false,"z":null,"inf":null,"itens":[{"Descricao":"Serviço \"A\"\n"},"t"]})");
    EXPECT_TRUE(o.Remove("z"));
    EXPECT_FALSE(o.Remove("z"));
    EXPECT_EQ(o.Names(), (std::vector<std::string>{"n", "x", "b", "inf", "itens"}));

    // Round trip through the text.
    const JsonValue back = JsonValue::Parse(o.ToJson(2));
    EXPECT_EQ(back.ToJson(), o.ToJson());
    EXPECT_EQ(back.Get("itens").Item(0).Text("Descricao"), "Serviço \"A\"\n");

    // Copies are deep.
    JsonValue copy = back;
    copy.AddPair("novo", "1");
    EXPECT_FALSE(back.Has("novo"));

    JsonValue arr = JsonValue::NewArray();
    EXPECT_THROW(arr.AddPair("a", "b"), JsonError);
    EXPECT_THROW(o.Append(item), JsonError);
    EXPECT_EQ(JsonValue().ToJson(), "null");
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// The same strings as an object of `membros` members or as a flat list (which reads in linear time).
std::string TextoLargo(int membros, bool objeto) {
    std::string t = objeto ? "{" : "[";
    for (int i = 0; i < membros; ++i) {
        if (i) t += ',';
        t += "\"membro" + std::to_string(i) + (objeto ? "\":\"" : "\",\"") + std::to_string(i) + "\"";
    }
    return t + (objeto ? "}" : "]");
}
std::string ObjetoLargo(int membros) { return TextoLargo(membros, true); }

double SegundosParaLer(const std::string& texto) {
    double melhor = 1e9;
    for (int i = 0; i < 2; ++i) {
        const double inicio = testsupport::ThreadCpuSeconds();
        const JsonValue v = JsonValue::Parse(texto);
        const double fim = testsupport::ThreadCpuSeconds();
        EXPECT_FALSE(v.IsNull());
        melhor = std::min(melhor, fim - inicio);
    }
    return melhor;
}

// A 1 MB wide object reads about as fast as a flat list of the same strings, not in the quadratic
// time of a member-by-member scan (100k members took 9-16 s, against a fraction of a second for the
// list). Measured against the list in the same run, so the machine's speed does not matter.
TEST(JsonTest, WideObjectsReadInLinearTime) {
    const std::string objeto = TextoLargo(60000, true);
    const std::string lista = TextoLargo(60000, false);
    ASSERT_GT(objeto.size(), 1000000u);
    const double tObjeto = SegundosParaLer(objeto), tLista = SegundosParaLer(lista);
    EXPECT_LT(tObjeto, 10 * tLista + 0.05) << tObjeto << " s / " << tLista << " s";

    const JsonValue v = JsonValue::Parse(objeto);
    const struct {
        const char* nome;
        const char* valor;
    } casos[] = {{"membro0", "0"}, {"membro59999", "59999"}, {"membro30000", "30000"}, {"ausente", ""}};
    for (const auto& c : casos) EXPECT_EQ(v.Text(c.nome), c.valor) << c.nome;
    EXPECT_EQ(v.Count(), 60000u);
    EXPECT_EQ(v.Names()[59999], "membro59999");
}

// Members stay in the order written through additions, replacements and removals of a wide object.
TEST(JsonTest, WideObjectsKeepOrderAndFindEveryMemberAfterChanges) {
    JsonValue o = JsonValue::NewObject();
    for (int i = 0; i < 100; ++i) o.AddInteger("m" + std::to_string(i), i);
    o.AddInteger("m5", 500);  // replaced in place
    EXPECT_TRUE(o.Remove("m0"));
    EXPECT_FALSE(o.Remove("m0"));
    o.AddInteger("m0", 1000);  // back, at the end
    const auto nomes = o.Names();
    ASSERT_EQ(nomes.size(), 100u);
    EXPECT_EQ(nomes.front(), "m1");
    EXPECT_EQ(nomes.back(), "m0");
    EXPECT_EQ(o.Integer("m5"), 500);
    for (int i = 1; i < 100; ++i) EXPECT_EQ(o.Integer("m" + std::to_string(i)), i == 5 ? 500 : i) << i;
    EXPECT_EQ(o.Integer("m0"), 1000);
    const JsonValue copia = o;
    EXPECT_EQ(copia.Integer("m99"), 99);
    EXPECT_EQ(copia.ToJson(), o.ToJson());
    // A name given twice keeps its first place and its last value, as before.
    const JsonValue d = JsonValue::Parse(ObjetoLargo(40).insert(1, "\"membro39\":\"x\","));
    EXPECT_EQ(d.Names().front(), "membro39");
    EXPECT_EQ(d.Text("membro39"), "39");
    EXPECT_EQ(d.Count(), 40u);
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// Names of one length whose standard-library hash (64-bit MurmurHash2 with libstdc++'s fixed seed) is
// the same: each pair of 8-byte blocks is chosen so that both choices leave the hash state equal, so
// 14 pairs give 2^14 names. Every byte is ASCII, so the names are plain JSON text.
std::vector<std::string> NomesQueColidem(int pares) {
    constexpr std::uint64_t mul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    constexpr std::uint64_t seed = 0xc70f6907;
    const auto mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto f = [&](std::uint64_t b) { return mix(b * mul) * mul; };
    // Inverses: of the multiplication (mul is odd) and of the shift mix.
    std::uint64_t inv = 1;
    for (int i = 0; i < 6; ++i) inv *= 2 - mul * inv;
    const auto finv = [&](std::uint64_t d) { return mix(d * inv) * inv; };
    const auto ascii = [](std::uint64_t b) {  // printable, and no character JSON must escape
        for (int i = 0; i < 8; ++i) {
            const auto c = static_cast<unsigned>((b >> (8 * i)) & 0xff);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
        }
        return true;
    };
    const auto bytes = [](std::uint64_t b) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((b >> (8 * i)) & 0xff);
        return s;
    };
    std::uint64_t h = seed ^ (static_cast<std::uint64_t>(pares) * 16 * mul);
    std::vector<std::string> nomes{""};
    std::uint64_t semente = 0x4141414141414141ull;
    for (int p = 0; p < pares; ++p) {
        const std::uint64_t a = 0x6161616161616161ull + static_cast<std::uint64_t>(p), a2 = a + 0x100;
        std::uint64_t b = 0, b2 = 0;
        for (;;) {  // about one try in 256 gives an ASCII second block
            b = ++semente;
            if (!ascii(b)) continue;
            b2 = finv(((h ^ f(a)) * mul) ^ f(b) ^ ((h ^ f(a2)) * mul));
            if (ascii(b2)) break;
        }
        h = (((h ^ f(a)) * mul) ^ f(b)) * mul;
        std::vector<std::string> mais;
        mais.reserve(nomes.size() * 2);
        for (const auto& n : nomes) {
            mais.push_back(n + bytes(a) + bytes(b));
            mais.push_back(n + bytes(a2) + bytes(b2));
        }
        nomes = std::move(mais);
    }
    return nomes;
}

std::string Objeto(const std::vector<std::string>& nomes, std::size_t n) {
    std::string t = "{";
    for (std::size_t i = 0; i < n; ++i) t += (i ? ",\"" : "\"") + nomes[i] + "\":" + std::to_string(i);
    return t + "}";
}

// Inputs that grow read in linear time: 8 times the items cost about 8 times as much (measured in
// the same run). The answers' error, event and document lists are arrays of objects.
TEST(JsonTest, GrowingInputsReadInLinearTime) {
    const std::vector<std::string> colidem = NomesQueColidem(14);
    ASSERT_EQ(colidem.size(), 16384u);
    EXPECT_EQ(std::hash<std::string_view>{}(colidem[0]), std::hash<std::string_view>{}(colidem[16383]));
    const struct {
        const char* forma;
        int n;
        std::function<std::string(int)> texto;
    } casos[] = {
        {"array of objects", 12500,
         [](int n) {
             std::string t = "{\"erros\":[";
             for (int i = 0; i < n; ++i) t += (i ? ",{" : "{") + std::string("\"Codigo\":\"E0001\",\"Descricao\":\"x\"}");
             return t + "]}";
         }},
        {"object-valued members", 12500,
         [](int n) {
             std::string t = "{";
             for (int i = 0; i < n; ++i) t += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":{\"a\":1}";
             return t + "}";
         }},
        {"names colliding under a fixed-seed hash", 2048,
         [&colidem](int n) { return Objeto(colidem, static_cast<std::size_t>(n)); }},
    };
    for (const auto& c : casos)
        testsupport::ExpectLinear(c.forma, c.n, [&c](int n) {
            auto texto = std::make_shared<std::string>(c.texto(n));
            return std::function<void()>([texto, n] {
                const JsonValue v = JsonValue::Parse(*texto);
                EXPECT_GE(v.Count(), n == 0 ? 0u : 1u);
            });
        });
    const JsonValue v = JsonValue::Parse(Objeto(colidem, colidem.size()));
    EXPECT_EQ(v.Count(), 16384u);
    EXPECT_EQ(v.Integer(colidem[9999]), 9999);
}

}  // namespace
}  // namespace talvane
