/*
 * Runs the server process around one event loop. Run picks a desktop or headless window, and
 * FormCreate reads the settings file and starts the cluster link, the TCP and optional HTTP
 * listeners, the housekeeping tick and the operations log. The loop then serves network, timer,
 * signal and window events. Shutdown, reached from a signal or the window and run only once,
 * cancels the timers, stops the listeners and the cluster, writes the final log and stops the
 * loop. The exit code says whether start-up finished and the log file was written.
 */
#include "app/Application.h"

#include <csignal>
#include <ctime>
#include <iostream>


#include "app/ServiceNotify.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/StrictInt.h"
#include "core/TextFile.h"
#include "flightplan/FlightPlanStore.h"
#include "net/SocketErrors.h"
#include "protocol/Housekeeping.h"

namespace kel {
namespace {

// The time of a report on stderr, in UTC, as ban tools parse it.
std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  // The fixed UTC form is 20 characters, well within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Ban tools (fail2ban, sshguard) read refused logins from the journal, which keeps stderr.
void ReportRefusal(const LoginRefusal& refusal) {
  std::cerr << "kelmorant: " << UtcTimestamp() << ' ' << LoginRefusalText(refusal) << std::endl;
}

}  // namespace

Application::Application(std::string appDir, const Clock& clock, DateTimeFormat format)
    : appDir_(std::move(appDir)),
      configPath_(JoinPath(appDir_, "server.ini")),
      log_(appDir_),
      tcp_(io_),
      state_(tcp_, clock, log_, format),
      events_(state_),
      signals_(io_, SIGINT, SIGTERM),
      tick_(io_),
      windowPump_(io_),
      clusterRenewal_(io_) {
  // The TCP server is built before the state and events that handle its traffic, so its event
  // handler and counters are connected here, once both exist.
  tcp_.SetEvents(events_);
  state_.onLoginRefused = ReportRefusal;
  tcp_.SetCounters(state_.counters);
}

// Members are destroyed in reverse order, so tcp_ outlives the state and events its handlers
// reach; it is stopped here first.
Application::~Application() { tcp_.Stop(); }

void Application::ShowError(const std::string& text) {
  if (window_) {
    window_->ShowError(text);
  } else {
    std::cerr << text << std::endl;
  }
}

bool Application::FormCreate() {
  state_.serverTitle = texts::kServerTitle;
  if (window_) window_->SetCaption(state_.serverTitle);
  state_.appDir = appDir_;
  try {
    // A throw from any step ends start-up at that step: the steps already done stay in place and
    // the error is shown.
    const IniFile ini = IniFile::Load(configPath_);
    state_.clientPassword = ini.Read("password", "client");
    state_.adminPassword = ini.Read("password", "admin");
    state_.meteoPassword = ini.Read("password", "meteo");
    const std::string portText = ini.Read("connect", "port").value_or("");
    const std::string avionText = ini.Read("inactiv", "avion").value_or("");
    // The avion value is read as seconds and stored in days: 86400 gives 1.0.
    const std::int32_t seconds = StrToIntStrict(avionText);
    state_.inactivityDays = static_cast<float>(static_cast<double>(seconds) / 3600.0 / 24.0);
    HttpSettings http = ReadHttpSettings(ini);
    ClusterSettings cluster = ReadClusterSettings(ini);
    // The cluster is joined before listening, and its state is shared only at the end, after the
    // flight plans are loaded.
    if (cluster.enabled) JoinCluster(std::move(cluster));
    Listen(portText);
    if (http.enabled) ListenHttp(std::move(http));
    StartTick();
    state_.startTime = CurrentTime(state_.clock);
    state_.startDate = CurrentDate(state_.clock);
    state_.nextRolloverDay = FirstRolloverDay(state_.startDate, state_.startTime);
    log_.Begin(state_.DateText(state_.startDate));
    for (std::string& line : state_.StartLines()) log_.Append(std::move(line));
    if (window_) window_->SetListenText(texts::kListenLabel + std::to_string(tcp_.Port()));
    if (http_) std::cout << "http:" << http_->Port() << std::endl;
    LoadFlightPlanFile(state_.flightPlans, state_.FlightPlanPath());
    state_.zulu.zuluActive = false;
    if (cluster_) cluster_->ShareState();
    started_ = true;
  } catch (const std::exception& failure) {
    ShowError(failure.what());
    return false;
  }
  return true;
}

void Application::Listen(const std::string& portText) {
  const std::int32_t port = StrToIntStrict(portText);
  // The range is checked before the narrowing cast, so 70000 is refused rather than wrapping to
  // another port.
  if (port < 0 || port > 65535) throw ConversionError("'" + portText + "' is not a valid port number");
  const ErrorCode ec = tcp_.Listen(static_cast<std::uint16_t>(port));
  if (ec) {
    throw std::runtime_error("Socket error: " + ec.message() + " (" + std::to_string(WsaCodeFromErrno(ec.value())) +
                             "), cannot listen on port " + std::to_string(port));
  }
}

void Application::ListenHttp(HttpSettings settings) {
  const std::string where = settings.bind + " port " + std::to_string(settings.port);
  http_ = std::make_unique<HttpServer>(io_, state_, std::move(settings), KEL_VERSION);
  const ErrorCode ec = http_->Listen();
  if (ec) {
    // The failed listener is dropped, so http() returns nullptr afterwards.
    http_.reset();
    throw std::runtime_error("Socket error: " + ec.message() + " (" + std::to_string(WsaCodeFromErrno(ec.value())) +
                             "), cannot listen for HTTP on " + where);
  }
}

void Application::JoinCluster(ClusterSettings settings) {
  // The client library's threads queue what they receive and wake the loop, and do nothing else.
  clusterWaker_ = std::make_unique<LoopWaker>(io_, [this] {
    if (cluster_) cluster_->TakeInbound();
  });
  // The callback holds a raw pointer to the waker; clusterWaker_ is declared before cluster_, so
  // it is destroyed after it.
  cluster_ = std::make_unique<NatsCluster>(state_, std::move(settings), [waker = clusterWaker_.get()] { waker->Wake(); });
  cluster_->Start();
  state_.cluster = cluster_.get();
  ArmClusterRenewal();
}

// Leases are renewed a few times per lease, on their own timer: a lease may be shorter than the
// housekeeping tick.
void Application::ArmClusterRenewal() {
  clusterRenewal_.expires_after(cluster_->RenewInterval());
  clusterRenewal_.async_wait([this](ErrorCode ec) {
    // A cancelled wait, as FormClose causes, or a missing cluster ends the renewal chain.
    if (ec || !cluster_) return;
    cluster_->Renew();
    ArmClusterRenewal();
  });
}

bool Application::FormClose() {
  // Timers are cancelled first, and state_.cluster is cleared before Stop so the state no longer
  // reaches a cluster that is stopping.
  tick_.cancel();
  clusterRenewal_.cancel();
  tcp_.Stop();
  if (cluster_) {
    state_.cluster = nullptr;
    cluster_->Stop();
  }
  if (http_) http_->Stop();
  log_.Append(texts::kLogClosedOn + state_.DateText(CurrentDate(state_.clock)) + texts::kLogAt + state_.NowText());
  try {
    state_.WriteFinalLog();
  } catch (const std::exception& failure) {
    ShowError(failure.what());
    // The file is lost, the lines need not be.
    for (const std::string& line : log_.PendingLines()) std::cerr << line << '\n';
    std::cerr.flush();
    return false;
  }
  return true;
}

void Application::StartTick() {
  // The first tick falls due one interval after start.
  tickDue_ = std::chrono::steady_clock::now();
  ArmTick();
}

// The tick keeps a fixed rhythm, and it is re-armed before its steps run so that a step that
// fails ends that tick only.
void Application::ArmTick() {
  // Adding to the previous due time rather than to now keeps ticks on a fixed grid: a tick that
  // runs 2 s late is still followed by one at the next 10 s mark.
  tickDue_ += kTickInterval;
  tick_.expires_at(tickDue_);
  tick_.async_wait([this](ErrorCode ec) {
    if (ec) return;
    ArmTick();
    const auto began = std::chrono::steady_clock::now();
    try {
      Timer2Timer(state_);
    } catch (const std::exception& failure) {
      ShowError(failure.what());
    }
    // The duration is recorded even when a step threw.
    state_.counters.tickSeconds.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (window_) window_->SetZuluText(state_.labelZulu);
  });
}

void Application::Shutdown() {
  // The signal handler and the window can both reach here; only the first call does the work.
  if (closed_) return;
  closed_ = true;
  NotifyServiceManager("STOPPING=1");
  const bool logWritten = FormClose();
  // The code is 0 only when start-up finished and the log file was written.
  exitCode_ = started_ && logWritten ? 0 : 1;
  io_.stop();
}

void Application::PumpWindow() {
  // Window events are polled from the loop every 10 ms; the chain stops once the application is
  // closed.
  windowPump_.expires_after(std::chrono::milliseconds(10));
  windowPump_.async_wait([this](ErrorCode ec) {
    if (ec) return;
    window_->ProcessEvents();
    if (!closed_) PumpWindow();
  });
}

int Application::Run(bool allowWindow) {
  if (allowWindow) window_ = MakeDesktopWindow([this] { Shutdown(); });
  if (!window_) window_ = MakeHeadlessWindow();
  // A failed start-up ends at once only when headless; with a window, the error stays on screen
  // until the window is closed.
  if (!FormCreate() && !window_->HasWindow()) {
    Shutdown();
    return exitCode_;
  }
  signals_.async_wait([this](ErrorCode ec, int) {
    if (!ec) Shutdown();
  });
  // Ready means listening with the log begun; a start-up that stopped early is not ready.
  if (started_) NotifyServiceManager("READY=1");
  if (window_->HasWindow()) PumpWindow();
  // A failure that escapes a handler is shown and the loop goes on with the next event.
  while (!closed_) {
    try {
      io_.Run();
      // A normal return from Run means the loop stopped, so the retry loop is left.
      break;
    } catch (const std::exception& failure) {
      ShowError(failure.what());
    }
  }
  return exitCode_;
}

}  // namespace kel
