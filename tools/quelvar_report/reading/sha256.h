#pragma once
// SHA-256, by OpenSSL's libcrypto, as the accounts keep it: of a carrier's
// file, of the tariffs and directory a month was closed with, of a close.
#include <string>
#include <string_view>

#include "platform/status.h"

struct evp_md_ctx_st;

namespace quelvar::report {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    // 64 lower-case hex digits of what was added; '' when libcrypto failed.
    std::string hex();

private:
    evp_md_ctx_st* context_;
};

std::string sha256Hex(std::string_view bytes);
// Of a file's bytes, read a piece at a time.
Status fileSha256(const std::string& path, std::string& hex);

}  // namespace quelvar::report
