// The endpoint framework over loopback: registration rules, dispatch,
// parameters, evaluators, error records, redirects, idle shutdown and CORS.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/server.hpp"
#include "lib/http/testclient_test.hpp"

namespace lib::http {
namespace {

using namespace std::chrono_literals;
using testing::request;
using testing::Running;

// Leaves RequestType, Eval and ErrorHandler unset; tests that need them set them on the returned
// value before registering it.
Endpoint endpoint(std::string method, std::string path, std::string responseType,
                  std::function<Result<std::string>(EndpointRequest&)> call) {
  Endpoint ep;
  ep.Method = std::move(method);
  ep.Path = std::move(path);
  ep.ResponseType = std::move(responseType);
  ep.Call = std::move(call);
  return ep;
}

// Returns the same JSON text whatever the response type, so differences between answers come from
// the declared type alone.
Result<std::string> ok(EndpointRequest&) { return std::string(R"({"a":1})"); }

// Overwrites whatever transport the options carry with the test one, so a test that needs its own
// Conn settings has to go another way, as CapClosesTheExtraOnes does.
std::unique_ptr<Server> newServer(ServerOptions o = {}) {
  o.Conn = testing::testConn();
  auto s = Server::NewServer(std::move(o));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(Register, EndpointRules) {
  auto s = newServer();
  EXPECT_TRUE(s->RegisterEndpoint(endpoint("GET", "/a/:name", "", ok)).has_value());
  // Key names do not tell routes apart: "/a/:name" and "/a/:id" match the same paths, so the
  // second is ambiguous.
  auto amb = s->RegisterEndpoint(endpoint("GET", "/a/:id", "", ok));
  ASSERT_FALSE(amb.has_value());
  EXPECT_EQ(amb.error().message(), "RegisterEndpoint: ambigous endpoint");
  // The same path is free under POST because routes are compared within the list of their own
  // method.
  EXPECT_TRUE(s->RegisterEndpoint(endpoint("POST", "/a/:id", "", ok)).has_value());
  // A literal route first, then a key route over it, is accepted; not the
  // other way round.
  EXPECT_TRUE(s->RegisterEndpoint(endpoint("PUT", "/b/x", "", ok)).has_value());
  EXPECT_TRUE(s->RegisterEndpoint(endpoint("PUT", "/b/:id", "", ok)).has_value());
  EXPECT_FALSE(s->RegisterEndpoint(endpoint("PUT", "/b/y", "", ok)).has_value());

  // The path "/h" is accepted four times in a row: HEAD, OPTIONS and BREW have no route list of
  // their own in which it could clash. TRACE and CONNECT are refused by name. The pair ":x" and
  // ":X" counts as a duplicate, so keys are compared without regard to case.
  struct Case {
    std::string method;
    std::string path;
    std::string err;  // "" for success
  } cases[] = {
      {"head", "/h", ""},
      {"HEAD", "/h", ""},
      {"OPTIONS", "/h", ""},
      {"BREW", "/h", ""},
      {"TRACE", "/h", "RegisterEndpoint: can't handle TRACE method yet"},
      {"CONNECT", "/h", "RegisterEndpoint: can't handle CONNECT method yet"},
      {"GET", "/d/:", "RegisterEndpoint: empty path key"},
      {"DELETE", "/d/:x/:X", "RegisterEndpoint: duplicate key in path"},
  };
  for (const auto& c : cases) {
    auto r = s->RegisterEndpoint(endpoint(c.method, c.path, "", ok));
    EXPECT_EQ(r.has_value(), c.err.empty()) << c.method;
    // error() may be read just when there is no value, hence the check before comparing messages.
    if (!r) {
      EXPECT_EQ(r.error().message(), c.err) << c.method;
    }
  }
  // Method stays empty here, which stands for GET; the missing Call is what makes the registration
  // fail.
  Endpoint noCall;
  noCall.Path = "/n";
  auto r = s->RegisterEndpoint(noCall);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "RegisterEndpoint: empty Call field");
}

TEST(Register, HandleFuncFailureIsReturned) {
  auto s = newServer();
  // The lower-case method is accepted. The message nests the RegisterEndpoint cause and then
  // quotes the path without its method.
  auto r = s->RegisterHandleFunc("get /a/:", [](ResponseWriter&, Request&) {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "RegisterHandleFunc: RegisterEndpoint: empty path key \"/a/:\"");
}

TEST(Register, SSEAmbiguity) {
  auto s = newServer();
  auto call = [](SSEConn&) {};
  ASSERT_TRUE(s->RegisterEndpoint(endpoint("GET", "/:page", "", ok)).has_value());
  // Event streams share the GET routes, so the key route "/:page" already covers "/events".
  auto r = s->RegisterSSE(SSEEndpoint{call, "/events", {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "RegisterSSE: ambigous endpoint");
  // "/x" would clash with "/:page" as well; getting the Call message shows that the callback is
  // checked before ambiguity.
  auto noCall = s->RegisterSSE(SSEEndpoint{nullptr, "/x", {}});
  ASSERT_FALSE(noCall.has_value());
  EXPECT_EQ(noCall.error().message(), "RegisterSSE: Call field not set");

  // In the reverse order the literal stream path comes first and the key route is accepted after
  // it. An ordinary GET endpoint on exactly "/events" still clashes with the stream.
  auto s2 = newServer();
  EXPECT_TRUE(s2->RegisterSSE(SSEEndpoint{call, "/events", {}}).has_value());
  EXPECT_TRUE(s2->RegisterEndpoint(endpoint("GET", "/:page", "", ok)).has_value());
  EXPECT_FALSE(s2->RegisterEndpoint(endpoint("GET", "/events", "", ok)).has_value());
}

TEST(Endpoints, DispatchAndResponseTypes) {
  // Atomic because the endpoint runs on a server thread while the test thread reads the count.
  std::atomic<int> headCalls{0};
  Running srv({}, [&](Server& s) {
    // An empty method registers a GET route.
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("", "/json", "json", ok)).has_value());
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/none", "", ok)).has_value());
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/plain", "plain", ok)).has_value());
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/other", "weird", ok)).has_value());
    // Counts its calls so that the HEAD cases below can show that the endpoint is not run.
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/counted", "", [&](EndpointRequest&) -> Result<std::string> {
                   ++headCalls;
                   return std::string();
                 })).has_value());
    s.RegisterHandleFunc("post /x", [](ResponseWriter& w, Request& r) { (void)w.Write("posted " + r.Body); });
    // Blanks around the pattern are trimmed, and a pattern without a method is bound to GET.
    s.RegisterHandleFunc("  /hf  ", [](ResponseWriter& w, Request&) { (void)w.Write("hf"); });
    // The path key is read back through FormValue, so "/items/42" answers "42".
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("DELETE", "/items/:id", "plain", [](EndpointRequest& e) {
                   return Result<std::string>(e.HTTPRequest->FormValue("id"));
                 })).has_value());
  });
  // The endpoint behind "/none" returns JSON, yet an empty response type sends an empty body with
  // 200. An unknown type such as "weird" sends the body without a Content-Type. "/JSON/" reaches
  // "/json", so case and a trailing slash do not matter. A known method without a matching route
  // gives 404, as POST on the GET route "/json" does, while an unknown method gives 501.
  struct Case {
    std::string method, target, body;
    int status;
    std::string contentType, wantBody;
  } cases[] = {
      {"GET", "/json", "", 200, "application/json", R"({"a":1})"},
      {"GET", "/none", "", 200, "", ""},
      {"GET", "/plain", "", 200, "text/plain; charset=utf-8", R"({"a":1})"},
      {"GET", "/other", "", 200, "", R"({"a":1})"},
      {"GET", "/JSON/", "", 200, "application/json", R"({"a":1})"},
      {"POST", "/x", "b", 200, "", "posted b"},
      {"GET", "/hf", "", 200, "", "hf"},
      {"DELETE", "/items/42", "", 200, "text/plain; charset=utf-8", "42"},
      {"BREW", "/", "", 501, "", ""},
      {"PUT", "/nothing", "", 404, "", ""},
      {"POST", "/json", "", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = request(srv.port, c.method, c.target, "", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.header.Get("Content-Type"), c.contentType) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.wantBody) << c.method << " " << c.target;
  }
  // HEAD is answered from the GET route's declared response type: 204 when it is empty, otherwise
  // 200 with the Content-Type the type maps to, which is empty for "weird".
  struct HeadCase {
    std::string target;
    int status;
    std::string contentType;
  } heads[] = {
      {"/counted", 204, ""}, {"/json", 200, "application/json"}, {"/other", 200, ""}};
  for (const auto& h : heads) {
    auto r = request(srv.port, "HEAD", h.target);
    EXPECT_EQ(r.status, h.status) << h.target;
    EXPECT_EQ(r.header.Get("Content-Type"), h.contentType) << h.target;
  }
  // Three HEAD requests were answered, one of them for "/counted", without running its Call.
  EXPECT_EQ(headCalls.load(), 0);
}

TEST(Endpoints, ErrorRecords) {
  Running srv({}, [](Server& s) {
    // Builds a Call that fails with a copy of the given error, so the endpoint does not depend on
    // the lifetime of the argument.
    auto fails = [](platform::Error e) {
      return [e](EndpointRequest&) -> Result<std::string> { return platform::fail(e); };
    };
    // A plain error carries no code, so its text "boom" stays on the server and the client gets
    // the generic 500 record.
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/plain", "json", fails(platform::Error("boom")))).has_value());
    // The coded error is found inside the wrapping, and the record shows its own message without
    // the "lookup" prefix.
    ASSERT_TRUE(s.RegisterEndpoint(
                     endpoint("GET", "/404", "json", fails(platform::wrap("lookup", errors::New(404, "", "not found").err()))))
                    .has_value());
    // 600 lies above the accepted range and 42 below it. Both become 500, in the status and in the
    // record, but keep their message and name.
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/600", "json", fails(errors::New(600, "BIG", "odd").err()))).has_value());
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("GET", "/42", "json", fails(errors::New(42, "", "tiny").err()))).has_value());
    Endpoint custom = endpoint("GET", "/custom", "json", fails(platform::Error("x")));
    // A custom handler replaces the default one entirely and writes status and body itself. The
    // failure is already stored in Error when it is called.
    custom.ErrorHandler = [](EndpointRequest& e) {
      e.HTTPWriter->WriteHeader(418);
      (void)e.HTTPWriter->Write("custom: " + e.Error->message());
    };
    ASSERT_TRUE(s.RegisterEndpoint(custom).has_value());
  });
  // An empty name is left out of the record, as the "/404" and "/42" bodies show.
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/plain", 500, R"({"message":"internal server error","name":"ERR_INTERNAL","code":500})"},
      {"/404", 404, R"({"message":"not found","code":404})"},
      {"/600", 500, R"({"message":"odd","name":"BIG","code":500})"},
      {"/42", 500, R"({"message":"tiny","code":500})"},
      {"/custom", 418, "custom: x"},
  };
  for (const auto& c : cases) {
    auto r = request(srv.port, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // The custom handler sets no Content-Type, so the JSON type is expected just for the default
    // records.
    if (c.target != "/custom") {
      EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
    }
  }
}

TEST(Endpoints, ParametersEvaluatorsAndBodies) {
  std::vector<std::string> seen;
  std::mutex mu;
  Running srv({}, [&](Server& s) {
    // Registered on the server, so it applies to requests whatever their endpoint; the Eval set
    // below belongs to "/users/:id" alone. The two header values let a request trip one or the
    // other.
    s.RegisterEvaluator([&](Request& r, std::string_view) -> Result<void> {
      if (r.Header.Get("X-Deny") == "global") return platform::fail(errors::New(403, "DENIED", "denied").err());
      return {};
    });
    // Form holds path values and query values together: "/users/7?id=1&q=x" gives "7,x".
    Endpoint get = endpoint("GET", "/users/:id", "plain", [](EndpointRequest& e) {
      Request& r = *e.HTTPRequest;
      return Result<std::string>(r.Form->Get("id") + "," + r.Form->Get("q"));
    });
    get.Eval = [](Request& r, std::string_view) -> Result<void> {
      if (r.Header.Get("X-Deny") == "local") return platform::fail("local says no");
      return {};
    };
    ASSERT_TRUE(s.RegisterEndpoint(get).has_value());
    // Echoes RequestBody, which shows that the raw text is still available to an endpoint that
    // declares a JSON request. The lock is needed because the lambda runs on a server thread.
    Endpoint json = endpoint("POST", "/json", "json", [&](EndpointRequest& e) {
      std::lock_guard lock(mu);
      seen.emplace_back(e.RequestBody);
      return Result<std::string>(std::string(e.RequestBody));
    });
    json.RequestType = "json";
    ASSERT_TRUE(s.RegisterEndpoint(json).has_value());
    Endpoint form = endpoint("POST", "/form", "plain", [](EndpointRequest& e) {
      return Result<std::string>(e.HTTPRequest->Form->Get("a"));
    });
    form.RequestType = "form-urlencoded";
    ASSERT_TRUE(s.RegisterEndpoint(form).has_value());
    // Answers with the temporary path and the content joined by "|", so that the test can check
    // the content and then look for the file once the request is over.
    Endpoint upload = endpoint("POST", "/upload", "plain", [](EndpointRequest& e) -> Result<std::string> {
      auto& files = e.HTTPRequest->MultipartForm->File["f"];
      if (files.size() != 1) return platform::fail("no file");
      auto data = files[0].ReadAll();
      if (!data) return std::unexpected(data.error());
      return files[0].TmpPath + "|" + *data;
    });
    upload.RequestType = "form-data";
    ASSERT_TRUE(s.RegisterEndpoint(upload).has_value());
  });
  // A path value overrides the query value of the same name.
  auto r = request(srv.port, "GET", "/users/7?id=1&q=x");
  EXPECT_EQ(r.body, "7,x");
  r = request(srv.port, "GET", "/users/7", "X-Deny: global\r\n");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"message":"denied","name":"DENIED","code":403})");
  // The local evaluator fails with plain text instead of a coded error, so the answer is 500 where
  // the global one gave its own 403.
  r = request(srv.port, "GET", "/users/7", "X-Deny: local\r\n");
  EXPECT_EQ(r.status, 500);
  // "%zz" is not a valid escape; unparsable parameters are the client's mistake and give 400, not
  // 500.
  EXPECT_EQ(request(srv.port, "GET", "/users/7?a=%zz").status, 400);

  r = request(srv.port, "POST", "/json", "Content-Type: application/json\r\n", R"({"k":"v"})");
  EXPECT_EQ(r.body, R"({"k":"v"})");
  // In form encoding "+" stands for a space, so "b+c" arrives as "b c".
  r = request(srv.port, "POST", "/form", "Content-Type: application/x-www-form-urlencoded\r\n", "a=b+c");
  EXPECT_EQ(r.body, "b c");

  // With boundary "B" a part opens with "--B" and the body closes with "--B--". The empty line
  // ends the part's header, and the line break before the closing boundary belongs to the
  // boundary, so the file holds exactly "DATA".
  std::string mp =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\nDATA\r\n--B--\r\n";
  r = request(srv.port, "POST", "/upload", "Content-Type: multipart/form-data; boundary=B\r\n", mp);
  ASSERT_EQ(r.status, 200);
  // The first "|" splits the answer: the path is on its left and the content on its right.
  auto bar = r.body.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(r.body.substr(bar + 1), "DATA");
  EXPECT_FALSE(std::filesystem::exists(r.body.substr(0, bar)));  // removed after the request
  // An endpoint that declares form-data refuses a body sent with another content type.
  EXPECT_EQ(request(srv.port, "POST", "/upload", "Content-Type: text/plain\r\n", "x").status, 400);
}

TEST(Endpoints, BasePathStripping) {
  ServerOptions o;
  // Given with a trailing slash on purpose: init removes it, and the stripping below relies on the
  // short form "/doc".
  o.BasePath = "/doc/";
  Running srv(std::move(o), [](Server& s) {
    s.RegisterHandleFunc("/a.html", [](ResponseWriter& w, Request& r) { (void)w.Write("a:" + r.Path); });
    s.RegisterHandleFunc("/other", [](ResponseWriter& w, Request& r) { (void)w.Write("o:" + r.Path); });
    // This route exists to catch "/document" once its first four characters have been taken off.
    s.RegisterHandleFunc("/ument", [](ResponseWriter& w, Request& r) { (void)w.Write("u:" + r.Path); });
    s.RegisterHandleFunc("/", [](ResponseWriter& w, Request& r) { (void)w.Write("root:" + r.Path); });
  });
  EXPECT_EQ(srv.srv->Options.BasePath, "/doc");
  EXPECT_EQ(request(srv.port, "GET", "/doc/a.html").body, "a:/a.html");
  // A path outside the base is not refused; it is routed unchanged.
  EXPECT_EQ(request(srv.port, "GET", "/other").body, "o:/other");
  // The prefix test is on characters: /document becomes "ument".
  EXPECT_EQ(request(srv.port, "GET", "/document").body, "u:ument");
  // Stripping "/doc" from itself leaves an empty path, which becomes "/" so that the root route
  // matches.
  EXPECT_EQ(request(srv.port, "GET", "/doc").body, "root:/");
}

TEST(Endpoints, RedirectTemp) {
  struct Case {
    std::string base, path, location;
  } cases[] = {{"", "", "/"}, {"/doc", "sub/", "/doc/sub/"}, {"", "a/../b", "b"}, {"/doc", "/x", "/doc/x"}};
  for (const auto& c : cases) {
    ServerOptions o;
    o.BasePath = c.base;
    auto s = newServer(std::move(o));
    // The method is called directly on a recorder, so neither a transport nor a route is involved.
    testing::Recorder w;
    s->RedirectTemp(w, c.path);
    EXPECT_EQ(w.status, 307);
    EXPECT_EQ(w.header.Get("Location"), c.location) << c.base << " " << c.path;
  }
}

TEST(Endpoints, TraversalNeverRouted) {
  std::atomic<int> calls{0};
  Running srv({}, [&](Server& s) {
    // A key route that would take a one-segment path, so a request that slipped through would show
    // up in calls.
    s.RegisterHandleFunc("/:a", [&](ResponseWriter& w, Request&) {
      ++calls;
      (void)w.Write("x");
    });
  });
  // Escapes count as the characters they stand for: "/%2e%2e/x" is "/../x", and "/a/..%2f..%2fx"
  // climbs two levels from a depth of one.
  for (const char* t : {"/../x", "/%2e%2e/x", "/a/..%2f..%2fx", "/%2E%2E%2Fetc"}) {
    EXPECT_EQ(request(srv.port, "GET", t).status, 404) << t;
  }
  // Checked before the next request, which does reach the handler and raises the count.
  EXPECT_EQ(calls.load(), 0);
  // "/a/../x" goes up one level from "/a" and stays inside the root, so it is routed as "/x".
  EXPECT_EQ(request(srv.port, "GET", "/a/../x").status, 200);
}

TEST(Lifecycle, IdleShutdownThen503) {
  ServerOptions o;
  o.ShutdownIdleDuration = 300ms;
  // Port 0 lets the system choose a free port, which must be read before the listener is moved
  // into the options. The socket is already open, so a client can connect even if Start has not
  // begun to serve.
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  int port = l->Port();
  o.Listener = std::move(*l);
  auto s = newServer(std::move(o));
  s->RegisterHandleFunc("/", [](ResponseWriter& w, Request&) { (void)w.Write("up"); });
  auto start = std::chrono::steady_clock::now();
  // Start blocks until the server ends, so it runs on a thread of its own.
  auto done = std::async(std::launch::async, [&] { return s->Start(); });
  // Requests re-arm the timer.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(request(port, "GET", "/").body, "up");
    std::this_thread::sleep_for(150ms);
  }
  // The bound turns a server that does not stop by itself into a test failure instead of an
  // endless wait in get().
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  auto res = done.get();
  EXPECT_TRUE(res.has_value()) << res.error().message();
  // Expiry is due 300 ms after the last request, at about 750 ms; checking for 700 ms leaves some
  // slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);  // last request at 450 ms
  // After the idle period ran out, a request reaching the handler is refused.
  testing::Recorder w;
  Request r;
  r.Method = "GET";
  ASSERT_TRUE(r.setTarget("/").has_value());
  // Called directly because the transport has already shut down. The timer is no longer armed, so
  // begin fails and the route for "/" is not reached.
  s->ServeHTTP(w, r);
  EXPECT_EQ(w.status, 503);
  EXPECT_EQ(w.body, "server is shutting down\n");
  // Stop after expiry does nothing and succeeds.
  EXPECT_TRUE(s->Stop(0s).has_value());
}

TEST(Lifecycle, StopEndsStartWithSuccess) {
  Running srv({});
  // With no routes and no file system, 404 is the answer that shows the server is up.
  EXPECT_EQ(request(srv.port, "GET", "/").status, 404);
  srv.stop();
  // Stopping makes the transport report that it was closed, which serve turns into success.
  EXPECT_TRUE(srv.result.has_value());
}

TEST(CORS, Headers) {
  struct Case {
    std::string name;
    CORSOptions opts;
    std::string method, extra;
    std::map<std::string, std::string> want;  // "" value: header absent
  };
  // The wildcard combined with credentials is answered with the caller's own origin instead of
  // "*", as the "echo origin" case expects.
  CORSOptions all;
  all.AllowOrigins = {"*"};
  all.AllowHeaders = {"Content-Type"};
  all.ExposeHeaders = {"X-A", "X-B"};
  all.MaxAge = 60;
  all.AllowCredentials = true;
  CORSOptions one;
  one.AllowOrigins = {"https://a.example"};
  one.MaxAge = 10;
  one.AllowCredentials = true;
  // A negative age checks that the header is left out unless the value is positive.
  CORSOptions noAge;
  noAge.AllowOrigins = {"*"};
  noAge.MaxAge = -5;
  // A request without Origin gets none of the headers. A foreign origin misses Allow-Origin but
  // still gets Max-Age and Allow-Credentials. In a preflight, "put" does not count as PUT. The
  // requested header list is trimmed, lower-cased and cut down to what is allowed, so " X-Token ,
  // Content-Type" becomes "content-type".
  std::vector<Case> cases = {
      {"no origin", all, "GET", "", {{"Access-Control-Allow-Origin", ""}, {"Access-Control-Max-Age", ""}}},
      {"echo origin",
       all,
       "GET",
       "Origin: https://x.example\r\n",
       {{"Access-Control-Allow-Origin", "https://x.example"},
        {"Access-Control-Expose-Headers", "X-A,X-B"},
        {"Access-Control-Max-Age", "60"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"other origin",
       one,
       "GET",
       "Origin: https://b.example\r\n",
       {{"Access-Control-Allow-Origin", ""},
        {"Access-Control-Max-Age", "10"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"preflight lower-case method",
       all,
       "OPTIONS",
       "Origin: o\r\nAccess-Control-Request-Method: put\r\n",
       {{"Access-Control-Allow-Methods", ""}, {"Access-Control-Expose-Headers", ""}}},
      {"preflight",
       all,
       "OPTIONS",
       "Origin: o\r\nAccess-Control-Request-Method: PUT\r\nAccess-Control-Request-Headers:  X-Token , Content-Type\r\n",
       {{"Access-Control-Allow-Methods", "PUT"},
        {"Access-Control-Allow-Headers", "content-type"},
        {"Access-Control-Expose-Headers", ""}}},
      {"max age not positive", noAge, "GET", "Origin: o\r\n", {{"Access-Control-Max-Age", ""}}},
      {"put gets none", all, "PUT", "Origin: o\r\n", {{"Access-Control-Allow-Origin", ""}}},
  };
  // The CORS settings are part of the server's options, so each case starts a server of its own.
  for (auto& c : cases) {
    ServerOptions o;
    o.CORS = c.opts;
    Running srv(std::move(o), [](Server& s) {
      s.RegisterHandleFunc("/r", [](ResponseWriter& w, Request&) { (void)w.Write("r"); });
      // Needed by the "put gets none" case, which expects a normal 200 that merely lacks the CORS
      // headers.
      s.RegisterHandleFunc("put /r", [](ResponseWriter& w, Request&) { (void)w.Write("r"); });
    });
    auto r = request(srv.port, c.method, "/r", c.extra);
    EXPECT_EQ(r.status, 200) << c.name;
    // Get gives an empty string for an absent header, so an empty expected value checks that the
    // header was not sent.
    for (const auto& [k, v] : c.want) EXPECT_EQ(r.header.Get(k), v) << c.name << ": " << k;
  }
}

}  // namespace
}  // namespace lib::http

namespace lib::http {
namespace {

// Raw requests on one connection each: the answer's status.
int rawStatus(int port, const std::string& req) {
  // Sends the text exactly as given, so a case can leave out the Host, repeat it or malform it.
  testing::Client c(port);
  c.send(req);
  return c.read(false).status;
}

// A missing (HTTP/1.1), duplicate or malformed Host is a bad request; a
// well-formed one the server does not answer for is misdirected.
TEST(Hosts, CheckedBeforeRouting) {
  ServerOptions o;
  // Allows the loopback names plus "docs.test"; the hint is appended to the 421 text checked at
  // the end.
  o.AllowedHosts = HostAllowList::Loopback({"docs.test"});
  o.HostRefusedHint = "add it to the list";
  std::atomic<int> calls{0};
  Running srv(std::move(o), [&](Server& s) {
    s.RegisterHandleFunc("/", [&](ResponseWriter& w, Request&) {
      ++calls;
      (void)w.Write("up");
    });
  });
  // The port in "localhost:1" does not affect the match. An HTTP/1.0 request may come without a
  // Host and is served. In the last case the host in the absolute target decides, so a Host header
  // of "localhost" does not help.
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:1\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: [::1]\r\n", 200},
      {"GET / HTTP/1.1\r\nHost: docs.test\r\n", 200},
      {"GET / HTTP/1.0\r\n", 200},
      {"GET / HTTP/1.1\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: local host\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: localhost:x\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: rebound.example\r\n", 421},
      {"GET http://rebound.example/ HTTP/1.1\r\nHost: localhost\r\n", 421},
  };
  // The heads end after their last header line; the added line break is the empty line that
  // completes the request.
  for (const auto& c : cases) EXPECT_EQ(rawStatus(srv.port, c.head + "\r\n"), c.status) << c.head;
  // Just the four cases answered with 200 reached the handler.
  EXPECT_EQ(calls.load(), 4);
  testing::Client c(srv.port);
  c.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  auto r = c.read(false);
  EXPECT_EQ(r.status, 421);
  // The text names the refused host, then adds "; " and the hint; the writer ends it with a line
  // break.
  EXPECT_EQ(r.body, "421 misdirected request: this server does not answer for host \"t\"; add it to the list\n");
}

// A body sent where no route takes one is refused before it is read: the
// answer comes while the client has sent only the header.
TEST(Bodies, RefusedUnreadWhereNoRouteTakesOne) {
  Running srv({}, [&](Server& s) {
    ASSERT_TRUE(s.RegisterEndpoint(endpoint("POST", "/post", "plain", [](EndpointRequest& r) {
      return Result<std::string>(std::string(r.HTTPRequest->Body));
    })));
    s.RegisterHandleFunc("/get", [](ResponseWriter& w, Request&) { (void)w.Write("got"); });
  });
  // These are the ways takesBody says no: GET and its file requests have no list of routes that
  // take bodies, "/nothing" matches no POST route, and "/post" is not registered for PUT.
  for (const char* head : {"GET /get", "POST /nothing", "PUT /post", "GET /file.html"}) {
    testing::Client c(srv.port);
    // Announces 60,000,000 bytes and sends none. A server that waited for the body would not
    // answer, so the 413 must come from the header alone.
    c.send(std::string(head) + " HTTP/1.1\r\nHost: t\r\nContent-Length: 60000000\r\n\r\n");
    EXPECT_EQ(c.read(false).status, 413) << head;
  }
  // The same POST route with a body it takes, and the same GET route without one, still work.
  EXPECT_EQ(request(srv.port, "POST", "/post", "", "kept").body, "kept");
  EXPECT_EQ(request(srv.port, "GET", "/get").body, "got");
}

// Connections beyond the cap are closed at once; the ones open are served.
TEST(Connections, CapClosesTheExtraOnes) {
  ServerOptions o;
  // The cap and the log belong to the transport, so one is prepared here. ErrorWriter would not
  // do, because init applies it just to a transport it creates itself.
  o.Conn = testing::testConn();
  o.Conn->MaxConnections = 3;
  std::vector<std::string> logged;
  std::mutex mu;
  o.Conn->ErrorLog = [&](std::string_view m) {
    std::lock_guard lock(mu);
    logged.emplace_back(m);
  };
  Running srv(std::move(o), [](Server& s) {
    s.RegisterHandleFunc("/", [](ResponseWriter& w, Request&) { (void)w.Write("up"); });
  });
  // Holding the clients keeps their connections open, so the three slots stay taken after the
  // answers have been read.
  std::vector<std::unique_ptr<testing::Client>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<testing::Client>(srv.port));
    open.back()->send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(open.back()->read(false).body, "up");
  }
  for (int i = 0; i < 5; ++i) {
    testing::Client extra(srv.port);
    extra.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    // The connection ends without an answer, so nothing is parsed and ok stays false.
    EXPECT_FALSE(extra.read(false).ok);
  }
  // Destroying one client closes its connection and leaves two of the three slots in use.
  open.pop_back();
  // The slot freed is taken again (once the server has seen it close).
  bool served = false;
  // Tries up to 50 times with 20 ms pauses, about one second in all, because the server notices
  // the closed connection with some delay.
  for (int i = 0; i < 50 && !served; ++i, std::this_thread::sleep_for(20ms)) {
    served = request(srv.port, "GET", "/").body == "up";
  }
  EXPECT_TRUE(served);
  // The log callback runs on the server's side while the server is still up, so the vector is read
  // under the lock.
  std::lock_guard lock(mu);
  ASSERT_EQ(logged.size(), 1u) << "logged at most once a second";
  EXPECT_NE(logged[0].find("are open, the most allowed"), std::string::npos) << logged[0];
}

// A request still being answered keeps the server from shutting down for
// idleness, however long it takes.
TEST(Lifecycle, IdleShutdownWaitsForRequestsInFlight) {
  ServerOptions o;
  // Much shorter than the 700 ms the handler takes, so a timer that ignored requests in flight
  // would run out in the middle of the answer.
  o.ShutdownIdleDuration = 200ms;
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  int port = l->Port();
  o.Listener = std::move(*l);
  auto s = newServer(std::move(o));
  s->RegisterHandleFunc("/slow", [](ResponseWriter& w, Request&) {
    std::this_thread::sleep_for(700ms);
    (void)w.Write("finished");
  });
  auto done = std::async(std::launch::async, [&] { return s->Start(); });
  // Taken before the request is sent, so the handler's 700 ms and the following 200 ms of idleness
  // both fall inside the measured time, which gives the 900 ms lower bound.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(request(port, "GET", "/slow").body, "finished");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get().has_value());
  // The idle period counts from the end of the request.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

}  // namespace
}  // namespace lib::http
