#pragma once

#include <memory>

namespace webrtc {

// Kept for the shape of the factory dependencies.
class CallFactoryInterface {
 public:
  virtual ~CallFactoryInterface() = default;
};

std::unique_ptr<CallFactoryInterface> CreateCallFactory();

}  // namespace webrtc
