// Rolls, doubles, the start, taxes, cards and every way out of jail.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace rules::testing {
namespace {

// Seat 0 owns every deed, so landings cost nothing unless a case says otherwise.
Game OwnAll(int players = 2) {
    Game g = MakeGame(players);
    // IsDeed leaves out the tiles that cannot be owned, such as the start and the jail.
    for (int t = 0; t < kTiles; ++t)
        if (IsDeed(t)) Own(g, t, 0);
    return g;
}

TEST(Turn, DoublesRollAgainAndTheThirdGoesToJail) {
    struct Case {
        std::vector<std::pair<int, int>> dice;
        const char* phase;
        int position;
        bool jail;
    };
    // Positions add up from the start: 6, then 6+3 = 9, then 6+4+3 = 13. The last row would reach
    // 18 by its sum, but a third double goes to jail at 10 instead of moving, and it leaves the
    // phase at "act", so no further roll follows.
    const Case cases[] = {
        {{{3, 3}}, "roll", 6, false},
        {{{3, 3}, {1, 2}}, "act", 9, false},
        {{{3, 3}, {2, 2}, {1, 2}}, "act", 13, false},
        {{{3, 3}, {2, 2}, {4, 4}}, "act", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dice " << ::testing::PrintToString(c.dice));
        Game g = OwnAll();
        // Each roll must be accepted, so the longer cases also prove that a double brings the
        // phase back to rolling.
        for (auto [a, b] : c.dice) ASSERT_TRUE(RollDice(g, a, b).ok);
        EXPECT_STREQ(PhaseName(g.phase), c.phase) << c.dice.size();
        EXPECT_EQ(g.players[0].position, c.position);
        EXPECT_EQ(g.players[0].inJail, c.jail);
        // Not even jail passes the turn on by itself; the player still has to end it.
        EXPECT_EQ(g.turn, 0);
    }
    Game g = OwnAll();
    // A double leaves a roll owing, so ending the turn is refused until the 1+2 has been rolled.
    // After that the refusals swap: ending is allowed and rolling is not.
    ASSERT_TRUE(RollDice(g, 3, 3).ok);
    EXPECT_EQ(Do(g, 0, Action("end")).error, "ابتدا تاس بریزید.");
    ASSERT_TRUE(RollDice(g, 1, 2).ok);
    EXPECT_EQ(Do(g, 0, Action("roll")).error, "اکنون وقت تاس ریختن نیست.");
    ASSERT_TRUE(Do(g, 0, Action("end")).ok);
    EXPECT_EQ(g.turn, 1);
    EXPECT_EQ(Do(g, 0, Action("roll")).error, "نوبت شما نیست.");
}

TEST(Turn, StartTaxAndGoToJail) {
    struct Case {
        int from, a, b;
        int position;
        int cashDelta;
        bool jail;
    };
    // The ring has 40 tiles, so 36+5 = 41 becomes tile 1 with 200 for passing the start. From 25
    // the roll reaches 30, which sends the player back to 10 without that pay.
    const Case cases[] = {
        {36, 2, 3, 1, 200, false},    // passes the start
        {35, 2, 3, 0, 200, false},    // lands on it
        {5, 2, 3, 10, 0, false},      // visits the jail
        {25, 2, 3, 10, 0, true},      // go-to-jail: straight there, no start pay
        {0, 1, 3, 4, -200, false},    // tax at 4
        {34, 1, 3, 38, -100, false},  // tax at 38
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " rolling " << c.a << "+" << c.b);
        Game g = OwnAll();
        g.players[0].position = c.from;
        // The cash is read before the roll, so the table holds changes and does not depend on the
        // opening sum.
        int cash = g.players[0].cash;
        ASSERT_TRUE(RollDice(g, c.a, c.b).ok);
        EXPECT_EQ(g.players[0].position, c.position) << c.from;
        EXPECT_EQ(g.players[0].cash - cash, c.cashDelta) << c.from;
        EXPECT_EQ(g.players[0].inJail, c.jail) << c.from;
        EXPECT_EQ(g.diceA, c.a);
        EXPECT_EQ(g.diceB, c.b);
    }
}

TEST(Turn, RandomEventCards) {
    struct Case {
        int card;
        int position;
        int cashDelta;
        int cards;
        bool jail;
    };
    // From the start, 3 + 4 lands on the card tile at 7.
    const Case cases[] = {
        {0, 7, 100, 0, false},  {1, 7, 50, 0, false},  {2, 7, 150, 0, false}, {3, 7, -50, 0, false},
        {4, 7, -100, 0, false}, {5, 7, -75, 0, false}, {6, 0, 200, 0, false}, {7, 24, 0, 0, false},
        {8, 4, -200, 0, false}, {9, 15, 0, 0, false},  {10, 7, 0, 1, false},  {11, 10, 0, 0, true},
    };
    // The table has one row for each of cards 0 to 11. A card added later fails here until it gets
    // a row of its own.
    ASSERT_EQ(CardCount(), 12);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "card " << c.card);
        Game g = OwnAll();
        Own(g, 6, 0, 1);  // three buildings for the renovation card
        Own(g, 8, 0, 1);
        Own(g, 9, 0, 1);
        int cash = g.players[0].cash;
        // The last argument scripts the card drawn, so each case meets a known card.
        ASSERT_TRUE(RollDice(g, 3, 4, kStart, {c.card}).ok);
        // Cards that move the player also settle the tile they lead to. Card 8 ends on 4, where
        // the tax takes 200, and card 9 goes forward from 7 to the station at 15, not back to the
        // one at 5.
        EXPECT_EQ(g.players[0].position, c.position) << "card " << c.card;
        EXPECT_EQ(g.players[0].cash - cash, c.cashDelta) << "card " << c.card;
        EXPECT_EQ(g.players[0].releaseCards, c.cards) << "card " << c.card;
        EXPECT_EQ(g.players[0].inJail, c.jail) << "card " << c.card;
        EXPECT_TRUE(LogHas(g, CardText(c.card))) << "card " << c.card << " left no story line";
    }
    // The nearest station from the last card tile lies past the start.
    Game g = OwnAll();
    // 30+6 lands on the card tile at 36. Card 9 then moves on through the start to the station at
    // 5, which earns the 200.
    g.players[0].position = 30;
    g.players[0].inJail = false;
    int cash = g.players[0].cash;
    ASSERT_TRUE(RollDice(g, 2, 4, kStart, {9}).ok);  // 36
    EXPECT_EQ(g.players[0].position, 5);
    EXPECT_EQ(g.players[0].cash - cash, 200);
}

TEST(Turn, JailExits) {
    struct Case {
        const char* name;
        int jailRolls, cards, cash;
        bool bail;  // sends "bail" before rolling
        int a, b;
        int position;
        int cashAfter;
        bool jail;
        const char* phase;
    };
    // Jail is tile 10, so a 2+2 leaves for 14 and a 1+2 for 13. A double that opens the jail gives
    // no extra roll: its phase is "act". The third failed roll takes the 50 bail, 500 to 450, and
    // still moves by the dice, while a release card is spent in place of the money.
    const Case cases[] = {
        {"double", 0, 0, 500, false, 2, 2, 14, 500, false, "act"},
        {"failed roll", 0, 0, 500, false, 1, 2, 10, 500, true, "act"},
        {"third failed roll pays", 2, 0, 500, false, 1, 2, 13, 450, false, "act"},
        {"bail", 0, 0, 500, true, 1, 2, 13, 450, false, "act"},
        {"release card", 0, 1, 500, true, 1, 2, 13, 500, false, "act"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = OwnAll();
        // The reference points into g, so the checks after the roll read the state the game left
        // behind.
        Player& p = g.players[0];
        p.position = kJailTile;
        p.inJail = true;
        p.jailRolls = c.jailRolls;
        p.releaseCards = c.cards;
        p.cash = c.cash;
        if (c.bail) {
            ASSERT_TRUE(Do(g, 0, Action("bail")).ok) << c.name;
        }
        ASSERT_TRUE(RollDice(g, c.a, c.b).ok) << c.name;
        EXPECT_EQ(p.position, c.position) << c.name;
        EXPECT_EQ(p.cash, c.cashAfter) << c.name;
        EXPECT_EQ(p.inJail, c.jail) << c.name;
        // Zero holds for every row: the one case that starts with a card uses it up, and the
        // others never had one.
        EXPECT_EQ(p.releaseCards, 0) << c.name;
        EXPECT_STREQ(PhaseName(g.phase), c.phase) << c.name;
    }
    Game g = OwnAll();
    EXPECT_EQ(Do(g, 0, Action("bail")).error, "شما در زندان نیستید.");
    g.players[0].inJail = true;
    // One short of the 50 bail, the largest sum that must still be refused.
    g.players[0].cash = 49;
    // A refused action must leave no trace, so the whole dump is compared and not just the cash.
    std::string before = Dump(g);
    EXPECT_EQ(Do(g, 0, Action("bail")).error, "اعتبار کافی نیست.");
    EXPECT_EQ(Dump(g), before);
}

TEST(Turn, RoundsCountAndOutPlayersAreSkipped) {
    Game g = OwnAll(3);
    g.players[1].out = true;
    // The 1+2 is no double, so the turn can end after one roll. An ASSERT that fails in here
    // leaves only the lambda, not the test.
    auto playTurn = [&](int seat) {
        ASSERT_EQ(g.turn, seat);
        ASSERT_TRUE(RollDice(g, 1, 2).ok);
        ASSERT_TRUE(Do(g, seat, Action("end")).ok);
    };
    playTurn(0);
    // The count rises when play comes back round to seat 0, not with each turn. Seat 1 is out, so
    // seat 2 follows seat 0 directly and its end closes the round.
    EXPECT_EQ(g.turnCount, 0);
    playTurn(2);
    EXPECT_EQ(g.turnCount, 1);
    EXPECT_EQ(g.turn, 0);
}

}  // namespace
}  // namespace rules::testing
