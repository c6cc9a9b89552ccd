// How one request of the HTTP client (http.h) reaches the server: the value the proxy rules
// (proxy.h) decide and the client follows.
#pragma once

#include <string>

namespace tolva {

// How a request reaches the server.
struct HttpRoute {
  // variables: libcurl reads the proxy variables itself; direct: no proxy at all, whatever the
  // variables say; proxy: through `proxy`.
  enum class Via { variables, direct, proxy } via = Via::variables;
  std::string proxy;  // a URL libcurl takes (http, https, socks4, socks4a, socks5, socks5h)
};

}  // namespace tolva
