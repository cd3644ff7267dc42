#pragma once

#include <list>

#include "api/media_stream_interface.h"

namespace webrtc {

// Keeps the observers of a media object and tells them about changes. Used on the thread
// that owns the object.
template <class T>
class Notifier : public T {
 public:
  Notifier() = default;

  void RegisterObserver(ObserverInterface* observer) override { observers_.push_back(observer); }

  // Removes the first registration of the observer.
  void UnregisterObserver(ObserverInterface* observer) override {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (*it == observer) {
        observers_.erase(it);
        break;
      }
    }
  }

 protected:
  void FireOnChanged() {
    // An observer may unregister itself while being told; walk a copy.
    const std::list<ObserverInterface*> observers = observers_;
    for (ObserverInterface* observer : observers) observer->OnChanged();
  }

  std::list<ObserverInterface*> observers_;
};

}  // namespace webrtc
