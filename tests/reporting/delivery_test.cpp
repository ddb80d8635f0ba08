// Report delivery over real loopback sockets: the walk over the endpoints, the
// acknowledgement, the endpoint cache and its resolution. Platform-neutral: the
// Windows test build runs these over Winsock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/reporting/delivery_fixture.h"
#include "tests/reporting/report_frames.h"

namespace {

// Each test here builds its servers through FourServers and sends through SendWaiting, or through
// SendReport directly where the return before delivery matters. Served blocks until the wanted
// connections have ended, so the records compared afterwards are final.
TEST_F(Delivery, AcknowledgementEndsTheWalk) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  ASSERT_TRUE(SendWaiting(ReportKind::Outcome, "1 1 100 1 0"));
  auto first = Served(*servers[0], 1);
  ASSERT_EQ(first.size(), 1u);
  // The length is computed from project and payload rather than written out, so a frame cut off on
  // the way fails here.
  EXPECT_EQ(first[0].received.size(), FrameLength("Demo", "1 1 100 1 0"));
  EXPECT_EQ(ReadU32(first[0].received, 92), 2u);
  // The first server has ended its connection and the delivery is over, so a walk that went on
  // after the acknowledgement would have left a record here.
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(servers[i]->Connections().empty()) << i;
}

// Two failing servers in a row show that the frame survives more than one retry. Both ways of
// failing must lead to the same walk: an answer that is not the acknowledgement, and an end of
// stream with no answer at all.
TEST_F(Delivery, AFailedEndpointPassesTheSameWholeFrameToTheNextOnANewConnection) {
  struct Case {
    const char* name;
    ServerMode mode;
  };
  for (Case c : {Case{"wrong byte", ServerMode::WrongByte}, Case{"close", ServerMode::CloseWithoutAnswer}}) {
    SCOPED_TRACE(c.name);
    Servers servers = FourServers({c.mode, c.mode, ServerMode::Acknowledge, ServerMode::Acknowledge});
    // The payload starts with a zero byte, so its length of 3 is given explicitly; built from the
    // bare literal, the string would be empty.
    ASSERT_TRUE(SendWaiting(ReportKind::Statistics, std::string("\0\1\2", 3)));
    auto first = Served(*servers[0], 1), second = Served(*servers[1], 1), third = Served(*servers[2], 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(third.size(), 1u);
    // FrameLength uses only the sizes of its arguments, so three spaces stand in for the three
    // binary bytes.
    EXPECT_EQ(first[0].received.size(), FrameLength("Demo", std::string(3, ' ')));
    EXPECT_EQ(second[0].received, first[0].received);
    EXPECT_EQ(third[0].received, first[0].received);
    EXPECT_TRUE(servers[3]->Connections().empty());
  }
}

TEST_F(Delivery, AnEndpointThatRefusesTheConnectionIsSkipped) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  // Copied first, because reset() destroys the server that port() reads from. The destructor joins
  // the serving thread and closes the listener, so a later connect finds the port closed.
  std::uint16_t closedPort = servers[0]->port();
  servers[0].reset();  // nothing listens there any more
  reportServers[0].port = closedPort;
  ASSERT_TRUE(SendWaiting(ReportKind::Start, ""));
  EXPECT_EQ(Served(*servers[1], 1).size(), 1u);
  EXPECT_TRUE(servers[2]->Connections().empty());
}

TEST_F(Delivery, ASilentServerIsGivenUpAfterTheReceiveTimeOut) {
  Servers servers = FourServers({ServerMode::Silent, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  ASSERT_TRUE(SendWaiting(ReportKind::Outcome, "0 0 0 0 0", 45));
  // A silent server also stops waiting at its own 40-second deadline, and then clientClosedAt
  // stays 0. The check for a nonzero value therefore tells a client that hung up from a server
  // that ran out of time.
  auto silent = Served(*servers[0], 1), next = Served(*servers[1], 1);
  ASSERT_EQ(silent.size(), 1u);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(silent[0].received, next[0].received);
  // The sender hung up on the silent server before it tried the next one.
  ASSERT_NE(silent[0].clientClosedAt, 0);
  EXPECT_LT(silent[0].clientClosedAt, next[0].acceptedAt);
}

TEST_F(Delivery, EveryAddressOfAHostIsAnEndpointInResolverOrderBeforeTheNextEntry) {
  fakeHosts["primary"] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  fakeHosts["secondary"] = {"127.0.0.4"};
  const std::vector<std::string> primary = fakeHosts["primary"];
  std::vector<std::uint16_t> ports;
  // A table entry has a single port for all addresses of its host, so the port must be free on
  // each of them: three for "primary", one for "secondary" (entry 1).
  for (int i = 0; i < 4; ++i) ports.push_back(PortFreeOnAll(i == 1 ? fakeHosts["secondary"] : primary));
  // PortFreeOnAll returns 0 when it finds no port, and binding to 0 would pick a different port
  // for each address.
  ASSERT_EQ(std::count(ports.begin(), ports.end(), 0), 0);

  // Every endpoint refuses the report, so the walk visits all of them.
  Servers servers;
  std::vector<std::pair<std::string, std::uint16_t>> expected;
  // Builds the expected walk in table order, with the addresses of a host in their listed order.
  // Entries 0, 2 and 3 give three endpoints each and entry 1 gives one, ten in all.
  for (int entry = 0; entry < 4; ++entry)
    for (const std::string& address : fakeHosts[entry == 1 ? "secondary" : "primary"]) {
      servers.push_back(std::make_unique<FrameServer>(address, ports[entry], ServerMode::CloseWithoutAnswer));
      ASSERT_TRUE(servers.back()->ok()) << address << ":" << ports[entry];
      expected.push_back({address, ports[entry]});
    }
  UseFakeReportServers({{"primary", ports[0]}, {"secondary", ports[1]}, {"primary", ports[2]}, {"primary", ports[3]}});
  ASSERT_TRUE(SendWaiting(ReportKind::Start, ""));

  std::vector<std::pair<std::string, std::uint16_t>> cached;
  for (const ReportEndpoint& e : reportEndpoints) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", e.address[0], e.address[1], e.address[2], e.address[3]);
    // The cached port is in network byte order, so it is read byte by byte, high byte first,
    // whatever the host's order. Port 8080 is stored as 0x1F 0x90, and 0x1F << 8 | 0x90 gives 8080
    // again.
    const auto* port = reinterpret_cast<const std::uint8_t*>(&e.port);
    cached.push_back({text, static_cast<std::uint16_t>(port[0] << 8 | port[1])});
  }
  EXPECT_EQ(cached, expected);

  std::vector<int> acceptOrder;
  for (auto& server : servers) {
    auto connections = Served(*server, 1);
    ASSERT_EQ(connections.size(), 1u) << server->address() << ":" << server->port();
    // The servers are visited in expected order, so their accept numbers must rise. A server takes
    // its number before it closes the connection, and that close is what sends the client on to
    // the next endpoint.
    acceptOrder.push_back(connections[0].acceptedAt);
  }
  EXPECT_TRUE(std::is_sorted(acceptOrder.begin(), acceptOrder.end()));
}

TEST_F(Delivery, WithoutResolutionEveryReportIsDroppedAndResolvesAllNamesAgain) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  // Kept so that the same names can be made to resolve again later, while the servers go on
  // listening.
  std::map<std::string, std::vector<std::string>> known = fakeHosts;
  fakeHosts.clear();
  ASSERT_TRUE(SendWaiting(ReportKind::Start, ""));
  ASSERT_TRUE(SendWaiting(ReportKind::Start, ""));
  EXPECT_TRUE(reportEndpoints.empty());
  // Two requests per name after two reports show that a failed resolution is not remembered: the
  // second report asked for every name again.
  for (const auto& host : known) EXPECT_EQ(fakeResolutions[host.first], 2) << host.first;

  fakeHosts = known;  // the names resolve again
  ASSERT_TRUE(SendWaiting(ReportKind::Start, ""));
  EXPECT_EQ(Served(*servers[0], 1).size(), 1u);
  // Each of the four host names has one address, so the filled cache holds four endpoints.
  EXPECT_EQ(reportEndpoints.size(), 4u);
}

TEST_F(Delivery, TwoQuickReportsResolveOnceAndBothArrive) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  // A slow resolver: the second delivery arrives while the first still resolves.
  duringResolution = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  // Sent without waiting, so that both deliveries can be under way together. SendWaiting would end
  // the first before the second began.
  SendReport(ReportKind::Start, false, nullptr, 0);
  SendReport(ReportKind::Statistics, false, "s", 1);
  ASSERT_TRUE(servers[0]->WaitForConnections(2, 30));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(fakeResolutions["server" + std::to_string(i)], 1) << i;
}

// Holds every resolution until released, so that a test can act while a
// delivery is known to be still under way.
struct ResolutionGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // The predicate lets a resolution pass at once if Open() came first. The 30-second limit keeps a
  // delivery from hanging if the test ends early without opening the gate.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  }
  // The gate is never shut again, so one call frees the resolution being held and all later ones.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    opened.notify_all();
  }
};

TEST_F(Delivery, AReportSentWithoutWaitingReturnsBeforeItsDeliveryAndOwnsACopyOfThePayload) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  auto gate = std::make_shared<ResolutionGate>();
  duringResolution = [gate] { gate->Wait(); };
  char payload[] = "original payload";
  SendReport(ReportKind::Statistics, false, payload, sizeof payload - 1);
  // Back here while the delivery cannot even have resolved a name yet.
  std::strcpy(payload, "OVERWRITTEN!!!!!");
  EXPECT_TRUE(servers[0]->Connections().empty());
  gate->Open();
  ASSERT_TRUE(servers[0]->WaitForConnections(1, 30));
  std::vector<std::uint8_t> frame = servers[0]->Connections()[0].received;
  std::string carried(frame.begin() + PayloadOffset(frame), frame.end() - 1);
  EXPECT_EQ(carried, "original payload");
}

TEST_F(Delivery, AReportSentWithoutWaitingToNoServerReturnsAtOnce) {
  Servers servers = FourServers({ServerMode::Acknowledge, ServerMode::Acknowledge, ServerMode::Acknowledge,
                                 ServerMode::Acknowledge});
  fakeHosts.clear();  // nothing to reach
  auto gate = std::make_shared<ResolutionGate>();
  duringResolution = [gate] { gate->Wait(); };
  SendReport(ReportKind::Start, false, nullptr, 0);
  // Had it waited, all four names would have been asked for by now.
  EXPECT_LE(TotalFakeResolutions(), 1);
  // The gate opens only after the count was checked; opened earlier, the delivery could ask for
  // more names even though SendReport had not waited.
  gate->Open();
  // Let the held delivery finish before the next test changes the table.
  for (int i = 0; i < 100 && TotalFakeResolutions() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A count of four says only that the last name was asked for, so the delivery gets a little
  // longer to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
