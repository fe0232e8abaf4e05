// The bytes a diagnostics connection receives, split at arbitrary points into
// reads: gathered into requests the way the connection's thread does, each
// request parsed against the connection's state (a GET, or a POST whose
// payload spans several chunks), a completed POST's payload decoded as the
// POST routes decode it. No socket and no route: the parser alone. Each
// byte is handed on once, or dropped as the payload of a POST refused at its
// headers; until a POST is pending or refused, the same stream read as the
// connection reads it whole gives the same requests.
//
// Input: the stream's bytes from the front; the read sizes are taken from the
// back (one byte each: 1-255, or 255 and one more byte for a long read).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/http_request_parse.hpp"
#include "diagnostics/request_support.hpp"
#include "diagnostics/tcp_server.hpp"
#include "fuzz/fuzz_transport.hpp"  // the routes' objects link a transport; nothing of it runs

namespace {

using qorv::tarvane::diagnostics::DecodePostPayload;
using qorv::tarvane::diagnostics::HttpParseOutcome;
using qorv::tarvane::diagnostics::HttpRequestState;
using qorv::tarvane::diagnostics::kMaxContentLength;
using qorv::tarvane::diagnostics::ParseHttp;
using qorv::tarvane::networking::NextRequest;
using qorv::tarvane::networking::TakeRequest;
using qorv::tarvane::networking::TCPServer;

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

bool EndsHeaderBlock(std::string_view request) {
  return request.ends_with("\n\n") || request.ends_with("\n\r\n");
}

// The request line's first blank-separated token (blanks may come first).
std::string_view Method(std::string_view request) {
  const std::string_view line = request.substr(0, request.find('\n'));
  const size_t start = std::min(line.find_first_not_of(' '), line.size());
  return line.substr(start, line.find(' ', start) - start);
}

// What a connection made of the stream until its first POST went pending:
// the lengths of the requests it handed on (they follow each other from the
// stream's start) and whether it ended.
struct Connection {
  std::vector<size_t> headerRequests;
  bool postSeen = false;
  bool ended = false;
  bool tlsLike = false;  // a request began with a TLS record's first byte
};

// A completed POST's payload as the POST routes take it: decoded from Base64
// in place, the rest of the buffer zeroed; then given back, as after the answer.
void TakePayload(HttpRequestState& state) {
  const size_t before = std::min<size_t>(state.contentLength, state.payload.size());
  uint8_t* decoded = DecodePostPayload(state);
  Require((decoded == nullptr) == state.payload.empty());
  if (decoded != nullptr) {
    Require(state.contentLength <= before && state.contentLength <= before * 3 / 4 + 2);
    for (size_t i = state.contentLength; i < before; ++i) Require(decoded[i] == 0);
  }
  std::vector<uint8_t>().swap(state.payload);
}

void Hand(const std::string& request, HttpRequestState& state, Connection& connection) {
  const bool wasPending = state.postPending;
  const uint32_t receivedBefore = state.received;
  Require(!request.empty());
  if (!wasPending) {
    // A request that is no continuation is exactly one whole header block.
    Require(request.size() <= TCPServer::kMaxHeaderBlock && EndsHeaderBlock(request));
    if (!connection.postSeen) connection.headerRequests.push_back(request.size());
    if (request[0] == '\x16') connection.tlsLike = true;
  }
  const HttpParseOutcome outcome = ParseHttp(request.c_str(), static_cast<int>(request.size()), state);
  Require(int{outcome.moreData} + int{outcome.error} + int{outcome.postComplete} <= 1);
  Require(state.payload.size() <= size_t{kMaxContentLength} + 1);  // the payload and its closing zero
  if (outcome.error || outcome.postComplete) {
    // The request ended: the connection is ready for a new one.
    Require(!state.postPending && !state.contentLengthSeen && !state.decodedSizeSeen && state.received == 0 &&
            !state.startMarkerSeen);
  } else {
    Require(state.received >= receivedBefore || !wasPending);
    Require(state.received <= state.payload.size() && state.received <= state.contentLength);
    Require(outcome.moreData == state.postPending);  // a complete GET leaves nothing pending
  }
  if (outcome.error) Require(!state.errorText.empty() || wasPending);
  if (outcome.postComplete) {
    Require(wasPending || Method(request) == "POST");
    Require(state.decodedSize <= state.contentLength);
    TakePayload(state);
  }
  // From here on the parser's state decides how the stream is cut.
  if (state.postPending || state.refusedPayload.pending) connection.postSeen = true;
}

// Feeds the reads one after the other; the state outlives every request of the stream.
Connection Feed(const std::vector<std::string_view>& reads) {
  Connection connection;
  HttpRequestState state;
  std::string pending, request;
  size_t received = 0, handed = 0, dropped = 0;
  for (const std::string_view read : reads) {
    pending.append(read);
    received += read.size();
    for (;;) {
      const bool wasPending = state.postPending;
      const bool wasRefused = state.refusedPayload.pending;
      const size_t before = pending.size();
      const NextRequest next = TakeRequest(pending, state, request);
      const size_t droppedNow = before - pending.size() - request.size();
      Require(droppedNow == 0 || wasRefused);  // only a refused POST's payload is dropped
      dropped += droppedNow;
      if (next == NextRequest::kEnd) {
        Require(!wasPending);
        connection.ended = true;
        return connection;
      }
      if (next == NextRequest::kWait) {
        Require(request.empty() && (wasPending ? pending.empty() : pending.size() < TCPServer::kMaxHeaderBlock));
        break;
      }
      handed += request.size();
      Hand(request, state, connection);
    }
    Require(handed + dropped + pending.size() == received);  // every byte handed on or dropped once, in order
  }
  return connection;
}

// The gathering alone, as it goes while no POST is pending: the first `limit`
// requests of the stream and whether the connection ended before them.
Connection Gather(const std::vector<std::string_view>& reads, size_t limit) {
  Connection connection;
  HttpRequestState idle;  // nothing pending, nothing refused
  std::string pending, request;
  for (const std::string_view read : reads) {
    pending.append(read);
    while (connection.headerRequests.size() < limit) {
      const NextRequest next = TakeRequest(pending, idle, request);
      if (next == NextRequest::kEnd) {
        connection.ended = true;
        return connection;
      }
      if (next == NextRequest::kWait) break;
      connection.headerRequests.push_back(request.size());
    }
  }
  return connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reads are views of the stream, the input's front; each read's size is
  // taken from the input's back.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> split;
  size_t streamed = 0, back = size;
  const auto fromBack = [&]() -> size_t { return back > streamed ? data[--back] : 0; };
  while (streamed < back) {
    size_t length = fromBack();
    if (length == 255) length += size_t{15} * fromBack();
    length = std::min(std::max<size_t>(length, 1), back - streamed);
    if (length == 0) break;
    split.push_back(input.substr(streamed, length));
    streamed += length;
  }
  const std::string_view stream = input.substr(0, streamed);
  const Connection connection = Feed(split);

  // The same stream in reads as large as the connection takes: until a POST is
  // pending, the split does not change which requests are handed on, nor
  // whether the connection ends. (A TLS record header is told apart only once
  // its 6 bytes are there: one cut short by a read, with a blank line in its
  // length bytes, is taken as a request. That can happen wherever a request
  // starts.)
  if ((!stream.empty() && stream[0] == '\x16') || connection.tlsLike) return 0;
  std::vector<std::string_view> whole;
  for (size_t at = 0; at < stream.size(); at += TCPServer::kReceiveCapacity) {
    whole.push_back(stream.substr(at, TCPServer::kReceiveCapacity));
  }
  const size_t limit = connection.postSeen ? connection.headerRequests.size() : SIZE_MAX;
  const Connection reference = Gather(whole, limit);
  Require(reference.headerRequests == connection.headerRequests);
  if (!connection.postSeen) Require(reference.ended == connection.ended);
  return 0;
}
