// How one request chunk of a diagnostics connection is parsed against the
// connection's state: the request line of a GET or a POST, the POST's size
// headers ("Content-Length", "X-Decoded-Size") and its payload between "$@$"
// markers, which may span several chunks.
#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/http_request_state.hpp"

namespace qorv::tarvane::diagnostics {

// The largest POST payload that is taken.
inline constexpr uint32_t kMaxContentLength = 16u << 20;
// A POST chunk later than this after the previous one is refused.
inline constexpr int64_t kStaleChunkMs = 10000;

// Resets a connection's POST: nothing pending, no sizes seen, nothing received.
// The payload, its sizes, the query and the error text stay.
void ResetRequestState(HttpRequestState& state);

// What one request chunk came to: at most one of these is set; none for a
// complete GET (its query is then the state's query).
struct HttpParseOutcome {
  bool moreData = false;      // a POST whose headers or payload are still to come: no answer yet
  bool error = false;         // answered with the state's error text
  bool postComplete = false;  // a POST whose payload is in the state's buffer (`received` bytes of it)
};

// Parses one request chunk (`length` bytes, NUL-terminated) against the
// connection's state: a GET's or a POST's request line, a POST's size headers
// and payload, possibly over several chunks. A chunk that ends its request (an
// error or a completed POST) leaves the state reset for the next one; the
// sizes, the query and the error text stay for the answer, and so does a
// completed POST's payload (an abandoned one's is given back). A POST refused
// at its headers marks its payload to be dropped (refusedPayload), and takes
// what of it the refusing chunk already holds.
HttpParseOutcome ParseHttp(const char* data, int length, HttpRequestState& state);

// Drops from the front of `pending` (the bytes a connection received after a
// POST refused at its headers) what belongs to that POST's payload, as an
// accepted POST would take it: what comes before the opening marker is
// skipped, and the payload runs to its closing marker, but never further than
// the announced size. A GET or POST line before the opening marker is the next
// request, and the payload never came. False while more bytes are needed to
// tell or to finish; true once the refused POST is behind (`refused` cleared).
bool DropRefusedPayload(std::string& pending, HttpRequestState::RefusedPayload& refused);

}  // namespace qorv::tarvane::diagnostics
