#pragma once
// The few calls that go up from an owner to the composition above it: what a
// lower owner needs of something it must not include. The service implements
// it; everything else an owner needs it takes by reference.
//
// Threads: called on whatever thread the owner runs; the composition answers
// from its own owners' state and calls back into no caller.
#include <chrono>

namespace q72 {

struct IpcStatus;

class EngineEvents {
 public:
  // The status endpoint's reply (engine loop thread): the values of every
  // owner at this moment.
  virtual IpcStatus current_status() = 0;
  // The DNS guard's start asks whether this engine's own DNS listeners hold
  // 127.0.0.1:5354, waiting up to `limit` for a loop still opening them.
  virtual bool own_dns_listeners_open(std::chrono::milliseconds limit) = 0;

 protected:
  ~EngineEvents() = default;
};

}  // namespace q72
