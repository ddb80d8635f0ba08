// Socket calls cut short by a signal: POSIX only, apart from the other delivery tests.
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "reporting/report_delivery.h"
#include "reporting/report_sockets.h"
#include "tests/reporting/delivery_fixture.h"

namespace {

volatile sig_atomic_t interruptions = 0;
void CountInterruption(int) { interruptions = interruptions + 1; }

// A send call cut short (here by a signal while the server reads nothing) must
// be followed by the rest of the frame: a server must never get half a frame.
TEST_F(Delivery, ASendCutShortIsFollowedByTheRestOfTheFrame) {
  Servers servers = FourServers({ServerMode::StallThenAcknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge, ServerMode::Acknowledge});
  interruptions = 0;
  struct sigaction action {};
  action.sa_handler = CountInterruption;  // no SA_RESTART: the blocked send returns
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);

  std::string payload(48u << 20, 'p');  // far more than the socket buffers hold
  std::promise<pthread_t> sender;
  auto done = std::async(std::launch::async, [&] {
    sender.set_value(pthread_self());
    SendReport(ReportKind::Statistics, true, payload.data(), static_cast<std::uint32_t>(payload.size()));
  });
  pthread_t senderThread = sender.get_future().get();

  // Wait until the buffers are full and the sender sits in its send call.
  int last = -1;
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int unread = servers[0]->UnreadBytes();
    if (unread > 0 && unread == last) break;
    last = unread;
  }
  pthread_kill(senderThread, SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  servers[0]->ReleaseStall();

  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(interruptions, 1);
  auto first = Served(*servers[0], 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].received.size(), FrameLength("Demo", payload));
  EXPECT_TRUE(servers[1]->Connections().empty());  // the first server took the whole frame
}

// The handler of the connect test: it makes room in the listener's queue and
// waits until the interrupted connection has completed in the background, so
// that the connecting code resumes only after the handshake. POSIX has a second
// connect fail then (EALREADY, or EISCONN); Linux happens to let it succeed, so
// what this shows here is that the wait for the first connection works.
int handlerListener = -1;
int handlerClient = -1;
int handlerAccepted = -1;
void CompleteConnectionInHandler(int) {
  interruptions = interruptions + 1;
  handlerAccepted = accept(handlerListener, nullptr, nullptr);
  pollfd entry{handlerClient, POLLOUT, 0};
  poll(&entry, 1, 5000);
}

// A connect cut short by a signal goes on in the background: the connection it
// began is the one to use, not a new attempt.
TEST(InterruptedConnect, WaitsForTheConnectionToFinishInsteadOfConnectingAgain) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // Room for one connection that is not accepted yet, and it is taken: the next
  // connect waits, its SYN dropped until a retry a second later.
  ASSERT_EQ(listen(listener, 0), 0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  ReportSocket client = OpenTcpSocket();
  ASSERT_NE(client, kNoSocket);
  SetSocketTimeouts(client, kReportTimeoutMilliseconds);
  interruptions = 0;
  handlerListener = listener;
  handlerClient = static_cast<int>(client);
  struct sigaction action {};
  action.sa_handler = CompleteConnectionInHandler;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);

  std::promise<pthread_t> connector;
  auto connected = std::async(std::launch::async, [&] {
    connector.set_value(pthread_self());
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    return ConnectSocket(client, loopback, address.sin_port);
  });
  pthread_t connectorThread = connector.get_future().get();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pthread_kill(connectorThread, SIGUSR1);
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(interruptions, 1);
  EXPECT_TRUE(connected.get());

  // The connection is the one that was waiting: a byte sent on it arrives.
  ASSERT_EQ(SendSomeBytes(client, "x", 1), 1);
  int second = accept(listener, nullptr, nullptr);
  char byte = 0;
  EXPECT_EQ(recv(second, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  for (int fd : {second, handlerAccepted, filler, listener}) close(fd);
  CloseSocket(client);
}

}  // namespace
