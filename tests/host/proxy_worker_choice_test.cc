// Which worker serves a client: always the same one for an address, in
// either of its forms, and every worker some of many neighbouring addresses.

#include "host/proxy/worker_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn_proxy {
namespace {

asio::ip::address Address(const std::string& text) { return asio::ip::make_address(text); }

TEST(WorkerChoice, OneAddressAlwaysChoosesTheSameWorker) {
  for (const size_t workers : {size_t{1}, size_t{3}, size_t{8}}) {
    const size_t chosen = WorkerIndexFor(Address("127.0.0.12"), workers);
    EXPECT_LT(chosen, workers);
    EXPECT_EQ(WorkerIndexFor(Address("127.0.0.12"), workers), chosen);
    EXPECT_EQ(WorkerIndexFor(Address("::ffff:127.0.0.12"), workers), chosen);
    EXPECT_EQ(WorkerIndexFor(std::string_view("127.0.0.12"), workers), chosen);
    EXPECT_EQ(WorkerIndexFor(std::string_view("client-a"), workers),
              WorkerIndexFor(std::string_view("client-a"), workers));
  }
}

// Neighbouring loopback addresses, as a machine's clients or a benchmark's
// have them, reach every worker, none with much more than its share.
TEST(WorkerChoice, NeighbouringAddressesSpreadOverEveryWorker) {
  for (const size_t workers : {size_t{2}, size_t{4}, size_t{8}}) {
    std::vector<size_t> clients(workers, 0);
    for (int last = 1; last <= 64; ++last)
      ++clients[WorkerIndexFor(Address("127.0.0." + std::to_string(last)), workers)];
    for (size_t worker = 0; worker < workers; ++worker) {
      EXPECT_GT(clients[worker], 0u) << workers << " workers, worker " << worker;
      EXPECT_LE(clients[worker], 2 * 64 / workers) << workers << " workers, worker " << worker;
    }
  }
}

}  // namespace
}  // namespace vorn_proxy
