// What the RPC server and the console ask of the relay protocol: how many
// peers are synchronised, the highest chain height seen on the network, and
// whether this node has caught up. Every operation may be called from any
// thread; observers are told outside every lock, on the thread that made the
// change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cn {

class IProtocolObserver {
 public:
  virtual void connectedPeersChanged(size_t count) { (void)count; }
  virtual void observedHeightChanged(uint32_t height) { (void)height; }
  virtual void chainSynchronized(uint32_t height) { (void)height; }

 protected:
  ~IProtocolObserver() = default;
};

class ICryptoNoteProtocolQuery {
 public:
  // False when the observer is registered already / was not registered.
  virtual bool addObserver(IProtocolObserver* observer) = 0;
  virtual bool removeObserver(IProtocolObserver* observer) = 0;
  virtual uint32_t getObservedHeight() const = 0;
  // Connections whose handshake passed, not TCP connections.
  virtual size_t getPeerCount() const = 0;
  virtual bool isSynchronized() const = 0;

 protected:
  ~ICryptoNoteProtocolQuery() = default;
};

}  // namespace cn
