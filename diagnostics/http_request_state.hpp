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
  std::vector<uint8_t> payload;  // Content-Length bytes once both sizes are known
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
};

}  // namespace qorv::tarvane::diagnostics
