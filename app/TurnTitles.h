#pragma once
// The titles of the own turn's buttons on the game screen. The autoplayer finds the buttons by
// these titles, so both read them from here.

namespace app::turn_titles {

inline constexpr char kRoll[] = "تاس بریز";
inline constexpr char kBuy[] = "خرید • ";  // the price follows, in Persian digits
inline constexpr char kEndTurn[] = "پایان نوبت";
inline constexpr char kPass[] = "انصراف";  // leaves the auction

}  // namespace app::turn_titles
