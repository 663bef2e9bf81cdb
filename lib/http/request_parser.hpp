// RequestParser: reads one HTTP/1.1 request (request line, header fields,
// body in either framing) straight into a Request, with Boost.Beast doing
// the syntax. Private to the transport and its fuzz target.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/http.hpp>

#include "lib/http/types.hpp"

namespace lib::http {

// Parses one request straight into a Request (no intermediate field
// container, and no per-field size limit beyond the header limit).
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  Request req;
  std::string target;
  unsigned version = 11;
  bool gotRequestLine = false;

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  using verb = boost::beast::http::verb;
  using field = boost::beast::http::field;

  void on_request_impl(verb, string_view method, string_view tgt, int v, error_code&) override {
    req.Method.assign(method.data(), method.size());
    target.assign(tgt.data(), tgt.size());
    version = static_cast<unsigned>(v);
    gotRequestLine = true;
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field, string_view name, string_view value, error_code&) override {
    req.Header.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length && *length <= (1u << 26)) req.Body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(string_view body, error_code&) override {
    req.Body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    req.Body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

}  // namespace lib::http
