#include "api/events/events.h"

#include "core/event_dispatch.h"
#include "kit/kit.h"

using json = nlohmann::json;

namespace events {
namespace controllers {

json broadcast(const kit::Call& call) {
    dispatch(call.string("event"), call.value("data"));
    return kit::success();
}

} // namespace controllers

const kit::MethodTable& methods() {
    using namespace kit::rows;
    static const kit::MethodTable table{
        {"events.broadcast",
         controllers::broadcast,
         "Sends an event to every page (this one too) and every extension: `{\"data\": DATA, "
         "\"event\": EVENT}`.",
         {{"event", text(), required, "The event's name."},
          {"data", any(), optional, "The event's data; null when absent."}},
         ok(),
         kit::Thread::quick},
    };
    return table;
}

} // namespace events
