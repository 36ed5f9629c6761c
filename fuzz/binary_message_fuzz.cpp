// A binary message on arbitrary bytes: the magic and version, the header's length, the header's
// JSON and the pointer that places the bytes. A message is read or refused with a reason, never
// anything else; one that is read, written again as a binary message, reads back to the same
// message.
#include "check.h"
#include "core/text/json_text.h"
#include "server/wire.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string problem;
    auto message = corserver::wire::readBinaryMessage(input, &problem);
    check(message.has_value() == problem.empty());
    if (!message) {
        return 0;
    }
    check(message->is_object() && !message->contains("bytes"));
    auto out = corserver::wire::binaryMessage(*message);
    std::string again = *out.text;
    if (out.bytes) {
        again.append(out.bytes->begin(), out.bytes->end());
    }
    auto reread = corserver::wire::readBinaryMessage(again, &problem);
    check(reread.has_value());
    // Compared as written: a number beyond a double's range is written as null both times.
    check(helpers::jsonToString(*reread) == helpers::jsonToString(*message));
    return 0;
}
