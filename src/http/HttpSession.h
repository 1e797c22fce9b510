#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/HttpContext.h"

namespace kel {

/// One HTTP connection: reads a request (whole within the request timeout, headers and body
/// bounded), answers it, and reads the next; a WebSocket upgrade on the live path hands the
/// connection to a LiveSession. One write in flight; requests over the rate are refused.
class HttpSession final : public HttpPeer, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpContext> context);
  ~HttpSession() override;

  /// Registers with the context and reads the first request.
  void Start();
  void Close() override;

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

  void Read();
  void OnRead(boost::beast::error_code ec);
  bool WithinRate();
  void Answer(const Request& request);
  void Reply(boost::beast::http::status status, std::string_view type, std::string_view body, bool keepAlive);
  void Refuse(boost::beast::http::status status);
  void OnWritten(boost::beast::error_code ec, bool keepAlive);
  void Linger();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<HttpContext> context_;
  std::uint64_t id_ = 0;
  Response response_;
  std::string ownedBody_;               // the body of the response in flight when it is built here
  StatusFeed::Snapshot sharedBody_;      // or the feed snapshot it points into
  double tokens_ = 0;
  bool closing_ = false;  // the answer in flight is the last one
  std::chrono::steady_clock::time_point lastRequest_{};
};

}  // namespace kel
