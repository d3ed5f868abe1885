// The commands that show or use the wallet's keys: export_keys, save_keys,
// balance_proof, get_tx_proof, sign_message, verify_signature and
// create_integrated.
#include <iostream>
#include <algorithm>
#include <cstring>

#include "common/base58.h"
#include "common/string_tools.h"
#include "console_wallet/morvantis_wallet.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"

namespace cn {

namespace {

const char kKeysAdvice[] =
    "MorvantisVwallet is an open-source, client-side, free wallet which allow you to send and receive qova "
    "instantly on the blockchain. You are  in control of your funds & your keys. When you generate a new wallet, "
    "login, send, receive or deposit $qova everything happens locally. Your seed is never transmitted, received or "
    "stored. That's why its imperative to write, print or save your seed somewhere safe. The backup of keys is your "
    "responsibility. If you lose your seed, your account can not be recovered. The Morvantis Team doesn't take any "
    "responsibility for lost funds due to nonexistent/missing/lost private keys.";

const char kBackupSuffix[] = "_morvantis_backup.txt";
// Must equal the length of the extension, because save_keys cuts the file name by this count and
// does not compare the text.
constexpr size_t kWalletExtensionLength = 7;  // ".wallet"

}  // namespace

// A mnemonic encodes the spend key alone, so it can restore the wallet only if the view key
// follows from the spend key. This derives the view key again and compares it with the stored one;
// on a mismatch it returns an empty string and sets deterministic to false. Callers test the flag
// before they show the text.
std::string morvantis_wallet::deterministic_mnemonic(const AccountKeys& keys, bool& deterministic) {
  crypto::SecretKey derivedView;
  crypto::PublicKey derivedViewPublic;
  deriveViewKeysFromSpendKey(keys.m_spend_secret_key, derivedView, derivedViewPublic);
  deterministic = derivedView == keys.m_view_secret_key;
  // The derived view key is secret too, so the local copy is overwritten as soon as the comparison
  // is done.
  derivedView = crypto::SecretKey{};
  return deterministic ? spend_key_mnemonic(keys.m_spend_secret_key) : std::string();
}

bool morvantis_wallet::export_keys(const Arguments&) {
  AccountKeys keys;
  m_wallet->accountKeys(keys);
  // The advice goes through the logger while the keys below go to std::cout; moving the keys into
  // a logger call would put them in the log.
  m_logger(logging::INFO, logging::BRIGHT_GREEN) << "\n" << kKeysAdvice << "\n\n";

  // Asked for by the user, so shown; but only here, never in the log.
  std::cout << "Private spend key: " << common::podToHex(keys.m_spend_secret_key) << "\n"
            << "Private view key: " << common::podToHex(keys.m_view_secret_key) << std::endl;
  bool deterministic = false;
  std::string mnemonic = deterministic_mnemonic(keys, deterministic);
  if (deterministic) std::cout << "Mnemonic seed: " << mnemonic << "\n" << std::endl;
  // Text and keys are overwritten after the last output that reads them. For a wallet without a
  // mnemonic the string is empty and the fill does nothing.
  std::fill(mnemonic.begin(), mnemonic.end(), '\0');
  keys.clear();
  return true;
}

bool morvantis_wallet::save_keys(const Arguments& args) {
  if (!args.empty()) {
    m_logger(logging::ERROR, logging::DEFAULT) << "Usage: \"export_keys\"";
    return false;
  }
  // "alice.wallet" has 12 characters and becomes "alice", so the backup is
  // "alice_morvantis_backup.txt". A name shorter than 7 characters is kept whole, since the
  // subtraction would wrap around.
  const std::string cutPath = m_wallet_file.size() >= kWalletExtensionLength
                                  ? m_wallet_file.substr(0, m_wallet_file.size() - kWalletExtensionLength)
                                  : m_wallet_file;
  const std::string backupFile = cutPath + kBackupSuffix;

  AccountKeys keys;
  m_wallet->accountKeys(keys);
  std::string content = "\t\tMorvantis Keys Backup\n\n";
  content += "Wallet file name: " + cutPath + "\n";
  content += "Private spend key: " + common::podToHex(keys.m_spend_secret_key) + "\n";
  content += "Private view key: " + common::podToHex(keys.m_view_secret_key) + "\n";
  bool deterministic = false;
  std::string mnemonic = deterministic_mnemonic(keys, deterministic);
  if (deterministic) content += "Mnemonic seed: " + mnemonic + "\n";
  // By now content holds the keys as text, so the binary copies can go before the file is written.
  keys.clear();

  std::string reason;
  const bool saved = common::saveStringToFile(backupFile, content, true, reason);
  // Both texts are overwritten before the result is examined, so the failure path does it as well
  // as the success path.
  std::fill(content.begin(), content.end(), '\0');
  std::fill(mnemonic.begin(), mnemonic.end(), '\0');
  if (!saved) {
    error_stream() << "failed to save the wallet keys to \"" << backupFile << "\": " << reason;
    return false;
  }
  m_logger(logging::INFO, logging::BRIGHT_GREEN) << "Wallet keys have been saved to the current folder where "
                                                 << "\"morvantiswallet\"" << " is located as \"" << cutPath
                                                 << kBackupSuffix << "\".";
  return true;
}

bool morvantis_wallet::balance_proof(const Arguments& args) {
  if (args.size() != 1 && args.size() != 2) {
    error_stream() << "Usage: get_reserve_proof (all|<amount>) [<message>]";
    return false;
  }
  uint64_t amount = 0;
  // "all" takes the available balance, without the pending part that the balance command lists as
  // locked. Other text has to parse as an amount.
  if (args[0] == "all") {
    amount = m_wallet->actualBalance();
  } else if (!m_currency.parseAmount(args[0], amount)) {
    error_stream() << "amount is wrong: " << args[0];
    return false;
  }
  try {
    // An omitted message is passed on as empty text, so both forms of the command share one call.
    const std::string message = args.size() == 2 ? args[1] : std::string();
    const std::string proof = m_wallet->makeReserveProof(amount, message);
    // The name uses the argument as typed: "all" gives "reserve_proof_all_qova.txt", and a second
    // proof for the same text goes to the same name.
    const std::string fileName = "reserve_proof_" + args[0] + "_qova.txt";
    std::string reason;
    if (!common::saveStringToFile(fileName, proof, false, reason)) {
      error_stream() << "failed to save the reserve proof to " << fileName << ": " << reason;
      return false;
    }
    message_writer() << "signature file saved to: " << fileName;
  } catch (const std::exception& e) {
    error_stream() << e.what();
    return false;
  }
  return true;
}

bool morvantis_wallet::get_tx_proof(const Arguments& args) {
  if (args.size() != 2 && args.size() != 3) {
    error_stream() << "Usage: get_tx_proof <txid> <dest_address> [<txkey>]";
    return false;
  }
  crypto::Hash transactionHash;
  if (!hashFromHex(args[0], transactionHash)) {
    error_stream() << "Failed to parse txid";
    return false;
  }
  AccountPublicAddress address;
  if (!m_currency.parseAddress(args[1], address)) {
    error_stream() << "Failed to parse address " << args[1];
    return false;
  }

  // The wallet's own key is looked up first because both branches depend on it: a key given by the
  // user is compared with it, and without a given key it is the one used.
  crypto::SecretKey storedKey{};
  const bool haveStoredKey = m_wallet->findTxSecretKey(transactionHash, storedKey);
  crypto::SecretKey key{};
  if (args.size() == 3) {
    size_t size = 0;
    // The hex text must fill the key exactly, two digits for each byte. The size test refuses a
    // shorter text, which would otherwise leave a partly filled key.
    if (!common::tryFromHex(args[2], &key, sizeof(key), size) || size != sizeof(key)) {
      error_stream() << "failed to parse tx_key";
      return false;
    }
    // Two different keys for one transaction are refused rather than one being preferred. If the
    // wallet has none, the given key goes to makeTxProof without a comparison.
    if (haveStoredKey && key != storedKey) {
      error_stream() << "Tx secret key was found for the given txid, but you've also provided another tx secret key "
                        "which doesn't match the found one.";
      return false;
    }
  } else {
    if (!haveStoredKey) {
      error_stream() << "Tx secret key wasn't found in the wallet file. Provide it as the optional third parameter if "
                        "you have it elsewhere.";
      return false;
    }
    key = storedKey;
  }

  std::string proof;
  const bool made = m_wallet->makeTxProof(transactionHash, address, key, proof);
  // Both copies are overwritten before the result is tested, so a failed proof does not skip it.
  key = crypto::SecretKey{};
  storedKey = crypto::SecretKey{};
  if (!made) {
    error_stream() << "failed to make the transaction proof";
    return false;
  }
  message_writer() << "Signature: " << proof;
  return true;
}

bool morvantis_wallet::sign_message(const Arguments& args) {
  if (args.empty()) {
    error_stream() << "Use: sign_message <message>";
    return false;
  }
  AccountKeys keys;
  m_wallet->accountKeys(keys);
  crypto::Hash hash;
  // The signature covers this hash and not the text itself. verify_signature must hash its first
  // argument in the same way, or existing signatures stop matching.
  crypto::fast_hash(args[0].data(), args[0].size(), hash);
  crypto::Signature signature;
  crypto::generate_signature(hash, keys.m_account_address.m_spend_public_key, keys.m_spend_secret_key, signature);
  // The secret key is not needed once the signature exists, so it is cleared before the output.
  keys.clear();
  // The raw signature bytes are written in Base58 behind the marker "Sig", which verify_signature
  // strips before decoding. The two commands must agree on marker and encoding.
  message_writer() << "Sig" << common::base58Encode(std::string(reinterpret_cast<const char*>(&signature),
                                                                sizeof(signature)));
  return true;
}

bool morvantis_wallet::verify_signature(const Arguments& args) {
  if (args.size() != 3) {
    error_stream() << "Use: verify_signature <message> <address> <signature>";
    return false;
  }
  const std::string& signatureText = args[2];
  // Comparing from position 0 is valid even for an empty text, and a text shorter than the marker
  // compares unequal. So substr(3) below starts within the string or at its end.
  if (signatureText.compare(0, 3, "Sig") != 0 || signatureText.size() < 3) {
    error_stream() << "Invalid signature prefix";
    return false;
  }
  crypto::Hash hash;
  crypto::fast_hash(args[0].data(), args[0].size(), hash);

  // The && chain that follows depends on its order. The signature must decode to enough bytes and
  // the address must decode before the comma expression copies the bytes into signature and checks
  // them; an earlier copy could read past the end of decoded.
  std::string decoded;
  crypto::Signature signature;
  uint64_t prefix = 0;
  AccountPublicAddress address;
  // Only keys that decoded from a well-formed address ever reach the check.
  const bool valid = common::base58Decode(signatureText.substr(3), decoded) && decoded.size() >= sizeof(signature) &&
                     decodeAccountAddress(prefix, address, args[1]) &&
                     (std::memcpy(&signature, decoded.data(), sizeof(signature)),
                      crypto::verify_signature(hash, address.m_spend_public_key, signature));
  // A malformed signature body or address prints "Invalid" too, just like a signature that does
  // not match.
  message_writer() << (valid ? "Valid" : "Invalid");
  // A check that fails is a failure, so a script can tell the two apart.
  return valid;
}

bool morvantis_wallet::create_integrated(const Arguments& args) {
  if (args.empty()) {
    error_stream() << "Please enter a payment ID";
    return false;
  }
  const std::string& paymentId = args[0];
  // all_of is true for an empty text, so the length test below is what refuses an empty ID.
  const bool lowerHex = std::all_of(paymentId.begin(), paymentId.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // Upper-case digits are refused because the characters themselves, not the bytes they stand for,
  // go into the address. "AB" and "ab" would give different addresses for the same ID.
  if (paymentId.size() != 64 || !lowerHex) {
    error_stream() << "Invalid payment ID";
    return false;
  }
  uint64_t prefix = 0;
  AccountPublicAddress address;
  // The integrated address is built from this wallet's own address, decoded here to get at its
  // public keys.
  if (!decodeAccountAddress(prefix, address, m_wallet->address())) {
    m_logger(logging::ERROR, logging::BRIGHT_RED) << "Failed to parse account address from string";
    return false;
  }
  BinaryArray keys;
  toBinaryArray(address, keys);
  // The encoded data is the 64 characters of the ID followed by the binary form of the address,
  // under the currency's usual address prefix. A decoder relies on this order and on the fixed
  // length of the ID to separate the two.
  const std::string integrated = common::base58EncodeAddress(
      m_currency.addressBase58Prefix(), paymentId + std::string(keys.begin(), keys.end()));
  std::cout << "\nIntegrated address: " << integrated << "\n" << std::endl;
  return true;
}

}  // namespace cn
