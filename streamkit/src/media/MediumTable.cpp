/*
 * add names each medium from a running counter and stores it under that name; lookup returns null
 * for an unknown name; remove erases a name and may restart the counter.
 */
#include "media/MediumTable.h"

namespace streamkit {

std::string MediumTable::add(Medium* medium) {
  std::string name = "liveMedia" + std::to_string(m_nameCounter++);
  m_media[name] = medium;
  return name;
}

void MediumTable::remove(const std::string& name) {
  m_media.erase(name);
  if (m_media.empty()) m_nameCounter = 0;
}

Medium* MediumTable::lookup(const std::string& name) const {
  const auto it = m_media.find(name);
  return it == m_media.end() ? nullptr : it->second;
}

}  // namespace streamkit
