// The whole game, end to end: real headless clients (`velmora --headless --script`) against the real
// server, each scenario asserting on what the screens show (node dumps) and on what the server holds.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "E2eFiles.h"
#include "platform/Settings.h"
#include "tests/server/TestDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kServer = VELMORA_BIN_DIR "/velmora-server";
const std::string kClient = VELMORA_BIN_DIR "/velmora";

// Every logical text of the visible labels in a dump, in drawing order.
void CollectTexts(const json& node, std::vector<std::string>& out) {
    if (node.contains("text") && node["text"].is_string()) out.push_back(node["text"].get<std::string>());
    if (node.contains("children"))
        for (auto& c : node["children"]) CollectTexts(c, out);
}

std::vector<std::string> Texts(const std::string& dumpFile) {
    std::vector<std::string> out;
    auto doc = json::parse(e2e::ReadFile(dumpFile), nullptr, false);
    if (!doc.is_discarded()) CollectTexts(doc, out);
    return out;
}

bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

std::string PersianDigits(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        if (c >= '0' && c <= '9') {
            char32_t cp = 0x06F0 + (c - '0');
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += c;
        }
    }
    return out;
}

bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// The sign-up steps every new device goes through.
std::string SignUp(const std::string& name) {
    return "frames 10\n"
           "tapat 540 1035\n"
           "type " +
           name +
           "\n"
           "tap ورود به شهر • ۱۰۰ سکه هدیه\n"
           "waitfor 15 سلام، " +
           name + "\n";
}

class E2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Ok());
        db_ = std::make_unique<servertest::TestDatabase>(folder_.Path());
    }
    void TearDown() override {
        clients_.clear();
        server_ = support::ChildProcess();
        db_.reset();
        if (HasFailure()) {
            folder_.Keep();
            std::fprintf(stderr, "e2e: logs and dumps kept in %s\n", folder_.Path().c_str());
        }
    }

    std::string Path(const std::string& name) const { return folder_.File(name); }

    // `program` with `args`, stdout and stderr appended to `log`.
    static support::Spawn Program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& log) {
        support::Spawn spawn;
        spawn.argv = {program};
        spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
        spawn.log = log;
        return spawn;
    }

    void StartServer(std::vector<std::string> flags) {
        ASSERT_NE(port_.Port(), 0) << "no port of 127.0.0.1 could be held";
        ASSERT_TRUE(port_.Listen());
        std::vector<std::string> args{"--listen-fd", "3", "--db", db_->Address(), "--quiet"};
        args.insert(args.end(), flags.begin(), flags.end());
        serverFlags_ = flags;
        support::Spawn spawn = Program(kServer, args, Path("server.log"));
        spawn.fds = {{port_.Fd(), 3}};
        server_ = support::ChildProcess(spawn);
        ASSERT_TRUE(WaitUntil(10s, [&] { return e2e::Answering(port_.Port()); }))
            << "the server did not come up";
    }
    void RestartServer() {
        server_.Stop(SIGKILL, 5s);
        port_.Unlisten();
        StartServer(serverFlags_);
    }

    // Starts a headless client with its own settings file; "@/" in the script stands for the test's folder.
    support::ChildProcess& Client(const std::string& name, std::string script) {
        for (size_t at; (at = script.find("@/")) != std::string::npos;)
            script.replace(at, 2, folder_.Path() + "/");
        e2e::WriteFile(Path(name + ".script"), script);
        clients_.emplace_back(Program(kClient,
                                      {"--headless", "--no-draw", "--server", Url(), "--settings",
                                       Path(name + "-settings.json"), "--script", Path(name + ".script")},
                                      Path(name + ".log")));
        return clients_.back();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_.Port()); }

    // The session token a client stored.
    std::string Token(const std::string& name) {
        auto doc = json::parse(e2e::ReadFile(Path(name + "-settings.json")), nullptr, false);
        const char* key = platform::settings_key::kSession;
        return doc.is_object() && doc.contains(key) ? doc[key].get<std::string>() : "";
    }

    // What the server answers a client, by its stored session.
    json Get(const std::string& name, const std::string& path) {
        httplib::Client http("127.0.0.1", port_.Port());
        http.set_read_timeout(5, 0);
        auto res = http.Get(path.c_str(), {{"Authorization", "Bearer " + Token(name)}});
        if (!res || res->status != 200) return json();
        auto doc = json::parse(res->body, nullptr, false);
        return doc.is_discarded() ? json() : doc;
    }

    std::string Log(const std::string& name) { return e2e::ReadFile(Path(name + ".log")); }

    support::TempFolder folder_{"velmora-e2e"};     // removed last, unless the test failed
    std::unique_ptr<servertest::TestDatabase> db_;  // a SQLite file in folder_, or a PostgreSQL database
    support::HeldPort port_;                        // the server's, held here across its restarts
    std::vector<std::string> serverFlags_;
    support::ChildProcess server_;
    std::deque<support::ChildProcess> clients_;  // a deque keeps references to earlier clients valid
};

// A new device signs up, takes the daily gift, plays a solo game to its end, sees the results and
// goes home with the right balance.
TEST_F(E2e, SoloGameFromSignUpToResults) {
    StartServer({"--quick-turns", "4", "--turn-seconds", "3", "--bot-delay-ms", "50"});
    auto& client = Client("solo", SignUp("سارا") +
                                      "tap هدیه روزانه +۲۰\n"
                                      "waitfor 10 ۱۲۰ سکه\n"
                                      "tap تک\u200cنفره • بازی با رایانه\n"
                                      "tap شروع سریع • ۴۰ نوبت\n"
                                      "waitfor 15 منوی بازی\n"
                                      "dump @/game.json\n"
                                      "autoplay on\n"
                                      "waitfor 240 پایان داستان این شهر\n"
                                      "autoplay off\n"
                                      "dump @/results.json\n"
                                      "tap بازگشت به خانه\n"
                                      "waitfor 15 شهر بعدی، از آن توست\n"
                                      "dump @/home.json\n"
                                      "quit\n");
    ASSERT_EQ(client.Wait(300s), 0) << Log("solo");

    auto game = Texts(Path("game.json"));
    EXPECT_TRUE(Has(game, "سارا")) << "the own player card";
    EXPECT_TRUE(Has(game, "تاس بریز") || Has(game, "منتظر حرکت بازیکن…"));

    // Solo games are free and pay no prize: the balance is the welcome gift and the daily gift.
    auto results = Texts(Path("results.json"));
    EXPECT_TRUE(Has(results, "موجودی شما: ۱۲۰ سکه"));
    EXPECT_TRUE(Has(results, "بازگشت به خانه"));
    auto home = Texts(Path("home.json"));
    EXPECT_TRUE(Has(home, "۱۲۰ سکه"));
    EXPECT_TRUE(Has(home, "سلام، سارا"));

    auto me = Get("solo", "/api/me");
    EXPECT_EQ(me["profile"]["gold"], 120);
    EXPECT_TRUE(!me.contains("room") || me["room"].is_null())
        << "an ended game is no longer the player's room";
    auto wallet = Get("solo", "/api/wallet");
    ASSERT_TRUE(wallet["ledger"].is_array());
    EXPECT_EQ(wallet["ledger"].size(), 2u);
}

// Two clients: a private room with a fee, joined with the code and a password typed in Persian digits;
// both play, one sells a deed to the other, one surrenders, the other sees the results.
TEST_F(E2e, TwoPlayersPrivateRoomTradeAndSurrender) {
    StartServer({"--turn-seconds", "4", "--bot-delay-ms", "50", "--auction-seconds", "2"});
    auto& host = Client("host", SignUp("سارا") +
                                    "tap ساخت بازی خصوصی\n"
                                    "tap دوستانه • ۱۰ سکه\n"
                                    "tap ساخت اتاق\n"
                                    "waitfor 15 کد اتاق\n"
                                    "dump @/lobby.json\n"
                                    "waitfor 60 مینا\n"
                                    "tap شروع بازی\n"
                                    "waitfor 15 منوی بازی\n"
                                    "autoplay on\n"
                                    "waitfile 120 @/go-offer\n"
                                    "autoplay off\n"
                                    "tap دارایی\u200cها\n"
                                    "waitfor 10 دارایی\u200cهای شما\n"
                                    // the first row of the deed list opens its card
                                    "tapat 510 494\n"
                                    "tap پیشنهاد فروش به بازیکن\n"
                                    "tapat 510 530\n"
                                    "type ۵۰\n"
                                    "tap پیشنهاد به مینا\n"
                                    "touch @/offered\n"
                                    "autoplay on\n"
                                    "waitfor 180 پایان داستان این شهر\n"
                                    "autoplay off\n"
                                    "dump @/host-results.json\n"
                                    "quit\n");
    ASSERT_TRUE(WaitUntil(60s, [&] { return fs::exists(Path("lobby.json")); })) << Log("host");

    // The lobby shows the code and the password the server gave the room.
    auto me = Get("host", "/api/me");
    const std::string code = me["room"]["id"].get<std::string>();
    const std::string password = me["room"]["password"].get<std::string>();
    auto lobby = Texts(Path("lobby.json"));
    EXPECT_TRUE(Has(lobby, code));
    EXPECT_TRUE(Has(lobby, "رمز ورود: " + password));
    EXPECT_TRUE(Has(lobby, "میز دوستانه"));

    auto& guest = Client("guest", SignUp("مینا") +
                                      "tap پیوستن به بازی خصوصی\n"
                                      "tapat 510 625\n"
                                      "type   " +
                                      code +
                                      "  \n"
                                      "tapat 510 850\n"
                                      "type  " +
                                      PersianDigits(password) +
                                      " \n"
                                      "tap پیوستن\n"
                                      "waitfor 60 منوی بازی\n"
                                      "autoplay on\n"
                                      "waitfor 180 پیشنهاد معامله\n"
                                      "autoplay off\n"
                                      "dump @/offer.json\n"
                                      "tap پذیرش\n"
                                      "touch @/accepted\n"
                                      "waitfile 60 @/go-surrender\n"
                                      "tap منوی بازی\n"
                                      "tap تسلیم و خروج\n"
                                      "tap بله، تسلیم می\u200cشوم\n"
                                      "waitfor 20 شهر بعدی، از آن توست\n"
                                      "quit\n");

    // Both play until the host owns a deed to offer (the autoplayer never builds).
    std::string hostId, guestId, tile;
    ASSERT_TRUE(WaitUntil(150s,
                          [&] {
                              auto doc = Get("host", "/api/me");
                              if (!doc["room"].is_object() || doc["room"]["status"] != "playing")
                                  return false;
                              hostId = doc["profile"]["id"];
                              for (auto& [key, deed] : doc["room"]["deeds"].items())
                                  if (deed["owner"] == hostId) return true;
                              return false;
                          }))
        << Log("host") << Log("guest");
    // The host's client learns of its deed at its next poll.
    std::this_thread::sleep_for(3500ms);
    e2e::WriteFile(Path("go-offer"), "");

    ASSERT_TRUE(WaitUntil(120s, [&] { return fs::exists(Path("accepted")); })) << Log("host") << Log("guest");
    auto offer = Texts(Path("offer.json"));
    EXPECT_TRUE(Has(offer, "پذیرش"));
    // The deed now belongs to the guest.
    ASSERT_TRUE(WaitUntil(10s, [&] {
        auto doc = Get("guest", "/api/me");
        guestId = doc["profile"]["id"];
        for (auto& [key, deed] : doc["room"]["deeds"].items())
            if (deed["owner"] == guestId) return true;
        return false;
    }));
    e2e::WriteFile(Path("go-surrender"), "");

    ASSERT_EQ(guest.Wait(60s), 0) << Log("guest");
    ASSERT_EQ(host.Wait(120s), 0) << Log("host");
    auto results = Texts(Path("host-results.json"));
    EXPECT_TRUE(Has(results, "سارا برنده شد"));

    // Fees went into the pot, and the pot to the winner.
    EXPECT_EQ(Get("host", "/api/me")["profile"]["gold"], 100 - 10 + 20);
    EXPECT_EQ(Get("guest", "/api/me")["profile"]["gold"], 100 - 10);
}

// A server killed and started again mid-game: the client carries on to the end. A client killed
// mid-game and started again lands back in its game.
TEST_F(E2e, ServerAndClientRestartsMidGame) {
    StartServer({"--quick-turns", "6", "--turn-seconds", "3", "--bot-delay-ms", "50"});
    auto& player = Client("player", SignUp("سارا") +
                                        "tap تک\u200cنفره • بازی با رایانه\n"
                                        "tap شروع سریع • ۴۰ نوبت\n"
                                        "waitfor 15 منوی بازی\n"
                                        "touch @/in-game\n"
                                        "autoplay on\n"
                                        "waitfor 240 پایان داستان این شهر\n"
                                        "dump @/results.json\n"
                                        "quit\n");
    ASSERT_TRUE(WaitUntil(60s, [&] { return fs::exists(Path("in-game")); })) << Log("player");
    const std::string roomId = Get("player", "/api/me")["room"]["id"];
    std::this_thread::sleep_for(1s);
    RestartServer();
    ASSERT_EQ(player.Wait(300s), 0) << Log("player");
    EXPECT_TRUE(Has(Texts(Path("results.json")), "بازگشت به خانه"));
    auto room = Get("player", "/api/rooms/" + roomId);
    EXPECT_NE(room["room"]["status"], "playing");

    // A second device: killed while playing, started again with its stored session.
    auto& first = Client("second", SignUp("مینا") +
                                       "tap تک\u200cنفره • بازی با رایانه\n"
                                       "tap شروع کلاسیک • ۲۰۰ نوبت\n"
                                       "waitfor 15 منوی بازی\n"
                                       "touch @/second-in-game\n"
                                       "autoplay on\n"
                                       "wait 300\n");
    ASSERT_TRUE(WaitUntil(60s, [&] { return fs::exists(Path("second-in-game")); })) << Log("second");
    const std::string secondRoom = Get("second", "/api/me")["room"]["id"];
    first.Stop(SIGKILL, 5s);
    auto& again = Client("second",
                         "waitfor 20 منوی بازی\n"
                         "dump @/back.json\n"
                         "quit\n");
    ASSERT_EQ(again.Wait(60s), 0) << Log("second");
    EXPECT_TRUE(Has(Texts(Path("back.json")), "میز " + secondRoom));
}

}  // namespace
