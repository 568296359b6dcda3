#pragma once
// A scripted cloud for unit tests: answers requests from a queue per path and records every request.

#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "src/cloud/cloud_api.hpp"

namespace velkor::cloud::testing {

class FakeCloud {
 public:
  /// Queues one answer for requests whose URL ends with `path`.
  void answer(const std::string& path, unsigned status, std::string body) {
    answers_[path].push_back(client::ClientResponse{status, {}, std::move(body)});
  }
  /// Queues a redirect answer with `status` and a Location field (one the client did not follow).
  void redirect(const std::string& path, unsigned status, std::string location) {
    answers_[path].push_back(client::ClientResponse{status, {{"Location", std::move(location)}}, {}});
  }
  /// Queues a failure to send for `path`.
  void fail(const std::string& path, std::string text) {
    answers_[path].push_back(client::ClientError{client::ClientErrorKind::Send, std::move(text)});
  }
  /// Queues an answer with `status` whose body breaks off.
  void cut_body(const std::string& path, unsigned status) {
    answers_[path].push_back(client::ClientError{client::ClientErrorKind::Body, "body cut", status});
  }

  /// The client to hand to the code under test; the FakeCloud must outlive it. A request whose path has
  /// no queued answer fails the test and gets a Send error.
  [[nodiscard]] CloudClient client() {
    return [this](client::ClientRequest request) -> boost::asio::awaitable<client::ClientResult> {
      requests.push_back(request);
      for (auto& [path, queue] : answers_) {
        if (request.url.ends_with(path) && !queue.empty()) {
          auto result = std::move(queue.front());
          queue.pop_front();
          co_return result;
        }
      }
      ADD_FAILURE() << "unexpected request to " << request.url;
      co_return client::ClientError{client::ClientErrorKind::Send, "unexpected"};
    };
  }

  /// Requests made to URLs ending with `path`.
  [[nodiscard]] std::vector<client::ClientRequest> made(const std::string& path) const {
    std::vector<client::ClientRequest> out;
    for (const auto& request : requests) {
      if (request.url.ends_with(path)) out.push_back(request);
    }
    return out;
  }

  std::vector<client::ClientRequest> requests;

 private:
  std::map<std::string, std::deque<client::ClientResult>> answers_;
};

/// Runs one awaitable to its end on a fresh io_context and gives its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  T result{};
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    result = std::move(value);
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return result;
}

/// Like run, but gives up after `bound`: a hang turns into std::nullopt, and its io_context is then left
/// alive and idle for the rest of the test program, so a request still in flight can finish safely.
template <class T>
std::optional<T> run_within(boost::asio::awaitable<T> task, std::chrono::seconds bound) {
  auto io = std::make_unique<boost::asio::io_context>();
  auto outcome = std::make_shared<std::pair<std::optional<T>, std::exception_ptr>>();
  boost::asio::co_spawn(*io, std::move(task), [outcome](std::exception_ptr e, T value) {
    outcome->second = e;
    outcome->first = std::move(value);
  });
  io->run_for(bound);
  if (!outcome->first && !outcome->second) {
    (void)io.release();  // abandoned on purpose, see above
    return std::nullopt;
  }
  if (outcome->second) std::rethrow_exception(outcome->second);
  return std::move(outcome->first);
}

}  // namespace velkor::cloud::testing
