// docs/nginx-velmora-tls.conf run as it is (its ports, folders and certificate paths replaced)
// with a certificate authority made here by openssl, in front of the real server; then
// tls_test.mjs checks it as a client and the web client through it in headless Chromium.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/server/ServerProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/Shell.h"
#include "tests/support/TempFolder.h"

namespace {

using servertest::ServerProcess;

using support::Ran;
using support::Shell;

// A certificate authority of this test's own, and a certificate of 127.0.0.1 and localhost that
// it signed, where certbot keeps them (fullchain.pem, privkey.pem). Prints the authority's public
// key hash, as Chromium's --ignore-certificate-errors-spki-list takes it.
const char* kMakeAuthority = R"(set -e
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Velmora test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -keyout privkey.pem -out leaf.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext -out leaf.pem 2>/dev/null
cat leaf.pem ca.pem > fullchain.pem
chmod 0644 fullchain.pem privkey.pem ca.pem
openssl x509 -in ca.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64
)";

TEST(TlsFront, TheHttpsFrontServesTheGameInASecureContext) {
    const std::string nginx = "/usr/sbin/nginx";
    ASSERT_EQ(access(nginx.c_str(), X_OK), 0) << "nginx is missing (scripts/deps.sh installs it)";
    ASSERT_EQ(Shell("command -v openssl").status, 0) << "openssl is missing (scripts/deps.sh installs it)";
    support::TempFolder tempFolder("velmora-tls");
    ASSERT_TRUE(tempFolder.Ok());
    tempFolder.ShareWithOtherUsers();  // nginx's workers run as another user
    const std::string& folder = tempFolder.Path();
    // nginx and its workers, in a group of their own: told to stop when the test ends, however it
    // ends, and killed if they have not within 5 s (a worker left behind would keep the test's
    // output open).
    struct Proxy : support::ChildProcess {
        using ChildProcess::operator=;
        ~Proxy() { Stop(SIGTERM, std::chrono::seconds(5)); }
    } proxy;

    // 1. The authority and the certificate.
    std::ofstream(folder + "/make-authority.sh") << kMakeAuthority;
    Ran made = Shell("bash " + folder + "/make-authority.sh " + folder);
    ASSERT_EQ(made.status, 0) << made.output;
    std::string spki = made.output.substr(0, made.output.find('\n'));
    ASSERT_EQ(spki.size(), 44u) << made.output;

    // 2. The server, with the web client when it was built.
    const std::string web = VELMORA_BIN_DIR "/../web/dist";
    const bool haveWeb = std::filesystem::exists(web + "/index.html");
    ServerProcess server;
    ASSERT_TRUE(server.Launch(folder + "/server.db",
                              haveWeb
                                  ? std::vector<std::string>{"--web", web, "--trusted-proxy", "127.0.0.1"}
                                  : std::vector<std::string>{"--no-web", "--trusted-proxy", "127.0.0.1"}));

    // 3. nginx on two ports held here and shared with it (SO_REUSEPORT), so that no other process
    //    can take them while it starts.
    support::HeldPort plain(support::HeldPort::Shared{}), secure(support::HeldPort::Shared{});
    ASSERT_NE(plain.Port(), 0);
    ASSERT_NE(secure.Port(), 0);
    std::ifstream in(VELMORA_SOURCE_DIR "/docs/nginx-velmora-tls.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t count = 0;
        for (size_t at = 0; (at = conf.find(from, at)) != std::string::npos; at += to.size(), ++count)
            conf.replace(at, from.size(), to);
        EXPECT_GT(count, 0u) << "the configuration no longer has " << from;
    };
    replace("listen 80;", "listen 127.0.0.1:" + std::to_string(plain.Port()) + " reuseport;");
    replace("listen 443 ssl http2;",
            "listen 127.0.0.1:" + std::to_string(secure.Port()) + " ssl http2 reuseport;");
    replace("listen [::]:80;", "");
    replace("listen [::]:443 ssl http2;", "");
    replace("server 127.0.0.1:5080;", "server 127.0.0.1:" + std::to_string(server.Port()) + ";");
    replace("/etc/letsencrypt/live/game.example.org/", folder + "/");
    replace("/var/www/letsencrypt", folder + "/acme");
    for (const char* path : {"/run/", "/var/log/nginx/", "/var/lib/nginx/"}) replace(path, folder + "/");
    std::ofstream(folder + "/nginx.conf") << conf;
    support::Spawn spawn;
    spawn.argv = {nginx, "-p", folder, "-c", folder + "/nginx.conf", "-g", "daemon off;"};
    spawn.ownGroup = true;
    proxy = support::ChildProcess(spawn);
    // Both of its ports are bound at once: the plain one answering is nginx up.
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         status != 301 && std::chrono::steady_clock::now() < until;) {
        status = ServerProcess::CallPort(plain.Port(), "GET", "/", nullptr, "").status;
        if (status != 301) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status, 301) << "nginx did not come up:\n"
                           << Shell("cat " + folder + "/velmora-error.log").output;

    // 4. The client's side, and the browser's.
    std::string command = "timeout -s KILL 50 node " VELMORA_SOURCE_DIR "/tests/web/tls_test.mjs --http " +
                          std::to_string(plain.Port()) + " --https " + std::to_string(secure.Port()) +
                          " --ca " + folder + "/ca.pem --spki " + spki;
    if (!haveWeb) command += " --no-web 'no web build in " + web + " (bash scripts/web.sh)'";
    Ran checked = Shell(command);
    if (checked.status == 77) GTEST_SKIP() << checked.output;
    EXPECT_EQ(checked.status, 0) << checked.output << "\nnginx:\n"
                                 << Shell("cat " + folder + "/velmora-error.log").output;
}

}  // namespace
