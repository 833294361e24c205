#pragma once
// A tiny scripted DNS responder on 127.0.0.1:5354 (UDP and TCP) in the test's
// namespace: it plays the engine's resolver for the DNS guard.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace q72test {

inline constexpr const char* STUB_ANSWER_IP = "192.0.2.7";

class StubResolver {
 public:
  enum class Mode {
    Answer,          // every name gets A 192.0.2.7, the query's ID repeated
    WrongId,         // like Answer, with the ID changed
    AnswerFromElsewhere,  // silent on 5354; a correct reply comes from another port
    BusyUdp,         // reads UDP queries but answers only over TCP, as a flooded resolver does
    Hung,            // bound and reading on both, answering neither
  };
  // `owner`: the user both sockets belong to, as the kernel reports them.
  explicit StubResolver(Mode mode = Mode::Answer, uid_t owner = 0);
  ~StubResolver();
  StubResolver(const StubResolver&) = delete;
  StubResolver& operator=(const StubResolver&) = delete;

  // Closes both sockets; nothing listens on 5354 afterwards.
  void stop();
  // While set, queries are read and left unanswered on both, as by a
  // resolver that the machine has stopped along with everything else.
  void set_silent(bool silent) { silent_ = silent; }
  std::string last_udp_query() const;
  int udp_queries() const { return udp_queries_; }
  int tcp_queries() const { return tcp_queries_; }

 private:
  void loop();
  void serve_tcp(int conn);
  std::string reply_for(const std::string& query) const;

  Mode mode_;
  q72::UniqueFd udp_, tcp_, stop_r_, stop_w_, other_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::string last_udp_query_;
  std::atomic<int> udp_queries_{0}, tcp_queries_{0};
  std::atomic<bool> silent_{false};
};

}  // namespace q72test
