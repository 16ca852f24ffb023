// The transport: what it sends, how long it tries, whose connections it uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "cr_status.h"
#include "platform/status.h"
#include "platform/support.h"
#include "platform/ws.h"
#include "tests/support/folder.h"
#include "tests/support/raw_server.h"
#include "tests/support/transport_client.h"

namespace {

TEST(Transport, SaysWhyNothingCanBeSent) {
    RawServer server;
    const std::string any = "http://0.0.0.0" + server.url().substr(strlen("http://127.0.0.1"));
    const struct {
        std::string url;
        uint32_t status;
    } table[] = {
        {"", WS_STATUS_NO_SERVER},
        {"nonsense://x", WS_STATUS_NO_SERVER},
        {"file:///etc/passwd", WS_STATUS_NO_SERVER},
        {"http://", WS_STATUS_NO_SERVER},
        {"http://user:secret@127.0.0.1", WS_STATUS_NO_SERVER},
        {"http://127.0.0.1/?a=b", WS_STATUS_NO_SERVER},
        {"http://127.0.0.1?", WS_STATUS_NO_SERVER},
        {"http://127.0.0.1/#", WS_STATUS_NO_SERVER},
        {"http:/127.0.0.1", WS_STATUS_NO_SERVER},
        {"http:///127.0.0.1", WS_STATUS_NO_SERVER},
        {any, WS_STATUS_PLAINTEXT},
        {"http://127.0.0.1.example", WS_STATUS_PLAINTEXT},
        {"http://localhost.example", WS_STATUS_PLAINTEXT},
        {"http://localhost.", WS_STATUS_PLAINTEXT},
        {"http://localhost@pool.example", WS_STATUS_NO_SERVER},
        {"http://[::1].example", WS_STATUS_NO_SERVER},
        {"http://[::ffff:7f00:1]", WS_STATUS_PLAINTEXT},
        {"http://128.0.0.1", WS_STATUS_PLAINTEXT},
        {"http://[::1]:1", WS_STATUS_NO_CONNECT},
        {"http://LocalHost:1", WS_STATUS_NO_CONNECT},
        {"http://127.0.0.1:1", WS_STATUS_NO_CONNECT},
    };
    for (const auto& row : table) {
        Transport transport(row.url);
        EXPECT_EQ(transport.get(), row.status) << row.url;
    }
    Transport transport(server.url());
    transport.set(WS_OPT_SSL_KEY_LOCATION, "/nowhere");
    EXPECT_EQ(transport.get(), 0U) << "a key is not needed for http";
    const size_t sent = server.requests().size();
    WSResult none{};
    EXPECT_EQ(WSRequestExt(transport, WS_SERVICE_METABASE, &none, "action", "x", "no", "x", kEnd),
              CR_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WSRequestExt(transport, 5, &none, "action", "x", kEnd), CR_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(server.requests().size(), sent);

    for (const char* value : {"", "0", "yes", "11", "1 ", "1"}) {
        setenv("KSPOOL_ALLOW_PLAINTEXT", value, 1);
        const bool allowed = strcmp(value, "1") == 0;
        EXPECT_EQ(Transport(any).get(), allowed ? 0 : WS_STATUS_PLAINTEXT) << value;
    }
    unsetenv("KSPOOL_ALLOW_PLAINTEXT");
}

// Each parameter in the words of its type, in the order of the call.
TEST(Transport, SaysWhatItIsGiven) {
    RawServer server;
    Transport transport(server.url());
    WSResult result{};
    const char* const none = nullptr;
    EXPECT_EQ(WSRequestExt(transport, WS_SERVICE_SPA, &result, "action", "all of it", "path", none,
                           "recursive", uint32_t{4294967295}, "parentid", int32_t{-1}, "flags",
                           int32_t{INT32_MIN}, "datetime", UINT64_MAX, "dcid", uint64_t{0},
                           "wormflags", INT64_MIN, "retention", int64_t{-1}, "dsid",
                           uint32_t{2147483648}, "filter", "a&b=c+d%~\xc3\xa4/", kEnd),
              0U);
    free(result.data);
    const std::string body(100000, '&');
    EXPECT_EQ(WSRequestPOST(transport, WS_SERVICE_METABASE, &result, 4294967295, body.c_str(),
                            "add list"),
              0U);
    free(result.data);
    EXPECT_EQ(WSRequestPOST(transport, WS_SERVICE_METABASE, &result, 0, nullptr, "x"), 0U);
    free(result.data);
    const struct {
        std::string line, type, body;
    } table[] = {{"POST /ws/spa HTTP/1.1", "application/x-www-form-urlencoded",
                  "action=all%20of%20it&path=&recursive=4294967295&parentid=-1&flags=-2147483648"
                  "&datetime=18446744073709551615&dcid=0&wormflags=-9223372036854775808"
                  "&retention=-1&dsid=2147483648&filter=a%26b%3Dc%2Bd%25~%C3%A4%2F"},
                 {"POST /ws/metabase?action=add%20list&dataselection=4294967295 HTTP/1.1",
                  "text/plain", body},
                 {"POST /ws/metabase?action=x&dataselection=0 HTTP/1.1", "text/plain", ""}};
    for (size_t i = 0; i < std::size(table); ++i) {
        const std::string request = server.requests()[i];
        EXPECT_EQ(request.substr(0, request.find("\r\n")), table[i].line);
        EXPECT_EQ(headerOf(request, "Content-Type"), table[i].type);
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), table[i].body);
    }
}

// A text that takes more than 24 MB on the wire, where libcurl's own escaping ends.
TEST(Transport, SendsLargeTexts) {
    RawServer server;
    Transport transport(server.url(), 20);
    const std::string text(9'000'000, '/');
    WSResult result{};
    EXPECT_EQ(WSRequestExt(transport, WS_SERVICE_METABASE, &result, "action", "import", "data",
                           text.c_str(), kEnd),
              0U);
    free(result.data);
    EXPECT_EQ(headerOf(server.requests().back(), "Content-Length"), "27000019");
}

TEST(Transport, SetsAllOptionsOrNone) {
    RawServer server;
    Transport transport(server.url());
    const std::string longest(4096, 'x');
    const struct {
        uint32_t code;
        const char* text;
        uint32_t status;
    } table[] = {{3, "x", CR_STATUS_INVALID_PARAMETER},
                 {13, "x", CR_STATUS_INVALID_PARAMETER},
                 {WS_OPT_LOGIN, nullptr, CR_STATUS_INVALID_PARAMETER},
                 {WS_OPT_LOGIN, "a:b", CR_STATUS_INVALID_PARAMETER},
                 {WS_OPT_LOGIN, longest.c_str(), CR_STATUS_LIMIT_EXCEEDED}};
    for (const auto& row : table) {
        WSOption options[2] = {{WS_OPT_7, {77}}, {row.code, {}}};
        options[1].value.text = row.text;
        EXPECT_EQ(WSSetOpt(transport, options, 2), row.status);
    }
    EXPECT_EQ(WSGetOption(transport, WS_OPT_7), 0);
    EXPECT_EQ(WSSetOptVa(transport, uint32_t{WS_OPT_7}, int64_t{-5}, uint32_t{WS_OPT_LOGIN}, "me",
                         uint32_t{WS_OPT_PASSWORD}, "secret", uint32_t{0}),
              0U);
    EXPECT_EQ(WSGetOption(transport, WS_OPT_7), -5);
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(headerOf(server.requests().back(), "Authorization"), "Basic bWU6c2VjcmV0");
    transport.set(WS_OPT_PASSWORD, longest.c_str() + 1);
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(headerOf(server.requests().back(), "Authorization").size(), 6 + (3 + 4095) / 3 * 4);
    transport.set(WS_OPT_LOGIN, "");
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(headerOf(server.requests().back(), "Authorization"), "");
}

// Unavailable answers and lost connections are waited out, under one id. A server that is gone by
// then may have carried the request out before, unless an event of its own denies it.
TEST(Transport, TriesAgainWhileItMayAndTellsWhatItKnows) {
    constexpr char kProblem[] = R"({"eventCode":7,"detail":"in use","severity":"ERROR"})";
    const std::string busy = answer("503 Busy", "text/plain", "x"), ok = textAnswer("x");
    const std::string event = answer("503 Busy", "application/problem+json", kProblem);
    const std::string gateway = answer("504 Gateway Timeout", "text/plain", "x");
    const auto after = [](const char* seconds) {
        return "HTTP/1.1 429 Slow\r\nRetry-After: " + std::string(seconds) +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    const struct {
        const char* name;
        int64_t reconnect;
        std::vector<std::string> answers;
        bool vanishes;  ///< after the last of these answers
        uint32_t status, eventCode, httpStatus;
        double seconds;  ///< at least
    } table[] = {
        {"no time-out", 0, {busy}, false, kBad, 0, 503, 0},
        {"twice busy", 5, {busy, event, ok}, false, 0, 0, 200, 0},
        {"asks for a second", 5, {after("1"), ok}, false, 0, 0, 200, 1},
        {"asks for a year", 1, {after("31536000"), event}, false, 0, 7, 503, 1},
        {"an event stands", 0, {event}, false, 0, 7, 503, 0},
        {"other errors stand", 5, {answer("500 Oops", "text/plain", "x")}, false, kBad, 0, 500, 0},
        {"died", 0, {""}, true, kCut, 0, 0, 0},
        {"died, waited for", 1, {""}, true, kCut, 0, 0, 1},
        {"busy, then gone", 1, {busy}, true, kCut, 0, 503, 1},
        {"refused, then gone", 1, {event}, true, WS_STATUS_NO_CONNECT, 0, 503, 1},
        {"behind a gateway", 1, {gateway}, true, kCut, 0, 504, 1}};
    const auto text = [](const char* given) { return std::string(given != nullptr ? given : ""); };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        RawServer server;
        Transport transport(server.url());
        ASSERT_EQ(transport.get(), 0U);
        transport.reconnect(row.reconnect);
        for (const std::string& bytes : row.answers) {
            const bool last = &bytes == &row.answers.back();
            server.queue({bytes, last && row.vanishes ? Reply::Vanishes : kOpen, 0, 0});
        }
        const auto start = Clock::now();
        EXPECT_EQ(transport.get(), row.status);
        EXPECT_GE(secondsSince(start), row.seconds);
        EXPECT_LT(secondsSince(start), row.seconds + 1.5);
        std::set<std::string> ids;
        for (const std::string& request : server.requests())
            ids.insert(headerOf(request, "Request-Id"));
        EXPECT_EQ(ids.size(), 2U);
        EXPECT_EQ(server.requests().size(), 1 + row.answers.size());
        WSEventRecord last;
        WSLastEvent(transport, &last);
        EXPECT_EQ(last.eventCode, row.eventCode);
        EXPECT_EQ(last.httpStatus, row.httpStatus);
        EXPECT_TRUE(row.vanishes || last.attempts == row.answers.size());
        EXPECT_EQ(text(last.description), row.eventCode != 0 ? "in use" : "");
        EXPECT_EQ(text(last.severity), row.eventCode != 0 ? "ERROR" : "");
        EXPECT_EQ(last.serverAddress, nullptr);
        EXPECT_EQ(text(last.requestId), headerOf(server.requests().back(), "Request-Id"));
        transport.set(WS_OPT_SERVER_URL, "");
        EXPECT_EQ(transport.get(), WS_STATUS_NO_SERVER);
        WSLastEvent(transport, &last);
        EXPECT_EQ(last.eventCode + last.attempts + last.httpStatus, 0U);
        EXPECT_EQ(last.requestId, nullptr);
    }
}

// What a server says unasked on an idle connection is the answer to no request, and the connection
// that took its place is kept.
TEST(Transport, LeavesAConnectionOnWhichTheServerSpeaksUnasked) {
    const std::string first = textAnswer("first");
    const std::pair<std::string, Reply::End> table[] = {
        {first, kOpen},
        {"x", kOpen},
        {"HTTP/1.1 408 Late\r\nContent-Length: 0\r\n\r\n", kClose},
        {"", kClose}};
    for (const auto& [unasked, end] : table) {
        SCOPED_TRACE(unasked);
        RawServer server;
        Transport transport(server.url());
        server.queue({first + unasked, end, 0, 0, first.size()});
        ASSERT_EQ(transport.get(), 0U);
        EXPECT_EQ(transport.data(), "first");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(transport.get(), 0U);
            EXPECT_EQ(transport.data(), "ok");
        }
        EXPECT_EQ(server.connections(), 2U);
    }
}

// A process that closed its standard descriptors may write to them all the same.
TEST(Transport, LeavesStandardErrorAlone) {
    RawServer server;
    const pid_t child = fork();
    if (child == 0) {
        for (const int fd : {0, 1, 2})
            close(fd);
        Transport transport(server.url());  // libcurl takes 0 and 1, on which nothing is sent
        _exit(transport.get() == 0 && fcntl(2, F_GETFD) < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
}

// A server may drop a connection that it kept open just when the next request comes.
TEST(Transport, RepeatsARequestWhoseOldConnectionDied) {
    for (const Reply::End end : {kClose, kReset}) {
        RawServer server;
        Transport transport(server.url());
        ASSERT_EQ(transport.get(), 0U);
        server.queue({"", end, 0, 0});
        EXPECT_EQ(transport.get(), 0U);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3U);
        EXPECT_EQ(requests[1], requests[2]);
        EXPECT_NE(headerOf(requests[0], "Request-Id"), headerOf(requests[1], "Request-Id"));
    }
}

TEST(Transport, AsksForTheArchitectureModeOnce) {
    RawServer server;
    Transport transport(server.url());
    const struct {
        std::string body;
        uint32_t mode, slot;
    } table[] = {{"", 0xFFFFFFFF, kBad},           {"x", 0xFFFFFFFF, kBad},
                 {"-1", 0xFFFFFFFF, kBad},         {"1 2", 0xFFFFFFFF, kBad},
                 {"4294967295", 0xFFFFFFFF, kBad}, {"3\n", 3, 5}};
    for (const auto& row : table) {
        *__cr_errno_location() = 5;
        server.queue({textAnswer(row.body), kOpen, 0, 0});
        EXPECT_EQ(WSArchMode(transport), row.mode) << row.body;
        EXPECT_EQ(*__cr_errno_location(), row.slot) << row.body;
    }
    EXPECT_EQ(WSArchMode(transport), 3U);
    EXPECT_EQ(server.requests().size(), std::size(table));
    EXPECT_EQ(server.requests().back().substr(0, 21), "GET /ws/arch HTTP/1.1");
    transport.set(WS_OPT_SERVER_URL, (server.url() + "/pool").c_str());
    server.queue({textAnswer("0"), kOpen, 0, 0});
    EXPECT_EQ(WSArchMode(transport), 0U);
    EXPECT_EQ(server.requests().back().substr(0, 26), "GET /pool/ws/arch HTTP/1.1");
}

// The variables are those of other programs, and would show login and password to a third party.
TEST(Transport, GoesThroughNoProxyButItsOwn) {
    RawServer proxy({"HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n", kClose, 0, 0});
    const std::string address = proxy.url();
    const struct {
        const char *variable, *url, *value;
        uint32_t status;
        const char* request;  ///< the proxy gets; NULL: none
    } table[] = {
        {"http_proxy", "http://0.0.0.0:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"https_proxy", "https://0.0.0.0:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"all_proxy", "https://0.0.0.0:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"http_proxy", "http://127.0.0.1:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"https_proxy", "https://127.0.0.1:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"ALL_PROXY", "https://localhost:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"KSPOOL_PROXY", "http://0.0.0.0:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"KSPOOL_PROXY", "https://127.0.0.1:1", address.c_str(), WS_STATUS_NO_CONNECT, nullptr},
        {"KSPOOL_PROXY", "https://0.0.0.0:1", "", WS_STATUS_NO_CONNECT, nullptr},
        {"KSPOOL_PROXY", "https://0.0.0.0:1", "socks5://127.0.0.1", WS_STATUS_NO_SERVER, nullptr},
        {"KSPOOL_PROXY", "https://0.0.0.0:1", address.c_str(), WS_STATUS_NO_CONNECT,
         "CONNECT 0.0.0.0:1 HTTP/1.1"},
    };
    setenv("KSPOOL_ALLOW_PLAINTEXT", "1", 1);
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.variable) + " " + row.url);
        setenv(row.variable, row.value, 1);
        if (row.request != nullptr) setenv("no_proxy", "0.0.0.0", 1);
        const size_t before = proxy.requests().size();
        Transport transport(row.url);
        transport.set(WS_OPT_LOGIN, "me");
        EXPECT_EQ(transport.get(), row.status);
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), before + (row.request != nullptr ? 1 : 0));
        if (row.request != nullptr) {
            EXPECT_EQ(requests.back().substr(0, requests.back().find("\r\n")), row.request);
            EXPECT_EQ(headerOf(requests.back(), "Authorization"), "");
        }
        unsetenv(row.variable);
    }
    unsetenv("no_proxy");
    unsetenv("KSPOOL_ALLOW_PLAINTEXT");
}

// Neither from a file of the user, which is written for other programs, nor from an earlier answer.
TEST(Transport, TakesNoLoginButItsOwn) {
    const Folder home;
    std::ofstream(home.path + "/.netrc") << "default login other password secret\n";
    setenv("HOME", home.path.c_str(), 1);
    RawServer server(
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
         "Set-Cookie: name=value\r\n\r\n",
         kOpen, 0, 0});
    Transport transport(server.url());
    for (const char* login : {"", "", "me"}) {
        transport.set(WS_OPT_LOGIN, login);
        EXPECT_EQ(transport.get(), 0U);
        EXPECT_EQ(headerOf(server.requests().back(), "Cookie"), "");
        EXPECT_EQ(headerOf(server.requests().back(), "Authorization"),
                  *login == '\0' ? "" : "Basic bWU6");
    }
}

TEST(Transport, CountsWhatItDoes) {
    RawServer server;
    Transport transport(server.url());
    transport.reconnect(3);
    const std::string replies[] = {textAnswer("x"), answer("503 Busy", "text/plain", ""),
                                   textAnswer(std::string(100000, 'y')), textAnswer("z")};
    size_t received = 0, sent = 0;
    for (const std::string& bytes : replies) {
        server.queue({bytes, kOpen, 0, 0});
        received += bytes.size();
    }
    EXPECT_EQ(transport.get() + transport.get(), 0U);
    const std::string large(200000, 'x');
    WSResult result{};
    EXPECT_EQ(WSRequestPOST(transport, WS_SERVICE_METABASE, &result, 1, large.c_str(), "x"), 0U);
    free(result.data);
    for (const std::string& request : server.requests())
        sent += request.size();
    WSStatisticsRecord s;
    WSStatistics(transport, &s);
    EXPECT_EQ(s.requests, 3U);
    EXPECT_EQ(s.attempts, 4U);
    EXPECT_EQ(s.connections, 1U);
    EXPECT_EQ(s.bytesSent, sent);
    EXPECT_EQ(s.bytesReceived, received);
    uint64_t most = 0, all = 0;
    for (size_t i = 0; i < WS_LATENCIES; ++i) {
        all += s.latencies[i];
        most += s.latencies[i] << i;
    }
    EXPECT_EQ(all, s.requests);
    EXPECT_LT(s.microseconds, most);
    EXPECT_GE(2 * s.microseconds, most);
}

}  // namespace
