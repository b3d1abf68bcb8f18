#pragma once
// Shared inner steps of the engine. Every step works on one game at one moment (`Ctx`)
// and keeps the game whole: credit, deeds and the phase agree after each call.
#include <string>

#include "server/rules/Board.h"
#include "server/rules/Game.h"

namespace rules::detail {

struct Ctx {
    Game& g;
    int64_t now;
    const Settings& set;
    Chance* chance;  // the dice and the cards; null: the game's seeded source, drawn in line
    Player& P(int seat) { return g.players[static_cast<size_t>(seat)]; }
};

// Text.cpp: story lines and small text helpers.
void Log(Game& g, const std::string& line);
const std::string& NameOf(const Game& g, int seat);
std::string TileName(int tile);

// Money.cpp: credit between players and the bank.
void Credit(Ctx& c, int seat, int amount, Flow kind, int tile);  // the bank pays the player
// A voluntary spend the player can cover (checked by the caller) to the bank or a player.
void Spend(Ctx& c, int seat, int amount, int creditor, Flow kind, int tile);
// A debt: sells buildings and mortgages deeds as needed; false when it ended in bankruptcy.
bool Owe(Ctx& c, int seat, int amount, int creditor, Flow kind, int tile);
// The player leaves the game: deeds (and cards) go to the creditor, or back to the bank.
void GoOut(Ctx& c, int seat, int creditor);
int DeedsInGroupOwnedBy(const Game& g, int group, int seat);
bool OwnsGroup(const Game& g, int group, int seat);
bool GroupHasBuildings(const Game& g, int group);
bool GroupHasMortgage(const Game& g, int group);
int RedeemCost(int tile);  // the mortgage plus 10 %
int RentFor(const Game& g, int tile, int diceSum);

// Turn.cpp: rolls, moves, the tiles' effects and the round.
void StartTurn(Ctx& c, int seat);
void DoRoll(Ctx& c);     // the player on turn rolls (phase Roll)
void AfterMove(Ctx& c);  // sets the phase once the move's effects are done
void SendToJail(Ctx& c, int seat);
void EndTurn(Ctx& c);             // passes the turn on (and may end the game)
void AfterOut(Ctx& c, int seat);  // after a player left: passes their turn on
void CheckEnd(Ctx& c);            // ends the game when one player is left
void FinishGame(Ctx& c);

// Deeds.cpp: purchases, auctions, buildings, mortgages, offers.
void BuyOffered(Ctx& c);
void StartAuction(Ctx& c);
void CloseAuction(Ctx& c);
void AuctionMaybeOver(Ctx& c);  // closes the auction when one bidder is left
void DropStaleTrade(Ctx& c);    // drops an offer that can no longer be carried out
std::string BuildError(const Game& g, int seat, int tile);
std::string SellError(const Game& g, int seat, int tile);
std::string MortgageError(const Game& g, int seat, int tile);
std::string TradeError(const Game& g, int seat, int tile, int target, long long takeCash);
void Build(Ctx& c, int seat, int tile);
void SellBuilding(Ctx& c, int seat, int tile, bool forced);
void Mortgage(Ctx& c, int seat, int tile);  // or redeems a mortgaged deed
void OfferTrade(Ctx& c, int seat, int tile, int target, int takeCash);
void AcceptTrade(Ctx& c);
void RejectTrade(Ctx& c, bool lapsed);
std::string BidError(const Game& g, int seat, long long amount);
void Bid(Ctx& c, int seat, int amount);
void PassAuction(Ctx& c, int seat);
std::string BailError(const Game& g, int seat);
void Bail(Ctx& c, int seat);

// Bot.cpp: the computer players.
bool BotAnswerTrade(Ctx& c);        // answers an offer addressed to a computer player
int NextAuctionBot(const Game& g);  // the computer player due to bid, or -1
void BotAuctionMove(Ctx& c, int seat);
void BotTurnMove(Ctx& c);  // one move of the computer player on turn

}  // namespace rules::detail
