// The transport against a server that answers with whatever bytes a row gives it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>

#include "cr_status.h"
#include "platform/status.h"
#include "platform/support.h"
#include "platform/ws.h"
#include "tests/support/raw_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kLimit = 8 << 20;
#ifdef __SANITIZE_ADDRESS__  // freed memory stays resident for a while
constexpr uint64_t kMostGrowth = 256 << 20;
#else
constexpr uint64_t kMostGrowth = 16 << 20;
#endif
char* const kEnd = nullptr;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A transport with a server, and what its last request brought.
class Transport {
  public:
    explicit Transport(const std::string& url, int64_t timeout = 2) : ws_(WSInit(0, 0, 0, 0, 0)) {
        WSSetAnswerLimit(kLimit);
        set(WS_OPT_SERVER_URL, url.c_str());
        EXPECT_EQ(WSSetOptVa(ws_, uint32_t{WS_OPT_RESPONSE_TIMEOUT}, timeout, uint32_t{0}), 0U);
    }
    ~Transport() {
        free(result.data);
        WSShutdown(ws_);
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void set(uint32_t code, const char* text) {
        WSOption option{code, {}};
        option.value.text = text;
        EXPECT_EQ(WSSetOpt(ws_, &option, 1), 0U);
    }
    void reconnect(int64_t seconds) {
        EXPECT_EQ(WSSetOptVa(ws_, uint32_t{WS_OPT_RECONNECT_TIMEOUT}, seconds, uint32_t{0}), 0U);
    }
    uint32_t get() {
        free(result.data);
        return WSRequestExt(ws_, WS_SERVICE_METABASE, &result, "action", "gettime", kEnd);
    }
    std::string data() const { return result.data == nullptr ? "(none)" : result.data; }
    operator WSTransport*() { return ws_; }

    WSResult result{};

  private:
    WSTransport* ws_;
};

struct Row {
    const char* name;
    Reply reply;
    uint32_t status;
    uint32_t eventCode;
    const char* data;
    const char* description;
};

std::string problem(const std::string& members) {
    return answer("409 Conflict", "application/problem+json", members);
}

std::string chunked(const std::string& chunks) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunks;
}

std::string manyHeaders(size_t count, size_t length) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n";
    for (size_t i = 0; i < count; ++i)
        text += "X-More: " + std::string(length, 'x') + "\r\n";
    return text + "\r\n";
}

std::string interims(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "HTTP/1.1 103 Early Hints\r\n\r\n";
    return text;
}

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
constexpr auto kOpen = Reply::KeepsOpen;
constexpr auto kClose = Reply::Closes;
constexpr auto kReset = Reply::Resets;
constexpr uint32_t kBad = WS_STATUS_BAD_ANSWER, kCut = WS_STATUS_CUT, kLarge = WS_STATUS_TOO_LARGE;

std::vector<Row> rows() {
    // clang-format off
    return {
        {"text",             {textAnswer("1700000000\n"), kOpen, 0, 0},                    0, 0, "1700000000\n", nullptr},
        {"textThenClose",    {textAnswer("x"), kClose, 0, 0},                              0, 0, "x", nullptr},
        {"empty",            {textAnswer(""), kOpen, 0, 0},                                0, 0, nullptr, nullptr},
        {"charset",          {answer("200 OK", "Text/Plain; charset=utf-8", "x"), kOpen, 0, 0}, 0, 0, "x", nullptr},
        {"chunks",           {chunked("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"), kOpen, 0, 0},   0, 0, "abcde", nullptr},
        {"interim",          {"HTTP/1.1 103 Early Hints\r\nContent-Type: text/html\r\n\r\n" + textAnswer("x"), kOpen, 0, 0}, 0, 0, "x", nullptr},
        {"excess",           {textAnswer("x") + textAnswer("smuggled"), kOpen, 0, 0},      0, 0, "x", nullptr},
        {"trailers",         {chunked("1\r\nx\r\n0\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n"), kOpen, 0, 0}, 0, 0, "x", nullptr},
        {"late",             {textAnswer("x"), kOpen, 1000, 0},                            0, 0, "x", nullptr},
        {"atTheLimit",       {kHead + "Content-Length: 8388608\r\n\r\n", kOpen, 0, kLimit}, 0, 0, "*", nullptr},
        {"nul",              {textAnswer(std::string("a\0b", 3)), kOpen, 0, 0},            kBad, 0, nullptr, nullptr},
        {"html",             {answer("200 OK", "text/html", "x"), kOpen, 0, 0},            kBad, 0, nullptr, nullptr},
        {"noType",           {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"endByClosing",     {kHead + "\r\nx", kClose, 0, 0},                              kBad, 0, nullptr, nullptr},
        {"gzip",             {kHead + "Content-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"lengthsDiffer",    {kHead + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"lengthHasMore",    {kHead + "Content-Length: 3abc\r\n\r\nhello", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"lengthHasSign",    {kHead + "Content-Length: +3\r\n\r\nhello", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"lengthAndChunks",  {kHead + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"gzipChunks",       {kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"badChunk",         {chunked("zz\r\nx\r\n0\r\n\r\n"), kOpen, 0, 0},           kBad, 0, nullptr, nullptr},
        {"trailerWithNul",   {chunked(std::string("1\r\nx\r\n0\r\nA: \0b\r\n\r\n", 19)), kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"http2",            {"HTTP/2 200\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"eventLong",        {problem("{\"eventCode\":7,\"x\":\"" + std::string(1 << 20, 'x') + "\"}"), kOpen, 0, 0}, kLarge, 0, nullptr, nullptr},
        {"eventWithNul",     {problem(std::string("{\"eventCode\":7}\0", 16)), kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"eventOnTerminal",  {problem(R"({"eventCode":7,"detail":"a\u001b[2J\nb"})"), kOpen, 0, 0}, 0, 7, nullptr, "a [2J b"},
        {"lengthIsNone",     {kHead + "Content-Length: none\r\n\r\nx", kClose, 0, 0},   kBad, 0, nullptr, nullptr},
        {"lengthOverflows",  {kHead + "Content-Length: 99999999999999999999\r\n\r\nx", kClose, 0, 0}, kLarge, 0, nullptr, nullptr},
        {"otherCoding",      {kHead + "Transfer-Encoding: gzip\r\n\r\nx", kClose, 0, 0}, kBad, 0, nullptr, nullptr},
        {"http09",           {"x", kClose, 0, 0},                                          kBad, 0, nullptr, nullptr},
        {"interimForEver",   {interims(20000), kClose, 0, 0},                                kLarge, 0, nullptr, nullptr},
        {"noContent",        {"HTTP/1.1 204 No Content\r\n\r\n", kOpen, 0, 0},             kBad, 0, nullptr, nullptr},
        {"redirect",         {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n", kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"plainError",       {answer("500 Oops", "text/plain", "x"), kOpen, 0, 0},         kBad, 0, nullptr, nullptr},
        {"event",            {problem(R"({"eventCode":7,"detail":"no permission"})"), kOpen, 0, 0}, 0, 7, nullptr, "no permission"},
        {"eventMost",        {problem(R"({"eventCode":4294967295})"), kOpen, 0, 0},        0, 4294967295, nullptr, nullptr},
        {"eventTypes",       {problem(R"({"eventCode":7,"detail":5,"severity":null})"), kOpen, 0, 0}, 0, 7, nullptr, nullptr},
        {"eventNoCode",      {problem(R"({"detail":"x"})"), kOpen, 0, 0},                  kBad, 0, nullptr, nullptr},
        {"eventZero",        {problem(R"({"eventCode":0})"), kOpen, 0, 0},                 kBad, 0, nullptr, nullptr},
        {"eventNegative",    {problem(R"({"eventCode":-1})"), kOpen, 0, 0},                kBad, 0, nullptr, nullptr},
        {"eventLarge",       {problem(R"({"eventCode":4294967296})"), kOpen, 0, 0},        kBad, 0, nullptr, nullptr},
        {"eventText",        {problem(R"({"eventCode":"7"})"), kOpen, 0, 0},               kBad, 0, nullptr, nullptr},
        {"eventFraction",    {problem(R"({"eventCode":7.0})"), kOpen, 0, 0},               kBad, 0, nullptr, nullptr},
        {"eventBroken",      {problem(R"({"eventCode":7)"), kOpen, 0, 0},                  kBad, 0, nullptr, nullptr},
        {"eventArray",       {problem(R"([{"eventCode":7}])"), kOpen, 0, 0},               kBad, 0, nullptr, nullptr},
        {"eventDeep",        {problem(std::string(100000, '[')), kOpen, 0, 0},             kBad, 0, nullptr, nullptr},
        {"eventNone",        {problem(""), kOpen, 0, 0},                                   kBad, 0, nullptr, nullptr},
        {"eventOf200",       {answer("200 OK", "application/problem+json", R"({"eventCode":7})"), kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"eventOf302",       {answer("302 Found", "application/problem+json", R"({"eventCode":7})"), kOpen, 0, 0}, kBad, 0, nullptr, nullptr},
        {"garbage",          {"hello\n", kClose, 0, 0},                                    kBad, 0, nullptr, nullptr},
        {"tlsBytes",         {std::string("\x15\x03\x01\x00\x02\x02\x46", 7), kClose, 0, 0}, kBad, 0, nullptr, nullptr},
        {"largeByLength",    {kHead + "Content-Length: 8388609\r\n\r\n", kOpen, 0, 100},   kLarge, 0, nullptr, nullptr},
        {"largeByChunks",    {chunked("1000000\r\n"), kClose, 0, 0x1000000},               kLarge, 0, nullptr, nullptr},
        {"largeHeaders",     {manyHeaders(300, 1000), kOpen, 0, 0},                        kLarge, 0, nullptr, nullptr},
        {"longHeader",       {manyHeaders(1, 1000000), kOpen, 0, 0},                       kLarge, 0, nullptr, nullptr},
        {"closed",           {"", kClose, 0, 0},                                           kCut, 0, nullptr, nullptr},
        {"reset",            {"", kReset, 0, 0},                                           kCut, 0, nullptr, nullptr},
        {"cutInHead",        {"HTTP/1.1 200 OK\r\nConte", kClose, 0, 0},                   kCut, 0, nullptr, nullptr},
        {"cutInBody",        {kHead + "Content-Length: 10\r\n\r\nabc", kClose, 0, 0},      kCut, 0, nullptr, nullptr},
        {"resetInBody",      {kHead + "Content-Length: 10\r\n\r\nabc", kReset, 0, 0},      kCut, 0, nullptr, nullptr},
        {"cutInChunk",       {chunked("a\r\nabc"), kClose, 0, 0},                          kCut, 0, nullptr, nullptr},
        {"noLastChunk",      {chunked("3\r\nabc\r\n"), kClose, 0, 0},                      kCut, 0, nullptr, nullptr},
        {"stalled",          {"HTTP/1.1 200 OK\r\n", kOpen, 2500, 0},                      WS_STATUS_TIMED_OUT, 0, nullptr, nullptr},
        {"stalledInBody",    {kHead + "Content-Length: 10\r\n\r\nabc", kOpen, 0, 0},       WS_STATUS_TIMED_OUT, 0, nullptr, nullptr},
    };
    // clang-format on
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name;
}

class Answers : public testing::TestWithParam<Row> {};

// Each answer has its status within the deadline plus a second and in bounded memory, and the next
// request is answered.
TEST_P(Answers, ComeToTheirStatus) {
    const Row& row = GetParam();
    RawServer server;
    Transport transport(server.url());
    ASSERT_EQ(transport.get(), 0U);  // resident from now on: what any request needs
    // A new connection, since libcurl repeats a request whose old one dies.
    transport.set(WS_OPT_SERVER_URL, (server.url() + "/").c_str());
    server.refuse();
    server.listen();
    server.queue(row.reply);
    const uint64_t before = OSGetRSS();
    const auto start = Clock::now();
    EXPECT_EQ(transport.get(), row.status);
    EXPECT_LT(secondsSince(start), 3);
    EXPECT_LT(OSGetRSS(), before + kMostGrowth);
    EXPECT_EQ(transport.result.eventCode, row.eventCode);
    if (row.data != nullptr && *row.data == '*') {
        EXPECT_EQ(transport.data(), std::string(kLimit, 'x'));
    } else {
        EXPECT_EQ(transport.data(), row.data == nullptr ? "(none)" : row.data);
    }
    EXPECT_STREQ(transport.result.description, row.description);
    EXPECT_EQ(server.requests().size(), 2U);
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(transport.data(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Rows, Answers, testing::ValuesIn(rows()),
                         [](const auto& given) { return given.param.name; });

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
        {any, WS_STATUS_PLAINTEXT},
        {"http://127.0.0.1.example", WS_STATUS_PLAINTEXT},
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

    setenv("KSPOOL_ALLOW_PLAINTEXT", "1", 1);
    Transport allowed(any);
    EXPECT_EQ(allowed.get(), 0U);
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

// A machine that is down does not refuse: it says nothing. Nor does one whose queue is full.
TEST(Transport, WaitsForAServerThatDoesNotAnswerTheConnect) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(bind(listener, generic, length), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, generic, &length), 0);
    int waiting[4];
    for (int& fd : waiting) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        static_cast<void>(connect(fd, generic, length));
    }
    Transport transport("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), 1);
    for (const int64_t reconnect : {0, 1}) {
        transport.reconnect(reconnect);
        const auto start = Clock::now();
        EXPECT_EQ(transport.get(), WS_STATUS_NO_CONNECT);
        EXPECT_GE(secondsSince(start), 0.9 * (1 + static_cast<double>(reconnect)));
        EXPECT_LT(secondsSince(start), 3 + static_cast<double>(reconnect));
    }
    for (const int fd : waiting)
        close(fd);
    close(listener);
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
    transport.set(WS_OPT_LOGIN, "");
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(headerOf(server.requests().back(), "Authorization"), "");
}

// Unavailable answers and refused connections are waited out, under one id.
TEST(Transport, TriesAgainWhileItMay) {
    const std::string busy = answer("503 Busy", "text/plain", "x");
    const std::string event = answer("503 Busy", "application/problem+json", R"({"eventCode":7})");
    const auto after = [](const char* seconds) {
        return "HTTP/1.1 429 Slow\r\nRetry-After: " + std::string(seconds) +
               "\r\nContent-Length: 0\r\n\r\n";
    };
    const struct {
        const char* name;
        int64_t reconnect;
        std::vector<std::string> answers;
        uint32_t status, eventCode;
        double atLeast, atMost;
        size_t requests;
    } table[] = {
        {"no time-out", 0, {busy}, kBad, 0, 0, 1, 1},
        {"twice busy", 5, {busy, event}, 0, 0, 0, 2, 3},
        {"asks for a second", 5, {after("1")}, 0, 0, 1, 2, 2},
        {"asks for a year", 1, {after("31536000"), event}, 0, 7, 1, 2, 2},
        {"an event stands", 0, {event}, 0, 7, 0, 1, 1},
        {"other errors stand", 5, {answer("500 Oops", "text/plain", "x")}, kBad, 0, 0, 1, 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        RawServer server;
        Transport transport(server.url());
        transport.reconnect(row.reconnect);
        for (const std::string& bytes : row.answers)
            server.queue({bytes, kOpen, 0, 0});
        const auto start = Clock::now();
        EXPECT_EQ(transport.get(), row.status);
        EXPECT_EQ(transport.result.eventCode, row.eventCode);
        EXPECT_GE(secondsSince(start), row.atLeast);
        EXPECT_LT(secondsSince(start), row.atMost + 0.5);
        std::set<std::string> ids;
        for (const std::string& request : server.requests())
            ids.insert(headerOf(request, "Request-Id"));
        EXPECT_EQ(ids.size(), 1U);
        EXPECT_EQ(server.requests().size(), row.requests);
    }
    RawServer always({busy, kOpen, 0, 0});
    Transport patient(always.url());
    patient.reconnect(1);
    const auto begin = Clock::now();
    EXPECT_EQ(patient.get(), kBad);
    EXPECT_LT(secondsSince(begin), 2);
    RawServer server;
    Transport transport(server.url());
    transport.reconnect(1);
    server.refuse();
    auto start = Clock::now();
    EXPECT_EQ(transport.get(), WS_STATUS_NO_CONNECT);
    EXPECT_GT(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 2);
    transport.reconnect(10);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.listen();
    });
    EXPECT_EQ(transport.get(), 0U);
    later.join();
}

// Wherever an answer is cut, it is not taken for a whole one, and the next one is.
TEST(Transport, TakesNoPartOfAnAnswer) {
    const std::string wholes[] = {textAnswer("hello"), chunked("3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")};
    RawServer server;
    Transport transport(server.url());
    for (const std::string& whole : wholes) {
        for (const Reply::End end : {kClose, kReset}) {
            for (size_t length = 1; length < whole.size(); length += end == kClose ? 1 : 7) {
                ASSERT_EQ(transport.get(), 0U);
                server.queue({whole.substr(0, length), end, 0, 0});
                const uint32_t status = transport.get();
                // The empty chunk ends the data; what may follow it is of no interest.
                if (status == 0 && transport.data() == "hello" && length + 2 >= whole.size())
                    continue;
                // Without a whole line there was no answer yet, and the request is sent again.
                const bool none = length < whole.find("\r\n") + 2;
                EXPECT_TRUE(none ? status == 0 : status == kCut || status == kBad)
                    << length << ": " << status;
                EXPECT_EQ(transport.data(), none ? "ok" : "(none)");
            }
        }
        server.queue({whole, kOpen, 0, 0, 1});
        ASSERT_EQ(transport.get(), 0U);
        EXPECT_EQ(transport.data(), "hello");
    }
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

// The server may have carried out what it got before it went, but not what it turned away.
TEST(Transport, DoesNotSayThatWhatWasSentWasNot) {
    const std::string busy = answer("503 Busy", "text/plain", "x");
    const std::string gateway = answer("504 Gateway Timeout", "text/plain", "x");
    const struct {
        const char *name, *answer;
        int64_t reconnect;
        uint32_t status;
    } table[] = {{"died", "", 0, kCut},
                 {"died, waited for", "", 1, kCut},
                 {"busy", busy.c_str(), 1, WS_STATUS_NO_CONNECT},
                 {"behind a gateway", gateway.c_str(), 1, kCut}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        RawServer server;
        Transport transport(server.url());
        transport.reconnect(row.reconnect);
        ASSERT_EQ(transport.get(), 0U);
        server.queue({row.answer, Reply::Vanishes, 0, 0});
        EXPECT_EQ(transport.get(), row.status);
        EXPECT_EQ(server.requests().size(), 2U);
        transport.reconnect(0);
        EXPECT_EQ(transport.get(), WS_STATUS_NO_CONNECT);
    }
}

TEST(Transport, IsNotDisturbedByAChildOfTheProcess) {
    RawServer server;
    Transport transport(server.url());
    ASSERT_EQ(transport.get(), 0U);
    const pid_t child = fork();
    if (child == 0) {
        const uint32_t status = transport.get();
        WSShutdown(transport);
        _exit(status == WS_STATUS_FORKED ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(transport.get(), 0U);
    EXPECT_EQ(server.connections(), 1U);
    EXPECT_EQ(server.rest(), "");
}

TEST(Transport, ServesTenThousandRequestsOnOneConnection) {
    RawServer server;
    Transport transport(server.url());
    uint32_t failed = 0;
    std::thread other([&] {
        for (int i = 0; i < 10000; ++i)
            failed += transport.get() == 0 ? 0 : 1;
    });
    other.join();
    EXPECT_EQ(failed, 0U);
    EXPECT_EQ(server.connections(), 1U);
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

}  // namespace
