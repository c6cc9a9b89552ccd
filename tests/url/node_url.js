// Reads a JSON list of URL texts (file named on the command line) and prints, for each, what
// Node's built-in WHATWG URL parser makes of it as an absolute URL:
//   null when it does not parse, else {scheme, host, opaque, lastSegment, href, credentials,
//   fragment}
// host is null for a URL without one; href leaves the fragment out; fragment is null for a URL
// without a "#", else the text after it.
"use strict";

const fs = require("node:fs");

const SPECIAL = new Set(["http:", "https:", "ws:", "wss:", "ftp:", "file:"]);

function describe(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const scheme = url.protocol.slice(0, -1);
  const afterScheme = url.href.slice(url.protocol.length);
  const hasHost = afterScheme.startsWith("//");
  const opaque = !SPECIAL.has(url.protocol) && !afterScheme.startsWith("/");
  const href = url.hash ? url.href.slice(0, url.href.length - url.hash.length) : url.href.replace(/#$/, "");
  return {
    scheme,
    host: hasHost ? url.hostname : null,
    opaque,
    lastSegment: opaque ? "" : url.pathname.split("/").pop(),
    href,
    credentials: url.username !== "" || url.password !== "",
    fragment: url.href.includes("#") ? url.href.slice(url.href.indexOf("#") + 1) : null,
  };
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(JSON.stringify(inputs.map(describe)) + "\n");
