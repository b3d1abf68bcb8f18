#pragma once
// The heaviest game the client shows: four players, every tile owned, buildings on the streets,
// mortgages, a story of 60 entries and an auction open. Shared by the tests and the benchmarks.
#include <nlohmann/json.hpp>

namespace testing_support {

using Json = nlohmann::ordered_json;

// A 40-tile board of Persian street names, stations, utilities, cards and taxes.
Json LateBoard();
// The room in its late game, with the auction of tile 21 open.
Json LateRoom();
// The whole state document: profile of player u1, the room and the board.
Json LateDocument();

}  // namespace testing_support
