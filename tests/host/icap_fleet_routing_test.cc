// The fleet routing of vorn-host icap: which [fleet] nodes settings are
// read and which refused, and the rendezvous choice of a client's node:
// spread over the nodes, and when a node dies only its clients move.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/icap/fleet_routing.h"

namespace {

using vorn_icap::FleetNode;

struct NodesCase {
  const char* name;
  const char* text;
  size_t nodes;  // read, or 0 when refused
};

class FleetNodesTest : public testing::TestWithParam<NodesCase> {};

TEST_P(FleetNodesTest, ReadsNamesAndIcapAddresses) {
  std::vector<FleetNode> nodes;
  std::string error;
  const bool read = vorn_icap::ParseFleetNodes(GetParam().text, nodes, error);
  EXPECT_EQ(read, GetParam().nodes > 0) << error;
  if (read) {
    EXPECT_EQ(nodes.size(), GetParam().nodes);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetNodesTest,
                         testing::Values(NodesCase{"Three", "a=10.0.0.1:1344, b=10.0.0.2:1344,c=10.0.0.3:1345", 3},
                                         NodesCase{"Ipv6", "a=[2001:db8::1]:1344", 1},
                                         NodesCase{"TrailingComma", "a=10.0.0.1:1344,", 1},
                                         NodesCase{"NoPort", "a=10.0.0.1", 0}, NodesCase{"PortZero", "a=10.0.0.1:0", 0},
                                         NodesCase{"HostName", "a=gw1.example:1344", 0},
                                         NodesCase{"NoName", "=10.0.0.1:1344", 0},
                                         NodesCase{"NamedTwice", "a=10.0.0.1:1344,a=10.0.0.2:1344", 0}),
                         [](const testing::TestParamInfo<NodesCase>& info) { return std::string(info.param.name); });

std::vector<FleetNode> Nodes() {
  std::vector<FleetNode> nodes;
  std::string error;
  EXPECT_TRUE(vorn_icap::ParseFleetNodes("gw1=10.0.0.1:1344,gw2=10.0.0.2:1344,gw3=10.0.0.3:1344", nodes, error));
  return nodes;
}

std::string Client(int i) { return "192.0.2." + std::to_string(i % 250) + "." + std::to_string(i / 250); }

TEST(RendezvousOwnerTest, SpreadsClientsAndMovesOnlyADeadNodesOnes) {
  const std::vector<FleetNode> nodes = Nodes();
  const std::vector<bool> all(3, true), withoutSecond = {true, false, true};
  std::map<size_t, int> owned;
  for (int i = 0; i < 3000; ++i) {
    const size_t owner = vorn_icap::RendezvousOwner(nodes, all, Client(i));
    ++owned[owner];
    const size_t after = vorn_icap::RendezvousOwner(nodes, withoutSecond, Client(i));
    if (owner == 1) {
      EXPECT_NE(after, 1u) << Client(i);
    } else {
      EXPECT_EQ(after, owner) << Client(i) << " moved although its node lives";
    }
  }
  for (size_t node = 0; node < 3; ++node) EXPECT_GT(owned[node], 800) << nodes[node].name;
  EXPECT_EQ(vorn_icap::RendezvousOwner(nodes, std::vector<bool>(3, false), Client(1)), nodes.size());
}

}  // namespace
