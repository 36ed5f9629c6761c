#pragma once

namespace permission {

void init();

} // namespace permission
