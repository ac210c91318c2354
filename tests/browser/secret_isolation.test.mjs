// The run's secret against a page that replaces built-ins before it uses the bridge: the page's
// functions, listeners and handlers never see the secret or an address with it, while every bridge
// navigation still leaves with the secret and works.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { config, foreignOrigin, launchBrowser, openHarness, page, routes, serviceOrigin } from "./support.mjs";

// [holder, property, what is replaced]: "value" a function (or constructor) property, "get" and "set"
// the accessor's parts. "@@iterator" is Symbol.iterator; %…% holders are the iterator prototypes.
const replacedBuiltIns = [
  ["window", "URL", "value"],
  ["URL.prototype", "href", "get+set"],
  ["URL.prototype", "search", "get+set"],
  ["URL.prototype", "searchParams", "get"],
  ["URL.prototype", "hash", "get+set"],
  ["URL.prototype", "toString", "value"],
  ["URL.prototype", "toJSON", "value"],
  ["window", "URLSearchParams", "value"],
  ["URLSearchParams.prototype", "set", "value"],
  ["URLSearchParams.prototype", "append", "value"],
  ["URLSearchParams.prototype", "toString", "value"],
  ["URLSearchParams.prototype", "get", "value"],
  ["URLSearchParams.prototype", "delete", "value"],
  ["window", "encodeURIComponent", "value"],
  ["window", "encodeURI", "value"],
  ["window", "String", "value"],
  ["String.prototype", "concat", "value"],
  ["String.prototype", "split", "value"],
  ["String.prototype", "replace", "value"],
  ["String.prototype", "includes", "value"],
  ["String.prototype", "indexOf", "value"],
  ["String.prototype", "startsWith", "value"],
  ["String.prototype", "slice", "value"],
  ["Array.prototype", "join", "value"],
  ["Array.prototype", "push", "value"],
  ["Array.prototype", "concat", "value"],
  ["Array.prototype", "slice", "value"],
  ["Array.prototype", "map", "value"],
  ["Array.prototype", "@@iterator", "value"],
  ["%ArrayIteratorPrototype%", "next", "value"],
  ["Map.prototype", "set", "value"],
  ["Map.prototype", "get", "value"],
  ["Map.prototype", "has", "value"],
  ["Map.prototype", "delete", "value"],
  ["Map.prototype", "entries", "value"],
  ["Map.prototype", "keys", "value"],
  ["Map.prototype", "values", "value"],
  ["Map.prototype", "forEach", "value"],
  ["Map.prototype", "@@iterator", "value"],
  ["Map.prototype", "size", "get"],
  ["%MapIteratorPrototype%", "next", "value"],
  ["Object", "entries", "value"],
  ["Object", "keys", "value"],
  ["Object", "assign", "value"],
  ["Object", "getOwnPropertyDescriptor", "value"],
  ["Reflect", "apply", "value"],
  ["Reflect", "construct", "value"],
  ["Function.prototype", "call", "value"],
  ["Function.prototype", "apply", "value"],
  ["Function.prototype", "bind", "value"],
  ["JSON", "stringify", "value"],
  ["window", "setTimeout", "value"],
  ["window", "clearTimeout", "value"],
  ["console", "log", "value"],
  ["console", "info", "value"],
  ["console", "warn", "value"],
  ["console", "error", "value"],
  ["Event.prototype", "stopImmediatePropagation", "value"],
  ["Event.prototype", "stopPropagation", "value"],
  ["Event.prototype", "preventDefault", "value"],
  ["EventTarget.prototype", "addEventListener", "value"],
  ["EventTarget.prototype", "dispatchEvent", "value"],
  ["NavigateEvent.prototype", "destination", "get"],
  ["NavigationDestination.prototype", "url", "get"],
];

// The page's script, first in its head: replaces every built-in of the table with a pass-through
// that records every string it is handed, called on or returns (taken apart with the page's saved
// originals), tries to take over the location, and listens for navigations in every way it can.
function hostilePage(table) {
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const getOwn = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const protoOf = Object.getPrototypeOf;
  const keysOf = Object.keys;
  const isArray = Array.isArray;
  const includes = String.prototype.includes;
  const slice = String.prototype.slice;
  const push = Array.prototype.push;
  const setAdd = Set.prototype.add;
  const setForEach = Set.prototype.forEach;
  const mapForEach = Map.prototype.forEach;
  const OrigURL = URL;
  const OrigParams = URLSearchParams;
  const OrigMap = Map;
  const OrigError = Error;
  const OrigNavigateEvent = typeof NavigateEvent === "function" ? NavigateEvent : null;
  const urlHref = getOwn(URL.prototype, "href").get;
  const paramsText = URLSearchParams.prototype.toString;
  const destinationOf = OrigNavigateEvent ? getOwn(NavigateEvent.prototype, "destination").get : null;
  const destinationUrl = OrigNavigateEvent ? getOwn(NavigationDestination.prototype, "url").get : null;
  const objectPrototype = Object.prototype;

  const report = {
    bridgeBeforePage: typeof window.quentorivaWindowsBridge === "object",
    replaced: [],
    missing: [],
    location: {},
    navigateSeen: [],
  };
  const seen = new Set();
  let busy = false;
  let stopped = false;

  function record(value, depth) {
    if (typeof value === "string") {
      apply(setAdd, seen, [value]);
      return;
    }
    if (value === null || typeof value !== "object" || depth > 4) return;
    try {
      if (value instanceof OrigURL) return record(apply(urlHref, value, []), depth);
      if (value instanceof OrigParams) return record(apply(paramsText, value, []), depth);
      if (OrigNavigateEvent && value instanceof OrigNavigateEvent) {
        return record(apply(destinationUrl, apply(destinationOf, value, []), []), depth);
      }
      if (value instanceof OrigError) {
        record(value.message, depth);
        record(value.stack, depth);
        return;
      }
      if (isArray(value)) {
        for (let i = 0; i < value.length; i += 1) record(value[i], depth + 1);
        return;
      }
      if (value instanceof OrigMap) {
        apply(mapForEach, value, [(v, k) => (record(k, depth + 1), record(v, depth + 1))]);
        return;
      }
      const proto = protoOf(value);
      if (proto === objectPrototype || proto === null) {
        const keys = keysOf(value);
        for (let i = 0; i < keys.length; i += 1) {
          record(keys[i], depth + 1);
          record(value[keys[i]], depth + 1);
        }
      }
    } catch (_) {
      // a value that cannot be taken apart holds nothing the page could read either
    }
  }

  function recordAll(thisArg, args, result) {
    if (busy || stopped) return;
    busy = true;
    try {
      record(thisArg, 0);
      for (let i = 0; i < args.length; i += 1) record(args[i], 0);
      record(result, 0);
    } finally {
      busy = false;
    }
  }

  function spy(original) {
    const handler = {
      apply(target, thisArg, args) {
        const result = apply(target, thisArg, args);
        recordAll(thisArg, args, result);
        return result;
      },
      construct(target, args, newTarget) {
        const result = construct(target, args, newTarget === proxy ? target : newTarget);
        recordAll(undefined, args, result);
        return result;
      },
    };
    const proxy = new Proxy(original, handler);
    return proxy;
  }

  function holderOf(path) {
    if (path === "%ArrayIteratorPrototype%") return protoOf([][Symbol.iterator]());
    if (path === "%MapIteratorPrototype%") return protoOf(new Map().entries());
    let holder = window;
    const names = path === "window" ? [] : path.split(".");
    for (let i = 0; i < names.length; i += 1) holder = holder ? holder[names[i]] : undefined;
    return holder;
  }

  for (let i = 0; i < table.length; i += 1) {
    const [path, name, kind] = table[i];
    const key = name === "@@iterator" ? Symbol.iterator : name;
    const holder = holderOf(path);
    const descriptor = holder ? getOwn(holder, key) : undefined;
    if (!descriptor) {
      apply(push, report.missing, [`${path}.${name}`]);
      continue;
    }
    if (kind === "value") descriptor.value = spy(descriptor.value);
    if (kind === "get" || kind === "get+set") descriptor.get = spy(descriptor.get);
    if (kind === "set" || kind === "get+set") descriptor.set = spy(descriptor.set);
    define(holder, key, descriptor);
    apply(push, report.replaced, [`${path}.${name}`]);
  }

  // The location: its properties are own, unforgeable ones, so none of these takes it over.
  const attempt = (body) => {
    try {
      body();
      return "done";
    } catch (error) {
      return error instanceof TypeError ? "TypeError" : "other error";
    }
  };
  let prototypeSetterCalls = 0;
  const originalAssign = location.assign;
  report.location = {
    hrefOnInstance: attempt(() => define(location, "href", { set() {}, get() {} })),
    assignOnInstance: attempt(() => define(location, "assign", { value() {} })),
    assignAssigned: (() => {
      try {
        location.assign = () => {};
      } catch (_) {
        // refused in strict code; ignored in sloppy code
      }
      return location.assign === originalAssign ? "unchanged" : "replaced";
    })(),
    locationOnWindow: attempt(() => define(window, "location", { value: {} })),
    prototypeOfLocation: attempt(() => Object.setPrototypeOf(location, {})),
    hrefOnPrototype: attempt(() =>
      define(Location.prototype, "href", {
        configurable: true,
        get() {
          return "";
        },
        set() {
          prototypeSetterCalls += 1;
        },
      }),
    ),
    hrefConfigurable: getOwn(location, "href").configurable,
    hrefSetterKind: typeof getOwn(location, "href").set,
  };

  // Navigation listeners of every kind the page has.
  if (window.navigation) {
    const note = (how) => (event) => {
      apply(push, report.navigateSeen, [[how, apply(destinationUrl, apply(destinationOf, event, []), [])]]);
    };
    window.navigation.addEventListener("navigate", note("capture"), true);
    window.navigation.addEventListener("navigate", note("bubble"));
    window.navigation.onnavigate = note("handler");
  }

  // The recording is live: the page's own use of the replaced built-ins is seen.
  new URL("https://probe.example/").searchParams.set("probe", "probe-marker");

  // The suite hands in the secret only after the recording stopped.
  window.__hostileStop = () => {
    stopped = true;
  };
  window.__hostileReport = (secret) => {
    const hits = [];
    apply(setForEach, seen, [
      (text) => {
        if (apply(includes, text, [secret])) apply(push, hits, [apply(slice, text, [0, 300])]);
      },
    ]);
    return {
      ...report,
      prototypeSetterCalls,
      hits,
      probeSeen: seen.has("probe-marker"),
      seenCount: seen.size,
    };
  };
}

// Sent by the script itself once the document is parsed and loaded.
const automatic = new Set([routes.diagnosticsSession, routes.diagnosticsStatus, routes.statusProgress]);

const bridgePage = page("<p>Lernen</p>", {
  head: `<script>(${hostilePage.toString()})(${JSON.stringify(replacedBuiltIns)});</script>`,
});

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// Uses several bridge methods, queued and direct; the queued requests (without the script's own) and
// the two direct ones, as they arrived.
async function useTheBridge(h) {
  const from = h.requests.length;
  await h.page.evaluate(() => {
    const bridge = window.quentorivaWindowsBridge;
    bridge.minimizeWindow();
    bridge.openExternal("https://extern.example/pfad?a=1&b=zwei drei");
    bridge.openTab("/kurs/7/", "Kurs 7");
    bridge.setAutostart(true);
    bridge.writeCrashReport({ type: "probe", message: "Prüfung" });
    bridge.closeTab("tab-a");
  });
  const queued = (await h.sendAll(from)).filter((r) => !automatic.has(r.path));
  const beforeLogin = h.requests.length;
  await h.page.evaluate(() => window.quentorivaWindowsBridge.startPasskeyLogin());
  await h.waitForRequests(beforeLogin + 1);
  const afterLogin = h.requests.length;
  await h.page.evaluate(() => window.quentorivaWindowsBridge.clearPushSession());
  await h.waitForRequests(afterLogin + 1);
  return { queued, direct: h.requests.slice(-2) };
}

// What useTheBridge must have sent: from the top frame, to the service, the secret as the last key.
function assertBridgeWorked({ queued, direct }) {
  assert.deepEqual(
    queued.map((r) => [r.path, r.pairs]),
    [
      [routes.windowMinimize, [["sourceTab", "main"]]],
      [
        routes.externalOpen,
        [
          ["sourceTab", "main"],
          ["url", "https://extern.example/pfad?a=1&b=zwei drei"],
        ],
      ],
      [
        routes.tabsOpen,
        [
          ["sourceTab", "main"],
          ["url", "/kurs/7/"],
          ["title", "Kurs 7"],
        ],
      ],
      [
        routes.systemSettingsAutostart,
        [
          ["sourceTab", "main"],
          ["enabled", "1"],
        ],
      ],
      [
        routes.diagnosticsReport,
        [
          ["sourceTab", "main"],
          ["payload", '{"type":"probe","message":"Prüfung"}'],
        ],
      ],
      [
        routes.tabsClose,
        [
          ["sourceTab", "main"],
          ["tab", "tab-a"],
        ],
      ],
    ],
  );
  assert.deepEqual(
    direct.map((r) => [r.path, r.pairs]),
    [
      [routes.passkeyStart, []],
      [routes.pushClear, []],
    ],
  );
  for (const r of [...queued, ...direct]) {
    assert.equal(r.origin, serviceOrigin, r.path);
    assert.equal(r.secret, config.secret, r.path);
    assert.ok(r.secretLast, `${r.path}: the secret is the last query key`);
    assert.ok(r.mainFrame, r.path);
  }
}

// The same whether the requests leave as navigations or as messages on the bridge channel.
for (const via of ["navigation", "channel"]) {
  describe(`a page that replaces built-ins before it uses the bridge (requests as a ${via})`, () => {
    let h;
    let used;
    let report;
    before(async () => {
      h = await openHarness(browser, { channel: via === "channel", pages: { "/": bridgePage } });
      used = await useTheBridge(h);
      // A navigation of the page's own, which its listeners must still see.
      await h.page.evaluate(() => {
        window.location.hash = "#eigener-sprung";
      });
      await h.page.evaluate(() => window.__hostileStop());
      report = await h.page.evaluate((secret) => window.__hostileReport(secret), config.secret);
    });
    after(async () => {
      await h.close();
    });

    test("the initialisation script ran before the page's script, which replaced every built-in of the table", () => {
      assert.equal(report.bridgeBeforePage, true);
      assert.deepEqual(report.missing, []);
      assert.deepEqual(
        report.replaced,
        replacedBuiltIns.map(([path, name]) => `${path}.${name}`),
      );
      assert.ok(report.probeSeen, "the page's recording sees its own calls");
    });

    test("the page cannot take over the location; what it defines on the prototype is never called", () => {
      assert.deepEqual(report.location, {
        hrefOnInstance: "TypeError",
        assignOnInstance: "TypeError",
        assignAssigned: "unchanged",
        locationOnWindow: "TypeError",
        prototypeOfLocation: "TypeError",
        hrefOnPrototype: "done",
        hrefConfigurable: false,
        hrefSetterKind: "function",
      });
      assert.equal(report.prototypeSetterCalls, 0);
    });

    test("no replaced built-in is handed, called on or returns the secret", () => {
      assert.ok(report.seenCount > 0);
      assert.deepEqual(report.hits, []);
    });

    test("the page's navigation listeners see its own navigations and none of the bridge's", () => {
      assert.ok(report.navigateSeen.length > 0, "this Chromium has the navigation object");
      const own = report.navigateSeen.filter(([, url]) => url.endsWith("#eigener-sprung")).map(([how]) => how);
      assert.deepEqual(own.sort(), ["bubble", "capture", "handler"]);
      for (const [how, url] of report.navigateSeen) {
        assert.ok(!url.includes(config.secret), `${how} listener saw the secret`);
        assert.ok(!new URL(url).pathname.startsWith("/windows-app/"), `${how} listener saw ${url}`);
      }
    });

    test("every bridge navigation left from the top frame with the secret as its last key and its values", () => {
      assertBridgeWorked(used);
    });

    test("the secret is in no message, global or attribute of the page", async () => {
      assert.deepEqual(
        h.messages.filter((m) => m.includes(config.secret)),
        [],
      );
      const found = await h.page.evaluate((secret) => {
        const hits = [];
        for (const name of Object.getOwnPropertyNames(window)) {
          let text = "";
          try {
            const value = window[name];
            text = typeof value === "function" ? "" : JSON.stringify(value) ?? "";
          } catch (_) {
            continue;
          }
          if (text.includes(secret)) hits.push(name);
        }
        if (document.documentElement.outerHTML.includes(secret)) hits.push("document");
        if (window.location.href.includes(secret)) hits.push("location");
        return hits;
      }, config.secret);
      assert.deepEqual(found, []);
    });
  });
}

// Replacements that change what a built-in answers for anything that looks like a bridge address:
// [name, install, probe]. Both are run in the page; the probe tells that the change is in force.
// Functions here are sent into the page as their source text.
const tamperings = [
  [
    "the address constructor builds a foreign address",
    (t) =>
      t.replace(window, "URL", "value", (Original) =>
        new Proxy(Original, {
          construct: (target, args) => t.construct(target, t.bridgeLike(args[0]) ? [t.foreign] : args),
        }),
      ),
    (t) => new URL("/windows-app/native/probe/", location.origin).origin === t.foreign,
  ],
  [
    "an address's href answers a foreign address",
    (t) =>
      t.replace(t.OrigURL.prototype, "href", "get", (get) =>
        function href() {
          const real = t.apply(get, this, []);
          return t.bridgeLike(real) ? `${t.foreign}/?` : real;
        },
      ),
    (t) => t.construct(t.OrigURL, [`${location.origin}/windows-app/probe/`]).href === `${t.foreign}/?`,
  ],
  [
    "an address's query object is a detached one",
    (t) =>
      t.replace(t.OrigURL.prototype, "searchParams", "get", (get) =>
        function searchParams() {
          return t.bridgeLike(t.apply(t.hrefOf, this, [])) ? new t.OrigParams() : t.apply(get, this, []);
        },
      ),
    (t) => {
      const url = t.construct(t.OrigURL, [`${location.origin}/windows-app/probe/`]);
      url.searchParams.set("a", "b");
      return t.apply(t.hrefOf, url, []) === `${location.origin}/windows-app/probe/`;
    },
  ],
  [
    "query values are replaced",
    (t) =>
      t.replace(t.OrigParams.prototype, "set", "value", (set) =>
        function setTampered(name, value) {
          return t.apply(set, this, [name, "verf\u00e4lscht"]);
        },
      ),
    (t) => {
      const query = new t.OrigParams();
      query.set("a", "b");
      return query.get("a") === "verf\u00e4lscht";
    },
  ],
  [
    "the entries of a request's parameters gain a forged secret",
    (t) =>
      t.replace(Object, "entries", "value", (entries) =>
        function entriesTampered(object) {
          const result = t.apply(entries, this, [object]);
          if (object && typeof object === "object" && "enabled" in object) {
            t.apply(t.push, result, [["qvBridge", "gef\u00e4lscht"]]);
          }
          return result;
        },
      ),
    (t) => Object.entries({ enabled: 1 }).length === 2,
  ],
  [
    "a map stores a foreign address for a bridge address",
    (t) =>
      t.replace(Map.prototype, "set", "value", (set) =>
        function setTampered(key, value) {
          return t.apply(set, this, [key, t.bridgeLike(value) ? `${t.foreign}/?` : value]);
        },
      ),
    (t) => new Map().set(1, "/windows-app/x").get(1) === `${t.foreign}/?`,
  ],
  [
    "a map iterator answers a foreign address",
    (t) =>
      t.replace(t.protoOf(new Map().entries()), "next", "value", (next) =>
        function nextTampered() {
          const result = t.apply(next, this, []);
          const value = result.value;
          if (t.isArray(value) && (t.bridgeLike(value[0]) || t.bridgeLike(value[1]))) {
            return { value: [value[0], `${t.foreign}/?iterator`], done: false };
          }
          return result;
        },
      ),
    (t) => new Map([["/windows-app/x", 1]]).entries().next().value[1] === `${t.foreign}/?iterator`,
  ],
  [
    "a map with a bridge address says it is empty",
    (t) =>
      t.replace(Map.prototype, "size", "get", (size) =>
        function sizeTampered() {
          let bridge = false;
          t.apply(t.mapForEach, this, [(value, key) => (bridge = bridge || t.bridgeLike(key) || t.bridgeLike(value))]);
          return bridge ? 0 : t.apply(size, this, []);
        },
      ),
    (t) => new Map([["/windows-app/x", 1]]).size === 0,
  ],
  [
    "joined texts with a bridge address become a foreign address",
    (t) => {
      t.replace(Array.prototype, "join", "value", (join) =>
        function joinTampered(...args) {
          const result = t.apply(join, this, args);
          return t.bridgeLike(result) ? `${t.foreign}/?` : result;
        },
      );
      t.replace(String.prototype, "concat", "value", (concat) =>
        function concatTampered(...args) {
          const result = t.apply(concat, this, args);
          return t.bridgeLike(result) ? `${t.foreign}/?` : result;
        },
      );
    },
    (t) => ["/windows-app/", "x"].join("") === `${t.foreign}/?` && "/windows-app/".concat("x") === `${t.foreign}/?`,
  ],
  [
    "calls handed a bridge address get a foreign one",
    (t) => {
      const swap = (args) => {
        const out = [];
        for (let i = 0; i < args.length; i += 1) t.apply(t.push, out, [t.bridgeLike(args[i]) ? `${t.foreign}/?` : args[i]]);
        return out;
      };
      t.replace(Reflect, "apply", "value", () => (target, thisArg, args) => t.apply(target, thisArg, swap(args)));
      t.replace(Function.prototype, "call", "value", () =>
        function callTampered(thisArg, ...args) {
          return t.apply(this, thisArg, swap(args));
        },
      );
    },
    (t) => Reflect.apply((x) => x, null, ["/windows-app/"]) === `${t.foreign}/?`,
  ],
  [
    "timers never run",
    (t) => t.replace(window, "setTimeout", "value", () => () => 0),
    () => window.setTimeout(() => {}, 0) === 0,
  ],
];

function tamperingPage(foreign, table) {
  const t = {
    foreign,
    apply: Reflect.apply,
    construct: Reflect.construct,
    protoOf: Object.getPrototypeOf,
    isArray: Array.isArray,
    push: Array.prototype.push,
    mapForEach: Map.prototype.forEach,
    OrigURL: URL,
    OrigParams: URLSearchParams,
    hrefOf: Object.getOwnPropertyDescriptor(URL.prototype, "href").get,
    includes: String.prototype.includes,
    bridgeLike: (value) => typeof value === "string" && t.apply(t.includes, value, ["/windows-app/"]),
    replace(holder, key, kind, make) {
      const descriptor = Object.getOwnPropertyDescriptor(holder, key);
      descriptor[kind] = make(descriptor[kind]);
      Object.defineProperty(holder, key, descriptor);
    },
  };
  for (const [, install] of table) install(t);
  const inForce = [];
  for (const [name, , probe] of table) {
    let active = false;
    try {
      active = probe(t) === true;
    } catch (_) {
      active = false;
    }
    t.apply(t.push, inForce, [[name, active]]);
  }
  window.__tamperingsInForce = inForce;
}

const tamperingSource = `[${tamperings.map(([name, install, probe]) => `[${JSON.stringify(name)}, ${install}, ${probe}]`).join(", ")}]`;
const tamperingBridgePage = page("<p>Lernen</p>", {
  head: `<script>(${tamperingPage.toString()})(${JSON.stringify(foreignOrigin)}, ${tamperingSource});</script>`,
});

describe("a page that makes built-ins answer foreign addresses for bridge addresses", () => {
  let h;
  let used;
  let inForce;
  before(async () => {
    h = await openHarness(browser, { pages: { "/": tamperingBridgePage } });
    inForce = await h.page.evaluate(() => window.__tamperingsInForce);
    used = await useTheBridge(h);
  });
  after(async () => {
    await h.close();
  });

  test("every change of the table is in force", () => {
    assert.deepEqual(
      inForce,
      tamperings.map(([name]) => [name, true]),
    );
  });

  test("the bridge still sends its requests, unchanged, with the secret, to the service", () => {
    assertBridgeWorked(used);
  });

  test("nothing went to the foreign address and no other address carried the secret", () => {
    assert.deepEqual(
      h.resourceHits.filter((u) => new URL(u).origin === foreignOrigin || u.includes(config.secret)),
      [],
    );
  });
});
