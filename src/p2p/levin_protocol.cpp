/*
 * Turns messages into framed bytes on a connection and back. Reading goes from readHeader, which
 * checks the signature, to readBody, which fills the frame; readFrame joins the two with a size
 * check between them. Sending goes through headerOf, which derives the header fields from the
 * message kind, then writeMessage and writeAll. The channel does not lock, so two fibers must not
 * write, or read, one connection at the same time.
 */
#include "p2p/levin_protocol.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cn {

namespace {

// The first slice of a body; later slices double, so a buffer is never more
// than twice what has arrived.
constexpr uint64_t FIRST_BODY_SLICE = 64 * 1024;
// A body up to this size is written with its header in one piece; a larger
// one from where it lies, this much at a time, so that the writer's progress
// can be seen and nothing large is copied.
constexpr size_t WRITE_SLICE = 1024 * 1024;

// Shifting byte by byte gives the same wire order on any host and needs no alignment, which
// matters because the header puts 32-bit fields at offsets 17, 21, 25 and 29. The 32-bit value
// 0x01020304 becomes 04 03 02 01.
template <typename T>
void putLittleEndian(uint8_t* out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

template <typename T>
T getLittleEndian(const uint8_t* in) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
  return static_cast<T>(value);
}

}  // namespace

// The caller provides LEVIN_HEADER_SIZE bytes. The offsets are those decode uses, so a change to
// one must be made in both.
void LevinHeader::encode(uint8_t* out) const {
  putLittleEndian(out, signature);
  putLittleEndian(out + 8, bodySize);
  out[16] = returnExpected;
  putLittleEndian(out + 17, command);
  putLittleEndian(out + 21, static_cast<uint32_t>(returnCode));
  putLittleEndian(out + 25, flags);
  putLittleEndian(out + 29, version);
}

LevinHeader LevinHeader::decode(const uint8_t* in) {
  LevinHeader header;
  header.signature = getLittleEndian<uint64_t>(in);
  header.bodySize = getLittleEndian<uint64_t>(in + 8);
  header.returnExpected = in[16];
  header.command = getLittleEndian<uint32_t>(in + 17);
  header.returnCode = static_cast<int32_t>(getLittleEndian<uint32_t>(in + 21));
  header.flags = getLittleEndian<uint32_t>(in + 25);
  header.version = getLittleEndian<uint32_t>(in + 29);
  return header;
}

// A read may return fewer bytes than asked, so it repeats until size is reached; a count of 0
// means the stream ended. arrived is added to, not reset, and so also counts the bytes of a body
// that breaks off.
bool LevinChannel::readExact(uint8_t* buffer, size_t size, uint64_t* arrived) {
  size_t received = 0;
  while (received < size) {
    size_t count = m_connection.read(buffer + received, size - received);
    if (count == 0) {
      return false;
    }
    received += count;
    if (arrived != nullptr) {
      *arrived += count;
    }
  }
  return true;
}

bool LevinChannel::readHeader(LevinHeader& header) {
  uint8_t bytes[LEVIN_HEADER_SIZE];
  if (!readExact(bytes, sizeof(bytes))) {
    return false;
  }
  header = LevinHeader::decode(bytes);
  if (header.signature != LEVIN_FRAME_SIGNATURE) {
    throw std::runtime_error("Levin signature mismatch");
  }
  return true;
}

// Sets no limit of its own: a caller that uses readHeader directly must check bodySize first.
bool LevinChannel::readBody(const LevinHeader& header, LevinFrame& frame, uint64_t* arrived) {
  frame.body.clear();
  uint64_t received = 0;
  while (received < header.bodySize) {
    // A 300 KiB body is read in slices of 64, 64, 128 and 44 KiB; the min trims the last one so
    // that the next frame's bytes stay in the stream.
    uint64_t slice = std::min(header.bodySize - received, std::max(FIRST_BODY_SLICE, received));
    frame.body.resize(static_cast<size_t>(received + slice));
    if (!readExact(frame.body.data() + received, static_cast<size_t>(slice), arrived)) {
      frame.body.clear();
      return false;
    }
    received += slice;
  }

  frame.command = header.command;
  frame.isNotify = header.returnExpected == 0;
  frame.isResponse = (header.flags & LEVIN_FLAG_RESPONSE) != 0;
  frame.returnCode = header.returnCode;
  return true;
}

bool LevinChannel::readFrame(LevinFrame& frame, uint64_t maxBodySize) {
  LevinHeader header;
  if (!readHeader(header)) {
    return false;
  }
  // maxBodySize can lower the general limit but not raise it. After this throw the body is still
  // unread, so the stream no longer stands at a frame header.
  if (header.bodySize > std::min(maxBodySize, LEVIN_MAX_BODY_SIZE)) {
    throw std::runtime_error("Levin packet size is too big");
  }
  return readBody(header, frame);
}

void LevinChannel::writeAll(const uint8_t* data, size_t size, const WriteProgress& wrote) {
  size_t written = 0;
  while (written < size) {
    size_t count = m_connection.write(data + written, size - written);
    // Without this check a write that takes nothing would repeat forever.
    if (count == 0) {
      throw std::runtime_error("LevinChannel::writeMessage, the connection took no bytes");
    }
    written += count;
    if (wrote) {
      wrote(count);
    }
  }
}

void LevinChannel::writeMessage(const LevinHeader& header, const BinaryArray& body, const WriteProgress& wrote) {
  // A body of exactly WRITE_SLICE still goes out in one piece. One of 2.5 MiB is written as the
  // header, then 1, 1 and 0.5 MiB.
  if (body.size() <= WRITE_SLICE) {
    // Header and body in one segment.
    BinaryArray buffer(LEVIN_HEADER_SIZE + body.size());
    header.encode(buffer.data());
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (!body.empty()) {
      std::memcpy(buffer.data() + LEVIN_HEADER_SIZE, body.data(), body.size());
    }
    writeAll(buffer.data(), buffer.size(), wrote);
    return;
  }
  uint8_t head[LEVIN_HEADER_SIZE];
  header.encode(head);
  writeAll(head, sizeof(head), wrote);
  for (size_t offset = 0; offset < body.size(); offset += WRITE_SLICE) {
    writeAll(body.data() + offset, std::min(WRITE_SLICE, body.size() - offset), wrote);
  }
}

namespace {

// A reply keeps returnExpected at 0, as a notification does, so the response flag alone tells them
// apart. returnCode is used for replies only.
LevinHeader headerOf(OutgoingMessage::Kind kind, uint32_t command, size_t bodySize, int32_t returnCode) {
  LevinHeader header;
  header.bodySize = bodySize;
  header.command = command;
  if (kind == OutgoingMessage::Reply) {
    header.returnCode = returnCode;
    header.flags = LEVIN_FLAG_RESPONSE;
  } else {
    header.returnExpected = kind == OutgoingMessage::Request ? 1 : 0;
    header.flags = LEVIN_FLAG_REQUEST;
  }
  return header;
}

}  // namespace

void LevinChannel::sendFrame(uint32_t command, const BinaryArray& body, bool returnExpected) {
  OutgoingMessage::Kind kind = returnExpected ? OutgoingMessage::Request : OutgoingMessage::Notify;
  writeMessage(headerOf(kind, command, body.size(), 0), body, WriteProgress());
}

void LevinChannel::sendReply(uint32_t command, const BinaryArray& body, int32_t returnCode) {
  writeMessage(headerOf(OutgoingMessage::Reply, command, body.size(), returnCode), body, WriteProgress());
}

void LevinChannel::send(const OutgoingMessage& message, const WriteProgress& wrote) {
  writeMessage(headerOf(message.kind, message.command, message.body.size(), message.returnCode), message.body,
               wrote);
}

std::string loadFailureText(uint32_t command) {
  return "Failed to load_from_binary in command " + std::to_string(command);
}

}  // namespace cn
