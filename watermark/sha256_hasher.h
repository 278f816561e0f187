#pragma once
// Streaming SHA-256 through OpenSSL's EVP interface.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace watermark {

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void Update(std::span<const unsigned char> data);
    void Update(const std::string& text);
    // The digest as 64 lower-case hexadecimal characters; the hasher is spent afterwards.
    std::string FinalHex();

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
};

}  // namespace watermark
