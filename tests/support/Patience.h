#pragma once

#include <chrono>

// How long a thread test waits for a thread to get somewhere: long enough
// for any thread to get going on a loaded machine; a bound only, so that a
// failing test ends instead of hanging.
inline constexpr auto Patience = std::chrono::seconds(20);
