#pragma once

namespace webrtc {

class TaskQueueFactory;

// Kept for the shape of the factory dependencies: the engine writes no event
// log.
class RtcEventLogFactoryInterface {
 public:
  virtual ~RtcEventLogFactoryInterface() = default;
};

class RtcEventLogFactory : public RtcEventLogFactoryInterface {
 public:
  explicit RtcEventLogFactory(TaskQueueFactory* task_queue_factory)
      : task_queue_factory_(task_queue_factory) {}

 private:
  TaskQueueFactory* const task_queue_factory_;
};

}  // namespace webrtc
