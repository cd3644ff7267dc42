#include "capture/x11/x_atom_cache.h"

namespace webrtc::internal {

// The map's transparent comparator lets `find` take the C string without building a std::string;
// only misses make a server round trip.
Atom XAtomCache::Get(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end())
    return it->second;
  // With only_if_exists False the server creates the atom if it is missing, so the result is
  // stored whatever it is.
  const Atom atom = XInternAtom(display_, name, False);
  atoms_.emplace(name, atom);
  return atom;
}

}  // namespace webrtc::internal
