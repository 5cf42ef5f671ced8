// Client addresses and the address lists of the host's options (who may read the
// metrics, which proxies may name the authenticated user): IPv4 and IPv6 networks in
// CIDR form; an IPv4 address mapped into IPv6 is matched as IPv4.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovecrest {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4

  static std::optional<IpAddress> Parse(const std::string& text);
  // The address of a socket peer (unmapping IPv4-mapped IPv6); none for other families.
  static IpAddress FromSocket(const sockaddr_storage& address);
  std::string Text() const;
};

class AddressFilter {
 public:
  // A comma-separated list of addresses or networks ("127.0.0.1", "10.0.0.0/8",
  // "::1", "fd00::/8"); false with `error` set for a malformed entry.
  bool Parse(const std::string& list, std::string& error);
  bool Allows(const IpAddress& address) const;
  bool Empty() const { return networks_.empty(); }

 private:
  struct Network {
    IpAddress base;
    int prefix = 0;
  };
  std::vector<Network> networks_;
};

}  // namespace dovecrest
