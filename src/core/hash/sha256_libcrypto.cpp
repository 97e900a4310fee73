// SHA-256 over libcrypto's one-shot digest.
#include "core/hash/sha256.h"

#include <openssl/evp.h>

namespace quib::hash {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest out{};
  unsigned int size = 0;
  // EVP_Digest with SHA-256 on memory cannot fail short of memory exhaustion; the digest is then
  // left zero, which no challenge check accepts.
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

}  // namespace quib::hash
