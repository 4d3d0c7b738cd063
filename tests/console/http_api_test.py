"""The console's JSON API and /metrics over real HTTP, against uhfd running virtual readers: every
route, and the refusals (bad JSON, oversize bodies, unknown readers, missing and wrong tokens)."""

import json
import socket
import unittest

from prometheus_client.parser import text_string_to_metric_families

from harness import TOKEN, Gateway, eventually

AUTH = {"Authorization": "Bearer " + TOKEN}


def commands_run(gw, reader="r1"):
    return gw.reader(reader)["counters"]["commands"]


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway(readers=("r1", "r2"))

    @classmethod
    def tearDownClass(cls):
        cls.gw.close()

    def test_read_routes_answer_with_what_they_name(self):
        gw = self.gw
        rows = [
            ("/api/gateway", lambda b: b["gateway"] == "gw" and b["broker"]["connected"] is True and "depth" in b["queue"]),
            ("/api/readers", lambda b: [r["reader"] for r in b["readers"]] == ["r1", "r2"]),
            ("/api/readers/r2", lambda b: b["reader"] == "r2" and b["state"] == "online" and b["families"] == ["EPC", "GB", "GJB"]),
            ("/api/readers/r1/tags", lambda b: b["reader"] == "r1" and b["count"] == len(b["tags"])),
            ("/api/commands", lambda b: len(b) == 98 and {"GetDeviceInfo", "Set_Work_Param"} <= {c["name"] for c in b}),
        ]
        for path, check in rows:
            with self.subTest(path=path):
                status, headers, body = gw.get(path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-type"].startswith("application/json"))
                self.assertTrue(check(body), body)
        catalogue = {c["name"]: c for c in gw.get("/api/commands")[2]}
        self.assertEqual((catalogue["GetDeviceInfo"]["allowed"], catalogue["GetDeviceInfo"]["needs_token"]), (True, False))
        self.assertEqual((catalogue["Set_Work_Param"]["allowed"], catalogue["Set_Work_Param"]["needs_token"]), (True, True))
        self.assertEqual(catalogue["EPC_Kill_TAG"]["allowed"], False)

    def test_page_and_its_files_are_served_with_their_types(self):
        for path, kind in [("/", "text/html"), ("/index.html", "text/html"), ("/style.css", "text/css"),
                           ("/js/main.js", "text/javascript"), ("/js/tags.js", "text/javascript"), ("/favicon.svg", "image/svg+xml")]:
            with self.subTest(path=path):
                status, headers, body = self.gw.get(path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["content-type"].startswith(kind), headers)
                self.assertGreater(len(body), 100)
                # The page is never stored (a stored page may be kept frozen in the browser's
                # back-forward cache with its stream open); its files are revalidated.
                self.assertEqual(headers["cache-control"], "no-store" if kind == "text/html" else "no-cache")

    def test_every_answer_carries_the_security_headers_and_allows_no_other_origin(self):
        for method, path, body in [("GET", "/", None), ("GET", "/api/readers", None), ("GET", "/nothing", None),
                                   ("POST", "/api/readers", "{}"), ("PUT", "/api/readers/r1/settings", "{}"),
                                   ("OPTIONS", "/api/readers/r1/command", None), ("GET", "/metrics", None)]:
            with self.subTest(method=method, path=path):
                _, h, _ = self.gw.request(method, path, body, {"Origin": "http://elsewhere.example"})
                csp = h.get("content-security-policy", "")
                self.assertIn("script-src 'self'", csp)
                self.assertIn("default-src 'none'", csp)
                self.assertNotIn("unsafe-inline", csp)
                self.assertEqual(h.get("x-content-type-options"), "nosniff")
                self.assertEqual(h.get("x-frame-options"), "DENY")
                self.assertNotIn("access-control-allow-origin", h)

    def test_unknown_routes_readers_and_methods_are_refused(self):
        rows = [("GET", "/nothing", 404), ("GET", "/api/nothing", 404), ("GET", "/api/readers/r9", 404),
                ("GET", "/api/readers/r9/tags", 404), ("GET", "/api/readers/r9/settings", 404),
                ("POST", "/api/readers/r9/command", 404), ("GET", "/api/readers/r1/nothing", 404),
                ("GET", "/api/readers/r1/tags/more", 404), ("POST", "/api/readers", 405),
                ("DELETE", "/api/readers/r1/settings", 405), ("GET", "/api/readers/r1/command", 405),
                ("POST", "/metrics", 405), ("GET", "/metrics/gateway", 404), ("PUT", "/", 405)]
        for method, path, status in rows:
            with self.subTest(method=method, path=path):
                body = '{"command":"GetDeviceInfo"}' if method in ("POST", "PUT") else None
                got, headers, answer = self.gw.request(method, path, body)
                self.assertEqual(got, status, answer)
                self.assertIn("error", answer)
                if status == 405:
                    self.assertIn("allow", headers)

    def test_bad_command_requests_are_refused_before_the_reader_sees_them(self):
        before = commands_run(self.gw)
        rows = [
            ("malformed JSON", "{bad", AUTH, 400, "malformed JSON"),
            ("not an object", "[1]", AUTH, 400, "JSON object"),
            ("unknown command", '{"command":"Nope"}', AUTH, 400, "unknown command 'Nope'"),
            ("unknown member", '{"command":"GetDeviceInfo","x":1}', {}, 400, "unknown member 'x'"),
            ("integer out of range", '{"command":"FM151M_Get_RN","args":[70000]}', {}, 400, "args[0]"),
            ("block of the wrong size", '{"command":"EPC_Read_TAG","args":["0300"]}', {}, 400, "args[0]"),
            ("block not hex", '{"command":"EPC_Read_TAG","args":["03zz0400"]}', {}, 400, "hex digits"),
            ("too many arguments", '{"command":"GetDeviceInfo","args":[1]}', {}, 400, "takes 0 argument"),
            ("not allowed", '{"command":"EPC_Kill_TAG","args":["00000000"]}', AUTH, 403, "not allowed"),
            ("write without token", '{"command":"Set_Active_ANT","args":[1]}', {}, 401, "token"),
            ("write with a wrong token", '{"command":"Set_Active_ANT","args":[1]}',
             {"Authorization": "Bearer wrong-token-0123456789"}, 401, "wrong"),
            ("not JSON", "command=GetDeviceInfo", {"Content-Type": "application/x-www-form-urlencoded", **AUTH}, 415, "application/json"),
        ]
        for name, body, headers, status, words in rows:
            with self.subTest(name):
                got, h, answer = self.gw.request("POST", "/api/readers/r1/command", body, headers)
                self.assertEqual(got, status, answer)
                self.assertIn(words, answer.get("error", ""))
                if status == 401:
                    self.assertTrue(h.get("www-authenticate", "").startswith("Bearer"))
        self.assertEqual(commands_run(self.gw), before)

    def test_commands_run_on_the_reader_reads_open_writes_with_the_token(self):
        status, _, r = self.gw.request("POST", "/api/readers/r1/command", {"command": "GetDeviceInfo", "id": "i-1"})
        self.assertEqual(status, 200, r)
        self.assertEqual((r["id"], r["ok"], r["reply"][:8]), ("i-1", True, "5553494D"))
        status, _, r = self.gw.request("POST", "/api/readers/r1/command", {"command": "Set_Active_ANT", "args": [2]}, AUTH)
        self.assertEqual((status, r["outcome"]), (200, "ok"), r)
        status, _, r = self.gw.request("POST", "/api/readers/r1/command", {"command": "Get_RF_Power"})
        self.assertEqual(r["reply"][2:4], "02")

    def test_without_the_token_only_an_allowed_read_gets_past_the_token_check(self):
        # Forbidden or allowed, known or not, well-formed or not: the same answer, so nothing
        # about the allow-list or the request's checks is learnt without the token.
        rows = [("allowed write", '{"command":"Set_Active_ANT","args":[1]}'),
                ("forbidden write", '{"command":"EPC_Kill_TAG","args":["00000000"]}'),
                ("unknown command", '{"command":"Nope"}'),
                ("malformed", "{bad"),
                ("oversize", '{"command":"GetDeviceInfo","id":"%s"}' % ("x" * 9000))]
        answers = set()
        for name, body in rows:
            with self.subTest(name):
                status, h, r = self.gw.request("POST", "/api/readers/r1/command", body)
                answers.add((status, json.dumps(r, sort_keys=True), h.get("www-authenticate")))
        self.assertEqual(len(answers), 1, answers)
        self.assertEqual(next(iter(answers))[0], 401)

    def test_a_foreign_host_name_is_refused_before_anything_else(self):
        rows = [("GET", "/", None, {}), ("GET", "/api/readers", None, {}), ("GET", "/api/events", None, {}),
                ("POST", "/api/readers/r1/command", {"command": "GetDeviceInfo"}, {}),
                ("POST", "/api/readers/r1/command", {"command": "Set_Active_ANT", "args": [1]}, AUTH)]
        for method, path, body, headers in rows:
            with self.subTest(method=method, path=path):
                status, _, r = self.gw.request(method, path, body, {"Host": "attacker.example:%d" % self.gw.port, **headers})
                self.assertEqual(status, 421, r)
        for host in ("localhost:%d" % self.gw.port, "127.0.0.1:%d" % self.gw.port, "LOCALHOST", "127.0.0.1"):
            with self.subTest(host=host):
                self.assertEqual(self.gw.request("GET", "/api/readers", None, {"Host": host})[0], 200)

    def test_oversize_bodies_are_refused_unread(self):
        status, _, r = self.gw.request("POST", "/api/readers/r1/command", '{"command":"GetDeviceInfo","id":"%s"}' % ("x" * 9000), AUTH)
        self.assertEqual(status, 413, r)
        # A body announced as 100 MB is refused on its headers alone, and the connection closed.
        with socket.create_connection(("127.0.0.1", self.gw.port), timeout=5) as s:
            s.sendall(b"POST /api/readers/r1/command HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                      b"Authorization: Bearer " + TOKEN.encode() + b"\r\n"
                      b"Content-Length: 100000000\r\n\r\n{")
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:200])
        self.assertEqual(self.gw.get("/api/readers/r1")[0], 200)

    def test_tags_come_and_go_with_the_field(self):
        gw, sim = self.gw, self.gw.sims["r2"]
        self.assertEqual(sim.field("add epc E2801160600002054CC2096F rssi=-48 ant=2"), "ok E2801160600002054CC2096F")
        self.assertTrue(eventually(lambda: "E2801160600002054CC2096F" in gw.tag_ids("r2"), 0.1 + 1.0))
        tag = [t for t in gw.get("/api/readers/r2/tags")[2]["tags"] if t["id"] == "E2801160600002054CC2096F"][0]
        self.assertEqual((tag["family"], tag["antenna"]), ("EPC", 2))
        self.assertEqual(sim.field("remove E2801160600002054CC2096F"), "ok")
        self.assertTrue(eventually(lambda: "E2801160600002054CC2096F" not in gw.tag_ids("r2"), 1.0 + 0.1 + 1.0))

    def test_metrics_are_prometheus_text_with_the_readers_and_the_queue(self):
        status, headers, text = self.gw.get("/metrics")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/plain; version=0.0.4"))
        families = {f.name: f for f in text_string_to_metric_families(text)}
        for name in ["uhfd_reader_up", "uhfd_reader_rounds", "uhfd_reader_exchanges", "uhfd_reader_failures",
                     "uhfd_reader_reconnects", "uhfd_reader_events", "uhfd_queue_depth", "uhfd_queue_dropped",
                     "uhfd_broker_connected", "uhfd_http_streams"]:
            self.assertIn(name, families)
        up = {s.labels["reader"]: s.value for s in families["uhfd_reader_up"].samples}
        self.assertEqual(up, {"r1": 1.0, "r2": 1.0})
        rounds = {s.labels["reader"]: s.value for s in families["uhfd_reader_rounds"].samples if s.name.endswith("_total")}
        self.assertGreater(rounds["r1"], 0)
        self.assertEqual(families["uhfd_broker_connected"].samples[0].value, 1.0)
        events = {(s.labels["reader"], s.labels["type"]) for s in families["uhfd_reader_events"].samples}
        self.assertIn(("r1", "arrived"), events)


class WritesOff(unittest.TestCase):
    """A console without a token only reads, whatever the allow-list says."""

    def test_writes_are_refused_without_a_configured_token(self):
        gw = Gateway(readers=("r1",), token=None)
        try:
            status, _, r = gw.request("PUT", "/api/readers/r1/settings", {"rf_power": 10}, AUTH)
            self.assertEqual(status, 403, r)
            status, _, r = gw.request("POST", "/api/readers/r1/command", {"command": "Set_Active_ANT", "args": [1]}, AUTH)
            self.assertEqual(status, 403, r)
            self.assertEqual(gw.get("/api/gateway")[2]["console"]["writes"], False)
            status, _, r = gw.request("POST", "/api/readers/r1/command", {"command": "GetDeviceInfo"})
            self.assertEqual(status, 200, r)
        finally:
            gw.close()


class Settings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway(readers=("r1",))

    @classmethod
    def tearDownClass(cls):
        cls.gw.close()

    def settings(self):
        status, _, s = self.gw.get("/api/readers/r1/settings")
        self.assertEqual(status, 200, s)
        return s

    def test_a_write_with_the_token_reaches_the_reader_and_reads_back(self):
        status, _, s = self.gw.request("PUT", "/api/readers/r1/settings", {"rf_power": 17, "active_antenna": 3}, AUTH)
        self.assertEqual(status, 200, s)
        self.assertEqual(sorted(s["written"]), ["Set_Active_ANT", "Set_Work_Param"])
        now = self.settings()
        self.assertEqual((now["rf_power"], now["active_antenna"], now["work_parameters"][:2]), (17, 3, "11"))
        status, _, s = self.gw.request("PUT", "/api/readers/r1/settings", {"work_parameters": "1B020A01000400"}, AUTH)
        self.assertEqual((status, s["rf_power"], s["work_parameters"]), (200, 27, "1B020A01000400"), s)

    def test_writes_without_the_right_token_are_refused_and_change_nothing(self):
        before = self.settings()
        for name, headers in [("no header", {}), ("wrong token", {"Authorization": "Bearer not-the-token-0123456789"}),
                              ("other scheme", {"Authorization": "Basic " + TOKEN}),
                              ("token in a cookie", {"Cookie": "token=" + TOKEN})]:
            with self.subTest(name):
                status, _, r = self.gw.request("PUT", "/api/readers/r1/settings", {"rf_power": 5, "active_antenna": 1}, headers)
                self.assertEqual(status, 401, r)
        self.assertEqual(self.settings(), before)

    def test_power_above_the_readers_maximum_is_refused_and_nothing_written(self):
        before = self.settings()
        status, _, r = self.gw.request("PUT", "/api/readers/r1/settings", {"rf_power": before["max_power"] + 1}, AUTH)
        self.assertEqual(status, 502, r)
        self.assertIn("maximum", r["error"])
        self.assertEqual(self.settings(), before)

    def test_a_malformed_change_is_refused(self):
        for body in ['{"rf_power":"high"}', '{"speed":1}', "{", '{"work_parameters":"1A01"}']:
            with self.subTest(body):
                self.assertEqual(self.gw.request("PUT", "/api/readers/r1/settings", body, AUTH)[0], 400)


if __name__ == "__main__":
    unittest.main()


class ReaderCannotTakeIt(unittest.TestCase):
    """A reader that cannot take a job now (offline here; busy takes the same path) answers 503
    with Retry-After, so a client knows to come back rather than give up."""

    def test_an_offline_reader_answers_503_with_retry_after(self):
        gw = Gateway(readers=("r1",))
        try:
            gw.sims["r1"].proc.stop()
            self.assertTrue(eventually(lambda: gw.reader("r1")["state"] != "online", 20, 0.1), gw.reader("r1"))
            rows = [("POST", "/api/readers/r1/command", {"command": "GetDeviceInfo"}, {}),
                    ("POST", "/api/readers/r1/command", {"command": "Set_Active_ANT", "args": [1]}, AUTH),
                    ("GET", "/api/readers/r1/settings", None, {})]
            for method, path, body, headers in rows:
                with self.subTest(method=method, path=path, body=body):
                    status, h, r = gw.request(method, path, body, headers)
                    self.assertEqual(status, 503, r)
                    self.assertEqual(h.get("retry-after"), "1", h)
        finally:
            gw.close()
