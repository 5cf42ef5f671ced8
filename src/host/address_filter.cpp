// Address parsing and network matching for the host's address lists.
#include "host/address_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace dovecrest {
namespace {

// IPv4-mapped IPv6 (::ffff:a.b.c.d) as the IPv4 address.
IpAddress Unmapped(const IpAddress& address) {
  // Exactly ten zero bytes followed by two 0xff bytes mark a mapped address; any other address is
  // returned unchanged.
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!address.v6 || std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) != 0) return address;
  IpAddress v4;
  // v4 starts default, so it is IPv4 and its last 12 bytes are zero.
  std::memcpy(v4.bytes.data(), address.bytes.data() + 12, 4);
  return v4;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(const std::string& text) {
  IpAddress address;
  // IPv4 text is tried first and fills the first four bytes.
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) return Unmapped(address);
  return std::nullopt;
}

IpAddress IpAddress::FromSocket(const sockaddr_storage& address) {
  IpAddress result;
  if (address.ss_family == AF_INET) {
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
  } else if (address.ss_family == AF_INET6) {
    result.v6 = true;
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    result = Unmapped(result);
  }
  // For any other family, the result stays an IPv4 address with all bytes zero.
  return result;
}

std::string IpAddress::Text() const {
  char buffer[INET6_ADDRSTRLEN] = "-";
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

bool AddressFilter::Parse(const std::string& list, std::string& error) {
  std::vector<Network> networks;
  std::size_t start = 0;
  // The <= bound and the break below let the entry after the last comma be read. Because of that,
  // "a," and "" both reach an empty entry and fail.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    start = comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) {
      error = "empty entry in the address list '" + list + "'";
      return false;
    }
    Network network;
    std::string addressText = entry;
    int prefix = -1;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      addressText = entry.substr(0, slash);
      const std::string prefixText = entry.substr(slash + 1);
      auto [end, ec] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
      if (ec != std::errc() || end != prefixText.data() + prefixText.size() || prefixText.empty()) prefix = -2;
    }
    auto address = IpAddress::Parse(addressText);
    const int bits = address && address->v6 ? 128 : 32;
    if (!address || prefix == -2 || prefix > bits) {
      error = "invalid address or network '" + entry + "' (e.g. 127.0.0.1, 10.0.0.0/8, ::1, fd00::/8)";
      return false;
    }
    network.base = *address;
    network.prefix = prefix < 0 ? bits : prefix;
    networks.push_back(network);
    if (comma == list.size()) break;
  }
  // The stored list changes only when every entry parses; a failure leaves the previous list.
  networks_ = std::move(networks);
  return true;
}

bool AddressFilter::Allows(const IpAddress& address) const {
  for (const Network& network : networks_) {
    // IPv4 never matches IPv6. Mapped addresses were already unmapped by Parse and FromSocket.
    if (network.base.v6 != address.v6) continue;
    int bits = network.prefix;
    std::size_t i = 0;
    // Whole bytes are compared first; for /20, two bytes are compared, then four bits under mask
    // 0xf0.
    for (; bits >= 8; bits -= 8, ++i)
      if (network.base.bytes[i] != address.bytes[i]) break;
    // bits is still 8 or more only when a whole byte differed.
    if (bits >= 8) continue;
    if (bits > 0) {
      const uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits));
      if ((network.base.bytes[i] & mask) != (address.bytes[i] & mask)) continue;
    }
    return true;
  }
  // An empty list allows no address.
  return false;
}

}  // namespace dovecrest
