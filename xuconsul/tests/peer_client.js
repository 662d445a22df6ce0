// peer_client.js - drives the tests' fake Consul agent with the npm client
// "consul", the way a real agent is driven: registration, catalog and health
// reads, a key with its Base64 value, a blocking query, ACL refusal.
//
//   node peer_client.js PORT TOKEN
//
// Prints one "ok NAME" line per step; the first failure prints its reason
// and ends with exit status 1. Expects the service "web1" (name "web",
// address 10.0.0.5, port 8443, tag "ssl") registered by the caller first,
// and leaves the key "peer/key" holding "h\u00e9llo-2".
"use strict";

const assert = require("assert");
const Consul = require("consul");

const port = Number(process.argv[2]);
const token = process.argv[3];

function step(name) {
  console.log("ok " + name);
}

async function main() {
  const consul = new Consul({ host: "127.0.0.1", port, defaults: { token } });

  // What our own client registered, as this client reads it.
  const web = await consul.catalog.service.nodes("web");
  assert.strictEqual(web.length, 1);
  assert.strictEqual(web[0].ServiceID, "web1");
  assert.strictEqual(web[0].ServiceAddress, "10.0.0.5");
  assert.strictEqual(web[0].ServicePort, 8443);
  assert.deepStrictEqual(web[0].ServiceTags, ["ssl"]);
  step("catalog of the service registered by xuconsul");

  await consul.agent.service.register({
    id: "node1",
    name: "nodeweb",
    address: "10.0.0.7",
    port: 8080,
    tags: ["a", "b"],
  });
  await consul.agent.check.register({
    id: "nc1",
    name: "nc1",
    serviceid: "node1",
    tcp: "10.0.0.7:8080",
    interval: "10s",
    timeout: "1s",
  });
  step("service and check registration");

  const nodes = await consul.catalog.service.nodes("nodeweb");
  assert.strictEqual(nodes.length, 1);
  assert.strictEqual(nodes[0].ServiceID, "node1");
  assert.strictEqual(nodes[0].ServicePort, 8080);
  assert.deepStrictEqual(nodes[0].ServiceTags, ["a", "b"]);
  const checks = await consul.health.checks("nodeweb");
  assert.strictEqual(checks.length, 1);
  assert.strictEqual(checks[0].CheckID, "nc1");
  assert.strictEqual(checks[0].ServiceID, "node1");
  assert.strictEqual(typeof checks[0].Status, "string");
  assert.deepStrictEqual(await consul.catalog.service.nodes("nobody"), []);
  step("catalog and health reads");

  assert.strictEqual(await consul.kv.set("peer/key", "h\u00e9llo"), true);
  const got = await consul.kv.get("peer/key");
  assert.strictEqual(got.Key, "peer/key");
  assert.strictEqual(got.Value, "h\u00e9llo");
  assert.strictEqual(await consul.kv.get("peer/missing"), undefined);
  step("key value with its Base64 value");

  // A blocking query: the watch holds its query on the index until the
  // key changes.
  const values = await new Promise((resolve, reject) => {
    const seen = [];
    const watch = consul.watch({
      method: consul.kv.get,
      options: { key: "peer/key", wait: "1s" },
      backoffFactor: 50,
    });
    watch.on("change", (data, res) => {
      seen.push([data && data.Value, res.headers["x-consul-index"]]);
      if (seen.length === 1) {
        setTimeout(() => consul.kv.set("peer/key", "h\u00e9llo-2").catch(reject), 300);
      } else {
        watch.end();
        resolve(seen);
      }
    });
    watch.on("error", (err) => {
      watch.end();
      reject(err);
    });
    setTimeout(() => {
      watch.end();
      reject(new Error("no change seen"));
    }, 5000);
  });
  assert.strictEqual(values[0][0], "h\u00e9llo");
  assert.strictEqual(values[1][0], "h\u00e9llo-2");
  assert.ok(BigInt(values[1][1]) > BigInt(values[0][1]));
  step("blocking query");

  await consul.agent.check.deregister("nc1");
  await consul.agent.service.deregister("node1");
  await assert.rejects(consul.agent.service.deregister("node1"), (err) => {
    assert.strictEqual(err.statusCode, 404);
    return true;
  });
  step("deregistration");

  const stranger = new Consul({ host: "127.0.0.1", port, defaults: { token: "wrong" } });
  await assert.rejects(stranger.kv.get("peer/key"), (err) => {
    assert.strictEqual(err.statusCode, 403);
    return true;
  });
  step("a wrong token is refused");
}

main().then(
  () => process.exit(0),
  (err) => {
    console.log("failed: " + (err && err.stack ? err.stack : err));
    process.exit(1);
  },
);
