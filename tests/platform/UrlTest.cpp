// Reading a typed server address and building request addresses from it.
#include <gtest/gtest.h>

#include "platform/Url.h"

using namespace platform;

namespace {

TEST(Url, ServerAddressesAreSplitIntoTheirParts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<uint16_t> port;
        const char* path;
    } cases[] = {
        {"http://127.0.0.1:5080", "http", "127.0.0.1", 5080, ""},
        {"HTTPS://Example.org/base/", "https", "Example.org", std::nullopt, "/base/"},
        {"http://10.0.2.2:5080/", "http", "10.0.2.2", 5080, "/"},
        {"https://play.example.org//", "https", "play.example.org", std::nullopt, "//"},
        {"http://localhost:", "http", "localhost", std::nullopt, ""},  // an empty port is no port
        {"http://x.org:0", "http", "x.org", 0, ""},
        {"http://x.org:065535", "http", "x.org", 65535, ""},
        {"http://[::1]:5080/api", "http", "[::1]", 5080, "/api"},
        {"http://[::ffff:1.2.3.4]", "http", "[::ffff:1.2.3.4]", std::nullopt, ""},
        {"https://x", "https", "x", std::nullopt, ""},
        {"http://exa_mple.org.", "http", "exa_mple.org.", std::nullopt, ""},
        {"http://اتاق.ir/بازی", "http", "اتاق.ir", std::nullopt, "/بازی"},
        {"http://x.org/a%20b/.././c", "http", "x.org", std::nullopt, "/a%20b/.././c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto address = ParseServerAddress(c.text);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->scheme, c.scheme);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->path, c.path);
        // What is stored, without trailing slashes, is an address too.
        EXPECT_TRUE(ParseServerAddress(BaseAddress(c.text)).has_value());
    }
}

TEST(Url, EverythingElseIsRefused) {
    for (const char* text :
         {// not an absolute http or https address
          "", "   ", "example.org", "/api", "javascript:alert(1)", "file:///etc/passwd",
          "ftp://files.example.org", "ws://x.org", "http+s://x.org", "1http://x.org", "http:/x.org",
          "http:\\\\x.org",
          // no host, or a host that is not a name or an address
          "http://", "https:///x", "http:////x", "http://:80", "http://.", "http://..", "http://x..org",
          "http://exa mple.org", "http://exa!mple.org", "http://exa%41mple.org", "http://exa|mple.org",
          "http://999.999.999.999", "http://1.2.3.4.5", "http://127.1", "http://x.123", "http://[::1",
          "http://[::1]x", "http://[vz]/", "http://[1.2.3.4]", "http://[fe80::1%25eth0]",
          // a bad port
          "http://x.org:65536", "http://x.org:99999999999", "http://x.org:+80", "http://x.org:-1",
          "http://x.org:8a", "http://x.org:8080:80",
          // white space, control characters, a backslash or a bad escape
          " http://x.org", "http://x.org ", "http://x.org/a b", "http://x.org/a\tb", "http://x.org/\x7f",
          "http://x.org/\\", "http://x.org\\path", "http://x.org/%zz", "http://x.org/%4",
          // credentials, a query or a fragment: requests are made by appending paths
          "http://user@x.org", "http://user:pw@x.org", "http://@x.org", "http://x.org?a=1", "http://x.org#f",
          "http://x.org/a?b#c",
          // bad UTF-8
          "http://x.org/\xff", "http://\xd8.ir"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseServerAddress(text).has_value());
    }
    EXPECT_TRUE(ParseServerAddress("http://x.org/" + std::string(kMaxAddressLength - 13, 'a')).has_value());
    EXPECT_FALSE(ParseServerAddress("http://x.org/" + std::string(kMaxAddressLength - 12, 'a')).has_value());
}

TEST(Url, RequestAddressesAreTheBaseAndThePath) {
    EXPECT_EQ(BaseAddress("https://play.example.org//"), "https://play.example.org");
    EXPECT_EQ(BaseAddress("http://10.0.2.2:5080"), "http://10.0.2.2:5080");
    EXPECT_EQ(BaseAddress("///"), "");
    EXPECT_EQ(RequestUrl(BaseAddress("http://x.org/base/"), "/api/me"), "http://x.org/base/api/me");
}

TEST(Url, PathSegmentsEncodeAllButUnreservedCharacters) {
    EXPECT_EQ(PathSegment("ABCdef09-._~"), "ABCdef09-._~");
    EXPECT_EQ(PathSegment("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
    EXPECT_EQ(PathSegment("اتاق"), "%D8%A7%D8%AA%D8%A7%D9%82");
    EXPECT_EQ(PathSegment(""), "");
    EXPECT_EQ(PathSegment(".."), "%2E%2E");  // never a step up the path
    EXPECT_EQ(PathSegment("."), "%2E");
    EXPECT_EQ(PathSegment("a..b"), "a..b");
}

}  // namespace
