// The diagnostics server's transport with an echo handler: how received bytes
// become requests, how answers are framed and sent, and how connections end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/http_request_parse.hpp"
#include "diagnostics/tcp_server.hpp"
#include "tests/support/poll_until.hpp"
#include "tests/support/tcp_client.hpp"

namespace {

using qorv::tarvane::diagnostics::HttpRequestState;
using qorv::tarvane::diagnostics::ParseHttp;
using qorv::tarvane::networking::FrameHttpReply;
using qorv::tarvane::networking::NextRequest;
using qorv::tarvane::networking::TakeRequest;
using qorv::tarvane::networking::TCPServer;
using qorv::tarvane::testing::FreeLocalPort;
using qorv::tarvane::testing::PollUntil;
using qorv::tarvane::testing::TcpClient;

// Answers each request with its own bytes. A request that holds "THROW" throws,
// "SILENT" gets no answer, "BIG" gets 8 MiB; "POST" starts a pending POST
// whose chunks are echoed until one holds "END".
class EchoServer final : public TCPServer {
 public:
  ~EchoServer() {
    Stop();
    WaitForThreads(5000);
  }
  std::atomic<int> requests{0};

 private:
  void OnRequest(const char* data, int length, std::ostringstream& body, bool& send,
                 HttpRequestState& state) override {
    requests.fetch_add(1);
    const std::string text(data, static_cast<size_t>(length));
    if (text.find("THROW") != std::string::npos) throw std::runtime_error("handler failed");
    if (state.postPending) {
      if (text.find("END") != std::string::npos) state.postPending = false;
    } else if (text.rfind("POST", 0) == 0) {
      state.postPending = true;
      return;  // no answer until the payload arrives
    }
    if (text.find("SILENT") != std::string::npos) return;
    body << (text.find("BIG") != std::string::npos ? std::string(8 << 20, 'x') : text);
    send = true;
  }
};

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreeLocalPort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(server.Open(port), 0);
  }
  int port = 0;
  EchoServer server;
};

TEST_F(TcpServerTest, AnswersEachRequestOnceItsHeaderBlockEnded) {
  TcpClient client(port);
  ASSERT_TRUE(client.Connected());
  // One request over three writes, the blank line split too.
  const std::string request = "GET /?action=x HTTP/1.1\r\nHost: here\r\n\r\n";
  ASSERT_TRUE(client.Send(request.substr(0, 7)));
  ASSERT_TRUE(client.Quiet(50));
  ASSERT_TRUE(client.Send(request.substr(7, 30)));
  ASSERT_TRUE(client.Quiet(50));
  ASSERT_TRUE(client.Send(request.substr(37)));
  EXPECT_EQ(client.ReadExactly(FrameHttpReply(request).size()), FrameHttpReply(request));
  EXPECT_TRUE(client.Quiet());
  EXPECT_EQ(server.requests.load(), 1);

  // Two requests in one write (a bare "\n\n" ends the second), answered in turn.
  const std::string first = "GET /?1 HTTP/1.1\r\n\r\n", second = "GET /?2\n\n";
  ASSERT_TRUE(client.Send(first + second));
  EXPECT_EQ(client.ReadExactly(FrameHttpReply(first).size() + FrameHttpReply(second).size()),
            FrameHttpReply(first) + FrameHttpReply(second));

  // A header block longer than one read is still one request.
  const std::string large = "GET /?big HTTP/1.1\r\nX-Filler: " + std::string(6000, 'f') + "\r\n\r\n";
  ASSERT_TRUE(client.Send(large));
  EXPECT_EQ(client.ReadExactly(FrameHttpReply(large).size()), FrameHttpReply(large));
}

TEST_F(TcpServerTest, AHandlerThatThrowsOrStaysSilentSendsNothingAndTheConnectionGoesOn) {
  TcpClient client(port);
  for (const char* request : {"GET /?THROW HTTP/1.1\r\n\r\n", "GET /?SILENT HTTP/1.1\r\n\r\n"}) {
    ASSERT_TRUE(client.Send(request));
    EXPECT_TRUE(client.Quiet()) << request;
  }
  const std::string next = "GET /?next HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(client.Send(next));
  EXPECT_EQ(client.ReadExactly(FrameHttpReply(next).size()), FrameHttpReply(next));
}

TEST_F(TcpServerTest, ThePayloadOfAPendingPostIsHandedOnAsItArrives) {
  TcpClient client(port);
  ASSERT_TRUE(client.Send("POST /?upload HTTP/1.1\r\nContent-Length: 9\r\n\r\n"));
  EXPECT_TRUE(client.Quiet());
  // No blank line in the payload: each chunk reaches the handler as it comes.
  for (const std::string chunk : {"$@$abc", "defEND$@$"}) {
    ASSERT_TRUE(client.Send(chunk));
    EXPECT_EQ(client.ReadExactly(FrameHttpReply(chunk).size()), FrameHttpReply(chunk));
  }
  // The POST is over: what follows waits for its blank line again.
  ASSERT_TRUE(client.Send("GET /?after"));
  EXPECT_TRUE(client.Quiet());
  ASSERT_TRUE(client.Send(" HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.ReadExactly(FrameHttpReply("GET /?after HTTP/1.1\r\n\r\n").size()),
            FrameHttpReply("GET /?after HTTP/1.1\r\n\r\n"));
}

// After a POST refused at its headers, what follows is dropped when it is that
// POST's payload, as an accepted POST would take it (after bytes before its
// opening marker, from a chunk that brought the sizes too), wherever the reads
// cut it, and never more than the payload the POST announced; a request line
// before the payload is the next request. The reads go through TakeRequest and
// the parser as a connection hands them on.
TEST(TakeRequest, DropsTheRefusedPostsPayloadAsAnAcceptedPostWouldTakeIt) {
  const std::string next = "GET /?next HTTP/1.1\r\n\r\n";
  const std::string refused = "POST /?up HTTP/1.1\r\nContent-Length: 4\r\nX-Decoded-Size: 9\r\n\r\n";
  const std::string unsized = "POST /?up HTTP/1.1\r\n\r\n";
  const std::string sizes = "Content-Length: 4\r\nX-Decoded-Size: 9\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> requests;  // handed to the parser, in turn
  };
  const Case cases[] = {
      {"payload and request in one read", {refused + "$@$QUJD$@$" + next}, {refused, next}},
      {"markers cut by the reads", {refused, "", "$", "@$QU", "JD$", "@", "$" + next}, {refused, next}},
      {"no payload", {refused, next}, {refused, next}},
      {"no payload, in one read", {refused + next}, {refused, next}},
      {"bytes without a marker", {refused + "$@", "x\r\n", next}, {refused, next}},
      {"a line end before the marker", {refused + "\r\n$@$QUJD$@$" + next}, {refused, next}},
      {"a line end before the marker, read alone", {refused + "\r\n", "$@$QUJD$@$", next}, {refused, next}},
      {"a line end before the next request", {refused + "\r\n" + next}, {refused, next}},
      {"the sizes come later, with the payload's start",
       {unsized, sizes + "\r\n$@$QU", "JD$@$" + next},
       {unsized, sizes + "\r\n$@$QU", next}},
      {"the sizes come later, with the whole payload",
       {unsized, sizes + "$@$QUJD$@$", next},
       {unsized, sizes + "$@$QUJD$@$", next}},
      {"a request cut in its method", {refused + "$@$QUJD$@$G", "ET /?next HTTP/1.1\r\n\r\n"}, {refused, next}},
      {"longer than announced", {refused + "$@$QUJDRA$@$" + next}, {refused, "RA$@$" + next}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequestState state;
    std::string pending, request;
    std::vector<std::string> handed;
    for (const std::string& read : c.reads) {
      pending += read;
      while (TakeRequest(pending, state, request) == NextRequest::kRequest) {
        handed.push_back(request);
        ParseHttp(request.c_str(), static_cast<int>(request.size()), state);
      }
    }
    EXPECT_EQ(handed, c.requests);
    EXPECT_FALSE(state.refusedPayload.pending);
    // The GET was parsed as its own request.
    if (c.requests.back() == next) {
      EXPECT_EQ(state.query, "next");
    }
    EXPECT_TRUE(pending.empty());
  }
}

TEST_F(TcpServerTest, ClosesWithoutAReplyWhatIsNoRequest) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"8 KiB without a blank line", std::string(8192, 'a')},
      {"a NUL first", std::string("\0GET /?a HTTP/1.1\r\n\r\n", 22)},
      // Only the first bytes of the TLS record so far: it is recognised once the sixth arrives.
      {"a TLS ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const Case& c : cases) {
    TcpClient client(port);
    ASSERT_TRUE(client.Send(c.data));
    std::string received;
    EXPECT_TRUE(client.ReadToEof(&received)) << c.name;
    EXPECT_EQ(received, "") << c.name;
  }
  // A request after a complete one is checked as a new one.
  TcpClient client(port);
  const std::string first = "GET /?a HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(client.Send(first + std::string("\0", 1)));
  std::string received;
  EXPECT_TRUE(client.ReadToEof(&received));
  EXPECT_EQ(received, FrameHttpReply(first));
  EXPECT_EQ(server.requests.load(), 1);
}

TEST_F(TcpServerTest, APeerThatResetsDuringAReplyEndsOnlyItsOwnConnection) {
  const std::string request = "GET /?still HTTP/1.1\r\n\r\n";
  {
    // A small receive window: the 8 MiB reply stalls in its send.
    TcpClient client(port, 4096);
    ASSERT_TRUE(client.Send("GET /?BIG HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.ReadExactly(1000).size(), 1000u);
    // Another connection is served meanwhile.
    TcpClient other(port);
    ASSERT_TRUE(other.Send(request));
    EXPECT_EQ(other.ReadExactly(FrameHttpReply(request).size()), FrameHttpReply(request));
    client.Reset();  // the rest of the reply cannot be sent
  }
  TcpClient later(port);
  ASSERT_TRUE(later.Send(request));
  EXPECT_EQ(later.ReadExactly(FrameHttpReply(request).size()), FrameHttpReply(request));
}

TEST_F(TcpServerTest, AHeldPortFailsToBindUntilItIsFreeAndAStoppedServerServesNoMore) {
  EchoServer second;
  EXPECT_EQ(second.Open(port), -3);

  TcpClient client(port);
  ASSERT_TRUE(client.Send("GET /?a HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(client.ReadExactly(10).empty());
  server.Close();
  std::string rest;
  EXPECT_TRUE(client.ReadToEof(&rest));  // Close ends the connections too
  ASSERT_TRUE(PollUntil([&] { return second.Open(port) == 0; }));
  EXPECT_TRUE(TcpClient(port).Connected());

  second.Stop();
  EXPECT_TRUE(second.WaitForThreads(5000));
  // Open binds again, but nothing is served: the accept thread closes the listener at once.
  EXPECT_EQ(second.Open(port), 0);
  EXPECT_TRUE(second.WaitForThreads(5000));
  EXPECT_FALSE(TcpClient(port).Connected());
}

}  // namespace
