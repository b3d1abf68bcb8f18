// Auction, sell offers, story and game menu. (Placeholder bodies until the game table lands.)
#include "app/App.h"

void App::AuctionDialog() {}
void App::TradeDialog() {}
void App::TradeResponse(const Json&) {}
void App::Events() {}
void App::GameMenu() {}
void App::SurrenderDialog() {}
std::optional<int32_t> App::ParseAmount(const std::string&) { return std::nullopt; }
