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

// A POST whose sizes do not fit: the error reply, and the payload that may
// follow its headers is dropped by the connection.
void RefuseAtHeaders(HttpRequestState& state, std::string text, HttpParseOutcome& outcome) {
  state.errorText = std::move(text);
  outcome.error = true;
  state.refusedPayload = {.pending = true, .limit = state.contentLength};
}

void ParseHeaders(const std::vector<std::string_view>& lines, HttpRequestState& state, HttpParseOutcome& outcome) {
  for (const std::string_view line : lines) {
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
    RefuseAtHeaders(state, SizeMismatch(0, 0, state.contentLength), outcome);
    return;
  }
  if (!(state.contentLengthSeen && state.decodedSizeSeen)) {
    outcome.moreData = true;
    return;
  }
  if (state.contentLength < state.decodedSize) {
    RefuseAtHeaders(state, "Decoded size cannot be greater than content size", outcome);
    return;
  }
  // Only what arrives is held, never the announced size at once.
  std::vector<uint8_t>(1, 0).swap(state.payload);
}

HttpParseOutcome ParseChunk(const char* data, int length, HttpRequestState& state) {
  HttpParseOutcome outcome;
  const std::string_view chunk(data, static_cast<size_t>(length));
  const std::string_view text(data, strnlen(data, static_cast<size_t>(length)));  // up to a NUL
  const std::string_view firstLine = text.substr(0, text.find('\n'));
  const std::vector<std::string_view> first = Tokens(firstLine);
  const std::string_view method = firstLine.find(' ') != std::string_view::npos && !first.empty() ? first[0] : "";

  if (method == "GET" || (method == "POST" && !state.postPending)) {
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
    ParseHeaders(Lines(text), state, outcome);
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

  const size_t marker = text.find(kPayloadMarker);
  size_t begin = 0;
  size_t end = chunk.size();
  bool complete = false;
  if (marker == std::string_view::npos) {
    if (!state.startMarkerSeen) {
      outcome.moreData = true;
      return outcome;
    }
  } else if (!state.startMarkerSeen) {
    begin = marker + kPayloadMarker.size();
    state.startMarkerSeen = true;
    if (const size_t closing = text.find(kPayloadMarker, begin); closing != std::string_view::npos) {
      end = closing;
      complete = true;
    }
  } else {
    end = marker;
    complete = true;
  }
  const int64_t payload = static_cast<int64_t>(end) - static_cast<int64_t>(begin);
  if (payload < 0 || state.received + payload > state.contentLength || state.payload.empty()) {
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
  state.payload.insert(state.payload.end() - 1, chunk.begin() + static_cast<ptrdiff_t>(begin),
                       chunk.begin() + static_cast<ptrdiff_t>(end));
  state.received += static_cast<uint32_t>(payload);
  outcome.postComplete = complete;
  outcome.moreData = !complete;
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

}  // namespace qorv::tarvane::diagnostics
