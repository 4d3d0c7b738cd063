// The console's route table and its gate, in process: which Host names are answered, which
// route a request reaches, and that the token is asked before a handler sees anything. And the
// judgement that drops a stream whose client stopped reading, on recorded samples, and the
// look that sees a client that left, on a real loopback connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/routes.hpp"
#include "http/stream_watch.hpp"

namespace uhfd::http {
namespace {

constexpr const char* kToken = "routes-test-token-0123456789";

struct HostRow {
    const char* listen;
    const char* host;
    bool allowed;
};

class HostNames : public ::testing::TestWithParam<HostRow> {};

TEST_P(HostNames, AnsweredOnlyForThisGateway) {
    const HostRow& r = GetParam();
    const Callers c{r.listen, {"gateway.example.net"}, kToken};
    EXPECT_EQ(host_allowed(c, r.host), r.allowed) << r.listen << " / " << r.host;
}

INSTANTIATE_TEST_SUITE_P(Table, HostNames, ::testing::Values(
    HostRow{"127.0.0.1", "127.0.0.1:8080", true},
    HostRow{"127.0.0.1", "127.0.0.1", true},
    HostRow{"127.0.0.1", "localhost:8080", true},
    HostRow{"127.0.0.1", "LocalHost.:8080", true},
    HostRow{"127.0.0.1", "Gateway.Example.NET:8080", true},
    HostRow{"127.0.0.1", "attacker.example", false},
    HostRow{"127.0.0.1", "attacker.example:8080", false},
    HostRow{"127.0.0.1", "localhost.attacker.example", false},
    HostRow{"127.0.0.1", "gateway.example.net.attacker.example", false},
    HostRow{"127.0.0.1", "10.0.0.5:8080", false},  // another address: not where it listens
    HostRow{"127.0.0.1", "", false},
    HostRow{"127.0.0.1", ":8080", false},
    HostRow{"10.0.0.5", "10.0.0.5:8080", true},
    HostRow{"0.0.0.0", "10.0.0.5:8080", true},     // every address: any literal is one of ours
    HostRow{"0.0.0.0", "[fe80::1]:8080", true},
    HostRow{"0.0.0.0", "attacker.example", false},
    HostRow{"0.0.0.0", "[attacker.example]", false}));

struct Calls {
    std::vector<std::string> seen;  // "route:arg,arg"
};

Router make_router(Calls& calls) {
    auto handler = [&calls](const char* name) {
        return [&calls, name](const Request&, const Args& a) {
            std::string s = name;
            s += ':';
            for (const auto& x : a) s += x + ",";
            calls.seen.push_back(s);
            return Reply::json(200, {{"route", name}});
        };
    };
    return Router(Callers{"127.0.0.1", {}, kToken},
                  {{"GET", "/api/readers", false, {}, handler("readers")},
                   {"GET", "/api/readers/*", false, {}, handler("reader")},
                   {"GET", "/api/readers/*/settings", false, {}, handler("get-settings")},
                   {"PUT", "/api/readers/*/settings", true, {}, handler("put-settings")},
                   {"POST", "/api/readers/*/command", true, [](const Request& r) { return r.body == "open"; }, handler("command")},
                   {"GET", "/metrics", false, {}, handler("metrics")}},
                  [&calls](const Request& r) {
                      calls.seen.push_back("page:" + r.path);
                      return Reply::json(200, {{"route", "page"}});
                  });
}

struct DispatchRow {
    const char* name;
    const char* method;
    const char* path;
    const char* host;
    const char* authorization;
    const char* body;
    int status;
    const char* reached;  // "" when no handler may run
};

class Dispatch : public ::testing::TestWithParam<DispatchRow> {};

TEST_P(Dispatch, GateThenRouteThenHandler) {
    const DispatchRow& r = GetParam();
    Calls calls;
    const Router router = make_router(calls);
    Request req;
    req.method = r.method;
    req.path = r.path;
    req.body = r.body;
    if (*r.host) req.headers.emplace_back("Host", r.host);
    if (*r.authorization) req.headers.emplace_back("Authorization", r.authorization);
    const Reply reply = router.dispatch(req);
    EXPECT_EQ(reply.status, r.status) << reply.body;
    if (*r.reached) {
        ASSERT_EQ(calls.seen.size(), 1u);
        EXPECT_EQ(calls.seen[0], r.reached);
    } else {
        EXPECT_TRUE(calls.seen.empty()) << calls.seen[0];
    }
    if (r.status == 405) {
        bool allow = false;
        for (const auto& [k, v] : reply.headers) allow = allow || k == "Allow";
        EXPECT_TRUE(allow);
    }
}

const std::string kBearer = std::string("Bearer ") + kToken;

INSTANTIATE_TEST_SUITE_P(Table, Dispatch, ::testing::Values(
    DispatchRow{"ListReaders", "GET", "/api/readers", "localhost", "", "", 200, "readers:"},
    DispatchRow{"HeadIsGet", "HEAD", "/api/readers", "localhost", "", "", 200, "readers:"},
    DispatchRow{"OneSegmentCaptured", "GET", "/api/readers/r1", "localhost", "", "", 200, "reader:r1,"},
    DispatchRow{"EmptySegmentsIgnored", "GET", "//api//readers/r1/settings/", "localhost", "", "", 200, "get-settings:r1,"},
    DispatchRow{"ForeignHostBeforeAll", "GET", "/api/readers", "attacker.example", "", "", 421, ""},
    DispatchRow{"ForeignHostEvenWithToken", "PUT", "/api/readers/r1/settings", "attacker.example", "", "", 421, ""},
    DispatchRow{"NoHost", "GET", "/", "", "", "", 421, ""},
    DispatchRow{"PageFallsThrough", "GET", "/js/main.js", "localhost", "", "", 200, "page:/js/main.js"},
    DispatchRow{"UnknownApiRoute", "GET", "/api/nothing", "localhost", "", "", 404, ""},
    DispatchRow{"TooDeep", "GET", "/api/readers/r1/settings/more", "localhost", "", "", 404, ""},
    DispatchRow{"MetricsHasNoSubRoutes", "GET", "/metrics/x", "localhost", "", "", 404, ""},
    DispatchRow{"WrongMethod", "DELETE", "/api/readers/r1/settings", "localhost", "", "", 405, ""},
    DispatchRow{"WrongMethodBeforeToken", "GET", "/api/readers/r1/command", "localhost", "", "", 405, ""},
    DispatchRow{"WriteWithoutToken", "PUT", "/api/readers/r1/settings", "localhost", "", "{}", 401, ""},
    DispatchRow{"WriteWrongToken", "PUT", "/api/readers/r1/settings", "localhost", "Bearer nope-nope-nope-nope", "{}", 401, ""},
    DispatchRow{"WriteWithToken", "PUT", "/api/readers/r1/settings", "localhost", kBearer.c_str(), "{}", 200, "put-settings:r1,"},
    DispatchRow{"OpenCommandWithoutToken", "POST", "/api/readers/r1/command", "localhost", "", "open", 200, "command:r1,"},
    DispatchRow{"GuardedCommandWithoutToken", "POST", "/api/readers/r1/command", "localhost", "", "closed", 401, ""},
    DispatchRow{"GuardedCommandWithToken", "POST", "/api/readers/r1/command", "localhost", kBearer.c_str(), "closed", 200, "command:r1,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Router, WithoutAConfiguredTokenWritesAreOff) {
    Calls calls;
    const Router router(Callers{"127.0.0.1", {}, ""}, {{"PUT", "/x", true, {}, [&](const Request&, const Args&) {
                                                          calls.seen.push_back("x");
                                                          return Reply::json(200, {});
                                                      }}},
                        [](const Request&) { return Reply::error(404, "no"); });
    Request req;
    req.method = "PUT";
    req.path = "/x";
    req.headers = {{"Host", "localhost"}, {"Authorization", "Bearer anything-at-all-here"}};
    EXPECT_EQ(router.dispatch(req).status, 403);
    EXPECT_TRUE(calls.seen.empty());
}

// Samples a second apart: (acked bytes, advertised window, bytes outstanding).
std::deque<StreamWatch::Sample> samples(std::initializer_list<std::array<std::uint64_t, 3>> rows, bool window = true) {
    std::deque<StreamWatch::Sample> out;
    StreamWatch::Clock::time_point t{};
    for (const auto& r : rows) {
        out.push_back({t, r[0], static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]), window});
        t += std::chrono::seconds(1);
    }
    return out;
}

struct JudgeRow {
    const char* name;
    std::deque<StreamWatch::Sample> samples;
    bool dropped;
};

class Judge : public ::testing::TestWithParam<JudgeRow> {};

TEST_P(Judge, DropsOnlyAClientThatStoppedReading) {
    EXPECT_EQ(!StreamWatch::judge(GetParam().samples).empty(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(Table, Judge, ::testing::Values(
    // A reader: the window stays where it was, give or take the message in hand.
    JudgeRow{"ReadingSteady", samples({{0, 65000, 0}, {1000, 64000, 0}, {2000, 64500, 0}, {3000, 64000, 0}, {4000, 64000, 0}, {5000, 64000, 0}}), false},
    // A reader sent a big message last: the window dips by that message only.
    JudgeRow{"ReadingBigLastMessage", samples({{0, 65000, 0}, {1000, 64000, 0}, {2000, 64000, 0}, {3000, 64000, 0}, {4000, 64000, 0}, {9000, 58000, 0}}), false},
    // Not reading: the window shrinks by what was acknowledged.
    JudgeRow{"StoppedReading", samples({{0, 65000, 0}, {1000, 64000, 0}, {2000, 63000, 0}, {3000, 62000, 0}, {4000, 61000, 0}, {5000, 60000, 0}}), true},
    // Recorded on loopback (Linux 6.18, a console stream of about 1.7 KB/s): the window of the
    // client that stopped reading falls 1 KB a second, 0.6 of what it takes, in whole steps of its
    // scale; the one reading beside it stays put. Counted against 5 s of bytes, four seconds of
    // fall fell short of half and the stalled client was kept for good.
    JudgeRow{"StoppedReadingOnLoopback", samples({{3808, 84992, 0}, {5473, 83968, 0}, {7138, 82944, 0}, {8803, 81920, 0}, {10468, 80896, 0}, {12133, 79872, 0}}), true},
    JudgeRow{"ReadingOnLoopback", samples({{3808, 86016, 0}, {5473, 86016, 0}, {7138, 86016, 0}, {8803, 86016, 0}, {10468, 86016, 0}, {12133, 86016, 0}}), false},
    // A reader a message behind: its window fell once and stays there.
    JudgeRow{"ReadingAMessageBehind", samples({{3808, 86016, 0}, {5473, 84992, 0}, {7138, 84992, 0}, {8803, 84992, 0}, {10468, 84992, 0}, {12133, 84992, 0}}), false},
    // Too little sent to tell.
    JudgeRow{"TooLittleToTell", samples({{0, 65000, 0}, {200, 64800, 0}, {400, 64600, 0}, {600, 64400, 0}, {800, 64200, 0}, {1000, 64000, 0}}), false},
    // Not yet five seconds of samples.
    JudgeRow{"TooSoon", samples({{0, 65000, 0}, {5000, 60000, 0}, {10000, 55000, 0}}), false},
    // A full window: nothing acknowledged with bytes waiting, window or not.
    JudgeRow{"FullWindow", samples({{9000, 0, 4000}, {9000, 0, 5000}, {9000, 0, 6000}, {9000, 0, 7000}, {9000, 0, 8000}, {9000, 0, 9000}}), true},
    JudgeRow{"FullWindowOldKernel", samples({{9000, 0, 4000}, {9000, 0, 5000}, {9000, 0, 6000}, {9000, 0, 7000}, {9000, 0, 8000}, {9000, 0, 9000}}, false), true},
    // Idle with nothing outstanding: fine.
    JudgeRow{"IdleNothingOutstanding", samples({{9000, 60000, 0}, {9000, 60000, 0}, {9000, 60000, 0}, {9000, 60000, 0}, {9000, 60000, 0}, {9000, 60000, 0}}), false},
    // Without the window a client that acknowledges is given the benefit of the doubt.
    JudgeRow{"NoWindowAcknowledging", samples({{0, 0, 0}, {1000, 0, 0}, {2000, 0, 0}, {3000, 0, 0}, {4000, 0, 0}, {5000, 0, 0}}, false), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A connected loopback pair: the server's end (accepted) and the client's.
struct Connection {
    int server = -1, client = -1;
    Connection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(listener);
            return;
        }
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~Connection() {
        if (server >= 0) ::close(server);
        if (client >= 0) ::close(client);
    }
};

// A client that closes its end has left at the next look, with nothing written to it since; one
// that is still there, reading nothing because nothing came, is kept.
TEST(StreamWatchLook, AClientThatClosedHasLeftAndAnIdleOneIsKept) {
    Connection c;
    ASSERT_GE(c.server, 0);
    StreamWatch watch(c.server);
    const auto t0 = StreamWatch::Clock::now();
    EXPECT_TRUE(watch.keeping_up(t0));
    EXPECT_TRUE(watch.keeping_up(t0 + std::chrono::seconds(6)));
    EXPECT_FALSE(watch.client_left());
    ::close(c.client);
    c.client = -1;
    pollfd hangup{c.server, POLLRDHUP, 0};
    ASSERT_EQ(::poll(&hangup, 1, 5000), 1) << "the client's FIN never came";
    EXPECT_FALSE(watch.keeping_up(t0 + std::chrono::seconds(7)));
    EXPECT_TRUE(watch.client_left());
    EXPECT_EQ(watch.verdict(), "closed the connection");
}

}  // namespace
}  // namespace uhfd::http
