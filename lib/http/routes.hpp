// Endpoints: what a route is bound to, the request and response types that
// say how its parameters are parsed and how its result is written, the
// evaluators that may stop a request first, and the JSON error record a
// failure is answered with by default.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/types.hpp"

namespace lib::http {

// Request types: how call parses the parameters.
inline constexpr std::string_view RequestTypeNone = "";
inline constexpr std::string_view RequestTypeQuery = "query";
inline constexpr std::string_view RequestTypeForm = "form-urlencoded";
inline constexpr std::string_view RequestTypeMultipartForm = "form-data";
inline constexpr std::string_view RequestTypeJSON = "json";
inline constexpr std::string_view RequestTypeXML = "xml";
inline constexpr std::string_view RequestTypeHTML = "html";
// Response types: the Content-Type of the result.
inline constexpr std::string_view ResponseTypeNone = "";
inline constexpr std::string_view ResponseTypeXML = "xml";
inline constexpr std::string_view ResponseTypeHTML = "html";
inline constexpr std::string_view ResponseTypeJSON = "json";
inline constexpr std::string_view ResponseTypePlain = "plain";
inline constexpr std::string_view ResponseTypeBinary = "binary";

// The MIME type of a request or response type ("" when it has none).
std::string_view RequestTypeString(std::string_view t);
std::string_view ResponseTypeString(std::string_view t);

// Validation callback: the request and its whole body; a failure stops the
// request.
using Evaluator = std::function<Result<void>(Request& r, std::string_view body)>;

struct Endpoint;

struct EndpointRequest {
  ResponseWriter* HTTPWriter = nullptr;
  const lib::http::Endpoint* Endpoint = nullptr;
  Request* HTTPRequest = nullptr;
  std::string_view RequestBody;
  std::optional<platform::Error> Error;  // the failure being handled
  // Set by a Call that took the connection over (ResponseWriter::Hijack)
  // and answers on it itself: nothing more is written here.
  bool TakenOver = false;
};

struct Endpoint {
  std::function<void(EndpointRequest&)> ErrorHandler;  // default DefaultErrorHandler
  Evaluator Eval;                                       // optional
  std::function<Result<std::string>(EndpointRequest&)> Call;  // required
  std::string Method;  // "GET" (default), "POST", "PUT", "PATCH" or "DELETE"
  std::string Path;    // route pattern
  std::string RequestType;
  std::string ResponseType;
};

// Writes the JSON error record of the failure: its E (code outside 1..511,
// or below 100, answered as 500), else a logged 500 "internal server error".
void DefaultErrorHandler(EndpointRequest& req);

}  // namespace lib::http
