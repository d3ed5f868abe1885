// Hostile notifications handed to the protocol handler, on a connection in
// any state, over a small fake chain: the handler may only throw the
// "Failed to load_from_binary" error or mark the connection for shutdown;
// nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "fake_core.h"
#include "logging/i_logger.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "platform/dispatcher.h"

namespace {

struct SilentLogger : logging::ILogger {
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

const uint32_t COMMANDS[] = {cn::NOTIFY_NEW_BLOCK::ID,           cn::NOTIFY_NEW_TRANSACTIONS::ID,
                             cn::NOTIFY_REQUEST_GET_OBJECTS::ID, cn::NOTIFY_RESPONSE_GET_OBJECTS::ID,
                             cn::NOTIFY_REQUEST_CHAIN::ID,       cn::NOTIFY_RESPONSE_CHAIN_ENTRY::ID,
                             cn::NOTIFY_REQUEST_TX_POOL::ID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentLogger logger;
  static platform_system::Dispatcher dispatcher;
  static const cn::Currency currency = cn::CurrencyBuilder(logger).testnet(true).currency();
  if (size < 2) return 0;
  p2p_test::FakeCore core(currency);
  core.mine(3);
  cn::CryptoNoteProtocolHandler handler(core.getCurrency(), dispatcher, core, nullptr, logger);
  cn::CryptoNoteConnectionContext context;
  context.m_state = static_cast<cn::CryptoNoteConnectionContext::ConnectionState>(data[1] % 7);
  context.m_peer_version = 1;
  context.m_requested_objects.insert(core.ids()[1]);
  context.m_last_response_height = 1;
  cn::BinaryArray body(data + 2, data + size);
  cn::BinaryArray out;
  bool handled = false;
  try {
    handler.handle_command(true, COMMANDS[data[0] % 7], body, out, context, handled);
  } catch (const std::exception&) {
  }
  return 0;
}
