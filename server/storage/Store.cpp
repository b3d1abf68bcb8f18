#include "server/storage/Store.h"

#include <cassert>

namespace server {

// Only a shared store is ever asked these (Shared() tells).
bool Store::LockAccount(const std::string&, std::optional<Account>&) {
    assert(!"LockAccount on a private store");
    return false;
}
bool Store::LockRoom(const std::string&, bool, std::optional<RoomRow>&) {
    assert(!"LockRoom on a private store");
    return false;
}
bool Store::DueRooms(int64_t, int, std::vector<std::string>&) {
    assert(!"DueRooms on a private store");
    return false;
}
bool Store::Notify(const std::vector<Changed>&) {
    assert(!"Notify on a private store");
    return false;
}
std::unique_ptr<ChangeFeed> Store::Follow() {
    return nullptr;
}

}  // namespace server
