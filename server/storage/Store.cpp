#include "server/storage/Store.h"

#include <cassert>

namespace server {

// Only a shared store is ever asked these (Shared() tells).
namespace {

StoreError NotShared(const char* what) {
    return StoreError{StoreError::Kind::Failed, std::string(what) + " asked of a private store"};
}

}  // namespace

StoreResult<std::optional<Account>> Store::LockAccount(const std::string&) {
    assert(!"LockAccount on a private store");
    return NotShared("LockAccount");
}
StoreResult<std::optional<RoomRow>> Store::LockRoom(const std::string&, bool) {
    assert(!"LockRoom on a private store");
    return NotShared("LockRoom");
}
StoreResult<std::vector<std::string>> Store::DueRooms(int64_t, int) {
    assert(!"DueRooms on a private store");
    return NotShared("DueRooms");
}
StoreStatus Store::Notify(const std::vector<Changed>&) {
    assert(!"Notify on a private store");
    return NotShared("Notify");
}
std::unique_ptr<ChangeFeed> Store::Follow() {
    return nullptr;
}

}  // namespace server
