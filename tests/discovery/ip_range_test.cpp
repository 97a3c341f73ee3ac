/*
 * Tests the IPv4 helpers of discovery, with addresses held as 32-bit integers whose first octet is
 * the high byte. The helpers parse single addresses and "from-to" range text, merge ranges, count
 * addresses, check a total against a cap and expand a range into address strings. Counting and the
 * cap check work on the merged ranges, so an address covered twice is counted once.
 */
#include "discovery/ip_range.h"

#include <gtest/gtest.h>

namespace quorvane::discovery {
namespace {

// Parses the text as a range bound. A text that does not parse is recorded as a test failure that
// names it, and the test goes on.
uint32_t Ip(const char* text) {
  uint32_t v = 0;
  EXPECT_TRUE(ParseIpv4(text, &v)) << text;
  return v;
}

TEST(IpRange, ParsesOnlyFourDecimalOctets) {
  uint32_t v = 0;
  ASSERT_TRUE(ParseIpv4(" 10.0.1.255 ", &v));
  EXPECT_EQ(v, 0x0A0001FFu);
  EXPECT_EQ(FormatIpv4(v), "10.0.1.255");
  // inet_addr would take several of these and widen a range silently.
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "10.0.0.1.", "10.0.0.1.2", "0x0A.0.0.1",
                          "10..0.1", "a.b.c.d", "10.0.0.1x", "1000.0.0.1", "-1.0.0.1"}) {
    EXPECT_FALSE(ParseIpv4(bad, &v)) << bad;
  }
}

TEST(IpRange, RangeTextSwapsReversedAndNamesMalformed) {
  IpRange r;
  ASSERT_TRUE(ParseIpRangeText("10.0.0.20 - 10.0.0.5", &r));
  // The reversed text is stored low bound first, so it compares equal to the range written in
  // order.
  EXPECT_EQ(r, (IpRange{Ip("10.0.0.5"), Ip("10.0.0.20")}));
  // Text with no dash is a range of one address, both bounds being that address.
  ASSERT_TRUE(ParseIpRangeText("10.0.0.7", &r));
  EXPECT_EQ(r.Count(), 1u);

  Status s = ParseIpRangeText("10.0.0.1-10.0.0.300", &r);
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("'10.0.0.300'"), std::string::npos) << s.message();
  EXPECT_FALSE(ParseIpRangeText("", &r));
  EXPECT_FALSE(ParseIpRangeText("10.0.0.1-", &r));
}

TEST(IpRange, OverlappingRangesMergeAdjacentOnesStayApart) {
  // Merging sorts by start. So .1-.10 and .5-.20 fold into .1-.20, and the .30 entry and .30-.31
  // share .30 and fold into .30-.31.
  const auto merged = MergeIpRanges({{Ip("10.0.0.5"), Ip("10.0.0.20")},
                                     {Ip("10.0.0.1"), Ip("10.0.0.10")},
                                     {Ip("10.0.0.30"), Ip("10.0.0.30")},
                                     {Ip("10.0.0.30"), Ip("10.0.0.31")}});
  EXPECT_EQ(merged, (std::vector<IpRange>{{Ip("10.0.0.1"), Ip("10.0.0.20")},
                                          {Ip("10.0.0.30"), Ip("10.0.0.31")}}));
  // .1-.5 and .6-.9 touch but share no address, so they stay two entries.
  const auto apart = MergeIpRanges({{Ip("10.0.0.6"), Ip("10.0.0.9")}, {Ip("10.0.0.1"), Ip("10.0.0.5")}});
  EXPECT_EQ(apart.size(), 2u);
  // Overlaps are counted once.
  EXPECT_EQ(CountAddresses({{Ip("10.0.0.1"), Ip("10.0.0.10")}, {Ip("10.0.0.5"), Ip("10.0.0.20")}}), 20u);
}

TEST(IpRange, LimitCountsTheMergedTotal) {
  const std::vector<IpRange> two_halves = {{Ip("10.0.0.0"), Ip("10.0.0.127")},
                                           {Ip("10.0.0.128"), Ip("10.0.0.255")}};
  // Each half holds 128 addresses, 256 in all. That equals the cap and passes; a cap of 255 fails
  // with the total named.
  EXPECT_TRUE(CheckAddressLimit(two_halves, 256));
  Status s = CheckAddressLimit(two_halves, 255);
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("256"), std::string::npos) << s.message();
  // The whole address space is counted without overflow.
  EXPECT_EQ(CountAddresses({{0u, 0xFFFFFFFFu}}), 1ull << 32);
  // The whole space, 2^32 addresses, is far above a cap of 65536.
  EXPECT_FALSE(CheckAddressLimit({{0u, 0xFFFFFFFFu}}, 65536));
}

TEST(IpRange, ExpandCarriesIntoHigherOctets) {
  // Going past .255 carries into the third octet, so .254 to 1.1 gives four addresses.
  EXPECT_EQ(ExpandIpRange({Ip("10.0.0.254"), Ip("10.0.1.1")}),
            (std::vector<std::string>{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}));
  // The top address expands to itself alone and the expansion ends there.
  EXPECT_EQ(ExpandIpRange({Ip("255.255.255.255"), Ip("255.255.255.255")}),
            (std::vector<std::string>{"255.255.255.255"}));
}

}  // namespace
}  // namespace quorvane::discovery
