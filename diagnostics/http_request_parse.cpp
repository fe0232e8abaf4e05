#include "diagnostics/http_request_parse.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time_source.hpp"
#include "diagnostics/request_support.hpp"

namespace qorv::tarvane::diagnostics {
namespace {

// Opens and closes a POST's payload.
constexpr std::string_view kMarker = "$@$";
constexpr const char* kOnlyGetOrPost = "Only GET or POST with valid arguments is supported";

int64_t NowMs() { return qorv::tarvane6::utils::GetTimeSourceNow() / 1'000'000; }

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) tokens.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// The second blank-separated token as a decimal count (what follows its digits
// is ignored; none reads as 0), held at the largest u32.
uint32_t HeaderValue(std::string_view line) {
  const std::vector<std::string_view> tokens = Tokens(line);
  if (tokens.size() < 2) return 0;
  const std::string token(tokens[1]);
  const unsigned long long value = std::strtoull(token.c_str(), nullptr, 10);
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// The method of the request line that opens `text`: the first blank-separated
// word of its first line, when that line holds a blank; else empty.
std::string_view RequestMethod(std::string_view text) {
  const std::string_view firstLine = text.substr(0, text.find('\n'));
  if (firstLine.find(' ') == std::string_view::npos) return "";
  const std::vector<std::string_view> tokens = Tokens(firstLine);
  return tokens.empty() ? "" : tokens[0];
}

// Where the payload lies in one chunk of a POST: `text` is the chunk up to a
// NUL, `size` its whole length. Until its opening marker has been seen the
// payload has not begun, and what comes before that marker is skipped; from
// there it runs to the closing marker, or to the end of the chunk.
struct PayloadSpan {
  bool started = false;   // the opening marker was seen, in this chunk or before
  bool complete = false;  // the closing marker is in this chunk
  size_t begin = 0;       // the payload's bytes in the chunk: [begin, end)
  size_t end = 0;
  size_t next = 0;  // the first byte after the closing marker; `size` when there is none
};

PayloadSpan LocatePayload(std::string_view text, size_t size, bool startMarkerSeen) {
  PayloadSpan span{.started = startMarkerSeen, .end = size, .next = size};
  if (!startMarkerSeen) {
    const size_t opening = text.find(kMarker);
    if (opening == std::string_view::npos) return span;
    span.started = true;
    span.begin = opening + kMarker.size();
  }
  if (const size_t closing = text.find(kMarker, span.begin); closing != std::string_view::npos) {
    span.complete = true;
    span.end = closing;
    span.next = closing + kMarker.size();
  }
  return span;
}

std::string_view UpToNul(std::string_view data) { return data.substr(0, strnlen(data.data(), data.size())); }

std::string SizeMismatch(int64_t length, int64_t total, uint32_t contentLength) {
  return "Payload size (" + std::to_string(length) + ") or content size (" + std::to_string(total) +
         ") header does not match expected size (" + std::to_string(contentLength) + ")";
}

}  // namespace

void ResetRequestState(HttpRequestState& state) {
  state.postPending = false;
  state.contentLengthSeen = false;
  state.decodedSizeSeen = false;
  state.received = 0;
  state.startMarkerSeen = false;
}

namespace {

// A POST whose sizes do not fit: the error reply. Its payload is dropped as an
// accepted POST's would be taken: what of it the chunk that brought the sizes
// holds already, the rest by the connection (DropRefusedPayload).
void RefuseAtHeaders(HttpRequestState& state, std::string_view text, size_t size, std::string message,
                     HttpParseOutcome& outcome) {
  state.errorText = std::move(message);
  outcome.error = true;
  HttpRequestState::RefusedPayload& refused = state.refusedPayload;
  refused = {.pending = true, .limit = state.contentLength};
  const PayloadSpan span = LocatePayload(text, size, false);
  if (!span.started) return;
  refused.started = true;
  refused.dropped = static_cast<uint32_t>(span.end - span.begin);
  if (span.complete || refused.dropped > refused.limit) refused = {};
}

// Over the chunk `text` (up to a NUL) of `size` bytes.
void ParseHeaders(std::string_view text, size_t size, HttpRequestState& state, HttpParseOutcome& outcome) {
  for (const std::string_view line : Lines(text)) {
    if (line.find("Content-Length") != std::string_view::npos) {
      state.contentLength = HeaderValue(line);
      state.contentLengthSeen = true;
    }
    if (line.find("X-Decoded-Size") != std::string_view::npos) {
      state.decodedSize = HeaderValue(line);
      state.decodedSizeSeen = true;
    }
  }
  if (state.contentLengthSeen && state.contentLength > kMaxContentLength) {
    RefuseAtHeaders(state, text, size, SizeMismatch(0, 0, state.contentLength), outcome);
    return;
  }
  if (!(state.contentLengthSeen && state.decodedSizeSeen)) {
    outcome.moreData = true;
    return;
  }
  if (state.contentLength < state.decodedSize) {
    RefuseAtHeaders(state, text, size, "Decoded size cannot be greater than content size", outcome);
    return;
  }
  // Only what arrives is held, never the announced size at once.
  std::vector<uint8_t>(1, 0).swap(state.payload);
}

HttpParseOutcome ParseChunk(const char* data, int length, HttpRequestState& state) {
  HttpParseOutcome outcome;
  const std::string_view chunk(data, static_cast<size_t>(length));
  const std::string_view text(data, strnlen(data, static_cast<size_t>(length)));  // up to a NUL
  const std::string_view method = RequestMethod(text);

  if (method == "GET" || (method == "POST" && !state.postPending)) {
    const std::vector<std::string_view> first = Tokens(text.substr(0, text.find('\n')));
    std::string_view url = first.size() > 1 ? first[1] : "";
    std::string_view query;
    if (const size_t mark = url.find('?'); mark != std::string_view::npos) {
      query = url.substr(mark + 1);
      query = query.substr(0, query.find('?'));
    }
    state.query = UrlDecode(query);
    if (method == "POST") {
      state.postPending = true;
      state.lastChunkTimeMs = NowMs();
    } else if (state.postPending) {
      outcome.error = true;  // the pending POST is abandoned
      return outcome;
    }
  } else if (!state.postPending) {
    state.errorText = kOnlyGetOrPost;
    outcome.error = true;
    return outcome;
  }

  if (!(state.contentLengthSeen && state.decodedSizeSeen)) {
    if (!state.postPending) return outcome;  // a complete GET
    ParseHeaders(text, chunk.size(), state, outcome);
  }
  if (!state.postPending || !state.contentLengthSeen || !state.decodedSizeSeen || outcome.error) return outcome;
  outcome.moreData = false;

  const int64_t now = NowMs();
  if (now - state.lastChunkTimeMs > kStaleChunkMs) {
    state.postPending = false;
    state.errorText = "Request is stale. Please try again";
    outcome.error = true;
    return outcome;
  }
  state.lastChunkTimeMs = now;

  const PayloadSpan span = LocatePayload(text, chunk.size(), state.startMarkerSeen);
  if (!span.started) {
    outcome.moreData = true;
    return outcome;
  }
  state.startMarkerSeen = true;
  const int64_t payload = static_cast<int64_t>(span.end - span.begin);
  if (state.received + payload > state.contentLength || state.payload.empty()) {
    state.errorText = SizeMismatch(payload, state.received + payload, state.contentLength);
    outcome.error = true;
    return outcome;
  }
  // Grown as a vector grows, but never past the announced size and the zero.
  const size_t needed = state.payload.size() + static_cast<size_t>(payload);
  if (needed > state.payload.capacity()) {
    state.payload.reserve(std::min(std::max(needed, 2 * state.payload.capacity()), size_t{state.contentLength} + 1));
  }
  // Before the buffer's closing zero.
  state.payload.insert(state.payload.end() - 1, chunk.begin() + static_cast<ptrdiff_t>(span.begin),
                       chunk.begin() + static_cast<ptrdiff_t>(span.end));
  state.received += static_cast<uint32_t>(payload);
  outcome.postComplete = span.complete;
  outcome.moreData = !span.complete;
  return outcome;
}

}  // namespace

HttpParseOutcome ParseHttp(const char* data, int length, HttpRequestState& state) {
  HttpParseOutcome outcome = ParseChunk(data, length, state);
  if (outcome.error || outcome.postComplete) ResetRequestState(state);
  // An abandoned POST's bytes are read by nobody: the buffer is given back.
  if (outcome.error) std::vector<uint8_t>().swap(state.payload);
  return outcome;
}

namespace {

// How many bytes at the end of `data` may begin a marker that more bytes complete.
size_t PartialMarkerAtEnd(std::string_view data) {
  for (size_t n = std::min(data.size(), kMarker.size() - 1); n > 0; --n) {
    if (data.substr(data.size() - n) == kMarker.substr(0, n)) return n;
  }
  return 0;
}

enum class Opening { kRequest, kUndecided, kOther };

// Whether `data` opens with a request as a chunk's method is read (a GET or a
// POST line), may still do so once more bytes come, or does not.
Opening OpeningOf(std::string_view data) {
  const std::string_view method = RequestMethod(data);
  if (method == "GET" || method == "POST") return Opening::kRequest;
  const bool mayGrow = std::string_view("GET ").starts_with(data) || std::string_view("POST ").starts_with(data);
  return mayGrow ? Opening::kUndecided : Opening::kOther;
}

}  // namespace

bool DropRefusedPayload(std::string& pending, HttpRequestState::RefusedPayload& refused) {
  while (!refused.started) {
    switch (OpeningOf(pending)) {
      case Opening::kRequest:
        refused = {};  // no payload (or no more of it): this is the next request
        return true;
      case Opening::kUndecided:
        return false;
      case Opening::kOther:
        break;
    }
    // Before the opening marker, what comes is skipped as an accepted POST
    // skips it; line by line, so that a request line after it stays one.
    const PayloadSpan opening = LocatePayload(UpToNul(pending), pending.size(), false);
    const size_t lineEnd = pending.find('\n');
    if (opening.started && (lineEnd == std::string::npos || opening.begin <= lineEnd)) {
      pending.erase(0, opening.begin);
      refused.started = true;
    } else if (lineEnd != std::string::npos) {
      pending.erase(0, lineEnd + 1);
    } else {
      pending.erase(0, pending.size() - PartialMarkerAtEnd(pending));  // a marker the next read may complete stays
      return false;
    }
  }
  const PayloadSpan span = LocatePayload(UpToNul(pending), pending.size(), true);
  const size_t payload = span.complete ? span.end : pending.size() - PartialMarkerAtEnd(pending);
  const uint32_t room = refused.limit - refused.dropped;
  if (payload > room) {
    pending.erase(0, room);  // longer than it was announced: what follows is read as requests
    refused = {};
    return true;
  }
  if (!span.complete) {
    pending.erase(0, payload);
    refused.dropped += static_cast<uint32_t>(payload);
    return false;
  }
  pending.erase(0, span.next);
  refused = {};
  return true;
}

}  // namespace qorv::tarvane::diagnostics
