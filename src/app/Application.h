#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/Window.h"
#include "cluster/NatsCluster.h"
#include "core/Clock.h"
#include "http/HttpServer.h"
#include "log/OperationsLog.h"
#include "net/EventLoop.h"
#include "net/LoopWaker.h"
#include "net/TcpServer.h"
#include "protocol/ServerEvents.h"
#include "protocol/ServerState.h"

namespace kel {

/// The server process: start-up, the one event loop (network, timers, signals, window) and
/// shutdown, in the order the operator relies on.
class Application {
 public:
  /// The housekeeping tick's period.
  static constexpr std::chrono::seconds kTickInterval{10};

  Application(std::string appDir, const Clock& clock, DateTimeFormat format);
  ~Application();

  /// Starts, serves until the window closes or SIGINT/SIGTERM arrives, shuts down.
  /// Returns the exit code: 1 when start-up stopped at a failing step or the log was lost.
  int Run(bool allowWindow);

  /// The start-up steps; false (after showing the error) when one failed.
  bool FormCreate();
  /// Closes the listener and every client, logs the closing line and writes the log file.
  /// False (after showing the error and copying the log to stderr) when the file failed.
  bool FormClose();

  ServerState& state() { return state_; }
  TcpServer& tcp() { return tcp_; }
  /// The HTTP listener, or nullptr when server.ini turns it off.
  HttpServer* http() { return http_.get(); }
  EventLoop& io() { return io_; }
  /// Reads the settings from `path` in place of server.ini in the working folder.
  void SetConfigPath(std::string path) { configPath_ = std::move(path); }
  /// Uses `window` in place of the one Run would choose (tests).
  void SetWindow(std::unique_ptr<Window> window) { window_ = std::move(window); }

 private:
  void Listen(const std::string& portText);
  void ListenHttp(HttpSettings settings);
  void JoinCluster(ClusterSettings settings);
  void ArmClusterRenewal();
  void StartTick();
  void ArmTick();
  void Shutdown();
  void PumpWindow();
  void ShowError(const std::string& text);

  std::string appDir_;
  std::string configPath_;
  EventLoop io_;
  OperationsLog log_;
  TcpServer tcp_;
  ServerState state_;
  ServerEvents events_;
  std::unique_ptr<HttpServer> http_;  // only with an [http] section
  std::unique_ptr<LoopWaker> clusterWaker_;  // the cluster library's threads wake the loop here
  std::unique_ptr<NatsCluster> cluster_;     // only with a [cluster] section
  std::unique_ptr<Window> window_;
  asio::signal_set signals_;
  asio::steady_timer tick_;
  std::chrono::steady_clock::time_point tickDue_{};
  asio::steady_timer windowPump_;
  asio::steady_timer clusterRenewal_;
  bool started_ = false;
  bool closed_ = false;
  int exitCode_ = 0;
};

}  // namespace kel
