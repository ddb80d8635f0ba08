// A send call cut short by a signal: POSIX only, apart from the other delivery tests.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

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

}  // namespace
