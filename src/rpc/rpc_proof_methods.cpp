// "check_tx_proof" and "check_reserve_proof": the proofs a wallet made,
// checked against this node's chain (and pool, for a transaction proof).
#include <algorithm>
#include <unordered_map>

#include "common/string_tools.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "http/json_rpc.h"
#include "rpc/handler_support.h"
#include "rpc/proof_checks.h"
#include "rpc/rpc_server.h"

namespace cn {

using JsonRpc::JsonRpcError;
using namespace rpc_errors;

bool RpcServer::on_check_tx_proof(const COMMAND_RPC_CHECK_TX_PROOF::request& req,
                                  COMMAND_RPC_CHECK_TX_PROOF::response& res) {
  crypto::Hash txid;
  if (!hashFromHex(req.tx_id, txid)) throw JsonRpcError(kWrongParameters, "Failed to parse txid");
  AccountPublicAddress address;
  if (!m_core.getCurrency().parseAddress(req.dest_address, address)) {
    throw JsonRpcError(kWrongParameters, "Failed to parse address " + req.dest_address + ".");
  }
  crypto::PublicKey derivationPoint;
  crypto::Signature signature;
  switch (parseTransactionProof(req.signature, derivationPoint, signature)) {
    case ProofTextError::none: break;
    case ProofTextError::header: throw JsonRpcError(kWrongParameters, "Signature header check error");
    default: throw JsonRpcError(kWrongParameters, "Signature decoding error");
  }

  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  m_core.getTransactions({txid}, found, missed, true);
  if (found.size() != 1) {
    throw JsonRpcError(kWrongParameters, "transaction wasn't found. Hash = " + req.tx_id + ".");
  }
  const Transaction& transaction = found.front();
  crypto::PublicKey transactionKey = findExtraPublicKey(transaction.extra);
  if (transactionKey == crypto::PublicKey{}) throw JsonRpcError(kInternalError, "Tx pubkey was not found");

  res.signature_valid = crypto::verify_transaction_proof(txid, transactionKey, address.m_view_public_key,
                                                         derivationPoint, signature);
  if (res.signature_valid) {
    if (!findReceivedOutputs(transaction, derivationPoint, address, res.outputs, res.received_amount)) {
      throw JsonRpcError(kInternalError, "Failed to generate key derivation");
    }
    crypto::Hash blockId;
    uint32_t blockHeight = 0;
    if (m_core.getBlockContainingTransaction(txid, blockId, blockHeight)) {
      // The network may not have been seen past this block yet.
      uint32_t observed = m_p2p.getObservedHeight();
      res.confirmations = observed > blockHeight ? observed - blockHeight : 0;
    }
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_check_reserve_proof(const COMMAND_RPC_CHECK_RESERVE_PROOF::request& req,
                                       COMMAND_RPC_CHECK_RESERVE_PROOF::response& res) {
  AccountPublicAddress address;
  if (!m_core.getCurrency().parseAddress(req.address, address)) {
    throw JsonRpcError(kWrongParameters, "Failed to parse address " + req.address + ".");
  }
  ReserveProof proof;
  switch (parseReserveProof(req.signature, proof)) {
    case ProofTextError::none: break;
    case ProofTextError::header: throw JsonRpcError(kInternalError, "Signature header check error");
    case ProofTextError::decoding: throw JsonRpcError(kInternalError, "Signature decoding error");
    case ProofTextError::hex: throw JsonRpcError(kInternalError, "Proof decoding error");
    case ProofTextError::binary: throw JsonRpcError(kInternalError, "BinaryArray decoding error");
  }
  // A wallet lists each of its outputs once. Copies of one entry, each
  // signed anew, would otherwise cost a full check apiece (tens of
  // thousands fit in one request, seconds on the network thread) while
  // adding nothing: such a proof is not good, decided before any check.
  std::vector<crypto::KeyImage> images;
  images.reserve(proof.proofs.size());
  for (const ReserveProofEntry& entry : proof.proofs) images.push_back(entry.key_image);
  std::sort(images.begin(), images.end());
  if (std::adjacent_find(images.begin(), images.end()) != images.end()) {
    res.good = false;
    return true;
  }
  const crypto::Hash messageHash = reserveProofMessageHash(req.message, address, proof);

  // Each transaction once: the core hands out a copy per id asked for, and
  // a proof may name one large transaction in every entry. Sorted, not
  // hashed, since the ids are the sender's to choose.
  std::vector<crypto::Hash> ids;
  ids.reserve(proof.proofs.size());
  for (const ReserveProofEntry& entry : proof.proofs) ids.push_back(entry.txid);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  m_core.getTransactions(ids, found, missed, false);
  // By id, not by position: a missed id shifts the positions of the rest.
  std::unordered_map<crypto::Hash, const Transaction*> byId;
  for (const Transaction& transaction : found) byId.emplace(getObjectHash(transaction), &transaction);

  res.total = 0;
  res.spent = 0;
  for (const ReserveProofEntry& entry : proof.proofs) {
    auto transaction = byId.find(entry.txid);
    if (transaction == byId.end()) {
      throw JsonRpcError(kWrongParameters, "transaction wasn't found. Hash = " + common::podToHex(entry.txid) + ".");
    }
    uint64_t amount = 0;
    switch (checkReserveEntry(entry, *transaction->second, messageHash, address, amount)) {
      case ReserveEntryOutcome::owned:
        res.total += amount;
        if (m_core.isKeyImageSpent(entry.key_image)) res.spent += amount;
        break;
      case ReserveEntryOutcome::notOwned: break;
      case ReserveEntryOutcome::badSignature: res.good = false; return true;
      case ReserveEntryOutcome::indexOutOfBounds: throw JsonRpcError(kInternalError, "index_in_tx is out of bound");
      case ReserveEntryOutcome::derivationFailed:
        throw JsonRpcError(kInternalError, "Failed to generate key derivation");
    }
  }
  res.good = crypto::verify_signature(messageHash, address.m_spend_public_key, proof.signature);
  return true;
}

}  // namespace cn
