// qova_network_identity: prints a fresh 16-byte network id and a key pair for
// signing peer statistics requests. Only the id and the public key go into
// the tree; whoever is to query nodes keeps the secret key offline.
#include <iostream>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/random.h"

int main() {
  uint8_t networkId[16];
  {
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    crypto::fill_random_bytes(sizeof(networkId), networkId);
  }
  crypto::PublicKey publicKey;
  crypto::SecretKey secretKey;
  crypto::generate_key_pair(publicKey, secretKey);

  std::cout << "network id:                " << common::toHex(networkId, sizeof(networkId)) << "\n"
            << "statistics public key:     " << common::podToHex(publicKey) << "\n"
            << "statistics secret key:     " << common::toHex(&secretKey, sizeof(secretKey)) << "\n"
            << "Keep the secret key offline; it is never part of the tree." << std::endl;
  secretKey = crypto::SecretKey{};
  return 0;
}
