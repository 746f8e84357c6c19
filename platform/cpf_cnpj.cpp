/*
 * Computes and checks the modulo 11 digits of CPF and CNPJ numbers, and masks, normalizes and
 * compares them. Validation drops only the mask characters, so anything else unexpected makes it
 * fail, while formatting and normalizing drop whatever is not an ASCII letter or digit. The
 * functions keep no state and report bad input through their result, as an empty text, false or
 * the text unchanged.
 */
#include "platform/cpf_cnpj.h"

namespace talvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// 0 when the remainder of the weighted sum by 11 is 0 or 1, else 11 minus it.
char Mod11Digit(int sum) {
    int r = sum % 11;
    return static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
}

std::string Unmasked(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '.' && c != '-' && c != '/' && c != ' ') {
            out += c;
        }
    }
    return out;
}

std::string LettersAndDigits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (IsDigit(c) || IsUpper(c) || (c >= 'a' && c <= 'z')) {
            out += c;
        }
    }
    return out;
}

// Needs a non-empty text, since front() is undefined otherwise; the callers check the length
// first. Repeated digits must be refused apart because they can satisfy the arithmetic: for nine
// 1s the sums are 54 and 65, both with remainder 10, giving check digits 11.
bool AllSame(std::string_view s) { return s.find_first_not_of(s.front()) == std::string_view::npos; }

// chars must hold at least as many characters as the mask has zeros, as k is not checked.
std::string Masked(std::string_view chars, std::string_view mask) {
    std::string out;
    std::size_t k = 0;
    for (char m : mask) {
        out += m == '0' ? chars[k++] : m;
    }
    return out;
}

}  // namespace

std::string CpfCheckDigits(std::string_view first9) {
    if (first9.size() != 9) {
        return {};
    }
    for (char c : first9) {
        if (!IsDigit(c)) {
            return {};
        }
    }
    // Weights 10..2, then 11..2 with the first check digit; "sum x 10 mod 11, ten as zero" is the
    // same digit as the CNPJ remainder rule.
    std::string digits(first9);
    for (int round = 0; round < 2; ++round) {
        int sum = 0;
        // The length plus one starts the weights at 10 in the first round and 11 in the second,
        // once the first digit is appended. For 123456789 the sums are 210 and 255, with
        // remainders 1 and 2, giving "09".
        int weight = static_cast<int>(digits.size()) + 1;
        for (char c : digits) {
            sum += (c - '0') * weight--;
        }
        digits += Mod11Digit(sum);
    }
    return digits.substr(9);
}

std::string CnpjCheckDigits(std::string_view first12) {
    if (first12.size() != 12) {
        return {};
    }
    for (char c : first12) {
        if (!IsDigit(c) && !IsUpper(c)) {
            return {};
        }
    }
    std::string chars(first12);
    for (int round = 0; round < 2; ++round) {
        int sum = 0;
        // Weights 2..9 from the right, repeating.
        int weight = 2;
        for (std::size_t i = chars.size(); i-- > 0;) {
            // Letters go through the same subtraction as digits: "A" is 65 - 48 = 17.
            sum += (chars[i] - '0') * weight;
            weight = weight == 9 ? 2 : weight + 1;
        }
        chars += Mod11Digit(sum);
    }
    return chars.substr(12);
}

bool ValidateCpf(std::string_view cpf) {
    std::string d = Unmasked(cpf);
    // The length comes first, so that AllSame never sees an empty text.
    if (d.size() != 11 || AllSame(d)) {
        return false;
    }
    std::string check = CpfCheckDigits(std::string_view(d).substr(0, 9));
    return !check.empty() && d.compare(9, 2, check) == 0;
}

bool ValidateCnpj(std::string_view cnpj) {
    std::string d = Unmasked(cnpj);
    if (d.size() != 14 || AllSame(d) || !IsDigit(d[12]) || !IsDigit(d[13])) {
        return false;
    }
    // A lower-case letter makes this empty and the number invalid; NormalizeCpfCnpj raises the
    // case beforehand if that is wanted.
    std::string check = CnpjCheckDigits(std::string_view(d).substr(0, 12));
    return !check.empty() && d.compare(12, 2, check) == 0;
}

// Only the count is checked, not the check digits, so a wrong number is masked too.
std::string FormatCpf(std::string_view cpf) {
    std::string c = LettersAndDigits(cpf);
    return c.size() == 11 ? Masked(c, "000.000.000-00") : std::string(cpf);
}

std::string FormatCnpj(std::string_view cnpj) {
    std::string c = LettersAndDigits(cnpj);
    return c.size() == 14 ? Masked(c, "00.000.000/0000-00") : std::string(cnpj);
}

std::string FormatCpfCnpj(std::string_view document) {
    std::size_t n = LettersAndDigits(document).size();
    if (n == 11) {
        return FormatCpf(document);
    }
    if (n == 14) {
        return FormatCnpj(document);
    }
    return std::string(document);
}

std::string NormalizeCpfCnpj(std::string_view document) {
    std::string c = LettersAndDigits(document);
    for (char& ch : c) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return c;
}

// "DPS12AB" gives "12AB"; a text with no digit gives an empty result.
std::string NationalIdBody(std::string_view id) {
    std::size_t first = 0;
    while (first < id.size() && !IsDigit(id[first])) {
        ++first;
    }
    return LettersAndDigits(id.substr(first));
}

CertificateForCompany CheckCertificateForCompany(std::string_view certificateCnpj, std::string_view companyCnpj) {
    const std::string certificado = NormalizeCpfCnpj(certificateCnpj);
    // Judged before the company, so a certificate without a CNPJ gives NoCnpj even when the
    // company's text is bad as well. Only the length is tested, not the check digits.
    if (certificado.size() != 14) {
        return CertificateForCompany::NoCnpj;
    }
    const std::string empresa = NormalizeCpfCnpj(companyCnpj);
    if (empresa.size() != 14 || certificado.compare(0, 8, empresa, 0, 8) != 0) {
        return CertificateForCompany::OtherCompany;
    }
    return CertificateForCompany::Accepted;
}

}  // namespace talvane
