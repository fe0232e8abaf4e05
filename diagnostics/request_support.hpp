// What the diagnostics requests are made of: the URL-decoded query and its
// parameters, typed parameter lookups, the Base64 payload of a POST and the
// names of uploaded files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/http_request_state.hpp"

namespace qorv::tarvane::diagnostics {

using ParamMap = std::map<std::string, std::string>;

// "+" becomes a blank, "%" and two more characters the byte of those two hex
// digits (any other character counts as 0); everything else stays.
std::string UrlDecode(std::string_view text);
// Pieces between "&" whose non-empty runs between "=" signs are exactly a name
// and a value; a later name replaces an earlier one. Every other piece is
// ignored: "name=" and "=value" give one part, "a=b=c" three.
ParamMap SplitQuery(std::string_view query);

// An optional '-' and decimal digits as an int32 (what follows is ignored); no
// digit or an overflow gives 0.
int32_t ReadInt32(std::string_view text);
// Absent: the default. Otherwise the value read by ReadInt32.
int32_t GetIntParam(const ParamMap& params, const std::string& key, int32_t fallback);
// Absent: the default. Otherwise whether the value, lower-cased and after
// leading blanks, starts with "true".
bool GetBoolParam(const ParamMap& params, const std::string& key, bool fallback);

// Standard Base64 decoded over itself: the input ends at its first byte outside
// the alphabet; the bytes after the output, up to the old length, become 0 and
// the length becomes the decoded count.
void DecodeBase64InPlace(uint8_t* buffer, uint32_t& length);

// A completed POST's payload decoded from Base64 in place over its content
// length, which becomes the decoded count: the payload buffer (null without one).
uint8_t* DecodePostPayload(HttpRequestState& state);

// The largest upload file that is read.
inline constexpr size_t kMaxUploadBytes = 16u << 20;
// Where uploaded files are looked for: (TMPDIR when set and absolute, else
// /tmp) + "/tarvane-uploads-<uid>/", created with mode 0700 on first use.
// Fixed for the process at its first call; ends with '/'.
const std::string& GetUploadDirectory();
// The same path, made from the environment at each call; creates nothing.
std::string UploadDirectoryPath();
// The path of the upload of that name in the directory UploadDirectoryPath
// names now (created with mode 0700 when missing), or empty for "no file": the name must
// be 1 to 128 characters of [A-Za-z0-9._-] and not "..", the directory must be
// the process user's and writable by nobody else, and the entry, if there is
// one, must be a regular file (not a link).
std::string ResolveUploadPath(std::string_view file);
// The file's bytes (not following a link, a regular file of at most
// kMaxUploadBytes); nothing when it cannot be read so.
std::optional<std::vector<uint8_t>> ReadUploadFile(const std::string& path);

}  // namespace qorv::tarvane::diagnostics
