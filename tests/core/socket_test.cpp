// The library's TCP sends against a real peer on 127.0.0.1: a send that waits
// for room goes on as long as the peer takes bytes, and gives up on one that
// takes none for the stall time.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/os/socket.hpp"
#include "tests/support/tcp_client.hpp"

namespace {

namespace os = qorv::tarvane::os;
using qorv::tarvane::testing::FreeLocalPort;
using qorv::tarvane::testing::TcpClient;
using Clock = std::chrono::steady_clock;

constexpr size_t kBytes = 1 << 20;  // far more than the small buffers on both sides hold
constexpr size_t kStep = 4096;      // what the reader takes at a time

TEST(SendAll, GoesOnWhileThePeerReadsAndGivesUpOnOneThatStalls) {
  const int port = FreeLocalPort();
  ASSERT_NE(port, 0);
  const int listener = os::CreateStreamSocket();
  ASSERT_NE(listener, os::kNoSocket);
  ASSERT_TRUE(os::BindAnyAddress(listener, port));
  ASSERT_TRUE(os::Listen(listener, 5));
  const std::string data(kBytes, 'x');
  // The slow reader pauses 50 ms between its 256 reads, so the whole takes
  // more than two stall times while no pause comes near one, also when the
  // machine keeps the reader from the CPU for a while. The reader that stalls
  // takes 4 KiB once; its shorter stall time only shortens the test.
  struct Case {
    bool reads;
    int stallMs;
  };
  for (const Case c : {Case{true, 5000}, Case{false, 1000}}) {
    const bool reads = c.reads;
    SCOPED_TRACE(reads ? "a slow reader" : "a reader that stalls");
    TcpClient client(port, 4096);
    ASSERT_TRUE(client.Connected());
    const int sender = os::Accept(listener);
    ASSERT_NE(sender, os::kNoSocket);
    const int small = 4096;
    setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::atomic<size_t> received{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done.load() && received.load() < kBytes) {
        received += client.ReadExactly(kStep, 100).size();
        if (!reads) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto start = Clock::now();
    const bool sent = os::SendAll(sender, data.data(), data.size(), c.stallMs);
    const auto took = Clock::now() - start;
    done.store(true);
    reader.join();
    EXPECT_EQ(sent, reads);
    if (reads) {
      EXPECT_GT(took, std::chrono::milliseconds(2 * c.stallMs)) << "the reader was not slow: nothing shown";
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(c.stallMs));
    }
    os::CloseSocket(sender);
  }
  os::CloseSocket(listener);
}

}  // namespace
