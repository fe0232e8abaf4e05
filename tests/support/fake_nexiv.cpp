// A stand-in for the adapter's command-line tool in the tool route's tests,
// installed as "nexiv" into a temporary tool directory. It writes its argument
// vector (argv[1] on, each ended by a NUL byte) to "args" and its process id to
// "pid" beside itself, then acts on the arguments it knows, in order:
//   out:<hex>     writes those bytes to standard output
//   err:<hex>     writes those bytes to standard error
//   fill:<n>      writes n bytes of 'a'..'z' in turn to standard output
//   sleep:<ms>    sleeps
//   exit:<code>   the exit status (default 0)
// Any other argument is only recorded.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) bytes += static_cast<char>(std::stoul(hex.substr(at, 2), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string directory = self.substr(0, self.rfind('/') + 1);
  {
    std::ofstream args(directory + "args", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\0';
    std::ofstream(directory + "pid", std::ios::trunc) << getpid() << '\n';
  }
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* prefix) { return arg.substr(std::string(prefix).size()); };
    if (arg.rfind("out:", 0) == 0) {
      WriteAll(STDOUT_FILENO, FromHex(value("out:")));
    } else if (arg.rfind("err:", 0) == 0) {
      WriteAll(STDERR_FILENO, FromHex(value("err:")));
    } else if (arg.rfind("fill:", 0) == 0) {
      std::string bytes(std::stoul(value("fill:")), 'a');
      for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>('a' + at % 26);
      WriteAll(STDOUT_FILENO, bytes);
    } else if (arg.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value("sleep:"))));
    } else if (arg.rfind("exit:", 0) == 0) {
      code = std::atoi(value("exit:").c_str());
    }
  }
  return code;
}
