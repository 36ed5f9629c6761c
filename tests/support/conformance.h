#pragma once

#include "kit/row.h"

#include <nlohmann/json.hpp>
#include <string>

namespace testing_support {

// Why `value` does not have the shape `type` describes, members and elements included (bytes as
// a client that takes text reads them: Base64 or text); empty when it has. `where` names the
// value in the answer.
std::string misfit(const kit::Type& type, const nlohmann::json& value, const std::string& where);

// Why a method's successful answer does not have the shape its row says; empty when it has.
std::string answerMisfit(const kit::Method& row, const nlohmann::json& answer);

} // namespace testing_support
