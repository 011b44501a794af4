// The text forms of addresses: IPv6 literals read as RFC 4291 writes them,
// and every address written as RFC 5952 asks.
#include "frame/net_address.h"

#include <gtest/gtest.h>

#include <string>

using namespace pel;

namespace {

std::string textOf(const plat::NetAddress& address) {
  char text[kAddressText];
  formatAddress(address, text, sizeof text);
  return text;
}

}  // namespace

TEST(NetAddress, IPv6LiteralsReadAndWritten) {
  struct Row {
    const char* literal;
    const char* written;  // null: not an IPv6 literal
  };
  const Row rows[] = {
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run is cut
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"1::", "1::"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"fe80::1%3", "fe80::1%3"},
      {"[fe80::1%3]", "fe80::1%3"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":1::2", nullptr},
      {"1:", nullptr},
      {":::", nullptr},
      {"12345::1", nullptr},
      {"::g", nullptr},
      {"fe80::1%", nullptr},
      {"fe80::1%eth0", nullptr},
      {"::1.2.3", nullptr},
      {"::1.2.3.256", nullptr},
      {"[::1", nullptr},
      {"127.0.0.1", nullptr},
      {"mail.example.com", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.literal);
    plat::NetAddress address = {};
    const bool read = parseIPv6(row.literal, &address);
    ASSERT_EQ(read, row.written != nullptr);
    if (read) {
      EXPECT_EQ(textOf(address), row.written);
    }
  }
}

TEST(NetAddress, IPv4AddressesAndSmallAreas) {
  const plat::NetAddress address = ipv4Address((192u << 24) | (0u << 16) | (2u << 8) | 33u);
  EXPECT_EQ(textOf(address), "192.0.2.33");
  EXPECT_EQ(ipv4Value(address), (192u << 24) | (2u << 8) | 33u);
  char text[kAddressText];
  EXPECT_EQ(formatAddress(address, text, 11), 10);
  EXPECT_EQ(formatAddress(address, text, 10), 0) << "no room for the terminator";
  EXPECT_STREQ(text, "");
  EXPECT_EQ(formatAddress(plat::NetAddress{}, text, sizeof text), 0);
  plat::NetAddress v6;
  ASSERT_TRUE(parseIPv6("::1", &v6));
  EXPECT_EQ(ipv4Value(v6), 0u);
}
