#pragma once

// The proxy decision, without a name lookup.

#include <string>
#include <string_view>

// The HTTP layer reads variables and URLs through these as well.
#include "platform/env.h"
#include "platform/url.h"

namespace platform {

// The proxy URL to use for a request to `url`, or "" for a direct
// connection. An https URL takes HTTPS_PROXY, else https_proxy; an http URL
// HTTP_PROXY, else http_proxy; empty values count as unset; ALL_PROXY is never
// read. NO_PROXY, else no_proxy, lists exceptions: "*" for every host, a
// domain for itself and its subdomains, ".domain" or "*.domain" for
// subdomains only, an entry with ":port" for that port only, an IP or CIDR
// for IP-literal hosts. localhost, 127.0.0.0/8 and ::1 always go direct; no
// name is looked up for the decision.
std::string proxyFor(std::string_view url, const EnvLookup& env);

// `text` with every copy of the user name and password that the proxy URL
// `proxy` holds ("http://user:password@host:port") replaced by "***", for
// texts that quote the proxy; `text` itself when it holds none.
std::string hideProxyCredentials(std::string_view text, std::string_view proxy);

}  // namespace platform
