// The local address query. Each test runs in its own UTS and network
// namespaces, where it sets the host name, so nothing but names of its own
// reach the resolver (no DNS server is reachable there).

#include <Brantel/NetworkUtility.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <NamespaceRunner.h>

namespace {

void SetHostName(const char* name) { ASSERT_EQ(::sethostname(name, std::strlen(name)), 0) << std::strerror(errno); }

TEST(NetworkUtility, HostNameOfTheLoopbackGivesTheLoopbackAddress) {
  BRANTEL_RUN_IN_NAMESPACE();
  SetHostName("localhost");
  EXPECT_EQ(Brantel::query_ipv4(), "127.0.0.1");
}

TEST(NetworkUtility, HostNameThatCannotBeResolvedGivesEmptyText) {
  BRANTEL_RUN_IN_NAMESPACE();
  SetHostName("brantel-unresolvable.invalid");
  EXPECT_EQ(Brantel::query_ipv4(), "");
  EXPECT_EQ(Brantel::query_ipv6(), "");
}

}  // namespace
