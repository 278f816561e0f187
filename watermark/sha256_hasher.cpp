/*
 * Feeds bytes piece by piece into one libcrypto digest context and renders the result as hex text.
 * The constructor readies the context, both Update overloads add to it in call order, and FinalHex
 * closes it. A failed set-up, update or finalisation surfaces as a FileError.
 */
#include "watermark/sha256_hasher.h"

#include "watermark/file_error.h"

#include <openssl/evp.h>

namespace watermark {
namespace {

struct DigestFree {
    void operator()(EVP_MD* digest) const noexcept { EVP_MD_free(digest); }
};

}  // namespace

void Sha256Hasher::ContextFree::operator()(evp_md_ctx_st* context) const noexcept
{
    EVP_MD_CTX_free(context);
}

Sha256Hasher::Sha256Hasher() : m_context(EVP_MD_CTX_new())
{
    // The context takes its own reference to the fetched digest, so this one can be released when
    // the constructor returns.
    const std::unique_ptr<EVP_MD, DigestFree> digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!m_context || !digest || EVP_DigestInit_ex(m_context.get(), digest.get(), nullptr) != 1)
        throw FileError("SHA-256 is not available from libcrypto");
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::span<const unsigned char> data)
{
    if (EVP_DigestUpdate(m_context.get(), data.data(), data.size()) != 1)
        throw FileError("SHA-256 update failed");
}

void Sha256Hasher::Update(const std::string& text)
{
    Update(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::string Sha256Hasher::FinalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        throw FileError("SHA-256 finalisation failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0xa7 gives index 10, then 7, hence "a7".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace watermark
