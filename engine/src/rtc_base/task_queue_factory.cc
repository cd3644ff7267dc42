/*
 * Returns a new plain TaskQueueFactory owned by the caller.
 */
#include "api/task_queue/task_queue_factory.h"

namespace webrtc {

std::unique_ptr<TaskQueueFactory> CreateDefaultTaskQueueFactory() {
  return std::make_unique<TaskQueueFactory>();
}

}  // namespace webrtc
