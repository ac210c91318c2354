// Reads [{input, base}] as JSON on stdin, parses each with Node's URL, writes the results as JSON.
const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const cases = JSON.parse(Buffer.concat(chunks).toString("utf8"));
const results = cases.map(({ input, base }) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return {
      ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
      host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
      hash: u.hash, origin: u.origin,
    };
  } catch {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(results));
