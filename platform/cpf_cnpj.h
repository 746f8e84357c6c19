// Check digits and display masks of the Brazilian registration numbers: CPF (people, 11 digits) and
// CNPJ (companies, 14 characters). A CNPJ's first twelve characters may also be capital letters, each
// worth its character code minus 48, as the national registry allows; its check digits are digits.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

// The two check digits of the first 9 CPF digits / the first 12 CNPJ characters; empty when the
// text is not that long or holds other characters.
std::string CpfCheckDigits(std::string_view first9);
std::string CnpjCheckDigits(std::string_view first12);

// The text with its mask characters (".", "-", "/" and blanks) dropped must be exactly 11 digits /
// 14 CNPJ characters (letters in upper case), not all the same, with the right check digits.
bool ValidateCpf(std::string_view cpf);
bool ValidateCnpj(std::string_view cnpj);

// "000.000.000-00" and "00.000.000/0000-00" over the letters and digits of the text; a text that
// does not have exactly 11 / 14 of them is returned unchanged.
std::string FormatCpf(std::string_view cpf);
std::string FormatCnpj(std::string_view cnpj);
// By the count of letters and digits: 11 gives the CPF mask, 14 the CNPJ one, others unchanged.
std::string FormatCpfCnpj(std::string_view document);

// The registration as documents carry it: the ASCII letters and digits of the text, letters in upper
// case (the registry issues upper-case letters only, so a lower-case one is the same letter).
std::string NormalizeCpfCnpj(std::string_view document);

// The body of a national identifier (a DPS or NFS-e Id, an event Id): its letters and digits from the
// first digit on, so the prefix ("DPS", "NFS", "PRE", ...) is dropped and the letters of an
// alphanumeric CNPJ inside are kept.
std::string NationalIdBody(std::string_view id);

// Whether a certificate may sign for a company. The national environment accepts any e-CNPJ of the
// same company, the head office's or a branch's: the CNPJ roots (first 8 characters) must agree.
enum class CertificateForCompany {
    Accepted,
    NoCnpj,        // the certificate holds no CNPJ (an e-CPF, or another kind)
    OtherCompany,  // another root, or the company's text is not a CNPJ
};
// `certificateCnpj` as read from the certificate (empty, a CPF or a CNPJ); both texts may carry masks
// and lower-case letters.
CertificateForCompany CheckCertificateForCompany(std::string_view certificateCnpj, std::string_view companyCnpj);

}  // namespace talvane
