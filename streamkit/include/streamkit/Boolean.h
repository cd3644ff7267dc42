#pragma once

// The toolkit's truth type: plain bool under the name its API uses.
using Boolean = bool;
inline constexpr Boolean True = true;
inline constexpr Boolean False = false;
