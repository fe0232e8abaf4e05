/*
 * Turns the text of an HTTP request into the values and files that the diagnostics routes work
 * with. A query goes through SplitQuery into a ParamMap, from which the typed getters read; a POST
 * body is decoded inside its own buffer. An upload name becomes a path in ResolveUploadPath, whose
 * empty string for a refusal can go straight to ReadUploadFile, which answers it with nothing. The
 * upload path is made from the environment at each use, except in GetUploadDirectory, which keeps
 * its first result.
 */
#include "diagnostics/request_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qorv::tarvane::diagnostics {
namespace {

// The 0 for a non-digit looks like a real digit to the caller: UrlDecode turns "%4G" into the byte
// 0x40.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The pieces are views into text, which must outlive them. There is one piece more than there are
// separators, so empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// The -1 also covers the padding sign, blanks and line breaks, so the decoder stops at the first
// of them.
int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Without a slash the name cannot leave the directory it is appended to. Two dots in a row are
// refused anywhere, as in "a..b"; a lone "." passes here and is turned down by ResolveUploadPath,
// where lstat shows a directory.
bool IsUploadName(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Modes 0700 and 0755 pass, 0775 does not: another user who can write here could replace entries.
bool IsPrivateDirectory(std::string path) {
  // Without its trailing slash: with one, lstat would follow a link and judge
  // the directory it points at.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// A percent sign with fewer than two characters after it is copied, so "50%" stays as it is.
// Decoded bytes are not looked at again: "%2B" gives a plus, not a blank.
std::string UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

ParamMap SplitQuery(std::string_view query) {
  ParamMap params;
  if (query.empty()) return params;
  for (const std::string_view piece : Split(query, '&')) {
    // The parts are the non-empty runs between the equals signs: "name=" is
    // one part, as is "=value".
    std::vector<std::string_view> parts = Split(piece, '=');
    std::erase_if(parts, [](std::string_view part) { return part.empty(); });
    if (parts.size() == 2) params[std::string(parts[0])] = std::string(parts[1]);
  }
  return params;
}

int32_t ReadInt32(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  int64_t value = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    digits = true;
    value = value * 10 + (text[at] - '0');
    // Leaves before a long run of digits can overflow the int64. The limit is one above INT32_MAX
    // because 2147483648 is needed as the magnitude of INT32_MIN; without a minus sign it is
    // refused after the loop.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (!digits) return 0;
  value = negative ? -value : value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int32_t>(value);
}

int32_t GetIntParam(const ParamMap& params, const std::string& key, int32_t fallback) {
  const auto found = params.find(key);
  if (found == params.end()) return fallback;
  return ReadInt32(found->second);
}

// The fallback stands for an absent key only: "1" and "yes" are false whatever it is.
bool GetBoolParam(const ParamMap& params, const std::string& key, bool fallback) {
  const auto found = params.find(key);
  if (found == params.end()) return fallback;
  std::string_view text = found->second;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  static constexpr std::string_view kTrue = "true";
  if (text.size() < kTrue.size()) return false;
  for (size_t i = 0; i < kTrue.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// Each character adds six bits, and a byte is taken off once eight are held. In "TWFu" the first
// two values, 19 and 22, make 1238 in 12 bits; its top eight are 77, 'M', and four bits wait for
// the next character. Bits left at the end are dropped.
void DecodeBase64InPlace(uint8_t* buffer, uint32_t& length) {
  if (buffer == nullptr) {
    length = 0;
    return;
  }
  uint32_t out = 0;
  uint32_t bits = 0;
  int pending = 0;  // bits held in `bits`
  for (uint32_t in = 0; in < length; ++in) {
    const int value = Base64Value(buffer[in]);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      buffer[out++] = static_cast<uint8_t>((bits >> pending) & 0xFF);  // out < in: never ahead of the input
    }
  }
  for (uint32_t i = out; i < length; ++i) buffer[i] = 0;
  length = out;
}

uint8_t* DecodePostPayload(HttpRequestState& state) {
  if (state.payload.empty()) return nullptr;
  // Cut to the bytes really held, so the decoder stays inside the buffer. The payload keeps its
  // size afterwards, and only contentLength tells how much of it counts; a second call would
  // decode the decoded bytes again.
  uint32_t length = std::min<uint32_t>(state.contentLength, static_cast<uint32_t>(state.payload.size()));
  DecodeBase64InPlace(state.payload.data(), length);
  state.contentLength = length;
  return state.payload.data();
}

std::string UploadDirectoryPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tarvane-uploads-" + std::to_string(geteuid()) + "/";
}

// The initialiser runs once, even when threads arrive together, so a later change of TMPDIR
// reaches ResolveUploadPath but not this result.
const std::string& GetUploadDirectory() {
  static const std::string directory = [] {
    std::string path = UploadDirectoryPath();
    mkdir(path.c_str(), 0700);  // an existing one is checked at each use
    return path;
  }();
  return directory;
}

std::string ResolveUploadPath(std::string_view file) {
  if (!IsUploadName(file)) return "";
  // Made afresh: the connection threads that resolve uploads are not joined at
  // unload, so they read none of the statics the unload destroys.
  const std::string directory = UploadDirectoryPath();
  mkdir(directory.c_str(), 0700);  // an existing one is checked below
  if (!IsPrivateDirectory(directory)) return "";
  std::string path = directory + std::string(file);
  struct stat info {};
  // A missing entry passes, so a returned path does not promise that the file exists.
  if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "";
  return path;
}

std::optional<std::vector<uint8_t>> ReadUploadFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // O_NOFOLLOW checks for a link again at the moment of opening, because the entry can change
  // after ResolveUploadPath looked at it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::vector<uint8_t>> bytes;
  // fstat judges the very file that was opened, and the size is checked before the buffer is
  // allocated.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxUploadBytes) {
    std::vector<uint8_t> data(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t got = read(fd, data.data() + done, data.size() - done);
      // A signal or a short read only means another round; a file that has shrunk meanwhile ends
      // the loop with 0, and the result is cut to what was read.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    data.resize(done);
    bytes = std::move(data);
  }
  close(fd);
  return bytes;
}

}  // namespace qorv::tarvane::diagnostics
