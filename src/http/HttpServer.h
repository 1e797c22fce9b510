#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/HttpContext.h"

namespace kel {

/// The operators' HTTP listener on the server's own event loop: the status document, the live
/// feed over WebSocket, the metrics page and the map page. It only reads the server's state.
class HttpServer {
 public:
  /// How often live readers get a new snapshot.
  static constexpr std::chrono::seconds kPushInterval{1};

  HttpServer(boost::asio::io_context& io, const ServerState& state, HttpSettings settings, std::string version);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Listens on the settings' address and port; returns the failure, if any.
  boost::system::error_code Listen();
  /// The port actually listened on, 0 when not listening.
  std::uint16_t Port() const;
  /// Stops listening and closes every HTTP and WebSocket connection.
  void Stop();
  /// What the HTTP side has counted.
  const HttpStats& Stats() const { return context_->stats; }

 private:
  void Accept();
  void ArmPush();
  void PushToLiveReaders();

  std::shared_ptr<HttpContext> context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pushTimer_;
  boost::asio::steady_timer acceptRetry_;
  std::chrono::steady_clock::time_point pushDue_{};
  bool pushWaiting_ = false;  // a push waits for the build under way
};

}  // namespace kel
