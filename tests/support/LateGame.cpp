/*
 * Builds fixed JSON for a crowded late game, the same on each call. LateDocument joins the
 * profile, room and board, which must agree: deed keys and the auction's tile are board indices,
 * and the deed owners "u1" to "u4" are the ids given to the four players.
 */
#include "tests/support/LateGame.h"

#include <string>

#include "tests/support/AppFixture.h"

namespace testing_support {
namespace {
const char* kStreets[] = {"خیابان ولیعصر", "میدان آزادی", "بازار بزرگ", "پارک ملت", "برج میلاد",
                          "خیابان انقلاب", "میدان تجریش", "کوی نصر",    "شهرک غرب", "خیابان پاسداران"};

}  // namespace

Json LateBoard() {
    Json board = Json::array();
    for (int i = 0; i < 40; ++i) {
        std::string kind = "property";
        // The kind starts as "property" and the tests below replace it; their index sets do not
        // overlap, so their order does not matter.
        if (i == 0) kind = "start";
        if (i == 10) kind = "jail";
        if (i == 20) kind = "park";
        if (i == 30) kind = "gojail";
        if (i == 4 || i == 38) kind = "tax";
        if (i == 2 || i == 7 || i == 17 || i == 22 || i == 33 || i == 36) kind = "card";
        if (i % 10 == 5) kind = "station";
        if (i == 12 || i == 28) kind = "utility";
        const bool buyable = kind == "property" || kind == "station" || kind == "utility";
        board.push_back(Json{{"index", i},
                             {"name", kStreets[i % 10]},
                             {"color", i % 2 ? "#B85C38" : "#3E7CB1"},
                             {"kind", kind},
                             {"price", buyable ? 60 + 8 * i : 0},
                             {"rent", 2 + i},
                             {"group", i / 5}});
    }
    return board;
}

Json LateRoom() {
    Json room = Json::object();
    room["id"] = "R7XK2Q9M";
    room["status"] = "playing";
    room["pot"] = 100;
    room["turnCount"] = 37;
    room["turn"] = 2;
    room["phase"] = "act";
    const char* names[] = {"سارا", "بابک", "مینا", "رضا"};
    Json players = Json::array();
    // Cash runs 900, 1037, 1174, 1311 and positions 3, 12, 21, 30, so the third player stands on
    // the tile being auctioned.
    for (int k = 0; k < 4; ++k)
        players.push_back(Json{{"id", "u" + std::to_string(k + 1)},
                               {"name", names[k]},
                               {"cash", 900 + 137 * k},
                               {"position", 3 + 9 * k},
                               {"out", false}});
    room["players"] = players;
    Json deeds = Json::object();
    // Deeds cover all 40 indices, corners included; tile 7, for example, gets owner "u4", level 1
    // and a mortgage.
    for (int i = 0; i < 40; ++i)
        deeds[std::to_string(i)] =
            Json{{"owner", "u" + std::to_string(i % 4 + 1)}, {"level", i % 6}, {"mortgaged", i % 7 == 0}};
    room["deeds"] = deeds;
    room["auction"] = Json{{"tile", 21}, {"bid", 140}};
    room["diceA"] = 4;
    room["diceB"] = 6;
    Json log = Json::array();
    for (int i = 0; i < 60; ++i)
        log.push_back("بابک در " + std::string(kStreets[i % 10]) + " اجاره پرداخت کرد.");
    room["log"] = log;
    // Lies years after the serverNow of LateDocument, so by the document's own clock the deadline
    // is still ahead.
    room["deadline"] = "2030-01-01T00:00:00Z";
    return room;
}

// The profile repeats the name and id of the room's first player, so it belongs to someone at the
// table.
Json LateDocument() {
    return Json{{"serverNow", "2024-05-01T12:00:00Z"},
                {"profile", AppFixture::Profile("سارا", 400, "u1")},
                {"room", LateRoom()},
                {"board", LateBoard()}};
}

}  // namespace testing_support
