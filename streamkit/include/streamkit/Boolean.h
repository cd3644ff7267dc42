#pragma once

// The toolkit's truth type. It is plain bool; the alias keeps the toolkit's historic spelling.
using Boolean = bool;
inline constexpr Boolean True = true;
inline constexpr Boolean False = false;
