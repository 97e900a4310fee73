// SHA-256 over the system's Cryptography API: Next Generation (the Windows build).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "core/hash/sha256.h"

namespace quib::hash {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest out{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // The system's own SHA-256 provider fails only short of memory; the digest is then left zero,
  // which no challenge check accepts.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, 1u << 30));
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done)),
                        chunk, 0) >= 0;
    done += chunk;
  }
  ok = ok && BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0) >= 0;
  if (!ok) out = {};
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return out;
}

}  // namespace quib::hash
