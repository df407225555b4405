import json
import os
import struct
import unittest

from tallowick import events

from .support import ServingTest, WebSocketClient, request

PASSWORD = "correct horse"


def bearer(token):
    return {"Authorization": "Bearer " + token}


class SignInTest(ServingTest):
    def login(self, server, body):
        status, _, answer = request(server.url("/api/auth/login"), method="POST", data=body,
                                    headers={"Content-Type": "application/json"})
        return status, json.loads(answer)

    def test_a_password_guards_the_api_until_a_token_is_presented(self):
        server = self.start({"TALLOWICK_STANDIN_PASSWORD": PASSWORD})
        status, _, body = request(server.url("/api/health"))
        self.assertEqual((status, json.loads(body)), (401, {"detail": "sign-in required", "login_required": True}))

        for body in (b'{"password": "wrong"}', b'{"password": ""}', b"{}", b'{"password": 1}'):
            with self.subTest(body=body):
                self.assertEqual(self.login(server, body), (401, {"detail": "incorrect password"}))
        status, answer = self.login(server, json.dumps({"password": PASSWORD}).encode())
        self.assertEqual(status, 200)
        token = answer["token"]
        self.assertGreaterEqual(len(token), 32)
        self.assertNotEqual(self.login(server, json.dumps({"password": PASSWORD}).encode())[1]["token"], token)

        for path, headers, want in [
            ("/api/health", bearer(token), 200),
            ("/api/skills", bearer(token), 200),
            ("/api/skills", {}, 401),
            ("/api/skills", bearer(token + "x"), 401),
            ("/api/skills", {"Authorization": "Basic " + token}, 401),
            ("/api/skills", {"Authorization": "bearer " + token}, 200),
            ("/web", {}, 200),
        ]:
            with self.subTest(path=path, headers=headers):
                self.assertEqual(request(server.url(path), headers=headers)[0], want)
        status, _, _ = request(server.url("/api/shutdown"), method="POST")
        self.assertEqual(status, 401)
        self.assertIsNone(server.proc.poll(), "a shutdown without a token stopped the server")
        self.assertNotIn(token, server.output())
        self.assertNotIn(PASSWORD, server.output())

    def test_without_a_password_nothing_asks_for_a_sign_in(self):
        server = self.start()
        self.assertEqual(request(server.url("/api/health"))[0], 200)
        self.assertEqual(self.login(server, b'{"password": "anything"}')[0], 400)


class EventStreamTest(ServingTest):
    def connect(self, server, target="/ws/events", headers=None):
        client = WebSocketClient(server.port, target, headers)
        self.addCleanup(client.close)
        return client

    def event(self, client):
        opcode, payload = client.receive()
        self.assertEqual(opcode, events.OP_TEXT)
        return json.loads(payload)

    def test_the_event_knob_reaches_each_client_as_it_connects_and_again_when_it_changes(self):
        thinking = {"event": "pet-status-update", "data": {"status": "thinking"}}
        server = self.start({"TALLOWICK_STANDIN_EVENT": json.dumps(thinking)})
        client = self.connect(server, headers={"Origin": "tallowick://localhost"})
        self.assertEqual(client.status, 101)
        self.assertEqual(client.headers["sec-websocket-accept"], events.accept_key(client.key))
        self.assertEqual(events.accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")  # RFC 6455's example
        self.assertEqual(self.event(client), thinking)

        client.send(events.OP_PING, b"still there?")
        self.assertEqual(client.receive(), (events.OP_PONG, b"still there?"))

        tool = {"event": "pet-status-update", "data": {"status": "tool", "tool": "web_search"}}
        with open(os.path.join(server.workspace, "data", "standin-knobs.json"), "w", encoding="utf-8") as f:
            json.dump({"TALLOWICK_STANDIN_EVENT": json.dumps(tool)}, f)
        self.assertEqual(self.event(client), tool)
        self.assertEqual(self.event(self.connect(server)), tool)

        client.send(events.OP_CLOSE, struct.pack("!H", 1000))
        self.assertEqual(client.receive()[0], events.OP_CLOSE)
        server.wait_for(lambda: "event stream closed" in server.output(), "the stream's end")

    def test_refused_streams(self):
        server = self.start({"TALLOWICK_STANDIN_PASSWORD": PASSWORD})
        status, _, body = request(server.url("/api/auth/login"), method="POST",
                                  data=json.dumps({"password": PASSWORD}).encode())
        token = json.loads(body)["token"]
        for target, headers, want in [
            ("/ws/events", {}, 401),
            ("/ws/events?token=nope", {}, 401),
            ("/ws/events?token=" + token, {"Origin": "http://evil.example"}, 403),
            ("/ws/events?token=" + token, {"Origin": "http://127.0.0.1:%d" % server.port}, 101),
            ("/ws/events?token=" + token, {}, 101),
        ]:
            with self.subTest(target=target.replace(token, "<token>"), headers=headers):
                self.assertEqual(self.connect(server, target, headers).status, want)
        self.assertEqual(request(server.url("/ws/events?token=" + token))[0], 400)  # no upgrade
        self.assertNotIn(token, server.output())
        self.assertIn("/ws/events?token=*** ", server.output())


if __name__ == "__main__":
    unittest.main()
