// The HTTP front end with a table of fake routes, over loopback. Runs inside a private network
// namespace (see tests/CMakeLists.txt).
#include "HttpServerRequestHandler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Gets a loopback port number from the kernel. The zeroed sin_port asks bind for any free port,
// and getsockname reads back the one chosen. The socket is closed before returning, so the port is
// only likely to still be free when the server binds it.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Sends one raw request on a new connection and returns everything the server wrote until it
// closed the connection (or, with `headOnly`, until the end of the response head).
std::string exchange(int port, const std::string& request, bool headOnly = false) {
  // The 5 s receive timeout keeps the recv loop from hanging if the server never closes the
  // connection.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    // Reads until the peer closes (recv returns 0), an error or timeout occurs, or, with headOnly,
    // the blank line ending the head has arrived.
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
      reply.append(buffer, static_cast<size_t>(n));
      if (headOnly && reply.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  close(fd);
  return reply;
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& body = "", bool withLength = true) {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // POST always carries a Content-Length, 0 for an empty body. Other methods carry it only with a
  // body.
  if (withLength && (!body.empty() || method == "POST")) {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

std::string bodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  // The body is whatever follows the first blank line. A reply without one gives an empty string.
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// The +2 keeps the CRLF of the last header line and drops the blank line.
std::string headOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

// A 200 answer with no extra headers.
HttpResult ok(const Json::Value& answer) { return HttpResult(200, {}, answer); }

// Maps each path to a handler. A handler gets the request info and the request body as JSON and
// returns status, extra headers and answer.
RouteTable fakeRoutes() {
  RouteTable routes;
  routes["/two"] = [](const mg_request_info*, const Json::Value&) { return ok("ok"); };
  // Kept apart from /two so that only CountsRequestsPerRoute touches its counter.
  routes["/counted"] = [](const mg_request_info*, const Json::Value&) { return ok("ok"); };
  routes["/utf8"] = [](const mg_request_info*, const Json::Value&) {
    return ok("\xc3\xa9\xe2\x82\xac");  // "é€": 2 characters, 5 bytes
  };
  routes["/object"] = [](const mg_request_info*, const Json::Value&) {
    Json::Value answer;
    answer["name"] = "\xc3\xa9t\xc3\xa9";
    answer["n"] = 1;
    return ok(answer);
  };
  routes["/created"] = [](const mg_request_info*, const Json::Value&) {
    // Its Content-Type header is expected to replace the default text/plain.
    return HttpResult(201,
                      {{"Location", "/api/whep?peerid=1"},
                       {"Content-Type", "application/sdp"},
                       {"Access-Control-Expose-Headers", "Location"}},
                      Json::Value("v=0\r\n"));
  };
  routes["/null"] = [](const mg_request_info*, const Json::Value&) {
    // A null answer with an extra header. The test below expects a 500 that still carries X-Extra.
    return HttpResult(201, {{"X-Extra", "1"}}, Json::Value());
  };
  routes["/echo"] = [](const mg_request_info* req, const Json::Value& in) {
    Json::Value answer;
    answer["method"] = req->request_method;
    answer["body"] = in;
    return ok(answer);
  };
  routes["/throw"] = [](const mg_request_info*, const Json::Value& in) -> HttpResult {
    return ok(in["member"]);  // a string body: the JSON library throws
  };
  return routes;
}

// One server for all tests of the suite: stopping CivetWeb takes up to two seconds.
class FrontEnd : public testing::Test {
 protected:
  // Options are flat name/value pairs. Keep-alive is on, but every request sends Connection:
  // close, so each exchange still ends with the server closing.
  static void SetUpTestSuite() {
    s_port = freePort();
    const std::vector<std::string> options = {
        "listening_ports",   "127.0.0.1:" + std::to_string(s_port),
        "num_threads",       "4",
        "enable_keep_alive", "yes"};
    s_server = new HttpServerRequestHandler(fakeRoutes(), options);
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  // Each call opens a fresh connection, so requests do not share state.
  static std::string send(const std::string& text) { return exchange(s_port, text); }

  static Json::Value echo(const std::string& text) {
    Json::Value value;
    // Parses the reply body as JSON, which only makes sense for routes like /echo.
    std::istringstream(bodyOf(send(text))) >> value;
    return value;
  }

  // Inline statics share the port and server with every test of the suite. TearDownTestSuite
  // deletes the server.
  static inline int s_port = 0;
  static inline HttpServerRequestHandler* s_server = nullptr;
};

TEST_F(FrontEnd, StringAnswerIsBareTextWithByteLength) {
  // A string answer is sent as plain text without JSON quotes. A CORS header comes first.
  EXPECT_EQ(send(request("GET", "/two")),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
            "Content-Length: 2\r\n\r\nok");
  const std::string reply = send(request("GET", "/utf8"));
  // The length counts bytes: the two characters of /utf8 take 5 bytes.
  EXPECT_NE(reply.find("Content-Length: 5\r\n"), std::string::npos) << reply;
  EXPECT_EQ(bodyOf(reply), "\xc3\xa9\xe2\x82\xac");
}

TEST_F(FrontEnd, ObjectAnswerIsTabIndentedJson) {
  const std::string reply = send(request("GET", "/object"));
  const std::string body = bodyOf(reply);
  // Keys come out sorted ("n" before "name"), indented by tabs, with non-ASCII escaped.
  EXPECT_EQ(body, "{\n\t\"n\" : 1,\n\t\"name\" : \"\\u00e9t\\u00e9\"\n}");
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
}

TEST_F(FrontEnd, ExtraHeadersFollowInNameOrderAndReplaceContentType) {
  // Content-Type keeps its usual place but takes the route's value. The extra headers follow
  // Content-Length in name order, and the 5-byte length is the size of the "v=0\r\n" answer.
  EXPECT_EQ(headOf(send(request("POST", "/created", "v=0"))),
            "HTTP/1.1 201 Created\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: application/sdp\r\n"
            "Content-Length: 5\r\nAccess-Control-Expose-Headers: Location\r\n"
            "Location: /api/whep?peerid=1\r\n");
}

TEST_F(FrontEnd, NullAnswerIsInternalServerErrorWithHeaders) {
  // The 21-byte length is the size of the "Internal Server Error" body.
  EXPECT_EQ(send(request("GET", "/null")),
            "HTTP/1.1 500 Internal Server Error\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
            "Content-Length: 21\r\nX-Extra: 1\r\n\r\nInternal Server Error");
}

TEST_F(FrontEnd, BodyReachesRouteAsJsonTextOrNull) {
  // A body that parses as JSON arrives as that value. Other text arrives as a JSON string, and no
  // body or an empty body arrives as null. Two thousand '[' are not accepted as JSON, so they
  // arrive as a string.
  EXPECT_EQ(echo(request("POST", "/echo", R"({"type":"offer"})"))["body"]["type"], "offer");
  EXPECT_EQ(echo(request("POST", "/echo", "v=0\r\n"))["body"], "v=0\r\n");
  EXPECT_TRUE(echo(request("GET", "/echo"))["body"].isNull());
  EXPECT_TRUE(echo(request("POST", "/echo", ""))["body"].isNull());
  EXPECT_EQ(echo(request("POST", "/echo", std::string(2000, '[')))["body"], std::string(2000, '['));
}

TEST_F(FrontEnd, GetPostDeletePatchReachTheRoute) {
  for (const char* method : {"GET", "POST", "DELETE", "PATCH"}) {
    EXPECT_EQ(echo(request(method, "/echo"))["method"], method);
  }
  // These methods must get something other than a 200 from a route that exists.
  for (const char* method : {"PUT", "HEAD", "OPTIONS"}) {
    const std::string reply = send(request(method, "/two"));
    EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << method << ": " << reply;
  }
}

TEST_F(FrontEnd, ThrowingRouteIsAnsweredAsFailure) {
  // A handler that throws is answered with the failure body. The next request is served normally.
  EXPECT_EQ(bodyOf(send(request("POST", "/throw", "text"))), "Internal Server Error");
  EXPECT_EQ(bodyOf(send(request("GET", "/two"))), "ok");
}

TEST_F(FrontEnd, OversizedBodyIsRefusedUnread) {
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Length: 2000000\r\n\r\n";
  // The rest of the body is never sent: the answer must not wait for it.
  EXPECT_EQ(exchange(s_port, head, true).rfind("HTTP/1.1 413 ", 0), 0u);
}

TEST_F(FrontEnd, CountsRequestsPerRoute) {
  // "/counted" serves this test only.
  send(request("GET", "/counted"));
  // GET and POST count toward the 2 below. PUT is not counted, and requests to /metrics are not
  // counted at all.
  send(request("POST", "/counted"));
  send(request("PUT", "/counted"));
  send(request("GET", "/metrics"));
  const std::string metrics = bodyOf(send(request("GET", "/metrics")));
  EXPECT_NE(metrics.find("http_requests{uri=\"/counted\"} 2\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("uri=\"/metrics\""), std::string::npos);
  EXPECT_EQ(metrics.find("# HELP"), std::string::npos);
  // POST to /metrics only has to get some HTTP answer.
  EXPECT_NE(send(request("POST", "/metrics")).find("HTTP/1.1 "), std::string::npos);
}

TEST(FrontEndStart, PortInUseRaises) {
  const int port = freePort();
  const std::vector<std::string> options = {"listening_ports", "127.0.0.1:" + std::to_string(port)};
  // The first server holds the port while the second tries to bind it.
  HttpServerRequestHandler first(fakeRoutes(), options);
  EXPECT_THROW(HttpServerRequestHandler(fakeRoutes(), options), CivetException);
}

}  // namespace
