#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "support/servers.h"

TEST(ProxyFor, FollowsTheVariablesAndExceptionsOfTheEnvironment) {
  const std::string A = "http://proxy-a:3128";
  const std::string B = "http://proxy-b:3128";
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* url;
    std::string want;
  };
  const Case cases[] = {
      {"no variable means direct", {}, "https://example.com/", ""},
      {"https takes HTTPS_PROXY first",
       {{"HTTPS_PROXY", A}, {"https_proxy", B}},
       "https://example.com/",
       A},
      {"https falls back to https_proxy", {{"https_proxy", B}}, "https://example.com/", B},
      {"an empty HTTPS_PROXY counts as unset",
       {{"HTTPS_PROXY", ""}, {"https_proxy", B}},
       "https://example.com/",
       B},
      {"https never takes HTTP_PROXY", {{"HTTP_PROXY", A}}, "https://example.com/", ""},
      {"http takes HTTP_PROXY first",
       {{"HTTP_PROXY", A}, {"http_proxy", B}, {"HTTPS_PROXY", B}},
       "http://example.com/",
       A},
      {"http falls back to http_proxy",
       {{"HTTP_PROXY", ""}, {"http_proxy", B}},
       "http://example.com/",
       B},
      {"ALL_PROXY is never read", {{"ALL_PROXY", A}, {"all_proxy", A}}, "https://example.com/", ""},
      {"localhost goes direct", {{"HTTPS_PROXY", A}}, "https://localhost:8443/", ""},
      {"127.0.0.0/8 goes direct", {{"HTTPS_PROXY", A}}, "https://127.1.2.3/", ""},
      {"::1 goes direct", {{"HTTPS_PROXY", A}}, "https://[::1]:8443/", ""},
      {"a name that merely starts with localhost is proxied",
       {{"HTTPS_PROXY", A}},
       "https://localhost.example.com/",
       A},
      {"* excludes every host",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "*"}},
       "https://example.com/",
       ""},
      {"* as one entry among others",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "other.org, *"}},
       "https://example.com/",
       ""},
      {"a domain excludes itself",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com"}},
       "https://example.com/",
       ""},
      {"a domain excludes its subdomains",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com"}},
       "https://a.b.example.com/",
       ""},
      {"a domain does not cover a longer name",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com"}},
       "https://badexample.com/",
       A},
      {"a leading dot means subdomains only",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", ".example.com"}},
       "https://example.com/",
       A},
      {"a leading dot covers a subdomain",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", ".example.com"}},
       "https://www.example.com/",
       ""},
      {"*. means subdomains only",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "*.example.com"}},
       "https://example.com/",
       A},
      {"*. covers a subdomain",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "*.example.com"}},
       "https://www.example.com/",
       ""},
      {"entries are trimmed and case-blind",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", " other.org ,  EXAMPLE.com "}},
       "https://Www.Example.COM/",
       ""},
      {"an entry with a port covers that port",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com:8443"}},
       "https://example.com:8443/",
       ""},
      {"an entry with a port leaves other ports",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com:8443"}},
       "https://example.com/",
       A},
      {"an entry with port 443 covers the default https port",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "example.com:443"}},
       "https://example.com/",
       ""},
      {"a CIDR entry covers an address inside",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "10.0.0.0/8"}},
       "https://10.20.30.40/",
       ""},
      {"a CIDR entry leaves an address outside",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "10.0.0.0/8"}},
       "https://11.0.0.1/",
       A},
      {"a CIDR entry never covers a name",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "10.0.0.0/8"}},
       "https://ten.example.com/",
       A},
      {"an IPv6 CIDR entry",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "fd00::/8"}},
       "https://[fd12:3456::1]/",
       ""},
      {"a prefix longer than the address covers nothing",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "10.0.0.0/33"}},
       "https://10.20.30.40/",
       A},
      {"a prefix too long for an int does not wrap around to a short one",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "10.0.0.0/4294967304"}},
       "https://10.20.30.40/",
       A},
      {"an IP entry covers that address only",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "192.168.1.5"}},
       "https://192.168.1.6/",
       A},
      {"an IPv6 entry with brackets and port",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "[fd00::1]:8443"}},
       "https://[fd00::1]:8443/",
       ""},
      {"NO_PROXY wins over no_proxy",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
       "https://example.com/",
       A},
      {"no_proxy when NO_PROXY is empty",
       {{"HTTPS_PROXY", A}, {"NO_PROXY", ""}, {"no_proxy", "example.com"}},
       "https://example.com/",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::proxyFor(c.url, support::fixedEnv(c.vars)), c.want);
  }
}

TEST(ProxyFor, ReadsTheNumbersOfAnEntryAsWholeDecimalNumbers) {
  const std::string A = "http://proxy-a:3128";
  struct Case {
    const char* entry;
    const char* url;
    std::string want;
  } cases[] = {
      {"example.com:+8443", "https://example.com:8443/", ""},
      {"example.com:008443", "https://example.com:8443/", ""},
      {"example.com:-8443", "https://example.com:8443/", A},
      {"example.com:99999999999999999999", "https://example.com/", A},
      {"example.com:", "https://example.com:8443/", ""},  // no port: every port
      {"example.com:0", "https://example.com:8443/", ""},
      {"[fd00::1]:", "https://[fd00::1]:8443/", ""},
      {"[fd00::1]:+8443", "https://[fd00::1]:8443/", ""},
      // A port with anything but digits after its sign names no port at all:
      // the entry covers nothing, rather than a guess at the number or every
      // port.
      {"example.com:8443x", "https://example.com:8443/", A},
      {"example.com: 8443", "https://example.com:8443/", A},
      {"example.com:abc", "https://example.com/", A},
      {"[fd00::1]:8443x", "https://[fd00::1]:8443/", A},
      {"10.0.0.0/08", "https://10.20.30.40/", ""},
      {"10.0.0.0/+8", "https://10.20.30.40/", A},
      {"10.0.0.0/8x", "https://10.20.30.40/", A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " for " + c.url);
    EXPECT_EQ(
        platform::proxyFor(c.url, support::fixedEnv({{"HTTPS_PROXY", A}, {"NO_PROXY", c.entry}})),
        c.want);
  }
}

TEST(HideProxyCredentials, ReplacesTheUserInformationOfTheProxyWhereverItIsQuoted) {
  struct Case {
    const char* proxy;
    const char* text;
    const char* want;
  } cases[] = {
      {"http://user:s3cret@127.0.0.1:1",
       "Unsupported proxy scheme for 'http://user:s3cret@127.0.0.1:1'",
       "Unsupported proxy scheme for 'http://***@127.0.0.1:1'"},
      {"http://user:p@ss/w@[::1", "Unsupported proxy syntax in 'http://user:p@ss/w@[::1'",
       "Unsupported proxy syntax in 'http://***@[::1'"},
      {"user:s3cret@proxy:3128", "'user:s3cret@proxy:3128', then s3cret alone",
       "'***@proxy:3128', then *** alone"},
      {"http://token@proxy:3128", "for 'http://token@proxy:3128'", "for 'http://***@proxy:3128'"},
      // Rather too much hidden than a piece shown.
      {"http://proxy:3128/a@b", "'http://proxy:3128/a@b'", "'http://***@b'"},
      {"http://proxy:3128", "Failed to connect to proxy port 3128",
       "Failed to connect to proxy port 3128"},
      {"http://@proxy:3128", "'http://@proxy:3128'", "'http://@proxy:3128'"},
      {"", "text", "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(platform::hideProxyCredentials(c.text, c.proxy), c.want);
  }
}
