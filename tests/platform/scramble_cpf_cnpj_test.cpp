/*
 * Checks a reversible text scrambler and the functions that compute, validate, normalize and mask
 * CPF and CNPJ numbers, ending with the match between a certificate and a company. Bad input is
 * answered by value: the check digit functions return an empty string, the validators false, and
 * the masks hand the text back unchanged.
 */
#include "platform/cpf_cnpj.h"
#include "platform/scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace talvane {
namespace {

TEST(ScrambleText, XorWithTheRepeatedKeyLeavingEqualBytes) {
    // 'a' ^ '1' = 'P'; the second byte equals its key byte and stays; the key repeats from the third.
    EXPECT_EQ(ScrambleText("a2a", "12"), std::string("P2P"));
    // A byte equal to its key byte would become zero under XOR. Left as it is, it equals the key
    // byte again on the second pass, so the text keeps its length, holds no zero byte and can
    // still be restored.
    const std::pair<std::string, std::string> cases[] = {
        {"senha secreta", "103015123"},
        {"sẽnhã çom acentos", "235959999"},
        {"1234567890", "1234567890"},   // every byte equal to its key byte: unchanged
        {"x", "a much longer key than the text"},
        {"", "key"},
    };
    for (const auto& [text, key] : cases) {
        std::string s = ScrambleText(text, key);
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.find('\0'), std::string::npos) << text;
        EXPECT_EQ(ScrambleText(s, key), text) << text;
    }
    EXPECT_EQ(ScrambleText("1234567890", "1234567890"), "1234567890");
    // Without this check a function that returned its input untouched would pass every round trip
    // above.
    EXPECT_NE(ScrambleText("senha secreta", "103015123"), "senha secreta");
    EXPECT_EQ(ScrambleText("texto", ""), "texto");
}

TEST(CpfCnpj, CheckDigits) {
    // Weights 10 down to 2 give 295, remainder 9 by 11, so the first digit is 11 - 9 = 2. Weights
    // 11 down to 2, with that digit included, give 347, remainder 6, so the second is 5.
    EXPECT_EQ(CpfCheckDigits("529982247"), "25");
    EXPECT_EQ(CpfCheckDigits("111444777"), "35");
    // The first digit is 11 - 2 = 9. The second sum is 1 * 3 + 9 * 2 = 21, remainder 10, which
    // gives 1.
    EXPECT_EQ(CpfCheckDigits("000000001"), "91");
    EXPECT_EQ(CnpjCheckDigits("112223330001"), "81");
    EXPECT_EQ(CnpjCheckDigits("12ABC34501DE"), "35");  // letters count as their code minus 48
    for (const char* bad : {"", "52998224", "5299822470", "52998224x"}) {
        EXPECT_EQ(CpfCheckDigits(bad), "") << bad;
    }
    // In turn: empty, 11 characters, 13 characters, and 12 with a lowercase letter, which counts
    // as invalid here.
    for (const char* bad : {"", "11222333000", "1122233300011", "11222333000a"}) {
        EXPECT_EQ(CnpjCheckDigits(bad), "") << bad;
    }
}

TEST(CpfCnpj, Validation) {
    // "11111111111" and "00000000000" satisfy the check digit sums, so they need a refusal of
    // their own. The points and the dash of the mask are accepted, commas in their place are not.
    const std::pair<const char*, bool> cpfs[] = {
        {"52998224725", true},     {"529.982.247-25", true}, {"111.444.777-35", true}, {"52998224724", false},
        {"52998224715", false},    {"11111111111", false},   {"00000000000", false},   {"5299822472", false},
        {"529982247250", false},   {"5299822472a", false},   {"", false},              {"529,982,247-25", false},
    };
    for (const auto& [text, ok] : cpfs) {
        EXPECT_EQ(ValidateCpf(text), ok) << text;
    }
    // Letters must be uppercase and may not stand in the two check digits, so "12abc34501de35" and
    // "12ABC34501DE3A" fail. An otherwise valid CPF is refused too.
    const std::pair<const char*, bool> cnpjs[] = {
        {"11222333000181", true},     {"11.222.333/0001-81", true}, {"12.ABC.345/01DE-35", true},
        {"12ABC34501DE35", true},     {"12abc34501de35", false},    {"12ABC34501DE3A", false},
        {"11222333000182", false},    {"11222333000191", false},    {"00000000000000", false},
        {"1122233300018", false},     {"112223330001811", false},   {"", false},
        {"52998224725", false},
    };
    for (const auto& [text, ok] : cnpjs) {
        EXPECT_EQ(ValidateCnpj(text), ok) << text;
    }
}

TEST(CpfCnpj, NormalFormAndIdentifierBodies) {
    // Normalizing raises letters to uppercase, so a lowercase CNPJ that ValidateCnpj refuses as
    // typed can pass afterwards.
    EXPECT_EQ(NormalizeCpfCnpj("12.abc.345/01de-35"), "12ABC34501DE35");
    EXPECT_EQ(NormalizeCpfCnpj(" 529.982.247-25 "), "52998224725");
    EXPECT_EQ(NormalizeCpfCnpj("12ÁBC"), "12BC");  // only ASCII letters are a CNPJ's
    // Adjacent literals join into one string; the split only shows where the parts lie. Each body
    // is the identifier without its first three letters, and a bare prefix leaves nothing.
    const std::pair<const char*, const char*> ids[] = {
        {"NFS355030822" "12ABC34501DE35" "1", "355030822" "12ABC34501DE35" "1"},
        {"DPS35503082" "11222333000181" "00001", "35503082" "11222333000181" "00001"},
        {"PRE123" "101101", "123" "101101"},
        {"NFS", ""},
        {"", ""},
    };
    for (const auto& [id, body] : ids) EXPECT_EQ(NationalIdBody(id), body) << id;
}

TEST(CpfCnpj, Masks) {
    EXPECT_EQ(FormatCpf("52998224725"), "529.982.247-25");
    // Text that already has the mask must come back the same, so formatting twice does no harm.
    EXPECT_EQ(FormatCpf("529.982.247-25"), "529.982.247-25");
    EXPECT_EQ(FormatCpf("5299822472"), "5299822472");
    EXPECT_EQ(FormatCnpj("11222333000181"), "11.222.333/0001-81");
    EXPECT_EQ(FormatCnpj("12ABC34501DE35"), "12.ABC.345/01DE-35");
    EXPECT_EQ(FormatCnpj("112223330001"), "112223330001");
    // The length picks the mask: 11 characters get the CPF form, 14 the CNPJ form, and "123" stays
    // as it is.
    EXPECT_EQ(FormatCpfCnpj("52998224725"), "529.982.247-25");
    EXPECT_EQ(FormatCpfCnpj("11222333000181"), "11.222.333/0001-81");
    EXPECT_EQ(FormatCpfCnpj("123"), "123");
    EXPECT_EQ(FormatCpfCnpj(""), "");
}

// Head office and branches share the root; the eighth character is still the root's.
TEST(CpfCnpj, CertificateForCompanyByTheRoot) {
    using R = CertificateForCompany;
    // The root is the first eight characters, so 11222333 with 0001 or 0002 is one company, while
    // 11222334 is another. NoCnpj concerns the certificate side only: an empty company or one
    // given by CPF yields OtherCompany.
    const struct {
        const char* certificado;
        const char* empresa;
        R esperado;
    } casos[] = {
        {"11222333000181", "11.222.333/0001-81", R::Accepted},  // head office
        {"11222333000181", "11222333000262", R::Accepted},      // branch with the head office's e-CNPJ
        {"11222333000262", "11222333000181", R::Accepted},      // head office with a branch's e-CNPJ
        {"12abc34501de35", "12.ABC.345/01DE-35", R::Accepted},  // letters of a new CNPJ, any case
        {"11222334000126", "11222333000181", R::OtherCompany},  // root off in the eighth digit
        {"01222333000181", "11222333000181", R::OtherCompany},
        {"11222333000181", "", R::OtherCompany},
        {"11222333000181", "52998224725", R::OtherCompany},
        {"52998224725", "11222333000181", R::NoCnpj},  // e-CPF
        {"", "11222333000181", R::NoCnpj},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(CheckCertificateForCompany(c.certificado, c.empresa), c.esperado) << c.certificado << " / " << c.empresa;
    }
}

}  // namespace
}  // namespace talvane
