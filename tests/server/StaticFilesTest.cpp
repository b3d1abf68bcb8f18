// The web client's files beside the API: content types, compression, revalidation, the folder's
// walls (encoded dots, absolute paths, symbolic links), and an API that does not notice them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ServerHarness.h"
#include "server/boot/Options.h"
#include "server/http/Compression.h"
#include "server/http/StaticFiles.h"
#include "tests/support/TempFolder.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;

// An answer as it came over the wire: headers by lower-case name, the body undecoded.
struct Wire {
    int status = 0;
    // A multimap keeps a header that was sent twice, so a test can count its occurrences; a plain
    // map would hide the second one.
    std::multimap<std::string, std::string> headers;
    std::string body;
    // Takes the name in lower case, as Raw stores it. An absent header reads as an empty string,
    // just like one without a value, so tests of absence count entries in `headers` instead.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Sends `request` exactly as written (the client library would tidy a hostile path) on a fresh
// connection and reads until the server closes it, for at most five seconds.
Wire Raw(int port, const std::string& request) {
    Wire wire;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error;
    // without it SIGPIPE could end the whole test program. A failed connect or a short send leaves
    // the status at 0.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return wire;
    }
    std::string data;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waking at least every 200 ms lets the loop check its deadline even when the server sends
        // nothing; recv alone could block past it.
        if (poll(&p, 1, 200) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection and a negative result is an error. Either
        // way, the bytes received so far are still parsed below.
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = data.find("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the code is the three characters from offset 9, so 12 bytes are the
    // least that can be read. An answer whose headers never ended keeps status 0.
    if (end == std::string::npos || data.size() < 12) return wire;
    wire.status = std::stoi(data.substr(9, 3));
    size_t line = data.find("\r\n") + 2;
    // `end` is where the last header's own line break begins, so the search for `next` finds one
    // for each header. After the last header `next` equals `end`, `line` becomes end + 2 and the
    // loop stops.
    while (line < end) {
        size_t next = data.find("\r\n", line);
        std::string header = data.substr(line, next - line);
        size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t value = header.find_first_not_of(' ', colon + 1);
        wire.headers.emplace(name, value == std::string::npos ? "" : header.substr(value));
        line = next + 2;
    }
    wire.body = data.substr(end + 4);
    return wire;
}

// "Connection: close" asks the server to hang up after its answer, which is what lets Raw return
// before its time limit. Each line in `headers` must bring its own CRLF, because the blank line
// that ends the request follows directly.
Wire Fetch(int port, const std::string& path, const std::string& headers = "",
           const std::string& method = "GET") {
    return Raw(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                         "\r\n");
}

std::string Gunzip(const std::string& data) {
    z_stream z{};
    // 15 is the largest window size, and adding 16 makes zlib accept a gzip wrapper only. Data in
    // zlib or raw deflate form therefore fails in inflate and is reported as not gzip.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "(not gzip)";
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int r = Z_OK;
    // Each round refills the output buffer from its start and appends only the part that was
    // filled. When the input runs out before the stream's end, inflate makes no progress and
    // returns an error code, so a truncated body ends the loop too.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : "(not gzip)";
}

// `data` as gzip at a level of its own, so that its bytes differ from the server's own at 9.
std::string GzipAt(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a following request can read the file. An existing file is replaced, which the revalidation
    // test relies on.
    std::ofstream(file, std::ios::binary) << text;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text that compresses well but not trivially.
std::string Script(size_t bytes) {
    // Whole lines are added until the size is reached, so the result can be slightly longer than
    // asked. The text is the same on each run, and a shorter script is a prefix of a longer one.
    std::string out;
    for (int i = 0; out.size() < bytes; ++i)
        out += "function f" + std::to_string(i % 97) + "(a) { return a * 2; }\n";
    return out;
}

// A linear congruential generator with a fixed seed, wrapping modulo 2^32: the bytes are the same
// on each run but have little repetition for gzip to use. The top byte is taken because the low
// bits of such a generator repeat after short periods.
std::string Noise(size_t bytes) {
    std::string out(bytes, '\0');
    uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// A web folder with a client's kinds of files, and beside it a secret that must never be served.
class WebFolder {
  public:
    WebFolder() {
        Write(Base() / "secret.txt", "the secret");
        Write(Root() / "index.html", "<!doctype html><title>ولمورا</title>" + std::string(2000, ' '));
        Write(Root() / "velmora.js", Script(50000));
        Write(Root() / "velmora.wasm", std::string("\0asm\1\0\0\0", 8) + Script(80000));
        Write(Root() / "velmora.3fa92c1d.data", Script(4000));
        Write(Root() / "sw.js", Script(3000));
        Write(Root() / "manifest.webmanifest", R"({"name":"ولمورا","display":"standalone"})");
        Write(Root() / "icons" / "icon-192.png", "\x89PNG\r\n\x1a\n" + Noise(5000));
        Write(Root() / "Fonts" / "Vazirmatn.ttf", Script(3000));
        Write(Root() / "small.txt", "tiny");
        Write(Root() / "empty.txt", "");
        Write(Root() / ".hidden", "hidden");
        fs::create_symlink(Base() / "secret.txt", Root() / "out.txt");
        fs::create_symlink("..", Root() / "up");
        fs::create_symlink("velmora.js", Root() / "alias.js");
    }
    fs::path Base() const { return folder_.Path(); }
    fs::path Root() const { return Base() / "web"; }

  private:
    support::TempFolder folder_{"velmora-web-test"};
};

class WebFilesTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        options.serveWeb = true;
        options.web = folder.Root().string();
        Restart();
    }
    WebFolder folder;
};

// Names that stay the same from build to build must be revalidated, hence no-cache. A tag in the
// file name or in the `v` query allows keeping the answer for a year: 31536000 is 365 days of
// 86400 seconds. The same velmora.wasm appears with and without the query to show that the request
// decides, not the file.
TEST_F(WebFilesTest, EachKindOfFileWithItsTypeAndCaching) {
    struct Case {
        const char* path;
        const char* file;
        const char* type;
        const char* cache;
    } cases[] = {
        {"/", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"/index.html?from=home", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"/velmora.js", "velmora.js", "text/javascript; charset=utf-8", "no-cache"},
        {"/velmora.wasm", "velmora.wasm", "application/wasm", "no-cache"},
        {"/sw.js", "sw.js", "text/javascript; charset=utf-8", "no-cache"},
        {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json", "no-cache"},
        {"/icons/icon-192.png", "icons/icon-192.png", "image/png", "no-cache"},
        {"/Fonts/Vazirmatn.ttf", "Fonts/Vazirmatn.ttf", "font/ttf", "no-cache"},
        {"/velmora.3fa92c1d.data", "velmora.3fa92c1d.data", "application/octet-stream",
         "public, max-age=31536000, immutable"},
        {"/velmora.wasm?v=3fa92c1d", "velmora.wasm", "application/wasm",
         "public, max-age=31536000, immutable"},
        {"/empty.txt", "empty.txt", "text/plain; charset=utf-8", "no-cache"},
        {"/alias.js", "velmora.js", "text/javascript; charset=utf-8", "no-cache"},  // a link inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Wire w = Fetch(Port(), c.path);
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.Header("content-type"), c.type);
        EXPECT_EQ(w.Header("cache-control"), c.cache);
        EXPECT_EQ(w.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(w.Header("etag").front(), '"');
        EXPECT_EQ(w.headers.count("content-encoding"), 0u);  // not asked for
        // Comparing inside EXPECT_TRUE keeps a failure from printing tens of thousands of bytes,
        // as EXPECT_EQ would.
        EXPECT_TRUE(w.body == Read(folder.Root() / c.file));
        EXPECT_EQ(w.Header("content-length"), std::to_string(w.body.size()));
    }
    // HEAD: the same headers, no body.
    Wire head = Fetch(Port(), "/velmora.wasm", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-type"), "application/wasm");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(WebFilesTest, LargeFilesGoCompressedToClientsThatTakeGzip) {
    // Brotli is offered as well, yet the answer expected below is gzip.
    const std::string gzip = "Accept-Encoding: gzip, deflate, br\r\n";
    for (const char* file : {"velmora.wasm", "velmora.js", "index.html", "Fonts/Vazirmatn.ttf"}) {
        SCOPED_TRACE(file);
        Wire plain = Fetch(Port(), std::string("/") + file);
        Wire packed = Fetch(Port(), std::string("/") + file, gzip);
        ASSERT_EQ(packed.status, 200);
        // Exactly once: the library must not compress the compressed bytes again.
        EXPECT_EQ(packed.headers.count("content-encoding"), 1u);
        EXPECT_EQ(packed.Header("content-encoding"), "gzip");
        EXPECT_EQ(packed.Header("vary"), "Accept-Encoding");
        EXPECT_EQ(packed.Header("content-length"), std::to_string(packed.body.size()));
        EXPECT_LT(packed.body.size(), plain.body.size() / 2);
        EXPECT_TRUE(Gunzip(packed.body) == Read(folder.Root() / file));
        // The two forms are different representations with different tags.
        EXPECT_NE(packed.Header("etag"), plain.Header("etag"));
    }
    // These must come back as the plain file bytes. The q=0 case also offers br, so it shows that
    // refusing gzip leads to the uncompressed form and not to another coding.
    struct Case {
        const char* what;
        const char* path;
        std::string headers;
    } uncompressed[] = {
        {"a PNG is compressed already", "/icons/icon-192.png", gzip},
        {"a small file is not worth it", "/small.txt", gzip},
        {"gzip refused with q=0", "/velmora.wasm", "Accept-Encoding: gzip;q=0, br\r\n"},
        {"only identity", "/velmora.wasm", "Accept-Encoding: identity\r\n"},
    };
    for (const Case& c : uncompressed) {
        SCOPED_TRACE(c.what);
        Wire w = Fetch(Port(), c.path, c.headers);
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.headers.count("content-encoding"), 0u);
        // The leading slash has to go: joining a path with an absolute one discards the left side,
        // so "/small.txt" would be looked for at the root of the file system.
        EXPECT_TRUE(w.body == Read(folder.Root() / std::string(c.path).substr(1)));
    }
}

// The forms a build compressed once, beside a file: brotli to the browsers that take it, else the
// build's gzip, each with its own tag and Vary; a form older than its file, a gzip that is not the
// file's, or a link, is passed over for what the server makes itself.
TEST_F(WebFilesTest, FormsTheBuildCompressedAreServedToTheBrowsersThatTakeThem) {
    const fs::path wasm = folder.Root() / "velmora.wasm";
    const std::string plain = Read(wasm);
    const std::string brotli = "brotli form of the module";  // the server never decodes it
    const std::string gzip = GzipAt(plain, 1);
    Write(fs::path(wasm) += ".br", brotli);
    Write(fs::path(wasm) += ".gz", gzip);
    struct Case {
        const char* accept;
        const char* coding;  // "" for the file as it is
        const std::string* body;
    } cases[] = {
        {"gzip, deflate, br", "br", &brotli},
        {"br", "br", &brotli},
        {"BR;q=0.5, gzip", "br", &brotli},
        {"gzip, br;q=0", "gzip", &gzip},
        {"gzip", "gzip", &gzip},
        {"identity", "", &plain},
        {"", "", &plain},
    };
    std::set<std::string> tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        std::string header = std::string("Accept-Encoding: ") + c.accept + "\r\n";
        Wire w = Fetch(Port(), "/velmora.wasm?v=1", header);
        ASSERT_EQ(w.status, 200);
        EXPECT_EQ(w.Header("content-type"), "application/wasm");
        EXPECT_EQ(w.Header("content-encoding"), c.coding);
        EXPECT_EQ(w.Header("vary"), "Accept-Encoding");
        EXPECT_EQ(w.Header("cache-control"), "public, max-age=31536000, immutable");
        EXPECT_TRUE(w.body == *c.body);
        tags.insert(w.Header("etag"));
        // Revalidated in the same coding: not modified.
        Wire again =
            Fetch(Port(), "/velmora.wasm?v=1", header + "If-None-Match: " + w.Header("etag") + "\r\n");
        EXPECT_EQ(again.status, 304);
    }
    EXPECT_EQ(tags.size(), 3u);  // identity, gzip and brotli: three representations

    // Not taken: a brotli form older than the file, a gzip form of other bytes; the server's own
    // gzip then, and no brotli.
    auto old = fs::last_write_time(wasm) - std::chrono::hours(1);
    fs::last_write_time(fs::path(wasm) += ".br", old);
    Write(fs::path(wasm) += ".gz", GzipAt(plain + "tampered", 1));
    Wire w = Fetch(Port(), "/velmora.wasm", "Accept-Encoding: gzip, br\r\n");
    EXPECT_EQ(w.Header("content-encoding"), "gzip");
    EXPECT_TRUE(Gunzip(w.body) == plain);
    EXPECT_FALSE(w.body == GzipAt(plain + "tampered", 1));
    // A link beside the file, even to a good form, is not followed.
    fs::remove(fs::path(wasm) += ".gz");
    fs::remove(fs::path(wasm) += ".br");
    Write(folder.Base() / "outside.br", brotli);
    fs::create_symlink(folder.Base() / "outside.br", fs::path(wasm) += ".br");
    w = Fetch(Port(), "/velmora.wasm", "Accept-Encoding: br\r\n");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.count("content-encoding"), 0u);
    EXPECT_TRUE(w.body == plain);
}

TEST_F(WebFilesTest, RevalidationAnswersNotModifiedUntilTheFileChanges) {
    Wire first = Fetch(Port(), "/velmora.js", "Accept-Encoding: gzip\r\n");
    std::string tag = first.Header("etag");
    ASSERT_FALSE(tag.empty());
    // The header may hold the tag alone, its weak form with W/, or a list in which it comes
    // second. If-None-Match uses weak comparison, so W/ in front of the same tag still matches.
    for (std::string match : {tag, "W/" + tag, "\"other\", " + tag}) {
        SCOPED_TRACE(match);
        Wire again =
            Fetch(Port(), "/velmora.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + match + "\r\n");
        EXPECT_EQ(again.status, 304);
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(again.Header("etag"), tag);
        EXPECT_EQ(again.Header("cache-control"), "no-cache");
    }
    // A new build: the same name, new bytes. The old tag no longer matches and the new file comes,
    // never the one still in memory.
    std::string update = Script(60000) + "// new build\n";
    Write(folder.Root() / "velmora.js", update);
    Wire fresh = Fetch(Port(), "/velmora.js", "Accept-Encoding: gzip\r\nIf-None-Match: " + tag + "\r\n");
    EXPECT_EQ(fresh.status, 200);
    EXPECT_NE(fresh.Header("etag"), tag);
    EXPECT_TRUE(Gunzip(fresh.body) == update);
    // A file removed is gone at once.
    fs::remove(folder.Root() / "sw.js");
    EXPECT_EQ(Fetch(Port(), "/sw.js").status, 404);
}

TEST_F(WebFilesTest, NothingOutsideTheFolderIsEverServed) {
    // The list mixes plain and percent-encoded dots, slashes and backslashes, absolute paths,
    // links, hidden names, folders and an encoded zero byte. A check made only on the undecoded
    // path would miss "%2e%2e%2f", which becomes "../" after decoding.
    const char* paths[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E/secret.txt",
        "/%2e%2e%2fsecret.txt",
        "/icons/../../secret.txt",
        "/icons/%2e%2e/%2e%2e/secret.txt",
        "/..%5csecret.txt",
        "/%5c..%5csecret.txt",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "/etc/passwd",
        "/out.txt",        // a link to the secret
        "/up/secret.txt",  // a link to the folder above
        "/.hidden",
        "/./index.html",
        "/icons/",  // a folder without an index
        "/icons",
        "/index.html%00.png",
        "/nowhere.js",
        "/index.html/",
    };
    const std::string tooLong = "/" + std::string(300, 'a') + ".js";
    Write(folder.Root() / (std::string(300, 'a') + ".js"), "long");
    std::vector<std::string> all(std::begin(paths), std::end(paths));
    all.push_back(tooLong);
    for (const std::string& path : all) {
        SCOPED_TRACE(path);
        Wire w = Fetch(Port(), path);
        EXPECT_EQ(w.status, 404);
        // The status alone would not reveal a leak in the body, so it is also searched for the
        // secret file's text and for "root:", which an /etc/passwd file normally contains.
        EXPECT_EQ(w.body.find("secret"), std::string::npos);
        EXPECT_EQ(w.body.find("root:"), std::string::npos);
        // The same Persian error document as the API's own unknown paths.
        json doc = json::parse(w.body, nullptr, false);
        // A body that did not parse is not an object, and value() would throw on it; the empty
        // string makes that an ordinary mismatch instead.
        EXPECT_EQ(doc.is_object() ? doc.value("error", "") : "", "چنین مسیری وجود ندارد.");
    }
}

TEST_F(WebFilesTest, TheApiIsUnaffected) {
    Wire unknown = Fetch(Port(), "/api/nowhere");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(json::parse(unknown.body, nullptr, false).value("error", ""), "چنین مسیری وجود ندارد.");
    // A file named like the API in the folder does not shadow it.
    Write(folder.Root() / "api" / "me", "not the API");
    // Without a token the API answers 401, whereas serving the file just written would give 200.
    EXPECT_EQ(Fetch(Port(), "/api/me").status, 401);
    // The write above made "api" a real folder in the web root, and the bare path must still be
    // unknown.
    EXPECT_EQ(Fetch(Port(), "/api").status, 404);
    EXPECT_NE(Fetch(Port(), "/api").body, "not the API");
    std::string token = SignUp("مسافر");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Get("/api/me", token).status, 200);
    EXPECT_EQ(Get("/api/me", token).body["profile"]["name"], "مسافر");
    // Files are for reading only.
    EXPECT_EQ(Fetch(Port(), "/index.html", "Content-Length: 0\r\n", "POST").status, 404);
}

TEST(WebFilesStart, AFolderThatIsNotThereStopsTheStart) {
    server::Options o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.quiet = true;
    o.threads = 2;
    support::TempFolder folder("velmora-web-start");
    const std::string dir = folder.Path();
    o.db = dir + "/server.db";
    o.web = dir + "/missing";
    server::GameServer game(o);
    auto port = game.Start();
    EXPECT_FALSE(port.Ok());
    EXPECT_NE(port.Error().message.find("missing"), std::string::npos);
}

TEST(WebFilesOptions, WebAndNoWeb) {
    // Builds an argument list as main would get it, with the program name first. The pointers lead
    // into `args`, the lambda's own copy, and are valid only until it returns.
    auto parse = [](std::vector<std::string> args, server::Options& o) {
        args.insert(args.begin(), "velmora-server");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        std::string message;
        return server::ParseArgs(static_cast<int>(argv.size()), argv.data(), o, message);
    };
    server::Options o;
    ASSERT_EQ(parse({}, o), server::ParseOutcome::Run);
    EXPECT_TRUE(o.serveWeb);
    EXPECT_TRUE(o.web.empty());
    // Parses into the options left by the previous call, while the later cases start from fresh
    // ones so that no earlier flag can influence them.
    ASSERT_EQ(parse({"--web", "/srv/velmora"}, o), server::ParseOutcome::Run);
    EXPECT_EQ(o.web, "/srv/velmora");
    server::Options none;
    ASSERT_EQ(parse({"--no-web"}, none), server::ParseOutcome::Run);
    EXPECT_FALSE(none.serveWeb);
    // Both ways of giving no folder are errors: the value missing altogether, and an equals sign
    // with nothing behind it.
    server::Options bad;
    EXPECT_EQ(parse({"--web"}, bad), server::ParseOutcome::Error);
    EXPECT_EQ(parse({"--web="}, bad), server::ParseOutcome::Error);
}

// The module itself: what a request may name, the header it reads, and the memory it keeps.
TEST(StaticFilesModule, AcceptEncodingAsClientsSendIt) {
    struct Case {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"*", true},
        {"", false},
        {"identity", false},
        {"br", false},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"*, gzip;q=0", false},
        {"gzipped", false},
        {"deflate, *;q=0", false},
    };
    // A file with a gzip form beside it, and no other.
    server::Offered gzipOnly{.brotli = false, .gzip = true, .deflate = false};
    for (const Case& c : cases)
        EXPECT_EQ(server::ChooseCoding(c.header, gzipOnly) == server::Coding::Gzip, c.gzip) << c.header;
}

TEST(StaticFilesModule, EachFileIsCompressedOnceAndTheCacheIsBounded) {
    WebFolder folder;
    server::StaticFiles::Limits limits;
    // With 60000 bytes allowed for a file, velmora.js at a little over 50000 fits and velmora.wasm
    // at over 80000 does not. Room for two files makes the loop below overfill the cache.
    limits.maxCachedFiles = 2;
    limits.maxFileBytes = 60000;
    limits.maxCachedBytes = 2 * 60000;
    auto opened = server::StaticFiles::Open(folder.Root().string(), limits);
    ASSERT_TRUE(opened.Ok());
    server::StaticFiles& files = *opened.Value();
    server::StaticReply a = files.Serve({"/velmora.js", false, "gzip", ""});
    server::StaticReply b = files.Serve({"/velmora.js", false, "gzip", ""});
    ASSERT_EQ(a.status, 200);
    // Compares addresses, not contents. `a` still holds its body, so a second compression could
    // not have landed in the same memory and passed by chance.
    EXPECT_EQ(a.body.get(), b.body.get());  // the same bytes in memory, not compressed again
    EXPECT_EQ(files.Serve({"/velmora.wasm", false, "", ""}).status, 404);  // over the size limit
    // Five different files pass through a cache for two, and both bounds are checked after each
    // one, not just at the end. velmora.js comes last to show that a file cached earlier can still
    // be served after others have competed for its place.
    for (const char* path : {"/index.html", "/sw.js", "/manifest.webmanifest", "/small.txt", "/velmora.js"}) {
        EXPECT_EQ(files.Serve({path, false, "gzip", ""}).status, 200) << path;
        EXPECT_LE(files.CachedFiles(), 2u);
        EXPECT_LE(files.CachedBytes(), limits.maxCachedBytes);
    }
    // Deeper than allowed, or longer.
    server::StaticFiles::Limits shallow;
    // "/index.html" has one segment and 11 bytes, within both limits. "/icons/icon-192.png" has
    // two segments and 19 bytes, and "/manifest.webmanifest" has a single segment but 21 bytes, so
    // it fails on length alone.
    shallow.maxSegments = 1;
    shallow.maxPathBytes = 16;
    auto tight = server::StaticFiles::Open(folder.Root().string(), shallow);
    ASSERT_TRUE(tight.Ok());
    EXPECT_EQ(tight.Value()->Serve({"/index.html", false, "", ""}).status, 200);
    EXPECT_EQ(tight.Value()->Serve({"/icons/icon-192.png", false, "", ""}).status, 404);
    EXPECT_EQ(tight.Value()->Serve({"/manifest.webmanifest", false, "", ""}).status, 404);
}

}  // namespace
}  // namespace servertest
