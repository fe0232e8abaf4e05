// What one diagnostics connection remembers between its requests: the POST
// whose payload is still arriving, with its sizes and the bytes so far, and
// the query and error text of the last request. Owned by the connection's
// thread alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorv::tarvane::diagnostics {

struct HttpRequestState {
  // Once both sizes are known: the payload bytes received so far and one zero
  // after them. It grows with what arrives, up to the Content-Length.
  std::vector<uint8_t> payload;
  uint32_t received = 0;
  uint32_t contentLength = 0;
  uint32_t decodedSize = 0;
  bool postPending = false;
  bool decodedSizeSeen = false;
  bool contentLengthSeen = false;
  std::string query;
  std::string errorText;
  bool startMarkerSeen = false;
  int64_t lastChunkTimeMs = 0;
  // Set by the "shutdown" route: the process ends once its answer went out.
  bool shutdownAfterReply = false;
  // A POST refused at its headers: when its payload ("$@$", at most `limit`
  // bytes, "$@$") follows, the connection drops it instead of reading it as
  // the next request (DropRefusedPayload).
  struct RefusedPayload {
    bool pending = false;  // what follows is still to be looked at
    bool started = false;  // its opening marker has been dropped
    uint32_t dropped = 0;  // payload bytes dropped so far
    uint32_t limit = 0;
  } refusedPayload;
};

}  // namespace qorv::tarvane::diagnostics
