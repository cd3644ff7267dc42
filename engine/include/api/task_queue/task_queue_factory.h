#pragma once

#include <memory>

namespace webrtc {

// Kept for the shape of the factory dependencies; the engine runs its work on its own threads.
class TaskQueueFactory {
 public:
  virtual ~TaskQueueFactory() = default;
};

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory();

}  // namespace webrtc
