#include "api/events/events.h"

#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace events {
namespace controllers {

json broadcast(const json& input) {
    if (auto missing = kit::require(input, {"event"})) {
        return *missing;
    }
    dispatch(kit::get<std::string>(input, "event"), kit::optional<json>(input, "data", nullptr));
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    static const kit::MethodTable table{
        {"events.broadcast", controllers::broadcast, kit::Thread::quick},
    };
    return table;
}

} // namespace events
