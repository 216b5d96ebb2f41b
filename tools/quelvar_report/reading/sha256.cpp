#include "quelvar_report/reading/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace quelvar::report {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::add(std::string_view bytes) {
    if (context_ && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!context_ || EVP_DigestFinal_ex(context_, digest, &size) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int at = 0; at < size; ++at) {
        text += digits[digest[at] >> 4];
        text += digits[digest[at] & 15];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

Status fileSha256(const std::string& path, std::string& hex) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return Status::error(Status::Code::notFound, "read", path, "cannot be opened");
    Sha256 hash;
    char buffer[1 << 16];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) hash.add(std::string_view(buffer, read));
    if (std::ferror(file.get())) return Status::error(Status::Code::failed, "read", path, "read error");
    hex = hash.hex();
    if (hex.empty()) return Status::error(Status::Code::failed, "read", path, "SHA-256 is not available");
    return {};
}

}  // namespace quelvar::report
