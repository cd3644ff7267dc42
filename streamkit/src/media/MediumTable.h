#pragma once

#include <map>
#include <string>

class Medium;

namespace streamkit {

// Names of the media of one environment. Names are "liveMedia" + a counter that starts again at 0
// when the table becomes empty, so a client rebuilt from scratch gets the same names again.
class MediumTable {
 public:
  std::string add(Medium* medium);
  void remove(const std::string& name);
  Medium* lookup(const std::string& name) const;
  bool empty() const { return m_media.empty(); }

 private:
  std::map<std::string, Medium*> m_media;
  unsigned m_nameCounter = 0;
};

}  // namespace streamkit
